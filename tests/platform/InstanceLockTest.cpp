// The single-instance lock and its folder: only a folder of the user's own
// with mode 0700 is used, and nothing planted at the lock's path (a FIFO, a
// link, a file naming another process) hangs, is followed or decides anything.
#include "platform/InstanceLock.h"

#include "TestEnv.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(InstanceLockTest, OnlyAPrivateRuntimeFolderOfTheUsersOwnIsUsed)
{
    testutil::TempFolder temp;
    const QString cache = temp.filePath("cache");
    const QString own = cache + "/runtime";
    const QString good = temp.filePath("good");
    const QString wide = temp.filePath("wide");
    const QString other = temp.filePath("other");
    for (const QString& folder : {good, wide, other})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(good).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0700), 0);
    const bool canGiveAway = ::geteuid() == 0 && ::chown(QFile::encodeName(other).constData(), 65534, 65534) == 0;
    ASSERT_TRUE(QFile::link(good, temp.filePath("link")));
    ASSERT_TRUE(testutil::writeFile(temp.filePath("file"), "x"));

    const ScopedEnv cacheHome("XDG_CACHE_HOME", cache.toUtf8());
    const struct {
        const char* what;
        QString runtime;
        QString expected;
    } cases[] = {
        {"the user's own, mode 0700", good, good},
        {"open to everyone", wide, own},
        {"a link to a good folder", temp.filePath("link"), own},
        {"a file", temp.filePath("file"), own},
        {"missing", temp.filePath("missing"), own},
        {"relative", "run", own},
        {"unset", QString(), own},
        {"another user's", other, canGiveAway ? own : good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(own).removeRecursively();
        const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime.toUtf8());
        EXPECT_EQ(InstanceLock::privateRuntimeFolder(), std::optional<QString>(c.expected));
        if (c.expected == own) {
            EXPECT_EQ(modeOf(own), 0700u);
        }
    }

    // Neither the runtime folder nor a folder of our own: no folder, and why.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", wide.toUtf8());
    const ScopedEnv blocked("XDG_CACHE_HOME", temp.filePath("file").toUtf8());
    QString why;
    EXPECT_FALSE(InstanceLock::privateRuntimeFolder(&why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(InstanceLockTest, PlantsAtTheLockPathNeitherHangNorDecide)
{
    testutil::TempFolder temp;
    const QString path = temp.filePath("app.lock");
    const QString target = temp.filePath("target");
    ASSERT_TRUE(testutil::writeFile(target, "keep"));

    const struct {
        const char* what;
        std::function<bool()> plant;
    } cases[] = {
        {"nothing", [] { return true; }},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"a link to a file", [&] { return QFile::link(target, path); }},
        {"a link to /dev/zero", [&] { return QFile::link("/dev/zero", path); }},
        {"a dangling link", [&] { return QFile::link(temp.filePath("nowhere"), path); }},
        {"a file naming process 1", [&] { return testutil::writeFile(path, "1\n"); }},
        {"a file of garbage", [&] { return testutil::writeFile(path, QByteArray(100000, '9')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        ASSERT_TRUE(c.plant());
        InstanceLock::Lock lock;
        ASSERT_EQ(lock.acquire(path), InstanceLock::Lock::State::held) << lock.error().toStdString();
        EXPECT_EQ(testutil::readFile(path), QByteArray::number(::getpid()) + '\n');
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(testutil::readFile(target), "keep");

        // A second open of the same file is told who holds it.
        InstanceLock::Lock second;
        EXPECT_EQ(second.acquire(path), InstanceLock::Lock::State::heldByAnother);
        EXPECT_EQ(second.otherPid(), ::getpid());
        // Once let go, the lock can be taken again.
        lock.release();
        EXPECT_EQ(second.acquire(path), InstanceLock::Lock::State::held);
    }

    // A lock that cannot be made at all says why.
    InstanceLock::Lock nowhere;
    EXPECT_EQ(nowhere.acquire(temp.filePath("missing/app.lock")), InstanceLock::Lock::State::failed);
    EXPECT_FALSE(nowhere.error().isEmpty());
}
