#include "platform/Process.h"

#include "platform/LogLine.h"
#include "platform/NativePath.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace Process {

std::optional<Result> run(const QString& program, const QStringList& arguments, qsizetype maxBytes)
{
    if (program.isEmpty())
        return std::nullopt;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;

    // argv: the program, then the arguments, as the file system's bytes, so
    // that a name that is not UTF-8 reaches the program as it is stored.
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(arguments.size()) + 1);
    storage.push_back(NativePath::toNative(program));
    for (const QString& argument : arguments)
        storage.push_back(NativePath::toNative(argument));
    std::vector<char*> argv;
    for (QByteArray& bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, storage.front().constData(), &actions, nullptr, argv.data(), environ);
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
    // Closing the read end lets a program with more output end on a broken pipe.
    ::close(fds[0]);
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    buffer.truncate(got);
    Result result;
    result.output = std::move(buffer);
    if (waited != pid) {
        // The status is unknown (the child was reaped elsewhere, as when
        // SIGCHLD is ignored): never report it as a success.
        const int error = errno;
        LogLine::write(QStringLiteral("Process: cannot learn how ") + program + QStringLiteral(" ended: ")
                       + qt_error_string(error));
        return result;
    }
    result.exited = WIFEXITED(status);
    result.exitStatus = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace Process
