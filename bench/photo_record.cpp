// Making the photo record of a 24-megapixel photo: its thumbnail from the
// embedded EXIF thumbnail, or from a reduced decode when there is none; and
// the camera key read from the same photos. Then the thumbnails of the other
// kinds the grid lists: a camera raw file (its embedded preview), a HEIC, a
// TIFF and a WebP photo.
#include "core/ImageFile.h"
#include "core/PhotoMetadata.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <vector>

namespace {

// Size of each of the two JPEG sets. prepare() writes twice this many files, and the same number
// marks where those with an embedded thumbnail end.
constexpr int kPhotos = 6;

// Holds paths only, never pixels. prepare() fills it before the benchmarks run, and they only read
// it.
struct Sets {
    std::vector<QString> embedded;
    std::vector<QString> plain;
    QString raw, heic, heicWithThumbnail, tiff, webp;
};

Sets& sets()
{
    static Sets s;
    return s;
}

// One photo of each further kind, made once and kept in the cache folder.
void prepareOtherKinds(const QString& folder)
{
    // A lambda, so a picture is rendered only in the branches below that find their file missing;
    // a filled cache costs no rendering.
    const auto picture = [](int w, int h) {
        testphotos::PhotoRecipe r;
        r.width = w;
        r.height = h;
        r.seed = 7;
        return testphotos::renderPhoto(r);
    };
    sets().raw = folder + QStringLiteral("/DSC_0001.NEF");
    sets().heic = folder + QStringLiteral("/IMG_0001.HEIC");
    sets().tiff = folder + QStringLiteral("/SCAN_0001.TIF");
    sets().webp = folder + QStringLiteral("/WEB_0001.WEBP");
    // Each file is checked on its own and an existing one is kept as it is, so a changed size or
    // seed here takes effect only once the cached file is gone.
    if (!QFile::exists(sets().raw))
        testphotos::writeRawWithPreview(sets().raw, picture(1920, 1280), Qt::gray);
    sets().heicWithThumbnail = folder + QStringLiteral("/IMG_0002.HEIC");
    if (!QFile::exists(sets().heic))
        testphotos::writeHeic(sets().heic, picture(4032, 3024));
    // Same picture and size as the other HEIC file, so the two HEIC timings can be compared.
    if (!QFile::exists(sets().heicWithThumbnail))
        testphotos::writeHeic(sets().heicWithThumbnail, picture(4032, 3024), nullptr, 320);
    if (!QFile::exists(sets().tiff))
        picture(3000, 2000).save(sets().tiff, "TIFF");
    if (!QFile::exists(sets().webp))
        picture(4000, 3000).save(sets().webp, "WEBP", 85);
}

// Call once: the paths are appended, so a second call would list every photo twice.
void prepare()
{
    const QString folder = benchsupport::photoCacheFolder("PW_BENCH_PHOTOS", QStringLiteral("pw-bench-records-v1"));
    for (int i = 0; i < kPhotos; ++i) {
        sets().embedded.push_back(folder + QStringLiteral("/DSC_%1.JPG").arg(100 + i));
        sets().plain.push_back(folder + QStringLiteral("/IMG_%1.JPG").arg(100 + i));
    }
    // The order matters, as the recipe below sees only an index: 0 to 5 are the embedded set, 6 to
    // 11 the plain one.
    std::vector<QString> all = sets().embedded;
    all.insert(all.end(), sets().plain.begin(), sets().plain.end());
    benchsupport::writeMissingPhotos(all, [](int i) {
        testphotos::PhotoRecipe photo;
        photo.width = 6000;
        photo.height = 4000;
        photo.seed = std::uint32_t(i + 1);
        photo.make = QStringLiteral("NIKON CORPORATION");
        photo.makerNoteSerial = QStringLiteral("6001234");
        // Odd indexes get EXIF orientation 6 (a quarter turn), even ones 1 (upright), which gives
        // three of each in both sets.
        photo.orientation = i % 2 ? 6 : 1;
        photo.embedThumbnail = i < kPhotos;
        return photo;
    });
    prepareOtherKinds(folder);
}

// Cycles through the paths, so with six of them the seventh iteration reads the first again. The
// record is built anew inside the timed loop, so its construction counts too. `paths` must not be
// empty, or the modulo divides by zero.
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

void BM_RecordOfRawWithPreview(benchmark::State& state)
{
    // A list of one path, so every iteration reads the same file.
    recordOf(state, {sets().raw});
}

void BM_RecordOfHeic(benchmark::State& state)
{
    recordOf(state, {sets().heic});
}

void BM_RecordOfHeicWithStoredThumbnail(benchmark::State& state)
{
    recordOf(state, {sets().heicWithThumbnail});
}

void BM_RecordOfTiff(benchmark::State& state)
{
    recordOf(state, {sets().tiff});
}

void BM_RecordOfWebp(benchmark::State& state)
{
    recordOf(state, {sets().webp});
}

BENCHMARK(BM_RecordWithEmbeddedThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordOfRawWithPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordOfHeic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordOfHeicWithStoredThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordOfTiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordOfWebp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWithoutEmbeddedThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraKey)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must come before the benchmarks run, which index the sets it fills; writing the photos here
    // also keeps that work out of the timings.
    prepare();
    return benchsupport::runBenchmarks(argc, argv);
}
