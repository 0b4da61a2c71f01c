// Named sounds: the theme names, and playing where a sound device may or may
// not exist (a sound that cannot start says so and never reports an end).
#include "platform/SystemSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
    std::atomic<int> ends{0};
    const bool started = SystemSound::play(QStringLiteral("Glass"), [&ends](bool) { ++ends; });
    if (started) {
        EXPECT_TRUE(SystemSound::canPlay(QStringLiteral("Glass")));
    }
    if (!started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(ends.load(), 0);
        return;
    }
    for (int i = 0; i < 500 && ends.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(ends.load(), 1);
}
