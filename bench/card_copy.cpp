// Copy throughput from a camera-card folder (MB/s of card photos), against
// cp of the same files.
//
//   BM_CardImport        the whole import run into the source folder: card to
//                        the private temporary folder, then moved on into the
//                        source folder (same file system), one sync of that
//                        file system, the source folder's old photos to the
//                        Trash; counter vs_cp_sync: its throughput over that
//                        of `cp -p` then `sync -f` of the same card, run just
//                        before each import (goal: at least 0.7)
//   BM_CardImportSmallFiles  the same for a card of 2,000 photos of about
//                        8 KB, where the cost per file dominates, each
//                        import into an empty source folder as cp copies
//                        into an empty folder (goal: vs_cp_sync at least 0.8)
//   BM_CardImportTwoCopies  the import as it was: two copies, each file flushed
//                        to disk on its own, and the fixed 0.4 s pause after
//                        the eject request; same counter, for comparison
//   BM_CardToFolder      one flattened copy of the card with the copy the
//                        import uses (hidden temporary name, published without
//                        replacing, modification time kept, flushed)
//   BM_cp                `cp -p` of the same files into one folder
//   BM_cpThenSync        `cp -p`, then `sync -f` on the target
//   BM_SheetImport2000   the Load Card sheet importing a card of 2,000 small
//                        photos, while the main loop runs; counter
//                        max_stall_ms: the longest time the main thread was
//                        busy between two turns of its event loop
//
// The card is a folder of real JPEG files (a few distinct pictures of about
// 3 MB repeated), made once per program run in a private temporary folder on
// the same disk as the targets. Reads come from the page cache in every
// benchmark alike.
#include "core/FolderPreferences.h"
#include "core/Constants.h"
#include "intake/CardCopyEngine.h"
#include "intake/LoadCardViewController.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kPhotos = 120;
constexpr int kDistinctPictures = 4;
constexpr int kSmallPhotos = 2000;
constexpr qint64 kSmallPhotoBytes = 8 * 1024;

struct Card {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/pw-bench-card-XXXXXX")};
    QStringList files;
    qint64 bytes = 0;

    // `photos` photos of `width` x `height` in camera folders of 500, each
    // padded after its end marker to at least `padTo` bytes.
    Card(int photos, int width, int height, qint64 padTo = 0)
    {
        std::vector<QByteArray> pictures;
        for (int p = 0; p < kDistinctPictures; ++p) {
            testphotos::PhotoRecipe look;
            look.width = width;
            look.height = height;
            look.seed = static_cast<std::uint32_t>(p + 1);
            look.quality = 92;
            look.noise = 6.0;
            pictures.push_back(benchsupport::photoBytes(look));
            if (pictures.back().size() < padTo)
                pictures.back().append(QByteArray(padTo - pictures.back().size(), '\0'));
        }
        for (int i = 0; i < photos; ++i) {
            const QString path = dir.path()
                                 + QStringLiteral("/DCIM/%1NIKON/DSC_%2.JPG")
                                       .arg(100 + i / 500)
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

// About 3 MB camera photos.
Card& card()
{
    static Card c(kPhotos, 4000, 3000);
    return c;
}

// Small photos of about 8 KB: the cost per file dominates.
Card& smallCard()
{
    static Card c(kSmallPhotos, 64, 48, kSmallPhotoBytes);
    return c;
}

QString freshFolder(const QString& name)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/pw-bench-card-out-") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

void report(benchmark::State& state, const Card& c = card())
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.bytes);
    state.counters["photos"] = static_cast<double>(c.files.size());
    state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}

// Seconds of `cp -p` then `sync -f` of the card into a fresh folder.
double cpThenSyncSeconds(const Card& c = card())
{
    const QString target = freshFolder(QStringLiteral("cp"));
    QElapsedTimer timer;
    timer.start();
    QProcess cp;
    cp.start(QStringLiteral("cp"),
             QStringList{QStringLiteral("-p"), QStringLiteral("--")} + c.files
                 + QStringList{target + QLatin1Char('/')});
    cp.waitForFinished(600000);
    QProcess sync;
    sync.start(QStringLiteral("sync"), {QStringLiteral("-f"), target});
    sync.waitForFinished(600000);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The disk is shared and its speed drifts: each iteration runs `cp -p` then
// `sync -f` right before the import (untimed), and the counter compares the
// two over the same moments.
void reportAgainstCp(benchmark::State& state, double cpSeconds, double importSeconds, const Card& c = card())
{
    report(state, c);
    state.counters["vs_cp_sync"] = cpSeconds / importSeconds;
}

// The import as it was: each card file copied (and flushed) into the
// temporary folder, the eject pause, the source folder emptied, each photo
// copied (and flushed) again into the source folder.
bool importWithTwoCopies(const QString& cardFolder, const QString& temporary, const QString& source)
{
    QDir(temporary).removeRecursively();
    QDir().mkpath(temporary);
    for (const QString& file : card().files)
        if (!FileManager::copyItem(file, temporary + QLatin1Char('/') + QFileInfo(file).fileName()))
            return false;
    QThread::usleep(static_cast<unsigned long>(CardCopyEngine::kEjectPauseSeconds * 1e6));
    if (!CardCopyEngine::removeFolderAtPath(source))
        return false;
    for (const QString& name : QDir(temporary).entryList(QDir::Files))
        if (!FileManager::copyItem(temporary + QLatin1Char('/') + name, source + QLatin1Char('/') + name))
            return false;
    (void)cardFolder;
    return true;
}

void BM_CardImportTwoCopies(benchmark::State& state)
{
    const QString source = freshFolder(QStringLiteral("source"));
    const QString temporary = freshFolder(QStringLiteral("twocopies"));
    double cpSeconds = 0.0;
    double importSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(QDir::homePath() + QStringLiteral("/.local/share/Trash")).removeRecursively();
        cpSeconds += cpThenSyncSeconds();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        if (!importWithTwoCopies(card().dir.path(), temporary, source))
            state.SkipWithError("the import did not take every photo");
        importSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    reportAgainstCp(state, cpSeconds, importSeconds);
}
BENCHMARK(BM_CardImportTwoCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole import of card `c` into the source folder, against `cp -p`
// then `sync -f` of the same files run just before each import. With
// `emptySource` each import starts from an empty source folder, as cp starts
// from an empty target (the Trash of the last import's photos is not timed).
void importAgainstCp(benchmark::State& state, const Card& c, bool emptySource)
{
    const QString source = freshFolder(QStringLiteral("source"));
    FolderPreferences::storeFolder(PrefKey::prefSourcePath, source, true);
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, false);
    UserDefaults::standard().setInteger(PrefKey::prefOriginalNameFormatTag, 1);
    const QString cardFolder = c.dir.path();
    double cpSeconds = 0.0;
    double importSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        QApplication::processEvents(); // the queued screen updates
        QDir(QDir::homePath() + QStringLiteral("/.local/share/Trash")).removeRecursively();
        if (emptySource) {
            CardCopyEngine::removeFolderAtPath(source);
            QDir(QDir::homePath() + QStringLiteral("/.local/share/Trash")).removeRecursively();
        }
        cpSeconds += cpThenSyncSeconds(c);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        CardCopyEngine::Delegate unattended;
        unattended.sourceFolder = &LoadCardViewController::sourceFolderToFill;
        const auto accepted = CardCopyEngine::importCard(cardFolder, std::nullopt, unattended);
        if (!accepted || accepted->size() != c.files.size())
            state.SkipWithError("the import did not take every photo");
        importSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    reportAgainstCp(state, cpSeconds, importSeconds, c);
}

void BM_CardImport(benchmark::State& state) { importAgainstCp(state, card(), false); }
BENCHMARK(BM_CardImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CardImportSmallFiles(benchmark::State& state) { importAgainstCp(state, smallCard(), true); }
BENCHMARK(BM_CardImportSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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

void BM_SheetImport2000(benchmark::State& state)
{
    constexpr int kSmall = 2000;
    QTemporaryDir small(QDir::tempPath() + QStringLiteral("/pw-bench-card2000-XXXXXX"));
    std::vector<QByteArray> pictures;
    for (int p = 0; p < 8; ++p) {
        testphotos::PhotoRecipe look;
        look.seed = static_cast<std::uint32_t>(p + 10);
        pictures.push_back(benchsupport::photoBytes(look));
    }
    qint64 bytes = 0;
    for (int i = 0; i < kSmall; ++i) {
        const QString path = small.path() + QStringLiteral("/DCIM/%1NIKON/DSC_%2.JPG").arg(100 + i / 500).arg(i + 1, 4, 10, QLatin1Char('0'));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the card");
        bytes += f.write(pictures[static_cast<size_t>(i % 8)]);
    }
    const QString source = freshFolder(QStringLiteral("source"));
    FolderPreferences::storeFolder(PrefKey::prefSourcePath, source, true);
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, false);
    UserDefaults::standard().setInteger(PrefKey::prefOriginalNameFormatTag, 1);
    double maxStallMs = 0.0;
    for (auto _ : state) {
        QPointer<LoadCardViewController> sheet = LoadCardViewController::present(nullptr);
        QApplication::processEvents();
        // A tick every 10 ms; the longest lateness of a tick is the longest
        // time the main thread was kept from its event loop.
        QEventLoop loop;
        QObject::connect(sheet, &QObject::destroyed, &loop, &QEventLoop::quit);
        QElapsedTimer since;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            maxStallMs = std::max(maxStallMs, static_cast<double>(since.nsecsElapsed()) / 1e6 - 10.0);
            since.restart();
        });
        since.start();
        tick.start();
        sheet->processNewCard(small.path());
        loop.exec();
        tick.stop();
        state.PauseTiming();
        QDir(QDir::homePath() + QStringLiteral("/.local/share/Trash")).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["photos"] = kSmall;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["max_stall_ms"] = maxStallMs;
}
BENCHMARK(BM_SheetImport2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Private preferences, Trash and folders: the benchmark never touches the user's.
    const benchsupport::PrivateHome home;
    QApplication app(argc, argv);
    card();
    smallCard();
    const int rc = benchsupport::runBenchmarks(argc, argv);
    for (const QString& name :
         {QStringLiteral("source"), QStringLiteral("fm"), QStringLiteral("cp"), QStringLiteral("twocopies")})
        QDir(QDir::tempPath() + QStringLiteral("/pw-bench-card-out-") + name).removeRecursively();
    return rc;
}
