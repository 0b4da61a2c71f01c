// Recoding photos by dropping them onto a section of the grid.
#include "CommandsTestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "QtPrinters.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace browsertest;
using namespace commandstest;

namespace {

using DropRecodingTest = CommandsTest;

// Sorted by name: A5_DSC_0001 | B7_DSC_0040-qrcode, B7_DSC_0041, B7_DSC_0042 | DSC_0050
// sections 0 (A5), 1 (B7), 2 (never coded).
void makeShoot(const QString& folder)
{
    // Three sections come from the changes of code along the sorted names: one photo, then three
    // headed by the card, then one without a code.
    for (const char* name : {"A5_DSC_0001.JPG", "B7_DSC_0040-qrcode.JPG", "B7_DSC_0041.JPG", "B7_DSC_0042.JPG",
                             "DSC_0050.JPG"})
        touch(folder, QString::fromLatin1(name));
}

TEST_F(DropRecodingTest, DroppedPhotosTakeTheSectionsCode)
{
    makeShoot(folder.path());
    start(folder.path());
    ASSERT_EQ(vc->collectionView->numberOfSections(), 3);

    // Created before the drop, so a refresh that comes during the call is counted.
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    // A card loses its mark; a coded photo changes code; an original photo gets one.
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView,
                               {file("B7_DSC_0040-qrcode.JPG"), file("B7_DSC_0041.JPG"), file("DSC_0050.JPG")}, {0, 0}));
    // Checked without waiting: the files are renamed by the time acceptDrop returns. The code in
    // front is exchanged, so B7_DSC_0041 becomes A5_DSC_0041, while DSC_0050 gets A5_ put before
    // it.
    EXPECT_EQ(names(), (QStringList{"A5_DSC_0001.JPG", "A5_DSC_0040.JPG", "A5_DSC_0041.JPG", "A5_DSC_0050.JPG",
                                    "B7_DSC_0042.JPG"}));
    ASSERT_TRUE(waitForRefreshes(refreshed));
    // The never-coded section had one photo and is gone with it. Section 0 now holds 0001, 0040,
    // 0041 and 0050, and section 1 is B7 with 0042.
    EXPECT_EQ(vc->collectionView->numberOfSections(), 2);
    EXPECT_EQ(vc->collectionView->numberOfItemsInSection(0), 4);

    // Onto its own section: the name stays. Onto the never-coded section: the
    // photo goes back to its camera name.
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView, {file("B7_DSC_0042.JPG")}, {1, 0}));
    // Section 1 is still B7 here, so A5_DSC_0050 turns into B7_DSC_0050. The drop onto the
    // never-coded section follows once that section exists again.
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView, {file("A5_DSC_0050.JPG")}, {1, 0}));
    EXPECT_EQ(names(), (QStringList{"A5_DSC_0001.JPG", "A5_DSC_0040.JPG", "A5_DSC_0041.JPG", "B7_DSC_0042.JPG",
                                    "B7_DSC_0050.JPG"}));
    // The next drop names a section by index, so the grid has to show the new state first.
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->numberOfItemsInSection(1) == 2; }));
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView, {file("B7_DSC_0050.JPG")}, {0, 0}));
    // A fresh camera name brings the never-coded section back as section 2, because DSC sorts
    // after A5 and B7.
    touch(folder.path(), "DSC_0060.JPG");
    refresh();
    ASSERT_EQ(vc->collectionView->numberOfSections(), 3);
    // The target has no code, so the A5_ in front is taken off and nothing replaces it.
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView, {file("A5_DSC_0050.JPG")}, {2, 0}));
    EXPECT_TRUE(QFile::exists(file("DSC_0050.JPG")));
    EXPECT_EQ(beeps, 0);
}

TEST_F(DropRecodingTest, ATakenNameLeavesThePhotoAsItWas)
{
    makeShoot(folder.path());
    touch(folder.path(), "A5_DSC_0041.JPG");
    // The size of 7 bytes marks this file, so that it can be told from the dropped photo that
    // wants the same name.
    QFile::resize(file("A5_DSC_0041.JPG"), 7);
    start(folder.path());
    // Recoding B7_DSC_0041 would give A5_DSC_0041, which exists. The drop still counts as
    // accepted, since one clash does not stop the rest.
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView, {file("B7_DSC_0041.JPG"), file("B7_DSC_0042.JPG")}, {0, 0}));
    // Both files named DSC_0041 are kept, each under its own name; the other
    // photo is still recoded.
    EXPECT_EQ(names(), (QStringList{"A5_DSC_0001.JPG", "A5_DSC_0041.JPG", "A5_DSC_0042.JPG", "B7_DSC_0040-qrcode.JPG",
                                    "B7_DSC_0041.JPG", "DSC_0050.JPG"}));
    // The name alone would also be there after an overwrite; the size shows that the earlier file
    // is still the one behind it.
    EXPECT_EQ(QFileInfo(file("A5_DSC_0041.JPG")).size(), 7);
}

TEST_F(DropRecodingTest, RefusedOrIgnoredDrops)
{
    makeShoot(folder.path());
    testutil::TempFolder elsewhere;
    touch(elsewhere.path(), "C1_DSC_0099.JPG");
    start(folder.path());
    const QStringList before = names();

    // Hot-folder mode: a beep, nothing renamed.
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    // The preference changed after the controller started and no refresh followed, so the mode is
    // looked up when the drop comes.
    EXPECT_FALSE(vc->acceptDrop(*vc->collectionView, {file("B7_DSC_0041.JPG")}, {0, 0}));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(names(), before);
    // Switched off again, or the drops below would be refused for this reason and prove nothing
    // about their paths.
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, false);

    // Photos of another folder, and paths that are no photo of this folder, are ignored.
    ASSERT_EQ(::symlink(file("B7_DSC_0042.JPG").toLocal8Bit().constData(),
                        file("B7_DSC_0043.JPG").toLocal8Bit().constData()),
              0);
    // A pipe has a photo's name but is no regular file, like the link above it.
    ASSERT_EQ(::mkfifo(file("B7_DSC_0044.JPG").toLocal8Bit().constData(), 0600), 0);
    refresh();
    // The result is true although nothing is renamed: skipping unsuitable paths is not a refusal.
    // The path with ../ ends in the name of a real photo of this folder but points outside it, so
    // a match on the name alone would wrongly recode B7_DSC_0041.
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView,
                               {elsewhere.filePath("C1_DSC_0099.JPG"), file("B7_DSC_0043.JPG"), file("B7_DSC_0044.JPG"),
                                file("../B7_DSC_0041.JPG"), file("missing_DSC_1.JPG")},
                               {0, 0}));
    EXPECT_TRUE(QFile::exists(elsewhere.filePath("C1_DSC_0099.JPG")));
    EXPECT_TRUE(QFileInfo(file("B7_DSC_0043.JPG")).isSymLink());
    EXPECT_TRUE(QFile::exists(file("B7_DSC_0044.JPG")));
    // The link and the pipe appear here because names() lists the folder itself and not what the
    // grid shows.
    EXPECT_EQ(names(), (QStringList{"A5_DSC_0001.JPG", "B7_DSC_0040-qrcode.JPG", "B7_DSC_0041.JPG", "B7_DSC_0042.JPG",
                                    "B7_DSC_0043.JPG", "B7_DSC_0044.JPG", "DSC_0050.JPG"}));
    EXPECT_TRUE(QFile::exists(file("B7_DSC_0041.JPG")));

    // Single-section mode has no code to give.
    vc->imageDirectoryLoader.setSingleSectionMode(true);
    refresh();
    // Unlike the ignored paths above, this is a refusal of the whole drop, hence false.
    EXPECT_FALSE(vc->acceptDrop(*vc->collectionView, {file("B7_DSC_0041.JPG")}, {0, 0}));
    EXPECT_TRUE(QFile::exists(file("B7_DSC_0041.JPG")));
}

TEST_F(DropRecodingTest, ASectionWhoseCodeCannotBeAFileNameTakesNoDrop)
{
    // The literal is split because a hex escape takes as many hex digits as follow: without the
    // break, \x01 and the c of code would be read as the single character \x1c.
    touch(folder.path(), QStringLiteral("bad\x01" "code_DSC_0001.JPG"));
    touch(folder.path(), "DSC_0002.JPG");
    start(folder.path());
    ASSERT_EQ(vc->collectionView->numberOfSections(), 2);
    // Makes sure the control character survived the scan and reached the section code, so that the
    // refusal below is about the code.
    ASSERT_EQ(vc->imageDirectoryLoader.barcodeidForSection(1), QStringLiteral("bad\x01" "code"));
    // The target is section 1 because the upper-case DSC sorts before bad.
    EXPECT_FALSE(vc->acceptDrop(*vc->collectionView, {file("DSC_0002.JPG")}, {1, 0}));
    EXPECT_TRUE(QFile::exists(file("DSC_0002.JPG")));
}

TEST_F(DropRecodingTest, NamesThatAreNotUtf8AreLeftAlone)
{
    touch(folder.path(), "A5_DSC_0001.JPG");
    touch(folder.path(), "DSC_0002.JPG");
    // The bytes ff and fe cannot occur in UTF-8. The path is put together as bytes and opened with
    // fopen, since a QString could not carry them unchanged.
    const QByteArray raw = QFile::encodeName(folder.path()) + "/B7_DSC_\xff\xfe.JPG";
    FILE* made = std::fopen(raw.constData(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    start(folder.path());
    // The drop takes the names as Qt reads them from the folder, so the path for the odd file may
    // not lead back to it.
    QStringList dropped;
    for (const QString& name : names())
        dropped << file(name);
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView, dropped, {0, 0}));
    // The readable photo in the same drop is still recoded.
    EXPECT_TRUE(QFile::exists(file("A5_DSC_0002.JPG")));
    // lstat gets the original bytes, so the check does not depend on how Qt decodes the name.
    struct stat st {};
    EXPECT_EQ(::lstat(raw.constData(), &st), 0) << "the file whose name cannot be read back keeps it";
}

// A drag with the mouse from one section onto another, through the grid's own
// drag and drop. It needs a display server (the offscreen platform has no
// drag and drop): the test program runs it under Xvfb too. With
// PW_SCREENSHOT_DIR set, the screen is saved while the photos hover over the
// drop target.
TEST_F(DropRecodingTest, MouseDragFromOneSectionOntoAnother)
{
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        GTEST_SKIP() << "drag and drop needs a display server";
    writeJpeg(folder.path(), "A5_DSC_0001.JPG", 1);
    writeJpeg(folder.path(), "A5_DSC_0002.JPG", 2);
    writeJpeg(folder.path(), "B7_DSC_0040-qrcode.JPG", 3);
    writeJpeg(folder.path(), "B7_DSC_0041.JPG", 4);
    writeJpeg(folder.path(), "B7_DSC_0042.JPG", 5);
    start(folder.path());
    // Puts the window at the screen's corner, so that the points used by the drag lie on the
    // screen.
    vc->window()->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(vc.get()));
    // The photos are real pictures here; waiting for their thumbnails keeps loading from
    // overlapping with the drag.
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->visibleThumbnailsComplete(); }));
    PhotoGridView* grid = vc->collectionView.data();
    QWindow* window = vc->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // The drag is driven through the QWindow, which counts from the window's corner, while the
    // grid gives points relative to its viewport.
    const auto toWindow = [&](const QPoint& viewportPos) {
        return grid->viewport()->mapTo(vc->window(), viewportPos);
    };
    // Item rectangles are in content coordinates, so the scroll offset is taken off to get the
    // place in the viewport.
    const auto centre = [&](const IndexPath& p) {
        return grid->rectForItem(p).translated(0, -grid->verticalScrollBar()->value()).center();
    };

    // Mark the two coded photos of section 1, then drag one of them.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre({1, 1}));
    // Control adds to the selection instead of replacing it. The card at {1, 0} stays unselected
    // and must keep its code.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, centre({1, 2}));
    ASSERT_EQ(grid->selectionIndexPaths().size(), 2);

    const QPoint from = toWindow(centre({1, 1}));
    // Section 0 has two photos, so {0, 1} is its last; the point lies 30 pixels below that photo's
    // centre.
    const QPoint over = toWindow(centre({0, 1}) + QPoint(0, 30));
    // Filled in while the drag is under way and checked afterwards, because the target is cleared
    // once the drag ends.
    std::optional<int> targetShown;
    QString screenshot;
    // The drag runs its own event loop inside the mouseMove that starts it, so code after that
    // call cannot steer it. The remaining moves and the release are therefore queued beforehand.
    // The captured locals stay valid because the test function is still waiting in that call.
    QTimer::singleShot(200, [&] {
        QTest::mouseMove(window, from + QPoint(40, 0));
        QTest::mouseMove(window, (from + over) / 2);
        QTest::mouseMove(window, over);
        QTest::mouseMove(window, over + QPoint(2, 2));
        // The result is not checked here: on a timeout targetShown stays empty and the comparison
        // after the drag fails, while the release below still ends the drag.
        testutil::waitUntil([&] { return grid->dropTargetSection().has_value(); });
        targetShown = grid->dropTargetSection();
        if (const QByteArray dir = qgetenv("PW_SCREENSHOT_DIR"); !dir.isEmpty()) {
            screenshot = QString::fromLocal8Bit(dir) + QStringLiteral("/drag-onto-section.png");
            QGuiApplication::primaryScreen()->grabWindow(0).save(screenshot);
        }
        // Without this release the drag's event loop would not end and the test would hang.
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, over + QPoint(2, 2));
    });
    // Pressed on a photo that is already selected, so that the whole selection is dragged and not
    // just this photo.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    // A move of 20 pixels is beyond Qt's default drag distance of 10.
    QTest::mouseMove(window, from + QPoint(20, 0)); // starts the drag; returns when it ends

    EXPECT_EQ(targetShown, std::optional<int>(0)) << "the drop target is the section under the pointer";
    // DSC_0042 was selected but not the photo under the pointer, so its new name shows that the
    // drag carried both.
    EXPECT_TRUE(testutil::waitUntil([&] { return QFile::exists(file("A5_DSC_0042.JPG")); }));
    EXPECT_EQ(names(), (QStringList{"A5_DSC_0001.JPG", "A5_DSC_0002.JPG", "A5_DSC_0041.JPG", "A5_DSC_0042.JPG",
                                    "B7_DSC_0040-qrcode.JPG"}));
    EXPECT_FALSE(grid->dropTargetSection().has_value());
    if (!screenshot.isEmpty()) {
        EXPECT_TRUE(QFile::exists(screenshot));
    }
}

TEST_F(DropRecodingTest, TheGridShowsTheDropTargetAndDropsOntoIt)
{
    makeShoot(folder.path());
    start(folder.path());
    PhotoGridView* grid = vc->collectionView.data();
    QSignalSpy targets(grid, &PhotoGridView::dropTargetChanged);
    // Drag events hold a plain pointer to the mime data, so it has to outlive each event below.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(*vc->pasteboardPathForItem(*grid, {1, 1}))});
    // Over the header of section 0, then over empty space of section 2.
    const QPoint overHeader = grid->rectForHeader(0).center();
    // Section 2 has one photo, so 60 pixels to its right there is no item; the target must come
    // from the section's area.
    const QPoint belowLast(grid->rectForItem({2, 0}).right() + 60, grid->rectForItem({2, 0}).center().y());
    // Events sent straight to the viewport need no drag support from the platform, so this test
    // runs offscreen as well.
    QDragEnterEvent enter(overHeader, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(grid->dropTargetSection(), std::optional<int>(0));
    QDragMoveEvent move(belowLast, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &move);
    EXPECT_EQ(grid->dropTargetSection(), std::optional<int>(2));
    // The pointer returns to section 0, so the drop below lands on A5 and not on the never-coded
    // section.
    QDragMoveEvent back(overHeader, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &back);
    QDropEvent drop(QPointF(overHeader), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(grid->dropTargetSection().has_value());
    // Item {1, 1} is B7_DSC_0041, since the card takes place 0 of its section.
    EXPECT_TRUE(QFile::exists(file("A5_DSC_0041.JPG")));
    EXPECT_EQ(targets.count(), 4) << "0, 2, 0, none";

    // Single-section mode shows no target.
    vc->imageDirectoryLoader.setSingleSectionMode(true);
    refresh();
    // The drop ended the first drag, so a new one has to enter.
    QDragEnterEvent again(overHeader, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &again);
    EXPECT_FALSE(grid->dropTargetSection().has_value());
}

TEST_F(DropRecodingTest, DragNearTheBottomEdgeScrollsTheGrid)
{
    // Makes ten sections of four photos. For i = 13 the section number is 13 / 4 = 3, which gives
    // S03_DSC_0013.JPG; the zero padding keeps name order equal to number order.
    for (int i = 0; i < 40; ++i)
        touch(folder.path(), QStringLiteral("S%1_DSC_%2.JPG").arg(i / 4, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0')));
    start(folder.path());
    PhotoGridView* grid = vc->collectionView.data();
    // If the content fitted the viewport there would be nothing to scroll and the test would say
    // nothing.
    ASSERT_GT(grid->verticalScrollBar()->maximum(), 0);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(file("S00_DSC_0000.JPG"))});
    // Five pixels above the lower edge, inside the strip where a hovering drag scrolls.
    const QPoint nearBottom(200, grid->viewport()->height() - 5);
    QDragEnterEvent enter(nearBottom, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &enter);
    QDragMoveEvent move(nearBottom, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &move);
    // No further move is sent while waiting, so the scrolling has to go on by itself as long as
    // the pointer rests there.
    EXPECT_TRUE(testutil::waitUntil([&] { return grid->verticalScrollBar()->value() > 100; }, testutil::kLoadedMachineMs));
    // The content moves under a resting pointer, and a section must still be marked.
    EXPECT_TRUE(grid->dropTargetSection().has_value());
    QDragLeaveEvent leave;
    QApplication::sendEvent(grid->viewport(), &leave);
    EXPECT_FALSE(grid->dropTargetSection().has_value());
    // Taken after the leave event, so the wait that follows measures scrolling after the drag has
    // gone.
    const int stopped = grid->verticalScrollBar()->value();
    // Longer than a scroll step's interval: a step still running would have come.
    ASSERT_TRUE(testutil::waitPastQtTimers(100));
    EXPECT_EQ(grid->verticalScrollBar()->value(), stopped) << "leaving the grid stops the scrolling";
    delete mime;
}

} // namespace
