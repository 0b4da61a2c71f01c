// Card-code application on a folder of 5,000 photos with one card photo in
// every five: wall time per run and the process's peak memory.
//
//   BM_ApplyCardCodes        one sequence, every follower renamed (two moves each)
//   BM_ApplyCardCodesAgain   the same folder run again (names already right)
//   BM_ApplyCardCodesByCamera grouped by camera key (every photo's metadata read)
//
// The photos are real JPEGs with camera metadata, written once per program run
// into a private temporary folder; between iterations the followers are put
// back under their camera names (not timed).
#include "core/CardCodes.h"
#include "core/Constants.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPhotos = 5000;
constexpr int kCardEvery = 5;

struct Folder {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/pw-bench-XXXXXX")};
    QStringList cameraNames; // in capture order
    QStringList cardNames;   // the name each photo has on disk when untouched

    Folder()
    {
        testphotos::PhotoRecipe recipe;
        recipe.width = 64;
        recipe.height = 48;
        recipe.make = QStringLiteral("NIKON CORPORATION");
        recipe.xmpAuxSerial = QStringLiteral("3001234");
        const QByteArray bytes = benchsupport::photoBytes(recipe);
        for (int i = 0; i < kPhotos; ++i) {
            const QString camera = QStringLiteral("DSC_%1.JPG").arg(i + 1, 5, 10, QLatin1Char('0'));
            const QString onDisk = (i % kCardEvery == 0)
                                       ? QStringLiteral("C%1_%2-qrcode.JPG").arg(i / kCardEvery).arg(camera.chopped(4))
                                       : camera;
            QFile out(dir.filePath(onDisk));
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            out.close();
            FileManager::setModificationDate(dir.filePath(onDisk), QDateTime::fromSecsSinceEpoch(1600000000 + i));
            cameraNames << camera;
            cardNames << onDisk;
        }
    }
    QStringList paths() const
    {
        QStringList out;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            out << dir.filePath(name);
        return out;
    }
    // Puts every follower back under its camera name.
    void reset() const
    {
        const QStringList current = QDir(dir.path()).entryList(QDir::Files);
        for (const QString& name : current) {
            if (name.endsWith(QLatin1String("-qrcode.JPG")))
                continue;
            const QString camera = name.section(QLatin1Char('_'), -2);
            if (camera != name)
                QFile::rename(dir.filePath(name), dir.filePath(camera));
        }
    }
};

Folder& folder()
{
    static Folder f;
    return f;
}

// The run's log lines go to a file, as in the application, not to the report.
struct LogToFile : benchsupport::OutputToFile {
    LogToFile() : OutputToFile(folder().dir.filePath(QStringLiteral("run.log"))) {}
};

void setPrefs(bool grouped)
{
    UserDefaults& prefs = UserDefaults::standard();
    prefs.setInteger(cPrefOriginalNameFormatTag, 1);
    prefs.setBool(cPrefReverseAssignBarcode, false);
    prefs.setBool(PrefKey::prefEnableHotFolderMode, grouped);
    prefs.setBool(PrefKey::prefCheckForMultiCameras, false);
}

void run(benchmark::State& state, bool grouped, bool resetBetween)
{
    Folder& f = folder();
    setPrefs(grouped);
    const double before = benchsupport::peakRssMiB();
    for (auto _ : state) {
        state.PauseTiming();
        if (resetBetween)
            f.reset();
        const QStringList paths = f.paths();
        state.ResumeTiming();
        {
            LogToFile log;
            ArrayExt::doAutoDecodeQRAction3New(paths);
        }
    }
    state.counters["photos"] = kPhotos;
    state.counters["peak_rss_MiB"] = benchsupport::peakRssMiB();
    state.counters["rss_growth_MiB"] = benchsupport::peakRssMiB() - before;
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

void BM_ApplyCardCodes(benchmark::State& state)
{
    run(state, false, true);
}
BENCHMARK(BM_ApplyCardCodes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ApplyCardCodesAgain(benchmark::State& state)
{
    folder().reset();
    setPrefs(false);
    {
        LogToFile log;
        ArrayExt::doAutoDecodeQRAction3New(folder().paths());
    }
    run(state, false, false);
}
BENCHMARK(BM_ApplyCardCodesAgain)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ApplyCardCodesByCamera(benchmark::State& state)
{
    run(state, true, true);
}
BENCHMARK(BM_ApplyCardCodesByCamera)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // A private preferences file: the benchmark never touches the user's.
    QTemporaryDir prefsDir;
    qputenv("PW_PREFERENCES_FILE", prefsDir.filePath(QStringLiteral("prefs.plist")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const double beforeFolder = benchsupport::peakRssMiB();
    folder();
    std::fprintf(stderr, "wrote %d photos; peak RSS %.1f MiB before the folder, %.1f MiB after\n", kPhotos,
                 beforeFolder, benchsupport::peakRssMiB());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
