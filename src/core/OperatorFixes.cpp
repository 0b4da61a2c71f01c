/*
 * Remembers the codes an operator gave to files and counts the codes held per folder, in one
 * process-wide table under one mutex. Paths are turned into keys outside the lock, so slow file
 * access does not hold up other threads. A fix is found by device and inode and then checked
 * against the photo's present name. A hold releases its counts when its last owner goes.
 */
#include "core/OperatorFixes.h"

#include "core/FileNameGrammar.h"
#include "platform/FileManager.h"

#include <QHash>

#include <memory>
#include <mutex>
#include <utility>

namespace OperatorFixes {

namespace {

// The most fixes remembered: a long day's fixes many times over. Past it the
// oldest is forgotten (its photo has long been filed).
constexpr qsizetype kMaxFixes = 50000;

struct Fix {
    QString code;
    // Rises with each fix recorded; the smallest is the oldest and goes first when the table is
    // full.
    quint64 order = 0;
};

struct Table {
    std::mutex mutex;
    QHash<std::pair<quint64, quint64>, Fix> fixes; // (device, inode) -> the operator's code
    quint64 nextOrder = 0;
    QHash<QString, QHash<QString, int>> heldCodes; // folder -> code -> holds
};

Table& table()
{
    static Table t;
    return t;
}

std::optional<std::pair<quint64, quint64>> fileKey(const QString& path)
{
    const std::optional<FileManager::FileIdentity> id = FileManager::fileIdentity(path);
    // Inode 0 is taken as no identity; otherwise unrelated files could share one key.
    if (!id || id->inode == 0)
        return std::nullopt;
    return std::make_pair(id->device, id->inode);
}

QString folderKey(const QString& folder)
{
    // A folder that cannot be resolved is keyed by its path as given.
    return FileManager::canonicalPath(folder).value_or(folder);
}

void forgetOldest(QHash<std::pair<quint64, quint64>, Fix>& fixes)
{
    // A scan of the whole table, which runs only for an insert that passes the limit.
    auto oldest = fixes.begin();
    for (auto it = fixes.begin(); it != fixes.end(); ++it)
        if (it->order < oldest->order)
            oldest = it;
    if (oldest != fixes.end())
        fixes.erase(oldest);
}

} // namespace

void fixed(const QString& path, const QString& code)
{
    const std::optional<std::pair<quint64, quint64>> key = fileKey(path);
    if (!key || code.isEmpty())
        return;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Fixing the same file again replaces its code and makes it the newest entry.
    t.fixes.insert(*key, Fix{code, t.nextOrder++});
    if (t.fixes.size() > kMaxFixes)
        forgetOldest(t.fixes);
}

std::optional<QString> keptCode(const QString& path)
{
    Table& t = table();
    {
        // With no fixes at all, the file is not even looked up.
        std::lock_guard lock(t.mutex);
        if (t.fixes.isEmpty())
            return std::nullopt;
    }
    const std::optional<std::pair<quint64, quint64>> key = fileKey(path);
    if (!key)
        return std::nullopt;
    std::optional<QString> code;
    {
        std::lock_guard lock(t.mutex);
        const auto it = t.fixes.constFind(*key);
        if (it != t.fixes.constEnd())
            code = it->code;
    }
    // The entry stays when the name no longer matches, so it counts again if the name regains the
    // code.
    if (!code || !FileNameGrammar::carriesCode(path, *code))
        return std::nullopt;
    return code;
}

PhotosInUse::Hold holdCodes(const QString& folder, const QStringList& codes)
{
    // Blank and repeated codes are dropped, so the release takes back exactly one count per code.
    auto held = std::make_shared<std::pair<QString, QStringList>>(folderKey(folder), QStringList());
    for (const QString& code : codes)
        if (!code.isEmpty() && !held->second.contains(code))
            held->second << code;
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        for (const QString& code : std::as_const(held->second))
            ++t.heldCodes[held->first][code];
    }
    // The deleter frees no memory itself: its captured `held` keeps the pair alive until the
    // counts are taken back.
    return PhotosInUse::Hold(std::shared_ptr<void>(held.get(), [held](void*) {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto folder = t.heldCodes.find(held->first);
        if (folder == t.heldCodes.end())
            return;
        for (const QString& code : std::as_const(held->second)) {
            auto it = folder->find(code);
            // Two holds on one code make 2; the first release leaves 1 and the code stays held,
            // the second removes it.
            if (it != folder->end() && --it.value() <= 0)
                folder->erase(it);
        }
        if (folder->isEmpty())
            t.heldCodes.erase(folder);
    }));
}

bool carriesHeldCode(const QString& path)
{
    Table& t = table();
    QStringList codes;
    {
        std::lock_guard lock(t.mutex);
        if (t.heldCodes.isEmpty())
            return false;
    }
    const QString folder = folderKey(FileNameGrammar::splitName(path).folder);
    {
        std::lock_guard lock(t.mutex);
        codes = t.heldCodes.value(folder).keys();
    }
    for (const QString& code : std::as_const(codes))
        if (FileNameGrammar::carriesCode(path, code))
            return true;
    return false;
}

void forgetAll()
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    // Held codes stay, as their holds are still alive and will release them.
    t.fixes.clear();
}

} // namespace OperatorFixes
