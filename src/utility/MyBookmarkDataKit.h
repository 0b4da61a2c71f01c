#pragma once
// Folder paths kept as bookmark data in the preferences store, so that a folder
// is found again after it was renamed, and the volume facts recorded with it.
// Used through class methods; it has no state. Failures are false or none plus
// a line on standard error. An instance offers two of the lookups as instance
// methods as well (they log that they were called, then do what the class
// methods do) and logs its own destruction.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class MyBookmarkDataKit {
public:
    MyBookmarkDataKit() = default;
    MyBookmarkDataKit(const MyBookmarkDataKit&) = default;
    MyBookmarkDataKit& operator=(const MyBookmarkDataKit&) = default;
    // Logs "Inside MyBookmarkDataKit => dealloc...".
    ~MyBookmarkDataKit();

    // resourceKeys -- the names of the 16 resource values stored in bookmark data.
    static QStringList resourceKeys();
    // bookmarkForURL: -- bookmark data for the item at `path`; none when it
    // cannot be made (nothing there).
    static std::optional<QByteArray> bookmarkForURL(const QString& path);
    // urlForBookmark:isStale: -- the path the data resolves to, or none;
    // `isStale` says whether new bookmark data should be made.
    static std::optional<QString> urlForBookmark(const QByteArray& data, bool& isStale);
    // resolveAliasFromData:resolvedPath:isStale: -- true and the resolved path
    // (when `resolvedPath` is given) when the data resolves to a path outside
    // every trash folder; `resolvedPath` is left untouched otherwise.
    static bool resolveAliasFromData(const QByteArray& data, QString* resolvedPath, bool& isStale);
    // savePath:forKey: -- stores fresh bookmark data for `path` under `key` in
    // the standard preferences store. False (nothing stored) for an empty path
    // or when no bookmark can be made.
    static bool savePath(const QString& path, const QString& key);
    // isLocal:fromData: -- the recorded volume-is-local value, without resolving.
    static bool isLocal(bool& isLocal, const QByteArray& data);
    // isSMB:fromData: / isAFP:fromData: -- whether the recorded remount URL has
    // the scheme "smb" / "afp" (any case). True whenever a remount URL is recorded.
    static bool isSMB(bool& isSMB, const QByteArray& data);
    static bool isAFP(bool& isAFP, const QByteArray& data);
    // getResourceObjectForKey:fromBookmarkData: -- one recorded resource value,
    // invalid when absent.
    static QVariant getResourceObjectForKey(const QString& key, const QByteArray& data);

    // Instance method urlForBookmark:isStale: -- logs "...instance method",
    // then urlForBookmark(); none also when anything throws on the way.
    std::optional<QString> urlForBookmarkIsStale(const QByteArray& data, bool& isStale) const;
    // Instance method resolveAliasFromData:resolvedPath:isStale: -- logs
    // "...instance method", then resolveAliasFromData().
    bool resolveAliasFromDataResolvedPathIsStale(const QByteArray& data, QString* resolvedPath,
                                                 bool& isStale) const;
};
