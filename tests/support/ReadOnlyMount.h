#pragma once
// A read-only file system for one test: the test runs again in a child
// process, in a private mount namespace ("unshare -rm") where a fresh tmpfs
// holding the files the test asks for is mounted read-only. The child finds
// the folder with insideReadOnlyMount(); the parent waits for its result.
#include <QString>
#include <QStringList>

#include <optional>

namespace testutil {

// The read-only folder when this process is the child run, else none.
std::optional<QString> insideReadOnlyMount();

// Whether private mount namespaces can be made here.
bool readOnlyMountAvailable();

struct ChildRun {
    int exitCode = -1;
    QString output;
};

// Runs the current test in a child process on a read-only tmpfs that holds
// `files` (names, each with a few bytes of content, folders made as needed).
ChildRun rerunOnReadOnlyMount(const QStringList& files);

} // namespace testutil
