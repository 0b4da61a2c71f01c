/*
 * Answers questions about the machine and the running process from sysconf, uname, the thread
 * clock and text files under /proc, /sys, /etc and /usr/lib. Nothing is cached, so a repeated call
 * asks the system again. Failure shows in the return value: nullopt, an empty string, 0, or 1 for
 * the processor count. The memory figures build on pageSize(), while the hardware and system names
 * fall back in steps to what uname reports. makeTempFile() hands its caller an open descriptor,
 * which closeFile() releases.
 */
#include "platform/SystemInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// The first line of /proc or /sys file `path` that begins with `key`, or the
// whole first line when `key` is empty.
QString readLine(const QString& path, const QString& key = QString())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        if (key.isEmpty() || line.startsWith(key))
            return line.trimmed();
    }
    // Callers get the same empty string for an unreadable file, no matching line and a blank first
    // line.
    return {};
}

// The value of "key: value" in a line.
QString valueAfterColon(const QString& line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : line.mid(colon + 1).trimmed();
}

} // namespace

namespace SystemInfo {

std::optional<std::uint64_t> pageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> freePages()
{
    const QString line = readLine(QStringLiteral("/proc/meminfo"), QStringLiteral("MemFree:"));
    const std::optional<std::uint64_t> page = pageSize();
    if (line.isEmpty() || !page)
        return std::nullopt;
    // "MemFree:   123456 kB"
    const QStringList parts = valueAfterColon(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    // ok stays false when there is no number to parse, which keeps a failed read apart from a true
    // 0.
    const std::uint64_t kib = parts.isEmpty() ? 0 : parts.first().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    // The kernel's kB is 1024 bytes: with 4096-byte pages, 123456 kB gives 30864 pages.
    return kib * 1024 / *page;
}

std::optional<std::uint64_t> physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const std::optional<std::uint64_t> page = pageSize();
    if (pages <= 0 || !page)
        return std::nullopt;
    // Widened before multiplying, so the product is 64-bit even where long has 32 bits.
    return static_cast<std::uint64_t>(pages) * *page;
}

int activeProcessorCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

QString machineArchitecture()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return {};
    return QString::fromLocal8Bit(names.machine);
}

QString kernelVersion()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return {};
    return QString::fromLocal8Bit(names.sysname) + QLatin1Char(' ') + QString::fromLocal8Bit(names.release);
}

QString hardwareModel()
{
    QString model = readLine(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (model.isEmpty())
        model = valueAfterColon(readLine(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name")));
    if (model.isEmpty())
        model = machineArchitecture();
    return model;
}

QString operatingSystemVersion()
{
    for (const QString& path : {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}) {
        QString line = readLine(path, QStringLiteral("PRETTY_NAME="));
        if (line.isEmpty())
            continue;
        // sizeof counts the terminating NUL, so 13 - 1 drops the 12 characters of the key.
        line = line.mid(int(sizeof("PRETTY_NAME=")) - 1);
        if (line.size() >= 2 && (line.startsWith(QLatin1Char('"')) || line.startsWith(QLatin1Char('\''))))
            line = line.mid(1, line.size() - 2);
        // An empty name, as in PRETTY_NAME="", counts as missing: the next file is tried, then the
        // kernel version.
        if (!line.isEmpty())
            return line;
    }
    return kernelVersion();
}

std::optional<QString> executablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::nullopt;
    // readlink writes no terminating NUL, so the length must come from n.
    return QFile::decodeName(QByteArray(buffer, n));
}

QString processName()
{
    const std::optional<QString> path = executablePath();
    return path ? QFileInfo(*path).fileName() : QString();
}

std::optional<TempFile> makeTempFile(const QString& templatePath)
{
    QByteArray bytes = QFile::encodeName(templatePath);
    // The template must end in XXXXXX; mkostemp overwrites those characters in place, so bytes
    // then holds the name actually created.
    const int fd = ::mkostemp(bytes.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return TempFile{QFile::decodeName(bytes), fd};
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::int64_t threadCpuNanoseconds()
{
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    // Counts only the calling thread's CPU time, so compare readings taken on the same thread.
    return std::int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace SystemInfo
