/*
 * Runs programs and scripts, waits for their output and logs each stage.
 * launchScriptWithParameters checks its dictionary, finds the script and passes it as the first
 * argument of an interpreter to runThisShellScript, which starts the program directly.
 * outputWhenRunAsShellCommand instead goes through the shell by way of runCommandOutput. The two
 * routes report failure differently: one mostly by a fixed text, the other by an empty optional.
 */
#include "utility/ShellScripts.h"

#include "platform/LogLine.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "utility/RunCommand.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

// UTF-8 text of `bytes`; none when they are not UTF-8.
std::optional<QString> utf8(const QByteArray& bytes)
{
    // Stateless turns a sequence left incomplete at the end of the bytes into an error, so
    // truncated output is refused as a whole.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The script named `name`: an executable beside ours, else a file of that name
// in the application's data folders.
std::optional<QString> findScript(const QString& name)
{
    // A name with a slash could lead out of the folders searched below, so only plain file names
    // are accepted.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    // When the executable's own path is unknown, the search goes straight to the data folders.
    if (const std::optional<QString> self = SystemInfo::executablePath()) {
        const QFileInfo beside(QFileInfo(*self).absolutePath() + QLatin1Char('/') + name);
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    // locate gives an empty string when nothing matches. A script found here needs no execute
    // permission, because its path is handed to an interpreter as an argument.
    const QString found = QStandardPaths::locate(QStandardPaths::AppDataLocation, name);
    if (!found.isEmpty())
        return found;
    return std::nullopt;
}

const QString kBadParameter = QStringLiteral("launchScriptWithParameters - Bad Parameter...");

// The end of launchScriptWithParameters for a refused request.
int refuse(const QString& reason)
{
    // Both values go into one arg() call, so a "%1" or "%2" inside the reason, which can carry the
    // caller's script name, is not taken for a placeholder. The 0 returned is the same as after a
    // successful run; only the log tells them apart.
    LogLine::write(QStringLiteral("2010-11-07pallo - NSException found: %1: %2").arg(kBadParameter, reason));
    return 0;
}

} // namespace

std::optional<QString> runThisShellScript(const QString& path, const std::optional<QStringList>& arguments)
{
    // This is the one case that returns none; every later failure returns a text.
    if (path.isEmpty()) {
        LogLine::write(QStringLiteral("\n\nrunThisShellScript FAILED => scriptName==nil!\n\n"));
        return std::nullopt;
    }
    LogLine::write(QStringLiteral("runThisShellScript => scriptName = [%1]").arg(path));
    if (arguments)
        LogLine::write(QStringLiteral("runThisShellScript => param:\n%1").arg(arguments->join(QLatin1Char('\n'))));
    else
        LogLine::write(QStringLiteral("runThisShellScript => NO param"));

    const std::optional<Process::Result> result = Process::run(path, arguments.value_or(QStringList()));
    // A program that did not start, did not exit or exited with another status than 0 is treated
    // alike, and its output is dropped. The caller gets a filled optional, so it has to compare
    // the text to notice the failure, and a program that prints exactly "Task failed." looks the
    // same.
    if (!result || !result->exited || result->exitStatus != 0) {
        LogLine::write(QStringLiteral("runThisShellScript Task failed."));
        return QStringLiteral("Task failed.");
    }
    LogLine::write(QStringLiteral("runThisShellScript Task succeeded."));
    // Output that is not UTF-8 becomes an empty text here, the same result as a program that
    // printed nothing.
    const QString text = utf8(result->output).value_or(QString());
    LogLine::write(QStringLiteral("runThisShellScript got back:\n%1\n").arg(text));
    return text;
}

int launchScriptWithParameters(const QVariant& parameters, const QString& interpreter)
{
    if (!parameters.isValid()) {
        LogLine::write(QStringLiteral("2010-11-07pallo - launchScriptWithParameters -> parameters is NIL?"));
        return refuse(QStringLiteral("Parameters is NIL???"));
    }
    // The type must match exactly: a QVariantHash is refused, though QVariant could convert it.
    if (parameters.typeId() != QMetaType::QVariantMap) {
        const QString typeName = QString::fromLatin1(parameters.typeName());
        LogLine::write(QStringLiteral("2010-11-07pallo - launchScriptWithParameters -> parameters is the wrong ClassType = [%1]...")
                           .arg(typeName));
        return refuse(QStringLiteral("Parameters is the wrong class type (%1)").arg(typeName));
    }
    const QVariantMap map = parameters.toMap();
    const QString notFound = QStringLiteral("2010-11-07pallo - launchScriptWithParameters -> parameters [scriptName] is NOT Found...");
    if (!map.contains(QStringLiteral("scriptName"))) {
        LogLine::write(notFound);
        return refuse(QStringLiteral("scriptName parameter not specified."));
    }
    // A value that has no text form becomes an empty string, which findScript refuses, so it ends
    // in the "NOT Found" branch.
    const QString scriptName = map.value(QStringLiteral("scriptName")).toString();
    const std::optional<QString> script = findScript(scriptName);
    if (!script) {
        LogLine::write(notFound);
        return refuse(QStringLiteral("scriptName (%1) NOT Found.").arg(scriptName));
    }
    LogLine::write(QStringLiteral("2010-11-04pallo Found Script named: %1").arg(*script));

    // The interpreter expects the script's path first; the parameters must follow it to reach the
    // script.
    QStringList arguments{*script};
    if (map.contains(QStringLiteral("scriptParams"))) {
        const QVariant params = map.value(QStringLiteral("scriptParams"));
        LogLine::write(QStringLiteral("2010-11-07pallo scriptParams class at this point is: %1").arg(QString::fromLatin1(params.typeName())));
        LogLine::write(QStringLiteral("2010-11-07pallo scriptParams at this point is: %1").arg(params.toString()));
        // One text stays one argument, even with blanks in it: "a b" is not split, as no shell
        // reads it.
        if (params.typeId() == QMetaType::QString) {
            arguments.append(params.toString());
        } else if (params.typeId() == QMetaType::QStringList || params.typeId() == QMetaType::QVariantList) {
            // Elements of a QVariantList are converted to text one by one, and each becomes its
            // own argument in the list's order.
            const QStringList list = params.toStringList();
            if (!list.isEmpty())
                LogLine::write(QStringLiteral("2010-11-07pallo scriptParams is an array with: %1").arg(list.join(QStringLiteral(", "))));
            arguments.append(list);
            LogLine::write(QStringLiteral("2010-11-06pallo paramArray is: %1").arg(arguments.join(QStringLiteral(", "))));
        } else {
            // Parameters of another type do not stop the launch; the script runs with its path
            // alone.
            LogLine::write(QStringLiteral("2010-11-07pallo UKNOWN CLASS type for the Parameter????"));
        }
    }
    // QFileInfo looks at the path as given and does not search PATH, so a bare program name is
    // taken relative to the working directory.
    if (!QFileInfo(interpreter).isExecutable()) {
        LogLine::write(QStringLiteral("launchScriptWithParameters: no script interpreter at %1; the script is not run").arg(interpreter));
        return 0;
    }
    // The script's output goes no further than the log line below; the caller receives 0 whatever
    // the response was.
    const std::optional<QString> response = runThisShellScript(interpreter, arguments);
    LogLine::write(QStringLiteral("2010-11-05pallo response2 = %1").arg(response.value_or(QStringLiteral("(null)"))));
    return 0;
}

std::optional<QString> outputWhenRunAsShellCommand(const QString& commandLine)
{
    static const QString kMethod = QStringLiteral("outputWhenRunAsShellCommand");
    if (commandLine.isEmpty())
        return std::nullopt;
    // A negative limit reads to the end, so the whole output is held in memory. Unlike runCommand,
    // nothing is cut at a NUL byte.
    const std::optional<QByteArray> output = runCommandOutput(commandLine, -1);
    if (!output) {
        LogLine::write(QStringLiteral("%1 failed to run  \"%2\"").arg(kMethod, commandLine));
        return std::nullopt;
    }
    // Empty output and output that is not UTF-8 both become none, and so share the log line below.
    std::optional<QString> text = output->isEmpty() ? std::nullopt : utf8(*output);
    if (!text) {
        LogLine::write(QStringLiteral("%1 failed").arg(kMethod));
        return std::nullopt;
    }
    return text;
}
