// A decode run over a folder of 24-megapixel photos with one card photo in
// ten: the card-code form that reads every photo's barcode, as it ran before
// (each photo read in its turn with the old detector) against today's
// (the photos read ahead on every core with the new detector), and the
// library's plain full-size read of every photo, read ahead the same way.
// Every run works on a copy of the same folder. Today's read-ahead run is
// also set against its own serial run: the CPU time that reading ahead
// costs on top. Today's run must name the photos with
// every card code that the old one named them with; where it reads a card
// that the old one missed, the names after that card differ, and the bench
// says which cards.
//
// $PW_BENCH_RUN_PHOTOS sets the number of photos (default 500);
// $PW_BENCH_RUN_ONLY=new runs today's path alone (read ahead and serial). The photos
// are made from 50 card photos and 10 photos without a code, generated once
// into $PW_BENCH_RUN_CARDS (default: a folder below the system temp folder).
#include "core/CardCodes.h"
#include "core/Constants.h"
#include "reader/BarcodeDetector.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"
#include "LegacyBarcodeDetector.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kCards = 50;
constexpr int kPlain = 10;

testphotos::PhotoRecipe recipeFor(int i)
{
    testphotos::Rng random(0x2b7e15u + std::uint32_t(i) * 104729u);
    auto next = [&random] { return random.unit(); };
    testphotos::PhotoRecipe recipe;
    recipe.width = 6000;
    recipe.height = 4000;
    recipe.seed = std::uint32_t(i + 700);
    recipe.blurRadius = next() < 0.4 ? 1.0 + 1.5 * next() : 0.0;
    recipe.noise = next() < 0.5 ? 2.0 + 5.0 * next() : 0.0;
    recipe.quality = 88 + int(8 * next());
    if (i >= kCards)
        return recipe;
    testphotos::CardCode code;
    code.symbology = (i % 7 == 3) ? testphotos::Symbology::DataMatrix : testphotos::Symbology::QRCode;
    code.text = "S" + QByteArray::number(81000 + i);
    const double side = 160.0 + 1000.0 * next() * next();
    code.areaFraction = side * side / (6000.0 * 4000.0);
    code.centerX = 0.2 + 0.6 * next();
    code.centerY = 0.2 + 0.6 * next();
    code.rotationDegrees = (next() - 0.5) * 60.0;
    code.perspective = next() < 0.3 ? 0.2 * next() : 0.0;
    recipe.codes.push_back(code);
    return recipe;
}

QStringList modelPhotos()
{
    const QString folder = benchsupport::photoCacheFolder("PW_BENCH_RUN_CARDS", QStringLiteral("pw-bench-run-v1"));
    std::vector<QString> paths;
    QStringList list;
    for (int i = 0; i < kCards + kPlain; ++i) {
        paths.push_back(folder + QStringLiteral("/model-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        list << paths.back();
    }
    benchsupport::writeMissingPhotos(paths, &recipeFor);
    return list;
}

// A folder of `count` photos named DSC_0001.JPG ... in capture order, every
// tenth (from the first) a card photo; returns their paths.
QStringList makeRunFolder(const QString& folder, const QStringList& models, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString model = (i % 10 == 0) ? models.at((i / 10) % kCards) : models.at(kCards + (i % kPlain));
        const QString path = folder + QStringLiteral("/DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
        if (!QFile::copy(model, path))
            qFatal("cannot copy a photo");
        FileManager::setModificationDate(path, QDateTime::fromSecsSinceEpoch(1600000000 + 10 * qint64(i)));
        paths << path;
    }
    return paths;
}

using benchsupport::OutputToFile;

double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The process's CPU time in the kernel so far.
double systemSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

struct RunResult {
    double seconds = 0;
    double cpuSeconds = 0; // the process's CPU time, every thread
    double systemSeconds = 0; // the part of it spent in the kernel (page faults, reads)
    QStringList names;
    double peakRssMiB = 0;
    int reads = 0; // photos read (a photo read twice counts twice)
};

RunResult run(const QStringList& models, int count, const DetectBarcodesFunction& read, int inFlight)
{
    // Every read counted: a photo read twice shows as more reads than photos.
    std::atomic<int> reads{0};
    const DetectBarcodesFunction detect = [&](const QString& path) {
        ++reads;
        return read(path);
    };
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pw-bench-run-XXXXXX"));
    const QStringList paths = makeRunFolder(dir.path(), models, count);
    RunResult result;
    QElapsedTimer timer;
    {
        OutputToFile out(dir.filePath(QStringLiteral(".run.log")));
        const double cpu0 = cpuSeconds();
        const double system0 = systemSeconds();
        timer.start();
        ArrayExt::doAutoDecodeQRActionReadingBarcodes(paths, {}, {}, detect, inFlight);
        result.seconds = double(timer.nsecsElapsed()) / 1e9;
        result.cpuSeconds = cpuSeconds() - cpu0;
        result.systemSeconds = systemSeconds() - system0;
    }
    result.names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    result.reads = reads.load();
    result.peakRssMiB = benchsupport::peakRssMiB();
    return result;
}

// The card codes (of the model cards) that name at least one photo.
QStringList codesNamed(const QStringList& names)
{
    QStringList codes;
    for (int i = 0; i < kCards; ++i) {
        const QString code = QStringLiteral("S%1").arg(81000 + i);
        if (std::any_of(names.begin(), names.end(), [&code](const QString& n) { return n.contains(code); }))
            codes << code;
    }
    return codes;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir prefsDir;
    qputenv("PW_PREFERENCES_FILE", prefsDir.filePath(QStringLiteral("prefs.plist")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    UserDefaults& prefs = UserDefaults::standard();
    prefs.setInteger(cPrefOriginalNameFormatTag, 1);
    prefs.setBool(cPrefReverseAssignBarcode, false);

    const int count = qEnvironmentVariableIsSet("PW_BENCH_RUN_PHOTOS") ? qEnvironmentVariableIntValue("PW_BENCH_RUN_PHOTOS") : 500;
    const QStringList models = modelPhotos();
    std::printf("decode run over %d photos of 6000 x 4000, one card in ten; %d threads\n", count,
                QThread::idealThreadCount());
    std::fflush(stdout);

    const RunResult fresh = run(models, count, &BarcodeDetector::detectBarcodes, decodeAheadWidth());
    std::printf("new path, read ahead on %d threads: %8.1f s  (%.0f ms a photo; CPU %.0f ms a photo), peak RSS %.0f MiB\n",
                decodeAheadWidth(), fresh.seconds, 1000 * fresh.seconds / count, 1000 * fresh.cpuSeconds / count,
                fresh.peakRssMiB);
    std::fflush(stdout);
    const RunResult serialNew = run(models, count, &BarcodeDetector::detectBarcodes, 0);
    std::printf("new path, serial:                  %8.1f s  (%.0f ms a photo; CPU %.0f ms a photo)\n",
                serialNew.seconds, 1000 * serialNew.seconds / count, 1000 * serialNew.cpuSeconds / count);
    std::fflush(stdout);
    std::printf("read-ahead CPU against the serial path's: %.2fx (reads: %d read ahead, %d serial; "
                "in the kernel: %.0f and %.0f ms a photo)\n",
                fresh.cpuSeconds / serialNew.cpuSeconds, fresh.reads, serialNew.reads,
                1000 * fresh.systemSeconds / count, 1000 * serialNew.systemSeconds / count);
    std::fflush(stdout);
    if (qEnvironmentVariable("PW_BENCH_RUN_ONLY") == QStringLiteral("new"))
        return serialNew.names == fresh.names ? 0 : 1;
    const RunResult plain = run(models, count, &legacydetector::fullSizeRead, decodeAheadWidth());
    std::printf("full-size ZXing, read ahead on %d:  %8.1f s  (%.0f ms a photo; CPU %.0f ms a photo)\n",
                decodeAheadWidth(), plain.seconds, 1000 * plain.seconds / count, 1000 * plain.cpuSeconds / count);
    std::printf("new path against full-size ZXing: %.2fx the time, %.2fx the CPU\n", fresh.seconds / plain.seconds,
                fresh.cpuSeconds / plain.cpuSeconds);
    std::fflush(stdout);
    const RunResult old = run(models, count, [](const QString& p) { return legacydetector::detectBarcodes(p); }, 0);
    std::printf("old path, serial:                  %8.1f s  (%.0f ms a photo)\n", old.seconds,
                1000 * old.seconds / count);
    std::printf("speed-up against the old serial path: %.1fx\n", old.seconds / fresh.seconds);
    int coded = 0;
    for (const QString& name : fresh.names)
        coded += name.startsWith(QLatin1Char('S'));
    const QStringList freshCodes = codesNamed(fresh.names), oldCodes = codesNamed(old.names);
    QStringList lost, gained;
    for (const QString& code : oldCodes)
        if (!freshCodes.contains(code))
            lost << code;
    for (const QString& code : freshCodes)
        if (!oldCodes.contains(code))
            gained << code;
    std::printf("photos named with a code: %d of %d; same names as the old path: %s (serial new: %s)\n", coded, count,
                fresh.names == old.names ? "yes" : "no", serialNew.names == fresh.names ? "yes" : "NO");
    std::printf("card codes named by the old path only: %s; by the new path only: %s\n",
                lost.isEmpty() ? "none" : qPrintable(lost.join(QLatin1Char(' '))),
                gained.isEmpty() ? "none" : qPrintable(gained.join(QLatin1Char(' '))));
    QStringList plainOnly;
    for (const QString& code : codesNamed(plain.names))
        if (!freshCodes.contains(code))
            plainOnly << code;
    std::printf("card codes named by full-size ZXing only: %s\n",
                plainOnly.isEmpty() ? "none" : qPrintable(plainOnly.join(QLatin1Char(' '))));
    return lost.isEmpty() && serialNew.names == fresh.names ? 0 : 1;
}
