#pragma once
// File operations. No move or copy here ever replaces an existing file, except
// replaceItem() one that holds the same bytes, and nothing half-written ever
// appears under a real name.
//
// Paths are QStrings mapped to and from the file system's bytes by
// NativePath (platform/NativePath.h), which keeps names that are not valid
// UTF-8: a path read from contentsOfDirectory() names the same file when it
// comes back here. Every file operation on a photo path goes through these
// functions (or NativePath), never through QFile::encodeName().
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace FileManager {

// Moves (renames) src to dst; fails when dst exists. Within one file system
// renameat2(RENAME_NOREPLACE); across file systems a copy to a hidden
// temporary name in dst's folder, published without replacing, then the
// source removed. `error` receives a readable reason on failure.
bool moveItem(const QString& src, const QString& dst, QString* error = nullptr);
// Moves src to dst, replacing a file at dst only when it holds the same bytes
// (atomically: never delete first); a file with other bytes at dst (under
// that name in any letter case, on a file system that ignores case) makes it
// fail, and so does dst being src itself. Without a file at dst it is
// moveItem(). Across file systems a source that cannot be removed is refused
// before anything is copied, and one whose removal still fails stays whole
// while dst holds the bytes it held before.
bool replaceItem(const QString& src, const QString& dst, QString* error = nullptr);
// Whether two regular files (links followed) hold the same bytes; false when
// either is missing, is not a regular file or cannot be read.
bool sameContents(const QString& a, const QString& b);
// Copies a file (or a folder tree) to dst, keeping modification time and mode;
// fails when dst exists. Published under dst only when complete.
bool copyItem(const QString& src, const QString& dst, QString* error = nullptr);
// copyItem() that tells when the copy's file comes into being (its birth
// time): `created` is called on the calling thread once the file that will
// become dst is made, before its bytes are copied. A caller that makes its
// copies side by side can so make their files in an order of its own.
bool copyItem(const QString& src, const QString& dst, QString* error, const std::function<void()>& created);
// Moves an item to the user's Trash (the freedesktop.org Trash layout). The
// Trash is our own rather than QFile::moveToTrash(): with a missing data
// folder Qt 6.4 makes the Trash under the working directory, and it does not
// keep names that are not UTF-8. An item that cannot be removed from its
// folder (a read-only card, a locked folder) fails once and leaves no copy
// in the Trash.
bool trashItem(const QString& path, QString* trashedPath = nullptr, QString* error = nullptr);
// Removes a file, or a folder with everything in it (links are removed, never followed).
bool removeItem(const QString& path, QString* error = nullptr);
bool createDirectory(const QString& path, bool withIntermediates, QString* error = nullptr);
// Whether a new file can be made in `folder` now: a hidden file is made
// there (never over anything) and removed again at once. Permissions, a
// read-only mount, an immutable folder or a missing one all answer false,
// with the system's reason (e.g. "Permission denied") in `why`.
bool canCreateFilesIn(const QString& folder, QString* why = nullptr);
// Whether `folder` (links followed) is a folder this process may list and
// enter now.
bool canListFolder(const QString& folder);

bool fileExists(const QString& path, bool* isDirectory = nullptr);
// Birth time when the file system reports one not later than the
// modification time, else the modification time; none when the file is missing.
std::optional<QDateTime> creationDate(const QString& path);
// The moment the file came into being in its file system (its birth time):
// a rename within the file system keeps it, and a touch or a rewrite of the
// bytes never changes it. None when the file is missing or the file system
// keeps no birth time.
std::optional<QDateTime> birthDate(const QString& path);
std::optional<QDateTime> modificationDate(const QString& path);
bool setModificationDate(const QString& path, const QDateTime& date);
// Locked: the immutable attribute, or a missing owner write bit.
bool isLocked(const QString& path);
// Whether the owner's write permission is set on the item itself (links
// not followed); false when it is missing. A cheaper half of isLocked(), for
// items that cannot carry the immutable attribute (a copy just made here).
bool ownerMayWrite(const QString& path);
// Clears the locked state; true when the item is no longer locked. Never follows a link.
bool unlock(const QString& path);

// Writes `bytes` to `path` atomically: a hidden temporary file in the same
// folder, flushed to disk, then renamed over `path`. The mode of an existing
// file is kept (0644 for a new one). On failure `path` is left untouched.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// The cross-file-system path of moveItem(): a complete copy published under
// dst without replacing, then the source removed. Usable on one file system
// too (tests exercise it there). A source whose folder cannot be written is
// refused before anything is copied; a file or link that still cannot be
// removed has its copy taken back, so a failed move leaves no copy. Only a
// folder that lost part of its contents keeps its (whole) copy.
bool moveItemByCopying(const QString& src, const QString& dst, QString* error = nullptr);

// Removes the hidden partial copies (".pwtmp-" and six letters or digits,
// the names every copy, move and atomic write here uses for its temporary
// item) that an interrupted run left in `folder`; nothing else is touched,
// and a folder in which this process is writing such an item right now is
// left alone. Returns how many were removed; each is a log line.
int removeStaleTemporaries(const QString& folder);

// The names in a folder, hidden ones included ("." and ".." left out), in
// file-system order; none when the folder cannot be read.
std::optional<QStringList> contentsOfDirectory(const QString& folder, QString* error = nullptr);

enum class ItemKind { Missing, File, Folder, Link, Other };
// What lies at `path`, links not followed; `err` receives the reason when Missing.
ItemKind itemKind(const QString& path, int* err = nullptr);
// The size of the item itself (a link's own size); none when it is missing.
std::optional<qint64> fileSize(const QString& path);
// Last access and last status change (links followed); none when missing.
std::optional<QDateTime> accessDate(const QString& path);
std::optional<QDateTime> statusChangeDate(const QString& path);
// The path with every link and "." or ".." resolved; none when it does not exist.
std::optional<QString> canonicalPath(const QString& path);

// Opens `path` (flags of open(2), O_CREAT allowed, O_TRUNC not: truncate with
// ftruncate once the file is accepted) only when it is a regular file owned
// by the user: never through a link (O_NOFOLLOW), never waiting on a FIFO
// (O_NONBLOCK, cleared again once the file is accepted). Returns the
// descriptor, or -1 with `why` saying in a few words why not ("it is a link",
// "it is not a regular file", "it belongs to another user", or the system's reason).
int openOwnRegularFile(const QString& path, int flags, unsigned mode, QString* why = nullptr);

// A regular file (links followed) at `path`; false for folders, FIFOs,
// sockets and devices, which a photo reader must never open.
bool isRegularFile(const QString& path);
// The file at `path` opened for reading (links followed, never waiting on a
// FIFO), for readers that take a device (QImageReader) rather than a name;
// null when it is not a regular file or cannot be opened.
std::unique_ptr<QFile> openForReading(const QString& path);

// A name under which a library that takes a file name (rather than a device)
// opens the very file `file` holds open, whatever its path holds meanwhile.
std::string openFileName(const QFile& file);

// Rewrites the regular file at `path` (a link is refused) in place: its bytes
// are copied to a hidden file beside it, `edit` changes that copy, given its
// name in the file system's bytes, and says why when it cannot; the copy then
// takes the file's mode and times, goes to disk and replaces the file. The
// file is left as it was, and `error` says why, when it is locked (no owner
// write bit) or not writable, holds more than `maxBytes`, cannot be read
// whole, was renamed or changed while it was rewritten, or any step fails;
// the hidden copy is then removed.
bool rewriteInPlace(const QString& path, qint64 maxBytes,
                    const std::function<std::optional<QString>(const QByteArray& copyName)>& edit,
                    QString* error = nullptr);

// The whole content of the regular file at `path` (links followed), read
// without waiting on a FIFO and never from a device; none with `why` saying
// why when it is something else, is missing or holds more than `maxBytes`.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* why = nullptr);
// Where writing to `path` lands: `path` itself, or the file a link at `path`
// (or a chain of links) finally names, missing or not. None for a chain that
// does not end within 40 links.
std::optional<QString> linkTarget(const QString& path);

// Makes `path` a folder only its owner can use: created with mode 0700 when
// missing (its parents too when `withIntermediates`); refused when it is a
// link, not a folder or owned by someone else; an own folder with a wider
// mode is narrowed to 0700.
bool makePrivateFolder(const QString& path, bool withIntermediates, QString* error = nullptr);

// What tells one file from another at a path: its device and inode, size and
// modification time (links not followed).
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;
    // The same file: the same device and inode, or (where a file system does
    // not keep inodes, as FUSE may not) the same size and modification time.
    bool sameFileAs(const FileIdentity& other) const
    {
        return (device == other.device && inode == other.inode)
            || (size == other.size && modifiedNanoseconds == other.modifiedNanoseconds);
    }
};
// None when nothing is at the path. A link is the link itself unless
// `followLinks` is set.
std::optional<FileIdentity> fileIdentity(const QString& path, bool followLinks = false);

// While one lives on a thread, the copies, moves and trashing of that thread skip their
// per-file flush to disk (file data and folder entries); the caller makes the
// whole batch durable with one syncFileSystem() of each file system written.
// Not for FUSE file systems, whose sync of the whole file system may do nothing.
class DeferredFlush {
public:
    DeferredFlush();
    ~DeferredFlush();
    DeferredFlush(const DeferredFlush&) = delete;
    DeferredFlush& operator=(const DeferredFlush&) = delete;
};
// Whether a DeferredFlush lives on the calling thread.
bool flushesAreDeferred();
// Writes everything pending on the file system that holds `path` to disk (syncfs).
bool syncFileSystem(const QString& path, QString* error = nullptr);

} // namespace FileManager
