// The move run: where each kind of photo ends up, the summary, the camera
// split of multi-camera and hot-folder mode, and hostile folders.
#include "TransferTestSupport.h"

#include "QtPrinters.h"
#include "FilePermissions.h"
#include "StdErrToFile.h"
#include "core/FolderLocks.h"
#include "core/PendingCodes.h"
#include "core/PhotosInUse.h"
#include "platform/NativePath.h"
#include "chain/MoveRun.h"

#include <QMessageBox>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace transfertest;

namespace {

struct SummaryShown {
    QString title;
    QString text;
};

class MoveRunTest : public TransferFixture {
protected:
    // Opens the sheet, asks it to move the source folder and waits for the
    // summary, which is then closed with its button.
    std::optional<SummaryShown> runWithSummary(const std::function<void(CopyToMainFolderViewController*)>& onSheet = {})
    {
        auto sheet = openSheet();
        if (onSheet)
            onSheet(sheet.data());
        postMove(source, destination);
        if (!testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }))
            return std::nullopt;
        QMessageBox* alert = sheet->summaryAlert();
        SummaryShown shown{alert->text(), alert->informativeText()};
        alert->button(QMessageBox::Ok)->click();
        EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
        return shown;
    }

    // The same for the modes that close the sheet without a summary.
    bool runUntilClosed(int timeoutMs = testutil::kLoadedMachineMs)
    {
        auto sheet = openSheet();
        postMove(source, destination);
        return testutil::waitUntil([&] { return sheet.isNull(); }, timeoutMs);
    }

    void expectMoved(const QString& name, const QString& folder)
    {
        EXPECT_FALSE(QFileInfo::exists(QDir(source).filePath(name))) << name.toStdString();
        EXPECT_EQ(testutil::readFile(QDir(folder).filePath(name)), contentOf(name)) << name.toStdString();
    }
    void expectStayed(const QString& name)
    {
        EXPECT_EQ(testutil::readFile(QDir(source).filePath(name)), contentOf(name)) << name.toStdString();
    }
    QString unassigned() const { return destination + QStringLiteral("/UNASSIGNED_PHOTOS"); }
};

TEST_F(MoveRunTest, EmptySourceFolder)
{
    const auto shown = runWithSummary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Somehow NO Files to Move/Copy..."));
    EXPECT_EQ(shown->text, QStringLiteral("Hmm - No Files to Move/Copy???\nFolder has Total of 0 Files"));
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
}

TEST_F(MoveRunTest, CodedPhotosAllMoved)
{
    for (const QString& n : {QStringLiteral("A1_IMG_0001.JPG"), QStringLiteral("A1_IMG_0002.JPG"), QStringLiteral("B2_IMG_0003.JPG")})
        write(source, n);
    QDir().mkpath(destination);
    QStringList progress;
    const auto shown = runWithSummary([&](CopyToMainFolderViewController* sheet) {
        QObject::connect(sheet->ibProgressIndicatorBar(), &QProgressBar::valueChanged, sheet, [&progress, sheet](int v) {
            progress << QStringLiteral("%1/%2").arg(v).arg(sheet->ibProgressIndicatorBar()->maximum());
        });
    });
    // The bar moves photo by photo.
    EXPECT_EQ(progress, (QStringList{QStringLiteral("1/3"), QStringLiteral("2/3"), QStringLiteral("3/3")}));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Finished Moving ALL ReAssigned Files..."));
    EXPECT_EQ(shown->text, QStringLiteral("Moved 3 out of 3 Allowed Files.\nFolder has Total of 3 Files"));
    for (const QString& n : {QStringLiteral("A1_IMG_0001.JPG"), QStringLiteral("A1_IMG_0002.JPG"), QStringLiteral("B2_IMG_0003.JPG")})
        expectMoved(n, destination);
}

TEST_F(MoveRunTest, CardPhotosGoToTheTrashAndAreNotFailures)
{
    write(source, QStringLiteral("A1_IMG_0001-qrcode.JPG"));
    write(source, QStringLiteral("A1_IMG_0002.JPG"));
    write(source, QStringLiteral("A1_IMG_0003.JPG"));
    write(source, QStringLiteral("B2_IMG_0004-qrcode.JPG"));
    write(source, QStringLiteral("B2_IMG_0005.JPG"));
    const auto shown = runWithSummary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Finished Moving ALL ReAssigned Files..."));
    EXPECT_EQ(shown->text, QStringLiteral("Moved 3 out of 3 Allowed Files.\nFolder has Total of 5 Files"));
    EXPECT_TRUE(inTrash(QStringLiteral("A1_IMG_0001-qrcode.JPG")));
    EXPECT_TRUE(inTrash(QStringLiteral("B2_IMG_0004-qrcode.JPG")));
    EXPECT_TRUE(names(source).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/A1_IMG_0001-qrcode.JPG")));
}

TEST_F(MoveRunTest, KeepLastKeepsOnlyTheNewestCardPhoto)
{
    struct Case {
        bool keepSetting;
        bool hotFolder;
    };
    // Hot-folder mode keeps the last card photo whatever the setting says.
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.hotFolder ? "hot folder" : "keep-last setting");
        UserDefaults::standard().setBool(PrefKey::prefKeepLastQRCodeFile, c.keepSetting);
        UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, c.hotFolder);
        const QString a = QStringLiteral("A%1_IMG_0001-qrcode.JPG").arg(c.hotFolder);
        const QString b = QStringLiteral("B%1_IMG_0002-qrcode.JPG").arg(c.hotFolder);
        const QString cc = QStringLiteral("C%1_IMG_0003-qrcode.JPG").arg(c.hotFolder);
        write(source, a);
        write(source, b);
        write(source, cc);
        if (c.hotFolder) {
            // Hot-folder mode works by camera; these text files have no
            // camera, so the photos are named after a Nikon's files instead.
            ASSERT_TRUE(runUntilClosed());
            expectStayed(a);
            expectStayed(b);
            expectStayed(cc);
            EXPECT_TRUE(UserDefaults::standard().boolForKey(PrefKey::prefEnableHotFolderMode));
            continue;
        }
        const auto shown = runWithSummary();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(inTrash(a));
        EXPECT_TRUE(inTrash(b));
        expectStayed(cc);
        EXPECT_EQ(names(source), QStringList{cc});
        QFile::remove(QDir(source).filePath(cc));
    }
}

TEST_F(MoveRunTest, UnknownAndOriginalPhotosFollowTheMoveSetting)
{
    struct Case {
        const char* what;
        qint64 method;
        bool unassignedEnabled;
        enum { ToUnassigned, ToDaily, Stay } where;
        const char* summaryText;
    };
    const Case cases[] = {
        {"unassigned folder", 1, true, Case::ToUnassigned, "Moved 1 out of 1 Allowed Files.\nFolder has Total of 4 Files"},
        {"no unassigned folder", 1, false, Case::ToDaily, "Moved 4 out of 4 Allowed Files.\nFolder has Total of 4 Files"},
        {"left in the source folder", 0, true, Case::Stay, "Moved 1 out of 1 Allowed Files.\nFolder has Total of 4 Files"},
    };
    const QStringList special = {QStringLiteral("UNKNOWN_IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"),
                                 QStringLiteral("notes.txt")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(temp.path()).mkpath(source);
        UserDefaults::standard().setInteger(PrefKey::prefMoveUnasignedPhotoMethodTag, c.method);
        UserDefaults::standard().setBool(PrefKey::prefDoUnassignedProcess, c.unassignedEnabled);
        for (const QString& n : special)
            write(source, n);
        write(source, QStringLiteral("A1_IMG_0003.JPG"));
        const auto shown = runWithSummary();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text, QString::fromUtf8(c.summaryText));
        EXPECT_EQ(shown->title, QStringLiteral("Finished Moving ALL ReAssigned Files..."));
        expectMoved(QStringLiteral("A1_IMG_0003.JPG"), destination);
        for (const QString& n : special) {
            if (c.where == Case::ToUnassigned)
                expectMoved(n, unassigned());
            else if (c.where == Case::ToDaily)
                expectMoved(n, destination);
            else
                expectStayed(n);
        }
        QDir(destination).removeRecursively();
        QDir(source).removeRecursively();
    }
}

TEST_F(MoveRunTest, UnknownCardPhotoIsRoutedAsUnknown)
{
    write(source, QStringLiteral("unknown_IMG_0001-qrcode.JPG"));
    const auto shown = runWithSummary();
    ASSERT_TRUE(shown);
    expectMoved(QStringLiteral("unknown_IMG_0001-qrcode.JPG"), unassigned());
    EXPECT_FALSE(inTrash(QStringLiteral("unknown_IMG_0001-qrcode.JPG")));
}

// The newest card photo is kept for the photos still to come after it, also
// when its code was not usable: a late follower must not find the card
// before it as the newest card.
TEST_F(MoveRunTest, KeepLastKeepsTheNewestCardEvenWhenItsCodeWasUnusable)
{
    UserDefaults::standard().setBool(PrefKey::prefKeepLastQRCodeFile, true);
    for (const char* name : {"A1_IMG_0001-qrcode.JPG", "A1_IMG_0002.JPG", "UNKNOWN_IMG_0003-qrcode.JPG",
                             "UNKNOWN_IMG_0004.JPG"})
        write(source, QString::fromUtf8(name));
    ASSERT_TRUE(runWithSummary());
    EXPECT_TRUE(inTrash(QStringLiteral("A1_IMG_0001-qrcode.JPG")));
    expectMoved(QStringLiteral("A1_IMG_0002.JPG"), destination);
    expectMoved(QStringLiteral("UNKNOWN_IMG_0004.JPG"), unassigned());
    EXPECT_EQ(names(source), QStringList{QStringLiteral("UNKNOWN_IMG_0003-qrcode.JPG")});
}

// Photos that arrived and still wait for their card codes are not the
// transfer's yet: it leaves them, card included, for their own refresh.
TEST_F(MoveRunTest, PhotosWaitingForTheirCardCodesStay)
{
    UserDefaults::standard().setBool(PrefKey::prefKeepLastQRCodeFile, true);
    for (const char* name : {"A1_IMG_0001-qrcode.JPG", "A1_IMG_0002.JPG", "B2_IMG_0003-qrcode.JPG", "IMG_0004.JPG"})
        write(source, QString::fromUtf8(name));
    const QStringList arrived{QDir(source).filePath(QStringLiteral("B2_IMG_0003-qrcode.JPG")),
                              QDir(source).filePath(QStringLiteral("IMG_0004.JPG"))};
    // Recorded through a link to the folder: the same folder all the same.
    const QString link = temp.filePath(QStringLiteral("source-link"));
    ASSERT_TRUE(QFile::link(source, link));
    PendingCodes::arrived(link, arrived);

    ASSERT_TRUE(runWithSummary());
    expectMoved(QStringLiteral("A1_IMG_0002.JPG"), destination);
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0001-qrcode.JPG"),
                                          QStringLiteral("B2_IMG_0003-qrcode.JPG"), QStringLiteral("IMG_0004.JPG")}));

    // Their refresh codes them; the next transfer takes them.
    PendingCodes::applied(source, arrived);
    ASSERT_TRUE(QFile::rename(arrived[1], QDir(source).filePath(QStringLiteral("B2_IMG_0004.JPG"))));
    ASSERT_TRUE(runWithSummary());
    EXPECT_TRUE(inTrash(QStringLiteral("A1_IMG_0001-qrcode.JPG")));
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral("/B2_IMG_0004.JPG")));
    EXPECT_FALSE(QFileInfo::exists(unassigned() + QStringLiteral("/IMG_0004.JPG")));
    EXPECT_EQ(names(source), QStringList{QStringLiteral("B2_IMG_0003-qrcode.JPG")});
}

// Two bodies on one subject, or two transfers of one session: a different
// photo already under a name is kept and the new one stored beside it; the
// same bytes are replaced, so a second transfer of a photo adds no copy.
TEST_F(MoveRunTest, PhotoUnderTheSameNameInTheDestinationIsKeptUnlessItHoldsTheSameBytes)
{
    struct Case {
        const char* name;
        QString folder;
        QMap<QString, QByteArray> there; // names already in the folder
        QString storedAs;
    };
    const QString a1 = QStringLiteral("A1_IMG_0001.JPG"), a2 = QStringLiteral("A1_IMG_0002.JPG"),
                  a3 = QStringLiteral("A1_IMG_0003.JPG"), u4 = QStringLiteral("IMG_0004.JPG");
    const Case cases[] = {
        {"A1_IMG_0001.JPG", destination, {{a1, "an older photo"}}, QStringLiteral("A1_IMG_0001-2.JPG")},
        {"A1_IMG_0002.JPG", destination, {{a2, contentOf(a2)}}, a2},
        {"A1_IMG_0003.JPG",
         destination,
         {{a3, "an older photo"}, {QStringLiteral("A1_IMG_0003-2.JPG"), contentOf(a3)}},
         QStringLiteral("A1_IMG_0003-2.JPG")},
        {"IMG_0004.JPG",
         unassigned(),
         {{u4, "an older photo"}, {QStringLiteral("IMG_0004-2.JPG"), "another one"}},
         QStringLiteral("IMG_0004-3.JPG")},
    };
    UserDefaults::standard().setInteger(PrefKey::prefMoveUnasignedPhotoMethodTag, 1);
    UserDefaults::standard().setBool(PrefKey::prefDoUnassignedProcess, true);
    QMap<QString, QByteArray> expected[2];
    for (const Case& c : cases) {
        QDir().mkpath(c.folder);
        for (auto it = c.there.cbegin(); it != c.there.cend(); ++it) {
            ASSERT_TRUE(testutil::writeFile(c.folder + QLatin1Char('/') + it.key(), it.value()));
            expected[c.folder == destination ? 0 : 1].insert(it.key(), it.value());
        }
        write(source, QString::fromUtf8(c.name));
        expected[c.folder == destination ? 0 : 1].insert(c.storedAs, contentOf(QString::fromUtf8(c.name)));
    }
    const auto shown = runWithSummary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Finished Moving ALL ReAssigned Files..."));
    EXPECT_EQ(shown->text, QStringLiteral("Moved 3 out of 3 Allowed Files.\nFolder has Total of 4 Files"));
    EXPECT_TRUE(names(source).isEmpty());
    const QString folders[2] = {destination, unassigned()};
    for (int i = 0; i < 2; ++i) {
        // Nothing but these: no temporary file left beside them either.
        QStringList subfolderless = names(folders[i]);
        EXPECT_EQ(subfolderless, expected[i].keys());
        for (auto it = expected[i].cbegin(); it != expected[i].cend(); ++it)
            EXPECT_EQ(testutil::readFile(folders[i] + QLatin1Char('/') + it.key()), it.value())
                << it.key().toStdString();
    }
}

// A photo that cannot leave the source folder (here: the immutable
// attribute, which binds root too) is copied nowhere: not into the
// unassigned folder, and never into the daily folder instead. It counts as a
// failure; the card photo of its code stays with it (not a failure itself).
TEST_F(MoveRunTest, PhotoThatCannotLeaveTheSourceIsCopiedNowhere)
{
    QTemporaryDir shm(QStringLiteral("/dev/shm/pw-transfer-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    source = shm.path();
    UserDefaults::standard().setInteger(PrefKey::prefMoveUnasignedPhotoMethodTag, 1);
    UserDefaults::standard().setBool(PrefKey::prefDoUnassignedProcess, true);
    const QStringList stuck{write(source, QStringLiteral("IMG_0001.JPG")),
                            write(source, QStringLiteral("A1_IMG_0002.JPG")),
                            write(source, QStringLiteral("A1_IMG_0003-qrcode.JPG"))};
    write(source, QStringLiteral("A1_IMG_0004.JPG"));
    for (const QString& path : stuck) {
        if (!testutil::setImmutable(path, true))
            GTEST_SKIP() << "the immutable attribute cannot be set here";
    }
    const auto shown = runWithSummary();
    for (const QString& path : stuck)
        testutil::setImmutable(path, false);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Possible Issue(s) with Moving ReAssigned Files..."));
    // The first photo that stayed is named with the folder it was bound for:
    // the unknown one with the unassigned folder, the coded one with the
    // daily folder (which of the two comes first follows their arrival); the
    // reason's wording before the system's differs between a rename and a
    // copy across file systems.
    EXPECT_TRUE(shown->text.startsWith(QStringLiteral("Moved 1 out of 2 Allowed Files.\nFolder has Total of 4 Files\n"
                                                      "2 File(s) could NOT be moved and are still in the source folder.\n"
                                                      "First failure (")))
        << shown->text.toStdString();
    EXPECT_TRUE((shown->text.contains(QStringLiteral("First failure (IMG_0001.JPG): "))
                 && shown->text.endsWith(QStringLiteral("Operation not permitted\nFolder: ") + unassigned()))
                || (shown->text.contains(QStringLiteral("First failure (A1_IMG_0002.JPG): "))
                    && shown->text.endsWith(QStringLiteral("Operation not permitted\nFolder: ") + destination)))
        << shown->text.toStdString();
    for (const QString& path : stuck)
        expectStayed(QFileInfo(path).fileName());
    EXPECT_EQ(names(destination), QStringList{QStringLiteral("A1_IMG_0004.JPG")});
    EXPECT_EQ(names(unassigned()), QStringList());
}

TEST_F(MoveRunTest, FoldersHiddenFilesLinksAndPipesStay)
{
    QDir(source).mkpath(QStringLiteral("_extras"));
    ASSERT_TRUE(testutil::writeFile(source + QStringLiteral("/_extras/A1_IMG_0009.JPG"), "inside"));
    ASSERT_TRUE(testutil::writeFile(source + QStringLiteral("/.A1_hidden.JPG"), "hidden"));
    const QString outside = write(temp.path(), QStringLiteral("A1_IMG_0007.JPG"));
    ASSERT_TRUE(QFile::link(outside, source + QStringLiteral("/A1_IMG_0008.JPG")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + QStringLiteral("/A1_IMG_0006.JPG")).constData(), 0600), 0);
    write(source, QStringLiteral("A1_IMG_0005.JPG"));
    const auto shown = runWithSummary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, QStringLiteral("Moved 1 out of 1 Allowed Files.\nFolder has Total of 1 Files"));
    expectMoved(QStringLiteral("A1_IMG_0005.JPG"), destination);
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("/_extras/A1_IMG_0009.JPG")));
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("/.A1_hidden.JPG")));
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/A1_IMG_0008.JPG")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("/A1_IMG_0006.JPG")));
    EXPECT_EQ(testutil::readFile(outside), contentOf(QStringLiteral("A1_IMG_0007.JPG")));
}

TEST_F(MoveRunTest, NamesThatAreNotUtf8AreMovedThemselves)
{
    // A Latin-1 name, and beside it the photo whose UTF-8 name a lossy
    // decoding would make of it: each moves as itself.
    const QByteArray raw = NativePath::toNative(source) + "/A1_caf\xe9_0001.JPG";
    {
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "latin-1 name", 12), 12);
        ::close(fd);
    }
    ASSERT_TRUE(testutil::writeFile(source + QStringLiteral("/A1_caf\uFFFD_0001.JPG"), "replacement character"));
    write(source, QStringLiteral("A1_IMG_0002.JPG"));
    const auto shown = runWithSummary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, QStringLiteral("Moved 3 out of 3 Allowed Files.\nFolder has Total of 3 Files"));
    expectMoved(QStringLiteral("A1_IMG_0002.JPG"), destination);
    EXPECT_EQ(FileManager::contentsOfDirectory(source), QStringList());
    const auto moved =
        FileManager::openForReading(NativePath::fromNative(NativePath::toNative(destination) + "/A1_caf\xe9_0001.JPG"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->readAll(), QByteArray("latin-1 name"));
    EXPECT_EQ(testutil::readFile(destination + QStringLiteral("/A1_caf\uFFFD_0001.JPG")),
              QByteArray("replacement character"));
}

// A daily folder that cannot take a file is found before the first photo:
// nothing moves, no card photo goes to the Trash, the bar does not move, and
// the summary says why and which folder.
TEST_F(MoveRunTest, DestinationThatCannotBeWrittenStopsTheRunBeforeAnyPhoto)
{
    PW_RUN_WITH_FILE_PERMISSIONS_ENFORCED();
    struct Case {
        const char* what;
        QString daily;
        const char* reason;
    };
    const QString readOnlyParent = temp.filePath(QStringLiteral("read-only"));
    const QString plainFile = temp.filePath(QStringLiteral("a plain file"));
    const Case cases[] = {
        {"read-only daily folder", destination, "Permission denied"},
        {"daily folder to be made in a read-only folder", readOnlyParent + QStringLiteral("/12-24-2026"),
         "Permission denied"},
        {"daily folder under a regular file", plainFile + QStringLiteral("/12-24-2026"), "Not a directory"},
    };
    const QStringList photos{QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("A1_IMG_0002.JPG"),
                             QStringLiteral("B2_IMG_0003-qrcode.JPG"), QStringLiteral("B2_IMG_0004.JPG"),
                             QStringLiteral("C3_IMG_0005-qrcode.JPG"), QStringLiteral("C3_IMG_0006.JPG")};
    const auto writable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(destination);
        QDir().mkpath(readOnlyParent);
        ASSERT_TRUE(testutil::writeFile(plainFile, "not a folder"));
        ASSERT_TRUE(QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(QFile::setPermissions(readOnlyParent, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        for (const QString& n : photos)
            write(source, n);
        auto sheet = openSheet();
        int barValue = 0;
        QObject::connect(sheet->ibProgressIndicatorBar(), &QProgressBar::valueChanged, sheet,
                         [&barValue](int v) { barValue = v; });
        postMove(source, c.daily);
        const bool summaryShown = testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); });
        QFile::setPermissions(destination, writable);
        QFile::setPermissions(readOnlyParent, writable);
        ASSERT_TRUE(summaryShown);
        const QString title = sheet->summaryAlert()->text();
        const QString text = sheet->summaryAlert()->informativeText();
        sheet->summaryAlert()->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));

        EXPECT_EQ(title, QStringLiteral("Possible Issue(s) with Moving ReAssigned Files..."));
        EXPECT_EQ(text, QStringLiteral("The Destination Folder cannot be written: %1\n%2\nNothing was moved.\n"
                                       "Folder has Total of 6 Files")
                            .arg(QString::fromUtf8(c.reason), c.daily));
        EXPECT_EQ(barValue, 0);
        for (const QString& n : photos) {
            expectStayed(n);
            EXPECT_FALSE(inTrash(n)) << n.toStdString();
        }
        EXPECT_EQ(names(destination), QStringList());
        QDir(source).removeRecursively();
        QDir(destination).removeRecursively();
        QDir(readOnlyParent).removeRecursively();
        QFile::remove(plainFile);
        QDir().mkpath(source);
    }
}

// A card photo goes to the Trash only once every photo of its code has left
// the source folder: a follower that stays (here held open by the reassign
// sheet) keeps its card beside it, while a finished subject's card goes.
TEST_F(MoveRunTest, CardPhotoStaysWhileAPhotoOfItsCodeStays)
{
    for (const char* name : {"A1_IMG_0001-qrcode.JPG", "A1_IMG_0002.JPG", "A1_IMG_0003.JPG", "B2_IMG_0004-qrcode.JPG",
                             "B2_IMG_0005.JPG", "A12_IMG_0006-qrcode.JPG", "A12_IMG_0007.JPG"})
        write(source, QString::fromUtf8(name));
    PhotosInUse::Hold hold = PhotosInUse::hold({QDir(source).filePath(QStringLiteral("A1_IMG_0003.JPG"))});
    const auto shown = runWithSummary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Finished Moving ALL ReAssigned Files..."));
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("A1_IMG_0003.JPG")}));
    EXPECT_FALSE(inTrash(QStringLiteral("A1_IMG_0001-qrcode.JPG")));
    // A code that merely begins like the held photo's does not keep its card.
    EXPECT_TRUE(inTrash(QStringLiteral("A12_IMG_0006-qrcode.JPG")));
    EXPECT_TRUE(inTrash(QStringLiteral("B2_IMG_0004-qrcode.JPG")));
    expectMoved(QStringLiteral("A1_IMG_0002.JPG"), destination);

    hold.release();
    ASSERT_TRUE(runWithSummary());
    expectMoved(QStringLiteral("A1_IMG_0003.JPG"), destination);
    EXPECT_TRUE(inTrash(QStringLiteral("A1_IMG_0001-qrcode.JPG")));
    EXPECT_TRUE(names(source).isEmpty());
}

TEST_F(MoveRunTest, FolderRenamedOrDeletedDuringTheRunLosesNothing)
{
    enum class Change { SourceRenamed, DestinationRenamed, DestinationDeleted };
    for (Change change : {Change::SourceRenamed, Change::DestinationRenamed, Change::DestinationDeleted}) {
        SCOPED_TRACE(static_cast<int>(change));
        QDir(temp.path()).removeRecursively();
        QDir().mkpath(source);
        QDir().mkpath(destination);
        TransferTimings::pausePerPhoto = 0.15;
        QStringList all;
        for (int i = 1; i <= 5; ++i)
            all << QStringLiteral("A1_IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        for (const QString& n : all)
            write(source, n);
        auto sheet = openSheet();
        postMove(source, destination);
        ASSERT_TRUE(testutil::waitUntil([&] { return QFileInfo::exists(QDir(destination).filePath(all.first())); }));
        const QString movedSource = source + QStringLiteral("-renamed");
        const QString movedDestination = destination + QStringLiteral("-renamed");
        if (change == Change::SourceRenamed)
            ASSERT_TRUE(QDir().rename(source, movedSource));
        else if (change == Change::DestinationRenamed)
            ASSERT_TRUE(QDir().rename(destination, movedDestination));
        else
            ASSERT_TRUE(QDir(destination).removeRecursively());
        ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }, testutil::kLoadedMachineMs));
        sheet->summaryAlert()->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
        // Every photo is whole somewhere: in the (renamed) source or destination.
        const QStringList folders{source, movedSource, destination, movedDestination};
        for (const QString& n : all) {
            if (change == Change::DestinationDeleted && n == all.first())
                continue; // deleted by the test itself
            bool whole = false;
            for (const QString& f : folders)
                whole = whole || testutil::readFile(QDir(f).filePath(n)) == contentOf(n);
            EXPECT_TRUE(whole) << n.toStdString();
        }
    }
}

TEST_F(MoveRunTest, MissingDestinationIsCreated)
{
    UserDefaults::standard().setBool(PrefKey::prefDoUnassignedProcess, false);
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    const QString daily = destination + QStringLiteral("/12-24-2026");
    auto sheet = openSheet();
    postMove(source, daily);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }));
    EXPECT_EQ(testutil::readFile(daily + QStringLiteral("/A1_IMG_0001.JPG")), contentOf(QStringLiteral("A1_IMG_0001.JPG")));
    sheet->summaryAlert()->button(QMessageBox::Ok)->click();
}

TEST_F(MoveRunTest, RequestWithoutAllEntriesStartsNothing)
{
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    auto sheet = openSheet();
    NotificationCenter::defaultCenter().post(CommandName::mycopytomainfolder,
                                             QVariantMap{{CommandKey::command, QStringLiteral("dosomething")},
                                                         {CommandKey::srcpath, source}});
    settle();
    EXPECT_EQ(sheet->fProgressString(), CopyToMainFolderViewController::cWaitingString);
    expectStayed(QStringLiteral("A1_IMG_0001.JPG"));
}

TEST_F(MoveRunTest, SecondRunOnTheSameFolderStartsNothing)
{
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    FolderLocks::Guard running = FolderLocks::claimRun(source);
    ASSERT_TRUE(running);
    auto sheet = openSheet();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] {
        return !sheet || sheet->fProgressString().startsWith(QStringLiteral("Another transfer is already moving"));
    }));
    settle();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->summaryAlert());
    EXPECT_TRUE(sheet->fProgressString().startsWith(QStringLiteral("Another transfer is already moving")));
    expectStayed(QStringLiteral("A1_IMG_0001.JPG"));
    running.release();
}

TEST_F(MoveRunTest, WaitsForRenamesInTheSourceFolderToEnd)
{
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    FolderLocks::Guard renaming = FolderLocks::lockRenames(source);
    auto sheet = openSheet();
    {
        // The run notes the hot-folder mode on the main queue just before it
        // asks for the rename lock: by the time that note is written, a run
        // that did not wait would be under way.
        const QString logPath = temp.filePath(QStringLiteral("run.log"));
        testutil::StdErrToFile capture(logPath);
        postMove(source, destination);
        ASSERT_TRUE(testutil::waitUntil([&] {
            return QString::fromUtf8(testutil::readFile(logPath)).contains(QStringLiteral("RETRIEVING currentstate"));
        }));
        testutil::drainMain();
    }
    expectStayed(QStringLiteral("A1_IMG_0001.JPG"));
    renaming.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }));
    expectMoved(QStringLiteral("A1_IMG_0001.JPG"), destination);
    sheet->summaryAlert()->button(QMessageBox::Ok)->click();
}

TEST_F(MoveRunTest, TwoOpenSheetsOneRequestOneRun)
{
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    auto first = openSheet();
    auto second = openSheet();
    postMove(source, destination);
    // The same folder: one sheet moves the photo; the other runs only once
    // that run has ended, and finds nothing left to move.
    const auto movedBy = [](const QPointer<CopyToMainFolderViewController>& sheet) {
        return sheet && sheet->summaryAlert()
               && sheet->summaryAlert()->text() == QStringLiteral("Finished Moving ALL ReAssigned Files...");
    };
    const auto toldNothingLeft = [](const QPointer<CopyToMainFolderViewController>& sheet) {
        return sheet
               && (sheet->fProgressString().startsWith(QStringLiteral("Another transfer is already moving"))
                   || (sheet->summaryAlert()
                       && sheet->summaryAlert()->text() == QStringLiteral("Somehow NO Files to Move/Copy...")));
    };
    ASSERT_TRUE(testutil::waitUntil([&] {
        return (movedBy(first) && toldNothingLeft(second)) || (movedBy(second) && toldNothingLeft(first));
    }, testutil::kLoadedMachineMs));
    const bool firstRan = movedBy(first);
    // A sheet serves one run: a later request to the running sheet starts nothing more.
    auto runner = firstRan ? first : second;
    write(source, QStringLiteral("A1_IMG_0002.JPG"));
    NotificationCenter::defaultCenter().post(CommandName::doqrtest3, QVariantMap{{CommandKey::fulSortedlUrlList, QStringList{}}});
    settle();
    EXPECT_TRUE(runner);
    expectMoved(QStringLiteral("A1_IMG_0001.JPG"), destination);
    expectStayed(QStringLiteral("A1_IMG_0002.JPG"));
}

TEST_F(MoveRunTest, SummaryClosesItselfAndThenTheSheet)
{
    const double saved = TransferTimings::summaryAutoClose;
    TransferTimings::summaryAutoClose = 0.3;
    auto sheet = openSheet();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }));
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
    TransferTimings::summaryAutoClose = saved;
}

TEST_F(MoveRunTest, ClosingTheSheetDuringARunLetsTheRunFinish)
{
    TransferTimings::pausePerPhoto = 0.1;
    for (int i = 1; i <= 6; ++i)
        write(source, QStringLiteral("A1_IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
    auto sheet = openSheet();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->fProgressString().startsWith(QStringLiteral("Copying TO")); }));
    sheet->ibButton1()->click();
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_TRUE(testutil::waitUntil([&] { return names(source).isEmpty(); }, testutil::kLoadedMachineMs));
    // The run's end asks the browser to refresh once more.
    EXPECT_TRUE(testutil::waitUntil([&] { return posts.count(CommandName::myRefreshId) == 2; }));
}

TEST_F(MoveRunTest, HotFolderModeSwitchedOnDuringTheRunStaysOn)
{
    TransferTimings::pausePerPhoto = 0.2;
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    write(source, QStringLiteral("A1_IMG_0002.JPG"));
    auto sheet = openSheet();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->fProgressString().startsWith(QStringLiteral("Copying TO")); }));
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    // The pass ends in what is now hot-folder mode: the sheet closes without a summary.
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_TRUE(testutil::waitUntil([&] { return names(source).isEmpty(); }));
    settle(); // the run's end, where it would write the mode back
    EXPECT_TRUE(UserDefaults::standard().boolForKey(PrefKey::prefEnableHotFolderMode)) << "the user's switch stands";
    EXPECT_TRUE(UserDefaults::standard().userValues().value(PrefKey::prefEnableHotFolderMode).toBool());
}

// Photos the reassign sheet has open stay where they are until it lets them
// go, also when the sheet reached them through a link to the folder.
TEST_F(MoveRunTest, PhotosOpenInTheReassignSheetStayUntilItLetsThemGo)
{
    write(source, QStringLiteral("A1_IMG_0001-qrcode.JPG"));
    write(source, QStringLiteral("A1_IMG_0002.JPG"));
    write(source, QStringLiteral("A1_IMG_0003.JPG"));
    const QString link = temp.filePath(QStringLiteral("link to source"));
    ASSERT_TRUE(QFile::link(source, link));
    PhotosInUse::Hold hold = PhotosInUse::hold({QDir(link).filePath(QStringLiteral("A1_IMG_0001-qrcode.JPG")),
                                                QDir(source).filePath(QStringLiteral("A1_IMG_0002.JPG"))});
    ASSERT_TRUE(runWithSummary());
    expectStayed(QStringLiteral("A1_IMG_0001-qrcode.JPG"));
    expectStayed(QStringLiteral("A1_IMG_0002.JPG"));
    expectMoved(QStringLiteral("A1_IMG_0003.JPG"), destination);

    hold.release();
    ASSERT_TRUE(runWithSummary());
    expectMoved(QStringLiteral("A1_IMG_0002.JPG"), destination);
    EXPECT_TRUE(inTrash(QStringLiteral("A1_IMG_0001-qrcode.JPG")));
    EXPECT_TRUE(names(source).isEmpty());
}

TEST_F(MoveRunTest, SummaryCounts)
{
    struct Case {
        MoveRun::Counts counts;
        const char* title;
    };
    const Case cases[] = {
        {{.total = 0}, "Somehow NO Files to Move/Copy..."},
        {{.total = 2, .processed = 2, .moved = 2}, "Finished Moving ALL ReAssigned Files..."},
        // Card photos handled (trashed, removed or kept) are no failed moves.
        {{.total = 3, .processed = 3, .cardPhotos = 1, .moved = 2, .trashed = 1},
         "Finished Moving ALL ReAssigned Files..."},
        {{.total = 2, .processed = 2, .cardPhotos = 2, .removed = 1}, "Finished Moving ALL ReAssigned Files..."},
        // A card photo that could be neither trashed nor removed is a failure.
        {{.total = 2, .processed = 2, .cardPhotos = 2, .trashed = 1, .failed = 1},
         "Possible Issue(s) with Moving ReAssigned Files..."},
        // So is an unknown photo whose move into the unassigned folder failed.
        {{.total = 1, .failed = 1}, "Possible Issue(s) with Moving ReAssigned Files..."},
        {{.total = 3, .processed = 3, .moved = 3, .missingDestination = QStringLiteral("/media/drive")},
         "Possible Issue(s) with Moving ReAssigned Files..."},
        {{.total = 3, .processed = 3, .moved = 2}, "Possible Issue(s) with Moving ReAssigned Files..."},
        {{.total = 4, .processed = 1, .moved = 1, .unassigned = 2}, "Finished Moving ALL ReAssigned Files..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MoveRun::summaryFor(c.counts).title, QString::fromUtf8(c.title));
}

// A failure's summary says why and where: the first photo that stayed, the
// system's reason and the folder; a destination found unwritable before the
// first photo names its reason and folder.
TEST_F(MoveRunTest, FailureSummaryNamesTheReasonAndTheFolder)
{
    const MoveRun::Failure denied{QStringLiteral("A1_IMG_0002.JPG"), QStringLiteral("/media/dest/12-24-2026"),
                                  QStringLiteral("Permission denied")};
    struct Case {
        const char* what;
        MoveRun::Counts counts;
        const char* text;
    };
    const Case cases[] = {
        {"three moves failed",
         {.total = 6, .processed = 6, .cardPhotos = 3, .failed = 3, .firstFailure = denied},
         "Moved 0 out of 3 Allowed Files.\nFolder has Total of 6 Files\n"
         "3 File(s) could NOT be moved and are still in the source folder.\n"
         "First failure (A1_IMG_0002.JPG): Permission denied\nFolder: /media/dest/12-24-2026"},
        {"unwritable before the first photo",
         {.total = 6, .unwritableDestination = MoveRun::Failure{{}, denied.folder, denied.reason}},
         "The Destination Folder cannot be written: Permission denied\n/media/dest/12-24-2026\n"
         "Nothing was moved.\nFolder has Total of 6 Files"},
        {"no failure, nothing added",
         {.total = 2, .processed = 2, .moved = 2},
         "Moved 2 out of 2 Allowed Files.\nFolder has Total of 2 Files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MoveRun::Summary summary = MoveRun::summaryFor(c.counts);
        EXPECT_EQ(summary.text, QString::fromUtf8(c.text));
        EXPECT_EQ(summary.failed, c.counts.failed > 0 || c.counts.unwritableDestination.has_value());
    }
}

} // namespace
