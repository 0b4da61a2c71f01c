// Image listing, clearing, unlocking and removing folders on real files.
#include "core/FileSystemHelpers.h"
#include "platform/FileManager.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"
#include "platform/UTType.h"

#include "CoreTestUtil.h"
#include "ReadOnlyMount.h"
#include "FilePermissions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using coretest::touch;

// A missing list and an empty one both come out empty here, so a test that cares about the
// difference has to check has_value() itself. Sorting drops the walk's order, which lets the
// expected lists be written alphabetically.
QStringList relative(const QString& root, const std::optional<QStringList>& paths)
{
    QStringList out;
    if (paths)
        for (const QString& p : *paths)
            out << QDir(root).relativeFilePath(p);
    out.sort();
    return out;
}

TEST(ImageListing, DescendsSkipsHiddenPackagesLinksAndOtherTypes)
{
    testutil::TempFolder tmp;
    // Upper-case and raw extensions count as images. An image inside a hidden folder or a package
    // such as Tool.app must stay out although its own name would qualify.
    for (const char* name : {"a.JPG", "b.jpeg", "c.NEF", "notes.txt", "movie.mov", ".hidden.jpg",
                             "sub/d.png", "sub/deeper/e.jpg", ".cache/f.jpg", "Library.photoslibrary/g.jpg",
                             "Tool.app/h.jpg", "sub/noext"})
        touch(tmp, name);
    ASSERT_TRUE(QFile::link(tmp.filePath("a.JPG"), tmp.filePath("link.jpg")));
    // Following this link would list the same photos a second time, as linkdir/d.png and
    // linkdir/deeper/e.jpg.
    ASSERT_TRUE(QFile::link(tmp.filePath("sub"), tmp.filePath("linkdir")));

    const auto images = FileManagerExt::getEnumeratorAsUrls(tmp.path());
    EXPECT_EQ(relative(tmp.path(), images),
              (QStringList{"a.JPG", "b.jpeg", "c.NEF", "sub/d.png", "sub/deeper/e.jpg"}));
    // A folder comes before its contents.
    ASSERT_TRUE(images.has_value());
    // indexOf gives -1 for an absent path, which would satisfy the comparison for the first one;
    // the list check above is what shows that both are present.
    EXPECT_LT(images->indexOf(tmp.filePath("sub/d.png")), images->indexOf(tmp.filePath("sub/deeper/e.jpg")));
}

TEST(ImageListing, NoneForNoImagesOrNoFolder)
{
    testutil::TempFolder tmp;
    touch(tmp, ".only-hidden.jpg");
    touch(tmp, "readme.txt");
    // No result is nullopt rather than an empty list, and it is the same for a folder without
    // visible images, a missing folder and a path that names a file.
    EXPECT_FALSE(FileManagerExt::getEnumeratorAsUrls(tmp.path()).has_value());
    EXPECT_FALSE(FileManagerExt::getEnumeratorAsUrls(tmp.filePath("missing")).has_value());
    EXPECT_FALSE(FileManagerExt::getEnumeratorAsUrls(tmp.filePath("readme.txt")).has_value());
}

TEST(ImageListing, AnUnreadableFolderIsSkippedAndTheWalkGoesOn)
{
    // Root can read a folder whatever its mode bits say, so the walk would find b/2.jpg unless
    // permissions really apply to the process.
    PW_RUN_WITH_FILE_PERMISSIONS_ENFORCED();
    testutil::TempFolder tmp;
    touch(tmp, "a/1.jpg");
    touch(tmp, "b/2.jpg");
    touch(tmp, "c/3.jpg");
    // Write permission alone allows neither listing nor entering b, so the walk meets an error
    // between two readable folders.
    ASSERT_TRUE(QFile::setPermissions(tmp.filePath("b"), QFileDevice::WriteOwner));
    const auto images = FileManagerExt::getEnumeratorAsUrls(tmp.path());
    // Access is given back before the result is checked, so a failed expectation can't leave
    // behind a folder that can't be emptied.
    QFile::setPermissions(tmp.filePath("b"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(relative(tmp.path(), images), (QStringList{"a/1.jpg", "c/3.jpg"}));
}

TEST(FolderClearing, RemovesVisibleItemsUnlockedAndKeepsHiddenOnes)
{
    testutil::TempFolder tmp;
    const QString f = tmp.filePath("card");
    touch(tmp, "card/a.jpg");
    touch(tmp, "card/.keep");
    touch(tmp, "card/DCIM/100/b.jpg");
    touch(tmp, "card/DCIM/100/.meta");
    const QString locked = touch(tmp, "card/locked.jpg");
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner));
    ASSERT_TRUE(FileManager::isLocked(locked));
    // a read-only folder whose contents must go too
    touch(tmp, "card/ro/c.jpg");
    // Deleting c.jpg needs write permission on ro, not on the file, so for an ordinary user
    // clearing has to make the folder writable before it can empty it.
    ASSERT_TRUE(QFile::setPermissions(tmp.filePath("card/ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // a link that leads out of the folder: removed, its target untouched
    const QString outside = touch(tmp, "outside/keep.jpg");
    ASSERT_TRUE(QFile::link(tmp.filePath("outside"), tmp.filePath("card/escape")));

    EXPECT_TRUE(URLExt::deleteContentsOfDirectory(f));
    // Only hidden items at the top level survive: .keep stays, while DCIM goes together with its
    // nested .meta. The System filter makes the listing include broken links too, so a leftover
    // one would show up.
    EXPECT_EQ(QDir(f).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{".keep"});
    EXPECT_TRUE(QFile::exists(outside));
}

TEST(FolderClearing, AFolderGivenThroughALinkClearsItsTarget)
{
    testutil::TempFolder tmp;
    touch(tmp, "real/a.jpg");
    ASSERT_TRUE(QFile::link(tmp.filePath("real"), tmp.filePath("alias")));
    EXPECT_TRUE(URLExt::deleteContentsOfDirectory(tmp.filePath("alias")));
    EXPECT_TRUE(QDir(tmp.filePath("real")).isEmpty());
    EXPECT_TRUE(QFileInfo(tmp.filePath("alias")).isSymLink());
}

TEST(FolderClearing, RefusesRootHomeAndEmptyPaths)
{
    const QString home = Paths::home();
    const QString homeFile = home + QStringLiteral("/precious.jpg");
    // This file stands in for the user's data: if any refusal below failed to hold, it would be
    // gone at the final check.
    ASSERT_TRUE(testutil::writeFile(homeFile, "x"));
    // Clearing the parent would take the home folder with it, so an ancestor must be refused as
    // well as home itself.
    const QString parentOfHome = QFileInfo(home).absolutePath();
    // The list mixes blank text with several spellings of home, so comparing the raw string with
    // the home path would not be enough to pass.
    for (const QString& folder : {QString(), QStringLiteral("  "), QStringLiteral("/"), home, home + "/",
                                  QStringLiteral("~"), home + "/./", parentOfHome}) {
        EXPECT_FALSE(URLExt::isClearableFolder(folder)) << folder.toStdString();
        EXPECT_FALSE(URLExt::deleteContentsOfDirectory(folder)) << folder.toStdString();
        EXPECT_FALSE(URLExt::removeIfDirectory(folder)) << folder.toStdString();
    }
    testutil::TempFolder tmp;
    ASSERT_TRUE(QFile::link(home, tmp.filePath("homelink")));
    // Clearing follows a link to its target, so the refusal has to look at the resolved path and
    // not at the harmless-looking link.
    EXPECT_FALSE(URLExt::deleteContentsOfDirectory(tmp.filePath("homelink")));
    EXPECT_TRUE(QFile::exists(homeFile));
    // An ordinary folder is accepted, which shows that the check doesn't simply refuse everything.
    EXPECT_TRUE(URLExt::isClearableFolder(tmp.path()));
    QFile::remove(homeFile);
}

TEST(Unlocking, ItemsLinksAndMissingItems)
{
    testutil::TempFolder tmp;
    const QString file = touch(tmp, "a.jpg");
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner));
    EXPECT_TRUE(URLExt::checkIfLocked(file));
    EXPECT_TRUE(URLExt::unlock(file));
    EXPECT_FALSE(URLExt::checkIfLocked(file));

    // A link's target is left as it is.
    const QString target = touch(tmp, "target.jpg");
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner));
    ASSERT_TRUE(QFile::link(target, tmp.filePath("link.jpg")));
    // Unlocking a link reports success without touching the target, so true doesn't mean that the
    // file behind the link is writable.
    EXPECT_TRUE(URLExt::unlock(tmp.filePath("link.jpg")));
    EXPECT_TRUE(URLExt::checkIfLocked(target));

    // A missing item counts as unlocked: there is nothing to do, and that is not a failure.
    EXPECT_TRUE(URLExt::unlock(tmp.filePath("missing.jpg")));
    EXPECT_FALSE(URLExt::checkIfLocked(tmp.filePath("missing.jpg")));
}

TEST(FolderRemoval, OnlyRealFolders)
{
    testutil::TempFolder tmp;
    const QString file = touch(tmp, "a.jpg");
    EXPECT_FALSE(URLExt::removeIfDirectory(file));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(URLExt::removeIfDirectory(tmp.filePath("missing")));

    touch(tmp, "dir/x/y.jpg");
    ASSERT_TRUE(QFile::link(tmp.filePath("dir"), tmp.filePath("dirlink")));
    // Unlike clearing, removal doesn't follow a link: it refuses, and the folder behind the link
    // keeps its contents.
    EXPECT_FALSE(URLExt::removeIfDirectory(tmp.filePath("dirlink")));
    EXPECT_TRUE(QFile::exists(tmp.filePath("dir/x/y.jpg")));

    const QString locked = touch(tmp, "dir/x/z.jpg");
    QFile::setPermissions(locked, QFileDevice::ReadOwner);
    EXPECT_TRUE(URLExt::removeIfDirectory(tmp.filePath("dir")));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("dir")));
}

TEST(FileAttributes, TypeAndDates)
{
    testutil::TempFolder tmp;
    const QString file = touch(tmp, "a.JPG");
    EXPECT_EQ(URLExt::UTI(file), UTType::jpeg);
    EXPECT_TRUE(URLExt::conformsToUTType(file, UTType::image));
    EXPECT_FALSE(URLExt::conformsToUTType(touch(tmp, "n.txt"), UTType::image));
    EXPECT_EQ(URLExt::UTI(tmp.filePath("missing")), std::nullopt);
    EXPECT_FALSE(URLExt::conformsToUTType(tmp.filePath("missing"), UTType::item));

    // A whole number of seconds survives being stored and read back, so the dates can be compared
    // exactly.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1583400000);
    ASSERT_TRUE(FileManager::setModificationDate(file, old));
    const auto attrs = URLExt::getFileAttributes(file);
    ASSERT_TRUE(attrs.has_value());
    EXPECT_EQ(attrs->value(URLExt::NSFileModificationDate).toDateTime(), old);
    EXPECT_TRUE(attrs->value(URLExt::NSFileCreationDate).toDateTime().isValid());
    EXPECT_EQ(attrs->value(URLExt::NSFileType).toString(), QStringLiteral("NSFileTypeRegular"));
    EXPECT_FALSE(URLExt::getFileAttributes(tmp.filePath("missing")).has_value());
}

TEST(ShellCommand, RunsTheTextAndReadsAllItsOutput)
{
    struct Case {
        const char* name;
        QString command;
        std::optional<QString> expected;
    };
    // Backslashes are doubled so that the shell's tools see the octal escapes. The 600000 bytes
    // exceed a usual pipe buffer, so output must be drained while the command runs or it would
    // block. The NUL is added as a QChar because a C string literal would end there. Bytes 303 251
    // decode to one character, while 377 can't occur in UTF-8 and makes the whole result nullopt.
    const Case cases[] = {
        {"plain text", "echo hello", QStringLiteral("hello\n")},
        {"the text is a whole command line", "a=2; echo $((a+1)) | tr 3 x", QStringLiteral("x\n")},
        {"no output is empty text", "true", QString()},
        {"standard error is not captured", "echo out; echo err >&2", QStringLiteral("out\n")},
        {"read to its end, past any limit", "head -c 600000 /dev/zero | tr '\\000' a", QString(600000, 'a')},
        {"a NUL byte does not end the text", "printf 'ab\\000cd'", QString("ab") + QChar(0) + "cd"},
        {"multi-byte text", "printf 'caf\\303\\251'", QStringLiteral("caf\u00e9")},
        {"output that is not UTF-8", "printf 'ab\\377cd'", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = StringExt::runAsShellCmd(c.command);
        // This separates a command with no output, which yields empty text, from one whose output
        // can't be decoded, and guards the dereferences below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            // Comparing sizes first and then a plain bool keeps a failure on the long case from
            // printing 600000 characters.
            EXPECT_EQ(got->size(), c.expected->size());
            EXPECT_TRUE(*got == *c.expected);
        }
    }
}

} // namespace

namespace {

// The name goes to the system as raw bytes, with no QString conversion that could alter it. O_EXCL
// makes creation fail if the name already exists, so each success is a separate file.
bool makeRawFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// Latin-1 names from older systems: every photo is listed once, each listed
// path names its own file, and clearing removes them all.
TEST(HostileNames, NamesThatAreNotUtf8AreListedAndCleared)
{
    testutil::TempFolder tmp;
    const QByteArray folder = NativePath::toNative(tmp.path());
    // A lone 0xff byte is often decoded to the replacement character, whose UTF-8 form is the
    // second name. A lossy conversion would therefore give both files the same path. The third
    // name puts the undecodable bytes in a folder.
    for (const QByteArray& name :
         {QByteArray("x\xff.JPG"), QByteArray("x\xef\xbf\xbd.JPG"), QByteArray("\xe9t\xe9/a.jpg")}) {
        if (name.contains('/')) {
            ASSERT_EQ(::mkdir((folder + "/" + name.left(name.indexOf('/'))).constData(), 0755), 0);
        }
        ASSERT_TRUE(makeRawFile(folder + "/" + name));
    }
    const auto images = FileManagerExt::getEnumeratorAsUrls(tmp.path());
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 3);
    EXPECT_EQ(QSet<QString>(images->begin(), images->end()).size(), 3);
    // Each listed path must convert back to the exact bytes on disk, otherwise it would lead to no
    // file.
    for (const QString& path : *images)
        EXPECT_EQ(FileManager::itemKind(path), FileManager::ItemKind::File) << path.toStdString();
    EXPECT_TRUE(URLExt::getFileAttributes(images->first()).has_value());

    EXPECT_TRUE(URLExt::deleteContentsOfDirectory(tmp.path()));
    // Comparing with an empty list also fails on nullopt, so the folder itself must still exist
    // and be readable.
    EXPECT_EQ(FileManager::contentsOfDirectory(tmp.path()), QStringList());
}

// Clearing a folder whose items cannot be removed reports the failure.
TEST(HostileNames, ClearingAReadOnlyFolderFails)
{
    // The test runs in two roles: the rerun on the read-only mount finds a folder here, does the
    // real check and returns, while the first run goes on to start that rerun.
    if (const auto folder = testutil::insideReadOnlyMount()) {
        EXPECT_FALSE(URLExt::deleteContentsOfDirectory(*folder + QStringLiteral("/work")));
        // Two items are left at the top level, P1.JPG and sub; P2.JPG lies deeper and isn't
        // counted.
        EXPECT_EQ(FileManager::contentsOfDirectory(*folder + QStringLiteral("/work"))->size(), 2);
        return;
    }
    if (!testutil::readOnlyMountAvailable())
        GTEST_SKIP() << "no private mount namespace";
    const testutil::ChildRun run =
        testutil::rerunOnReadOnlyMount({QStringLiteral("work/P1.JPG"), QStringLiteral("work/sub/P2.JPG")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // A skipped test or an empty selection also exits with 0, so the summary line is needed to
    // prove that the one test really ran.
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}
