// The preferences window: tabs, bound controls, reassign mode, the hot-folder
// switch, the folder choosers and their hold on hot-folder mode, the hub-path
// check box and the reveal buttons. The panels are real folder dialogs,
// answered the way a click would; the file manager is a recording stand-in.
#include "AppTestSupport.h"

#include "app/PreferencesViewController.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/ViewControllerExt.h"
#include "platform/DateFormatter.h"
#include "platform/NativePath.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "utility/ZEPKIT_FileEvent.h"
#include "utility/ZEPKIT_Log.h"

#include "QtPrinters.h"
#include "AltLetters.h"
#include "StdErrToFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QSpinBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace apptest;

namespace {

// Stands in for the platform's file manager: both calls note their arguments and report success,
// so the window takes its normal path and the tests read afterwards what would have been opened.
class RecordingWorkspace : public WorkspaceHandler {
public:
    bool openFile(const QString& path) override
    {
        opened << path;
        return true;
    }
    bool activateFileViewerSelecting(const QStringList& paths) override
    {
        revealed << paths;
        return true;
    }
    QStringList opened;
    // One entry per call, not per file: revealing the current and the old log together gives a
    // single entry of two paths, which a flat list could not tell from two separate calls.
    QList<QStringList> revealed;
};

const QString kHot = PrefKey::prefEnableHotFolderMode;

// Gives a test three real folders under the temporary directory, preferences that point at them, a
// recording file manager and counters for beeps and source-path posts. The window itself is made
// by open(), not in SetUp, so that a test can first store the values the window is meant to find.
class PreferencesWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        workspace = std::make_shared<RecordingWorkspace>();
        // The fixture keeps its own shared pointer to the handler, so the recorded lists stay
        // readable from the test after the window has called through Workspace.
        Workspace::setHandler(workspace);
        sourceFolder = makeFolder(temp.filePath(QStringLiteral("Source")));
        destinationFolder = makeFolder(temp.filePath(QStringLiteral("Destination")));
        hotFolder = makeFolder(temp.filePath(QStringLiteral("Hot")));
        UserDefaults& store = UserDefaults::standard();
        store.setString(PrefKey::prefSourcePath, sourceFolder);
        store.setString(PrefKey::prefDestinationPath, destinationFolder);
        store.setString(PrefKey::prefHotFolderPath, hotFolder);
        changedSourcePosts = 0;
        // The observer is added after the folders are stored, so the count starts at zero with the
        // fixture complete. The token is kept because TearDown needs it to take off a lambda that
        // captures this fixture.
        token = NotificationCenter::defaultCenter().addObserver(CommandName::orvoNotificationChangedSourcePath,
                                                                [this](const Notification&) { ++changedSourcePosts; });
    }

    // The order matters. The observer goes first because it points into the fixture. The window
    // goes next, and destroying it with a panel open can still schedule a restore of hot-folder
    // mode, so the clock is advanced only afterwards. The base class is torn down last, when
    // nothing here needs its store or temporary folder.
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(token);
        pane.reset();
        testutil::fastForward(1.0); // pending restores of hot-folder mode run
        // Whatever restore is still waiting after the second above is carried out now, so that a
        // mode remembered by one test cannot be written into the store of the next.
        PreferencesViewController::restorePendingHotFolderModes();
        Workspace::setHandler(nullptr);
        AppTest::TearDown();
    }

    // Makes a new window and replaces the previous one, so a reference from an earlier open() is
    // dead after the next call. The new window is built before the old one is destroyed. The beep
    // is replaced by a counter, and the main queue is drained so that work queued during
    // construction is done before the test looks.
    PreferencesViewController& open()
    {
        pane = std::make_unique<PreferencesViewController>();
        pane->beep = [this] { ++beeps; };
        drainMainQueue();
        return *pane;
    }

    // Finds a control by object name; many of the bound controls use their preference key as that
    // name. A missing control is reported with the name that was looked for, but the test is not
    // stopped here and the caller gets the null pointer.
    template <typename T>
    T* child(const QString& name)
    {
        T* found = pane->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // The value the preferences file holds for `key` (a fresh store read from it).
    QVariant onDisk(const QString& key)
    {
        // A second store built on the same file sees what was really written. The shared store
        // would also show a transient value laid over the file's, which is the difference the
        // hot-folder tests are after.
        UserDefaults fromFile(UserDefaults::standard().filePath());
        return fromFile.userValues().value(key);
    }

    std::shared_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<PreferencesViewController> pane;
    QString sourceFolder, destinationFolder, hotFolder;
    int changedSourcePosts = 0;
    int beeps = 0;
    NotificationCenter::Token token = 0;
};

// The panel's default button, as a click would press it.
void accept(QFileDialog* panel) { QMetaObject::invokeMethod(panel, "accept"); }

// Maps a folder kind to the action of its Change button, so that one table-driven loop can cover
// the three choosers. The call returns with the panel still open; the caller answers it through
// currentPanel().
void runChooser(PreferencesViewController& pane, PreferencesViewController::FolderKind kind)
{
    using Kind = PreferencesViewController::FolderKind;
    switch (kind) {
    case Kind::hotFolder:
        pane.ibChangeHotFolderPath();
        break;
    case Kind::source:
        pane.ibChangeSourcePath();
        break;
    case Kind::destination:
        pane.ibChangeDestPath();
        break;
    }
}

const char* kindName(PreferencesViewController::FolderKind kind)
{
    using Kind = PreferencesViewController::FolderKind;
    return kind == Kind::hotFolder ? "hot folder" : kind == Kind::source ? "source" : "destination";
}

// ---- folder choosers and hot-folder mode ----------------------------------

TEST_F(PreferencesWindowTest, ChooserHoldsHotFolderModeOffAndRestoresItAfterTheKindsDelay)
{
    using Kind = PreferencesViewController::FolderKind;
    // What is expected of one kind of folder: the key its path is stored under, and the seconds
    // until hot-folder mode comes back after a choice and after a cancel.
    struct Case {
        Kind kind;
        QString key;
        double chosenDelay, cancelDelay;
    };
    // Three kinds, mode on or off, chosen or cancelled: twelve rounds in one window. A chosen hot
    // folder waits longest, 0.5 s, while cancelling that panel restores with no delay.
    const Case kinds[] = {
        {Kind::hotFolder, PrefKey::prefHotFolderPath, 0.5, 0.0},
        {Kind::source, PrefKey::prefSourcePath, 0.2, 0.1},
        {Kind::destination, PrefKey::prefDestinationPath, 0.2, 0.1},
    };
    UserDefaults& store = UserDefaults::standard();
    PreferencesViewController& window = open();
    int round = 0;
    for (const Case& c : kinds) {
        for (const bool modeOn : {true, false}) {
            for (const bool choose : {true, false}) {
                SCOPED_TRACE(std::string(kindName(c.kind)) + (modeOn ? " mode on" : " mode off")
                             + (choose ? " chosen" : " cancelled"));
                // Checks the delay rule by itself, so that a wrong number is reported as such and
                // not just as a late restore further down.
                EXPECT_DOUBLE_EQ(PreferencesViewController::restoreDelay(c.kind, choose),
                                 choose ? c.chosenDelay : c.cancelDelay);
                store.setBool(kHot, modeOn);
                const int postsBefore = changedSourcePosts;
                runChooser(window, c.kind);
                QFileDialog* panel = window.currentPanel();
                ASSERT_NE(panel, nullptr);
                EXPECT_TRUE(panel->isVisible());
                EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
                EXPECT_FALSE(store.boolForKey(kHot)) << "off while the panel shows";
                // The off is laid over the stored value and not saved. Were it written, a program
                // that ended with the panel open would start next time with the user's mode lost.
                EXPECT_EQ(onDisk(kHot).toBool(), modeOn) << "the temporary off never reaches the file";

                // The counter gives a new folder per round (chosen1, chosen2 and so on). A path
                // left by an earlier round can therefore not pass for this round's choice, nor
                // make a cancel look like one.
                const QString chosen = makeFolder(temp.filePath(QStringLiteral("chosen%1").arg(++round)));
                if (choose) {
                    panel->setDirectory(chosen);
                    accept(panel);
                } else {
                    panel->reject();
                }
                const double delay = choose ? c.chosenDelay : c.cancelDelay;
                // With a delay of 0.0, as for a cancelled hot folder, the mode may already be back
                // at this point, so "still off" can be claimed just for the positive delays.
                if (delay > 0.0) {
                    EXPECT_FALSE(store.boolForKey(kHot)) << "still off right after the panel";
                }
                // For a mode that was off, this condition holds at once, because the temporary off
                // reads the same as the restored value. The next wait, for the transient value to
                // be gone, is what shows that the restore has run in that case too.
                EXPECT_TRUE(testutil::waitUntil([&] { return store.boolForKey(kHot) == modeOn; }, testutil::kLoadedMachineMs));
                EXPECT_TRUE(testutil::waitUntil([&] { return !store.hasTransientObject(kHot); }, testutil::kLoadedMachineMs));
                // Runs the clock past the delay once more, so that a second timer left behind
                // would fire now and show up in the check below.
                testutil::fastForward(delay + 0.1);
                EXPECT_EQ(store.boolForKey(kHot), modeOn) << "restored, and stays";

                if (choose) {
                    EXPECT_EQ(store.stringForKey(c.key), chosen);
                    // The flag and the alias data are kept under the path's own key with a suffix.
                    // A choice has to write them together with the path, since they describe that
                    // folder and not the one before it.
                    EXPECT_TRUE(store.boolForKey(c.key + QStringLiteral("IsValid")));
                    EXPECT_TRUE(store.dataForKey(c.key + QStringLiteral("AliasData")).has_value());
                } else {
                    EXPECT_NE(store.stringForKey(c.key), chosen);
                }
                // The notification belongs to the source folder alone: a chosen source posts once,
                // while a cancel or one of the other two kinds posts nothing.
                EXPECT_EQ(changedSourcePosts - postsBefore, choose && c.kind == Kind::source ? 1 : 0);
            }
        }
    }
}

// The second panel opens while the mode still reads off because of the first. If it took that
// reading as the mode to remember, hot-folder mode would end up off for good; it has to carry over
// the on remembered by the first panel.
TEST_F(PreferencesWindowTest, SecondPanelBeforeTheRestoreKeepsTheFirstRememberedMode)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(kHot, true);
    PreferencesViewController& window = open();
    window.ibChangeSourcePath();
    window.currentPanel()->setDirectory(makeFolder(temp.filePath(QStringLiteral("new source"))));
    accept(window.currentPanel()); // restore due in 0.2 s
    window.ibChangeDestPath();       // ... replaced by this panel's
    // 0.4 s is well past the 0.2 s at which the first panel's restore was due, so a timer that had
    // not been replaced would have switched the mode on by now.
    testutil::fastForward(0.4);
    EXPECT_FALSE(store.boolForKey(kHot)) << "the first restore must not fire while the second panel shows";
    window.ibChangeHotFolderPath(); // a panel is open: it comes to the front, no second one
    // Rejecting one panel is enough to end the wait: the call above opened no other, so the
    // destination panel's cancel is what starts the restore.
    window.currentPanel()->reject();
    EXPECT_TRUE(testutil::waitUntil([&] { return store.boolForKey(kHot); }, testutil::kLoadedMachineMs))
        << "the value remembered before the first panel comes back, not the temporary off";
}

// The remembered mode must not depend on the window that changed it. Three endings are tried:
// window closed with a restore pending, window destroyed with its panel open, and the flush made
// on quitting.
TEST_F(PreferencesWindowTest, RestoreSurvivesTheWindowAndQuit)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(kHot, true);

    // Closing the window with a restore pending does not cancel it.
    open().ibChangeHotFolderPath();
    pane->currentPanel()->setDirectory(hotFolder);
    accept(pane->currentPanel());
    // Destroys the window inside the 0.5 s that follow a chosen hot folder. The mode still reads
    // off on the next line, which proves that the later switch on comes from a restore that
    // outlived the window.
    pane.reset();
    EXPECT_FALSE(store.boolForKey(kHot));
    EXPECT_TRUE(testutil::waitUntil([&] { return store.boolForKey(kHot); }, testutil::kLoadedMachineMs));

    // A window destroyed with its panel open restores as for a cancel.
    open().ibChangeSourcePath();
    EXPECT_FALSE(store.boolForKey(kHot));
    // The panel gets neither an accept nor a reject here; its destruction alone has to start the
    // restore.
    pane.reset();
    EXPECT_TRUE(testutil::waitUntil([&] { return store.boolForKey(kHot); }, testutil::kLoadedMachineMs));

    // Quitting writes the remembered mode back at once.
    open().ibChangeDestPath();
    pane->currentPanel()->setDirectory(destinationFolder);
    accept(pane->currentPanel());
    EXPECT_FALSE(store.boolForKey(kHot));
    // Called on the class, without a window, while the destination's 0.2 s are still running. The
    // check that follows does not wait, so the value has to be back when the call returns.
    PreferencesViewController::restorePendingHotFolderModes();
    EXPECT_TRUE(store.boolForKey(kHot));
}

// Runs the application delegate beside the window to show the purpose of the temporary off: the
// monitor is gone while a folder is being picked and comes back on the new folder.
TEST_F(PreferencesWindowTest, HotFolderMonitorStopsWhileThePanelShowsAndWatchesTheNewFolderAfter)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(kHot, true);
    RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    app.applicationDidFinishLaunching();
    // A monitor must be running before the panel opens, otherwise finding none afterwards would
    // prove nothing.
    ASSERT_TRUE(testutil::waitUntil([&app] { return app.filemonitor != nullptr; }));

    PreferencesViewController& window = open();
    window.ibChangeHotFolderPath();
    EXPECT_TRUE(testutil::waitUntil([&app] { return app.filemonitor == nullptr; }));
    const QString newHot = makeFolder(temp.filePath(QStringLiteral("New Hot")));
    window.currentPanel()->setDirectory(newHot);
    accept(window.currentPanel());
    EXPECT_TRUE(testutil::waitUntil([&app] { return app.filemonitor != nullptr; }, testutil::kLoadedMachineMs));
    ASSERT_TRUE(app.filemonitor);
    // The new path must be stored before the mode comes back on. In the other order the monitor
    // would start on the old folder and this list would hold the wrong path.
    EXPECT_EQ(app.filemonitor->observedPaths(), QStringList{newHot});
    EXPECT_EQ(store.stringForKey(PrefKey::prefHotFolderPath), newHot);
    EXPECT_TRUE(store.boolForKey(kHot));
    // The delegate is a local and is destroyed before TearDown runs, so the window is closed and
    // the observers are taken off here, while both sides still exist.
    pane.reset();
    app.removeObservers();
}

// The panel remembered "on", but the mode is then really switched off by someone else. That later
// decision wins, and the restore must not bring the old value back.
TEST_F(PreferencesWindowTest, ModeSwitchedWhileThePanelShowsStands)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(kHot, true);
    PreferencesViewController& window = open();
    window.ibChangeSourcePath();
    store.setBool(kHot, false); // another component, say the transfer
    // This off does reach the file, unlike the panel's temporary one, which is how a real change
    // can be told from it.
    EXPECT_FALSE(onDisk(kHot).toBool());
    window.currentPanel()->reject();
    // Nothing is expected to change, so there is no condition to wait for. One second is twice the
    // longest restore delay, 0.5 s.
    testutil::fastForward(1.0); // past any restore
    EXPECT_FALSE(store.boolForKey(kHot));
}

TEST_F(PreferencesWindowTest, PanelRefusesTheOtherFoldersAndTheDesktop)
{
    PreferencesViewController& window = open();
    window.ibChangeHotFolderPath();
    QFileDialog* panel = window.currentPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->objectName(), PrefKey::prefHotFolderPath);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Select HOT Folder"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Select As Hot Folder"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("panelMessage"))->text(),
              QStringLiteral("Please Select the Hot Folder..."));
    // The panel starts in the folder currently stored for its kind; going through QDir makes the
    // comparison independent of how the dialog spells the path.
    EXPECT_EQ(QDir(panel->directory()).absolutePath(), hotFolder);

    const QString desktop = makeFolder(Paths::home() + QStringLiteral("/Desktop"));
    // Paths are compared as folders and not as text: a trailing slash or a detour through ".."
    // does not get round the refusal. Just the folders themselves are refused, so one inside the
    // source and the parent of all three are offered, as is the hot folder, whose own panel this
    // is.
    const struct {
        QString path;
        bool offered;
    } cases[] = {
        {sourceFolder, false},
        {sourceFolder + QStringLiteral("/"), false},
        {destinationFolder + QStringLiteral("/../Destination"), false},
        {desktop, false},
        {hotFolder, true},
        {makeFolder(sourceFolder + QStringLiteral("/inside")), true},
        {temp.path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(window.panelShouldEnable(panel, c.path), c.offered);
    }
    EXPECT_TRUE(window.panelShouldEnable(&window, sourceFolder)) << "only an open panel is refused anything";

    // Choosing a refused folder is refused: the panel stays and says why.
    panel->setDirectory(sourceFolder);
    // Moving the dialog into a folder does not pass through the enabling check above, so the
    // refusal has to be made again on accept. The panel stays open, and the stored path is
    // unchanged.
    accept(panel);
    EXPECT_TRUE(panel->isVisible());
    const QLabel* why = panel->findChild<QLabel*>(QStringLiteral("panelRefusal"));
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->text(), sourceFolder + QStringLiteral(" cannot be chosen here: it is the Source Folder."));
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefHotFolderPath), hotFolder);
    panel->reject();

    window.ibChangeSourcePath();
    // A panel refuses the other two folders and the desktop but leaves out its own kind. The list
    // is compared in order.
    EXPECT_EQ(window.fBadUrlsForOpenPanel, (QStringList{destinationFolder, hotFolder, desktop}));
    EXPECT_EQ(window.currentPanel()->windowTitle(), QStringLiteral("Select Source Folder"));
    window.currentPanel()->reject();
    // With no hot folder stored, the destination's list shrinks to two entries; an unset folder
    // must not leave an empty path in it.
    UserDefaults::standard().removeObjectForKey(PrefKey::prefHotFolderPath);
    window.ibChangeDestPath();
    EXPECT_EQ(window.fBadUrlsForOpenPanel, (QStringList{sourceFolder, desktop}));
    EXPECT_EQ(window.currentPanel()->labelText(QFileDialog::Accept), QStringLiteral("Select As Destination Folder"));
    window.currentPanel()->reject();
}

TEST_F(PreferencesWindowTest, ModalFolderChooser)
{
    for (const bool choose : {true, false}) {
        SCOPED_TRACE(choose);
        // selectFolderUrl() does not return until the dialog is answered, so the answer is
        // scheduled beforehand and runs inside the dialog's own event loop, where the dialog is
        // the active modal widget.
        QTimer::singleShot(100, [this, choose] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->windowTitle(), QStringLiteral("Select a Folder"));
            EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
            panel->setDirectory(hotFolder);
            if (choose)
                accept(panel);
            else
                panel->reject();
        });
        const auto chosen = selectFolderUrl();
        // A cancel is reported as no value at all, not as an empty path.
        EXPECT_EQ(chosen, choose ? std::optional<QString>(hotFolder) : std::nullopt);
    }
}

// ---- bindings --------------------------------------------------------------

TEST_F(PreferencesWindowTest, ControlsWriteTheirKeysAndShowChangesOfThem)
{
    UserDefaults& store = UserDefaults::standard();
    open();

    auto* box = child<QAbstractButton>(PrefKey::prefKeepLastQRCodeFile);
    box->click();
    EXPECT_TRUE(store.boolForKey(PrefKey::prefKeepLastQRCodeFile));
    // The other direction: a value stored behind the window's back. The control catches up through
    // the main queue, hence the drain before looking at it.
    store.setBool(PrefKey::prefKeepLastQRCodeFile, false);
    drainMainQueue();
    EXPECT_FALSE(box->isChecked());

    auto* field = child<QLineEdit>(PrefKey::prefCameraCardFolderNames);
    field->setText(QStringLiteral("DCIM,PRIVATE"));
    // setText() does not send editingFinished, which a user sends with Return or by leaving the
    // field. It is emitted by hand because the field writes its key on that signal.
    emit field->editingFinished();
    EXPECT_EQ(store.stringForKey(PrefKey::prefCameraCardFolderNames), QStringLiteral("DCIM,PRIVATE"));
    // A change made on another thread shows once the main queue runs.
    std::thread([&] { store.setString(PrefKey::prefCameraCardFolderNames, QStringLiteral("CARD")); }).join();
    drainMainQueue();
    EXPECT_EQ(field->text(), QStringLiteral("CARD"));

    auto* names = child<QComboBox>(cPrefOriginalNameFormatTag);
    names->setCurrentIndex(2);
    // Setting the index in code does not send activated, which Qt keeps for a choice made by the
    // user, so the test sends it as well.
    emit names->activated(2);
    EXPECT_EQ(store.integerForKey(cPrefOriginalNameFormatTag), 2);
    store.setInteger(cPrefOriginalNameFormatTag, 0);
    drainMainQueue();
    EXPECT_EQ(names->currentData().toInt(), 0);
    store.setInteger(cPrefOriginalNameFormatTag, 9);
    drainMainQueue();
    EXPECT_EQ(names->currentIndex(), -1) << "a value no item carries shows no item";

    auto* sort = child<QComboBox>(PrefKey::prefInputFolderSortKeySelectedIndex);
    EXPECT_EQ(sort->count(), 3);
    EXPECT_EQ(sort->itemText(2), QStringLiteral("Name"));
    // The current index is not set first: the handler has to take the choice from the signal's
    // argument.
    emit sort->activated(2);
    EXPECT_EQ(store.integerForKey(PrefKey::prefInputFolderSortKeySelectedIndex), 2);

    auto* move = child<QRadioButton>(QStringLiteral("moveUnassignedRadio"));
    auto* leave = child<QRadioButton>(QStringLiteral("leaveUnassignedRadio"));
    EXPECT_TRUE(move->isChecked()); // factory value 1
    leave->click();
    EXPECT_EQ(store.integerForKey(cPrefMoveUnasignedPhotoMethodTag), 0);
    store.setInteger(cPrefMoveUnasignedPhotoMethodTag, 1);
    drainMainQueue();
    EXPECT_TRUE(move->isChecked());
    // The pair stands for the values 1 and 0. With another number stored both buttons must be
    // cleared, although a radio group normally keeps one of its buttons checked.
    store.setInteger(cPrefMoveUnasignedPhotoMethodTag, 200);
    drainMainQueue();
    EXPECT_FALSE(move->isChecked());
    EXPECT_FALSE(leave->isChecked()) << "200 leaves photos in place but is no button's value";

    auto* length = child<QSpinBox>(PrefKey::prefReassignedBarcodeRequiredLength);
    EXPECT_FALSE(length->isEnabled()) << "follows the length check, off by factory";
    store.setBool(PrefKey::prefCheckReassignedBarcodeLength, true);
    drainMainQueue();
    EXPECT_TRUE(length->isEnabled());
    length->setValue(6);
    emit length->editingFinished();
    EXPECT_EQ(store.integerForKey(PrefKey::prefReassignedBarcodeRequiredLength), 6);

    auto* settle = child<QDoubleSpinBox>(PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    // The spin box limits what it is given to its own range, so the display stops at the maximum
    // while the store still holds 1e300.
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 1e300);
    drainMainQueue();
    EXPECT_DOUBLE_EQ(settle->value(), settle->maximum()) << "a huge stored value shows within the field's range";
    settle->setValue(3.5);
    emit settle->editingFinished();
    EXPECT_DOUBLE_EQ(store.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds), 3.5);

    // Folder paths show, read-only.
    auto* sourcePath = child<QLineEdit>(QStringLiteral("sourcePathField"));
    EXPECT_EQ(sourcePath->text(), sourceFolder);
    EXPECT_TRUE(sourcePath->isReadOnly());
}

TEST_F(PreferencesWindowTest, OriginalNameAndMoveActionsRunAfterTheirKeyIsWritten)
{
    PreferencesViewController& window = open();
    const QString logPath = temp.filePath(QStringLiteral("stderr.log"));
    // Capture starts after the window is open, so the log holds what the two actions print and not
    // the output of opening.
    auto capture = std::make_unique<testutil::StdErrToFile>(logPath);
    auto* names = child<QComboBox>(cPrefOriginalNameFormatTag);
    // Looks the item up by its data, since the handler reports the tag and not the position in the
    // list. The 2 in the first expected message is this tag; the 0 in the second is the radio
    // button's.
    emit names->activated(names->findData(2));
    child<QRadioButton>(QStringLiteral("leaveUnassignedRadio"))->click();
    // Ends the capture before the file is read, which also gives stderr back to the rest of the
    // test run.
    capture.reset();
    const QString text = QString::fromUtf8(testutil::readFile(logPath));
    EXPECT_TRUE(text.contains(QStringLiteral("ibClickOnHandleUnassignedPhoto selected tag = 2")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "PreferencesViewController -> ibClickOnMoveUnassignedPhotoMethod(_:).... selectedTag = 0")));
    (void)window;
}

// ---- date format -----------------------------------------------------------

TEST_F(PreferencesWindowTest, DateFormatPopUpTags)
{
    UserDefaults& store = UserDefaults::standard();
    // The blanks and the line end are there on purpose: when tag 6 is chosen, the daily folder
    // format must come out trimmed, as yyyy_MM_dd.
    store.setString(PrefKey::prefUserDefinedDateFormatter, QStringLiteral("  yyyy_MM_dd \n"));
    open();
    auto* popUp = child<QComboBox>(QStringLiteral("dateFormatPopUp"));
    auto* pattern = child<QLineEdit>(PrefKey::prefUserDefinedDateFormatter);
    auto* example = child<QLabel>(PrefKey::prefDailyFolderDateFormatExample);
    ASSERT_EQ(popUp->count(), 7);
    // The patterns behind the styles come from DateFormatter instead of being written out here, so
    // the table does not fix their text.
    const auto style = [](DateFormatter::Style s) { return DateFormatter::patternForStyle(s).value_or(QString()); };
    // Maps the pop-up's tags to the format they store. Tag 0 means no daily folder and is expected
    // as an absent key, not as an empty string; tag 6 takes the user's own pattern.
    const struct {
        int tag;
        std::optional<QString> pattern;
    } cases[] = {
        {0, std::nullopt},
        {1, QStringLiteral("MM-dd-yyyy")},
        {2, style(DateFormatter::Style::Short)},
        {3, style(DateFormatter::Style::Medium)},
        {4, style(DateFormatter::Style::Long)},
        {5, style(DateFormatter::Style::Full)},
        {6, QStringLiteral("yyyy_MM_dd")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const int index = popUp->findData(c.tag);
        ASSERT_GE(index, 0);
        popUp->setCurrentIndex(index);
        emit popUp->activated(index);
        drainMainQueue();
        EXPECT_EQ(store.integerForKey(cPrefDateFormatterTag), c.tag);
        EXPECT_EQ(store.stringForKey(cPrefDailyFolderDateFormat), c.pattern);
        const QString expectedExample =
            c.pattern ? DateFormatter::format(QDateTime::currentDateTime(), *c.pattern).value_or(QString())
                      : QStringLiteral("< NOT Creating SubFolder>");
        EXPECT_EQ(example->text(), expectedExample);
        EXPECT_EQ(pattern->isEnabled(), c.tag == 6) << "the own pattern is edited only while it is chosen";
    }

    // A new own pattern counts at once while tag 6 is chosen.
    pattern->setText(QStringLiteral("yyyy"));
    // The loop ended on tag 6, so that choice is in force and the field is enabled. Finishing the
    // edit has to update the daily folder format as well as the pattern's own key.
    emit pattern->editingFinished();
    EXPECT_EQ(store.stringForKey(cPrefDailyFolderDateFormat), QStringLiteral("yyyy"));
}

TEST_F(PreferencesWindowTest, OpeningTheWindowRederivesThePatternFromTheStoredTag)
{
    UserDefaults& store = UserDefaults::standard();
    // Factory tag 1: a new user's window keeps the daily folder level.
    open();
    EXPECT_EQ(store.stringForKey(cPrefDailyFolderDateFormat), QStringLiteral("MM-dd-yyyy"));
    EXPECT_EQ(child<QComboBox>(QStringLiteral("dateFormatPopUp"))->currentData().toInt(), 1);
    pane.reset();
    // Stored while no window exists, so the removal of the format seen below can come from nothing
    // but opening the window again.
    store.setInteger(cPrefDateFormatterTag, 0);
    open();
    EXPECT_FALSE(store.stringForKey(cPrefDailyFolderDateFormat).has_value());
}

// The first start has to turn the factory tag into a stored format once, and later starts must
// leave the user's choice alone.
TEST_F(PreferencesWindowTest, FirstStartRunsTheDateFormatChoiceOnce)
{
    UserDefaults& store = UserDefaults::standard();
    EXPECT_FALSE(store.stringForKey(cPrefDailyFolderDateFormat).has_value());
    EXPECT_TRUE(PreferencesViewController::offerDailyFolderDateFormatOnFirstStart());
    EXPECT_EQ(store.stringForKey(cPrefDailyFolderDateFormat), QStringLiteral("MM-dd-yyyy"));
    // A user who chose "no daily folder" keeps that at the next start.
    PreferencesViewController::ibClickOnDateFormatter(std::optional<qint64>(0));
    // "Not chosen yet" and "no daily folder" both leave the format key empty, so the decision to
    // offer cannot rest on that key alone. After an explicit 0 the call has to decline and the key
    // has to stay absent.
    EXPECT_FALSE(PreferencesViewController::offerDailyFolderDateFormatOnFirstStart());
    EXPECT_FALSE(store.stringForKey(cPrefDailyFolderDateFormat).has_value());

    // Through the real start-up.
    clearUserValues();
    RecordedEnvironment rec;
    {
        // Constructing the delegate and draining the queue is enough to get the format stored;
        // applicationDidFinishLaunching() is not called here.
        AppDelegate app(rec.environment());
        drainMainQueue();
    }
    EXPECT_EQ(store.stringForKey(cPrefDailyFolderDateFormat), QStringLiteral("MM-dd-yyyy"));
    EXPECT_EQ(ViewControllerExt::getDailyFolderName(std::nullopt),
              DestinationPaths::dailyFolderName(QStringLiteral("MM-dd-yyyy"), QDateTime::currentDateTime()));
}

// ---- reassign mode, hot-folder switch, tabs ---------------------------------

TEST_F(PreferencesWindowTest, ReassignModeRadioButtons)
{
    UserDefaults& store = UserDefaults::standard();
    // Opening the window repairs a stored mode that has no button: 205 and 0 both become 200,
    // while 201 and 202 are kept.
    const struct {
        qint64 stored;
        qint64 after;
    } cases[] = {{205, 200}, {201, 201}, {202, 202}, {0, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store.setInteger(cPrefRadioSet1SelectedTag, c.stored);
        PreferencesViewController& window = open();
        EXPECT_EQ(store.integerForKey(cPrefRadioSet1SelectedTag), c.after);
        // Checks the three buttons and not just the expected one, so that two checked buttons
        // would be noticed.
        for (const int tag : {200, 201, 202})
            EXPECT_EQ(qobject_cast<QAbstractButton*>(window.viewWithTag(tag))->isChecked(), tag == c.after);
    }
    auto* automatic = qobject_cast<QAbstractButton*>(pane->viewWithTag(202));
    // The last round left 200 behind already; storing it again makes the starting point plain, so
    // that the 202 after the click can come from the click alone.
    store.setInteger(cPrefRadioSet1SelectedTag, 200);
    automatic->click();
    EXPECT_EQ(store.integerForKey(cPrefRadioSet1SelectedTag), 202);
    qobject_cast<QAbstractButton*>(pane->viewWithTag(201))->click();
    EXPECT_EQ(store.integerForKey(cPrefRadioSet1SelectedTag), 201);
    EXPECT_FALSE(automatic->isChecked());
    // The mode stored by another window shows.
    store.setInteger(cPrefRadioSet1SelectedTag, 202);
    drainMainQueue();
    EXPECT_TRUE(automatic->isChecked());
}

TEST_F(PreferencesWindowTest, HotFolderSwitchAsksAndTheTextsFollowTheMode)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(kHot, true);
    PreferencesViewController& window = open();
    auto* status = child<QLabel>(QStringLiteral("hotFolderInfoField"));
    auto* toggle = child<QPushButton>(QStringLiteral("toggleHotFolderModeButton"));
    EXPECT_EQ(status->text(), QStringLiteral("Hot Folder Mode is Currently ENABLED"));
    // The ampersand marks the Alt letter and is not part of the shown text, which is why
    // ibToggleHotFolderModeButtonTitleString() is expected further down without it.
    EXPECT_EQ(toggle->text(), QStringLiteral("Disa&ble..."));

    // Cancel changes nothing.
    alerts->queueAnswer(kAlertFirstButtonReturn);
    toggle->click();
    drainMainQueue();
    // A second pass picks up work that was queued while the first was running, so that the
    // question has been answered and acted on before the checks.
    drainMainQueue();
    ASSERT_EQ(alerts->count(), 1u);
    const AlertRequest asked = alerts->requests().front();
    EXPECT_EQ(asked.style, AlertStyle::Critical);
    EXPECT_EQ(asked.messageText, QStringLiteral("WARNING:  DISABLE Hot Folder Mode ??"));
    EXPECT_EQ(asked.informativeText, QStringLiteral("Are you sure you want to DISABLE Hot Folder Mode?\n\n"));
    // Cancel is the first button and therefore the one answered by kAlertFirstButtonReturn.
    // Changing the order would turn that answer into a confirmation.
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("DISABLE Hot Folder Mode")}));
    EXPECT_TRUE(store.boolForKey(kHot));
    EXPECT_EQ(status->text(), QStringLiteral("Hot Folder Mode is Currently ENABLED"));

    // Confirming switches it.
    alerts->queueAnswer(kAlertSecondButtonReturn);
    toggle->click();
    drainMainQueue();
    drainMainQueue();
    EXPECT_FALSE(store.boolForKey(kHot));
    EXPECT_EQ(status->text(), QStringLiteral("Hot Folder Mode is Currently DISABLED"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Ena&ble..."));
    // The wording is that of the moment of asking, when the mode was still on. It must not follow
    // the switch which the answer then makes.
    EXPECT_EQ(alerts->requests().back().buttons.at(1), QStringLiteral("DISABLE Hot Folder Mode"));

    // Another component switching it, on another thread, changes the texts.
    std::thread([&] { store.setBool(kHot, true); }).join();
    drainMainQueue();
    EXPECT_EQ(status->text(), QStringLiteral("Hot Folder Mode is Currently ENABLED"));
    EXPECT_EQ(window.ibToggleHotFolderModeButtonTitleString(), QStringLiteral("Disable..."));
}

TEST_F(PreferencesWindowTest, TabsSetTheWindowHeightKeepingTheLowerLeftCorner)
{
    PreferencesViewController& window = open();
    window.setGeometry(100, 100, 660, 500);
    QTabWidget* tabs = window.ibTabView1;
    ASSERT_NE(tabs, nullptr);
    // The window grows and shrinks at its top edge. From y 100 and height 500 the bottom is 599;
    // tab 1 makes it 450 high at y 150, tab 0 then 600 high at y 0. Tab 2 has no height of its own
    // and keeps the one it finds, which is why it appears once with 600 and once with 450.
    const struct {
        int index;
        int height;
    } cases[] = {{1, 450}, {0, 600}, {2, 600}, {1, 450}, {2, 450}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const int bottom = window.geometry().bottom();
        const int left = window.geometry().left();
        tabs->setCurrentIndex(c.index);
        EXPECT_EQ(window.geometry().height(), c.height);
        EXPECT_EQ(window.geometry().bottom(), bottom);
        EXPECT_EQ(window.geometry().left(), left);
    }
    // Missing parts change nothing.
    const QRect before = window.geometry();
    // Leaves out one of the three arguments at a time; with a part missing the call has to do
    // nothing instead of resizing.
    PreferencesViewController::configureTabView(tabs, 0, nullptr);
    PreferencesViewController::configureTabView(tabs, std::nullopt, &window);
    PreferencesViewController::configureTabView(nullptr, 0, &window);
    EXPECT_EQ(window.geometry(), before);
}

TEST_F(PreferencesWindowTest, EachTabShowsItsControlsUnclipped)
{
    // Uses the window as the Preferences command opens it and not the fixture's pane, because the
    // single shared window and its deletion on closing are part of what is checked.
    PreferencesViewController* window = showPreferencesWindow(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(showPreferencesWindow(nullptr), window) << "one window at a time";
    drainMainQueue();
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("hotFolderInfoField"))->text(),
              QStringLiteral("Hot Folder Mode is Currently DISABLED"));
    QTabWidget* tabs = window->ibTabView1;
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        // The last tab is reached from the middle one and so keeps its 450.
        EXPECT_TRUE(testutil::waitUntil([&] { return window->height() == (i == 0 ? 600 : 450); }))
            << "each tab fits the window's height for it";
        EXPECT_LE(window->minimumHeight(), window->height());
        for (QWidget* w : tabs->currentWidget()->findChildren<QWidget*>()) {
            // Hidden widgets are skipped, and just buttons and labels are measured, since their
            // text would be cut off if they were smaller than their minimum hint.
            if (!w->isVisible() || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)))
                continue;
            const QSize need = w->minimumSizeHint();
            EXPECT_GE(w->width(), need.width()) << w->objectName().toStdString();
            EXPECT_GE(w->height(), need.height()) << w->objectName().toStdString();
            // A nested widget's position is relative to its own parent, so it is mapped to the
            // page before being compared with the page's rectangle.
            EXPECT_TRUE(tabs->currentWidget()->rect().contains(
                QRect(w->mapTo(tabs->currentWidget(), QPoint(0, 0)), w->size())))
                << w->objectName().toStdString();
        }
        // Pictures are saved just when this variable names a directory; the checks do not depend
        // on them.
        const QString shots = qEnvironmentVariable("PW_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            window->grab().save(shots + QStringLiteral("/preferences-tab%1.png").arg(i + 1));
    }
    // The folder panel shows its message in full.
    window->ibChangeSourcePath();
    QFileDialog* panel = window->currentPanel();
    ASSERT_NE(panel, nullptr);
    auto* message = panel->findChild<QLabel*>(QStringLiteral("panelMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(testutil::waitUntil([&] { return message->isVisible(); }));
    EXPECT_GE(message->width(), message->minimumSizeHint().width());
    const QString shots = qEnvironmentVariable("PW_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        panel->grab().save(shots + QStringLiteral("/preferences-panel.png"));
    panel->reject();

    QPointer<PreferencesViewController> guard(window);
    window->close();
    // A deleteLater() waits for control to return to the event loop, which does not happen inside
    // the test body, so the deferred deletion is delivered by hand before the guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "the window goes when it closes";
}

// ---- hub path --------------------------------------------------------------

TEST_F(PreferencesWindowTest, HubSavePathBecomesTheSourceFolder)
{
    UserDefaults& store = UserDefaults::standard();
    const QString hubFolder = temp.filePath(QStringLiteral("hub/saves"));
    // The path goes into an XML attribute, so it is escaped: an ampersand or a quote in the
    // temporary directory's name would otherwise break the file.
    const QByteArray hub = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map MAP_XML_VERSION=\"1.0\">\n"
                           "  <entry key=\"savepath\" value=\"" + hubFolder.toHtmlEscaped().toUtf8() + "\"/>\n</map>\n";
    ASSERT_TRUE(testutil::writeFile(AppDelegate::valmoraPreferencesFilePath(), hub));
    PreferencesViewController& window = open();
    auto* box = child<QAbstractButton>(PrefKey::prefAlwaysUseValmoraAsSourcePath);

    box->click(); // on: the folder is made and becomes the source
    EXPECT_TRUE(QFileInfo(hubFolder).isDir());
    EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), hubFolder);
    EXPECT_TRUE(store.boolForKey(PrefKey::prefSourcePathIsValid));
    EXPECT_TRUE(store.dataForKey(PrefKey::prefSourcePathAliasData).has_value());
    EXPECT_EQ(onDisk(PrefKey::prefSourcePath).toString(), hubFolder);
    EXPECT_EQ(changedSourcePosts, 1);

    // Puts the fixture's folder back, so that switching the box off would be caught if it stored
    // the hub's folder again.
    store.setString(PrefKey::prefSourcePath, sourceFolder);
    box->click(); // off: only the notification
    EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), sourceFolder);
    EXPECT_EQ(changedSourcePosts, 2);

    // With the hub's file gone there is no save path to read. The source must stay as it is, yet
    // listeners are still told, which makes the third post.
    QFile::remove(AppDelegate::valmoraPreferencesFilePath());
    box->click(); // on, without a hub save path: nothing stored, still posted
    EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), sourceFolder);
    EXPECT_EQ(changedSourcePosts, 3);
    (void)window;
}

// ---- reveal buttons --------------------------------------------------------

TEST_F(PreferencesWindowTest, RevealButtonsOpenTheirFolders)
{
    PreferencesViewController& window = open();
    // Ties the buttons' tags to the folders they open. The numbers are what ibRevealInFinder()
    // goes by, so a button given another tag would open another folder.
    const struct {
        int tag;
        QString opened;
    } cases[] = {
        {100, sourceFolder},
        {101, destinationFolder},
        {105, hotFolder},
        {102, AppDelegate::getTemporaryDirectoryForThisApp().value_or(QString())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        workspace->opened.clear();
        window.ibRevealInFinder(window.viewWithTag(c.tag));
        EXPECT_EQ(workspace->opened, QStringList{c.opened});
    }
    // A folder that cannot be validated opens nothing (its alert is queued).
    workspace->opened.clear();
    ASSERT_TRUE(testutil::writeFile(temp.filePath(QStringLiteral("a file")), "x"));
    // A path below a plain file can neither exist nor be created as a folder. The alias data is
    // removed as well, so that the old destination cannot be found through it.
    UserDefaults::standard().setString(PrefKey::prefDestinationPath, temp.filePath(QStringLiteral("a file/below")));
    UserDefaults::standard().removeObjectForKey(PrefKey::prefDestinationPathAliasData);
    window.ibRevealInFinder(window.viewWithTag(101));
    drainMainQueue();
    EXPECT_GE(alerts->count(), 1u);
    // Tags without an action, and senders without a tag, do nothing.
    QObject untagged;
    QObject tag106;
    // The tag is read from the sender's property, so a bare QObject can pose as a button. 106
    // belongs to no action and must be ignored quietly, without a beep.
    tag106.setProperty("tag", 106);
    window.ibRevealInFinder(&untagged);
    window.ibRevealInFinder(&tag106);
    window.ibRevealInFinder(nullptr);
    EXPECT_TRUE(workspace->opened.isEmpty());
    EXPECT_TRUE(workspace->revealed.isEmpty());
    EXPECT_EQ(beeps, 0);
}

TEST_F(PreferencesWindowTest, RevealLogFiles)
{
    PreferencesViewController& window = open();
    const QString current = AppDelegate::logFilePath();
    const QString old = ZEPKIT_Log::oldPathFor(current);
    QFile::remove(current);
    QFile::remove(old);
    window.ibRevealInFinder(window.viewWithTag(103));
    // With neither log present there is nothing to select, so the window beeps and does not call
    // the file manager.
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(workspace->revealed.isEmpty());

    ASSERT_TRUE(testutil::writeFile(current, "line\n"));
    window.ibRevealInFinder(window.viewWithTag(103));
    ASSERT_EQ(workspace->revealed.size(), 1);
    EXPECT_EQ(workspace->revealed.back(), QStringList{current});

    ASSERT_TRUE(testutil::writeFile(old, "older\n"));
    window.ibRevealInFinder(window.viewWithTag(103));
    // Both logs go into one call, the current one first. The beep count stays at the 1 from the
    // empty case.
    EXPECT_EQ(workspace->revealed.back(), (QStringList{current, old}));
    EXPECT_EQ(beeps, 1);
    QFile::remove(current);
    QFile::remove(old);
}

TEST_F(PreferencesWindowTest, RevealCrashReportsFoundByAQuotedFind)
{
    const QString reports = Paths::diagnosticReports();
    QDir(reports).removeRecursively();
    PreferencesViewController& window = open();

    // A missing reports folder is treated like one without matches: a beep, with no call to the
    // file manager.
    window.ibRevealInFinder(window.viewWithTag(104)); // no folder at all
    EXPECT_EQ(beeps, 1);

    // The two names differ in the case of the first letter and in their extension; both have to be
    // found, so the application's name is matched without regard to case.
    const QStringList names{QStringLiteral("Pebblewax_2026-12-01-101010_host.crash"),
                            QStringLiteral("pebblewax_2026-12-02.ips")};
    for (const QString& name : names)
        ASSERT_TRUE(testutil::writeFile(reports + QLatin1Char('/') + name, "report"));
    // Three near misses: a name without a dot, another application's report, and a matching name
    // one folder further down, which shows that the search stays on the top level.
    for (const QString& other : {QStringLiteral("Pebblewax_nodot"), QStringLiteral("Otherapp_2026.crash"),
                                 QStringLiteral("sub/Pebblewax_2026.crash")})
        ASSERT_TRUE(testutil::writeFile(reports + QLatin1Char('/') + other, "report"));
    window.ibRevealInFinder(window.viewWithTag(104));
    ASSERT_EQ(workspace->revealed.size(), 1);
    QStringList found = workspace->revealed.back();
    // The search promises no order, so the result is sorted. Capitals sort before small letters,
    // which puts the two in the order of the list above.
    found.sort();
    EXPECT_EQ(found, (QStringList{reports + QLatin1Char('/') + names.at(0), reports + QLatin1Char('/') + names.at(1)}));

    // Names that a shell or find would read as syntax are matched as they stand.
    const struct {
        QString app;
        bool found;
    } hostile[] = {
        {QStringLiteral("It's \"Pebble\" $(touch pwned) `x`"), true},
        {QStringLiteral("Star*"), true},
        {QStringLiteral("Br[a]ck"), true},
    };
    ASSERT_TRUE(testutil::writeFile(reports + QStringLiteral("/StarXYZ_1.crash"), "no: * is not a wildcard"));
    ASSERT_TRUE(testutil::writeFile(reports + QStringLiteral("/Brack_1.crash"), "no: [a] is not a class"));
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.app.toStdString());
        const QString own = reports + QLatin1Char('/') + h.app + QStringLiteral("_report.crash");
        ASSERT_TRUE(testutil::writeFile(own, "report"));
        EXPECT_EQ(PreferencesViewController::findCrashReports(reports, h.app), QStringList{own});
    }
    // Had a shell run the $(touch pwned) in the first name, this file would now lie in the current
    // directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    // Inside single quotes a shell cannot escape a single quote, so the text is closed, an escaped
    // quote is added and the text is opened again: a'b becomes 'a'\''b. The _*.* stays within the
    // quotes, so that find gets it as a pattern and the shell does not expand it.
    EXPECT_TRUE(PreferencesViewController::crashReportsCommand(reports, QStringLiteral("a'b"))
                    .contains(QStringLiteral("'a'\\''b_*.*'")));

    // Names that are not UTF-8 and names holding a line end come back whole.
    const QByteArray rawReports = QFile::encodeName(reports);
    // A lone E9 byte is not valid UTF-8, and a line end inside a name would cut it in two if the
    // results were split into lines.
    const QByteArray odd[] = {rawReports + "/Odd_caf\xE9.crash", rawReports + "/Odd_two\nlines.crash"};
    for (const QByteArray& name : odd) {
        // The names are created from raw bytes through the system call, so that no text conversion
        // alters them first. O_EXCL makes a leftover file from an earlier run show up as an error.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ::close(fd);
    }
    QStringList oddFound = PreferencesViewController::findCrashReports(reports, QStringLiteral("Odd"));
    QList<QByteArray> oddBytes;
    // Compared as native bytes, because a QString could look right while no longer leading back to
    // the same file name.
    for (const QString& path : oddFound)
        oddBytes << NativePath::toNative(path);
    std::sort(oddBytes.begin(), oddBytes.end());
    EXPECT_EQ(oddBytes, (QList<QByteArray>{odd[0], odd[1]}));

    // The folder exists and holds reports by now, but none for this name, so the second beep comes
    // from an empty result and not from a missing folder.
    window.crashReportAppName = QStringLiteral("Nothing");
    window.ibRevealInFinder(window.viewWithTag(104));
    EXPECT_EQ(beeps, 2);
    QDir(reports).removeRecursively();
}

} // namespace

// A field may show a value rounded or limited to its range. Leaving it unedited must not write
// that shown value over the stored one, while a value really entered must still be saved.
TEST_F(PreferencesWindowTest, NumberFieldsNeverWriteAValueTheyOnlyShowed)
{
    UserDefaults& store = UserDefaults::standard();
    struct Case {
        const char* name;
        QString key;
        QVariant stored;
    };
    const QString settleKey = PrefKey::prefDelayToWaitForValidPhotoInSeconds;
    const QString lengthKey = PrefKey::prefReassignedBarcodeRequiredLength;
    // Mixes values beyond a field's range, such as 1e300, with 2.25, which the display rounds, and
    // with 1800 and 100, which can also be entered by hand, as the end of the test shows.
    const std::vector<Case> cases = {
        {"a settle delay of half an hour", settleKey, QVariant(1800.0)},
        {"a settle delay finer than the field shows", settleKey, QVariant(2.25)},
        {"a settle delay beyond any field", settleKey, QVariant(1e300)},
        {"a code length of 100", lengthKey, QVariant(qint64(100))},
        {"a code length no code can have", lengthKey, QVariant(qint64(1000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.setObject(c.key, c.stored);
        PreferencesViewController& window = open();
        // Tab through every tab; each number field loses the focus once.
        QTabWidget* tabs = window.ibTabView1;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // Sent without any edit before it, as when the focus passes through the field. A
            // handler that simply stored the box's value would replace 1e300 with the maximum.
            for (QAbstractSpinBox* box : tabs->currentWidget()->findChildren<QAbstractSpinBox*>())
                emit box->editingFinished();
        }
        drainMainQueue();
        EXPECT_EQ(store.objectForKey(c.key), c.stored);
        // The file is checked too, so that a write which reached the disk but not the shared store
        // would not go unnoticed.
        EXPECT_EQ(onDisk(c.key), c.stored);
    }
    // The settle delay the application accepts (up to an hour) can be typed.
    open();
    auto* settle = child<QDoubleSpinBox>(settleKey);
    settle->setValue(1800.0);
    emit settle->editingFinished();
    // A changed value does go through the same signal, so the protection above must not block real
    // edits.
    EXPECT_EQ(store.objectForKey(settleKey), QVariant(1800.0));
    auto* length = child<QSpinBox>(lengthKey);
    length->setValue(100);
    emit length->editingFinished();
    EXPECT_EQ(store.objectForKey(lengthKey), QVariant(qint64(100)));
}

// Every control of each tab has an Alt letter of its own among the tab's
// controls and the tab titles; a letter opens the control it names.
TEST_F(PreferencesWindowTest, EachTabsControlsHaveTheirOwnAltLetters)
{
    PreferencesViewController& window = open();
    QTabWidget* tabs = window.ibTabView1;
    ASSERT_NE(tabs, nullptr);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        // The tab titles are passed in with the page's controls because they can be reached by Alt
        // at the same time, so a letter shared by a title and a button would clash.
        const testutil::AltLetters letters = testutil::altLetters(tabs->widget(i), titles);
        EXPECT_EQ(letters.withoutLetter, QStringList()) << "buttons without a letter";
        EXPECT_EQ(letters.lettersTwice(), QStringList()) << "letters used twice";
    }

    // The three folder rows' Change buttons answer to three letters.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    tabs->setCurrentIndex(0);
    // The letter does not follow from the row's name, so the pairs are written out; a changed
    // button text must be matched here.
    const std::pair<Qt::Key, const char*> rows[] = {
        {Qt::Key_H, "sourceChangeButton"}, {Qt::Key_G, "destinationChangeButton"}, {Qt::Key_N, "hotFolderChangeButton"}};
    for (const auto& [key, name] : rows) {
        auto* button = child<QPushButton>(QString::fromLatin1(name));
        // The chooser it opens is not wanted here: the click is enough.
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        // Made after the disconnect, which removes whatever is connected to clicked; a spy created
        // earlier would have been cut off too and would count nothing.
        QSignalSpy again(button, &QPushButton::clicked);
        QTest::keyClick(&window, key, Qt::AltModifier);
        // A button answers its Alt letter with an animated click, so the signal arrives a little
        // later and is waited for. With two buttons on one letter Qt treats the key as ambiguous
        // and no click would come.
        EXPECT_TRUE(testutil::waitUntil([&] { return again.count() == 1; }, testutil::kLoadedMachineMs)) << name;
    }
}
