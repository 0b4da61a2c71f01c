// One instance per bundle identifier, with two real processes.
#include "AppTestSupport.h"

#include "app/SingleInstanceGuard.h"
#include "core/Constants.h"
#include "platform/NativePath.h"

#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = QProcessEnvironment::systemEnvironment();
        const QString home = homeDir.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments = {})
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(PW_INSTANCE_HELPER));
        p->setArguments(arguments);
        p->start();
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Waits for a line of `p`'s output that begins with `prefix`; lines read
    // while waiting stay available to later waits.
    bool waitForLine(QProcess& p, const QString& prefix, QString* line = nullptr, int ms = 30000)
    {
        QString& seen = output_[&p];
        return testutil::waitUntil(
            [&] {
                seen += QString::fromUtf8(p.readAllStandardOutput());
                for (const QString& l : seen.split(QLatin1Char('\n'))) {
                    if (l.startsWith(prefix)) {
                        if (line)
                            *line = l;
                        return true;
                    }
                }
                return false;
            },
            ms);
    }

    QTemporaryDir homeDir{QDir::tempPath() + QStringLiteral("/pw-instance-XXXXXX")};
    QProcessEnvironment env;
    std::map<const QProcess*, QString> output_;
};

TEST_F(SingleInstanceTest, SecondInstanceAlertsNamesBothPidsAndBringsTheFirstForward)
{
    auto first = start();
    QString ready;
    ASSERT_TRUE(waitForLine(*first, QStringLiteral("READY "), &ready)) << first->readAllStandardError().toStdString();
    const qint64 firstPid = first->processId();
    EXPECT_EQ(ready, QStringLiteral("READY %1").arg(firstPid));

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    const QString out = QString::fromUtf8(second->readAllStandardOutput());
    const QString expected =
        QStringLiteral("ALERT !!! Another Instance of This App is Already Running !!! | Only One Instance of this app can be "
                       "running at the same time.\\n\\nThis App PID = %1\\nExisting Running App PID = %2\\n\\n")
            .arg(second->processId() > 0 ? second->processId() : 0)
            .arg(firstPid);
    // processId() is 0 once the process has ended; compare the pid by pattern.
    const QRegularExpression pattern(
        QStringLiteral(R"(ALERT !!! Another Instance of This App is Already Running !!! \| Only One Instance of this app can be )"
                       R"(running at the same time\.\\n\\nThis App PID = (\d+)\\nExisting Running App PID = %1\\n\\n)")
            .arg(firstPid));
    const auto match = pattern.match(out);
    ASSERT_TRUE(match.hasMatch()) << out.toStdString() << "\nexpected like: " << expected.toStdString();
    EXPECT_NE(match.captured(1).toLongLong(), firstPid);
    EXPECT_TRUE(out.contains(QStringLiteral("TERMINATING")));
    EXPECT_FALSE(out.contains(QStringLiteral("READY")));

    EXPECT_TRUE(waitForLine(*first, QStringLiteral("ACTIVATED")));

    // Only the first instance writes the log file: the second ends before it
    // points its standard error there.
    const QByteArray log = testutil::readFile(homeDir.path() + QStringLiteral("/.local/state/Orvo/Pebblewax.log"));
    EXPECT_EQ(log.count("doInitializeStuff().... ======"), 2) << log.toStdString();
    EXPECT_FALSE(log.contains("Another Instance"));
    EXPECT_FALSE(log.contains("myPID = " + match.captured(1).toUtf8()));

    // The first instance dies without cleaning up: its lock and socket are
    // left behind, and the next start still runs.
    ::kill(static_cast<pid_t>(firstPid), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    auto third = start();
    EXPECT_TRUE(waitForLine(*third, QStringLiteral("READY "))) << third->readAllStandardError().toStdString();
    third->terminate();
    third->waitForFinished(10000);
}

// A second start with folders hands them to the running instance, where they
// go through the opened-folders steps (the folder becomes the source folder)
// and the window comes to the front; the second start ends without an alert.
TEST_F(SingleInstanceTest, SecondStartHandsItsFoldersToTheRunningInstance)
{
    auto first = start();
    ASSERT_TRUE(waitForLine(*first, QStringLiteral("READY "))) << first->readAllStandardError().toStdString();

    // A folder given by a relative path from the second start's own working
    // folder. (Names that are not UTF-8 travel byte for byte too: GuardTest.)
    const QString parent = homeDir.path() + QStringLiteral("/shoots");
    const QByteArray nativeFolder = QFile::encodeName(parent) + "/caf\xc3\xa9 day 1";
    ASSERT_TRUE(QDir().mkpath(parent));
    ASSERT_EQ(::mkdir(nativeFolder.constData(), 0700), 0);
    const int fd = ::open((nativeFolder + "/IMG_0001.JPG").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    auto second = std::make_unique<QProcess>();
    second->setProcessEnvironment(env);
    second->setWorkingDirectory(parent);
    second->start(QStringLiteral(PW_INSTANCE_HELPER), {QStringLiteral("hex:") + QString::fromLatin1(QByteArray("caf\xc3\xa9 day 1").toHex())});
    ASSERT_TRUE(second->waitForFinished(30000));
    const QString out = QString::fromUtf8(second->readAllStandardOutput());
    EXPECT_FALSE(out.contains(QStringLiteral("ALERT"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("TERMINATING"))) << out.toStdString();

    QString source;
    ASSERT_TRUE(waitForLine(*first, QStringLiteral("SOURCE "), &source));
    EXPECT_EQ(QByteArray::fromHex(source.mid(7).toLatin1()), nativeFolder);
    EXPECT_TRUE(waitForLine(*first, QStringLiteral("ACTIVATED")));

    // A folder without photos is refused there with two beeps, as at launch.
    const QString empty = makeFolder(homeDir.path() + QStringLiteral("/empty"));
    auto third = start({empty});
    ASSERT_TRUE(third->waitForFinished(30000));
    EXPECT_TRUE(waitForLine(*first, QStringLiteral("BEEP")));
    first->terminate();
    first->waitForFinished(10000);
}

// The hand-over itself, in one process: the running side's guard and a second
// start's guard on a thread of its own.
class GuardTest : public AppTest {};

TEST_F(GuardTest, PathsArriveByteForByteAndBadRequestsAreRefused)
{
    SingleInstanceGuard running(QStringLiteral("com.example.guardtest"));
    qint64 pid = 0;
    ASSERT_EQ(running.tryAcquire(&pid), SingleInstanceGuard::Outcome::onlyInstance) << running.lockError().toStdString();
    QList<QStringList> received;
    int activations = 0;
    QObject::connect(&running, &SingleInstanceGuard::openRequested, [&](const QStringList& p) { received << p; });
    QObject::connect(&running, &SingleInstanceGuard::activationRequested, [&] { ++activations; });

    SingleInstanceGuard second(QStringLiteral("com.example.guardtest"));
    ASSERT_EQ(second.tryAcquire(&pid), SingleInstanceGuard::Outcome::anotherInstance);
    EXPECT_EQ(pid, QCoreApplication::applicationPid());

    const auto inThread = [](const std::function<void()>& work) {
        bool done = false;
        std::thread thread([&] {
            work();
            done = true;
        });
        testutil::waitUntil([&] { return done; });
        thread.join();
    };

    const QStringList paths{NativePath::fromNative(QByteArray("/shoots/caf\xe9")), QStringLiteral("/a b/new\nline"),
                            QStringLiteral("/\u00e9t\u00e9 \U0001F600")};
    bool handed = false;
    inThread([&] { handed = second.handOverPaths(paths); });
    EXPECT_TRUE(handed);
    ASSERT_TRUE(testutil::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), paths);
    EXPECT_EQ(NativePath::toNative(received.first().first()), QByteArray("/shoots/caf\xe9"));

    // Requests that are not understood: nothing is opened, the connection ends.
    const QByteArray hostile[] = {
        QByteArrayLiteral("garbage\n"),
        QByteArrayLiteral("open 2\n/only-one\0"),        // fewer paths than said, then the end
        QByteArrayLiteral("open 1\n/a\0/b\0"),          // more paths than said
        QByteArrayLiteral("open 1\nrelative\0"),         // not an absolute path
        QByteArrayLiteral("open 1\n\0"),                 // an empty path
        QByteArrayLiteral("open 0\n"),                    // no paths
        QByteArrayLiteral("open 100000\n/a\0"),          // too many paths
        "open 1\n/" + QByteArray(2 * 1024 * 1024, 'x'), // far too long
        QByteArray(64, 'y'),                             // no line at all
    };
    for (const QByteArray& request : hostile) {
        SCOPED_TRACE(request.left(40).toStdString());
        QByteArray answer;
        bool closed = false;
        inThread([&] {
            QLocalSocket socket;
            socket.connectToServer(running.socketPath());
            if (!socket.waitForConnected(5000))
                return;
            socket.write(request);
            socket.waitForBytesWritten(5000);
            if (request.startsWith("open 2"))
                socket.disconnectFromServer();
            while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(8000))
                answer += socket.readAll();
            closed = socket.state() != QLocalSocket::ConnectedState || socket.waitForDisconnected(8000);
        });
        EXPECT_FALSE(answer.startsWith("ok")) << answer.toStdString();
        EXPECT_TRUE(closed);
    }
    testutil::waitUntil([] { return false; }, 200);
    EXPECT_EQ(received.size(), 1);

    // The running side still serves good requests.
    bool activated = false;
    inThread([&] { activated = second.requestActivation(); });
    EXPECT_TRUE(activated);
    EXPECT_TRUE(testutil::waitUntil([&] { return activations == 2; }));
}

// When no lock can be made, the application says so and works on.
TEST_F(GuardTest, NoLockIsSaidAndTheApplicationGoesOn)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const QString file = temp.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(testutil::writeFile(file, "x"));
    qputenv("XDG_RUNTIME_DIR", file.toUtf8());
    qputenv("XDG_CACHE_HOME", file.toUtf8());
    {
        RecordedEnvironment rec;
        AppDelegate app(rec.environment());
        EXPECT_FALSE(app.isTerminating());
        EXPECT_TRUE(rec.steps.contains(QStringLiteral("temporaryDirectory")));
        drainMainQueue();
        ASSERT_EQ(alerts->count(), 1u);
        EXPECT_EQ(alerts->requests().front().messageText, QStringLiteral("Pebblewax cannot make sure it runs only once"));
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CACHE_HOME", cache);
}

} // namespace
