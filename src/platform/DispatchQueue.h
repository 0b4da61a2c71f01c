#pragma once
// Dispatch queues: labelled serial queues, the main queue on the Qt event loop,
// global concurrent queues on a thread pool, and groups.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class DispatchQueue;
using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;
using DispatchBlock = std::function<void()>;

// Quality-of-service classes, with the numeric values of the original design.
enum class DispatchQoS : std::uint32_t {
    Background = 0x09,
    Utility = 0x11,
    Default = 0x15,
    UserInitiated = 0x19,
    UserInteractive = 0x21,
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    // A new serial queue. Blocks run one at a time, in submission order.
    static DispatchQueuePtr createSerial(const QString& label = QString(),
                                         DispatchQoS qos = DispatchQoS::Default);
    // The main queue: blocks run on the thread of the QCoreApplication event
    // loop, in FIFO order. Blocks queued before exec() starts run once it does.
    // Blocks also run inside nested event loops (a modal dialog opened by a
    // main-queue block lets later main-queue blocks run).
    static DispatchQueuePtr main();
    // The global concurrent queue of a class.
    static DispatchQueuePtr global(DispatchQoS qos = DispatchQoS::Default);
    // The queue whose block the calling thread is running now, or null on a
    // thread that runs no queue's block. Inside a sync() submission the
    // submitting queue counts as current too (see isCurrent()).
    static DispatchQueuePtr current();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    QString label() const;
    bool isSerial() const;
    bool isMain() const;
    // True when the calling thread is running a block of this queue, or a block
    // that this queue's running block submitted with sync() (so a nested sync
    // back onto this queue runs inline instead of deadlocking).
    bool isCurrent() const;

    void async(DispatchBlock block);
    void asyncAfter(double seconds, DispatchBlock block);
    // Runs the block on this queue and waits for it. Runs it inline when the
    // caller is already current on this queue. Never deadlocks on the main
    // queue from the main thread.
    // On a serial queue the block runs in the queue's turn (after the blocks
    // queued before it, never beside another), but on the calling thread; on
    // a global queue it runs on the calling thread at once. On the main queue
    // from another thread it runs on the main thread, where the caller's
    // queues count as current (see isCurrent()).
    void sync(const DispatchBlock& block);

    // Queue-specific values. getSpecific looks on this queue only;
    // currentSpecific looks on the current queue.
    void setSpecific(const void* key, std::shared_ptr<void> value);
    std::shared_ptr<void> getSpecific(const void* key) const;
    static std::shared_ptr<void> currentSpecific(const void* key);

    struct Impl;
    // Internal state, for the queue machinery only.
    Impl* implementation() const;

private:
    explicit DispatchQueue(std::unique_ptr<Impl> impl);
    static const DispatchQueuePtr& mainInstance();
    static void onApplicationCreated();
    std::unique_ptr<Impl> d;
};

// A group of blocks: wait for all of them, or be notified when all have run.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    void async(const DispatchQueuePtr& queue, DispatchBlock block);
    // Waits until the group is empty; a negative timeout waits forever.
    // Returns false when the timeout passed first.
    bool wait(double timeoutSeconds = -1.0);
    void notify(const DispatchQueuePtr& queue, DispatchBlock block);

    struct State;

private:
    std::shared_ptr<State> d;
};

// The clock of asyncAfter(). A test may hold it still and move it on by hand,
// so that a delayed block goes to its queue exactly when the test says and a
// block not yet due provably has not; the program itself never holds it.
namespace DispatchClock {
// From now on the clock moves only when advanced. Holds nest: the clock runs
// again once each hold has been released.
void hold();
// Moves a held clock on by `seconds`; returns once every block due by then
// has gone to its queue, in (deadline, submission) order. Does nothing while
// the clock runs.
void advance(double seconds);
// Ends a hold; with the last one the clock is back to real time, and each
// waiting block keeps the time it had left.
void release();

// Holds the clock while it lives.
class Held {
public:
    Held() { hold(); }
    ~Held() { release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};
} // namespace DispatchClock
