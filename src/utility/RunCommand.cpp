#include "utility/RunCommand.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Length of `bytes` without an incomplete UTF-8 sequence at its end.
qsizetype withoutTrailingPartialSequence(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    // Walk back over at most three continuation bytes to the lead byte.
    qsizetype i = n;
    int continuation = 0;
    while (i > 0 && continuation < 4) {
        const auto b = static_cast<unsigned char>(bytes.at(i - 1));
        if ((b & 0xC0) != 0x80)
            break;
        --i;
        ++continuation;
    }
    if (i == 0)
        return n;
    const auto lead = static_cast<unsigned char>(bytes.at(i - 1));
    int expected = 0;
    if ((lead & 0x80) == 0)
        return n; // ASCII: nothing pending
    if ((lead & 0xE0) == 0xC0)
        expected = 1;
    else if ((lead & 0xF0) == 0xE0)
        expected = 2;
    else if ((lead & 0xF8) == 0xF0)
        expected = 3;
    else
        return n; // not a lead byte: leave it to the validation
    return continuation < expected ? i - 1 : n;
}

} // namespace

std::optional<QByteArray> runCommandOutput(const QString& commandLine, qsizetype maxBytes)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const QByteArray command = commandLine.toUtf8();
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(command.constData()), nullptr};
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawnError != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    constexpr qsizetype kChunk = 65536;
    const bool limited = maxBytes >= 0;
    QByteArray buffer(limited ? maxBytes : kChunk, Qt::Uninitialized);
    qsizetype got = 0;
    while (!limited || got < maxBytes) {
        if (!limited && got == buffer.size())
            buffer.resize(buffer.size() + kChunk);
        const ssize_t n = ::read(fds[0], buffer.data() + got, static_cast<size_t>(buffer.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    // Closing the read end lets a command with more output end on a broken pipe.
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    buffer.truncate(got);
    return buffer;
}

std::optional<QString> runCommand(const QString& commandLine)
{
    std::optional<QByteArray> output = runCommandOutput(commandLine, kRunCommandMaxOutput);
    if (!output || output->isEmpty())
        return std::nullopt;
    QByteArray& buffer = *output;
    const qsizetype nul = buffer.indexOf('\0');
    if (nul >= 0)
        buffer.truncate(nul);
    else if (buffer.size() == kRunCommandMaxOutput)
        buffer.truncate(withoutTrailingPartialSequence(buffer));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(buffer);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString shellQuote(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
