// Hard card photos: the detector against the library's plain full-size read
// of the same files, side by side in one run.
//
// Three sets of 24-megapixel photos, generated once into $PW_BENCH_HARD_CARDS
// (default: a folder below the system temp folder) and reused:
//   hard     32 QR cards 140 to 360 px a side, turned up to 35 degrees either
//            way, seen slightly at an angle, Gaussian blur up to 4 px, sensor
//            noise, JPEG quality 72 to 95, on textured backgrounds;
//   harder   the same with blur up to 6 px and sides of 200 to 600 px;
//   no code  16 photos of the same kinds of background without any code.
// For each set and each reader: the codes read, the false reads (a payload
// that is not the card's, or any barcode on a photo without one, an
// unreadable card among them), the cards taken as cards whose code cannot be
// read (a card photo reported as an unreadable code: still a card), the
// reads made by the second look only, and the median and 95th percentile of
// the wall time per photo.
#include "reader/BarcodeDetector.h"

#include "BenchSupport.h"
#include "LegacyBarcodeDetector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using testphotos::Background;
using testphotos::CardCode;
using testphotos::PhotoRecipe;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kCardsPerSet = 32;
constexpr int kPlainPhotos = 16;

struct SetSpec {
    const char* name;
    const char* file;
    int photos;
    bool withCode;
    double maxSigma;
    double minSide, maxSide;
};

const SetSpec kSets[] = {
    {"hard", "hard", kCardsPerSet, true, 4.0, 140, 360},
    {"harder", "harder", kCardsPerSet, true, 6.0, 200, 600},
    {"no code", "plain", kPlainPhotos, false, 4.0, 0, 0},
};

PhotoRecipe recipeFor(const SetSpec& set, int i)
{
    testphotos::Rng random(0x6a09e6u + std::uint32_t(i) * 2654435761u + std::uint32_t(set.maxSide) * 97u);
    auto next = [&random] { return random.unit(); };
    PhotoRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.seed = std::uint32_t(i + 300) + (set.withCode ? 0u : 1000u) + std::uint32_t(set.maxSide);
    static const Background kinds[] = {Background::CheckedCloth, Background::Text, Background::Weave,
                                       Background::Shapes};
    recipe.background = kinds[i % 4];
    // Out of focus more often than not (the focus was on the subject, not
    // the card): the blur's share of its maximum is the root of a uniform draw.
    recipe.blurSigma = set.maxSigma * std::sqrt(next());
    recipe.sensorNoise = 1.5 + 3.5 * next();
    recipe.quality = 72 + int(24 * next());
    if (!set.withCode)
        return recipe;
    CardCode code;
    code.text = (i % 3 == 0) ? "https://cards.example/s/H" + QByteArray::number(60000 + i)
                             : "H" + QByteArray::number(60000 + i);
    const double side = set.minSide + (set.maxSide - set.minSide) * next();
    code.areaFraction = side * side / (double(kWidth) * kHeight);
    code.centerX = 0.15 + 0.7 * next();
    code.centerY = 0.15 + 0.7 * next();
    code.rotationDegrees = (next() - 0.5) * 70.0;
    code.perspective = 0.15 * next();
    // Print from worn toner to black, or a card in the shade.
    code.inkLevel = int(100 * next());
    recipe.codes.push_back(code);
    return recipe;
}

struct Photo {
    QString path;
    QString text; // empty: no code
};

std::vector<std::vector<Photo>> preparePhotos()
{
    const QString folder = benchsupport::photoCacheFolder("PW_BENCH_HARD_CARDS", QStringLiteral("pw-bench-hard-v2"));
    std::vector<std::vector<Photo>> sets;
    for (const SetSpec& set : kSets) {
        std::vector<Photo> photos;
        std::vector<QString> paths;
        for (int i = 0; i < set.photos; ++i) {
            Photo p;
            p.path = folder + QStringLiteral("/%1-%2.jpg").arg(QString::fromLatin1(set.file)).arg(i, 3, 10, QLatin1Char('0'));
            const PhotoRecipe recipe = recipeFor(set, i);
            if (!recipe.codes.empty())
                p.text = QString::fromLatin1(recipe.codes.front().text);
            photos.push_back(p);
            paths.push_back(p.path);
        }
        benchsupport::writeMissingPhotos(paths, [&set](int i) { return recipeFor(set, i); });
        sets.push_back(std::move(photos));
    }
    return sets;
}

using Detect = std::function<std::optional<QList<DetectedBarcode>>(const QString&)>;

struct Score {
    int read = 0, falseReads = 0, onRetry = 0, unreadableCards = 0;
    std::vector<double> wall;
    std::vector<bool> readEach;
};

Score score(const std::vector<Photo>& photos, const Detect& detect)
{
    Score s;
    for (const Photo& photo : photos) {
        QElapsedTimer timer;
        timer.start();
        const auto found = detect(photo.path);
        s.wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        bool ok = false;
        if (found) {
            for (const DetectedBarcode& b : *found) {
                if (!photo.text.isEmpty() && b.payload == photo.text) {
                    ok = true;
                    s.onRetry += b.readOnRetry;
                } else if (!photo.text.isEmpty() && b.unreadable) {
                    ++s.unreadableCards;
                } else {
                    ++s.falseReads;
                    std::printf("  false read in %s: %s \"%s\"\n", qPrintable(QFileInfo(photo.path).fileName()),
                                qPrintable(b.symbology), qPrintable(b.payload.value_or(QStringLiteral("<binary>"))));
                }
            }
        }
        s.read += ok;
        s.readEach.push_back(ok);
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto sets = preparePhotos();
    std::printf("hard card photos, %d x %d; %d threads\n", kWidth, kHeight, QThread::idealThreadCount());
    std::printf("%-8s %-16s %9s %6s %10s %9s %22s\n", "set", "reader", "read", "false", "unreadable", "on retry",
                "wall med / p95 ms");
    int exitCode = 0;
    for (size_t k = 0; k < sets.size(); ++k) {
        const SetSpec& set = kSets[k];
        const Score plain = score(sets[k], &legacydetector::fullSizeRead);
        const Score ours = score(sets[k], &BarcodeDetector::detectBarcodes);
        for (const auto& [name, s] : {std::pair<const char*, const Score&>{"full-size ZXing", plain},
                                      std::pair<const char*, const Score&>{"Pebblewax", ours}}) {
            std::printf("%-8s %-16s %4d/%-4d %6d %10d %9d %10.0f / %-10.0f\n", set.name, name, s.read,
                        set.withCode ? set.photos : 0, s.falseReads, s.unreadableCards, s.onRetry,
                        benchsupport::percentile(s.wall, 0.5), benchsupport::percentile(s.wall, 0.95));
        }
        for (size_t i = 0; i < sets[k].size(); ++i)
            if (plain.readEach[i] && !ours.readEach[i])
                std::printf("  read by full-size ZXing only: %s\n", qPrintable(QFileInfo(sets[k][i].path).fileName()));
        size_t slowest = 0;
        for (size_t i = 0; i < ours.wall.size(); ++i)
            if (ours.wall[i] > ours.wall[slowest])
                slowest = i;
        if (!ours.wall.empty())
            std::printf("  slowest for Pebblewax: %s, %.0f ms (full-size ZXing %.0f ms)\n",
                        qPrintable(QFileInfo(sets[k][slowest].path).fileName()), ours.wall[slowest],
                        plain.wall[slowest]);
        std::printf("%-8s p95 ratio %.2f\n", set.name,
                    benchsupport::percentile(ours.wall, 0.95) / benchsupport::percentile(plain.wall, 0.95));
        std::fflush(stdout);
        if (ours.falseReads > 0 || ours.read < plain.read)
            exitCode = 1;
    }
    return exitCode;
}
