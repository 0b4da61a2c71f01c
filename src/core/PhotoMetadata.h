#pragma once
// Facts read from the metadata that a camera writes into each photo: the
// camera key by which photos are grouped, the body serial number, a stored
// EXIF date, and a local-time rendering of a date for log lines. All reads
// are synchronous, keep nothing between calls and never throw.
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace URLExt {

// The camera key of a photo: the maker name up to its first space joined to
// the body serial number, the whole upper-cased (Unicode mapping, not tied to
// the locale). Two bodies of one model that name their files alike are told
// apart by their serials. Only without a serial number anywhere in the
// metadata (DictionaryExt::getCameraSerialNumber) the first "_"-part of
// the photo's camera name is used when that name has at least two parts; the
// camera name is the original name of a coded or card photo, so that a card
// and the photos that follow it share their camera's key. Fallbacks: "XYZ"
// for a missing serial number, "VEN" in front of a serial number without a
// maker, "INVALID" when both are missing or the file's properties cannot be
// read. Never fails.
QString getCameraSerialNumber(const QString& path);

// The image-properties dictionary of the file's first image, or none.
std::optional<QVariantMap> getImageDictionary(const QString& path);

// The date stored under the EXIF entry `exifKey` ("DateTimeDigitized", ...):
// a stored date as it is, a text "yyyy:MM:dd HH:mm:ss" read as local time in
// the current time zone (a fixed Gregorian reading, whatever the locale).
// None without an entry name, without the entry, or when it does not read.
std::optional<QDateTime> getPhotoDate(const QString& path, const std::optional<QString>& exifKey);

} // namespace URLExt

namespace DictionaryExt {

// The body serial number, exactly as stored: the auxiliary set's
// BodySerialNumber, else its SerialNumber (XMP aux or the maker note), else
// the EXIF BodySerialNumber, else the TIFF CameraSerialNumber. Only text that
// is not blank counts. None when not found.
std::optional<QString> getCameraSerialNumber(const QVariantMap& properties);
// The EXIF sub-dictionary, or none.
std::optional<QVariantMap> getImageExifDictionary(const QVariantMap& properties);
// The TIFF sub-dictionary, or none.
std::optional<QVariantMap> getImageTIFFDictionary(const QVariantMap& properties);
// The upper-cased maker name up to its first space, or none.
std::optional<QString> getVendorString(const QVariantMap& properties);
// Always none (the EXIF sub-dictionary is only looked up).
std::optional<QDateTime> getImageDate(const QVariantMap& properties, const std::optional<QString>& exifKey);

} // namespace DictionaryExt

namespace DateExt {

// The date as local-time text in the current time zone and the user's
// locale, with the date pattern (Unicode UTS #35) `pattern`, or
// "yyyy-MM-dd HH:mm:ss Z z" when none is given.
QString getLocalDisplayString(const QDateTime& date, const std::optional<QString>& pattern = std::nullopt);

} // namespace DateExt
