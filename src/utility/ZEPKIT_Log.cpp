/*
 * Writes time-stamped lines to a log file, to standard error or to a buffer, and moves an
 * overgrown file into its older sibling. Public calls take the lock of the single LogState, write
 * through logLocked or debugLocked, release the lock and then let announce post what was written.
 * Text collected before a file is open goes out when setLogFile opens one; from then on lines go
 * straight to the descriptor. Rolling replaces the old file first and only then empties the
 * current one.
 */
#include "utility/ZEPKIT_Log.h"

#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/WriteAll.h"
#include "utility/TextAdditions.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

const QString ZEPKIT_Log::kDidUpdateNotification = QStringLiteral("ZEPKIT_LogFileDidUpdate");
const QString ZEPKIT_Log::kAddedStringKey = QStringLiteral("ZEPKIT_LogFileAddedString");
const QString ZEPKIT_Log::kFilePathKey = QStringLiteral("ZEPKIT_LogFilePath");

namespace {

// Both counts are UTF-16 units, as QString counts them. The size is tested before a line is added:
// at 1,000,001 units the oldest 10,000 go, leaving 990,001 plus the new line, so the cut need not
// fall on a line start.
constexpr qsizetype kPendingLimit = 1000000;
constexpr qsizetype kPendingTrim = 10000;
constexpr mode_t kFileMode = 0664;

struct LogState {
    std::mutex mutex;
    QString filePath;                 // standardized path of the last setLogFile
    int fd = -1;                      // the open log file
    std::optional<QString> pending = QString(); // lines collected before the file opens
    QString applicationName = QString::fromLocal8Bit(program_invocation_short_name);
    bool logToStdErr = false;
    bool logAppName = false;
    bool notify = false;
    int seenSignal = 0;
};

// Lines this thread wrote while it held the lock, announced by this same
// thread after it released the lock, so every notification is posted on the
// thread that logged the line.
thread_local std::vector<QString> tToAnnounce;

LogState& state()
{
    static LogState s;
    return s;
}

using PosixIO::writeAll;

// Reads `count` bytes from `path` starting at `offset`, appending to `out`.
bool readRange(const QString& path, std::uint64_t offset, std::uint64_t count, QByteArray& out)
{
    if (count == 0)
        return true;
    const int fd = FileManager::openOwnRegularFile(path, O_RDONLY, 0);
    if (fd < 0)
        return false;
    const bool ok = PosixIO::readRangeAppending(fd, offset, count, out);
    PosixIO::closeDescriptor(fd);
    return ok;
}

// The size of a regular file at `path` itself (a link is not followed).
std::optional<std::uint64_t> fileSize(const QString& path)
{
    if (FileManager::itemKind(path) != FileManager::ItemKind::File)
        return std::nullopt;
    const auto size = FileManager::fileSize(path);
    if (!size)
        return std::nullopt;
    return static_cast<std::uint64_t>(*size);
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes)
{
    if (!FileManager::writeFileAtomically(path, bytes))
        return false;
    const int fd = FileManager::openOwnRegularFile(path, O_RDONLY, 0);
    if (fd >= 0) {
        PosixIO::setMode(fd, kFileMode);
        PosixIO::closeDescriptor(fd);
    }
    return true;
}

void labelsFor(int level, const QString& appName, QString& letter, QString& label)
{
    switch (level) {
    case 0: letter = QStringLiteral("I"); label = QStringLiteral("INFO"); break;
    case 2: letter = QStringLiteral("D2"); label = QStringLiteral("DEBUG2: ") + appName; break;
    case 3: letter = QStringLiteral("E"); label = QStringLiteral("ERROR"); break;
    case 4: letter = QStringLiteral("W"); label = QStringLiteral("WARN"); break;
    default: letter = QStringLiteral("D"); label = QStringLiteral("DEBUG: ") + appName; break;
    }
}

// One line, with the lock held.
void logLocked(LogState& s, int level, const QString& message)
{
    // With echo off and no open file the line goes nowhere, not even into the pending text; that
    // text grows only while echo is on.
    if (!s.logToStdErr && s.fd < 0)
        return;
    QString letter, label;
    labelsFor(level, s.applicationName, letter, label);
    if (s.logToStdErr)
        writeAll(STDERR_FILENO, (label + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8());
    if (!s.pending && s.fd < 0)
        return;
    const QString appPart = s.logAppName ? QStringLiteral(" ") + s.applicationName + QLatin1Char(':') : QString();
    const QString line = letter + QLatin1Char(' ') + ZEPKIT_Log::logDateString() + appPart
                         + QLatin1Char(' ') + message + QLatin1Char('\n');
    if (s.pending) {
        if (s.pending->size() > kPendingLimit)
            s.pending->remove(0, kPendingTrim);
        s.pending->append(line);
    } else {
        writeAll(s.fd, line.toUtf8());
    }
    // Only queued here: the lock is held, and a receiver that logs would wait for it forever.
    if (s.notify)
        tToAnnounce.push_back(line);
}

// Goes straight to logLocked because debug() would lock the mutex a second time, and std::mutex is
// not recursive. A text of "a", an empty line and "b" becomes three log lines, the middle one with
// an empty message.
void debugLocked(LogState& s, const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char('\n'));
    for (const QString& piece : pieces)
        logLocked(s, 1, piece);
}

// Posts the lines collected under the lock; call without the lock.
void announce(LogState& s)
{
    if (tToAnnounce.empty())
        return;
    std::vector<QString> lines;
    // Swapped into a local list first: a receiver that logs fills tToAnnounce again and enters
    // this function anew, which would otherwise post the same lines twice and change the vector
    // under the loop.
    lines.swap(tToAnnounce);
    QString path;
    {
        std::lock_guard lock(s.mutex);
        path = s.filePath;
    }
    for (const QString& line : lines) {
        QVariantMap info;
        info.insert(ZEPKIT_Log::kAddedStringKey, line);
        info.insert(ZEPKIT_Log::kFilePathKey, path);
        NotificationCenter::defaultCenter().post(ZEPKIT_Log::kDidUpdateNotification, info);
    }
}

// Stops at the first step that fails. The current file is emptied only after the joined tail has
// replaced the old file, so a failed read or write leaves the current lines in place. A file of
// exactly `size` bytes is rolled, a smaller one is not.
void rollLocked(LogState& s, const QString& path, const QString& oldPathIn, std::uint64_t size)
{
    const std::optional<std::uint64_t> curSize = fileSize(path);
    if (!curSize || *curSize < size)
        return;
    debugLocked(s, QStringLiteral("Rolling log file."));
    const QString oldPath = oldPathIn.isEmpty() ? ZEPKIT_Log::oldPathFor(path) : oldPathIn;
    const std::uint64_t oldSize = fileSize(oldPath).value_or(0);

    // The old file's bytes followed by the current file's, of which only the
    // last kRollSize bytes that begin at a line start are kept. Only the part
    // that can survive the cut is read, so an overgrown file costs no more
    // memory than the kept tail.
    const std::uint64_t total = oldSize + *curSize;
    std::uint64_t skip = 0; // bytes of the joined buffer not read
    // One byte more than the limit is read, so that a line starting exactly at the cut is
    // recognised by the newline before it. Old 30,000,000 and current 52,428,800 bytes give a skip
    // of 29,999,999: the old file's last byte and the whole current file are read. If that byte is
    // a newline, it alone is dropped below.
    if (total > ZEPKIT_Log::kRollSize)
        skip = total - ZEPKIT_Log::kRollSize - 1;
    QByteArray buffer;
    bool readOk = true;
    if (skip < oldSize)
        readOk = readRange(oldPath, skip, oldSize - skip, buffer);
    const std::uint64_t curSkip = skip > oldSize ? skip - oldSize : 0;
    readOk = readOk && readRange(path, curSkip, *curSize - curSkip, buffer);
    if (total > ZEPKIT_Log::kRollSize) {
        // Drops the text up to and including the first newline, which is a partial line or just
        // the spare byte. Without a newline the tail holds no line start, and nothing is kept.
        const qsizetype nl = buffer.indexOf('\n');
        if (nl < 0)
            buffer.clear();
        else
            buffer.remove(0, nl + 1);
    }

    if (!readOk || !replaceFileAtomically(oldPath, buffer)) {
        debugLocked(s, QStringLiteral("Error writing old log file to %1").arg(oldPath));
        return;
    }
    debugLocked(s, QStringLiteral("Rolled previous log file into %1").arg(oldPath));
    const int fd = FileManager::openOwnRegularFile(path, O_WRONLY, 0);
    if (fd >= 0) {
        // Emptied in place, not replaced, so a log descriptor already open on this file stays on
        // it. As setLogFile opens it with O_APPEND, its next write lands at the new end instead of
        // at the old offset.
        const bool emptied = PosixIO::truncateToEmpty(fd);
        PosixIO::closeDescriptor(fd);
        if (emptied)
            debugLocked(s, QStringLiteral("Starting new log file at %1").arg(path));
    }
}

} // namespace

// The suffix is what follows the last dot of the file name, so "a.tar.gz" gives "a.tar_old.gz".
// Dots in folder names do not count: "/x.y/app" gives "/x.y/app_old.log". The extra 1 in the chop
// takes the dot.
QString ZEPKIT_Log::oldPathFor(const QString& path)
{
    const QFileInfo info(path);
    const QString ext = info.suffix();
    QString base = path;
    if (!ext.isEmpty())
        base.chop(ext.size() + 1);
    return base + QStringLiteral("_old.") + (ext.isEmpty() ? QStringLiteral("log") : ext);
}

bool ZEPKIT_Log::setLogFile(const QString& path)
{
    LogState& s = state();
    bool ok = false;
    {
        std::lock_guard lock(s.mutex);
        s.filePath = path.isNull() ? QString() : Paths::standardize(path);
        const QString p = s.filePath;
        if (!p.isEmpty())
            rollLocked(s, p, QString(), kRollSize);
        if (!p.isEmpty() && s.fd < 0) {
            FileManager::createDirectory(QFileInfo(p).absolutePath(), true);
            // Never through a link (its target would be widened and emptied
            // at roll-over), never blocking on a FIFO, never another user's file.
            QString why;
            const int fd = FileManager::openOwnRegularFile(p, O_WRONLY | O_APPEND | O_CREAT, kFileMode, &why);
            if (fd < 0) {
                writeAll(STDERR_FILENO,
                         QStringLiteral("ZEPKIT_Log -> setLogFile....log file %1 not used: %2; "
                                        "logging to standard error\n")
                             .arg(p, why)
                             .toUtf8());
            } else {
                // The mode given at opening is cut by the umask and has no effect on an existing
                // file, so it is set again on the descriptor.
                PosixIO::setMode(fd, kFileMode);
                s.fd = fd;
                if (s.pending && !s.pending->isEmpty())
                    writeAll(fd, s.pending->toUtf8());
                s.pending.reset();
                // With echo on, standard error is left alone; redirected, a line would land in the
                // file twice, once as the echo and once as the line itself. The flush sends text
                // still buffered in stderr to its former target.
                if (!s.logToStdErr) {
                    std::fflush(stderr);
                    PosixIO::redirectStandardError(fd);
                }
                ok = true;
            }
        }
    }
    announce(s);
    return ok;
}

void ZEPKIT_Log::rollLogFileIfNecessary(const QString& path)
{
    rollLogFile(path, QString(), kRollSize);
}

void ZEPKIT_Log::rollLogFile(const QString& path, const QString& oldPath, std::uint64_t size)
{
    LogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        rollLocked(s, path, oldPath, size);
    }
    announce(s);
}

void ZEPKIT_Log::setShouldLogToStdErr(bool on)
{
    std::lock_guard lock(state().mutex);
    state().logToStdErr = on;
}

void ZEPKIT_Log::setShouldLogAppName(bool on)
{
    std::lock_guard lock(state().mutex);
    state().logAppName = on;
}

void ZEPKIT_Log::setShouldNotifyForLogUpdates(bool on)
{
    std::lock_guard lock(state().mutex);
    state().notify = on;
}

void ZEPKIT_Log::setApplicationName(const QString& name)
{
    std::lock_guard lock(state().mutex);
    state().applicationName = name;
}

QString ZEPKIT_Log::applicationName()
{
    std::lock_guard lock(state().mutex);
    return state().applicationName;
}

QString ZEPKIT_Log::logDateString()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The sign is taken from the whole offset before it is split: -12600 seconds become 210
    // minutes, then 03 and 30, giving -0330. An offset of -1800 has 0 as its hour part, which
    // could not carry the sign.
    const int offset = now.offsetFromUtc();
    const int absMin = std::abs(offset) / 60;
    return QStringLiteral("[%1 %2%3%4]")
        .arg(now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(absMin / 60, 2, 10, QLatin1Char('0'))
        .arg(absMin % 60, 2, 10, QLatin1Char('0'));
}

void ZEPKIT_Log::logLevel(int level, const QString& message)
{
    LogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        logLocked(s, level, message);
    }
    announce(s);
}

void ZEPKIT_Log::debug(const QString& text)
{
    LogState& s = state();
    {
        std::lock_guard lock(s.mutex);
        debugLocked(s, text);
    }
    announce(s);
}

void ZEPKIT_Log::err(const QString& text)
{
    // Not split at newlines, unlike debug(): only the first line of a longer text carries the
    // letter and the time stamp.
    logLevel(3, text);
}

void ZEPKIT_Log::fatal(const QString& text)
{
    logLevel(3, text);
    int status = 0;
    {
        std::lock_guard lock(state().mutex);
        status = state().seenSignal;
    }
    if (status != 0)
        std::exit(status);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24 * 365 * 100));
}

std::optional<QString> ZEPKIT_Log::safeTempFile(int* fd)
{
    return safeTempFileLoggingTo(fd, [](const QString& line) { debug(line); });
}

bool ZEPKIT_Log::validateEmailAddress(const QString& address)
{
    debug(QStringLiteral("Passed emailAddress=[%1] with length=[%2]...").arg(address, QString::number(address.size())));
    // Compiled once, on the first call. The unquoted parts list only small letters, hence the
    // lower-casing below; anchoring makes an address inside a longer sentence fail.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        R"((?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))")));
    return pattern.match(address.toLower()).hasMatch();
}

void ZEPKIT_Log::logData(const QByteArray& data)
{
    // Data of 40 bytes gives rows at 0, 16 and 32; empty data gives none. The lock is taken anew
    // for a row, so lines of other threads may come in between.
    for (qsizetype row = 0; row < data.size(); row += 16)
        debug(hexDumpRow(data, row));
}

QString ZEPKIT_Log::logFilePath()
{
    std::lock_guard lock(state().mutex);
    return state().filePath;
}

bool ZEPKIT_Log::isLogFileOpen()
{
    std::lock_guard lock(state().mutex);
    return state().fd >= 0;
}

void ZEPKIT_Log::resetForTesting()
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    PosixIO::closeDescriptor(s.fd);
    s.fd = -1;
    s.filePath.clear();
    s.pending = QString();
    s.applicationName = QString::fromLocal8Bit(program_invocation_short_name);
    s.logToStdErr = false;
    s.logAppName = false;
    s.notify = false;
    // The list is thread-local, so this clears the waiting lines of the calling thread only.
    tToAnnounce.clear();
}

void ZEPKIT_Log::logFileDidUpdate(const Notification& /*notification*/)
{
}
