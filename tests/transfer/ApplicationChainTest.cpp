// The real application under a virtual display, started from its preferences
// file with hot-folder mode on: photos copied into the hot folder reach the
// destination's daily folder, coded, within a minute.
#include "AppHome.h"
#include "TransferTestSupport.h"
#include "VirtualDisplay.h"

#include <QElapsedTimer>
#include <QProcess>

using namespace transfertest;

namespace {

class ApplicationChainTest : public TransferFixture {};

TEST_F(ApplicationChainTest, HotFolderPhotosReachTheDailyFolderUnderXvfb)
{
    // The display and the application are this test's own processes, ended
    // by their ids when the test ends, however it ends.
    testutil::VirtualDisplay display;
    if (!display.start())
        GTEST_SKIP() << display.error().toStdString();
    const QString home = temp.filePath(QStringLiteral("home"));
    const QString hot = temp.filePath(QStringLiteral("hot"));
    const QString stage = temp.filePath(QStringLiteral("stage"));
    for (const QString& f : {home + QStringLiteral("/.config"), hot, stage, destination})
        QDir().mkpath(f);

    // The application's own preferences file.
    UserDefaults file(home + QStringLiteral("/.config/com.vandrel.orvo.pebblewax.plist"));
    testutil::storeSettings(file, testutil::hotFolderChainSettings(hot, source, destination, 1.0));
    ASSERT_TRUE(file.synchronize());

    // A photo before any card, two cards, each with a follower; a Nikon's.
    QMap<QString, QByteArray> bytes;
    for (int i = 1; i <= 5; ++i) {
        testphotos::PhotoRecipe r = i == 2 ? testphotos::cardPhoto("A77", 1600, 1200)
                                  : i == 4 ? testphotos::cardPhoto("B88", 1600, 1200)
                                           : testphotos::PhotoRecipe{};
        r.width = 1600;
        r.height = 1200;
        r.seed = static_cast<std::uint32_t>(i);
        r.make = QStringLiteral("NIKON CORPORATION");
        r.exifBodySerial = QStringLiteral("3004711");
        const QString name = QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(testphotos::writePhoto(stage + QLatin1Char('/') + name, r));
        FileManager::setModificationDate(stage + QLatin1Char('/') + name, QDateTime::currentDateTime().addSecs(-60 + i));
        bytes[name] = testutil::readFile(stage + QLatin1Char('/') + name);
    }

    QProcess app;
    QProcessEnvironment env = testutil::applicationEnvironment(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.display());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setStandardOutputFile(temp.filePath(QStringLiteral("app.out")));
    app.start(QStringLiteral(PW_APPLICATION), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // Time to start, validate its folders and watch the hot folder.
    testutil::waitUntil([&] { return app.state() != QProcess::Running; }, 8000);
    ASSERT_EQ(app.state(), QProcess::Running) << testutil::readFile(temp.filePath(QStringLiteral("app.out"))).toStdString();

    QElapsedTimer sinceDrop;
    sinceDrop.start();
    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
        ASSERT_TRUE(QFile::copy(stage + QLatin1Char('/') + it.key(), hot + QLatin1Char('/') + it.key()));
    const QString day = QDateTime::currentDateTime().addSecs(-10800).toString(QStringLiteral("MM-dd-yyyy"));
    const QString daily = destination + QLatin1Char('/') + day;
    const bool arrived = testutil::waitUntil(
        [&] {
            // The first card goes to the Trash once its subject has left the source folder.
            return testutil::readFile(daily + QStringLiteral("/A77_DSC_0003.JPG")) == bytes[QStringLiteral("DSC_0003.JPG")]
                   && testutil::readFile(daily + QStringLiteral("/B88_DSC_0005.JPG")) == bytes[QStringLiteral("DSC_0005.JPG")]
                   && !QFileInfo::exists(source + QStringLiteral("/A77_DSC_0002-qrcode.JPG"));
        },
        60000);
    const qint64 tookMs = sinceDrop.elapsed();
    const bool stillRunning = app.state() == QProcess::Running;
    testutil::endProcess(app);
    display.stop();
    // Nothing that ran with the application's home is left running.
    QString left;
    for (const qint64 pid : testutil::processesWithEnvironment("HOME=" + home.toUtf8()))
        left += QString::number(pid) + QLatin1Char(' ')
                + QString::fromLocal8Bit(testutil::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' '))
                + QLatin1Char('\n');
    EXPECT_TRUE(left.isEmpty()) << left.toStdString();
    ASSERT_TRUE(arrived) << "not in the daily folder 60 s after the drop; the application "
                         << (stillRunning ? "was still running" : "had ended") << "; its output ends:\n"
                         << testutil::readFile(temp.filePath(QStringLiteral("app.out"))).right(6000).toStdString();
    std::fprintf(stderr, "the chain took %.1f s from the drop\n", static_cast<double>(tookMs) / 1000.0);
    EXPECT_EQ(testutil::readFile(destination + QStringLiteral("/UNASSIGNED_PHOTOS/") + day + QStringLiteral("/DSC_0001.JPG")),
              bytes[QStringLiteral("DSC_0001.JPG")]);
    EXPECT_EQ(names(source), QStringList{QStringLiteral("B88_DSC_0004-qrcode.JPG")});
    EXPECT_EQ(testutil::readFile(home + QStringLiteral("/.local/share/Trash/files/A77_DSC_0002-qrcode.JPG")),
              bytes[QStringLiteral("DSC_0002.JPG")]);
}

} // namespace
