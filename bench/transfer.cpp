// The transfer to the destination:
//
//   BM_MoveRun/<where>       a move run of 100 photos of 8 MB, unpaced (the
//                            product pauses 0.1 s after every photo):
//                            within one file system (renames) and from a
//                            tmpfs (/dev/shm) into the temp folder (copies)
//   BM_DecodeRun500          the decode run over 500 photos of 24 megapixels
//                            (6000 x 4000), one card in ten, read and renamed
//   BM_MainThreadStall/<run> the longest the main thread goes without
//                            running its queue while the sheet works through
//                            2,000 photos (counter max_stall_ms)
//
// The 24-megapixel photos are generated once into $PW_BENCH_TRANSFER
// (default: a folder below the system temp folder) and reused; each run works
// on hard links to them, so renaming never changes the cache.
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "transfer/CopyToMainFolderViewController.h"
#include "chain/DecodeRun.h"
#include "chain/MoveRun.h"
#include "chain/TransferTimings.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kMovePhotos = 100;
// 8,388,608 bytes, a multiple of four as movePhotoBytes() needs. One iteration of BM_MoveRun
// writes 100 of these, 800 MiB, before its clock starts.
constexpr int kMovePhotoBytes = 8 * 1024 * 1024;
constexpr int kDecodePhotos = 500;
constexpr int kStallPhotos = 2000;

// Brings the preferences to one known state before a benchmark. This program builds no application
// delegate, so the factory values have to be registered here, and they go in before the single
// values are set.
void setUpPreferences(const QString& destination)
{
    UserDefaults& d = UserDefaults::standard();
    d.registerFactoryDefaults();
    d.setString(PrefKey::prefDestinationPath, destination);
    d.removeObjectForKey(PrefKey::prefDailyFolderDateFormat);
    d.setBool(PrefKey::prefDoUnassignedProcess, false);
    d.setBool(PrefKey::prefEnableHotFolderMode, false);
    d.setBool(PrefKey::prefCheckForMultiCameras, false);
    d.setBool(PrefKey::prefReverseAssignBarcode, false);
}

// ---- Move run ------------------------------------------------------------------

const QByteArray& movePhotoBytes()
{
    // Made once and shared by every source photo. The fixed seed gives the same bytes in each
    // program run. The buffer may start uninitialized because size / 4 words of four bytes cover
    // all of it.
    static const QByteArray bytes = [] {
        QByteArray b(kMovePhotoBytes, Qt::Uninitialized);
        QRandomGenerator rng(7);
        rng.fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
        return b;
    }();
    return bytes;
}

// Only the source folder changes between the two variants; the destination is always below the
// temp folder. The across variant therefore measures copies only where /dev/shm and the temp
// folder lie on different file systems.
void BM_MoveRun(benchmark::State& state, bool acrossFileSystems)
{
    const QString base = acrossFileSystems ? QStringLiteral("/dev/shm") : QDir::tempPath();
    // Leaves before the shared pause is changed, so this way out has nothing to restore.
    if (!QFileInfo(base).isDir()) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    // This setting is shared by the whole program. It is put back to 0.1 at the end, so the
    // benchmarks that follow do not inherit the zero.
    TransferTimings::pausePerPhoto = 0.0;
    QTemporaryDir destinationDir(QDir::tempPath() + QStringLiteral("/pw-bench-dest-XXXXXX"));
    const QString destination = destinationDir.path();
    setUpPreferences(destination);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir sourceDir(base + QStringLiteral("/pw-bench-src-XXXXXX"));
        // Every iteration uses the same 100 names, so the photos of the last one have to go first
        // or the new ones would meet them in the destination.
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
        for (int i = 0; i < kMovePhotos; ++i) {
            // Ten photos share each code prefix: i = 37 gives C3_DSC_0037.JPG.
            QFile f(sourceDir.filePath(QStringLiteral("C%1_DSC_%2.JPG").arg(i / 10).arg(i, 4, 10, QLatin1Char('0'))));
            if (!f.open(QIODevice::WriteOnly) || f.write(movePhotoBytes()) != movePhotoBytes().size())
                qFatal("cannot write a source photo");
        }
        ::sync();
        // The sync above has pushed the new source photos out to the disk, so that writing does
        // not compete with the timed pass.
        state.ResumeTiming();
        MoveRun::listingPass(sourceDir.path(), destination, false, nullptr);
        state.PauseTiming();
        // An empty source folder shows that the photos have left it. Otherwise the result is
        // marked as an error, since the time would stand for only part of the work.
        if (!QDir(sourceDir.path()).isEmpty())
            state.SkipWithError("photos left in the source folder");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMovePhotos);
    // Counted in 64 bits: five iterations make 4,194,304,000 bytes, more than a 32-bit int can
    // hold.
    state.SetBytesProcessed(state.iterations() * kMovePhotos * static_cast<int64_t>(kMovePhotoBytes));
    TransferTimings::pausePerPhoto = 0.1;
}

// Wall time is reported, because time spent waiting for the disk does not show up as processor
// time.
BENCHMARK_CAPTURE(BM_MoveRun, within_one_file_system, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_MoveRun, across_file_systems, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- Decode run ----------------------------------------------------------------

std::vector<QString>& decodePhotos()
{
    static std::vector<QString> paths;
    return paths;
}

// Must run once, before the benchmarks: it appends to the shared list, and BM_DecodeRun500 takes
// the front of that list without checking that there is one.
void prepareDecodePhotos()
{
    const QString folder = benchsupport::photoCacheFolder("PW_BENCH_TRANSFER", QStringLiteral("pw-bench-transfer-v1"));
    auto& paths = decodePhotos();
    for (int i = 0; i < kDecodePhotos; ++i)
        paths.push_back(folder + QStringLiteral("/DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')));
    benchsupport::writeMissingPhotos(paths, [](int i) {
        testphotos::PhotoRecipe recipe;
        recipe.width = 6000;
        recipe.height = 4000;
        // Each photo gets its own seed, so the pictures differ from one another yet come out the
        // same whenever they are made again.
        recipe.seed = static_cast<std::uint32_t>(i + 1);
        recipe.quality = 90;
        recipe.noise = 3.0;
        // Photos 0, 10, 20 and so on are cards, 50 in all, with the texts S10000 to S10490. Place
        // and angle vary: for i = 20, centerX is 0.35 + 0.03 * 6 = 0.53 and the rotation is 2 * 12
        // = 24 degrees.
        if (i % 10 == 0) {
            testphotos::CardCode code;
            code.text = "S" + QByteArray::number(10000 + i);
            code.areaFraction = 0.05;
            code.centerX = 0.35 + 0.03 * (i % 7);
            code.centerY = 0.4 + 0.02 * (i % 5);
            code.rotationDegrees = (i % 3) * 12.0;
            recipe.codes.push_back(code);
        }
        return recipe;
    });
}

void BM_DecodeRun500(benchmark::State& state)
{
    // The work folder is made beside the photo folder because a hard link cannot reach into
    // another file system.
    QTemporaryDir work(QFileInfo(decodePhotos().front()).path() + QStringLiteral("/../pw-bench-transfer-work-XXXXXX"));
    int codes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = work.filePath(QStringLiteral("run"));
        // Removes the links of the run before, under whatever names it gave them. The photos stay,
        // since their names in the photo folder still hold the data.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QStringList urls;
        for (const QString& photo : decodePhotos()) {
            const QString link = folder + QLatin1Char('/') + QFileInfo(photo).fileName();
            if (::link(QFile::encodeName(photo).constData(), QFile::encodeName(link).constData()) != 0)
                qFatal("cannot link a photo");
            urls << link;
        }
        state.ResumeTiming();
        // Nothing sets this flag, so the run is never asked to stop early.
        std::atomic<bool> abort{false};
        codes = static_cast<int>(DecodeRun::decodeAndRename(urls, abort).size());
    }
    state.SetItemsProcessed(state.iterations() * kDecodePhotos);
    // To be read against the next counter: 50 cards are in the set, so a lower number of codes
    // read means that a faster time came with less work done.
    state.counters["codes_read"] = codes;
    state.counters["cards"] = kDecodePhotos / 10;
}

BENCHMARK(BM_DecodeRun500)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ---- The main thread while the sheet works -------------------------------------------

// Runs `post` against a new sheet and measures the longest pause of a 5 ms
// main-thread timer until the sheet has closed.
double longestStallMs(const std::function<void()>& post, QWidget& parent)
{
    // The pointer turns null when the sheet is deleted, and that ends the loop below. A sheet that
    // was only hidden would keep it going.
    QPointer<CopyToMainFolderViewController> sheet = CopyToMainFolderViewController::present(&parent);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticker;
    // The gap between two ticks is the measure. An idle queue gives about 5 ms, so that is the
    // floor of the result; a slot that holds the thread for 80 ms shows up as a gap of at least
    // 80.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(5);
    // Posted after the timer has started, so work done inside the post itself counts as a stall
    // too.
    post();
    while (sheet)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    return static_cast<double>(longest);
}

void BM_MainThreadStall(benchmark::State& state, bool moveRun)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pw-bench-stall-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString destination = dir.filePath(QStringLiteral("destination"));
    setUpPreferences(destination);
    TransferTimings::pausePerPhoto = 0.0;
    TransferTimings::summaryAutoClose = 0.01;
    QWidget parent;
    parent.show();
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(source).removeRecursively();
        QDir(destination).removeRecursively();
        QDir().mkpath(source);
        QStringList urls;
        for (int i = 0; i < kStallPhotos; ++i) {
            // Names only: the card-code run reads card photos by name.
            const QString name = i % 10 == 0 ? QStringLiteral("S%1_NIKON_%2-qrcode.JPG").arg(i).arg(i, 5, 10, QLatin1Char('0'))
                                             : QStringLiteral("NIKON_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
            QFile f(source + QLatin1Char('/') + name);
            if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1)
                qFatal("cannot write a photo");
            urls << f.fileName();
        }
        state.ResumeTiming();
        stall = longestStallMs(
            [&] {
                // The two runs take their input differently: the move run gets the two folders,
                // the card-code run gets the list of files itself.
                if (moveRun)
                    NotificationCenter::defaultCenter().post(CommandName::mycopytomainfolder,
                                                             QVariantMap{{CommandKey::command, QStringLiteral("dosomething")},
                                                                         {CommandKey::srcpath, source},
                                                                         {CommandKey::destpath, destination}});
                else
                    NotificationCenter::defaultCenter().post(CommandName::doqrtest3,
                                                             QVariantMap{{CommandKey::command, QStringLiteral("dosomething")},
                                                                         {CommandKey::fulSortedlUrlList, urls}});
            },
            parent);
    }
    // This counter is the result to read. The time beside it is only how long the whole run took.
    state.counters["max_stall_ms"] = stall;
    state.SetItemsProcessed(state.iterations() * kStallPhotos);
    TransferTimings::pausePerPhoto = 0.1;
    TransferTimings::summaryAutoClose = 5.0;
}

BENCHMARK_CAPTURE(BM_MainThreadStall, card_codes_2000, false)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_MainThreadStall, move_run_2000, true)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

// The order matters: the private home comes before the application and any use of the preferences,
// and the photos are made before the benchmarks run. Arguments are checked first, so a mistyped
// option ends the program before any photo is generated.
int main(int argc, char** argv)
{
    // Private preferences, Trash and folders: the benchmark never touches the user's.
    const benchsupport::PrivateHome home;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QElapsedTimer clock;
    clock.start();
    prepareDecodePhotos();
    // Goes to stderr, so it does not mix with a benchmark report written to stdout.
    std::fprintf(stderr, "decode photos ready in %.1f s\n", static_cast<double>(clock.elapsed()) / 1000.0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
