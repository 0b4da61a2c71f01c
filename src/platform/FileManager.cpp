#include "platform/FileManager.h"

#include "platform/FileManagerInternal.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"
#include "platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

QByteArray enc(const QString& path) { return NativePath::toNative(path); }

// Set while a FileManager::DeferredFlush lives on this thread: copies and
// renames then leave their data and names to one later file-system sync.
thread_local int tDeferredFlush = 0;

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool failErrno(QString* error, const QString& what, int err)
{
    return fail(error, QStringLiteral("%1: %2").arg(what, qt_error_string(err)));
}

QString q(const QString& path) { return QStringLiteral("\u201C%1\u201D").arg(path); }

// Splits a path into its folder and last component.
QString folderOf(const QString& path)
{
    const QString dir = QFileInfo(path).path();
    return dir.isEmpty() ? QStringLiteral(".") : dir;
}

void syncFolder(const QString& folder)
{
    if (tDeferredFlush > 0)
        return;
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int renameNoReplaceRaw(const char* src, const char* dst)
{
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
#else
    (void)src;
    (void)dst;
    return ENOSYS;
#endif
}

int renameNoReplaceFallback(const char* src, const char* dst)
{
    struct stat st {};
    if (::lstat(src, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(src, dst) == 0) {
            ::unlink(src);
            return 0;
        }
        const int linkErr = errno;
        if (linkErr != EPERM && linkErr != EOPNOTSUPP && linkErr != EMLINK)
            return linkErr;
    }
    // Neither exists here (a folder, or no hard links): check, then rename.
    struct stat dstSt {};
    if (::lstat(dst, &dstSt) == 0)
        return EEXIST;
    if (::rename(src, dst) != 0)
        return errno;
    return 0;
}

// Publishes `src` under `dst` without ever replacing an existing `dst`.
// Returns 0 or an errno value (EEXIST when dst is taken, EXDEV across file systems).
int renameNoReplace(const char* src, const char* dst)
{
    const int err = renameNoReplaceRaw(src, dst);
    if (err != EINVAL && err != ENOSYS)
        return err;
    // The file system does not know RENAME_NOREPLACE.
    return renameNoReplaceFallback(src, dst);
}

// A unique hidden name in `folder` for a temporary item. The item's own name
// is left out: the folder's file system may refuse it (exFAT refuses "?" and
// ":") or find it too long with the suffix, and the temporary item would then
// fail for a reason that is not the real one.
QByteArray hiddenTemplate(const QString& folder) { return enc(folder + QStringLiteral("/.pwtmp-XXXXXX")); }

// The folders (by device and inode) in which this process is writing a hidden
// temporary item right now, with how many: a sweep of stale temporaries
// leaves such a folder alone.
std::mutex gTemporariesMutex;
std::map<std::pair<dev_t, ino_t>, int> gTemporariesInFlight;

std::optional<std::pair<dev_t, ino_t>> folderKey(const QString& folder)
{
    struct stat st {};
    if (::stat(enc(folder).constData(), &st) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// Marks `folder` as holding a hidden temporary item of this process while it lives.
class TemporaryInFlight {
public:
    explicit TemporaryInFlight(const QString& folder) : key_(folderKey(folder))
    {
        if (key_) {
            std::lock_guard lock(gTemporariesMutex);
            ++gTemporariesInFlight[*key_];
        }
    }
    ~TemporaryInFlight()
    {
        if (key_) {
            std::lock_guard lock(gTemporariesMutex);
            if (--gTemporariesInFlight[*key_] <= 0)
                gTemporariesInFlight.erase(*key_);
        }
    }
    TemporaryInFlight(const TemporaryInFlight&) = delete;
    TemporaryInFlight& operator=(const TemporaryInFlight&) = delete;

private:
    std::optional<std::pair<dev_t, ino_t>> key_;
};

// Whether `name` is one of our hidden temporary names: ".pwtmp-" and six
// letters or digits, as hiddenTemplate() makes them.
bool isTemporaryName(const char* name)
{
    static constexpr char kPrefix[] = ".pwtmp-";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    if (std::strncmp(name, kPrefix, kPrefixLength) != 0 || std::strlen(name) != kPrefixLength + 6)
        return false;
    for (size_t i = kPrefixLength; i < kPrefixLength + 6; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Whether a failed chmod or time change only says that the file system does
// not keep modes or times (FAT through FUSE answers "Function not
// implemented"), or that we may not set them: the copy stands without them.
bool attributeRefused(int err) { return err == ENOSYS || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP; }

// Sets mode and times of a copy, as far as its file system lets us. False
// only for a failure other than a refusal; a refusal is a log line.
bool copyModeAndTimes(int fd, const QString& src, const struct stat& st, int* err)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const std::pair<const char*, int> results[] = {
        {"its permissions", ::fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno},
        {"its modification time", ::futimens(fd, times) == 0 ? 0 : errno},
    };
    for (const auto& [what, result] : results) {
        if (result == 0)
            continue;
        if (!attributeRefused(result)) {
            *err = result;
            return false;
        }
        LogLine::write(QStringLiteral("The copy of %1 keeps its bytes but not %2: %3")
                           .arg(q(src), QLatin1String(what), qt_error_string(result)));
    }
    return true;
}

// Whether a rename of `src` to `dst` that failed with `err` failed because
// the file system of dst's folder refuses the name: exFAT and FAT refuse "?",
// ":" and bytes that are not UTF-8, and answer ENOENT, EINVAL or EILSEQ
// although the source and the folder are there.
bool nameRefused(const QString& src, const QString& dst, int err)
{
    if (err == EINVAL || err == EILSEQ || err == ENAMETOOLONG)
        return true;
    struct stat st { };
    return err == ENOENT && ::lstat(enc(src).constData(), &st) == 0 && ::stat(enc(folderOf(dst)).constData(), &st) == 0
        && S_ISDIR(st.st_mode);
}

// The reason a rename of `src` to `dst` failed with `err`, for a message
// that begins with `what`.
QString renameFailure(const QString& what, const QString& src, const QString& dst, int err)
{
    if (nameRefused(src, dst, err))
        return QStringLiteral("%1: the file system of its folder does not accept the name %2 (%3)")
            .arg(what, q(QFileInfo(dst).fileName()), qt_error_string(err));
    return QStringLiteral("%1: %2").arg(what, qt_error_string(err));
}

// Copies `in` to `out`. `expectedSize` is the size the source had when it
// was looked at: once that much is copied the copy stops without asking
// for more (the caller checks afterwards that the source did not change).
bool copyFileContents(int in, int out, off_t expectedSize)
{
    off_t copied = 0;
    for (;;) {
        if (expectedSize > 0 && copied >= expectedSize)
            return true;
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n > 0) {
            copied += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        break;
    }
    // copy_file_range is not available between these files: plain reads and writes.
    if (::lseek(in, 0, SEEK_SET) < 0 || ::lseek(out, 0, SEEK_SET) < 0 || ::ftruncate(out, 0) != 0)
        return false;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!PosixIO::writeAll(out, buf, static_cast<size_t>(n)))
            return false;
    }
}

bool removeTree(int parentFd, const char* name, bool isDir);

bool removeFolderContents(int dirFd)
{
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0)
        return false;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return false;
    }
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (!removeTree(dirFd, e->d_name, S_ISDIR(st.st_mode)))
            ok = false;
    }
    ::closedir(dir);
    return ok;
}

// Removes `name` inside `parentFd`; folders are opened without following links,
// so nothing outside the tree is ever touched.
bool removeTree(int parentFd, const char* name, bool isDir)
{
    if (!isDir)
        return ::unlinkat(parentFd, name, 0) == 0;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = removeFolderContents(fd);
    ::close(fd);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}

bool removePath(const QString& path)
{
    struct stat st {};
    const QByteArray p = enc(path);
    if (::lstat(p.constData(), &st) != 0)
        return errno == ENOENT;
    return removeTree(AT_FDCWD, p.constData(), S_ISDIR(st.st_mode));
}

std::optional<struct stat> lstatPath(const QString& path)
{
    struct stat st {};
    if (::lstat(enc(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// Copies `src` (already lstat'ed into `st`) to the path `dst`, which must not
// exist yet (the caller made it a unique temporary name or created the file).
bool copyTree(const QString& src, const struct stat& st, const QString& dst, QString* error);

bool copyRegularInto(const QString& src, const struct stat& st, int outFd, QString* error)
{
    const int in = ::open(enc(src).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return failErrno(error, QStringLiteral("Cannot open %1").arg(q(src)), errno);
    bool ok = copyFileContents(in, outFd, st.st_size);
    int err = errno;
    // A file still being written (a camera or a copy filling it) would leave
    // a cut-off copy, and a move would then remove the rest with the source.
    struct stat after {};
    const bool unchanged = ok && ::fstat(in, &after) == 0 && after.st_size == st.st_size
                           && after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    ::close(in);
    if (!ok)
        return failErrno(error, QStringLiteral("Cannot copy %1").arg(q(src)), err);
    if (!unchanged)
        return fail(error, QStringLiteral("Cannot copy %1: it changed while it was copied").arg(q(src)));
    // Mode and times are kept where the file system keeps them; the bytes
    // and their flush to disk are never optional.
    if (!copyModeAndTimes(outFd, src, st, &err))
        return failErrno(error, QStringLiteral("Cannot finish the copy of %1").arg(q(src)), err);
    if (tDeferredFlush == 0 && ::fsync(outFd) != 0)
        return failErrno(error, QStringLiteral("Cannot finish the copy of %1").arg(q(src)), errno);
    return true;
}

bool copyTree(const QString& src, const struct stat& st, const QString& dst, QString* error)
{
    const QByteArray d = enc(dst);
    if (S_ISREG(st.st_mode)) {
        const int out = ::open(d.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0)
            return failErrno(error, QStringLiteral("Cannot create %1").arg(q(dst)), errno);
        const bool ok = copyRegularInto(src, st, out, error);
        ::close(out);
        return ok;
    }
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(static_cast<qsizetype>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(enc(src).constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0)
            return failErrno(error, QStringLiteral("Cannot read the link %1").arg(q(src)), errno);
        target.truncate(n);
        if (::symlink(target.constData(), d.constData()) != 0)
            return failErrno(error, QStringLiteral("Cannot create the link %1").arg(q(dst)), errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, d.constData(), times, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(d.constData(), 0700) != 0 && errno != EEXIST)
            return failErrno(error, QStringLiteral("Cannot create %1").arg(q(dst)), errno);
        const auto names = FileManager::contentsOfDirectory(src, error);
        if (!names)
            return false;
        for (const QString& name : *names) {
            const QString childSrc = src + QLatin1Char('/') + name;
            struct stat cst {};
            if (::lstat(enc(childSrc).constData(), &cst) != 0)
                return failErrno(error, QStringLiteral("Cannot read %1").arg(q(childSrc)), errno);
            if (!copyTree(childSrc, cst, dst + QLatin1Char('/') + name, error))
                return false;
        }
        const int fd = ::open(d.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return failErrno(error, QStringLiteral("Cannot finish the copy of %1").arg(q(src)), errno);
        int err = 0;
        const bool kept = copyModeAndTimes(fd, src, st, &err);
        ::close(fd);
        if (!kept)
            return failErrno(error, QStringLiteral("Cannot finish the copy of %1").arg(q(src)), err);
        return true;
    }
    return fail(error, QStringLiteral("%1 is not a file, folder or link").arg(q(src)));
}

// Copies a regular file into a file without a name in `folder`, so a
// process killed during the copy leaves nothing behind. Returns its open
// descriptor once it is complete (and on disk, unless flushes are deferred);
// -1 with `copyFailed` set (and `error`) when the copy failed; -1 without
// when the file system cannot do this (the caller then copies under a
// hidden name).
int copyIntoUnnamedFile(const QString& src, const struct stat& st, const QString& folder, bool* copyFailed,
                        QString* error, const std::function<void()>& created = {})
{
#ifdef O_TMPFILE
    const int fd = ::open(enc(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (created)
        created();
    if (!copyRegularInto(src, st, fd, error)) {
        ::close(fd);
        *copyFailed = true;
        return -1;
    }
    return fd;
#else
    (void)src, (void)st, (void)folder, (void)copyFailed, (void)error, (void)created;
    return -1;
#endif
}

// Gives the unnamed file `fd` the name `name`; never replaces an existing
// item. 0 or an errno value (EEXIST when the name is taken).
int nameUnnamedFile(int fd, const char* name)
{
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// Gives the unnamed file `fd` a unique hidden name in `folder`; none when
// the file system refuses.
std::optional<QString> nameUnnamedFileHidden(int fd, const QString& folder)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = hiddenTemplate(folder);
        for (qsizetype i = name.size() - 6; i < name.size(); ++i)
            name[i] = letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters - 1))];
        const int err = nameUnnamedFile(fd, name.constData());
        if (err == 0)
            return NativePath::fromNative(name);
        if (err != EEXIST)
            break;
    }
    return std::nullopt;
}

// Copies src into a new hidden temporary item in `folder`; returns its path.
std::optional<QString> copyToHiddenTemp(const QString& src, const QString& folder, QString* error,
                                        const std::function<void()>& created = {})
{
    struct stat st {};
    if (::lstat(enc(src).constData(), &st) != 0) {
        failErrno(error, QStringLiteral("Cannot read %1").arg(q(src)), errno);
        return std::nullopt;
    }
    QByteArray tmpl = hiddenTemplate(folder);
    QString tmp;
    if (S_ISREG(st.st_mode)) {
        bool copyFailed = false;
        if (const int unnamed = copyIntoUnnamedFile(src, st, folder, &copyFailed, error, created); unnamed >= 0) {
            auto named = nameUnnamedFileHidden(unnamed, folder);
            ::close(unnamed);
            if (named)
                return named;
        }
        if (copyFailed)
            return std::nullopt;
        const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) {
            failErrno(error, QStringLiteral("Cannot create a temporary file in %1").arg(q(folder)), errno);
            return std::nullopt;
        }
        tmp = NativePath::fromNative(tmpl);
        if (created)
            created();
        const bool ok = copyRegularInto(src, st, fd, error);
        ::close(fd);
        if (!ok) {
            ::unlink(tmpl.constData());
            return std::nullopt;
        }
        return tmp;
    }
    // Folders and links: reserve a unique name with a temporary folder.
    if (!::mkdtemp(tmpl.data())) {
        failErrno(error, QStringLiteral("Cannot create a temporary item in %1").arg(q(folder)), errno);
        return std::nullopt;
    }
    tmp = NativePath::fromNative(tmpl);
    if (S_ISLNK(st.st_mode))
        ::rmdir(tmpl.constData());
    if (!copyTree(src, st, tmp, error)) {
        removePath(tmp);
        return std::nullopt;
    }
    return tmp;
}

// Copies src to dst through a hidden temporary item and publishes it without
// replacing. Returns 0, EEXIST when dst is taken, or another errno value.
int copyAndPublishCode(const QString& src, const QString& dst, QString* error,
                       const std::function<void()>& created = {})
{
    const QString folder = folderOf(dst);
    // A regular file is copied into an unnamed file that is given its real
    // name once complete: nothing half-written is ever visible, and no
    // hidden item needs a rename.
    if (const auto st = lstatPath(src); st && S_ISREG(st->st_mode)) {
        bool copyFailed = false;
        const int unnamed = copyIntoUnnamedFile(src, *st, folder, &copyFailed, error, created);
        if (copyFailed)
            return EIO;
        if (unnamed >= 0) {
            const int err = nameUnnamedFile(unnamed, enc(dst).constData());
            ::close(unnamed);
            if (err == 0) {
                syncFolder(folder);
                return 0;
            }
            if (err == EEXIST) {
                fail(error, QStringLiteral("%1 already exists").arg(q(dst)));
                return EEXIST;
            }
            // Any other refusal: the way through a hidden name below says why.
        }
    }
    const TemporaryInFlight inFlight(folder);
    const auto tmp = copyToHiddenTemp(src, folder, error, created);
    if (!tmp)
        return EIO;
    const int err = renameNoReplace(enc(*tmp).constData(), enc(dst).constData());
    if (err != 0) {
        if (err != EEXIST && err != ENOTEMPTY)
            fail(error, renameFailure(QStringLiteral("Cannot publish %1").arg(q(dst)), *tmp, dst, err));
        removePath(*tmp);
        if (err == EEXIST || err == ENOTEMPTY) {
            fail(error, QStringLiteral("%1 already exists").arg(q(dst)));
            return EEXIST;
        }
        return err;
    }
    syncFolder(folder);
    return 0;
}

QDateTime fromTimespec(qint64 sec, qint64 nsec)
{
    return QDateTime::fromMSecsSinceEpoch(sec * 1000 + nsec / 1000000, QTimeZone::utc());
}

bool immutableFlag(int fd, bool* isImmutable)
{
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    *isImmutable = (flags & FS_IMMUTABLE_FL) != 0;
    return true;
}

bool makeTrashFolder(const QString& trash)
{
    return FileManager::makePrivateFolder(trash, false)
        && FileManager::makePrivateFolder(trash + QStringLiteral("/files"), false)
        && FileManager::makePrivateFolder(trash + QStringLiteral("/info"), false);
}

const QString kTrashInfoSuffix = QStringLiteral(".trashinfo");

// The Trash name of an item whose own name leaves no room for the info
// file's suffix (name + ".trashinfo" must fit in NAME_MAX bytes): its name cut
// short, then "~" and the attempt number, then its extension, so the Trash
// still shows what it was. The info file keeps the whole original path.
QString shortTrashName(const QString& name, int attempt)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // An extension worth keeping is short; a long "extension" is part of the name.
    const bool hasExtension = dot > 0 && name.size() - dot <= 16;
    QString stem = hasExtension ? name.left(dot) : name;
    const QString tail = QLatin1Char('~') + QString::number(attempt) + (hasExtension ? name.mid(dot) : QString());
    while (!stem.isEmpty() && enc(stem + tail + kTrashInfoSuffix).size() > NAME_MAX)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() && stem.at(stem.size() - 2).isHighSurrogate() ? 2 : 1);
    return stem + tail;
}

// Whether the item can be removed from its folder at all: a folder on a
// read-only file system, or one without write permission, keeps it. Checked
// before a move by copying, so that no copy is made of what must stay.
// An item, or a folder, with the immutable or append-only attribute cannot
// lose an entry either, whoever asks (root included).
bool keepsItsEntries(const QString& path)
{
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

int removableError(const QString& path)
{
    const QString folder = folderOf(path);
    if (::access(enc(folder).constData(), W_OK) != 0)
        return errno;
    if (keepsItsEntries(folder) || keepsItsEntries(path))
        return EPERM;
    return 0;
}

// The mount point holding `path` (device `dev`): the highest ancestor on the same device.
QString topFolderOf(const QString& path, dev_t dev)
{
    QString top = path;
    for (;;) {
        const QString parent = QFileInfo(top).path();
        if (parent == top)
            return top;
        struct stat st {};
        if (::stat(enc(parent).constData(), &st) != 0 || st.st_dev != dev)
            return top;
        top = parent;
    }
}

// The trash folder for an item: the home trash for items on the home trash's
// file system, else the volume's own trash (.Trash/$uid when the
// administrator prepared it, else .Trash-$uid), else the home trash.
std::optional<QString> trashFolderFor(const QString& absolute, dev_t dev, QString* error)
{
    const QString dataHome = Paths::dataHome();
    const QString homeTrash = dataHome + QStringLiteral("/Trash");
    QDir().mkpath(dataHome);
    struct stat homeSt {};
    const bool homeUsable = ::stat(enc(dataHome).constData(), &homeSt) == 0;
    if (homeUsable && homeSt.st_dev == dev) {
        if (makeTrashFolder(homeTrash))
            return homeTrash;
        failErrno(error, QStringLiteral("Cannot create the Trash %1").arg(q(homeTrash)), errno);
        return std::nullopt;
    }
    const QString top = topFolderOf(QFileInfo(absolute).path(), dev);
    const QString uid = QString::number(::getuid());
    const QString shared = top + QStringLiteral("/.Trash");
    struct stat sharedSt {};
    if (::lstat(enc(shared).constData(), &sharedSt) == 0 && S_ISDIR(sharedSt.st_mode) && (sharedSt.st_mode & S_ISVTX)) {
        const QString mine = shared + QLatin1Char('/') + uid;
        if (makeTrashFolder(mine))
            return mine;
    }
    const QString own = top + QStringLiteral("/.Trash-") + uid;
    struct stat ownSt {};
    if (makeTrashFolder(own) && ::lstat(enc(own).constData(), &ownSt) == 0 && ownSt.st_uid == ::getuid())
        return own;
    // No trash on that volume: the home trash, reached by copying.
    if (makeTrashFolder(homeTrash))
        return homeTrash;
    failErrno(error, QStringLiteral("Cannot create the Trash %1").arg(q(homeTrash)), errno);
    return std::nullopt;
}

// The cross-file-system move. Returns 0, EEXIST when dst is taken, or
// another errno value. The source is checked for removal first; a file or
// link whose removal still fails is whole in place, so the copy is taken
// back. Only a folder that lost part of its contents keeps its copy (the one
// whole version); that failure is kPartlyMoved.
constexpr int kPartlyMoved = -1;

int moveByCopying(const QString& src, const QString& dst, QString* error)
{
    if (lstatPath(dst)) {
        fail(error, QStringLiteral("Cannot move %1: %2 already exists").arg(q(src), q(dst)));
        return EEXIST;
    }
    const auto before = lstatPath(src);
    if (!before) {
        const int err = errno;
        failErrno(error, QStringLiteral("Cannot move %1").arg(q(src)), err);
        return err;
    }
    if (const int err = removableError(src)) {
        failErrno(error, QStringLiteral("Cannot move %1: it cannot be removed from its folder").arg(q(src)), err);
        return err;
    }
    if (const int err = copyAndPublishCode(src, dst, error))
        return err;
    // Something written to the source meanwhile (a folder that got a new
    // item, a file that grew) is not in the copy: keep the source, take the
    // copy back.
    const auto unchanged = [&before](const std::optional<struct stat>& now) {
        return now && now->st_ino == before->st_ino && now->st_size == before->st_size
            && now->st_mtim.tv_sec == before->st_mtim.tv_sec && now->st_mtim.tv_nsec == before->st_mtim.tv_nsec;
    };
    if (!unchanged(lstatPath(src))) {
        removePath(dst);
        fail(error, QStringLiteral("Cannot move %1: it changed while it was copied").arg(q(src)));
        return EAGAIN;
    }
    if (!removePath(src)) {
        const int err = errno ? errno : EIO;
        if (!S_ISDIR(before->st_mode) || unchanged(lstatPath(src))) {
            removePath(dst);
            syncFolder(folderOf(dst));
            failErrno(error, QStringLiteral("Cannot move %1: it cannot be removed").arg(q(src)), err);
            return err;
        }
        failErrno(error, QStringLiteral("%1 was copied to %2 but could only partly be removed").arg(q(src), q(dst)),
                  err);
        return kPartlyMoved;
    }
    syncFolder(folderOf(src));
    return 0;
}

// moveItem() with its reason as a code: 0, EEXIST when dst is taken,
// kPartlyMoved, or another errno value.
int moveItemWithCode(const QString& src, const QString& dst, QString* error)
{
    if (src.isEmpty() || dst.isEmpty()) {
        fail(error, QStringLiteral("Empty path"));
        return ENOENT;
    }
    if (!lstatPath(src)) {
        const int err = errno;
        failErrno(error, QStringLiteral("Cannot move %1").arg(q(src)), err);
        return err;
    }
    const int err = renameNoReplace(enc(src).constData(), enc(dst).constData());
    if (err == 0)
        return 0;
    if (err == EXDEV)
        return moveByCopying(src, dst, error);
    if (err == EEXIST || err == ENOTEMPTY) {
        fail(error, QStringLiteral("Cannot move %1: %2 already exists").arg(q(src), q(dst)));
        return EEXIST;
    }
    fail(error, renameFailure(QStringLiteral("Cannot move %1 to %2").arg(q(src), q(dst)), src, dst, err));
    return err;
}

} // namespace

namespace FileManager {

bool moveItem(const QString& src, const QString& dst, QString* error) { return moveItemWithCode(src, dst, error) == 0; }

bool moveItemByCopying(const QString& src, const QString& dst, QString* error)
{
    return moveByCopying(src, dst, error) == 0;
}

bool replaceItem(const QString& src, const QString& dst, QString* error)
{
    if (src.isEmpty() || dst.isEmpty())
        return fail(error, QStringLiteral("Empty path"));
    const auto before = lstatPath(src);
    if (!before)
        return failErrno(error, QStringLiteral("Cannot move %1").arg(q(src)), errno);
    const auto existing = lstatPath(dst);
    if (!existing)
        return moveItemWithCode(src, dst, error) == 0; // nothing to replace: a move that never replaces
    if (existing->st_dev == before->st_dev && existing->st_ino == before->st_ino)
        return fail(error, QStringLiteral("Cannot move %1: %2 is that same file").arg(q(src), q(dst)));
    if (!S_ISREG(before->st_mode) || !sameContents(src, dst))
        return fail(error,
                    QStringLiteral("Cannot move %1: %2 already exists and holds other bytes").arg(q(src), q(dst)));
    const QByteArray s = enc(src), d = enc(dst);
    if (::rename(s.constData(), d.constData()) == 0)
        return true;
    if (errno != EXDEV) {
        const int err = errno;
        return fail(error, renameFailure(QStringLiteral("Cannot move %1 to %2").arg(q(src), q(dst)), src, dst, err));
    }
    // Across file systems: nothing is copied for a source that must stay.
    if (const int err = removableError(src))
        return failErrno(error, QStringLiteral("Cannot move %1: it cannot be removed from its folder").arg(q(src)),
                         err);
    const QString folder = folderOf(dst);
    const TemporaryInFlight inFlight(folder);
    const auto tmp = copyToHiddenTemp(src, folder, error);
    if (!tmp)
        return false;
    // The copy took its time: the source must be as it was, and the target
    // must still hold the same bytes, or nothing is replaced.
    const auto now = lstatPath(src);
    const bool unchanged = now && now->st_ino == before->st_ino && now->st_size == before->st_size
        && now->st_mtim.tv_sec == before->st_mtim.tv_sec && now->st_mtim.tv_nsec == before->st_mtim.tv_nsec;
    if (!unchanged || !sameContents(*tmp, dst)) {
        removePath(*tmp);
        return fail(error, QStringLiteral("Cannot move %1: it or %2 changed while it was copied").arg(q(src), q(dst)));
    }
    if (::rename(enc(*tmp).constData(), d.constData()) != 0) {
        const int err = errno;
        const QString why = renameFailure(QStringLiteral("Cannot move %1 to %2").arg(q(src), q(dst)), *tmp, dst, err);
        removePath(*tmp);
        return fail(error, why);
    }
    syncFolder(folder);
    if (!removePath(src)) {
        // The target holds the bytes it held before; the source stays whole.
        return failErrno(error, QStringLiteral("Cannot move %1: it cannot be removed").arg(q(src)),
                         errno ? errno : EIO);
    }
    syncFolder(folderOf(src));
    return true;
}

bool sameContents(const QString& a, const QString& b)
{
    const auto openRegular = [](const QString& path, struct stat& st) {
        const int fd = ::open(enc(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    struct stat sa { };
    struct stat sb { };
    const int fa = openRegular(a, sa);
    const int fb = fa >= 0 ? openRegular(b, sb) : -1;
    bool same = fa >= 0 && fb >= 0 && sa.st_size == sb.st_size;
    if (same && !(sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)) {
        // Reads until both files end, comparing as it goes.
        const auto readFull = [](int fd, char* buf, size_t size) -> ssize_t {
            size_t got = 0;
            while (got < size) {
                const ssize_t n = ::read(fd, buf + got, size - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                got += static_cast<size_t>(n);
            }
            return static_cast<ssize_t>(got);
        };
        constexpr size_t kChunk = 1 << 20;
        std::vector<char> bufA(kChunk), bufB(kChunk);
        for (;;) {
            const ssize_t na = readFull(fa, bufA.data(), kChunk);
            const ssize_t nb = readFull(fb, bufB.data(), kChunk);
            if (na < 0 || nb < 0 || na != nb || std::memcmp(bufA.data(), bufB.data(), static_cast<size_t>(na)) != 0) {
                same = false;
                break;
            }
            if (na == 0)
                break;
        }
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

bool copyItem(const QString& src, const QString& dst, QString* error) { return copyItem(src, dst, error, {}); }

bool copyItem(const QString& src, const QString& dst, QString* error, const std::function<void()>& created)
{
    if (src.isEmpty() || dst.isEmpty())
        return fail(error, QStringLiteral("Empty path"));
    if (lstatPath(dst))
        return fail(error, QStringLiteral("Cannot copy %1: %2 already exists").arg(q(src), q(dst)));
    return copyAndPublishCode(src, dst, error, created) == 0;
}

bool trashItem(const QString& path, QString* trashedPath, QString* error)
{
    const auto st = path.isEmpty() ? std::nullopt : lstatPath(path);
    if (!st)
        return failErrno(error, QStringLiteral("Cannot move %1 to the Trash").arg(q(path)), path.isEmpty() ? ENOENT : errno);
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const auto trash = trashFolderFor(absolute, st->st_dev, error);
    if (!trash)
        return false;
    const QString files = *trash + QStringLiteral("/files");
    const QString info = *trash + QStringLiteral("/info");
    const QString baseName = QFileInfo(absolute).fileName();
    const QByteArray infoText = "[Trash Info]\nPath=" + enc(absolute).toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8() + "\n";
    for (int i = 1; i < 10000; ++i) {
        QString name = baseName;
        if (i > 1) {
            const QFileInfo fi(baseName);
            const QString suffix = fi.completeSuffix();
            name = suffix.isEmpty() || fi.baseName().isEmpty()
                ? baseName + QLatin1Char('.') + QString::number(i)
                : fi.baseName() + QLatin1Char('.') + QString::number(i) + QLatin1Char('.') + suffix;
        }
        if (enc(name + kTrashInfoSuffix).size() > NAME_MAX)
            name = shortTrashName(baseName, i);
        // The info file reserves the name: created exclusively, before the move.
        const QString infoPath = info + QLatin1Char('/') + name + kTrashInfoSuffix;
        const int fd = ::open(enc(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failErrno(error, QStringLiteral("Cannot move %1 to the Trash").arg(q(path)), errno);
        }
        const bool written = PosixIO::writeAll(fd, infoText) && (tDeferredFlush > 0 || ::fsync(fd) == 0);
        ::close(fd);
        if (!written) {
            ::unlink(enc(infoPath).constData());
            return fail(error, QStringLiteral("Cannot move %1 to the Trash: the trash information cannot be written").arg(q(path)));
        }
        const QString target = files + QLatin1Char('/') + name;
        if (lstatPath(target)) {
            ::unlink(enc(infoPath).constData());
            continue; // a leftover item in files/ holds this name
        }
        QString moveError;
        const int moved = moveItemWithCode(absolute, target, &moveError);
        if (moved == 0) {
            if (trashedPath)
                *trashedPath = target;
            return true;
        }
        if (moved == kPartlyMoved) {
            // The Trash holds the only whole copy: its information stays with it.
            if (trashedPath)
                *trashedPath = target;
            return fail(error, QStringLiteral("Cannot move %1 to the Trash: %2").arg(q(path), moveError));
        }
        ::unlink(enc(infoPath).constData());
        if (moved == EEXIST)
            continue; // a leftover item in files/ holds this name
        // Any other failure is the same under the next name: fail once.
        return fail(error, QStringLiteral("Cannot move %1 to the Trash: %2").arg(q(path), moveError));
    }
    return fail(error, QStringLiteral("Cannot move %1 to the Trash: no free name").arg(q(path)));
}

bool removeItem(const QString& path, QString* error)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("Empty path"));
    const auto st = lstatPath(path);
    if (!st)
        return failErrno(error, QStringLiteral("Cannot remove %1").arg(q(path)), errno);
    if (!removeTree(AT_FDCWD, enc(path).constData(), S_ISDIR(st->st_mode)))
        return failErrno(error, QStringLiteral("Cannot remove %1").arg(q(path)), errno);
    return true;
}

bool createDirectory(const QString& path, bool withIntermediates, QString* error)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("Empty path"));
    if (withIntermediates) {
        bool isDir = false;
        if (fileExists(path, &isDir) && isDir)
            return true;
        const QString parent = folderOf(path);
        if (parent != path && !createDirectory(parent, true, error))
            return false;
        if (::mkdir(enc(path).constData(), 0777) != 0 && errno != EEXIST)
            return failErrno(error, QStringLiteral("Cannot create the folder %1").arg(q(path)), errno);
        if (!fileExists(path, &isDir) || !isDir)
            return failErrno(error, QStringLiteral("Cannot create the folder %1").arg(q(path)), ENOTDIR);
        return true;
    }
    if (::mkdir(enc(path).constData(), 0777) != 0)
        return failErrno(error, QStringLiteral("Cannot create the folder %1").arg(q(path)), errno);
    return true;
}

bool fileExists(const QString& path, bool* isDirectory)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(enc(path).constData(), &st) != 0) {
        if (isDirectory)
            *isDirectory = false;
        return false;
    }
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

std::optional<QDateTime> creationDate(const QString& path)
{
    struct statx stx {};
    if (path.isEmpty() || ::statx(AT_FDCWD, enc(path).constData(), AT_STATX_SYNC_AS_STAT,
                                  STATX_BTIME | STATX_MTIME, &stx) != 0)
        return std::nullopt;
    const auto& m = stx.stx_mtime;
    const auto& b = stx.stx_btime;
    const bool birthUsable = (stx.stx_mask & STATX_BTIME) &&
                             (b.tv_sec < m.tv_sec || (b.tv_sec == m.tv_sec && b.tv_nsec <= m.tv_nsec));
    return birthUsable ? fromTimespec(b.tv_sec, b.tv_nsec) : fromTimespec(m.tv_sec, m.tv_nsec);
}

std::optional<QDateTime> birthDate(const QString& path)
{
    struct statx stx {};
    if (path.isEmpty() || ::statx(AT_FDCWD, enc(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx) != 0
        || !(stx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return fromTimespec(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
}

std::optional<QDateTime> modificationDate(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(enc(path).constData(), &st) != 0)
        return std::nullopt;
    return fromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool setModificationDate(const QString& path, const QDateTime& date)
{
    if (path.isEmpty() || !date.isValid())
        return false;
    const qint64 ms = date.toMSecsSinceEpoch();
    qint64 sec = ms / 1000, rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        sec -= 1;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(sec);
    times[1].tv_nsec = static_cast<long>(rem * 1000000);
    return ::utimensat(AT_FDCWD, enc(path).constData(), times, 0) == 0;
}

bool isLocked(const QString& path)
{
    const auto st = lstatPath(path);
    if (!st || S_ISLNK(st->st_mode))
        return false;
    if (!(st->st_mode & S_IWUSR))
        return true;
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    bool immutable = false;
    const bool known = immutableFlag(fd, &immutable);
    ::close(fd);
    return known && immutable;
}

bool ownerMayWrite(const QString& path)
{
    const auto st = lstatPath(path);
    return st && (st->st_mode & S_IWUSR);
}

bool unlock(const QString& path)
{
    const auto st = lstatPath(path);
    if (!st)
        return false;
    if (S_ISLNK(st->st_mode))
        return true; // a link itself is never locked; its target is left alone
    const QByteArray p = enc(path);
    const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        struct stat fst {};
        if (::fstat(fd, &fst) == 0 && !(fst.st_mode & S_IWUSR))
            ::fchmod(fd, (fst.st_mode & 07777) | S_IWUSR);
        ::close(fd);
    } else if (errno == EACCES && !(st->st_mode & S_IWUSR)) {
        // Not readable: change the mode by name, still without following a link.
        ::fchmodat(AT_FDCWD, p.constData(), (st->st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    }
    return !isLocked(path);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("Empty path"));
    const QString folder = folderOf(path);
    const TemporaryInFlight inFlight(folder);
    QByteArray tmpl = hiddenTemplate(folder);
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return failErrno(error, QStringLiteral("Cannot create a temporary file in %1").arg(q(folder)), errno);
    struct stat st {};
    const mode_t mode = ::stat(enc(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = PosixIO::writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 &&
              ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmpl.constData(), enc(path).constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmpl.constData());
        return failErrno(error, QStringLiteral("Cannot write %1").arg(q(path)), err);
    }
    syncFolder(folder);
    return true;
}

std::optional<QStringList> contentsOfDirectory(const QString& folder, QString* error)
{
    DIR* dir = folder.isEmpty() ? nullptr : ::opendir(enc(folder).constData());
    if (!dir) {
        failErrno(error, QStringLiteral("Cannot read the folder %1").arg(q(folder)), folder.isEmpty() ? ENOENT : errno);
        return std::nullopt;
    }
    QStringList names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << NativePath::fromNative(entry->d_name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        failErrno(error, QStringLiteral("Cannot read the folder %1").arg(q(folder)), err);
        return std::nullopt;
    }
    return names;
}

ItemKind itemKind(const QString& path, int* err)
{
    const auto st = path.isEmpty() ? std::nullopt : lstatPath(path);
    if (!st) {
        if (err)
            *err = path.isEmpty() ? ENOENT : errno;
        return ItemKind::Missing;
    }
    if (S_ISLNK(st->st_mode))
        return ItemKind::Link;
    if (S_ISDIR(st->st_mode))
        return ItemKind::Folder;
    if (S_ISREG(st->st_mode))
        return ItemKind::File;
    return ItemKind::Other;
}

std::optional<qint64> fileSize(const QString& path)
{
    const auto st = path.isEmpty() ? std::nullopt : lstatPath(path);
    if (!st)
        return std::nullopt;
    return static_cast<qint64>(st->st_size);
}

std::optional<QDateTime> accessDate(const QString& path)
{
    struct stat st { };
    if (path.isEmpty() || ::stat(enc(path).constData(), &st) != 0)
        return std::nullopt;
    return fromTimespec(st.st_atim.tv_sec, st.st_atim.tv_nsec);
}

std::optional<QDateTime> statusChangeDate(const QString& path)
{
    struct stat st { };
    if (path.isEmpty() || ::stat(enc(path).constData(), &st) != 0)
        return std::nullopt;
    return fromTimespec(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

bool makePrivateFolder(const QString& path, bool withIntermediates, QString* error)
{
    if (path.isEmpty())
        return fail(error, QStringLiteral("Empty path"));
    const QByteArray native = enc(path);
    struct stat st { };
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return failErrno(error, q(path), errno);
        const QString parent = folderOf(path);
        if (withIntermediates && !createDirectory(parent, true, error))
            return false;
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return failErrno(error, QStringLiteral("Cannot create the folder %1").arg(q(path)), errno);
        if (::lstat(native.constData(), &st) != 0)
            return failErrno(error, q(path), errno);
    }
    if (S_ISLNK(st.st_mode))
        return fail(error, QStringLiteral("%1 is a link; refused").arg(q(path)));
    if (!S_ISDIR(st.st_mode))
        return fail(error, QStringLiteral("%1 is not a folder; refused").arg(q(path)));
    if (st.st_uid != ::geteuid())
        return fail(error, QStringLiteral("%1 belongs to another user; refused").arg(q(path)));
    if ((st.st_mode & 07777) != 0700) {
        // Through a descriptor of the folder itself, so a link swapped in
        // meanwhile is never followed.
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool narrowed = fd >= 0 && ::fchmod(fd, 0700) == 0;
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        if (!narrowed)
            return failErrno(error, QStringLiteral("Cannot make %1 private").arg(q(path)), saved);
    }
    return true;
}

int openOwnRegularFile(const QString& path, int flags, unsigned mode, QString* why)
{
    const auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return -1;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("no path"));
    const int fd = ::open(enc(path).constData(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            return refuse(QStringLiteral("it is a link"));
        if (err == ENXIO)
            return refuse(QStringLiteral("it is not a regular file (a FIFO or socket)"));
        return refuse(qt_error_string(err));
    }
    struct stat st { };
    QString reason;
    if (::fstat(fd, &st) != 0)
        reason = qt_error_string(errno);
    else if (!S_ISREG(st.st_mode))
        reason = QStringLiteral("it is not a regular file");
    else if (st.st_uid != ::geteuid())
        reason = QStringLiteral("it belongs to another user");
    if (!reason.isEmpty()) {
        ::close(fd);
        return refuse(reason);
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool isRegularFile(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(enc(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<QFile> openForReading(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

std::string openFileName(const QFile& file) { return "/proc/self/fd/" + std::to_string(file.handle()); }

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* why)
{
    const auto refuse = [why](const QString& text) -> std::optional<QByteArray> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("no path"));
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(qt_error_string(errno));
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("it is not a regular file"));
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        return refuse(QStringLiteral("it holds more than %1 bytes").arg(maxBytes));
    }
    // Read at most one byte more than allowed, so a file growing meanwhile is caught too.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return refuse(qt_error_string(err));
        }
        if (n == 0)
            break;
        got += n;
        if (got == bytes.size() && got <= maxBytes)
            bytes.resize(std::min<qint64>(maxBytes, bytes.size() + 65536) + 1);
    }
    ::close(fd);
    if (got > maxBytes)
        return refuse(QStringLiteral("it holds more than %1 bytes").arg(maxBytes));
    bytes.resize(got);
    return bytes;
}

std::optional<QString> linkTarget(const QString& path)
{
    QByteArray current = enc(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st { };
        if (current.isEmpty() || ::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return NativePath::fromNative(current);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(current.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n <= 0 || n >= target.size())
            return std::nullopt;
        target.resize(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = current.lastIndexOf('/');
            target = (slash < 0 ? QByteArray() : current.left(slash + 1)) + target;
        }
        current = target;
    }
    return std::nullopt;
}

std::optional<QString> canonicalPath(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    char* resolved = ::realpath(enc(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString out = NativePath::fromNative(resolved);
    std::free(resolved);
    return out;
}

std::optional<FileIdentity> fileIdentity(const QString& path, bool followLinks)
{
    std::optional<struct stat> st;
    if (followLinks) {
        struct stat followed {};
        if (!path.isEmpty() && ::stat(enc(path).constData(), &followed) == 0)
            st = followed;
    } else {
        st = lstatPath(path);
    }
    if (!st)
        return std::nullopt;
    FileIdentity id;
    id.device = static_cast<quint64>(st->st_dev);
    id.inode = static_cast<quint64>(st->st_ino);
    id.size = static_cast<qint64>(st->st_size);
    id.modifiedNanoseconds = static_cast<qint64>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
    return id;
}

DeferredFlush::DeferredFlush() { ++tDeferredFlush; }

DeferredFlush::~DeferredFlush() { --tDeferredFlush; }

bool flushesAreDeferred() { return tDeferredFlush > 0; }

bool syncFileSystem(const QString& path, QString* error)
{
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failErrno(error, QStringLiteral("Cannot open %1").arg(q(path)), errno);
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        return failErrno(error, QStringLiteral("Cannot write the file system of %1 to disk").arg(q(path)), err);
    return true;
}

int removeStaleTemporaries(const QString& folder)
{
    const auto key = folderKey(folder);
    if (!key)
        return 0;
    // Held for the sweep: no copy of this process starts a temporary item
    // in the folder meanwhile.
    std::lock_guard lock(gTemporariesMutex);
    if (gTemporariesInFlight.contains(*key))
        return 0;
    const int dirFd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(dirFd);
        return 0;
    }
    std::vector<QByteArray> stale;
    while (const dirent* e = ::readdir(dir)) {
        if (isTemporaryName(e->d_name))
            stale.emplace_back(e->d_name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray& name : stale) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (removeTree(dirFd, name.constData(), S_ISDIR(st.st_mode))) {
            ++removed;
            LogLine::write(QStringLiteral("Removed a partial copy that an interrupted run left: %1")
                               .arg(q(folder + QLatin1Char('/') + NativePath::fromNative(name))));
        } else {
            LogLine::write(QStringLiteral("Cannot remove a partial copy that an interrupted run left: %1: %2")
                               .arg(q(folder + QLatin1Char('/') + NativePath::fromNative(name)),
                                    qt_error_string(errno)));
        }
    }
    ::close(dirFd);
    if (removed > 0)
        syncFolder(folder);
    return removed;
}

bool canListFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QByteArray native = enc(folder);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(native.constData(), R_OK | X_OK) == 0;
}

bool canCreateFilesIn(const QString& folder, QString* why)
{
    if (folder.isEmpty()) {
        if (why)
            *why = qt_error_string(ENOENT);
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString probe = folder + QStringLiteral("/.pw-write-check-%1-%2")
                                           .arg(::getpid())
                                           .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QByteArray native = enc(probe);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(native.constData());
            return true;
        }
        if (errno != EEXIST) {
            if (why)
                *why = qt_error_string(errno);
            return false;
        }
    }
    if (why)
        *why = qt_error_string(EEXIST);
    return false;
}

} // namespace FileManager

namespace FileManagerInternal {

int renameNoReplaceByLink(const QString& src, const QString& dst)
{
    return renameNoReplaceFallback(enc(src).constData(), enc(dst).constData());
}

} // namespace FileManagerInternal
