// The command hub of the main window: notifications in, sheets and commands out.
#include "CommandsTestSupport.h"

#include "chain/SourceFolderCoordinator.h"
#include "core/FolderPreferences.h"
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include "QtPrinters.h"

using namespace browsertest;
using namespace commandstest;

namespace {

using CommandNotificationsTest = CommandsTest;

// Passing std::nullopt posts the notification with no dictionary at all. The tests below use that
// as a case of its own: a header press then gets a fallback request, and a parked request is
// cleared.
void post(const QString& name, const std::optional<QVariantMap>& info)
{
    NotificationCenter::defaultCenter().post(name, info);
}

// Sorted by name: three sections A, B, C of two photos each.
void makeThreeSections(const QString& folder)
{
    // The letter before the first underscore decides the section, so index paths can be read off
    // the list: {0, 1} is A_DSC_0002.JPG, {1, 0} is B_DSC_0003.JPG and {2, 1} is C_DSC_0006.JPG.
    for (const char* name : {"A_DSC_0001.JPG", "A_DSC_0002.JPG", "B_DSC_0003.JPG", "B_DSC_0004.JPG", "C_DSC_0005.JPG",
                             "C_DSC_0006.JPG"})
        touch(folder, QString::fromLatin1(name));
}

// The section number travels as text, not as an integer. The title is what the alert quotes back,
// and the command value is expected to arrive unchanged in the reassign request.
QVariantMap headerRequest(int section, const QString& title)
{
    return {{CommandKey::title, title},
            {CommandKey::sectionid, QString::number(section)},
            {CommandKey::command, QStringLiteral("dosomething")}};
}

TEST_F(CommandNotificationsTest, HeaderButtonSendsTheSelectedPhotosOfItsSection)
{
    makeThreeSections(folder.path());
    start(folder.path());

    // Photos marked in two sections: the header of one sends only its own.
    selectPaths({{0, 1}, {1, 0}, {1, 1}});
    // The marks are A_DSC_0002, B_DSC_0003 and B_DSC_0004. Section 1 is B, so the two B photos are
    // expected and the marked A photo has to stay out.
    post(CommandName::myCustomId0, headerRequest(1, QStringLiteral("ID[1] = B")));
    ASSERT_TRUE(recorder->waitFor(CommandName::myReassignId));
    // The whole list of names is compared, so an extra command or a second sheet would fail here
    // as well as a wrong order.
    EXPECT_EQ(recorder->names(), (QStringList{CommandName::myCustomId, QStringLiteral("segue:") + SegueId::reassignSheet,
                                              CommandName::myReassignId}))
        << "the sheet is made before its request is posted";
    // The waitFor above has asserted that the request arrived, so there is an event to
    // dereference.
    const Event reassign = *recorder->first(CommandName::myReassignId);
    EXPECT_EQ(reassign.info.value(CommandKey::urlstochange).toStringList(),
              (QStringList{file("B_DSC_0003.JPG"), file("B_DSC_0004.JPG")}));
    // The request carries two lists: the photos to change, two here, and the full sorted folder,
    // which keeps all six whatever is marked.
    EXPECT_EQ(reassign.info.value(CommandKey::fulSortedlUrlList).toStringList().size(), 6);
    EXPECT_EQ(reassign.info.value(CommandKey::command).toString(), QStringLiteral("dosomething"));

    // The header of a third section with none of its photos marked: the alert
    // with that section's title, the selection as it was, no sheet.
    post(CommandName::myCustomId0, headerRequest(2, QStringLiteral("ID[2] = C")));
    // The press on section B raised no alert, so a count of 1 can only come from this press on
    // section C.
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() == 1; }));
    const AlertRequest alert = alerts->requests().front();
    EXPECT_EQ(alert.messageText, QStringLiteral("NOTHING SELECTED INSIDE THIS SECTION"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("You did NOT select any item that is inside this current section=ID[2] = C"));
    EXPECT_EQ(alert.style, AlertStyle::Warning);
    EXPECT_EQ(vc->collectionView->selectionIndexPaths().size(), 3);
    // The one sheet counted is still that of the first press.
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::reassignSheet), 1);

    // Nothing marked among several sections: the same alert.
    vc->collectionView->deselectAll();
    // An empty selection leads to the alert only because the grid has several sections. With a
    // single section the same request takes the whole folder, as the next test shows.
    post(CommandName::myCustomId0, headerRequest(0, QStringLiteral("ID[0] = A")));
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() == 2; }));
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::reassignSheet), 1);

    // A header press without a dictionary becomes the fallback request.
    post(CommandName::myCustomId0, std::nullopt);
    // Each of the four presses so far yields one myCustomId: sections 1, 2 and 0, then the one
    // without a dictionary. The check on the last event also requires that no sheet or reassign
    // request came after the fallback.
    ASSERT_TRUE(testutil::waitUntil([&] { return recorder->count(CommandName::myCustomId) == 4; }));
    EXPECT_EQ(recorder->events().back().info,
              (QVariantMap{{CommandKey::title, QStringLiteral("UnknownSectionTitle")},
                           {CommandKey::sectionid, QStringLiteral("0")},
                           {CommandKey::command, QStringLiteral("dosomethingBAD")}}));
}

TEST_F(CommandNotificationsTest, OneSectionSendsTheWholeFolderWhenNothingIsMarked)
{
    makeThreeSections(folder.path());
    start(folder.path());
    // The button turns the three sections into one. The wait that follows matters: a request
    // posted while the grid still had three sections would meet the "nothing selected" alert
    // instead.
    QTest::mouseClick(qobject_cast<QPushButton*>(vc->ibShowHideButton.data()), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->collectionView->numberOfSections() == 1; }));
    post(CommandName::myCustomId0, headerRequest(0, QString()));
    ASSERT_TRUE(recorder->waitFor(CommandName::myReassignId));
    // Nothing was marked, yet all six photos are sent, and afterwards they are also marked in the
    // grid, so the selection shows what the sheet works on.
    EXPECT_EQ(recorder->first(CommandName::myReassignId)->info.value(CommandKey::urlstochange).toStringList().size(), 6);
    EXPECT_EQ(vc->collectionView->selectionIndexPaths().size(), 6);
}

TEST_F(CommandNotificationsTest, ThePromptGetsTheRequestParkedInThePreferences)
{
    makeThreeSections(folder.path());
    start(folder.path());
    // The standalone edition asks when "prefAlwaysPromptForReassignmentMode"
    // is on, the managed edition when "prefValmoraDisableScan" is.
    UserDefaults::standard().setBool(PrefKey::prefAlwaysPromptForReassignmentMode, true);
    UserDefaults::standard().setBool(PrefKey::prefValmoraDisableScan, true);
    // An old value is planted first, so that the later comparison proves the request replaced what
    // was parked there and was not merged with it.
    UserDefaults::standard().setObject(PrefKey::prefLastUserInfo, QVariantMap{{QStringLiteral("old"), QStringLiteral("x")}});
    selectPaths({{0, 0}});
    const QVariantMap request = headerRequest(0, QStringLiteral("ID[0] = A"));
    post(CommandName::myCustomId0, request);
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("segue:") + SegueId::reassignModePrompt));
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey(PrefKey::prefLastUserInfo), request);
    // The two zero counts mean something only once the queues have run out. Without this, a
    // reassign sheet that was merely late would go unnoticed.
    browsertest::settle();
    EXPECT_EQ(recorder->count(CommandName::myCustomId), 0);
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::reassignSheet), 0);

    // Without a dictionary the parked request is cleared.
    post(CommandName::myCustomId0, std::nullopt);
    // There is no wait before this check, so the parked request has to be gone by the time the
    // post returns.
    EXPECT_FALSE(UserDefaults::standard().hasValue(PrefKey::prefLastUserInfo));
}

TEST_F(CommandNotificationsTest, SelectAllTogglesAndCtrlAReachesIt)
{
    makeThreeSections(folder.path());
    start(folder.path());
    const QVariantMap selectAll{{CommandKey::command, QStringLiteral("selectall")}};
    // One photo of six is marked, which separates "select all unless all are marked" from a toggle
    // that would clear any existing selection.
    selectPaths({{0, 0}});
    post(CommandName::mySelectAll, selectAll);
    EXPECT_EQ(vc->collectionView->selectionIndexPaths().size(), 6) << "some marked: all";
    post(CommandName::mySelectAll, selectAll);
    EXPECT_TRUE(vc->collectionView->selectionIndexPaths().isEmpty()) << "all marked: none";

    // In a window whose menu owns Ctrl+A (as the application's Edit menu
    // does), the key reaches the grid through "mySelectAll".
    QMainWindow window;
    // The pointer is released before the window takes the widget, because setCentralWidget makes
    // the window its owner and a second owner would delete it again. From here on the test reaches
    // the controller through content.
    ViewController* content = vc.release();
    window.setCentralWidget(content);
    vc.reset(); // the window owns the controller now
    QAction* action = window.menuBar()->addMenu(QStringLiteral("Edit"))->addAction(QStringLiteral("Select All"));
    action->setShortcut(QKeySequence::SelectAll);
    // The action posts the same request as above, so the key ends in the same toggle. If the grid
    // also marked everything by itself, the toggle would find all six marked and clear them, and
    // the first count below would fail.
    QObject::connect(action, &QAction::triggered,
                     [&] { post(CommandName::mySelectAll, QVariantMap{{CommandKey::command, QStringLiteral("selectall")}}); });
    window.show();
    window.activateWindow();
    // A menu shortcut fires only in the active window, so the key must not be sent before
    // activation is confirmed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    content->collectionView->setFocus();
    QTest::keyClick(content->collectionView.data(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(content->collectionView->selectionIndexPaths().size(), 6);
    QTest::keyClick(content->collectionView.data(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(content->collectionView->selectionIndexPaths().isEmpty());
}

// A refresh that asks for the folder to be finished (the form the hot-folder
// chain's refresh had) hands it to the source folder's coordinator: the
// validated source folder is transferred, not the folder the window shows,
// and not by the window.
TEST_F(CommandNotificationsTest, RefreshWithAutocopyHandsTheValidatedSourceFolderToTheCoordinator)
{
    testutil::TempFolder source;
    testutil::TempFolder destination;
    touch(source.path(), "A_DSC_0001.JPG");
    // The source folder goes through storeFolder, while the destination is a plain string
    // preference. The coordinator is expected to work from this stored source and not from a path
    // in the notification, which names none.
    ASSERT_TRUE(FolderPreferences::storeFolder(PrefKey::prefSourcePath, source.path(), false));
    UserDefaults::standard().setString(PrefKey::prefDestinationPath, destination.path());
    SourceFolderCoordinator coordinator;
    ViewController::setSourceFolderCoordinator(&coordinator);
    // Both spies are attached before anything is posted, since a spy records only the signals
    // emitted after it was made.
    QSignalSpy started(&coordinator, &SourceFolderCoordinator::transferStarted);
    QSignalSpy finished(&coordinator, &SourceFolderCoordinator::transferFinished);
    // The window shows another folder than the source folder.
    touch(folder.path(), "B_DSC_0002.JPG");
    start(folder.path());

    // Posted from the working queue, as the refresh after a hot-folder pass did.
    QElapsedTimer clock;
    // The clock starts before the post, so the measured time covers the whole pause. The check
    // below allows 50 ms for timing that comes slightly early.
    clock.start();
    ViewController::getWorkingQueue()->async([] {
        post(CommandName::myRefreshId, QVariantMap{{CommandKey::command, QStringLiteral("refresh")},
                                                   {CommandKey::scrolltobottom, QStringLiteral("yes")},
                                                   {CommandKey::autocopytomainfolder, QStringLiteral("YES")}});
    });
    ASSERT_TRUE(testutil::waitUntil([&] { return !started.isEmpty(); }, testutil::kLoadedMachineMs));
    // The transfer follows the refresh after the chain's pause, never sooner.
    EXPECT_GE(clock.elapsed(), qint64(SourceFolderCoordinator::transferAfterCodesSeconds * 1000) - 50);
    EXPECT_EQ(started.first().first().toString(), source.path());
    // Waiting for the end, and not just the start, keeps the temporary folders and the local
    // coordinator alive for as long as the transfer uses them.
    ASSERT_TRUE(testutil::waitUntil([&] { return !finished.isEmpty(); }, testutil::kLoadedMachineMs));
    EXPECT_FALSE(recorder->first(CommandName::mycopytomainfolder)) << "the window starts no transfer of its own";
    EXPECT_EQ(names(), QStringList{QStringLiteral("B_DSC_0002.JPG")}) << "the folder on screen stays";
    // The controller goes first, then the shared pointer is cleared, both before the local
    // coordinator is destroyed at the end of the scope. Otherwise a later test could reach a
    // coordinator that no longer exists.
    vc.reset();
    ViewController::setSourceFolderCoordinator(nullptr);
}

TEST_F(CommandNotificationsTest, RefreshWithoutAutocopyOnlyRefreshes)
{
    testutil::TempFolder destination;
    // A destination is set so that the absence of a transfer is due to the request, not to a
    // missing folder to copy to.
    UserDefaults::standard().setString(PrefKey::prefDestinationPath, destination.path());
    touch(folder.path(), "A_DSC_0001.JPG");
    start(folder.path());
    // This photo is added after the start, so the two sections found at the end prove that a
    // refresh read the folder again.
    touch(folder.path(), "B_DSC_0002.JPG");
    for (const QVariantMap& info :
         {QVariantMap{{CommandKey::command, QStringLiteral("refresh")}},
          QVariantMap{{CommandKey::command, QStringLiteral("refresh")}, {CommandKey::autocopytomainfolder, QStringLiteral("no")}}}) {
        // A new spy for each request keeps the first round's refresh from satisfying the wait of
        // the second.
        QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
        post(CommandName::myRefreshId, info);
        ASSERT_TRUE(waitForRefreshes(refreshed));
    }
    EXPECT_EQ(vc->collectionView->numberOfSections(), 2);
    // Past the scroll and the finish that an automatic copy would bring.
    browsertest::settle(BrowserTimings::scrollAfterRefreshDelay + BrowserTimings::finishAfterScrollDelay);
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 0);
}

TEST_F(CommandNotificationsTest, SheetsOpenedByTheirNotifications)
{
    touch(folder.path(), "A_DSC_0001.JPG");
    start(folder.path());
    post(CommandName::myOpenPrefId, QVariantMap{{CommandKey::command, QStringLiteral("openpref")}});
    post(CommandName::myloadnewcard, QVariantMap{{CommandKey::command, QStringLiteral("loadnewcard")}});
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("segue:") + SegueId::preferencesWindow));
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::loadCardSheet), 1);

    // The card-code pass on a given list, and nothing without a list.
    const QStringList list{file("A_DSC_0001.JPG")};
    post(CommandName::applyCardCodesAfterRename, QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                                                             {CommandKey::fulSortedlUrlList, list}});
    ASSERT_TRUE(recorder->waitFor(CommandName::doqrtest3));
    EXPECT_EQ(recorder->first(CommandName::doqrtest3)->info.value(CommandKey::fulSortedlUrlList).toStringList(), list);
    // The request must trail the opening of its sheet by at least 90 ms, so the sheet is up before
    // it is asked to work.
    EXPECT_GE(recorder->first(CommandName::doqrtest3)->ms
                  - recorder->first(QStringLiteral("segue:") + SegueId::transferSheet)->ms,
              90);
    post(CommandName::applyCardCodesAfterRename,
         QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")}});
    post(CommandName::applyCardCodesAfterRename, std::nullopt);
    // "commandafterdone" must be "doqrtest3" exactly.
    post(CommandName::myRefreshIdDecodeLoop, QVariantMap{{CommandKey::command, QStringLiteral("x")},
                                                         {CommandKey::commandafterdone, QStringLiteral("DOQRTEST3")}});
    // Both delays are run out first, so that a sheet wrongly opened by any of the three posts
    // above would be in the count, which stays at the 1 from the valid list.
    browsertest::settle(BrowserTimings::reloadLoopDelay + BrowserTimings::decodeRequestDelay);
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 1);
    // Each transfer request gets a sheet of its own once the open one has gone.
    const auto closeTransferSheet = [] {
        // Sheets are found by object name, which is the segue's identifier, among all top-level
        // widgets of the application.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == SegueId::transferSheet)
                w->close();
        }
    };
    post(CommandName::myRefreshIdDecodeLoop, QVariantMap{{CommandKey::command, QStringLiteral("x")},
                                                         {CommandKey::commandafterdone, QStringLiteral("doqrtest3")}});
    browsertest::settle(BrowserTimings::reloadLoopDelay + BrowserTimings::decodeRequestDelay);
    EXPECT_EQ(recorder->count(CommandName::doqrtest3), 1) << "waits while the first sheet is open";
    closeTransferSheet();
    ASSERT_TRUE(testutil::waitUntil([&] { return recorder->count(CommandName::doqrtest3) == 2; }));
    // This request named no list, so the photos come from the folder itself, which holds just the
    // one file. The differing tokens tell the requests of the two sheets apart.
    EXPECT_EQ(recorder->events().back().info.value(CommandKey::fulSortedlUrlList).toStringList(), list);
    EXPECT_NE(recorder->events().back().info.value(CommandKey::sheettoken),
              recorder->first(CommandName::doqrtest3)->info.value(CommandKey::sheettoken));

    // The decode after a card import runs the decode command.
    closeTransferSheet();
    // The open transfer sheet was closed just before, because a new request would wait behind it.
    // The command expected here is doqrtest, not the doqrtest3 of the passes above.
    post(CommandName::myAutoDecodeProcess, QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")}});
    ASSERT_TRUE(recorder->waitFor(CommandName::doqrtest));
}

TEST_F(CommandNotificationsTest, ASegueWithoutItsSheetShowsAPlaceholderThatCloses)
{
    recorder.reset(); // no sheets registered
    // The duration is a static value shared with other tests, so it is shortened for this one and
    // put back at the end.
    const double saved = BrowserTimings::placeholderSheetSeconds;
    BrowserTimings::placeholderSheetSeconds = 0.2;
    start(folder.path());
    // QPointer turns null when the widget is deleted, so the wait below checks that the sheet is
    // destroyed and not merely hidden.
    QPointer<QWidget> sheet = vc->performSegueWithIdentifier(SegueId::loadCardSheet);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(testutil::waitUntil([&] { return !sheet; }, testutil::kLoadedMachineMs)) << "it closes and goes away by itself";
    BrowserTimings::placeholderSheetSeconds = saved;
    recorder = std::make_unique<SheetRecorder>();
}

TEST_F(CommandNotificationsTest, ObserversAreRegisteredOnce)
{
    touch(folder.path(), "A_DSC_0001.JPG");
    start(folder.path());
    // Registration is asked for once more on a started controller. A second set of observers would
    // answer the single post below with two refreshes.
    vc->registerCommandObservers();
    int refreshes = 0;
    QObject::connect(vc.get(), &ViewController::refreshed, [&] { ++refreshes; });
    post(CommandName::myRefreshId, QVariantMap{{CommandKey::command, QStringLiteral("refresh")}});
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshes > 0; }));
    // The first refresh ends the wait at once, so the queues are run out before counting to let a
    // duplicate show itself.
    browsertest::settle(BrowserTimings::scrollAfterRefreshDelay);
    EXPECT_EQ(refreshes, 1);
}

} // namespace

// Alt+A opens the reassign sheet of the section the grid's keyboard stands in,
// with the photos marked there, as that section header's button does.
TEST_F(CommandNotificationsTest, AltAReassignsTheSectionTheKeyboardStandsIn)
{
    makeThreeSections(folder.path());
    start(folder.path());
    vc->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(vc.get()));
    struct Row {
        const char* what;
        QList<QKeyCombination> keys;
        QStringList expected;
    };
    // Home stands on A_DSC_0001, so three steps right reach B_DSC_0004. In the last row
    // Shift+Right then extends the run to C_DSC_0005: two photos are marked, but the keyboard
    // stands in section C, so only the C photo is sent.
    const Row rows[] = {
        {"one photo", {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, {"B_DSC_0004.JPG"}},
        {"a run in one section",
         {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::SHIFT | Qt::Key_Right},
         {"B_DSC_0003.JPG", "B_DSC_0004.JPG"}},
        {"a run across sections: the section of the last step",
         {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::SHIFT | Qt::Key_Right},
         {"C_DSC_0005.JPG"}},
    };
    int sheets = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The sheet of the previous row is closed and the window activated again, so that the next
        // keys reach the grid. Clearing the selection keeps earlier marks out of this row.
        for (QDialog* sheet : vc->window()->findChildren<QDialog*>(SegueId::reassignSheet))
            sheet->close();
        vc->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(vc.get()));
        vc->collectionView->deselectAll();
        vc->collectionView->setFocus(Qt::TabFocusReason);
        for (const QKeyCombination key : row.keys)
            QTest::keyClick(vc->collectionView.data(), key.key(), key.keyboardModifiers());
        QTest::keyClick(vc->collectionView.data(), Qt::Key_A, Qt::AltModifier);
        ++sheets;
        // The count of requests must reach the running number of rows, so a request left from an
        // earlier row cannot end the wait, and the last event is this row's own.
        ASSERT_TRUE(testutil::waitUntil([&] { return recorder->count(CommandName::myReassignId) == sheets; }));
        QStringList expected;
        for (const QString& name : row.expected)
            expected << file(name);
        EXPECT_EQ(recorder->events().back().info.value(CommandKey::urlstochange).toStringList(), expected);
    }
}
