#include "utility/StdErr.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace StdErr {

void line(const QString& text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    const char* p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace StdErr
