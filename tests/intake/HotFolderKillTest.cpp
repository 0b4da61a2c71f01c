// A hot-folder pass killed with SIGKILL at arbitrary moments, moving across
// file systems where it can: every photo stays whole under a photo's name, in
// the hot folder or in the destination. At most a hidden temporary copy is
// left behind.
#include "HotFolderTestSupport.h"

#include <QProcess>
#include <QThread>

#include <set>

#include <csignal>
#include <sys/stat.h>

using namespace hotfoldertest;

namespace {

class HotFolderKillTest : public HotFolderTest {};

TEST_F(HotFolderKillTest, KilledPassLeavesEveryPhotoWhole)
{
    // A second file system makes every move a copy: the window in which a
    // kill can strike is then as wide as it gets.
    std::unique_ptr<QTemporaryDir> shm;
    struct stat a {}, b {};
    if (::stat("/dev/shm", &a) == 0 && ::stat(QFile::encodeName(hot).constData(), &b) == 0 && a.st_dev != b.st_dev)
        shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/pw-kill-XXXXXX"));
    const QString dest = shm && shm->isValid() ? shm->path() : source;

    // Card photos (a decode each) padded to a few megabytes (a long copy
    // each): enough for the pass to outlast the latest kill below, small
    // enough for a machine loaded with other builds.
    const QString originals = temp.filePath(QStringLiteral("originals"));
    QDir().mkpath(originals);
    std::set<QByteArray> hashes;
    const int count = 6;
    for (int i = 0; i < count; ++i) {
        const QString path = originals + QStringLiteral("/DSC_%1.JPG").arg(2000 + i);
        writeCard(path, QByteArray("K") + QByteArray::number(i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(3 * 1024 * 1024 + i, static_cast<char>('a' + i)));
        f.close();
        hashes.insert(sha1(path));
    }

    const QString childHome = temp.filePath(QStringLiteral("home"));
    QDir().mkpath(childHome);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), childHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), childHome + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), childHome + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), childHome + QStringLiteral("/.cache"));

    int cutShort = 0;
    for (const int delayMs : {10, 30, 50, 70, 90, 120, 150, 200}) {
        SCOPED_TRACE(delayMs);
        QDir(hot).removeRecursively();
        QDir(dest).removeRecursively();
        QDir().mkpath(hot);
        QDir().mkpath(dest);
        for (const QString& name : namesIn(originals))
            ASSERT_TRUE(QFile::copy(originals + QLatin1Char('/') + name, hot + QLatin1Char('/') + name));

        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(PW_INTAKE_PASS_HELPER), {hot, dest});
        ASSERT_TRUE(helper.waitForStarted(10000));
        ASSERT_TRUE(helper.waitForReadyRead(20000)) << "the helper never started its pass";
        QThread::msleep(static_cast<unsigned long>(delayMs));
        ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
        helper.waitForFinished(10000);
        if (helper.exitStatus() == QProcess::CrashExit)
            ++cutShort;

        std::multiset<QByteArray> found;
        for (const QString& folder : {hot, dest}) {
            for (const QByteArray& raw : rawNames(folder)) {
                if (raw.startsWith('.'))
                    continue; // an unpublished copy: never under a photo's name
                const QString path = folder + QLatin1Char('/') + QFile::decodeName(raw);
                const QByteArray hash = sha1(path);
                EXPECT_TRUE(hashes.count(hash)) << "not a whole photo: " << path.toStdString();
                found.insert(hash);
            }
        }
        for (const QByteArray& hash : hashes)
            EXPECT_GE(found.count(hash), 1u) << "a photo was lost";
        for (const QString& name : namesIn(dest))
            EXPECT_TRUE(name.endsWith(QStringLiteral("-qrcode.JPG"))) << name.toStdString();
    }
    EXPECT_GT(cutShort, 0) << "no pass was ever killed mid-way";
}

} // namespace
