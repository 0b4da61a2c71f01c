// Photos without any code: the detector against the library's plain
// full-size read of the same files, side by side in one run.
//
// Generated once into $PW_BENCH_BUSY_PICTURES (default: a folder below the
// system temp folder) and reused:
//   busy 24  102 busy pictures of 6000 x 4000 px (24 MP, a camera's
//            photo), 17 of each kind (random blocks, checkerboards, halftone
//            print, checked cloth, weave, pages of print), none holding a code;
//   busy 6   the same kinds at 3000 x 2000 px (6 MP);
//   hostile  6000 x 4000 px pictures tiled with squares like a QR code's
//            corner marks (5 px modules; 9 px modules turned 8 degrees) and
//            a photo with a dense patch of them (3 px modules), which the
//            library's QR reader pairs for minutes to hours: the library's
//            own read is not run on them.
// For each set and each reader: the false reads (any code reported on a
// photo without one, an unreadable card among them), the reads cut short,
// the median and worst wall time and the worst CPU time of one read (every
// thread of the process).
//
// $PW_BENCH_BUSY_ONLY=ours leaves the library's read out (for profiling the
// detector alone); $PW_BENCH_BUSY_SIZES=24 or 6 runs one busy set only.
// Photos named on the command line are read by the detector alone instead.
#include "reader/BarcodeDetector.h"

#include "BenchSupport.h"
#include "LegacyBarcodeDetector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kSeedsPerKind = 17;

struct Picture {
    QString path;
    QString kind;
};

QString cacheFolder()
{
    return benchsupport::photoCacheFolder("PW_BENCH_BUSY_PICTURES", QStringLiteral("pw-bench-busy-v1"));
}

void writeMissing(const QString& path, const std::function<QImage()>& picture)
{
    if (QFileInfo(path).size() > 0)
        return;
    const QString part = path + QStringLiteral(".part");
    if (testphotos::writePhoto(part, picture(), testphotos::PhotoRecipe{}))
        QFile::rename(part, path);
}

// The busy pictures of one size (the 6 MP ones keep the names they always
// had), written where missing on four threads.
std::vector<Picture> busySet(int width, int height)
{
    const QString prefix = width == 3000 ? QString() : QStringLiteral("%1x%2-").arg(width).arg(height);
    std::vector<Picture> set;
    std::vector<std::function<void()>> writes;
    for (testphotos::Busy kind : testphotos::kBusyKinds)
        for (std::uint32_t seed = 1; seed <= kSeedsPerKind; ++seed) {
            const QString name = QString::fromLatin1(testphotos::busyName(kind));
            Picture p{cacheFolder()
                          + QStringLiteral("/%1%2-%3.jpg")
                                .arg(prefix, name)
                                .arg(seed)
                                .replace(QLatin1Char(' '), QLatin1Char('-')),
                      name};
            writes.push_back(
                [=] { writeMissing(p.path, [&] { return testphotos::busyPicture(kind, width, height, seed); }); });
            set.push_back(p);
        }
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < writes.size(); i = next++)
                writes[i]();
        });
    for (auto& t : threads)
        t.join();
    return set;
}

std::vector<Picture> hostileSet()
{
    const QString folder = cacheFolder();
    std::vector<Picture> set{{folder + QStringLiteral("/finders-5px.jpg"), QStringLiteral("finder tile 5 px")},
                             {folder + QStringLiteral("/finders-9px-turned.jpg"), QStringLiteral("finder tile 9 px, 8 deg")},
                             {folder + QStringLiteral("/finder-patch.jpg"), QStringLiteral("dense patch in a photo")}};
    writeMissing(set[0].path, [] { return testphotos::finderTile(6000, 4000, 5, 0); });
    writeMissing(set[1].path, [] { return testphotos::finderTile(6000, 4000, 9, 8); });
    writeMissing(set[2].path, [] {
        testphotos::PhotoRecipe recipe;
        recipe.width = 6000;
        recipe.height = 4000;
        recipe.seed = 77;
        QImage photo = testphotos::renderPhoto(recipe);
        QPainter(&photo).drawImage(QPoint(2500, 1500), testphotos::finderTile(1200, 1200, 3, 0));
        return photo;
    });
    return set;
}

using Detect = std::function<std::optional<QList<DetectedBarcode>>(const QString&)>;

struct Score {
    int falseReads = 0, unreadable = 0;
    std::vector<double> wall, cpu;
};

Score score(const std::vector<Picture>& set, const Detect& detect)
{
    Score s;
    for (const Picture& picture : set) {
        QElapsedTimer timer;
        const double cpuBefore = benchsupport::processCpuMs();
        timer.start();
        const auto found = detect(picture.path);
        s.wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        s.cpu.push_back(benchsupport::processCpuMs() - cpuBefore);
        if (!found)
            continue;
        for (const DetectedBarcode& b : *found) {
            ++s.falseReads;
            s.unreadable += b.unreadable;
            std::printf("  false read in %s: %s \"%s\"%s\n", qPrintable(QFileInfo(picture.path).fileName()),
                        qPrintable(b.symbology), qPrintable(b.payload.value_or(QStringLiteral("<no text>"))),
                        b.unreadable ? " (unreadable card)" : "");
        }
    }
    return s;
}

void printRow(const char* set, const char* reader, const Score& s)
{
    std::printf("%-8s %-16s %6zu %6d %11d %10.0f / %-8.0f %8.0f\n", set, reader, s.wall.size(), s.falseReads,
                s.unreadable, benchsupport::percentile(s.wall, 0.5), benchsupport::percentile(s.wall, 1.0),
                benchsupport::percentile(s.cpu, 1.0));
}

// The busy set of one size: both readers, their cost ratio and the worst
// read per kind. Returns the false reads.
int runBusySet(const char* label, const std::vector<Picture>& busy, bool withLibrary)
{
    const Score plain = withLibrary ? score(busy, &legacydetector::fullSizeRead) : Score{};
    const Score ours = score(busy, &BarcodeDetector::detectBarcodes);
    if (withLibrary)
        printRow(label, "full-size ZXing", plain);
    printRow(label, "Pebblewax", ours);
    if (withLibrary)
        std::printf("%-8s median cost ratio %.3f (wall), %.3f (cpu)\n", label,
                    benchsupport::percentile(ours.wall, 0.5) / benchsupport::percentile(plain.wall, 0.5),
                    benchsupport::percentile(ours.cpu, 0.5) / benchsupport::percentile(plain.cpu, 0.5));
    // Per kind: the median and worst read.
    for (testphotos::Busy kind : testphotos::kBusyKinds) {
        std::vector<double> wall, cpu, plainWall;
        for (size_t i = 0; i < busy.size(); ++i)
            if (busy[i].kind == QString::fromLatin1(testphotos::busyName(kind))) {
                wall.push_back(ours.wall[i]);
                cpu.push_back(ours.cpu[i]);
                if (withLibrary)
                    plainWall.push_back(plain.wall[i]);
            }
        std::printf(
            "  %-14s Pebblewax wall med %.0f ms, cpu med / worst %.0f / %.0f ms; full-size ZXing wall med %.0f ms\n",
            testphotos::busyName(kind), benchsupport::percentile(wall, 0.5), benchsupport::percentile(cpu, 0.5),
            benchsupport::percentile(cpu, 1.0), benchsupport::percentile(plainWall, 0.5));
    }
    std::fflush(stdout);
    return ours.falseReads;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        // Photos named on the command line: the detector's read of each.
        for (int i = 1; i < argc; ++i) {
            const Score s = score({{QString::fromLocal8Bit(argv[i]), QString()}}, &BarcodeDetector::detectBarcodes);
            std::printf("%s: wall %.0f ms, cpu %.0f ms\n", argv[i], s.wall.front(), s.cpu.front());
        }
        return 0;
    }
    const bool withLibrary = qEnvironmentVariable("PW_BENCH_BUSY_ONLY") != QStringLiteral("ours");
    const QString sizes = qEnvironmentVariable("PW_BENCH_BUSY_SIZES", QStringLiteral("24 6"));
    const std::vector<Picture> hostile = hostileSet();
    std::printf("photos without a code; %d threads\n", QThread::idealThreadCount());
    std::printf("%-8s %-16s %6s %6s %11s %21s %8s\n", "set", "reader", "photos", "false", "unreadable",
                "wall med / worst ms", "cpu max");
    int falseReads = 0;
    if (sizes.contains(QStringLiteral("24")))
        falseReads += runBusySet("busy 24", busySet(6000, 4000), withLibrary);
    if (sizes.split(QLatin1Char(' ')).contains(QStringLiteral("6")))
        falseReads += runBusySet("busy 6", busySet(3000, 2000), withLibrary);
    const Score hard = score(hostile, &BarcodeDetector::detectBarcodes);
    printRow("hostile", "Pebblewax", hard);
    for (size_t i = 0; i < hostile.size(); ++i)
        std::printf("  %-24s wall %.0f ms, cpu %.0f ms\n", qPrintable(hostile[i].kind), hard.wall[i], hard.cpu[i]);
    std::printf("hostile  worst read: wall %.0f ms, cpu %.0f ms (bound: 2000 ms of CPU)\n",
                benchsupport::percentile(hard.wall, 1.0), benchsupport::percentile(hard.cpu, 1.0));
    std::printf("hostile  full-size ZXing: not run (minutes to hours a photo)\n");
    std::fflush(stdout);
    return falseReads > 0 || hard.falseReads > 0 ? 1 : 0;
}
