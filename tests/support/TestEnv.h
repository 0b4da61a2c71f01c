#pragma once
// A temporary folder for one test, removed afterwards.
#include <QString>
#include <QDir>
#include <QTemporaryDir>
#include <QProcessEnvironment>

namespace testutil {

class TempFolder {
public:
    TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/pw-test-XXXXXX")) {}
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Writes `bytes` to `path` (creating folders); returns success.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// Sets or clears the immutable attribute of a file or folder, which makes it
// read-only even for root; false when the file system or the user cannot.
bool setImmutable(const QString& path, bool on);

// The test filter that names the test now running, so that a child process
// can run that one test again.
QString currentTestFilter();
// The environment of such a child: `marker` set, so the test knows it runs
// in the child, and the leak checker kept from reading stale dynamic-TLS
// records at the child's exit (as the test launcher sets it up), also when
// the parent was started by hand.
QProcessEnvironment rerunEnvironment(const char* marker);

} // namespace testutil
