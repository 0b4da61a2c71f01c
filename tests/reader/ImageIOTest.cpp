// Property dictionaries, thumbnails and the orientation rewrite, on
// generated JPEG files with real EXIF and XMP metadata.
#include "platform/FileManager.h"
#include "platform/NativePath.h"
#include "reader/DecodeBudget.h"
#include "reader/ImageIO.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include <sys/stat.h>

using testphotos::PhotoRecipe;

namespace {

QVariantMap sub(const QVariantMap& props, const QString& key)
{
    return props.value(key).toMap();
}

TEST(ImageIOProperties, ReadsMakerSerialNumbersDatesOrientationAndSize)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.width = 320;
    recipe.height = 200;
    recipe.make = QStringLiteral("NIKON CORPORATION");
    recipe.model = QStringLiteral("NIKON D750");
    recipe.exifBodySerial = QStringLiteral("3012345");
    recipe.xmpAuxSerial = QStringLiteral("AUX-77");
    recipe.dateTimeOriginal = QStringLiteral("2019:03:05 14:07:09");
    recipe.dateTimeDigitized = QStringLiteral("2019:03:05 14:07:10");
    recipe.orientation = 6;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    QString error;
    ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();

    const auto props = ImageIO::copyProperties(path);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->value(ImageProperty::PixelWidth).toLongLong(), 320);
    EXPECT_EQ(props->value(ImageProperty::PixelHeight).toLongLong(), 200);
    EXPECT_EQ(props->value(ImageProperty::Orientation).toLongLong(), 6);
    const QVariantMap tiff = sub(*props, ImageProperty::TIFFDictionary);
    EXPECT_EQ(tiff.value(ImageProperty::TIFFMake), QVariant(QStringLiteral("NIKON CORPORATION")));
    EXPECT_EQ(tiff.value(ImageProperty::TIFFModel), QVariant(QStringLiteral("NIKON D750")));
    const QVariantMap exif = sub(*props, ImageProperty::ExifDictionary);
    EXPECT_EQ(exif.value(ImageProperty::ExifBodySerialNumber), QVariant(QStringLiteral("3012345")));
    EXPECT_EQ(exif.value(ImageProperty::ExifDateTimeOriginal), QVariant(QStringLiteral("2019:03:05 14:07:09")));
    EXPECT_EQ(exif.value(ImageProperty::ExifDateTimeDigitized), QVariant(QStringLiteral("2019:03:05 14:07:10")));
    const QVariantMap aux = sub(*props, ImageProperty::ExifAuxDictionary);
    EXPECT_EQ(aux.value(ImageProperty::ExifAuxSerialNumber), QVariant(QStringLiteral("AUX-77")));
}

// Where the auxiliary set comes from, and the type its serial number keeps.
TEST(ImageIOProperties, AuxiliarySetComesFromXmpAuxOrTheMakerNote)
{
    struct Case {
        const char* name;
        std::function<void(PhotoRecipe&)> setup;
        bool auxPresent;
        QVariant serial; // invalid = no serial entry
    };
    const std::vector<Case> cases = {
        {"nothing", [](PhotoRecipe& s) { s.make = QStringLiteral("Canon"); }, false, {}},
        {"exif body serial only",
         [](PhotoRecipe& s) { s.exifBodySerial = QStringLiteral("111"); }, false, {}},
        {"xmp aux serial", [](PhotoRecipe& s) { s.xmpAuxSerial = QStringLiteral("X9"); }, true,
         QVariant(QStringLiteral("X9"))},
        {"xmp aux lens, no serial", [](PhotoRecipe& s) { s.xmpAuxLens = QStringLiteral("50mm"); }, true, {}},
        {"text serial in a Nikon maker note",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("NIKON CORPORATION");
             s.makerNoteSerial = QStringLiteral("6001234");
         },
         true, QVariant(QStringLiteral("6001234"))},
        {"numeric serial in a Canon maker note",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("Canon");
             s.makerNoteSerialNumber = 4711u;
         },
         true, QVariant(QStringLiteral("4711"))},
        {"xmp serial wins over the maker note",
         [](PhotoRecipe& s) {
             s.make = QStringLiteral("NIKON CORPORATION");
             s.makerNoteSerial = QStringLiteral("MN1");
             s.xmpAuxSerial = QStringLiteral("XMP1");
         },
         true, QVariant(QStringLiteral("XMP1"))},
    };
    testutil::TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoRecipe recipe;
        recipe.width = 64;
        recipe.height = 48;
        c.setup(recipe);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".jpg"));
        QString error;
        ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        const auto props = ImageIO::copyProperties(path);
        ASSERT_TRUE(props.has_value());
        EXPECT_EQ(props->contains(ImageProperty::ExifAuxDictionary), c.auxPresent);
        const QVariant serial = sub(*props, ImageProperty::ExifAuxDictionary).value(ImageProperty::ExifAuxSerialNumber);
        EXPECT_EQ(serial, c.serial);
    }
}

TEST(ImageIOProperties, NoPropertiesForMissingOrNonImageFiles)
{
    testutil::TempFolder dir;
    const QString text = dir.filePath(QStringLiteral("x.jpg"));
    ASSERT_TRUE(testutil::writeFile(text, "plain text, not a photo"));
    EXPECT_FALSE(ImageIO::copyProperties(text).has_value());
    EXPECT_FALSE(ImageIO::copyProperties(dir.filePath(QStringLiteral("gone.jpg"))).has_value());
    EXPECT_FALSE(ImageIO::copyProperties(dir.path()).has_value());
    EXPECT_FALSE(ImageIO::imageSourceType(text).has_value());

    // A photo without any metadata still has a size and no sub-dictionaries.
    PhotoRecipe bare;
    bare.width = 50;
    bare.height = 40;
    const QString plain = dir.filePath(QStringLiteral("bare.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(plain, bare));
    const auto props = ImageIO::copyProperties(plain);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->value(ImageProperty::PixelWidth).toLongLong(), 50);
    EXPECT_FALSE(props->contains(ImageProperty::TIFFDictionary));
    EXPECT_FALSE(props->contains(ImageProperty::ExifAuxDictionary));
    EXPECT_FALSE(props->contains(ImageProperty::Orientation));
    EXPECT_EQ(ImageIO::imageSourceType(plain), QStringLiteral("public.jpeg"));
}

// A picture whose left half is black and right half white, so that the way
// it was turned can be read from the thumbnail.
QImage halves(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

int grey(const QImage& img, double fx, double fy)
{
    return qGray(img.pixel(int(fx * (img.width() - 1)), int(fy * (img.height() - 1))));
}

TEST(ImageIOThumbnail, AppliesOrientationAndBoundsTheLongSide)
{
    struct Case {
        int orientation;
        bool embedded;
        QSize size;
        // where the black half shows in the upright thumbnail
        double darkX, darkY, lightX, lightY;
    };
    const std::vector<Case> cases = {
        {1, false, QSize(160, 107), 0.1, 0.5, 0.9, 0.5},
        {3, false, QSize(160, 107), 0.9, 0.5, 0.1, 0.5},
        {6, false, QSize(107, 160), 0.5, 0.1, 0.5, 0.9},
        {8, false, QSize(107, 160), 0.5, 0.9, 0.5, 0.1},
        {6, true, QSize(107, 160), 0.5, 0.1, 0.5, 0.9},
    };
    testutil::TempFolder dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation * 10 + int(c.embedded));
        PhotoRecipe recipe;
        recipe.orientation = c.orientation;
        recipe.embedThumbnail = c.embedded;
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(n++));
        ASSERT_TRUE(testphotos::writePhoto(path, halves(900, 600), recipe));
        const auto thumb = ImageIO::createThumbnail(path, 160);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_LE(std::abs(thumb->width() - c.size.width()), 1);
        EXPECT_LE(std::abs(thumb->height() - c.size.height()), 1);
        EXPECT_LT(grey(*thumb, c.darkX, c.darkY), 60);
        EXPECT_GT(grey(*thumb, c.lightX, c.lightY), 200);
    }
}

// Every EXIF orientation, mirrored ones included, checked pixel by pixel on
// a small stored picture of distinct pixels: each names where the upright
// picture's pixel (x, y) lies in the stored one (width w, height h).
TEST(ImageIOThumbnail, EveryOrientationTurnsThePictureUpright)
{
    constexpr int w = 3, h = 2;
    QImage stored(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            stored.setPixel(x, y, qRgb(40 * x + 10, 100 * y + 10, 0));
    struct Case {
        int orientation;
        bool turned; // the upright picture is h wide and w high
        std::function<QPoint(int x, int y)> source;
    };
    const std::vector<Case> cases = {
        {1, false, [](int x, int y) { return QPoint(x, y); }},
        {2, false, [](int x, int y) { return QPoint(w - 1 - x, y); }},
        {3, false, [](int x, int y) { return QPoint(w - 1 - x, h - 1 - y); }},
        {4, false, [](int x, int y) { return QPoint(x, h - 1 - y); }},
        {5, true, [](int x, int y) { return QPoint(y, x); }},
        {6, true, [](int x, int y) { return QPoint(y, h - 1 - x); }},
        {7, true, [](int x, int y) { return QPoint(w - 1 - y, h - 1 - x); }},
        {8, true, [](int x, int y) { return QPoint(w - 1 - y, x); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const QImage upright = ImageIO::applyOrientation(stored, c.orientation);
        ASSERT_EQ(upright.size(), c.turned ? QSize(h, w) : QSize(w, h));
        for (int y = 0; y < upright.height(); ++y)
            for (int x = 0; x < upright.width(); ++x)
                EXPECT_EQ(upright.pixel(x, y), stored.pixel(c.source(x, y))) << x << "," << y;
    }
}

TEST(ImageIOThumbnail, PrefersTheEmbeddedThumbnailAndKeepsSmallPicturesSmall)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.thumbnailFill = QColor(255, 0, 0);
    const QString path = dir.filePath(QStringLiteral("e.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, halves(900, 600), recipe));
    const auto thumb = ImageIO::createThumbnail(path, 160);
    ASSERT_TRUE(thumb.has_value());
    const QRgb mid = thumb->pixel(thumb->width() / 2, thumb->height() / 2);
    EXPECT_GT(qRed(mid), 200);
    EXPECT_LT(qGreen(mid), 60);

    PhotoRecipe small;
    small.width = 40;
    small.height = 30;
    const QString tiny = dir.filePath(QStringLiteral("tiny.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(tiny, small));
    const auto t2 = ImageIO::createThumbnail(tiny, 160);
    ASSERT_TRUE(t2.has_value());
    EXPECT_EQ(t2->size(), QSize(40, 30));

    const QString text = dir.filePath(QStringLiteral("t.jpg"));
    ASSERT_TRUE(testutil::writeFile(text, "no image"));
    EXPECT_FALSE(ImageIO::createThumbnail(text, 160).has_value());
    EXPECT_FALSE(ImageIO::createThumbnail(dir.filePath(QStringLiteral("gone.jpg")), 160).has_value());
}

// A picture of one colour, for telling which image a thumbnail came from.
QImage filled(int w, int h, const QColor& colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool mostly(const QImage& image, const QColor& colour)
{
    const QColor mid = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::abs(mid.red() - colour.red()) < 40 && std::abs(mid.green() - colour.green()) < 40
           && std::abs(mid.blue() - colour.blue()) < 40;
}

TEST(ImageIOThumbnail, TiffWebpRawAndHeicFilesHaveThumbnails)
{
    testutil::TempFolder dir;
    const QColor orange(240, 140, 20);
    struct Case {
        const char* name;
        std::function<bool(const QString&, QString*)> write;
        QSize expected;
        QString type;
    };
    const std::vector<Case> cases = {
        {"scan.tif", [&](const QString& p, QString*) { return filled(800, 600, orange).save(p, "TIFF"); }, {160, 120}, "public.tiff"},
        {"web.webp", [&](const QString& p, QString*) { return filled(600, 800, orange).save(p, "WEBP", 90); }, {120, 160}, "org.webmproject.webp"},
        // The raw file's tiny first image is blue; its preview is the picture.
        {"DSC_0001.NEF",
         [&](const QString& p, QString* e) { return testphotos::writeRawWithPreview(p, filled(640, 480, orange), Qt::blue, e); },
         {160, 120}, "public.tiff"},
        {"IMG_0001.HEIC", [&](const QString& p, QString* e) { return testphotos::writeHeic(p, filled(320, 240, orange), e); },
         {160, 120}, "public.heic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QString error;
        ASSERT_TRUE(c.write(path, &error)) << error.toStdString();
        EXPECT_EQ(ImageIO::imageSourceType(path), c.type);
        const auto thumb = ImageIO::createThumbnail(path, 160);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), c.expected);
        EXPECT_TRUE(mostly(*thumb, orange)) << thumb->pixelColor(thumb->width() / 2, thumb->height() / 2).name().toStdString();
    }

    // A raw file whose only preview is smaller than asked: the largest one there is.
    const QString small = dir.filePath(QStringLiteral("small.NEF"));
    ASSERT_TRUE(testphotos::writeRawWithPreview(small, filled(64, 48, orange), Qt::blue));
    const auto thumb = ImageIO::createThumbnail(small, 160);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->size(), QSize(64, 48));
    EXPECT_TRUE(mostly(*thumb, orange));

    // A raw file that Qt does not read (an Olympus header): its type comes
    // from exiv2 and its thumbnail from its preview.
    QByteArray orf;
    {
        QFile raw(small);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        orf = raw.readAll();
    }
    orf[2] = 'R';
    orf[3] = 'O';
    const QString olympus = dir.filePath(QStringLiteral("P0001.ORF"));
    ASSERT_TRUE(testutil::writeFile(olympus, orf));
    EXPECT_EQ(ImageIO::imageSourceType(olympus), QStringLiteral("public.camera-raw-image"));
    const auto fromOlympus = ImageIO::createThumbnail(olympus, 160);
    ASSERT_TRUE(fromOlympus.has_value());
    EXPECT_TRUE(mostly(*fromOlympus, orange));

    // A HEIC file with a stored thumbnail of the right size: that one.
    const QString phone = dir.filePath(QStringLiteral("IMG_0002.HEIC"));
    ASSERT_TRUE(testphotos::writeHeic(phone, filled(640, 480, orange), nullptr, 200));
    const auto fromPhone = ImageIO::createThumbnail(phone, 160);
    ASSERT_TRUE(fromPhone.has_value());
    EXPECT_EQ(fromPhone->size(), QSize(160, 120));

    // A file that only starts like a HEIC file yields nothing, without a crash.
    QByteArray cut;
    {
        QFile heic(dir.filePath(QStringLiteral("IMG_0001.HEIC")));
        ASSERT_TRUE(heic.open(QIODevice::ReadOnly));
        cut = heic.read(200);
    }
    const QString broken = dir.filePath(QStringLiteral("cut.heic"));
    ASSERT_TRUE(testutil::writeFile(broken, cut));
    EXPECT_FALSE(ImageIO::createThumbnail(broken, 160).has_value());
}

struct FileState {
    mode_t mode;
    timespec mtime;
};

FileState stateOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return {st.st_mode, st.st_mtim};
}

TEST(ImageIOOrientation, RewritesOnlyTheTagKeepingScanDataModeAndTime)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.width = 600;
    recipe.height = 400;
    recipe.make = QStringLiteral("Canon");
    recipe.exifBodySerial = QStringLiteral("123");
    recipe.orientation = 1;
    recipe.embedThumbnail = true;
    recipe.xmpAuxSerial = QStringLiteral("S1");
    const QString path = dir.filePath(QStringLiteral("r.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const timespec times[2] = {{1500000000, 250}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const QByteArray scanBefore = testphotos::jpegScanData(path);
    ASSERT_FALSE(scanBefore.isEmpty());
    const FileState before = stateOf(path);

    QString error;
    ASSERT_TRUE(ImageIO::writeOrientation(path, 3, &error)) << error.toStdString();

    const auto props = ImageIO::copyProperties(path);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->value(ImageProperty::Orientation).toLongLong(), 3);
    EXPECT_EQ(sub(*props, ImageProperty::TIFFDictionary).value(ImageProperty::TIFFMake).toString(), QStringLiteral("Canon"));
    EXPECT_EQ(sub(*props, ImageProperty::ExifAuxDictionary).value(ImageProperty::ExifAuxSerialNumber).toString(),
              QStringLiteral("S1"));
    EXPECT_EQ(testphotos::jpegScanData(path), scanBefore);
    const FileState after = stateOf(path);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    // No hidden temporary file is left next to the photo.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("r.jpg")});
}

TEST(ImageIOOrientation, RefusesLockedAndNonImageFilesLeavingThemAsTheyWere)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.orientation = 1;
    const QString locked = dir.filePath(QStringLiteral("locked.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(locked, recipe));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner));
    const QByteArray lockedBytes = testutil::readFile(locked);
    EXPECT_FALSE(ImageIO::writeOrientation(locked, 3));
    EXPECT_EQ(testutil::readFile(locked), lockedBytes);

    const QString text = dir.filePath(QStringLiteral("text.jpg"));
    ASSERT_TRUE(testutil::writeFile(text, "not a photo"));
    EXPECT_FALSE(ImageIO::writeOrientation(text, 3));
    EXPECT_EQ(testutil::readFile(text), QByteArray("not a photo"));
    EXPECT_FALSE(ImageIO::writeOrientation(dir.filePath(QStringLiteral("gone.jpg")), 3));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A HEIC grid of 96 x 96 references to one 256-pixel tile declares a
// 24,576 x 24,576 picture (2.4 GB in colour) from a file of a few kilobytes.
// Such a picture is never decoded; its stored thumbnail, when there is one,
// is shown instead, and a grid of a sane size is decoded and reduced.
// Thumbnails are made from whole pictures of at most 64 megapixels.
TEST(ImageIOHostile, HeicGridsAreDecodedOnlyWithinTheDeclaredSizeLimit)
{
    testutil::TempFolder dir;
    const QColor orange(240, 140, 20);
    struct Case {
        const char* name;
        int tile, columns, rows;
        bool storedThumbnail;
        std::optional<QSize> thumbnail; // none: no thumbnail at all
        std::optional<QSize> grey;      // the picture for code readers, at 1/2
        bool readGrey = true;
    };
    const std::vector<Case> cases = {
        {"bomb.heic", 256, 96, 96, false, std::nullopt, std::nullopt},
        {"bomb-with-thumbnail.heic", 256, 96, 96, true, QSize(160, 160), std::nullopt},
        {"grid.heic", 64, 4, 3, false, QSize(160, 120), QSize(128, 96)},
        // Too large to make a thumbnail from (though not to read a code
        // from): the stored thumbnail, even smaller than asked for.
        {"large-with-thumbnail.heic", 64, 129, 128, true, QSize(64, 64), std::nullopt, false},
        {"large.heic", 64, 129, 128, false, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QString error;
        ASSERT_TRUE(testphotos::writeHeicGrid(path, c.tile, c.columns, c.rows, orange, c.storedThumbnail, &error))
            << error.toStdString();
        ASSERT_LT(QFileInfo(path).size(), 64 * 1024);
        EXPECT_EQ(ImageIO::imageSourceType(path), QStringLiteral("public.heic"));
        const auto thumb = ImageIO::createThumbnail(path, 160);
        EXPECT_EQ(thumb.has_value(), c.thumbnail.has_value());
        if (thumb && c.thumbnail) {
            EXPECT_EQ(thumb->size(), *c.thumbnail);
            EXPECT_TRUE(mostly(*thumb, orange)) << thumb->pixelColor(thumb->width() / 2, thumb->height() / 2).name().toStdString();
        }
        if (!c.readGrey)
            continue;
        const QImage grey = ImageIO::decodeHeifGrey(path, 2);
        EXPECT_EQ(grey.isNull(), !c.grey.has_value());
        if (c.grey) {
            EXPECT_EQ(grey.size(), *c.grey);
        }
    }
}

// The sampled colours of a decoded HEIC follow its colour matrix, also at
// full size in grey (the luma plane handed out as it is).
TEST(ImageIOHostile, HeicColoursAndGreyMatchThePicture)
{
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("two.heic"));
    QImage picture(256, 128, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 220));
    QPainter(&picture).fillRect(0, 0, 128, 128, QColor(250, 250, 250));
    ASSERT_TRUE(testphotos::writeHeic(path, picture));
    const auto thumb = ImageIO::createThumbnail(path, 128);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->size(), QSize(128, 64));
    const QColor left = thumb->pixelColor(20, 32), right = thumb->pixelColor(108, 32);
    EXPECT_GT(left.lightness(), 230);
    EXPECT_NEAR(right.red(), 30, 25);
    EXPECT_NEAR(right.green(), 90, 25);
    EXPECT_NEAR(right.blue(), 220, 25);
    const QImage grey = ImageIO::decodeHeifGrey(path, 1);
    ASSERT_EQ(grey.size(), picture.size());
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_GT(qGray(grey.pixel(20, 64)), 200);
    EXPECT_LT(qGray(grey.pixel(236, 64)), 120);
}

// A file that begins like a QuickTime movie but carries a raw file's name is
// not a photo: exiv2's movie readers are never run on it.
TEST(ImageIOHostile, MoviesUnderAPhotoNameAreNoPhotos)
{
    testutil::TempFolder dir;
    QByteArray movie;
    movie += QByteArray("\x00\x00\x00\x14" "ftypqt  \x00\x00\x02\x00qt  ", 20);
    movie += QByteArray("\x00\x00\x02\x00" "moov", 8);
    movie += QByteArray(510, '\x01');
    for (const char* name : {"DSC_0001.NEF", "IMG_0002.CR2", "movie.mov"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(testutil::writeFile(path, movie));
        EXPECT_FALSE(ImageIO::imageSourceType(path).has_value());
        EXPECT_FALSE(ImageIO::copyProperties(path).has_value());
        EXPECT_FALSE(ImageIO::createThumbnail(path, 160).has_value());
        EXPECT_TRUE(ImageIO::largestEmbeddedJpeg(path).isEmpty());
    }
}

// A tag may hold millions of values; a property keeps only the first ones.
TEST(ImageIOHostile, OversizedTagsKeepOnlyTheirFirstValues)
{
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("tags.tif"));
    ASSERT_TRUE(filled(16, 16, Qt::gray).save(path, "TIFF"));
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = std::string("NIKON CORPORATION");
        exif["Exif.Image.ImageDescription"] = std::string(200000, 'd');
        Exiv2::UShortValue many;
        for (int i = 0; i < 300000; ++i)
            many.value_.push_back(std::uint16_t(i % 60000));
        exif.add(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"), &many);
        Exiv2::DataValue bytes(Exiv2::undefined);
        const std::vector<Exiv2::byte> raw(200000, 'u');
        bytes.read(raw.data(), long(raw.size()));
        exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &bytes);
        image->writeMetadata();
    }
    const auto props = ImageIO::copyProperties(path);
    ASSERT_TRUE(props.has_value());
    const QVariantMap tiff = sub(*props, ImageProperty::TIFFDictionary);
    EXPECT_EQ(tiff.value(ImageProperty::TIFFMake), QVariant(QStringLiteral("NIKON CORPORATION")));
    const QVariantMap exifDict = sub(*props, ImageProperty::ExifDictionary);
    const QVariantList values = exifDict.value(QStringLiteral("ISOSpeedRatings")).toList();
    ASSERT_EQ(values.size(), ImageIO::kMaxValuesPerTag);
    EXPECT_EQ(values.at(7).toLongLong(), 7);
    EXPECT_EQ(tiff.value(QStringLiteral("ImageDescription")).toString().size(), ImageIO::kMaxBytesPerTag);
    const QByteArray note = exifDict.value(QStringLiteral("MakerNote")).toByteArray();
    EXPECT_EQ(note.size(), ImageIO::kMaxBytesPerTag);
    EXPECT_EQ(note.front(), 'u');
}

// A stored EXIF thumbnail of a few hundred bytes that declares a picture of
// 65,500 pixels square is passed over (with a log line) for a thumbnail of
// the photo itself, and nothing of it stays reserved.
TEST(ImageIOHostile, StoredThumbnailsDeclaringHugePicturesArePassedOver)
{
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("DSC_0001.JPG"));
    ASSERT_TRUE(filled(640, 480, Qt::red).save(path, "JPEG"));
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const QByteArray bomb = testphotos::jpegDeclaring(65500, 65500, true);
        Exiv2::ExifThumb(image->exifData())
            .setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(bomb.constData()), long(bomb.size()));
        image->writeMetadata();
    }
    const auto thumb = ImageIO::createThumbnail(path, 160);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->size(), QSize(160, 120));
    EXPECT_TRUE(mostly(*thumb, Qt::red));
    EXPECT_EQ(DecodeBudget::reservedBytes(), 0);
}

// Camera raw files give the code readers their largest JPEG preview.
TEST(ImageIOHostile, RawFilesHandOverTheirLargestJpegPreview)
{
    testutil::TempFolder dir;
    const QString raw = dir.filePath(QStringLiteral("DSC_0001.NEF"));
    ASSERT_TRUE(testphotos::writeRawWithPreview(raw, filled(640, 480, Qt::red), Qt::blue));
    EXPECT_TRUE(ImageIO::isCameraRaw(raw));
    const QImage preview = QImage::fromData(ImageIO::largestEmbeddedJpeg(raw), "JPEG");
    EXPECT_EQ(preview.size(), QSize(640, 480));
    // The same TIFF structure under a plain TIFF name is no raw file.
    const QString tiff = dir.filePath(QStringLiteral("scan.tif"));
    ASSERT_TRUE(QFile::copy(raw, tiff));
    EXPECT_FALSE(ImageIO::isCameraRaw(tiff));
    EXPECT_TRUE(ImageIO::largestEmbeddedJpeg(tiff).isEmpty());
    // A JPEG has no preview to hand over.
    const QString jpeg = dir.filePath(QStringLiteral("p.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(jpeg, PhotoRecipe()));
    EXPECT_TRUE(ImageIO::largestEmbeddedJpeg(jpeg).isEmpty());
}

// A PNG cannot be decoded at a reduced size: one above 64 megapixels gets no
// thumbnail, even where the process allows large pictures (the code reader
// raises Qt's allocation limit), instead of a picture of hundreds of MB.
TEST(ImageIOHostile, LargePicturesOfFormatsThatCannotShrinkGetNoThumbnail)
{
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("poster.png"));
    {
        QImage white(9000, 8000, QImage::Format_Grayscale8);
        white.fill(255);
        ASSERT_TRUE(white.save(path, "PNG", 0));
    }
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1024);
    EXPECT_FALSE(ImageIO::createThumbnail(path, 160).has_value());
    QImageReader::setAllocationLimit(limit);
    // A large JPEG shrinks while it is decoded: it still has its thumbnail.
    const QString jpeg = dir.filePath(QStringLiteral("large.jpg"));
    {
        QImage white(9000, 8000, QImage::Format_Grayscale8);
        white.fill(255);
        ASSERT_TRUE(white.save(jpeg, "JPEG", 50));
    }
    const auto thumb = ImageIO::createThumbnail(jpeg, 160);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->size(), QSize(160, 142));
}

// A HEIC photo's properties: its EXIF block read with exiv2's TIFF parser,
// its size from its declaration (also for a picture too large to decode),
// never the EXIF orientation, which libheif has already applied.
TEST(ImageIOProperties, HeicPhotosHaveTheirExifAndSize)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.make = QStringLiteral("Apple");
    recipe.model = QStringLiteral("iPhone 14");
    recipe.exifBodySerial = QStringLiteral("F17XYZ");
    recipe.dateTimeOriginal = QStringLiteral("2024:06:01 10:11:12");
    recipe.orientation = 6;
    const QString path = dir.filePath(QStringLiteral("IMG_0001.HEIC"));
    QString error;
    ASSERT_TRUE(testphotos::writeHeicWithExif(path, filled(320, 240, Qt::gray), recipe, &error)) << error.toStdString();
    const auto props = ImageIO::copyProperties(path);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->value(ImageProperty::PixelWidth).toLongLong(), 320);
    EXPECT_EQ(props->value(ImageProperty::PixelHeight).toLongLong(), 240);
    EXPECT_FALSE(props->contains(ImageProperty::Orientation));
    const QVariantMap tiff = sub(*props, ImageProperty::TIFFDictionary);
    EXPECT_EQ(tiff.value(ImageProperty::TIFFMake), QVariant(QStringLiteral("Apple")));
    EXPECT_FALSE(tiff.contains(ImageProperty::Orientation));
    const QVariantMap exif = sub(*props, ImageProperty::ExifDictionary);
    EXPECT_EQ(exif.value(ImageProperty::ExifBodySerialNumber), QVariant(QStringLiteral("F17XYZ")));
    EXPECT_EQ(exif.value(ImageProperty::ExifDateTimeOriginal), QVariant(QStringLiteral("2024:06:01 10:11:12")));

    const QString bomb = dir.filePath(QStringLiteral("bomb.heic"));
    ASSERT_TRUE(testphotos::writeHeicGrid(bomb, 256, 96, 96, Qt::gray, false, &error)) << error.toStdString();
    const auto bombProps = ImageIO::copyProperties(bomb);
    ASSERT_TRUE(bombProps.has_value());
    EXPECT_EQ(bombProps->value(ImageProperty::PixelWidth).toLongLong(), 24576);
}

// Large HEIC pictures take their share of the process's decode budget, held
// while a decoded picture lives; a thread that holds a share may decode once
// more, and a picture let go on another thread gives its share back.
TEST(ImageIOHostile, LargeHeicDecodesTakeTurnsWithoutBlockingThemselves)
{
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("large.heic"));
    QString error;
    // 3 x 3 tiles of 1376 pixels: just above 16 megapixels.
    ASSERT_TRUE(testphotos::writeHeicGrid(path, 1376, 3, 3, Qt::gray, false, &error)) << error.toStdString();
    QImage held = ImageIO::decodeHeifGrey(path, 1);
    ASSERT_EQ(held.size(), QSize(4128, 4128));
    // The same thread, still holding its picture.
    EXPECT_TRUE(ImageIO::createThumbnail(path, 160).has_value());
    // Another thread waits for the picture to be let go, here on a third one.
    std::atomic<bool> done{false};
    std::thread other([&] {
        EXPECT_TRUE(ImageIO::createThumbnail(path, 160).has_value());
        done = true;
    });
    std::thread letGo([image = std::move(held)]() mutable { image = QImage(); });
    letGo.join();
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(DecodeBudget::reservedBytes(), 0);
}

// Photo readers and the orientation rewrite on a Latin-1 name act on that
// photo, never on the photo whose UTF-8 name Qt would have made of it; a FIFO
// in a photo's place is never opened.
TEST(ImageIO, PhotosWithNamesThatAreNotUtf8AreReadAndRewrittenThemselves)
{
    testutil::TempFolder tmp;
    const QByteArray folder = NativePath::toNative(tmp.path());
    testphotos::PhotoRecipe card;
    card.width = 480;
    card.height = 360;
    card.codes.push_back(testphotos::CardCode{testphotos::Symbology::QRCode, "A1234", 0.12});
    card.orientation = 1;
    testphotos::PhotoRecipe plain = card;
    plain.codes.clear();
    plain.seed = 7;
    QString error;
    ASSERT_TRUE(testphotos::writePhoto(tmp.filePath(QStringLiteral("card.jpg")), card, &error)) << error.toStdString();
    ASSERT_TRUE(testphotos::writePhoto(tmp.filePath(QStringLiteral("plain.jpg")), plain, &error)) << error.toStdString();
    ASSERT_EQ(::rename((folder + "/card.jpg").constData(), (folder + "/x\xff.JPG").constData()), 0);
    ASSERT_EQ(::rename((folder + "/plain.jpg").constData(), (folder + "/x\xef\xbf\xbd.JPG").constData()), 0);
    const QString latin = NativePath::fromNative(folder + "/x\xff.JPG");
    const QString other = NativePath::fromNative(folder + "/x\xef\xbf\xbd.JPG");
    const auto otherBefore = FileManager::readRegularFile(other, 1 << 24);
    ASSERT_TRUE(otherBefore.has_value());

    EXPECT_TRUE(ImageIO::imageSourceType(latin).has_value());
    ASSERT_TRUE(ImageIO::copyProperties(latin).has_value());

    ASSERT_TRUE(ImageIO::writeOrientation(latin, 6, &error)) << error.toStdString();
    EXPECT_EQ(ImageIO::copyProperties(latin)->value(ImageProperty::Orientation).toLongLong(), 6);
    EXPECT_EQ(FileManager::readRegularFile(other, 1 << 24), otherBefore) << "the other photo was rewritten";

    // A FIFO where a photo was expected: refused at once, nothing waits for a writer.
    const QByteArray fifo = folder + "/P1010009.JPG";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QString fifoPath = NativePath::fromNative(fifo);
    EXPECT_FALSE(ImageIO::copyProperties(fifoPath).has_value());
    EXPECT_FALSE(ImageIO::imageSourceType(fifoPath).has_value());
    EXPECT_FALSE(FileManager::openForReading(fifoPath));
}

} // namespace
