// What crafted photo files cost: CPU time and peak memory of the grid's
// thumbnail, the property dictionary and the code read of each, one file at a
// time. The files are tiny or ordinary in size but declare huge pictures
// (HEIC grids of one repeated tile, JPEGs whose frame header was rewritten,
// a PNG of zlib-compressed zeros), are far larger than a photo (a sparse
// file), carry a huge metadata tag, or begin like a movie under a raw file's
// name. The "ahead" row reads a card, eight of each of the bombs and a
// follower through the run's read-ahead, as a hot-folder pass does. Each row
// reports the CPU seconds of the process and the growth of its peak resident
// memory (VmHWM, reset before each row) in MB.
#include "core/BarcodeReading.h"
#include "core/DecodeAhead.h"
#include "reader/BarcodeDetector.h"
#include "reader/ImageIO.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <ctime>
#include <unistd.h>
#include <functional>

namespace {

QString& folder()
{
    static QString f;
    return f;
}

QString pathOf(const char* name)
{
    return folder() + QLatin1Char('/') + QString::fromLatin1(name);
}

// Peak resident memory of the process in kB, and its reset.
qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void prepare()
{
    const auto once = [](const char* name, const std::function<bool(const QString&)>& write) {
        if (!QFile::exists(pathOf(name)))
            write(pathOf(name));
    };
    // 12 x 12 references to one 2048-pixel tile: 24,576 pixels square.
    once("bomb.heic", [](const QString& p) { return testphotos::writeHeicGrid(p, 2048, 12, 12, Qt::gray, false); });
    // The same with the tile as its stored thumbnail, as phones store one.
    once("bomb-with-thumbnail.heic", [](const QString& p) { return testphotos::writeHeicGrid(p, 2048, 12, 12, Qt::gray, true); });
    // A grid as large as the largest cameras' pictures, still decoded for a
    // code read: 6 x 6 tiles of 2048 pixels, 151 megapixels (a thumbnail is
    // made from at most 4 x 4 of them).
    once("largest-6x6.heic", [](const QString& p) { return testphotos::writeHeicGrid(p, 2048, 6, 6, Qt::gray, false); });
    once("largest-thumbnail.heic", [](const QString& p) { return testphotos::writeHeicGrid(p, 2048, 4, 4, Qt::gray, false); });
    // The same declared size made of 65,536 tiny tiles.
    once("tiny-tiles.heic", [](const QString& p) { return testphotos::writeHeicGrid(p, 64, 256, 256, Qt::gray, false); });
    // One TIFF tag of 100,000,000 bytes.
    once("huge-tag.tif", [](const QString& p) {
        QImage small(16, 16, QImage::Format_RGB32);
        small.fill(Qt::gray);
        if (!small.save(p, "TIFF"))
            return false;
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(p).toStdString());
        image->readMetadata();
        Exiv2::DataValue bytes(Exiv2::unsignedByte);
        const std::vector<Exiv2::byte> raw(100000000, 7);
        bytes.read(raw.data(), long(raw.size()));
        image->exifData().add(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"), &bytes);
        image->writeMetadata();
        return true;
    });
    const auto jpegBomb = [](int side, bool progressive) {
        return [side, progressive](const QString& p) {
            QFile f(p);
            const QByteArray bytes = testphotos::jpegDeclaring(side, side, progressive);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
    };
    once("progressive-65500.jpg", jpegBomb(65500, true));
    once("progressive-20000.jpg", jpegBomb(20000, true));
    once("baseline-16384.jpg", jpegBomb(16384, false));
    once("zeros-16000.png", [](const QString& p) { return testphotos::writeZeroPng(p, 16000, 16000); });
    once("sparse-1.5GB.jpg", [](const QString& p) {
        return testphotos::writePhoto(p, testphotos::cardPhoto("SPARSE")) &&
               ::truncate(QFile::encodeName(p).constData(), 1536LL * 1024 * 1024) == 0;
    });
    once("card.jpg", [](const QString& p) { return testphotos::writePhoto(p, testphotos::cardPhoto("AHEAD-CARD", 4000, 3000)); });
    once("follower.jpg", [](const QString& p) {
        testphotos::PhotoRecipe plain;
        plain.width = 4000;
        plain.height = 3000;
        return testphotos::writePhoto(p, plain);
    });
    once("movie.NEF", [](const QString& p) {
        QFile f(p);
        QByteArray movie = QByteArray("\x00\x00\x00\x14" "ftypqt  \x00\x00\x02\x00qt  ", 20);
        movie += QByteArray("\x00\x00\x02\x00" "moov", 8) + QByteArray(510, '\x01');
        return f.open(QIODevice::WriteOnly) && f.write(movie) == movie.size();
    });
}

void measure(benchmark::State& state, const char* name, const std::function<void(const QString&)>& work)
{
    const QString path = pathOf(name);
    for (auto _ : state) {
        benchsupport::OutputToFile quiet(folder() + QStringLiteral("/log.txt"));
        resetPeak();
        const qint64 before = residentKb();
        const double cpu = cpuSeconds();
        work(path);
        state.counters["cpu_s"] = cpuSeconds() - cpu;
        state.counters["peak_growth_MB"] = double(peakKb() - before) / 1024.0;
    }
}

void thumbnail(const QString& path)
{
    benchmark::DoNotOptimize(ImageIO::createThumbnail(path, 160));
}

void properties(const QString& path)
{
    benchmark::DoNotOptimize(ImageIO::copyProperties(path));
}

void code(const QString& path)
{
    benchmark::DoNotOptimize(URLExt::readCodeFromBarcodes(path));
}

// A card, eight of each bomb and a follower through the read-ahead of a run,
// taken in order as a pass takes them; the card must still give its code.
void readAhead(benchmark::State& state)
{
    QStringList paths{pathOf("card.jpg")};
    for (const char* bomb : {"progressive-65500.jpg", "baseline-16384.jpg", "zeros-16000.png", "sparse-1.5GB.jpg"})
        for (int i = 0; i < 8; ++i)
            paths << pathOf(bomb);
    paths << pathOf("follower.jpg");
    for (auto _ : state) {
        benchsupport::OutputToFile quiet(folder() + QStringLiteral("/log.txt"));
        resetPeak();
        const qint64 before = residentKb();
        const double cpu = cpuSeconds();
        DecodeAhead<DetectedBarcodes> ahead(paths, &BarcodeDetector::detectBarcodes);
        int coded = 0;
        for (qsizetype i = 0; i < paths.size(); ++i)
            coded += URLExt::codeFromBarcodes(ahead.take(i)).has_value() ? 1 : 0;
        if (coded != 1)
            state.SkipWithError("the card alone should give a code");
        state.counters["cpu_s"] = cpuSeconds() - cpu;
        state.counters["peak_growth_MB"] = double(peakKb() - before) / 1024.0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::PrivateHome home;
    QCoreApplication app(argc, argv);
    folder() = benchsupport::photoCacheFolder("PW_BENCH_HOSTILE_DIR", QStringLiteral("pw-bench-hostile-photos"));
    prepare();
    for (const char* name : {"bomb.heic", "bomb-with-thumbnail.heic", "largest-6x6.heic", "largest-thumbnail.heic",
                             "tiny-tiles.heic", "huge-tag.tif", "movie.NEF", "progressive-65500.jpg",
                             "progressive-20000.jpg", "baseline-16384.jpg", "zeros-16000.png", "sparse-1.5GB.jpg"}) {
        const std::string n(name);
        benchmark::RegisterBenchmark(("thumbnail/" + n).c_str(), [name](benchmark::State& s) { measure(s, name, thumbnail); })
            ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("properties/" + n).c_str(), [name](benchmark::State& s) { measure(s, name, properties); })
            ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("code/" + n).c_str(), [name](benchmark::State& s) { measure(s, name, code); })
            ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("ahead/card-32-bombs-follower", readAhead)
        ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
