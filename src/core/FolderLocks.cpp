#include "core/FolderLocks.h"

#include "platform/FileManager.h"
#include "platform/Paths.h"

#include <QDir>

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// One table per kind of lock: the folder keys held now.
struct HeldKeys {
    std::mutex mutex;
    std::condition_variable released;
    std::set<QString> held;
};

HeldKeys& renameTable()
{
    static HeldKeys table;
    return table;
}

HeldKeys& runTable()
{
    static HeldKeys table;
    return table;
}

FolderLocks::Guard take(HeldKeys& table, const QString& key, bool wait)
{
    std::unique_lock lock(table.mutex);
    if (wait)
        table.released.wait(lock, [&] { return !table.held.contains(key); });
    else if (table.held.contains(key))
        return {};
    table.held.insert(key);
    HeldKeys* owner = &table;
    // The pointer only marks the guard as holding; the deleter releases the key.
    return FolderLocks::Guard(std::shared_ptr<void>(static_cast<void*>(owner), [owner, key](void*) {
        {
            std::lock_guard unlock(owner->mutex);
            owner->held.erase(key);
        }
        owner->released.notify_all();
    }));
}

} // namespace

namespace FolderLocks {

QString folderKey(const QString& folderPath)
{
    const QString spelt = QDir::cleanPath(QDir(Paths::expandTilde(folderPath)).absolutePath());
    // A folder reached through a link is the folder the link leads to: both
    // spellings must share one lock, or a drop and a run would rename in the
    // same folder at once. A folder that does not exist (yet) keeps its
    // spelling.
    return FileManager::canonicalPath(spelt).value_or(spelt);
}

Guard lockRenames(const QString& folderPath)
{
    return take(renameTable(), folderKey(folderPath), true);
}

Guard tryLockRenames(const QString& folderPath)
{
    return take(renameTable(), folderKey(folderPath), false);
}

Guard claimRun(const QString& folderPath)
{
    return take(runTable(), folderKey(folderPath), false);
}

} // namespace FolderLocks
