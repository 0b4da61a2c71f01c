// Renaming with one code by hand, set as unknown, the automatic rename of
// card photos, and the automatic decode of the shown photo.
#include "ReassignTestSupport.h"

#include "platform/NativePath.h"
#include "reassign/ReassignImageView.h"

#include <QFileInfo>
#include <QPushButton>
#include <QSemaphore>

#include <cstdio>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace reassigntest;

namespace {

class Rename : public ReassignFixture {
protected:
    // Empty photo files with the given names (renaming looks at names only).
    QStringList make(const QStringList& names, const QString& in = QString())
    {
        const QString dir = in.isEmpty() ? folder.path() : in;
        QDir().mkpath(dir);
        QStringList paths;
        for (const QString& name : names) {
            const QString path = QDir(dir).filePath(name);
            EXPECT_TRUE(testutil::writeFile(path, name.toUtf8()));
            paths << path;
        }
        return paths;
    }

    // Opens a sheet on `photos`, stores `code` as the current code and presses
    // Reassign; waits until the sheet has closed.
    void reassignWith(const QStringList& photos, const QString& code, bool asUnknown = false)
    {
        open(photos);
        int done = 0;
        QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
        if (asUnknown) {
            sheet->doSetAsUnknownButton();
        } else {
            UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, code);
            sheet->doReassign();
        }
        EXPECT_TRUE(testutil::waitUntil([&done] { return done > 0; }));
        drain();
    }
};

} // namespace

TEST_F(Rename, OneCodeForEveryPhotoUnderEachOriginalNameForm)
{
    struct Case {
        qint64 tag;
        QString code;
        QStringList before;
        QStringList after;
    };
    const Case cases[] = {
        {1, "512",
         {"DSC_0101.JPG", "388_DSC_0102.JPG", "388_DSC_0103-qrcode.JPG", "UNKNOWN_DSC_0104.JPG", "unknown_DSC_0105.JPG",
          "512_DSC_0106.JPG", "5120_DSC_0107.JPG"},
         {"512_DSC_0101.JPG", "512_DSC_0102.JPG", "512_DSC_0103-qrcode.JPG", "512_DSC_0104.JPG", "512_DSC_0105.JPG",
          "512_DSC_0106.JPG", "512_DSC_0107.JPG"}},
        {1, "51", {"512_DSC_0106.JPG"}, {"51_DSC_0106.JPG"}},
        {2, "512", {"A_B_C.JPG", "388_D_E_F.JPG"}, {"512_A_B_C.JPG", "512_D_E_F.JPG"}},
        {0, "512", {"IMG0101.JPG", "388_IMG0102.JPG"}, {"512_IMG0101.JPG", "512_388_IMG0102.JPG"}},
    };
    for (const Case& c : cases) {
        testutil::TempFolder dir;
        UserDefaults::standard().setInteger(cPrefOriginalNameFormatTag, c.tag);
        PostRecorder posts({CommandName::deselect, CommandName::myRefreshId, CommandName::applyCardCodesAfterRename});
        const QStringList photos = make(c.before, dir.path());
        reassignWith(photos, c.code);
        QStringList expected = c.after;
        expected.sort();
        EXPECT_EQ(namesIn(dir.path()), expected) << "tag " << c.tag;
        // The sheet has closed and the browser was told, in this order.
        ASSERT_EQ(posts.names(), (QStringList{CommandName::deselect, CommandName::myRefreshId}));
        EXPECT_FALSE(posts.posts()[0].userInfo.has_value());
        EXPECT_EQ(posts.posts()[1].userInfo->value(CommandKey::command), QStringLiteral("refresh"));
        EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    }
}

TEST_F(Rename, SetAsUnknown)
{
    const QStringList photos =
        make({"512_DSC_0101.JPG", "unknown_DSC_0105.JPG", "UNKNOWN_DSC_0104.JPG", "388_DSC_0103-qrcode.JPG"});
    reassignWith(photos, QString(), true);
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"UNKNOWN_DSC_0101.JPG", "UNKNOWN_DSC_0103-qrcode.JPG",
                                                   "UNKNOWN_DSC_0104.JPG", "UNKNOWN_DSC_0105.JPG"}));
}

TEST_F(Rename, NoUsableCodeShowsTheAlertAndTouchesNothing)
{
    const QStringList photos = make({"DSC_0101.JPG"});
    for (const QString& code : {QString(), QStringLiteral("   "), QStringLiteral("a/b"), QStringLiteral(".."),
                                QStringLiteral("x\ty")}) {
        PostRecorder posts({CommandName::deselect, CommandName::myRefreshId});
        alerts->clear();
        speaker->clear();
        open(photos);
        UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, code);
        field()->setText(code); // the field shows what is stored
        sheet->doReassign();
        ASSERT_TRUE(testutil::waitUntil([this] { return alerts->count() > 0; })) << code.toStdString();
        drain();
        EXPECT_EQ(alerts->requests().front().messageText, QStringLiteral("! NO BARCODE ENTERED !"));
        EXPECT_EQ(alerts->requests().front().informativeText, QStringLiteral("Please enter a valid barcode."));
        EXPECT_EQ(alerts->requests().front().style, AlertStyle::Warning);
        EXPECT_EQ(speaker->count(QStringLiteral("beep")), 1);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(posts.names().isEmpty());
        EXPECT_EQ(namesIn(folder.path()), QStringList{QStringLiteral("DSC_0101.JPG")});
        delete sheet.data();
    }
}

TEST_F(Rename, ACodeTypedWithoutReturnCountsOnlyWhenItPassesTheChecks)
{
    UserDefaults::standard().setBool(PrefKey::prefCheckReassignedBarcodeLength, true);
    UserDefaults::standard().setInteger(PrefKey::prefReassignedBarcodeRequiredLength, 4);
    const QStringList photos = make({"DSC_0101.JPG"});
    open(photos);
    QTest::keyClicks(field(), QStringLiteral("12"));
    sheet->doReassign();
    drain();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(speaker->count(QStringLiteral("beep")), 3);
    EXPECT_EQ(namesIn(folder.path()), QStringList{QStringLiteral("DSC_0101.JPG")});

    int done = 0;
    QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
    QTest::keyClicks(field(), QStringLiteral("7777"));
    sheet->doReassign();
    ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }));
    EXPECT_EQ(namesIn(folder.path()), QStringList{QStringLiteral("7777_DSC_0101.JPG")});
}

TEST_F(Rename, AnEmptySelectionClosesTheSheetAndRefreshes)
{
    PostRecorder posts({CommandName::deselect, CommandName::myRefreshId});
    reassignWith({}, QStringLiteral("512"));
    EXPECT_EQ(posts.names(), (QStringList{CommandName::deselect, CommandName::myRefreshId}));
}

TEST_F(Rename, NothingIsEverReplacedAndOneFailureDoesNotStopTheRest)
{
    // Two photos that would get the same name, a name already taken by a
    // stranger, and photos in a folder whose own name looks like a code.
    const QString odd = folder.filePath(QStringLiteral("job_12/unknown_x"));
    const QStringList photos = make({"388_DSC_0101.JPG", "UNKNOWN_DSC_0101.JPG", "DSC_0102.JPG", "DSC_0103.JPG"}, odd);
    make({"512_DSC_0102.JPG"}, odd); // the stranger
    reassignWith(photos, QStringLiteral("512"));
    EXPECT_EQ(namesIn(odd), (QStringList{"512_DSC_0101.JPG", "512_DSC_0102.JPG", "512_DSC_0103.JPG",
                                         "DSC_0102.JPG", "UNKNOWN_DSC_0101.JPG"}));
    EXPECT_EQ(testutil::readFile(QDir(odd).filePath("512_DSC_0101.JPG")), QByteArray("388_DSC_0101.JPG"));
    EXPECT_EQ(testutil::readFile(QDir(odd).filePath("512_DSC_0102.JPG")), QByteArray("512_DSC_0102.JPG"));
    // The operator is told which photos kept their names.
    ASSERT_TRUE(testutil::waitUntil([this] { return !alerts->requests().empty(); }));
    const AlertRequest told = alerts->requests().back();
    EXPECT_EQ(told.messageText, QStringLiteral("2 photos could not be renamed"));
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("UNKNOWN_DSC_0101.JPG"))) << told.informativeText.toStdString();
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("\nDSC_0102.JPG"))) << told.informativeText.toStdString();
}

TEST_F(Rename, HostileFilesAreLeftAsTheyAre)
{
    const QStringList photos = make({"DSC_0101.JPG", "DSC_0102.JPG"});
    // A FIFO where a photo was expected: shown without hanging, renamed like
    // any other name (a rename moves the name only).
    const QString fifo = folder.filePath(QStringLiteral("DSC_0100.JPG"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // A link to a photo outside: the link is renamed, its target untouched.
    testutil::TempFolder outside;
    const QString target = make({"DSC_0900.JPG"}, outside.path()).front();
    const QString link = folder.filePath(QStringLiteral("DSC_0103.JPG"));
    ASSERT_TRUE(QFile::link(target, link));
    // A name that is not valid UTF-8 (Latin-1 from an older system).
    const QByteArray latin1 = QFile::encodeName(folder.path()) + "/DSC_\xe9t\xe9.JPG";
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // A photo deleted while the sheet is open.
    const QString gone = make({"DSC_0104.JPG"}).front();

    open(QStringList{fifo, link, QFile::decodeName(latin1), gone} + photos);
    enter(QStringLiteral("77")); // leaves the FIFO, which was shown first
    QFile::remove(gone);
    int done = 0;
    QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
    sheet->doReassign();
    ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }));

    EXPECT_TRUE(QFileInfo::exists(folder.filePath("77_DSC_0101.JPG")));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("77_DSC_0102.JPG")));
    EXPECT_TRUE(QFileInfo(folder.filePath("77_DSC_0103.JPG")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(testutil::readFile(target), QByteArray("DSC_0900.JPG"));
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(folder.filePath("77_DSC_0100.JPG")).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The photo with the Latin-1 name is still there, renamed or as it was.
    int latin1Photos = 0;
    int entries = 0;
    if (DIR* d = ::opendir(QFile::encodeName(folder.path()).constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            ++entries;
            latin1Photos += (name == "DSC_\xe9t\xe9.JPG" || name == "77_DSC_\xe9t\xe9.JPG") ? 1 : 0;
        }
        ::closedir(d);
    }
    EXPECT_EQ(latin1Photos, 1);
    EXPECT_EQ(entries, 5);
    // The photo that went away meanwhile is said, not passed over.
    ASSERT_TRUE(testutil::waitUntil([this] { return !alerts->requests().empty(); }));
    EXPECT_TRUE(alerts->requests().back().informativeText.contains(QStringLiteral("DSC_0104.JPG")));
}

TEST_F(Rename, AFolderThatCannotBeWrittenKeepsEveryName)
{
    const QString dir = folder.filePath(QStringLiteral("locked"));
    const QStringList photos = make({"DSC_0101.JPG", "388_DSC_0102.JPG"}, dir);
    if (!setImmutable(dir, true))
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    struct Unlock {
        QString path;
        ~Unlock() { setImmutable(path, false); }
    } unlock{dir};
    PostRecorder posts({CommandName::deselect, CommandName::myRefreshId});
    reassignWith(photos, QStringLiteral("512"));
    EXPECT_EQ(namesIn(dir), (QStringList{"388_DSC_0102.JPG", "DSC_0101.JPG"}));
    EXPECT_EQ(posts.names(), (QStringList{CommandName::deselect, CommandName::myRefreshId}));
}

// ---------------------------------------------------------------------------
// Automatic mode.

namespace {

class AutomaticRename : public Rename {
protected:
    void SetUp() override
    {
        Rename::SetUp();
        UserDefaults::standard().setInteger(cPrefRadioSet1SelectedTag, 202);
        UserDefaults::standard().setBool(PrefKey::prefUseAutoDecodeQRMethod, true);
    }

    // Presses Reassign and waits for the sheet to close.
    void reassignNow()
    {
        int done = 0;
        QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
        sheet->doReassign();
        EXPECT_TRUE(testutil::waitUntil([&done] { return done > 0; }));
        drain();
    }
};

} // namespace

TEST_F(AutomaticRename, RecordedCodesMakeCardPhotosInOneMove)
{
    UserDefaults::standard().setBool(PrefKey::prefUseAutoDecodeQRMethod, false); // names only here
    const QStringList photos = make({"DSC_0101.JPG", "147_DSC_0102-qrcode.JPG", "512_DSC_0103-qrcode.JPG",
                                     "147_DSC_0104.JPG", "DSC_0105.JPG", "DSC_0106.JPG"});
    const QStringList full = QStringList{folder.filePath("ZZZ_0001.JPG")} + photos;
    PostRecorder posts({CommandName::deselect, CommandName::myRefreshId, CommandName::applyCardCodesAfterRename});
    open(photos, full);
    EXPECT_FALSE(sheet->ibAssignUnknownNSButon->isVisible());
    sheet->sortedurlsWithBarcodes = QHash<QString, QString>{
        {photos[0], "512"}, {photos[1], "388"}, {photos[2], "512"}, {photos[3], "147"}, {photos[4], ""}};
    // The shown photo (the first in display order, 147_DSC_0102-qrcode.JPG)
    // takes the current code when Reassign is pressed.
    EXPECT_EQ(shown(), photos[1]);
    UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, QStringLiteral("388"));
    field()->setText(QStringLiteral("388"));
    reassignNow();

    const QStringList after = {folder.filePath("512_DSC_0101-qrcode.JPG"), folder.filePath("388_DSC_0102-qrcode.JPG"),
                               folder.filePath("512_DSC_0103-qrcode.JPG"), folder.filePath("147_DSC_0104-qrcode.JPG"),
                               photos[4], photos[5]};
    for (const QString& p : after)
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_EQ(namesIn(folder.path()).size(), 6);
    ASSERT_EQ(posts.names(), QStringList{CommandName::applyCardCodesAfterRename});
    const QVariantMap info = *posts.posts()[0].userInfo;
    EXPECT_EQ(info.value(CommandKey::command), QStringLiteral("autodecodeqrcodes"));
    EXPECT_EQ(info.value(CommandKey::fulSortedlUrlList).toStringList(), QStringList{full[0]} + after);
}

TEST_F(AutomaticRename, ACardRenameThatCannotHappenLeavesThePhotoAsItWas)
{
    UserDefaults::standard().setBool(PrefKey::prefUseAutoDecodeQRMethod, false);
    const QStringList photos = make({"147_DSC_0102.JPG", "DSC_0103.JPG"});
    make({"388_DSC_0102-qrcode.JPG"}); // a stranger holds the card name
    PostRecorder posts({CommandName::applyCardCodesAfterRename});
    open(photos, photos);
    sheet->sortedurlsWithBarcodes = QHash<QString, QString>{{photos[0], "388"}, {photos[1], "a/b"}};
    UserDefaults::standard().setString(PrefKey::prefReassignImageViewPath, QStringLiteral("/elsewhere"));
    reassignNow();
    // Not half-way back at its camera name: exactly where it was, and said.
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"147_DSC_0102.JPG", "388_DSC_0102-qrcode.JPG", "DSC_0103.JPG"}));
    ASSERT_TRUE(testutil::waitUntil([this] { return !alerts->requests().empty(); }));
    EXPECT_EQ(alerts->requests().back().messageText, QStringLiteral("A photo could not be renamed"));
    EXPECT_TRUE(alerts->requests().back().informativeText.contains(QStringLiteral("147_DSC_0102.JPG")));
    ASSERT_EQ(posts.posts().size(), 1u);
    EXPECT_EQ(posts.posts()[0].userInfo->value(CommandKey::fulSortedlUrlList).toStringList(), photos);
}

TEST_F(AutomaticRename, AFullRunOnGeneratedCardPhotos)
{
    // Card photos carry real QR codes; the follower has none.
    const QString c1 = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"), "A1234", 3);
    const QString f1 = writePhoto(folder.path(), QStringLiteral("DSC_0002.JPG"), {}, 4);
    const QString c2 = writePhoto(folder.path(), QStringLiteral("XYZ_DSC_0003-qrcode.JPG"), "B5678", 5);
    const QStringList full = {c1, f1, c2};
    PostRecorder posts({CommandName::applyCardCodesAfterRename});
    open({c1, c2}, full);

    // The first photo's code is read and shown.
    ASSERT_TRUE(testutil::waitUntil([this] { return field()->text() == QStringLiteral("A1234"); }, testutil::kLoadedMachineMs));
    EXPECT_EQ(currentCode(), QStringLiteral("A1234"));
    enter(QString(field()->text()));
    EXPECT_EQ(shown(), c2);
    ASSERT_TRUE(testutil::waitUntil([this] { return currentCode() == QStringLiteral("B5678"); }, testutil::kLoadedMachineMs));
    reassignNow();

    EXPECT_EQ(namesIn(folder.path()),
              (QStringList{"A1234_DSC_0001-qrcode.JPG", "B5678_DSC_0003-qrcode.JPG", "DSC_0002.JPG"}));
    ASSERT_EQ(posts.posts().size(), 1u);
    EXPECT_EQ(posts.posts()[0].userInfo->value(CommandKey::fulSortedlUrlList).toStringList(),
              (QStringList{folder.filePath("A1234_DSC_0001-qrcode.JPG"), f1, folder.filePath("B5678_DSC_0003-qrcode.JPG")}));
    EXPECT_EQ(speaker->count(QStringLiteral("Sosumi")), 0);
}

TEST_F(AutomaticRename, APhotoWithoutACodeSoundsTheErrorThreeTimes)
{
    const QString plain = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"));
    UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, QString());
    open({plain});
    ASSERT_TRUE(testutil::waitUntil([this] { return speaker->count(QStringLiteral("Sosumi")) >= 3; }, testutil::kLoadedMachineMs));
    drain();
    EXPECT_EQ(speaker->count(QStringLiteral("Sosumi")), 3);
    EXPECT_EQ(currentCode(), QString());
}

TEST_F(AutomaticRename, NoDecodeWhenTheMethodIsOffOrTheModeIsManual)
{
    const QString card = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"), "A1234", 3);
    for (int variant = 0; variant < 3; ++variant) {
        UserDefaults::standard().setBool(PrefKey::prefUseAutoDecodeQRMethod, variant != 0);
        UserDefaults::standard().setInteger(cPrefRadioSet1SelectedTag, variant == 1 ? 200 : 202);
        UserDefaults::standard().setBool(PrefKey::prefCanSupportVisionFramework, variant != 2);
        speaker->clear();
        open({card});
        drain();
        EXPECT_EQ(currentCode(), QString()) << variant;
        EXPECT_TRUE(speaker->heard().isEmpty()) << variant;
        delete sheet.data();
    }
}

TEST_F(AutomaticRename, ALateCodeIsRecordedForItsOwnPhoto)
{
    const QString c1 = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"), "A1234", 3);
    const QString c2 = writePhoto(folder.path(), QStringLiteral("DSC_0002.JPG"), "B5678", 5);
    // Hold the decoder until the operator has moved on.
    QSemaphore release;
    ReassignViewController::getDecoderQueue()->async([&release] { release.acquire(); });
    open({c1, c2});
    enter(QStringLiteral("999"));
    EXPECT_EQ(shown(), c2);
    EXPECT_EQ(recorded(c1), QStringLiteral("999")); // the operator's word for now
    // The operator typed 999 for the first photo: its late code does not
    // overrule that. The second photo's code arrives while it is shown.
    release.release();
    ASSERT_TRUE(testutil::waitUntil([this] { return currentCode() == QStringLiteral("B5678"); }, testutil::kLoadedMachineMs));
    drain();
    EXPECT_EQ(recorded(c1), QStringLiteral("999"));
    delete sheet.data();

    // Stepping on without a code of one's own: the late code is recorded for
    // the photo it was read from, never for the photo now shown.
    UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, QString());
    ReassignViewController::getDecoderQueue()->async([&release] { release.acquire(); });
    open({c1, c2});
    step(&ReassignViewController::doRightButtonAction);
    EXPECT_EQ(shown(), c2);
    EXPECT_EQ(recorded(c1), QString());
    release.release();
    ASSERT_TRUE(testutil::waitUntil([this, c1] { return recorded(c1) == QStringLiteral("A1234"); }, testutil::kLoadedMachineMs));
    ASSERT_TRUE(testutil::waitUntil([this] { return currentCode() == QStringLiteral("B5678"); }, testutil::kLoadedMachineMs));
    EXPECT_EQ(recorded(c1), QStringLiteral("A1234"));
}

TEST_F(AutomaticRename, ReassignWaitsForTheShownPhotosCode)
{
    const QString c1 = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"), "A1234", 3);
    const QString c2 = writePhoto(folder.path(), QStringLiteral("DSC_0002.JPG"), "B5678", 5);
    // The first photo's code is known; the second is still being read when
    // the operator presses Reassign.
    open({c1, c2}, QStringList{c1, c2});
    ASSERT_TRUE(testutil::waitUntil([this] { return currentCode() == QStringLiteral("A1234"); }, testutil::kLoadedMachineMs));
    QSemaphore release;
    ReassignViewController::getDecoderQueue()->async([&release] { release.acquire(); });
    enter(QStringLiteral("A1234"));
    EXPECT_EQ(shown(), c2);
    EXPECT_EQ(currentCode(), QStringLiteral("A1234")); // carried over for now
    int done = 0;
    QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
    sheet->doReassign();
    drain(false); // the decoder queue is held
    EXPECT_EQ(done, 0);
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"DSC_0001.JPG", "DSC_0002.JPG"}));
    release.release();
    ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"A1234_DSC_0001-qrcode.JPG", "B5678_DSC_0002-qrcode.JPG"}));
}

// Reassign pressed in the very turn that gives the field back after a step
// still waits for the read of the photo the step showed. The read used to be
// asked for one turn of the main thread later, so on a busy main thread the
// wait could come first and the photo took the code carried over.
TEST_F(AutomaticRename, AReassignPressedAsTheStepEndsWaitsForTheNewPhotosCode)
{
    const QString c1 = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"), "A1234", 3);
    const QString c2 = writePhoto(folder.path(), QStringLiteral("DSC_0002.JPG"), "B5678", 5);
    open({c1, c2}, QStringList{c1, c2});
    ASSERT_TRUE(testutil::waitUntil([this] { return currentCode() == QStringLiteral("A1234"); }, testutil::kLoadedMachineMs));
    int done = 0;
    QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
    const auto pressReassign = QObject::connect(sheet, &ReassignViewController::stepFinished, [this] { sheet->doReassign(); });
    field()->clear();
    QTest::keyClicks(field(), QStringLiteral("A1234"));
    QTest::keyClick(field(), Qt::Key_Return);
    // The step has begun; its move to the next photo and its end are both
    // queued for the main thread before the main thread runs either.
    ASSERT_TRUE(testutil::waitUntil([this] { return !field()->isVisible(); }, testutil::kLoadedMachineMs));
    ReassignViewController::getWorkingQueue()->sync([] {});
    ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }, testutil::kLoadedMachineMs));
    QObject::disconnect(pressReassign);
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"A1234_DSC_0001-qrcode.JPG", "B5678_DSC_0002-qrcode.JPG"}));
}

TEST_F(AutomaticRename, ACodeTypedWhileTheShownPhotoIsReadIsTheCodeUsed)
{
    const QString card = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"), "A1234", 3);
    QSemaphore release;
    ReassignViewController::getDecoderQueue()->async([&release] { release.acquire(); });
    open({card}, QStringList{card});
    ASSERT_TRUE(testutil::waitUntil([&] { return shown() == card; }));
    drain(false); // the decoder queue is held
    // The operator scans a code of their own and presses Reassign at once,
    // while the photo's own code is still being read.
    field()->setText(QStringLiteral("777"));
    int done = 0;
    QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
    sheet->doReassign();
    release.release();
    ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(namesIn(folder.path()), QStringList{"777_DSC_0001-qrcode.JPG"});
}

TEST_F(AutomaticRename, AMoverLeavingAPhotoGivesItsLateCodeToItAlone)
{
    // A card, then a portrait without a code.
    const QString card = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"), "A1234", 3);
    const QString portrait = writePhoto(folder.path(), QStringLiteral("DSC_0002.JPG"), {}, 4);
    UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, QString());
    QSemaphore release;
    ReassignViewController::getDecoderQueue()->async([&release] { release.acquire(); });
    open({card, portrait}, QStringList{card, portrait});
    ASSERT_TRUE(testutil::waitUntil([&] { return shown() == card; }));
    drain(false); // the decoder queue is held
    // The card's code reaches the main queue just as the End mover has
    // recorded the card and not yet shown the portrait.
    release.release();
    ReassignViewController::getDecoderQueue()->sync([] {});
    sheet->doGoToEnd();
    ASSERT_TRUE(testutil::waitUntil([&] { return shown() == portrait; }));
    drain();
    EXPECT_EQ(recorded(card), QStringLiteral("A1234"));
    EXPECT_EQ(currentCode(), QString()) << "the card's code is not the portrait's";
    reassignNow();
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"A1234_DSC_0001-qrcode.JPG", "DSC_0002.JPG"}));
}

namespace {

// Counts the writes of one file through inotify on its folder: a rename onto
// its name (an atomic write) or a close after writing it in place.
class FileWrites {
public:
    explicit FileWrites(const QString& path) : name_(QFile::encodeName(QFileInfo(path).fileName()))
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                      IN_MOVED_TO | IN_CLOSE_WRITE),
                  0);
    }
    ~FileWrites()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    // The writes so far: the kernel queues each event before the write returns.
    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name)
                    ++writes_;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return writes_;
    }

private:
    QByteArray name_;
    int fd_ = -1;
    int writes_ = 0;
};

} // namespace

// A session that records five codes and renames the five photos keeps its
// values in memory: the preferences file is written once as it ends, with
// the values it ended with.
TEST_F(AutomaticRename, ASessionOfFiveRecodesWritesThePreferencesFileOnce)
{
    UserDefaults::standard().setBool(PrefKey::prefUseAutoDecodeQRMethod, false); // names only here
    const QStringList photos = make({"DSC_0101.JPG", "DSC_0102.JPG", "DSC_0103.JPG", "DSC_0104.JPG", "DSC_0105.JPG"});
    const QString prefsFile = UserDefaults::standard().filePath();
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    FileWrites writes(prefsFile);

    open(photos, photos);
    for (const char* code : {"501", "502", "503", "504", "505"})
        enter(QString::fromLatin1(code));
    EXPECT_EQ(writes.count(), 0) << "nothing is written while the session runs";
    reassignNow();

    EXPECT_EQ(namesIn(folder.path()), (QStringList{"501_DSC_0101-qrcode.JPG", "502_DSC_0102-qrcode.JPG",
                                                   "503_DSC_0103-qrcode.JPG", "504_DSC_0104-qrcode.JPG",
                                                   "505_DSC_0105-qrcode.JPG"}));
    EXPECT_LE(writes.count(), 2);
    EXPECT_GE(writes.count(), 1) << "the session's values are saved as it ends";
    UserDefaults fromFile(prefsFile);
    EXPECT_EQ(fromFile.stringForKey(PrefKey::prefCurIndexString), QStringLiteral("4"));
    EXPECT_EQ(fromFile.stringForKey(PrefKey::prefReassignedBarcodeString), QStringLiteral("505"));
    EXPECT_EQ(fromFile.stringForKey(PrefKey::prefReassignImageViewPath), photos[4]);
}

TEST_F(AutomaticRename, ACardPhotoWhoseNameIsNotUtf8IsShownAndDecoded)
{
    const QString written = writePhoto(folder.path(), QStringLiteral("written.JPG"), "A1234", 3);
    const QByteArray raw = QFile::encodeName(folder.path()) + "/DSC_\xff" "01.JPG";
    ASSERT_EQ(::rename(QFile::encodeName(written).constData(), raw.constData()), 0);
    const QString card = NativePath::fromNative(raw);
    open({card}, QStringList{card});
    EXPECT_TRUE(testutil::waitUntil([this] { return sheet->ibNSImageView->hasImage(); }, testutil::kLoadedMachineMs)) << "shown";
    ASSERT_TRUE(testutil::waitUntil([this] { return currentCode() == QStringLiteral("A1234"); }, testutil::kLoadedMachineMs)) << "decoded";
    reassignNow();
    struct stat st {};
    EXPECT_EQ(::stat((QFile::encodeName(folder.path()) + "/A1234_DSC_\xff" "01-qrcode.JPG").constData(), &st), 0);
}

// The sheet from the keyboard alone: Return in the code field steps through
// the photos and, on the last one, beeps and renames nothing; the Reassign
// button's Alt letter renames them all with the code.
TEST_F(Rename, KeyboardStepsThenAltLetterReassigns)
{
    UserDefaults::standard().setInteger(cPrefOriginalNameFormatTag, 1);
    const QStringList photos = make({"DSC_0201.JPG", "DSC_0202.JPG"});
    open(photos);
    sheet->activateWindow();
    field()->setFocus();
    enter(QStringLiteral("640"));
    enter(QStringLiteral("640"));
    drain();
    EXPECT_EQ(sheet->curindex(), 1);
    EXPECT_EQ(speaker->count(QStringLiteral("beep")), 1) << "Return on the last photo beeps";
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"DSC_0201.JPG", "DSC_0202.JPG"})) << "nothing renamed by stepping";

    int done = 0;
    QObject::connect(sheet, &ReassignViewController::renamed, [&done] { ++done; });
    QTest::keyClick(field(), Qt::Key_R, Qt::AltModifier);
    ASSERT_TRUE(testutil::waitUntil([&done] { return done > 0; }));
    EXPECT_EQ(namesIn(folder.path()), (QStringList{"640_DSC_0201.JPG", "640_DSC_0202.JPG"}));
}
