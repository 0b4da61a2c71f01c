/*
 * Keeps, per folder, the names of photos that wait for their card codes. A name enters through
 * arrived() and leaves through applied(), or through waiting() once its file is gone; one mutex
 * guards the table, and a folder whose set runs empty is dropped.
 */
#include "core/PendingCodes.h"

#include "core/FolderLocks.h"
#include "platform/FileManager.h"

#include <QHash>

#include <mutex>

namespace {

struct Table {
    std::mutex mutex;
    QHash<QString, QSet<QString>> names; // folder key -> names waiting
};

Table& table()
{
    static Table t;
    return t;
}

QString nameOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

} // namespace

namespace PendingCodes {

void arrived(const QString& folder, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const QString key = FolderLocks::folderKey(folder);
    Table& t = table();
    std::lock_guard lock(t.mutex);
    QSet<QString>& names = t.names[key];
    for (const QString& path : paths)
        names.insert(nameOf(path));
}

void applied(const QString& folder, const QStringList& listed)
{
    const QString key = FolderLocks::folderKey(folder);
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.names.find(key);
    if (it == t.names.end())
        return;
    // Matching is by name alone, so a path listed after its rename would leave the old name
    // waiting.
    for (const QString& path : listed)
        it->remove(nameOf(path));
    if (it->isEmpty())
        t.names.erase(it);
}

QSet<QString> waiting(const QString& folder)
{
    const QString key = FolderLocks::folderKey(folder);
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.names.find(key);
    if (it == t.names.end())
        return {};
    // These file checks run under the mutex, so arrived() and applied() wait meanwhile.
    for (auto name = it->begin(); name != it->end();) {
        if (FileManager::itemKind(key + QLatin1Char('/') + *name) == FileManager::ItemKind::Missing)
            name = it->erase(name);
        else
            ++name;
    }
    // Copied first, because erasing the folder's entry destroys the set.
    const QSet<QString> out = *it;
    if (it->isEmpty())
        t.names.erase(it);
    return out;
}

} // namespace PendingCodes
