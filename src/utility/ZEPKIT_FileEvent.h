#pragma once
// Folder monitor: watches folders (or files) through a file-system event
// stream and runs a client block for every batch of changes.
//
// Each monitor has its own serial queue, labelled with the class name, "."
// and the first watched path; starting, stopping, pausing, the stream's
// batches and the client block all run there, one at a time. Every start
// reports one batch at once with the watched paths and no flags, so the client
// can look at what already lies in the folder. Batches that arrive while the
// monitor is paused are dropped. Hidden files count like any other.
//
// Changes follow the watched path, not the folder that was there at the
// start: when a watched folder is deleted or renamed away, the monitor keeps
// running, stops reporting the old folder and watches for a folder to appear
// at the path again; when one does, it reports one batch for the path and
// goes on from there (a log line marks both steps).
//
// Monitors are shared objects: the steps that setRun() and setPaused() queue
// keep the monitor alive until they have run. Dropping the last reference
// stops and invalidates the stream; no batch is delivered afterwards.
#include "platform/DispatchQueue.h"
#include "platform/FSEventStream.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ZEPKIT_FileEvent : public std::enable_shared_from_this<ZEPKIT_FileEvent> {
public:
    using Flags = QList<quint32>;
    // The paths of a batch and their event flags; no flags for the batch that
    // a start reports.
    using EventBlock = std::function<void(const QStringList& paths, const std::optional<Flags>& flags)>;

    static constexpr double kDefaultLatency = 0.5;

    // initWithObservedPath: -- one path, latency 0.5 s.
    static std::shared_ptr<ZEPKIT_FileEvent> initWithObservedPath(const QString& path);
    // initWithObservedPaths: -- latency 0.5 s.
    static std::shared_ptr<ZEPKIT_FileEvent> initWithObservedPaths(const QStringList& paths);
    // initWithObservedPaths:latency: -- none when the stream cannot be made
    // (no paths). The monitor does not run yet.
    static std::shared_ptr<ZEPKIT_FileEvent> initWithObservedPathsLatency(const QStringList& paths, double latency);

    ~ZEPKIT_FileEvent();
    ZEPKIT_FileEvent(const ZEPKIT_FileEvent&) = delete;
    ZEPKIT_FileEvent& operator=(const ZEPKIT_FileEvent&) = delete;

    // setEventBlock: / eventBlock
    void setEventBlock(EventBlock block);
    EventBlock eventBlock() const;

    // setRun: -- asynchronously on the event queue: true starts the stream
    // (again, when it runs) and reports the start batch; false stops it.
    void setRun(bool run);
    // isRunning -- the state last requested.
    bool isRunning() const { return run_.load(); }

    // setPaused: -- asynchronously on the event queue.
    void setPaused(bool paused);
    bool isPaused() const { return paused_.load(); }

    // setEventQueue: -- moves the stream to `queue` (stopping and restarting a
    // running monitor); null means the private queue.
    void setEventQueue(const DispatchQueuePtr& queue);
    // eventQueue -- the queue, the private one made on first use.
    DispatchQueuePtr eventQueue();

    QStringList observedPaths() const { return paths_; }
    FSEventStream* eventStream() const { return stream_.get(); }

    // handleFileEventpaths:flags: -- entry point of every batch, on the event queue.
    void handleFileEventpaths(const QStringList& paths, const std::optional<Flags>& flags);
    // fileEventCallback -- the stream's callback; `info` is the monitor.
    static void fileEventCallback(FSEventStream* stream, void* info, std::size_t count, const QStringList& paths,
                                  const std::vector<std::uint32_t>& flags, const std::vector<std::uint64_t>& ids);

private:
    explicit ZEPKIT_FileEvent(const QStringList& paths);
    QString privateLabel() const;
    void attach(const DispatchQueuePtr& queue);
    DispatchQueuePtr currentQueue() const;

    const QStringList paths_;
    std::unique_ptr<FSEventStream> stream_;
    mutable std::mutex mutex_; // guards block_ and queue_
    EventBlock block_;
    DispatchQueuePtr queue_;
    std::atomic<bool> run_ {false};
    std::atomic<bool> paused_ {false};
};
