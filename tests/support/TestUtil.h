#pragma once
// Event-loop helpers for tests: wait for a condition while the main queue runs.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <QFile>
#include <QString>

#include "platform/DispatchQueue.h"

#include <functional>
#include <memory>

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

// Lets the main queue run everything queued on it so far.
inline bool drainMain(int timeoutMs = kLoadedMachineMs)
{
    auto done = std::make_shared<bool>(false);
    DispatchQueue::main()->async([done] { *done = true; });
    return waitUntil([done] { return *done; }, timeoutMs);
}

// Moves the clock of delayed blocks (asyncAfter) on by `seconds` at once and
// lets the main queue run: every block due within that time has gone to its
// queue, and those of the main queue have run. So a test proves that such a
// moment has passed without sleeping through it.
inline bool fastForward(double seconds)
{
    {
        DispatchClock::Held held;
        DispatchClock::advance(seconds);
    }
    return drainMain();
}

// Starts a timer of its own and waits for it. The event loop fires timers in
// the order they fall due, so by then every running Qt timer with a shorter
// interval has fired at least once: a test proves that such a timer is
// stopped without sleeping on a guess.
inline bool waitPastQtTimers(int ms)
{
    auto fired = std::make_shared<bool>(false);
    QTimer::singleShot(ms, QCoreApplication::instance(), [fired] { *fired = true; });
    return waitUntil([fired] { return *fired; });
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
