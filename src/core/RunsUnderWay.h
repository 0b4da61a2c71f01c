#pragma once
// The one registry of work that quitting waits for: a transfer's move, a
// decode run, a card-code run, a card import, a hot-folder pass and the
// refresh after it. Each run holds a Token while it works; the registration
// ends when the run calls end() or its last Token copy goes.
//
// Quit asks the registry once: requestStop() asks every run to end at its
// next safe point (after the photo in hand), running() says what is still
// under way (for the operator to read), and whenNoneRunning() calls back when
// the last run has ended, so the main thread never waits on a run. What a
// stopped run had to leave undone is noted for the next start.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace RunsUnderWay {

// A run's registration. Copies share it: end() on any copy ends it for all,
// and it ends by itself when the last copy goes. An empty token registers
// nothing.
class Token {
public:
    struct State; // the registry's own record of the run
    Token() = default;
    explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {}
    explicit operator bool() const { return state_ != nullptr; }
    void end() const;

private:
    std::shared_ptr<State> state_;
};

// Registers a run described by `what` ("the card import"). `stop` (called
// at most once, on any thread) asks it to end at its next safe point; a run
// without one looks at stopRequested() or is waited for to its end. A run
// begun after quitting was asked for is asked to stop at once.
Token begin(const QString& what, std::function<void()> stop = {});
// Registers a run of which only one may be under way at a time: an empty
// token when a run described by `what` is under way or quitting was asked for.
Token beginAlone(const QString& what);

// Asks every run under way, and every one begun from now on, to stop.
void requestStop();
// Whether quitting has asked the runs to stop.
bool stopRequested();
// The descriptions of the runs under way now, oldest first.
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
