#pragma once
// Writing log lines: the one entry for every layer.
//
// Owner lines read the class name, " -> ", the function name, the lead "...."
// and the text. The rule for the lead: writeFor() writes "...." in front of the
// text unless the text already begins with "....", so a caller may pass the
// bare text or the text with its lead, and a line never carries two leads.
// Lines go to standard error, which the log file captures once it is open;
// "printed" lines go to standard output and never reach the log file. Every
// line is one write, so lines of different threads never interleave.
#include <QString>

namespace LogLine {

// `text` and a line end on standard error.
void write(const QString& text);
// `text` and a line end on standard output.
void print(const QString& text);
// "<owner> -> <function>....<text>" on standard error (see the rule above).
void writeFor(const QString& owner, const QString& function, const QString& text = QString());
// The lead put in front of an owner line's text: "....".
inline constexpr char kLead[] = "....";

} // namespace LogLine
