/*
 * Exercises a live photo grid with simulated mouse and key events and checks its layout,
 * selection, opening of photos and thumbnail loading. FixedSource answers the grid's questions
 * from a list of section sizes and logs the selection calls that come back. The fixture shows the
 * grid before a test body runs; load() then hands over the sizes, and only after that do
 * centerOf() and click() have cells to aim at. Tests that need real thumbnails write their JPEG
 * files before load(), while the loader test near the end uses a ThumbnailLoader with a made-up
 * image maker instead of the grid.
 */
#include "browser/PhotoGridView.h"

#include "BrowserTestSupport.h"
#include "TestUtil.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <map>

using namespace browsertest;

namespace {

// A data source of fixed section sizes; every photo is a file of the folder
// named after its place ("s<section>_<item>.jpg").
class FixedSource : public PhotoGridDataSource {
public:
    // One entry per section, holding its number of photos; 0 makes an empty section. A change here
    // shows in the grid after reloadData() or another load().
    std::vector<int> counts;
    QString folder;
    QSizeF size{200, 200};
    // Counts calls, not distinct cells, so a place that is filled twice adds two.
    int configuredItems = 0;
    // One set per call from the grid, so back() is the latest batch.
    std::vector<QSet<IndexPath>> selected, deselected;

    int numberOfSections(PhotoGridView&) override { return static_cast<int>(counts.size()); }
    // at() throws on a section outside counts, also on a negative one, which turns into a huge
    // size_t.
    int numberOfItemsInSection(PhotoGridView&, int s) override { return counts.at(static_cast<size_t>(s)); }
    // Builds the name from the place alone, without looking at the disk: {0, 2} gives "s0_2.jpg"
    // whether or not that file exists. Equal places give equal entries, so tests can ask the
    // loader about a photo by calling this again.
    PhotoEntry entry(const IndexPath& p) const
    {
        PhotoEntry e;
        e.fileName = QStringLiteral("s%1_%2.jpg").arg(p.section).arg(p.item);
        e.fileurl = folder + QLatin1Char('/') + e.fileName;
        return e;
    }
    void configureItem(PhotoGridView& grid, CollectionViewItem& item, const IndexPath& p) override
    {
        ++configuredItems;
        item.setImageFile(entry(p));
        // The mark comes from the grid's selection, because a cell may be filled when its place is
        // already selected, for instance after scrolling.
        item.setHighlight(grid.isSelected(p));
    }
    std::optional<PhotoEntry> photoForReadAhead(PhotoGridView&, const IndexPath& p) override { return entry(p); }
    void configureHeader(PhotoGridView&, HeaderView& header, int s) override
    {
        header.sectionTitle->setText(QStringLiteral("section %1").arg(s));
        header.sectionid = s;
    }
    QSizeF sizeForItem(PhotoGridView&) override { return size; }
    void didSelectItems(PhotoGridView&, const QSet<IndexPath>& p) override { selected.push_back(p); }
    void didDeselectItems(PhotoGridView&, const QSet<IndexPath>& p) override { deselected.push_back(p); }
};

class PhotoGridViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetPreferences();
        source.folder = folder.path();
        grid.resize(1000, 700);
        grid.show();
        // Cell positions depend on the size of the shown viewport. A failure here ends SetUp and
        // keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    void load(std::vector<int> counts)
    {
        source.counts = std::move(counts);
        // Counts go in first, since the grid asks its source for them. Calling load() a second
        // time passes the same source again and serves as a reload.
        grid.setDataSource(&source);
    }
    QPoint centerOf(const IndexPath& p)
    {
        // rectForItem() is in content coordinates and mouse events need viewport coordinates, so
        // the scroll offset comes off. A cell with top 70 and height 200 has its centre at y 169;
        // scrolled down by 100 it is clicked at 69. The cell has to be on screen, or the point
        // falls outside the viewport.
        return grid.rectForItem(p).center() - QPoint(0, grid.verticalScrollBar()->value());
    }
    void click(const IndexPath& p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, mods, centerOf(p));
    }
    // Members are destroyed in reverse order: the grid goes before the source it points to, and
    // the folder goes last.
    testutil::TempFolder folder;
    FixedSource source;
    PhotoGridView grid;
};

} // namespace

TEST_F(PhotoGridViewTest, FlowLayoutPlacesHeadersAndRows)
{
    load({5, 0, 2});
    const int width = grid.viewport()->width();
    // Columns that fit: (width - 40 + 10) / 210.
    const int columns = (width - 40 + 10) / 210;
    // The sums rest on insets of 20 left and right and a gap of 10 between cells. A viewport 1000
    // wide gives 970 / 210 = 4 columns, so the five photos of section 0 wrap and {0, columns}
    // exists.
    ASSERT_GE(columns, 2);
    EXPECT_EQ(grid.rectForHeader(0), QRect(0, 0, width, 40));
    EXPECT_EQ(grid.rectForItem({0, 0}).topLeft(), QPoint(20, 40 + 30));
    EXPECT_EQ(grid.rectForItem({0, 0}).size(), QSize(200, 200));
    // Rounds up: 5 photos in 4 columns make (5 + 3) / 4 = 2 rows.
    const int rows0 = (5 + columns - 1) / columns;
    // Header 40, upper inset 30, the rows at 210 each less the gap after the last one, then the
    // lower inset 30. Two rows give 40 + 30 + 420 - 10 + 30 = 510.
    const int top1 = 40 + 30 + rows0 * 210 - 10 + 30;
    EXPECT_EQ(grid.rectForHeader(1).top(), top1);
    EXPECT_EQ(grid.rectForHeader(2).top(), top1 + 40 + 60) << "an empty section keeps its header and insets";
    EXPECT_EQ(grid.rectForItem({0, columns}).top(), 40 + 30 + 210) << "the row wraps";
    // Places that do not exist give a null rectangle: a photo in an empty section, and an index
    // equal to the section's count.
    EXPECT_TRUE(grid.rectForItem({1, 0}).isNull());
    EXPECT_TRUE(grid.rectForItem({0, 5}).isNull());

    // A larger cell size gives fewer columns.
    source.size = QSizeF(600, 600);
    grid.reloadData();
    // At width 1000 this is 970 / 610 = 1 column, so the second photo starts a new row at 40 + 30
    // + 610 = 680. The max() stands for the rule that even a cell wider than the viewport gets one
    // column.
    const int bigColumns = std::max(1, (width - 40 + 10) / 610);
    EXPECT_EQ(grid.rectForItem({0, 1}).top(), 40 + 30 + (bigColumns >= 2 ? 0 : 610));
    EXPECT_EQ(grid.rectForItem({0, 1}).size(), QSize(600, 600));
}

TEST_F(PhotoGridViewTest, OnlyCellsOnScreenExist)
{
    load({4000, 3000, 3000});
    const QList<IndexPath> visible = grid.indexPathsForVisibleItems();
    ASSERT_FALSE(visible.isEmpty());
    // A grid of 1000 x 700 holds four columns and three or four rows, so about 16 cells; the limit
    // is loose on purpose and still far below the 10000 photos.
    EXPECT_LT(visible.size(), 60);
    EXPECT_EQ(visible.first(), (IndexPath{0, 0}));
    EXPECT_EQ(grid.visibleSections(), QList<int>{0});
    EXPECT_LT(source.configuredItems, 400) << "cells are filled only for the screen and its neighbourhood";

    // Scrolling to the end shows the last photo and the header of its section.
    grid.scrollToItem({2, 2999}, PhotoGridView::ScrollPosition::Bottom);
    EXPECT_NE(grid.itemAtIndexPath({2, 2999}), nullptr);
    EXPECT_EQ(grid.itemAtIndexPath({0, 0}), nullptr);
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1. The lower
    // edge of the cell must meet the lower edge of the viewport exactly.
    EXPECT_EQ(grid.rectForItem({2, 2999}).bottom() + 1 - grid.verticalScrollBar()->value(), grid.viewport()->height());
}

TEST_F(PhotoGridViewTest, ClicksSelectLikeAGrid)
{
    // Each section fits in one row, the second ending at y 570, so both can be clicked without
    // scrolling.
    load({3, 4});
    click({0, 1});
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}}));
    ASSERT_NE(grid.itemAtIndexPath({0, 1}), nullptr);
    EXPECT_TRUE(grid.itemAtIndexPath({0, 1})->isSelected());
    // A border of 5 marks a selected cell, a border of 0 an unselected one.
    EXPECT_EQ(grid.itemAtIndexPath({0, 1})->borderWidth(), 5.0);

    // Shift extends from the last clicked cell across the section border.
    click({1, 1}, Qt::ShiftModifier);
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}, {0, 2}, {1, 0}, {1, 1}}));

    // Control adds and removes single cells.
    click({1, 3}, Qt::ControlModifier);
    EXPECT_EQ(grid.selectionIndexPaths().size(), 5);
    click({1, 3}, Qt::ControlModifier);
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}, {0, 2}, {1, 0}, {1, 1}}));
    EXPECT_EQ(grid.itemAtIndexPath({1, 3})->borderWidth(), 0.0);

    // A plain click keeps only that cell; its neighbours lose their border.
    click({0, 0});
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 0}}));
    EXPECT_EQ(grid.itemAtIndexPath({1, 1})->borderWidth(), 0.0);
    // The four cells are reported in a single call, and {0, 0} is not among them because it was
    // not selected before the click.
    EXPECT_EQ(source.deselected.back(), (QSet<IndexPath>{{0, 1}, {0, 2}, {1, 0}, {1, 1}}));

    // A click on empty space clears the selection.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(grid.selectionIndexPaths().isEmpty());

    grid.selectAll();
    EXPECT_EQ(grid.selectionIndexPaths().size(), 7);
    // A reload drops selected places that no longer exist.
    source.counts = {3, 1};
    grid.reloadData();
    // Of the 7 selected places {1, 1}, {1, 2} and {1, 3} are gone, which leaves 3 + 1 = 4.
    EXPECT_EQ(grid.selectionIndexPaths().size(), 4);
}

TEST_F(PhotoGridViewTest, DeselectAllClearsEveryCellAndCtrlAToggles)
{
    // 6 + 9 + 4 = 19 photos take more height than the grid has, so part of the selection has no
    // cell on screen.
    load({6, 9, 4});
    QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid.selectionIndexPaths().size(), 19);
    grid.deselectAll();
    EXPECT_TRUE(grid.selectionIndexPaths().isEmpty());
    // This loop sees just the cells on screen; the size of the reported set below covers the
    // photos further down.
    for (const IndexPath& p : grid.indexPathsForVisibleItems())
        EXPECT_FALSE(grid.itemAtIndexPath(p)->isSelected()) << p.toString().toStdString();
    EXPECT_EQ(source.deselected.back().size(), 19) << "the delegate hears of every cell";

    QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(grid.selectionIndexPaths().isEmpty()) << "everything marked: Ctrl+A marks nothing";
}

TEST_F(PhotoGridViewTest, APressOnAMarkedCellKeepsTheMarksForADrag)
{
    load({3, 4});
    click({0, 1});
    click({1, 2}, Qt::ControlModifier);
    // The press leaves both marks in place. Narrowing the selection to the pressed cell waits for
    // the release, when it is known that no drag took place; clearing on the press would leave a
    // drag with one photo.
    QTest::mousePress(grid.viewport(), Qt::LeftButton, Qt::NoModifier, centerOf({0, 1}));
    EXPECT_EQ(grid.selectionIndexPaths().size(), 2) << "a drag may start from here";
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, Qt::NoModifier, centerOf({0, 1}));
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}})) << "without a drag it was a plain click";
}

TEST_F(PhotoGridViewTest, ShiftRangeSkipsEmptySections)
{
    // Empty sections take 100 pixels each, so the row of section 3 starts at 570 and its centre is
    // at y 669, just inside a grid 700 high. Larger sections here would push the cells below the
    // screen and out of reach of click().
    load({2, 0, 0, 3});
    click({0, 1});
    click({3, 1}, Qt::ShiftModifier);
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}, {3, 0}, {3, 1}}));
    // And backwards.
    click({3, 2});
    // The plain click before this one moved the start of the range to {3, 2}. Going back to {0, 0}
    // then takes in 3 + 2 = 5 photos.
    click({0, 0}, Qt::ShiftModifier);
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}}));
}

namespace {
// Receives the URLs that would otherwise go to the desktop. QDesktopServices calls its handler by
// slot name, so the class needs Q_OBJECT and the .moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // The name must match the string given to setUrlHandler(), and the slot must take a single
    // QUrl.
    void open(const QUrl& url) { opened.push_back(url); }
};
} // namespace

TEST_F(PhotoGridViewTest, DoubleClickOpensThePhoto)
{
    UrlCatcher catcher;
    // From here on file URLs reach the catcher and no outside program is started.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    load({3});
    const QPoint at = centerOf({0, 2});
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Exactly one URL: the presses that belong to a double-click must not open the photo once
    // more. The ASSERT also guards first() on an empty list.
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl::fromLocalFile(folder.filePath("s0_2.jpg")));

    // A single click opens nothing; the press of a third click selects like a single one.
    catcher.opened.clear();
    click({0, 1});
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}}));

    // Double click on a cell without photo does nothing.
    CollectionViewItem empty;
    // The argument is the click count and the result tells whether the cell took the click as its
    // own. A count of 2 is taken even with no photo to open, while 1 and 3 are left to the grid's
    // selection.
    EXPECT_TRUE(empty.mouseDown(2));
    EXPECT_FALSE(empty.mouseDown(1));
    EXPECT_FALSE(empty.mouseDown(3));
    EXPECT_TRUE(catcher.opened.isEmpty());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// The grid from the keyboard as any file grid: arrows move the selection
// (up and down by rows, across sections), Shift extends it from where it
// started, Home and End go to the ends, the page keys a screenful of rows;
// the selected photo comes into view, and Return opens it as a double-click.
TEST_F(PhotoGridViewTest, KeysMoveAndExtendTheSelection)
{
    // A width of 950 gives (950 - 30) / 210 = 4 columns and leaves room for a scroll bar without
    // losing one.
    grid.resize(950, 700);
    load({6, 2, 7});
    // With four columns {0, 3} ends the first row and {0, 4} starts the second, 210 further down.
    const int columns = grid.rectForItem({0, 4}).top() > grid.rectForItem({0, 3}).top() ? 4 : -1;
    ASSERT_EQ(columns, 4) << "the table below is laid out for rows of four";
    ASSERT_EQ(grid.viewport()->height() / 210, 3) << "and a page of three rows";
    grid.setFocus();
    using Set = QSet<IndexPath>;
    // Both ends are included: range(2, 1, 2) is {2, 1} and {2, 2}. Ranges are joined with +, the
    // union of two QSets.
    const auto range = [](int section, int from, int to) {
        Set out;
        for (int i = from; i <= to; ++i)
            out.insert({section, i});
        return out;
    };
    // The steps run one after another on the same grid, and each starts from the selection,
    // keyboard position and anchor left by the one before. Adding or removing a step therefore
    // changes what later ones must expect.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        // The whole selection after the key, not just the photo moved to. After Up to {2, 2},
        // Shift+Down reaches {2, 6} and selects 2 to 6; Shift+Left shrinks that to 2 to 5;
        // Shift+Up goes to {2, 1}, so the range turns round the anchor {2, 2} and becomes 1 to 2.
        Set selected;
    };
    // Section 0: 0 1 2 3 / 4 5; section 1: 0 1; section 2: 0 1 2 3 / 4 5 6.
    const Step steps[] = {
        {Qt::Key_Down, Qt::NoModifier, {{0, 0}}}, // nothing selected: the first photo
        {Qt::Key_Right, Qt::NoModifier, {{0, 1}}},
        {Qt::Key_Down, Qt::NoModifier, {{0, 5}}},
        {Qt::Key_Down, Qt::NoModifier, {{1, 1}}}, // into the next section, same column
        {Qt::Key_Down, Qt::NoModifier, {{2, 1}}},
        {Qt::Key_Up, Qt::NoModifier, {{1, 1}}},
        {Qt::Key_Up, Qt::NoModifier, {{0, 5}}}, // the last row of the section above
        {Qt::Key_Left, Qt::NoModifier, {{0, 4}}},
        {Qt::Key_Left, Qt::NoModifier, {{0, 3}}}, // back over the row's start
        {Qt::Key_Right, Qt::NoModifier, {{0, 4}}},
        {Qt::Key_End, Qt::NoModifier, {{2, 6}}},
        {Qt::Key_Right, Qt::NoModifier, {{2, 6}}}, // nothing beyond the last photo
        {Qt::Key_Up, Qt::NoModifier, {{2, 2}}},
        {Qt::Key_Down, Qt::ShiftModifier, range(2, 2, 6)},
        {Qt::Key_Left, Qt::ShiftModifier, range(2, 2, 5)},
        {Qt::Key_Up, Qt::ShiftModifier, range(2, 1, 2)}, // back past the anchor
        {Qt::Key_Up, Qt::ShiftModifier, range(1, 1, 1) + range(2, 0, 2)},
        {Qt::Key_Home, Qt::NoModifier, {{0, 0}}},
        {Qt::Key_Up, Qt::NoModifier, {{0, 0}}}, // nothing above the first row
        {Qt::Key_End, Qt::ShiftModifier, range(0, 0, 5) + range(1, 0, 1) + range(2, 0, 6)},
        {Qt::Key_Home, Qt::NoModifier, {{0, 0}}},
        {Qt::Key_PageDown, Qt::NoModifier, {{2, 0}}}, // three rows: {0,4}, {1,0}, {2,0}
        {Qt::Key_PageUp, Qt::ShiftModifier, range(0, 0, 5) + range(1, 0, 1) + range(2, 0, 0)},
    };
    int n = 0;
    for (const Step& step : steps) {
        // Numbers the steps from 1 in failure messages, as the comparison alone does not say which
        // key was pressed.
        SCOPED_TRACE("step " + std::to_string(++n));
        QTest::keyClick(&grid, step.key, step.mods);
        EXPECT_EQ(grid.selectionIndexPaths(), step.selected);
    }

    // The photo moved to comes into view.
    QTest::keyClick(&grid, Qt::Key_End);
    const QRect last = grid.rectForItem({2, 6});
    const int top = grid.verticalScrollBar()->value();
    // The row of the last photo runs from 1090 to 1289 in the content, below a viewport of about
    // 700, so the scroll bar has to have moved.
    EXPECT_GT(top, 0);
    EXPECT_GE(last.top(), top);
    EXPECT_LE(last.bottom(), top + grid.viewport()->height());

    // Return opens the photo under the keyboard, as a double-click does.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // Up from {2, 6} keeps column 2 and lands on {2, 2}, the photo expected below.
    QTest::keyClick(&grid, Qt::Key_Up);
    QTest::keyClick(&grid, Qt::Key_Return);
    // Unset before the ASSERT, which leaves the test at once when it fails, while the catcher is a
    // local object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl::fromLocalFile(folder.filePath("s2_2.jpg")));
}

TEST_F(PhotoGridViewTest, CellShowsNameWithoutExtension)
{
    CollectionViewItem item;
    PhotoEntry e;
    e.fileName = QStringLiteral("IMG_0001.JPG");
    e.fileurl = folder.filePath(e.fileName);
    item.setImageFile(e);
    EXPECT_EQ(item.text(), QStringLiteral("IMG_0001"));
    // Just the last suffix is cut; the earlier dot belongs to the name.
    e.fileName = QStringLiteral("A1_DSC.0002.jpg");
    item.setImageFile(e);
    EXPECT_EQ(item.text(), QStringLiteral("A1_DSC.0002"));
    // Gives the cell a picture first, so that the check below shows that passing no photo clears
    // the image as well as the text.
    item.setImage(QImage(10, 10, QImage::Format_RGB32));
    item.setImageFile(std::nullopt);
    EXPECT_TRUE(item.text().isEmpty());
    EXPECT_TRUE(item.image().isNull());
}

TEST_F(PhotoGridViewTest, HeaderButtonPostsItsSection)
{
    load({1, 1, 1, 1});
    std::optional<QVariantMap> posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("myCustomId0"), [&](const Notification& n) { posted = n.userInfo; });
    // Each section is 300 high, which puts the fourth header at y 900, below the usual 700. The
    // taller grid brings it on screen so that it has a HeaderView to click.
    grid.resize(1000, 2000);
    HeaderView* header = grid.headerForSection(3);
    ASSERT_NE(header, nullptr);
    QTest::mouseClick(header->ibButton.data(), Qt::LeftButton);
    // The observer writes to a local variable, so it goes before the ASSERT below can end the
    // test.
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(posted);
    // The section number travels as text, and the title is the one FixedSource wrote into the
    // header.
    EXPECT_EQ(posted->value("sectionid"), QVariant(QStringLiteral("3")));
    EXPECT_EQ(posted->value("command"), QVariant(QStringLiteral("dosomething")));
    EXPECT_EQ(posted->value("title"), QVariant(QStringLiteral("section 3")));
}

TEST_F(PhotoGridViewTest, ThumbnailsArriveForCellsOnScreen)
{
    // Real photos for the first cells; the rest of the names do not exist.
    for (int i = 0; i < 3; ++i)
        writeJpeg(folder.path(), QStringLiteral("s0_%1.jpg").arg(i), static_cast<std::uint32_t>(i + 1), 640, 480);
    // Set up before load(), so a signal sent while loading is counted too.
    QSignalSpy complete(&grid, &PhotoGridView::visibleThumbnailsCompleted);
    load({3});
    ASSERT_TRUE(testutil::waitUntil([&] { return grid.visibleThumbnailsComplete(); }, testutil::kLoadedMachineMs));
    for (int i = 0; i < 3; ++i) {
        CollectionViewItem* item = grid.itemAtIndexPath({0, i});
        ASSERT_NE(item, nullptr);
        ASSERT_FALSE(item->image().isNull()) << i;
        // As large as the cell in device pixels, so it stays sharp at any
        // scale factor (the suite runs once more at a scale factor of 2).
        const int longSide = std::max(item->image().width(), item->image().height());
        EXPECT_GE(longSide, static_cast<int>(200 * grid.devicePixelRatioF())) << i;
        EXPECT_LE(longSide, grid.thumbnailLoader().pixelSize()) << i;
        // 640 x 480 is 4:3, so width x 3 must equal height x 4 exactly: 400 x 300 gives 1200 on
        // both sides.
        EXPECT_EQ(item->image().width() * 3, item->image().height() * 4) << "the picture keeps its shape";
    }
    EXPECT_GE(complete.count(), 1);
}

// Photos come and go all day in the hot folder: a reload keeps the
// thumbnails of the photos still shown and lets go of the others.
TEST_F(PhotoGridViewTest, ReloadForgetsThumbnailsOfPhotosThatLeft)
{
    for (int i = 0; i < 3; ++i)
        writeJpeg(folder.path(), QStringLiteral("s0_%1.jpg").arg(i), static_cast<std::uint32_t>(i + 1), 640, 480);
    load({3});
    ASSERT_TRUE(testutil::waitUntil([&] { return grid.visibleThumbnailsComplete(); }, testutil::kLoadedMachineMs));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(grid.thumbnailLoader().isDone(source.entry({0, i})));
    load({1});
    // Checked without another wait, so the thumbnail of the first photo has to have survived the
    // reload.
    EXPECT_TRUE(grid.thumbnailLoader().isDone(source.entry({0, 0})));
    // The files are still on disk; leaving the grid is enough for the loader to forget them.
    EXPECT_FALSE(grid.thumbnailLoader().isDone(source.entry({0, 1})));
    EXPECT_FALSE(grid.thumbnailLoader().isDone(source.entry({0, 2})));
}

TEST_F(PhotoGridViewTest, LoaderDropsWorkForPhotosNoLongerWanted)
{
    // The image maker below runs on the loader's side and shares these with the test: the counter
    // is atomic and the list is guarded by the mutex. They are declared before the loader and so
    // outlive it.
    std::atomic<int> made{0};
    std::mutex m;
    QStringList madePaths;
    // The maker replaces decoding, so the paths need not exist. Its pause of 20 ms keeps the first
    // calls busy while the list of wanted photos is exchanged.
    ThumbnailLoader loader(nullptr, [&](const QString& path, int) {
        QThread::msleep(20);
        std::lock_guard lock(m);
        madePaths << path;
        ++made;
        return QImage(4, 3, QImage::Format_RGB32);
    }, 1);
    QList<PhotoEntry> far;
    for (int i = 0; i < 50; ++i) {
        PhotoEntry e;
        e.fileurl = QStringLiteral("/far/%1.jpg").arg(i);
        far << e;
    }
    loader.setWanted(far);
    PhotoEntry near;
    near.fileurl = QStringLiteral("/near.jpg");
    // Follows the first setWanted() with no wait, and replaces that list instead of adding to it.
    loader.setWanted({near});
    ASSERT_TRUE(testutil::waitUntil([&] { return loader.isDone(near); }, testutil::kLoadedMachineMs));
    // The near photo may be done while another is still in work; the count is read once nothing is
    // running.
    loader.waitForIdle();
    EXPECT_LE(made.load(), 3) << "at most the photos already started before the change";
    EXPECT_FALSE(loader.cached(near).isNull());
}

#include "PhotoGridViewTest.moc"
