/*
 * Runs the ViewController against temporary folders and checks its section headers, refreshing,
 * selection, zoom, window title, keyboard use and start-up. Refreshing is asynchronous: a test
 * changes files or pathtophotos, asks for a refresh, waits for the refreshed signal and only then
 * reads the grid. started() first lets the controller finish its own start-up, which sets a folder
 * of its own, and then switches to the test's folder. Preferences and the notification center are
 * shared by the whole process, so the fixture resets the preferences and tests remove their
 * observers. A few tests call the static helpers for titles, zoom steps and scrolling directly.
 */
#include "browser/ViewController.h"

#include "BrowserTestSupport.h"
#include "FocusOrder.h"
#include "TestUtil.h"
#include "core/CommandNotifications.h"
#include "core/WindowRequests.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <set>
#include <thread>

using namespace browsertest;

namespace {

class ViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetPreferences();
        // The section and item numbers in the tests count on this order; with another sorting {0,
        // 0} would be a different photo.
        sortByNameAscending();
    }
    // A content controller whose start-up has run and shows `path`.
    std::unique_ptr<ViewController> started(const QString& path)
    {
        auto vc = std::make_unique<ViewController>();
        // Tall enough for three sections of one row, as headerTitles() reads just the headers on
        // screen.
        vc->resize(1000, 1300);
        vc->show();
        QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
        // Start-up must be over before the path is set: it writes pathtophotos itself, and its
        // refresh would otherwise be taken for the one asked for below. This is an EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
        vc->pathtophotos = path;
        refresh(*vc);
        return vc;
    }
    void refresh(ViewController& vc)
    {
        // The spy is made before the request so that the signal cannot slip by.
        // refreshAllSections() returns with the work still queued, and the wait lets it run.
        QSignalSpy refreshed(&vc, &ViewController::refreshed);
        vc.refreshAllSections();
        EXPECT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
    }
    // Gives one text per visible section, title and count together, such as "ID[1] = C3 | 1
    // Item(s)". Sections scrolled off the screen are left out.
    QStringList headerTitles(ViewController& vc)
    {
        QStringList out;
        for (int s : vc.collectionView->visibleSections())
            out << vc.collectionView->headerForSection(s)->sectionTitle->text() + QStringLiteral(" | ")
                       + vc.collectionView->headerForSection(s)->imageCount->text();
        return out;
    }
    testutil::TempFolder folder;
};

} // namespace

TEST_F(ViewControllerTest, HeaderTexts)
{
    struct Case {
        int section;
        // No code at all gives "Unknown!", while "?originalFileName?" is a code like others and is
        // shown as it stands.
        std::optional<QString> code;
        // When set, the title is empty whatever the code says.
        bool single;
        QString expected;
    };
    const std::vector<Case> cases = {
        {3, QStringLiteral("A1:B2"), false, QStringLiteral("ID[3] = A1/B2")},
        {3, std::nullopt, false, QStringLiteral("ID[3] = Unknown!")},
        {0, QStringLiteral("  X7\n"), false, QStringLiteral("ID[0] = X7")},
        {1, QStringLiteral("?originalFileName?"), false, QStringLiteral("ID[1] = ?originalFileName?")},
        {0, QStringLiteral("singleMode"), true, QString()},
    };
    // A colon in the code is shown as a slash and white space around the code is trimmed: "A1:B2"
    // becomes "A1/B2" and "  X7\n" becomes "X7".
    for (const Case& c : cases)
        EXPECT_EQ(ViewController::headerTitle(c.section, c.code, c.single), c.expected) << c.expected.toStdString();
    EXPECT_EQ(ViewController::headerCount(57), QStringLiteral("57 Item(s)"));
    EXPECT_EQ(ViewController::headerCount(0), QStringLiteral("0 Item(s)"));
}

TEST_F(ViewControllerTest, GridShowsSectionsOfTheFolderAndTheirHeaders)
{
    // The code is the part before the underscore, so the first two files share section "A1:B2".
    // "IMG0009.jpg" has no underscore and comes under "?originalFileName?".
    touch(folder.path(), "A1:B2_x.jpg");
    touch(folder.path(), "A1:B2_y.jpg");
    touch(folder.path(), "C3_z.jpg");
    touch(folder.path(), "IMG0009.jpg");
    auto vc = started(folder.path());
    EXPECT_EQ(vc->collectionView->numberOfSections(), 3);
    EXPECT_EQ(headerTitles(*vc), (QStringList{"ID[0] = A1/B2 | 2 Item(s)", "ID[1] = C3 | 1 Item(s)",
                                              "ID[2] = ?originalFileName? | 1 Item(s)"}));
    EXPECT_EQ(vc->collectionView->headerForSection(1)->sectionid, 1);
    ASSERT_NE(vc->collectionView->itemAtIndexPath({2, 0}), nullptr);
    EXPECT_EQ(vc->collectionView->itemAtIndexPath({2, 0})->text(), QStringLiteral("IMG0009"));

    // The section button off: one section with an empty title.
    QTest::mouseClick(qobject_cast<QPushButton*>(vc->ibShowHideButton.data()), Qt::LeftButton);
    // The click returns before the sections are rebuilt, so the number is polled.
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->numberOfSections() == 1; }, testutil::kLoadedMachineMs));
    // The same photos in one section: 2 + 1 + 1 = 4.
    EXPECT_EQ(headerTitles(*vc), QStringList{" | 4 Item(s)"});
    // A refresh keeps the mode; the button on brings the sections back.
    refresh(*vc);
    EXPECT_EQ(vc->collectionView->numberOfSections(), 1);
    QTest::mouseClick(qobject_cast<QPushButton*>(vc->ibShowHideButton.data()), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->numberOfSections() == 3; }, testutil::kLoadedMachineMs));
}

TEST_F(ViewControllerTest, RefreshClearsTheSelectionAndShowsNewFiles)
{
    touch(folder.path(), "A_1.jpg");
    auto vc = started(folder.path());
    vc->collectionView->selectAll();
    ASSERT_EQ(vc->collectionView->selectionIndexPaths().size(), 1);
    touch(folder.path(), "B_2.jpg");
    vc->refreshAllSections();
    // No events have run since the call, so the grid must still show the old contents.
    EXPECT_EQ(vc->collectionView->numberOfSections(), 1) << "the refresh is queued, also from the main thread";
    // Two refreshes may now be pending. B_2.jpg was on disk before either was asked for, so it
    // does not matter which one ends the wait.
    refresh(*vc);
    EXPECT_EQ(vc->collectionView->numberOfSections(), 2);
    EXPECT_TRUE(vc->collectionView->selectionIndexPaths().isEmpty());
}

// A pass reloads the grid while the operator has photos selected: a photo
// comes in ahead of them and one selected photo is given another code. The
// photos still there stay selected under their new names and places, and
// the keyboard (Alt+A's section) stays on the photo it stood on.
TEST_F(ViewControllerTest, AnAutomaticReloadKeepsTheSelectedPhotosWhereverTheyMoved)
{
    touch(folder.path(), "K5_DSC_0002.jpg");
    touch(folder.path(), "K5_DSC_0003.jpg");
    touch(folder.path(), "K5_DSC_0004.jpg");
    touch(folder.path(), "K5_DSC_0005.jpg");
    auto vc = started(folder.path());
    PhotoGridView& grid = *vc->collectionView;
    // In name order the photos 0002 to 0005 are items 0 to 3; the test selects 0003 and 0005.
    ASSERT_EQ(grid.numberOfItemsInSection(0), 4);
    ASSERT_NE(grid.itemAtIndexPath({0, 1}), nullptr);
    const QPoint at = grid.rectForItem({0, 1}).center() - QPoint(grid.horizontalScrollBar()->value(),
                                                                 grid.verticalScrollBar()->value());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}}));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid.rectForItem({0, 3}).center() - QPoint(grid.horizontalScrollBar()->value(),
                                                                 grid.verticalScrollBar()->value()));
    ASSERT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{0, 1}, {0, 3}}));
    // The keyboard stands on the cell clicked last, which is the photo about to be recoded.
    ASSERT_EQ(grid.keyboardItem(), (IndexPath{0, 3}));

    // The pass: a photo ahead of the others, a selected one recoded, one gone.
    touch(folder.path(), "A1_DSC_0001.jpg");
    // The new name differs just in the code before the first underscore, so the photo moves from
    // section K5 to a section of its own.
    ASSERT_TRUE(QFile::rename(folder.filePath("K5_DSC_0005.jpg"), folder.filePath("M7_DSC_0005.jpg")));
    ASSERT_TRUE(QFile::remove(folder.filePath("K5_DSC_0002.jpg")));
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    // Sent as the notification, because this is the way that keeps the selection;
    // refreshAllSections() clears it, as the end of the test shows.
    NotificationCenter::defaultCenter().post(CommandName::myRefreshId, RefreshRequest{}.toUserInfo());
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }));

    // A1_DSC_0001 | K5_DSC_0003 K5_DSC_0004 | M7_DSC_0005
    ASSERT_EQ(grid.numberOfSections(), 3);
    // 0003 moved up to the front of its section because 0002 is gone, and that section became
    // number 1 because A1 now comes first. 0005 is alone in section 2.
    EXPECT_EQ(grid.selectionIndexPaths(), (QSet<IndexPath>{{1, 0}, {2, 0}}));
    EXPECT_EQ(grid.keyboardItem(), (IndexPath{2, 0}));
    EXPECT_EQ(grid.keyboardSection(), 2);

    // The refresh the operator asks for still starts afresh.
    refresh(*vc);
    EXPECT_TRUE(grid.selectionIndexPaths().isEmpty());
}

TEST_F(ViewControllerTest, ZoomStaysWithinItsBounds)
{
    double s = 1.0;
    // Segment 0 makes the cells smaller by 0.02 a step. Twelve steps from 1.0 give 0.76; the
    // thirteenth would give 0.74 but is held at 0.75.
    for (int i = 0; i < 13; ++i)
        s = ViewController::nextScaleFactor(s, 0);
    EXPECT_NEAR(s, 0.75, 1e-9);
    EXPECT_EQ(ViewController::nextScaleFactor(s, 0), cMinScaleFactor);
    s = 1.0;
    // Segment 2 adds 0.02 a step: 99 steps give 2.98, still below 3.0, and the next one reaches
    // the upper bound, where further steps change nothing.
    for (int i = 0; i < 99; ++i)
        s = ViewController::nextScaleFactor(s, 2);
    EXPECT_LT(s, 3.0);
    s = ViewController::nextScaleFactor(s, 2);
    EXPECT_EQ(s, cMaxScaleFactor);
    EXPECT_EQ(ViewController::nextScaleFactor(s, 2), cMaxScaleFactor);
    // Segment 1 goes straight back to 1.0 from any factor, and the numbers -1 and 3, which are no
    // segments, leave the factor alone.
    EXPECT_EQ(ViewController::nextScaleFactor(2.34, 1), 1.0);
    EXPECT_EQ(ViewController::nextScaleFactor(2.34, -1), 2.34);
    EXPECT_EQ(ViewController::nextScaleFactor(2.34, 3), 2.34);

    // Through the control: each press redraws with cells of 200 x factor.
    touch(folder.path(), "A_1.jpg");
    auto vc = started(folder.path());
    for (int i = 0; i < 5; ++i)
        vc->ibZoomControl->clickSegment(2);
    // Five steps give a factor of 1.1, and 200 x 1.1 = 220.
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->rectForItem({0, 0}).width() == 220; }, testutil::kLoadedMachineMs));
    vc->ibZoomControl->clickSegment(1);
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->rectForItem({0, 0}).width() == 200; }, testutil::kLoadedMachineMs));
    // A sender that is not the zoom control changes nothing.
    QPushButton other;
    vc->doSegmentedContrl(&other);
    // Gives a change that was queued by mistake the chance to run before the factor is checked.
    browsertest::settle();
    EXPECT_EQ(vc->itemScaleFactor, 1.0);
}

TEST_F(ViewControllerTest, WorkingQueueIsMadeOnceForAllThreads)
{
    // Each thread writes its own slot and the vector is not resized meanwhile, so the slots need
    // no lock.
    std::vector<DispatchQueuePtr> seen(8);
    std::vector<std::thread> threads;
    // i is captured by value; by reference the threads would read a loop variable that moves on.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ViewController::getWorkingQueue(); });
    // The slots may be read only after the joins, which make the threads' writes visible here.
    for (auto& t : threads)
        t.join();
    for (const auto& q : seen)
        EXPECT_EQ(q, seen.front());
    EXPECT_EQ(seen.front()->label(), QStringLiteral("com.vandrel.orvo.pebblewax.decodequeue"));
    EXPECT_TRUE(seen.front()->isSerial());
    // Both getters hand out the same queue, so notification work and working-queue jobs run one at
    // a time in a single order.
    EXPECT_EQ(ViewController::notificationqueue(), seen.front());
}

TEST_F(ViewControllerTest, ScrollToBottomOnlyWithSeveralSections)
{
    // A bare source for layout alone: the cells stay unfilled, as the test reads nothing but
    // positions.
    struct Source : PhotoGridDataSource {
        std::vector<int> counts;
        int numberOfSections(PhotoGridView&) override { return static_cast<int>(counts.size()); }
        int numberOfItemsInSection(PhotoGridView&, int s) override { return counts.at(static_cast<size_t>(s)); }
        void configureItem(PhotoGridView&, CollectionViewItem&, const IndexPath&) override {}
        void configureHeader(PhotoGridView&, HeaderView&, int) override {}
        QSizeF sizeForItem(PhotoGridView&) override { return {200, 200}; }
    } source;
    PhotoGridView grid;
    grid.resize(800, 600);
    grid.show();
    struct Case {
        std::vector<int> counts;
        bool scrolls;
    };
    // One section does not scroll however long it is. With {300, 0} the last section has no photo
    // to scroll to. With {1, 2} the last row ends at y 570 and is already on screen in a grid 600
    // high.
    const std::vector<Case> cases = {{{5000}, false}, {{300, 300}, true}, {{300, 0}, false}, {{1, 2}, false}};
    for (const Case& c : cases) {
        source.counts = c.counts;
        grid.setDataSource(&source);
        // The grid is reused for the cases, so the offset left by the one before has to go first.
        grid.verticalScrollBar()->setValue(0);
        ViewController::scrollToBottom(&grid);
        if (c.scrolls) {
            const int last = static_cast<int>(c.counts.size()) - 1;
            const QRect r = grid.rectForItem({last, c.counts.back() - 1});
            // The last photo's lower edge sits on the viewport's lower edge; + 1 because bottom()
            // is the last pixel inside.
            EXPECT_EQ(grid.verticalScrollBar()->value(), r.bottom() + 1 - grid.viewport()->height());
        } else {
            EXPECT_EQ(grid.verticalScrollBar()->value(), 0) << c.counts.size();
        }
    }
    // Detaches the source at the end, before the two objects are destroyed.
    grid.setDataSource(nullptr);
}

TEST_F(ViewControllerTest, StartUpShowsTheValidatedSourceFolderElseTheFactoryOne)
{
    UserDefaults& d = UserDefaults::standard();
    // These keys hold the outcome of an earlier validation. They are removed before each case, so
    // that one does not start from the folder of the last, and once more at the end.
    const QStringList sourceKeys = {cPrefSourcePath, cPrefSourcePathAliasData, cPrefSourcePathIsValid};
    // A plain file where a folder would be needed: nothing can be created below it, so
    // "plain-file/photos" can never become a valid source.
    const QString blocker = testutil::writeFile(folder.filePath("plain-file"), "x") ? folder.filePath("plain-file") : QString();
    struct Case {
        const char* name;
        // Without a value no source path is stored, and start-up has to fall back on the factory
        // path.
        std::optional<QString> storedSource;
        QString expected;
    };
    const std::vector<Case> cases = {
        // Nothing stored: the validation makes and stores the factory folder.
        {"validated factory folder", std::nullopt, QDir::homePath() + QStringLiteral("/Pictures/Pebblewax/Source")},
        {"validated stored folder", folder.path(), folder.path()},
        // A folder that cannot exist (below a plain file) does not validate:
        // the factory path text is shown, never a folder of our own choice.
        {"source does not validate", blocker + QStringLiteral("/photos"), QDir::homePath() + QStringLiteral("/factory-source")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : sourceKeys)
            d.removeObjectForKey(key);
        // With a stored source the factory path is a different folder, so the result tells which
        // of the two was taken. The leading "~" comes out as the home folder in the expected path.
        d.setString(cPrefSourcePathFactory, c.storedSource ? QStringLiteral("~/factory-source") : QStringLiteral("~/Pictures/Pebblewax/Source"));
        if (c.storedSource)
            d.setString(cPrefSourcePath, *c.storedSource);
        // A new controller for each case, because the source folder is picked during start-up.
        ViewController vc;
        // The constructor just sets a starting value; the real folder is found once the event loop
        // runs in the wait below.
        EXPECT_EQ(vc.pathtophotos, ViewController::cInitialPathToPhotos);
        QSignalSpy refreshed(&vc, &ViewController::refreshed);
        ASSERT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
        EXPECT_EQ(vc.pathtophotos, c.expected);
    }
    for (const QString& key : sourceKeys)
        d.removeObjectForKey(key);
}

TEST_F(ViewControllerTest, StartUpBlinksTheHotFolderField)
{
    ViewController vc;
    QSignalSpy refreshed(&vc, &ViewController::refreshed);
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
    ASSERT_TRUE(vc.ibHotFolderTextfield);
    EXPECT_EQ(vc.ibHotFolderTextfield->objectName().toLower(), ViewController::cHotFolderTextFieldIdentifier);
    // The blink is done with a graphics effect on the field, so the effect being set is the sign
    // of it. It is polled because it may come after the refreshed signal.
    ASSERT_TRUE(testutil::waitUntil([&] { return vc.ibHotFolderTextfield->graphicsEffect() != nullptr; }, testutil::kLoadedMachineMs));
}

TEST_F(ViewControllerTest, WithoutAFolderThePreferencesAreRequested)
{
    // The delay is shared by the whole process: it is saved, shortened for this test and put back
    // at the end.
    const double delay = BrowserTimings::openPrefsDelay;
    BrowserTimings::openPrefsDelay = 0.05;
    int requests = 0;
    // The observer counts into a local variable and has to be removed before the test returns.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("myOpenPrefId"), [&](const Notification& n) {
            ++requests;
            EXPECT_EQ(n.userInfo.value_or(QVariantMap{}).value("command"), QVariant(QStringLiteral("openpref")));
        });
    touch(folder.path(), "A_1.jpg");
    auto vc = started(folder.path());
    // An empty path means that no folder is known. The refresh still ends with its signal, on
    // which refresh() relies, but reads nothing.
    vc->pathtophotos.clear();
    refresh(*vc);
    EXPECT_EQ(vc->collectionView->numberOfSections(), 1) << "the previous contents stay";
    EXPECT_EQ(vc->imageDirectoryLoader.numberOfItems(), 1);
    // The request comes after the delay, later than the refreshed signal, and so has its own wait.
    EXPECT_TRUE(testutil::waitUntil([&] { return requests == 1; }, testutil::kLoadedMachineMs));
    NotificationCenter::defaultCenter().removeObserver(token);
    BrowserTimings::openPrefsDelay = delay;
}

TEST_F(ViewControllerTest, WindowTitleComposition)
{
    ViewController vc;
    EXPECT_EQ(vc.formWindowTitle(std::nullopt), QStringLiteral("<UnknownSourceFolderPath> - Pebblewax"));
    // An empty path is treated like a missing one.
    EXPECT_EQ(vc.formWindowTitle(QString()), QStringLiteral("<UnknownSourceFolderPath> - Pebblewax"));
    EXPECT_EQ(vc.formWindowTitle(QStringLiteral("/photos/in")), QStringLiteral("/photos/in - Pebblewax"));
    // Composing a title also stores it in the preferences, so the value found here is that of the
    // latest call.
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefWindowTitle), QStringLiteral("/photos/in - Pebblewax"));
}

// The main window's title names the folder on screen, as composed above,
// and follows the folder when another one is shown.
TEST_F(ViewControllerTest, TheMainWindowsTitleNamesTheFolderShown)
{
    QMainWindow window;
    // setCentralWidget() makes the window the owner, so there is no delete here.
    auto* vc = new ViewController();
    window.setCentralWidget(vc);
    window.show();
    QSignalSpy started(vc, &ViewController::refreshed);
    // Waits for the start-up refresh, which would otherwise set its own folder over the one given
    // below.
    ASSERT_TRUE(testutil::waitUntil([&] { return !started.isEmpty(); }));
    vc->pathtophotos = folder.path();
    refresh(*vc);
    EXPECT_EQ(window.windowTitle(), folder.path() + QStringLiteral(" - Pebblewax"));

    testutil::TempFolder other;
    vc->loadDataForNewFolderWithUrl(other.path());
    // Read with no wait, so the title must be in place when loadDataForNewFolderWithUrl() returns.
    EXPECT_EQ(window.windowTitle(), other.path() + QStringLiteral(" - Pebblewax"));
}

TEST_F(ViewControllerTest, SourceFolderChangeRefreshesOnlyWhenTheFolderDiffers)
{
    UserDefaults& d = UserDefaults::standard();
    const QStringList sourceKeys = {cPrefSourcePath, cPrefSourcePathAliasData, cPrefSourcePathIsValid};
    for (const QString& key : sourceKeys)
        d.removeObjectForKey(key);
    testutil::TempFolder other;
    touch(folder.path(), "A_1.jpg");
    touch(other.path(), "B_1.jpg");
    touch(other.path(), "C_2.jpg");
    auto vc = started(folder.path());
    ASSERT_EQ(vc->imageDirectoryLoader.numberOfItems(), 1);

    // A new source folder, as a folder chooser stores it (path, no bookmark yet).
    d.removeObjectForKey(cPrefSourcePathAliasData);
    d.removeObjectForKey(cPrefSourcePathIsValid);
    d.setString(cPrefSourcePath, other.path());
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    NotificationCenter::defaultCenter().post(QStringLiteral("orvoNotificationChangedSourcePath"));
    // Exactly one refresh for the change. The same spy goes on counting below, where the number
    // must stay 1.
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshed.count() == 1; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(vc->pathtophotos, other.path());
    EXPECT_EQ(vc->collectionView->numberOfSections(), 2);

    // The folder already shown: stored again, no refresh.
    touch(other.path(), "D_3.jpg");
    NotificationCenter::defaultCenter().post(QStringLiteral("orvoNotificationChangedSourcePath"));
    browsertest::settle();
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(vc->collectionView->numberOfSections(), 2);
    for (const QString& key : sourceKeys)
        d.removeObjectForKey(key);
}

TEST_F(ViewControllerTest, ThumbnailsOfTheNextScreenAreReadAhead)
{
    // Numbers are padded to three digits, as in "A_007.jpg", so that order by name is order by
    // number. The shared code A keeps the photos in one section, where item n is photo n.
    for (int i = 0; i < 120; ++i)
        touch(folder.path(), QStringLiteral("A_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    auto vc = started(folder.path());
    PhotoGridView& grid = *vc->collectionView;
    int lastOnScreen = -1;
    // Takes the largest item number on screen; the photo after it is the first one below the
    // screen.
    for (const IndexPath& p : grid.indexPathsForVisibleItems())
        lastOnScreen = std::max(lastOnScreen, p.item);
    ASSERT_GE(lastOnScreen, 0);
    ASSERT_LT(lastOnScreen + 1, 120) << "the folder must be longer than a screen";
    const std::optional<PhotoEntry> below = vc->imageDirectoryLoader.photoForReadAhead({0, lastOnScreen + 1});
    ASSERT_TRUE(below);
    // With no cell for this photo, its thumbnail can come from reading ahead and not from being
    // shown.
    EXPECT_EQ(grid.itemAtIndexPath({0, lastOnScreen + 1}), nullptr);
    EXPECT_TRUE(testutil::waitUntil([&] { return grid.thumbnailLoader().isDone(*below); }, testutil::kLoadedMachineMs))
        << "a photo just below the screen gets its thumbnail before it is scrolled to";
}

// A folder opened right after it was copied: its photos are younger than the
// settle delay and left out at first, and the grid shows them by itself once
// they have settled, without another refresh asked for.
TEST_F(ViewControllerTest, PhotosLeftOutAsTooYoungShowOnceSettled)
{
    UserDefaults& d = UserDefaults::standard();
    // Photos younger than one second are now left out of the folder's contents. Both values are
    // set before the controller starts.
    d.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
    d.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 1.0);
    auto vc = started(folder.path());
    // Created after start-up and right before the refresh, so that both photos are still too young
    // when the folder is read.
    touch(folder.path(), "A_1.jpg");
    touch(folder.path(), "A_2.jpg");
    refresh(*vc);
    ASSERT_EQ(vc->imageDirectoryLoader.numberOfItems(), 0) << "just copied: not settled yet";
    // The test asks for no further refresh here, so the two photos can only appear through the
    // controller looking again by itself.
    EXPECT_TRUE(testutil::waitUntil([&] { return vc->imageDirectoryLoader.numberOfItems() == 2; }, testutil::kLoadedMachineMs))
        << "looked at again once settled";
    EXPECT_EQ(vc->collectionView->numberOfItemsInSection(0), 2);
    // No value means that no photo is waiting any more, and so there is no reason to look again.
    EXPECT_FALSE(vc->imageDirectoryLoader.msUntilLeftOutPhotosSettle().has_value());
}

// The window from the keyboard: F5 refreshes, the zoom keys act as the zoom
// control, and Tab passes through the controls in reading order, the grid last.
TEST_F(ViewControllerTest, KeyboardRefreshZoomAndTabOrder)
{
    touch(folder.path(), "A_1.jpg");
    auto vc = started(folder.path());
    vc->activateWindow();
    // Keyboard shortcuts work in the active window, so the keys are sent only once it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(vc.get()));

    // A new file makes the refresh visible: A and B give two sections.
    touch(folder.path(), "B_2.jpg");
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    QTest::keyClick(vc.get(), Qt::Key_F5);
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(vc->collectionView->numberOfSections(), 2);

    struct Zoom {
        QKeyCombination key;
        // The factor after the key, counted on from the row before: 1.02, 1.04, 1.02, 1.0, 0.98,
        // and then Ctrl+0 goes back to 1.0.
        double expected;
    };
    const Zoom zooms[] = {
        {Qt::CTRL | Qt::Key_Plus, 1.02}, {Qt::CTRL | Qt::Key_Equal, 1.04}, {Qt::CTRL | Qt::Key_Minus, 1.02},
        {Qt::CTRL | Qt::Key_Minus, 1.0},  {Qt::CTRL | Qt::Key_Minus, 0.98}, {Qt::CTRL | Qt::Key_0, 1.0},
    };
    for (const Zoom& z : zooms) {
        QTest::keyClick(vc.get(), z.key.key(), z.key.keyboardModifiers());
        // Compared with a tolerance, since adding and taking off 0.02 repeatedly is not exact in
        // floating point.
        EXPECT_TRUE(testutil::waitUntil([&] { return std::abs(vc->itemScaleFactor - z.expected) < 1e-9; }, testutil::kLoadedMachineMs))
            << QKeySequence(z.key).toString().toStdString() << " gives " << vc->itemScaleFactor;
    }

    // Focus order = reading order: top to bottom by row, left to right in a row.
    const QList<QWidget*> chain = focusorder::tabChain(vc->findChild<QWidget*>(QStringLiteral("segment0")));
    QStringList names;
    for (QWidget* w : chain)
        names << w->objectName();
    const QStringList buttons = {"refreshButton", "deselectAllButton", "openAnotherFolderButton", "decodeButton",
                                 "cardCodesButton", "revertButton", "deleteButton", "finishButton"};
    // Starts at -1, which is also what indexOf() gives for a missing name. A button that is not in
    // the chain therefore fails the check instead of passing unnoticed.
    qsizetype last = -1;
    for (const QString& name : buttons) {
        const qsizetype at = names.indexOf(name);
        EXPECT_GT(at, last) << name.toStdString() << " in " << names.join(QLatin1Char(' ')).toStdString();
        last = at;
    }
    EXPECT_EQ(chain.last(), vc->collectionView.data()) << names.join(QLatin1Char(' ')).toStdString();
    // The list above fixes the order of the named buttons; this compares the full chain with the
    // places of the controls on screen.
    EXPECT_EQ(chain, focusorder::readingOrder(focusorder::tabStops(vc.get())))
        << names.join(QLatin1Char(' ')).toStdString();
}

// Every button of the window has an Alt letter, each letter used once.
TEST_F(ViewControllerTest, EveryButtonHasItsOwnAltLetter)
{
    ViewController vc;
    QSet<QChar> letters;
    // findChildren() also goes into nested widgets, which is why the loop checks for the direct
    // parent.
    for (QPushButton* button : vc.findChildren<QPushButton*>()) {
        if (button->parentWidget() != &vc)
            continue; // the section headers' buttons
        const QString text = button->text();
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        // Stops here when there is no "&": with amp at -1 the next line would take the first
        // letter of the text for the Alt letter.
        ASSERT_GE(amp, 0) << button->objectName().toStdString() << " has no Alt letter";
        // Qt uses the character after "&" as the Alt key. Lower case makes "&R" and "&r" count as
        // the same key.
        const QChar letter = text.at(amp + 1).toLower();
        EXPECT_FALSE(letters.contains(letter)) << "Alt+" << QString(letter).toStdString() << " twice";
        letters.insert(letter);
    }
    // Makes sure that the loop met the window's buttons at all; with none found, the checks inside
    // it would pass without testing anything.
    EXPECT_GE(letters.size(), 9);
}
