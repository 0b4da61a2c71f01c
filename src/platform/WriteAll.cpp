/*
 * Moves whole byte ranges through a descriptor by looping over partial transfers and restarting
 * calls that a signal interrupted, with thin wrappers for a few single calls.
 */
#include "platform/WriteAll.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixIO {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 also ends the loop, which would otherwise spin without progress.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    return writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool readRangeAppending(int fd, std::uint64_t offset, std::uint64_t count, QByteArray& out)
{
    const qsizetype start = out.size();
    out.resize(start + static_cast<qsizetype>(count));
    std::uint64_t done = 0;
    bool ok = true;
    while (done < count) {
        // pread leaves the descriptor's own file position where it was.
        const ssize_t n = ::pread(fd, out.data() + start + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    // Cuts off the unread tail, also after an error: 10 bytes held and 30 of 100 read gives 110,
    // then 40.
    out.resize(start + static_cast<qsizetype>(done));
    return ok;
}

bool setMode(int fd, unsigned mode)
{
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool truncateToEmpty(int fd)
{
    return ::ftruncate(fd, 0) == 0;
}

void closeDescriptor(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool redirectStandardError(int fd)
{
    // dup2 returns the new descriptor (2) on success, and `fd` itself stays open.
    return ::dup2(fd, STDERR_FILENO) >= 0;
}

} // namespace PosixIO
