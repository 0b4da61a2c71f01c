// Making the photo record of a 24-megapixel photo: its thumbnail from the
// embedded EXIF thumbnail, or from a reduced decode when there is none; and
// the camera key read from the same photos.
#include "core/ImageFile.h"
#include "core/PhotoMetadata.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <vector>

namespace {

constexpr int kPhotos = 6;

struct Sets {
    std::vector<QString> embedded;
    std::vector<QString> plain;
};

Sets& sets()
{
    static Sets s;
    return s;
}

void prepare()
{
    const QString folder = benchsupport::photoCacheFolder("PW_BENCH_PHOTOS", QStringLiteral("pw-bench-records-v1"));
    for (int i = 0; i < kPhotos; ++i) {
        sets().embedded.push_back(folder + QStringLiteral("/DSC_%1.JPG").arg(100 + i));
        sets().plain.push_back(folder + QStringLiteral("/IMG_%1.JPG").arg(100 + i));
    }
    std::vector<QString> all = sets().embedded;
    all.insert(all.end(), sets().plain.begin(), sets().plain.end());
    benchsupport::writeMissingPhotos(all, [](int i) {
        testphotos::PhotoRecipe photo;
        photo.width = 6000;
        photo.height = 4000;
        photo.seed = std::uint32_t(i + 1);
        photo.make = QStringLiteral("NIKON CORPORATION");
        photo.makerNoteSerial = QStringLiteral("6001234");
        photo.orientation = i % 2 ? 6 : 1;
        photo.embedThumbnail = i < kPhotos;
        return photo;
    });
}

void recordOf(benchmark::State& state, const std::vector<QString>& paths)
{
    size_t i = 0;
    for (auto _ : state) {
        ImageFile record(paths[i++ % paths.size()]);
        benchmark::DoNotOptimize(record.thumbnail());
    }
}

void BM_RecordWithEmbeddedThumbnail(benchmark::State& state)
{
    recordOf(state, sets().embedded);
}

void BM_RecordWithoutEmbeddedThumbnail(benchmark::State& state)
{
    recordOf(state, sets().plain);
}

void BM_CameraKey(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(URLExt::getCameraSerialNumber(sets().plain[i++ % sets().plain.size()]));
}

BENCHMARK(BM_RecordWithEmbeddedThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWithoutEmbeddedThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraKey)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    prepare();
    return benchsupport::runBenchmarks(argc, argv);
}
