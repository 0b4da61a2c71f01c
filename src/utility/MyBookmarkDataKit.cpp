/*
 * Makes, resolves and stores bookmark records, and reads the volume facts recorded in them.
 * Lookups run in layers: urlForBookmark resolves the bytes and reports staleness,
 * resolveAliasFromData adds the refusal of trash folders, and the instance methods wrap these two.
 * The volume queries take another path, reading recorded values straight from the bytes. Stale
 * data is only reported, so the caller has to make a new record with bookmarkForURL and store it.
 */
#include "utility/MyBookmarkDataKit.h"

#include "platform/BookmarkData.h"
#include "platform/LogLine.h"
#include "platform/UserDefaults.h"

#include <QUrl>

namespace {

const QString kClass = QStringLiteral("MyBookmarkDataKit");

QString prefix(const char* method)
{
    return kClass + QStringLiteral("->") + QLatin1String(method);
}

// The return value and the flag answer different questions: the return says whether a remount URL
// is recorded, the flag whether its scheme matches. For a recorded smb URL, isSMB and isAFP both
// return true, but only isSMB sets its flag.
bool schemeIs(bool& flag, const QByteArray& data, const QString& scheme)
{
    flag = false;
    const QVariant v = BookmarkData::resourceValues(data).value(BookmarkData::kVolumeURLForRemountingKey);
    // A missing key yields an invalid QVariant, which fails this type test just as a value of
    // another type does.
    if (v.typeId() != QMetaType::QUrl)
        return false;
    flag = v.toUrl().scheme().compare(scheme, Qt::CaseInsensitive) == 0;
    return true;
}

} // namespace

QStringList MyBookmarkDataKit::resourceKeys()
{
    using namespace BookmarkData;
    return {kVolumeIsLocalKey,        kVolumeIsInternalKey,
            kVolumeIsEjectableKey,    kVolumeIsAutomountedKey,
            kVolumeIsReadOnlyKey,     kVolumeIsRemovableKey,
            kIsMountTriggerKey,       kVolumeIdentifierKey,
            kVolumeLocalizedFormatDescriptionKey, kVolumeLocalizedNameKey,
            kVolumeURLForRemountingKey, kVolumeURLKey,
            kParentDirectoryURLKey,   kIsDirectoryKey,
            kNameKey,                 kLocalizedNameKey};
}

std::optional<QByteArray> MyBookmarkDataKit::bookmarkForURL(const QString& path)
{
    QString error;
    std::optional<QByteArray> data = BookmarkData::create(path, &error);
    if (!data) {
        LogLine::write(prefix("bookmarkForURL") + QStringLiteral("...WHAT - FAILED to create bookmark ?????"));
        return std::nullopt;
    }
    return data;
}

std::optional<QString> MyBookmarkDataKit::urlForBookmark(const QByteArray& data, bool& isStale)
{
    // Cleared first so that a failed lookup never leaves the caller's old value standing.
    isStale = false;
    QString error;
    const std::optional<BookmarkData::Resolution> r = BookmarkData::resolve(data, &error);
    if (!r) {
        LogLine::write(prefix("urlForBookmark") + QStringLiteral("...bookmarkURL[(null)]\n==> ERROR occurred = ")
                       + error);
        return std::nullopt;
    }
    // Stale data still gives a usable path; the flag only asks the caller to make a new record.
    isStale = r->stale;
    if (isStale)
        LogLine::write(prefix("urlForBookmark")
                       + QStringLiteral("...Bookmarkdata is stale - so we need to create new bookmarkdata..."));
    return r->path;
}

// The flag has meaning only when this returns true: a path refused for lying in a trash folder
// returns false but leaves isStale as the lookup set it.
bool MyBookmarkDataKit::resolveAliasFromData(const QByteArray& data, QString* resolvedPath, bool& isStale)
{
    LogLine::write(QStringLiteral("Inside ") + kClass + QStringLiteral(" => resolveAliasFromData...class method"));
    isStale = false;
    const std::optional<QString> path = urlForBookmark(data, isStale);
    if (!path) {
        isStale = false;
        LogLine::write(prefix("resolveAliasFromData") + QStringLiteral("...Unable to resolve as bookmark data...."));
        return false;
    }
    // The platform record already refuses trash folders; the check stays here
    // too so that no caller ever gets a path inside one.
    if (BookmarkData::isInTrash(*path))
        return false;
    // A caller that only wants to know whether the data resolves may pass null.
    if (resolvedPath)
        *resolvedPath = *path;
    return true;
}

bool MyBookmarkDataKit::savePath(const QString& path, const QString& key)
{
    // A missing path or key shows as "(null)", as it always has in this line.
    const auto shown = [](const QString& text) { return text.isNull() ? QStringLiteral("(null)") : text; };
    LogLine::write(QStringLiteral("Inside ") + kClass + QStringLiteral(" => savePath...as BookmarkData withPath=[")
                   + shown(path) + QStringLiteral("] forKey=[") + shown(key) + QStringLiteral("]"));
    if (path.isEmpty()) {
        LogLine::write(QStringLiteral("path is NIL??????...."));
        return false;
    }
    // The record is made before the store is touched, so a failure leaves an earlier value under
    // the key intact.
    const std::optional<QByteArray> data = bookmarkForURL(path);
    if (!data) {
        LogLine::write(prefix("savePath") + QStringLiteral("...WHAT - UNABLE to create bookmarkdata from url ?????"));
        return false;
    }
    UserDefaults::standard().setObject(key, *data);
    return true;
}

bool MyBookmarkDataKit::isLocal(bool& isLocal, const QByteArray& data)
{
    isLocal = false;
    const QVariant v = BookmarkData::resourceValues(data).value(BookmarkData::kVolumeIsLocalKey);
    // Without the type test a missing value would read as false and look like a recorded "not
    // local"; the return value keeps the two apart.
    if (v.typeId() != QMetaType::Bool)
        return false;
    isLocal = v.toBool();
    return true;
}

bool MyBookmarkDataKit::isSMB(bool& isSMB, const QByteArray& data)
{
    return schemeIs(isSMB, data, QStringLiteral("smb"));
}

bool MyBookmarkDataKit::isAFP(bool& isAFP, const QByteArray& data)
{
    return schemeIs(isAFP, data, QStringLiteral("afp"));
}

QVariant MyBookmarkDataKit::getResourceObjectForKey(const QString& key, const QByteArray& data)
{
    return BookmarkData::resourceValues(data).value(key);
}

// ---------------------------------------------------------------------------

MyBookmarkDataKit::~MyBookmarkDataKit()
{
    // Copies are allowed, and each copy logs its own end, so one original may be followed by
    // several of these lines.
    LogLine::write(QStringLiteral("Inside ") + kClass + QStringLiteral(" => dealloc..."));
}

std::optional<QString> MyBookmarkDataKit::urlForBookmarkIsStale(const QByteArray& data, bool& isStale) const
{
    // The catch covers the logging as well as the lookup, so no exception reaches the caller.
    try {
        LogLine::write(QStringLiteral("Inside ") + kClass + QStringLiteral(" => urlForBookmark...instance method"));
        return urlForBookmark(data, isStale);
    } catch (...) {
        return std::nullopt;
    }
}

bool MyBookmarkDataKit::resolveAliasFromDataResolvedPathIsStale(const QByteArray& data, QString* resolvedPath,
                                                                bool& isStale) const
{
    LogLine::write(QStringLiteral("Inside ") + kClass + QStringLiteral(" => resolveAliasFromData...instance method"));
    // Unlike urlForBookmarkIsStale, this wrapper catches nothing, so an exception from the lookup
    // passes on to the caller.
    return resolveAliasFromData(data, resolvedPath, isStale);
}
