// The reassign sheet with camera-sized photos (6000 x 4000 JPEGs, about 24
// megapixels):
//
//   BM_ShowPhoto/<w>/<h>     a photo decoded for a photo view of w x h pixels
//   BM_FullDecode            the same photo decoded at full size, for comparison
//   BM_StepToNextPhoto       Return in the code field -> the next photo drawn
//                            (includes the step's fixed 100 ms pause)
//   BM_RenameSelection/<n>   Reassign on n selected photos -> the sheet closed
//                            and every photo renamed
//
// The photos are made once per program run in a private temporary folder.
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reassign/Loudspeaker.h"
#include "reassign/ReassignImageView.h"
#include "reassign/ReassignViewController.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Stands in for the real speaker for the whole program: it claims that it can play every sound,
// reports each play as started and never calls the function handed to play(). Code that waits for
// that call would wait in vain here.
class SilentLoudspeaker : public Loudspeaker {
public:
    bool canPlay(const QString&) override { return true; }
    bool play(const QString&, std::function<void(bool)>) override { return true; }
    void beep() override {}
};

// Eight files with the same bytes, DSC_0001.JPG to DSC_0008.JPG: the photo is encoded once and
// written eight times. The folder is deleted together with this object, so the paths hold only
// while it lives.
struct BigPhotos {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/pw-bench-reassign-XXXXXX")};
    QStringList paths;

    BigPhotos()
    {
        testphotos::PhotoRecipe look;
        look.width = 6000;
        look.height = 4000;
        look.quality = 88;
        look.seed = 7;
        const QByteArray bytes = benchsupport::photoBytes(look);
        for (int i = 0; i < 8; ++i) {
            const QString path = dir.filePath(QStringLiteral("DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')));
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                qFatal("cannot write a photo");
            paths << path;
        }
    }
};

// Built on the first call. The benchmarks make that call ahead of their timed loops, so encoding
// and writing the photos is never part of a measurement.
BigPhotos& bigPhotos()
{
    static BigPhotos photos;
    return photos;
}

// Runs the event loop of the calling thread until done() holds, and returns false once ms
// milliseconds have passed. The condition is tested before any event is handled, so one that
// already holds returns at once.
bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_ShowPhoto(benchmark::State& state)
{
    const QString path = bigPhotos().paths.front();
    const QSize target(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const QImage image = ReassignImageView::decodeForDisplay(path, target);
        if (image.isNull())
            state.SkipWithError("no image");
        benchmark::DoNotOptimize(image.constBits());
    }
}
// The second size doubles both sides of the first, so it asks for four times as many pixels from
// the same photo.
BENCHMARK(BM_ShowPhoto)->Args({870, 500})->Args({1740, 1000})->Unit(benchmark::kMillisecond);

void BM_FullDecode(benchmark::State& state)
{
    const QString path = bigPhotos().paths.front();
    for (auto _ : state) {
        QImageReader reader(path);
        // Zero lifts Qt's limit on the memory for one image. At four bytes a pixel, 6000 x 4000
        // needs 96,000,000 bytes.
        reader.setAllocationLimit(0);
        const QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

void BM_StepToNextPhoto(benchmark::State& state)
{
    QWidget parent;
    parent.resize(1200, 900);
    parent.show();
    auto* sheet = new ReassignViewController(&parent);
    sheet->show();
    NotificationCenter::defaultCenter().post(CommandName::myReassignId,
                                             QVariantMap{{CommandKey::urlstochange, bigPhotos().paths}});
    ReassignImageView* view = sheet->ibNSImageView;
    // The first photo is awaited here, so its decoding stays out of the first timed step.
    waitFor([view] { return view->hasImage(); });
    int steps = 0;
    for (auto _ : state) {
        // The last photo has no next one: with eight paths this holds at index 7. The way back to
        // the first photo runs with the clock stopped.
        if (sheet->curindex() + 1 >= bigPhotos().paths.size()) {
            state.PauseTiming();
            sheet->doGoToBeginning();
            waitFor([view] { return view->hasImage() && view->imagePath() == bigPhotos().paths.front(); });
            state.ResumeTiming();
        }
        const QString next = bigPhotos().paths.at(sheet->curindex() + 1);
        const int before = steps;
        // The connection is made anew for each step and cut at the end of it. Left in place, the
        // connections would add up and one signal would raise the counter several times.
        auto c = QObject::connect(sheet, &ReassignViewController::stepFinished, [&steps] { ++steps; });
        sheet->ibNSTextField->setText(QStringLiteral("512"));
        sheet->doTextFieldAction();
        // The signal alone does not end the step; the view must also hold the image of the
        // expected path.
        waitFor([&] { return steps > before && view->imagePath() == next && view->hasImage(); });
        QObject::disconnect(c);
    }
    delete sheet;
}
BENCHMARK(BM_StepToNextPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenameSelection(benchmark::State& state)
{
    const int n = int(state.range(0));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pw-bench-rename-XXXXXX"));
    QStringList photos;
    for (int i = 0; i < n; ++i) {
        const QString path = dir.filePath(QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        photos << path;
    }
    QWidget parent;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gives a new code, so every photo is renamed again.
        const QString code = QStringLiteral("C%1").arg(++round);
        auto* sheet = new ReassignViewController(&parent);
        sheet->show();
        NotificationCenter::defaultCenter().post(CommandName::myReassignId,
                                                 QVariantMap{{CommandKey::urlstochange, photos}});
        UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, code);
        sheet->ibNSTextField->setText(code);
        bool renamed = false;
        // Connected before doReassign(), so the signal cannot be missed even if it comes during
        // that call.
        QObject::connect(sheet, &ReassignViewController::renamed, [&renamed] { renamed = true; });
        state.ResumeTiming();
        sheet->doReassign();
        waitFor([&renamed] { return renamed; });
        state.PauseTiming();
        // Carries out pending deleteLater() calls while the clock is stopped, so they do not fall
        // into the next timed part.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList next;
        // Works out the names for the next round. The last two parts between underscores are kept,
        // so the old code drops out: C1_DSC_0003.JPG becomes C2_DSC_0003.JPG, and the first
        // DSC_0003.JPG becomes C1_DSC_0003.JPG.
        for (const QString& p : photos)
            next << QFileInfo(p).absolutePath() + QLatin1Char('/') + code + QLatin1Char('_') +
                        QFileInfo(p).fileName().section(QLatin1Char('_'), -2);
        photos = next;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RenameSelection)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when the QApplication is built, so this has to come first. A platform
    // already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pw-bench-home-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    UserDefaults::standard().setInteger(PrefKey::prefRadioSet1SelectedTag, 200);
    Loudspeaker::setCurrent(std::make_shared<SilentLoudspeaker>());
    return benchsupport::runBenchmarks(argc, argv);
}
