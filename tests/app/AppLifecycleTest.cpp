// What the application object does after start-up: folders opened with it,
// the menu commands, Quit and the hot-folder monitor's reaction to the
// preferences.
#include "AppTestSupport.h"
#include "FilePermissions.h"
#include "StdErrToFile.h"
#include "platform/FileManager.h"
#include "platform/NativePath.h"

#include "core/FolderBookmarks.h"
#include "core/FolderPreferences.h"
#include "core/HotFolderEvents.h"
#include "app/PreferencesViewController.h"
#include "core/Constants.h"
#include "platform/NativePath.h"
#include "platform/NotificationCenter.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QThread>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

class AppLifecycleTest : public AppTest {};


// Runs a table of opened paths against one application object. A folder with a jpg somewhere below
// it must become the stored source; the other cases must give two beeps and leave the stored
// source as it was.
TEST_F(AppLifecycleTest, OpenedFolderBecomesTheSourceWhenItHoldsAJpeg)
{
    const QString root = temp.path();
    // Creates a file and returns the top folder above it, the one to be opened:
    // "deep/a/b/c/IMG_0001.JpG" has the path "deep/a/b/c", whose first section is "deep".
    auto file = [&root](const QString& rel) {
        testutil::writeFile(root + QLatin1Char('/') + rel, "data");
        return root + QLatin1Char('/') + QFileInfo(rel).path().section(QLatin1Char('/'), 0, 0);
    };
    const QString deep = file(QStringLiteral("deep/a/b/c/IMG_0001.JpG"));
    const QString otherTypes = file(QStringLiteral("others/x.jpeg"));
    file(QStringLiteral("others/y.png"));
    file(QStringLiteral("others/.jpg")); // a hidden file, not a jpg
    const QString setFolder = makeFolder(root + QStringLiteral("/sets/set.jpg"));
    const QString sets = root + QStringLiteral("/sets");
    const QString flat = file(QStringLiteral("flat/IMG_0002.JPG"));
    const QString single = flat + QStringLiteral("/IMG_0002.JPG");
    const QString empty = makeFolder(root + QStringLiteral("/empty"));
    // Here loop/inner/back points back at loop. The tree holds no jpg, so a walk that followed the
    // link would go round without finding a reason to stop.
    const QString loop = makeFolder(root + QStringLiteral("/loop/inner"));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/loop"), loop + QStringLiteral("/back")));
    // The photo can be reached through the link alone, so a walk that follows links would wrongly
    // accept this folder.
    const QString linkToPhotos = makeFolder(root + QStringLiteral("/linked"));
    ASSERT_TRUE(QFile::link(flat, linkToPhotos + QStringLiteral("/photos")));
    Q_UNUSED(setFolder);

    struct Case {
        const char* what;
        QStringList opened;
        std::optional<QString> source; // none: two beeps, source left alone
    };
    const Case cases[] = {
        {"a jpg three folders deep", {deep}, deep},
        {"jpg in any letter case, the first folder only", {flat, empty}, flat},
        {"only the first folder counts", {empty, flat}, std::nullopt},
        {"jpeg and png only", {otherTypes}, std::nullopt},
        {"a folder named set.jpg counts", {sets}, sets},
        {"a single photo file", {single}, std::nullopt},
        {"an empty folder", {empty}, std::nullopt},
        {"a missing folder", {root + QStringLiteral("/nowhere")}, std::nullopt},
        {"nothing opened", {}, std::nullopt},
        {"a link loop ends the walk", {root + QStringLiteral("/loop")}, std::nullopt},
        {"links to folders are not followed", {linkToPhotos}, std::nullopt},
    };
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    UserDefaults& store = UserDefaults::standard();
    const QString before = makeFolder(root + QStringLiteral("/before"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, because the cases share the store and the application: a source or
        // a valid flag left by an earlier case would hide a failure.
        store.setString(PrefKey::prefSourcePath, before);
        store.removeObjectForKey(PrefKey::prefSourcePathAliasData);
        store.setBool(PrefKey::prefSourcePathIsValid, false);
        rec.beeps = 0;
        app.openFiles(c.opened);
        if (c.source) {
            EXPECT_EQ(rec.beeps, 0);
            EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), *c.source);
            EXPECT_TRUE(store.boolForKey(PrefKey::prefSourcePathIsValid));
            // Written out at once.
            UserDefaults reread(UserDefaults::preferencesFilePath());
            EXPECT_EQ(reread.stringForKey(PrefKey::prefSourcePath), *c.source);
        } else {
            EXPECT_EQ(rec.beeps, 2);
            EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), before);
            EXPECT_FALSE(store.boolForKey(PrefKey::prefSourcePathIsValid));
        }
    }
}

// A folder opened while the start-up checks run in the background stays the
// source: a check that read the previous folder's bookmark (stale, as the
// previous folder was renamed) never writes its resolution over it.
TEST_F(AppLifecycleTest, FolderOpenedDuringTheStartUpChecksStaysTheSource)
{
    UserDefaults& store = UserDefaults::standard();
    const QString opened = makeFolder(temp.filePath(QStringLiteral("opened")));
    testutil::writeFile(opened + QStringLiteral("/IMG_0001.JPG"), "x");
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    // Varies the moment at which the folder is opened against the background check. Even rounds
    // open it straight away; odd ones first sleep round * 50 microseconds, from 50 in round 1 to
    // 1950 in round 39.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const QString previous = makeFolder(temp.filePath(QStringLiteral("previous-%1").arg(round)));
        ASSERT_TRUE(FolderPreferences::storeFolder(PrefKey::prefSourcePath, previous, false));
        ASSERT_TRUE(QDir().rename(previous, previous + QStringLiteral("-renamed"))); // stale bookmark
        app.checkStartUpStuff();
        if (round % 2)
            QThread::usleep(static_cast<unsigned long>(round * 50));
        app.openFiles({opened});
        // Compared only after the checks have ended; before that, a late write by a check could
        // still follow and go unnoticed.
        ASSERT_TRUE(app.waitForStartUpChecks(30));
        EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), opened);
        QString resolved;
        bool stale = false;
        // Path and bookmark are stored under separate keys, so both are tested: the path could be
        // right while the bookmark still led to the previous folder.
        ASSERT_TRUE(FolderBookmarks::resolve(*store.dataForKey(PrefKey::prefSourcePathAliasData), &resolved, &stale));
        EXPECT_EQ(resolved, opened);
        EXPECT_TRUE(store.boolForKey(PrefKey::prefSourcePathIsValid));
    }
    drainMainQueue();
}

TEST_F(AppLifecycleTest, RelativeFolderIsStoredAsAnAbsolutePath)
{
    const QString folder = temp.filePath(QStringLiteral("shoot"));
    testutil::writeFile(folder + QStringLiteral("/a.jpg"), "x");
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    const QString relative = QDir::current().relativeFilePath(folder);
    // Confirms the premise: with an absolute path here the test would prove nothing.
    ASSERT_FALSE(QDir::isAbsolutePath(relative));
    app.openFiles({relative});
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefSourcePath), folder);
}

TEST_F(AppLifecycleTest, AFolderNamedInAnotherEncodingOpensFromTheCommandLine)
{
    // "Séance" and "Fête" written in Latin-1 by an older system.
    const QByteArray raw = QFile::encodeName(temp.path())
        + "/S\xE9"
          "ance";
    // Made with system calls on raw bytes, so no text conversion can alter the names. The bytes E9
    // and EA, followed by a plain letter, are not valid UTF-8.
    ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((raw + "/F\xEAte").constData(), 0700), 0);
    const int fd = ::open((raw + "/F\xEAte/IMG_0001.JPG").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    QByteArray program("pebblewax");
    QByteArray folder = raw;
    // Laid out as main() receives it: the program name first, and a closing null that the count of
    // 2 leaves out. One path must come back, so the program name is not taken for a folder.
    char* argv[] = {program.data(), folder.data(), nullptr};
    const QStringList paths = AppDelegate::commandLineFolders(2, argv);
    ASSERT_EQ(paths.size(), 1);
    // Compared as bytes: the name must survive the way into a QString and back unchanged, or it
    // would no longer name the folder on disk.
    EXPECT_EQ(NativePath::toNative(paths.first()), raw);

    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    app.openFiles(paths);
    EXPECT_EQ(rec.beeps, 0);
    EXPECT_EQ(NativePath::toNative(UserDefaults::standard().stringForKey(PrefKey::prefSourcePath).value_or(QString())),
              raw);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(PrefKey::prefSourcePathIsValid));
}

TEST_F(AppLifecycleTest, UnreadableFoldersAreSkipped)
{
    // The result depends on mode bits being enforced, which the system does not do for a root
    // process.
    PW_RUN_WITH_FILE_PERMISSIONS_ENFORCED();
    const QString locked = makeFolder(temp.filePath(QStringLiteral("top/locked")));
    testutil::writeFile(locked + QStringLiteral("/hidden.jpg"), "x");
    // Without read and search permission the folder cannot be listed, so the photo in it must not
    // count.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    EXPECT_FALSE(AppDelegate::folderHoldsJpeg(temp.filePath(QStringLiteral("top"))));
    // A readable sibling with a photo: the walk must pass over the locked folder and go on,
    // whichever of the two it meets first.
    testutil::writeFile(temp.filePath(QStringLiteral("top/later/b.JPG")), "x");
    EXPECT_TRUE(AppDelegate::folderHoldsJpeg(temp.filePath(QStringLiteral("top"))));
    // Permissions are given back so that the temporary folder can be removed.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Photos inside a folder whose name is not UTF-8 are found.
TEST_F(AppLifecycleTest, FolderNamesThatAreNotUtf8AreWalked)
{
    const QString top = makeFolder(temp.filePath(QStringLiteral("top")));
    const QString latin1 = NativePath::fromNative(NativePath::toNative(top) + "/caf\xe9");
    ASSERT_TRUE(FileManager::createDirectory(latin1, false));
    // With no photo yet the answer must be false, so the later true can only come from the file
    // inside the oddly named folder.
    EXPECT_FALSE(AppDelegate::folderHoldsJpeg(top));
    ASSERT_TRUE(FileManager::writeFileAtomically(latin1 + QStringLiteral("/a.jpg"), "x"));
    EXPECT_TRUE(AppDelegate::folderHoldsJpeg(top));
}

// Triggers three menu items by their titles and checks that each posts one notification under its
// own name, with the command as the sole user information.
TEST_F(AppLifecycleTest, MenuCommandsPostTheirNotifications)
{
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    QMainWindow window;
    app.installMenus(&window);

    QStringList received;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::Token> tokens;
    for (const char* name : {"myloadnewcard", "myOpenPrefId", "mySelectAll"}) {
        tokens.push_back(center.addObserver(QString::fromLatin1(name), [&received](const Notification& n) {
            // A failed ASSERT leaves only this lambda, not the test; the entry missing from
            // `received` then makes the comparison below fail too.
            ASSERT_TRUE(n.userInfo.has_value());
            EXPECT_EQ(n.userInfo->size(), 1);
            received << n.name + QLatin1Char('=') + n.userInfo->value(QStringLiteral("command")).toString();
        }));
    }
    const std::pair<const char*, const char*> commands[] = {
        {"Load New Card...", "myloadnewcard=loadnewcard"},
        {"Preferences...", "myOpenPrefId=openpref"},
        {"Select All", "mySelectAll=selectall"},
    };
    for (const auto& [title, expected] : commands) {
        SCOPED_TRACE(title);
        // Emptied per command, so that the comparison with a one-entry list also catches a second
        // or a foreign notification.
        received.clear();
        QAction* action = nullptr;
        for (QAction* a : window.menuBar()->findChildren<QAction*>()) {
            // Menu texts may hold "&" to mark the access key; it is taken out of a copy before
            // comparing.
            if (QString(a->text()).remove(QLatin1Char('&')) == QString::fromLatin1(title))
                action = a;
        }
        ASSERT_NE(action, nullptr);
        EXPECT_FALSE(action->shortcut().isEmpty());
        action->trigger();
        EXPECT_EQ(received, QStringList{QString::fromLatin1(expected)});
    }
    // The observers refer to the local `received`, and the shared notification center outlives
    // this test, so they must be gone before it returns.
    for (auto token : tokens)
        center.removeObserver(token);
}

TEST_F(AppLifecycleTest, QuitEndsTheMainWindowsSheetsFirst)
{
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    QMainWindow window;
    window.show();
    app.setMainWindow(&window);
    auto* sheet = new QDialog(&window);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    bool rejected = false;
    QObject::connect(sheet, &QDialog::rejected, [&rejected] { rejected = true; });
    QDialog otherWindowsSheet; // not the main window's: left open
    otherWindowsSheet.show();

    const QString logPath = temp.filePath(QStringLiteral("quit.log"));
    {
        // Standard error goes to the file until this block ends; the log is read only afterwards.
        testutil::StdErrToFile redirect(logPath);
        app.applicationDidFinishLaunching();
        app.ibQuitCommand();
        // What the toolkit sends when the last window closes while it runs.
        emit qobject_cast<QGuiApplication*>(QCoreApplication::instance())->lastWindowClosed();
    }
    EXPECT_TRUE(rejected);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(otherWindowsSheet.isVisible());
    EXPECT_TRUE(app.applicationShouldTerminateAfterLastWindowClosed());

    const QString log = QString::fromUtf8(testutil::readFile(logPath));
    // The count of 1 in the third line also shows that the parentless dialog was not taken for a
    // sheet.
    for (const char* line : {"AppDelegate -> applicationDidFinishLaunching....\n",
                             "AppDelegate -> ibQuitCommand....\n",
                             "AppDelegate -> ibQuitCommand....need to close 1 sheets...\n",
                             "AppDelegate -> applicationShouldTerminateAfterLastWindowClosed....\n"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line << "\nin:\n" << log.toStdString();
}

// Quit is reachable while a sheet or panel blocks the main window (whose menu
// holds the command); while an alert shows, the key is left to the alert.
TEST_F(AppLifecycleTest, QuitKeyReachesTheCommandWhileASheetIsOpen)
{
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    QMainWindow window;
    window.show();
    app.setMainWindow(&window);
    app.installMenus(&window);
    auto* sheet = new QDialog(&window);
    sheet->setWindowModality(Qt::WindowModal);
    // Takes the second key press, so that the key arrives inside the sheet and not at the window
    // that owns the menu.
    auto* field = new QLineEdit(sheet);
    sheet->show();
    bool rejected = false;
    QObject::connect(sheet, &QDialog::rejected, [&rejected] { rejected = true; });
    auto* alert = new QMessageBox(&window);
    alert->setWindowModality(Qt::WindowModal);

    const QString logPath = temp.filePath(QStringLiteral("quit.log"));
    {
        testutil::StdErrToFile redirect(logPath);
        // The alert must get its key press first: the second press closes the sheet, and after
        // that nothing would show whether the alert had let the key through.
        QTest::keyClick(alert, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(sheet->isVisible()) << "the key went past an alert";
        QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    }
    EXPECT_TRUE(rejected);
    EXPECT_FALSE(sheet->isVisible());
    const QString log = QString::fromUtf8(testutil::readFile(logPath));
    // One command from two key presses: the press sent to the alert produced none.
    EXPECT_EQ(log.count(QStringLiteral("AppDelegate -> ibQuitCommand....\n")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("need to close 1 sheets"))) << log.toStdString();
    delete alert;
}

// Leads the monitor through its states by changing preferences alone: off, on, moved to another
// folder, off again, and on with a folder that does not exist. The changes are awaited, because
// the reaction may come after the setter has returned.
TEST_F(AppLifecycleTest, HotFolderMonitorFollowsModeAndPath)
{
    UserDefaults& store = UserDefaults::standard();
    const QString hot = makeFolder(temp.filePath(QStringLiteral("Hot")));
    const QString hot2 = makeFolder(temp.filePath(QStringLiteral("Hot 2")));
    store.setString(PrefKey::prefHotFolderPath, hot);
    store.setBool(PrefKey::prefEnableHotFolderMode, false);

    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    app.applicationDidFinishLaunching();
    EXPECT_FALSE(app.filemonitor);

    store.setBool(PrefKey::prefEnableHotFolderMode, true);
    ASSERT_TRUE(testutil::waitUntil([&app] { return app.filemonitor != nullptr; }));
    // Kept to compare by identity: a changed path must bring another monitor, because a monitor's
    // paths are fixed when it is made.
    const auto first = app.filemonitor;

    store.setString(PrefKey::prefHotFolderPath, hot2);
    // The null test is needed because the pointer may be empty between the two monitors, and empty
    // also differs from `first`.
    ASSERT_TRUE(testutil::waitUntil([&app, &first] { return app.filemonitor && app.filemonitor != first; }));

    store.setBool(PrefKey::prefEnableHotFolderMode, false);
    ASSERT_TRUE(testutil::waitUntil([&app] { return app.filemonitor == nullptr; }));

    // A hot folder that is gone (and no bookmark to find it by): no monitor,
    // and the alerts say so.
    // Its second button opens the preferences.
    store.removeObjectForKey(PrefKey::prefHotFolderPathAliasData);
    store.setString(PrefKey::prefHotFolderPath, temp.filePath(QStringLiteral("gone")));
    // Reactions to the earlier changes are run and their alerts thrown away, so that the requests
    // collected below come from switching the mode on.
    drainMainQueue();
    alerts->clear();
    // Answers are queued in the order in which the alerts are expected: the first button for the
    // missing path, the second for the set-up alert that follows.
    alerts->queueAnswer(kAlertFirstButtonReturn);
    alerts->queueAnswer(kAlertSecondButtonReturn);
    int openPrefs = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("myOpenPrefId"), [&openPrefs](const Notification& n) {
            EXPECT_EQ(n.userInfo.value_or(QVariantMap()).value(QStringLiteral("command")), QStringLiteral("openpref"));
            ++openPrefs;
        });
    store.setBool(PrefKey::prefEnableHotFolderMode, true);
    // The set-up alert comes a moment later; its second button opens the preferences.
    QStringList messages;
    // The list is rebuilt on each poll, because requests keep arriving. Both conditions are
    // needed: an alert may be recorded before its answer has led to the notification.
    EXPECT_TRUE(testutil::waitUntil([&] {
        messages.clear();
        for (const AlertRequest& r : alerts->requests())
            messages << r.messageText;
        return openPrefs > 0 && messages.contains(QStringLiteral("!!! HOT FOLDER NOT SETUP or Invalid !!!"));
    }));
    // Runs what is still queued before counting, so that a second opening of the preferences would
    // show as 2.
    drainMainQueue();
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(openPrefs, 1);
    EXPECT_FALSE(app.filemonitor);
    EXPECT_TRUE(messages.contains(QStringLiteral("!!! HOT FOLDER NOT SETUP or Invalid !!!"))) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("!!! Unable to Mount/Locate Path !!!")));
}

// The hot folder is checked again whenever the source or destination folder
// changes: a source folder moved onto the hot folder stops its monitor, with
// the alerts.
TEST_F(AppLifecycleTest, SourceFolderMovedOntoTheHotFolderStopsItsMonitor)
{
    UserDefaults& store = UserDefaults::standard();
    const QString hot = makeFolder(temp.filePath(QStringLiteral("Hot")));
    // Source and hot folder start apart, so the monitor can run and the later move has something
    // to stop.
    store.setString(PrefKey::prefSourcePath, makeFolder(temp.filePath(QStringLiteral("Source"))));
    store.setString(PrefKey::prefHotFolderPath, hot);
    store.setBool(PrefKey::prefEnableHotFolderMode, true);
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(testutil::waitUntil([&app] { return app.filemonitor != nullptr; }));
    drainMainQueue();
    alerts->clear();

    // Only the source changes here; the hot folder's path and the mode stay as they were, so the
    // monitor stops only if a change of source triggers the check.
    store.setString(PrefKey::prefSourcePath, hot);
    ASSERT_TRUE(testutil::waitUntil([&app] { return app.filemonitor == nullptr; }));
    // The set-up alert comes a moment later.
    QStringList texts;
    EXPECT_TRUE(testutil::waitUntil([&] {
        texts.clear();
        for (const AlertRequest& r : alerts->requests())
            texts << r.messageText + QLatin1Char(' ') + r.informativeText;
        return texts.join(QLatin1Char('|')).contains(QStringLiteral("!!! HOT FOLDER NOT SETUP or Invalid !!!"));
    }));
    EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QStringLiteral("must lie apart")))
        << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QStringLiteral("!!! HOT FOLDER NOT SETUP or Invalid !!!")));
    // Switched off and drained while `app` and `rec` still exist, so that queued reactions do not
    // run after them.
    store.setBool(PrefKey::prefEnableHotFolderMode, false);
    drainMainQueue();
}

} // namespace

namespace {

// Stands in for the photo intake's hot-folder work.
class RecordingHotFolderEvents : public HotFolderEvents {
public:
    // Batches may arrive on the monitor's queue while the test thread reads, hence the lock.
    void hotFolderEvent(const QStringList& paths, const QString& hotFolder) override
    {
        std::lock_guard lock(mutex);
        // One string per batch, the folder first, as in "/t/Hot <- /t/Hot/a.jpg,/t/Hot/b.jpg", so
        // a test can check the folder by its prefix.
        batches << hotFolder + QStringLiteral(" <- ") + paths.join(QLatin1Char(','));
    }
    void applicationWillTerminate() override
    {
        std::lock_guard lock(mutex);
        ++terminations;
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(batches.size());
    }

    std::mutex mutex;
    QStringList batches;
    int terminations = 0;
};

TEST_F(AppLifecycleTest, HotFolderEventsReachTheRegisteredWork)
{
    UserDefaults& store = UserDefaults::standard();
    const QString hot = makeFolder(temp.filePath(QStringLiteral("Hot")));
    // Stored with a "." component: the work is handed the standardised path.
    const QString stored = hot + QStringLiteral("/./");
    store.setString(PrefKey::prefHotFolderPath, stored);
    store.setBool(PrefKey::prefEnableHotFolderMode, true);

    const auto events = std::make_shared<RecordingHotFolderEvents>();
    // Registered on the class, not on an instance, so it can be in place before `app` exists and
    // the start batch is not missed.
    AppDelegate::setHotFolderEvents(events);
    {
        RecordedEnvironment rec;
        AppDelegate app(rec.environment());
        EXPECT_TRUE(app.configureHotFolderStuff());
        ASSERT_TRUE(testutil::waitUntil([&] { return events->count() >= 1; })) << "starting reports one batch at once";
        {
            std::lock_guard lock(events->mutex);
            // The arrow is part of the prefix, so a folder handed over as "Hot/" or "Hot/./" would
            // fail as well.
            EXPECT_TRUE(events->batches.first().startsWith(hot + QStringLiteral(" <- "))) << events->batches.first().toStdString();
        }
        // Taken right before the write. The test asks for more than this, not for exactly one
        // more, because one write can be reported in several batches.
        const int before = events->count();
        testutil::writeFile(hot + QStringLiteral("/IMG_0001.JPG"), "x");
        EXPECT_TRUE(testutil::waitUntil([&] { return events->count() > before; }));

        // Quitting stops the monitor and tells the work once.
        app.applicationWillTerminate();
        EXPECT_FALSE(app.filemonitor);
        EXPECT_EQ(events->terminations, 1);
    }
    // Comes after the inner block, when `app` is gone; left registered, the recorder would also
    // receive the batches of later tests.
    AppDelegate::setHotFolderEvents(nullptr);
}

} // namespace
