// A whole folder of real photos from several cameras, shot in parallel:
// cards and followers renamed per camera, other cameras left alone.
#include "core/CardCodes.h"
#include "core/Constants.h"
#include "core/FileSystemHelpers.h"
#include "core/PhotoMetadata.h"
#include "platform/FileManager.h"

#include "CoreTestUtil.h"
#include "TestPhotos.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

using coretest::namesIn;
using coretest::PrefScope;

struct Camera {
    const char* make;
    const char* serial; // nullptr: none in the metadata
};
const Camera kNikon{"NIKON CORPORATION", "3001234"};
const Camera kCanon{"Canon", "0042"};
const Camera kSony{"SONY", "777"};
const Camera kNikonNoSerial{"NIKON CORPORATION", nullptr};

struct Shot {
    Camera camera;
    const char* name;
};

// In capture order: three cameras working at once, plus one without a serial
// number whose photos are grouped by their camera names.
const Shot kShots[] = {
    {kNikon, "A1_DSC_0001-qrcode.JPG"}, {kCanon, "K1_IMG_0001-qrcode.JPG"}, {kNikon, "DSC_0002.JPG"},
    {kCanon, "IMG_0002.JPG"},           {kSony, "S1_SNY_0001-qrcode.JPG"}, {kSony, "SNY_0002.JPG"},
    {kNikon, "DSC_0003.JPG"},           {kCanon, "K2_IMG_0003-qrcode.JPG"}, {kCanon, "IMG_0004.JPG"},
    {kNikonNoSerial, "D4_NSC_0001-qrcode.JPG"}, {kNikonNoSerial, "NSC_0002.JPG"},
};

class FolderRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        qint64 t = 1600000000;
        for (const Shot& shot : kShots) {
            testphotos::PhotoRecipe recipe;
            recipe.width = 160;
            recipe.height = 120;
            recipe.seed = static_cast<std::uint32_t>(t);
            recipe.make = QString::fromLatin1(shot.camera.make);
            if (shot.camera.serial)
                recipe.xmpAuxSerial = QString::fromLatin1(shot.camera.serial);
            const QString path = tmp.filePath(QString::fromLatin1(shot.name));
            QString error;
            ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
            ASSERT_TRUE(FileManager::setModificationDate(path, QDateTime::fromSecsSinceEpoch(t += 5)));
            paths << path;
        }
        // not a photo: grouped as INVALID, never renamed
        const QString notes = tmp.filePath("NOTES_0001.JPG");
        ASSERT_TRUE(testutil::writeFile(notes, "not a photo"));
        paths << notes;
    }
    testutil::TempFolder tmp;
    QStringList paths;
};

TEST_F(FolderRun, KeysOfCardsAndFollowersMatch)
{
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1);
    EXPECT_EQ(URLExt::getCameraSerialNumber(tmp.filePath("A1_DSC_0001-qrcode.JPG")), "NIKON3001234");
    EXPECT_EQ(URLExt::getCameraSerialNumber(tmp.filePath("IMG_0004.JPG")), "CANON0042");
    // without a serial number the camera name decides, never the code
    EXPECT_EQ(URLExt::getCameraSerialNumber(tmp.filePath("D4_NSC_0001-qrcode.JPG")),
              URLExt::getCameraSerialNumber(tmp.filePath("NSC_0002.JPG")));
    const auto groups = ArrayExt::doCreateDictionaryOfCameraImages(paths);
    EXPECT_EQ(groups.size(), 5);
    EXPECT_EQ(groups.value("INVALID"), QStringList{tmp.filePath("NOTES_0001.JPG")});
}

TEST_F(FolderRun, GroupedByCameraOrOneSequence)
{
    const QStringList images{"A1_DSC_0001-qrcode.JPG", "K1_IMG_0001-qrcode.JPG", "S1_SNY_0001-qrcode.JPG",
                             "K2_IMG_0003-qrcode.JPG", "D4_NSC_0001-qrcode.JPG"};
    struct Case {
        bool hotFolder;
        bool multiCameras;
        QStringList renamed; // the other files' names afterwards
        int progressCalls;
    };
    const Case cases[] = {
        {true, false, {"A1_DSC_0002.JPG", "K1_IMG_0002.JPG", "SNY_0002.JPG", "A1_DSC_0003.JPG", "K2_IMG_0004.JPG",
                       "D4_NSC_0002.JPG", "NOTES_0001.JPG"}, 9},
        {false, true, {"A1_DSC_0002.JPG", "K1_IMG_0002.JPG", "SNY_0002.JPG", "A1_DSC_0003.JPG", "K2_IMG_0004.JPG",
                       "D4_NSC_0002.JPG", "NOTES_0001.JPG"}, 9},
        // both off: still one sequence per camera, every camera handled; the
        // text file (no camera) follows no card
        {false, false, {"A1_DSC_0002.JPG", "K1_IMG_0002.JPG", "S1_SNY_0002.JPG", "A1_DSC_0003.JPG",
                        "K2_IMG_0004.JPG", "D4_NSC_0002.JPG", "NOTES_0001.JPG"}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hotFolder) + std::to_string(c.multiCameras));
        testutil::TempFolder run;
        QStringList copies;
        for (const QString& p : paths) {
            const QString copy = run.filePath(p.section('/', -1));
            ASSERT_TRUE(FileManager::copyItem(p, copy));
            copies << copy;
        }
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, 1).set(cPrefReverseAssignBarcode, false);
        prefs.set(PrefKey::prefEnableHotFolderMode, c.hotFolder).set(PrefKey::prefCheckForMultiCameras, c.multiCameras);
        int progressCalls = 0;
        int completions = 0;
        ArrayExt::doAutoDecodeQRAction3New(
            copies, [&](const QString&, qsizetype, qsizetype) { ++progressCalls; }, [&] { ++completions; });
        QStringList expected = images + c.renamed;
        expected.sort();
        EXPECT_EQ(namesIn(run.path()), expected);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(progressCalls, c.progressCalls);
        // the image listing sees every photo, renamed or not
        EXPECT_EQ(FileManagerExt::getEnumeratorAsUrls(run.path()).value_or(QStringList()).size(), 12);
    }
}

// Two bodies of one model, serials only in the EXIF body serial, one file-name
// prefix, shooting interleaved: each body's followers take its own cards.
TEST(FolderRunBodies, ExifSerialsKeepTwoBodiesOfOneModelApart)
{
    testutil::TempFolder tmp;
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1).set(cPrefReverseAssignBarcode, false);
    prefs.set(PrefKey::prefEnableHotFolderMode, true).set(PrefKey::prefCheckForMultiCameras, false);
    struct Shot {
        const char* serial;
        const char* name;
    };
    // In capture order; body 2 counts from 5001.
    const Shot shots[] = {
        {"3000001", "P1_DSC_0001-qrcode.JPG"}, {"3000002", "Q1_DSC_5001-qrcode.JPG"}, {"3000001", "DSC_0002.JPG"},
        {"3000002", "DSC_5002.JPG"},           {"3000001", "DSC_0003.JPG"},           {"3000002", "Q2_DSC_5003-qrcode.JPG"},
        {"3000001", "DSC_0004.JPG"},           {"3000002", "DSC_5004.JPG"},
    };
    QStringList paths;
    int second = 0;
    for (const Shot& shot : shots) {
        testphotos::PhotoRecipe recipe;
        recipe.width = 64;
        recipe.height = 48;
        recipe.make = QStringLiteral("NIKON CORPORATION");
        recipe.exifBodySerial = QString::fromLatin1(shot.serial);
        recipe.dateTimeOriginal = QStringLiteral("2026:05:01 10:00:%1").arg(second++, 2, 10, QLatin1Char('0'));
        const QString path = tmp.filePath(QString::fromLatin1(shot.name));
        QString error;
        ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        paths << path;
    }
    ArrayExt::doAutoDecodeQRAction3New(paths);
    EXPECT_EQ(namesIn(tmp.path()),
              (QStringList{"P1_DSC_0001-qrcode.JPG", "P1_DSC_0002.JPG", "P1_DSC_0003.JPG", "P1_DSC_0004.JPG",
                           "Q1_DSC_5001-qrcode.JPG", "Q1_DSC_5002.JPG", "Q2_DSC_5003-qrcode.JPG", "Q2_DSC_5004.JPG"}));
}

// Coded photos keep their own camera's codes whatever the modes: with the
// hot-folder mode switched off while coded photos of two bodies wait, the
// next run codes each body's photos from its own cards only, and photos set
// aside as unknown stay so.
TEST(FolderRunBodies, CodedPhotosKeepTheirOwnCamerasCodes)
{
    testutil::TempFolder tmp;
    struct Shot {
        const char* make;
        const char* name;
    };
    // In capture order (one second apart); the Canon card comes last, and the
    // coded Nikon photos before it would take its code in one sequence.
    const Shot shots[] = {
        {"NIKON CORPORATION", "N1_DSC_0001-qrcode.JPG"}, {"NIKON CORPORATION", "N1_DSC_0002.JPG"},
        {"Canon", "C1_IMG_0001-qrcode.JPG"},             {"NIKON CORPORATION", "N1_DSC_0003.JPG"},
        {"NIKON CORPORATION", "UNKNOWN_DSC_0004.JPG"},   {"Canon", "IMG_0002.JPG"},
        {"NIKON CORPORATION", "DSC_0005.JPG"},
    };
    for (const bool hotFolder : {true, false}) {
        SCOPED_TRACE(hotFolder);
        testutil::TempFolder run;
        QStringList paths;
        int second = 0;
        for (const Shot& shot : shots) {
            testphotos::PhotoRecipe recipe;
            recipe.width = 64;
            recipe.height = 48;
            recipe.make = QString::fromLatin1(shot.make);
            recipe.dateTimeOriginal = QStringLiteral("2026:05:01 10:00:%1").arg(second++, 2, 10, QLatin1Char('0'));
            const QString path = run.filePath(QString::fromLatin1(shot.name));
            QString error;
            ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
            paths << path;
        }
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, 1).set(cPrefReverseAssignBarcode, false);
        prefs.set(PrefKey::prefEnableHotFolderMode, hotFolder).set(PrefKey::prefCheckForMultiCameras, false);
        ArrayExt::doAutoDecodeQRAction3New(paths);
        EXPECT_EQ(namesIn(run.path()),
                  (QStringList{"C1_IMG_0001-qrcode.JPG", "C1_IMG_0002.JPG", "N1_DSC_0001-qrcode.JPG", "N1_DSC_0002.JPG",
                               "N1_DSC_0003.JPG", "N1_DSC_0005.JPG", "UNKNOWN_DSC_0004.JPG"}));
    }
}

} // namespace
