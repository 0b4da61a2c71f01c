/*
 * Keeps the alias style of calls working on top of MyBookmarkDataKit, which makes and resolves the
 * actual records. savePath goes through aliasDataForPath, and the shorter resolveAliasFromData
 * forwards to the longer one without asking for a renewed record. Nothing is cached between calls.
 */
#include "utility/MyAliasKitOld.h"

#include "platform/LogLine.h"
#include "platform/UserDefaults.h"
#include "utility/MyBookmarkDataKit.h"

#include <QFileInfo>

std::optional<QByteArray> MyAliasKitOld::aliasDataForAliasHandle(const QByteArray* handle)
{
    if (handle == nullptr)
        return std::nullopt;
    return *handle;
}

std::optional<QByteArray> MyAliasKitOld::aliasDataForPath(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return MyBookmarkDataKit::bookmarkForURL(path);
}

bool MyAliasKitOld::resolveAliasFromData(const QByteArray& data, QString* resolvedPath, std::optional<QByteArray>* changedData)
{
    if (data.isEmpty())
        return false;
    bool isStale = false;
    QString path;
    if (!MyBookmarkDataKit::resolveAliasFromData(data, &path, isStale)) {
        LogLine::write(QStringLiteral("Inside MyAliasKitOld - FAILED in resolveAliasFromData:resolvedPath:changedData:..."));
        return false;
    }
    // A stale record has still resolved, so a failed renewal does not fail the call. changedData
    // is written only on a successful renewal; a caller should pass it in empty to see whether
    // there is something new to store.
    if (isStale && changedData != nullptr) {
        if (std::optional<QByteArray> renewed = MyBookmarkDataKit::bookmarkForURL(path))
            *changedData = std::move(renewed);
    }
    if (resolvedPath != nullptr)
        *resolvedPath = path;
    return true;
}

bool MyAliasKitOld::resolveAliasFromData(const QByteArray& data, QString* resolvedPath)
{
    return resolveAliasFromData(data, resolvedPath, nullptr);
}

void MyAliasKitOld::savePath(const QString& path, const QString& key)
{
    LogLine::write(QStringLiteral("Inside MyAliasKitOld => savePath:forKey:...withPath=[%1] forKey=[%2]").arg(path, key));
    const std::optional<QByteArray> data = aliasDataForPath(path);
    // Returning here leaves a record stored earlier under the key as it was.
    if (!data) {
        LogLine::write(QStringLiteral("Inside MyAliasKitOld => savePath:forKey:... aliasDataForPath returned NIL?????? "));
        return;
    }
    UserDefaults::standard().setObject(key, QVariant(*data));
}
