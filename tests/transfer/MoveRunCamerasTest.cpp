// The move run by camera (multi-camera and hot-folder mode), and moves from
// one file system to another.
#include "TransferTestSupport.h"

#include "core/PhotoMetadata.h"

#include <QMessageBox>

#include <unistd.h>

using namespace transfertest;

namespace {

// Runs the move on real JPEG files and checks by content where each one ends up, with the files
// grouped by the camera make and body serial in their EXIF data. A test sets the preferences,
// writes photos into source with photo(), opens the sheet, posts the move command and then waits
// for the sheet or the posted refresh before it looks at the folders. The expected contents live
// in one map that photo() fills and movedWhole() and stayedWhole() read, so photos have to be
// written through photo() before the move is posted.
class MoveRunCamerasTest : public TransferFixture {
protected:
    // A small real JPEG from a camera of `make` with body serial `serial`.
    QString photo(const QString& folder, const QString& name, const QString& make, const QString& serial)
    {
        testphotos::PhotoRecipe recipe;
        recipe.width = 160;
        recipe.height = 120;
        // The seed follows from the name, so photos of the same make and serial still ask for
        // different pictures and the byte comparisons can tell them apart.
        recipe.seed = static_cast<std::uint32_t>(qHash(name));
        recipe.make = make;
        recipe.exifBodySerial = serial;
        const QString path = QDir(folder).filePath(name);
        QString error;
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot stand in a function that returns a QString.
        EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        // The expectation is read back from the disk, so it is the file as the run will find it,
        // EXIF included.
        bytes[name] = testutil::readFile(path);
        return path;
    }
    // True only if the file has left source and the same bytes lie under the same name in folder.
    // A photo stored under another name, such as one with "-2" added, does not count. The name
    // must have gone through photo(), since value() gives an empty array for an unknown one.
    bool movedWhole(const QString& name, const QString& folder) const
    {
        return !QFileInfo::exists(QDir(source).filePath(name))
               && testutil::readFile(QDir(folder).filePath(name)) == bytes.value(name);
    }
    // Looks at source alone and compares contents, so a file cut short there fails as well as one
    // that is gone.
    bool stayedWhole(const QString& name) const
    {
        return testutil::readFile(QDir(source).filePath(name)) == bytes.value(name);
    }

    // Keyed by the bare file name without its folder: writing a name a second time replaces what
    // is expected of it.
    QMap<QString, QByteArray> bytes;
};

TEST_F(MoveRunCamerasTest, OnlyNikonAndCanonGroupsMoveEachKeepingItsNewestCard)
{
    UserDefaults::standard().setBool(PrefKey::prefCheckForMultiCameras, true);
    UserDefaults::standard().setBool(PrefKey::prefKeepLastQRCodeFile, true);
    // Body 3001 has two card photos, A1 and then B2: the older goes to the Trash and the newer
    // stays in source. Canon body 77 has only the C3 card, so that one is its newest and stays
    // too.
    photo(source, QStringLiteral("A1_DSC_0001-qrcode.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("A1_DSC_0002.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0003-qrcode.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0004.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("C3_IMG_0001-qrcode.JPG"), QStringLiteral("Canon"), QStringLiteral("77"));
    photo(source, QStringLiteral("C3_IMG_0002.JPG"), QStringLiteral("Canon"), QStringLiteral("77"));
    photo(source, QStringLiteral("D4_SON_0001.JPG"), QStringLiteral("SONY"), QStringLiteral("55"));
    // Checks the setup first: if the make could not be read back from the file, there would be no
    // camera groups and the checks below would fail for a misleading reason.
    ASSERT_TRUE(URLExt::getCameraSerialNumber(QDir(source).filePath(QStringLiteral("A1_DSC_0002.JPG")))
                    .startsWith(QStringLiteral("NIKON")));

    auto sheet = openSheet();
    postMove(source, destination);
    // Two qualifying groups: two passes, each closing the sheet and asking
    // for a refresh; no summary.
    ASSERT_TRUE(testutil::waitUntil([&] { return posts.count(CommandName::myRefreshId) == 2; }, testutil::kLoadedMachineMs));
    // A wait of its own, since the second refresh may be posted before the sheet object is gone.
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_TRUE(movedWhole(QStringLiteral("A1_DSC_0002.JPG"), destination));
    EXPECT_TRUE(movedWhole(QStringLiteral("B2_DSC_0004.JPG"), destination));
    EXPECT_TRUE(movedWhole(QStringLiteral("C3_IMG_0002.JPG"), destination));
    EXPECT_TRUE(inTrash(QStringLiteral("A1_DSC_0001-qrcode.JPG")));
    EXPECT_TRUE(stayedWhole(QStringLiteral("B2_DSC_0003-qrcode.JPG")));
    EXPECT_TRUE(stayedWhole(QStringLiteral("C3_IMG_0001-qrcode.JPG")));
    EXPECT_TRUE(stayedWhole(QStringLiteral("D4_SON_0001.JPG")));
}

// The transfer's part of the unattended chain, with the product's timings:
// the source folder as a hot-folder pass and its card-code run leave it.
TEST_F(MoveRunCamerasTest, HotFolderChainEndsInTheDailyFolder)
{
    TransferTimings::pausePerPhoto = savedPause;
    UserDefaults& d = UserDefaults::standard();
    d.setBool(PrefKey::prefEnableHotFolderMode, true);
    // The format has no slash, so a day gives a single folder name, such as 12-17-2026, directly
    // under the destination.
    d.setString(PrefKey::prefDailyFolderDateFormat, QStringLiteral("MM-dd-yyyy"));
    const QString nikon = QStringLiteral("NIKON CORPORATION");
    // All six photos carry one body serial, so the subjects A1 and B2 belong to the same camera
    // and only the B2 card is its last.
    photo(source, QStringLiteral("A1_DSC_0001-qrcode.JPG"), nikon, QStringLiteral("3001"));
    photo(source, QStringLiteral("A1_DSC_0002.JPG"), nikon, QStringLiteral("3001"));
    photo(source, QStringLiteral("A1_DSC_0003.JPG"), nikon, QStringLiteral("3001"));
    photo(source, QStringLiteral("UNKNOWN_DSC_0004.JPG"), nikon, QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0005-qrcode.JPG"), nikon, QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0006.JPG"), nikon, QStringLiteral("3001"));
    // The destination as the browser's finish command computes it.
    const std::optional<QString> daily = ViewControllerExt::getDuplicateFolderPath(PrefKey::prefDestinationPath);
    ASSERT_TRUE(daily);
    const std::optional<QString> dayName = ViewControllerExt::getDailyFolderName();
    ASSERT_TRUE(dayName);
    EXPECT_EQ(*daily, destination + QLatin1Char('/') + *dayName);

    auto sheet = openSheet();
    postMove(source, *daily);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
    // One camera means one pass and so one refresh, where the two groups of the test above give
    // two.
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
    for (const QString& n : {QStringLiteral("A1_DSC_0002.JPG"), QStringLiteral("A1_DSC_0003.JPG"), QStringLiteral("B2_DSC_0006.JPG")})
        EXPECT_TRUE(movedWhole(n, *daily)) << n.toStdString();
    // The move was posted with the day's folder, yet the unassigned photo is filed from the
    // destination root with the day inside: UNASSIGNED_PHOTOS/12-17-2026, not
    // 12-17-2026/UNASSIGNED_PHOTOS.
    EXPECT_TRUE(movedWhole(QStringLiteral("UNKNOWN_DSC_0004.JPG"),
                           destination + QStringLiteral("/UNASSIGNED_PHOTOS/") + *dayName));
    EXPECT_TRUE(inTrash(QStringLiteral("A1_DSC_0001-qrcode.JPG")));
    // The last card photo of the camera stays for the next pass.
    EXPECT_EQ(names(source), QStringList{QStringLiteral("B2_DSC_0005-qrcode.JPG")});
    EXPECT_TRUE(d.boolForKey(PrefKey::prefEnableHotFolderMode));
}

// The mode a run reads is the one the user set: a folder chooser's passing
// "off" neither changes how the run files the photos nor is made permanent by
// it, and a switch the user makes during the run stands after it.
TEST_F(MoveRunCamerasTest, RunReadsTheModeTheUserSetAndLeavesItAsTheUserLeftIt)
{
    // The pause for each photo stretches the run, so that the second case can switch the mode off
    // while photos are still being copied.
    TransferTimings::pausePerPhoto = 0.2;
    UserDefaults& d = UserDefaults::standard();
    const QString hot = PrefKey::prefEnableHotFolderMode;
    struct Case {
        const char* what;
        bool chooserOpen;  // a passing "off" shows over the user's "on"
        bool switchOffMidRun;
    };
    const Case cases[] = {{"folder chooser open", true, false}, {"switched off during the run", false, true}};
    const QString nikon = QStringLiteral("NIKON CORPORATION");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, because the second one ends with the mode off.
        d.setBool(hot, true);
        if (c.chooserOpen)
            d.setTransientObject(hot, false);
        photo(source, QStringLiteral("A1_DSC_0001-qrcode.JPG"), nikon, QStringLiteral("3001"));
        photo(source, QStringLiteral("A1_DSC_0002.JPG"), nikon, QStringLiteral("3001"));
        photo(source, QStringLiteral("A1_DSC_0003.JPG"), nikon, QStringLiteral("3001"));
        photo(source, QStringLiteral("B2_DSC_0004-qrcode.JPG"), nikon, QStringLiteral("3001"));
        auto sheet = openSheet();
        postMove(source, destination);
        if (c.switchOffMidRun) {
            // Waits until the sheet reports a copy, which shows that the run is under way with the
            // mode still on. Switching earlier would test a run that began with it off. The sheet
            // is tested first because it may already have closed.
            ASSERT_TRUE(testutil::waitUntil(
                [&] { return sheet && sheet->fProgressString().startsWith(QStringLiteral("Copying TO")); }));
            d.setBool(hot, false);
        }
        ASSERT_TRUE(testutil::waitUntil([&] { return !QFileInfo::exists(QDir(source).filePath(QStringLiteral("A1_DSC_0003.JPG"))); }, testutil::kLoadedMachineMs));
        // Either ending is accepted here, a sheet that closes itself or a summary waiting for OK;
        // what this test checks is the filing and the setting.
        ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull() || sheet->summaryAlert(); }, testutil::kLoadedMachineMs));
        if (sheet && sheet->summaryAlert())
            sheet->summaryAlert()->button(QMessageBox::Ok)->click();
        settle();
        // Hot-folder mode as the run began: the current subject's card stays.
        EXPECT_TRUE(stayedWhole(QStringLiteral("B2_DSC_0004-qrcode.JPG")));
        EXPECT_TRUE(inTrash(QStringLiteral("A1_DSC_0001-qrcode.JPG")));
        if (c.chooserOpen) {
            // The stored value is read while the chooser's hold is still in place. Only after the
            // hold is removed can boolForKey() show the user's own "on" again.
            EXPECT_TRUE(d.hasTransientObject(hot)) << "the chooser's hold is still its own to end";
            EXPECT_TRUE(d.userValues().value(hot).toBool()) << "the passing off never reaches the file";
            d.removeTransientObject(hot);
            EXPECT_TRUE(d.boolForKey(hot));
        } else {
            // A run that saved the mode at its start and wrote it back at its end would fail here.
            EXPECT_FALSE(d.boolForKey(hot)) << "the user's switch is not put back";
            EXPECT_FALSE(d.userValues().value(hot).toBool());
        }
        // The B2 card is meant to survive the run, so the case removes it itself and the next one
        // starts without it.
        QFile::remove(QDir(source).filePath(QStringLiteral("B2_DSC_0004-qrcode.JPG")));
    }
}

// The folder is not empty, but its only photo is from a make that does not qualify. The unattended
// mode must still end without a click and ask for its one refresh.
TEST_F(MoveRunCamerasTest, HotFolderModeWithNothingToMoveClosesTheSheetItself)
{
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    photo(source, QStringLiteral("D4_SON_0001.JPG"), QStringLiteral("SONY"), QStringLiteral("55"));
    auto sheet = openSheet();
    postMove(source, destination);
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
    EXPECT_TRUE(stayedWhole(QStringLiteral("D4_SON_0001.JPG")));
}

TEST_F(MoveRunCamerasTest, MultiCameraModeWithNothingToMoveWaitsForClose)
{
    UserDefaults::standard().setBool(PrefKey::prefCheckForMultiCameras, true);
    auto sheet = openSheet();
    postMove(source, destination);
    // The checks below are for things that must not happen, so there is no condition to wait for;
    // the run gets time to act first.
    settle();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 0);
}

TEST_F(MoveRunCamerasTest, AcrossFileSystemsPhotosArriveWholeBesideAnOlderPhoto)
{
    // /dev/shm is normally a tmpfs of its own. A rename cannot cross file systems, so the photos
    // have to be copied and then removed from source.
    const QString shm = QStringLiteral("/dev/shm");
    if (!QFileInfo(shm).isDir() || !QFileInfo(shm).isWritable())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir shmDir(shm + QStringLiteral("/pw-transfer-XXXXXX"));
    ASSERT_TRUE(shmDir.isValid());
    // Has to come before the photos are written, as photo() gets this folder and movedWhole()
    // looks in it.
    source = shmDir.path();
    QDir().mkpath(destination);
    ASSERT_TRUE(testutil::writeFile(destination + QStringLiteral("/A1_DSC_0002.JPG"), "an older photo"));
    photo(source, QStringLiteral("A1_DSC_0001-qrcode.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("A1_DSC_0002.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("DSC_0003.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0004.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));

    auto sheet = openSheet();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }, testutil::kLoadedMachineMs));
    // A name already taken in the destination is not counted as a failure: the summary still
    // reports that all were moved.
    EXPECT_EQ(sheet->summaryAlert()->text(), QStringLiteral("Finished Moving ALL ReAssigned Files..."));
    sheet->summaryAlert()->button(QMessageBox::Ok)->click();
    // The older photo under the same name is kept; the new one lies beside it.
    EXPECT_EQ(testutil::readFile(destination + QStringLiteral("/A1_DSC_0002.JPG")), QByteArray("an older photo"));
    EXPECT_EQ(testutil::readFile(destination + QStringLiteral("/A1_DSC_0002-2.JPG")),
              bytes.value(QStringLiteral("A1_DSC_0002.JPG")));
    EXPECT_TRUE(movedWhole(QStringLiteral("B2_DSC_0004.JPG"), destination));
    EXPECT_TRUE(movedWhole(QStringLiteral("DSC_0003.JPG"), destination + QStringLiteral("/UNASSIGNED_PHOTOS")));
    // The card photo went to the Trash of its own volume.
    bool trashed = false;
    // The per-user Trash folder at the top of a volume keeps an info file for each item, naming
    // where it came from. The random part of the source folder's name keeps entries from earlier
    // runs from matching.
    const QString info = shm + QStringLiteral("/.Trash-%1/info").arg(::getuid());
    for (const QString& n : QDir(info).entryList(QDir::Files))
        trashed = trashed || testutil::readFile(info + QLatin1Char('/') + n).contains(QFile::encodeName(source + QStringLiteral("/A1_DSC_0001-qrcode.JPG")));
    EXPECT_TRUE(trashed || inTrash(QStringLiteral("A1_DSC_0001-qrcode.JPG")));
    // The unassigned folder lies here too but is not expected in the list, which holds files only.
    // "-2.JPG" comes first because "-" sorts before ".".
    EXPECT_EQ(names(destination),
              (QStringList{QStringLiteral("A1_DSC_0002-2.JPG"), QStringLiteral("A1_DSC_0002.JPG"),
                           QStringLiteral("B2_DSC_0004.JPG")}));
    EXPECT_TRUE(names(source).isEmpty());
}

} // namespace
