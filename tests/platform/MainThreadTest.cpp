#include "platform/MainThread.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Posts a marker block behind everything queued so far and waits for it, so
// every earlier main-queue block has had its turn.
bool drainMainQueue(double afterSeconds = 0.0)
{
    auto drained = std::make_shared<std::atomic<bool>>(false);
    if (afterSeconds > 0.0)
        DispatchQueue::main()->asyncAfter(afterSeconds, [drained] { *drained = true; });
    else
        DispatchQueue::main()->async([drained] { *drained = true; });
    return testutil::waitUntil([&] { return drained->load(); }, 30000);
}

} // namespace

// Posted from the main thread and from a worker, with and without a delay:
// the block runs on the main thread while its receiver lives.
TEST(OnMainQueue, RunsOnTheMainThreadWhileTheReceiverLives)
{
    struct Case {
        const char* name;
        bool fromWorker;
        double delay;
    };
    const Case cases[] = {
        {"main thread, now", false, 0.0},
        {"worker thread, now", true, 0.0},
        {"main thread, later", false, 0.05},
        {"worker thread, later", true, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject receiver;
        std::atomic<bool> ran{false};
        std::atomic<bool> ranOnMain{false};
        const auto post = [&] {
            const auto fn = [&] {
                ranOnMain = isMainThread();
                ran = true;
            };
            if (c.delay > 0.0)
                onMainQueueAfter(c.delay, &receiver, fn);
            else
                onMainQueue(&receiver, fn);
        };
        if (c.fromWorker)
            std::thread(post).join();
        else
            post();
        ASSERT_TRUE(testutil::waitUntil([&] { return ran.load(); }, 30000));
        EXPECT_TRUE(ranOnMain.load());
    }
}

// The receiver is deleted after the block was posted but before the main
// queue ran it: the block must not run (it would touch a freed window).
TEST(OnMainQueue, SkipsTheBlockWhenTheReceiverWasDeletedFirst)
{
    for (const double delay : {0.0, 0.05}) {
        SCOPED_TRACE(delay);
        auto receiver = std::make_unique<QObject>();
        bool ran = false;
        if (delay > 0.0)
            onMainQueueAfter(delay, receiver.get(), [&] { ran = true; });
        else
            onMainQueue(receiver.get(), [&] { ran = true; });
        receiver.reset();
        ASSERT_TRUE(drainMainQueue(delay * 4));
        EXPECT_FALSE(ran);
    }
}

TEST(OnMainQueue, NullReceiverNeverRuns)
{
    bool ran = false;
    onMainQueue(nullptr, [&] { ran = true; });
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(ran);
}

// A receiver held by QPointer in the caller converts; a QPointer already null
// at posting time behaves as a deleted receiver.
TEST(OnMainQueue, AcceptsAGuardedPointer)
{
    auto receiver = std::make_unique<QObject>();
    QPointer<QObject> live(receiver.get());
    int runs = 0;
    onMainQueue(live, [&] { ++runs; });
    ASSERT_TRUE(testutil::waitUntil([&] { return runs == 1; }, 30000));
    receiver.reset();
    onMainQueue(live, [&] { ++runs; });
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(runs, 1);
}

namespace {

// A base whose destructor runs a hook while the derived part is already gone
// but guarded pointers to the object are not yet cleared, as a widget's
// teardown does when it notifies observers.
class TearingDownBase : public QObject {
public:
    std::function<void()> onTeardown;
    ~TearingDownBase() override
    {
        if (onTeardown)
            onTeardown();
    }
};

class TearingDown : public TearingDownBase {
public:
    int value = 7;
};

} // namespace

// Posting for a receiver that is being destroyed must neither touch it (a
// downcast of a half-destroyed object) nor run the block afterwards.
TEST(OnMainQueue, PostingDuringTheReceiversTeardownSkipsTheBlock)
{
    auto* receiver = new TearingDown;
    QPointer<TearingDown> guard(receiver);
    int runs = 0;
    receiver->onTeardown = [&] {
        onMainQueue(guard, [&] { runs += guard->value; });
        onMainQueueAfter(0.01, guard, [&] { runs += guard->value; });
    };
    delete receiver;
    ASSERT_TRUE(drainMainQueue(0.05));
    EXPECT_EQ(runs, 0);
}

TEST(AssertMainThread, IsQuietOnTheMainThread)
{
    EXPECT_TRUE(isMainThread());
    assertMainThread("AssertMainThread.IsQuietOnTheMainThread");
}

TEST(AssertMainThread, StopsADebugBuildOffTheMainThread)
{
    if (!kChecksMainThread)
        GTEST_SKIP() << "release build: the check compiles to nothing";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker([] { assertMainThread("WorkerHop::update"); });
            worker.join();
        },
        "main thread required: WorkerHop::update");
}

TEST(AssertMainThread, WorkerThreadIsNotTheMainThread)
{
    bool onMain = true;
    std::thread([&] { onMain = isMainThread(); }).join();
    EXPECT_FALSE(onMain);
}
