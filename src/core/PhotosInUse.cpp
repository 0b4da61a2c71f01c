/*
 * Counts, per resolved path, how many live holds cover a photo, in one table guarded by one mutex.
 * Taking a hold adds one for each listed path, and the end of the last copy of the returned object
 * takes the same amounts off, so a photo is free again at zero. Lookups resolve their path the
 * same way and answer for that moment only.
 */
#include "core/PhotosInUse.h"

#include "platform/FileManager.h"
#include "platform/LogLine.h"

#include <QHash>

#include <mutex>

namespace PhotosInUse {

namespace {

std::mutex gInUseMutex;
QHash<QString, int>& held()
{
    static QHash<QString, int> table;
    return table;
}

// The resolved path, or the path as given when it cannot be resolved (gone).
QString keyOf(const QString& path)
{
    return FileManager::canonicalPath(path).value_or(path);
}

} // namespace

Hold hold(const QStringList& paths)
{
    auto keys = std::make_shared<QStringList>();
    for (const QString& path : paths)
        *keys << keyOf(path);
    {
        std::lock_guard lock(gInUseMutex);
        for (const QString& key : std::as_const(*keys))
            ++held()[key];
    }
    // The deleter shares ownership of the key list, so release takes off exactly the keys counted,
    // even if a photo has since moved and would resolve differently.
    return Hold(std::shared_ptr<void>(keys.get(), [keys](void*) {
        std::lock_guard lock(gInUseMutex);
        for (const QString& key : std::as_const(*keys)) {
            auto it = held().find(key);
            if (it != held().end() && --it.value() <= 0)
                held().erase(it);
        }
    }));
}

bool isHeld(const QString& path)
{
    {
        std::lock_guard lock(gInUseMutex);
        if (held().isEmpty())
            return false;
    }
    const QString key = keyOf(path);
    std::lock_guard lock(gInUseMutex);
    return held().contains(key);
}

QStringList withoutHeld(const QStringList& paths, const QString& who)
{
    QStringList out;
    out.reserve(paths.size());
    for (const QString& path : paths) {
        if (isHeld(path)) {
            LogLine::writeFor(who, QStringLiteral("withoutHeld"),
                           QStringLiteral("....open in the reassign sheet, left where it is: ") + path);
            continue;
        }
        out << path;
    }
    return out;
}

} // namespace PhotosInUse
