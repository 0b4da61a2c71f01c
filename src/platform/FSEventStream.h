#pragma once
// File-system event streams on inotify.
//
// A stream watches paths (folders recursively, or single files) from the
// moment it starts and hands batches of changed paths to a callback on a
// dispatch queue. Without kNoDefer every batch is gathered over the latency;
// with it, the first change after a quiet period (no delivery within the last
// latency) is delivered at once and later ones are gathered over the latency.
// Without kFileEvents a batch names the folders in which something changed;
// with it, it names every changed item with item flags.
//
// A reader thread blocks in poll() on the inotify descriptor and a wake-up
// descriptor; nothing polls busily.
//
// Lifetime: stop() and invalidate() wait for a callback that is running on
// another thread; once they return, the callback is not called again for
// events from before. The callback may stop or invalidate its own stream.
#include "platform/DispatchQueue.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class FSEventStream {
public:
    // Creation flags (values of the original design).
    enum CreateFlag : std::uint32_t {
        kUseCFTypes = 0x1,  // paths arrive as a list of strings (always so here)
        kNoDefer = 0x2,
        kWatchRoot = 0x4,
        kIgnoreSelf = 0x8,  // accepted, not honoured
        kFileEvents = 0x10,
    };
    // Event flags (values of the original design).
    enum EventFlag : std::uint32_t {
        kNone = 0x0,
        kMustScanSubDirs = 0x1,
        kUserDropped = 0x2,
        kKernelDropped = 0x4,
        kRootChanged = 0x20,
        kItemCreated = 0x100,
        kItemRemoved = 0x200,
        kItemInodeMetaMod = 0x400,
        kItemRenamed = 0x800,
        kItemModified = 0x1000,
        kItemIsFile = 0x10000,
        kItemIsDir = 0x20000,
        kItemIsSymlink = 0x40000,
    };
    static constexpr std::uint64_t kEventIdSinceNow = ~std::uint64_t(0);

    // Called on the stream's queue with one batch: `count` paths, one flag
    // word and one event id per path.
    using Callback = void (*)(FSEventStream* stream, void* info, std::size_t count, const QStringList& paths,
                              const std::vector<std::uint32_t>& flags, const std::vector<std::uint64_t>& ids);

    // A new, stopped stream with no queue. `info` is handed to the callback
    // as it is (the stream does not own it). Paths are standardized; none
    // when the list is empty or the callback missing. Only kEventIdSinceNow is
    // supported for `sinceWhen`: nothing from before the start is replayed.
    static std::unique_ptr<FSEventStream> create(Callback callback, void* info, const QStringList& paths,
                                                 std::uint64_t sinceWhen, double latencySeconds,
                                                 std::uint32_t flags);
    ~FSEventStream(); // invalidates

    FSEventStream(const FSEventStream&) = delete;
    FSEventStream& operator=(const FSEventStream&) = delete;

    QStringList paths() const;
    double latency() const;
    std::uint32_t flags() const;

    // The queue the callback runs on; a null queue detaches the stream.
    void setDispatchQueue(const DispatchQueuePtr& queue);
    DispatchQueuePtr dispatchQueue() const;

    // Starts watching. False when the stream has no queue, was invalidated,
    // or none of its paths can be watched. Starting a running stream restarts it.
    bool start();
    // Stops watching; batches not yet delivered are dropped. May be started again.
    void stop();
    bool isRunning() const;
    // Stops and detaches for good; start() fails from now on.
    void invalidate();

    struct Core;

private:
    FSEventStream();
    std::shared_ptr<Core> d;
};
