#include "app/WindowFade.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWidget>

TEST(WindowFadeTest, FadesThenClosesOrStopsWhenCalledOff)
{
    struct Case {
        double seconds;
        bool cancelAtThirdStep;
        bool closes;
    };
    for (const Case c : {Case{2.0, false, true}, Case{0.12, false, true}, Case{2.0, true, false}, Case{0.0, false, false}}) {
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        int asked = 0;
        WindowFade::fadeAway(&window, c.seconds, [&](QWidget*) { return c.cancelAtThirdStep && ++asked >= 3; });
        QElapsedTimer clock;
        clock.start();
        if (c.closes) {
            EXPECT_TRUE(testutil::waitUntil([&] { return !window.isVisible(); }));
        } else {
            if (c.cancelAtThirdStep) {
                EXPECT_TRUE(testutil::waitUntil([&] { return asked >= 3; }));
            }
            // Longer than a few steps of 0.05 s: a step still to come would have come.
            EXPECT_TRUE(testutil::waitPastQtTimers(200));
        }
        EXPECT_EQ(!window.isVisible(), c.closes) << c.seconds << " " << c.cancelAtThirdStep;
        if (c.cancelAtThirdStep) {
            // Two steps taken, then called off: the window stays as it is.
            EXPECT_NEAR(window.windowOpacity(), 0.8, 0.01);
        }
        if (c.closes && c.seconds > 1) {
            // Ten steps of 0.05 s bring the opacity to 0.
            EXPECT_GE(clock.elapsed(), 400);
        }
        if (c.closes && c.seconds < 1) {
            // The time ran out before the window was fully transparent.
            EXPECT_GT(window.windowOpacity(), 0.0);
        }
    }
}
