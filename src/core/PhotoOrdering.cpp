#include "core/PhotoOrdering.h"

#include "core/FileNameGrammar.h"
#include "core/PhotoMetadata.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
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
