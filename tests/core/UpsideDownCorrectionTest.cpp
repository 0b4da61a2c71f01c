// Turning the photos of listed cameras: only the orientation tag changes, the
// image data, mode and dates stay.
#include "core/Constants.h"
#include "core/PreferencesViewControllerExt.h"
#include "core/UpsideDownCorrection.h"
#include "platform/FileManager.h"
#include "reader/ImageIO.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using testphotos::PhotoRecipe;

namespace {

// The switch and the camera list live in the standard settings, which outlast a test, so TearDown
// removes both keys. Each test sets them through configure, and most then write a photo with
// photo() and compare the file before and after the correction.
class UpsideDown : public ::testing::Test {
protected:
    void TearDown() override
    {
        UserDefaults::standard().removeObjectForKey(PrefKey::prefRotateImages180);
        UserDefaults::standard().removeObjectForKey(PrefKey::prefCamerasToRotate180asString);
    }
    // Without a list the key is removed, so that nothing is stored at all; a given list is stored
    // as it stands, blanks and commas included.
    static void configure(bool on, const std::optional<QString>& list)
    {
        UserDefaults::standard().setBool(PrefKey::prefRotateImages180, on);
        if (list)
            UserDefaults::standard().setString(PrefKey::prefCamerasToRotate180asString, *list);
        else
            UserDefaults::standard().removeObjectForKey(PrefKey::prefCamerasToRotate180asString);
    }

    // A camera photo as it arrives from a card: modification time in the past.
    QString photo(const QString& name, const std::function<void(PhotoRecipe&)>& setup)
    {
        // These defaults describe a photo that is turned once CAM1 is listed: 300 by 200 is
        // landscape, the orientation is 1 and the serial is present. A case therefore only has to
        // change what it is about.
        PhotoRecipe recipe;
        recipe.width = 300;
        recipe.height = 200;
        recipe.make = QStringLiteral("Canon");
        recipe.xmpAuxSerial = QStringLiteral("CAM1");
        recipe.orientation = 1;
        recipe.embedThumbnail = true;
        // Runs after the defaults, so that a case can override or clear any of them before the
        // file is written.
        setup(recipe);
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        // Access time first, then modification time. The uneven nanoseconds expose a time put back
        // too coarsely: cut to microseconds, 987654321 would become 987654000.
        const timespec times[2] = {{1600000000, 0}, {1600000000, 987654321}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        return path;
    }

    // Gives -1 when no properties can be read and 0 when they hold no orientation, so neither can
    // pass for a real tag value.
    static qint64 orientation(const QString& path)
    {
        const auto props = ImageIO::copyProperties(path);
        return props ? props->value(ImageProperty::Orientation, qint64(0)).toLongLong() : -1;
    }

    testutil::TempFolder dir;
};

TEST_F(UpsideDown, CameraListParsing)
{
    struct Case {
        std::optional<const char*> stored;
        // No value means that there is no usable list; blanks and commas alone count as that, not
        // as an empty set.
        std::optional<QSet<QString>> expected;
    };
    // For example, " CAM1 , CAM2,, ,," has six pieces between its commas, of which only CAM1 and
    // CAM2 are more than blanks. In ",A,A, b " the repeated A counts once, and b keeps its lower
    // case.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" , ,, ", std::nullopt},
        {" CAM1 , CAM2,, ,,", QSet<QString>{QStringLiteral("CAM1"), QStringLiteral("CAM2")}},
        {",A,A, b ", QSet<QString>{QStringLiteral("A"), QStringLiteral("b")}},
        {"single", QSet<QString>{QStringLiteral("single")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing stored)"));
        configure(true, c.stored ? std::optional<QString>(QString::fromUtf8(*c.stored)) : std::nullopt);
        EXPECT_EQ(PreferencesViewControllerExt::getCamerasForUpsideDown(), c.expected);
    }
}

TEST_F(UpsideDown, TurnsListedLandscapePhotosKeepingDataModeAndDates)
{
    // CAM1 stands second, between blanks and before a trailing comma, so the match depends on the
    // list being split and trimmed.
    configure(true, QStringLiteral(" OTHER , CAM1 ,"));
    const QString path = photo(QStringLiteral("DSC_0001.JPG"), [](PhotoRecipe&) {});
    // Mode 0604 is one that a newly created file would hardly get by default, so a rewrite that
    // does not carry the mode over shows up below.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    const auto createdBefore = FileManager::creationDate(path);
    // The compressed image data is kept for comparison: encoding the picture again would change
    // it, while changing the tag does not.
    const QByteArray scan = testphotos::jpegScanData(path);
    // Checked first, because a photo that does not qualify would be skipped and the failure would
    // then seem to lie in the rewrite.
    ASSERT_TRUE(URLExt::isLandscapeAndNormalOrientation(path));

    URLExt::rotateUpsideDownIfAllowed(path);

    // In EXIF, 1 is upright and 3 is turned by 180 degrees, so the viewer does the turning.
    EXPECT_EQ(orientation(path), 3);
    EXPECT_EQ(testphotos::jpegScanData(path), scan);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(FileManager::creationDate(path), createdBefore);
    // The rewritten file must still decode as an image, not merely carry the right tag.
    const auto thumb = ImageIO::createThumbnail(path, 160);
    ASSERT_TRUE(thumb.has_value());

    // A second run leaves the photo alone: its orientation is no longer 1.
    const QByteArray once = testutil::readFile(path);
    URLExt::rotateUpsideDownIfAllowed(path);
    EXPECT_EQ(testutil::readFile(path), once);
}

TEST_F(UpsideDown, LeavesEveryOtherPhotoUntouched)
{
    struct Case {
        const char* what;
        bool on;
        const char* list;
        std::function<void(PhotoRecipe&)> setup;
    };
    // Each row departs from a photo that would be turned in one respect only, so a failure points
    // at the condition that was missed. The square photo, 300 by 300, shows that the width must be
    // greater than the height, not equal to it.
    const std::vector<Case> cases = {
        {"correction off", false, "CAM1", [](PhotoRecipe&) {}},
        {"camera not listed", true, "CAM2", [](PhotoRecipe&) {}},
        {"serial differs in letter case", true, "cam1", [](PhotoRecipe&) {}},
        {"portrait photo", true, "CAM1", [](PhotoRecipe& s) { s.height = 400; }},
        {"square photo", true, "CAM1", [](PhotoRecipe& s) { s.height = 300; }},
        {"no orientation tag", true, "CAM1", [](PhotoRecipe& s) { s.orientation.reset(); }},
        {"already turned", true, "CAM1", [](PhotoRecipe& s) { s.orientation = 3; }},
        {"sideways by tag", true, "CAM1", [](PhotoRecipe& s) { s.orientation = 6; }},
        {"no serial in the metadata", true, "CAM1", [](PhotoRecipe& s) { s.xmpAuxSerial.reset(); }},
        {"EXIF serial of a camera not listed", true, "CAM1",
         [](PhotoRecipe& s) {
             // The default serial CAM1 is listed and has to go first; otherwise the photo would
             // qualify through it.
             s.xmpAuxSerial.reset();
             s.exifBodySerial = QStringLiteral("CAM2");
         }},
        {"list of blanks and commas only", true, " , ,", [](PhotoRecipe&) {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.on, QString::fromUtf8(c.list));
        // The file name contains CAM1 in each row, so a match on the name instead of the metadata
        // would be noticed. The counter gives each row a file of its own.
        const QString path = photo(QStringLiteral("CAM1_%1.JPG").arg(n++), c.setup);
        const QByteArray bytes = testutil::readFile(path);
        URLExt::rotateUpsideDownIfAllowed(path);
        // The whole file is compared, since the orientation alone would not reveal a rewrite that
        // kept the tag.
        EXPECT_EQ(testutil::readFile(path), bytes);
    }
}

// The body serial counts wherever the camera keeps it: a listed body whose
// serial is only in the EXIF body serial is turned too.
TEST_F(UpsideDown, ListedBodyKnownByItsExifSerialIsTurned)
{
    configure(true, QStringLiteral("CAM1"));
    const QString path = photo(QStringLiteral("DSC_0002.JPG"), [](PhotoRecipe& s) {
        // Cleared so that the EXIF body serial is the only one that can match the list.
        s.xmpAuxSerial.reset();
        s.exifBodySerial = QStringLiteral("CAM1");
    });
    URLExt::rotateUpsideDownIfAllowed(path);
    EXPECT_EQ(orientation(path), 3);
}

TEST_F(UpsideDown, RewriteRefusesNonImages)
{
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(testutil::writeFile(text, "not an image"));
    // Called directly, without the checks on switch, list and orientation, so the refusal has to
    // come from the rewrite itself.
    EXPECT_FALSE(URLExt::doSetForOrientation180(text));
    // The extension promises a photo but the content is text: the rewrite has to fail and leave
    // the bytes as they were.
    const QString fake = dir.filePath(QStringLiteral("fake.JPG"));
    ASSERT_TRUE(testutil::writeFile(fake, "not an image either"));
    EXPECT_FALSE(URLExt::doSetForOrientation180(fake));
    EXPECT_EQ(testutil::readFile(fake), QByteArray("not an image either"));
    EXPECT_FALSE(URLExt::isLandscapeAndNormalOrientation(fake));
    EXPECT_FALSE(URLExt::doSetForOrientation180(dir.filePath(QStringLiteral("gone.JPG"))));
}

} // namespace
