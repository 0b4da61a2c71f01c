#include "core/FolderLocks.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>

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
    std::thread other([&] {
        FolderLocks::Guard mine = FolderLocks::lockRenames(QStringLiteral("/tmp/folderlocks-wait"));
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    held.release();
    other.join();
    EXPECT_TRUE(entered.load());
}
