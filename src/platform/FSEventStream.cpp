/*
 * Turns inotify events into batches of changed paths and delivers them to a callback on a dispatch
 * queue. start() makes a Watcher, whose reader thread translates events in handle(), gathers them
 * in a Batch and passes it to Core::post() when the latency is over. post() gives each path an
 * event id and submits a block that calls the callback. The state shared between threads sits in
 * Core: deliverMutex is taken before mutex where both are needed, and a generation number lets
 * batches from an earlier start be recognized and dropped.
 */
#include "platform/FSEventStream.h"

#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using StreamClock = std::chrono::steady_clock;

// One counter for the streams of the whole process, so ids keep rising across streams and
// restarts.
std::atomic<std::uint64_t> gNextEventId {1};

// The two SELF events concern the watched folder itself; handle() needs them to notice that a root
// has gone.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
                                     | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Changed paths in order of first appearance. paths and flags run in parallel, and index maps a
// path to its position in both, so a path occurs once per batch.
struct Batch {
    QStringList paths;
    std::vector<std::uint32_t> flags;
    QHash<QString, qsizetype> index;

    bool isEmpty() const { return paths.isEmpty(); }
    void add(const QString& path, std::uint32_t flag)
    {
        const auto it = index.constFind(path);
        if (it != index.cend()) {
            // Repeated events for a path merge: a file created (0x10100) and then written
            // (0x11000) ends up as 0x11100.
            flags[static_cast<std::size_t>(*it)] |= flag;
            return;
        }
        // The size is the new path's position only until the path is appended, so the index entry
        // comes first.
        index.insert(path, paths.size());
        paths << path;
        flags.push_back(flag);
    }
};

// The watching side of a started stream: the inotify descriptor, the wake-up
// descriptor and the reader thread. Made by start(), destroyed by stop().
class Watcher {
public:
    using Post = std::function<void(Batch&&)>;

    Watcher(const QStringList& roots, double latency, std::uint32_t flags, Post post)
        : roots_(roots), latency_(latency), flags_(flags), post_(std::move(post))
    {
    }

    // Must not run on the reader thread, because it joins that thread.
    ~Watcher()
    {
        if (thread_.joinable()) {
            // Writing to the eventfd makes poll() return in run(), which otherwise may block
            // without a time limit.
            const std::uint64_t one = 1;
            while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
        // Closed only after the join, since the reader polls and reads these descriptors until it
        // ends.
        if (inotifyFd_ >= 0)
            ::close(inotifyFd_);
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }

    // Sets up the watches and starts the reader; false when nothing could be watched.
    bool begin()
    {
        inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // On failure the destructor closes whichever descriptor was opened.
        if (inotifyFd_ < 0 || wakeFd_ < 0)
            return false;
        bool any = false;
        for (const QString& root : roots_) {
            struct stat st {};
            // A path that does not exist now is skipped; missingRoots_ takes only folders lost
            // while the stream runs.
            if (::stat(NativePath::toNative(root).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                // addTree() stands first so that it runs for each folder even when an earlier root
                // already set any.
                any = addTree(root) || any;
            } else {
                // A single file: watch its folder and keep only events for its name.
                const QFileInfo info(root);
                const int wd = addWatch(info.absolutePath(), false);
                if (wd >= 0) {
                    watches_[wd].fileNames << info.fileName();
                    any = true;
                }
            }
        }
        if (!any)
            return false;
        // Started last: the watches are complete by now, and from here on only the reader changes
        // them, so watches_ needs no lock.
        thread_ = std::thread([this] { run(); });
        return true;
    }

private:
    // What one inotify watch is for. The roles can overlap on one folder, and the watch is kept as
    // long as one of them applies.
    struct Watch {
        QString dir;
        bool tree = false;     // a watched folder (or one below it): every entry counts
        QStringList fileNames; // watched files in this folder
        bool isRoot = false;
        bool awaiting = false; // an ancestor of a root that is gone, watched for its return

        bool inUse() const { return tree || !fileNames.isEmpty() || awaiting; }
    };

    int addWatch(const QString& dir, bool tree)
    {
        const int wd = ::inotify_add_watch(inotifyFd_, NativePath::toNative(dir).constData(),
                                           kWatchMask | (tree ? IN_ONLYDIR : 0));
        if (wd < 0)
            return -1;
        // inotify returns the same descriptor for a folder it already watches, so this may be an
        // existing entry. The roles are added to it, not replaced: with roots /a and /a/f.txt, one
        // entry has tree set and f.txt in fileNames.
        Watch& w = watches_[wd];
        w.dir = dir;
        w.tree = w.tree || tree;
        w.isRoot = w.isRoot || roots_.contains(dir);
        return wd;
    }

    // Watches a folder and every folder below it (links not followed).
    bool addTree(const QString& dir)
    {
        if (addWatch(dir, true) < 0)
            return false;
        // Listed after the watch is in place, so a subfolder made in the meantime is either in the
        // listing or reported as an event.
        addSubfolders(dir, 0);
        return true;
    }

    void addSubfolders(const QString& dir, int depth)
    {
        // Bounds the recursion: the direct subfolders are handled at depth 0, so watches reach 65
        // levels below the starting folder.
        if (depth > 64)
            return;
        const auto names = FileManager::contentsOfDirectory(dir);
        if (!names)
            return;
        for (const QString& name : *names) {
            const QString child = dir + QLatin1Char('/') + name;
            if (FileManager::itemKind(child) == FileManager::ItemKind::Folder && addWatch(child, true) >= 0)
                addSubfolders(child, depth + 1);
        }
    }

    static bool isFolder(const QString& path) { return FileManager::itemKind(path) == FileManager::ItemKind::Folder; }

    // Removing a watch makes the kernel queue an IN_IGNORED event; by then the entry is gone and
    // handle() passes over it.
    void removeWatch(QMap<int, Watch>::iterator it)
    {
        ::inotify_rm_watch(inotifyFd_, it.key());
        watches_.erase(it);
    }

    // The root's folder is gone (deleted, or renamed away with its watches):
    // stop watching what was below it, and watch the nearest folder above it
    // that exists, for the root's name to come back.
    void loseRoot(const QString& root)
    {
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (!it->tree || !Paths::isInside(it->dir, root)) {
                ++it;
                continue;
            }
            // Only the tree role ends here. A folder that also serves a watched file or awaits
            // another root keeps its entry.
            it->tree = false;
            it->isRoot = false;
            if (it->inUse()) {
                ++it;
                continue;
            }
            const int wd = it.key();
            // Step on before the entry is erased, which would invalidate an iterator still
            // pointing at it.
            ++it;
            removeWatch(watches_.find(wd));
        }
        if (!missingRoots_.contains(root))
            missingRoots_ << root;
        LogLine::write(QStringLiteral("FSEventStream -> watching....the folder %1 is gone; waiting for it to come back")
                           .arg(root));
    }

    // Looks again at every missing root: one that is back is watched again and
    // reported in one batch; for the others the watch moves to the nearest
    // folder above them that exists now.
    void rearm(Batch& batch, int round = 0)
    {
        for (auto it = watches_.begin(); it != watches_.end();) {
            // Waiting marks are worked out afresh each time, so clear them all and drop the
            // watches that had no other role.
            it->awaiting = false;
            if (it->inUse()) {
                ++it;
                continue;
            }
            const int wd = it.key();
            ++it;
            removeWatch(watches_.find(wd));
        }
        // Work on a copy: the loop below puts back into missingRoots_ just the roots that are
        // still gone.
        const QStringList missing = missingRoots_;
        missingRoots_.clear();
        for (const QString& root : missing) {
            if (isFolder(root) && addTree(root)) {
                LogLine::write(
                    QStringLiteral("FSEventStream -> watching....the folder %1 is back; watching it again").arg(root));
                const bool fileEvents = flags_ & FSEventStream::kFileEvents;
                // Changes made inside the folder before its watches existed produced no events, so
                // the receiver is told to scan it.
                std::uint32_t f = FSEventStream::kMustScanSubDirs;
                if (flags_ & FSEventStream::kWatchRoot)
                    f |= FSEventStream::kRootChanged;
                if (fileEvents)
                    f |= FSEventStream::kItemCreated | FSEventStream::kItemIsDir;
                batch.add(root, f);
                continue;
            }
            missingRoots_ << root;
            // The nearest folder above that can be watched (it may go while we look).
            for (QString above = QFileInfo(root).path();; above = QFileInfo(above).path()) {
                const int wd =
                    ::inotify_add_watch(inotifyFd_, NativePath::toNative(above).constData(), kWatchMask | IN_ONLYDIR);
                if (wd >= 0) {
                    // The folder may already be watched for another role, so its path and other
                    // marks stay. addWatch() is not used because it would set tree.
                    Watch& w = watches_[wd];
                    if (w.dir.isEmpty())
                        w.dir = above;
                    w.awaiting = true;
                    break;
                }
                // The topmost folder is its own parent, which ends the climb.
                if (above == QFileInfo(above).path())
                    break;
            }
        }
        // Back between the look and the new watch: look once more.
        for (const QString& root : std::as_const(missingRoots_))
            if (round < 3 && isFolder(root)) {
                // The nested call rebuilds missingRoots_, so this loop over it must not go on
                // afterwards. The round limit allows at most three further looks.
                rearm(batch, round + 1);
                return;
            }
    }

    // The reader thread's loop. flushAt is set exactly while a batch is waiting, and poll() sleeps
    // until then or, with no batch, until a descriptor is ready.
    void run()
    {
        Batch pending;
        std::optional<StreamClock::time_point> flushAt;
        std::optional<StreamClock::time_point> lastDelivery;
        const auto latency = std::chrono::duration_cast<StreamClock::duration>(std::chrono::duration<double>(latency_));
        // Events are read in place through a cast pointer, so the buffer needs the alignment of
        // the struct.
        alignas(struct inotify_event) char buffer[64 * 1024];

        for (;;) {
            int timeoutMs = -1;
            if (flushAt) {
                // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin
                // until the deadline.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*flushAt - StreamClock::now()).count();
                timeoutMs = static_cast<int>(std::max<long long>(0, left));
            }
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno != EINTR)
                return;
            // A wake-up means the stream is stopping; a batch still being gathered is dropped.
            if (fds[0].revents)
                return;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                // The descriptor is non-blocking, so read on until nothing is left.
                for (;;) {
                    const ssize_t len = ::read(inotifyFd_, buffer, sizeof buffer);
                    if (len <= 0)
                        break;
                    for (ssize_t off = 0; off < len;) {
                        const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + off);
                        handle(*ev, pending);
                        // Records vary in length: ev->len counts the name and its padding, and is
                        // 0 when there is no name.
                        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
                    }
                }
                // The deadline is set by the first change of a batch and not moved by later ones,
                // so steady activity cannot hold delivery off. With a latency of 2 s, a change at
                // 11 s is due at 13 s. Under kNoDefer, after a delivery at 10 s, it is due at 12
                // s, and a first change at 13 s is due at once.
                if (!pending.isEmpty() && !flushAt) {
                    const auto now = StreamClock::now();
                    const bool quiet = !lastDelivery || now - *lastDelivery >= latency;
                    if ((flags_ & FSEventStream::kNoDefer) && quiet)
                        flushAt = now;
                    else if (flags_ & FSEventStream::kNoDefer)
                        flushAt = *lastDelivery + latency;
                    else
                        flushAt = now + latency;
                }
            }
            // Checked after each wake-up, whether by timeout, events or a signal.
            if (flushAt && StreamClock::now() >= *flushAt) {
                if (!pending.isEmpty())
                    post_(std::move(pending));
                pending = Batch();
                lastDelivery = StreamClock::now();
                flushAt.reset();
            }
        }
    }

    void handle(const struct inotify_event& ev, Batch& batch)
    {
        const bool fileEvents = flags_ & FSEventStream::kFileEvents;
        // Comes before the lookup because an overflow event belongs to no watch. Events were lost,
        // so each root is reported for a full scan.
        if (ev.mask & IN_Q_OVERFLOW) {
            for (const QString& root : roots_)
                batch.add(root, FSEventStream::kMustScanSubDirs | FSEventStream::kKernelDropped);
            return;
        }
        const auto it = watches_.find(ev.wd);
        if (it == watches_.end())
            return;
        if (ev.mask & IN_IGNORED) {
            const bool awaiting = it->awaiting;
            // The kernel has already removed this watch, so only the entry goes, without
            // inotify_rm_watch().
            watches_.erase(it);
            if (awaiting) // the folder above a missing root went too
                rearm(batch);
            return;
        }
        // A copy, because loseRoot(), rearm() and addTree() below change or erase entries of
        // watches_.
        const Watch w = it.value();
        const QString name = ev.len > 0 ? NativePath::fromNative(ev.name) : QString();

        if ((ev.mask & IN_MOVE_SELF) && w.awaiting && !w.tree)
            rearm(batch); // the folder above a missing root moved away: watch the path again
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A folder below a root is reported through its parent's event.
            if (!w.isRoot || !w.tree)
                return;
            std::uint32_t f = (ev.mask & IN_DELETE_SELF) ? FSEventStream::kItemRemoved : FSEventStream::kItemRenamed;
            f |= FSEventStream::kItemIsDir;
            if (flags_ & FSEventStream::kWatchRoot)
                f |= FSEventStream::kRootChanged;
            // Without kFileEvents the item flags are masked out. A deleted root under kWatchRoot
            // gives 0x20 then, and 0x20220 with kFileEvents.
            batch.add(w.dir, fileEvents ? f : (f & FSEventStream::kRootChanged));
            // loseRoot() first lists the root as missing; rearm() then finds a folder above it to
            // watch, or the root itself if it is already back.
            loseRoot(w.dir);
            rearm(batch);
            return;
        }
        // The new folder's name is not compared: rearm() checks for itself how far down each
        // missing path exists now. Handling goes on, since the same folder may also be part of a
        // watched tree.
        if (w.awaiting && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && (ev.mask & IN_ISDIR))
            rearm(batch);
        const bool forFile = !name.isEmpty() && w.fileNames.contains(name);
        if (!w.tree && !forFile)
            return;

        const QString item = name.isEmpty() ? w.dir : w.dir + QLatin1Char('/') + name;
        const bool isDir = ev.mask & IN_ISDIR;
        // inotify does not report below a watched folder, so each new folder needs its own
        // watches. A folder moved within the tree keeps its descriptors, and adding them again
        // stores the new paths.
        if (isDir && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && w.tree)
            addTree(item);

        std::uint32_t f = 0;
        // An arrival by rename counts as both created and renamed. For a file renamed from a to b,
        // a gets 0x10800 and b gets 0x10900.
        if (ev.mask & (IN_CREATE | IN_MOVED_TO))
            f |= FSEventStream::kItemCreated;
        if (ev.mask & IN_DELETE)
            f |= FSEventStream::kItemRemoved;
        if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO))
            f |= FSEventStream::kItemRenamed;
        if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE))
            f |= FSEventStream::kItemModified;
        if (ev.mask & IN_ATTRIB)
            f |= FSEventStream::kItemInodeMetaMod;
        f |= isDir ? FSEventStream::kItemIsDir : FSEventStream::kItemIsFile;

        // A file that was asked for by name is reported itself, with its flags, even without
        // kFileEvents; other changes then name only their folder.
        if (fileEvents || forFile)
            batch.add(item, f);
        else
            batch.add(w.dir, FSEventStream::kNone);
    }

    const QStringList roots_;
    const double latency_;
    const std::uint32_t flags_;
    const Post post_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    QMap<int, Watch> watches_; // touched only by begin() and then the reader thread
    QStringList missingRoots_; // roots whose folder is gone, awaited
    std::thread thread_;
};

} // namespace

// The state of a stream, held by shared_ptr so that the reader and queued blocks can refer to it
// weakly. Their weak references find nothing once the stream is destroyed.
struct FSEventStream::Core : std::enable_shared_from_this<FSEventStream::Core> {
    FSEventStream* owner = nullptr;
    Callback callback = nullptr;
    void* info = nullptr;
    QStringList paths;
    double latency = 0;
    std::uint32_t flags = 0;

    // Held while the callback runs, so that stop() and invalidate() on
    // another thread wait for it; recursive so the callback may stop its own stream.
    std::recursive_mutex deliverMutex;
    mutable std::mutex mutex; // guards what follows
    DispatchQueuePtr queue;
    bool running = false;
    bool valid = true;
    // Raised by each start and stop; a batch carries the value it was gathered under and is
    // dropped when the two differ.
    std::uint64_t generation = 0;
    std::unique_ptr<Watcher> watcher;

    // Runs on the reader thread. It takes only mutex, never deliverMutex: stopLocked() joins this
    // thread with deliverMutex held, and waiting for that here would deadlock.
    void post(std::uint64_t gen, Batch&& batch)
    {
        DispatchQueuePtr q;
        {
            std::lock_guard lock(mutex);
            if (!valid || !running || generation != gen || !queue)
                return;
            q = queue;
        }
        std::vector<std::uint64_t> ids;
        ids.reserve(batch.flags.size());
        for (std::size_t i = 0; i < batch.flags.size(); ++i)
            ids.push_back(gNextEventId.fetch_add(1));
        std::weak_ptr<Core> weak = weak_from_this();
        q->async([weak, gen, q, paths = batch.paths, flags = batch.flags, ids = std::move(ids)] {
            const std::shared_ptr<Core> self = weak.lock();
            if (!self)
                return;
            // Taken before the check, so that a stop() on another thread either comes first and is
            // seen, or waits until the callback has returned.
            std::lock_guard deliver(self->deliverMutex);
            {
                std::lock_guard lock(self->mutex);
                if (!self->valid || !self->running || self->generation != gen || self->queue != q)
                    return;
            }
            // mutex is released by now, so the callback may call methods of the stream that lock
            // it.
            self->callback(self->owner, self->info, static_cast<std::size_t>(paths.size()), paths, flags, ids);
        });
    }

    // With deliverMutex held.
    void stopLocked()
    {
        // The watcher is moved out under the lock but destroyed outside it, because the reader may
        // be waiting for mutex in post() and could then not be joined.
        std::unique_ptr<Watcher> old;
        {
            std::lock_guard lock(mutex);
            running = false;
            ++generation;
            old = std::move(watcher);
        }
        old.reset(); // joins the reader thread
    }
};

FSEventStream::FSEventStream() : d(std::make_shared<Core>()) {}

FSEventStream::~FSEventStream()
{
    invalidate();
}

std::unique_ptr<FSEventStream> FSEventStream::create(Callback callback, void* info, const QStringList& paths,
                                                     std::uint64_t sinceWhen, double latencySeconds,
                                                     std::uint32_t flags)
{
    (void)sinceWhen; // only "since now" exists here
    if (!callback || paths.isEmpty())
        return nullptr;
    std::unique_ptr<FSEventStream> s(new FSEventStream());
    s->d->owner = s.get();
    s->d->callback = callback;
    s->d->info = info;
    for (const QString& p : paths)
        s->d->paths << Paths::standardize(p);
    s->d->latency = latencySeconds < 0 ? 0 : latencySeconds;
    s->d->flags = flags;
    return s;
}

// These three values are set in create() and only read afterwards, so they need no lock.
QStringList FSEventStream::paths() const { return d->paths; }
double FSEventStream::latency() const { return d->latency; }
std::uint32_t FSEventStream::flags() const { return d->flags; }

// A block waiting on the previous queue finds another queue set when it runs and drops its batch.
// With a null queue the watcher runs on, but post() drops what it brings.
void FSEventStream::setDispatchQueue(const DispatchQueuePtr& queue)
{
    std::lock_guard lock(d->mutex);
    if (d->valid)
        d->queue = queue;
}

DispatchQueuePtr FSEventStream::dispatchQueue() const
{
    std::lock_guard lock(d->mutex);
    return d->queue;
}

bool FSEventStream::start()
{
    // Held to the end, so a stop() or a second start() on another thread cannot come between
    // begin() and the storing of the watcher.
    std::lock_guard deliver(d->deliverMutex);
    {
        std::lock_guard lock(d->mutex);
        if (!d->valid || !d->queue)
            return false;
    }
    d->stopLocked();
    std::uint64_t gen = 0;
    {
        std::lock_guard lock(d->mutex);
        // On a new stream stopLocked() raises the number to 1 and this makes it 2; a later stop()
        // makes it 3, and batches marked 2 no longer match.
        gen = ++d->generation;
    }
    // Weak, because Core owns the watcher and the watcher owns this function; a strong pointer
    // would keep all of them alive in a cycle.
    std::weak_ptr<Core> weak = d;
    auto watcher = std::make_unique<Watcher>(d->paths, d->latency, d->flags, [weak, gen](Batch&& batch) {
        if (const std::shared_ptr<Core> core = weak.lock())
            core->post(gen, std::move(batch));
    });
    // Running before the reader starts, so that its first batch is not dropped.
    {
        std::lock_guard lock(d->mutex);
        d->running = true;
    }
    if (!watcher->begin()) {
        std::lock_guard lock(d->mutex);
        d->running = false;
        return false;
    }
    std::lock_guard lock(d->mutex);
    d->watcher = std::move(watcher);
    return true;
}

void FSEventStream::stop()
{
    std::lock_guard deliver(d->deliverMutex);
    d->stopLocked();
}

bool FSEventStream::isRunning() const
{
    std::lock_guard lock(d->mutex);
    return d->running;
}

// Callable more than once. Clearing valid makes start() fail and setDispatchQueue() do nothing
// from then on, and the reference to the queue is given up.
void FSEventStream::invalidate()
{
    std::lock_guard deliver(d->deliverMutex);
    d->stopLocked();
    std::lock_guard lock(d->mutex);
    d->valid = false;
    d->queue.reset();
}
