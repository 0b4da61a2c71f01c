#pragma once
// The runs under way that quitting must wait for (a transfer's move, a decode
// run, a card-code run, a card import): each registers while it works. Quit
// asks them all to stop at their next safe point (after the photo in hand),
// waits until none is left, and only then ends the application. What a
// stopped run had to leave undone is noted for the next start.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace RunsUnderWay {

// Registered while it lives. Moving it hands the registration on.
class Token {
public:
    Token() = default;
    explicit Token(std::shared_ptr<void> holder) : holder_(std::move(holder)) {}
    explicit operator bool() const { return holder_ != nullptr; }
    void end() { holder_.reset(); }

private:
    std::shared_ptr<void> holder_;
};

// Registers a run described by `what`. `stop` (called at most once, on any
// thread) asks it to end at its next safe point; a run without one is
// waited for to its end. A run begun after quitting was asked for is asked
// to stop at once.
Token begin(const QString& what, std::function<void()> stop = {});

// Asks every run under way, and every one begun from now on, to stop.
void requestStop();
// Whether quitting has asked the runs to stop.
bool stopRequested();
// The runs under way now.
QStringList running();
// Calls `done` (on the thread that ends the last run, or at once) when no
// run is under way.
void whenNoneRunning(std::function<void()> done);

// Notes, in the preferences, what a run stopped by quitting left undone.
void noteLeftUndone(const QString& text);
// The notes of the last quit, removed from the preferences; none when nothing
// was left undone.
std::optional<QString> takeLeftUndone();

// Forgets the stop request (tests).
void resetForTesting();

} // namespace RunsUnderWay
