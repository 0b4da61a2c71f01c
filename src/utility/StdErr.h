#pragma once
// Writes one log line to standard error (and so into the log file once the
// log has redirected standard error), in a single write so that lines from
// different threads never interleave.
#include <QString>

namespace StdErr {

// Writes `text` and a line end.
void line(const QString& text);

} // namespace StdErr
