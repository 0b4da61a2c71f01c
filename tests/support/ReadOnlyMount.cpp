/*
 * Runs the current test again under `unshare -rm`, through a shell script that mounts a tmpfs,
 * fills it, makes it read-only and then becomes the test program. The folder's path travels in an
 * environment variable, by which insideReadOnlyMount() tells the child from the parent. The parent
 * sees only the empty mount point and removes it once the child is done.
 */
#include "ReadOnlyMount.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

const char* const kVariable = "PW_TEST_READ_ONLY_FOLDER";

QString shellQuote(const QString& text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each inner quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

namespace testutil {

std::optional<QString> insideReadOnlyMount()
{
    const QString folder = qEnvironmentVariable(kVariable);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

bool readOnlyMountAvailable()
{
    static const bool available = [] {
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            return false;
        QProcess p;
        p.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }();
    return available;
}

ChildRun rerunOnReadOnlyMount(const QStringList& files)
{
    ChildRun run;
    const QString filter = currentTestFilter();
    const QString mountPoint =
        QDir::tempPath() + QStringLiteral("/pw-readonly-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(mountPoint);
    QString script = QStringLiteral("set -e; mount -t tmpfs pwtest %1; ").arg(shellQuote(mountPoint));
    for (const QString& name : files) {
        const QString path = mountPoint + QLatin1Char('/') + name;
        script += QStringLiteral("mkdir -p \"$(dirname %1)\"; printf photo > %1; ").arg(shellQuote(path));
    }
    // The remount comes after the files are written, as nothing can be added later. `$0` is the
    // program path passed after the script, and `exec` makes the test's exit code the one the
    // parent reads.
    script += QStringLiteral("mount -o remount,ro %1; exec \"$0\" %2").arg(shellQuote(mountPoint), shellQuote(filter));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kVariable), mountPoint);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
             QCoreApplication::applicationFilePath()});
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
        run.exitCode = p.exitCode();
    run.output = QString::fromLocal8Bit(p.readAll());
    QDir().rmdir(mountPoint);
    return run;
}

} // namespace testutil
