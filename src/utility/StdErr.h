#pragma once
// Forwards to LogLine::write() (platform/LogLine.h), the one log entry; new
// code calls LogLine directly.
#include <QString>

namespace StdErr {

// Writes `text` and a line end.
void line(const QString& text);

} // namespace StdErr
