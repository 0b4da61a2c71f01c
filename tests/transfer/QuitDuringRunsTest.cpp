// Quit while a transfer sheet runs: the run ends at its next safe point
// (after the photo in hand), the application quits only after it, and the
// next start says what the run left undone.
#include "TransferTestSupport.h"

#include "../app/AppTestSupport.h"
#include "core/RunsUnderWay.h"

#include <QMainWindow>
#include <QProgressBar>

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
        testutil::pump(100);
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
    ASSERT_TRUE(testutil::waitUntil([&] { return !names(destination).isEmpty(); }, 10000));

    app->ibQuitCommand();
    EXPECT_TRUE(sheet) << "the sheet stays while the move reaches its safe point";
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, 10000)) << "then the application quits";
    EXPECT_TRUE(RunsUnderWay::running().isEmpty());
    const QStringList moved = names(destination);
    const QStringList left = names(source);
    EXPECT_EQ(moved.size() + left.size(), 8) << "every photo whole in one place or the other";
    EXPECT_FALSE(left.isEmpty()) << "the run stopped";
    for (const QString& n : moved)
        EXPECT_EQ(testutil::readFile(QDir(destination).filePath(n)), contentOf(n));
    testutil::pump(TransferTimings::pausePerPhoto * 1000 * 3);
    EXPECT_EQ(names(source), left) << "nothing moved after the quit";

    const auto alert = nextStartsAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->informativeText.contains(QStringLiteral("%1 photo(s) were left in %2").arg(left.size()).arg(source)))
        << alert->informativeText.toStdString();
    EXPECT_FALSE(RunsUnderWay::takeLeftUndone()) << "said once";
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
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->ibProgressIndicatorBar()->value() >= 1; }, 20000));

    app->ibQuitCommand();
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, 20000)) << "the sheet does not stay open";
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
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, 2000));
    EXPECT_FALSE(RunsUnderWay::stopRequested());
    EXPECT_FALSE(nextStartsAlert());
}

} // namespace
