/*
 * Passes each text on to LogLine; entry() first converts its UTF-8 names to QString.
 */
#include "browser/BrowserLog.h"

#include "platform/LogLine.h"

namespace BrowserLog {

void line(const QString& text)
{
    LogLine::write(text);
}

void entry(const char* className, const char* function, const QString& text)
{
    LogLine::house(QString::fromUtf8(className), QString::fromUtf8(function), text);
}

} // namespace BrowserLog
