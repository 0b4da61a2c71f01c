/*
 * Exercises the file operations of FileManager on real files and checks what they refuse, what
 * they preserve and what they leave on disk. Most tests build a fresh temporary folder, create
 * files with known bytes, mode and a fixed old time through makePhoto, call one operation, then
 * compare contents, attributes and often the exact folder listing, so a leftover hidden copy fails
 * the test. Refusals are usually tried before the successful call, because the later checks rely
 * on the files being untouched. Cases that need a second file system or the immutable attribute
 * are skipped or adjusted where the machine has none, and limits or attributes set for a test are
 * undone before its folder goes.
 */
#include "platform/FileManager.h"
#include "platform/FileManagerInternal.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::readFile;
using testutil::writeFile;

// Uses lstat, so a link reports its own mode and not that of its target. The mask 07777 keeps the
// permission, set-id and sticky bits and drops the file type. A missing path gives 0, which cannot
// be told from a file of mode 0.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Follows links, unlike modeOf, because the question is on which file system the data lies. A path
// that cannot be examined gives 0, so two such paths compare as equal.
dev_t deviceOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : 0;
}

// Names in a folder, hidden ones included.
QStringList namesIn(const QString& folder)
{
    // The sorted order lets callers compare with a literal list. Hidden and System are needed so
    // that dot files, dangling links and special files show up too; without them a leftover
    // temporary file would go unnoticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Keeps every file written by this process below `bytes` for its lifetime.
class FileSizeLimit {
public:
    // The limit holds for the whole process, not only for the code under test, so keep the
    // object's scope down to the calls that are meant to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default, exceeding the limit raises SIGXFSZ and ends the process. With the signal
        // ignored, the write fails with EFBIG and the code under test sees an ordinary error.
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the signal handler is restored, so there is no moment in
        // which a large write could end the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    struct rlimit old_ {};
    void (*handler_)(int) = nullptr;
};

// Lies years before any test run, so a file that merely got a new time cannot match it. The 890
// milliseconds make a time that was cut to whole seconds fail the comparison.
const QDateTime kOld(QDate(2020, 3, 4), QTime(5, 6, 7, 890), QTimeZone::utc());

// A file with known content, mode and modification time.
QString makePhoto(const QString& path, const QByteArray& content = QByteArray(200000, 'p'), mode_t mode = 0640)
{
    // The order matters: the bytes go in first, because a mode such as 0444 could refuse the write
    // afterwards, and the time is set last, because writing would replace it with the present
    // time.
    writeFile(path, content);
    ::chmod(QFile::encodeName(path).constData(), mode);
    FileManager::setModificationDate(path, kOld);
    return path;
}

// A folder on another file system than the temporary folder, or none.
std::unique_ptr<QTemporaryDir> otherFileSystemFolder(const QString& than)
{
    // On Linux /dev/shm is normally a memory file system of its own. The device numbers are still
    // compared, because the temporary folder may itself lie there, and then a move would be a
    // plain rename and prove nothing about copying.
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/pw-test-XXXXXX"));
    if (!dir->isValid() || deviceOf(dir->path()) == deviceOf(than))
        return nullptr;
    // The returned object owns the folder and deletes it with its contents when it goes, so the
    // caller has to hold it for as long as it uses paths inside.
    return dir;
}

} // namespace

TEST(FileManager, MoveNeverReplaces)
{
    testutil::TempFolder tmp;
    const QString a = makePhoto(tmp.filePath(QStringLiteral("a.jpg")), "AAAA");
    const QString b = makePhoto(tmp.filePath(QStringLiteral("b.jpg")), "BBBB");
    QDir().mkpath(tmp.filePath(QStringLiteral("folder/sub")));

    struct Case {
        const char* name;
        QString src;
        QString dst;
    };
    // The cases run in turn on the same files, which works only as long as each move is refused: a
    // move that went through would take away the source of a later case.
    for (const Case& c : {Case{"onto a file", a, b}, Case{"onto a folder", a, tmp.filePath(QStringLiteral("folder"))},
                          Case{"folder onto a file", tmp.filePath(QStringLiteral("folder")), b}}) {
        QString error;
        EXPECT_FALSE(FileManager::moveItem(c.src, c.dst, &error)) << c.name;
        EXPECT_TRUE(error.contains(QStringLiteral("already exists"))) << c.name << ": " << error.toStdString();
        // Same through the copying path used across file systems.
        error.clear();
        // The copying path is called directly, so it is tested even where source and target share
        // a file system. Only the presence of an error is required here, not its wording.
        EXPECT_FALSE(FileManager::moveItemByCopying(c.src, c.dst, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    EXPECT_EQ(readFile(a), QByteArray("AAAA"));
    EXPECT_EQ(readFile(b), QByteArray("BBBB"));
    EXPECT_TRUE(QFileInfo(tmp.filePath(QStringLiteral("folder/sub"))).isDir());
    // The exact listing also shows that the three refused copying moves left no temporary item
    // beside the files.
    EXPECT_EQ(namesIn(tmp.path()), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("folder")}));

    QString error;
    EXPECT_FALSE(FileManager::moveItem(tmp.filePath(QStringLiteral("missing.jpg")), tmp.filePath(QStringLiteral("x.jpg")), &error));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(FileManager::moveItem(a, tmp.filePath(QStringLiteral("c.jpg")), &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(readFile(tmp.filePath(QStringLiteral("c.jpg"))), QByteArray("AAAA"));
    ASSERT_TRUE(FileManager::moveItem(tmp.filePath(QStringLiteral("folder")), tmp.filePath(QStringLiteral("moved")), &error));
    EXPECT_TRUE(QFileInfo(tmp.filePath(QStringLiteral("moved/sub"))).isDir());
}

TEST(FileManager, LinkFallbackNeverReplacesEither)
{
    testutil::TempFolder tmp;
    const QString a = makePhoto(tmp.filePath(QStringLiteral("a.jpg")), "AAAA");
    const QString b = makePhoto(tmp.filePath(QStringLiteral("b.jpg")), "BBBB");
    QDir().mkpath(tmp.filePath(QStringLiteral("f1/x")));
    QDir().mkpath(tmp.filePath(QStringLiteral("f2")));
    // The result is an errno value, with 0 for success, and not a boolean.
    EXPECT_EQ(FileManagerInternal::renameNoReplaceByLink(a, b), EEXIST);
    // The target f2 is an empty folder on purpose: a plain rename would replace an empty folder
    // with another folder without complaint, so EEXIST shows that the fallback rules this out
    // itself.
    EXPECT_EQ(FileManagerInternal::renameNoReplaceByLink(tmp.filePath(QStringLiteral("f1")), tmp.filePath(QStringLiteral("f2"))), EEXIST);
    EXPECT_EQ(FileManagerInternal::renameNoReplaceByLink(tmp.filePath(QStringLiteral("f1")), b), EEXIST);
    EXPECT_EQ(readFile(a), QByteArray("AAAA"));
    EXPECT_EQ(readFile(b), QByteArray("BBBB"));

    EXPECT_EQ(FileManagerInternal::renameNoReplaceByLink(a, tmp.filePath(QStringLiteral("c.jpg"))), 0);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(readFile(tmp.filePath(QStringLiteral("c.jpg"))), QByteArray("AAAA"));
    // Linux does not let a folder be hard linked, so this case covers the fallback's way of moving
    // something that link() cannot handle.
    EXPECT_EQ(FileManagerInternal::renameNoReplaceByLink(tmp.filePath(QStringLiteral("f1")), tmp.filePath(QStringLiteral("f3"))), 0);
    EXPECT_TRUE(QFileInfo(tmp.filePath(QStringLiteral("f3/x"))).isDir());
    EXPECT_EQ(namesIn(tmp.path()), (QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg"), QStringLiteral("f2"), QStringLiteral("f3")}));
}

TEST(FileManager, MoveByCopyingKeepsDatesModeAndLeavesNoTemporaryFile)
{
    testutil::TempFolder tmp;
    QDir().mkpath(tmp.filePath(QStringLiteral("src")));
    QDir().mkpath(tmp.filePath(QStringLiteral("dst")));
    const QByteArray content(300000, 'x');
    // Mode 0604 is one that new files do not get by default: with the common mask 022 they end up
    // as 0644. Finding 0604 on the target therefore shows that the mode was carried over.
    const QString src = makePhoto(tmp.filePath(QStringLiteral("src/IMG_1.jpg")), content, 0604);
    const QString dst = tmp.filePath(QStringLiteral("dst/IMG_1.jpg"));
    QString error;
    ASSERT_TRUE(FileManager::moveItemByCopying(src, dst, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(readFile(dst), content);
    EXPECT_EQ(modeOf(dst), 0604u);
    EXPECT_EQ(FileManager::modificationDate(dst), kOld);
    EXPECT_EQ(namesIn(tmp.filePath(QStringLiteral("dst"))), QStringList{QStringLiteral("IMG_1.jpg")});
}

TEST(FileManager, FailedCopyNeverAppearsUnderTheRealName)
{
    testutil::TempFolder tmp;
    // The source must be written before the limit applies. It has 1,048,576 bytes against a limit
    // of 65,536, so a copy can get one sixteenth of the way before a write fails.
    const QString src = makePhoto(tmp.filePath(QStringLiteral("big.jpg")), QByteArray(1 << 20, 'b'));
    QDir().mkpath(tmp.filePath(QStringLiteral("dst")));
    const QString dst = tmp.filePath(QStringLiteral("dst/big.jpg"));
    // Both start as true, the opposite of what is expected, so the checks below can only pass on
    // values that the calls returned.
    bool moved = true, copied = true;
    QString moveError, copyError;
    {
        // The block ends the limit before any result is checked, so reading the files back and
        // reporting failures run under the normal limit.
        FileSizeLimit limit(64 * 1024); // the copy fails part way through
        moved = FileManager::moveItemByCopying(src, dst, &moveError);
        copied = FileManager::copyItem(src, dst, &copyError);
    }
    EXPECT_FALSE(moved);
    EXPECT_FALSE(copied);
    EXPECT_FALSE(moveError.isEmpty());
    EXPECT_FALSE(copyError.isEmpty());
    // An empty folder rules out both a truncated file under the real name and an abandoned
    // temporary one.
    EXPECT_TRUE(namesIn(tmp.filePath(QStringLiteral("dst"))).isEmpty()) << namesIn(tmp.filePath(QStringLiteral("dst"))).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readFile(src).size(), 1 << 20);
}

TEST(FileManager, MoveAcrossFileSystems)
{
    testutil::TempFolder tmp;
    const auto other = otherFileSystemFolder(tmp.path());
    if (!other)
        GTEST_SKIP() << "no second file system available";
    const QByteArray content(250000, 'q');
    const QString src = makePhoto(other->filePath(QStringLiteral("IMG_2.jpg")), content, 0644);
    const QString taken = makePhoto(tmp.filePath(QStringLiteral("taken.jpg")), "TAKEN");

    QString error;
    // A refusal has to come before the source is touched: both files keep their bytes, and the
    // same source is then moved to a free name below.
    EXPECT_FALSE(FileManager::moveItem(src, taken, &error));
    EXPECT_EQ(readFile(taken), QByteArray("TAKEN"));
    EXPECT_EQ(readFile(src), content);

    const QString dst = tmp.filePath(QStringLiteral("IMG_2.jpg"));
    ASSERT_TRUE(FileManager::moveItem(src, dst, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(readFile(dst), content);
    EXPECT_EQ(FileManager::modificationDate(dst), kOld);
    EXPECT_EQ(modeOf(dst), 0644u);
    EXPECT_EQ(namesIn(tmp.path()), (QStringList{QStringLiteral("IMG_2.jpg"), QStringLiteral("taken.jpg")}));

    // A folder moves across as a whole.
    QDir().mkpath(other->filePath(QStringLiteral("card/DCIM")));
    writeFile(other->filePath(QStringLiteral("card/DCIM/a.jpg")), "a");
    ASSERT_TRUE(FileManager::moveItem(other->filePath(QStringLiteral("card")), tmp.filePath(QStringLiteral("card")), &error));
    EXPECT_EQ(readFile(tmp.filePath(QStringLiteral("card/DCIM/a.jpg"))), QByteArray("a"));
    // The folder on the other side must be gone as a whole, since a move that copied the tree but
    // left the source would pass the check above.
    EXPECT_FALSE(QFile::exists(other->filePath(QStringLiteral("card"))));

    // A replacing move across file systems replaces a target with the same
    // bytes in one step, and never one with other bytes.
    const QString src2 = makePhoto(other->filePath(QStringLiteral("new.jpg")), "NEW", 0600);
    // The target still holds TAKEN while the source holds NEW, so the move is refused. Once the
    // target is rewritten to NEW, the same call is expected to succeed.
    EXPECT_FALSE(FileManager::replaceItem(src2, taken, &error));
    EXPECT_EQ(readFile(taken), QByteArray("TAKEN"));
    writeFile(taken, "NEW");
    ASSERT_TRUE(FileManager::replaceItem(src2, taken, &error)) << error.toStdString();
    EXPECT_EQ(readFile(taken), QByteArray("NEW"));
    // The bytes were equal beforehand, so they cannot show whether anything was replaced. The mode
    // can: the target was created with 0640 and the source with 0600.
    EXPECT_EQ(modeOf(taken), 0600u);
    EXPECT_FALSE(QFile::exists(src2));
    EXPECT_EQ(namesIn(tmp.path()), (QStringList{QStringLiteral("IMG_2.jpg"), QStringLiteral("card"), QStringLiteral("taken.jpg")}));
}

// A source that cannot leave its folder (the immutable attribute binds root
// as well) is copied nowhere: no copy published beside the photo, none over
// an identical file, and no temporary file left.
TEST(FileManager, ReplaceAcrossFileSystemsKeepsASourceThatCannotBeRemoved)
{
    testutil::TempFolder tmp;
    const auto other = otherFileSystemFolder(tmp.path());
    if (!other)
        GTEST_SKIP() << "no second file system available";
    const QString src = makePhoto(other->filePath(QStringLiteral("P1.JPG")), "the photo");
    // Setting the attribute needs a file system that supports it and sufficient rights; without
    // either, the removal could not be made to fail and the test has nothing to check.
    if (!testutil::setImmutable(src, true))
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    const QString free = tmp.filePath(QStringLiteral("P1.JPG"));
    const QString identical = makePhoto(tmp.filePath(QStringLiteral("same/P1.JPG")), "the photo");
    // The first target name is free and the second holds the same bytes, the two situations in
    // which replaceItem would otherwise go ahead. So the refusal can only come from the source.
    for (const QString& dst : {free, identical}) {
        SCOPED_TRACE(dst.toStdString());
        // Taken anew for each target, because the folders differ: the first one already contains
        // the folder named same, the second one the identical photo.
        const QStringList before = namesIn(QFileInfo(dst).path());
        QString error;
        EXPECT_FALSE(FileManager::replaceItem(src, dst, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("cannot be removed"))) << error.toStdString();
        EXPECT_EQ(namesIn(QFileInfo(dst).path()), before);
        EXPECT_EQ(readFile(src), QByteArray("the photo"));
    }
    EXPECT_EQ(readFile(identical), QByteArray("the photo"));
    // An immutable file cannot be deleted, so the attribute has to go before the folder on the
    // other file system is cleaned up. The loop uses EXPECT and not ASSERT for this reason: a
    // failed ASSERT would return before this line.
    testutil::setImmutable(src, false);
}

TEST(FileManager, ReplaceItemReplacesOnlyAFileWithTheSameBytes)
{
    testutil::TempFolder tmp;
    const QString src = makePhoto(tmp.filePath(QStringLiteral("new.jpg")), "NEW");
    // OLD and NEW are both three bytes long, so comparing sizes alone would take them for equal.
    const QString other = makePhoto(tmp.filePath(QStringLiteral("other.jpg")), "OLD");
    const QString same = makePhoto(tmp.filePath(QStringLiteral("same.jpg")), "NEW");
    QString error;
    EXPECT_FALSE(FileManager::replaceItem(tmp.filePath(QStringLiteral("missing.jpg")), other, &error));
    EXPECT_FALSE(error.isEmpty());
    // Other bytes (also of the same size) and the file itself are never replaced.
    for (const QString& dst : {other, src}) {
        // With src as its own target the bytes are equal, yet the call must still fail: treating
        // it as a replacing move could end with the only copy removed.
        EXPECT_FALSE(FileManager::replaceItem(src, dst, &error)) << dst.toStdString();
        EXPECT_EQ(readFile(src), QByteArray("NEW"));
    }
    EXPECT_EQ(readFile(other), QByteArray("OLD"));
    ASSERT_TRUE(FileManager::replaceItem(src, same, &error)) << error.toStdString();
    EXPECT_EQ(readFile(same), QByteArray("NEW"));
    // A replacing move consumes its source even though the target had the right bytes already.
    EXPECT_FALSE(QFile::exists(src));
    // Without a file at the target it is a plain move.
    ASSERT_TRUE(FileManager::replaceItem(same, src, &error));
    EXPECT_EQ(readFile(src), QByteArray("NEW"));
    EXPECT_EQ(namesIn(tmp.path()), (QStringList{QStringLiteral("new.jpg"), QStringLiteral("other.jpg")}));
}

TEST(FileManager, SameContents)
{
    testutil::TempFolder tmp;
    // 3 << 20 is 3,145,728 bytes, and the changed copy differs in the final one only. A comparison
    // that stopped after a first block would call the two equal.
    const QByteArray big(3 << 20, 'b');
    QByteArray bigLastByte = big;
    // Writing through the index gives this array its own storage, so big, which shared its bytes
    // until now, keeps its last b.
    bigLastByte[bigLastByte.size() - 1] = 'c';
    const QString a = makePhoto(tmp.filePath(QStringLiteral("a")), big);
    struct Case {
        const char* what;
        QString other;
        bool same;
    };
    const Case cases[] = {
        {"equal bytes", makePhoto(tmp.filePath(QStringLiteral("b")), big), true},
        {"the last byte differs", makePhoto(tmp.filePath(QStringLiteral("c")), bigLastByte), false},
        {"shorter", makePhoto(tmp.filePath(QStringLiteral("d")), big.left(100)), false},
        {"missing", tmp.filePath(QStringLiteral("none")), false},
        {"a folder", tmp.path(), false},
        {"itself", a, true},
    };
    // A missing path or a folder counts as different and not as an error. A file compared with
    // itself is equal, which is why replaceItem needs a separate rule for that case.
    for (const Case& c : cases)
        EXPECT_EQ(FileManager::sameContents(a, c.other), c.same) << c.what;
}

TEST(FileManager, CopyKeepsModificationTimeAndModeAndNeverReplaces)
{
    testutil::TempFolder tmp;
    const QString src = makePhoto(tmp.filePath(QStringLiteral("a.jpg")), "photo", 0751);
    const QString dst = tmp.filePath(QStringLiteral("b.jpg"));
    QString error;
    ASSERT_TRUE(FileManager::copyItem(src, dst, &error)) << error.toStdString();
    EXPECT_EQ(readFile(dst), QByteArray("photo"));
    EXPECT_EQ(modeOf(dst), 0751u);
    EXPECT_EQ(FileManager::modificationDate(dst), kOld);
    EXPECT_EQ(FileManager::modificationDate(src), kOld);

    // The source now differs from the earlier copy, so a second copy that did replace the target
    // would show up as the text changed.
    writeFile(src, "changed");
    EXPECT_FALSE(FileManager::copyItem(src, dst, &error));
    EXPECT_EQ(readFile(dst), QByteArray("photo"));

    // A folder tree: files, a hidden file, and a link copied as a link.
    QDir().mkpath(tmp.filePath(QStringLiteral("tree/sub")));
    makePhoto(tmp.filePath(QStringLiteral("tree/sub/x.jpg")), "x", 0600);
    writeFile(tmp.filePath(QStringLiteral("tree/.hidden")), "h");
    // The link is relative on purpose: copied unchanged, it leads to the x.jpg inside the new tree
    // and not back into the old one.
    ASSERT_EQ(::symlink("sub/x.jpg", QFile::encodeName(tmp.filePath(QStringLiteral("tree/link"))).constData()), 0);
    ::chmod(QFile::encodeName(tmp.filePath(QStringLiteral("tree/sub"))).constData(), 0750);
    ASSERT_TRUE(FileManager::copyItem(tmp.filePath(QStringLiteral("tree")), tmp.filePath(QStringLiteral("copy")), &error))
        << error.toStdString();
    EXPECT_EQ(readFile(tmp.filePath(QStringLiteral("copy/sub/x.jpg"))), QByteArray("x"));
    EXPECT_EQ(FileManager::modificationDate(tmp.filePath(QStringLiteral("copy/sub/x.jpg"))), kOld);
    EXPECT_EQ(modeOf(tmp.filePath(QStringLiteral("copy/sub"))), 0750u);
    EXPECT_EQ(readFile(tmp.filePath(QStringLiteral("copy/.hidden"))), QByteArray("h"));
    // symLinkTarget resolves the relative target against the link's own folder. Had the copy
    // followed the link, this would be a regular file with an empty target.
    EXPECT_EQ(QFileInfo(tmp.filePath(QStringLiteral("copy/link"))).symLinkTarget(),
              tmp.filePath(QStringLiteral("copy/sub/x.jpg")));
    EXPECT_EQ(namesIn(tmp.path()),
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("copy"), QStringLiteral("tree")}));
}

TEST(FileManager, TrashFollowsTheFreedesktopLayout)
{
    testutil::TempFolder tmp;
    const QString file = makePhoto(tmp.filePath(QStringLiteral("IMG 3.jpg")), "card");
    QString trashed, error;
    ASSERT_TRUE(FileManager::trashItem(file, &trashed, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(file));
    // The expected location is built from XDG_DATA_HOME, as the Freedesktop rules place the home
    // Trash there, so the variable has to be set before the test runs.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    EXPECT_EQ(QFileInfo(trashed).absolutePath(), trash + QStringLiteral("/files"));
    EXPECT_EQ(readFile(trashed), QByteArray("card"));
    const QByteArray info = readFile(trash + QStringLiteral("/info/") + QFileInfo(trashed).fileName() +
                                     QStringLiteral(".trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
    // The slashes stay as they are while other special characters are encoded. The space in the
    // name makes this visible: IMG 3.jpg has to appear as IMG%203.jpg.
    const QByteArray encodedPath = QUrl::toPercentEncoding(file, "/");
    EXPECT_TRUE(info.contains("Path=" + encodedPath + "\n")) << info.constData();
    EXPECT_TRUE(info.contains("DeletionDate=")) << info.constData();

    // The same name trashed again gets its own entry.
    makePhoto(file, "second");
    QString trashed2;
    ASSERT_TRUE(FileManager::trashItem(file, &trashed2, &error));
    // Both entries must exist side by side: a second file trashed under the same name may not
    // overwrite the first or its information file.
    EXPECT_NE(trashed2, trashed);
    EXPECT_EQ(readFile(trashed), QByteArray("card"));
    EXPECT_EQ(readFile(trashed2), QByteArray("second"));

    EXPECT_FALSE(FileManager::trashItem(tmp.filePath(QStringLiteral("missing")), nullptr, &error));
}

TEST(FileManager, RemoveNeverFollowsLinksOutOfTheFolder)
{
    testutil::TempFolder tmp;
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/keep.jpg"), "keep");
    QDir().mkpath(tmp.filePath(QStringLiteral("work/sub")));
    writeFile(tmp.filePath(QStringLiteral("work/sub/a.jpg")), "a");
    // Two links lead to the outside folder: this one is met while a tree is being removed, the
    // other is itself the item to remove. In both cases only the link may go.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(tmp.filePath(QStringLiteral("work/sub/escape"))).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(tmp.filePath(QStringLiteral("linkToOutside"))).constData()), 0);

    QString error;
    ASSERT_TRUE(FileManager::removeItem(tmp.filePath(QStringLiteral("work")), &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("work"))));
    ASSERT_TRUE(FileManager::removeItem(tmp.filePath(QStringLiteral("linkToOutside")), &error));
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep.jpg")), QByteArray("keep"));
    EXPECT_EQ(namesIn(tmp.path()), QStringList{QStringLiteral("outside")});
    EXPECT_FALSE(FileManager::removeItem(tmp.filePath(QStringLiteral("missing")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FileManager, CreateDirectory)
{
    testutil::TempFolder tmp;
    const QString deep = tmp.filePath(QStringLiteral("a/b/c"));
    QString error;
    // The second argument decides whether missing parents are created. Without it, a/b/c fails
    // because a/b does not exist.
    EXPECT_FALSE(FileManager::createDirectory(deep, false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(FileManager::createDirectory(deep, true));
    EXPECT_TRUE(FileManager::createDirectory(deep, true)); // already there: fine
    EXPECT_FALSE(FileManager::createDirectory(deep, false)); // already there: refused
    bool isDir = false;
    EXPECT_TRUE(FileManager::fileExists(deep, &isDir));
    EXPECT_TRUE(isDir);
    writeFile(tmp.filePath(QStringLiteral("file")), "f");
    // A file in the way is refused even with the argument that accepts an existing folder.
    EXPECT_FALSE(FileManager::createDirectory(tmp.filePath(QStringLiteral("file")), true));
    // isDir is still true from the earlier call, so finding it false afterwards shows that it was
    // really written.
    EXPECT_TRUE(FileManager::fileExists(tmp.filePath(QStringLiteral("file")), &isDir));
    EXPECT_FALSE(isDir);
    EXPECT_FALSE(FileManager::fileExists(tmp.filePath(QStringLiteral("none")), &isDir));
}

// The write check makes a file and takes it away again: nothing is left
// behind, and a folder that refuses says why. The immutable attribute
// binds the superuser too.
TEST(FileManager, CanCreateFilesInSaysWhyNot)
{
    testutil::TempFolder tmp;
    const QString writable = tmp.filePath(QStringLiteral("writable"));
    const QString locked = tmp.filePath(QStringLiteral("locked"));
    const QString plain = tmp.filePath(QStringLiteral("plain"));
    QDir().mkpath(writable);
    QDir().mkpath(locked);
    writeFile(plain, "a file, not a folder");
    // Where the attribute cannot be set, the folder stays an ordinary one, and its case below then
    // expects success with no reason instead of a refusal.
    const bool lockable = testutil::setImmutable(locked, true);
    const struct {
        QString folder;
        bool writable;
        const char* why;
    } cases[] = {
        {writable, true, ""},
        {writable + QLatin1Char('/'), true, ""},
        {tmp.filePath(QStringLiteral("missing")), false, "No such file or directory"},
        {plain + QStringLiteral("/below"), false, "Not a directory"},
        {locked, !lockable, lockable ? "Operation not permitted" : ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        QString why;
        EXPECT_EQ(FileManager::canCreateFilesIn(c.folder, &why), c.writable);
        // The reason is the system's own error text, so it also tells the causes apart: a missing
        // folder, a file in the middle of the path, or an immutable folder. On success it must
        // stay empty.
        EXPECT_EQ(why, c.writable ? QString() : QString::fromUtf8(c.why));
    }
    if (lockable)
        testutil::setImmutable(locked, false);
    EXPECT_EQ(namesIn(writable), QStringList());
    EXPECT_EQ(namesIn(locked), QStringList());
}

// A folder to list: folders and links to them are; files, FIFOs, missing
// paths and the empty path are not.
TEST(FileManager, CanListFolderOnlyForFolders)
{
    testutil::TempFolder tmp;
    const QString folder = tmp.filePath(QStringLiteral("folder"));
    const QString file = tmp.filePath(QStringLiteral("file.jpg"));
    const QString link = tmp.filePath(QStringLiteral("link"));
    const QString fifo = tmp.filePath(QStringLiteral("fifo"));
    QDir().mkpath(folder);
    writeFile(file, "x");
    ASSERT_EQ(::symlink(folder.toUtf8().constData(), link.toUtf8().constData()), 0);
    // Opening a FIFO for reading normally waits for a writer. No writer exists here, so a check
    // that simply opened the path would hang and not fail.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const std::pair<QString, bool> cases[] = {
        {folder, true}, {link, true}, {file, false}, {fifo, false}, {tmp.filePath(QStringLiteral("none")), false}, {QString(), false},
    };
    for (const auto& [path, listable] : cases)
        EXPECT_EQ(FileManager::canListFolder(path), listable) << path.toStdString();
}

TEST(FileManager, CreationDateIsBirthTimeUnlessLaterThanModification)
{
    testutil::TempFolder tmp;
    const QString file = tmp.filePath(QStringLiteral("a.jpg"));
    writeFile(file, "x");
    struct statx stx {};
    ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(file).constData(), 0, STATX_BTIME, &stx), 0);
    // The kernel reports in the mask which fields it filled in. Without this bit the birth time in
    // the structure means nothing, and the modification time is expected instead.
    const bool hasBirth = stx.stx_mask & STATX_BTIME;

    // Modified "before" it was born (a copy that kept its old date): the modification time.
    ASSERT_TRUE(FileManager::setModificationDate(file, kOld));
    EXPECT_EQ(FileManager::modificationDate(file), kOld);
    // The file was born just now but carries a time from 2020, so the earlier modification time
    // wins.
    EXPECT_EQ(FileManager::creationDate(file), kOld);

    // Modified after birth: the birth time where the file system reports it.
    const QDateTime future = QDateTime::currentDateTimeUtc().addDays(1);
    ASSERT_TRUE(FileManager::setModificationDate(file, future));
    const auto created = FileManager::creationDate(file);
    ASSERT_TRUE(created.has_value());
    if (hasBirth) {
        // The birth time is cut to whole milliseconds, as QDateTime holds no finer unit:
        // 999,999,999 nanoseconds become 999 and are not rounded up to the next second.
        const QDateTime birth = QDateTime::fromMSecsSinceEpoch(
            qint64(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000, QTimeZone::utc());
        EXPECT_EQ(*created, birth);
        EXPECT_LT(*created, future);
    } else {
        EXPECT_EQ(*created, FileManager::modificationDate(file));
    }
    EXPECT_FALSE(FileManager::creationDate(tmp.filePath(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(FileManager::modificationDate(tmp.filePath(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(FileManager::setModificationDate(tmp.filePath(QStringLiteral("missing")), kOld));
}

TEST(FileManager, LockedByMissingWriteBitAndUnlockNeverFollowsALink)
{
    testutil::TempFolder tmp;
    const QString file = makePhoto(tmp.filePath(QStringLiteral("a.jpg")), "x", 0444);
    const QString link = tmp.filePath(QStringLiteral("link.jpg"));
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);

    EXPECT_TRUE(FileManager::isLocked(file));
    EXPECT_FALSE(FileManager::isLocked(link));
    // Unlocking a link counts as success although nothing changes; the checks after it show that
    // the target keeps mode 0444.
    EXPECT_TRUE(FileManager::unlock(link));
    EXPECT_TRUE(FileManager::isLocked(file)); // the link's target stays as it was
    EXPECT_EQ(modeOf(file), 0444u);

    EXPECT_TRUE(FileManager::unlock(file));
    EXPECT_FALSE(FileManager::isLocked(file));
    // Only the owner's write bit is added: 0444 becomes 0644, not 0666.
    EXPECT_EQ(modeOf(file), 0644u);
    EXPECT_FALSE(FileManager::unlock(tmp.filePath(QStringLiteral("missing"))));
}

TEST(FileManager, LockedByImmutableAttribute)
{
    testutil::TempFolder tmp;
    const QString file = makePhoto(tmp.filePath(QStringLiteral("a.jpg")), "x", 0644);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // Reads the present flags, adds the immutable one and writes them all back, so other
    // attributes of the file survive. The comma expression sets the bit only after the read
    // succeeded.
    const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    if (!set)
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    // Clear the attribute whatever happens, so the temporary folder can go.
    struct Clear {
        QString path;
        // Locals are destroyed in reverse order, so this runs before the temporary folder is
        // deleted, even when a check returns early. After a successful unlock the bit is already
        // clear and this changes nothing.
        ~Clear()
        {
            // An immutable file cannot be opened for writing, but a read-only descriptor is enough
            // to change its attributes.
            const int f = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            int fl = 0;
            if (f >= 0 && ::ioctl(f, FS_IOC_GETFLAGS, &fl) == 0) {
                fl &= ~FS_IMMUTABLE_FL;
                ::ioctl(f, FS_IOC_SETFLAGS, &fl);
            }
            if (f >= 0)
                ::close(f);
        }
    } clear{file};
    EXPECT_TRUE(FileManager::isLocked(file));
    EXPECT_TRUE(FileManager::unlock(file));
    EXPECT_FALSE(FileManager::isLocked(file));
    // The attribute also stops writes by the superuser, so a write that succeeds confirms the
    // unlock independently of isLocked.
    EXPECT_TRUE(writeFile(file, "now writable"));
}

// A rewrite in place puts the edited copy under the file's name with the
// file's mode and time, and otherwise leaves the file (or whatever took its
// name meanwhile) exactly as it was, with no hidden copy beside it.
TEST(FileManager, RewriteInPlaceReplacesOnlyTheFileItRead)
{
    using Edit = std::function<std::optional<QString>(const QString& path, const QByteArray& copyName)>;
    const auto appendTo = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
    };
    // An edit returns nothing when it worked and a message when it did not. It gets the copy's
    // name as encoded bytes, hence the decoding before QFile can open it.
    const Edit editCopy = [&](const QString&, const QByteArray& copyName) -> std::optional<QString> {
        if (!appendTo(QFile::decodeName(copyName), " edited"))
            return QStringLiteral("cannot edit the copy");
        return std::nullopt;
    };
    struct Case {
        const char* what;
        mode_t mode;
        // The bound is compared with the size of the file: photo has 5 bytes, so 1000 lets it
        // through and 4 refuses it.
        qint64 maxBytes;
        Edit edit;
        bool rewritten;
        QByteArray bytesAfter;
        // The exact message expected, empty where the rewrite succeeds. An edit's own message,
        // such as no tag, has to come through unchanged.
        QString error;
    };
    const std::vector<Case> cases = {
        {"an edit that succeeds", 0640, 1000, editCopy, true, "photo edited", {}},
        {"an edit that fails", 0640, 1000,
         [](const QString&, const QByteArray&) { return std::optional<QString>(QStringLiteral("no tag")); }, false,
         "photo", QStringLiteral("no tag")},
        {"another file renamed onto the name meanwhile", 0640, 1000,
         [&](const QString& path, const QByteArray& copyName) {
             // Puts a different file under the name while the edit is running. The edit of the
             // copy then still succeeds, so the refusal has to come from a check made after it.
             const QString other = path + QStringLiteral(".other");
             writeFile(other, "another photo");
             ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData());
             return editCopy(path, copyName);
         },
         false, "another photo", QStringLiteral("the photo was renamed or changed while it was rewritten")},
        {"the file written to meanwhile", 0640, 1000,
         [&](const QString& path, const QByteArray& copyName) {
             // Here the name still leads to the same file, but it has grown from 5 to 11 bytes.
             // Checking only which file the name belongs to would miss this and lose the added
             // text.
             appendTo(path, " grown");
             return editCopy(path, copyName);
         },
         false, "photo grown", QStringLiteral("the photo was renamed or changed while it was rewritten")},
        {"a locked file", 0440, 1000, editCopy, false, "photo", QStringLiteral("the photo is locked")},
        {"a file larger than the bound", 0640, 4, editCopy, false, "photo", QStringLiteral("larger than 4 bytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempFolder tmp;
        const QString path = makePhoto(tmp.filePath(QStringLiteral("a.jpg")), "photo", c.mode);
        QString error;
        const bool done = FileManager::rewriteInPlace(
            path, c.maxBytes, [&](const QByteArray& copyName) { return c.edit(path, copyName); }, &error);
        EXPECT_EQ(done, c.rewritten);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(readFile(path), c.bytesAfter);
        EXPECT_EQ(namesIn(tmp.path()), QStringList{QStringLiteral("a.jpg")});
        if (c.rewritten) {
            EXPECT_EQ(modeOf(path), c.mode);
            // Appending gave the copy a new modification time, so the old one must have been put
            // back for this to hold.
            EXPECT_EQ(FileManager::modificationDate(path), kOld);
        }
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }

    // A link in the file's place is never followed: the file it names stays.
    testutil::TempFolder tmp;
    const QString target = makePhoto(tmp.filePath(QStringLiteral("target.jpg")), "photo");
    const QString link = tmp.filePath(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(target, link));
    QString error;
    // The error shows that the link itself was judged and not its target, which is a regular file
    // and would have been accepted. The listing below confirms that the link is still there.
    EXPECT_FALSE(FileManager::rewriteInPlace(link, 1000, [&](const QByteArray& copyName) { return editCopy(link, copyName); },
                                             &error));
    EXPECT_EQ(error, QStringLiteral("not a regular file"));
    EXPECT_EQ(readFile(target), QByteArray("photo"));
    EXPECT_EQ(namesIn(tmp.path()), (QStringList{QStringLiteral("link.jpg"), QStringLiteral("target.jpg")}));
}
