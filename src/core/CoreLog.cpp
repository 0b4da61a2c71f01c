#include "core/CoreLog.h"

#include <cstdio>

void corelog::log(const QString& owner, const QString& function, const QString& text)
{
    logLine(owner + QStringLiteral(" -> ") + function + text);
}

void corelog::logLine(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void corelog::printLine(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
