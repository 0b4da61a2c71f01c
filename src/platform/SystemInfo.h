#pragma once
// Facts about the machine and the running process, read from the kernel
// (/proc, /sys, uname) and /etc/os-release, and private temporary files.
#include <QString>

#include <cstdint>
#include <optional>

namespace SystemInfo {

// The memory page size in bytes; none when it cannot be read.
std::optional<std::uint64_t> pageSize();
// Free memory in pages ("MemFree" of /proc/meminfo); none when unreadable.
std::optional<std::uint64_t> freePages();
// Physical memory in bytes.
std::optional<std::uint64_t> physicalMemory();
// Processors online.
int activeProcessorCount();
// The machine architecture name (uname: "x86_64", "aarch64", ...).
QString machineArchitecture();
// The hardware model: the firmware's product name where the kernel shows it,
// else the processor model name, else the architecture.
QString hardwareModel();
// The operating system's name and version ("Debian GNU/Linux 12 (bookworm)"),
// from os-release; the kernel's name and release when that file is missing.
QString operatingSystemVersion();
// The kernel's name and release ("Linux 6.1.0-18-amd64").
QString kernelVersion();
// The path of the running executable; none when the kernel does not say.
std::optional<QString> executablePath();
// The process name (the executable's file name).
QString processName();
// The processor time the calling thread has used, in nanoseconds.
std::int64_t threadCpuNanoseconds();

struct TempFile {
    QString path;
    int fd = -1; // open for reading and writing
};
// Creates a new file whose name is `templatePath` with its trailing "X"s
// replaced by a unique name (mkstemp: mode 0600, never an existing file).
// None, with errno kept, when it cannot be made.
std::optional<TempFile> makeTempFile(const QString& templatePath);
// Closes a descriptor handed out above.
void closeFile(int fd);

} // namespace SystemInfo
