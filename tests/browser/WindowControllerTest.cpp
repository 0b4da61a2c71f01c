#include "browser/WindowController.h"

#include "browser/BrowserTimings.h"
#include "browser/ViewController.h"
#include "platform/DispatchQueue.h"
#include "BrowserTestSupport.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <atomic>
#include <memory>
#include <QSignalSpy>
#include <QTest>

using namespace browsertest;

namespace {

class WindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override { resetPreferences(); }

    // Runs the event loop until the window's colour is `color`; the time it took.
    static qint64 msUntil(WindowController& wc, const QColor& color, int timeoutMs = testutil::kLoadedMachineMs)
    {
        QElapsedTimer clock;
        clock.start();
        if (!testutil::waitUntil([&] { return wc.window()->backgroundColor() == color; }, timeoutMs))
            return -1;
        return clock.elapsed();
    }
};

} // namespace

TEST_F(WindowControllerTest, BackgroundFollowsHotFolderMode)
{
    UserDefaults& d = UserDefaults::standard();
    WindowController wc;
    EXPECT_GE(msUntil(wc, WindowController::normalColor()), 0) << "light gray at start while the mode is off";

    // On: red at once, not after the gray's delay: with that delay long, red
    // comes before a block due when the delay passes.
    const double grayDelay = BrowserTimings::lightGrayDelay;
    BrowserTimings::lightGrayDelay = 30.0;
    const auto delayPassed = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::main()->asyncAfter(BrowserTimings::lightGrayDelay, [delayPassed] { *delayPassed = true; });
    d.setBool(PrefKey::prefEnableHotFolderMode, true);
    ASSERT_GE(msUntil(wc, WindowController::cHotFolderColor), 0);
    EXPECT_FALSE(*delayPassed);
    BrowserTimings::lightGrayDelay = grayDelay;

    // Off: light gray, not before the delay.
    QElapsedTimer clock;
    clock.start();
    d.setBool(PrefKey::prefEnableHotFolderMode, false);
    ASSERT_GE(msUntil(wc, WindowController::normalColor()), 0);
    EXPECT_GE(clock.elapsed(), static_cast<qint64>(BrowserTimings::lightGrayDelay * 1000) - 5);

    // Off and on again within the delay: the late step applies the mode as it
    // is now and the window stays red.
    d.setBool(PrefKey::prefEnableHotFolderMode, true);
    ASSERT_GE(msUntil(wc, WindowController::cHotFolderColor), 0);
    d.setBool(PrefKey::prefEnableHotFolderMode, false);
    d.setBool(PrefKey::prefEnableHotFolderMode, true);
    settle(BrowserTimings::lightGrayDelay);
    EXPECT_EQ(wc.window()->backgroundColor(), WindowController::cHotFolderColor);

    // A change made on another thread reaches the window too.
    std::thread([&] { d.setBool(PrefKey::prefEnableHotFolderMode, false); }).join();
    EXPECT_GE(msUntil(wc, WindowController::normalColor()), 0);
}

TEST_F(WindowControllerTest, NoticeWithoutChangeDoesNothing)
{
    WindowController wc;
    ASSERT_GE(msUntil(wc, WindowController::normalColor()), 0);
    struct Case {
        const char* name;
        QVariant oldValue, newValue;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"both on", true, true, false},
        {"both absent", QVariant(), QVariant(), false},
        {"both not Booleans", QStringLiteral("x"), 3, false},
        {"off to on", false, true, true},
        {"absent to off", QVariant(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wc.window()->setBackgroundColor(Qt::blue);
        wc.observeValue(QStringLiteral("PREFENABLEHOTFOLDERMODE"), c.oldValue, c.newValue);
        settle(BrowserTimings::lightGrayDelay);
        EXPECT_EQ(wc.window()->backgroundColor() != QColor(Qt::blue), c.changes);
    }
    wc.window()->setBackgroundColor(Qt::blue);
    wc.observeValue(QStringLiteral("prefHotFolderPath"), false, true);
    settle(BrowserTimings::lightGrayDelay);
    EXPECT_EQ(wc.window()->backgroundColor(), QColor(Qt::blue));
}

TEST_F(WindowControllerTest, FrameIsSavedAndRestored)
{
    const QRect frame(60, 70, 900, 640);
    {
        WindowController wc;
        wc.showWindow();
        wc.window()->setGeometry(frame);
        wc.saveFrame();
    }
    EXPECT_EQ(UserDefaults::standard().stringForKey(WindowController::frameDefaultsKey()),
              QStringLiteral("60 70 900 640"));
    WindowController again;
    EXPECT_EQ(again.window()->geometry(), frame);

    // A frame that meets no screen is not restored.
    UserDefaults::standard().setString(WindowController::frameDefaultsKey(), QStringLiteral("90000 90000 800 600"));
    WindowController lost;
    EXPECT_NE(lost.window()->geometry().topLeft(), QPoint(90000, 90000));
}

TEST_F(WindowControllerTest, AnotherFolderIsShownAfterOk)
{
    sortByNameAscending();
    testutil::TempFolder other;
    touch(other.path(), "A_1.jpg");
    touch(other.path(), "B_2.jpg");
    WindowController wc;
    wc.showWindow();
    ViewController* vc = wc.contentViewController();
    QSignalSpy refreshed(vc, &ViewController::refreshed);
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
    const QString before = vc->pathtophotos;

    wc.didChooseAnotherFolder(0, other.path());
    settle();
    EXPECT_EQ(vc->pathtophotos, before) << "Cancel keeps the current folder";

    wc.openAnotherFolder();
    ASSERT_TRUE(wc.openPanel());
    EXPECT_TRUE(wc.openPanel()->isVisible());
    wc.openPanel()->setDirectory(QFileInfo(other.path()).absolutePath());
    wc.openPanel()->selectFile(other.path());
    static_cast<QDialog*>(wc.openPanel())->accept();
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->pathtophotos == other.path(); }, testutil::kLoadedMachineMs));
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->numberOfSections() == 2; }, testutil::kLoadedMachineMs));
    // The title names the folder shown: its path and the application's name.
    EXPECT_EQ(wc.window()->windowTitle(), other.path() + QStringLiteral(" - Pebblewax"));

    // Later refreshes keep showing that folder.
    refreshed.clear();
    vc->refreshAllSections();
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(vc->imageDirectoryLoader.numberOfItems(), 2);
}

// The program's main window owns its controller: closing it down at quit
// destroys both once, with no read of the half-destroyed window.
TEST_F(WindowControllerTest, MainWindowAndItsControllerAreDestroyedOnce)
{
    std::unique_ptr<MyOrvoNSWindow> window(WindowController::createMainWindow());
    QPointer<WindowController> controller = window->findChild<WindowController*>();
    ASSERT_TRUE(controller);
    window->show();
    window->resize(700, 500); // a frame save waiting on its timer
    window.reset();
    EXPECT_TRUE(controller.isNull());
}

// With a dark theme the window and the section headers take the palette's
// colours, so their texts stay readable; hot-folder mode still paints red.
TEST_F(WindowControllerTest, ColoursFollowADarkPalette)
{
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    {
        HeaderView header;
        EXPECT_EQ(header.palette().color(QPalette::Window), dark.color(QPalette::Window));
        EXPECT_EQ(header.sectionTitle->palette().color(header.sectionTitle->foregroundRole()),
                  dark.color(QPalette::WindowText));
        header.resize(400, HeaderView::cHeight);
        const QImage shot = header.grab().toImage();
        EXPECT_LT(qGray(shot.pixel(2, 2)), 96) << "the header is painted dark, not light gray";

        WindowController wc;
        EXPECT_GE(msUntil(wc, dark.color(QPalette::Window)), 0) << "the window takes the dark window colour";
        UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
        EXPECT_GE(msUntil(wc, WindowController::cHotFolderColor), 0);
        UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, false);
        EXPECT_GE(msUntil(wc, dark.color(QPalette::Window)), 0);
    }
    QApplication::setPalette(saved);
}

// The grid's keys work as soon as the main window is active, wherever the
// focus stands in it: Home on a toolbar button, or on the window itself,
// selects the first photo, as the operator at a busy hot folder expects.
TEST_F(WindowControllerTest, HomeSelectsTheFirstPhotoWhereverTheFocusIsInTheWindow)
{
    testutil::TempFolder folder;
    for (const char* name : {"A_DSC_0001.JPG", "A_DSC_0002.JPG"})
        ASSERT_TRUE(testutil::writeFile(folder.filePath(QString::fromLatin1(name)), "photo"));
    UserDefaults::standard().setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    std::unique_ptr<MyOrvoNSWindow> window(WindowController::createMainWindow());
    auto* vc = window->findChild<ViewController*>();
    ASSERT_TRUE(vc);
    QSignalSpy started(vc, &ViewController::refreshed);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Its start-up shows the stored source folder first.
    ASSERT_TRUE(testutil::waitUntil([&] { return !started.isEmpty(); }, testutil::kLoadedMachineMs));
    QSignalSpy refreshed(vc, &ViewController::refreshed);
    vc->pathtophotos = folder.path();
    vc->refreshAllSections();
    ASSERT_TRUE(testutil::waitUntil([&] { return !refreshed.isEmpty(); }, testutil::kLoadedMachineMs));
    ASSERT_GT(vc->imageDirectoryLoader.numberOfItems(), 0);
    QWidget* button = window->findChild<QWidget*>(QStringLiteral("finishButton"));
    ASSERT_TRUE(button);
    // The focus on a toolbar button, then nowhere (a panel that had it went away).
    for (QWidget* focus : {button, static_cast<QWidget*>(window.get())}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        vc->collectionView->deselectAll();
        if (focus == button)
            button->setFocus(Qt::OtherFocusReason);
        else if (QWidget* had = QApplication::focusWidget())
            had->clearFocus();
        QTest::keyClick(focus, Qt::Key_Home);
        EXPECT_EQ(vc->collectionView->selectionIndexPaths(), (QSet<IndexPath>{IndexPath{0, 0}}));
        EXPECT_TRUE(vc->collectionView->hasFocus());
    }
    UserDefaults::standard().removeObjectForKey(PrefKey::prefDoDelayToWaitForValidPhoto);
}
