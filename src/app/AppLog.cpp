#include "app/AppLog.h"

#include <cstdio>

namespace {

void writeLine(std::FILE* stream, const QString& text)
{
    // One write per line, so lines of different threads do not interleave.
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

namespace AppLog {

void line(const QString& className, const QString& function, const QString& text)
{
    writeLine(stderr, className + QStringLiteral(" -> ") + function + QStringLiteral("....") + text);
}

void raw(const QString& text) { writeLine(stderr, text); }

void print(const QString& text) { writeLine(stdout, text); }

} // namespace AppLog
