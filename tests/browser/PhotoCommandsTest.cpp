// The photo commands of the main window: delete, revert, decode, card codes, finish.
#include "CommandsTestSupport.h"

#include "core/FolderLocks.h"
#include "core/ViewControllerExt.h"

#include <QFile>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace browsertest;
using namespace commandstest;

namespace {

using PhotoCommandsTest = CommandsTest;

// Reads XDG_DATA_HOME at call time, so the variable must be set before a test asks for the Trash;
// unset, the path would become "/Trash". Trashed photos are looked for below it in "files".
QString trashFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

// Makes a folder read-only while it lives: a read-only bind mount of the
// folder onto itself when we run as root (permissions do not stop root),
// else the folder's write bits taken away.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : path_(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            ok_ = ::chmod(path_.constData(), 0555) == 0;
            return;
        }
        // The bind mount has to come first: a remount can change the flags of a mount point, and a
        // plain folder is not one until it is mounted onto itself. Read-only needs the second call
        // because Linux ignores MS_RDONLY on the first bind.
        if (::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) != 0)
            return;
        // Set before the remount, so that the destructor takes the bind mount away even when
        // making it read-only fails and ok_ stays false.
        mounted_ = true;
        ok_ = ::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    // Must run before the temporary folder is cleaned up, or its files could not be removed. The
    // guard is a local of the test and the folder belongs to the fixture, so the order holds.
    // MNT_DETACH lets the unmount succeed even if something still has the folder open. The chmod
    // branch sets 0755, whatever the mode was before.
    ~ReadOnlyFolder()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
        else
            ::chmod(path_.constData(), 0755);
    }
    // False when neither way worked, for example as root in a container that forbids mounts. The
    // caller then skips the test, since a writable folder would prove nothing.
    bool ok() const { return ok_; }

private:
    QByteArray path_;
    bool ok_ = false;
    bool mounted_ = false;
};

TEST_F(PhotoCommandsTest, DropAndRevertInAReadOnlyFolderLoseNothing)
{
    for (const char* name : {"A5_DSC_0001.JPG", "B7_DSC_0002-qrcode.JPG", "B7_DSC_0003.JPG"})
        touch(folder.path(), QString::fromLatin1(name));
    start(folder.path());
    // Made after the photos are written and the window is started, because touch needs a writable
    // folder.
    ReadOnlyFolder readOnly(folder.path());
    if (!readOnly.ok())
        GTEST_SKIP() << "cannot make a read-only folder here";
    const QStringList before = names();

    // Drop and revert fail file by file, and say so in the log. (A delete
    // there copies each photo towards the Trash before it finds that the
    // photo cannot be removed; the platform's own tests cover that road.)
    EXPECT_TRUE(vc->acceptDrop(*vc->collectionView, {file("B7_DSC_0003.JPG")}, {0, 0}));
    // Both names carry a prefix, so in a writable folder both would be renamed. Getting the same
    // list back shows that a failed rename reports the old path instead of dropping the entry.
    const QStringList given{file("B7_DSC_0002-qrcode.JPG"), file("B7_DSC_0003.JPG")};
    EXPECT_EQ(vc->doRevertToOriginalProcess(given), given);
    EXPECT_EQ(names(), before);
}

TEST_F(PhotoCommandsTest, DeleteAsksFirstThenMovesTheMarkedPhotosToTheTrash)
{
    for (const char* name : {"A_DSC_0001.JPG", "A_DSC_0002.JPG", "B_DSC_0003.JPG", "B_DSC_0004.JPG"})
        touch(folder.path(), QString::fromLatin1(name));
    start(folder.path());

    // Nothing marked: a beep and the nothing-to-delete alert.
    vc->deleteSelected();
    // Waits for the alert instead of checking at once, so the test does not depend on the alert
    // being up when deleteSelected returns.
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() == 1; }));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(alerts->requests().back().messageText, QStringLiteral("OOPs - Nothing To Delete"));
    EXPECT_EQ(alerts->requests().back().informativeText, QStringLiteral("You must mark one or more image(s) to be deleted."));

    // Three photos of two sections; "NO - Do Nothing" keeps them.
    selectPaths({{0, 0}, {0, 1}, {1, 1}});
    // The answer is queued before the command, so it is ready when the alert asks for it. The
    // first button is "NO - Do Nothing".
    alerts->queueAnswer(kAlertFirstButtonReturn);
    vc->deleteSelected();
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() == 2; }));
    const AlertRequest confirm = alerts->requests().back();
    EXPECT_EQ(confirm.messageText, QStringLiteral("DELETE All the Marked Photos?"));
    // The count spans sections: {0, 0} and {0, 1} are the two A photos and {1, 1} is
    // B_DSC_0004.JPG, so 2 + 1 = 3.
    EXPECT_EQ(confirm.informativeText, QStringLiteral("There are 3 items marked"));
    EXPECT_EQ(confirm.buttons, (QStringList{"NO - Do Nothing", "YES DELETE"}));
    EXPECT_EQ(confirm.style, AlertStyle::Warning);
    // There is no event to wait for when nothing should happen, so the test gives a wrongly
    // started delete time to show itself before it counts the files.
    browsertest::settle();
    EXPECT_EQ(names().size(), 4);

    // "YES DELETE": to the Trash, and the grid shows what is left.
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    alerts->queueAnswer(kAlertSecondButtonReturn);
    // The photos are not marked again here: a refused delete has to leave the marks in place for
    // this second one to find.
    vc->deleteSelected();
    ASSERT_TRUE(waitForRefreshes(refreshed));
    EXPECT_EQ(names(), QStringList{"B_DSC_0003.JPG"});
    for (const char* name : {"A_DSC_0001.JPG", "A_DSC_0002.JPG", "B_DSC_0004.JPG"})
        EXPECT_TRUE(QFile::exists(trashFolder() + QStringLiteral("/files/") + QString::fromLatin1(name))) << name;
    // Section A lost both of its photos and is gone, which leaves section B with one item.
    EXPECT_EQ(vc->collectionView->numberOfSections(), 1);
    EXPECT_EQ(vc->collectionView->numberOfItemsInSection(0), 1);
}

// While "YES DELETE" waits, a hot-folder pass or a rename may put another
// photo under a marked name: only the files that were marked go.
TEST_F(PhotoCommandsTest, DeleteTakesOnlyTheFilesThatWereMarked)
{
    // The Trash is shared between tests, and other tests here use the same names. An
    // A_DSC_0001.JPG left over from one of them would break the check below that this photo did
    // not arrive.
    QDir(trashFolder()).removeRecursively();
    for (const char* name : {"A_DSC_0001.JPG", "A_DSC_0002.JPG", "A_DSC_0003.JPG"})
        touch(folder.path(), QString::fromLatin1(name));
    start(folder.path());
    selectPaths({{0, 0}, {0, 1}, {0, 2}});
    const QString replaced = file("A_DSC_0001.JPG");
    const QString rewritten = file("A_DSC_0002.JPG");
    // The hook runs while the alert is presented, after the photos were marked and before the
    // answer is acted on, which is the gap this test is about. An ASSERT that fails inside leaves
    // the lambda, not the test.
    alerts->setOnPresent([&](const AlertRequest&) {
        // Another photo renamed onto the first marked name...
        const QString other = folder.path() + QStringLiteral("/other.JPG");
        testutil::writeFile(other, QByteArray("another photo, another size"));
        // The system rename is used because it replaces an existing file, where QFile::rename
        // would refuse. Afterwards the marked name leads to a different file.
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(replaced).constData()), 0);
        // ...and the second rewritten in place (same file: it goes).
        QFile f(rewritten);
        // Appending changes the size and the time but keeps the same file on disk, so a comparison
        // by size or time would wrongly spare this photo.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    });
    const int beepsBefore = beeps;
    // The spy is attached before the command, so that a refresh cannot slip by between the delete
    // and the wait.
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    alerts->queueAnswer(kAlertSecondButtonReturn);
    vc->deleteSelected();
    ASSERT_TRUE(waitForRefreshes(refreshed));
    // The hook holds references to locals of this test, so it is taken off before they go out of
    // scope.
    alerts->setOnPresent(nullptr);
    EXPECT_EQ(names(), QStringList{"A_DSC_0001.JPG"});
    EXPECT_EQ(testutil::readFile(replaced), QByteArray("another photo, another size"));
    EXPECT_FALSE(QFile::exists(trashFolder() + QStringLiteral("/files/A_DSC_0001.JPG")));
    EXPECT_TRUE(QFile::exists(trashFolder() + QStringLiteral("/files/A_DSC_0002.JPG")));
    EXPECT_TRUE(QFile::exists(trashFolder() + QStringLiteral("/files/A_DSC_0003.JPG")));
    // Leaving a marked name behind costs one beep. It is counted from beepsBefore, so beeps from
    // the start of the window do not matter.
    EXPECT_EQ(beeps, beepsBefore + 1);
}

TEST_F(PhotoCommandsTest, DeleteRemovesThePhotoWhenTheTrashCannotTakeIt)
{
    touch(folder.path(), "A_DSC_0001.JPG");
    touch(folder.path(), "A_DSC_0002.JPG");
    // A file where the Trash folder should be: nothing can go to the Trash.
    const QString trash = trashFolder();
    const QString saved = trash + QStringLiteral(".saved");
    const bool hadTrash = QFileInfo::exists(trash);
    // An existing Trash is moved aside and not deleted, so that other tests find it unchanged.
    if (hadTrash) {
        ASSERT_TRUE(QDir().rename(trash, saved));
    }
    // The parent folder may not exist yet when no Trash was ever made, and the file could not be
    // written without it.
    QDir().mkpath(QFileInfo(trash).absolutePath());
    ASSERT_TRUE(testutil::writeFile(trash, "not a folder"));

    start(folder.path());
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    selectPaths({{0, 1}});
    alerts->queueAnswer(kAlertSecondButtonReturn);
    vc->deleteSelected();
    // The result is kept and checked later: an ASSERT here would leave the test with a file still
    // in the place of the Trash, and later deletes would suffer.
    const bool refreshedInTime = waitForRefreshes(refreshed);

    // The blocking file goes first, because QDir::rename does not replace an existing name.
    QFile::remove(trash);
    if (hadTrash)
        QDir().rename(saved, trash);
    EXPECT_TRUE(refreshedInTime) << "a photo removed directly refreshes the grid too";
    EXPECT_EQ(names(), QStringList{"A_DSC_0001.JPG"});
    EXPECT_EQ(vc->collectionView->numberOfItemsInSection(0), 1);
}

TEST_F(PhotoCommandsTest, RevertTakesEveryPhotoBackToItsCameraName)
{
    struct Case {
        int tag;
        QStringList before;
        QStringList after;
    };
    // As the cases show, tag 0 keeps the part after the last underscore, tag 1 the last two parts
    // and tag 2 the last three. With tag 1, X_Y_DSC_0004.JPG becomes DSC_0004.JPG; with tag 2,
    // A1_X_Y_0001.JPG becomes X_Y_0001.JPG. A "-qrcode" ending is dropped, the case of the
    // extension is kept, and names already in camera form stay.
    const std::vector<Case> cases = {
        {0, {"A1_IMG0001.JPG", "A1_IMG0002-qrcode.JPG", "IMG0003.JPG", "unknown_IMG0004.jpg"},
         {"IMG0001.JPG", "IMG0002.JPG", "IMG0003.JPG", "IMG0004.jpg"}},
        {1, {"A1_DSC_0001.JPG", "A1_DSC_0002-qrcode.JPG", "DSC_0003.JPG", "X_Y_DSC_0004.JPG"},
         {"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG", "DSC_0004.JPG"}},
        {2, {"A1_X_Y_0001.JPG", "A1_X_Y_0002-qrcode.JPG", "X_Y_0003.JPG"}, {"X_Y_0001.JPG", "X_Y_0002.JPG", "X_Y_0003.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        testutil::TempFolder shoot;
        for (const QString& name : c.before)
            touch(shoot.path(), name);
        // The tag is set before the window starts, so the whole round runs with one name format.
        UserDefaults::standard().setInteger(PrefKey::prefOriginalNameFormatTag, c.tag);
        start(shoot.path());
        QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
        vc->doRevertToOriginalAction();
        ASSERT_TRUE(waitForRefreshes(refreshed));
        // The folder is listed in name order, so the lists in "after" must be written in that
        // order too.
        EXPECT_EQ(QDir(shoot.path()).entryList(QDir::Files, QDir::Name), c.after);
        EXPECT_EQ(alerts->count(), 0u);
    }
}

TEST_F(PhotoCommandsTest, RevertInHotFolderModeAsksFirst)
{
    touch(folder.path(), "A1_DSC_0001.JPG");
    touch(folder.path(), "A1_DSC_0002-qrcode.JPG");
    start(folder.path());
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);

    // The first button is "Cancel"; both files must keep their names.
    alerts->queueAnswer(kAlertFirstButtonReturn);
    vc->doRevertToOriginalAction();
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() == 1; }));
    const AlertRequest warning = alerts->requests().front();
    EXPECT_EQ(warning.messageText, QStringLiteral("WARNING - HOT FOLDER MODE ENABLED"));
    EXPECT_EQ(warning.informativeText, QStringLiteral("You are currently in the Hot Folder Mode!\n\nPlease make sure you "
                                                      "want to revert back to originals!!!\n\n"));
    EXPECT_EQ(warning.buttons, (QStringList{"Cancel", "Revert To Originals"}));
    EXPECT_EQ(warning.style, AlertStyle::Critical);
    browsertest::settle();
    EXPECT_EQ(names(), (QStringList{"A1_DSC_0001.JPG", "A1_DSC_0002-qrcode.JPG"}));

    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    alerts->queueAnswer(kAlertSecondButtonReturn);
    // The same command again, now answered with "Revert To Originals", shows that a cancelled
    // revert does not block the next one.
    vc->doRevertToOriginalAction();
    ASSERT_TRUE(waitForRefreshes(refreshed));
    EXPECT_EQ(names(), (QStringList{"DSC_0001.JPG", "DSC_0002.JPG"}));
}

TEST_F(PhotoCommandsTest, RevertOfAListKeepsItsOrderAndNeverReplacesAFile)
{
    touch(folder.path(), "B_DSC_0001.JPG");
    touch(folder.path(), "DSC_0002.JPG");
    touch(folder.path(), "C_DSC_0002.JPG"); // its camera name is taken
    touch(folder.path(), "D_DSC_0003-qrcode.JPG");
    start(folder.path());
    // The last entry is given as a file URL, not as a path. The result below still holds a plain
    // path for it.
    const QStringList given = {file("B_DSC_0001.JPG"), file("DSC_0002.JPG"), file("C_DSC_0002.JPG"),
                               QUrl::fromLocalFile(file("D_DSC_0003-qrcode.JPG")).toString()};
    // Results line up with the input by position: a renamed photo gives its new path, while one
    // already reverted or blocked gives its old path. C_DSC_0002.JPG would become DSC_0002.JPG,
    // but that file exists, so it keeps its name.
    const std::optional<QStringList> result = vc->doRevertToOriginalProcess(given);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (QStringList{file("DSC_0001.JPG"), file("DSC_0002.JPG"), file("C_DSC_0002.JPG"),
                                    file("DSC_0003.JPG")}));
    EXPECT_EQ(names(), (QStringList{"C_DSC_0002.JPG", "DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG"}));
    // No list in gives no list out, which callers can tell apart from an empty list.
    EXPECT_FALSE(vc->doRevertToOriginalProcess(std::nullopt).has_value());
}

TEST_F(PhotoCommandsTest, DecodeRevertsAndThenAsksTheTransferSheetToReadTheCards)
{
    touch(folder.path(), "A1_DSC_0001-qrcode.JPG");
    touch(folder.path(), "A1_DSC_0002.JPG");
    touch(folder.path(), "DSC_0003.JPG");
    start(folder.path());
    QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
    vc->doAutoDecodeQRAction();
    ASSERT_TRUE(recorder->waitFor(CommandName::doqrtest));
    const Event segue = *recorder->first(QStringLiteral("segue:") + SegueId::transferSheet);
    const Event post = *recorder->first(CommandName::doqrtest);
    // The bound of 90 ms leaves 10 ms of slack below the 0.1 s delay for timer and clock rounding.
    EXPECT_GE(post.ms - segue.ms, 90) << "the request follows the sheet by 0.1 s";
    EXPECT_EQ(post.info.value(CommandKey::command).toString(), QStringLiteral("dosomething"));
    // The request carries the names after the revert, so the renames must be finished before the
    // list is built; old paths would lead to files that no longer exist.
    EXPECT_EQ(post.info.value(CommandKey::fulSortedlUrlList).toStringList(),
              (QStringList{file("DSC_0001.JPG"), file("DSC_0002.JPG"), file("DSC_0003.JPG")}));
    EXPECT_EQ(names(), (QStringList{"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG"}));
    EXPECT_TRUE(waitForRefreshes(refreshed));
    EXPECT_EQ(alerts->count(), 0u);
}

TEST_F(PhotoCommandsTest, DecodeWithoutVisionOrCancelledChangesNothing)
{
    touch(folder.path(), "A1_DSC_0001-qrcode.JPG");
    start(folder.path());

    UserDefaults::standard().setBool(PrefKey::prefCanSupportVisionFramework, false);
    vc->doAutoDecodeQRAction();
    // Without Vision support the command answers with a beep alone. The wait for a count of
    // exactly one alert further down would fail if this step had shown one as well.
    ASSERT_TRUE(testutil::waitUntil([&] { return beeps == 1; }));

    UserDefaults::standard().setBool(PrefKey::prefCanSupportVisionFramework, true);
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    alerts->queueAnswer(kAlertFirstButtonReturn);
    vc->doAutoDecodeQRAction();
    ASSERT_TRUE(testutil::waitUntil([&] { return alerts->count() == 1; }));
    const AlertRequest warning = alerts->requests().front();
    EXPECT_EQ(warning.messageText, QStringLiteral("WARNING - HOT FOLDER MODE ENABLED"));
    EXPECT_EQ(warning.informativeText, QStringLiteral("You are currently in the Hot Folder Mode!\n\nPlease make sure you "
                                                      "want to revert to original and re-code all photos ???" "!!!\n\n"));
    EXPECT_EQ(warning.buttons, (QStringList{"Cancel", "Revert and Re-Decode"}));
    // Waits as long as a request would take to follow its sheet, so one sent in spite of "Cancel"
    // would be caught by the next check.
    browsertest::settle(BrowserTimings::decodeRequestDelay);
    EXPECT_TRUE(recorder->names().isEmpty()) << recorder->names().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(names(), QStringList{"A1_DSC_0001-qrcode.JPG"});

    // "Revert and Re-Decode" goes on as without the warning.
    alerts->queueAnswer(kAlertSecondButtonReturn);
    vc->doAutoDecodeQRAction();
    ASSERT_TRUE(recorder->waitFor(CommandName::doqrtest));
    EXPECT_EQ(names(), QStringList{"DSC_0001.JPG"});
}

TEST_F(PhotoCommandsTest, CardCodesCommandSendsTheFolderAsItIs)
{
    touch(folder.path(), "A1_DSC_0001-qrcode.JPG");
    touch(folder.path(), "DSC_0002.JPG");
    start(folder.path());
    vc->doDontTouchAction();
    ASSERT_TRUE(recorder->waitFor(CommandName::doqrtest3));
    const Event segue = *recorder->first(QStringLiteral("segue:") + SegueId::transferSheet);
    const Event post = *recorder->first(CommandName::doqrtest3);
    EXPECT_GE(post.ms - segue.ms, 90);
    // The prefix and the "-qrcode" ending are still in the list: unlike decode, this command does
    // not revert the photos first.
    EXPECT_EQ(post.info.value(CommandKey::fulSortedlUrlList).toStringList(),
              (QStringList{file("A1_DSC_0001-qrcode.JPG"), file("DSC_0002.JPG")}));
    EXPECT_EQ(names(), (QStringList{"A1_DSC_0001-qrcode.JPG", "DSC_0002.JPG"}));
}

TEST_F(PhotoCommandsTest, FinishOpensTheTransferSheetAndFeedsItHalfASecondLater)
{
    touch(folder.path(), "A1_DSC_0001.JPG");
    testutil::TempFolder destination;
    UserDefaults::standard().setString(PrefKey::prefDestinationPath, destination.path());
    // The expected target is worked out with the application's own function, which needs the
    // destination preference set just above.
    const std::optional<QString> daily = ViewControllerExt::formPathToImageInsideMainImagesFolder(QString());
    ASSERT_TRUE(daily);
    start(folder.path());

    vc->finishProcessAction();
    ASSERT_TRUE(recorder->waitFor(CommandName::mycopytomainfolder));
    const Event segue = *recorder->first(QStringLiteral("segue:") + SegueId::transferSheet);
    const Event post = *recorder->first(CommandName::mycopytomainfolder);
    EXPECT_GE(post.ms - segue.ms, 480); // about 0.5 s after the segue, never sooner
    // The token cannot be known beforehand, so it is read from the request and put into the
    // expected map. Comparing whole maps also catches missing or extra keys.
    const QString firstToken = post.info.value(CommandKey::sheettoken).toString();
    EXPECT_FALSE(firstToken.isEmpty()) << "the request names the sheet it was opened for";
    EXPECT_EQ(post.info, (QVariantMap{{CommandKey::command, QStringLiteral("dosomething")},
                                      {CommandKey::srcpath, folder.path()},
                                      {CommandKey::destpath, *daily},
                                      {CommandKey::sheettoken, firstToken}}));

    // While the transfer sheet is open a second finish waits behind it, once
    // however often it is asked for, and gets a sheet of its own after it.
    ASSERT_TRUE(vc->isTransferSheetShowing());
    // Two calls while the sheet is open must leave one waiting request, not two.
    vc->finishProcessAction();
    vc->finishProcessAction();
    browsertest::settle(BrowserTimings::transferRequestDelay);
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 1);
    EXPECT_EQ(recorder->count(CommandName::mycopytomainfolder), 1);
    EXPECT_EQ(vc->pendingTransferRequests(), 1);
    // The open sheet is found by its object name, which equals the segue id, among the top-level
    // widgets.
    const auto closeSheets = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == SegueId::transferSheet)
                w->close();
        }
    };
    closeSheets();
    // Closing the first sheet is what lets the waiting request go; no further command is given
    // here.
    ASSERT_TRUE(testutil::waitUntil([&] { return recorder->count(CommandName::mycopytomainfolder) == 2; }));
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 2);
    // The last recorded event is the second copy request. A new token keeps it apart from the
    // sheet that was just closed.
    EXPECT_NE(recorder->events().back().info.value(CommandKey::sheettoken).toString(), firstToken);
    browsertest::settle(BrowserTimings::transferRequestDelay);
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 2) << "asked twice, waited once";

    // A run that holds the folder: no finish.
    closeSheets();
    // The second sheet must be gone before the next step, or a finish would be held back by the
    // sheet and the folder lock would not be tested.
    ASSERT_TRUE(testutil::waitUntil([&] { return !vc->isTransferSheetShowing(); }));
    browsertest::settle();
    {
        // The guard holds the folder until the block ends, so both the command and the wait have
        // to stay inside it.
        FolderLocks::Guard run = FolderLocks::claimRun(folder.path());
        ASSERT_TRUE(run);
        vc->finishProcessAction();
        browsertest::settle(BrowserTimings::transferRequestDelay);
        EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 2);
    }

    // A source folder that is gone: nothing, not even a message.
    vc->pathtophotos = folder.filePath(QStringLiteral("gone"));
    vc->finishProcessAction();
    browsertest::settle(BrowserTimings::transferRequestDelay);
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 2);
    // Counts over the whole test: neither the finish behind an open sheet, nor the one on a held
    // folder, nor the one without a source showed an alert.
    EXPECT_EQ(alerts->count(), 0u);
}

TEST_F(PhotoCommandsTest, FinishWithoutDestinationShowsTheMissingFolders)
{
    start(folder.path());
    // The second button is "Open Prefs...", so the alert has to lead on to the preferences window.
    alerts->queueAnswer(kAlertSecondButtonReturn);
    vc->finishProcessAction();
    ASSERT_TRUE(recorder->waitFor(QStringLiteral("segue:") + SegueId::preferencesWindow));
    ASSERT_EQ(alerts->count(), 1u);
    const AlertRequest alert = alerts->requests().front();
    EXPECT_EQ(alert.messageText, QStringLiteral("OOPS - Missing Folders?"));
    // The source path is filled in and nothing follows "destPath = ", so the user can see which of
    // the two is missing.
    EXPECT_EQ(alert.informativeText, QStringLiteral("\nOne or more folder is missing or not set?\nPlease Check These "
                                                    "Folders:\n\nsrcPath = ")
                                         + folder.path() + QStringLiteral("\n\ndestPath = \n\n\n"));
    EXPECT_EQ(alert.buttons, (QStringList{"OK", "Open Prefs..."}));
    EXPECT_EQ(recorder->first(CommandName::myOpenPrefId)->info.value(CommandKey::command).toString(),
              QStringLiteral("openpref"));
    EXPECT_EQ(recorder->count(QStringLiteral("segue:") + SegueId::transferSheet), 0);
}

} // namespace
