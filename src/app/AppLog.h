#pragma once
// Forwards to LogLine (platform/LogLine.h), the one log entry; new code calls
// LogLine directly. line() is LogLine::house(), raw() LogLine::write(),
// print() LogLine::print().
#include <QString>

namespace AppLog {

// "<className> -> <function>....<text>"
void line(const QString& className, const QString& function, const QString& text = QString());
// One line written to standard error as it stands.
void raw(const QString& text);
// One line written to standard output.
void print(const QString& text);

} // namespace AppLog
