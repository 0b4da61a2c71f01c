// The class-level settings services: reassign mode, edition, hot-folder path
// and check, and the alert service they report through.
#include "AppTestSupport.h"

#include "app/PreferencesViewController.h"
#include "core/Constants.h"

#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>

using namespace apptest;

namespace {

// Checks the static settings services of PreferencesViewController against values put in the
// shared UserDefaults store, and the AlertService through which the hot-folder check reports. The
// settings tests write a raw value, call a service, then compare its answer and, where the service
// repairs or fills in a setting, what the store holds afterwards. Posted alerts reach the
// recording presenter when the main queue runs, so the queue is drained before alerts are counted,
// even when none is expected. The AlertServiceTest cases do without the fixture: they install a
// presenter of their own and take it out again at the end.
class SettingsServicesTest : public AppTest {};

TEST_F(SettingsServicesTest, ReassignModeIsRepairedAndOnlyModeTwoHundredTwoIsAutomatic)
{
    // An empty `stored` means the key is absent, which is a different case from a stored 0.
    // `after` is what the store must hold once the mode has been asked for: 203 answers false and
    // leaves 200, while 202 answers true and stays.
    struct Case {
        std::optional<qint64> stored;
        qint64 after;
        bool automatic;
    };
    const Case cases[] = {
        {std::nullopt, 200, false}, {0, 200, false},   {199, 200, false}, {200, 200, false},
        {201, 200, false},          {202, 202, true}, {203, 200, false}, {-202, 200, false},
    };
    UserDefaults& store = UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? QString::number(*c.stored).toStdString() : std::string("absent"));
        if (c.stored)
            store.setInteger(PrefKey::prefRadioSet1SelectedTag, *c.stored);
        else
            store.removeObjectForKey(PrefKey::prefRadioSet1SelectedTag);
        EXPECT_EQ(PreferencesViewController::isAutoReassignMode(), c.automatic);
        // Read after the call above, because asking for the mode is what repairs the stored
        // number.
        EXPECT_EQ(store.integerForKey(PrefKey::prefRadioSet1SelectedTag), c.after);
        EXPECT_EQ(PreferencesViewController::isAutoReassignFromBarcodePhotosOnly(), c.automatic);
    }
}

// A huge, infinite or missing settle delay reads as a bounded one, and start-up
// stores it back within its bounds.
TEST_F(SettingsServicesTest, SettleDelayIsClamped)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The bounds are 1 and 3600 seconds: 0, -5 and minus infinity come up to 1, while 1e300,
    // infinity and 9000000000000 come down to 3600. Values between them pass unchanged, the 7 even
    // when stored as text. NaN has a row of its own because every ordered comparison with it is
    // false, so a clamp built on comparisons alone can let it through.
    const struct {
        QVariant stored;
        double read;
    } cases[] = {
        {QVariant(), 2.0} /* the factory value */,
        {QVariant(0.0), 1.0},
        {QVariant(-5.0), 1.0},
        {QVariant(2.5), 2.5},
        {QVariant(3600.0), 3600.0},
        {QVariant(1e300), 3600.0},
        {QVariant(inf), 3600.0},
        {QVariant(-inf), 1.0},
        {QVariant(std::nan("")), 1.0},
        {QVariant(QStringLiteral("1e999")), 1.0} /* unreadable text reads as 0 */,
        {QVariant(QStringLiteral("7")), 7.0},
        {QVariant(qint64(9000000000000)), 3600.0},
    };
    UserDefaults& store = UserDefaults::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        store.setObject(PrefKey::prefDelayToWaitForValidPhotoInSeconds, c.stored);
        // The reading comes before the validation, so the clamp is tried on the raw value. After
        // the validation the store is already within bounds and this check would prove nothing.
        // Exact comparison is fine, as each expected number has an exact double.
        EXPECT_EQ(PreferencesViewController::settleDelaySeconds(), c.read);
        PreferencesViewController::validateNumericPreferences();
        EXPECT_EQ(store.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds), c.read);
    }
}

TEST_F(SettingsServicesTest, EditionFollowsTheProgramName)
{
    // The rows pin a match on the start of the name, whatever its case: "Orvo" alone is enough,
    // but "pebblewax-orvo" has the word in the wrong place and an empty name does not match.
    const std::pair<const char*, bool> cases[] = {
        {"orvo-pebblewax", true}, {"ORVO-Pebblewax", true}, {"Orvo", true},
        {"pebblewax", false},     {"pebblewax-orvo", false}, {"", false},
    };
    for (const auto& [exe, standalone] : cases) {
        SCOPED_TRACE(exe);
        BundleInfo::setExecutableName(QString::fromLatin1(exe));
        EXPECT_EQ(PreferencesViewController::isStandaloneApp(), standalone);
    }
}

TEST_F(SettingsServicesTest, HotFolderPathIsReturnedUnvalidated)
{
    UserDefaults& store = UserDefaults::standard();
    const QString gone = temp.filePath(QStringLiteral("no longer here"));
    store.setString(PrefKey::prefHotFolderPath, gone);
    EXPECT_EQ(PreferencesViewController::getHotFolderPath(), gone);
    // A value of the wrong type gives no path at all, not the text "5".
    store.setInteger(PrefKey::prefHotFolderPath, 5);
    EXPECT_FALSE(PreferencesViewController::getHotFolderPath().has_value());
}

TEST_F(SettingsServicesTest, SourceFolderForHotFolderModeNeverHasAValue)
{
    // The folder exists and is stored, so the missing value below comes from the hot-folder
    // argument and not from a bad path.
    const QString source = makeFolder(temp.filePath(QStringLiteral("Source")));
    UserDefaults::standard().setString(PrefKey::prefSourcePath, source);
    EXPECT_FALSE(PreferencesViewController::getSourceFolderPath(true).has_value());
    EXPECT_FALSE(PreferencesViewController::getValidatedPathToSourcePathForHotFolderMode().has_value());
    // Without an argument the call behaves as with false.
    EXPECT_EQ(PreferencesViewController::getSourceFolderPath(), source);
    EXPECT_EQ(PreferencesViewController::getSourceFolderPath(false), source);
    drainMainQueue();
    EXPECT_EQ(alerts->count(), 0u);
}

TEST_F(SettingsServicesTest, HotFolderCheck)
{
    UserDefaults& store = UserDefaults::standard();
    const QString hotAlert =
        QStringLiteral("\nPlease Setup Preferences for Missing/Invalid Paths:\n\nInvalid/Missing HOT Folder Path\n\n\n");

    // A stored hot folder that no longer exists, without bookmark data: only
    // the hot-folder alert (there is no bookmark to complain about).
    store.setString(PrefKey::prefHotFolderPath, temp.filePath(QStringLiteral("Hot gone")));
    EXPECT_FALSE(PreferencesViewController::validateHotFolderStuff());
    drainMainQueue();
    // Comparing the whole list also proves that exactly one alert was shown.
    EXPECT_EQ(alertTexts(), QStringList{hotAlert});

    // Nothing stored: the factory hot folder is made and used.
    alerts->clear();
    store.removeObjectForKey(PrefKey::prefHotFolderPath);
    // The folder is deliberately not created here, so finding it on disk later shows that the
    // check made it.
    const QString factory = temp.filePath(QStringLiteral("Factory Hot"));
    store.setString(QStringLiteral("prefHotFolderPathFactory"), factory);
    EXPECT_TRUE(PreferencesViewController::validateHotFolderStuff());
    EXPECT_EQ(store.stringForKey(PrefKey::prefHotFolderPath), factory);
    EXPECT_TRUE(QFileInfo(factory).isDir());
    drainMainQueue();
    EXPECT_EQ(alerts->count(), 0u);
}

// A hot folder equal to, inside or containing the source or destination
// folder is refused with the invalid-hot-folder alert, which names the clash.
TEST_F(SettingsServicesTest, HotFolderOverlappingAnotherFolderIsRefused)
{
    UserDefaults& store = UserDefaults::standard();
    // The extra Work level gives a folder that contains the source but neither the destination nor
    // the separate hot folder, so that row clashes with the source alone.
    const QString source = makeFolder(temp.filePath(QStringLiteral("Work/Source")));
    const QString destination = makeFolder(temp.filePath(QStringLiteral("Destination")));
    const QString apart = makeFolder(temp.filePath(QStringLiteral("Hot")));
    // The inner folders have to exist, or their rows could be refused as missing instead of as
    // overlapping.
    makeFolder(source + QStringLiteral("/Hot"));
    makeFolder(destination + QStringLiteral("/Hot"));
    // The link's own path has nothing in common with the source path, so the clash shows only once
    // the link is resolved.
    QFile::link(source, temp.filePath(QStringLiteral("link-to-source")));
    struct Row {
        const char* what;
        QString hot;
        bool valid;
    };
    const Row rows[] = {
        {"apart", apart, true},
        {"equal to the source folder", source, false},
        {"the source folder through a link", temp.filePath(QStringLiteral("link-to-source")), false},
        {"inside the source folder", source + QStringLiteral("/Hot"), false},
        {"containing the source folder", temp.filePath(QStringLiteral("Work")), false},
        {"inside the destination folder", destination + QStringLiteral("/Hot"), false},
        {"equal to the destination folder", destination, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every setting is written afresh for each row, so that no row depends on what the check
        // before it left in the store.
        store.setString(PrefKey::prefSourcePath, source);
        store.setString(PrefKey::prefDestinationPath, destination);
        store.removeObjectForKey(PrefKey::prefHotFolderPathAliasData);
        store.setString(PrefKey::prefHotFolderPath, row.hot);
        alerts->clear();
        EXPECT_EQ(PreferencesViewController::validateHotFolderStuff(), row.valid);
        drainMainQueue();
        if (row.valid) {
            EXPECT_EQ(alerts->count(), 0u);
            continue;
        }
        // Stops the test here on a wrong count, since the lines below index the first request.
        ASSERT_EQ(alerts->count(), 1u);
        EXPECT_EQ(alerts->requests()[0].messageText, QStringLiteral("!!! Unable to Mount/Locate Path !!!"));
        EXPECT_TRUE(
            alerts->requests()[0].informativeText.contains(QStringLiteral("Invalid/Missing HOT Folder Path\n")));
        EXPECT_TRUE(alerts->requests()[0].informativeText.contains(QStringLiteral("must lie apart")))
            << alerts->requests()[0].informativeText.toStdString();
        EXPECT_FALSE(store.boolForKey(QStringLiteral("prefHotFolderPathIsValid")));
    }
}

TEST_F(SettingsServicesTest, ServicesRunOnABackgroundThreadAndAlertOnTheMainQueue)
{
    UserDefaults::standard().setString(PrefKey::prefHotFolderPath, temp.filePath(QStringLiteral("gone")));
    std::atomic<bool> done{false};
    // Starts as true so that the false expected at the end can only have come from the service.
    std::atomic<bool> result{true};
    QThread* mainThread = QThread::currentThread();
    std::atomic<bool> shownOnMain{false};
    alerts->setOnPresent([&](const AlertRequest&) { shownOnMain = QThread::currentThread() == mainThread; });
    DispatchQueue::global()->async([&] {
        result = PreferencesViewController::validateHotFolderStuff();
        done = true;
    });
    // Both conditions are needed: the worker may finish before its alert has been shown. The main
    // queue must keep running during the wait, as the alert is presented from there.
    ASSERT_TRUE(testutil::waitUntil([&] { return done.load() && alerts->count() == 1; }));
    EXPECT_FALSE(result.load());
    EXPECT_TRUE(shownOnMain.load());
}

TEST(AlertServiceTest, IdenticalAlertsAreNotStacked)
{
    auto alerts = std::make_shared<RecordingAlertPresenter>();
    AlertService::setPresenter(alerts);
    const AlertRequest a{AlertStyle::Critical, QStringLiteral("m"), QStringLiteral("one"), {QStringLiteral("OK")}};
    AlertRequest b = a;
    b.informativeText = QStringLiteral("two");

    std::vector<int> answers;
    alerts->queueAnswer(1001);
    EXPECT_TRUE(AlertService::post(a, [&answers](int answer) { answers.push_back(answer); }));
    // The callback plays no part in the comparison: this post has none, yet counts as the same
    // alert as the one above.
    EXPECT_FALSE(AlertService::post(a)) << "the same alert is already waiting";
    EXPECT_TRUE(AlertService::post(b)) << "another text is another alert";
    // While an alert is showing, the same one is refused, another is queued.
    alerts->setOnPresent([&](const AlertRequest& shown) {
        if (shown.informativeText == QStringLiteral("one")) {
            EXPECT_FALSE(AlertService::post(a));
        }
    });
    drainMainQueue();
    EXPECT_EQ(alerts->count(), 2u);
    // Two alerts were shown but only the first was posted with a callback, so one answer arrives,
    // the 1001 queued for it.
    EXPECT_EQ(answers, std::vector<int>{1001});
    EXPECT_EQ(AlertService::pendingCount(), 0);
    // Once dismissed it may show again.
    EXPECT_TRUE(AlertService::post(a));
    drainMainQueue();
    EXPECT_EQ(alerts->count(), 3u);
    // The presenter's hook refers to locals of this test, so the service must let go of it before
    // they are gone.
    AlertService::setPresenter(nullptr);
}

} // namespace

namespace {

// Alerts posted while one is showing (its event loop runs the main queue) wait
// for it and then show in the order they were posted, never on top of it.
TEST(AlertServiceTest, AlertsShowOneAtATimeInTheOrderPosted)
{
    auto alerts = std::make_shared<RecordingAlertPresenter>();
    AlertService::setPresenter(alerts);
    const auto request = [](const QString& text) {
        return AlertRequest{AlertStyle::Critical, QStringLiteral("m"), text, {QStringLiteral("OK")}};
    };
    // `depth` goes up when an alert is presented and down when it ends. An alert shown from inside
    // another would bring it to 2, and `deepest` keeps that peak after `depth` has fallen back.
    int depth = 0, deepest = 0;
    QStringList answered;
    alerts->setOnPresent([&](const AlertRequest& shown) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (shown.informativeText == QStringLiteral("first")) {
            // At this point "second" is already waiting, so "third" has to line up behind it
            // although it is posted while "first" is still on screen.
            AlertService::post(request(QStringLiteral("third")), [&](int) { answered << "third"; });
            // The modal loop runs the main queue, as a message box does.
            testutil::drainMain();
        }
        // Gives the waiting "after" its chance to appear on top of the modal alert, which would
        // raise `deepest` to 2.
        if (shown.informativeText == QStringLiteral("modal"))
            testutil::drainMain();
        --depth;
    });
    AlertService::post(request(QStringLiteral("first")), [&](int) { answered << "first"; });
    AlertService::post(request(QStringLiteral("second")), [&](int) { answered << "second"; });
    drainMainQueue();
    // The result is not checked here, because the comparison below fails with the actual list if
    // an answer is missing.
    testutil::waitUntil([&] { return answered.size() == 3; });
    EXPECT_EQ(answered, (QStringList{"first", "second", "third"}));
    EXPECT_EQ(deepest, 1) << "an alert showed on top of another";

    // While a run-modal alert shows, posted ones wait for it.
    alerts->clear();
    answered.clear();
    deepest = 0;
    AlertService::post(request(QStringLiteral("after")), [&](int) { answered << "after"; });
    // "after" was posted earlier but the main queue has not run since, so the modal alert shows
    // first. The call returns the answer directly instead of through a callback.
    EXPECT_EQ(AlertService::runModal(request(QStringLiteral("modal"))), kAlertFirstButtonReturn);
    testutil::waitUntil([&] { return answered.size() == 1; });
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(alerts->count(), 2u);
    EXPECT_EQ(alerts->requests()[0].informativeText, QStringLiteral("modal"));
    EXPECT_EQ(alerts->requests()[1].informativeText, QStringLiteral("after"));
    EXPECT_EQ(AlertService::pendingCount(), 0);
    AlertService::setPresenter(nullptr);
}

} // namespace
