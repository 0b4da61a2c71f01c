#pragma once
// The older form of folder records: alias data for a path, kept in the
// preferences store. On this system an alias record is the same bookmark
// record that MyBookmarkDataKit makes (device, inode, birth time, mount point,
// volume identity), so alias data and bookmark data resolve alike.
#include <QByteArray>
#include <QString>

#include <optional>

class MyAliasKitOld {
public:
    // aliasDataForAliasHandle: -- the bytes of a record; none for a null one.
    static std::optional<QByteArray> aliasDataForAliasHandle(const QByteArray* handle);
    // aliasDataForPath: -- a record of the item at `path`; none for an empty
    // path, an item that does not exist, or when no record can be made.
    static std::optional<QByteArray> aliasDataForPath(const QString& path);
    // resolveAliasFromData:resolvedPath:changedData: -- true when `data`
    // resolves; the path goes to `resolvedPath` and, when the record had to be
    // renewed (the item was moved or renamed), the renewed record to
    // `changedData`. Failures are logged.
    static bool resolveAliasFromData(const QByteArray& data, QString* resolvedPath, std::optional<QByteArray>* changedData);
    // resolveAliasFromData:resolvedPath:
    static bool resolveAliasFromData(const QByteArray& data, QString* resolvedPath);
    // savePath:forKey: -- stores aliasDataForPath(path) under `key` in the
    // standard preferences store; logs when there is none.
    static void savePath(const QString& path, const QString& key);
};
