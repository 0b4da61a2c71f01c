/*
 * Passes each call straight to LogLine with its text unchanged, adding no format or state here.
 */
#include "app/AppLog.h"

#include "platform/LogLine.h"

namespace AppLog {

void line(const QString& className, const QString& function, const QString& text)
{
    LogLine::house(className, function, text);
}

void raw(const QString& text) { LogLine::write(text); }

void print(const QString& text) { LogLine::print(text); }

} // namespace AppLog
