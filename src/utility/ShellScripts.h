#pragma once
// Running external programs and scripts and reading what they print.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// runThisShellScript -- runs the program at `path` with `arguments` (no shell
// between), waits for it and returns its standard output as UTF-8 text, or the
// text "Task failed." when it exited with a status other than 0 or could not
// be started. None without a path.
std::optional<QString> runThisShellScript(const QString& path, const std::optional<QStringList>& arguments);

// launchScriptWithParameters -- runs the script named by the dictionary's
// "scriptName" (found beside the executable, else in the application's data
// folders) with `interpreter`, passing the script's path and "scriptParams"
// (one text or a list of texts). Every failure is a log line. Returns 0.
int launchScriptWithParameters(const QVariant& parameters,
                               const QString& interpreter = QStringLiteral("/usr/bin/osascript"));

// outputWhenRunAsShellCommand -- the output of `commandLine` run through
// "/bin/sh -c", read to its end, as UTF-8 text. None for an empty command,
// one that cannot be started, no output, or output that is not UTF-8.
std::optional<QString> outputWhenRunAsShellCommand(const QString& commandLine);
