#pragma once
// File operations. No move or copy here ever replaces an existing file, except
// replaceItem(), and nothing half-written ever appears under a real name.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace FileManager {

// Moves (renames) src to dst; fails when dst exists. Within one file system
// renameat2(RENAME_NOREPLACE); across file systems a copy to a hidden
// temporary name in dst's folder, published without replacing, then the
// source removed. `error` receives a readable reason on failure.
bool moveItem(const QString& src, const QString& dst, QString* error = nullptr);
// Moves src to dst, atomically replacing a file at dst (never delete first).
bool replaceItem(const QString& src, const QString& dst, QString* error = nullptr);
// Copies a file (or a folder tree) to dst, keeping modification time and mode;
// fails when dst exists. Published under dst only when complete.
bool copyItem(const QString& src, const QString& dst, QString* error = nullptr);
// Moves an item to the user's Trash (the freedesktop.org Trash layout).
bool trashItem(const QString& path, QString* trashedPath = nullptr, QString* error = nullptr);
// Removes a file, or a folder with everything in it (links are removed, never followed).
bool removeItem(const QString& path, QString* error = nullptr);
bool createDirectory(const QString& path, bool withIntermediates, QString* error = nullptr);

bool fileExists(const QString& path, bool* isDirectory = nullptr);
// Birth time when the file system reports one not later than the
// modification time, else the modification time; none when the file is missing.
std::optional<QDateTime> creationDate(const QString& path);
std::optional<QDateTime> modificationDate(const QString& path);
bool setModificationDate(const QString& path, const QDateTime& date);
// Locked: the immutable attribute, or a missing owner write bit.
bool isLocked(const QString& path);
// Clears the locked state; true when the item is no longer locked. Never follows a link.
bool unlock(const QString& path);

// Writes `bytes` to `path` atomically: a hidden temporary file in the same
// folder, flushed to disk, then renamed over `path`. The mode of an existing
// file is kept (0644 for a new one). On failure `path` is left untouched.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// The cross-file-system path of moveItem(): a complete copy published under
// dst without replacing, then the source removed. Usable on one file system
// too (tests exercise it there).
bool moveItemByCopying(const QString& src, const QString& dst, QString* error = nullptr);

} // namespace FileManager
