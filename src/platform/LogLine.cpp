/*
 * Joins each text and its line end before encoding, so one UTF-8 buffer goes to the standard
 * descriptor; the owner form builds its line and passes it to write().
 */
#include "platform/LogLine.h"

#include "platform/WriteAll.h"

#include <unistd.h>

namespace LogLine {

void write(const QString& text)
{
    PosixIO::writeAll(STDERR_FILENO, (text + QLatin1Char('\n')).toUtf8());
}

void print(const QString& text)
{
    PosixIO::writeAll(STDOUT_FILENO, (text + QLatin1Char('\n')).toUtf8());
}

void writeFor(const QString& owner, const QString& function, const QString& text)
{
    const QLatin1StringView lead(kLead);
    write(owner + QStringLiteral(" -> ") + function + (text.startsWith(lead) ? text : lead + text));
}

} // namespace LogLine
