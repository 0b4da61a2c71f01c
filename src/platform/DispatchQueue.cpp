#include "platform/DispatchQueue.h"

#include "platform/LogLine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

// How the queues work
// - Every block of a serial or global queue runs on a shared, elastic worker
//   pool: a thread is started whenever a job finds no idle thread, and an idle
//   thread ends after a few seconds. So a blocked block never starves another
//   queue, and an idle queue holds no thread.
// - A serial queue has at most one runner at a time (its "turn"). The runner
//   drains the queue's FIFO. A sync() submission waits in the same FIFO; when
//   its turn comes the runner hands the turn to the waiting caller, which runs
//   the block on its own thread and passes the turn back afterwards. The
//   calling thread's chain of current queues therefore stays intact, and a
//   nested sync back onto any queue of that chain (the main queue included)
//   runs inline instead of deadlocking.
// - When the main thread waits for the turn of a serial queue whose turn is
//   held by a thread that itself waits in main()->sync(), the main thread runs
//   that request while it waits (ahead of other main-queue blocks), since the
//   event loop could never reach it.
// - The main queue is a FIFO drained on the QCoreApplication thread through
//   queued calls on the application object, one block per event, so blocks
//   also run inside nested event loops (modal dialogs). Blocks queued before
//   the application object exists are posted as soon as it is created.
// - asyncAfter() goes through one process-wide timer thread that hands each
//   block to its queue once its deadline has passed, in (deadline, submission)
//   order.

namespace {

using Clock = std::chrono::steady_clock;

void logQueueLine(const char* function, const char* text)
{
    LogLine::writeFor(QStringLiteral("DispatchQueue"), QString::fromUtf8(function),
                   QStringLiteral("....") + QString::fromUtf8(text));
}

// Runs a block of an async submission. An exception must not kill the worker
// thread or the queue, so it is logged and dropped here.
void runGuarded(const DispatchBlock& block)
{
    if (!block)
        return;
    try {
        block();
    } catch (const std::exception& e) {
        logQueueLine("runBlock", (std::string("a block threw: ") + e.what()).c_str());
    } catch (...) {
        logQueueLine("runBlock", "a block threw an unknown exception");
    }
}

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    // No application object yet: the process's initial thread is the main one.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

// ---------------------------------------------------------------------------
// Elastic worker pool.

class WorkerPool {
public:
    static WorkerPool& instance()
    {
        // Never destroyed: worker threads may still run at process exit.
        static WorkerPool* pool = new WorkerPool;
        return *pool;
    }

    void submit(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle > m_wakeups) {
            ++m_wakeups;
            m_cv.notify_one();
            return;
        }
        std::thread([this] { work(); }).detach();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_jobs.empty()) {
                std::function<void()> job = std::move(m_jobs.front());
                m_jobs.pop_front();
                lock.unlock();
                job();
                job = nullptr; // release captures outside the lock
                lock.lock();
                continue;
            }
            ++m_idle;
            const bool woken = m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_wakeups > 0; });
            --m_idle;
            if (!woken)
                return;
            --m_wakeups;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    int m_idle = 0;
    int m_wakeups = 0;
};

// ---------------------------------------------------------------------------
// Per-thread chain of current queues, innermost last.

thread_local std::vector<DispatchQueue*> tChain;

struct ChainScope {
    explicit ChainScope(DispatchQueue* q) { tChain.push_back(q); }
    ~ChainScope() { tChain.pop_back(); }
    ChainScope(const ChainScope&) = delete;
    ChainScope& operator=(const ChainScope&) = delete;
};

// Replaces the chain for a block run on behalf of a thread that waits for it.
struct ChainSwap {
    ChainSwap(std::vector<DispatchQueue*> chain, DispatchQueue* q)
        : saved(std::exchange(tChain, std::move(chain)))
    {
        tChain.push_back(q);
    }
    ~ChainSwap() { tChain = std::move(saved); }
    ChainSwap(const ChainSwap&) = delete;
    ChainSwap& operator=(const ChainSwap&) = delete;
    std::vector<DispatchQueue*> saved;
};

// A thread waiting in sync() for its turn on a serial queue, or for the main
// thread to run its block.
struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    bool mainWork = false; // the main thread waiting here has a request to serve
    std::exception_ptr error;

    void signal()
    {
        std::lock_guard lock(mutex);
        signalled = true;
        cv.notify_one();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return signalled; });
    }
};

struct QueueItem {
    DispatchBlock block;                       // async submissions
    const DispatchBlock* syncBlock = nullptr;  // main-queue sync submissions
    std::shared_ptr<SyncWaiter> waiter;        // sync submissions
    std::vector<DispatchQueue*> callerChain;   // main-queue sync submissions
};

enum class QueueKind { Serial, Main, Global };

} // namespace

struct DispatchQueue::Impl {
    QString label;
    DispatchQoS qos = DispatchQoS::Default;
    QueueKind kind = QueueKind::Serial;
    int width = 1;

    std::mutex mutex;
    std::deque<QueueItem> pending;
    int running = 0;          // runners holding a turn (serial: 0 or 1)
    bool drainPosted = false; // main queue: a drain call is queued on the app

    mutable std::mutex specificMutex;
    std::unordered_map<const void*, std::shared_ptr<void>> specifics;
};

namespace {

// A block of a global queue that blocks in sync() or a group wait gives its
// slot back meanwhile, so that blocks waiting for each other cannot exhaust
// the queue's width.
thread_local DispatchQueue::Impl* tConcurrentRunner = nullptr;

void startRunnerLocked(const DispatchQueuePtr& q);

struct BlockingScope {
    BlockingScope()
        : impl(tConcurrentRunner)
    {
        if (!impl)
            return;
        tConcurrentRunner = nullptr;
        std::lock_guard lock(impl->mutex);
        --impl->running;
        if (!impl->pending.empty() && impl->running < impl->width) {
            ++impl->running;
            startRunnerLocked(DispatchQueue::global(impl->qos));
        }
    }
    ~BlockingScope()
    {
        if (!impl)
            return;
        std::lock_guard lock(impl->mutex);
        ++impl->running; // may exceed the width until a runner notices
        tConcurrentRunner = impl;
    }
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;
    DispatchQueue::Impl* impl;
};

// ---------------------------------------------------------------------------
// Timer thread for asyncAfter().

class TimerThread {
public:
    static TimerThread& instance()
    {
        static TimerThread* timer = new TimerThread; // lives for the process
        return *timer;
    }

    void schedule(Clock::duration delay, DispatchQueuePtr queue, DispatchBlock block)
    {
        std::lock_guard lock(m_mutex);
        startLocked();
        const Clock::time_point when = nowLocked() + delay;
        const bool earliest = m_timers.empty() || when < m_timers.begin()->first.first;
        m_timers.emplace(std::make_pair(when, m_seq++), std::make_pair(std::move(queue), std::move(block)));
        if (earliest)
            m_cv.notify_one();
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        if (m_holds++ == 0)
            m_heldAt = Clock::now();
    }

    void advance(Clock::duration by)
    {
        std::unique_lock lock(m_mutex);
        if (!m_heldAt)
            return;
        startLocked();
        *m_heldAt += by;
        m_cv.notify_one();
        m_handed.wait(lock, [this] { return !m_handing && !dueLocked(); });
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        if (m_holds == 0 || --m_holds > 0)
            return;
        // What each waiting block had left on the held clock it has left now.
        const Clock::duration shift = Clock::now() - *m_heldAt;
        Timers shifted;
        for (auto& [key, entry] : m_timers)
            shifted.emplace(std::make_pair(key.first + shift, key.second), std::move(entry));
        m_timers = std::move(shifted);
        m_heldAt.reset();
        m_cv.notify_one();
    }

private:
    using Timers = std::map<std::pair<Clock::time_point, std::uint64_t>, std::pair<DispatchQueuePtr, DispatchBlock>>;

    void startLocked()
    {
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
        }
    }

    Clock::time_point nowLocked() const { return m_heldAt ? *m_heldAt : Clock::now(); }

    bool dueLocked() const { return !m_timers.empty() && m_timers.begin()->first.first <= nowLocked(); }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!dueLocked()) {
                if (m_timers.empty() || m_heldAt) {
                    m_cv.wait(lock); // a held clock moves only when advanced
                } else {
                    const Clock::time_point when = m_timers.begin()->first.first; // the map may change meanwhile
                    m_cv.wait_until(lock, when);
                }
                continue; // re-check: woken early, advanced, or an earlier timer arrived
            }
            auto first = m_timers.begin();
            auto entry = std::move(first->second);
            m_timers.erase(first);
            m_handing = true;
            lock.unlock();
            entry.first->async(std::move(entry.second));
            entry = {};
            lock.lock();
            m_handing = false;
            m_handed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_handed; // a due block went to its queue
    Timers m_timers;
    std::uint64_t m_seq = 0;
    bool m_started = false;
    bool m_handing = false;
    int m_holds = 0;                           // hold() calls not yet released
    std::optional<Clock::time_point> m_heldAt; // the held clock's time, while held
};

// ---------------------------------------------------------------------------
// Runners.

void runSerial(const DispatchQueuePtr& q);
void runGlobal(const DispatchQueuePtr& q);

void startRunnerLocked(const DispatchQueuePtr& q)
{
    if (q->isSerial())
        WorkerPool::instance().submit([q] { runSerial(q); });
    else
        WorkerPool::instance().submit([q] { runGlobal(q); });
}

// Serial runner: holds the queue's turn and drains its FIFO. After a batch it
// gives its thread back to the pool and queues a fresh runner, so a busy
// queue does not hold one thread forever.
void runSerial(const DispatchQueuePtr& q)
{
    DispatchQueue::Impl& d = *q->implementation();
    for (int n = 0;; ++n) {
        QueueItem item;
        {
            std::lock_guard lock(d.mutex);
            if (d.pending.empty()) {
                d.running = 0;
                return;
            }
            if (n == 64) {
                startRunnerLocked(q); // the turn passes on to the new runner
                return;
            }
            item = std::move(d.pending.front());
            d.pending.pop_front();
        }
        if (item.waiter) {
            // The turn now belongs to the thread waiting in sync().
            item.waiter->signal();
            return;
        }
        ChainScope scope(q.get());
        runGuarded(item.block);
    }
}

void runGlobal(const DispatchQueuePtr& q)
{
    DispatchQueue::Impl& d = *q->implementation();
    for (;;) {
        QueueItem item;
        {
            std::lock_guard lock(d.mutex);
            if (d.pending.empty() || d.running > d.width) {
                --d.running;
                return;
            }
            item = std::move(d.pending.front());
            d.pending.pop_front();
        }
        tConcurrentRunner = &d;
        {
            ChainScope scope(q.get());
            runGuarded(item.block);
        }
        tConcurrentRunner = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Main queue.

void drainMainOne();

void postMainDrainLocked(DispatchQueue::Impl& d)
{
    if (d.drainPosted)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // posted by the start-up routine once the application exists
    d.drainPosted = true;
    QMetaObject::invokeMethod(app, [] { drainMainOne(); }, Qt::QueuedConnection);
}

// Runs a main-queue sync() request on the main thread, on behalf of the
// waiting thread, whose chain of queues it takes over.
void runMainSyncRequest(QueueItem& item, DispatchQueue* main)
{
    {
        ChainSwap scope(std::move(item.callerChain), main);
        try {
            (*item.syncBlock)();
        } catch (...) {
            item.waiter->error = std::current_exception();
        }
    }
    item.waiter->signal();
}

void drainMainOne()
{
    const DispatchQueuePtr q = DispatchQueue::main();
    DispatchQueue::Impl& d = *q->implementation();
    QueueItem item;
    {
        std::lock_guard lock(d.mutex);
        d.drainPosted = false;
        if (d.pending.empty())
            return;
        item = std::move(d.pending.front());
        d.pending.pop_front();
        if (!d.pending.empty())
            postMainDrainLocked(d); // lets nested event loops keep draining
    }
    if (item.waiter) {
        runMainSyncRequest(item, q.get());
        return;
    }
    ChainScope scope(q.get());
    runGuarded(item.block);
}

// The main thread waiting for its turn on serial queues, innermost last.
// Guarded by the main queue's mutex.
struct MainTurnWait {
    const DispatchQueue* queue;
    SyncWaiter* waiter;
};

std::vector<MainTurnWait>& mainTurnWaitsLocked()
{
    static auto* waits = new std::vector<MainTurnWait>; // lives for the process
    return *waits;
}

// True when a thread with this chain holds the turn of a queue for which the
// main thread waits: its main-queue sync() request can then never be reached
// through the event loop.
bool holdsAwaitedQueueLocked(const std::vector<DispatchQueue*>& chain)
{
    for (const MainTurnWait& w : mainTurnWaitsLocked())
        if (std::find(chain.begin(), chain.end(), w.queue) != chain.end())
            return true;
    return false;
}

// The main thread waits for the turn of serial queue `q`. A thread that holds
// that turn and waits in main()->sync() would deadlock with it, so such
// requests are run here, while waiting, ahead of the rest of the main queue.
void waitForTurnOnMainThread(const DispatchQueue* q, SyncWaiter& waiter)
{
    const DispatchQueuePtr main = DispatchQueue::main();
    DispatchQueue::Impl& m = *main->implementation();
    {
        std::lock_guard lock(m.mutex);
        mainTurnWaitsLocked().push_back({q, &waiter});
    }
    for (;;) {
        for (;;) {
            QueueItem item;
            {
                std::lock_guard lock(m.mutex);
                auto it = std::find_if(m.pending.begin(), m.pending.end(), [](const QueueItem& i) {
                    return i.waiter && holdsAwaitedQueueLocked(i.callerChain);
                });
                if (it == m.pending.end())
                    break;
                item = std::move(*it);
                m.pending.erase(it);
            }
            runMainSyncRequest(item, main.get());
        }
        std::unique_lock lock(waiter.mutex);
        waiter.cv.wait(lock, [&] { return waiter.signalled || waiter.mainWork; });
        if (waiter.signalled)
            break;
        waiter.mainWork = false;
    }
    std::lock_guard lock(m.mutex);
    mainTurnWaitsLocked().pop_back();
}

DispatchQoS normalQoS(DispatchQoS qos)
{
    switch (qos) {
    case DispatchQoS::Background:
    case DispatchQoS::Utility:
    case DispatchQoS::Default:
    case DispatchQoS::UserInitiated:
    case DispatchQoS::UserInteractive:
        return qos;
    }
    return DispatchQoS::Default;
}

} // namespace

// ---------------------------------------------------------------------------

DispatchQueue::DispatchQueue(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

DispatchQueue::~DispatchQueue() = default;

DispatchQueue::Impl* DispatchQueue::implementation() const
{
    return d.get();
}

DispatchQueuePtr DispatchQueue::createSerial(const QString& label, DispatchQoS qos)
{
    auto impl = std::make_unique<Impl>();
    impl->label = label;
    impl->qos = normalQoS(qos);
    impl->kind = QueueKind::Serial;
    impl->width = 1;
    return DispatchQueuePtr(new DispatchQueue(std::move(impl)));
}

const DispatchQueuePtr& DispatchQueue::mainInstance()
{
    // Lives for the process: blocks may be queued until the very end.
    static const DispatchQueuePtr* queue = [] {
        auto impl = std::make_unique<Impl>();
        impl->label = QStringLiteral("main");
        impl->kind = QueueKind::Main;
        impl->qos = DispatchQoS::UserInteractive;
        return new DispatchQueuePtr(new DispatchQueue(std::move(impl)));
    }();
    return *queue;
}

// Called from every QCoreApplication constructor (and once at once when the
// application already exists): posts what was queued before it existed.
void DispatchQueue::onApplicationCreated()
{
    DispatchQueue::Impl& d = *mainInstance()->implementation();
    std::lock_guard lock(d.mutex);
    d.drainPosted = false; // a call posted to an earlier application is lost
    if (!d.pending.empty())
        postMainDrainLocked(d);
}

DispatchQueuePtr DispatchQueue::main()
{
    static std::once_flag startupRegistered;
    std::call_once(startupRegistered, [] {
        // Runs the routine at once when the application already exists.
        qAddPreRoutine(&DispatchQueue::onApplicationCreated);
    });
    return mainInstance();
}

DispatchQueuePtr DispatchQueue::global(DispatchQoS qos)
{
    qos = normalQoS(qos);
    static std::mutex mutex;
    static auto* queues = new std::map<DispatchQoS, DispatchQueuePtr>; // lives for the process
    std::lock_guard lock(mutex);
    DispatchQueuePtr& q = (*queues)[qos];
    if (!q) {
        auto impl = std::make_unique<Impl>();
        impl->label = QStringLiteral("global.qos-%1").arg(static_cast<unsigned>(qos));
        impl->qos = qos;
        impl->kind = QueueKind::Global;
        impl->width = std::max(4, QThread::idealThreadCount());
        q.reset(new DispatchQueue(std::move(impl)));
    }
    return q;
}

DispatchQueuePtr DispatchQueue::current()
{
    if (!tChain.empty())
        return tChain.back()->shared_from_this();
    if (isMainThread())
        return main();
    return nullptr;
}

QString DispatchQueue::label() const
{
    return d->label;
}

bool DispatchQueue::isSerial() const
{
    return d->kind != QueueKind::Global;
}

bool DispatchQueue::isMain() const
{
    return d->kind == QueueKind::Main;
}

bool DispatchQueue::isCurrent() const
{
    if (d->kind == QueueKind::Main && isMainThread())
        return true;
    return std::find(tChain.begin(), tChain.end(), this) != tChain.end();
}

void DispatchQueue::async(DispatchBlock block)
{
    if (!block)
        return;
    std::lock_guard lock(d->mutex);
    d->pending.push_back(QueueItem{std::move(block), nullptr, nullptr, {}});
    switch (d->kind) {
    case QueueKind::Main:
        postMainDrainLocked(*d);
        break;
    case QueueKind::Serial:
    case QueueKind::Global:
        if (d->running < d->width) {
            ++d->running;
            startRunnerLocked(shared_from_this());
        }
        break;
    }
}

void DispatchQueue::asyncAfter(double seconds, DispatchBlock block)
{
    if (!block)
        return;
    if (!(seconds > 0.0)) // also NaN
        seconds = 0.0;
    seconds = std::min(seconds, 100.0 * 365 * 24 * 3600); // keeps the clock arithmetic in range
    TimerThread::instance().schedule(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                                     shared_from_this(), std::move(block));
}

void DispatchQueue::sync(const DispatchBlock& block)
{
    if (!block)
        return;
    const DispatchQueuePtr self = shared_from_this(); // the block may drop the last other reference

    if (isCurrent() || d->kind == QueueKind::Global) {
        // Already current (the main queue on the main thread included), or a
        // concurrent queue: run on the calling thread.
        ChainScope scope(this);
        block();
        return;
    }

    if (d->kind == QueueKind::Main) {
        auto waiter = std::make_shared<SyncWaiter>();
        {
            std::lock_guard lock(d->mutex);
            d->pending.push_back(QueueItem{{}, &block, waiter, tChain});
            postMainDrainLocked(*d);
            if (!mainTurnWaitsLocked().empty() && holdsAwaitedQueueLocked(tChain)) {
                SyncWaiter& mainWaiter = *mainTurnWaitsLocked().back().waiter;
                std::lock_guard wake(mainWaiter.mutex);
                mainWaiter.mainWork = true;
                mainWaiter.cv.notify_one();
            }
        }
        {
            BlockingScope blocking;
            waiter->wait();
        }
        if (waiter->error)
            std::rethrow_exception(waiter->error);
        return;
    }

    // Serial queue: take the turn at once when the queue is idle, otherwise
    // wait in its FIFO until the runner hands the turn over.
    std::shared_ptr<SyncWaiter> waiter;
    {
        std::lock_guard lock(d->mutex);
        if (d->running == 0 && d->pending.empty()) {
            d->running = 1;
        } else {
            waiter = std::make_shared<SyncWaiter>();
            d->pending.push_back(QueueItem{{}, nullptr, waiter, {}});
        }
    }
    if (waiter) {
        if (isMainThread()) {
            waitForTurnOnMainThread(this, *waiter);
        } else {
            BlockingScope blocking;
            waiter->wait();
        }
    }
    struct TurnRelease {
        const DispatchQueuePtr& q;
        ~TurnRelease()
        {
            Impl& impl = *q->implementation();
            std::lock_guard lock(impl.mutex);
            if (impl.pending.empty())
                impl.running = 0;
            else
                startRunnerLocked(q);
        }
    } release{self};
    ChainScope scope(this);
    block();
}

void DispatchQueue::setSpecific(const void* key, std::shared_ptr<void> value)
{
    std::shared_ptr<void> old; // released outside the lock
    std::lock_guard lock(d->specificMutex);
    auto it = d->specifics.find(key);
    if (it != d->specifics.end()) {
        old = std::move(it->second);
        if (value)
            it->second = std::move(value);
        else
            d->specifics.erase(it);
    } else if (value) {
        d->specifics.emplace(key, std::move(value));
    }
}

std::shared_ptr<void> DispatchQueue::getSpecific(const void* key) const
{
    std::lock_guard lock(d->specificMutex);
    auto it = d->specifics.find(key);
    return it == d->specifics.end() ? nullptr : it->second;
}

std::shared_ptr<void> DispatchQueue::currentSpecific(const void* key)
{
    const DispatchQueuePtr q = current();
    return q ? q->getSpecific(key) : nullptr;
}

// ---------------------------------------------------------------------------
// Groups.

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<DispatchQueuePtr, DispatchBlock>> notifies;
};

DispatchGroup::DispatchGroup()
    : d(std::make_shared<State>())
{
}

void DispatchGroup::enter()
{
    std::lock_guard lock(d->mutex);
    ++d->count;
}

void DispatchGroup::leave()
{
    std::vector<std::pair<DispatchQueuePtr, DispatchBlock>> notifies;
    {
        std::lock_guard lock(d->mutex);
        if (d->count <= 0) {
            logQueueLine("leave", "leave() without a matching enter(); ignored");
            return;
        }
        if (--d->count > 0)
            return;
        notifies.swap(d->notifies);
        d->cv.notify_all();
    }
    for (auto& [queue, block] : notifies)
        queue->async(std::move(block));
}

void DispatchGroup::async(const DispatchQueuePtr& queue, DispatchBlock block)
{
    if (!queue || !block)
        return;
    enter();
    queue->async([group = *this, block = std::move(block)]() mutable {
        struct Leave {
            DispatchGroup& g;
            ~Leave() { g.leave(); }
        } leave{group};
        block();
    });
}

bool DispatchGroup::wait(double timeoutSeconds)
{
    BlockingScope blocking;
    std::unique_lock lock(d->mutex);
    const auto empty = [this] { return d->count == 0; };
    if (timeoutSeconds < 0.0 || std::isnan(timeoutSeconds) || timeoutSeconds > 100.0 * 365 * 24 * 3600) {
        d->cv.wait(lock, empty);
        return true;
    }
    const Clock::time_point until = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    return d->cv.wait_until(lock, until, empty);
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, DispatchBlock block)
{
    if (!queue || !block)
        return;
    {
        std::lock_guard lock(d->mutex);
        if (d->count > 0) {
            d->notifies.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

// ---------------------------------------------------------------------------

namespace DispatchClock {

void hold()
{
    TimerThread::instance().hold();
}

void advance(double seconds)
{
    if (!(seconds > 0.0)) // also NaN
        seconds = 0.0;
    seconds = std::min(seconds, 100.0 * 365 * 24 * 3600);
    TimerThread::instance().advance(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

void release()
{
    TimerThread::instance().release();
}

} // namespace DispatchClock
