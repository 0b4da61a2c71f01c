// The rewrite of a file in place through a hidden copy beside it: what a
// metadata writer needs to change a photo without ever leaving half of one.
#include "platform/FileManager.h"
#include "platform/NativePath.h"
#include "platform/WriteAll.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why the file may not be rewritten in place, or nothing when it may;
// `st` receives its status.
std::optional<QString> refuseRewrite(const QByteArray& native, struct stat& st)
{
    if (::lstat(native.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    // A photo without its owner's write bit counts as locked, also for root.
    if (!(st.st_mode & S_IWUSR))
        return QStringLiteral("the photo is locked");
    if (::access(native.constData(), W_OK) != 0)
        return QStringLiteral("the photo is not writable: ") + QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

// Reads the whole file into `original`; why not, when it cannot.
std::optional<QString> readWholeForRewrite(const QString& path, const struct stat& st, qint64 maxBytes,
                                           QByteArray& original)
{
    if (st.st_size > maxBytes)
        return QStringLiteral("larger than ") + QString::number(maxBytes) + QStringLiteral(" bytes");
    const auto source = FileManager::openForReading(path);
    if (!source)
        return QStringLiteral("cannot open the photo");
    // One byte more than the photo had: a photo that grew meanwhile is not
    // read whole.
    original = source->read(qint64(st.st_size) + 1);
    const bool readWhole = source->error() == QFileDevice::NoError && original.size() == st.st_size;
    source->close();
    // A short read (an I/O error, or a photo still being written) would put a
    // cut-off photo in place of the whole one.
    if (!readWhole)
        return QStringLiteral("the photo could not be read whole");
    return std::nullopt;
}

// The template for the hidden name next to the file under which the
// rewritten file is prepared.
QByteArray hiddenCopyTemplate(const QString& path)
{
    const QFileInfo info(path);
    return NativePath::toNative(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                + QStringLiteral(".pw-XXXXXX"));
}

// Writes the file's bytes into the hidden copy and closes it.
std::optional<QString> fillHiddenCopy(int fd, const QByteArray& original)
{
    if (!PosixIO::writeAll(fd, original)) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return QStringLiteral("cannot write the temporary file: ") + why;
    }
    ::close(fd);
    return std::nullopt;
}

// Gives the copy the file's permissions and times, and puts it on the disk.
std::optional<QString> settleCopyAsOriginal(const QByteArray& tmpl, const struct stat& st)
{
    const int tfd = ::open(tmpl.constData(), O_RDONLY | O_CLOEXEC);
    if (tfd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const bool synced = ::fchmod(tfd, st.st_mode & 07777) == 0 && ::fsync(tfd) == 0;
    const int syncErr = errno;
    ::close(tfd);
    if (!synced)
        return QString::fromLocal8Bit(std::strerror(syncErr));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, tmpl.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

// The rewrite took a while: when another file now holds the name (the
// file was renamed meanwhile) or the file changed, putting the copy in
// its place would lose that file or that change.
bool changedSinceRead(const QByteArray& native, const struct stat& st)
{
    struct stat now {};
    return ::lstat(native.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino
        || now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec;
}

} // namespace

namespace FileManager {

bool rewriteInPlace(const QString& path, qint64 maxBytes,
                    const std::function<std::optional<QString>(const QByteArray& copyName)>& edit, QString* error)
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray native = NativePath::toNative(path);
    struct stat st {};
    if (const auto why = refuseRewrite(native, st))
        return refuse(*why);
    QByteArray original;
    if (const auto why = readWholeForRewrite(path, st, maxBytes, original))
        return refuse(*why);

    // The rewritten file is prepared under a hidden name next to it.
    QByteArray tmpl = hiddenCopyTemplate(path);
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return refuse(QStringLiteral("cannot create a temporary file: ") + QString::fromLocal8Bit(std::strerror(errno)));
    auto discard = [&](const QString& why) {
        ::unlink(tmpl.constData());
        return refuse(why);
    };
    if (const auto why = fillHiddenCopy(fd, original))
        return discard(*why);
    if (const auto why = edit(tmpl))
        return discard(*why);
    if (const auto why = settleCopyAsOriginal(tmpl, st))
        return discard(*why);
    if (changedSinceRead(native, st))
        return discard(QStringLiteral("the photo was renamed or changed while it was rewritten"));
    if (::rename(tmpl.constData(), native.constData()) != 0)
        return discard(QStringLiteral("cannot replace the photo: ") + QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

} // namespace FileManager
