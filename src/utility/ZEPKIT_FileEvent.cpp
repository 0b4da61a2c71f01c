/*
 * Watches paths through an event stream and passes each batch of changes to a block on a dispatch
 * queue. Starting, stopping and pausing are submitted as steps to that queue, so they take effect
 * after the setter has returned. A batch goes from the stream's callback to handleFileEventpaths,
 * which drops it when paused or without a block and otherwise submits the block to the queue. The
 * mutex guards the block and the queue pointer, which callers may change from other threads.
 */
#include "utility/ZEPKIT_FileEvent.h"

#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "utility/ZEPKIT_Dispatch.h"

namespace {

const QString kFileEventClass = QStringLiteral("ZEPKIT_FileEvent");

QString describe(const QStringList& paths)
{
    return QStringLiteral("(") + paths.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

ZEPKIT_FileEvent::ZEPKIT_FileEvent(const QStringList& paths) : paths_(paths) {}

std::shared_ptr<ZEPKIT_FileEvent> ZEPKIT_FileEvent::initWithObservedPath(const QString& path)
{
    return initWithObservedPathsLatency(QStringList{path}, kDefaultLatency);
}

std::shared_ptr<ZEPKIT_FileEvent> ZEPKIT_FileEvent::initWithObservedPaths(const QStringList& paths)
{
    return initWithObservedPathsLatency(paths, kDefaultLatency);
}

std::shared_ptr<ZEPKIT_FileEvent> ZEPKIT_FileEvent::initWithObservedPathsLatency(const QStringList& paths,
                                                                                 double latency)
{
    if (paths.isEmpty())
        return nullptr;
    std::uint32_t flags = FSEventStream::kUseCFTypes | FSEventStream::kNoDefer;
    // File events as soon as one watched path is a file; missing paths and
    // folders do not decide it.
    for (const QString& p : paths) {
        bool isDir = false;
        if (FileManager::fileExists(p, &isDir) && !isDir) {
            // The flag applies to the whole stream, so one file among several folders is enough
            // and the search can end.
            flags |= FSEventStream::kFileEvents;
            break;
        }
    }
    std::shared_ptr<ZEPKIT_FileEvent> monitor(new ZEPKIT_FileEvent(paths));
    // The stream gets a raw pointer that does not keep the monitor alive; the destructor has to
    // silence the stream before the members go.
    monitor->stream_ = FSEventStream::create(&ZEPKIT_FileEvent::fileEventCallback, monitor.get(), paths,
                                             FSEventStream::kEventIdSinceNow, latency, flags);
    if (!monitor->stream_)
        return nullptr;
    return monitor;
}

ZEPKIT_FileEvent::~ZEPKIT_FileEvent()
{
    // Null when creation failed and the half-built monitor is being dropped.
    if (stream_) {
        // Waits for a batch being handed over on another thread; none follows.
        stream_->stop();
        stream_->invalidate();
        stream_.reset();
    }
}

void ZEPKIT_FileEvent::setEventBlock(EventBlock block)
{
    std::lock_guard lock(mutex_);
    block_ = std::move(block);
}

ZEPKIT_FileEvent::EventBlock ZEPKIT_FileEvent::eventBlock() const
{
    // Returns a copy, so the block can run without the lock and a replacement made meanwhile does
    // not disturb it.
    std::lock_guard lock(mutex_);
    return block_;
}

QString ZEPKIT_FileEvent::privateLabel() const
{
    // Built from the first path alone; setEventQueue uses this label to recognise the private
    // queue.
    return kFileEventClass + QLatin1Char('.') + paths_.value(0);
}

DispatchQueuePtr ZEPKIT_FileEvent::currentQueue() const
{
    std::lock_guard lock(mutex_);
    return queue_;
}

void ZEPKIT_FileEvent::attach(const DispatchQueuePtr& queue)
{
    // Queue pointer and stream change under one lock, so no reader sees a new queue before the
    // stream has been given it.
    std::lock_guard lock(mutex_);
    queue_ = queue;
    stream_->setDispatchQueue(queue);
}

void ZEPKIT_FileEvent::setEventQueue(const DispatchQueuePtr& queue)
{
    const bool wasRunning = isRunning();
    const DispatchQueuePtr current = currentQueue();
    if (queue) {
        if (!current) {
            attach(queue);
            return;
        }
        // The stop is submitted to the old queue ahead of the switch, so on a serial queue it runs
        // first. The restart is requested after attach and therefore goes to the new queue.
        if (wasRunning)
            setRun(false);
        // The captured pointer keeps the monitor alive until the switch has run.
        std::shared_ptr<ZEPKIT_FileEvent> self = shared_from_this();
        current->async([self, queue, wasRunning] {
            self->attach(queue);
            if (wasRunning)
                self->setRun(true);
        });
        return;
    }

    // A null argument asks for the private queue, made now if there is none or swapped in for the
    // caller's queue.
    const QString label = privateLabel();
    if (!current) {
        std::lock_guard lock(mutex_);
        if (!queue_) { // another thread may have made it meanwhile
            // Set here directly because attach would take the mutex already held.
            queue_ = ZEPKIT_Dispatch::dispatchQueueSerialWithDebugLabel(label);
            stream_->setDispatchQueue(queue_);
        }
        return;
    }
    // Already on the private queue, so a repeated null request neither replaces it nor interrupts
    // the stream.
    if (current->label() == label)
        return;
    if (wasRunning)
        setRun(false);
    std::shared_ptr<ZEPKIT_FileEvent> self = shared_from_this();
    current->async([self, label, wasRunning] {
        self->attach(ZEPKIT_Dispatch::dispatchQueueSerialWithDebugLabel(label));
        if (wasRunning)
            self->setRun(true);
    });
}

DispatchQueuePtr ZEPKIT_FileEvent::eventQueue()
{
    if (DispatchQueuePtr q = currentQueue())
        return q;
    // With no queue set, this creates one before returning, so the read below finds it.
    setEventQueue(nullptr);
    return currentQueue();
}

void ZEPKIT_FileEvent::setRun(bool run)
{
    std::shared_ptr<ZEPKIT_FileEvent> self = shared_from_this();
    eventQueue()->async([self, run] {
        if (run) {
            // A successful start reports all watched paths once, with no flags, so the block can
            // take an initial look; pausing suppresses this call too.
            if (self->stream_->start())
                self->handleFileEventpaths(self->paths_, std::nullopt);
            else
                LogLine::write(QStringLiteral("FAILED to start monitoring ") + describe(self->paths_));
        } else if (self->run_.load()) {
            // Reached when the run flag is set, so stopping an idle monitor leaves the stream
            // alone.
            self->stream_->stop();
        }
        self->run_ = run;
    });
}

void ZEPKIT_FileEvent::setPaused(bool paused)
{
    std::shared_ptr<ZEPKIT_FileEvent> self = shared_from_this();
    eventQueue()->async([self, paused] {
        LogLine::write(kFileEventClass + QStringLiteral("->setPaused... setting pause = ")
                       + (paused ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) + QStringLiteral("..."));
        // The stream keeps running while paused; batches that arrive then are dropped, not saved
        // for later.
        self->paused_ = paused;
    });
}

void ZEPKIT_FileEvent::handleFileEventpaths(const QStringList& paths, const std::optional<Flags>& flags)
{
    if (isPaused()) {
        LogLine::write(kFileEventClass
                       + QStringLiteral("->handleFileEventpaths... will not dispatch eventCallBack... PAUSED...."));
        return;
    }
    // The queued step holds this copy and not the monitor, so a batch already submitted still runs
    // with the block it was given.
    EventBlock block = eventBlock();
    if (!block)
        return;
    LogLine::write(kFileEventClass + QStringLiteral("->handleFileEventpaths... FOLDER CHANGED....FOLDER CHANGED...."));
    const DispatchQueuePtr queue = currentQueue();
    if (!queue)
        return;
    // After the current work of the queue, never inside the stream's callback.
    queue->async([block = std::move(block), paths, flags] { block(paths, flags); });
}

void ZEPKIT_FileEvent::fileEventCallback(FSEventStream* stream, void* info, std::size_t count,
                                         const QStringList& paths, const std::vector<std::uint32_t>& flags,
                                         const std::vector<std::uint64_t>& ids)
{
    (void)stream;
    (void)ids;
    auto* monitor = static_cast<ZEPKIT_FileEvent*>(info);
    Flags wrapped;
    // Bounded by both sizes so that the loop cannot read past the flags: a count of 3 with 2 flags
    // wraps 2. The paths are passed on whole.
    const std::size_t n = std::min(count, flags.size());
    wrapped.reserve(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i)
        wrapped << flags[i];
    // Flags are present here even when the list is empty, which tells a stream batch from the call
    // made at start.
    monitor->handleFileEventpaths(paths, wrapped);
}
