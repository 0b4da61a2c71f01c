#pragma once
// Forwards to LogLine (platform/LogLine.h), the one log entry; new code calls
// LogLine directly. line() is LogLine::write(), entry() LogLine::house().
#include <QString>

namespace BrowserLog {

void line(const QString& text);
// "<className> -> <function>....<text>"
void entry(const char* className, const char* function, const QString& text = QString());

} // namespace BrowserLog
