#include "core/PhotoOrdering.h"

#include "core/FileNameGrammar.h"
#include "core/PhotoMetadata.h"
#include "platform/FileManager.h"
#include "platform/ImageIO.h"
#include "platform/LogLine.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <iterator>
#include <limits>
#include <numeric>
#include <vector>

namespace {

const QString kArray = QStringLiteral("Array<URL>");

bool isNameKey(const QString& key)
{
    return key == ArrayExt::NSURLNameKey || key == ArrayExt::NSURLLocalizedNameKey;
}

std::optional<QDateTime> readDate(const QString& path, const QString& key)
{
    if (key == ArrayExt::NSURLContentModificationDateKey)
        return FileManager::modificationDate(path);
    if (key == ArrayExt::NSURLContentAccessDateKey)
        return FileManager::accessDate(path);
    if (key == ArrayExt::NSURLAttributeModificationDateKey)
        return FileManager::statusChangeDate(path);
    // The creation date, and the fallback for keys without a value of their own.
    return FileManager::creationDate(path);
}

// One photo's sort values, read once.
struct Entry {
    qsizetype index;
    QString path;
    bool hasValue = false;
    QString name;     // the value under a name key
    qint64 date = 0;  // the value under a date key, in ms
    QString tieName;  // file name, or camera name
};

int compareStrings(const QString& a, const QString& b)
{
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return (c > 0) - (c < 0);
}

std::optional<QStringList> sortWith(const QStringList& urls, int sortby, const std::optional<QString>& withkey,
                                    bool originalNameTieBreak, const QString& operation)
{
    for (const QString& url : urls) {
        if (!url.startsWith(QLatin1Char('/'))) {
            LogLine::house(kArray, operation, QStringLiteral(".... failed to sort???"));
            return std::nullopt;
        }
    }
    const QString key = withkey.value_or(ArrayExt::NSURLCreationDateKey);
    const bool byName = isNameKey(key);
    const int direction = sortby >= 0 ? 1 : -1; // descending reverses every comparison

    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(urls.size()));
    for (qsizetype i = 0; i < urls.size(); ++i) {
        Entry e;
        e.index = i;
        e.path = urls[i];
        const QString fileName = e.path.section(QLatin1Char('/'), -1);
        if (byName) {
            e.hasValue = true;
            e.name = fileName;
        } else if (const auto date = readDate(e.path, key)) {
            e.hasValue = true;
            e.date = date->toMSecsSinceEpoch();
        }
        e.tieName = originalNameTieBreak ? StringExt::getOriginalName(fileName) : fileName;
        entries.push_back(std::move(e));
    }

    const auto before = [&](const Entry& a, const Entry& b) {
        // Photos without a value go last, whatever the direction.
        if (a.hasValue != b.hasValue)
            return a.hasValue;
        int c = 0;
        if (a.hasValue)
            c = byName ? compareStrings(a.name, b.name) : (a.date > b.date) - (a.date < b.date);
        if (c == 0)
            c = compareStrings(a.tieName, b.tieName);
        if (c == 0)
            c = compareStrings(a.path, b.path);
        if (c != 0)
            return c * direction > 0;
        return a.index < b.index;
    };
    std::sort(entries.begin(), entries.end(), before);

    QStringList sorted;
    sorted.reserve(urls.size());
    for (const Entry& e : entries)
        sorted << e.path;
    return sorted;
}

} // namespace

std::optional<QStringList> ArrayExt::sortImageUrls(const QStringList& urls, int sortby,
                                                   const std::optional<QString>& withkey)
{
    return sortWith(urls, sortby, withkey, false, QStringLiteral("sortImageUrls(sortby:withkey:)"));
}

std::optional<QStringList> ArrayExt::sortImageUrls222(const QStringList& urls, int sortby,
                                                      const std::optional<QString>& withkey)
{
    return sortWith(urls, sortby, withkey, true, QStringLiteral("sortImageUrls222(sortby:withkey:)"));
}

QMap<QString, QStringList> ArrayExt::doCreateDictionaryOfCameraImages(const QStringList& urls,
                                                                      const CameraKeyFunction& cameraKey)
{
    const QString fn = QStringLiteral("doCreateDictionaryOfCameraImages()");
    LogLine::house(kArray, fn, QStringLiteral("...."));
    QMap<QString, QStringList> groups;
    for (const QString& url : urls)
        groups[cameraKey(url)] << url;
    LogLine::write(kArray + QStringLiteral(" -> ") + fn + QStringLiteral("...DONE.")); // its own lead
    return groups;
}

QMap<QString, QStringList> ArrayExt::doCreateDictionaryOfCameraImages(const QStringList& urls)
{
    return doCreateDictionaryOfCameraImages(urls, &URLExt::getCameraSerialNumber);
}

QStringList ArrayExt::dofilter(const QStringList& urls, const QString& cameraKey)
{
    QStringList out;
    for (const QString& url : urls)
        if (URLExt::getCameraSerialNumber(url) == cameraKey)
            out << url;
    return out;
}

void ArrayExt::printArray(const QStringList& urls)
{
    for (const QString& url : urls)
        LogLine::print(QStringLiteral("arrayItem = ") + url);
}

namespace {

// "yyyy:MM:dd HH:mm:ss" read as local time, with the sub-second digits
// ("5" = 500 ms, "042" = 42 ms; only the first three count).
std::optional<qint64> captureExifMs(const QVariantMap& exif)
{
    const QVariant when = exif.value(ImageProperty::ExifDateTimeOriginal);
    if (when.typeId() != QMetaType::QString)
        return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{4}):(\\d{2}):(\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})"));
    const auto m = form.match(when.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    // Local time, as the camera's clock was set: comparable with file times.
    const QDateTime local(day, time, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    qint64 ms = local.toMSecsSinceEpoch();
    const QVariant sub = exif.value(ImageProperty::ExifSubSecTimeOriginal);
    if (sub.typeId() == QMetaType::QString) {
        QString digits = sub.toString().trimmed();
        qsizetype n = 0;
        while (n < digits.size() && n < 3 && digits.at(n).isDigit())
            ++n;
        if (n > 0) {
            digits = digits.left(n);
            while (digits.size() < 3)
                digits += QLatin1Char('0');
            ms += digits.toInt();
        }
    }
    return ms;
}

QString orderingCameraName(const QString& path)
{
    return StringExt::getOriginalName(path.section(QLatin1Char('/'), -1));
}

} // namespace

std::optional<qint64> ArrayExt::fileCounterOf(const QString& cameraName)
{
    const QString base = FileNameGrammar::splitName(cameraName).base;
    const QString last = base.section(QLatin1Char('_'), -1);
    if (!last.isEmpty() && last.at(0).isDigit()) {
        qsizetype end = 0;
        while (end < last.size() && last.at(end).isDigit())
            ++end;
        return last.left(std::min<qsizetype>(end, 15)).toLongLong();
    }
    qsizetype end = base.size();
    while (end > 0 && !base.at(end - 1).isDigit())
        --end;
    if (end == 0)
        return std::nullopt;
    qsizetype begin = end;
    while (begin > 0 && base.at(begin - 1).isDigit())
        --begin;
    // The last digits when there are many: a counter never has more.
    begin = std::max(begin, end - 15);
    return base.mid(begin, end - begin).toLongLong();
}

ArrayExt::CaptureStamp ArrayExt::captureStampOf(const QString& path)
{
    CaptureStamp stamp;
    if (const auto properties = ImageIO::copyProperties(path)) {
        const QVariant exif = properties->value(ImageProperty::ExifDictionary);
        if (exif.typeId() == QMetaType::QVariantMap)
            stamp.exifMs = captureExifMs(exif.toMap());
    }
    stamp.counter = fileCounterOf(orderingCameraName(path));
    if (const auto created = FileManager::creationDate(path))
        stamp.fileMs = created->toMSecsSinceEpoch();
    return stamp;
}

bool ArrayExt::capturedBefore(const CaptureStamp& a, const CaptureStamp& b)
{
    if (a.exifMs && b.exifMs) {
        if (*a.exifMs != *b.exifMs)
            return *a.exifMs < *b.exifMs;
        return a.counter && b.counter && *a.counter < *b.counter;
    }
    if (a.counter && b.counter)
        return *a.counter < *b.counter;
    if (a.fileMs && b.fileMs)
        return *a.fileMs < *b.fileMs;
    return false;
}

QStringList ArrayExt::sortByCaptureOrder(const QStringList& urls,
                                         const std::function<CaptureStamp(const QString&)>& stampOf)
{
    struct Item {
        QString path;
        QString cameraName;
        CaptureStamp stamp;
    };
    std::vector<Item> dated, counted, rest;
    for (const QString& path : urls) {
        Item item{path, orderingCameraName(path), stampOf(path)};
        if (item.stamp.exifMs)
            dated.push_back(std::move(item));
        else if (item.stamp.counter)
            counted.push_back(std::move(item));
        else
            rest.push_back(std::move(item));
    }
    const auto ties = [](const Item& a, const Item& b) {
        if (const int c = QString::compare(a.cameraName, b.cameraName, Qt::CaseSensitive))
            return c < 0;
        return QString::compare(a.path, b.path, Qt::CaseSensitive) < 0;
    };
    const auto opt = [](const std::optional<qint64>& v) { return v.value_or(std::numeric_limits<qint64>::max()); };
    std::sort(dated.begin(), dated.end(), [&](const Item& a, const Item& b) {
        if (*a.stamp.exifMs != *b.stamp.exifMs)
            return *a.stamp.exifMs < *b.stamp.exifMs;
        if (opt(a.stamp.counter) != opt(b.stamp.counter))
            return opt(a.stamp.counter) < opt(b.stamp.counter);
        return ties(a, b);
    });
    std::sort(counted.begin(), counted.end(), [&](const Item& a, const Item& b) {
        if (*a.stamp.counter != *b.stamp.counter)
            return *a.stamp.counter < *b.stamp.counter;
        return ties(a, b);
    });
    std::sort(rest.begin(), rest.end(), [&](const Item& a, const Item& b) {
        if (opt(a.stamp.fileMs) != opt(b.stamp.fileMs))
            return opt(a.stamp.fileMs) < opt(b.stamp.fileMs);
        return ties(a, b);
    });
    // Merged by time; a photo without an EXIF time stands at its file time.
    const auto timeOf = [&](const Item& item) { return item.stamp.exifMs ? *item.stamp.exifMs : opt(item.stamp.fileMs); };
    const auto byTime = [&](const Item& a, const Item& b) { return timeOf(a) < timeOf(b); };
    std::vector<Item> undated;
    std::merge(counted.begin(), counted.end(), rest.begin(), rest.end(), std::back_inserter(undated), byTime);
    std::vector<Item> all;
    std::merge(dated.begin(), dated.end(), undated.begin(), undated.end(), std::back_inserter(all), byTime);
    QStringList sorted;
    sorted.reserve(urls.size());
    for (const Item& item : all)
        sorted << item.path;
    return sorted;
}

QStringList ArrayExt::sortByCaptureOrder(const QStringList& urls)
{
    return sortByCaptureOrder(urls, &ArrayExt::captureStampOf);
}
