#include "platform/InstanceLock.h"

#include "platform/FileManager.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InstanceLock {

namespace {

// A folder that is this user's alone: a real folder, owned by the user, mode 0700.
bool isPrivateFolder(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::lstat(NativePath::toNative(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

} // namespace

std::optional<QString> privateRuntimeFolder(QString* why)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith(QLatin1Char('/')) && isPrivateFolder(runtime))
        return runtime;
    const QString own = Paths::userTemporary() + QStringLiteral("/runtime");
    QString error;
    if (FileManager::makePrivateFolder(own, true, &error))
        return own;
    if (why)
        *why = error;
    return std::nullopt;
}

bool peerIsThisUser(qintptr socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    return socketDescriptor >= 0
           && ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
           && size == sizeof credentials && credentials.uid == ::geteuid();
}

Lock::~Lock() { release(); }

void Lock::release()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor lets go of the lock
    fd_ = -1;
}

Lock::State Lock::acquire(const QString& path)
{
    release();
    otherPid_ = 0;
    error_.clear();
    QString why;
    int fd = FileManager::openOwnRegularFile(path, O_RDWR | O_CREAT, 0600, &why);
    if (fd < 0) {
        // Not a regular file of ours: a leftover or a plant. The folder is
        // this user's own, so it is removed (never followed) and made anew.
        const QByteArray native = NativePath::toNative(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(native.constData()) == 0)
            fd = FileManager::openOwnRegularFile(path, O_RDWR | O_CREAT | O_EXCL, 0600, &why);
    }
    if (fd < 0) {
        error_ = QStringLiteral("cannot open the lock file ") + path + QStringLiteral(": ") + why;
        return State::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
            if (n > 0)
                otherPid_ = QByteArray(buffer, static_cast<qsizetype>(n)).trimmed().toLongLong();
            ::close(fd);
            return State::heldByAnother;
        }
        ::close(fd);
        error_ = QStringLiteral("cannot lock ") + path + QStringLiteral(": ") + qt_error_string(err);
        return State::failed;
    }
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0) != pid.size()) {
        // The lock holds all the same; only the message of a second start
        // may lack the process id.
    }
    fd_ = fd;
    return State::held;
}

} // namespace InstanceLock
