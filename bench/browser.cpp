// The photo browser on a folder of 10,000 photos (1,000 sections of ten):
// time to build the section model, time from a refresh to the first screen of
// cells drawn and to that screen's thumbnails, and the process's peak memory
// after scrolling through the whole grid.
//
//   BM_BuildSectionModel     scan, sort and sections of the folder
//   BM_RefreshToFirstScreen  refresh -> first paint of the grid (counter
//                            thumbs_ms: -> every thumbnail on screen shown)
//   BM_ScrollThroughGrid     page by page to the end, each page's thumbnails
//                            waited for; peak RSS afterwards
//
// The photos are real JPEGs with an embedded thumbnail, as cameras write them,
// made once per program run in a private temporary folder.
#include "browser/ImageDirectoryLoader.h"
#include "browser/WindowController.h"
#include "core/Constants.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPhotos = 10000;
constexpr int kPerSection = 10;
constexpr int kDistinctPictures = 24;

struct Folder {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/pw-bench-browser-XXXXXX")};

    Folder()
    {
        std::vector<QByteArray> pictures;
        for (int p = 0; p < kDistinctPictures; ++p) {
            testphotos::PhotoRecipe look;
            look.width = 640;
            look.height = 480;
            look.seed = static_cast<std::uint32_t>(p + 1);
            look.quality = 80;
            look.embedThumbnail = true;
            pictures.push_back(benchsupport::photoBytes(look));
        }
        for (int i = 0; i < kPhotos; ++i) {
            const QString name = QStringLiteral("C%1_DSC_%2.JPG")
                                     .arg(i / kPerSection, 4, 10, QLatin1Char('0'))
                                     .arg(i + 1, 5, 10, QLatin1Char('0'));
            QFile out(dir.filePath(name));
            out.open(QIODevice::WriteOnly);
            out.write(pictures[static_cast<size_t>(i % kDistinctPictures)]);
            out.close();
            FileManager::setModificationDate(dir.filePath(name), QDateTime::fromSecsSinceEpoch(1600000000 + i));
        }
    }
};

Folder& folder()
{
    static Folder f;
    return f;
}

// The log lines go to a file, as in the application, not to the report.
struct LogToFile {
    int savedErr = ::dup(2);
    LogToFile()
    {
        std::fflush(stderr);
        const QByteArray path = folder().dir.filePath(QStringLiteral("run.log")).toLocal8Bit();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~LogToFile()
    {
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);
    }
};

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void setPrefs()
{
    UserDefaults& prefs = UserDefaults::standard();
    prefs.registerFactoryDefaults();
    prefs.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    prefs.setBool(PrefKey::prefEnableHotFolderMode, false);
}

void BM_BuildSectionModel(benchmark::State& state)
{
    setPrefs();
    LogToFile log;
    for (auto _ : state) {
        ImageDirectoryLoader loader;
        loader.loadDataForFolderWithUrl(folder().dir.path());
        if (loader.numberOfItems() != kPhotos || loader.numberOfSections() != kPhotos / kPerSection)
            state.SkipWithError("the model does not hold the folder");
    }
    state.counters["photos"] = kPhotos;
    state.counters["peak_rss_MiB"] = benchsupport::peakRssMiB();
}
BENCHMARK(BM_BuildSectionModel)->Unit(benchmark::kMillisecond)->Iterations(5);

// A shown main window whose start-up has run.
struct Window {
    WindowController controller;
    ViewController* vc = nullptr;
    Window()
    {
        controller.window()->resize(1400, 1000);
        controller.showWindow();
        vc = controller.contentViewController();
        bool refreshed = false;
        auto c = QObject::connect(vc, &ViewController::refreshed, [&] { refreshed = true; });
        pumpUntil([&] { return refreshed; });
        QObject::disconnect(c);
        vc->pathtophotos = folder().dir.path();
    }
};

void BM_RefreshToFirstScreen(benchmark::State& state)
{
    setPrefs();
    LogToFile log;
    Window w;
    PhotoGridView* grid = w.vc->collectionView;
    double thumbsTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Start each run cold: no cached thumbnails, the grid at the top.
        grid->thumbnailLoader().clear();
        grid->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        bool refreshed = false;
        bool paintedAfter = false;
        auto c1 = QObject::connect(w.vc, &ViewController::refreshed, [&] { refreshed = true; });
        auto c2 = QObject::connect(grid, &PhotoGridView::painted, [&] { paintedAfter = paintedAfter || refreshed; });
        QElapsedTimer clock;
        state.ResumeTiming();
        clock.start();
        w.vc->refreshAllSections();
        if (!pumpUntil([&] { return paintedAfter; }))
            state.SkipWithError("no paint after the refresh");
        state.PauseTiming();
        if (!pumpUntil([&] { return grid->visibleThumbnailsComplete(); }))
            state.SkipWithError("thumbnails did not arrive");
        thumbsTotal += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        state.ResumeTiming();
    }
    state.counters["cells_on_screen"] = grid->indexPathsForVisibleItems().size();
    state.counters["thumbs_ms"] = thumbsTotal / static_cast<double>(state.iterations());
    state.counters["peak_rss_MiB"] = benchsupport::peakRssMiB();
}
BENCHMARK(BM_RefreshToFirstScreen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScrollThroughGrid(benchmark::State& state)
{
    setPrefs();
    LogToFile log;
    Window w;
    PhotoGridView* grid = w.vc->collectionView;
    bool refreshed = false;
    auto c = QObject::connect(w.vc, &ViewController::refreshed, [&] { refreshed = true; });
    w.vc->refreshAllSections();
    pumpUntil([&] { return refreshed; });
    QObject::disconnect(c);
    int pages = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        QScrollBar* bar = grid->verticalScrollBar();
        bar->setValue(0);
        pages = 0;
        while (true) {
            pumpUntil([&] { return grid->visibleThumbnailsComplete(); });
            ++pages;
            if (bar->value() >= bar->maximum())
                break;
            bar->setValue(bar->value() + bar->pageStep());
        }
    }
    state.counters["pages"] = pages;
    state.counters["per_page_ms"] = static_cast<double>(clock.elapsed()) / std::max(1, pages);
    state.counters["peak_rss_MiB"] = benchsupport::peakRssMiB();
}
BENCHMARK(BM_ScrollThroughGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

// One full repaint of the grid with its thumbnails, at the smallest zoom (the
// most cells on screen): what every scroll step costs.
void BM_RepaintScreenAtSmallestZoom(benchmark::State& state)
{
    setPrefs();
    LogToFile log;
    Window w;
    PhotoGridView* grid = w.vc->collectionView;
    w.vc->itemScaleFactor = cMinScaleFactor;
    bool refreshed = false;
    auto c = QObject::connect(w.vc, &ViewController::refreshed, [&] { refreshed = true; });
    w.vc->refreshAllSections();
    pumpUntil([&] { return refreshed; });
    QObject::disconnect(c);
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
    pumpUntil([&] { return grid->visibleThumbnailsComplete(); });
    for (auto _ : state)
        grid->viewport()->repaint();
    state.counters["cells_on_screen"] = grid->indexPathsForVisibleItems().size();
}
BENCHMARK(BM_RepaintScreenAtSmallestZoom)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Private preferences, Trash and folders: the benchmark never touches the user's.
    const benchsupport::PrivateHome home;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const double beforeFolder = benchsupport::peakRssMiB();
    QElapsedTimer clock;
    clock.start();
    folder();
    std::fprintf(stderr, "wrote %d photos in %.1f s; peak RSS %.1f MiB before the folder, %.1f MiB after\n", kPhotos,
                 static_cast<double>(clock.elapsed()) / 1000.0, beforeFolder, benchsupport::peakRssMiB());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
