#pragma once
// The application's log lines: class name, " -> ", function name, "...." and
// the text. They go to standard error, which start-up points at the log file.
// Lines that are "printed" go to standard output and never reach the log file.
#include <QString>

namespace AppLog {

// "<className> -> <function>....<text>"
void line(const QString& className, const QString& function, const QString& text = QString());
// One line written to standard error as it stands.
void raw(const QString& text);
// One line written to standard output.
void print(const QString& text);

} // namespace AppLog
