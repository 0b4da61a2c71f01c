#include "browser/BrowserLog.h"

#include <cstdio>

namespace BrowserLog {

void line(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void entry(const char* className, const char* function, const QString& text)
{
    line(QString::fromUtf8(className) + QStringLiteral(" -> ") + QString::fromUtf8(function) + QStringLiteral("....") + text);
}

} // namespace BrowserLog
