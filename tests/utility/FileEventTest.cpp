/*
 * Exercises the file event monitor on real folders: start batches, change batches, pausing, moving
 * to another queue, and dropping or replacing what is watched. Most tests attach a Client, start
 * the monitor and wait for its start batch before they touch the disk, so that later changes fall
 * within the watch. Batches arrive on the monitor's queue and pile up in a record guarded by a
 * mutex, which the test thread polls. To prove that nothing more came, a test writes a marker into
 * a second folder and waits for its batch instead of sleeping.
 */
#include "utility/ZEPKIT_FileEvent.h"

#include "StdErrToFile.h"
#include "TestEnv.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// One call of the client block. `flags` is empty for the batch that reports a start and holds
// values for a batch of changes; the counting below rests on this difference.
struct Batch {
    QStringList paths;
    std::optional<ZEPKIT_FileEvent::Flags> flags;
    bool onMonitorQueue;
};

// Collects what a monitor hands its client block. The block shares the
// record, so a block still queued when a test ends touches nothing freed.
struct Client {
    struct Record {
        std::mutex m;
        std::vector<Batch> batches;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();

    void attach(const std::shared_ptr<ZEPKIT_FileEvent>& monitor)
    {
        // The monitor holds the block, so a strong reference in the block would form a cycle and
        // keep the monitor alive after its owner lets go.
        std::weak_ptr<ZEPKIT_FileEvent> weak = monitor;
        monitor->setEventBlock([rec = record, weak](const QStringList& paths,
                                                    const std::optional<ZEPKIT_FileEvent::Flags>& flags) {
            const auto mon = weak.lock();
            // Judged during delivery, against the queue the monitor has at that moment. If the
            // monitor is already gone, it counts as not on its queue.
            const bool onQueue = mon && mon->eventQueue()->isCurrent();
            std::lock_guard l(rec->m);
            rec->batches.push_back({paths, flags, onQueue});
        });
    }
    // Hands out a copy and leaves the record as it is, so the counts go on growing through a test.
    std::vector<Batch> take()
    {
        std::lock_guard l(record->m);
        return record->batches;
    }
    int count(bool start)
    {
        std::lock_guard l(record->m);
        // With `start` true this counts the batches without flags, with `start` false those that
        // have them.
        return static_cast<int>(std::count_if(record->batches.begin(), record->batches.end(),
                                              [start](const Batch& b) { return b.flags.has_value() != start; }));
    }
    int startBatches() { return count(true); }
    int changeBatches() { return count(false); }
    // Change batches that named `path`.
    int naming(const QString& path)
    {
        std::lock_guard l(record->m);
        return static_cast<int>(std::count_if(record->batches.begin(), record->batches.end(), [&path](const Batch& b) {
            return b.flags.has_value() && b.paths.contains(path);
        }));
    }
    // Writes a file into `marks`, another folder the monitor watches, and
    // waits for the batch that names it. The monitor hands batches over in
    // the order of their events: by then every batch of an earlier change
    // has come.
    bool earlierBatchesHaveCome(const QString& marks)
    {
        // Read before the write, so that a batch from an earlier marker cannot satisfy the wait.
        const int before = naming(marks);
        // Shared by all clients, so each marker is a new file and not a rewrite of an old one.
        static int serial = 0;
        return testutil::writeFile(marks + QStringLiteral("/mark%1").arg(++serial), "m")
               && testutil::waitUntil([&] { return naming(marks) > before; });
    }
};

TEST(ZEPKITFileEvent, EachStartReportsTheWatchedPathsOnce)
{
    testutil::TempFolder dir;
    Client client;
    auto monitor = ZEPKIT_FileEvent::initWithObservedPath(dir.path());
    ASSERT_TRUE(monitor);
    // A folder passed without a latency gets the plain folder flags and the default latency of 0.5
    // s.
    EXPECT_EQ(monitor->eventStream()->flags(), 0x3u);
    EXPECT_DOUBLE_EQ(monitor->eventStream()->latency(), 0.5);
    client.attach(monitor);

    // Stopping a monitor that never ran changes nothing.
    monitor->setRun(false);
    // An empty sync lets a stop step queued by setRun() finish before the state is read.
    monitor->eventQueue()->sync([] {});
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_EQ(monitor->eventQueue()->label(), QStringLiteral("ZEPKIT_FileEvent.") + dir.path());

    monitor->setRun(true);
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 1; }));
    // The start batch is handed over on the monitor's queue: once that has
    // run what it was given, a second start batch would be there.
    monitor->eventQueue()->sync([] {});
    std::vector<Batch> got = client.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].paths, QStringList{dir.path()});
    EXPECT_TRUE(got[0].onMonitorQueue);
    EXPECT_TRUE(monitor->isRunning());

    monitor->setRun(true); // again: another start batch
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 2; }));
    monitor->setRun(false);
    monitor->setRun(true);
    // A start on a running monitor and a start after a stop each add one start batch, and the stop
    // adds none: 1 + 1 + 1 = 3.
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 3; }));
    EXPECT_EQ(client.changeBatches(), 0);
}

TEST(ZEPKITFileEvent, NewFilesAndTheHiddenStampFireTheMonitor)
{
    const struct {
        const char* name;
        QString file;
    } cases[] = {
        {"a new photo", QStringLiteral("IMG_0001.JPG")},
        {"the hidden stamp file", QStringLiteral(".mydatefile")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempFolder dir;
        Client client;
        auto monitor = ZEPKIT_FileEvent::initWithObservedPath(dir.path());
        client.attach(monitor);
        monitor->setRun(true);
        ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 1; }));
        ASSERT_TRUE(testutil::writeFile(dir.filePath(c.file), "data"));
        // At least one, not exactly one: creating and filling a file may be reported in more than
        // one batch.
        ASSERT_TRUE(testutil::waitUntil([&] { return client.changeBatches() >= 1; }, testutil::kLoadedMachineMs));
        // The start batch is checked here too, as it names the same folder and comes on the same
        // queue.
        for (const Batch& b : client.take()) {
            EXPECT_EQ(b.paths, QStringList{dir.path()}); // folder events name the folder
            EXPECT_TRUE(b.onMonitorQueue);
        }
        monitor->setRun(false);
    }
}

TEST(ZEPKITFileEvent, ABurstOfWritesGivesAFewBatches)
{
    testutil::TempFolder dir;
    Client client;
    // A second watched folder takes a marker written after the burst: once
    // its batch is there, every batch of the burst is too.
    const QString photos = dir.filePath(QStringLiteral("photos"));
    const QString marks = dir.filePath(QStringLiteral("marks"));
    ASSERT_TRUE(QDir().mkpath(photos) && QDir().mkpath(marks));
    // The latency is what gathers events: changes within 0.3 s of each other can share a batch.
    auto monitor = ZEPKIT_FileEvent::initWithObservedPathsLatency({photos, marks}, 0.3);
    client.attach(monitor);
    monitor->setRun(true);
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 1; }));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(testutil::writeFile(photos + QStringLiteral("/IMG_%1.JPG").arg(i), QByteArray(4096, 'j')));
    ASSERT_TRUE(testutil::writeFile(marks + QStringLiteral("/mark"), "m"));
    const auto batchesNaming = [&](const QString& folder) {
        int n = 0;
        for (const Batch& b : client.take())
            n += b.flags && b.paths.contains(folder) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(testutil::waitUntil([&] { return batchesNaming(marks) >= 1; }));
    EXPECT_GE(batchesNaming(photos), 1);
    // A few batches are allowed, as writing 100 files may span more than one latency period; a
    // batch per file would give about 100.
    EXPECT_LE(batchesNaming(photos), 3);
}

TEST(ZEPKITFileEvent, PausedBatchesAreDropped)
{
    testutil::TempFolder dir;
    // The file is prepared outside the watched tree, so its creation and writing raise no events
    // there. The log lives here for the same reason.
    testutil::TempFolder outside;
    const QString marks = dir.filePath(QStringLiteral("marks"));
    // Made before the monitor exists, so that the new subfolder does not itself count as a change
    // in the watched folder.
    ASSERT_TRUE(QDir().mkpath(marks));
    Client client;
    auto monitor = ZEPKIT_FileEvent::initWithObservedPathsLatency({dir.path()}, 0.05);
    client.attach(monitor);
    monitor->setRun(true);
    // Pausing leaves the monitor running; it drops the batches that come in meanwhile.
    monitor->setPaused(true);
    monitor->eventQueue()->sync([] {});
    EXPECT_TRUE(monitor->isPaused());
    // The start came before the pause; its client block runs after the queued steps.
    EXPECT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 1; }));
    {
        // Moved in whole: a single event, so a single batch, which the
        // monitor says it drops.
        const QString log = outside.filePath(QStringLiteral("monitor.log"));
        testutil::StdErrToFile capture(log);
        ASSERT_TRUE(testutil::writeFile(outside.filePath(QStringLiteral("while-paused")), "x"));
        // Needs both temporary folders on one file system: across two, QFile::rename falls back to
        // copying, which would raise several events.
        ASSERT_TRUE(QFile::rename(outside.filePath(QStringLiteral("while-paused")),
                                  dir.filePath(QStringLiteral("while-paused"))));
        // A dropped batch leaves no trace with the client, so the log line is the sign that it
        // came while the monitor was paused.
        ASSERT_TRUE(testutil::waitUntil([&] {
            return testutil::readFile(log).contains("will not dispatch eventCallBack... PAUSED");
        }));
    }
    EXPECT_EQ(client.changeBatches(), 0);
    monitor->setPaused(false);
    monitor->eventQueue()->sync([] {});
    ASSERT_TRUE(client.earlierBatchesHaveCome(marks));
    // The marker's batch names the subfolder and not its parent, so a count above 0 could come
    // only from the batch dropped earlier.
    EXPECT_EQ(client.naming(dir.path()), 0) << "delivered later";
    // The counter-check: after the pause, a change in the same folder is reported again.
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("after")), "x"));
    ASSERT_TRUE(testutil::waitUntil([&] { return client.naming(dir.path()) >= 1; }));
}

// One existing file among the paths turns on file events for the whole stream: {missing, file}
// gives 0x13 while {folder, missing} stays at 0x3. A path that does not exist is treated like a
// folder.
TEST(ZEPKITFileEvent, FileEventsWhenAnyWatchedPathIsAFile)
{
    testutil::TempFolder dir;
    const QString file = dir.filePath(QStringLiteral("stamp.txt"));
    const QString folder = dir.filePath(QStringLiteral("sub"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    ASSERT_TRUE(testutil::writeFile(file, "1"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QStringList paths;
        std::uint32_t flags;
    } cases[] = {
        {{folder}, 0x3u},
        {{missing}, 0x3u},
        {{file}, 0x13u},
        {{missing, file}, 0x13u},
        {{folder, file}, 0x13u},
        {{folder, missing}, 0x3u},
    };
    for (const auto& c : cases) {
        auto monitor = ZEPKIT_FileEvent::initWithObservedPaths(c.paths);
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor->eventStream()->flags(), c.flags) << c.paths.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(ZEPKITFileEvent, WatchingAFileReportsFileEvents)
{
    testutil::TempFolder dir;
    const QString file = dir.filePath(QStringLiteral("stamp.txt"));
    ASSERT_TRUE(testutil::writeFile(file, "1"));
    Client client;
    auto monitor = ZEPKIT_FileEvent::initWithObservedPaths({dir.filePath(QStringLiteral("missing")), file});
    EXPECT_EQ(monitor->eventStream()->flags(), 0x13u);
    client.attach(monitor);
    // A missing path beside an existing one does not prevent the start, unlike a monitor whose
    // sole path is missing.
    monitor->setRun(true);
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 1; }));
    ASSERT_TRUE(testutil::writeFile(file, "2"));
    ASSERT_TRUE(testutil::waitUntil([&] { return client.changeBatches() >= 1; }, testutil::kLoadedMachineMs));
    for (const Batch& b : client.take()) {
        // The start batch has no flags to look into.
        if (!b.flags)
            continue;
        EXPECT_EQ(b.paths, QStringList{file});
        // Flags run parallel to paths, one value for each; with file events the path is the file
        // and not its folder.
        ASSERT_EQ(b.flags->size(), 1);
        // Tests the single bit, as the value may carry others for the same event.
        EXPECT_TRUE(b.flags->at(0) & FSEventStream::kItemModified);
    }
    // With no paths there is nothing to watch, and no monitor is made.
    EXPECT_FALSE(ZEPKIT_FileEvent::initWithObservedPaths({}));
}

TEST(ZEPKITFileEvent, StartFailureIsOnlyLogged)
{
    testutil::TempFolder dir;
    Client client;
    auto monitor = ZEPKIT_FileEvent::initWithObservedPath(dir.filePath(QStringLiteral("missing")));
    // A missing folder does not stop the monitor from being made; the failure comes with the
    // start.
    ASSERT_TRUE(monitor);
    client.attach(monitor);
    monitor->setRun(true);
    // First the queue that carries out the start, then the main queue: after both, a start batch
    // would be in the record.
    monitor->eventQueue()->sync([] {});
    testutil::drainMain();
    EXPECT_EQ(client.take().size(), 0u);
}

TEST(ZEPKITFileEvent, MovingToAnotherQueueKeepsItRunning)
{
    testutil::TempFolder dir;
    Client client;
    auto monitor = ZEPKIT_FileEvent::initWithObservedPathsLatency({dir.path()}, 0.05);
    client.attach(monitor);
    monitor->setRun(true);
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 1; }));
    const DispatchQueuePtr other = DispatchQueue::createSerial(QStringLiteral("com.test.other"));
    monitor->setEventQueue(other);
    // The second start batch comes without a call to setRun(), so moving a running monitor starts
    // it again on the new queue.
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 2; })); // restarted there
    EXPECT_EQ(monitor->eventQueue(), other);
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("x")), "x"));
    ASSERT_TRUE(testutil::waitUntil([&] { return client.changeBatches() >= 1; }));
    // Null means a private queue once more, labelled after the watched path as at creation.
    monitor->setEventQueue(nullptr); // back to a private queue
    ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 3; }));
    EXPECT_EQ(monitor->eventQueue()->label(), QStringLiteral("ZEPKIT_FileEvent.") + dir.path());
    // Covers the batches of all three queues, since each was compared with the monitor's queue at
    // its own delivery.
    for (const Batch& b : client.take())
        EXPECT_TRUE(b.onMonitorQueue);
}

// Monitors dropped while changes stream in, with steps and client blocks queued.
TEST(ZEPKITFileEvent, DroppingAMonitorWithEventsInFlightIsSafe)
{
    testutil::TempFolder dir;
    // Shared with the blocks: one still queued when the test ends touches
    // nothing freed.
    const auto calls = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < 20; ++round) {
        // Zero latency asks for events without a gathering delay, which makes it likelier that
        // some are on their way when the monitor goes.
        auto monitor = ZEPKIT_FileEvent::initWithObservedPathsLatency({dir.path()}, 0.0);
        monitor->setEventBlock([calls](const QStringList&, const std::optional<ZEPKIT_FileEvent::Flags>&) { ++*calls; });
        monitor->setRun(true);
        for (int i = 0; i < 10; ++i)
            testutil::writeFile(dir.filePath(QStringLiteral("r%1-%2").arg(round).arg(i)), "x");
        if (round % 2)
            monitor->setRun(false); // the owner's order: stop, then drop
        // Odd rounds are stopped first and every third is paused, so the combinations all occur: 0
        // runs paused, 1 is stopped, 2 runs, 3 is stopped and paused.
        monitor->setPaused(round % 3 == 0);
        // Drops the test's only reference while batches may still be queued; the client block
        // captures just the counter and so does not prolong the monitor's life.
        monitor.reset();
    }
    // Without a single delivered batch the rounds would have proved nothing. Start batches count
    // here as well.
    EXPECT_TRUE(testutil::waitUntil([&] { return calls->load() > 0; }));
}

} // namespace

// The hot folder deleted or renamed away and made again: the monitor goes on
// reporting changes at its path, and none from the folder that moved away.
TEST(ZEPKITFileEvent, KeepsWatchingThePathWhenTheFolderIsReplaced)
{
    for (const bool rename : {false, true}) {
        SCOPED_TRACE(rename ? "renamed away" : "deleted");
        testutil::TempFolder dir;
        const QString hot = dir.filePath(QStringLiteral("hot"));
        // A sibling of the hot folder, so it survives the replacement and its markers keep working
        // throughout.
        const QString marks = dir.filePath(QStringLiteral("marks"));
        ASSERT_TRUE(QDir().mkpath(hot));
        ASSERT_TRUE(QDir().mkpath(marks));
        Client client;
        auto monitor = ZEPKIT_FileEvent::initWithObservedPathsLatency({hot, marks}, 0.05);
        client.attach(monitor);
        monitor->setRun(true);
        ASSERT_TRUE(testutil::waitUntil([&] { return client.startBatches() == 1; }));

        const QString away = dir.filePath(QStringLiteral("away"));
        if (rename)
            ASSERT_TRUE(QDir().rename(hot, away));
        else
            ASSERT_TRUE(QDir(hot).removeRecursively());
        // The loss of the folder is itself reported, under the path it used to have.
        ASSERT_TRUE(testutil::waitUntil([&] { return client.naming(hot) >= 1; }));
        // One removal or rename may give several batches; they must be in before the next count is
        // taken as a baseline.
        ASSERT_TRUE(client.earlierBatchesHaveCome(marks));
        if (rename) {
            const int before = client.naming(hot);
            // A watch tied to the directory itself would follow it to its new name and still
            // report this write as `hot`.
            ASSERT_TRUE(testutil::writeFile(away + QStringLiteral("/IMG_0001.JPG"), "x"));
            ASSERT_TRUE(client.earlierBatchesHaveCome(marks));
            EXPECT_EQ(client.naming(hot), before) << "a folder moved away is still reported";
        }

        const int beforeMade = client.naming(hot);
        ASSERT_TRUE(QDir().mkpath(hot));
        ASSERT_TRUE(testutil::waitUntil([&] { return client.naming(hot) > beforeMade; }));
        // Late batches from making the folder must not pass for the report of the photo written
        // next.
        ASSERT_TRUE(client.earlierBatchesHaveCome(marks));
        const int before = client.naming(hot);
        ASSERT_TRUE(testutil::writeFile(hot + QStringLiteral("/IMG_0002.JPG"), "x"));
        EXPECT_TRUE(testutil::waitUntil([&] { return client.naming(hot) > before; }))
            << "no batch from the folder made again";
        // The monitor found the new folder by itself; the test has not called setRun() since the
        // first start.
        EXPECT_TRUE(monitor->isRunning());
        // Neither the new name of the moved folder nor the parent may appear in a batch, start
        // batch included.
        for (const Batch& b : client.take())
            for (const QString& path : b.paths)
                EXPECT_TRUE(path == hot || path == marks) << path.toStdString();
        monitor->setRun(false);
    }
}
