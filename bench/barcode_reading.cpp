// Barcode reading of large card photos: the reduced-scale-first pipeline
// against a full-resolution decode of the same files.
//
// A set of varied 6000 x 4000 card photos (code about 5 % of the frame;
// several symbologies; turned, seen at an angle, blurred, noisy) is generated
// once into $PW_BENCH_CARDS (default: a folder below the system temp folder)
// and reused. For every strategy the program prints the median time per
// photo, the share of photos read and the photos that full resolution reads
// but the strategy misses; the Google Benchmark entries time the same work.
#include "platform/BarcodeDetector.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

using testphotos::CardCode;
using testphotos::PhotoRecipe;
using testphotos::Symbology;

namespace {

constexpr int kPhotos = 60;
constexpr int kPlainPhotos = 10; // photos without any code, as most photos of a shoot
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Card {
    QString path;
    QString text;
};

std::vector<Card>& cards()
{
    static std::vector<Card> set;
    return set;
}

std::vector<QString>& plainPhotos()
{
    static std::vector<QString> set;
    return set;
}

PhotoRecipe specFor(int i)
{
    std::uint32_t s = 0x1234567u + std::uint32_t(i) * 7919u;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s & 0xffffff) / double(0x1000000);
    };
    PhotoRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.seed = std::uint32_t(i + 1);
    CardCode code;
    static const Symbology kinds[] = {Symbology::QRCode, Symbology::QRCode,     Symbology::QRCode,
                                      Symbology::QRCode, Symbology::DataMatrix, Symbology::Code128,
                                      Symbology::EAN13,  Symbology::QRCode};
    code.symbology = kinds[i % 8];
    switch (code.symbology) {
    case Symbology::EAN13: code.text = QByteArray("40063813339") + QByteArray::number(10 + i % 10).right(1); break;
    case Symbology::Code128: code.text = "SUBJ-" + QByteArray::number(1000 + i); break;
    case Symbology::DataMatrix: code.text = "DM" + QByteArray::number(50000 + i); break;
    default:
        code.text = (i % 3 == 0) ? "https://cards.example/s/P" + QByteArray::number(70000 + i)
                                 : "P" + QByteArray::number(70000 + i);
        break;
    }
    if (code.symbology == Symbology::EAN13) {
        // A valid check digit for the twelve digits.
        int sum = 0;
        for (int k = 0; k < 12; ++k)
            sum += (code.text[k] - '0') * (k % 2 ? 3 : 1);
        code.text = code.text.left(12) + QByteArray::number((10 - sum % 10) % 10);
    }
    code.areaFraction = 0.04 + 0.02 * next();
    code.centerX = 0.3 + 0.4 * next();
    code.centerY = 0.3 + 0.4 * next();
    const double r = next();
    // Matrix codes turn freely; a bar code can only be read along its bars, so
    // its card is held roughly level (or upside down, or sideways).
    const double tilt = (code.symbology == Symbology::Code128 || code.symbology == Symbology::EAN13) ? 24.0 : 70.0;
    code.rotationDegrees = (r < 0.15 ? 180.0 : r < 0.25 ? 90.0 : 0.0) + (next() - 0.5) * tilt;
    code.perspective = next() < 0.4 ? 0.3 * next() : 0.0;
    recipe.codes.push_back(code);
    recipe.blurRadius = next() < 0.5 ? 1.0 + 3.0 * next() : 0.0;
    recipe.noise = next() < 0.5 ? 2.0 + 6.0 * next() : 0.0;
    recipe.quality = 85 + int(10 * next());
    return recipe;
}

void prepareCards()
{
    const QString folder = benchsupport::photoCacheFolder("PW_BENCH_CARDS", QStringLiteral("pw-bench-cards-v2"));
    auto& set = cards();
    set.resize(kPhotos);
    for (int i = 0; i < kPhotos; ++i) {
        set[size_t(i)].path = folder + QStringLiteral("/card-%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        set[size_t(i)].text = QString::fromLatin1(specFor(i).codes.front().text);
    }
    auto& plain = plainPhotos();
    for (int i = 0; i < kPlainPhotos; ++i)
        plain.push_back(folder + QStringLiteral("/plain-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    std::vector<QString> all;
    for (const auto& card : set)
        all.push_back(card.path);
    all.insert(all.end(), plain.begin(), plain.end());
    benchsupport::writeMissingPhotos(all, [](int i) {
        PhotoRecipe recipe = specFor(i);
        if (i >= kPhotos)
            recipe.codes.clear();
        return recipe;
    });
}

struct Strategy {
    const char* name;
    BarcodeDetector::ScalePlan plan;
};

BarcodeDetector::ScalePlan plan(QList<int> denominators, int minLongSide = 400)
{
    BarcodeDetector::ScalePlan p;
    p.reducedDenominators = std::move(denominators);
    p.minReducedLongSide = minLongSide;
    return p;
}

std::vector<Strategy> strategies()
{
    return {
        {"full resolution", plan({})},
        {"default plan", BarcodeDetector::defaultPlan()},
        {"1/2 then full", plan({2})},
        {"1/4 then full", plan({4})},
        {"1/8 then full", plan({8})},
        {"1/8, 1/4 then full", plan({8, 4})},
    };
}

bool readsCard(const std::optional<QList<DetectedBarcode>>& found, const QString& text)
{
    if (!found)
        return false;
    return std::any_of(found->begin(), found->end(), [&](const DetectedBarcode& b) { return b.payload == text; });
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printSummary()
{
    const auto& set = cards();
    std::vector<bool> fullRead(set.size(), false);
    std::printf("\n%-22s %12s %12s %10s %6s %16s\n", "strategy", "median ms", "mean ms", "read", "lost",
                "no-code median");
    for (const Strategy& s : strategies()) {
        std::vector<double> times;
        int read = 0, lost = 0;
        for (size_t i = 0; i < set.size(); ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto found = BarcodeDetector::detectBarcodes(set[i].path, s.plan);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            const bool ok = readsCard(found, set[i].text);
            if (s.plan.reducedDenominators.isEmpty()) {
                fullRead[i] = ok;
                if (!ok) {
                    const PhotoRecipe recipe = specFor(int(i));
                    const CardCode& c = recipe.codes.front();
                    std::printf("  not read at full resolution: %s (%s, %.1f%% of the frame, %.0f deg, "
                                "perspective %.2f, blur %.1f, noise %.1f)\n",
                                qPrintable(QFileInfo(set[i].path).fileName()),
                                qPrintable(testphotos::symbologyName(c.symbology)), c.areaFraction * 100,
                                c.rotationDegrees, c.perspective, recipe.blurRadius, recipe.noise);
                }
            }
            read += ok;
            if (fullRead[i] && !ok)
                ++lost;
        }
        double mean = 0;
        for (double t : times)
            mean += t;
        mean /= double(times.size());
        std::vector<double> plainTimes;
        for (const QString& path : plainPhotos()) {
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(BarcodeDetector::detectBarcodes(path, s.plan));
            plainTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("%-22s %12.1f %12.1f %5d/%-4zu %6d %16.1f\n", s.name, median(times), mean, read, set.size(), lost,
                    median(plainTimes));
    }
    std::printf("\n");
    std::fflush(stdout);
}

void runStrategy(benchmark::State& state, const BarcodeDetector::ScalePlan& plan)
{
    const auto& set = cards();
    size_t i = 0;
    int read = 0, total = 0;
    for (auto _ : state) {
        const Card& card = set[i++ % set.size()];
        const auto found = BarcodeDetector::detectBarcodes(card.path, plan);
        read += readsCard(found, card.text);
        ++total;
        benchmark::DoNotOptimize(found);
    }
    state.counters["read_share"] = total ? double(read) / total : 0.0;
}

void BM_ReducedScaleFirst(benchmark::State& state)
{
    runStrategy(state, BarcodeDetector::defaultPlan());
}

void BM_FullResolution(benchmark::State& state)
{
    BarcodeDetector::ScalePlan full;
    full.reducedDenominators.clear();
    runStrategy(state, full);
}

BENCHMARK(BM_ReducedScaleFirst)->Unit(benchmark::kMillisecond)->Iterations(kPhotos);
BENCHMARK(BM_FullResolution)->Unit(benchmark::kMillisecond)->Iterations(kPhotos);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    prepareCards();
    printSummary();
    return benchsupport::runBenchmarks(argc, argv);
}
