// The Load Card sheet: card recognition on mount and at opening, its alerts,
// the manual folder choice, the unassigned-folder action and closing without
// an import. Real mounts (tmpfs, an ext4 card image) happen in a private mount
// namespace.
#include "AltLetters.h"
#include "CardTestSupport.h"
#include "MountNamespace.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "intake/IntakeSheets.h"
#include "intake/LoadCardViewController.h"

#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace cardtest;

// The complete content expected in the source folder after the card from makeCard() is imported.
// Tests compare the whole list, so a photo too many fails as well as one too few.
const QStringList kCardPhotos{QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0002.JPG"),
                              QStringLiteral("DSC_0003.JPG")};

class LoadCardSheet : public CardTest {
protected:
    void TearDown() override
    {
        // A sheet refuses to close while its import runs: the run ends first,
        // and the sheet hears of it.
        testutil::waitUntil([] { return !CardCopyEngine::isImportRunning(); });
        // The end of a run reaches the sheet through the main queue. Without this the sheet could
        // still count itself as importing and refuse the close() that follows.
        drainMainQueue();
        if (sheet)
            sheet->close();
        testutil::waitUntil([this] { return sheet.isNull(); });
        testutil::waitUntil([] { return !CardCopyEngine::isImportRunning(); });
        // Unmounting comes after the sheet and the import are gone, as a file still open on a
        // volume would make it busy. It comes before the base TearDown, so no volume is left
        // mounted while that runs.
        for (const QString& m : mounted_)
            testutil::unmount(m);
        CardTest::TearDown();
    }

    // Draining the main queue lets the work queued at opening, such as the look for cards already
    // mounted, run before the caller goes on. The result can therefore be null if the sheet has
    // closed by then.
    LoadCardViewController* open()
    {
        sheet = LoadCardViewController::present(nullptr);
        drainMainQueue();
        return sheet;
    }

    // Tells the sheet of a mount without making one: the notice carries the path, and a plain
    // folder at that path serves as the card. Tests that use it need no mount rights.
    void postMount(const QString& device)
    {
        Workspace::notificationCenter().post(Workspace::didMountNotification,
                                             QVariantMap{{Workspace::devicePathKey, device}});
    }

    // After a successful import the sheet closes by itself, while after a refused one it stays
    // open, so most tests take a true result here as the sign that the copy is done. Gives false
    // when the sheet is still there after ms milliseconds.
    bool waitForClose(int ms = testutil::kLoadedMachineMs)
    {
        return testutil::waitUntil([this] { return sheet.isNull(); }, ms);
    }

    // Mounts a real, empty 8 MB tmpfs below mediaRoot. The caller enters the private mount
    // namespace first, so that the mount stays out of the system's own view. A failed mount is
    // reported but does not stop the test, and the path is returned and noted for TearDown either
    // way.
    QString mountTmpfsCard(const QString& name)
    {
        const QString card = mediaRoot + QLatin1Char('/') + name;
        QDir().mkpath(card);
        QString error;
        EXPECT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                     QStringLiteral("size=8m"), QStringLiteral("tmpfs"), card},
                                    &error))
            << error.toStdString();
        mounted_ << card;
        return card;
    }

    // Does not own the sheet. It becomes null when the sheet is deleted, which is what the tests
    // mean by closed.
    QPointer<LoadCardViewController> sheet;
    // Volumes mounted by mountTmpfsCard(), for TearDown to unmount. The ext4 test does not add its
    // card here, since it expects the sheet to unmount it.
    QStringList mounted_;
};

TEST_F(LoadCardSheet, OpensWaitingForACardAndClosesWithoutImporting)
{
    makeCard(); // a plain folder, not a mounted volume: not offered
    // A photo from before, so that the check at the end can tell a source folder left alone from
    // one that was cleared or filled.
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    open();
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), QStringLiteral("Please Insert CARD..."));
    // The status is kept in the preferences as well as shown in the label, and the two have to
    // agree.
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefStatusString), QStringLiteral("Please Insert CARD..."));
    EXPECT_TRUE(sheet->ibAssignUnknownNSButon->isHidden());
    EXPECT_TRUE(sheet->ibProgressIndicator->isVisible());
    EXPECT_TRUE(sheet->manualSelectButton()->isVisible());
    const testutil::AltLetters letters = testutil::altLetters(sheet);
    EXPECT_EQ(letters.withoutLetter, QStringList());
    EXPECT_EQ(letters.lettersTwice(), QStringList());
    EXPECT_TRUE(sheet->isObservingCards());
    EXPECT_TRUE(Workspace::isWatchingMounts());
    EXPECT_TRUE(alerts->requests().empty());

    // Made after the sheet is open, so that it records what closing posts and nothing from the
    // opening.
    PostRecorder posts;
    sheet->cancelButton()->click();
    ASSERT_TRUE(waitForClose());
    // The mount watch started for the sheet has to stop with it.
    EXPECT_FALSE(Workspace::isWatchingMounts());
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("OLD_0001.JPG")});
    EXPECT_TRUE(posts.posts().isEmpty());
}

TEST_F(LoadCardSheet, TheLoadCardSegueMakesThisSheet)
{
    // The registry is shared by the whole process. It is emptied first, so that the segue can be
    // served by registerIntakeSheets() alone, and again at the end, so that later tests do not
    // find these entries.
    SheetRegistry::clear();
    registerIntakeSheets();
    ViewController presenter;
    QWidget* made = presenter.performSegueWithIdentifier(SegueId::loadCardSheet);
    // The cast gives null for a sheet of another class, so the assertion below also proves the
    // type.
    sheet = qobject_cast<LoadCardViewController*>(made);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_TRUE(waitForClose());
    SheetRegistry::clear();
}

// The mount check: folder names trimmed, a match imported and recorded, no
// match offered in the unrecognised-volume alert.
TEST_F(LoadCardSheet, MountedCardIsRecognisedByItsFolderNames)
{
    struct Row {
        QString names;
        bool recognised;
    };
    // The list is split at commas and each name trimmed. "PRIVATE,\n DCIM ," gives "PRIVATE",
    // "DCIM" and an empty name after the last comma; "DCIM" matches the folder on the card. The
    // last row makes sure that an empty list recognises no card instead of every card.
    const Row rows[] = {
        {QStringLiteral("DCIM"), true},
        {QStringLiteral("PRIVATE, DCIM"), true},
        {QStringLiteral("PRIVATE,\n DCIM ,"), true},
        {QStringLiteral("PRIVATE"), false},
        {QString(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names.toStdString());
        UserDefaults::standard().setString(PrefKey::prefCameraCardFolderNames, row.names);
        // Every row uses the same card path and photo names. The recorded volume and the copied
        // photos of the row before are removed, or they would pass for results of this one.
        UserDefaults::standard().removeObjectForKey(PrefKey::prefTempMountVolume);
        QDir(source).removeRecursively();
        QDir().mkpath(source);
        alerts->clear();
        const QString card = makeCard();
        open();
        PostRecorder posts;
        postMount(card);
        if (row.recognised) {
            ASSERT_TRUE(waitForClose());
            EXPECT_EQ(namesIn(source), kCardPhotos);
            EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefTempMountVolume), card);
            // A list of exactly one entry: a second refresh for the same import would fail here.
            EXPECT_EQ(posts.posts(), QStringList{QStringLiteral("myRefreshId refresh")});
            EXPECT_TRUE(alerts->requests().empty());
        } else {
            // The sheet stays open in this case, so the alert is what shows that the notice has
            // been handled.
            ASSERT_TRUE(testutil::waitUntil([this] { return alerts->count() == 1; }));
            const AlertRequest alert = alerts->requests()[0];
            EXPECT_EQ(alert.messageText, QStringLiteral("Flash Card MAY NOT be a Camera Card !!!"));
            EXPECT_EQ(alert.informativeText, QStringLiteral("CARD found at:\n") + card
                                                 + QStringLiteral("\n\nDo you really wish to use this or eject it?"));
            EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Eject Card"), QStringLiteral("Use This Card")}));
            EXPECT_EQ(alert.style, AlertStyle::Warning);
            // The answer reaches the sheet through the main queue: once that
            // has run, an import the answer started would show.
            drainMainQueue();
            // No answer was queued for this alert, and the sheet is expected to act as for its
            // first button, "Eject Card".
            EXPECT_FALSE(sheet.isNull()) << "Eject Card keeps the sheet waiting";
            EXPECT_FALSE(CardCopyEngine::isImportRunning());
            EXPECT_TRUE(namesIn(source).isEmpty());
            // The next row opens a sheet of its own and overwrites the pointer, so this one has to
            // be gone first.
            sheet->close();
            ASSERT_TRUE(waitForClose());
        }
    }
}

TEST_F(LoadCardSheet, UnrecognisedVolumeCanBeUsedAndIsNotRecorded)
{
    UserDefaults::standard().setString(PrefKey::prefCameraCardFolderNames, QStringLiteral("PRIVATE"));
    // An earlier value to be found unchanged at the end: using an unrecognised volume copies its
    // photos but must not replace the last recognised card.
    UserDefaults::standard().setString(PrefKey::prefTempMountVolume, QStringLiteral("/earlier/card"));
    const QString card = makeCard();
    // Queued before the notice is posted, because the alert takes its answer when it is shown. The
    // second button is "Use This Card".
    alerts->queueAnswer(kAlertSecondButtonReturn);
    open();
    postMount(card);
    ASSERT_TRUE(waitForClose());
    EXPECT_EQ(namesIn(source), kCardPhotos);
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefTempMountVolume), QStringLiteral("/earlier/card"));
}

TEST_F(LoadCardSheet, RecoveryVolumeAndNoticesWithoutAPathAreIgnored)
{
    // The volume holds a DCIM folder and would pass as a camera card by its content. Its name
    // alone has to rule it out, here written in lower case.
    const QString recovery = mediaRoot + QStringLiteral("/recovery hd");
    putPhoto(recovery + QStringLiteral("/DCIM/DSC_0001.JPG"), 1);
    open();
    postMount(recovery);
    // A notice with an empty map and one with no map at all are separate cases, and neither has a
    // path to look up.
    Workspace::notificationCenter().post(Workspace::didMountNotification, QVariantMap{});
    Workspace::notificationCenter().post(Workspace::didMountNotification);
    Workspace::notificationCenter().post(Workspace::didUnmountNotification,
                                         QVariantMap{{Workspace::devicePathKey, recovery}});
    // Mount notices are looked at in the order they came: once a camera card
    // mounted after them is imported, they have been looked at, and ignored.
    const QString card = makeCard();
    postMount(card);
    ASSERT_TRUE(waitForClose());
    // Ignored means silent too: the recovery volume must not be offered in the alert for
    // unrecognised volumes.
    EXPECT_TRUE(alerts->requests().empty());
    EXPECT_EQ(namesIn(source), kCardPhotos);
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefTempMountVolume), card);
}

// Both cards have a DCIM folder and would be recognised if mounted alone. Importing the second as
// well would add DSC_0500.JPG to the source folder and record its path, and the checks at the end
// would show either.
TEST_F(LoadCardSheet, ASecondCardMountedDuringAnImportIsIgnored)
{
    const QString first = makeCard(QStringLiteral("FIRST"));
    const QString second = mediaRoot + QStringLiteral("/SECOND");
    putPhoto(second + QStringLiteral("/DCIM/100NIKON/DSC_0500.JPG"), 50);
    open();
    postMount(first);
    postMount(second);
    ASSERT_TRUE(waitForClose());
    EXPECT_EQ(namesIn(source), kCardPhotos);
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefTempMountVolume), first);
    EXPECT_TRUE(alerts->requests().empty());
}

TEST_F(LoadCardSheet, ManualFolderChoiceTurnsMountRecognitionOffWhileThePanelIsOpen)
{
    const QString card = makeCard();
    open();
    sheet->manualSelectButton()->click();
    // Read straight after the click: the panel has to open without blocking, or the test could not
    // go on to drive it.
    QFileDialog* panel = sheet->fOpenPanel;
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Select Source CARD???"));
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(sheet->isObservingCards());
    // A card mounted meanwhile is not recognised.
    postMount(card);
    // Gives a wrongly accepted notice the chance to be acted on before the source folder is looked
    // at.
    drainMainQueue();
    EXPECT_TRUE(namesIn(source).isEmpty());
    panel->reject();
    drainMainQueue();
    EXPECT_TRUE(sheet->isObservingCards()) << "cancelling brings recognition back";
    EXPECT_FALSE(sheet.isNull());

    sheet->manualSelectButton()->click();
    // Fetched again after the second click, since the pointer from the first round belongs to a
    // panel that has been dismissed.
    panel = sheet->fOpenPanel;
    ASSERT_TRUE(panel);
    // The choice is the DCIM folder itself and not the top of the card, and the same photos have
    // to arrive.
    panel->selectFile(card + QStringLiteral("/DCIM"));
    // accept() is protected in QFileDialog but public in QDialog. As it is virtual, the call
    // through the base class still runs the file dialog's own version.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(waitForClose());
    EXPECT_EQ(namesIn(source), kCardPhotos);
}

TEST_F(LoadCardSheet, UnassignedActionImportsTodaysUnassignedFolder)
{
    const QString destination = temp.filePath(QStringLiteral("Main"));
    UserDefaults::standard().setString(PrefKey::prefDestinationPath, destination);
    UserDefaults::standard().setString(PrefKey::prefDailyFolderDateFormat, QStringLiteral("yyyyMMdd"));
    const auto folder = LoadCardViewController::unassignedFolderToImport();
    // The path depends on the destination and today's date. It is given here before the test has
    // put a photo in the folder, and the photo below is then written to that same path.
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->startsWith(destination + QStringLiteral("/UNASSIGNED_PHOTOS/"))) << folder->toStdString();
    putPhoto(*folder + QStringLiteral("/DSC_0042.JPG"), 42);
    open();
    sheet->doSelectUnassigedFolder();
    // Looked at with no event processing after the call, so the buttons have to be disabled by the
    // action itself and not by a later message from the run.
    EXPECT_FALSE(sheet->manualSelectButton()->isEnabled()) << "the window stays usable while it copies";
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    sheet->reject(); // Escape: ignored while the import runs
    drainMainQueue();
    EXPECT_FALSE(sheet.isNull());
    ASSERT_TRUE(waitForClose());
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("DSC_0042.JPG")});
    // The photo has to be in both places afterwards: this import copies and does not move.
    EXPECT_TRUE(QFileInfo::exists(*folder + QStringLiteral("/DSC_0042.JPG"))) << "the folder is only read";
}

TEST_F(LoadCardSheet, FailedImportKeepsTheSheetOpenWithTheReason)
{
    const QString card = makeCard();
    // A source folder inside the card: the import is refused.
    const QString inside = card + QStringLiteral("/PRIVATE");
    QDir().mkpath(inside);
    ASSERT_TRUE(FolderPreferences::storeFolder(PrefKey::prefSourcePath, inside, true));
    open();
    postMount(card);
    // The alert may show before the run has said it stopped: the sheet's
    // state is looked at once the sheet has heard that.
    ASSERT_TRUE(testutil::waitUntil([this] { return alerts->count() == 1; }));
    // The condition also ends the wait when the sheet is gone, so that it never follows a null
    // pointer; the null check further down then reports that case.
    ASSERT_TRUE(testutil::waitUntil([this] { return !sheet || !sheet->isImporting(); }));
    drainMainQueue();
    const AlertRequest alert = alerts->requests()[0];
    EXPECT_EQ(alert.style, AlertStyle::Critical);
    EXPECT_EQ(alert.messageText, QStringLiteral("Card NOT imported"));
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("overlap"))) << alert.informativeText.toStdString();
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
    // Has to come before the lines below, which use the sheet directly.
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->fStatusString.startsWith(QStringLiteral("Card NOT imported"))) << sheet->fStatusString.toStdString();
    EXPECT_FALSE(sheet->isImporting());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    // Recognition is on again after a refusal, so another card can be mounted without opening the
    // sheet anew.
    EXPECT_TRUE(sheet->isObservingCards());
    // Nothing may have been copied to the refused folder, nor to the source folder the fixture set
    // up, which a silent fallback would have filled.
    EXPECT_TRUE(namesIn(inside).isEmpty());
    EXPECT_TRUE(namesIn(source).isEmpty());
}

// What a run reports is shown even when no sheet is left to show it: a
// failure as a critical alert, notes as a warning, each with one "OK".
TEST_F(LoadCardSheet, ImportReportsShowAsAlertsWithoutASheet)
{
    const struct {
        CardImportReport report;
        AlertStyle style;
    } rows[] = {
        {{CardImportReport::Kind::failure, QStringLiteral("Some photos were not copied"), QStringLiteral("a: why")},
         AlertStyle::Critical},
        {{CardImportReport::Kind::notes, QStringLiteral("Card imported - please note"), QStringLiteral("b\n\nc")},
         AlertStyle::Warning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.report.message.toStdString());
        alerts->clear();
        // A static call with no sheet open in this test. The alert may come after the call
        // returns, hence the wait on the next line.
        LoadCardViewController::showImportReport(row.report);
        ASSERT_TRUE(testutil::waitUntil([this] { return alerts->count() == 1; }));
        // Compares the whole request, so the line breaks in "b\n\nc" have to come through as they
        // are and no second button may appear.
        EXPECT_EQ(alerts->requests()[0], (AlertRequest{row.style, row.report.message, row.report.informative,
                                                       {QStringLiteral("OK")}}));
    }
}

// ---- real volumes --------------------------------------------------------------

TEST_F(LoadCardSheet, CardMountedBeforeOpeningIsOfferedAndImportedWhenUsed)
{
    // Comes before the first mount, since a mount made earlier would not be private to the test.
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountTmpfsCard(QStringLiteral("EOS_DIGITAL"));
    putPhoto(card + QStringLiteral("/DCIM/100CANON/IMG_0001.JPG"), 1);
    putPhoto(card + QStringLiteral("/DCIM/100CANON/IMG_0002.JPG"), 2);
    alerts->queueAnswer(kAlertSecondButtonReturn);
    open();
    ASSERT_TRUE(waitForClose());
    // The alert at opening has a title of its own, "EJECT Existing CARD !!!", although the text
    // below it is the same as for a card mounted later.
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->requests()[0].messageText, QStringLiteral("EJECT Existing CARD !!!"));
    EXPECT_EQ(alerts->requests()[0].informativeText,
              QStringLiteral("CARD found at:\n") + card + QStringLiteral("\n\nDo you really wish to use this or eject it?"));
    EXPECT_EQ(namesIn(source), (QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG")}));
    EXPECT_FALSE(Workspace::mountedVolumes().contains(card)) << "the recognised card is ejected";
}

TEST_F(LoadCardSheet, CardMountedBeforeOpeningCanBeEjectedAndTheSheetWaits)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    // The opening check takes folder names as they stand: " DCIM" matches nothing.
    UserDefaults::standard().setString(PrefKey::prefCameraCardFolderNames, QStringLiteral("PRIVATE, DCIM"));
    const QString blankNamed = mountTmpfsCard(QStringLiteral("A_CARD"));
    putPhoto(blankNamed + QStringLiteral("/DCIM/IMG_0001.JPG"), 1);
    open();
    EXPECT_TRUE(alerts->requests().empty());
    sheet->close();
    ASSERT_TRUE(waitForClose());

    // The same card is still mounted. With the name free of the space it is now found at opening,
    // and the queued first button ejects it.
    UserDefaults::standard().setString(PrefKey::prefCameraCardFolderNames, QStringLiteral("DCIM"));
    alerts->queueAnswer(kAlertFirstButtonReturn);
    open();
    // The tmpfs is the one volume this test mounted, so an empty list means it has been ejected.
    ASSERT_TRUE(testutil::waitUntil([] { return Workspace::mountedVolumes().isEmpty(); }));
    EXPECT_EQ(alerts->count(), 1u);
    EXPECT_FALSE(sheet.isNull());
    EXPECT_TRUE(namesIn(source).isEmpty());
}

// "Eject Card" on a card in use (a shell inside it): the card stays mounted,
// and the sheet and an alert say so, with the reason.
TEST_F(LoadCardSheet, BusyCardThatCannotBeEjectedIsSaid)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountTmpfsCard(QStringLiteral("EOS_DIGITAL"));
    putPhoto(card + QStringLiteral("/DCIM/IMG_0001.JPG"), 1);
    // An open descriptor on a folder of the volume keeps it in use, as a shell working there
    // would, and the unmount fails with EBUSY.
    const int busy = ::open(QFile::encodeName(card + QStringLiteral("/DCIM")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busy, 0);
    alerts->queueAnswer(kAlertFirstButtonReturn);
    open();
    // The result is kept and checked after the descriptor is closed. A fatal assertion returns
    // from the test at once, and with the descriptor still open the unmount in TearDown would fail
    // as well.
    const bool told = testutil::waitUntil([this] { return alerts->count() == 2; });
    ::close(busy);
    ASSERT_TRUE(told) << alerts->count();
    EXPECT_TRUE(Workspace::mountedVolumes().contains(card));
    // The first request is the offer to use or eject the card; the second tells of the failed
    // ejection.
    const AlertRequest said = alerts->requests()[1];
    EXPECT_EQ(said.messageText, QStringLiteral("Card NOT ejected"));
    EXPECT_TRUE(said.informativeText.contains(QStringLiteral("busy"), Qt::CaseInsensitive))
        << said.informativeText.toStdString();
    // The status may be set after the alert has shown, so it is waited for and not read once.
    ASSERT_TRUE(testutil::waitUntil([this] {
        return sheet && sheet->fStatusString.contains(QStringLiteral("NOT ejected"));
    })) << sheet->fStatusString.toStdString();
    EXPECT_TRUE(namesIn(source).isEmpty());
}

TEST_F(LoadCardSheet, Ext4CardImageMountedWhileOpenIsRecognisedCopiedAndUnmounted)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    if (!testutil::namespaceIsPrivileged())
        GTEST_SKIP() << "loop devices need root";
    const QString image = temp.filePath(QStringLiteral("card.img"));
    QString error;
    // Without the tools or rights for an image the test is skipped and not failed, as that says
    // nothing about the sheet.
    if (!testutil::makeExt4Image(image, 16, &error))
        GTEST_SKIP() << error.toStdString();
    // Fill the image first, as a camera would.
    const QString staging = temp.filePath(QStringLiteral("staging"));
    QDir().mkpath(staging);
    ASSERT_TRUE(testutil::mount({QStringLiteral("-o"), QStringLiteral("loop"), image, staging}, &error))
        << error.toStdString();
    // The number sets name, content and time together: for 4 the file is DSC_0004.JPG with content
    // seed 4 and time 1700000004, which the checks at the end look for.
    for (int i = 1; i <= 5; ++i)
        putPhoto(staging + QStringLiteral("/DCIM/100NIKON/DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0')),
                 static_cast<std::uint32_t>(i), 1700000000 + i);
    // The image is unmounted before its second use, so that the photos are written out to it and
    // it is not mounted in two places at once.
    ASSERT_TRUE(testutil::unmount(staging, &error)) << error.toStdString();

    open();
    const QString card = mediaRoot + QStringLiteral("/NIKON_D850");
    QDir().mkpath(card);
    // No notice is posted by hand here: the mount watch has to see a real mount and report it.
    if (!testutil::mount({QStringLiteral("-o"), QStringLiteral("loop"), image, card}, &error))
        GTEST_SKIP() << "no loop mount here: " << error.toStdString();
    ASSERT_TRUE(waitForClose(15000));
    EXPECT_EQ(namesIn(source).size(), 5);
    // The copy keeps the modification time the photo had on the card and does not take the time of
    // the import.
    EXPECT_EQ(QFileInfo(source + QStringLiteral("/DSC_0004.JPG")).lastModified().toSecsSinceEpoch(), 1700000004);
    EXPECT_EQ(testutil::readFile(source + QStringLiteral("/DSC_0004.JPG")), photoBytes(4));
    EXPECT_FALSE(Workspace::mountedVolumes().contains(card)) << "the card is unmounted after the copy";
    EXPECT_TRUE(alerts->requests().empty());
}

} // namespace
