// The log file and the hot-folder monitor.
//
//   BM_LogLine          one leveled line into the open log file (lock, time stamp, unbuffered write)
//   BM_RollOver50MiB    the start-up roll-over of a full 50 MiB log file into its "_old" sibling
//                       (old file full too: the worst case)
//   BM_MonitorReaction  a file written into a watched folder until the monitor's client block runs
#include "utility/ZEPKIT_FileEvent.h"
#include "utility/ZEPKIT_Log.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pw-bench-XXXXXX"));
    return dir;
}

void writeBytes(const QString& path, qsizetype size)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const QByteArray line = QByteArray(99, 'x') + '\n';
    const QByteArray block = line.repeated(10000);
    for (qsizetype done = 0; done < size;) {
        const qsizetype n = std::min<qsizetype>(block.size(), size - done);
        f.write(block.constData(), n);
        done += n;
    }
}

void BM_LogLine(benchmark::State& state)
{
    static const bool ready = [] {
        const int saved = ::dup(STDERR_FILENO); // keep the benchmark's own output visible
        const bool ok = ZEPKIT_Log::setLogFile(scratch().filePath(QStringLiteral("bench.log")));
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        return ok;
    }();
    if (!ready) {
        state.SkipWithError("no log file");
        return;
    }
    const QString message = QStringLiteral("ViewController -> refreshAllSections.... a typical line of the application");
    for (auto _ : state)
        ZEPKIT_Log::logLevel(0, message);
}
BENCHMARK(BM_LogLine);

void BM_RollOver50MiB(benchmark::State& state)
{
    const QString path = scratch().filePath(QStringLiteral("roll.log"));
    const QString old = scratch().filePath(QStringLiteral("roll_old.log"));
    for (auto _ : state) {
        state.PauseTiming();
        writeBytes(path, static_cast<qsizetype>(ZEPKIT_Log::kRollSize));
        writeBytes(old, static_cast<qsizetype>(ZEPKIT_Log::kRollSize));
        state.ResumeTiming();
        ZEPKIT_Log::rollLogFileIfNecessary(path);
    }
}
BENCHMARK(BM_RollOver50MiB)->Unit(benchmark::kMillisecond);

void BM_MonitorReaction(benchmark::State& state)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pw-bench-XXXXXX"));
    // A latency of zero: every change after a quiet moment is reported at once.
    auto monitor = ZEPKIT_FileEvent::initWithObservedPathsLatency({dir.path()}, 0.0);
    std::mutex m;
    std::condition_variable cv;
    int batches = 0;
    monitor->setEventBlock([&](const QStringList&, const std::optional<ZEPKIT_FileEvent::Flags>&) {
        std::lock_guard l(m);
        ++batches;
        cv.notify_all();
    });
    monitor->setRun(true);
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return batches == 1; });
    }
    int i = 0;
    for (auto _ : state) {
        int before;
        {
            std::lock_guard l(m);
            before = batches;
        }
        QFile f(dir.filePath(QStringLiteral("IMG_%1.JPG").arg(++i)));
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        std::unique_lock l(m);
        cv.wait(l, [&] { return batches > before; });
    }
    monitor->setRun(false);
    monitor->eventQueue()->sync([] {});
}
BENCHMARK(BM_MonitorReaction)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
