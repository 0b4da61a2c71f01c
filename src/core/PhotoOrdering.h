#pragma once
// Ordering a list of photos by one file-system value, and grouping photos by
// camera key.
//
// The order is total and consistent: every photo's values are read once
// before sorting, photos whose value cannot be read (a file that vanished)
// come last, and ties are broken by name and then by path, so the sort never
// sees two photos that compare both ways or neither way by chance.
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ArrayExt {

// The direction of an ordering (the platform's comparison-result values).
enum ComparisonResult : int {
    orderedAscending = -1,  // the first is the smaller
    orderedSame = 0,
    orderedDescending = 1,
};

// Resource keys by their platform names. The two name keys compare as plain
// case-sensitive strings (no numeric ordering, no locale); every other key as
// a date.
inline const QString NSURLNameKey = QStringLiteral("NSURLNameKey");
inline const QString NSURLLocalizedNameKey = QStringLiteral("NSURLLocalizedNameKey");
inline const QString NSURLCreationDateKey = QStringLiteral("NSURLCreationDateKey");
inline const QString NSURLContentModificationDateKey = QStringLiteral("NSURLContentModificationDateKey");
inline const QString NSURLContentAccessDateKey = QStringLiteral("NSURLContentAccessDateKey");
inline const QString NSURLAttributeModificationDateKey = QStringLiteral("NSURLAttributeModificationDateKey");

// `sortImageUrls(sortby:withkey:)`: the photos ordered by `withkey` (creation
// date when none) in direction `sortby`; photos taken at the same instant by
// file name. None (logged) when an element is not an absolute path.
std::optional<QStringList> sortImageUrls(const QStringList& urls, int sortby,
                                         const std::optional<QString>& withkey = std::nullopt);
// `sortImageUrls222(sortby:withkey:)`: the same, but photos taken at the same
// instant are ordered by their camera names (so codes in front of the names
// play no part).
std::optional<QStringList> sortImageUrls222(const QStringList& urls, int sortby,
                                            const std::optional<QString>& withkey = std::nullopt);

// When a photo was taken, as far as the photo itself tells: the EXIF
// DateTimeOriginal with its SubSecTimeOriginal (local time, in ms), the
// camera's file counter (the number in its camera name: "DSC_0123.JPG" and
// "A1_DSC_0123-qrcode.JPG" give 123), and the file's creation time, which a
// copy or a touch can change and so orders only photos without the other two.
struct CaptureStamp {
    std::optional<qint64> exifMs;
    std::optional<qint64> counter;
    std::optional<qint64> fileMs;
};
// The stamp of one photo (its metadata read once).
CaptureStamp captureStampOf(const QString& path);
// The file counter in a camera name: the digits that begin its last "_"-part,
// else the last run of digits in its base; none without digits.
std::optional<qint64> fileCounterOf(const QString& cameraName);
// Whether a photo with stamp `a` was taken before one with stamp `b` of the
// same camera: by EXIF time, then counter, when both have an EXIF time; by
// counter when both have one; else by file time. For one pair; sorts use
// sortByCaptureOrder().
bool capturedBefore(const CaptureStamp& a, const CaptureStamp& b);
// The photos in capture order, oldest first. Photos with an EXIF time follow
// it (same instant: by counter); photos without one but with a counter follow
// their counters; the rest follow their file times; the three runs are
// merged by time (file time standing in for the missing EXIF time), each
// keeping its own order. Ties end by camera name, then path, so the order is
// total and the same on every run.
QStringList sortByCaptureOrder(const QStringList& urls);
QStringList sortByCaptureOrder(const QStringList& urls, const std::function<CaptureStamp(const QString&)>& stampOf);

// The camera key of one photo.
using CameraKeyFunction = std::function<QString(const QString& path)>;

// `doCreateDictionaryOfCameraImages()`: camera key -> that camera's photos, each
// group in input order. The map is ordered by key, so walking it is
// deterministic.
QMap<QString, QStringList> doCreateDictionaryOfCameraImages(const QStringList& urls);
QMap<QString, QStringList> doCreateDictionaryOfCameraImages(const QStringList& urls,
                                                            const CameraKeyFunction& cameraKey);
// `dofilter(_:)`: the photos whose camera key equals `cameraKey`.
QStringList dofilter(const QStringList& urls, const QString& cameraKey);
// `printArray()`: one standard-output line "arrayItem = " + element per element.
void printArray(const QStringList& urls);

} // namespace ArrayExt
