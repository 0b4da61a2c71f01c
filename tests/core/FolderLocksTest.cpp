#include "core/FolderLocks.h"

#include "TestEnv.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

#include <unistd.h>

TEST(FolderLocksTest, OneHolderPerFolderKeyAndKind)
{
    FolderLocks::Guard first = FolderLocks::tryLockRenames(QStringLiteral("/tmp/a/./b/"));
    ASSERT_TRUE(first);
    // The same folder spelt differently is the same lock.
    EXPECT_FALSE(FolderLocks::tryLockRenames(QStringLiteral("/tmp/a//b")));
    EXPECT_FALSE(FolderLocks::tryLockRenames(QStringLiteral("/tmp/a/c/../b")));
    // Another folder, and the other kind of lock on the same folder, are free.
    EXPECT_TRUE(FolderLocks::tryLockRenames(QStringLiteral("/tmp/a")));
    FolderLocks::Guard run = FolderLocks::claimRun(QStringLiteral("/tmp/a/b"));
    EXPECT_TRUE(run);
    EXPECT_FALSE(FolderLocks::claimRun(QStringLiteral("/tmp/a/b")));
    first.release();
    EXPECT_TRUE(FolderLocks::tryLockRenames(QStringLiteral("/tmp/a/b")));
    EXPECT_EQ(FolderLocks::folderKey(QStringLiteral("~/x/")), QDir::homePath() + QStringLiteral("/x"));
}

TEST(FolderLocksTest, WaitingLockerRunsAfterTheHolderLetsGo)
{
    FolderLocks::Guard held = FolderLocks::lockRenames(QStringLiteral("/tmp/folderlocks-wait"));
    std::atomic<bool> entered{false};
    std::atomic<pid_t> otherThread{0};
    std::thread other([&] {
        otherThread = ::gettid();
        FolderLocks::Guard mine = FolderLocks::lockRenames(QStringLiteral("/tmp/folderlocks-wait"));
        entered = true;
    });
    // The other locker has come to the lock and sleeps there.
    EXPECT_TRUE(testutil::waitUntil([&] { return testutil::threadWaitsOnAFutex(otherThread); },
                                    testutil::kLoadedMachineMs));
    EXPECT_FALSE(entered.load());
    held.release();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(FolderLocksTest, AFolderThroughALinkSharesTheLockOfItsRealPath)
{
    testutil::TempFolder temp;
    ASSERT_TRUE(temp.isValid());
    const QString real = temp.filePath(QStringLiteral("real"));
    const QString link = temp.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    EXPECT_EQ(FolderLocks::folderKey(link), FolderLocks::folderKey(real));

    // Renames through the link wait for a holder of the real path, and a run
    // claimed under one spelling is claimed under the other.
    FolderLocks::Guard held = FolderLocks::tryLockRenames(real);
    ASSERT_TRUE(held);
    EXPECT_FALSE(FolderLocks::tryLockRenames(link));
    EXPECT_FALSE(FolderLocks::tryLockRenames(link + QStringLiteral("/../link/")));
    FolderLocks::Guard run = FolderLocks::claimRun(link);
    ASSERT_TRUE(run);
    EXPECT_FALSE(FolderLocks::claimRun(real));
    held.release();
    EXPECT_TRUE(FolderLocks::tryLockRenames(link));
}
