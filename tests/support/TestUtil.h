#pragma once
// Event-loop helpers for tests: wait for a condition while the main queue runs.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <QFile>
#include <QString>

#include <functional>

#include <sys/types.h>

namespace testutil {

// The generous deadline for an event that a loaded machine may hold up.
inline constexpr int kLoadedMachineMs = 60000;

// Processes Qt events (and so the main dispatch queue) until pred() holds or
// the timeout passes. Returns whether pred() held.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kLoadedMachineMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Whether thread `tid` of this process sleeps in the kernel on a futex: it
// waits for a mutex or a condition variable. Where the kernel does not tell
// the wait channel, a sleeping thread counts.
inline bool threadWaitsOnAFutex(pid_t tid)
{
    if (tid <= 0)
        return false;
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(tid);
    QFile statFile(task + QStringLiteral("stat"));
    if (!statFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = statFile.readAll();
    const qsizetype close = stat.lastIndexOf(") ");
    if (close < 0 || close + 2 >= stat.size() || stat.at(close + 2) != 'S')
        return false;
    QFile wchanFile(task + QStringLiteral("wchan"));
    if (!wchanFile.open(QIODevice::ReadOnly))
        return true;
    const QByteArray wchan = wchanFile.readAll().trimmed();
    return wchan.isEmpty() || wchan == "0" || wchan.contains("futex");
}

// Processes events for the given time.
inline void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace testutil
