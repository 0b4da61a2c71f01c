// The hot-folder cycle with the application object's real monitor (inotify)
// on temporary folders: photos dropped in land coded in the source folder, an
// idle hot folder is stamped about every 11 s and no more often, and quitting
// ends a pass between two photos.
#include "HotFolderTestSupport.h"
#include "StdErrToFile.h"

#include "app/AppDelegate.h"
#include "browser/ViewController.h"
#include "core/CommandNotifications.h"
#include "core/RunsUnderWay.h"
#include "chain/HotFolderCycle.h"
#include "chain/WorkingQueue.h"
#include "platform/NotificationCenter.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include <sys/stat.h>

using namespace hotfoldertest;

namespace {

// The cycle telling its owner that a folder's card codes are applied.
struct RefreshPost {
    qint64 atMs;
    QString folder;
    QStringList sourceNames; // the source folder as the owner is told
};

class HotFolderCycleTest : public HotFolderTest {
protected:
    void SetUp() override
    {
        HotFolderTest::SetUp();
        UserDefaults& store = UserDefaults::standard();
        store.setString(PrefKey::prefHotFolderPath, hot);
        store.setString(PrefKey::prefSourcePath, source);
        store.setBool(PrefKey::prefEnableHotFolderMode, true);
        store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
        store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 2.0);
        clock.start();
        HotFolderCycle::Hooks hooks;
        hooks.coded = [this](const QString& folder) {
            std::lock_guard lock(mutex);
            posts.push_back({clock.elapsed(), folder, namesIn(source)});
        };
        cycle = HotFolderCycle::create(std::move(hooks));
        AppDelegate::setHotFolderEvents(cycle);
    }

    void TearDown() override
    {
        cycle->applicationWillTerminate();
        testutil::waitUntil([] { return RunsUnderWay::running().isEmpty(); }, 30000);
        AppDelegate::setHotFolderEvents(nullptr);
        ViewController::getWorkingQueue()->sync([] {});
        HotFolderTest::TearDown();
    }

    std::vector<RefreshPost> refreshPosts()
    {
        std::lock_guard lock(mutex);
        return posts;
    }

    // Moves photos written elsewhere into the hot folder, one at a time, as
    // a copy that keeps the camera's times would make them appear.
    void drop(const QString& stage, const QStringList& names)
    {
        for (const QString& name : names)
            ASSERT_TRUE(QFile::rename(stage + QLatin1Char('/') + name, hot + QLatin1Char('/') + name));
    }

    QElapsedTimer clock;
    std::shared_ptr<HotFolderCycle> cycle;
    std::mutex mutex;
    std::vector<RefreshPost> posts;
};

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(HotFolderCycleTest, DroppedPhotosLandCodedAndAnIdleFolderIsStampedEveryElevenSeconds)
{
    UserDefaults& store = UserDefaults::standard();
    // The card and the two photos after it, taken a minute ago.
    const QString stage = temp.filePath(QStringLiteral("stage"));
    QDir().mkpath(stage);
    writeCard(stage + QStringLiteral("/DSC_0001.JPG"), "A77");
    writePlain(stage + QStringLiteral("/DSC_0002.JPG"), 2);
    writePlain(stage + QStringLiteral("/DSC_0003.JPG"), 3);
    age(stage + QStringLiteral("/DSC_0001.JPG"), 62);
    age(stage + QStringLiteral("/DSC_0002.JPG"), 61);
    age(stage + QStringLiteral("/DSC_0003.JPG"), 60);

    apptest::RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    ASSERT_TRUE(app.configureHotFolderStuff());
    // The start's own pass finds nothing (every pass stores its date).
    ASSERT_TRUE(testutil::waitUntil([&] { return store.hasValue(PrefKey::prefDateOfLastProcessedHotFolder); }));
    EXPECT_EQ(namesIn(hot), QStringList());
    EXPECT_TRUE(refreshPosts().empty()) << "a pass that moved nothing posts no refresh";

    const qint64 droppedAt = clock.elapsed();
    drop(stage, {QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0002.JPG"), QStringLiteral("DSC_0003.JPG")});
    const QStringList coded{QStringLiteral("A77_DSC_0001-qrcode.JPG"), QStringLiteral("A77_DSC_0002.JPG"),
                            QStringLiteral("A77_DSC_0003.JPG")};
    ASSERT_TRUE(testutil::waitUntil([&] { return !refreshPosts().empty(); }, testutil::kLoadedMachineMs));
    // No second refresh for the same burst: still one at the end, after the stamps.
    const std::vector<RefreshPost> seen = refreshPosts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].folder, source);
    EXPECT_EQ(seen[0].sourceNames, coded) << "the followers are coded before the browser is asked";
    EXPECT_GE(seen[0].atMs - droppedAt, 1200) << "0.2 s to the pass, then 1.0 s of debounce";
    EXPECT_EQ(namesIn(source), coded);
    EXPECT_EQ(namesIn(hot), QStringList());
    const std::optional<QDateTime> lastPass = store.dateForKey(PrefKey::prefDateOfLastProcessedHotFolder);
    ASSERT_TRUE(lastPass);

    // Idle: the stamp comes about 11 s after the last pass that moved
    // nothing, and each stamp brings the next pass.
    const QString stamp = hot + QStringLiteral("/.mydatefile");
    std::vector<qint64> stamps;
    ino_t lastInode = inodeOf(stamp);
    auto watchStamps = [&](qint64 untilMs, std::size_t stopAt) {
        testutil::waitUntil(
            [&] {
                const ino_t now = inodeOf(stamp);
                if (now != 0 && now != lastInode) {
                    lastInode = now;
                    stamps.push_back(clock.elapsed());
                }
                return stamps.size() >= stopAt || clock.elapsed() >= untilMs;
            },
            60000);
    };
    watchStamps(clock.elapsed() + 15000, 1);
    ASSERT_EQ(stamps.size(), 1u) << "no stamp within 15 s";

    // A burst of photos the settle gate holds back: every batch brings a
    // pass that moves nothing, and none of them adds a stamp.
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 60.0);
    for (int i = 0; i < 5; ++i) {
        const auto before = store.dateForKey(PrefKey::prefDateOfLastProcessedHotFolder);
        writePlain(hot + QStringLiteral("/DSC_01%1.JPG").arg(i), static_cast<std::uint32_t>(100 + i));
        // The pass this photo brings.
        ASSERT_TRUE(testutil::waitUntil([&] { return store.dateForKey(PrefKey::prefDateOfLastProcessedHotFolder) != before; }));
    }
    // Waited for as long as a loaded machine may need; the stamp's own 11 s
    // are the lower bound.
    watchStamps(stamps[0] + 45000, 2);
    ASSERT_EQ(stamps.size(), 2u) << "the second stamp did not come";
    watchStamps(clock.elapsed() + 2000, 3);
    ASSERT_EQ(stamps.size(), 2u) << "an extra stamp came " << (stamps.back() - stamps[1]) << " ms after the second";
    EXPECT_GE(stamps[1] - stamps[0], 11000);
    EXPECT_EQ(namesIn(hot).size(), 5) << "the burst waits in the hot folder";
    EXPECT_GT(*store.dateForKey(PrefKey::prefDateOfLastProcessedHotFolder), *lastPass)
        << "every pass stores its date";
    EXPECT_EQ(refreshPosts().size(), 1u);
    app.destroyHotFolderStuff();
}

// Hands each batch of the monitor on to the cycle and keeps the paths it
// named, so a test knows which events have come.
class BatchLog : public HotFolderEvents {
public:
    explicit BatchLog(std::shared_ptr<HotFolderCycle> cycle) : cycle_(std::move(cycle)) {}

    void hotFolderEvent(const QStringList& eventPaths, const QString& hotFolderPath) override
    {
        {
            std::lock_guard lock(mutex_);
            batches_.push_back(eventPaths);
        }
        cycle_->hotFolderEvent(eventPaths, hotFolderPath);
    }
    void applicationWillTerminate() override { cycle_->applicationWillTerminate(); }
    void watchingStarted() override { cycle_->watchingStarted(); }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return batches_.size();
    }
    // Whether a batch after the first `from` named `path`.
    bool named(const QString& path, std::size_t from) const
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = from; i < batches_.size(); ++i)
            if (batches_[i].contains(path))
                return true;
        return false;
    }

private:
    std::shared_ptr<HotFolderCycle> cycle_;
    mutable std::mutex mutex_;
    std::vector<QStringList> batches_;
};

// The stamp reaches the monitor as more than one batch; together they bring
// one pass, and a photo dropped just after the stamp is taken by that pass.
TEST_F(HotFolderCycleTest, EachStampBringsOnePass)
{
    // Passes wait on a clock that moves only when the test says; it stays
    // short of the 11 s after which an idle folder is stamped again.
    DispatchClock::Held held;
    double advanced = 0;
    const DispatchQueuePtr working = ViewController::getWorkingQueue();
    // Moves the clock on and lets every pass due by then run.
    const auto moveOn = [&](double seconds) {
        DispatchClock::advance(seconds);
        advanced += seconds;
        working->sync([] {});
    };
    // A change in a hidden folder of the hot folder, which the passes leave
    // alone: once its batch has come, every event before it has come too.
    const QString marker = hot + QStringLiteral("/.marker");
    QDir().mkpath(marker);
    int markers = 0;
    auto batches = std::make_shared<BatchLog>(cycle);
    AppDelegate::setHotFolderEvents(batches);
    // Moved in whole, so a single event: no batch of it can come later.
    const auto everyEventHasCome = [&] {
        const std::size_t from = batches->size();
        const QString name = QStringLiteral("/m%1").arg(++markers);
        return testutil::writeFile(temp.path() + name, "x") && QFile::rename(temp.path() + name, marker + name)
               && testutil::waitUntil([&] { return batches->named(marker, from); });
    };

    apptest::RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    const QString logPath = temp.filePath(QStringLiteral("cycle.log"));
    const auto passes = [&] {
        return QString::fromUtf8(testutil::readFile(logPath)).count(QStringLiteral("Will start processHotFolder.......\n"));
    };
    // Writes a stamp; once its first batch has come, the clock moves on by a
    // pass's usual wait, while the rest of the stamp's events come.
    // A photo the pass moves out of the hot folder is a change there too:
    // its batch, which comes when it comes, brings a pass of its own.
    const auto stampThen = [&](const std::function<void()>& meanwhile, bool photoLeaves) {
        const std::size_t from = batches->size();
        cycle->writeRetriggerStamp();
        ASSERT_TRUE(testutil::waitUntil([&] { return batches->size() > from; })) << "the stamp brought no batch";
        const int before = passes();
        moveOn(HotFolderCycle::kPassDelaySeconds);
        EXPECT_EQ(passes(), before) << "the pass waits for the stamp's quiet second";
        meanwhile();
        ASSERT_TRUE(everyEventHasCome());
        moveOn(HotFolderCycle::kStampQuietSeconds);
        EXPECT_EQ(passes(), before + 1);
        if (photoLeaves)
            return;
        // Nothing else waits to run.
        moveOn(HotFolderCycle::kStampQuietSeconds);
        EXPECT_EQ(passes(), before + 1);
    };
    {
        testutil::StdErrToFile capture(logPath);
        ASSERT_TRUE(app.configureHotFolderStuff());
        // The start of watching names the folder once; a change made
        // before that report has come could overtake it.
        ASSERT_TRUE(testutil::waitUntil([&] { return batches->named(hot, 0); }));
        ASSERT_TRUE(everyEventHasCome());
        moveOn(HotFolderCycle::kStampQuietSeconds);
        ASSERT_EQ(passes(), 1) << "the start's own pass";
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            stampThen([] {}, false);
            EXPECT_EQ(passes(), 1 + round);
        }

        const QString stage = temp.filePath(QStringLiteral("stage"));
        QDir().mkpath(stage);
        writeCard(stage + QStringLiteral("/DSC_0001.JPG"), "S9");
        age(stage + QStringLiteral("/DSC_0001.JPG"), 60);
        stampThen([&] { drop(stage, {QStringLiteral("DSC_0001.JPG")}); }, true);
        EXPECT_EQ(passes(), 4);
        app.destroyHotFolderStuff();
        working->sync([] {});
    }
    EXPECT_LT(advanced, HotFolderCycle::kStampDelaySeconds) << "an idle folder's own stamp came between";
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("S9_DSC_0001-qrcode.JPG")});
}

// A photo the age gate holds back is taken as soon as it has settled, not at
// the next stamp 11 s later: it is in the source folder before the stamp
// that the start's own pass scheduled has been written.
TEST_F(HotFolderCycleTest, APhotoStillSettlingIsTakenOnceItHasSettled)
{
    apptest::RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    const QString stamp = hot + QLatin1Char('/') + HotFolderCycle::kStampFileName;
    ASSERT_TRUE(app.configureHotFolderStuff());
    // The start's own pass (every pass stores its date).
    ASSERT_TRUE(testutil::waitUntil(
        [] { return UserDefaults::standard().hasValue(PrefKey::prefDateOfLastProcessedHotFolder); }));
    ASSERT_EQ(inodeOf(stamp), ino_t(0)) << "no stamp yet";
    const qint64 writtenAt = clock.elapsed();
    writeCard(hot + QStringLiteral("/DSC_0001.JPG"), "W1"); // modified now: settles in 2 s
    bool stampedFirst = false;
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            stampedFirst = stampedFirst || inodeOf(stamp) != 0;
            return !namesIn(source).isEmpty();
        },
        30000));
    const qint64 tookMs = clock.elapsed() - writtenAt;
    EXPECT_GE(tookMs, 1900) << "not before it has settled";
    EXPECT_FALSE(stampedFirst) << "taken by the stamp's pass, " << tookMs << " ms after it was written";
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("W1_DSC_0001-qrcode.JPG")});

    // Switched off while a photo settles: no pass after all. The pass that
    // found it too new has asked to be woken when it has settled.
    UserDefaults::standard().removeObjectForKey(PrefKey::prefDateOfLastProcessedHotFolder);
    writePlain(hot + QStringLiteral("/DSC_0002.JPG"));
    ASSERT_TRUE(testutil::waitUntil(
        [] { return UserDefaults::standard().hasValue(PrefKey::prefDateOfLastProcessedHotFolder); },
        testutil::kLoadedMachineMs));
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, false);
    app.destroyHotFolderStuff();
    // The wake and any pass it asks for run on the working queue before a
    // block due after the photo has settled.
    std::atomic<bool> pastTheWake{false};
    WorkingQueue::shared()->asyncAfter(2.5, [&pastTheWake] { pastTheWake = true; });
    ASSERT_TRUE(testutil::waitUntil([&] { return pastTheWake.load(); }, testutil::kLoadedMachineMs));
    WorkingQueue::shared()->sync([] {});
    EXPECT_EQ(namesIn(hot), QStringList{QStringLiteral("DSC_0002.JPG")});
}

TEST_F(HotFolderCycleTest, PassesWaitForAValidSourceFolder)
{
    UserDefaults& store = UserDefaults::standard();
    store.setString(PrefKey::prefSourcePath, temp.filePath(QStringLiteral("no source")));
    store.removeObjectForKey(PrefKey::prefSourcePathAliasData);
    writePlain(hot + QStringLiteral("/DSC_0001.JPG"));
    age(hot + QStringLiteral("/DSC_0001.JPG"), 60);

    cycle->hotFolderEvent({hot}, hot);
    ASSERT_TRUE(testutil::fastForward(HotFolderCycle::kPassDelaySeconds));
    ViewController::getWorkingQueue()->sync([] {});
    EXPECT_EQ(namesIn(hot), QStringList{QStringLiteral("DSC_0001.JPG")});
    EXPECT_FALSE(QFileInfo::exists(hot + QStringLiteral("/.mydatefile")));
    EXPECT_FALSE(store.hasValue(PrefKey::prefDateOfLastProcessedHotFolder)) << "the pass was dropped";
}

TEST_F(HotFolderCycleTest, QuittingEndsARunningPassBetweenTwoPhotos)
{
    const int total = 30;
    std::set<QByteArray> originals;
    for (int i = 0; i < total; ++i) {
        const QString path = hot + QStringLiteral("/DSC_%1.JPG").arg(i + 1000);
        writeCard(path, QByteArray("Q") + QByteArray::number(i));
        age(path, 60);
        originals.insert(sha1(path));
    }
    cycle->hotFolderEvent({hot}, hot);
    ASSERT_TRUE(testutil::waitUntil([&] { return !namesIn(source).isEmpty(); }, testutil::kLoadedMachineMs));
    cycle->applicationWillTerminate();
    ASSERT_TRUE(testutil::waitUntil([] { return RunsUnderWay::running().isEmpty(); }, 30000));
    EXPECT_FALSE(cycle->isProcessingHotFolder());
    const int moved = static_cast<int>(namesIn(source).size());
    EXPECT_LT(moved, total) << "the pass went on to the end";

    // Every photo is whole in one of the two folders, nothing else is left.
    std::set<QByteArray> found;
    for (const QString& folder : {hot, source})
        for (const QString& name : namesIn(folder))
            found.insert(sha1(folder + QLatin1Char('/') + name));
    EXPECT_EQ(found, originals);
    EXPECT_EQ(rawNames(source).size(), static_cast<qsizetype>(moved)) << "no hidden leftovers";

    // Nothing new starts after quitting.
    cycle->hotFolderEvent({hot}, hot);
    ASSERT_TRUE(testutil::fastForward(HotFolderCycle::kPassDelaySeconds));
    ViewController::getWorkingQueue()->sync([] {});
    EXPECT_EQ(static_cast<int>(namesIn(source).size()), moved);
    // Past the wait of a refresh the pass may have asked for.
    ASSERT_TRUE(testutil::fastForward(HotFolderCycle::kRefreshWaitSeconds));
    ViewController::getWorkingQueue()->sync([] {});
    EXPECT_TRUE(refreshPosts().empty()) << "no refresh after quitting";
}

TEST_F(HotFolderCycleTest, AtMostOnePassWaitsBehindTheRunningOne)
{
    for (int i = 0; i < 12; ++i) {
        const QString path = hot + QStringLiteral("/DSC_%1.JPG").arg(i + 3000);
        writeCard(path, QByteArray("P") + QByteArray::number(i));
        age(path, 60);
    }
    const QString logPath = temp.filePath(QStringLiteral("cycle.log"));
    {
        testutil::StdErrToFile capture(logPath);
        // A burst before any pass began: one pass.
        for (int i = 0; i < 10; ++i)
            cycle->hotFolderEvent({hot}, hot);
        ASSERT_TRUE(testutil::waitUntil([&] { return cycle->isProcessingHotFolder(); }, testutil::kLoadedMachineMs));
        // A burst while it runs: one more pass behind it.
        for (int i = 0; i < 10; ++i)
            cycle->hotFolderEvent({hot + QStringLiteral("/DSC_3000.JPG")}, hot);
        ASSERT_TRUE(testutil::waitUntil([&] { return namesIn(hot).isEmpty(); }, testutil::kLoadedMachineMs));
        // The pass behind it has had its wait and its turn.
        ASSERT_TRUE(testutil::fastForward(HotFolderCycle::kPassDelaySeconds));
        ViewController::getWorkingQueue()->sync([] {});
    }
    const QString log = QString::fromUtf8(testutil::readFile(logPath));
    EXPECT_EQ(log.count(QStringLiteral("Will start processHotFolder.......\n")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("was DONE processHotFolder for 12 items...\n")), 1);
    EXPECT_EQ(log.count(QStringLiteral("was DONE processHotFolder for 0 items...\n")), 1);
}

TEST_F(HotFolderCycleTest, StampGoesIntoTheFolderThePreferenceNamesNow)
{
    UserDefaults& store = UserDefaults::standard();
    const QString home = QDir::homePath();
    QDir().mkpath(home + QStringLiteral("/Hot Tilde"));
    testutil::writeFile(temp.filePath(QStringLiteral("a file")), "x");
    struct Case {
        const char* what;
        std::optional<QString> stored;
        std::optional<QString> stampFolder; // none: no stamp anywhere
    };
    const Case cases[] = {
        {"the hot folder", hot, hot},
        {"a path with ~ and a . component", QStringLiteral("~/./Hot Tilde/"), home + QStringLiteral("/Hot Tilde")},
        {"a folder that is gone", temp.filePath(QStringLiteral("gone")), std::nullopt},
        {"a file, not a folder", temp.filePath(QStringLiteral("a file")), std::nullopt},
        {"no path", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored)
            store.setString(PrefKey::prefHotFolderPath, *c.stored);
        else
            store.removeObjectForKey(PrefKey::prefHotFolderPath);
        const QList<QByteArray> tempBefore = rawNames(temp.path());
        cycle->writeRetriggerStamp();
        if (c.stampFolder) {
            const QString stamp = *c.stampFolder + QStringLiteral("/.mydatefile");
            const QByteArray text = testutil::readFile(stamp);
            EXPECT_TRUE(text.endsWith('\n') && text.count('\n') == 1) << text.toStdString();
            EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(text).trimmed(), Qt::ISODateWithMs).isValid());
            EXPECT_EQ(rawNames(*c.stampFolder).count(".mydatefile"), 1) << "replaced, no temporary left";
            QFile::remove(stamp);
        } else {
            EXPECT_EQ(rawNames(temp.path()), tempBefore) << "nothing made";
        }
    }
}


// The source folder changed between two passes: the photos already moved
// into the first folder are still coded and finished from there, by a
// refresh of their own that names that folder; the second folder's photos
// get theirs. The operator is told of the card left in the first folder.
TEST_F(HotFolderCycleTest, ASourceFolderChangedBetweenPassesFinishesEachFolderWithItsOwnRefresh)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    const QString hot2 = temp.filePath(QStringLiteral("Hot 2"));
    const QString source2 = temp.filePath(QStringLiteral("Source 2"));
    QDir().mkpath(hot2);
    QDir().mkpath(source2);
    auto photos = [&](const QString& folder, const QByteArray& code, int first) {
        writeCard(folder + QStringLiteral("/DSC_%1.JPG").arg(first), code);
        writePlain(folder + QStringLiteral("/DSC_%1.JPG").arg(first + 1), static_cast<std::uint32_t>(first));
        age(folder + QStringLiteral("/DSC_%1.JPG").arg(first), 20);
        age(folder + QStringLiteral("/DSC_%1.JPG").arg(first + 1), 10);
    };
    photos(hot, "ONE", 4000);
    photos(hot2, "TWO", 5000);

    // Two passes back to back on the working queue, the source folder
    // changed between them: held behind a blocker until both are queued.
    std::atomic<bool> release{false};
    const DispatchQueuePtr working = ViewController::getWorkingQueue();
    working->async([&release] {
        while (!release)
            QThread::msleep(5);
    });
    cycle->hotFolderEvent({hot}, hot);
    // Past its wait, the pass is queued behind the blocker.
    ASSERT_TRUE(testutil::fastForward(HotFolderCycle::kPassDelaySeconds));
    working->async([source2] {
        UserDefaults::standard().setString(PrefKey::prefSourcePath, source2);
        UserDefaults::standard().removeObjectForKey(PrefKey::prefSourcePathAliasData);
    });
    cycle->hotFolderEvent({hot2}, hot2);
    ASSERT_TRUE(testutil::fastForward(HotFolderCycle::kPassDelaySeconds));
    // Queued behind the second pass: notes when that pass has ended.
    std::atomic<qint64> secondEnded{-1};
    working->async([&] { secondEnded = clock.elapsed(); });
    release = true;
    ASSERT_TRUE(testutil::waitUntil([&] { return namesIn(hot).isEmpty() && namesIn(hot2).isEmpty(); }, 30000));
    ASSERT_TRUE(testutil::waitUntil([&] { return secondEnded >= 0; }, 30000));

    ASSERT_TRUE(testutil::waitUntil([&] { return refreshPosts().size() >= 2; }, testutil::kLoadedMachineMs));
    // Half as long again as a refresh waits: no third one follows.
    ASSERT_TRUE(testutil::fastForward(1.5 * HotFolderCycle::kRefreshWaitSeconds));
    ViewController::getWorkingQueue()->sync([] {});
    const std::vector<RefreshPost> seen = refreshPosts();
    ASSERT_EQ(seen.size(), 2u);
    QStringList refreshed;
    for (const RefreshPost& post : seen)
        refreshed << post.folder;
    refreshed.sort();
    QStringList both{source, source2};
    both.sort();
    EXPECT_EQ(refreshed, both);
    EXPECT_EQ(namesIn(source2), (QStringList{QStringLiteral("TWO_DSC_5000-qrcode.JPG"), QStringLiteral("TWO_DSC_5001.JPG")}));
    EXPECT_EQ(namesIn(source), (QStringList{QStringLiteral("ONE_DSC_4000-qrcode.JPG"), QStringLiteral("ONE_DSC_4001.JPG")}));
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() >= 1; }, testutil::kLoadedMachineMs));
    const std::vector<AlertRequest> shown = alerts->requests();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].informativeText.contains(QStringLiteral("ONE_DSC_4000-qrcode.JPG")));
    EXPECT_TRUE(shown[0].informativeText.contains(source));
}

// A pass takes photos by their modification time, the refresh lists them by
// their creation time: photos copied with the camera's times are taken at
// once but may be too new for the refresh that follows. They keep waiting for
// their codes, and a later refresh gives them their codes without any
// further drop.
TEST_F(HotFolderCycleTest, PhotosTooNewForTheRefreshGetTheirCodesFromALaterOne)
{
    UserDefaults::standard().setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 4.0);
    writeCard(hot + QStringLiteral("/DSC_7001.JPG"), "LATE", QStringLiteral("Canon"));
    writePlain(hot + QStringLiteral("/DSC_7002.JPG"), 2, QStringLiteral("Canon"));
    age(hot + QStringLiteral("/DSC_7001.JPG"), 20);
    age(hot + QStringLiteral("/DSC_7002.JPG"), 10);
    cycle->hotFolderEvent({hot}, hot);
    ASSERT_TRUE(testutil::waitUntil([&] { return namesIn(hot).isEmpty(); }, testutil::kLoadedMachineMs));
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            return namesIn(source)
                   == QStringList{QStringLiteral("LATE_DSC_7001-qrcode.JPG"), QStringLiteral("LATE_DSC_7002.JPG")};
        },
        testutil::kLoadedMachineMs))
        << namesIn(source).join(QLatin1Char(' ')).toStdString();
}

} // namespace

namespace {

// Photos whose names the name setting does not take (a Fujifilm, a Sony and
// Nikon's Adobe-RGB names under "Two parts") stay in the hot folder for the
// whole day. Each pass still beeps for them, but the log says each once
// until it changes or leaves, and the operator is told once per start.
TEST_F(HotFolderCycleTest, NamesTheSettingDoesNotTakeAreLoggedOnceAndToldOnce)
{
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        const char* pattern = i % 3 == 0 ? "DSCF%1.JPG" : i % 3 == 1 ? "DSC0%1.JPG" : "_DSC%1.JPG";
        names << QString::fromLatin1(pattern).arg(1000 + i);
        writePlain(hot + QLatin1Char('/') + names.last(), static_cast<std::uint32_t>(i));
        age(hot + QLatin1Char('/') + names.last(), 60);
    }
    const QString log = temp.filePath(QStringLiteral("pass.log"));
    const auto logSize = [&] { return QFileInfo(log).size(); };
    const auto linesAbout = [&](const QString& name) {
        return testutil::readFile(log).count(QByteArray("Will skip [\"") + (hot + QLatin1Char('/') + name).toUtf8());
    };
    const auto pass = [&] {
        testutil::StdErrToFile toLog(log);
        ViewController::getWorkingQueue()->sync([&] { cycle->passWorkItem(hot); });
    };

    pass();
    const qint64 afterFirst = logSize();
    for (const QString& name : names)
        EXPECT_EQ(linesAbout(name), 1) << name.toStdString();
    const int more = 5;
    for (int i = 0; i < more; ++i)
        pass();
    // An idle hot folder is swept about every 11 s: some 330 passes an hour.
    const qint64 perPass = (logSize() - afterFirst) / more;
    std::printf("log growth with %lld photos left aside: %lld bytes a pass\n", static_cast<long long>(names.size()),
                static_cast<long long>(perPass));
    EXPECT_LT(perPass * 330, 1024 * 1024) << perPass << " bytes of log a pass";
    for (const QString& name : names)
        EXPECT_EQ(linesAbout(name), 1) << name.toStdString();

    // A file that changed is said again; one that left and came back too.
    writePlain(hot + QLatin1Char('/') + names.at(0), 99);
    age(hot + QLatin1Char('/') + names.at(0), 30);
    const QString away = temp.filePath(QStringLiteral("away.JPG"));
    ASSERT_TRUE(QFile::rename(hot + QLatin1Char('/') + names.at(1), away));
    pass();
    ASSERT_TRUE(QFile::rename(away, hot + QLatin1Char('/') + names.at(1)));
    pass();
    EXPECT_EQ(linesAbout(names.at(0)), 2);
    EXPECT_EQ(linesAbout(names.at(1)), 2);
    EXPECT_EQ(linesAbout(names.at(2)), 1);

    // Told once, naming the setting; the photos stay where they are.
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() >= 1; }));
    drainMainQueue();
    const std::vector<AlertRequest> told = alerts->requests();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].messageText, QStringLiteral("Photos wait in the hot folder"));
    EXPECT_TRUE(told[0].informativeText.contains(QStringLiteral("Untouched camera names have:")));
    EXPECT_TRUE(told[0].informativeText.contains(QStringLiteral("DSC01001.JPG")));
    EXPECT_TRUE(told[0].informativeText.contains(QStringLiteral("... and 30 more")));
    EXPECT_EQ(namesIn(hot).size(), names.size());
    EXPECT_TRUE(namesIn(source).isEmpty());
}

} // namespace
