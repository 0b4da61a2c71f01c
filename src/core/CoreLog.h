#pragma once
// Forwards to LogLine (platform/LogLine.h), the one log entry; new code calls
// LogLine directly. log() is LogLine::house(), logLine() LogLine::write(),
// printLine() LogLine::print().
#include <QString>

namespace corelog {

// `owner` -> `function` `text` on standard error (one write per line).
void log(const QString& owner, const QString& function, const QString& text);
// A whole line on standard error.
void logLine(const QString& line);
// A whole line on standard output.
void printLine(const QString& line);

} // namespace corelog
