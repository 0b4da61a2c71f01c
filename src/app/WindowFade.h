#pragma once
// Fading a window away: its opacity falls by 0.1 every 0.05 s, and it closes
// once it is fully transparent or the time given has passed. The window's
// owner can call the fade off while it runs.
#include <QPointer>
#include <QWidget>

#include <functional>

namespace WindowFade {

// Asked at every step; true stops the fade and leaves the window as it is.
using ShouldCancel = std::function<bool(QWidget* window)>;

// fadeAway -- fadeAway(window, 1.0).
void fadeAway(QWidget* window, const ShouldCancel& shouldCancel = {});
// fadeAway: -- starts the fade of `window` over at most `seconds`; nothing for
// 0 or less.
void fadeAway(QWidget* window, double seconds, const ShouldCancel& shouldCancel = {});
// windowShouldCancelFadeAway: -- the answer when no one is asked: false.
bool windowShouldCancelFadeAway(QWidget* window);

} // namespace WindowFade
