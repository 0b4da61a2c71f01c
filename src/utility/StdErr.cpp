/*
 * Passes its text unchanged to the log, adding nothing itself.
 */
#include "utility/StdErr.h"

#include "platform/LogLine.h"

namespace StdErr {

void line(const QString& text)
{
    LogLine::write(text);
}

} // namespace StdErr
