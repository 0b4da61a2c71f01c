/*
 * Runs a handler on the global dispatch queue by chaining single delayed calls: schedule() queues
 * one, fire() runs the handler and, for a repeating timer, queues the next. The state lives in a
 * shared Core that queued calls hold only weakly. Queued calls are not withdrawn; each carries the
 * generation it was queued under, and fire() drops it if resume(), suspend() or the destructor has
 * raised that number since.
 */
#include "app/RepeatingTimer.h"

#include "platform/DispatchQueue.h"

#include <QDeadlineTimer>

#include <algorithm>

#include <mutex>

struct RepeatingTimer::Core {
    std::mutex mutex;
    std::function<void()> handler;
    bool resumed = false;
    bool created = false;  // the deadline is set on first use, like a timer source
    bool finished = false; // a one-shot timer that has fired, or a destroyed one
    quint64 generation = 0;
    qint64 deadlineMs = 0; // monotonic
    double interval = 0;
    bool repeating = false;
};

namespace {

qint64 nowMs() { return QDeadlineTimer::current().deadline(); }

void schedule(const std::shared_ptr<RepeatingTimer::Core>& core);

void fire(const std::weak_ptr<RepeatingTimer::Core>& weak, quint64 generation)
{
    auto core = weak.lock();
    if (!core)
        return;
    // The handler is copied under the lock and run without it, so it can itself call suspend(),
    // resume() or setEventHandler(); the mutex is not recursive.
    std::function<void()> handler;
    {
        std::lock_guard lock(core->mutex);
        if (core->generation != generation || !core->resumed || core->finished)
            return;
        handler = core->handler;
        if (core->repeating) {
            // Counts from the previous deadline, not from now, so delays don't add up: with 0.5 s,
            // a deadline of 1000 is followed by 1500 even if the call came at 1030.
            core->deadlineMs += static_cast<qint64>(core->interval * 1000.0);
        } else {
            core->finished = true;
        }
    }
    if (handler)
        handler();
    if (core->repeating) {
        std::lock_guard lock(core->mutex);
        // The handler may have suspended or destroyed the timer meanwhile, so the state is checked
        // again before another call is queued.
        if (core->generation == generation && core->resumed && !core->finished)
            schedule(core);
    }
}

// Called with the core's mutex held.
void schedule(const std::shared_ptr<RepeatingTimer::Core>& core)
{
    const double delay = std::max<qint64>(0, core->deadlineMs - nowMs()) / 1000.0;
    std::weak_ptr<RepeatingTimer::Core> weak = core;
    const quint64 generation = core->generation;
    DispatchQueue::global()->asyncAfter(delay, [weak, generation] { fire(weak, generation); });
}

} // namespace

RepeatingTimer::RepeatingTimer(double timeInterval, bool isrepeating)
    : timeInterval_(timeInterval)
    , isrepeating_(isrepeating)
    , core_(std::make_shared<Core>())
{
    core_->interval = timeInterval;
    core_->repeating = isrepeating;
}

RepeatingTimer::~RepeatingTimer()
{
    std::lock_guard lock(core_->mutex);
    core_->handler = nullptr;
    core_->finished = true;
    ++core_->generation;
}

std::function<void()> RepeatingTimer::eventHandler() const
{
    std::lock_guard lock(core_->mutex);
    return core_->handler;
}

void RepeatingTimer::setEventHandler(std::function<void()> handler)
{
    std::lock_guard lock(core_->mutex);
    core_->handler = std::move(handler);
}

void RepeatingTimer::resume()
{
    std::lock_guard lock(core_->mutex);
    if (core_->resumed)
        return;
    core_->resumed = true;
    if (!core_->created) {
        core_->created = true;
        // Set on the first resume only. After a suspend the old deadline stands, and one already
        // past gives a delay of 0 in schedule().
        core_->deadlineMs = nowMs() + static_cast<qint64>(timeInterval_ * 1000.0);
    }
    ++core_->generation;
    if (!core_->finished)
        schedule(core_);
}

void RepeatingTimer::suspend()
{
    std::lock_guard lock(core_->mutex);
    if (!core_->resumed)
        return;
    core_->resumed = false;
    ++core_->generation;
}

bool RepeatingTimer::isResumed() const
{
    std::lock_guard lock(core_->mutex);
    return core_->resumed;
}
