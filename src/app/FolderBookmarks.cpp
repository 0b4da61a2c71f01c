#include "app/FolderBookmarks.h"

#if __has_include("utility/MyBookmarkDataKit.h")
#include "utility/MyBookmarkDataKit.h"
#define PW_HAVE_BOOKMARK_KIT 1
#endif

namespace FolderBookmarks {

#ifdef PW_HAVE_BOOKMARK_KIT
bool resolve(const QByteArray& data, QString* resolvedPath, bool* isStale)
{
    // The kit fills a plain bool, so callers may pass null for isStale; the flag is copied out
    // even when resolving fails.
    bool stale = false;
    const bool resolved = MyBookmarkDataKit::resolveAliasFromData(data, resolvedPath, stale);
    if (isStale)
        *isStale = stale;
    return resolved;
}

bool isLocal(bool* local, const QByteArray& data)
{
    bool value = false;
    const bool recorded = MyBookmarkDataKit::isLocal(value, data);
    if (local)
        *local = value;
    return recorded;
}

bool savePath(const QString& path, const QString& key) { return MyBookmarkDataKit::savePath(path, key); }
#else
// The bookmark store is not built yet: nothing resolves and nothing is made.
bool resolve(const QByteArray&, QString*, bool* isStale)
{
    // Written despite the failure, so the caller's flag is never left unset; resolvedPath is not
    // touched.
    if (isStale)
        *isStale = false;
    return false;
}

bool isLocal(bool* local, const QByteArray&)
{
    if (local)
        *local = false;
    return false;
}

bool savePath(const QString&, const QString&) { return false; }
#endif

} // namespace FolderBookmarks
