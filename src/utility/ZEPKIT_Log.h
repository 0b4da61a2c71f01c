#pragma once
// The process-wide log file.
//
// At start-up the application hands the log its file path once
// (setLogFile). An oversized file is first rolled into its "_old" sibling,
// then the file is opened for appending and the process's standard error is
// reopened onto it, so everything written to standard error lands in the file.
// Leveled lines ("I", "D", "D2", "E", "W" followed by a time stamp) can be
// written directly, echoed to standard error, and announced through the
// notification ZEPKIT_LogFileDidUpdate.
//
// All state is guarded by one lock; any thread may log.
#include "utility/ZEPKIT_Base.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

struct Notification;

class ZEPKIT_Log : public ZEPKIT_Base {
public:
    // safeTempFile: -- as ZEPKIT_Base's, with its failure line through debug().
    static std::optional<QString> safeTempFile(int* fd);
    // validateEmailAddress: -- whether the lower-cased text is, as a whole, an
    // address of the widely published RFC 5322 pattern.
    static bool validateEmailAddress(const QString& address);

    // The log is used through its class methods; an instance carries nothing
    // but the receiver of the update notification below.
    ZEPKIT_Log() = default;

    // logFileDidUpdate: -- a receiver for ZEPKIT_LogFileDidUpdate that does
    // nothing with it.
    void logFileDidUpdate(const Notification& notification);

    // Roll threshold and the most the "_old" file keeps (50 MiB).
    static constexpr std::uint64_t kRollSize = 52428800ULL;

    // Notification posted after every line while notifications are on. The
    // user information holds the line under kAddedStringKey and the log file
    // path (empty before setLogFile) under kFilePathKey.
    static const QString kDidUpdateNotification; // "ZEPKIT_LogFileDidUpdate"
    static const QString kAddedStringKey;        // "ZEPKIT_LogFileAddedString"
    static const QString kFilePathKey;           // "ZEPKIT_LogFilePath"

    // setLogFile: -- sets up the file: rolls it when oversized, creates its
    // folder when missing, opens it for appending (mode 0664), writes the
    // pending text and reopens standard error onto it (unless echo is on).
    // False for a null path, when a file is already open, or when the file
    // cannot be opened. Every call records the standardized path.
    static bool setLogFile(const QString& path);
    // rollLogFileIfNecessary: -- rollLogFile with no old path and kRollSize.
    static void rollLogFileIfNecessary(const QString& path);
    // rollLogFile:toPath:atSize: -- when the file at `path` holds at least
    // `size` bytes, appends it to the old file (default: the "_old" sibling),
    // keeping at most kRollSize bytes that begin at a line start, and empties
    // the current file. The old file is replaced atomically.
    static void rollLogFile(const QString& path, const QString& oldPath, std::uint64_t size);
    // The "_old" sibling: app.log -> app_old.log, app -> app_old.log.
    static QString oldPathFor(const QString& path);

    static void setShouldLogToStdErr(bool on);    // setShouldLogToStdErr:
    static void setShouldLogAppName(bool on);     // setShouldLogAppName:
    static void setShouldNotifyForLogUpdates(bool on); // setShouldNotifyForLogUpdates:
    static void setApplicationName(const QString& name); // setApplicationName:
    static QString applicationName();

    // The current time as "[yyyy/MM/dd HH:mm:ss.SSS +hhmm]".
    static QString logDateString();

    // logLevel:message: -- 0 "I", 2 "D2", 3 "E", 4 "W", anything else "D".
    static void logLevel(int level, const QString& message);
    // debug: -- level 1, one line per "\n"-separated piece (empty ones too).
    static void debug(const QString& text);
    // err: -- level 3, the whole text as one line.
    static void err(const QString& text);
    // fatal: -- level 3, then ends the process (never returns).
    [[noreturn]] static void fatal(const QString& text);
    // logData: -- hex dump, one level-1 line per 16 bytes.
    static void logData(const QByteArray& data);

    // The standardized path of the last setLogFile call (empty before).
    static QString logFilePath();
    // Whether a log file is open.
    static bool isLogFileOpen();

    // Returns the log to its start-up state: closes the file (standard error
    // is left wherever it points) and clears the pending text and the flags.
    // Only for tests, which run many set-ups in one process.
    static void resetForTesting();
};
