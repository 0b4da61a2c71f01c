#pragma once
// The bookmark operations that folder validation needs, in one place.
#include <QByteArray>
#include <QString>

namespace FolderBookmarks {

// Resolves bookmark data; false when it does not resolve or resolves into a
// trash folder. `resolvedPath` may be null; `isStale` is required.
bool resolve(const QByteArray& data, QString* resolvedPath, bool* isStale);
// The volume-is-local value recorded in the data, without resolving it;
// false when the data records none.
bool isLocal(bool* local, const QByteArray& data);
// Makes bookmark data for `path` and stores it in the standard preferences
// store under `key`; false (nothing stored) when no bookmark can be made.
bool savePath(const QString& path, const QString& key);

} // namespace FolderBookmarks
