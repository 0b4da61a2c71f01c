/*
 * Sets Exiv2 up once per process, however many threads ask, with its own log output muted, and
 * writes tagged UTF-8 text lines to stderr.
 */
#include "Exiv2Support.h"

#include <cstdio>
#include <mutex>

namespace pwexiv2 {

void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

void logLine(const char* owner, const char* function, const QString& text)
{
    const QByteArray line = QByteArray(owner) + " -> " + function + ".... " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

} // namespace pwexiv2
