#pragma once
// Points standard error (where log lines go) at a file, opened for appending
// as the log file is, for the lifetime of the object.
#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace testutil {

class StdErrToFile {
public:
    explicit StdErrToFile(const QString& path)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StdErrToFile()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StdErrToFile(const StdErrToFile&) = delete;
    StdErrToFile& operator=(const StdErrToFile&) = delete;

private:
    int saved_ = -1;
};

} // namespace testutil
