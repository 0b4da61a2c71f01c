// Costs of the dispatch queues and the notification centre.
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>

namespace {

// Blocks queued on a serial queue, then one sync() that waits for all of them.
void BM_SerialAsyncThroughput(benchmark::State& state)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("bench.serial"));
    const int n = static_cast<int>(state.range(0));
    long counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            q->async([&counter] { ++counter; });
        q->sync([] {});
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SerialAsyncThroughput)->Arg(1000);

// sync() onto an idle serial queue: runs on the calling thread.
void BM_SerialSyncIdle(benchmark::State& state)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("bench.sync"));
    long counter = 0;
    for (auto _ : state)
        q->sync([&counter] { ++counter; });
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SerialSyncIdle);

// A round trip to the main queue from a background queue, the main thread
// running its event loop.
void BM_MainQueueRoundTrip(benchmark::State& state)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("bench.main"));
    for (auto _ : state) {
        std::atomic<bool> done{false};
        q->async([&] { DispatchQueue::main()->sync([&] { done = true; }); });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_MainQueueRoundTrip);

// Group of blocks on the default global queue.
void BM_GlobalGroup(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::atomic<long> counter{0};
    for (auto _ : state) {
        DispatchGroup g;
        for (int i = 0; i < n; ++i)
            g.async(DispatchQueue::global(), [&counter] { ++counter; });
        g.wait();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GlobalGroup)->Arg(1000);

// A post delivered to ten observers.
void BM_NotificationPost(benchmark::State& state)
{
    NotificationCenter center;
    long counter = 0;
    for (int i = 0; i < 10; ++i)
        center.addObserver(QStringLiteral("bench"), [&counter](const Notification&) { ++counter; });
    const QVariantMap info{{QStringLiteral("command"), QStringLiteral("refresh")}};
    for (auto _ : state)
        center.post(QStringLiteral("bench"), info);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_NotificationPost);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
