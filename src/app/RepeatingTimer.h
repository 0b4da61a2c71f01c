#pragma once
// A timer on a global dispatch queue that calls its handler once, or every
// `timeInterval` seconds, while it is resumed. It starts suspended; resume()
// and suspend() that ask for the current state are ignored, so calls never
// pile up. Destroying it cancels every pending firing.
#include <functional>
#include <memory>

class RepeatingTimer {
public:
    RepeatingTimer(double timeInterval, bool isrepeating);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    double timeInterval() const { return timeInterval_; }
    bool isrepeating() const { return isrepeating_; }

    std::function<void()> eventHandler() const;
    void setEventHandler(std::function<void()> handler);

    void resume();
    void suspend();
    bool isResumed() const;

    struct Core;

private:
    double timeInterval_;
    bool isrepeating_;
    std::shared_ptr<Core> core_;
};
