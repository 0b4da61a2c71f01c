// The hot folder at rest: the real application (offscreen, a private home,
// hot-folder mode on) watching an idle hot folder, and the CPU time the
// whole process spends over a minute, read from /proc (user + system, every
// thread), so the figure does not depend on how busy the machine is:
//
//   empty      an empty hot folder
//   rejected   eight 24-megapixel photos whose coded names the pass rejects
//   drop       a 24-megapixel card photo copied into the hot folder (its
//              modification time is the copy's, so the 2 s settle delay
//              runs from the copy): the time until it lies coded in the
//              source folder, against the settle delay plus one second
//
// It also counts the hot-folder passes and stamps in the application's log.
//
//   bench_hot_folder_idle [APP ...]
//
// measures each program given (default: this build's pebblewax), the
// scenarios interleaved program by program, so an older build can be set
// side by side with this one in one run. $PW_BENCH_IDLE_SECONDS sets the
// measured time (default 60), $PW_BENCH_IDLE_DROPS the number of drops
// (default 3). The photos are made once into $PW_BENCH_IDLE_PHOTOS (default a
// folder below the system temp folder).
#include "core/Constants.h"
#include "platform/UserDefaults.h"

#include "AppHome.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kRejected = 8;
constexpr double kSettleSeconds = 2.0;

QString photoFolder()
{
    static const QString folder = [] {
        const QString f = benchsupport::photoCacheFolder("PW_BENCH_IDLE_PHOTOS", QStringLiteral("pw-bench-idle-v1"));
        std::vector<QString> paths;
        for (int i = 0; i < kRejected; ++i)
            paths.push_back(f + QStringLiteral("/plain-%1.jpg").arg(i));
        paths.push_back(f + QStringLiteral("/card.jpg"));
        benchsupport::writeMissingPhotos(paths, [](int i) {
            testphotos::PhotoRecipe recipe = i == kRejected ? testphotos::cardPhoto("D4711", 6000, 4000)
                                                            : testphotos::PhotoRecipe{};
            recipe.width = 6000;
            recipe.height = 4000;
            recipe.seed = static_cast<std::uint32_t>(i + 31);
            recipe.noise = 3.0;
            recipe.make = QStringLiteral("Canon");
            recipe.exifBodySerial = QStringLiteral("4711");
            return recipe;
        });
        return f;
    }();
    return folder;
}

// User plus system CPU time of a process, all its threads, in seconds.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

class RunningApp {
public:
    RunningApp(const QString& program, const QString& root) : root_(root)
    {
        hot = root + QStringLiteral("/hot");
        source = root + QStringLiteral("/source");
        const QString home = root + QStringLiteral("/home");
        const QString destination = root + QStringLiteral("/destination");
        for (const QString& f : {home + QStringLiteral("/.config"), hot, source, destination})
            QDir().mkpath(f);
        UserDefaults prefs(home + QStringLiteral("/.config/com.vandrel.orvo.pebblewax.plist"));
        prefs.setBool(PrefKey::prefEnableHotFolderMode, true);
        prefs.setString(PrefKey::prefHotFolderPath, hot);
        prefs.setString(PrefKey::prefSourcePath, source);
        prefs.setString(PrefKey::prefDestinationPath, destination);
        prefs.setString(PrefKey::prefDailyFolderDateFormat, QStringLiteral("MM-dd-yyyy"));
        prefs.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
        prefs.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, kSettleSeconds);
        prefs.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
        if (!prefs.synchronize())
            qFatal("cannot write the application's preferences");

        QProcessEnvironment env = testutil::applicationEnvironment(home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(root + QStringLiteral("/app.out"));
        process_.start(program, {});
        if (!process_.waitForStarted(10000))
            qFatal("cannot start %s", qPrintable(program));
    }
    ~RunningApp()
    {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    bool running() const { return process_.state() == QProcess::Running; }
    double cpuSeconds() const { return processCpuSeconds(process_.processId()); }

    // The application's log so far (every log file below its home).
    QString log() const
    {
        QString text;
        for (QDirIterator it(root_ + QStringLiteral("/home"), {QStringLiteral("*.log")}, QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }
    int passes() const { return int(log().count(QStringLiteral("Will start processHotFolder......."))); }

    QString hot;
    QString source;

private:
    QString root_;
    QProcess process_;
};

void sleepSeconds(double s) { QThread::msleep(static_cast<unsigned long>(s * 1000)); }

struct Idle {
    double cpu = 0;
    int passes = 0;
};

// CPU time and passes over `seconds`, after the start has settled.
Idle measureIdle(const QString& program, bool withRejected, double seconds)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/pw-bench-idle-XXXXXX"));
    RunningApp app(program, root.path());
    if (withRejected) {
        for (int i = 0; i < kRejected; ++i) {
            const QString to = app.hot + QStringLiteral("/X1_DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
            if (!QFile::copy(photoFolder() + QStringLiteral("/plain-%1.jpg").arg(i), to))
                qFatal("cannot copy a photo into the hot folder");
        }
    }
    sleepSeconds(5); // starting, its first passes, the copies settling
    if (!app.running())
        qFatal("the application ended early");
    const double cpu0 = app.cpuSeconds();
    const int passes0 = app.passes();
    sleepSeconds(seconds);
    Idle idle;
    idle.cpu = app.cpuSeconds() - cpu0;
    idle.passes = app.passes() - passes0;
    return idle;
}

// Seconds from each drop of the card photo to its coded name in the source
// folder (-1 when it did not come within 30 s).
std::vector<double> measureDrops(const QString& program, int drops)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/pw-bench-idle-XXXXXX"));
    RunningApp app(program, root.path());
    std::vector<double> seconds;
    sleepSeconds(3);
    for (int i = 0; i < drops; ++i) {
        // Not in step with the 11 s cycle: a different moment each time.
        sleepSeconds(1.7 + 2.9 * i);
        const QString name = QStringLiteral("DSC_%1").arg(100 + i, 4, 10, QLatin1Char('0'));
        const QString stage = root.filePath(QStringLiteral("stage.jpg"));
        QFile::remove(stage);
        if (!QFile::copy(photoFolder() + QStringLiteral("/card.jpg"), stage))
            qFatal("cannot copy the card photo");
        QElapsedTimer timer;
        timer.start();
        // Published whole under its name, modified now.
        if (!QFile::rename(stage, app.hot + QLatin1Char('/') + name + QStringLiteral(".JPG")))
            qFatal("cannot drop the card photo");
        const QString coded = QStringLiteral("D4711_") + name + QStringLiteral("-qrcode.JPG");
        double took = -1;
        while (timer.elapsed() < 30000) {
            if (QFileInfo::exists(app.source + QLatin1Char('/') + coded)) {
                took = double(timer.elapsed()) / 1000.0;
                break;
            }
            QThread::msleep(10);
        }
        seconds.push_back(took);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::PrivateHome home;
    QCoreApplication app(argc, argv);
    QStringList programs = app.arguments().mid(1);
    if (programs.isEmpty())
        programs << QStringLiteral(PW_APPLICATION);
    const double seconds =
        qEnvironmentVariableIsSet("PW_BENCH_IDLE_SECONDS") ? qEnvironmentVariable("PW_BENCH_IDLE_SECONDS").toDouble() : 60.0;
    const int drops = qEnvironmentVariableIsSet("PW_BENCH_IDLE_DROPS") ? qEnvironmentVariableIntValue("PW_BENCH_IDLE_DROPS") : 3;
    photoFolder();

    std::printf("idle hot folder over %.0f s, CPU time of the whole application (user + system); %d threads\n", seconds,
                QThread::idealThreadCount());
    std::printf("goal: below 2 %% of one core idle; a dropped photo coded within %.1f s (settle delay + 1 s)\n\n",
                kSettleSeconds + 1.0);
    for (const auto& [withRejected, what] : {std::pair{false, "empty"}, std::pair{true, "8 rejected 24 MP photos"}}) {
        for (const QString& program : programs) {
            const Idle idle = measureIdle(program, withRejected, seconds);
            std::printf("%-26s %-40s %7.2f s CPU = %5.2f %% of one core, %3d passes\n", what, qPrintable(program),
                        idle.cpu, 100.0 * idle.cpu / seconds, idle.passes);
            std::fflush(stdout);
        }
    }
    for (const QString& program : programs) {
        std::printf("%-26s %-40s", "card photo dropped", qPrintable(program));
        for (double s : measureDrops(program, drops))
            std::printf(s < 0 ? "  (none in 30 s)" : " %6.2f s", s);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
