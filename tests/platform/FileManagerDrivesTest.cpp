// What the file operations do on drives that refuse part of what is asked
// (modes and times), with partial copies that a killed run left behind, and
// with names too long for the Trash's information file.
#include "platform/FileManager.h"

#include "SyscallRefusal.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using testutil::readFile;
using testutil::writeFile;

const QDateTime kOld(QDate(2021, 5, 6), QTime(7, 8, 9), QTimeZone::utc());

// Every name in a folder, hidden ones too, sorted.
QStringList allNamesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<long> chmodCalls()
{
    std::vector<long> calls{SYS_fchmod, SYS_fchmodat};
#ifdef SYS_fchmodat2
    calls.push_back(SYS_fchmodat2);
#endif
    return calls;
}

} // namespace

// Modes and times are kept where the drive keeps them; a drive that refuses
// them (FAT through FUSE: "Function not implemented") still gets the photo.
// The bytes and their flush to disk stay strict: a failed flush publishes
// nothing, and a move whose copy failed keeps its source.
TEST(FileManagerDrives, RefusedModeOrTimesStillCopyButAFailedFlushDoesNot)
{
    struct Case {
        const char* what;
        std::vector<long> calls;
        int err;
        bool byMove;
        bool succeeds;
        bool keepsMode;
        bool keepsTime;
    };
    const std::vector<Case> cases{
        {"chmod not implemented", chmodCalls(), ENOSYS, false, true, false, true},
        {"chmod not permitted", chmodCalls(), EPERM, false, true, false, true},
        {"chmod not permitted, move", chmodCalls(), EPERM, true, true, false, true},
        {"times not supported", {SYS_utimensat}, EOPNOTSUPP, false, true, true, false},
        {"times not implemented, move", {SYS_utimensat}, ENOSYS, true, true, true, false},
        {"chmod failing otherwise", chmodCalls(), EIO, false, false, false, false},
        {"flush failing", {SYS_fsync, SYS_fdatasync}, EIO, false, false, false, false},
        {"flush failing, move", {SYS_fsync, SYS_fdatasync}, EIO, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempFolder tmp;
        const QString src = tmp.filePath(QStringLiteral("card/DSC_0001.JPG"));
        const QString dst = tmp.filePath(QStringLiteral("drive/DSC_0001.JPG"));
        ASSERT_TRUE(writeFile(src, QByteArray(300000, 'j')));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dst).path()));
        ::chmod(QFile::encodeName(src).constData(), 0604);
        FileManager::setModificationDate(src, kOld);

        bool ok = false;
        QString error;
        ASSERT_TRUE(testutil::runWithSyscallsRefused(c.calls, c.err, [&] {
            ok = c.byMove ? FileManager::moveItemByCopying(src, dst, &error) : FileManager::copyItem(src, dst, &error);
        })) << "seccomp filters are not available here";

        EXPECT_EQ(ok, c.succeeds) << error.toStdString();
        if (c.succeeds) {
            EXPECT_EQ(readFile(dst), QByteArray(300000, 'j'));
            EXPECT_EQ(modeOf(dst) == 0604, c.keepsMode) << std::oct << modeOf(dst);
            EXPECT_EQ(FileManager::modificationDate(dst) == kOld, c.keepsTime);
            EXPECT_EQ(QFileInfo::exists(src), !c.byMove);
        } else {
            EXPECT_FALSE(QFileInfo::exists(dst));
            EXPECT_EQ(readFile(src), QByteArray(300000, 'j')) << "the source stays whole";
        }
        EXPECT_EQ(allNamesIn(QFileInfo(dst).path()), c.succeeds ? QStringList{QStringLiteral("DSC_0001.JPG")}
                                                                : QStringList{})
            << "no partial copy stays behind";
    }
}

// Partial copies that a killed run left (our hidden temporary names only)
// are removed; nothing else in the folder is touched, not even what a link
// among them points to.
TEST(FileManagerDrives, StaleTemporariesAreSweptAndNothingElse)
{
    testutil::TempFolder tmp;
    const QString folder = tmp.filePath(QStringLiteral("Daily"));
    const QString outside = tmp.filePath(QStringLiteral("outside.JPG"));
    ASSERT_TRUE(writeFile(outside, "keep"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.pwtmp-Ab3dE9"), QByteArray(5000, 'x')));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.pwtmp-zz0000/DSC_0001.JPG"), "half a folder"));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/.pwtmp-LINK01")));
    const QStringList kept{QStringLiteral(".hidden"),          QStringLiteral(".pwtmp-abc"),
                           QStringLiteral(".pwtmp-abcdefg"),   QStringLiteral(".pwtmp-ab.def"),
                           QStringLiteral("DSC_0002.JPG"),     QStringLiteral("pwtmp-Ab3dE9"),
                           QStringLiteral("ABC_.pwtmp-Ab3dE9")};
    for (const QString& name : kept)
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + name, name.toUtf8()));

    EXPECT_EQ(FileManager::removeStaleTemporaries(folder), 3);

    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(allNamesIn(folder), expected);
    EXPECT_EQ(readFile(outside), QByteArray("keep"));
    EXPECT_EQ(FileManager::removeStaleTemporaries(folder), 0);
    EXPECT_EQ(FileManager::removeStaleTemporaries(tmp.filePath(QStringLiteral("missing"))), 0);
}

// A sweep while this process is publishing a copy in that folder leaves the
// copy alone: the copy still arrives. A file is copied into an item without
// a name that only gets its real one when complete, so the folder shows
// nothing of it before; a folder is copied under a hidden temporary name,
// which the sweep must not take.
TEST(FileManagerDrives, SweepLeavesACopyUnderWayAlone)
{
    struct Case {
        const char* name;
        bool folder;
        long publishCall;
        bool hiddenItemWhileHeld;
    };
    for (const Case& c : {Case{"a file", false, SYS_linkat, false}, Case{"a folder", true, SYS_renameat2, true}}) {
        testutil::TempFolder tmp;
        const QString src = tmp.filePath(c.folder ? QStringLiteral("card/DCIM") : QStringLiteral("card/DSC_0001.JPG"));
        const QString photo = c.folder ? src + QStringLiteral("/DSC_0001.JPG") : src;
        const QString folder = tmp.filePath(QStringLiteral("Daily"));
        const QString dst = folder + (c.folder ? QStringLiteral("/DCIM") : QStringLiteral("/DSC_0001.JPG"));
        ASSERT_TRUE(writeFile(photo, QByteArray(100000, 'c')));
        ASSERT_TRUE(QDir().mkpath(folder));
        bool copied = false;
        QString error;
        QStringList whileHeld;
        int sweptWhileHeld = -1;
        // The copy is held just as it publishes its complete item under its name.
        const bool held = testutil::runHeldAtSyscall(
            c.publishCall, [&] { copied = FileManager::copyItem(src, dst, &error); },
            [&] {
                whileHeld = allNamesIn(folder);
                sweptWhileHeld = FileManager::removeStaleTemporaries(folder);
            });
        ASSERT_TRUE(held) << c.name << ": seccomp notifications are not available here";
        if (c.hiddenItemWhileHeld) {
            ASSERT_FALSE(whileHeld.isEmpty()) << c.name;
            EXPECT_TRUE(whileHeld[0].startsWith(QStringLiteral(".pwtmp-"))) << c.name << ": " << whileHeld[0].toStdString();
        } else {
            EXPECT_EQ(whileHeld, QStringList{}) << c.name;
        }
        EXPECT_EQ(sweptWhileHeld, 0) << c.name;
        EXPECT_TRUE(copied) << c.name << ": " << error.toStdString();
        EXPECT_EQ(readFile(folder + (c.folder ? QStringLiteral("/DCIM/DSC_0001.JPG") : QStringLiteral("/DSC_0001.JPG"))),
                  QByteArray(100000, 'c'))
            << c.name;
        EXPECT_EQ(allNamesIn(folder).filter(QStringLiteral(".pwtmp-")), QStringList{}) << c.name;
    }
}

// A name that fits in a file name but leaves no room for ".trashinfo" is
// trashed under a shorter unique name; the information file keeps the
// original path. Nothing is deleted because its Trash name is too long.
TEST(FileManagerDrives, NamesTooLongForTheTrashInfoAreTrashedUnderShorterNames)
{
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    const QString code230 = QString(230, QLatin1Char('C'));
    const QStringList names{
        code230 + QStringLiteral("_DSC_0001.JPG"),                        // 243 bytes: fits as it is
        code230 + QStringLiteral("_QRCODE_DSC_0001.JPG"),                 // 250 bytes
        QString(251, QLatin1Char('x')) + QStringLiteral(".JPG"),           // 255 bytes
        QString(120, QChar(0x00E9)) + QStringLiteral("_DSC_0001.JPG"),    // 253 bytes, two per letter
        QString::fromUtf8("\xF0\x9F\x93\xB7").repeated(60) + QStringLiteral("_DSC_0001.JPG"), // four-byte letters
        QString(250, QLatin1Char('n')),                                    // no extension
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        testutil::TempFolder tmp;
        const QString file = tmp.filePath(name);
        // Twice under one name: each photo gets an entry of its own.
        QStringList trashedPaths;
        for (const QByteArray& bytes : {QByteArray("first"), QByteArray("second")}) {
            ASSERT_TRUE(writeFile(file, bytes)) << "the file system takes the name";
            QString trashed, error;
            ASSERT_TRUE(FileManager::trashItem(file, &trashed, &error)) << error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(file));
            EXPECT_EQ(readFile(trashed), bytes);
            EXPECT_FALSE(trashedPaths.contains(trashed));
            trashedPaths << trashed;
            const QString trashName = QFileInfo(trashed).fileName();
            const QByteArray infoName = QFile::encodeName(trashName + QStringLiteral(".trashinfo"));
            EXPECT_LE(infoName.size(), NAME_MAX);
            EXPECT_EQ(trashName.endsWith(QStringLiteral(".JPG")), name.endsWith(QStringLiteral(".JPG")))
                << trashName.toStdString();
            const QByteArray info = readFile(trash + QStringLiteral("/info/") + trashName + QStringLiteral(".trashinfo"));
            EXPECT_TRUE(info.contains("\nPath=" + QUrl::toPercentEncoding(file, "/") + "\n")) << info.constData();
        }
        EXPECT_EQ(readFile(trashedPaths.value(0)), QByteArray("first"));
    }
}
