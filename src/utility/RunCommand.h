#pragma once
// Runs a shell command line and returns what it printed.
#include <QByteArray>
#include <QString>

#include <optional>

// The most output runCommand reads; the rest is never read.
inline constexpr qsizetype kRunCommandMaxOutput = 512000;

// Runs `commandLine` through "/bin/sh -c" and returns its standard output as
// UTF-8 text up to the first NUL byte. At most kRunCommandMaxOutput bytes are
// read; when the output is cut there, a UTF-8 sequence split by the cut is
// dropped. No output, output that is not UTF-8, or a command that cannot be
// started give none. The command's standard error is not captured (it goes to
// the process's standard error). Blocks until the command has ended; the exit
// status is not looked at. Only the started child is reaped; the process's
// SIGCHLD disposition is left alone.
//
// Never paste outside text (file names, settings, codes) into `commandLine`
// raw: quote it with shellQuote().
std::optional<QString> runCommand(const QString& commandLine);

// The spawning under runCommand: runs `commandLine` through "/bin/sh -c" and
// returns the raw bytes of its standard output, at most `maxBytes` of them
// (everything, read to the end, when `maxBytes` is negative). None when the
// command cannot be started. Blocks until the command has ended; when the
// limit cuts the output short, the rest is never read and the command ends on
// a broken pipe. Only the started child is reaped.
std::optional<QByteArray> runCommandOutput(const QString& commandLine, qsizetype maxBytes);

// `text` as one single-quoted shell word.
QString shellQuote(const QString& text);
