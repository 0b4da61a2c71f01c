/*
 * Runs real shell commands through runCommand and compares the optional text that comes back with
 * an exact expectation, including where long output is cut and what happens to a character split
 * there. The output cases share one table and one loop. The other tests check that runCommand
 * keeps the process-wide SIGCHLD disposition and that shellQuote makes one shell word out of text
 * with special characters.
 */
#include "utility/RunCommand.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <csignal>
#include <optional>

namespace {

struct RunCase {
    const char* name;
    QString command;
    // No value means that runCommand must return nothing, which differs from an empty QString:
    // output that starts with a NUL gives the empty text.
    std::optional<QString> expected;
};

QString repeated(char c, int n) { return QString(n, QLatin1Char(c)); }

TEST(RunCommand, OutputCases)
{
    // The limit is 512000 bytes, not characters. After 511999 letters only the first byte of the
    // two-byte sequence fits, so it is dropped and 511999 characters remain; after 511998 letters
    // both bytes fit and the accent stays.
    const RunCase cases[] = {
        {"no output", QStringLiteral("true"), std::nullopt},
        {"plain text", QStringLiteral("echo hello"), QStringLiteral("hello\n")},
        {"standard error is not captured", QStringLiteral("echo out; echo err >&2"), QStringLiteral("out\n")},
        {"text up to the first NUL", QStringLiteral("printf 'abc\\000def'"), QStringLiteral("abc")},
        {"NUL first gives empty text", QStringLiteral("printf '\\000def'"), QString()},
        {"multi-byte text", QStringLiteral("printf 'caf\\303\\251'"), QStringLiteral("caf\u00e9")},
        {"invalid UTF-8", QStringLiteral("printf 'ab\\377cd'"), std::nullopt},
        {"output beyond the limit is cut",
         QStringLiteral("head -c 600000 /dev/zero | tr '\\000' a"), repeated('a', 512000)},
        {"exactly the limit", QStringLiteral("head -c 512000 /dev/zero | tr '\\000' b"), repeated('b', 512000)},
        {"a two-byte sequence split by the cut is dropped",
         QStringLiteral("{ head -c 511999 /dev/zero | tr '\\000' a; printf '\\303\\251xyz'; }"),
         repeated('a', 511999)},
        {"a four-byte sequence split by the cut is dropped",
         QStringLiteral("{ head -c 511998 /dev/zero | tr '\\000' a; printf '\\360\\237\\230\\200'; }"),
         repeated('a', 511998)},
        {"a sequence ending at the cut is kept",
         QStringLiteral("{ head -c 511998 /dev/zero | tr '\\000' a; printf '\\303\\251xyz'; }"),
         repeated('a', 511998) + QStringLiteral("\u00e9")},
        {"the exit status is not looked at", QStringLiteral("echo partial; exit 3"), QStringLiteral("partial\n")},
        {"a command that is not found", QStringLiteral("/nonexistent/command-xyz 2>/dev/null"), std::nullopt},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> got = runCommand(c.command);
        // This has to stop the test on a mismatch, because the block below dereferences both
        // optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->size(), c.expected->size());
            EXPECT_TRUE(*got == *c.expected);
        }
    }
}

int gChildSignals = 0;
void countChild(int) { ++gChildSignals; }

TEST(RunCommand, LeavesTheChildSignalDispositionAlone)
{
    struct sigaction mine {};
    mine.sa_handler = countChild;
    sigemptyset(&mine.sa_mask);
    struct sigaction before {};
    // The disposition belongs to the whole process, so the earlier one is kept in before and put
    // back by the last sigaction call.
    ASSERT_EQ(sigaction(SIGCHLD, &mine, &before), 0);

    EXPECT_EQ(runCommand(QStringLiteral("echo x")), QStringLiteral("x\n"));

    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &countChild);

    // With the signal ignored (children reaped by the kernel) the output still arrives.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, nullptr), 0);
    EXPECT_EQ(runCommand(QStringLiteral("echo y")), QStringLiteral("y\n"));
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    ASSERT_EQ(sigaction(SIGCHLD, &before, nullptr), 0);
}

TEST(RunCommand, QuotedWordsReachTheCommandUnchanged)
{
    // Unquoted, the apostrophe would open a string, the $( ) and backquotes would run commands,
    // and the double space would split into two arguments that printf '%s' prints as "twospaces".
    const QStringList words = {QStringLiteral("plain"), QStringLiteral("it's"), QStringLiteral("$(touch x) `y` ;|&"),
                               QStringLiteral("two  spaces"), QStringLiteral("-n")};
    for (const QString& w : words) {
        SCOPED_TRACE(w.toStdString());
        EXPECT_EQ(runCommand(QStringLiteral("printf '%s' ") + shellQuote(w)), w);
    }
}

} // namespace
