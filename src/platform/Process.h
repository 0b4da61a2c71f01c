#pragma once
// Starting a program and reading what it prints on standard output.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace Process {

struct Result {
    QByteArray output;   // standard output, as far as it was read
    bool exited = false; // ended by exit (not by a signal), as far as is known
    int exitStatus = -1; // its exit status when it exited; -1 when unknown
};

// Runs `program` (a path; no shell, no PATH search) with `arguments`, its
// standard output into a pipe, standard input and error inherited. Reads at
// most `maxBytes` of its output (everything, to the end, when negative); when
// the limit cuts the output short the rest is never read and the program ends
// on a broken pipe. Waits for the program and reaps only it; the process's
// SIGCHLD disposition is left alone. None when it cannot be started. When the
// program's end cannot be learnt (SIGCHLD ignored: the kernel reaps it), the
// result says it did not exit (a failure), with the output read.
std::optional<Result> run(const QString& program, const QStringList& arguments, qsizetype maxBytes = -1);

} // namespace Process
