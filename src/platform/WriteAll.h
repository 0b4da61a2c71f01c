#pragma once
// Writing a whole buffer to a file descriptor.
#include <QByteArray>

#include <cstddef>

namespace PosixIO {

// Writes every byte to `fd`, retrying short writes and interruptions; false
// on the first error (errno tells which).
bool writeAll(int fd, const char* data, std::size_t size);
bool writeAll(int fd, const QByteArray& bytes);

} // namespace PosixIO
