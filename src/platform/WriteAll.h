#pragma once
// Reading and writing whole ranges through a file descriptor, and the few
// other things done to an open file.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace PosixIO {

// Writes every byte to `fd`, retrying short writes and interruptions; false
// on the first error (errno tells which).
bool writeAll(int fd, const char* data, std::size_t size);
bool writeAll(int fd, const QByteArray& bytes);

// Appends `count` bytes of `fd` from `offset` to `out`, retrying short reads
// and interruptions. A file that ends early keeps what was there and is not an
// error; a read error is.
bool readRangeAppending(int fd, std::uint64_t offset, std::uint64_t count, QByteArray& out);

// fchmod(2), ftruncate(2) to nothing, close(2); false on an error.
bool setMode(int fd, unsigned mode);
bool truncateToEmpty(int fd);
void closeDescriptor(int fd);

// Makes standard error write to `fd` as well (dup2(2)); false on an error.
bool redirectStandardError(int fd);

} // namespace PosixIO
