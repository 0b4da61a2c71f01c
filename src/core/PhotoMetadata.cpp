/*
 * Reads a photo's image properties and derives from them the camera key, the serial number and
 * stored dates. The path functions load the properties afresh on each call and pass them to the
 * dictionary functions, which work on the map alone and touch no file. Missing entries and entries
 * of an unexpected type are treated alike, as none, so a damaged or sparse photo falls through to
 * the next source or fallback.
 */
#include "PhotoMetadata.h"

#include "platform/LogLine.h"
#include "core/FileNameGrammar.h"
#include "platform/DateFormatter.h"
#include "reader/ImageIO.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

namespace {

// A text entry of a dictionary; any other kind of value counts as missing.
std::optional<QString> textEntry(const QVariantMap& dict, const QString& key)
{
    const auto it = dict.constFind(key);
    if (it == dict.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// The type is checked before toMap(), which would turn a value of another kind into an empty map
// and hide that the set is missing.
std::optional<QVariantMap> subDictionary(const QVariantMap& dict, const QString& key)
{
    const auto it = dict.constFind(key);
    if (it == dict.constEnd() || it->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return it->toMap();
}

// The maker name up to its first space: empty when it begins with a space.
std::optional<QString> vendorOf(const QVariantMap& properties)
{
    const auto tiff = subDictionary(properties, ImageProperty::TIFFDictionary);
    if (!tiff)
        return std::nullopt;
    const auto make = textEntry(*tiff, ImageProperty::TIFFMake);
    if (!make)
        return std::nullopt;
    // "Acme Corp" gives "Acme"; a name without a space is taken whole.
    const qsizetype space = make->indexOf(QLatin1Char(' '));
    return space < 0 ? *make : make->left(space);
}

// "yyyy:MM:dd HH:mm:ss", Gregorian, local time; nothing else reads.
std::optional<QDateTime> parseExifDate(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern only counts digits; the range check comes here, so month 13 or hour 24 matches
    // the form and is still refused.
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime when(day, time, Qt::LocalTime);
    if (!when.isValid())
        return std::nullopt;
    return when;
}

QString typeName(const QVariant& v)
{
    // An invalid variant may have no type name, hence the substitute text for the log line.
    return QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "invalid");
}

} // namespace

namespace DictionaryExt {

std::optional<QString> getCameraSerialNumber(const QVariantMap& properties)
{
    // A serial of blanks only names no body: such a tag is passed over.
    const auto serialIn = [](const std::optional<QVariantMap>& dict, const QString& key) -> std::optional<QString> {
        if (!dict)
            return std::nullopt;
        auto text = textEntry(*dict, key);
        if (!text || text->trimmed().isEmpty())
            return std::nullopt;
        // Blanks matter only for the test: the text goes back untrimmed, as stored.
        return text;
    };
    const auto aux = subDictionary(properties, ImageProperty::ExifAuxDictionary);
    const auto exif = subDictionary(properties, ImageProperty::ExifDictionary);
    const auto tiff = subDictionary(properties, ImageProperty::TIFFDictionary);
    // The first source with a non-blank text wins. A blank body number in the auxiliary set does
    // not end the search; the next entry is tried.
    if (auto body = serialIn(aux, ImageProperty::ExifBodySerialNumber))
        return body;
    if (auto serial = serialIn(aux, ImageProperty::ExifAuxSerialNumber))
        return serial;
    if (auto body = serialIn(exif, ImageProperty::ExifBodySerialNumber))
        return body;
    return serialIn(tiff, ImageProperty::TIFFCameraSerialNumber);
}

std::optional<QVariantMap> getImageExifDictionary(const QVariantMap& properties)
{
    return subDictionary(properties, ImageProperty::ExifDictionary);
}

std::optional<QVariantMap> getImageTIFFDictionary(const QVariantMap& properties)
{
    return subDictionary(properties, ImageProperty::TIFFDictionary);
}

std::optional<QString> getVendorString(const QVariantMap& properties)
{
    const auto vendor = vendorOf(properties);
    if (!vendor)
        return std::nullopt;
    // Only this public form is upper-cased here; the camera key joins the maker as stored and
    // upper-cases the whole at the end.
    return vendor->toUpper();
}

std::optional<QDateTime> getImageDate(const QVariantMap& properties, const std::optional<QString>& exifKey)
{
    Q_UNUSED(exifKey);
    (void)getImageExifDictionary(properties);
    return std::nullopt;
}

} // namespace DictionaryExt

namespace URLExt {

std::optional<QVariantMap> getImageDictionary(const QString& path)
{
    return ImageIO::copyProperties(path);
}

QString getCameraSerialNumber(const QString& path)
{
    // Each call reads the file's properties again, so a caller that needs the key of a photo
    // repeatedly does well to keep it.
    const auto properties = ImageIO::copyProperties(path);
    // The same text as the upper-cased "invalid" below: unreadable files and files with neither
    // maker nor serial share one key.
    if (!properties)
        return QStringLiteral("INVALID");

    std::optional<QString> serial = DictionaryExt::getCameraSerialNumber(*properties);
    if (!serial) {
        // The first "_"-part of the camera name. A coded or card photo carries
        // its code in front of that name; the code is no camera's serial.
        const QString original = StringExt::getOriginalName(QFileInfo(path).fileName());
        // "AB12_0001.JPG" splits into "AB12" and "0001" and yields "AB12"; "DSC0001.JPG" has a
        // single part and yields no serial. A camera name that begins with "_" yields an empty
        // text, which still counts as a serial here, so the "xyz" fallback is not used.
        const QStringList parts = FileNameGrammar::splitName(original).base.split(QLatin1Char('_'));
        if (parts.size() >= 2)
            serial = parts.first().trimmed();
    }
    const std::optional<QString> vendor = vendorOf(*properties);

    // Maker "Acme" with serial "12ab" ends as "ACME12AB", the maker alone as "ACMEXYZ", the serial
    // alone as "VEN12AB".
    QString key;
    if (vendor && serial)
        key = *vendor + *serial;
    else if (vendor)
        key = *vendor + QStringLiteral("xyz");
    else if (serial)
        key = QStringLiteral("ven") + *serial;
    else
        key = QStringLiteral("invalid");
    // Upper-casing last makes keys that differ only in letter case fall together, and covers the
    // fallback words too.
    return key.toUpper();
}

std::optional<QDateTime> getPhotoDate(const QString& path, const std::optional<QString>& exifKey)
{
    const auto properties = ImageIO::copyProperties(path);
    if (!properties)
        return std::nullopt;
    // A photo without any EXIF set returns quietly; a missing entry in an existing set is logged
    // below.
    const auto exif = DictionaryExt::getImageExifDictionary(*properties);
    if (!exif)
        return std::nullopt;
    const QString fileName = QFileInfo(path).fileName();
    // The test for a key comes first, since the lookup dereferences it.
    if (!exifKey || !exif->contains(*exifKey)) {
        LogLine::print(QStringLiteral("getPhotoDate -> no entry ") + exifKey.value_or(QStringLiteral("(none)"))
                           + QStringLiteral(" in ") + fileName);
        return std::nullopt;
    }
    const QVariant value = exif->value(*exifKey);
    LogLine::print(QStringLiteral("file date = ") + value.toString() + QStringLiteral(" type = ") + typeName(value));
    // A value already held as a date skips the text form and keeps its own time zone.
    if (value.typeId() == QMetaType::QDateTime) {
        LogLine::print(QStringLiteral("converted date to Date...."));
        return value.toDateTime();
    }
    if (value.typeId() == QMetaType::QString) {
        if (auto date = parseExifDate(value.toString())) {
            LogLine::print(QStringLiteral("SUCCESS convering to Date...."));
            LogLine::print(QStringLiteral("digitized date as Date = ") + date->toString(Qt::ISODate));
            return date;
        }
        LogLine::print(QStringLiteral("Unable to convert String to Date?????"));
        return std::nullopt;
    }
    // Reached by a value that is neither date nor text, a number for instance; it is not
    // converted.
    LogLine::print(QStringLiteral("UNABLE converted date to Date...."));
    return std::nullopt;
}

} // namespace URLExt

namespace DateExt {

QString getLocalDisplayString(const QDateTime& date, const std::optional<QString>& pattern)
{
    // An invalid date gives an empty text, as does a pattern that the formatter cannot render, so
    // log lines need no check of their own.
    if (!date.isValid())
        return {};
    return DateFormatter::format(date, pattern.value_or(QStringLiteral("yyyy-MM-dd HH:mm:ss Z z"))).value_or(QString());
}

} // namespace DateExt
