#pragma once
// Writing log lines. House lines read the class name, " -> ", the function
// name and the text (which brings its own "...." lead). Lines go to standard
// error, which the log file captures once it is open; "printed" lines go to
// standard output and never reach the log file. Every line is one write, so
// lines of different threads never interleave.
#include <QString>

namespace LogLine {

// `text` and a line end on standard error.
void write(const QString& text);
// `text` and a line end on standard output.
void print(const QString& text);
// "<owner> -> <function><text>" on standard error.
void house(const QString& owner, const QString& function, const QString& text);

} // namespace LogLine
