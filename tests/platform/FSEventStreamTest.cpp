#include "platform/FSEventStream.h"

#include "TestEnv.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include <mutex>

namespace {

struct Delivery {
    QStringList paths;
    std::vector<std::uint32_t> flags;
    qint64 atMs;
    bool onQueue;
};

// Collects the batches of one stream.
struct Recorder {
    std::mutex m;
    std::vector<Delivery> batches;
    QElapsedTimer clock;
    DispatchQueuePtr queue = DispatchQueue::createSerial(QStringLiteral("com.test.fsevents"));

    Recorder() { clock.start(); }
    static void callback(FSEventStream*, void* info, std::size_t count, const QStringList& paths,
                         const std::vector<std::uint32_t>& flags, const std::vector<std::uint64_t>& ids)
    {
        auto* self = static_cast<Recorder*>(info);
        EXPECT_EQ(count, static_cast<std::size_t>(paths.size()));
        EXPECT_EQ(flags.size(), count);
        EXPECT_EQ(ids.size(), count);
        std::lock_guard l(self->m);
        self->batches.push_back({paths, flags, self->clock.elapsed(), self->queue->isCurrent()});
    }
    std::size_t size()
    {
        std::lock_guard l(m);
        return batches.size();
    }
    std::vector<Delivery> take()
    {
        std::lock_guard l(m);
        return batches;
    }
    // The flags reported for `path` over all batches, or none.
    std::optional<std::uint32_t> flagsFor(const QString& path)
    {
        std::lock_guard l(m);
        std::optional<std::uint32_t> f;
        for (const Delivery& d : batches)
            for (qsizetype i = 0; i < d.paths.size(); ++i)
                if (d.paths[i] == path)
                    f = f.value_or(0) | d.flags[static_cast<std::size_t>(i)];
        return f;
    }
};

std::unique_ptr<FSEventStream> makeStream(Recorder& r, const QStringList& paths, double latency, std::uint32_t flags)
{
    auto s = FSEventStream::create(&Recorder::callback, &r, paths, FSEventStream::kEventIdSinceNow, latency, flags);
    if (s)
        s->setDispatchQueue(r.queue);
    return s;
}

TEST(FSEventStream, FileEventsNameEveryChangedItemInTheTree)
{
    testutil::TempFolder dir;
    Recorder r;
    auto s = makeStream(r, {dir.path()}, 0.05, FSEventStream::kNoDefer | FSEventStream::kFileEvents);
    ASSERT_TRUE(s && s->start());
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    const QString hidden = dir.filePath(QStringLiteral(".mydatefile"));
    const QString sub = dir.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(testutil::writeFile(file, "jpeg"));
    ASSERT_TRUE(testutil::writeFile(hidden, "stamp"));
    ASSERT_TRUE(QDir().mkdir(sub));
    // Give the new folder's watch a moment, then change something inside it.
    ASSERT_TRUE(testutil::waitUntil([&] { return r.flagsFor(sub).has_value(); }));
    const QString inner = sub + QStringLiteral("/inner.jpg");
    ASSERT_TRUE(testutil::writeFile(inner, "x"));
    ASSERT_TRUE(QFile::remove(file));

    ASSERT_TRUE(testutil::waitUntil([&] {
        return r.flagsFor(inner).has_value() && (r.flagsFor(file).value_or(0) & FSEventStream::kItemRemoved);
    }));
    const std::uint32_t fileFlags = *r.flagsFor(file);
    EXPECT_TRUE(fileFlags & FSEventStream::kItemCreated);
    EXPECT_TRUE(fileFlags & FSEventStream::kItemModified);
    EXPECT_TRUE(fileFlags & FSEventStream::kItemIsFile);
    EXPECT_TRUE(*r.flagsFor(hidden) & FSEventStream::kItemCreated);
    EXPECT_TRUE(*r.flagsFor(sub) & FSEventStream::kItemIsDir);
    for (const Delivery& d : r.take())
        EXPECT_TRUE(d.onQueue);
}

TEST(FSEventStream, FolderEventsNameTheFolder)
{
    testutil::TempFolder dir;
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("sub"))));
    Recorder r;
    auto s = makeStream(r, {dir.path()}, 0.05, FSEventStream::kNoDefer);
    ASSERT_TRUE(s && s->start());
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("a.jpg")), "a"));
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("sub/b.jpg")), "b"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        return r.flagsFor(dir.path()).has_value() && r.flagsFor(dir.filePath(QStringLiteral("sub"))).has_value();
    }));
    EXPECT_FALSE(r.flagsFor(dir.filePath(QStringLiteral("a.jpg"))).has_value());
}

TEST(FSEventStream, WatchesASingleFile)
{
    testutil::TempFolder dir;
    const QString watched = dir.filePath(QStringLiteral("watched.txt"));
    ASSERT_TRUE(testutil::writeFile(watched, "1"));
    Recorder r;
    auto s = makeStream(r, {watched}, 0.05, FSEventStream::kNoDefer | FSEventStream::kFileEvents);
    ASSERT_TRUE(s && s->start());
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("other.txt")), "x"));
    ASSERT_TRUE(testutil::writeFile(watched, "2"));
    ASSERT_TRUE(testutil::waitUntil([&] { return r.flagsFor(watched).has_value(); }));
    // One more change of the watched file: a batch about the other file
    // would have come before this one.
    const std::size_t before = r.size();
    ASSERT_TRUE(testutil::writeFile(watched, "3"));
    ASSERT_TRUE(testutil::waitUntil([&] { return r.size() > before; }));
    for (const Delivery& d : r.take())
        EXPECT_EQ(d.paths, QStringList{watched});
}

TEST(FSEventStream, NoDeferDeliversTheFirstChangeAtOnceAndGathersTheRest)
{
    testutil::TempFolder dir;
    Recorder r;
    // A latency long enough that "at once" and "after the latency" stay
    // apart on a loaded machine.
    const double latency = 3.0;
    auto s = makeStream(r, {dir.path()}, latency, FSEventStream::kNoDefer | FSEventStream::kFileEvents);
    ASSERT_TRUE(s && s->start());
    const qint64 t0 = r.clock.elapsed();
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("first")), "1"));
    ASSERT_TRUE(testutil::waitUntil([&] { return r.size() >= 1; }, testutil::kLoadedMachineMs));
    const qint64 firstAt = r.take()[0].atMs;
    EXPECT_LT(firstAt - t0, 1500); // far below the latency
    // A burst of writes right after: gathered, not one batch per write.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("burst%1").arg(i)), QByteArray(100, 'x')));
    ASSERT_TRUE(
        testutil::waitUntil([&] { return r.flagsFor(dir.filePath(QStringLiteral("burst49"))).has_value(); }));
    const std::vector<Delivery> all = r.take();
    EXPECT_LE(all.size(), 3u);
    ASSERT_GE(all.size(), 2u);
    EXPECT_GE(all[1].atMs - firstAt, 2500); // held back for about the latency
}

TEST(FSEventStream, WithoutNoDeferEvenTheFirstChangeWaits)
{
    testutil::TempFolder dir;
    Recorder r;
    auto s = makeStream(r, {dir.path()}, 0.3, FSEventStream::kFileEvents);
    ASSERT_TRUE(s && s->start());
    const qint64 t0 = r.clock.elapsed();
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("first")), "1"));
    ASSERT_TRUE(testutil::waitUntil([&] { return r.size() >= 1; }));
    EXPECT_GE(r.take()[0].atMs - t0, 250);
}

TEST(FSEventStream, StopDropsAndInvalidateEnds)
{
    testutil::TempFolder dir;
    Recorder r;
    auto s = makeStream(r, {dir.path(), dir.filePath(QStringLiteral("missing"))}, 0.05,
                        FSEventStream::kNoDefer | FSEventStream::kFileEvents);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->start());
    s->stop();
    EXPECT_FALSE(s->isRunning());
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("while-stopped")), "x"));
    // Started again: only changes from now on. The first change after the
    // start shows that nothing from the stop came before it.
    ASSERT_TRUE(s->start());
    ASSERT_TRUE(testutil::writeFile(dir.filePath(QStringLiteral("after")), "x"));
    ASSERT_TRUE(testutil::waitUntil([&] { return r.flagsFor(dir.filePath(QStringLiteral("after"))).has_value(); }));
    EXPECT_FALSE(r.flagsFor(dir.filePath(QStringLiteral("while-stopped"))).has_value());

    s->invalidate();
    EXPECT_FALSE(s->start());

    // Nothing to watch, or no queue: the start fails.
    auto none = makeStream(r, {dir.filePath(QStringLiteral("missing"))}, 0.05, 0);
    EXPECT_FALSE(none->start());
    auto noQueue = FSEventStream::create(&Recorder::callback, &r, {dir.path()}, FSEventStream::kEventIdSinceNow, 0.05, 0);
    EXPECT_FALSE(noQueue->start());
    EXPECT_FALSE(FSEventStream::create(&Recorder::callback, &r, {}, FSEventStream::kEventIdSinceNow, 0.05, 0));
}

// The stream's callback is handed over on the queue while the owner drops the
// stream on another thread: after the destructor nothing runs.
TEST(FSEventStream, DestroyedWhileBatchesAreInFlight)
{
    for (int round = 0; round < 20; ++round) {
        testutil::TempFolder dir;
        Recorder r;
        auto s = makeStream(r, {dir.path()}, 0.0, FSEventStream::kNoDefer | FSEventStream::kFileEvents);
        ASSERT_TRUE(s->start());
        for (int i = 0; i < 20; ++i)
            testutil::writeFile(dir.filePath(QStringLiteral("f%1").arg(i)), "x");
        s.reset();
        const std::size_t seen = r.size();
        testutil::writeFile(dir.filePath(QStringLiteral("late")), "x");
        r.queue->sync([] {});
        EXPECT_EQ(r.size(), seen);
    }
}

} // namespace

// Events follow the watched path: a folder deleted or renamed away and made
// again at the path is watched again, and a folder renamed away is no longer reported.
TEST(FSEventStream, TheWatchFollowsThePathWhenTheFolderGoesAndComesBack)
{
    struct Case {
        const char* name;
        bool rename; // renamed away instead of deleted
        bool deep; // the parent goes too
    };
    const Case cases[] = {{"deleted", false, false}, {"renamed away", true, false}, {"parent deleted", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempFolder dir;
        const QString parent = dir.filePath(QStringLiteral("parent"));
        const QString hot = parent + QStringLiteral("/hot");
        ASSERT_TRUE(QDir().mkpath(hot));
        Recorder r;
        auto s = makeStream(r, {hot}, 0.05,
                            FSEventStream::kNoDefer | FSEventStream::kFileEvents | FSEventStream::kWatchRoot);
        ASSERT_TRUE(s && s->start());

        const QString away = dir.filePath(QStringLiteral("away"));
        if (c.rename)
            ASSERT_TRUE(QDir().rename(hot, away));
        else
            ASSERT_TRUE(QDir(c.deep ? parent : hot).removeRecursively());
        ASSERT_TRUE(testutil::waitUntil([&] {
            const auto f = r.flagsFor(hot);
            return f && (*f & FSEventStream::kRootChanged);
        }));
        if (c.rename) {
            // Written into the folder that was moved away: not reported under
            // the old path (checked once the folder's return has been reported).
            ASSERT_TRUE(testutil::writeFile(away + QStringLiteral("/stale.jpg"), "x"));
        }
        EXPECT_TRUE(s->isRunning());

        const std::size_t before = r.size();
        ASSERT_TRUE(QDir().mkpath(hot));
        ASSERT_TRUE(testutil::waitUntil([&] {
            const auto f = r.flagsFor(hot);
            return r.size() > before && f && (*f & FSEventStream::kMustScanSubDirs);
        })) << "no batch for the folder that came back";
        EXPECT_FALSE(r.flagsFor(hot + QStringLiteral("/stale.jpg")));
        EXPECT_FALSE(r.flagsFor(away + QStringLiteral("/stale.jpg")));
        const QString photo = hot + QStringLiteral("/P1010001.JPG");
        ASSERT_TRUE(testutil::writeFile(photo, "jpeg"));
        EXPECT_TRUE(testutil::waitUntil([&] { return r.flagsFor(photo).has_value(); }))
            << "no event in the folder that came back";
        // And again: the second time round works like the first.
        const std::size_t beforeAgain = r.size();
        ASSERT_TRUE(QDir(hot).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(hot));
        // Written once the folder's return has been reported, as above.
        ASSERT_TRUE(testutil::waitUntil([&] {
            const std::vector<Delivery> all = r.take();
            for (std::size_t i = beforeAgain; i < all.size(); ++i)
                for (qsizetype j = 0; j < all[i].paths.size(); ++j)
                    if (all[i].paths[j] == hot && (all[i].flags[static_cast<std::size_t>(j)] & FSEventStream::kMustScanSubDirs))
                        return true;
            return false;
        })) << "no batch for the folder that came back the second time";
        const QString photo2 = hot + QStringLiteral("/P1010002.JPG");
        ASSERT_TRUE(testutil::writeFile(photo2, "jpeg"));
        EXPECT_TRUE(testutil::waitUntil([&] { return r.flagsFor(photo2).has_value(); }));
    }
}
