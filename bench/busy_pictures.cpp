// Photos without any code: the detector against the library's plain
// full-size read of the same files, side by side in one run.
//
// Generated once into $PW_BENCH_BUSY_PICTURES (default: a folder below the
// system temp folder) and reused:
//   busy     102 busy pictures of 3000 x 2000 px, 17 of each kind (random
//            blocks, checkerboards, halftone print, checked cloth, weave,
//            pages of print), none holding a code;
//   hostile  6000 x 4000 px pictures tiled with squares like a QR code's
//            corner marks (5 px modules; 9 px modules turned 8 degrees) and
//            a photo with a dense patch of them (3 px modules), which the
//            library's QR reader pairs for minutes to hours: the library's
//            own read is not run on them.
// For each set and each reader: the false reads (any code reported on a
// photo without one, an unreadable card among them), the reads cut short,
// the median and worst wall time and the worst CPU time of one read (every
// thread of the process).
#include "reader/BarcodeDetector.h"

#include "BenchSupport.h"
#include "LegacyBarcodeDetector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QThread>

#include <cstdio>
#include <functional>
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

std::vector<Picture> busySet()
{
    std::vector<Picture> set;
    for (testphotos::Busy kind : testphotos::kBusyKinds)
        for (std::uint32_t seed = 1; seed <= kSeedsPerKind; ++seed) {
            const QString name = QString::fromLatin1(testphotos::busyName(kind));
            Picture p{cacheFolder() + QStringLiteral("/%1-%2.jpg").arg(name).arg(seed).replace(QLatin1Char(' '), QLatin1Char('-')),
                      name};
            writeMissing(p.path, [&] { return testphotos::busyPicture(kind, 3000, 2000, seed); });
            set.push_back(p);
        }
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<Picture> busy = busySet();
    const std::vector<Picture> hostile = hostileSet();
    std::printf("photos without a code; %d threads\n", QThread::idealThreadCount());
    std::printf("%-8s %-16s %6s %6s %11s %21s %8s\n", "set", "reader", "photos", "false", "unreadable",
                "wall med / worst ms", "cpu max");
    int exitCode = 0;
    const Score plain = score(busy, &legacydetector::fullSizeRead);
    const Score ours = score(busy, &BarcodeDetector::detectBarcodes);
    printRow("busy", "full-size ZXing", plain);
    printRow("busy", "Pebblewax", ours);
    std::printf("busy     median cost ratio %.2f (wall), %.2f (cpu)\n",
                benchsupport::percentile(ours.wall, 0.5) / benchsupport::percentile(plain.wall, 0.5),
                benchsupport::percentile(ours.cpu, 0.5) / benchsupport::percentile(plain.cpu, 0.5));
    // Per kind: the worst read.
    for (testphotos::Busy kind : testphotos::kBusyKinds) {
        double worst = 0, worstPlain = 0;
        for (size_t i = 0; i < busy.size(); ++i)
            if (busy[i].kind == QString::fromLatin1(testphotos::busyName(kind))) {
                worst = std::max(worst, ours.cpu[i]);
                worstPlain = std::max(worstPlain, plain.cpu[i]);
            }
        std::printf("  %-14s worst cpu ms: Pebblewax %.0f, full-size ZXing %.0f\n", testphotos::busyName(kind), worst,
                    worstPlain);
    }
    const Score hard = score(hostile, &BarcodeDetector::detectBarcodes);
    printRow("hostile", "Pebblewax", hard);
    for (size_t i = 0; i < hostile.size(); ++i)
        std::printf("  %-24s wall %.0f ms, cpu %.0f ms\n", qPrintable(hostile[i].kind), hard.wall[i], hard.cpu[i]);
    std::printf("hostile  worst read: wall %.0f ms, cpu %.0f ms (bound: 2000 ms of CPU)\n",
                benchsupport::percentile(hard.wall, 1.0), benchsupport::percentile(hard.cpu, 1.0));
    std::printf("hostile  full-size ZXing: not run (minutes to hours a photo)\n");
    std::fflush(stdout);
    if (ours.falseReads > 0 || hard.falseReads > 0)
        exitCode = 1;
    return exitCode;
}
