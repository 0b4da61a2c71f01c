// The hot-folder pass: wall time for a hot folder full of camera photos, and
// for the idle passes that the 11 s stamp brings.
//
//   BM_HotFolderPass/N       N photos of 6 MP (one card in every ten) taken
//                            into the source folder: one barcode read and one
//                            move each
//   BM_HotFolderIdlePass/N   N photos whose names are already coded: every
//                            one is rejected before its barcode is read
//
// The photos are written once into a cache folder ($PW_BENCH_HOTFOLDER, else
// pw-bench-hotfolder-v1 below the temporary folder) and linked into a fresh
// hot folder before every timed pass (not timed).
#include "chain/HotFolderPass.h"

#include "core/Constants.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

constexpr int kCachedPhotos = 50;
constexpr int kCardEvery = 10;

QString cameraName(int i) { return QStringLiteral("DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')); }

// The cached photos, written when missing.
const QString& photoCache()
{
    static const QString folder = [] {
        const QString f = benchsupport::photoCacheFolder("PW_BENCH_HOTFOLDER", QStringLiteral("pw-bench-hotfolder-v1"));
        std::vector<QString> paths;
        for (int i = 0; i < kCachedPhotos; ++i)
            paths.push_back(f + QLatin1Char('/') + cameraName(i));
        benchsupport::writeMissingPhotos(paths, [](int i) {
            testphotos::PhotoRecipe recipe = i % kCardEvery == 0
                                                 ? testphotos::cardPhoto("S" + QByteArray::number(i / kCardEvery), 3000, 2000)
                                                 : testphotos::PhotoRecipe{};
            recipe.width = 3000;
            recipe.height = 2000;
            recipe.seed = static_cast<std::uint32_t>(i + 1);
            recipe.make = QStringLiteral("Canon");
            recipe.exifBodySerial = QStringLiteral("4711");
            return recipe;
        });
        return f;
    }();
    return folder;
}

// Links the first `count` cached photos into `hot`, each under `nameFor(i)`.
void fillHotFolder(const QString& hot, int count, const std::function<QString(int)>& nameFor)
{
    QDir(hot).removeRecursively();
    QDir().mkpath(hot);
    for (int i = 0; i < count; ++i) {
        const QByteArray from = QFile::encodeName(photoCache() + QLatin1Char('/') + cameraName(i % kCachedPhotos));
        const QByteArray to = QFile::encodeName(hot + QLatin1Char('/') + nameFor(i));
        if (::link(from.constData(), to.constData()) != 0)
            qFatal("cannot link a photo into the hot folder");
    }
}

void runPasses(benchmark::State& state, const std::function<QString(int)>& nameFor, int expectedMoves)
{
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/pw-bench-hot-XXXXXX"));
    const QString hot = work.filePath(QStringLiteral("Hot"));
    const QString dest = work.filePath(QStringLiteral("Source"));
    HotFolderPass::Options options;
    options.beep = [] {};
    for (auto _ : state) {
        state.PauseTiming();
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        fillHotFolder(hot, count, nameFor);
        state.ResumeTiming();
        const int moved = HotFolderPass::processHotFolder(hot, dest, options);
        if (moved != (expectedMoves < 0 ? count : expectedMoves))
            state.SkipWithError("the pass did not move what it should");
    }
    state.counters["photos"] = count;
    // Seconds per photo.
    state.counters["per_photo"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HotFolderPass(benchmark::State& state)
{
    runPasses(state, [](int i) { return cameraName(i); }, -1);
}
BENCHMARK(BM_HotFolderPass)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HotFolderIdlePass(benchmark::State& state)
{
    runPasses(state, [](int i) { return QStringLiteral("X1_") + cameraName(i); }, 0);
}
BENCHMARK(BM_HotFolderIdlePass)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir prefsDir;
    qputenv("PW_PREFERENCES_FILE", prefsDir.filePath(QStringLiteral("prefs.plist")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    UserDefaults& store = UserDefaults::standard();
    store.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    store.setBool(PrefKey::prefRotateImages180, false);
    photoCache();
    return benchsupport::runBenchmarks(argc, argv);
}
