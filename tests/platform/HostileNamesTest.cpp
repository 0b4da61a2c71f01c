// File names that are not valid UTF-8, and a read-only file system, against
// the file operations.
#include "platform/FileManager.h"
#include "platform/NativePath.h"
#include "platform/Process.h"

#include "ReadOnlyMount.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a file under raw bytes, as an older system would have named it.
bool makeRawFile(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

QByteArray readRaw(const QByteArray& path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(fd);
    return out;
}

bool rawExists(const QByteArray& path) { return ::access(path.constData(), F_OK) == 0; }

QStringList trashedNames()
{
    const QString files = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
    return FileManager::contentsOfDirectory(files).value_or(QStringList());
}

} // namespace

TEST(NativePath, EveryByteStringComesBackUnchanged)
{
    const QByteArray cases[] = {
        "IMG_0001.JPG",
        "Caf\xc3\xa9.jpg", // valid UTF-8
        "x\xff.JPG", // Latin-1 byte
        "x\xef\xbf\xbd.JPG", // a real U+FFFD, which the Latin-1 name must not become
        "\xe9t\xe9.jpg", // Latin-1 "ete"
        "a\x80\x80\x80", // stray continuation bytes
        "\xc0\xaf.jpg", // overlong "/"
        "\xed\xa0\x80.jpg", // an encoded surrogate
        "\xf0\x9f\x93\xb7.jpg", // four-byte character
        "\xf0\x9f\x93", // cut-off sequence at the end
        "\xf4\x90\x80\x80", // above U+10FFFF
        "/media/card/DCIM/\xc4\xd6.jpg",
    };
    QSet<QString> seen;
    for (const QByteArray& bytes : cases) {
        const QString text = NativePath::fromNative(bytes);
        EXPECT_EQ(NativePath::toNative(text), bytes) << bytes.toHex().constData();
        EXPECT_FALSE(seen.contains(text)) << "two byte strings share one text: " << bytes.toHex().constData();
        seen.insert(text);
    }
    EXPECT_EQ(NativePath::fromNative(QByteArray("Caf\xc3\xa9")), QStringLiteral("Caf\u00e9"));
    EXPECT_FALSE(NativePath::hasInvalidBytes(NativePath::fromNative(QByteArray("x\xef\xbf\xbd"))));
    EXPECT_TRUE(NativePath::hasInvalidBytes(NativePath::fromNative(QByteArray("x\xff"))));
}

TEST(FileManager, NamesThatAreNotUtf8NameTheFileListed)
{
    testutil::TempFolder tmp;
    const QByteArray folder = NativePath::toNative(tmp.path());
    const QByteArray latin = folder + "/x\xff.JPG";
    const QByteArray replacement = folder + "/x\xef\xbf\xbd.JPG";
    ASSERT_TRUE(makeRawFile(latin, "latin"));
    ASSERT_TRUE(makeRawFile(replacement, "replacement"));

    const auto names = FileManager::contentsOfDirectory(tmp.path());
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2);
    EXPECT_NE(names->at(0), names->at(1));
    QString latinPath;
    for (const QString& name : *names)
        if (NativePath::hasInvalidBytes(name))
            latinPath = tmp.path() + QLatin1Char('/') + name;
    ASSERT_FALSE(latinPath.isEmpty());
    EXPECT_EQ(FileManager::itemKind(latinPath), FileManager::ItemKind::File);
    EXPECT_EQ(FileManager::fileSize(latinPath), 5);

    // Copy, move and Trash act on the file named, and only on it.
    const QString copy = tmp.path() + QStringLiteral("/copy\u00e9") + QChar(char16_t(0xDCE9)) + QStringLiteral(".JPG");
    QString error;
    ASSERT_TRUE(FileManager::copyItem(latinPath, copy, &error)) << error.toStdString();
    EXPECT_EQ(readRaw(folder + "/copy\xc3\xa9\xe9.JPG"), QByteArray("latin"));
    const QString moved = tmp.path() + QStringLiteral("/moved") + QChar(char16_t(0xDCFF));
    ASSERT_TRUE(FileManager::moveItem(copy, moved, &error)) << error.toStdString();
    EXPECT_EQ(readRaw(folder + "/moved\xff"), QByteArray("latin"));

    QString trashed;
    ASSERT_TRUE(FileManager::trashItem(latinPath, &trashed, &error)) << error.toStdString();
    EXPECT_FALSE(rawExists(latin));
    EXPECT_EQ(readRaw(replacement), QByteArray("replacement"));
    EXPECT_EQ(readRaw(NativePath::toNative(trashed)), QByteArray("latin"));
    const QByteArray info =
        readRaw(NativePath::toNative(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/info/")
                                     + trashed.section(QLatin1Char('/'), -1) + QStringLiteral(".trashinfo")));
    EXPECT_TRUE(info.contains("/x%FF.JPG\n")) << info.constData();

    // Removal, too.
    ASSERT_TRUE(FileManager::removeItem(moved, &error)) << error.toStdString();
    EXPECT_FALSE(rawExists(folder + "/moved\xff"));
    EXPECT_TRUE(rawExists(replacement));
}

// On a file system where the photo cannot be removed, the Trash fails once
// and holds no copy of the photo that is still in place.
TEST(FileManager, TrashOnReadOnlyFileSystemFailsOnceAndLeavesNoCopy)
{
    const auto check = [](const QString& photo) {
        QString error;
        EXPECT_FALSE(FileManager::trashItem(photo, nullptr, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(FileManager::itemKind(photo), FileManager::ItemKind::File);
        EXPECT_EQ(trashedNames(), QStringList());
        // A move by copying to a writable folder leaves no copy there either.
        testutil::TempFolder target;
        EXPECT_FALSE(FileManager::moveItemByCopying(photo, target.filePath(QStringLiteral("P.JPG")), &error));
        EXPECT_EQ(FileManager::contentsOfDirectory(target.path()), QStringList());
        EXPECT_EQ(FileManager::itemKind(photo), FileManager::ItemKind::File);
    };
    if (const auto folder = testutil::insideReadOnlyMount()) {
        check(*folder + QStringLiteral("/DCIM/P1010001.JPG"));
        return;
    }
    if (testutil::readOnlyMountAvailable()) {
        const testutil::ChildRun run = testutil::rerunOnReadOnlyMount({QStringLiteral("DCIM/P1010001.JPG")});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
        return;
    }
    if (::geteuid() == 0)
        GTEST_SKIP() << "no private mount namespace, and permissions do not bind root";
    testutil::TempFolder tmp;
    const QString locked = tmp.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked);
    testutil::writeFile(locked + QStringLiteral("/P1010001.JPG"), "photo");
    ::chmod(NativePath::toNative(locked).constData(), 0555);
    check(locked + QStringLiteral("/P1010001.JPG"));
    ::chmod(NativePath::toNative(locked).constData(), 0755);
}

// A program in a folder whose name is not UTF-8, given an argument that is
// not UTF-8 either: both reach the system as they are stored.
TEST(Process, ProgramAndArgumentsThatAreNotUtf8ArriveAsTheirBytes)
{
    testutil::TempFolder tmp;
    const QByteArray folder = NativePath::toNative(tmp.path()) + "/caf\xe9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QByteArray script = folder + "/say";
    ASSERT_TRUE(makeRawFile(script, "#!/bin/sh\nprintf '%s' \"$1\"\n"));
    ASSERT_EQ(::chmod(script.constData(), 0700), 0);
    const QString argument = NativePath::fromNative(QByteArray("DSC\xe9_0001.JPG"));
    const auto result = Process::run(NativePath::fromNative(script), {argument});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->output, QByteArray("DSC\xe9_0001.JPG"));
}

TEST(FileManager, TrashKeepsPercentSignsOfSameNamedFiles)
{
    // One name, with what looks like placeholders, trashed from three folders.
    testutil::TempFolder tmp;
    const QStringList before = trashedNames();
    QStringList got;
    for (const char* folder : {"a", "b", "c"}) {
        const QString dir = tmp.filePath(QString::fromLatin1(folder));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString file = dir + QStringLiteral("/IMG%1_%2.jpg");
        ASSERT_TRUE(makeRawFile(NativePath::toNative(file), folder));
        QString trashed, error;
        ASSERT_TRUE(FileManager::trashItem(file, &trashed, &error)) << error.toStdString();
        got << QFileInfo(trashed).fileName();
        EXPECT_EQ(readRaw(NativePath::toNative(trashed)), QByteArray(folder));
    }
    // Each later copy numbered, its name otherwise untouched.
    EXPECT_EQ(got.size(), 3);
    for (const QString& name : got) {
        EXPECT_TRUE(name.startsWith(QStringLiteral("IMG%1_%2."))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".jpg"))) << name.toStdString();
        EXPECT_FALSE(before.contains(name)) << name.toStdString();
    }
    EXPECT_EQ(QSet<QString>(got.begin(), got.end()).size(), 3);
}
