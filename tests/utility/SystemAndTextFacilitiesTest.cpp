// The library's system facts, temporary files, program runners, text
// additions and alias records.
#include "utility/MyAliasKitOld.h"
#include "utility/ShellScripts.h"
#include "utility/TextAdditions.h"
#include "utility/ZEPKIT_Base.h"
#include "utility/ZEPKIT_Log.h"

#include "platform/Process.h"
#include "platform/UserDefaults.h"

#include "TestEnv.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

// The figures differ from machine to machine, so the checks look at relations between values and
// at the shape of the text instead of fixed contents.
TEST(SystemFactsTest, MemoryMachineAndStartupLines)
{
    const std::optional<QVariantMap> stats = ZEPKIT_Base::vmStats();
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->value("freePages").toULongLong(), 0u);
    // Shifting right by 20 divides by 1048576 and drops the remainder, so freeMB has to be whole
    // megabytes rounded down from the same freeBytes reading.
    EXPECT_EQ(stats->value("freeMB").toULongLong(), stats->value("freeBytes").toULongLong() >> 20);
    const QString model = ZEPKIT_Base::hostModelAndArch().value_or(QString());
    EXPECT_TRUE(model.endsWith(")")) << model.toStdString();
    const QString info = ZEPKIT_Base::systemVersionInfo();
    EXPECT_EQ(info.count('\n'), 1);
    EXPECT_TRUE(info.contains("CPU; LittleEndian (64-bit); ")) << info.toStdString();
    const QString startup = ZEPKIT_Log::startupInfo();
    EXPECT_TRUE(startup.startsWith(QString(80, '^') + "\n"));
    EXPECT_TRUE(startup.contains(" starting up\n"));
    // The second argument is a domain mask. With 0 the Documents folder is given with a tilde, not
    // as an expanded path; with the local domain there is no such folder and no value comes back.
    EXPECT_EQ(ZEPKIT_Base::firstFoundDirectoryType(unsigned(ZEPKIT_Base::DirectoryKind::Documents), 0),
              std::optional<QString>("~/Documents"));
    EXPECT_FALSE(ZEPKIT_Base::firstFoundDirectoryType(unsigned(ZEPKIT_Base::DirectoryKind::Documents),
                                                      ZEPKIT_Base::kLocalDomainMask));
}

// TMPDIR is pointed at a private folder first, so the place of the new file can be checked and the
// file disappears with the folder.
TEST(SystemFactsTest, SafeTempFile)
{
    QTemporaryDir dir;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir.path().toUtf8());
    int fd = -1;
    const std::optional<QString> open = ZEPKIT_Base::safeTempFile(&fd);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->startsWith(dir.path() + "/"));
    EXPECT_EQ(QFileInfo(*open).fileName().size(), 16);
    ASSERT_GE(fd, 0);
    // Writing one byte shows that the descriptor is open for writing and belongs to the caller,
    // who closes it.
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    // Without a pointer the descriptor is closed: the count of open ones stays.
    const int before = QDir("/proc/self/fd").count();
    EXPECT_TRUE(ZEPKIT_Log::safeTempFile(nullptr));
    // The folder lists one entry for each open descriptor. The listing opens one of its own, but
    // it does so in both counts, so they are equal only if the call left nothing open.
    EXPECT_EQ(QDir("/proc/self/fd").count(), before);
    // A folder that cannot hold it.
    qputenv("TMPDIR", dir.filePath("missing").toUtf8());
    // The value 5 is set beforehand so that the check for -1 shows that a failed call overwrites
    // the descriptor and does not just leave it alone.
    fd = 5;
    EXPECT_FALSE(ZEPKIT_Base::safeTempFile(&fd));
    EXPECT_EQ(fd, -1);
    qputenv("TMPDIR", previous);
}

TEST(ProgramRunnerTest, ScriptsAndShellCommands)
{
    QTemporaryDir dir;
    // The space in the name matters: a runner that split its command line would look for a program
    // called "echo" in this folder and fail.
    const QString script = dir.filePath("echo args.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each argument is printed in brackets, which makes its borders visible. The last command sets
    // the exit status, so a first argument of "fail" ends the script with status 1 after it has
    // already printed "[fail]".
    file.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n[ \"$1\" != fail ]\n");
    // The file must be closed before it is run, since the kernel refuses to execute a file that is
    // still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Arguments reach the program as they are: no shell in between.
    EXPECT_EQ(runThisShellScript(script, QStringList{"a b", "$(touch x)", "'"}), std::optional<QString>("[a b][$(touch x)][']"));
    // A shell that expanded the second argument would have created x in the working directory.
    EXPECT_FALSE(QFile::exists("x"));
    // On a non-zero exit status the text "Task failed." takes the place of what the script
    // printed, so "[fail]" is not returned.
    EXPECT_EQ(runThisShellScript(script, QStringList{"fail"}), std::optional<QString>("Task failed."));
    // A program that cannot be started gives the same text as one that fails, whereas an empty
    // path gives no value at all.
    EXPECT_EQ(runThisShellScript(dir.filePath("missing"), std::nullopt), std::optional<QString>("Task failed."));
    EXPECT_FALSE(runThisShellScript(QString(), std::nullopt));

    EXPECT_EQ(outputWhenRunAsShellCommand("printf 'a\\nb'"), std::optional<QString>("a\nb"));
    EXPECT_FALSE(outputWhenRunAsShellCommand(""));
    EXPECT_FALSE(outputWhenRunAsShellCommand("true"));          // no output
    EXPECT_FALSE(outputWhenRunAsShellCommand("printf '\\377'")); // not UTF-8
    // Output longer than one read chunk comes back whole.
    EXPECT_EQ(outputWhenRunAsShellCommand("head -c 600000 /dev/zero | tr '\\0' a")->size(), 600000);

    // The script launcher always answers 0 and runs nothing without an interpreter.
    EXPECT_EQ(launchScriptWithParameters(QVariant()), 0);
    // The answer is 0 here although neither the script nor the interpreter exists, so callers
    // cannot learn from it whether anything ran. The next test therefore looks at a file written
    // by the interpreter.
    EXPECT_EQ(launchScriptWithParameters(QVariantMap{{"scriptName", "no-such-script"}}, dir.filePath("none")), 0);
}

// The script launcher with a stand-in interpreter that writes down the
// arguments it was given, one per line.
TEST(ProgramRunnerTest, LaunchedScriptIsFoundAndRunWithItsParameters)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("record.txt");
    const QString interpreter = dir.filePath("interpreter");
    {
        QFile file(interpreter);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The arguments are appended and not overwritten, so a second launch within one case would
        // show up as extra lines.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\necho ran\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Scripts live in the application's data folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(data));
    const QString script = data + "/tidy.scpt";
    ASSERT_TRUE(testutil::writeFile(script, "script"));
    // This file exists, so when its absolute path is given as the script name the refusal cannot
    // be put down to a missing file.
    ASSERT_TRUE(testutil::writeFile(dir.filePath("outside.scpt"), "script"));

    const struct {
        const char* what;
        QVariant parameters;
        // The first entry is the full path of the script in the data folder and the parameters
        // follow in their order.
        QStringList ran; // the interpreter's arguments; empty: it must not run
    } cases[] = {
        {"no parameters", QVariantMap{{"scriptName", "tidy.scpt"}}, {script}},
        {"one text", QVariantMap{{"scriptName", "tidy.scpt"}, {"scriptParams", "a b"}}, {script, "a b"}},
        {"a list", QVariantMap{{"scriptName", "tidy.scpt"}, {"scriptParams", QStringList{"x", "$(touch y)", ""}}},
         {script, "x", "$(touch y)", ""}},
        {"a parameter of another kind is left out", QVariantMap{{"scriptName", "tidy.scpt"}, {"scriptParams", 42}}, {script}},
        {"no dictionary", QVariant(), {}},
        {"not a dictionary", QVariant("tidy.scpt"), {}},
        {"no script name", QVariantMap{{"scriptParams", "x"}}, {}},
        {"no such script", QVariantMap{{"scriptName", "missing.scpt"}}, {}},
        {"a name that climbs out", QVariantMap{{"scriptName", "../../" + dir.filePath("outside.scpt")}}, {}},
        {"a path", QVariantMap{{"scriptName", dir.filePath("outside.scpt")}}, {}},
        {"the data folder itself", QVariantMap{{"scriptName", ".."}}, {}},
        {"an empty name", QVariantMap{{"scriptName", ""}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The interpreter appends to the record, so one left over from the case before would spoil
        // the comparison, or look like a launch where none may happen.
        QFile::remove(record);
        EXPECT_EQ(launchScriptWithParameters(c.parameters, interpreter), 0);
        if (c.ran.isEmpty()) {
            EXPECT_FALSE(QFile::exists(record));
            continue;
        }
        // Every argument ends with a newline, so the list case reads as the script path, x,
        // $(touch y) and then an empty line for the empty last parameter. The record is read
        // straight after the call, which requires the launcher to wait for the interpreter.
        EXPECT_EQ(QString::fromUtf8(testutil::readFile(record)), c.ran.join('\n') + '\n');
    }
    EXPECT_FALSE(QFile::exists("y"));
}

// With SIGCHLD ignored (inherited so from whoever started the program) the
// kernel reaps the child and its exit status cannot be learnt: that is a
// failure, never a success. The case runs in a child process started with
// the signal ignored, so this test program's own disposition stays as it is.
TEST(ProgramRunnerTest, AnUnknownExitStatusIsAFailure)
{
    // The test runs in two roles. The variable marks the child, which makes the real checks and
    // returns; without this branch each child would start another one.
    if (qEnvironmentVariableIsSet("PW_TEST_SIGCHLD_IGNORED")) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
        // An ignored signal stays ignored across exec. Checking it here makes sure the following
        // lines really run under the condition they are about.
        ASSERT_EQ(now.sa_handler, SIG_IGN);
        EXPECT_EQ(runThisShellScript("/bin/false", std::nullopt), std::optional<QString>("Task failed."));
        const std::optional<Process::Result> result = Process::run("/bin/sh", {"-c", "echo out; exit 0"});
        // The run still counts as started and its output is delivered; only exited is false,
        // although the command itself ended with 0. Callers have to look at that field before they
        // rely on a status.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->output, "out\n");
        EXPECT_FALSE(result->exited);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PW_TEST_SIGCHLD_IGNORED", "1");
    child.setProcessEnvironment(env);
    // Both output streams are joined so that the messages of the child's failed checks appear in
    // the text printed below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The env program sets the signal to ignored and then executes this same test binary, with a
    // filter that selects only this test. If the test is renamed, the filter has to change with
    // it.
    child.start("env", {"--ignore-signal=CHLD", QCoreApplication::applicationFilePath(),
                        "--gtest_filter=ProgramRunnerTest.AnUnknownExitStatusIsAFailure"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 is not enough, because a filter that matches no test also ends with 0.
    // This line proves that the one test ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    // Here, with the signal as it was, the status is known again.
    EXPECT_EQ(runThisShellScript("/bin/false", std::nullopt), std::optional<QString>("Task failed."));
    // Success is the telling case: a runner that treated every status as unknown would pass the
    // line above but fail here.
    EXPECT_EQ(runThisShellScript("/bin/echo", QStringList{"ok"}), std::optional<QString>("ok\n"));
}

TEST(TextAdditionsTest, CStringsWithLimitsAndEncodings)
{
    const char utf8[] = "abc\0def";
    const char bom[] = "\xEF\xBB\xBFxyz\0";
    // Text in wide encodings ends at a whole zero unit, not at the first zero byte: after the byte
    // order mark, "h" is stored as 68 00.
    const char utf16le[] = "\xFF\xFEh\0i\0\0\0";
    // This text has no byte order mark and is expected to be read as big-endian. Its very first
    // byte is zero and must not end it.
    const char utf16be[] = "\0h\0i\0\0";
    const char utf32le[] = "\xFF\xFE\0\0k\0\0\0\0\0\0\0";
    const struct {
        const char* bytes;
        // The limit counts bytes and includes a byte order mark: 5 bytes of the marked text are 3
        // for the mark and 2 for "xy". With 0 the text runs to its terminator, and a terminator
        // before the limit ends it too, as with 10. A limit of 1 leaves half a UTF-16 unit, which
        // gives no value.
        std::size_t limit;
        TextEncoding encoding;
        std::optional<QString> expected;
    } cases[] = {
        {utf8, 10, TextEncoding::UTF8, "abc"},
        {utf8, 2, TextEncoding::UTF8, "ab"},
        {utf8, 0, TextEncoding::UTF8, "abc"},
        {bom, 0, TextEncoding::UTF8, "xyz"},
        {bom, 5, TextEncoding::UTF8, "xy"},
        {utf16le, 0, TextEncoding::UTF16, "hi"},
        {utf16be, 0, TextEncoding::UTF16, "hi"},
        {utf16be, 1, TextEncoding::UTF16, std::nullopt},
        {utf32le, 0, TextEncoding::UTF32, "k"},
        {"\xC3\x28", 2, TextEncoding::UTF8, std::nullopt},
        {"\xE9t\xE9", 3, TextEncoding::Latin1, QString::fromUtf8("été")},
        {"\xE9", 1, TextEncoding::ASCII, std::nullopt},
        {"", 0, TextEncoding::UTF8, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringWithCString(c.bytes, c.limit, c.encoding), c.expected) << c.bytes << " " << c.limit;
}

TEST(TextAdditionsTest, ComparisonsReplacementsAndDumps)
{
    // Runs of digits compare by their number: 9 comes before 10, although the character 1 sorts
    // before 9. The same rule makes 010 greater than 9 further down.
    EXPECT_LT(numericalCaseInsensitiveCompare("Photo9", "photo10"), 0);
    EXPECT_EQ(numericalCaseInsensitiveCompare("ABC", "abc"), 0);
    EXPECT_GT(numericalCaseInsensitiveCompare("img_010b", "IMG_9z"), 0);
    EXPECT_LT(numericalCaseInsensitiveCompare("a", "a1"), 0);
    // Only the file name without its extension counts. The folders would give the opposite order
    // here, and a case-sensitive comparison would put the capital B first.
    EXPECT_LT(myLocalizedCompare("/z/apple.jpg", "/a/Banana.png"), 0);
    EXPECT_EQ(myLocalizedCompare("/x/A.JPG", "/y/a.png"), 0);

    // The range starting at 2 takes in only the middle "ab". There a becomes X, while b has no
    // partner in the shorter replacement list and is removed.
    EXPECT_EQ(stringByReplacingSubStrings("ab-ab-ab", {"a", "b"}, {"X"}, Qt::CaseSensitive, 2, 4), "ab-X-ab");
    // A length past the end of the text is allowed and reaches only as far as the text does.
    EXPECT_EQ(stringByReplacingSubStrings("AaA", {"a"}, {"b"}, Qt::CaseInsensitive, 0, 99), "bbb");
    EXPECT_EQ(stringByDeletingCharactersInSet("a1b2c3", [](QChar c) { return c.isDigit(); }), "abc");

    // No time zone offset is large enough to move this instant out of 2026, so the year is the
    // same wherever the test runs.
    const QDateTime instant(QDate(2026, 12, 17), QTime(9, 5), QTimeZone::utc());
    EXPECT_EQ(stringWithUTSFormat(instant.toLocalTime(), "yyyy").value_or(""), "2026");
    EXPECT_FALSE(stringWithUTSFormat(QDateTime(), "yyyy"));
    EXPECT_TRUE(pathToSelf().value_or("").endsWith("test_utility"));

    // The 48 letters fill three rows of 16. The first row is printed, the two equal ones after it
    // become the "repeated" line, and the tail starts at offset 48, which is 30 in hexadecimal.
    QByteArray data(48, 'A');
    data += "tail";
    const QString dump = hexdump(data, 0, data.size());
    EXPECT_EQ(dump,
              "00000000  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n"
              "* last line repeated 2 times\n"
              "00000030  74 61 69 6c                                       |tail|\n");
    // Offset 46 is 2e in hexadecimal; the three bytes are the last two letters A and the t of the
    // tail. A start beyond the 52 bytes gives empty text.
    EXPECT_TRUE(hexdump(data, 46, 3).startsWith("0000002e  41 41 74 "));
    EXPECT_EQ(hexdump(data, 100, 5), "");

    EXPECT_TRUE(ZEPKIT_Log::validateEmailAddress("Anna.Smith+shoot@Example.COM"));
    EXPECT_FALSE(ZEPKIT_Log::validateEmailAddress("anna@"));
    EXPECT_FALSE(ZEPKIT_Log::validateEmailAddress("a b@example.com"));
}

TEST(AliasRecordTest, RecordsResolveAfterARenameAndAreStored)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Shoot");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The record is made while the folder has its first name and is used again after the rename,
    // so it must hold more than the path.
    const std::optional<QByteArray> record = MyAliasKitOld::aliasDataForPath(folder);
    ASSERT_TRUE(record);
    EXPECT_FALSE(MyAliasKitOld::aliasDataForPath(dir.filePath("missing")));
    EXPECT_FALSE(MyAliasKitOld::aliasDataForPath(QString()));
    EXPECT_FALSE(MyAliasKitOld::aliasDataForAliasHandle(nullptr));

    QString resolved;
    EXPECT_TRUE(MyAliasKitOld::resolveAliasFromData(*record, &resolved));
    EXPECT_EQ(resolved, folder);
    ASSERT_TRUE(QDir().rename(folder, dir.filePath("Shoot 2")));
    std::optional<QByteArray> changed;
    // The third argument is filled because the record no longer matches the folder's path; a
    // caller that stores records can replace the old one with it.
    EXPECT_TRUE(MyAliasKitOld::resolveAliasFromData(*record, &resolved, &changed));
    EXPECT_EQ(resolved, dir.filePath("Shoot 2"));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(MyAliasKitOld::resolveAliasFromData(QByteArray(), &resolved));

    MyAliasKitOld::savePath(dir.filePath("Shoot 2"), "aliasTestKey");
    EXPECT_FALSE(UserDefaults::standard().objectForKey("aliasTestKey").toByteArray().isEmpty());
}
