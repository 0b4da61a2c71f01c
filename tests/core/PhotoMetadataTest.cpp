// Camera key, body serial number, photo date and the local display string,
// on generated photos with real metadata.
#include "core/Constants.h"
#include "core/PhotoMetadata.h"
#include "reader/ImageIO.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>
#include <functional>

using testphotos::PhotoRecipe;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and with the name format preference set anew.
class PhotoMetadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Camera names of two "_"-parts, such as DSC_0042.JPG.
        UserDefaults::standard().setInteger(PrefKey::prefOriginalNameFormatTag, 1);
    }
    // The preference lives in the shared standard defaults, so it has to be removed or it would
    // carry over into tests that run later in the same process.
    void TearDown() override { UserDefaults::standard().removeObjectForKey(PrefKey::prefOriginalNameFormatTag); }

    // Writes a small photo to the test's folder and returns its path. The callback runs after the
    // default size is set, so a case may override anything in the recipe.
    QString write(const QString& name, const std::function<void(PhotoRecipe&)>& setup)
    {
        PhotoRecipe recipe;
        recipe.width = 64;
        recipe.height = 48;
        setup(recipe);
        const QString path = dir.filePath(name);
        QString error;
        // A fatal ASSERT needs a function returning void, so a failed write is only recorded here
        // and the path is still returned.
        EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        return path;
    }

    testutil::TempFolder dir;
};

// One photo and two expected answers: the full camera key, and the serial number that the metadata
// alone yields. The second is empty where the key had to take its serial part from the file name
// or a fallback.
struct KeyCase {
    const char* what;
    const char* fileName;
    std::function<void(PhotoRecipe&)> setup;
    const char* key;
    std::optional<QString> bodySerial; // DictionaryExt::getCameraSerialNumber
};

// The key is the vendor followed by the serial, both upper-cased. Make "Nikon" with serial "ab12"
// gives "NIKONAB12", while the dictionary lookup still returns "ab12" as stored.
TEST_F(PhotoMetadata, CameraKeyTable)
{
    // Only the first word of the make counts as the vendor, so this one yields "NIKON". The lambda
    // serves both as a complete setup and as the first step of larger ones.
    auto nikon = [](PhotoRecipe& s) { s.make = QStringLiteral("NIKON CORPORATION"); };
    // Without a serial in the metadata the first part of a two-part camera name takes its place,
    // so IMG_0001.JPG gives "CANONIMG". IMG0001.JPG has no such part and ends in the fixed "XYZ".
    // A missing make becomes "VEN" when there is a serial part, and "INVALID" when there is none.
    const std::vector<KeyCase> cases = {
        // Serial numbers from the metadata.
        {"xmp aux serial, upper-cased with the vendor", "DSC_0001.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("Nikon");
             s.xmpAuxSerial = QStringLiteral("ab12");
         },
         "NIKONAB12", QStringLiteral("ab12")},
        {"text serial in the maker note", "DSC_0002.JPG",
         [&](PhotoRecipe& s) {
             nikon(s);
             s.makerNoteSerial = QStringLiteral("6001234");
         },
         "NIKON6001234", QStringLiteral("6001234")},
        {"numeric maker-note serial reads as decimal text", "IMG_0003.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("Canon");
             // The maker note holds a number here, and it must win over the EXIF serial "E55" set
             // beside it.
             s.makerNoteSerialNumber = 4711u;
             s.exifBodySerial = QStringLiteral("E55");
         },
         "CANON4711", QStringLiteral("4711")},
        {"aux set without serial lets the EXIF serial count", "DSC_0004.JPG",
         [&](PhotoRecipe& s) {
             nikon(s);
             // The lens entry makes sure an aux set exists but holds no serial. The lookup must
             // then go on to the EXIF serial instead of stopping at the aux set.
             s.xmpAuxLens = QStringLiteral("50mm");
             s.exifBodySerial = QStringLiteral("3012345");
         },
         "NIKON3012345", QStringLiteral("3012345")},
        {"serial kept as stored, with blanks", "DSC_0005.JPG",
         [&](PhotoRecipe& s) {
             nikon(s);
             // Blanks around a serial stay, both in the key and in the dictionary result. Trimming
             // them would change the keys of such cameras.
             s.xmpAuxSerial = QStringLiteral(" 12 ");
         },
         "NIKON 12 ", QStringLiteral(" 12 ")},
        // Serial numbers from the name.
        {"no serial anywhere, two-part name", "IMG_0001.JPG",
         [](PhotoRecipe& s) { s.make = QStringLiteral("Canon"); }, "CANONIMG", std::nullopt},
        {"no serial anywhere, one-part name", "IMG0001.JPG",
         [](PhotoRecipe& s) { s.make = QStringLiteral("Canon"); }, "CANONXYZ", std::nullopt},
        {"Canon: EXIF body serial without maker note or aux set", "IMG_0002.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("Canon");
             // Canon gets no special treatment: the EXIF serial is enough even though neither a
             // maker note nor an aux set is given.
             s.exifBodySerial = QStringLiteral("999");
         },
         "CANON999", QStringLiteral("999")},
        {"Nikon: EXIF body serial only, file name of another body's form", "DSC_0123.JPG",
         [&](PhotoRecipe& s) {
             nikon(s);
             // The name alone would give "DSC", so this case shows that a serial in the metadata
             // comes before the name.
             s.exifBodySerial = QStringLiteral("3012346");
         },
         "NIKON3012346", QStringLiteral("3012346")},
        {"Sony: EXIF body serial only", "DSC01234.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("SONY");
             // A one-part name offers no serial, so without this entry the key would fall back to
             // "XYZ".
             s.exifBodySerial = QStringLiteral("5123456");
         },
         "SONY5123456", QStringLiteral("5123456")},
        {"Fuji: text serial in the maker note wins over the EXIF serial", "DSCF0001.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("FUJIFILM");
             // Entries in exifText are written under their full tag names, which reaches vendor
             // tags the recipe has no field for.
             s.exifText = {{QStringLiteral("Exif.Fujifilm.SerialNumber"), QStringLiteral("FF1234")}};
             s.exifBodySerial = QStringLiteral("E1");
         },
         "FUJIFILMFF1234", QStringLiteral("FF1234")},
        {"DNG-style camera serial in the main image", "IMG_0005.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("Canon");
             s.exifText = {{QStringLiteral("Exif.Image.CameraSerialNumber"), QStringLiteral("C77")}};
         },
         "CANONC77", QStringLiteral("C77")},
        {"EXIF body serial wins over the camera serial", "IMG_0006.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("Canon");
             s.exifBodySerial = QStringLiteral("B1");
             // Both tags are present, so the case fixes their order: "B1" from the EXIF body
             // serial is taken and "C1" is ignored.
             s.exifText = {{QStringLiteral("Exif.Image.CameraSerialNumber"), QStringLiteral("C1")}};
         },
         "CANONB1", QStringLiteral("B1")},
        {"blank EXIF serial names no body: the name decides", "DSC_0124.JPG",
         [&](PhotoRecipe& s) {
             nikon(s);
             // A serial of blanks only counts as missing, unlike " 12 " above, which is kept
             // whole. The lookup moves on to the name and the dictionary has no serial to offer.
             s.exifBodySerial = QStringLiteral("   ");
         },
         "NIKONDSC", std::nullopt},
        {"coded photo with an EXIF serial: the serial decides", "A1234_DSC_0125.JPG",
         [&](PhotoRecipe& s) {
             nikon(s);
             s.exifBodySerial = QStringLiteral("3012347");
         },
         "NIKON3012347", QStringLiteral("3012347")},
        {"two Canon bodies are told apart by their maker notes", "IMG_0004.JPG",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("Canon");
             // The number differs by one from the Canon case above, 4712 against 4711. From the
             // names alone both photos would get "CANONIMG" and be taken for one camera.
             s.makerNoteSerialNumber = 4712u;
         },
         "CANON4712", QStringLiteral("4712")},
        {"coded photo: the camera name decides, not the code", "A1234_DSC_0005.JPG", nikon, "NIKONDSC",
         std::nullopt},
        {"card photo: the camera name decides, not the code", "A1234_DSC_0041-qrcode.JPG", nikon, "NIKONDSC",
         std::nullopt},
        {"empty first part is an empty serial", "_0005.JPG", nikon, "NIKON", std::nullopt},
        {"empty first part without maker", "_0006.JPG", [](PhotoRecipe&) {}, "VEN", std::nullopt},
        // Vendor fallbacks.
        {"no maker, serial", "DSC_0007.JPG", [](PhotoRecipe& s) { s.xmpAuxSerial = QStringLiteral("S9"); }, "VENS9",
         QStringLiteral("S9")},
        {"no maker, no serial", "DSC0008.JPG", [](PhotoRecipe&) {}, "INVALID", std::nullopt},
        {"maker begins with a space: empty vendor", "DSC_0009.JPG",
         [](PhotoRecipe& s) {
             // The vendor is the text before the first space, which is empty here. The key is then
             // the serial alone, "77", and not "VEN77", because a maker is present even if its
             // first word is empty.
             s.make = QStringLiteral(" Leica");
             s.xmpAuxSerial = QStringLiteral("77");
         },
         "77", QStringLiteral("77")},
        {"maker begins with a space, no serial", "DSC0010.JPG",
         [](PhotoRecipe& s) { s.make = QStringLiteral(" Leica"); }, "XYZ", std::nullopt},
        {"Unicode upper-casing of vendor and serial", "DSC_0011.JPG",
         [](PhotoRecipe& s) {
             // Upper-casing has to follow Unicode rules: the sharp s becomes two letters, so the
             // vendor grows by one character, and the accented letter gets its capital form.
             s.make = QStringLiteral("Straße");
             s.xmpAuxSerial = QStringLiteral("éi");
         },
         "STRASSEÉI", QStringLiteral("éi")},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one folder, so each needs a file name of its own. The names are also
        // part of the test, since the serial may be taken from them.
        const QString path = write(QString::fromUtf8(c.fileName), c.setup);
        EXPECT_EQ(URLExt::getCameraSerialNumber(path), QString::fromUtf8(c.key));
        const auto props = ImageIO::copyProperties(path);
        // The check must be fatal because the next line dereferences the result.
        ASSERT_TRUE(props.has_value());
        EXPECT_EQ(DictionaryExt::getCameraSerialNumber(*props), c.bodySerial);
    }
}

// The first name would offer "DSC" as a serial and the second path has no file behind it. Neither
// may produce a key from its name when no metadata can be read.
TEST_F(PhotoMetadata, UnreadableFilesAreInvalidWhateverTheirName)
{
    const QString text = dir.filePath(QStringLiteral("A1234_DSC_0001.JPG"));
    ASSERT_TRUE(testutil::writeFile(text, "no photo here"));
    EXPECT_EQ(URLExt::getCameraSerialNumber(text), QStringLiteral("INVALID"));
    EXPECT_EQ(URLExt::getCameraSerialNumber(dir.filePath(QStringLiteral("X_Y.JPG"))), QStringLiteral("INVALID"));
    EXPECT_FALSE(URLExt::getImageDictionary(text).has_value());
}

TEST_F(PhotoMetadata, DictionaryHelpers)
{
    QVariantMap tiff{{QStringLiteral("Make"), QStringLiteral("Nikon Corp")}};
    // The Exif entry is present but empty. It still counts as a dictionary below, while asking it
    // for a date yields nothing.
    QVariantMap props{{QStringLiteral("{TIFF}"), tiff}, {QStringLiteral("{Exif}"), QVariantMap{}}};
    EXPECT_EQ(DictionaryExt::getVendorString(props), QStringLiteral("NIKON"));
    EXPECT_TRUE(DictionaryExt::getImageTIFFDictionary(props).has_value());
    EXPECT_TRUE(DictionaryExt::getImageExifDictionary(props).has_value());
    EXPECT_FALSE(DictionaryExt::getImageDate(props, QStringLiteral("DateTimeOriginal")).has_value());
    // Entries of the wrong kind count as missing.
    QVariantMap wrong{{QStringLiteral("{TIFF}"), QStringLiteral("not a dictionary")},
                      {QStringLiteral("{ExifAux}"), QVariantMap{{QStringLiteral("BodySerialNumber"), 12},
                                                                {QStringLiteral("SerialNumber"), QStringLiteral("S")}}}};
    // The TIFF entry is a string instead of a map, so neither the dictionary nor the vendor can be
    // had from it.
    EXPECT_FALSE(DictionaryExt::getVendorString(wrong).has_value());
    EXPECT_FALSE(DictionaryExt::getImageTIFFDictionary(wrong).has_value());
    // BodySerialNumber is the integer 12 and not text, so it is passed over and SerialNumber
    // supplies "S".
    EXPECT_EQ(DictionaryExt::getCameraSerialNumber(wrong), QStringLiteral("S"));
    QVariantMap auxBody{{QStringLiteral("{ExifAux}"), QVariantMap{{QStringLiteral("BodySerialNumber"), QStringLiteral("B"),},
                                                                 {QStringLiteral("SerialNumber"), QStringLiteral("S")}}}};
    // When both aux entries are text, BodySerialNumber comes first and "S" is not used.
    EXPECT_EQ(DictionaryExt::getCameraSerialNumber(auxBody), QStringLiteral("B"));
}

TEST_F(PhotoMetadata, PhotoDateTable)
{
    // The stored text goes into the photo and the asked name goes into the lookup, so a case can
    // ask for an entry that was never written, or for none at all.
    struct Case {
        const char* what;
        std::optional<QString> stored;  // DateTimeDigitized
        std::optional<QString> asked;   // entry name
        std::optional<QDateTime> expected;
    };
    // The stored text names no time zone, so the expected date is the same wall-clock time in the
    // local zone.
    const QDateTime day(QDate(2019, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
    const QString digitized = QStringLiteral("DateTimeDigitized");
    // Only text that matches the colon form from end to end and names a real day is a date. One
    // extra letter, dashes in place of colons, or 30 February each give no date.
    const std::vector<Case> cases = {
        {"EXIF text", QStringLiteral("2019:03:05 14:07:09"), digitized, day},
        {"empty text", QStringLiteral(""), digitized, std::nullopt},
        {"other form", QStringLiteral("2019-03-05 14:07:09"), digitized, std::nullopt},
        {"no such day", QStringLiteral("2019:02:30 10:00:00"), digitized, std::nullopt},
        {"trailing text", QStringLiteral("2019:03:05 14:07:09x"), digitized, std::nullopt},
        {"no entry name", QStringLiteral("2019:03:05 14:07:09"), std::nullopt, std::nullopt},
        {"entry not stored", QStringLiteral("2019:03:05 14:07:09"), QStringLiteral("DateTimeOriginal"), std::nullopt},
        {"not a date entry", QStringLiteral("2019:03:05 14:07:09"), QStringLiteral("BodySerialNumber"), std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(QStringLiteral("d%1.jpg").arg(n++), [&](PhotoRecipe& s) {
            s.dateTimeDigitized = c.stored;
            // Every photo gets a serial, so the "not a date entry" case finds a stored value, "1",
            // and is refused because it is no date, not because it is absent.
            s.exifBodySerial = QStringLiteral("1");
        });
        EXPECT_EQ(URLExt::getPhotoDate(path, c.asked), c.expected);
    }
    const QString text = dir.filePath(QStringLiteral("t.jpg"));
    ASSERT_TRUE(testutil::writeFile(text, "text"));
    EXPECT_FALSE(URLExt::getPhotoDate(text, digitized).has_value());
    // This file is a readable photo with no digitized date set, in contrast to the text file
    // above, which has no metadata to search.
    const QString bare = write(QStringLiteral("bare.jpg"), [](PhotoRecipe&) {});
    EXPECT_FALSE(URLExt::getPhotoDate(bare, digitized).has_value());
}

TEST_F(PhotoMetadata, LocalDisplayStringUsesTheCurrentZoneAndUnicodePatterns)
{
    // The instant is fixed in UTC, but its local form depends on the machine. The expected strings
    // are therefore worked out from the current zone instead of being written down.
    const QDateTime summer(QDate(2021, 7, 1), QTime(10, 0), Qt::UTC);
    const QDateTime local = summer.toLocalTime();
    const QString wall = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(DateExt::getLocalDisplayString(summer, QStringLiteral("yyyy-MM-dd HH:mm:ss")), wall);
    // Qt gives the offset in seconds, and dividing by 60 turns it into minutes, so two hours ahead
    // is 7200 and then 120.
    const int offset = local.offsetFromUtc() / 60;
    // The sign is written separately and the digits come from the absolute value. An offset of
    // -210 minutes gives "-0330"; without std::abs the hours and the minutes would each bring a
    // minus of their own.
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    // Only the start is compared, so the default format may put more text after the zone offset
    // without failing here.
    EXPECT_TRUE(DateExt::getLocalDisplayString(summer).startsWith(wall + QLatin1Char(' ') + zone))
        << DateExt::getLocalDisplayString(summer).toStdString();
    // Unicode patterns, not Qt's: quoted text is literal, "yy" the short year.
    EXPECT_EQ(DateExt::getLocalDisplayString(summer, QStringLiteral("yy'-h-'MM")), QStringLiteral("21-h-07"));
    // An invalid date gives an empty string. Qt treats a null and an empty QString as equal, so
    // either would pass.
    EXPECT_EQ(DateExt::getLocalDisplayString(QDateTime()), QString());
}

} // namespace
