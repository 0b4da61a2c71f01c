#pragma once
// Reading and rewriting photo files: the property dictionary of a file's first
// image (maker name, serial numbers, dates, orientation, pixel size), small
// thumbnails, and a rewrite of the orientation that leaves the compressed
// image data untouched. Metadata comes from exiv2 (still-image formats only);
// pixels from QImageReader, HEIF/HEIC pictures from libheif, and the previews
// inside camera raw files from exiv2's preview manager.
// No exception leaves these functions: failures are an empty result plus a
// line on standard error.
#include "reader/DecodeBudget.h"

#include <QImage>
#include <QIODevice>
#include <QString>
#include <QVariantMap>

#include <optional>

// Names in an image-properties dictionary. Sub-dictionaries are QVariantMaps;
// text entries are QString, numbers qint64 or double, several values a
// QVariantList, raw bytes QByteArray.
namespace ImageProperty {
inline const QString PixelWidth = QStringLiteral("PixelWidth");      // qint64
inline const QString PixelHeight = QStringLiteral("PixelHeight");    // qint64
inline const QString Orientation = QStringLiteral("Orientation");    // qint64, 1..8, when stored
inline const QString TIFFDictionary = QStringLiteral("{TIFF}");      // the main image's TIFF tags
inline const QString ExifDictionary = QStringLiteral("{Exif}");      // the EXIF sub-IFD
// The camera's auxiliary facts: present when the file has an XMP "aux" set or
// a maker note that names the body's serial number.
inline const QString ExifAuxDictionary = QStringLiteral("{ExifAux}");

inline const QString TIFFMake = QStringLiteral("Make");
inline const QString TIFFModel = QStringLiteral("Model");
inline const QString ExifBodySerialNumber = QStringLiteral("BodySerialNumber");
// In the TIFF dictionary: the body serial number some cameras and raw
// converters store with the main image (DNG's CameraSerialNumber).
inline const QString TIFFCameraSerialNumber = QStringLiteral("CameraSerialNumber");
inline const QString ExifSubSecTimeOriginal = QStringLiteral("SubSecTimeOriginal");
inline const QString ExifDateTimeOriginal = QStringLiteral("DateTimeOriginal");
inline const QString ExifDateTimeDigitized = QStringLiteral("DateTimeDigitized");
// In the auxiliary set: XMP aux:SerialNumber, else the maker note's serial
// number as text (a number stored by the maker in decimal).
inline const QString ExifAuxSerialNumber = QStringLiteral("SerialNumber");
inline const QString ExifAuxLensModel = QStringLiteral("LensModel");
} // namespace ImageProperty

namespace ImageIO {

// Limits on what a photo may cost to read. A file larger than
// kMaxPhotoFileBytes is not parsed at all (its metadata, its thumbnail, its
// pixels); a file is read whole into memory (the code reader's JPEG bytes)
// only up to kMaxWholeReadBytes: a camera JPEG stays under 100 MB. A picture
// that declares more than kMaxDecodedPixels pixels is never decoded, at any
// scale: the largest camera sensors make about 150 megapixels, and a file
// declaring more is no photo (at 4 bytes a pixel it would cost 800 MB
// decoded). A thumbnail is made from a whole picture of at most
// kMaxThumbnailSourcePixels pixels (a larger one shows its stored thumbnail
// or none), which keeps a thumbnail within a few seconds of CPU; a metadata
// tag keeps at most kMaxValuesPerTag numbers and at most kMaxBytesPerTag
// bytes of text or data. Every decode also takes its share of the process's
// decode budget (reader/DecodeBudget.h) before it allocates.
inline constexpr qint64 kMaxPhotoFileBytes = 512LL * 1024 * 1024;
inline constexpr qint64 kMaxWholeReadBytes = 200LL * 1024 * 1024;
inline constexpr qint64 kMaxDecodedPixels = 200LL * 1000 * 1000;
inline constexpr qint64 kMaxThumbnailSourcePixels = 64LL * 1024 * 1024;
inline constexpr qsizetype kMaxValuesPerTag = 256;
inline constexpr qsizetype kMaxBytesPerTag = 64 * 1024;

// How readBounded reads a picture: at 1/denominator of its size, or (with
// maxPixelSize above 0) at most maxPixelSize pixels on its long side, or
// (with a valid box) fitted into the box; in grey (Format_Grayscale8) or as
// the reader hands it out; turned upright as its EXIF orientation says, or as
// stored. With holdsBudget the picture keeps its share of the decode budget
// while it lives (a picture the readers of codes work on); without, the share
// is given back when it is returned (a thumbnail, kept long after).
struct BoundedRead {
    int denominator = 1;
    int maxPixelSize = 0;
    QSize box;
    bool grey = false;
    bool upright = false;
    bool holdsBudget = false;
};

// A picture read with Qt's image readers from `device` (a photo opened with
// FileManager::openForReading, or bytes in a QBuffer). Its declared size is
// checked before anything is decoded: null, with a log line naming `path`,
// when the data are larger than kMaxPhotoFileBytes, declare no size or more
// than kMaxDecodedPixels pixels, would cost more than the whole decode
// budget, or cannot be decoded. Only JPEG pictures shrink while they are
// decoded: a thumbnail of any other format is made only from a picture of at
// most kMaxThumbnailSourcePixels pixels.
QImage readBounded(QIODevice* device, const BoundedRead& how, const QString& path, const char* function);

// The type identifier of the file's image format judged by its content
// ("public.jpeg", "public.png", ...), none when the file is missing,
// unreadable or holds no image format we know.
std::optional<QString> imageSourceType(const QString& path);

// The properties of the file's first image; none when the file is missing,
// unreadable or not an image.
std::optional<QVariantMap> copyProperties(const QString& path);

// A thumbnail of the file's first image: the embedded EXIF thumbnail when
// there is one, else the image decoded at a reduced size; the EXIF
// orientation applied; at most maxPixelSize pixels on the long side. None
// when nothing can be decoded.
std::optional<QImage> createThumbnail(const QString& path, int maxPixelSize);

// Whether the file's content is a HEIF/HEIC picture (read through libheif).
bool isHeif(const QString& path);

// A HEIF/HEIC picture in grey (Format_Grayscale8) at 1/denominator of its
// size, upright, for readers of codes; a null image when the file is no
// HEIF picture, declares more than kMaxDecodedPixels pixels, or fails to
// decode.
QImage decodeHeifGrey(const QString& path, int denominator);

// Whether the file is a camera raw file: its name's extension says so, or its
// content is a raw format that only exiv2 reads.
bool isCameraRaw(const QString& path);

// The bytes of the largest JPEG preview that a camera stored inside its raw
// file (cameras embed one at full size); empty when the file is no camera
// raw file or holds no JPEG preview. The size the preview declares is
// checked before a byte of it is copied: a preview larger than any camera
// photo is refused with a log line, and the copy is made under a
// reservation of the decode budget, handed to `hold` (when given) to cover
// the bytes while they live, else given back at once.
QByteArray largestEmbeddedJpeg(const QString& path, std::optional<DecodeBudget::Grant>* hold = nullptr);

// Turns an image as the EXIF orientation (1..8) asks; other values leave it as it is.
QImage applyOrientation(const QImage& image, int orientation);

// Writes `orientation` into the file's metadata. The compressed image data
// stay byte for byte as they were, and the file keeps its mode and its
// access and modification times. The new file is made under a hidden name in
// the same folder and then renamed over the photo, so a crash leaves either
// the old or the new photo, never a half-written one. Refuses a file we may
// not write. Returns false (the photo unchanged) on any failure.
bool writeOrientation(const QString& path, int orientation, QString* error = nullptr);

} // namespace ImageIO
