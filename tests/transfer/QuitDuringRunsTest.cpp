// Quit while a transfer sheet runs: the run ends at its next safe point
// (after the photo in hand), the application quits only after it, and the
// next start says what the run left undone.
#include "TransferTestSupport.h"

#include "../app/AppTestSupport.h"
#include "StdErrToFile.h"
#include "browser/ViewController.h"
#include "core/FolderLocks.h"
#include "core/RunsUnderWay.h"
#include "core/ViewControllerExt.h"
#include "intake/CardCopyEngine.h"
#include "intake/LoadCardViewController.h"
#include "chain/HotFolderCycle.h"
#include "chain/SourceFolderCoordinator.h"
#include "transfer/TransferSheets.h"

#include <QDialog>
#include <QMainWindow>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

using namespace transfertest;

namespace {

class QuitDuringRunsTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        RunsUnderWay::takeLeftUndone();
        alerts = std::make_shared<RecordingAlertPresenter>();
        AlertService::setPresenter(alerts);
        window = std::make_unique<QMainWindow>();
        window->resize(800, 600);
        window->show();
        app = std::make_unique<AppDelegate>(rec.environment());
        app->setMainWindow(window.get());
    }
    void TearDown() override
    {
        ASSERT_TRUE(testutil::waitUntil([] { return RunsUnderWay::running().isEmpty(); }, 30000));
        app.reset();
        window.reset();
        RunsUnderWay::resetForTesting();
        RunsUnderWay::takeLeftUndone();
        AlertService::setPresenter(nullptr);
        TransferFixture::TearDown();
    }

    QPointer<CopyToMainFolderViewController> openSheetOverWindow()
    {
        QPointer<CopyToMainFolderViewController> sheet = CopyToMainFolderViewController::present(window.get());
        EXPECT_TRUE(testutil::waitUntil([&] {
            return sheet && sheet->fProgressString() == CopyToMainFolderViewController::cWaitingString;
        }));
        return sheet;
    }

    // What the next start says about the last quit.
    std::optional<AlertRequest> nextStartsAlert()
    {
        apptest::RecordedEnvironment again;
        AppDelegate next(again.environment());
        next.applicationDidFinishLaunching();
        EXPECT_TRUE(testutil::drainMain());
        for (const AlertRequest& r : alerts->requests())
            if (r.messageText == QStringLiteral("The last Quit stopped work under way"))
                return r;
        return std::nullopt;
    }

    apptest::RecordedEnvironment rec;
    std::shared_ptr<RecordingAlertPresenter> alerts;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<AppDelegate> app;
};

TEST_F(QuitDuringRunsTest, QuitDuringAMoveLetsThePhotoInHandArriveAndLeavesTheRest)
{
    TransferTimings::pausePerPhoto = 0.3;
    for (int i = 1; i <= 8; ++i)
        write(source, QStringLiteral("A1_IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
    auto sheet = openSheetOverWindow();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] { return !names(destination).isEmpty(); }, testutil::kLoadedMachineMs));

    app->ibQuitCommand();
    EXPECT_TRUE(sheet) << "the sheet stays while the move reaches its safe point";
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs)) << "then the application quits";
    EXPECT_TRUE(RunsUnderWay::running().isEmpty());
    const QStringList moved = names(destination);
    const QStringList left = names(source);
    EXPECT_EQ(moved.size() + left.size(), 8) << "every photo whole in one place or the other";
    EXPECT_FALSE(left.isEmpty()) << "the run stopped";
    for (const QString& n : moved)
        EXPECT_EQ(testutil::readFile(QDir(destination).filePath(n)), contentOf(n));
    // The move runs on the transfer queue: whatever it still had to do has
    // been done once the queue comes round.
    TransferQueue::shared()->sync([] {});
    ASSERT_TRUE(testutil::drainMain());
    EXPECT_EQ(names(source), left) << "nothing moved after the quit";

    const auto alert = nextStartsAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->informativeText.contains(QStringLiteral("%1 photo(s) were left in %2").arg(left.size()).arg(source)))
        << alert->informativeText.toStdString();
    EXPECT_FALSE(RunsUnderWay::takeLeftUndone()) << "said once";
}

// The unattended form: the coordinator's transfer, which the main window
// follows in its panel, and Quit comes while the application's own event
// loop runs. The run ends after the photo in hand and the event loop ends:
// the process exits rather than waiting on with its window up.
TEST_F(QuitDuringRunsTest, QuitDuringAnUnattendedTransferEndsTheEventLoop)
{
    TransferTimings::pausePerPhoto = 0.3;
    for (int i = 1; i <= 10; ++i)
        write(source, QStringLiteral("A1_IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
    registerTransferSheets();
    const auto coordinator = std::make_shared<SourceFolderCoordinator>();
    AppDelegate::setHotFolderEvents(coordinator);
    ViewController::setSourceFolderCoordinator(coordinator.get());
    auto* browser = new ViewController();
    window->setCentralWidget(browser);
    QSignalSpy started(coordinator.get(), &SourceFolderCoordinator::transferStarted);
    coordinator->transferNow(source);
    // The application's first start chose a daily folder level.
    const QString daily = ViewControllerExt::formPathToImageInsideMainImagesFolder(QString()).value_or(destination);
    bool followed = false;

    // Quit as soon as the first photo has arrived; should the loop not end,
    // the test ends it after a generous wait with a code of its own.
    constexpr int kStuck = 99;
    QTimer quitOnFirstPhoto;
    QObject::connect(&quitOnFirstPhoto, &QTimer::timeout, [&] {
        followed = followed || browser->unattendedTransferPanel() != nullptr;
        if (names(daily).isEmpty())
            return;
        quitOnFirstPhoto.stop();
        app->ibQuitCommand();
    });
    quitOnFirstPhoto.start(20);
    QTimer::singleShot(60000, [] { QCoreApplication::exit(kStuck); });
    const int code = QCoreApplication::exec();

    EXPECT_EQ(code, 0) << "Quit did not end the event loop";
    EXPECT_FALSE(quitOnFirstPhoto.isActive());
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(followed) << "the window followed the transfer in its panel";
    ASSERT_TRUE(testutil::waitUntil([] { return RunsUnderWay::running().isEmpty(); }, 30000));
    AppDelegate::setHotFolderEvents(nullptr);
    const QStringList moved = names(daily);
    const QStringList left = names(source);
    EXPECT_EQ(moved.size() + left.size(), 10) << "every photo whole in one place or the other";
    EXPECT_FALSE(left.isEmpty()) << "the run stopped at a photo boundary";
    for (const QString& n : moved)
        EXPECT_EQ(testutil::readFile(QDir(daily).filePath(n)), contentOf(n));
}

TEST_F(QuitDuringRunsTest, QuitDuringADecodeStopsItClosesTheSheetAndSaysWhatWasNotRead)
{
    QStringList list;
    for (int i = 1; i <= 60; ++i) {
        const QString path = QDir(source).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        testphotos::PhotoRecipe recipe = i == 1 ? testphotos::cardPhoto("A1", 640, 480) : testphotos::PhotoRecipe{};
        recipe.seed = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(testphotos::writePhoto(path, recipe));
        list << path;
    }
    auto sheet = openSheetOverWindow();
    postDecode(CommandName::doqrtest, list);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->ibProgressIndicatorBar()->value() >= 1; }, testutil::kLoadedMachineMs));

    app->ibQuitCommand();
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs)) << "the sheet does not stay open";
    EXPECT_TRUE(RunsUnderWay::running().isEmpty());
    const QStringList after = names(source);
    const qsizetype coded = after.filter(QStringLiteral("A1_")).size();
    EXPECT_GE(coded, 1);
    EXPECT_LT(coded, 60) << "the decode stopped before the end";

    const auto alert = nextStartsAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->informativeText.startsWith(QStringLiteral("Quit stopped the decode:")))
        << alert->informativeText.toStdString();
    EXPECT_TRUE(alert->informativeText.contains(QStringLiteral("of 60 photos were not read")));
}

TEST_F(QuitDuringRunsTest, QuitWithNothingUnderWayClosesTheSheetsAtOnceAndLeavesNoNote)
{
    auto sheet = openSheetOverWindow();
    app->ibQuitCommand();
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
    EXPECT_FALSE(RunsUnderWay::stopRequested());
    EXPECT_FALSE(nextStartsAlert());
}

// ---- Quit waits for every kind of run, and the window stays responsive ----

enum class RunKind { Move, Decode, CardCodes, CardImport, HotFolderPass, HotFolderRefresh };

struct HeldRun {
    RunKind kind;
    const char* name;
    // What the waiting window says; %1 is the source folder.
    QString waitLine;
};

void PrintTo(const HeldRun& run, std::ostream* out) { *out << run.name; }

// Each run is started while the test holds the rename lock of the source
// folder, which every one of them needs before it can end: the run stays
// under way, whatever Quit asks of it, until the test lets go.
class QuitWaitsForEachRun : public QuitDuringRunsTest, public ::testing::WithParamInterface<HeldRun> {
protected:
    void TearDown() override
    {
        if (importThread.joinable())
            importThread.join();
        if (coordinator)
            coordinator->applicationWillTerminate();
        ViewController::getWorkingQueue()->sync([] {});
        coordinator.reset();
        // The preferences outlive the test: a run that validated the source
        // folder stored its alias data, which would name this test's folder
        // for the next one.
        for (const QString& key : {PrefKey::prefSourcePath, PrefKey::prefSourcePathAliasData,
                                   PrefKey::prefHotFolderPath, PrefKey::prefHotFolderPathAliasData,
                                   PrefKey::prefDoDelayToWaitForValidPhoto})
            UserDefaults::standard().removeObjectForKey(key);
        QuitDuringRunsTest::TearDown();
    }

    QStringList writePhotos(const QString& folder, int count)
    {
        QStringList paths;
        for (int i = 1; i <= count; ++i) {
            const QString path = QDir(folder).filePath(QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            testphotos::PhotoRecipe recipe = i == 1 ? testphotos::cardPhoto("A1", 640, 480) : testphotos::PhotoRecipe{};
            recipe.seed = static_cast<std::uint32_t>(i);
            EXPECT_TRUE(testphotos::writePhoto(path, recipe));
            paths << path;
        }
        return paths;
    }

    // Starts the run; it may already wait for the held lock.
    void start(RunKind kind)
    {
        UserDefaults& store = UserDefaults::standard();
        store.setString(PrefKey::prefSourcePath, source);
        store.removeObjectForKey(PrefKey::prefSourcePathAliasData);
        switch (kind) {
        case RunKind::Move:
            writePhotos(source, 3);
            openSheetOverWindow();
            postMove(source, destination);
            break;
        case RunKind::Decode:
            openSheetOverWindow();
            postDecode(CommandName::doqrtest, writePhotos(source, 3));
            break;
        case RunKind::CardCodes:
            openSheetOverWindow();
            postDecode(CommandName::doqrtest3, writePhotos(source, 3));
            break;
        case RunKind::CardImport: {
            const QString card = temp.filePath(QStringLiteral("card/DCIM/100NIKON"));
            QDir().mkpath(card);
            writePhotos(card, 3);
            CardCopyEngine::Delegate screen;
            screen.setStatus = [this](const QString& text) { importStatuses << text; };
            screen.sourceFolder = &LoadCardViewController::sourceFolderToFill;
            importThread = std::thread([this, screen] {
                CardCopyEngine::importCard(temp.filePath(QStringLiteral("card")), std::nullopt, screen);
            });
            break;
        }
        case RunKind::HotFolderPass: {
            const QString hot = temp.filePath(QStringLiteral("hot"));
            QDir().mkpath(hot);
            writePhotos(hot, 3);
            store.setString(PrefKey::prefHotFolderPath, hot);
            store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
            coordinator = std::make_unique<SourceFolderCoordinator>();
            ViewController::getWorkingQueue()->async([pass = coordinator->cycle(), hot] { pass->passWorkItem(hot); });
            break;
        }
        case RunKind::HotFolderRefresh:
            writePhotos(source, 3);
            coordinator = std::make_unique<SourceFolderCoordinator>();
            ViewController::getWorkingQueue()->async([refresh = coordinator->cycle(), folder = source] {
                refresh->refreshAfterPass(folder);
            });
            break;
        }
    }

    // The run waits for the held lock: no stop request can end it any more.
    bool waitsForTheLock(RunKind kind, const QString& log)
    {
        if (RunsUnderWay::running().isEmpty())
            return false;
        switch (kind) {
        case RunKind::CardImport:
            // Stopping ends an import only while it copies from the card.
            return importStatuses.contains(QStringLiteral("Done - Copying Files from Card..."));
        case RunKind::HotFolderPass:
            // Stopping ends a pass only between two photos.
            return QString::fromUtf8(testutil::readFile(log)).contains(QStringLiteral("origpath = "));
        default:
            return true;
        }
    }

    std::thread importThread;
    QStringList importStatuses; // main thread only
    std::unique_ptr<SourceFolderCoordinator> coordinator;
};

TEST_P(QuitWaitsForEachRun, QuitWaitsWithoutHoldingUpTheWindowAndEndsOnceTheRunHasEnded)
{
    const HeldRun& run = GetParam();
    const QString log = temp.filePath(QStringLiteral("run.log"));
    QPointer<QDialog> sheet = new QDialog(window.get());
    sheet->show();

    FolderLocks::Guard held = FolderLocks::lockRenames(source);
    {
        testutil::StdErrToFile capture(log);
        start(run.kind);
        ASSERT_TRUE(testutil::waitUntil([&] { return waitsForTheLock(run.kind, log); }, 30000))
            << testutil::readFile(log).toStdString();
    }

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);
    app->ibQuitCommand();

    // Quit returned at once, with the run still under way, and says what it waits for.
    EXPECT_TRUE(app->isWaitingToQuit());
    EXPECT_EQ(RunsUnderWay::running().size(), 1) << RunsUnderWay::running().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(app->quitWaitText(), run.waitLine.arg(source));
    // The event loop runs on meanwhile; closing the window waits as well.
    EXPECT_TRUE(testutil::waitUntil([&] { return ticks >= 10; }, testutil::kLoadedMachineMs));
    window->close();
    ASSERT_TRUE(testutil::drainMain());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(sheet && sheet->isVisible()) << "nothing is closed while the run is under way";
    EXPECT_FALSE(RunsUnderWay::running().isEmpty());

    held.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return !sheet || !sheet->isVisible(); }, 30000))
        << "the application quits once the run has ended";
    EXPECT_TRUE(RunsUnderWay::running().isEmpty());
    EXPECT_TRUE(app->quitWaitText().isEmpty()) << "the waiting window is gone";
}

INSTANTIATE_TEST_SUITE_P(
    EveryRun, QuitWaitsForEachRun,
    ::testing::Values(
        HeldRun{RunKind::Move, "Move", QStringLiteral("Waiting for the transfer of %1 to finish\u2026")},
        HeldRun{RunKind::Decode, "Decode", QStringLiteral("Waiting for the decode of 3 photos to finish\u2026")},
        HeldRun{RunKind::CardCodes, "CardCodes", QStringLiteral("Waiting for the card codes to finish\u2026")},
        HeldRun{RunKind::CardImport, "CardImport", QStringLiteral("Waiting for the card import to finish\u2026")},
        HeldRun{RunKind::HotFolderPass, "HotFolderPass",
                QStringLiteral("Waiting for the hot-folder pass to finish\u2026")},
        HeldRun{RunKind::HotFolderRefresh, "HotFolderRefresh",
                QStringLiteral("Waiting for the hot-folder refresh to finish\u2026")}),
    [](const ::testing::TestParamInfo<HeldRun>& info) { return std::string(info.param.name); });

} // namespace
