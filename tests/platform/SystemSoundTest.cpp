// Named sounds: the theme names, and playing where a sound device may or may
// not exist (a sound that cannot start says so and never reports an end).
#include "platform/SystemSound.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

TEST(SystemSound, NamesMapToSoundThemeEvents)
{
    EXPECT_EQ(SystemSound::themeEventId(QStringLiteral("Glass")), QStringLiteral("complete"));
    EXPECT_EQ(SystemSound::themeEventId(QStringLiteral("Purr")), QStringLiteral("message"));
    EXPECT_EQ(SystemSound::themeEventId(QStringLiteral("Sosumi")), QStringLiteral("dialog-error"));
    EXPECT_FALSE(SystemSound::themeEventId(QStringLiteral("glass")).has_value());
    EXPECT_FALSE(SystemSound::themeEventId(QString()).has_value());
    EXPECT_FALSE(SystemSound::canPlay(QStringLiteral("Basso")));
    EXPECT_FALSE(SystemSound::play(QStringLiteral("Basso"), [](bool) { ADD_FAILURE() << "no sound started"; }));
}

TEST(SystemSound, PlayingReportsItsEndOnceOrNotAtAll)
{
    // The end is reported through a callback the sound service holds until
    // it has called it: once that callback is gone, no end can come any more.
    std::atomic<int> ends{0};
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> callbackAlive = token;
    const bool started = SystemSound::play(QStringLiteral("Glass"), [&ends, token](bool) { ++ends; });
    token.reset();
    if (!started) {
        EXPECT_TRUE(callbackAlive.expired()) << "a sound that did not start keeps no callback";
        EXPECT_EQ(ends.load(), 0);
        return;
    }
    EXPECT_TRUE(SystemSound::canPlay(QStringLiteral("Glass")));
    ASSERT_TRUE(testutil::waitUntil([&] { return callbackAlive.expired(); }, testutil::kLoadedMachineMs));
    EXPECT_EQ(ends.load(), 1);
}
