// Copy throughput from a camera-card folder (MB/s of card photos), against
// cp of the same files.
//
//   BM_CardImport        the whole import run into the source folder: card to
//                        the private temporary folder, then on into the source
//                        folder (two copies, each file flushed to disk), the
//                        source folder's old photos to the Trash, and the
//                        fixed 0.4 s pause after the eject request
//   BM_CardToFolder      one flattened copy of the card with the copy the
//                        import uses (hidden temporary name, published without
//                        replacing, modification time kept, flushed)
//   BM_cp                `cp -p` of the same files into one folder
//   BM_cpThenSync        `cp -p`, then `sync -f` on the target
//
// The card is a folder of real JPEG files (a few distinct pictures of about
// 3 MB repeated), made once per program run in a private temporary folder on
// the same disk as the targets. Reads come from the page cache in every
// benchmark alike.
#include "app/FolderPreferences.h"
#include "core/Constants.h"
#include "intake/CardCopyEngine.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int kPhotos = 120;
constexpr int kDistinctPictures = 4;

struct Card {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/pw-bench-card-XXXXXX")};
    QStringList files;
    qint64 bytes = 0;

    Card()
    {
        std::vector<QByteArray> pictures;
        for (int p = 0; p < kDistinctPictures; ++p) {
            testphotos::PhotoRecipe look;
            look.width = 4000;
            look.height = 3000;
            look.seed = static_cast<std::uint32_t>(p + 1);
            look.quality = 92;
            look.noise = 6.0;
            pictures.push_back(benchsupport::photoBytes(look));
        }
        for (int i = 0; i < kPhotos; ++i) {
            const QString path = dir.path()
                                 + QStringLiteral("/DCIM/%1NIKON/DSC_%2.JPG")
                                       .arg(100 + i / 50)
                                       .arg(i + 1, 4, 10, QLatin1Char('0'));
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                qFatal("cannot write the card");
            f.write(pictures[static_cast<size_t>(i % kDistinctPictures)]);
            files << path;
            bytes += f.size();
        }
    }
};

Card& card()
{
    static Card c;
    return c;
}

QString freshFolder(const QString& name)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/pw-bench-card-out-") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * card().bytes);
    state.counters["photos"] = kPhotos;
    state.counters["MB"] = static_cast<double>(card().bytes) / 1e6;
}

void BM_CardImport(benchmark::State& state)
{
    const QString source = freshFolder(QStringLiteral("source"));
    FolderPreferences::storeFolder(PrefKey::prefSourcePath, source, true);
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, false);
    UserDefaults::standard().setInteger(PrefKey::prefOriginalNameFormatTag, 1);
    const QString cardFolder = card().dir.path();
    for (auto _ : state) {
        const auto accepted = CardCopyEngine::processNewCard2(cardFolder, std::nullopt, CardCopyEngine::Delegate{});
        if (!accepted || accepted->size() != kPhotos)
            state.SkipWithError("the import did not take every photo");
        state.PauseTiming();
        QCoreApplication::processEvents(); // the queued screen updates
        QDir(QDir::homePath() + QStringLiteral("/.local/share/Trash")).removeRecursively();
        state.ResumeTiming();
    }
    report(state);
}
BENCHMARK(BM_CardImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CardToFolder(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = freshFolder(QStringLiteral("fm"));
        state.ResumeTiming();
        for (const QString& file : card().files)
            if (!FileManager::copyItem(file, target + QLatin1Char('/') + QFileInfo(file).fileName()))
                state.SkipWithError("copy failed");
    }
    report(state);
}
BENCHMARK(BM_CardToFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void runCp(benchmark::State& state, bool thenSync)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = freshFolder(QStringLiteral("cp"));
        state.ResumeTiming();
        QProcess cp;
        cp.start(QStringLiteral("cp"), QStringList{QStringLiteral("-p"), QStringLiteral("--")} + card().files
                                           + QStringList{target + QLatin1Char('/')});
        if (!cp.waitForFinished(600000) || cp.exitCode() != 0)
            state.SkipWithError("cp failed");
        if (thenSync) {
            QProcess sync;
            sync.start(QStringLiteral("sync"), {QStringLiteral("-f"), target});
            sync.waitForFinished(600000);
        }
    }
    report(state);
}

void BM_cp(benchmark::State& state) { runCp(state, false); }
BENCHMARK(BM_cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_cpThenSync(benchmark::State& state) { runCp(state, true); }
BENCHMARK(BM_cpThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pw-bench-card-home-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_STATE_HOME", root + "/.local/state");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("PW_PREFERENCES_FILE", root + "/prefs.plist");
    QCoreApplication app(argc, argv);
    card();
    const int rc = benchsupport::runBenchmarks(argc, argv);
    for (const QString& name : {QStringLiteral("source"), QStringLiteral("fm"), QStringLiteral("cp")})
        QDir(QDir::tempPath() + QStringLiteral("/pw-bench-card-out-") + name).removeRecursively();
    return rc;
}
