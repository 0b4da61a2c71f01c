#pragma once
// House log lines of the photo-file core: class name, " -> ", function name and
// "...." + text, written to standard error (which the log file captures). Lines
// meant only for a console go to standard output.
#include <QString>

namespace corelog {

// `owner` -> `function` `text` on standard error (one write per line).
void log(const QString& owner, const QString& function, const QString& text);
// A whole line on standard error.
void logLine(const QString& line);
// A whole line on standard output.
void printLine(const QString& line);

} // namespace corelog
