#include "platform/DispatchQueue.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits, while the main queue keeps running, until the flag is set.
bool waitFor(const std::atomic<bool>& flag, int ms = testutil::kLoadedMachineMs)
{
    return testutil::waitUntil([&] { return flag.load(); }, ms);
}

// Runs `body` on a serial queue and pumps the main queue until it has finished.
bool runOnQueueAndPump(const DispatchQueuePtr& q, const DispatchBlock& body)
{
    std::atomic<bool> done{false};
    q->async([&] {
        body();
        done = true;
    });
    return waitFor(done);
}

// Waits, off the main thread, until the main thread sleeps on a lock or a
// condition (as it does while it waits for a queue's turn).
void waitUntilTheMainThreadWaits(pid_t mainThread)
{
    const auto until = Clock::now() + std::chrono::milliseconds(testutil::kLoadedMachineMs);
    while (!testutil::threadWaitsOnAFutex(mainThread) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// ---------------------------------------------------------------------------
// sync() chains that would deadlock on a naive queue. Each scenario records the
// steps it ran; a deadlock shows as a test that never finishes.

struct SyncScenario {
    const char* name;
    std::function<void(std::vector<int>& steps)> run;
    std::vector<int> expected;
};

TEST(DispatchQueueSync, NestedChainsRunInlineInsteadOfDeadlocking)
{
    const auto q1 = DispatchQueue::createSerial(QStringLiteral("test.q1"));
    const auto q2 = DispatchQueue::createSerial(QStringLiteral("test.q2"));
    const auto main = DispatchQueue::main();
    const pid_t mainThread = static_cast<pid_t>(::syscall(SYS_gettid));

    const std::vector<SyncScenario> scenarios = {
        {"main->sync from the main thread",
         [&](std::vector<int>& s) {
             main->sync([&] { s.push_back(1); });
             s.push_back(2);
         },
         {1, 2}},
        {"main thread syncs to a queue whose block syncs to main",
         [&](std::vector<int>& s) {
             q1->sync([&] {
                 s.push_back(1);
                 main->sync([&] { s.push_back(2); });
                 s.push_back(3);
             });
         },
         {1, 2, 3}},
        {"main -> q1 -> q2 -> q1 -> main",
         [&](std::vector<int>& s) {
             q1->sync([&] {
                 q2->sync([&] {
                     q1->sync([&] {
                         main->sync([&] { s.push_back(1); });
                         s.push_back(2);
                     });
                 });
             });
         },
         {1, 2}},
        {"a queue's block syncs onto its own queue",
         [&](std::vector<int>& s) {
             ASSERT_TRUE(runOnQueueAndPump(q1, [&] {
                 q1->sync([&] { s.push_back(1); });
                 s.push_back(2);
             }));
         },
         {1, 2}},
        {"background block syncs to main, whose block syncs back to that queue",
         [&](std::vector<int>& s) {
             ASSERT_TRUE(runOnQueueAndPump(q1, [&] {
                 main->sync([&] {
                     EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
                     q1->sync([&] { s.push_back(1); });
                     q2->sync([&] { main->sync([&] { s.push_back(2); }); });
                 });
                 s.push_back(3);
             }));
         },
         {1, 2, 3}},
        {"main thread waits for a busy queue, then the block syncs to main",
         [&](std::vector<int>& s) {
             std::atomic<bool> release{false};
             q2->async([&] {
                 while (!release)
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
             });
             q2->async([&] { s.push_back(1); });
             std::thread releaser([&] {
                 waitUntilTheMainThreadWaits(mainThread);
                 release = true;
             });
             q1->sync([&] {
                 q2->sync([&] {
                     s.push_back(2);
                     main->sync([&] { s.push_back(3); });
                 });
             });
             releaser.join();
         },
         {1, 2, 3}},
        {"main thread waits for a queue whose running block syncs to main",
         [&](std::vector<int>& s) {
             std::atomic<bool> earlier{false};
             main->async([&] { earlier = true; });
             q1->async([&] {
                 waitUntilTheMainThreadWaits(mainThread);
                 main->sync([&] { s.push_back(1); });
                 s.push_back(2);
             });
             q1->sync([&] { s.push_back(3); });
             // The request jumped the main queue only because it could never be reached.
             EXPECT_FALSE(earlier);
             ASSERT_TRUE(waitFor(earlier));
         },
         {1, 2, 3}},
        {"main thread waits for a queue whose block syncs to main through another queue",
         [&](std::vector<int>& s) {
             q1->async([&] {
                 q2->sync([&] {
                     main->sync([&] {
                         q1->sync([&] { s.push_back(1); }); // held by the waiting thread: inline
                         s.push_back(2);
                     });
                 });
             });
             q1->sync([&] { s.push_back(3); });
         },
         {1, 2, 3}},
        {"sync onto a global queue from a serial block, back to the serial queue",
         [&](std::vector<int>& s) {
             q1->sync([&] {
                 DispatchQueue::global()->sync([&] {
                     q1->sync([&] { s.push_back(1); });
                     main->sync([&] { s.push_back(2); });
                 });
             });
         },
         {1, 2}},
    };

    for (const SyncScenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        std::vector<int> steps;
        sc.run(steps);
        EXPECT_EQ(steps, sc.expected);
    }
}

TEST(DispatchQueueSync, WaitsForEarlierBlocksAndRunsInFifoOrder)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("test.fifo"));
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        q->async([&order, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            order.push_back(i);
        });
    q->sync([&] { order.push_back(50); });
    ASSERT_EQ(order.size(), 51u); // the sync returned only after all earlier blocks
    for (int i = 0; i <= 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(DispatchQueueSync, MainQueueSyncFromBackgroundThreadRunsOnMainThread)
{
    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;
    std::thread t([&] {
        DispatchQueue::main()->sync([&] {
            ranOn = QThread::currentThread();
            EXPECT_TRUE(DispatchQueue::main()->isCurrent());
        });
        done = true;
    });
    ASSERT_TRUE(waitFor(done));
    t.join();
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

// ---------------------------------------------------------------------------
// Serial queues.

TEST(DispatchQueueSerial, ManySubmittersKeepEachOnesOrderAndNeverOverlap)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("test.many"));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1500;
    std::vector<std::vector<int>> seen(kThreads); // touched only on q
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto body = [&, t, i] {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                };
                if (i % 100 == 99)
                    q->sync(body); // turn handed to this thread among the async blocks
                else
                    q->async(body);
            }
        });
    }
    for (auto& s : submitters)
        s.join();
    q->sync([] {});

    EXPECT_EQ(overlaps.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(DispatchQueueSerial, DroppedQueueFinishesItsPendingWork)
{
    std::atomic<int> ran{0};
    std::weak_ptr<DispatchQueue> weak;
    {
        auto q = DispatchQueue::createSerial(QStringLiteral("test.dropped"));
        weak = q;
        for (int i = 0; i < 20; ++i)
            q->async([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ran;
            });
        q->asyncAfter(0.02, [&] { ++ran; });
    }
    EXPECT_TRUE(testutil::waitUntil([&] { return ran == 21 && weak.expired(); }));
}

TEST(DispatchQueueSerial, QueueReleasedFromInsideItsOwnBlock)
{
    auto holder = std::make_shared<DispatchQueuePtr>(DispatchQueue::createSerial(QStringLiteral("test.self")));
    std::weak_ptr<DispatchQueue> weak = *holder;
    std::atomic<bool> after{false};
    std::atomic<bool> go{false};
    (*holder)->async([holder, &go] {
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holder->reset(); // drops the owner's reference while the block runs
    });
    (*holder)->async([&after] { after = true; });
    go = true;
    EXPECT_TRUE(testutil::waitUntil([&] { return after && weak.expired(); }));

    // The same from inside a sync() block.
    auto q = DispatchQueue::createSerial(QStringLiteral("test.self.sync"));
    weak = q;
    DispatchQueue* raw = q.get();
    raw->sync([&] { q.reset(); });
    EXPECT_TRUE(weak.expired());
}

TEST(DispatchQueueSerial, ManyQueuesRunTheirBlocksAndAreFreed)
{
    // Hundreds of queues with one block each: all blocks run, and the queues
    // are freed as soon as the last reference goes.
    std::atomic<int> ran{0};
    std::vector<std::weak_ptr<DispatchQueue>> weak;
    for (int i = 0; i < 300; ++i) {
        auto q = DispatchQueue::createSerial(QStringLiteral("test.monitor.%1").arg(i));
        q->async([&] { ++ran; });
        weak.push_back(q);
    }
    EXPECT_TRUE(testutil::waitUntil([&] {
        if (ran != 300)
            return false;
        for (const auto& w : weak)
            if (!w.expired())
                return false;
        return true;
    }));
}

// ---------------------------------------------------------------------------
// asyncAfter.

TEST(DispatchQueueAfter, NeverEarlyAndInDeadlineOrder)
{
    struct Case {
        DispatchQueuePtr queue;
        const char* name;
    };
    const Case cases[] = {
        {DispatchQueue::createSerial(QStringLiteral("test.after")), "serial"},
        {DispatchQueue::main(), "main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double delays[] = {0.060, 0.010, 0.040, 0.0, 0.025, 0.010};
        std::mutex m;
        std::vector<std::pair<int, Clock::time_point>> runs;
        std::vector<Clock::time_point> deadlines;
        for (int i = 0; i < 6; ++i) {
            const Clock::time_point submitted = Clock::now();
            deadlines.push_back(submitted + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(delays[i])));
            c.queue->asyncAfter(delays[i], [&, i] {
                std::lock_guard lock(m);
                runs.emplace_back(i, Clock::now());
            });
        }
        ASSERT_TRUE(testutil::waitUntil([&] {
            std::lock_guard lock(m);
            return runs.size() == 6;
        }));
        // The order depends on when each block was submitted, which a loaded
        // machine may hold up; the held clock below checks it.
        for (const auto& [i, at] : runs)
            EXPECT_GE(at, deadlines[i]) << "block " << i << " ran early";
    }
}

// A held clock hands each block over only once the test has moved it past the
// block's deadline, in deadline order, however busy the machine is.
TEST(DispatchQueueAfter, HeldClockHandsBlocksOverOnlyWhenDueAndInDeadlineOrder)
{
    struct Case {
        DispatchQueuePtr queue;
        const char* name;
    };
    const Case cases[] = {
        {DispatchQueue::createSerial(QStringLiteral("test.after.held")), "serial"},
        {DispatchQueue::main(), "main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DispatchClock::Held held;
        std::mutex m;
        std::vector<int> ran;
        const double delays[] = {0.060, 0.010, 0.040, 0.0, 0.025, 0.010};
        for (int i = 0; i < 6; ++i)
            c.queue->asyncAfter(delays[i], [&, i] {
                std::lock_guard lock(m);
                ran.push_back(i);
            });
        struct Step {
            double advance;
            std::vector<int> ranBy;
        };
        const Step steps[] = {
            {0.0, {3}},         {0.005, {3}},          {0.010, {3, 1, 5}},          {0.005, {3, 1, 5}},
            {0.010, {3, 1, 5, 4}}, {0.015, {3, 1, 5, 4, 2}}, {0.020, {3, 1, 5, 4, 2, 0}},
        };
        double now = 0.0;
        for (const Step& step : steps) {
            now += step.advance;
            SCOPED_TRACE(now);
            DispatchClock::advance(step.advance);
            // Whatever went to the queue before this marker has run once it runs.
            std::atomic<bool> marker{false};
            c.queue->async([&] { marker = true; });
            ASSERT_TRUE(waitFor(marker));
            std::lock_guard lock(m);
            EXPECT_EQ(ran, step.ranBy);
        }
    }
}

TEST(DispatchQueueAfter, ReleasedClockRunsWhatWasLeft)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("test.after.released"));
    std::atomic<bool> ran{false};
    {
        DispatchClock::Held held;
        q->asyncAfter(0.05, [&] { ran = true; });
        DispatchClock::advance(0.02);
    }
    EXPECT_TRUE(waitFor(ran));

    // Holds nest: after an inner hold ends the clock is still held, and
    // moving it on hands the block over at once.
    auto second = std::make_shared<std::atomic<bool>>(false); // outlives the test if the block is left waiting
    {
        DispatchClock::Held held;
        q->asyncAfter(1000.0, [second] { *second = true; });
        {
            DispatchClock::Held inner;
        }
        DispatchClock::advance(1000.0);
        std::atomic<bool> marker{false};
        q->async([&] { marker = true; });
        ASSERT_TRUE(waitFor(marker));
        EXPECT_TRUE(second->load()) << "the inner hold let the clock go";
    }
}

TEST(DispatchQueueAfter, EqualDelaysKeepSubmissionOrder)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("test.after.same"));
    std::vector<int> order; // touched only on q
    for (int i = 0; i < 200; ++i)
        q->asyncAfter(0.005, [&order, i] { order.push_back(i); });
    std::atomic<bool> done{false};
    q->asyncAfter(0.005, [&] { done = true; });
    ASSERT_TRUE(waitFor(done));
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(DispatchQueueAfter, OddDelaysRunSoon)
{
    const auto q = DispatchQueue::createSerial(QStringLiteral("test.after.odd"));
    std::atomic<int> ran{0};
    q->asyncAfter(-5.0, [&] { ++ran; });
    q->asyncAfter(std::nan(""), [&] { ++ran; });
    EXPECT_TRUE(testutil::waitUntil([&] { return ran == 2; }));
}

// ---------------------------------------------------------------------------
// Main queue.

TEST(DispatchQueueMain, BlocksQueuedBeforeTheLoopRunsRunInFifoOrderOnTheMainThread)
{
    std::vector<int> order; // main thread only
    std::vector<QThread*> threads;
    const auto main = DispatchQueue::main();
    std::thread other([&] {
        for (int i = 0; i < 3; ++i)
            main->async([&, i] {
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            });
    });
    other.join();
    for (int i = 3; i < 6; ++i)
        main->async([&, i] {
            order.push_back(i);
            threads.push_back(QThread::currentThread());
        });
    EXPECT_TRUE(order.empty()); // async from the main thread returns before the block runs
    ASSERT_TRUE(testutil::waitUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (QThread* t : threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

// Runs in a fresh child process: takes the application object down, queues
// blocks, then starts a new application and runs its loop. Never returns.
[[noreturn]] void runMainQueueBeforeApplicationExists()
{
    ::alarm(10); // a block that never runs ends the child instead of hanging it
    QCoreApplication* old = QCoreApplication::instance();
    old->~QCoreApplication(); // the process ends below, never returning to its owner
    std::vector<int> order;
    DispatchQueue::main()->async([&] { order.push_back(1); });
    DispatchQueue::main()->async([&] { order.push_back(2); });
    DispatchQueue::main()->sync([&] { order.push_back(0); }); // main thread: inline
    static int argc = 1;
    static char arg0[] = "child";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    DispatchQueue::main()->async([&] {
        order.push_back(3);
        QCoreApplication::quit();
    });
    app.exec();
    std::_Exit(order == std::vector<int>{0, 1, 2, 3} ? 0 : 1);
}

TEST(DispatchQueueMain, BlocksQueuedBeforeTheApplicationExistsRunOnceItRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runMainQueueBeforeApplicationExists(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchQueueMain, BlocksRunInsideNestedEventLoops)
{
    std::vector<int> order;
    DispatchQueue::main()->async([&] {
        order.push_back(1);
        // A modal loop inside a main-queue block, until the next block has run.
        EXPECT_TRUE(testutil::waitUntil([&] { return order.size() == 2; }));
        order.push_back(3);
    });
    DispatchQueue::main()->async([&] { order.push_back(2); });
    ASSERT_TRUE(testutil::waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// current(), isCurrent(), queue-specific values.

TEST(DispatchQueueCurrent, ReportsTheRunningQueueAndItsSyncChain)
{
    const auto q1 = DispatchQueue::createSerial(QStringLiteral("test.cur1"));
    const auto q2 = DispatchQueue::createSerial(QStringLiteral("test.cur2"));
    const auto main = DispatchQueue::main();

    EXPECT_EQ(DispatchQueue::current(), main);
    EXPECT_TRUE(main->isCurrent());
    EXPECT_FALSE(q1->isCurrent());

    DispatchQueuePtr inPlainThread = main;
    bool mainCurrentInPlainThread = true;
    std::thread t([&] {
        inPlainThread = DispatchQueue::current();
        mainCurrentInPlainThread = main->isCurrent();
    });
    t.join();
    EXPECT_EQ(inPlainThread, nullptr);
    EXPECT_FALSE(mainCurrentInPlainThread);

    ASSERT_TRUE(runOnQueueAndPump(q1, [&] {
        EXPECT_EQ(DispatchQueue::current(), q1);
        EXPECT_TRUE(q1->isCurrent());
        EXPECT_FALSE(main->isCurrent());
        EXPECT_FALSE(q2->isCurrent());
        q2->sync([&] {
            EXPECT_EQ(DispatchQueue::current(), q2);
            EXPECT_TRUE(q1->isCurrent());
            EXPECT_TRUE(q2->isCurrent());
            main->sync([&] {
                EXPECT_EQ(DispatchQueue::current(), main);
                EXPECT_TRUE(q1->isCurrent());
                EXPECT_TRUE(q2->isCurrent());
            });
        });
        EXPECT_FALSE(q2->isCurrent());
    }));

    std::atomic<bool> done{false};
    DispatchQueue::global()->async([&] {
        EXPECT_EQ(DispatchQueue::current(), DispatchQueue::global());
        EXPECT_FALSE(DispatchQueue::global()->isSerial());
        done = true;
    });
    EXPECT_TRUE(waitFor(done));
}

TEST(DispatchQueueCurrent, SpecificValuesPerQueue)
{
    static const char keyA = 0;
    static const char keyB = 0;
    const auto q1 = DispatchQueue::createSerial(QStringLiteral("test.specific1"));
    const auto q2 = DispatchQueue::createSerial(QStringLiteral("test.specific2"));
    q1->setSpecific(&keyA, std::make_shared<int>(1));
    q2->setSpecific(&keyA, std::make_shared<int>(2));

    EXPECT_EQ(*std::static_pointer_cast<int>(q1->getSpecific(&keyA)), 1);
    EXPECT_EQ(q1->getSpecific(&keyB), nullptr);
    EXPECT_EQ(DispatchQueue::currentSpecific(&keyA), nullptr); // main carries none

    q1->sync([&] {
        EXPECT_EQ(*std::static_pointer_cast<int>(DispatchQueue::currentSpecific(&keyA)), 1);
        q2->sync([&] { EXPECT_EQ(*std::static_pointer_cast<int>(DispatchQueue::currentSpecific(&keyA)), 2); });
    });

    // A queue tagged with itself recognises itself, the way the queue helpers test it.
    static const char identity = 0;
    std::shared_ptr<void> tag(q1.get(), [](void*) {});
    q1->setSpecific(&identity, tag);
    ASSERT_TRUE(runOnQueueAndPump(q1, [&] { EXPECT_EQ(DispatchQueue::currentSpecific(&identity).get(), q1.get()); }));

    // Replacing and clearing; the old value is released.
    std::weak_ptr<void> old = q1->getSpecific(&keyA);
    q1->setSpecific(&keyA, std::make_shared<int>(3));
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(*std::static_pointer_cast<int>(q1->getSpecific(&keyA)), 3);
    q1->setSpecific(&keyA, nullptr);
    EXPECT_EQ(q1->getSpecific(&keyA), nullptr);

    EXPECT_EQ(q1->label(), QStringLiteral("test.specific1"));
    EXPECT_TRUE(q1->isSerial());
    EXPECT_FALSE(q1->isMain());
    EXPECT_TRUE(DispatchQueue::main()->isMain());
}

// ---------------------------------------------------------------------------
// Global queues and groups.

TEST(DispatchQueueGlobal, BlocksRunConcurrentlyPerQoS)
{
    // Two blocks that each wait for the other can only finish side by side.
    for (DispatchQoS qos : {DispatchQoS::Background, DispatchQoS::Default, DispatchQoS::UserInitiated}) {
        std::atomic<int> arrived{0};
        DispatchGroup g;
        for (int i = 0; i < 2; ++i)
            g.async(DispatchQueue::global(qos), [&] {
                ++arrived;
                const auto until = Clock::now() + std::chrono::seconds(5);
                while (arrived < 2 && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        EXPECT_TRUE(g.wait(10.0));
        EXPECT_EQ(arrived.load(), 2);
    }
    EXPECT_EQ(DispatchQueue::global(DispatchQoS::Utility), DispatchQueue::global(DispatchQoS::Utility));
    EXPECT_NE(DispatchQueue::global(DispatchQoS::Utility), DispatchQueue::global(DispatchQoS::Default));
}

TEST(DispatchQueueGlobal, BlocksWaitingOnAGroupDoNotStarveTheBlockTheyWaitFor)
{
    const auto global = DispatchQueue::global(DispatchQoS::UserInitiated);
    DispatchGroup gate;
    gate.enter();
    DispatchGroup waiters;
    const int n = 4 * std::max(4, QThread::idealThreadCount());
    for (int i = 0; i < n; ++i)
        waiters.async(global, [&] { gate.wait(); });
    global->async([&] { gate.leave(); });
    EXPECT_TRUE(waiters.wait(20.0));
}

TEST(DispatchGroupTest, WaitAndNotify)
{
    DispatchGroup g;
    std::atomic<int> ran{0};
    const auto serial = DispatchQueue::createSerial(QStringLiteral("test.group"));
    for (int i = 0; i < 20; ++i)
        g.async(i % 2 ? serial : DispatchQueue::global(), [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++ran;
        });
    int ranWhenNotified = -1;
    g.notify(DispatchQueue::main(), [&] { ranWhenNotified = ran; });
    EXPECT_TRUE(g.wait());
    EXPECT_EQ(ran.load(), 20);
    EXPECT_TRUE(testutil::waitUntil([&] { return ranWhenNotified != -1; }));
    EXPECT_EQ(ranWhenNotified, 20);

    // Timeout while a member is outstanding, then success once it leaves.
    g.enter();
    const auto start = Clock::now();
    EXPECT_FALSE(g.wait(0.03));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    bool notified = false;
    g.notify(DispatchQueue::main(), [&] { notified = true; });
    // A notification queued too early would run before this marker.
    std::atomic<bool> marker{false};
    DispatchQueue::main()->async([&] { marker = true; });
    ASSERT_TRUE(waitFor(marker));
    EXPECT_FALSE(notified);
    std::thread leaver([&] { g.leave(); });
    EXPECT_TRUE(g.wait(5.0));
    leaver.join();
    EXPECT_TRUE(testutil::waitUntil([&] { return notified; }));

    // Notify on an empty group runs soon; a stray leave() is ignored.
    bool empty = false;
    g.leave();
    g.notify(DispatchQueue::main(), [&] { empty = true; });
    EXPECT_TRUE(testutil::waitUntil([&] { return empty; }));
    EXPECT_TRUE(g.wait(0.0));
}

TEST(DispatchGroupTest, ThrowingBlockStillLeavesAndQueueGoesOn)
{
    DispatchGroup g;
    const auto q = DispatchQueue::createSerial(QStringLiteral("test.throw"));
    g.async(q, [] { throw std::runtime_error("boom"); });
    std::atomic<bool> next{false};
    g.async(q, [&] { next = true; });
    EXPECT_TRUE(g.wait(5.0));
    EXPECT_TRUE(next);
}
