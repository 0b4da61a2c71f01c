// The repeating timer: fires only while resumed, once or at every interval,
// never after it is gone.
#include "app/RepeatingTimer.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

TEST(RepeatingTimerTest, FiresWhileResumedAndStopsWhenSuspendedOrDestroyed)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    auto timer = std::make_unique<RepeatingTimer>(0.01, true);
    timer->setEventHandler([count] { ++*count; });
    testutil::pump(50);
    EXPECT_EQ(count->load(), 0) << "a new timer starts suspended";

    timer->resume();
    timer->resume(); // asks for the current state: ignored
    ASSERT_TRUE(testutil::waitUntil([&] { return count->load() >= 3; }));

    // A fire already under way when the timer is suspended or goes may still
    // end (one at most: the next is scheduled only after it); none follows.
    timer->suspend();
    const int afterSuspend = count->load();
    testutil::pump(90);
    EXPECT_LE(count->load(), afterSuspend + 1);

    timer->resume();
    ASSERT_TRUE(testutil::waitUntil([&] { return count->load() > afterSuspend + 1; }));
    timer.reset();
    const int afterDestroy = count->load();
    testutil::pump(90);
    EXPECT_LE(count->load(), afterDestroy + 1);
}

TEST(RepeatingTimerTest, OneShotFiresOnce)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    RepeatingTimer timer(0.01, false);
    timer.setEventHandler([count] { ++*count; });
    timer.resume();
    ASSERT_TRUE(testutil::waitUntil([&] { return count->load() == 1; }));
    timer.suspend();
    timer.resume();
    testutil::pump(80);
    EXPECT_EQ(count->load(), 1);
}

} // namespace
