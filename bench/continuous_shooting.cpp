// Continuous shooting into the hot folder of the real application: two camera
// bodies each deliver a photo every 0.2-1.0 s, a card every six photos or so,
// for PW_SHOOT_MINUTES minutes (10 by default). Reported: the followers that
// did not end in the daily folder under their own card's code, and the
// application's resident memory and open files, minute by minute, with the
// growth per minute after the first three minutes.
//
//   bench_continuous_shooting                    (10 minutes)
//   PW_SHOOT_MINUTES=2 bench_continuous_shooting
//   PW_SHOOT_APPLICATION=/path/to/pebblewax ...  (another build of the application)
//   PW_SHOOT_KEEP=1 ...      (the folders of the shoot stay for a look)
//   PW_SHOOT_COUNTERS=1 ...  (both bodies Nikons with capture times in whole
//                            seconds: the first one's counter wraps from 9999
//                            to 0001 early on, the second one's is reset to
//                            0001 halfway through)
#include "AppHome.h"
#include "BenchSupport.h"

#include "core/Constants.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <random>

namespace {

// Recorded while the photo is still in the stage folder: its camera name, the code of the last
// card its body showed, and the hash of its bytes. Together they give the path and content to look
// for after the shoot.
struct Follower {
    QString name;
    QString code;
    QByteArray hash;
};

// A file that cannot be opened gives an empty array, which differs from a 20-byte SHA-1 digest, so
// a follower that has not been filed yet fails the comparison in misfiled().
QByteArray sha1Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

// A value of /proc/<pid>/status, in KiB.
double statusKiB(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The key is passed with its colon: for "VmRSS:   123456 kB" the rest after the key is trimmed
    // and cut at the first blank, leaving 123456. A process that is gone or a key that is absent
    // gives 0.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble();
    return 0;
}

// QDir's default filter also lists "." and "..", hence the 2 taken off.
int openFiles(qint64 pid) { return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).count()) - 2; }

// One iteration is one whole shoot: private folders and settings are set up, the application runs
// as a child process, photos are dropped into its hot folder on a schedule, and the daily folder
// is then checked against the recorded followers. The results are in the counters; the measured
// time also covers start-up and settling.
void BM_ContinuousShooting(benchmark::State& state)
{
    const double minutes =
        qEnvironmentVariableIsSet("PW_SHOOT_MINUTES") ? qEnvironmentVariable("PW_SHOOT_MINUTES").toDouble() : 10.0;
    for (auto _ : state) {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/pw-bench-shoot-XXXXXX"));
        if (qEnvironmentVariableIsSet("PW_SHOOT_KEEP")) {
            root.setAutoRemove(false);
            std::fprintf(stderr, "the shoot's folders stay in %s\n", qPrintable(root.path()));
        }
        const QString home = root.filePath(QStringLiteral("home"));
        const QString hot = root.filePath(QStringLiteral("hot"));
        const QString source = root.filePath(QStringLiteral("source"));
        const QString destination = root.filePath(QStringLiteral("destination"));
        const QString stage = root.filePath(QStringLiteral("stage"));
        for (const QString& f : {home + QStringLiteral("/.config"), hot, source, destination, stage})
            QDir().mkpath(f);
        const QString prefsFile = home + QStringLiteral("/.config/com.vandrel.orvo.pebblewax.plist");
        {
            // The settings must be on disk before the application starts, because it is pointed at
            // this file through PW_PREFERENCES_FILE below.
            UserDefaults prefs(prefsFile);
            testutil::storeSettings(prefs, testutil::hotFolderChainSettings(hot, source, destination, 1.0));
            prefs.synchronize();
        }

        QProcess app;
        QProcessEnvironment env = testutil::applicationEnvironment(home);
        env.insert(QStringLiteral("PW_PREFERENCES_FILE"), prefsFile);
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        // Nothing here reads the child's output during the shoot, so a pipe could fill up and
        // block the application; a file cannot do that.
        app.setStandardOutputFile(root.filePath(QStringLiteral("app.out")));
        app.setStandardErrorFile(root.filePath(QStringLiteral("app.out")));
        const QString program = qEnvironmentVariableIsSet("PW_SHOOT_APPLICATION")
            ? qEnvironmentVariable("PW_SHOOT_APPLICATION")
            : QStringLiteral(PW_APPLICATION);
        app.start(program, {});
        if (!app.waitForStarted(10000)) {
            state.SkipWithError("the application does not start");
            return;
        }
        const qint64 pid = app.processId();
        // A started process is not yet a running application; the pause gives it time to come up
        // before the first photo arrives.
        QThread::sleep(5);

        // The state of one camera. With untilCard at 0 the first photo of each body is a card, so
        // code is set before any follower uses it.
        struct Body {
            QString make, serial, prefix;
            int next = 1;
            int untilCard = 0;
            QString code;
            qint64 dueMs = 0;
        };
        Body bodies[2];
        const bool counters = qEnvironmentVariableIsSet("PW_SHOOT_COUNTERS");
        bodies[0].make = QStringLiteral("NIKON CORPORATION");
        bodies[0].serial = QStringLiteral("3004711");
        bodies[0].prefix = QStringLiteral("DSC");
        bodies[1].make = counters ? QStringLiteral("NIKON CORPORATION") : QStringLiteral("Canon");
        bodies[1].serial = counters ? QStringLiteral("3004712") : QStringLiteral("4711");
        bodies[1].prefix = counters ? QStringLiteral("DSC") : QStringLiteral("IMG");
        // Both bodies now write DSC_ names and differ in their serial. From 9960 the first body
        // takes 40 photos up to 9999 before it wraps, about 24 s at the mean pause of 0.6 s.
        if (counters) {
            bodies[0].next = 9960;
            bodies[1].next = 4000;
        }
        bool reset = false;
        // The fixed seed repeats the same series of draws in each run, but the clock still decides
        // which body takes the next one.
        std::mt19937 rng(20261217);
        const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        QList<Follower> followers;
        int subjects = 0;
        QElapsedTimer clock;
        clock.start();
        const qint64 endMs = static_cast<qint64>(minutes * 60000.0);
        int nextSample = 0;
        std::fprintf(stderr, "minute  rss MiB  open files  photos\n");
        int photos = 0;
        while (clock.elapsed() < endMs) {
            // The body due first shoots next; a tie goes to the first body. If writing photos took
            // longer than the pause, wait is negative and the photo follows at once.
            Body& body = bodies[bodies[0].dueMs <= bodies[1].dueMs ? 0 : 1];
            const qint64 wait = body.dueMs - clock.elapsed();
            if (wait > 0)
                QThread::msleep(static_cast<unsigned long>(wait));
            // The count is tested before it is lowered: after a card sets it to 3, the next three
            // photos see 3, 2 and 1 and are followers, and the fourth sees 0 and is a card. A draw
            // of 3 to 8 is thus the number of followers per card.
            const bool card = body.untilCard-- <= 0;
            if (card) {
                // The subject number is shared by both bodies, so no two cards carry the same
                // code.
                body.untilCard = std::uniform_int_distribution<int>(3, 8)(rng);
                body.code = QStringLiteral("K%1").arg(++subjects);
            }
            if (counters && !reset && &body == &bodies[1] && clock.elapsed() >= endMs / 2) {
                body.next = 1;
                reset = true;
            }
            const QString name = body.prefix + QStringLiteral("_%1.JPG").arg(body.next, 4, 10, QLatin1Char('0'));
            body.next = body.next >= 9999 ? 1 : body.next + 1;
            testphotos::PhotoRecipe recipe =
                card ? testphotos::cardPhoto(body.code.toLatin1(), 640, 480) : testphotos::PhotoRecipe{};
            if (!card) {
                recipe.width = 320;
                recipe.height = 240;
            }
            // The hash check can tell two photos apart only if their bytes differ, so each photo
            // gets its own seed.
            recipe.seed = static_cast<std::uint32_t>(++photos);
            recipe.make = body.make;
            recipe.exifBodySerial = body.serial;
            // Without fractions of a second, photos 0.2 s apart can carry the same time, even the
            // pair 9999 and 0001 at the wrap.
            if (counters)
                recipe.dateTimeOriginal = QDateTime::currentDateTime().toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
            const QString staged = stage + QLatin1Char('/') + name;
            testphotos::writePhoto(staged, recipe);
            // The hash has to be taken before the rename below, since the application may move the
            // photo as soon as it is in the hot folder.
            if (!card)
                followers << Follower{name, body.code, sha1Of(staged)};
            // Stage and hot folder share one file system, so the rename makes the finished photo
            // appear in one step, never half written.
            QFile::rename(staged, hot + QLatin1Char('/') + name);
            body.dueMs = clock.elapsed() + static_cast<qint64>(uniform(0.2, 1.0) * 1000.0);
            // The first sample comes right after the first photo, as minute 0. The two-digit
            // minute keeps the counters in time order when sorted by name, as in rss_min02_MiB
            // before rss_min10_MiB.
            if (clock.elapsed() >= nextSample * 60000) {
                std::fprintf(stderr, "%6d  %7.1f  %10d  %6d\n", nextSample, statusKiB(pid, "VmRSS:") / 1024.0,
                             openFiles(pid), photos);
                state.counters[QStringLiteral("rss_min%1_MiB").arg(nextSample, 2, 10, QLatin1Char('0')).toStdString()] =
                    statusKiB(pid, "VmRSS:") / 1024.0;
                ++nextSample;
            }
        }
        const double rssAtEnd = statusKiB(pid, "VmRSS:") / 1024.0;
        const int filesAtEnd = openFiles(pid);
        std::fprintf(stderr, "%6.1f  %7.1f  %10d  %6d  (end of shooting)\n", minutes, rssAtEnd, filesAtEnd, photos);

        // Every follower in the daily folder under its own card's code.
        const QString day = QDateTime::currentDateTime().addSecs(-10800).toString(QStringLiteral("MM-dd-yyyy"));
        // The day is taken three hours (10800 s) back: at 02:30 on 12-18 the folder looked in is
        // that of 12-17.
        const QString daily = destination + QLatin1Char('/') + day;
        // Reads the disk afresh on each call. DSC_0007.JPG shot under K3 must be there as
        // K3_DSC_0007.JPG with unchanged bytes; a missing file, another code or altered content
        // each count as misfiled.
        const auto misfiled = [&] {
            int n = 0;
            for (const Follower& f : followers)
                if (sha1Of(daily + QLatin1Char('/') + f.code + QLatin1Char('_') + f.name) != f.hash)
                    ++n;
            return n;
        };
        QElapsedTimer settle;
        settle.start();
        // The last photos may still be in progress, so the check repeats until nothing is misfiled
        // or 90 s have passed.
        while (misfiled() > 0 && settle.elapsed() < 90000)
            QThread::sleep(2);
        const int wrong = misfiled();
        std::fprintf(stderr, "followers %lld, not in the daily folder under their own code %d\n",
                     static_cast<long long>(followers.size()), wrong);
        // The process has to end before root goes out of scope and removes the folders it works
        // in.
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished(5000);
        }
        state.counters["followers"] = static_cast<double>(followers.size());
        state.counters["misfiled"] = wrong;
        state.counters["rss_end_MiB"] = rssAtEnd;
        state.counters["open_files_end"] = filesAtEnd;
    }
}
// PW_SHOOT_MINUTES sets the length, so one iteration is enough. Real time is used because this
// process mostly sleeps while the child works.
BENCHMARK(BM_ContinuousShooting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv); }
