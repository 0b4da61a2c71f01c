// Barcode reading of 24-megapixel photos: the detector of today against the
// one before it (Qt decode, reduced passes, then everything again at full
// size) and against a plain full-size read of the same files.
//
// The set, generated once into $PW_BENCH_CARDS (default: a folder below the
// system temp folder) and reused: 48 varied 6000 x 4000 card photos whose
// code is 140 to 1,200 px a side (QR mostly, Data Matrix, Aztec, PDF417,
// Code 128, EAN-13, Code 39; turned, seen at an angle, blurred, noisy, some
// printed in low contrast) and 10 photos without a code. The summary prints,
// for each path, the median and 95th percentile per photo (wall time, and
// the process's CPU time) of card photos and of photos without a code, the
// codes read and the false reads (a payload that is not the card's, or any
// barcode on a photo without one). The Google Benchmark entries time the
// same work photo by photo.
#include "reader/BarcodeDetector.h"

#include "BenchSupport.h"
#include "LegacyBarcodeDetector.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using testphotos::CardCode;
using testphotos::PhotoRecipe;
using testphotos::Symbology;

namespace {

constexpr int kCards = 48;
constexpr int kPlainPhotos = 10;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Photo {
    QString path;
    QString text; // empty: no code
};

std::vector<Photo>& photos()
{
    static std::vector<Photo> set;
    return set;
}

bool isLinear(Symbology s)
{
    return s == Symbology::Code128 || s == Symbology::EAN13 || s == Symbology::Code39;
}

PhotoRecipe recipeFor(int i)
{
    testphotos::Rng random(0x51ed27u + std::uint32_t(i) * 7919u);
    auto next = [&random] { return random.unit(); };
    PhotoRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.seed = std::uint32_t(i + 101);
    recipe.blurRadius = next() < 0.5 ? 1.0 + 2.5 * next() : 0.0;
    recipe.noise = next() < 0.5 ? 2.0 + 6.0 * next() : 0.0;
    recipe.quality = 85 + int(10 * next());
    if (i >= kCards)
        return recipe;

    CardCode code;
    static const Symbology kinds[] = {Symbology::QRCode,  Symbology::QRCode,     Symbology::DataMatrix,
                                      Symbology::QRCode,  Symbology::Code128,    Symbology::QRCode,
                                      Symbology::Aztec,   Symbology::EAN13,      Symbology::QRCode,
                                      Symbology::PDF417,  Symbology::QRCode,     Symbology::Code39};
    code.symbology = kinds[i % 12];
    switch (code.symbology) {
    case Symbology::EAN13: {
        code.text = QByteArray("400638133") + QByteArray::number(100 + i % 900);
        int sum = 0;
        for (int k = 0; k < 12; ++k)
            sum += (code.text[k] - '0') * (k % 2 ? 3 : 1);
        code.text += QByteArray::number((10 - sum % 10) % 10);
        break;
    }
    case Symbology::Code128: code.text = "SUBJ-" + QByteArray::number(1000 + i); break;
    case Symbology::Code39: code.text = "C" + QByteArray::number(4000 + i); break;
    case Symbology::DataMatrix: code.text = "DM" + QByteArray::number(50000 + i); break;
    default:
        code.text = (i % 3 == 0) ? "https://cards.example/s/P" + QByteArray::number(70000 + i)
                                 : "P" + QByteArray::number(70000 + i);
        break;
    }
    // The code's side (its width for bar codes): 140 to 1,200 px, small ones
    // more often, as on cards photographed from a distance.
    const double u = next();
    const double side = 140.0 + (1200.0 - 140.0) * u * u;
    const double aspect = isLinear(code.symbology) ? code.linearAspect : 1.0;
    code.areaFraction = side * side * aspect / (double(kWidth) * kHeight);
    code.centerX = 0.1 + 0.8 * next();
    code.centerY = 0.1 + 0.8 * next();
    const double r = next();
    // Matrix codes turn freely; a bar code is held roughly level (or upside
    // down, or sideways).
    const double tilt = isLinear(code.symbology) ? 16.0 : 80.0;
    code.rotationDegrees = (r < 0.15 ? 180.0 : r < 0.25 ? 90.0 : 0.0) + (next() - 0.5) * tilt;
    code.perspective = next() < 0.4 ? 0.3 * next() : 0.0;
    code.inkLevel = next() < 0.2 ? 90 + int(60 * next()) : 0;
    recipe.codes.push_back(code);
    return recipe;
}

void preparePhotos()
{
    const QString folder = benchsupport::photoCacheFolder("PW_BENCH_CARDS", QStringLiteral("pw-bench-cards-v3"));
    auto& set = photos();
    std::vector<QString> paths;
    for (int i = 0; i < kCards + kPlainPhotos; ++i) {
        const PhotoRecipe recipe = recipeFor(i);
        Photo p;
        p.path = folder + (i < kCards ? QStringLiteral("/card-%1.jpg") : QStringLiteral("/plain-%1.jpg")).arg(i, 3, 10, QLatin1Char('0'));
        if (!recipe.codes.empty())
            p.text = QString::fromLatin1(recipe.codes.front().text);
        set.push_back(p);
        paths.push_back(p.path);
    }
    benchsupport::writeMissingPhotos(paths, &recipeFor);
}

using Detect = std::function<std::optional<QList<DetectedBarcode>>(const QString&)>;

struct Path {
    const char* name;
    Detect detect;
    bool reference = false; // the plain full-size read that the others must not fall below
};

std::vector<Path> paths()
{
    return {
        {"full-size read", &legacydetector::fullSizeRead, true},
        {"old path", [](const QString& p) { return legacydetector::detectBarcodes(p); }},
        {"new path", &BarcodeDetector::detectBarcodes},
    };
}

using benchsupport::percentile;

void printSummary()
{
    std::printf("\n%d card photos, %d without a code, %d x %d; %d threads\n", kCards, kPlainPhotos, kWidth, kHeight,
                QThread::idealThreadCount());
    std::printf("%-15s %24s %24s %24s %7s %6s\n", "", "card wall med / p95 ms", "no-code wall med / p95", "no-code cpu med / p95",
                "read", "false");
    std::vector<bool> fullRead(photos().size(), false);
    for (const Path& path : paths()) {
        std::vector<double> cardWall, plainWall, plainCpu;
        int read = 0, falseReads = 0, lost = 0;
        for (size_t i = 0; i < photos().size(); ++i) {
            const Photo& photo = photos()[i];
            QElapsedTimer timer;
            const double cpu0 = benchsupport::processCpuMs();
            timer.start();
            const auto found = path.detect(photo.path);
            const double wall = double(timer.nsecsElapsed()) / 1e6;
            const double cpu = benchsupport::processCpuMs() - cpu0;
            bool ok = false;
            if (found) {
                for (const DetectedBarcode& b : *found) {
                    if (!photo.text.isEmpty() && b.payload == photo.text)
                        ok = true;
                    else
                        ++falseReads;
                }
            }
            if (photo.text.isEmpty()) {
                plainWall.push_back(wall);
                plainCpu.push_back(cpu);
                continue;
            }
            cardWall.push_back(wall);
            read += ok;
            if (path.reference)
                fullRead[i] = ok;
            if (fullRead[i] && !ok)
                ++lost;
            if (!ok) {
                const PhotoRecipe recipe = recipeFor(int(i));
                const CardCode& c = recipe.codes.front();
                std::printf("  %s misses %s (%s, %.0f px, %.0f deg, perspective %.2f, ink %d, blur %.1f, noise %.1f)\n",
                            path.name, qPrintable(QFileInfo(photo.path).fileName()),
                            qPrintable(testphotos::symbologyName(c.symbology)),
                            std::sqrt(c.areaFraction * kWidth * kHeight
                                      / (isLinear(c.symbology) ? c.linearAspect : 1.0)),
                            c.rotationDegrees, c.perspective, c.inkLevel, recipe.blurRadius, recipe.noise);
            }
        }
        std::printf("%-15s %11.1f / %-10.1f %11.1f / %-10.1f %11.1f / %-10.1f %3d/%-3d %6d   (lost against full-size read: %d)\n",
                    path.name, percentile(cardWall, 0.5), percentile(cardWall, 0.95), percentile(plainWall, 0.5),
                    percentile(plainWall, 0.95), percentile(plainCpu, 0.5), percentile(plainCpu, 0.95), read, kCards,
                    falseReads, lost);
        std::fflush(stdout);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// What the look for anything code-like sees: the densest windows of edge
// blocks, photo by photo, against the share that counts as code-like.
void printLooks()
{
    double plainMax = 0, cardMin = 1;
    int plainCodeLike = 0, plainSoftSquare = 0, cardsNotCodeLike = 0;
    for (size_t i = 0; i < photos().size(); ++i) {
        const Photo& photo = photos()[i];
        const auto look = BarcodeDetector::lookForCodes(photo.path);
        if (!look)
            continue;
        const double densest = look->densest;
        if (photo.text.isEmpty()) {
            plainMax = std::max(plainMax, densest);
            plainCodeLike += look->codeLike;
            plainSoftSquare += look->softSquare;
        } else {
            cardMin = std::min(cardMin, densest);
            cardsNotCodeLike += !look->codeLike;
        }
        if (qEnvironmentVariableIsSet("PW_BENCH_LOOKS")) {
            const auto quick = BarcodeDetector::detectBarcodesAtScale(photo.path, 8);
            std::printf("  look %-14s densest %.2f %-9s %s\n", qPrintable(QFileInfo(photo.path).fileName()),
                        look->densest, look->codeLike ? "code-like" : "",
                        quick && !quick->isEmpty() ? "(read at 1/8)" : "");
        }
    }
    std::printf("look for codes: photos without a code seen as code-like %d/%d (densest %.2f), with a soft "
                "code-like square %d/%d; card photos not code-like %d/%d (least dense %.2f)\n\n",
                plainCodeLike, kPlainPhotos, plainMax, plainSoftSquare, kPlainPhotos, cardsNotCodeLike, kCards, cardMin);
    std::fflush(stdout);
}

void runPath(benchmark::State& state, const Detect& detect, bool withCode)
{
    std::vector<const Photo*> set;
    for (const Photo& p : photos())
        if (p.text.isEmpty() != withCode)
            set.push_back(&p);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(detect(set[i++ % set.size()]->path));
}

void BM_NewPath_NoCode(benchmark::State& state) { runPath(state, &BarcodeDetector::detectBarcodes, false); }
void BM_NewPath_Cards(benchmark::State& state) { runPath(state, &BarcodeDetector::detectBarcodes, true); }
void BM_OldPath_NoCode(benchmark::State& state)
{
    runPath(state, [](const QString& p) { return legacydetector::detectBarcodes(p); }, false);
}
void BM_OldPath_Cards(benchmark::State& state)
{
    runPath(state, [](const QString& p) { return legacydetector::detectBarcodes(p); }, true);
}
void BM_FullSizeRead_NoCode(benchmark::State& state) { runPath(state, &legacydetector::fullSizeRead, false); }

BENCHMARK(BM_NewPath_NoCode)->Unit(benchmark::kMillisecond)->Iterations(kPlainPhotos)->UseRealTime();
BENCHMARK(BM_NewPath_Cards)->Unit(benchmark::kMillisecond)->Iterations(kCards)->UseRealTime();
BENCHMARK(BM_OldPath_NoCode)->Unit(benchmark::kMillisecond)->Iterations(kPlainPhotos)->UseRealTime();
BENCHMARK(BM_OldPath_Cards)->Unit(benchmark::kMillisecond)->Iterations(kCards)->UseRealTime();
BENCHMARK(BM_FullSizeRead_NoCode)->Unit(benchmark::kMillisecond)->Iterations(kPlainPhotos)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    preparePhotos();
    if (!qEnvironmentVariableIsSet("PW_BENCH_NO_SUMMARY")) {
        printLooks();
        printSummary();
    }
    return benchsupport::runBenchmarks(argc, argv);
}
