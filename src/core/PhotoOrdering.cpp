/*
 * Orders lists of photo paths and groups them by camera. The sortImageUrls functions sort by one
 * file value, a name or a date, while sortByCaptureOrder works from stamps that combine EXIF time,
 * arrival time and the counter in the camera name. Both read all values before sorting, so
 * comparisons touch no file. Capture order is built in two steps, first by arrival and then by
 * EXIF time among the photos that have one, with counters deciding ties. No state is kept between
 * calls.
 */
#include "core/PhotoOrdering.h"

#include "core/FileNameGrammar.h"
#include "core/PhotoMetadata.h"
#include "platform/FileManager.h"
#include "reader/ImageIO.h"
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

// The owner name under which this code writes its log lines.
const QString kArray = QStringLiteral("Array<URL>");

// Both name keys sort by the last path component; neither asks the system for a localised name.
bool isNameKey(const QString& key)
{
    return key == ArrayExt::NSURLNameKey || key == ArrayExt::NSURLLocalizedNameKey;
}

// None leaves the photo without a value, and sortWith() then puts it at the end.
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
    // Reduced to -1, 0 or 1, so that it combines with the direction like the date comparison does.
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return (c > 0) - (c < 0);
}

std::optional<QStringList> sortWith(const QStringList& urls, int sortby, const std::optional<QString>& withkey,
                                    bool originalNameTieBreak, const QString& operation)
{
    // One path that is not absolute refuses the whole list before any file is read. An empty list
    // passes and comes back empty, which is different from none.
    for (const QString& url : urls) {
        if (!url.startsWith(QLatin1Char('/'))) {
            LogLine::writeFor(kArray, operation, QStringLiteral(".... failed to sort???"));
            return std::nullopt;
        }
    }
    const QString key = withkey.value_or(ArrayExt::NSURLCreationDateKey);
    const bool byName = isNameKey(key);
    const int direction = sortby >= 0 ? 1 : -1; // descending reverses every comparison

    std::vector<Entry> entries;
    // The dates are fetched once per photo. Reading them inside the comparison would repeat the
    // file access and, if a file changed meanwhile, give std::sort contradictory answers.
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
        // The camera name lets photos with equal values be ordered by what the camera called them,
        // whatever code stands in front.
        e.tieName = originalNameTieBreak ? StringExt::getOriginalName(fileName) : fileName;
        entries.push_back(std::move(e));
    }

    const auto before = [&](const Entry& a, const Entry& b) {
        // Photos without a value go last, whatever the direction.
        if (a.hasValue != b.hasValue)
            return a.hasValue;
        int c = 0;
        // Comparing both ways gives the sign without subtracting, so far-apart dates cannot
        // overflow.
        if (a.hasValue)
            c = byName ? compareStrings(a.name, b.name) : (a.date > b.date) - (a.date < b.date);
        if (c == 0)
            c = compareStrings(a.tieName, b.tieName);
        if (c == 0)
            c = compareStrings(a.path, b.path);
        if (c != 0)
            return c * direction > 0;
        // Reached only when the same path is listed twice: std::sort is not stable, so the index
        // keeps such entries in their given order.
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

// The key function runs once per photo. Within a group the photos keep the order of `urls`, while
// the map itself runs in key order, so sorting the list beforehand sorts every group.
QMap<QString, QStringList> ArrayExt::doCreateDictionaryOfCameraImages(const QStringList& urls,
                                                                      const CameraKeyFunction& cameraKey)
{
    const QString fn = QStringLiteral("doCreateDictionaryOfCameraImages()");
    LogLine::writeFor(kArray, fn, QStringLiteral("...."));
    QMap<QString, QStringList> groups;
    for (const QString& url : urls)
        groups[cameraKey(url)] << url;
    LogLine::write(kArray + QStringLiteral(" -> ") + fn + QStringLiteral("...DONE.")); // its own lead
    return groups;
}

QMap<QString, QStringList> ArrayExt::doCreateDictionaryOfCameraImages(const QStringList& urls)
{
    // Reads the properties of each file to get its key.
    return doCreateDictionaryOfCameraImages(urls, &URLExt::getCameraSerialNumber);
}

QStringList ArrayExt::dofilter(const QStringList& urls, const QString& cameraKey)
{
    QStringList out;
    // The comparison is exact and the keys are upper-case, so a key given in lower case matches
    // nothing. Each call reads every file in the list.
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
    // Only text is read here; a value of another type counts as no EXIF time.
    const QVariant when = exif.value(ImageProperty::ExifDateTimeOriginal);
    if (when.typeId() != QMetaType::QString)
        return std::nullopt;
    // Looser than the form in PhotoMetadata: leading blanks and a "T" between date and time pass,
    // and whatever follows the seconds is ignored.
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
        // Stops at the first character that is no digit, so "12x4" counts as "12".
        while (n < digits.size() && n < 3 && digits.at(n).isDigit())
            ++n;
        if (n > 0) {
            digits = digits.left(n);
            // The digits are a decimal fraction, so they are filled up on the right: "5" becomes
            // "500" and adds 500 ms, "042" stays and adds 42.
            while (digits.size() < 3)
                digits += QLatin1Char('0');
            ms += digits.toInt();
        }
    }
    return ms;
}

QString orderingCameraName(const QString& path)
{
    // Counters and tie names come from the camera name, so a code put in front of a photo does not
    // change its place.
    return StringExt::getOriginalName(path.section(QLatin1Char('/'), -1));
}

} // namespace

// "IMG_0042" gives 42 from its last "_"-part. "DSC0042" has a last part that begins with a letter,
// so the search runs back from the end of the name and finds 42 too. A name without any digit
// gives none.
std::optional<qint64> ArrayExt::fileCounterOf(const QString& cameraName)
{
    const QString base = FileNameGrammar::splitName(cameraName).base;
    const QString last = base.section(QLatin1Char('_'), -1);
    // Digits at the start of the last part win over later ones: "IMG_0042-2" gives 42, not 2.
    if (!last.isEmpty() && last.at(0).isDigit()) {
        qsizetype end = 0;
        while (end < last.size() && last.at(end).isDigit())
            ++end;
        // Fifteen digits fit well into 64 bits, so the conversion cannot overflow; here the first
        // ones are kept.
        return last.left(std::min<qsizetype>(end, 15)).toLongLong();
    }
    // Skips trailing text, so "IMG_0042_edit" still leads to 42.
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

// The three parts are found independently: a file whose properties cannot be read still gets its
// counter and arrival time, and any of them may be missing.
ArrayExt::CaptureStamp ArrayExt::captureStampOf(const QString& path)
{
    CaptureStamp stamp;
    if (const auto properties = ImageIO::copyProperties(path)) {
        const QVariant exif = properties->value(ImageProperty::ExifDictionary);
        if (exif.typeId() == QMetaType::QVariantMap)
            stamp.exifMs = captureExifMs(exif.toMap());
    }
    stamp.counter = fileCounterOf(orderingCameraName(path));
    // The birth time is preferred; the modification time stands in where the file has none.
    std::optional<QDateTime> arrived = FileManager::birthDate(path);
    if (!arrived)
        arrived = FileManager::modificationDate(path);
    if (arrived)
        stamp.arrivalMs = arrived->toMSecsSinceEpoch();
    return stamp;
}

namespace {

// Counters of one camera's 4-digit range: a fall from the 9000s to below 1000
// among photos that cannot be told apart otherwise is a wrap.
constexpr qint64 kCounterRange = 10000;
constexpr qint64 kWrapHigh = 9000;
constexpr qint64 kWrapLow = 1000;

// The counters as they ran, where the set holds a wrap: those below the
// wrap count one range further. Counters beyond the 4-digit range never wrap.
std::vector<qint64> unwrappedCounters(const std::vector<std::optional<qint64>>& counters)
{
    // A wrap needs a counter in 9000 to 9999 and one below 1000 in the same set, and none of 10000
    // or more, which would show a camera that counts further.
    bool high = false, low = false, beyond = false;
    for (const auto& c : counters) {
        if (!c)
            continue;
        high = high || (*c >= kWrapHigh && *c < kCounterRange);
        low = low || *c < kWrapLow;
        beyond = beyond || *c >= kCounterRange;
    }
    const bool wrapped = high && low && !beyond;
    std::vector<qint64> out;
    out.reserve(counters.size());
    for (const auto& c : counters) {
        // A missing counter ranks last.
        if (!c)
            out.push_back(std::numeric_limits<qint64>::max());
        else
            out.push_back(wrapped && *c < kCounterRange / 2 ? *c + kCounterRange : *c);
    }
    return out;
}

struct OrderItem {
    QString path;
    QString cameraName;
    ArrayExt::CaptureStamp stamp;
};

// A missing value sorts behind all real ones, which keeps the comparison a consistent order.
qint64 orMax(const std::optional<qint64>& v) { return v.value_or(std::numeric_limits<qint64>::max()); }

// The last tie-break: it makes the result independent of the order in which the photos were
// listed.
bool byNameThenPath(const OrderItem& a, const OrderItem& b)
{
    if (const int c = QString::compare(a.cameraName, b.cameraName, Qt::CaseSensitive))
        return c < 0;
    return QString::compare(a.path, b.path, Qt::CaseSensitive) < 0;
}

// Sorts `items` by `primary` (a strict weak order), then each run that
// `primary` cannot tell apart by counter (wraps counted within the run),
// then by camera name and path.
template <typename Less>
void sortWithCounterTies(std::vector<OrderItem>& items, Less primary)
{
    // Asking `primary` both ways tells a tie from an order; ties are put in name order for now and
    // sorted again below.
    std::sort(items.begin(), items.end(), [&](const OrderItem& a, const OrderItem& b) {
        if (primary(a, b) || primary(b, a))
            return primary(a, b);
        return byNameThenPath(a, b);
    });
    // Whether counters wrapped depends on the whole run, which a comparison of two photos cannot
    // see. So each run of equals is cut out first and its counters are ranked together.
    for (auto first = items.begin(); first != items.end();) {
        auto last = std::next(first);
        // Comparing with the first of the run is enough, because the items are already sorted by
        // `primary`.
        while (last != items.end() && !primary(*first, *last))
            ++last;
        if (std::distance(first, last) > 1) {
            std::vector<std::optional<qint64>> counters;
            for (auto it = first; it != last; ++it)
                counters.push_back(it->stamp.counter);
            const std::vector<qint64> ranks = unwrappedCounters(counters);
            std::vector<std::pair<qint64, OrderItem>> run;
            // The items are moved out, sorted beside their ranks and moved back into the same
            // places, so the runs around them are not disturbed.
            for (size_t i = 0; i < ranks.size(); ++i)
                run.emplace_back(ranks[i], std::move(*(first + static_cast<std::ptrdiff_t>(i))));
            std::sort(run.begin(), run.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first)
                    return a.first < b.first;
                return byNameThenPath(a.second, b.second);
            });
            for (size_t i = 0; i < run.size(); ++i)
                *(first + static_cast<std::ptrdiff_t>(i)) = std::move(run[i].second);
        }
        first = last;
    }
}

bool arrivedBefore(const OrderItem& a, const OrderItem& b) { return orMax(a.stamp.arrivalMs) < orMax(b.stamp.arrivalMs); }

// Both photos must have an EXIF time, as it is read without a check; sortByCaptureOrder() passes
// only such photos.
bool takenBefore(const OrderItem& a, const OrderItem& b)
{
    if (*a.stamp.exifMs != *b.stamp.exifMs)
        return *a.stamp.exifMs < *b.stamp.exifMs;
    return arrivedBefore(a, b);
}

} // namespace

// Uses the first measure that both photos have and that differs: EXIF time, arrival, then counter.
// It answers for one pair and is no order for sorting: with A (EXIF 10, arrival 3), B (no EXIF,
// arrival 2) and C (EXIF 20, arrival 1), A comes before C, C before B and B before A.
bool ArrayExt::capturedBefore(const CaptureStamp& a, const CaptureStamp& b)
{
    if (a.exifMs && b.exifMs && *a.exifMs != *b.exifMs)
        return *a.exifMs < *b.exifMs;
    if (a.arrivalMs && b.arrivalMs && *a.arrivalMs != *b.arrivalMs)
        return *a.arrivalMs < *b.arrivalMs;
    if (a.counter && b.counter) {
        // Ranked as a set of two, so 9999 comes before 1.
        const std::vector<qint64> ranks = unwrappedCounters({a.counter, b.counter});
        return ranks[0] < ranks[1];
    }
    // Nothing tells them apart, so neither comes before the other.
    return false;
}

QStringList ArrayExt::sortByCaptureOrder(const QStringList& urls,
                                         const std::function<CaptureStamp(const QString&)>& stampOf)
{
    std::vector<OrderItem> items;
    items.reserve(static_cast<size_t>(urls.size()));
    // `stampOf` is called once for each listed photo, before any sorting.
    for (const QString& path : urls)
        items.push_back({path, orderingCameraName(path), stampOf(path)});
    // Every photo in arrival order first.
    sortWithCounterTies(items, arrivedBefore);
    // Then the photos with an EXIF time take the places those photos hold,
    // in the order of their EXIF times; the others keep their places.
    std::vector<size_t> places;
    // Arrival A (EXIF 30), B (no EXIF), C (EXIF 10): places 0 and 2 are noted, A and C are sorted
    // to C, A, and the result is C, B, A.
    std::vector<OrderItem> dated;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].stamp.exifMs) {
            places.push_back(i);
            // Leaves an emptied item behind; the last loop fills exactly these places again.
            dated.push_back(std::move(items[i]));
        }
    }
    sortWithCounterTies(dated, takenBefore);
    for (size_t i = 0; i < places.size(); ++i)
        items[places[i]] = std::move(dated[i]);
    QStringList sorted;
    sorted.reserve(urls.size());
    for (const OrderItem& item : items)
        sorted << item.path;
    return sorted;
}

QStringList ArrayExt::sortByCaptureOrder(const QStringList& urls)
{
    // Reads properties and file times from disk for each photo; the other form takes stamps the
    // caller already has.
    return sortByCaptureOrder(urls, &ArrayExt::captureStampOf);
}
