// One instance per bundle identifier, with two real processes.
#include "AppTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>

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

    std::unique_ptr<QProcess> start()
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(PW_INSTANCE_HELPER));
        p->start();
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    static bool waitForLine(QProcess& p, const QString& prefix, QString* line = nullptr, int ms = 30000)
    {
        QString seen;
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

} // namespace
