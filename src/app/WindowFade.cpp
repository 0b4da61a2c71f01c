/*
 * Drives the fade from a repeating timer that is a child of the window. Each tick asks the cancel
 * function first, then either lowers the opacity or closes the window. From full opacity the steps
 * take about half a second, so a longer limit doesn't slow the fade, while a limit of 0.2 s closes
 * the window when it is still partly visible.
 */
#include "app/WindowFade.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace WindowFade {

void fadeAway(QWidget* window, const ShouldCancel& shouldCancel)
{
    fadeAway(window, 1.0, shouldCancel);
}

void fadeAway(QWidget* window, double seconds, const ShouldCancel& shouldCancel)
{
    if (window == nullptr || seconds <= 0)
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto* timer = new QTimer(window);
    timer->setInterval(50);
    QPointer<QWidget> target(window);
    QObject::connect(timer, &QTimer::timeout, window, [timer, target, deadline, shouldCancel] {
        if (!target) {
            timer->deleteLater();
            return;
        }
        const bool cancel = shouldCancel ? shouldCancel(target) : windowShouldCancelFadeAway(target);
        if (cancel) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        const double opacity = std::max(0.0, target->windowOpacity() - 0.1);
        if (opacity > 0.0 && Clock::now() < deadline) {
            target->setWindowOpacity(opacity);
            return;
        }
        // Stopped before close(), which may delete the window and the timer with it.
        timer->stop();
        timer->deleteLater();
        target->close();
    });
    timer->start();
}

bool windowShouldCancelFadeAway(QWidget*)
{
    return false;
}

} // namespace WindowFade
