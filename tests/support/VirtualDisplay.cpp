/*
 * Runs an Xvfb process for a test and finds processes through /proc. The start launches the
 * server, collects its standard output while Qt events run, and turns the number read there into a
 * display name. Stopping and a failed number read both go through the same terminate-then-kill
 * helper.
 */
#include "VirtualDisplay.h"

#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace testutil {

VirtualDisplay::VirtualDisplay() = default;

VirtualDisplay::~VirtualDisplay() { stop(); }

void VirtualDisplay::stop()
{
    // The process object stays after the end, so a second call, such as the destructor's, finds it
    // not running and returns at once.
    if (server_)
        endProcess(*server_);
}

bool VirtualDisplay::start(const QString& screen)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        error_ = QStringLiteral("no Xvfb");
        return false;
    }
    server_ = std::make_unique<QProcess>();
    // Keeps messages on standard error out of the output that is parsed as a number below.
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    // The display number arrives on standard output once the server accepts
    // clients.
    server_->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server_->waitForStarted(10000)) {
        error_ = QStringLiteral("Xvfb did not start: ") + server_->errorString();
        return false;
    }
    QByteArray out;
    // Output may come in pieces, so it is gathered up to a newline: "99\n" gives display ":99". A
    // server that exits early ends the wait before the 20 seconds are over.
    waitUntil(
        [&] {
            out += server_->readAllStandardOutput();
            return out.contains('\n') || server_->state() != QProcess::Running;
        },
        20000);
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        error_ = QStringLiteral("Xvfb gave no display number: ") + QString::fromLocal8Bit(server_->readAllStandardError());
        endProcess(*server_);
        return false;
    }
    display_ = QLatin1Char(':') + QString::number(number);
    return true;
}

qint64 VirtualDisplay::processId() const { return server_ ? server_->processId() : 0; }

void endProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QList<qint64> processesWithEnvironment(const QByteArray& entry)
{
    QList<qint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // Skips entries that are not processes, such as "self" or "meminfo".
        if (!ok)
            continue;
        QFile file(QStringLiteral("/proc/") + name + QStringLiteral("/environ"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Entries are separated by NUL bytes and compared whole, so "HOME=/tmp/x" does not match
        // "HOME=/tmp/xy".
        const QList<QByteArray> entries = file.readAll().split('\0');
        if (entries.contains(entry))
            found << pid;
    }
    return found;
}

} // namespace testutil
