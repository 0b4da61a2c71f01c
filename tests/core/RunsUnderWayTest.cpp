// The registry of runs that Quit waits for: what it lists, when it calls
// back, and which runs it refuses.
#include "core/RunsUnderWay.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The calls under test are static and share one registry for the whole process, so a run, a waiter
// or a stop request that outlives its test would be seen by the next one. The reset in TearDown
// keeps the tests independent of the order they run in.
class RunsUnderWayTest : public ::testing::Test {
protected:
    void TearDown() override { RunsUnderWay::resetForTesting(); }
};

TEST_F(RunsUnderWayTest, ARunIsListedUntilItEndsOrItsLastCopyGoes)
{
    {
        RunsUnderWay::Token move = RunsUnderWay::begin(QStringLiteral("the transfer of /a"));
        // The copy stands for the same run and does not begin a second one: the list below names
        // the transfer once.
        const RunsUnderWay::Token copy = move;
        RunsUnderWay::Token decode = RunsUnderWay::begin(QStringLiteral("the decode of 3 photos"));
        EXPECT_EQ(RunsUnderWay::running(),
                  (QStringList{QStringLiteral("the transfer of /a"), QStringLiteral("the decode of 3 photos")}));

        // Ending one copy ends the run for every copy, once.
        copy.end();
        EXPECT_EQ(RunsUnderWay::running(), QStringList{QStringLiteral("the decode of 3 photos")});
        // The run was already ended through the other copy, so this second end has to be harmless,
        // as has dropping the handle on the next line.
        move.end();
        move = RunsUnderWay::Token();
        EXPECT_EQ(RunsUnderWay::running(), QStringList{QStringLiteral("the decode of 3 photos")});
    }
    // The last copy of the decode went at the end of the scope.
    EXPECT_TRUE(RunsUnderWay::running().isEmpty());
}

TEST_F(RunsUnderWayTest, WaitersAreCalledOnceWhenTheLastRunEndsOnItsThread)
{
    int calls = 0;
    // With nothing under way the waiter runs inside this call, so the count can be read straight
    // afterwards.
    RunsUnderWay::whenNoneRunning([&calls] { ++calls; });
    EXPECT_EQ(calls, 1) << "nothing under way: at once";

    RunsUnderWay::Token first = RunsUnderWay::begin(QStringLiteral("first"));
    RunsUnderWay::Token second = RunsUnderWay::begin(QStringLiteral("second"));
    std::atomic<bool> calledOnWorker{false};
    const std::thread::id main = std::this_thread::get_id();
    // The waiter compares thread ids to show where it runs: on the thread whose end() empties the
    // list, not on the thread that registered it.
    RunsUnderWay::whenNoneRunning([&] { calledOnWorker = std::this_thread::get_id() != main; ++calls; });
    first.end();
    EXPECT_EQ(calls, 1) << "one run is still under way";
    // The worker takes over the handle and ends the last run. Joining it before the checks orders
    // its increment of the plain int before the read here.
    std::thread([token = std::move(second)] { token.end(); }).join();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(calledOnWorker.load());
    RunsUnderWay::begin(QStringLiteral("third")).end();
    EXPECT_EQ(calls, 2) << "a waiter is called once";
}

TEST_F(RunsUnderWayTest, StopReachesRunsUnderWayAndRunsBegunLater)
{
    std::atomic<int> asked{0};
    const RunsUnderWay::Token before = RunsUnderWay::begin(QStringLiteral("before"), [&asked] { ++asked; });
    // A run begun without a stop callback: the request has to pass over it, and it still counts
    // among the runs waited for.
    const RunsUnderWay::Token without = RunsUnderWay::begin(QStringLiteral("without a stop"));
    EXPECT_FALSE(RunsUnderWay::stopRequested());
    RunsUnderWay::requestStop();
    EXPECT_TRUE(RunsUnderWay::stopRequested());
    EXPECT_EQ(asked.load(), 1);
    // The count goes from 1 to 2 here: only the new run is asked, and the earlier one is not asked
    // again.
    const RunsUnderWay::Token after = RunsUnderWay::begin(QStringLiteral("after"), [&asked] { ++asked; });
    EXPECT_EQ(asked.load(), 2) << "a run begun after the request is asked at once";
    EXPECT_TRUE(after) << "and is still waited for until it ends";
    // Being asked to stop ends nothing: all three handles are still held, so all three runs stay
    // listed.
    EXPECT_EQ(RunsUnderWay::running().size(), 3);
}

TEST_F(RunsUnderWayTest, ARunOfWhichOnlyOneMayRunIsRefusedWhileOneRunsAndWhileQuitting)
{
    RunsUnderWay::Token import = RunsUnderWay::beginAlone(QStringLiteral("the card import"));
    ASSERT_TRUE(import);
    EXPECT_FALSE(RunsUnderWay::beginAlone(QStringLiteral("the card import")));
    // The handle is a temporary that goes at the end of this statement, and its run with it. That
    // is why the list can be empty at the end of the test.
    EXPECT_TRUE(RunsUnderWay::beginAlone(QStringLiteral("another kind"))) << "only the same description is refused";
    import.end();
    RunsUnderWay::Token again = RunsUnderWay::beginAlone(QStringLiteral("the card import"));
    EXPECT_TRUE(again);
    // Ended before the stop request, so that the refusal below can come only from quitting and not
    // from a run of the same description.
    again.end();

    RunsUnderWay::requestStop();
    EXPECT_FALSE(RunsUnderWay::beginAlone(QStringLiteral("the card import")));
    EXPECT_TRUE(RunsUnderWay::running().isEmpty());
}

TEST_F(RunsUnderWayTest, ManyThreadsBeginAndEndWithoutLosingARun)
{
    std::atomic<int> emptied{0};
    // This run keeps the registry occupied while 8 threads begin and end 500 short runs each, 4000
    // in all. A miscount would call the waiter early or leave a wrong list.
    RunsUnderWay::Token held = RunsUnderWay::begin(QStringLiteral("held"));
    RunsUnderWay::whenNoneRunning([&emptied] { ++emptied; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                RunsUnderWay::begin(QStringLiteral("short")).end();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(emptied.load(), 0) << "the held run never ended";
    EXPECT_EQ(RunsUnderWay::running(), QStringList{QStringLiteral("held")});
    held.end();
    EXPECT_EQ(emptied.load(), 1);
}

} // namespace
