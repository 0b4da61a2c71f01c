// The workspace: the mount table, volumes below the media roots, their
// file-system information, the mount watch and eject. Real mounts happen in a
// private mount namespace (tests/support/MountNamespace.h).
#include "platform/WorkspaceVolumes.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/NativePath.h"

#include "MountNamespace.h"
#include "TestEnv.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Checks mount table parsing on literal text, and the volume functions on real folders and tmpfs
// mounts below a temporary media root. The media roots are state shared by the whole process, so a
// guard sets them for one test and resets them to an empty list when it leaves scope. It is
// declared after the temporary folder and so lets go of the root before the folder is destroyed.
// Tests that mount enter the private namespace first, then create the mount point, and unmount it
// again before the folder goes away.
struct MediaRootGuard {
    explicit MediaRootGuard(const QString& root) { Workspace::setMediaRootsForTesting({root}); }
    ~MediaRootGuard() { Workspace::setMediaRootsForTesting({}); }
};

// In each line the third field is major:minor and the fifth the mount point, while type and source
// follow the lone hyphen. The optional fields before the hyphen vary in number, two for the EOS
// card and none for CARD, so the later fields cannot be found by a fixed position.
TEST(WorkspaceMountTable, ParsesEscapedMountPointsTypesSourcesAndReadOnlyFlags)
{
    const QByteArray text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "90 22 8:17 / /media/ann/EOS\\040DIGITAL rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
        "91 22 7:0 / /media/ann/CARD ro,nodev - ext4 /dev/loop0 ro\n"
        "malformed line\n"
        "92 22 0:50 / /tmp/back\\134slash rw - tmpfs tmpfs rw\n";
    const auto table = Workspace::parseMountInfo(text);
    // Five lines go in and four entries come out: the malformed one is dropped without ending the
    // parse, so table[3] comes from the fifth line.
    ASSERT_EQ(table.size(), 4u);
    // The kernel writes a space as a backslash and octal 040, which is 32.
    EXPECT_EQ(table[1].mountPoint, QStringLiteral("/media/ann/EOS DIGITAL"));
    EXPECT_EQ(table[1].fileSystemType, QStringLiteral("vfat"));
    EXPECT_EQ(table[1].source, QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(table[1].major, 8u);
    EXPECT_EQ(table[1].minor, 17u);
    EXPECT_FALSE(table[1].readOnly);
    EXPECT_TRUE(table[2].readOnly);
    // Octal 134 is 92, the backslash itself. The expected literal holds a single backslash.
    EXPECT_EQ(table[3].mountPoint, QStringLiteral("/tmp/back\\slash"));
}

// Reads the live table, whose other entries differ between machines, so only the root mount is
// expected.
TEST(WorkspaceMountTable, ThisProcessHasARootMount)
{
    bool haveRoot = false;
    for (const auto& e : Workspace::mountTable())
        haveRoot = haveRoot || e.mountPoint == QLatin1String("/");
    EXPECT_TRUE(haveRoot);
}

TEST(WorkspaceVolumes, OnlyEntriesDirectlyBelowAMediaRootCount)
{
    testutil::TempFolder temp;
    const QString root = temp.filePath(QStringLiteral("media"));
    QDir().mkpath(root + QStringLiteral("/CARD/DCIM"));
    QDir().mkpath(root + QStringLiteral("/OTHER"));
    MediaRootGuard guard(root);
    EXPECT_TRUE(Workspace::isDirectlyBelowMediaRoot(root + QStringLiteral("/CARD")));
    EXPECT_FALSE(Workspace::isDirectlyBelowMediaRoot(root));
    EXPECT_FALSE(Workspace::isDirectlyBelowMediaRoot(root + QStringLiteral("/CARD/DCIM")));
    const auto entries = Workspace::volumeEntries();
    ASSERT_TRUE(entries);
    // Compared as sets, so the order of the listing does not matter.
    EXPECT_EQ(QSet<QString>(entries->begin(), entries->end()),
              (QSet<QString>{root + QStringLiteral("/CARD"), root + QStringLiteral("/OTHER")}));
    // Plain folders are not mounted volumes and cannot be ejected.
    EXPECT_TRUE(Workspace::mountedVolumes().isEmpty());
    // A folder two levels below the root is no volume entry, yet it still gets information about
    // the file system it lies on.
    const auto info = Workspace::fileSystemInfo(root + QStringLiteral("/CARD/DCIM"));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->isUnmountable);
    EXPECT_TRUE(info->isWritable);
    EXPECT_GE(info->availableBytes, 0);
    EXPECT_FALSE(Workspace::unmountAndEjectDevice(root + QStringLiteral("/CARD")));
    EXPECT_FALSE(Workspace::fileSystemInfo(root + QStringLiteral("/missing")));

    // A root that does not exist gives no value and an error text, which callers can tell apart
    // from an empty list. The guard still resets the roots at the end.
    Workspace::setMediaRootsForTesting({temp.filePath(QStringLiteral("none"))});
    QString error;
    EXPECT_FALSE(Workspace::volumeEntries(&error));
    EXPECT_FALSE(error.isEmpty());
}

// A tmpfs mounted below the media root is a volume: listed, reported as
// unmountable, announced by the watch, and gone after the eject.
TEST(WorkspaceVolumes, MountWatchAnnouncesAVolumeAndEjectUnmountsIt)
{
    // Has to come before the first mount, so that the mounts stay out of the system's own mount
    // table.
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    testutil::TempFolder temp;
    const QString root = temp.filePath(QStringLiteral("media"));
    // The space in the name takes the path through the octal escape of the real mount table.
    const QString card = root + QStringLiteral("/NIKON D850");
    QDir().mkpath(card);
    MediaRootGuard guard(root);

    // The observers append to this local list by reference, which is why they are removed before
    // the test ends.
    QStringList notices;
    auto& center = Workspace::notificationCenter();
    const auto t1 = center.addObserver(Workspace::didMountNotification, [&](const Notification& n) {
        notices << QStringLiteral("mount ") + n.userInfo->value(Workspace::devicePathKey).toString();
    });
    const auto t2 = center.addObserver(Workspace::didUnmountNotification, [&](const Notification& n) {
        notices << QStringLiteral("unmount ") + n.userInfo->value(Workspace::devicePathKey).toString();
    });
    // Started after the observers are in place and before the mount, so the mount is a change the
    // watch can report.
    Workspace::beginWatchingMounts();
    EXPECT_TRUE(Workspace::isWatchingMounts());

    QString error;
    ASSERT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                 QStringLiteral("size=4m"), QStringLiteral("tmpfs"), card},
                                &error))
        << error.toStdString();
    // The notice arrives some time after the mount call returns, so it is waited for.
    EXPECT_TRUE(testutil::waitUntil([&] { return notices.size() == 1; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(notices.value(0), QStringLiteral("mount ") + card);
    EXPECT_EQ(Workspace::mountedVolumes(), QStringList{card});
    // Created after the mount, so it lies on the tmpfs: the query for it has to find the enclosing
    // mount, not a mount point of the same path.
    QDir().mkpath(card + QStringLiteral("/DCIM"));
    const auto info = Workspace::fileSystemInfo(card + QStringLiteral("/DCIM"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isUnmountable);
    EXPECT_TRUE(info->isWritable);
    EXPECT_EQ(info->type, QStringLiteral("tmpfs"));
    EXPECT_EQ(info->description, QStringLiteral("tmpfs"));

    EXPECT_TRUE(Workspace::unmountAndEjectDevice(card, &error)) << error.toStdString();
    // Two notices in total mean that the eject added exactly one.
    EXPECT_TRUE(testutil::waitUntil([&] { return notices.size() == 2; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(notices.value(1), QStringLiteral("unmount ") + card);
    EXPECT_TRUE(Workspace::mountedVolumes().isEmpty());

    // With the watch off, mounts pass unannounced.
    Workspace::endWatchingMounts();
    EXPECT_FALSE(Workspace::isWatchingMounts());
    // This mount stays in place until the cleanup, so it is already there when the watch starts
    // again.
    ASSERT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), card}));
    // Watched again, a later volume is announced: the one mounted while the
    // watch was off would have been announced before it.
    const QString later = root + QStringLiteral("/LATER");
    QDir().mkpath(later);
    Workspace::beginWatchingMounts();
    ASSERT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), later}));
    // Waits for this notice rather than for a count, so that a stray one is shown by the full
    // comparison that follows.
    EXPECT_TRUE(testutil::waitUntil([&] { return notices.contains(QStringLiteral("mount ") + later); }));
    EXPECT_EQ(notices, (QStringList{QStringLiteral("mount ") + card, QStringLiteral("unmount ") + card,
                                    QStringLiteral("mount ") + later}));
    // Stopped before the cleanup, whose unmounts are not part of what is tested.
    Workspace::endWatchingMounts();
    testutil::unmount(later);
    testutil::unmount(card);
    center.removeObserver(t1);
    center.removeObserver(t2);
}

TEST(WorkspaceVolumes, ReadOnlyMountIsReportedNotWritable)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    testutil::TempFolder temp;
    const QString root = temp.filePath(QStringLiteral("media"));
    const QString card = root + QStringLiteral("/LOCKED");
    QDir().mkpath(card);
    MediaRootGuard guard(root);
    QString error;
    ASSERT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                 QStringLiteral("ro,size=1m"), QStringLiteral("tmpfs"), card},
                                &error))
        << error.toStdString();
    const auto info = Workspace::fileSystemInfo(card);
    ASSERT_TRUE(info);
    // Writable and unmountable are separate answers: a read-only card can still be ejected.
    EXPECT_FALSE(info->isWritable);
    EXPECT_TRUE(info->isUnmountable);
    // A folder that is still a mount point cannot be removed, so this comes before the temporary
    // folder is cleaned up.
    testutil::unmount(card);
}

} // namespace

namespace {

TEST(WorkspaceVolumes, AVolumeNamedInAnotherEncodingKeepsItsName)
{
    // A card formatted on a system that wrote its name in Latin-1.
    const QByteArray line = "93 22 8:33 / /media/ann/CAF\\311 rw - vfat /dev/sdc1 rw\n";
    const auto table = Workspace::parseMountInfo(line);
    ASSERT_EQ(table.size(), 1u);
    // Octal 311 is 0xC9, É in Latin-1, which is not valid UTF-8 on its own. The byte has to
    // survive the way into a QString and back, or the path would name no existing folder.
    EXPECT_EQ(NativePath::toNative(table[0].mountPoint), QByteArray("/media/ann/CAF\xC9"));

    testutil::TempFolder root;
    MediaRootGuard guard(root.path());
    const QByteArray raw = QFile::encodeName(root.path()) + "/CAF\xC9";
    // Made with the system call on raw bytes, so the name on disk does not depend on the
    // conversion being tested.
    ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((raw + "/DCIM").constData(), 0700), 0);
    const auto entries = Workspace::volumeEntries();
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1);
    const QString volume = entries->first();
    EXPECT_EQ(NativePath::toNative(volume), raw);
    bool isFolder = false;
    // The listed name also has to work as a prefix: extended by a subfolder, it must still lead to
    // the folder made above.
    EXPECT_TRUE(FileManager::fileExists(volume + QStringLiteral("/DCIM"), &isFolder) && isFolder);
    EXPECT_TRUE(Workspace::fileSystemInfo(volume).has_value());
}

} // namespace
