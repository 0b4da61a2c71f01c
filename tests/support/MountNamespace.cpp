/*
 * Runs the current test again under `unshare`, and gives that child helpers which build file
 * system images and mount them. unshareArguments() finds out once which form of `unshare` works,
 * and both the rerun and namespaceIsPrivileged() rely on that answer. A marker in the child's
 * environment makes inPrivateMountNamespace() true there, so the child runs the test body instead
 * of starting yet another child. No mount helper checks the marker, so a call outside the child
 * would act on the caller's own mounts.
 */
#include "MountNamespace.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <optional>

#include <unistd.h>

namespace testutil {

namespace {

const char* const kMarker = "PW_TEST_IN_MOUNT_NAMESPACE";

// The unshare arguments that make a private mount namespace here, or none.
std::optional<QStringList> unshareArguments()
{
    static const std::optional<QStringList> chosen = []() -> std::optional<QStringList> {
        QList<QStringList> candidates;
        // Root tries the plain form first: with `-r` the child would sit in a user namespace,
        // where loop devices are out of reach. Root falls back to `-r` if the plain form fails;
        // other users have only that form.
        if (::geteuid() == 0)
            candidates << QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private")};
        candidates << QStringList{QStringLiteral("-r"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                                  QStringLiteral("private")};
        for (const QStringList& args : candidates) {
            QProcess probe;
            // Running `true` shows by its exit code whether the namespace can really be made; a
            // missing `unshare` fails the wait and counts as no.
            probe.start(QStringLiteral("unshare"), args + QStringList{QStringLiteral("true")});
            if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
                return args;
        }
        return std::nullopt;
    }();
    return chosen;
}

bool run(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // The wait also fails when the program cannot be started, so a missing tool ends here too,
    // with errorString() giving the cause.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                     + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }
    return true;
}

} // namespace

bool inPrivateMountNamespace() { return qEnvironmentVariableIsSet(kMarker); }

bool namespaceIsPrivileged()
{
    const auto args = unshareArguments();
    return args && !args->contains(QStringLiteral("-r"));
}

NamespaceRun rerunInPrivateMountNamespace()
{
    NamespaceRun result;
    const auto args = unshareArguments();
    if (!args) {
        result.output = QStringLiteral("unshare cannot make a mount namespace");
        return result;
    }
    // From here on a bad result fails the test; only a missing namespace, handled above, lets the
    // macro skip it.
    result.available = true;
    QProcess child;
    child.setProcessEnvironment(rerunEnvironment(kMarker));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), *args + QStringList{QCoreApplication::applicationFilePath(),
                                                                currentTestFilter()});
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
    }
    result.output = QString::fromLocal8Bit(child.readAll());
    // A crashed or killed child gives -1, which the macro's comparison with 0 turns into a
    // failure.
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    // GoogleTest exits with 0 after a skip as well, so only the printed text tells a skip from a
    // pass.
    result.skipped = result.output.contains(QStringLiteral("[  SKIPPED ]"));
    return result;
}

bool mount(const QStringList& arguments, QString* error)
{
    return run(QStringLiteral("mount"), arguments, error);
}

bool unmount(const QString& mountPoint, QString* error)
{
    return run(QStringLiteral("umount"), {mountPoint}, error);
}

bool makeExt4Image(const QString& imagePath, int megabytes, QString* error)
{
    // The size becomes a suffix argument, 64 giving `64M`. `-F` makes mkfs accept a regular file
    // in place of a block device.
    return run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("%1M").arg(megabytes), imagePath},
               error)
           && run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), imagePath}, error);
}

bool mountExfatImage(const QString& imagePath, int megabytes, const QString& mountPoint, QString* error)
{
    // Tools, FUSE access and privilege are all checked before the image is created, so an unmet
    // need leaves no file behind.
    for (const QString& tool :
         {QStringLiteral("mkfs.exfat"), QStringLiteral("mount.exfat-fuse"), QStringLiteral("losetup")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()
            && QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty()) {
            if (error)
                *error = tool
                    + QStringLiteral(" is missing (scripts/install-deps.sh installs exfatprogs, exfat-fuse and fuse3)");
            return false;
        }
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        if (error)
            *error = QStringLiteral("no usable /dev/fuse here");
        return false;
    }
    if (!namespaceIsPrivileged()) {
        if (error)
            *error = QStringLiteral("loop devices need root");
        return false;
    }
    if (!run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("%1M").arg(megabytes), imagePath}, error)
        || !run(QStringLiteral("mkfs.exfat"), {imagePath}, error))
        return false;
    QProcess losetup;
    losetup.start(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), imagePath});
    if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("losetup: ") + QString::fromLocal8Bit(losetup.readAllStandardError());
        return false;
    }
    // `--show` prints the chosen device with a line end, which must not become part of the device
    // name.
    const QString device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    // The result is kept so that the device is detached after a failed mount too; the detach gets
    // no error string, which preserves the mount's message.
    const bool mounted = run(QStringLiteral("mount.exfat-fuse"), {device, mountPoint}, error);
    // Detached now, the device goes away by itself once the file system lets go of it.
    run(QStringLiteral("losetup"), {QStringLiteral("-d"), device}, nullptr);
    return mounted;
}

} // namespace testutil
