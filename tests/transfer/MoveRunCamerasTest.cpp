// The move run by camera (multi-camera and hot-folder mode), and moves from
// one file system to another.
#include "TransferTestSupport.h"

#include "core/PhotoMetadata.h"

#include <QMessageBox>

#include <unistd.h>

using namespace transfertest;

namespace {

class MoveRunCamerasTest : public TransferFixture {
protected:
    // A small real JPEG from a camera of `make` with body serial `serial`.
    QString photo(const QString& folder, const QString& name, const QString& make, const QString& serial)
    {
        testphotos::PhotoRecipe recipe;
        recipe.width = 160;
        recipe.height = 120;
        recipe.seed = static_cast<std::uint32_t>(qHash(name));
        recipe.make = make;
        recipe.exifBodySerial = serial;
        const QString path = QDir(folder).filePath(name);
        QString error;
        EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        bytes[name] = testutil::readFile(path);
        return path;
    }
    bool movedWhole(const QString& name, const QString& folder) const
    {
        return !QFileInfo::exists(QDir(source).filePath(name))
               && testutil::readFile(QDir(folder).filePath(name)) == bytes.value(name);
    }
    bool stayedWhole(const QString& name) const
    {
        return testutil::readFile(QDir(source).filePath(name)) == bytes.value(name);
    }

    QMap<QString, QByteArray> bytes;
};

TEST_F(MoveRunCamerasTest, OnlyNikonAndCanonGroupsMoveEachKeepingItsNewestCard)
{
    UserDefaults::standard().setBool(PrefKey::prefCheckForMultiCameras, true);
    UserDefaults::standard().setBool(PrefKey::prefKeepLastQRCodeFile, true);
    photo(source, QStringLiteral("A1_DSC_0001-qrcode.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("A1_DSC_0002.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0003-qrcode.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0004.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("C3_IMG_0001-qrcode.JPG"), QStringLiteral("Canon"), QStringLiteral("77"));
    photo(source, QStringLiteral("C3_IMG_0002.JPG"), QStringLiteral("Canon"), QStringLiteral("77"));
    photo(source, QStringLiteral("D4_SON_0001.JPG"), QStringLiteral("SONY"), QStringLiteral("55"));
    ASSERT_TRUE(URLExt::getCameraSerialNumber(QDir(source).filePath(QStringLiteral("A1_DSC_0002.JPG")))
                    .startsWith(QStringLiteral("NIKON")));

    auto sheet = openSheet();
    postMove(source, destination);
    // Two qualifying groups: two passes, each closing the sheet and asking
    // for a refresh; no summary.
    ASSERT_TRUE(testutil::waitUntil([&] { return posts.count(CommandName::myRefreshId) == 2; }, 10000));
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_TRUE(movedWhole(QStringLiteral("A1_DSC_0002.JPG"), destination));
    EXPECT_TRUE(movedWhole(QStringLiteral("B2_DSC_0004.JPG"), destination));
    EXPECT_TRUE(movedWhole(QStringLiteral("C3_IMG_0002.JPG"), destination));
    EXPECT_TRUE(inTrash(QStringLiteral("A1_DSC_0001-qrcode.JPG")));
    EXPECT_TRUE(stayedWhole(QStringLiteral("B2_DSC_0003-qrcode.JPG")));
    EXPECT_TRUE(stayedWhole(QStringLiteral("C3_IMG_0001-qrcode.JPG")));
    EXPECT_TRUE(stayedWhole(QStringLiteral("D4_SON_0001.JPG")));
}

TEST_F(MoveRunCamerasTest, HotFolderModeWithNothingToMoveClosesTheSheetItself)
{
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    photo(source, QStringLiteral("D4_SON_0001.JPG"), QStringLiteral("SONY"), QStringLiteral("55"));
    auto sheet = openSheet();
    postMove(source, destination);
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, 5000));
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
    EXPECT_TRUE(stayedWhole(QStringLiteral("D4_SON_0001.JPG")));
}

TEST_F(MoveRunCamerasTest, MultiCameraModeWithNothingToMoveWaitsForClose)
{
    UserDefaults::standard().setBool(PrefKey::prefCheckForMultiCameras, true);
    auto sheet = openSheet();
    postMove(source, destination);
    testutil::pump(600);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 0);
}

TEST_F(MoveRunCamerasTest, AcrossFileSystemsPhotosArriveWholeAndReplaceAtomically)
{
    const QString shm = QStringLiteral("/dev/shm");
    if (!QFileInfo(shm).isDir() || !QFileInfo(shm).isWritable())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir shmDir(shm + QStringLiteral("/pw-transfer-XXXXXX"));
    ASSERT_TRUE(shmDir.isValid());
    source = shmDir.path();
    QDir().mkpath(destination);
    ASSERT_TRUE(testutil::writeFile(destination + QStringLiteral("/A1_DSC_0002.JPG"), "an older photo"));
    photo(source, QStringLiteral("A1_DSC_0001-qrcode.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("A1_DSC_0002.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("DSC_0003.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));
    photo(source, QStringLiteral("B2_DSC_0004.JPG"), QStringLiteral("NIKON CORPORATION"), QStringLiteral("3001"));

    auto sheet = openSheet();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }, 10000));
    EXPECT_EQ(sheet->summaryAlert()->text(), QStringLiteral("Finished Moving ALL ReAssigned Files..."));
    sheet->summaryAlert()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(movedWhole(QStringLiteral("A1_DSC_0002.JPG"), destination));
    EXPECT_TRUE(movedWhole(QStringLiteral("B2_DSC_0004.JPG"), destination));
    EXPECT_TRUE(movedWhole(QStringLiteral("DSC_0003.JPG"), destination + QStringLiteral("/UNASSIGNED_PHOTOS")));
    // The card photo went to the Trash of its own volume.
    bool trashed = false;
    const QString info = shm + QStringLiteral("/.Trash-%1/info").arg(::getuid());
    for (const QString& n : QDir(info).entryList(QDir::Files))
        trashed = trashed || testutil::readFile(info + QLatin1Char('/') + n).contains(QFile::encodeName(source + QStringLiteral("/A1_DSC_0001-qrcode.JPG")));
    EXPECT_TRUE(trashed || inTrash(QStringLiteral("A1_DSC_0001-qrcode.JPG")));
    EXPECT_EQ(names(destination), (QStringList{QStringLiteral("A1_DSC_0002.JPG"), QStringLiteral("B2_DSC_0004.JPG")}));
    EXPECT_TRUE(names(source).isEmpty());
}

} // namespace
