#pragma once
// Run once per key: a debounce with a leading edge, a trailing edge or both.
//
// For calls with one key, a burst is a series of calls each made before the
// wait of the one before it has ended. The leading edge runs the first call's
// block of a burst at once; the trailing edge runs the block of the call whose
// wait ends last, that wait after the call. Dropped blocks are released
// without running. A null queue means the main queue. Every method returns at
// once; the counts live on the serial queue "com.quillmoss.coalescing".
//
// Every member is static; a class may derive from ZEPKIT_Coalesce to call them
// unqualified.
#include "platform/DispatchQueue.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>

struct ZEPKIT_Coalesce {
    enum When : std::int64_t { kLeading = 1, kTrailing = 2, kBoth = 3 };

    // runOnceForKey:onQueue:collectingFor:usingBlock: -- leading edge.
    static void runOnceForKeyCollectingFor(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                           DispatchBlock block);
    // runOnceForKey:onQueue:afterWaiting:usingBlock: -- trailing edge.
    static void runOnceForKeyAfterWaiting(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                          DispatchBlock block);
    // runOnceForKey:onQueue:beforeAndAfter:usingBlock: -- both edges.
    static void runOnceForKeyBeforeAndAfter(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                            DispatchBlock block);
    // runOnceForKey:onQueue:afterWaiting:when:usingBlock: -- bit 0 of `when`
    // the leading edge, bit 1 the trailing edge.
    static void runOnceForKeyAfterWaitingWhen(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                              std::int64_t when, DispatchBlock block);
};

// The counting machine behind ZEPKIT_Coalesce. Its steps run one at a time on
// a scheduler: the shared machine uses the serial queue
// "com.quillmoss.coalescing"; tests give their own machine a scheduler on a
// controllable clock.
class CoalescingMachine {
public:
    class Scheduler {
    public:
        virtual ~Scheduler() = default;
        // Both must run their blocks one at a time, in time order, and blocks
        // of equal time in submission order.
        virtual void async(DispatchBlock step) = 0;
        virtual void asyncAfter(double seconds, DispatchBlock step) = 0;
    };

    explicit CoalescingMachine(std::shared_ptr<Scheduler> scheduler);
    // The process-wide machine (never destroyed).
    static CoalescingMachine& shared();

    // Must outlive the steps it scheduled.
    void runOnceForKey(const QString& key, const DispatchQueuePtr& queue, double seconds, std::int64_t when,
                       DispatchBlock block);

private:
    std::shared_ptr<Scheduler> scheduler_;
    QHash<QString, std::int64_t> waiting_; // touched by the steps only
};
