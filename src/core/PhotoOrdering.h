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

// When a photo was taken, as far as the photo tells, and when it arrived:
// the EXIF DateTimeOriginal with its SubSecTimeOriginal (local time, in ms),
// the camera's file counter (the number in its camera name: "DSC_0123.JPG"
// and "A1_DSC_0123-qrcode.JPG" give 123), and the moment the file came into
// being in its file system (its birth time, which a rename within the file
// system keeps and a touch never changes; the modification time where the
// file system keeps no birth time). A photo dropped into the hot folder is
// born there, and a card import makes its copies in the card's own order.
struct CaptureStamp {
    std::optional<qint64> exifMs;
    std::optional<qint64> counter;
    std::optional<qint64> arrivalMs;
};
// The stamp of one photo (its metadata read once).
CaptureStamp captureStampOf(const QString& path);
// The file counter in a camera name: the digits that begin its last "_"-part,
// else the last run of digits in its base; none without digits.
std::optional<qint64> fileCounterOf(const QString& cameraName);
// Whether a photo with stamp `a` was taken before one with stamp `b` of the
// same camera. Two EXIF times that differ decide. Where they are equal or
// one is missing, the arrival decides: a counter is no clock (it wraps from
// 9999 to 0001 and restarts), so it only breaks a tie between photos that
// arrived at the same moment, and then a fall from the 9000s to below 1000
// counts as a wrap. For one pair; sorts use sortByCaptureOrder().
bool capturedBefore(const CaptureStamp& a, const CaptureStamp& b);
// The photos in capture order, oldest first, by the rule of capturedBefore():
// the photos line up in arrival order (same moment: by counter, wraps
// counted), then the photos that carry an EXIF time are ordered among the
// places they hold by that time (same instant: arrival, then counter). Ties
// end by camera name, then path, so the order is total and the same on every
// run.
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
