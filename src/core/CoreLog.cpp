/*
 * Hands each call straight on to LogLine with its arguments unchanged, adding nothing of its own.
 */
#include "core/CoreLog.h"

#include "platform/LogLine.h"

void corelog::log(const QString& owner, const QString& function, const QString& text)
{
    LogLine::house(owner, function, text);
}

void corelog::logLine(const QString& line)
{
    LogLine::write(line);
}

void corelog::printLine(const QString& line)
{
    LogLine::print(line);
}
