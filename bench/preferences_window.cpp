// The preferences window: time to make it (every control bound to its key and
// showing the stored value) and show it, and time for a key written by
// another component to show in the window's bound controls.
//
//   BM_OpenPreferencesWindow  make, show and lay out the window, then close it
//   BM_KeyChangeReachesWindow one preference write -> its control updated
#include "app/PreferencesViewController.h"
#include "core/Constants.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>

namespace {

void drainMainQueue()
{
    bool done = false;
    DispatchQueue::main()->async([&done] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_OpenPreferencesWindow(benchmark::State& state)
{
    for (auto _ : state) {
        auto* window = new PreferencesViewController;
        window->show();
        drainMainQueue();
        delete window;
    }
}
BENCHMARK(BM_OpenPreferencesWindow)->Unit(benchmark::kMillisecond);

void BM_KeyChangeReachesWindow(benchmark::State& state)
{
    PreferencesViewController window;
    window.show();
    drainMainQueue();
    auto* box = window.findChild<QCheckBox*>(PrefKey::prefKeepLastQRCodeFile);
    bool on = false;
    for (auto _ : state) {
        on = !on;
        UserDefaults::standard().setBool(PrefKey::prefKeepLastQRCodeFile, on);
        drainMainQueue();
        if (box->isChecked() != on)
            state.SkipWithError("the check box did not follow the key");
    }
}
BENCHMARK(BM_KeyChangeReachesWindow)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Private preferences, Trash and folders: the benchmark never touches the user's.
    const benchsupport::PrivateHome home;
    QApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
