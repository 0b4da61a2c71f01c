#include "FilePermissions.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace testutil {

namespace {

const char* const kMarker = "PW_TEST_FILE_PERMISSIONS_ENFORCED";
const QString kDropped = QStringLiteral("-dac_override,-dac_read_search");

} // namespace

bool filePermissionsEnforced() { return ::geteuid() != 0 || qEnvironmentVariableIsSet(kMarker); }

PermissionsRun rerunWithFilePermissionsEnforced()
{
    PermissionsRun result;
    QProcess child;
    child.setProcessEnvironment(rerunEnvironment(kMarker));
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Dropped from the bounding and inheritable sets, the two capabilities
    // are not given back when the child executes the test program as root.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--inh-caps=") + kDropped, QStringLiteral("--bounding-set=") + kDropped,
                 QStringLiteral("--"), QCoreApplication::applicationFilePath(), currentTestFilter()});
    if (!child.waitForStarted(10000)) {
        result.output = QStringLiteral("setpriv cannot be started: ") + child.errorString();
        return result;
    }
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
    }
    result.available = true;
    result.output = QString::fromLocal8Bit(child.readAll());
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.skipped = result.output.contains(QStringLiteral("[  SKIPPED ]"));
    // A filter that matched nothing would also end with 0.
    if (!result.output.contains(QStringLiteral("[  PASSED  ] 1 test")) && !result.skipped && result.exitCode == 0)
        result.exitCode = -2;
    return result;
}

} // namespace testutil
