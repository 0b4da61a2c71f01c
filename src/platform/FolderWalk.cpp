/*
 * Lists a folder tree depth first and tells a visitor what kind of item stands at each path. A
 * folder's names are read in full, then the items are examined one by one, and the visitor's
 * answer decides whether the walk enters a folder. Errors go to a callback and cut off only the
 * branch they concern, because the result of the recursive call is not used.
 */
#include "platform/FolderWalk.h"

#include "platform/NativePath.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace FolderWalk {

namespace {

QString walkErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool walkFolder(const QString& folder, const std::function<bool(const Item&)>& visit,
                const std::function<void(const QString&, const QString&)>& onError)
{
    DIR* dir = ::opendir(NativePath::toNative(folder).constData());
    if (!dir) {
        onError(folder, walkErrnoText(errno));
        return false;
    }
    // Names are collected and the directory closed before the walk goes deeper, so nested folders
    // do not each keep a descriptor open.
    QStringList names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // ".", ".." and hidden items
        names << NativePath::fromNative(entry->d_name);
    }
    ::closedir(dir);
    // Keeps the root from doubling its slash: "/" gives "/a", while "/x" gives "/x/a".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString& name : names) {
        Item item;
        item.path = prefix + name;
        struct stat st {};
        // The status is that of a link itself, not of its target, so a link to a parent folder
        // cannot send the walk round in a circle.
        if (::lstat(NativePath::toNative(item.path).constData(), &st) != 0) {
            onError(item.path, walkErrnoText(errno));
            continue;
        }
        if (S_ISLNK(st.st_mode))
            item.kind = Kind::Link;
        else if (S_ISDIR(st.st_mode))
            item.kind = Kind::Folder;
        else if (S_ISREG(st.st_mode)) {
            item.kind = Kind::File;
            item.size = static_cast<qint64>(st.st_size);
        }
        if (visit(item) && item.kind == Kind::Folder)
            walkFolder(item.path, visit, onError);
    }
    return true;
}

} // namespace

bool walk(const QString& folder, const std::function<bool(const Item& item)>& visit,
          const std::function<void(const QString& path, const QString& error)>& onError)
{
    return walkFolder(folder, visit, onError);
}

} // namespace FolderWalk
