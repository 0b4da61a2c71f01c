/*
 * Forwards bookmark work to MyBookmarkDataKit, adapting its reference outputs to optional pointers
 * and keeping no state.
 */
#include "core/FolderBookmarks.h"

#include "utility/MyBookmarkDataKit.h"

namespace FolderBookmarks {

bool resolve(const QByteArray& data, QString* resolvedPath, bool* isStale)
{
    bool stale = false;
    const bool resolved = MyBookmarkDataKit::resolveAliasFromData(data, resolvedPath, stale);
    // Written even when resolving fails.
    if (isStale)
        *isStale = stale;
    return resolved;
}

bool isLocal(bool* local, const QByteArray& data)
{
    bool value = false;
    const bool recorded = MyBookmarkDataKit::isLocal(value, data);
    // Overwritten even on a false return, so check the result before trusting this value.
    if (local)
        *local = value;
    return recorded;
}

bool savePath(const QString& path, const QString& key) { return MyBookmarkDataKit::savePath(path, key); }

} // namespace FolderBookmarks
