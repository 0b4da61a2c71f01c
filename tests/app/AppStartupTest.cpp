// The application object's start-up: the order of its steps, the values it
// stores, the hot-folder offer, the private temporary folder and the folder
// checks at launch.
#include "AppTestSupport.h"

#include "app/PreferencesViewController.h"
#include "core/Constants.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

// The tests drive AppDelegate at three depths: a full launch, construction alone, or a single
// static check. They read the outcome from the standard UserDefaults store, the recorded steps,
// the recorded alerts and the disk. Alerts reach the recording presenter through the main queue,
// so a test that runs a static check drains the queue before it counts them. The store is shared
// by the whole process, so tests depend on the base class clearing user values before and after
// each one.
class AppStartupTest : public AppTest {
protected:
    // Runs the whole launch the way main() does.
    void launch(RecordedEnvironment& rec)
    {
        // The environment's callbacks keep a pointer to rec, so rec has to outlive app. Here app
        // is local and rec belongs to the caller, which then reads what was recorded.
        AppDelegate app(rec.environment());
        // A failed ASSERT leaves this helper only. The calling test carries on, and its own
        // expectations then run on a partial launch.
        ASSERT_FALSE(app.isTerminating());
        app.applicationWillFinishLaunching();
        app.applicationDidFinishLaunching();
        // The wait has to come before the drain: the drain covers only what is already queued, so
        // an alert queued by a check still running would be missed.
        ASSERT_TRUE(app.waitForStartUpChecks(30.0));
        drainMainQueue();
    }
};

TEST_F(AppStartupTest, StepsRunInOrder)
{
    RecordedEnvironment rec;
    launch(rec);
    // The whole list is compared, so an added, missing or repeated step fails as much as a swapped
    // one. The steps up to "temporaryDirectory" belong to the constructor, which is why the tests
    // below can build an AppDelegate without launching it and still see the offer and the folder.
    const QStringList expected{
        QStringLiteral("doInitializeStuff"),
        QStringLiteral("checkForDuplicateRunningInstances"),
        QStringLiteral("setLogFile"),
        QStringLiteral("banner"),
        QStringLiteral("visionSupport"),
        QStringLiteral("hotFolderOffer"),
        QStringLiteral("doTestStuff"),
        QStringLiteral("factoryDefaults"),
        QStringLiteral("versionString"),
        QStringLiteral("hubSettings"),
        QStringLiteral("validateReassignMode"),
        QStringLiteral("validateNumericPreferences"),
        QStringLiteral("sourceFolderFromHub"),
        QStringLiteral("diagnostics"),
        QStringLiteral("temporaryDirectory"),
        QStringLiteral("applicationWillFinishLaunching"),
        QStringLiteral("checkStartUpStuff"),
        QStringLiteral("activate"),
        QStringLiteral("applicationDidFinishLaunching"),
        QStringLiteral("checkForExiftoolAtStartup"),
        QStringLiteral("configureHotFolderStuff"),
        QStringLiteral("setupObservers"),
    };
    EXPECT_EQ(rec.steps, expected);
    // Comparing with a one-element list also proves that the log file is set just once per launch.
    EXPECT_EQ(rec.logFiles, QStringList{Paths::libraryLogs() + QStringLiteral("/Orvo/Pebblewax.log")});
}

TEST_F(AppStartupTest, StoresItsValuesAtEveryStart)
{
    UserDefaults& store = UserDefaults::standard();
    // Both seeds are the opposite of what is expected later (201 against 200, false against true),
    // so the checks can pass only if the launch overwrites values the user already has.
    store.setInteger(PrefKey::prefRadioSet1SelectedTag, 201);
    store.setBool(PrefKey::prefCanSupportVisionFramework, false);
    RecordedEnvironment rec;
    launch(rec);
    EXPECT_TRUE(store.boolForKey(PrefKey::prefCanSupportVisionFramework));
    EXPECT_EQ(store.integerForKey(PrefKey::prefRadioSet1SelectedTag), 200);
    EXPECT_FALSE(store.boolForKey(PrefKey::prefIsStandAloneApp));
    const auto version = store.stringForKey(PrefKey::prefVersionString);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, AppDelegate::versionString());
    // For example, "1.2.3 [xc-abc sdk-Qt 6.5.0]" matches, while "1.2 [xc-abc sdk-Qt 6.5.0]" fails
    // for want of a third number. At least one non-space character must follow "xc-", and any Qt
    // major version but 6 is rejected.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+ \[xc-\S.* sdk-Qt 6\.\d+\.\d+\]$)")).match(*version).hasMatch())
        << version->toStdString();

    // The factory folders are made and validated by the checks at launch,
    // without any alert.
    for (const char* key : {"prefSourcePath", "prefDestinationPath", "prefHotFolderPath"}) {
        const auto path = store.stringForKey(QString::fromLatin1(key));
        ASSERT_TRUE(path.has_value()) << key;
        EXPECT_TRUE(QFileInfo(*path).isDir()) << key;
        EXPECT_TRUE(path->startsWith(Paths::home())) << key;
    }
    // Zero is meaningful only because launch() waited for the checks and drained the main queue
    // first.
    EXPECT_EQ(alerts->count(), 0u);
    // The preferences file holds what was stored.
    EXPECT_TRUE(QFileInfo::exists(UserDefaults::preferencesFilePath()));
}

TEST_F(AppStartupTest, HotFolderOfferNeedsOptionOrCommandAndAStoredOn)
{
    // Option is Alt and Command is Control on this system.
    struct Case {
        Qt::KeyboardModifiers keys;
        std::optional<bool> stored;
        // The button the recording presenter will press: the first keeps the mode, the second
        // turns it off.
        int answer;
        bool offered;
        bool modeAfter;
    };
    // In the last three rows the queued answer is "disable" yet the mode stays on, which shows
    // that no offer was made. The row with Alt and Shift shows that an extra key does not prevent
    // the offer.
    const Case cases[] = {
        {Qt::AltModifier, true, kAlertSecondButtonReturn, true, false},
        {Qt::ControlModifier, true, kAlertSecondButtonReturn, true, false},
        {Qt::AltModifier | Qt::ShiftModifier, true, kAlertSecondButtonReturn, true, false},
        {Qt::AltModifier, true, kAlertFirstButtonReturn, true, true},
        {Qt::AltModifier, false, kAlertSecondButtonReturn, false, false},
        // Only a value the user stored counts: a factory value of on is never
        // offered (and start-up then registers the real factory value, off).
        {Qt::AltModifier, std::nullopt, kAlertSecondButtonReturn, false, false},
        {Qt::ShiftModifier, true, kAlertSecondButtonReturn, false, true},
        {Qt::MetaModifier, true, kAlertSecondButtonReturn, false, true},
        {Qt::NoModifier, true, kAlertSecondButtonReturn, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("keys %1, stored %2, answer %3")
                         .arg(int(c.keys))
                         .arg(c.stored ? QString::number(*c.stored) : QStringLiteral("none"))
                         .arg(c.answer)
                         .toStdString());
        // The store outlives each pass, so without this the row with nothing stored would still
        // see the value set by the row before it.
        clearUserValues();
        alerts->clear();
        UserDefaults& store = UserDefaults::standard();
        // With a factory value of on, a plain boolForKey() reads true even when the user stored
        // nothing. That lets the row without a stored value tell a stored on from a registered
        // one.
        store.registerDefaults({{PrefKey::prefEnableHotFolderMode, true}});
        if (c.stored)
            store.setBool(PrefKey::prefEnableHotFolderMode, *c.stored);
        // The offer is made inside the constructor, so both the answer and the held keys have to
        // be in place before app is built.
        alerts->queueAnswer(c.answer);
        RecordedEnvironment rec;
        rec.modifiers = c.keys;
        {
            AppDelegate app(rec.environment());
        }
        const auto shown = alerts->requests();
        // The alert is recognised by its title, so some other alert shown first does not count as
        // the offer.
        const bool offered = !shown.empty() && shown.front().messageText == QStringLiteral("!!! Turn OFF Hot Folder Mode !!!");
        EXPECT_EQ(offered, c.offered);
        if (offered) {
            EXPECT_EQ(shown.front().informativeText,
                      QStringLiteral("\nFor Debugging or Setup Conditions\n\nDISABLE Hot Folder Mode Now...\n\n\n"));
            EXPECT_EQ(shown.front().buttons,
                      (QStringList{QStringLiteral("Keep as Enabled"), QStringLiteral("DISABLE Hot Folder Mode")}));
        }
        EXPECT_EQ(store.boolForKey(PrefKey::prefEnableHotFolderMode), c.modeAfter);
        alerts->clear();
    }
    // TearDown removes user values only, so the factory table is registered again here to replace
    // the value of on registered in the loop.
    UserDefaults::standard().registerFactoryDefaults();
}

TEST_F(AppStartupTest, TemporaryFolderIsPrivateToTheUser)
{
    const QString folder = Paths::userTemporary() + QStringLiteral("/com.vandrel.orvo.pebblewax");
    auto mode = [&folder] {
        // lstat() describes the entry itself and does not follow a link. The mask drops the file
        // type bits, so a directory with st_mode 040700 gives 0700. If the call fails, the zeroed
        // struct gives 0 and the comparison with 0700 fails.
        struct stat st {};
        ::lstat(QFile::encodeName(folder).constData(), &st);
        return st.st_mode & 07777;
    };

    // Made with mode 0700; a second start finds it and keeps it.
    QDir(folder).removeRecursively();
    for (int start = 0; start < 2; ++start) {
        RecordedEnvironment rec;
        AppDelegate app(rec.environment());
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(mode(), 0700u);
    }
    EXPECT_EQ(AppDelegate::getTemporaryDirectoryForThisApp(), folder);

    // An own folder that others may read is made private again.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_EQ(AppDelegate::getTemporaryDirectoryForThisApp(), folder);
    EXPECT_EQ(mode(), 0700u);

    // A link in its place is refused, and so is a file: nothing is written
    // through them.
    const QString elsewhere = makeFolder(temp.filePath(QStringLiteral("elsewhere")));
    // The real folder has to go first, because a link cannot be created over an existing entry.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    EXPECT_FALSE(AppDelegate::getTemporaryDirectoryForThisApp().has_value());
    {
        RecordedEnvironment rec;
        AppDelegate app(rec.environment());
    }
    // The start must leave the link as it found it, neither removed nor replaced by a folder.
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    // Removing a link deletes the link and not the folder it points to, which frees the name for
    // the plain file.
    QFile::remove(folder);
    ASSERT_TRUE(testutil::writeFile(folder, "x"));
    EXPECT_FALSE(AppDelegate::getTemporaryDirectoryForThisApp().has_value());
    QFile::remove(folder);

    // A folder of another user is refused (only the superuser can set one up).
    if (::geteuid() == 0) {
        makeFolder(folder);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        EXPECT_FALSE(AppDelegate::getTemporaryDirectoryForThisApp().has_value());
        // Cleared away so that later tests do not meet a folder they are refused.
        QDir(folder).removeRecursively();
    }
}

TEST_F(AppStartupTest, FolderChecksListEveryInvalidFolder)
{
    UserDefaults& store = UserDefaults::standard();
    const QString source = makeFolder(temp.filePath(QStringLiteral("Source")));
    const QString destination = makeFolder(temp.filePath(QStringLiteral("Destination")));
    const QString hot = makeFolder(temp.filePath(QStringLiteral("Hot")));
    const QString gone = temp.filePath(QStringLiteral("gone"));
    const QString header = QStringLiteral("\nPlease Setup Preferences for Missing/Invalid Paths:\n\n");

    struct Case {
        const char* what;
        bool sourceOk, destinationOk, hotOk, hotFolderMode;
        // The two lists differ only over the hot folder: the factory table includes it and reports
        // it while hot-folder mode is on, whereas the parameters built in code leave it out. With
        // everything missing, the first summary therefore has three lines and the second two.
        QString factoryList; // summary of the check with the factory parameters
        QString builtList;   // summary of the check with parameters built in code
    };
    const Case cases[] = {
        {"all valid", true, true, true, true, {}, {}},
        {"destination missing", true, false, true, false, QStringLiteral("Invalid/Missing Destination Path\n"),
         QStringLiteral("Invalid/Missing Destination Path\n")},
        {"hot folder missing, mode off", true, true, false, false, {}, {}},
        {"hot folder missing, mode on", true, true, false, true, QStringLiteral("Invalid/Missing Hot Folder Path\n"), {}},
        {"all missing", false, false, false, true,
         QStringLiteral("Invalid/Missing Source Path\nInvalid/Missing Destination Path\nInvalid/Missing Hot Folder Path\n"),
         QStringLiteral("Invalid/Missing Source Path\nInvalid/Missing Destination Path\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearUserValues();
        alerts->clear();
        store.setString(PrefKey::prefSourcePath, c.sourceOk ? source : gone);
        store.setString(PrefKey::prefDestinationPath, c.destinationOk ? destination : gone);
        store.setString(PrefKey::prefHotFolderPath, c.hotOk ? hot : gone);
        store.setBool(PrefKey::prefEnableHotFolderMode, c.hotFolderMode);

        const auto a = AppDelegate::checkFoldersWithFactoryParameters();
        // Draining between the checks keeps their alerts apart. In the "destination missing" row
        // both summaries are the same text, and two alerts are expected; queued together they
        // would be shown as one.
        drainMainQueue();
        const auto b = AppDelegate::checkFoldersWithBuiltParameters();
        drainMainQueue();
        EXPECT_EQ(a.source, c.sourceOk);
        EXPECT_EQ(b.destination, c.destinationOk);
        // Expected alerts in the order of the checks, factory first. An empty list means no alert
        // at all, so "all valid" expects none and "hot folder missing, mode on" expects one.
        QStringList expected;
        if (!c.factoryList.isEmpty())
            expected << header + c.factoryList + QStringLiteral("\n\n");
        if (!c.builtList.isEmpty())
            expected << header + c.builtList + QStringLiteral("\n\n");
        EXPECT_EQ(alertTexts(), expected);
        EXPECT_FALSE(QFileInfo::exists(gone)) << "a stored path is never created";
    }

    // Without the factory parameter table the first check only logs.
    clearUserValues();
    alerts->clear();
    // A string stands where the check needs a map, so it reports that it did not run.
    store.setString(PrefKey::prefFolderParams, QStringLiteral("broken"));
    EXPECT_FALSE(AppDelegate::checkFoldersWithFactoryParameters().ran);
    // A table without the hot folder lists it even with hot-folder mode off.
    store.setObject(PrefKey::prefFolderParams,
                    QVariantMap{{PrefKey::prefSourcePath, QVariantMap{}}, {PrefKey::prefDestinationPath, QVariantMap{}}});
    store.setString(PrefKey::prefSourcePath, source);
    store.setString(PrefKey::prefDestinationPath, destination);
    const auto partial = AppDelegate::checkFoldersWithFactoryParameters();
    // The optional must hold false, meaning the folder was checked and found invalid. An empty
    // optional would not compare equal.
    EXPECT_EQ(partial.hotFolder, std::optional<bool>(false));
    drainMainQueue();
    // A count of one also shows that the check on the broken table queued no alert, since nothing
    // was drained between the two.
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_TRUE(alerts->requests().front().informativeText.contains(QStringLiteral("Invalid/Missing Hot Folder Path\n")));
}

TEST_F(AppStartupTest, IdenticalSummariesOfBothChecksShowOnce)
{
    UserDefaults& store = UserDefaults::standard();
    store.setString(PrefKey::prefSourcePath, makeFolder(temp.filePath(QStringLiteral("S"))));
    store.setString(PrefKey::prefDestinationPath, temp.filePath(QStringLiteral("gone")));
    // Both checks run before the main queue shows anything.
    AppDelegate::checkFoldersWithFactoryParameters();
    // Unlike in the test above, there is deliberately no drain before this call, so both summaries
    // are waiting at the same time.
    AppDelegate::checkFoldersWithBuiltParameters();
    drainMainQueue();
    EXPECT_EQ(alerts->count(), 1u);
}

TEST_F(AppStartupTest, APreferencesFileSetAsideIsAnnouncedOnce)
{
    const QString file = temp.filePath(QStringLiteral("broken.plist"));
    ASSERT_TRUE(testutil::writeFile(file, "<plist><dict><key>half"));
    // The damaged file has to exist before the store is built on it, as the store is what sets it
    // aside.
    UserDefaults store(file);
    EXPECT_TRUE(AppDelegate::announceSetAsidePreferences(store));
    EXPECT_FALSE(AppDelegate::announceSetAsidePreferences(store)) << "once";
    // Both calls come before this drain, so the single alert counted below covers the two of them.
    drainMainQueue();
    ASSERT_EQ(alerts->count(), 1u);
    const AlertRequest alert = alerts->requests().front();
    EXPECT_EQ(alert.style, AlertStyle::Warning);
    // Only the start of the new name is compared; whatever follows ".corrupt-" is left open.
    EXPECT_TRUE(alert.informativeText.contains(file + QStringLiteral(".corrupt-")))
        << alert.informativeText.toStdString();

    // A readable file is not announced.
    UserDefaults good(temp.filePath(QStringLiteral("good.plist")));
    EXPECT_FALSE(AppDelegate::announceSetAsidePreferences(good));
}

} // namespace
