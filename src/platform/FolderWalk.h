#pragma once
// A walk over the items below a folder: hidden items skipped, links never
// followed, a folder visited before its contents, entries in file-system order.
#include <QString>

#include <functional>

namespace FolderWalk {

enum class Kind { File, Folder, Link, Other };

struct Item {
    QString path;
    Kind kind = Kind::Other;
    qint64 size = 0; // bytes of a regular file
};

// Calls `visit` for each item; its answer decides whether the walk descends
// into a folder. A folder that cannot be read, or an item that vanished during
// the walk, is handed to `onError` with the reason, and the walk goes on.
// False when `folder` itself cannot be read.
bool walk(const QString& folder, const std::function<bool(const Item& item)>& visit,
          const std::function<void(const QString& path, const QString& error)>& onError);

} // namespace FolderWalk
