/*
 * Checks the owner lines that LogLine::writeFor puts on standard error. Each test points standard
 * error at a file in a temporary folder, writes its lines, ends the redirection by closing the
 * inner scope, and only then reads the file back and splits it at newlines. The first test loads
 * the writer from several threads, the second compares exact text.
 */
#include "platform/LogLine.h"

#include "TestEnv.h"

#include "StdErrToFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {


} // namespace

// Owner lines of many threads at once reach the log whole and in the owner
// form; long lines show a writer that splits a line into several writes.
TEST(LogLine, OwnerLinesOfManyThreadsStayWhole)
{
    testutil::TempFolder folder;
    const QString logPath = folder.filePath(QStringLiteral("run.log"));
    constexpr int kThreads = 6;
    constexpr int kLines = 150;
    const QString body = QString(20000, QLatin1Char('x'));
    {
        testutil::StdErrToFile redirect(logPath);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &body] {
                for (int i = 0; i < kLines; ++i)
                    LogLine::writeFor(QStringLiteral("Owner%1").arg(t), QStringLiteral("run()"),
                                   QStringLiteral("....%1 ").arg(i) + body);
            });
        }
        // The threads are joined inside the redirection's scope, so no line can be written after
        // standard error has been put back.
        for (auto& thread : threads)
            thread.join();
    }
    const QList<QByteArray> lines = testutil::readFile(logPath).split('\n');
    // 6 threads times 150 lines make 900 lines; the newline after the last one adds an empty 901st
    // piece.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    QSet<QString> seen;
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        const QString line = QString::fromUtf8(lines[n]);
        const qsizetype arrow = line.indexOf(QStringLiteral(" -> run()...."));
        ASSERT_GT(arrow, 0) << "line " << n << " is not in the owner form";
        ASSERT_TRUE(line.endsWith(QLatin1Char(' ') + body)) << "line " << n << " was cut or mixed";
        // What is left holds the owner and the counter, such as "Owner3 -> run()....17 ", so a
        // lost or doubled line lowers the number of distinct entries below 900.
        seen.insert(line.left(line.size() - body.size()));
    }
    EXPECT_EQ(seen.size(), kThreads * kLines);
}

// One rule for the lead: "...." in front of the text unless it already begins
// with "....", so no owner line carries two leads.
TEST(LogLine, OwnerLinesCarryExactlyOneLead)
{
    testutil::TempFolder folder;
    const QString logPath = folder.filePath(QStringLiteral("lead.log"));
    const struct {
        QString text;
        const char* line;
    } cases[] = {
        {QString(), "C -> f()...."},
        {QStringLiteral("text"), "C -> f()....text"},
        {QStringLiteral("....text"), "C -> f()....text"},
        {QStringLiteral("....... seven"), "C -> f()....... seven"},
        {QStringLiteral(". folder = /x"), "C -> f()..... folder = /x"},
        {QStringLiteral("."), "C -> f()....."},
        {QStringLiteral("...DONE."), "C -> f().......DONE."},
    };
    {
        testutil::StdErrToFile redirect(logPath);
        for (const auto& c : cases)
            LogLine::writeFor(QStringLiteral("C"), QStringLiteral("f()"), c.text);
    }
    const QList<QByteArray> lines = testutil::readFile(logPath).split('\n');
    // The seven cases give eight pieces, the last one empty, so an empty text still has to produce
    // its own line.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[qsizetype(i)], QByteArray(cases[i].line)) << cases[i].text.toStdString();
}
