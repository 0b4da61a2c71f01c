#pragma once
// Log lines of the photo browser: one line each on standard error, which the
// application redirects into its log file. The house form is
// class name, " -> ", function name, "...." and the text.
#include <QString>

namespace BrowserLog {

void line(const QString& text);
// "<className> -> <function>....<text>"
void entry(const char* className, const char* function, const QString& text = QString());

} // namespace BrowserLog
