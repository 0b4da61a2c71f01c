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
