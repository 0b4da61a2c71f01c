// A move run killed with SIGKILL at random moments loses no photo: each is
// whole in the source folder or in the destination (a card photo: or in a
// Trash), and no temporary file is left beside them.
#include "TransferTestSupport.h"

#include <QProcess>
#include <QThread>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

using namespace transfertest;

namespace {

class MoveRunKillTest : public TransferFixture {};

// Every regular file below `folder` (hidden ones too), by content.
void collect(const QString& folder, QMultiHash<QByteArray, QString>& out)
{
    QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        out.insert(testutil::readFile(info.absoluteFilePath()), info.absoluteFilePath());
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        collect(info.absoluteFilePath(), out);
}

QStringList temporaries(const QString& folder)
{
    QStringList out;
    QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (info.fileName().startsWith(QLatin1Char('.')) && info.fileName().contains(QStringLiteral(".pwtmp-")))
            out << info.absoluteFilePath();
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        out << temporaries(info.absoluteFilePath());
    return out;
}

TEST_F(MoveRunKillTest, KilledAtRandomMomentsLosesNothing)
{
    const bool haveShm = QFileInfo(QStringLiteral("/dev/shm")).isDir() && QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);

    for (int run = 0; run < 10; ++run) {
        // Odd runs move from a tmpfs into the test's file system: copies, not renames.
        const bool across = haveShm && run % 2 == 1;
        SCOPED_TRACE("run " + std::to_string(run) + (across ? " across file systems" : " within one file system"));
        QTemporaryDir shmDir(QStringLiteral("/dev/shm/pw-transfer-kill-XXXXXX"));
        const QString src = across ? shmDir.path() : temp.filePath(QStringLiteral("src%1").arg(run));
        const QString dest = temp.filePath(QStringLiteral("dest%1").arg(run));
        QDir().mkpath(src);
        QDir().mkpath(dest);

        // Photos of 0.25 to 1.5 MB: coded ones, two card photos, unknown and
        // original ones, and three whose names older files already hold.
        QHash<QString, QByteArray> photos; // name -> bytes
        QStringList photoNames;
        for (int i = 1; i <= 10; ++i)
            photoNames << QStringLiteral("A%1_IMG_%2.JPG").arg(run).arg(i, 4, 10, QLatin1Char('0'));
        photoNames << QStringLiteral("A%1_IMG_0100-qrcode.JPG").arg(run) << QStringLiteral("B%1_IMG_0200-qrcode.JPG").arg(run)
                   << QStringLiteral("UNKNOWN_IMG_03%1.JPG").arg(run) << QStringLiteral("IMG_04%1.JPG").arg(run);
        for (const QString& name : photoNames) {
            QByteArray bytes(static_cast<int>(random.bounded(256 * 1024, 3 * 512 * 1024)), Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            ASSERT_TRUE(testutil::writeFile(QDir(src).filePath(name), bytes));
            photos.insert(name, bytes);
        }
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(testutil::writeFile(QDir(dest).filePath(photoNames.at(i)), "an older file of the same name"));

        UserDefaults::standard().setString(PrefKey::prefDestinationPath, dest);
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(PW_MOVE_HELPER), {src, dest, QStringLiteral("0.01")});
        ASSERT_TRUE(helper.waitForStarted(10000));
        ASSERT_TRUE(helper.waitForReadyRead(10000)); // "run started"
        const int delayMs = static_cast<int>(random.bounded(5, across ? 500 : 150));
        QThread::msleep(static_cast<unsigned long>(delayMs));
        helper.kill();
        ASSERT_TRUE(helper.waitForFinished(10000));

        QMultiHash<QByteArray, QString> found;
        collect(src, found);
        collect(dest, found);
        collect(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"), found);
        if (across)
            collect(QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid()), found);
        for (const QString& name : photoNames) {
            const QByteArray& bytes = photos.value(name);
            const bool inSource = testutil::readFile(QDir(src).filePath(name)) == bytes;
            const QString beside = QString(name).replace(QStringLiteral(".JPG"), QStringLiteral("-2.JPG"));
            const bool inDestination = testutil::readFile(QDir(dest).filePath(name)) == bytes
                || testutil::readFile(QDir(dest).filePath(beside)) == bytes
                || testutil::readFile(dest + QStringLiteral("/UNASSIGNED_PHOTOS/") + name) == bytes;
            const bool card = name.contains(QStringLiteral("-qrcode"));
            EXPECT_TRUE(inSource || inDestination || (card && found.contains(bytes)))
                << name.toStdString() << " lost after a kill at " << delayMs << " ms";
        }
        // The older files under the photos' names are never replaced.
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(testutil::readFile(QDir(dest).filePath(photoNames.at(i))),
                      QByteArray("an older file of the same name"));
        EXPECT_EQ(temporaries(src), QStringList());
        // A copy across file systems on a file system without unnamed files
        // needs a hidden name until it is complete and published. A kill in
        // that instant leaves a whole, hidden extra copy of a photo that is
        // still in the source folder; anything else hidden there is a fault.
        for (const QString& temporary : temporaries(dest)) {
            const QByteArray bytes = testutil::readFile(temporary);
            const QString name = photos.key(bytes);
            EXPECT_TRUE(!name.isEmpty() && testutil::readFile(QDir(src).filePath(name)) == bytes)
                << temporary.toStdString() << " is not a whole copy of a photo still in the source folder";
        }
    }
}

// A read-only file system, made for the helper alone with a read-only bind
// mount in a private mount namespace: the run moves nothing and loses nothing.
TEST_F(MoveRunKillTest, ReadOnlyFileSystemLeavesEveryPhotoInPlace)
{
    for (const bool readOnlySource : {false, true}) {
        SCOPED_TRACE(readOnlySource ? "read-only source" : "read-only destination");
        const QString src = temp.filePath(readOnlySource ? QStringLiteral("ro-src") : QStringLiteral("src"));
        const QString dest = temp.filePath(readOnlySource ? QStringLiteral("dest") : QStringLiteral("ro-dest"));
        QDir().mkpath(src);
        QDir().mkpath(dest);
        const QString code = readOnlySource ? QStringLiteral("B1") : QStringLiteral("A1");
        const QStringList photos{code + QStringLiteral("_IMG_0001-qrcode.JPG"), code + QStringLiteral("_IMG_0002.JPG"),
                                 QStringLiteral("IMG_0003.JPG")};
        for (const QString& n : photos)
            write(src, n);
        UserDefaults::standard().setString(PrefKey::prefDestinationPath, dest);
        UserDefaults::standard().setBool(PrefKey::prefDoUnassignedProcess, !readOnlySource);
        // Paths travel as the shell's positional parameters, never inside the script.
        const QString script = QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && exec \"$2\" \"$3\" \"$4\" 0");
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                                 QStringLiteral("sh"), readOnlySource ? src : dest,
                                                 QStringLiteral(PW_MOVE_HELPER), src, dest});
        if (!helper.waitForStarted(10000))
            GTEST_SKIP() << "no unshare";
        ASSERT_TRUE(helper.waitForFinished(30000));
        const QByteArray out = helper.readAllStandardOutput();
        if (!out.contains("run ended"))
            GTEST_SKIP() << "no private read-only mount here (not allowed to mount)";
        // Every photo stays, the card photo too: with a read-only destination
        // its subject's photos stay, so the card stays with them; from a
        // read-only source the Trash refuses it.
        for (const QString& n : photos)
            EXPECT_EQ(testutil::readFile(QDir(src).filePath(n)), contentOf(n)) << n.toStdString();
        // No copy of the card photo is left in the Trash.
        EXPECT_FALSE(inTrash(photos.first()));
        if (!readOnlySource) {
            EXPECT_EQ(names(dest), QStringList());
        }
        EXPECT_EQ(temporaries(dest), QStringList());
        EXPECT_EQ(temporaries(src), QStringList());
    }
}

} // namespace
