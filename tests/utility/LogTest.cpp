/*
 * Checks ZEPKIT_Log against real files: how an oversized log is rolled into its old file, how
 * standard error is redirected, how lines are formatted, and what observers are told. The log and
 * standard error belong to the whole process, so the LogTest fixture resets the log and puts
 * standard error back around every test. A typical test prepares a path in a temporary folder,
 * calls setLogFile, logs, then reads the file back through fileLines and compares lines. Settings
 * such as echo or notifications must be made before the line they should affect.
 */
#include "platform/NotificationCenter.h"
#include "utility/RunCommand.h"
#include "utility/ZEPKIT_Log.h"

#include "StdErrToFile.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <sys/stat.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Equals 52,428,800 bytes (50 MiB). The signed Qt type lets it be compared with QByteArray sizes
// without mixing signed and unsigned values.
constexpr qsizetype kRoll = static_cast<qsizetype>(ZEPKIT_Log::kRollSize);

// `size` bytes of lines "<tag>00000001\n"... with a shorter last line when
// the size asks for it (the last byte is always "\n" when size > 0).
QByteArray lines(qsizetype size, char tag)
{
    // A thousand lines of 10 bytes make a 10,000-byte block, so large contents come from copies of
    // it instead of millions of small appends. For kRoll that is 5,242 copies, or 52,420,000
    // bytes.
    QByteArray block;
    for (int n = 1; n <= 1000; ++n)
        block += tag + QByteArray::number(n).rightJustified(8, '0') + '\n';
    QByteArray out = block.repeated(size / block.size());
    // Adds whole 10-byte lines while they fit. For kRoll the missing 8,800 bytes take 880 of them,
    // which lands exactly on the size.
    while (out.size() + 10 <= size)
        out += tag + QByteArray(8, '9') + '\n';
    // For kRoll - 1 the loop above stops after 879 lines with 9 bytes to go, which become 8 tag
    // letters and a line end. A single missing byte would become a bare line end.
    if (out.size() < size) {
        out += QByteArray(size - out.size() - 1, tag);
        out += '\n';
    }
    return out;
}

// Splits a file into lines without a false empty entry for the final line end: "a\n" gives one
// line, while "a\n\n" gives "a" and an empty line. An empty file, or one that holds a lone line
// end, gives an empty list.
QStringList fileLines(const QString& path)
{
    QString text = QString::fromUtf8(testutil::readFile(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Each test starts from a fresh log and gets its standard error back afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Text still in the stdio buffer must go out before the descriptor changes, or it could
        // end up in a test's log file.
        std::fflush(stderr);
        // The duplicate keeps the original target open while the log points standard error at a
        // file; TearDown copies it back.
        savedStderr_ = ::dup(STDERR_FILENO);
        ASSERT_GE(savedStderr_, 0);
        ZEPKIT_Log::resetForTesting();
    }
    void TearDown() override
    {
        // The log is reset before standard error is restored, so that nothing the reset does to
        // the descriptor can undo the restore. The flush in between sends leftover text to the
        // target it was written for.
        ZEPKIT_Log::resetForTesting();
        std::fflush(stderr);
        ::dup2(savedStderr_, STDERR_FILENO);
        ::close(savedStderr_);
    }
    testutil::TempFolder dir_;
    int savedStderr_ = -1;
};

TEST_F(LogTest, OldPathIsTheSiblingWithOldBeforeTheExtension)
{
    // The last extension alone moves behind "_old", and a path without one gets ".log". A dot in a
    // folder name does not start an extension, so "/x.d/app" becomes "/x.d/app_old.log".
    const struct {
        QString path, old;
    } cases[] = {
        {QStringLiteral("/x/app.log"), QStringLiteral("/x/app_old.log")},
        {QStringLiteral("/x/app"), QStringLiteral("/x/app_old.log")},
        {QStringLiteral("/x/archive.tar.txt"), QStringLiteral("/x/archive.tar_old.txt")},
        {QStringLiteral("/x.d/app"), QStringLiteral("/x.d/app_old.log")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZEPKIT_Log::oldPathFor(c.path), c.old) << c.path.toStdString();
}

// Covers both sides of the limit: one byte less leaves the file alone, while exactly kRoll moves
// the content to the old file and leaves the current one with size 0.
TEST_F(LogTest, RollsOnlyFromTheThresholdOn)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    const QString old = dir_.filePath(QStringLiteral("app_old.log"));
    for (const qsizetype size : {kRoll - 1, kRoll}) {
        SCOPED_TRACE(size);
        // Clears the result of the pass before, so that the existence check speaks for this size
        // alone.
        QFile::remove(old);
        const QByteArray content = lines(size, 'a');
        ASSERT_TRUE(testutil::writeFile(path, content));
        ZEPKIT_Log::rollLogFileIfNecessary(path);
        if (size < kRoll) {
            EXPECT_FALSE(QFileInfo::exists(old));
            EXPECT_EQ(QFileInfo(path).size(), size);
        } else {
            // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print two 50 MiB
            // arrays.
            EXPECT_TRUE(testutil::readFile(old) == content);
            EXPECT_EQ(QFileInfo(path).size(), 0);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(old).constData(), &st), 0);
            // The full mode is expected whatever the umask: with a umask of 022, a plain create
            // with 0664 would yield 0644 and fail here.
            EXPECT_EQ(st.st_mode & 0777, 0664u);
        }
    }
}

// The old and the current content are joined, at most the last kRoll bytes are kept, and a line
// whose start was cut away is dropped. The search for a line end starts one byte before the kept
// tail, at 52,428,900 - 52,428,800 - 1 = 99, so a line that begins exactly at the tail survives
// whole.
TEST_F(LogTest, OldFileKeepsWholeLinesOfTheJoinedTail)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    const QString old = dir_.filePath(QStringLiteral("app_old.log"));
    const QByteArray big = lines(kRoll, 'c');
    const QByteArray firstLineDropped = big.mid(big.indexOf('\n') + 1);
    // In the large cases, a line end at index 99 keeps everything from 100 on, which is the whole
    // current file. With line ends at 98 and then 109, the first is too early and the second
    // counts, so the kept part starts at 110. With the sole line end at 50, none follows the cut
    // start and the old file ends up empty.
    const struct {
        const char* name;
        QByteArray oldBytes, current;
        QByteArray expected;
    } cases[] = {
        {"both fit: old first, then current", "old 1\nold 2\n", "new 1\nnew 2\n", "old 1\nold 2\nnew 1\nnew 2\n"},
        {"no old file yet", QByteArray(), "only\n", "only\n"},
        // Together 52,428,900 bytes: the cut starts at index 99.
        {"a line ends exactly at the cut start", QByteArray(99, 'o') + '\n', big, big},
        {"the cut runs to the next line end",
         QByteArray(98, 'o') + '\n' + 'p', big, firstLineDropped},
        {"a current file without line ends after a line end at the cut start", QByteArray(99, 'o') + '\n',
         QByteArray(kRoll, 'z'), QByteArray(kRoll, 'z')},
        {"a line end only before the cut start", QByteArray(50, 'o') + '\n' + QByteArray(49, 'o'),
         QByteArray(kRoll, 'z'), QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(old);
        // A null array means that no old file is made, which differs from an old file that exists
        // but is empty.
        if (!c.oldBytes.isNull()) {
            ASSERT_TRUE(testutil::writeFile(old, c.oldBytes));
        }
        ASSERT_TRUE(testutil::writeFile(path, c.current));
        // A small roll size: the cut must still keep up to 50 MiB.
        ZEPKIT_Log::rollLogFile(path, QString(), 1);
        // The empty old path given above stands for the sibling name, which is why the result is
        // read from app_old.log.
        const QByteArray got = testutil::readFile(old);
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected);
        EXPECT_LE(got.size(), kRoll);
        EXPECT_EQ(QFileInfo(path).size(), 0);
    }
    // No temporary file is left beside the old file.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

// The old file cannot be created in a missing folder. The roll must then leave the current file as
// it is, since emptying it would lose the only copy.
TEST_F(LogTest, UnwritableOldFileLeavesTheCurrentFileAlone)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    ASSERT_TRUE(testutil::writeFile(path, "keep me\n"));
    ZEPKIT_Log::rollLogFile(path, dir_.filePath(QStringLiteral("missing/folder/old.log")), 1);
    EXPECT_EQ(testutil::readFile(path), QByteArray("keep me\n"));
}

TEST_F(LogTest, SetLogFileRedirectsStandardErrorAndWritesLines)
{
    const QString path = dir_.filePath(QStringLiteral("Logs/Orvo/app.log"));
    // The folders do not exist yet, so setLogFile has to create them.
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
    ZEPKIT_Log::logLevel(0, QStringLiteral("before set-up, echo off")); // written nowhere

    ASSERT_TRUE(ZEPKIT_Log::setLogFile(path));
    EXPECT_TRUE(ZEPKIT_Log::isLogFileOpen());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    ZEPKIT_Log::logLevel(0, QStringLiteral("direct line"));
    // Goes past the logger straight to the stream. It reaches the file through the redirected
    // descriptor and therefore has no letter or stamp.
    std::fprintf(stderr, "own stderr line\n");
    // A child process inherits the redirected standard error.
    EXPECT_FALSE(runCommand(QStringLiteral("echo child stderr line >&2")).has_value());

    // The count of three also proves that the line logged before setLogFile did not turn up later.
    const QStringList got = fileLines(path);
    ASSERT_EQ(got.size(), 3) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(got[0].startsWith(QStringLiteral("I [")));
    EXPECT_TRUE(got[0].endsWith(QStringLiteral("] direct line")));
    EXPECT_EQ(got[1], QStringLiteral("own stderr line"));
    EXPECT_EQ(got[2], QStringLiteral("child stderr line"));
}

// Once a log file is open, another setLogFile returns false and lines keep going to the first
// file, yet logFilePath reports the new path. An empty path also returns false, but it does not
// stop the next call from succeeding.
TEST_F(LogTest, SecondSetLogFileFailsButRecordsThePath)
{
    const QString first = dir_.filePath(QStringLiteral("first.log"));
    // The path is recorded in its cleaned form, so "sub/../second.log" reads back as "second.log"
    // although no folder named sub exists.
    const QString second = dir_.filePath(QStringLiteral("sub/../second.log"));
    EXPECT_FALSE(ZEPKIT_Log::setLogFile(QString()));
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(first));
    EXPECT_EQ(ZEPKIT_Log::logFilePath(), first);
    EXPECT_FALSE(ZEPKIT_Log::setLogFile(second));
    EXPECT_EQ(ZEPKIT_Log::logFilePath(), dir_.filePath(QStringLiteral("second.log")));
    ZEPKIT_Log::err(QStringLiteral("after the second"));
    EXPECT_EQ(fileLines(first).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("second.log"))));
}

// The limit is inclusive, so a file of exactly kRoll bytes is moved aside before the log is
// opened. The new line then stands alone in app.log.
TEST_F(LogTest, SetLogFileRollsAnOversizedFileFirst)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    const QByteArray content = lines(kRoll, 'r');
    ASSERT_TRUE(testutil::writeFile(path, content));
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(path));
    ZEPKIT_Log::logLevel(4, QStringLiteral("fresh"));
    EXPECT_TRUE(testutil::readFile(dir_.filePath(QStringLiteral("app_old.log"))) == content);
    const QStringList got = fileLines(path);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].startsWith(QStringLiteral("W [")));
}

// A line logged with no file open is lost while echo is off but held back while it is on.
// setLogFile writes the held text first, so "kept" comes before "after", and switching echo off
// again does not discard it.
TEST_F(LogTest, PendingTextCollectsOnlyWhileEchoIsOn)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    ZEPKIT_Log::logLevel(0, QStringLiteral("dropped"));
    ZEPKIT_Log::setShouldLogToStdErr(true);
    ZEPKIT_Log::logLevel(0, QStringLiteral("kept"));
    ZEPKIT_Log::setShouldLogToStdErr(false);
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(path));
    ZEPKIT_Log::logLevel(0, QStringLiteral("after"));
    const QStringList got = fileLines(path);
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got[0].endsWith(QStringLiteral(" kept")));
    EXPECT_TRUE(got[1].endsWith(QStringLiteral(" after")));
}

// The lines are checked by index: 0 to 6 are the level lines, 7 to 10 come from debug, 11 and 12
// from err, and 13 carries the application name. A call added in between shifts the indexes after
// it.
TEST_F(LogTest, LineFormatLettersAndSplitting)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(path));
    // Numbers outside 0 to 4, here 9 and -1, fall back to the letter D.
    const struct {
        int level;
        const char* letter;
    } levels[] = {{0, "I"}, {1, "D"}, {2, "D2"}, {3, "E"}, {4, "W"}, {9, "D"}, {-1, "D"}};
    for (const auto& l : levels)
        ZEPKIT_Log::logLevel(l.level, QStringLiteral("level %1").arg(l.level));
    // debug writes a stamped entry for each piece between line breaks, so a trailing break adds an
    // entry with an empty message.
    ZEPKIT_Log::debug(QStringLiteral("two\nwords"));
    ZEPKIT_Log::debug(QStringLiteral("ends with break\n"));
    ZEPKIT_Log::err(QStringLiteral("one\nline"));
    ZEPKIT_Log::setApplicationName(QStringLiteral("Pebble"));
    ZEPKIT_Log::setShouldLogAppName(true);
    ZEPKIT_Log::logLevel(0, QStringLiteral("named"));

    const QStringList got = fileLines(path);
    // Group 1 is the letter, group 2 the optional name with its leading space, and group 3 the
    // message. The space and bracket required after the letter make D2 match in full although D is
    // tried first.
    const QRegularExpression stamp(QStringLiteral(
        R"(^(I|D|D2|E|W) \[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{4}\]( Pebble:)? (.*)$)"));
    // "one\nline" is one entry that spans two file lines.
    ASSERT_EQ(got.size(), 7 + 2 + 2 + 2 + 1);
    for (int i = 0; i < 7; ++i) {
        const auto m = stamp.match(got[i]);
        ASSERT_TRUE(m.hasMatch()) << got[i].toStdString();
        EXPECT_EQ(m.captured(1), QLatin1String(levels[i].letter));
        EXPECT_EQ(m.captured(3), QStringLiteral("level %1").arg(levels[i].level));
    }
    const QStringList rest = {QStringLiteral("two"), QStringLiteral("words"), QStringLiteral("ends with break"),
                              QString()};
    for (int i = 0; i < 4; ++i) {
        const auto m = stamp.match(got[7 + i]);
        ASSERT_TRUE(m.hasMatch()) << got[7 + i].toStdString();
        EXPECT_EQ(m.captured(1), QStringLiteral("D"));
        EXPECT_EQ(m.captured(3), rest[i]);
    }
    EXPECT_TRUE(got[11].startsWith(QStringLiteral("E [")) && got[11].endsWith(QStringLiteral(" one")));
    EXPECT_EQ(got[12], QStringLiteral("line"));
    const auto named = stamp.match(got[13]);
    ASSERT_TRUE(named.hasMatch());
    EXPECT_EQ(named.captured(2), QStringLiteral(" Pebble:"));
    EXPECT_EQ(named.captured(3), QStringLiteral("named"));
}

// Empty data writes no row, so the three rows come from two calls: one for the 5 bytes and two for
// the 17. The offset starts at zero again with the second call.
TEST_F(LogTest, HexDumpRows)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(path));
    ZEPKIT_Log::logData(QByteArray());
    // The length is passed because the data ends in a zero byte, which a plain C string would not
    // count.
    ZEPKIT_Log::logData(QByteArray("\x48\x69\x21\x0a\x00", 5));
    ZEPKIT_Log::logData(QByteArray("0123456789abcdef\x7f", 17));
    const QStringList got = fileLines(path);
    ASSERT_EQ(got.size(), 3);
    auto body = [](const QString& line) { return line.mid(line.indexOf(QLatin1Char(']')) + 2).toStdString(); };
    // A short row is padded to keep the text column in line. A byte takes 3 characters and the gap
    // between the groups of eight takes 1, so 5 bytes leave 3 * 3 + 1 + 8 * 3 = 34 spaces. The
    // bytes 0a and 00 do not print and show as dots.
    EXPECT_EQ(body(got[0]), "00000000  48 69 21 0a 00 " + std::string(3 * 3 + 1 + 8 * 3, ' ') + " |Hi!..|");
    EXPECT_EQ(body(got[1]), "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|");
    // The offset is hexadecimal, so the 17th byte sits at 00000010. The 15 missing bytes leave 15
    // * 3 + 1 = 46 spaces.
    EXPECT_EQ(body(got[2]), "00000010  7f " + std::string(15 * 3 + 1, ' ') + " |.|");
}

// The count of 4 * 300 = 1,200 shows that no line was lost or split, and the pattern, anchored at
// both ends, fails for a line mixed with another.
TEST_F(LogTest, LinesFromManyThreadsStayWhole)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(path));
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The 200 extra letters make a line long, which gives a write done in several parts
            // more chance to be interrupted by another thread.
            for (int i = 0; i < kLines; ++i)
                ZEPKIT_Log::logLevel(0, QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(200, QLatin1Char('x')));
        });
    for (auto& th : threads)
        th.join();
    const QStringList got = fileLines(path);
    ASSERT_EQ(got.size(), kThreads * kLines);
    const QRegularExpression whole(QStringLiteral(R"(^I \[[^\]]+\] thread \d line \d+ x{200}$)"));
    for (const QString& line : got)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

} // namespace

namespace {

// Of the lines logged here, "announced" is the one written while notifications are on, so it alone
// is reported. The observer gets the text as written, with its stamp and line end, together with
// the path of the log file.
TEST_F(LogTest, UpdateNotificationCarriesTheLineAndThePath)
{
    const QString path = dir_.filePath(QStringLiteral("app.log"));
    QStringList added, paths;
    // The callback fills local lists by reference, so the observer has to be removed before those
    // lists go away.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        ZEPKIT_Log::kDidUpdateNotification, [&](const Notification& n) {
            added << n.userInfo.value_or(QVariantMap()).value(ZEPKIT_Log::kAddedStringKey).toString();
            paths << n.userInfo.value_or(QVariantMap()).value(ZEPKIT_Log::kFilePathKey).toString();
        });
    ZEPKIT_Log::logLevel(0, QStringLiteral("quiet"));
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(path));
    ZEPKIT_Log::setShouldNotifyForLogUpdates(true);
    ZEPKIT_Log::logLevel(3, QStringLiteral("announced"));
    ZEPKIT_Log::setShouldNotifyForLogUpdates(false);
    ZEPKIT_Log::logLevel(0, QStringLiteral("quiet again"));
    NotificationCenter::defaultCenter().removeObserver(token);

    ASSERT_EQ(added.size(), 1);
    EXPECT_TRUE(added[0].startsWith(QStringLiteral("E [")));
    EXPECT_TRUE(added[0].endsWith(QStringLiteral("] announced\n")));
    EXPECT_EQ(paths[0], path);
}

// Every writer puts its own thread id in its messages, and the callback compares that id with the
// thread it runs on. A post handed to another thread would raise wrongThread; a dropped one would
// leave seen below 4 * 500 = 2,000.
TEST_F(LogTest, EachUpdateIsPostedOnTheThreadThatLoggedTheLine)
{
    ASSERT_TRUE(ZEPKIT_Log::setLogFile(dir_.filePath(QStringLiteral("app.log"))));
    std::mutex m;
    int wrongThread = 0;
    int seen = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        ZEPKIT_Log::kDidUpdateNotification, [&](const Notification& n) {
            const QString line = n.userInfo.value_or(QVariantMap()).value(ZEPKIT_Log::kAddedStringKey).toString();
            // Each writer names its own thread in the message.
            const QString self = QStringLiteral("thread-%1 ").arg(quintptr(pthread_self()));
            // Callbacks can run on several writer threads at once, so the counters need the lock.
            // The reads at the end do not, because the writers have been joined by then.
            std::lock_guard l(m);
            ++seen;
            // The space that ends self keeps a shorter id from matching the start of a longer one,
            // as 12 would in 123.
            if (!line.contains(self))
                ++wrongThread;
        });
    ZEPKIT_Log::setShouldNotifyForLogUpdates(true);
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([] {
            const QString self = QStringLiteral("thread-%1 ").arg(quintptr(pthread_self()));
            for (int i = 0; i < kLines; ++i)
                ZEPKIT_Log::logLevel(0, self + QString::number(i));
        });
    for (std::thread& w : writers)
        w.join();
    ZEPKIT_Log::setShouldNotifyForLogUpdates(false);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(seen, kThreads * kLines);
    EXPECT_EQ(wrongThread, 0);
}

} // namespace

// A link, a FIFO or another user's file at the log path: the log is not
// opened there (nothing waits, the link's target keeps its mode and content),
// lines stay on standard error, and one line there says why.
TEST_F(LogTest, ALinkOrFifoAtTheLogPathIsRefusedWithOneLine)
{
    // LinkToRollOver differs from Link in its target, which is large enough to be rolled. A size
    // check that followed the link would move the target's content away.
    enum class Kind { Link, Fifo, OtherOwner, LinkToRollOver };
    const struct {
        const char* name;
        Kind kind;
        const char* reason;
    } cases[] = {
        {"a link", Kind::Link, "it is a link"},
        {"a FIFO", Kind::Fifo, "it is not a regular file"},
        {"another user's file", Kind::OtherOwner, "it belongs to another user"},
        {"a link to an oversized file", Kind::LinkToRollOver, "it is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test, so the fixture's reset does not run between them and has to be
        // repeated here.
        ZEPKIT_Log::resetForTesting();
        testutil::TempFolder dir;
        const QString path = dir.filePath(QStringLiteral("app.log"));
        const QString target = dir.filePath(QStringLiteral("precious.txt"));
        const QByteArray precious = c.kind == Kind::LinkToRollOver ? lines(kRoll, 'p') : QByteArray("precious\n");
        // The target gets mode 0600, unlike the 0664 of a log file, so a mode change made through
        // the link would be noticed.
        ASSERT_TRUE(testutil::writeFile(target, precious));
        ::chmod(QFile::encodeName(target).constData(), 0600);
        switch (c.kind) {
        case Kind::Link:
        case Kind::LinkToRollOver:
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Kind::OtherOwner:
            if (::geteuid() != 0)
                continue; // only root can give a file away
            ASSERT_TRUE(testutil::writeFile(path, "theirs\n"));
            // This point is reached as root, who could open the file anyway, so the refusal rests
            // on the owner alone.
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 12345, 12345), 0);
            break;
        }
        const QString errPath = dir.filePath(QStringLiteral("stderr.txt"));
        {
            // The capture covers this block alone, and the text is read back after the block has
            // ended it.
            testutil::StdErrToFile err(errPath);
            EXPECT_FALSE(ZEPKIT_Log::setLogFile(path)); // and returns: nothing waits for a reader
            EXPECT_FALSE(ZEPKIT_Log::isLogFileOpen());
        }
        // Picks the refusal out of whatever else was captured; it must occur exactly once.
        const QStringList said = fileLines(errPath).filter(QStringLiteral("not used"));
        ASSERT_EQ(said.size(), 1) << fileLines(errPath).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(said[0].startsWith(QStringLiteral("ZEPKIT_Log -> setLogFile....log file ") + path
                                       + QStringLiteral(" not used: ") + QString::fromUtf8(c.reason)))
            << said[0].toStdString();
        EXPECT_TRUE(said[0].endsWith(QStringLiteral("; logging to standard error"))) << said[0].toStdString();
        EXPECT_EQ(testutil::readFile(target), precious);
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // A refused path must not be rolled either, which matters above all for the link to the
        // oversized target.
        EXPECT_FALSE(QFileInfo::exists(ZEPKIT_Log::oldPathFor(path)));
    }
}
