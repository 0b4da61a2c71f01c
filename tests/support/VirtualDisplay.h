#pragma once
// An X server of its own for one test (Xvfb), started directly so that the
// test knows its process id and ends it, with everything the test started on
// it, when the test ends. Xvfb picks a free display number itself
// (-displayfd), so tests running side by side never share one.
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>

namespace testutil {

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay(); // ends the server and waits for it
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts the server; false (with the reason in error()) when Xvfb is
    // missing or does not come up.
    bool start(const QString& screen = QStringLiteral("1280x1024x24"));
    // Ends the server and waits for it.
    void stop();
    // ":N" once started.
    QString display() const { return display_; }
    qint64 processId() const;
    QString error() const { return error_; }

private:
    std::unique_ptr<QProcess> server_;
    QString display_;
    QString error_;
};

// Ends `process` and waits for it: SIGTERM first, SIGKILL when it is still
// there after `graceMs`.
void endProcess(QProcess& process, int graceMs = 10000);

// The ids of the running processes whose environment holds `entry` (for
// example "HOME=/tmp/x"): what a test started and left behind.
QList<qint64> processesWithEnvironment(const QByteArray& entry);

} // namespace testutil
