/*
 * Decides which blocks of a burst run by counting the pending waits for each key. Each call with a
 * block schedules two steps: one counts up at once and may run the leading block, the other counts
 * down after the wait and may run the trailing one. The counts need no lock because the scheduler
 * runs steps one at a time.
 */
#include "utility/ZEPKIT_Coalesce.h"

#include <cmath>

namespace {

class QueueScheduler : public CoalescingMachine::Scheduler {
public:
    QueueScheduler() : queue_(DispatchQueue::createSerial(QStringLiteral("com.quillmoss.coalescing"))) {}
    void async(DispatchBlock step) override { queue_->async(std::move(step)); }
    void asyncAfter(double seconds, DispatchBlock step) override { queue_->asyncAfter(seconds, std::move(step)); }

private:
    DispatchQueuePtr queue_;
};

void submit(const DispatchQueuePtr& queue, const std::shared_ptr<DispatchBlock>& block)
{
    const DispatchQueuePtr target = queue ? queue : DispatchQueue::main();
    target->async([block] { (*block)(); });
}

} // namespace

CoalescingMachine::CoalescingMachine(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

CoalescingMachine& CoalescingMachine::shared()
{
    // Never deleted, so the raw `this` held by scheduled steps stays valid up to process exit.
    static CoalescingMachine* machine = new CoalescingMachine(std::make_shared<QueueScheduler>());
    return *machine;
}

void CoalescingMachine::runOnceForKey(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                      std::int64_t when, DispatchBlock block)
{
    if (!block)
        return;
    // Both steps share one block, so a lone call with both edges runs the same block twice.
    auto shared = std::make_shared<DispatchBlock>(std::move(block));
    // The wait in whole nanoseconds, truncated; a negative or invalid wait is none.
    double wait = 0.0;
    if (seconds > 0.0)
        wait = std::trunc(seconds * 1e9) / 1e9;

    // Submitted first, so it reaches the steps queue before the delayed step
    // even for a wait of 0.
    scheduler_->async([this, key, queue, when, shared] {
        // A key is present while some wait for it is pending, so its absence marks the start of a
        // burst. The test must come before the count is raised.
        if (!waiting_.contains(key) && (when & 1))
            submit(queue, shared);
        waiting_[key] += 1;
    });
    scheduler_->asyncAfter(wait, [this, key, queue, when, shared] {
        const std::int64_t count = waiting_.value(key);
        // With waits of 1 s and calls at 0, 0.6 and 1.2 s, the count falls from 2 to 1 at 1.0 and
        // again at 1.6; at 2.2 it is 1, so the third call's block is the trailing one.
        if (count <= 1) {
            // Removed, not set to 0, since the leading test looks for the key itself.
            waiting_.remove(key);
            if (when & 2)
                submit(queue, shared);
        } else {
            waiting_[key] = count - 1;
        }
    });
}

void ZEPKIT_Coalesce::runOnceForKeyCollectingFor(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                                 DispatchBlock block)
{
    runOnceForKeyAfterWaitingWhen(key, queue, seconds, kLeading, std::move(block));
}

void ZEPKIT_Coalesce::runOnceForKeyAfterWaiting(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                                DispatchBlock block)
{
    runOnceForKeyAfterWaitingWhen(key, queue, seconds, kTrailing, std::move(block));
}

void ZEPKIT_Coalesce::runOnceForKeyBeforeAndAfter(const QString& key, const DispatchQueuePtr& queue, double seconds,
                                                  DispatchBlock block)
{
    runOnceForKeyAfterWaitingWhen(key, queue, seconds, kBoth, std::move(block));
}

void ZEPKIT_Coalesce::runOnceForKeyAfterWaitingWhen(const QString& key, const DispatchQueuePtr& queue,
                                                    double seconds, std::int64_t when, DispatchBlock block)
{
    // With neither edge bit set, the call still counts and can prolong a burst, but its block
    // never runs.
    CoalescingMachine::shared().runOnceForKey(key, queue, seconds, when, std::move(block));
}
