#pragma once
// What the reassign window plays: named system sounds and the system beep.
// The program's loudspeaker plays through the platform's sound service; tests
// install a recording stand-in.
#include <QString>

#include <functional>
#include <memory>

class Loudspeaker {
public:
    virtual ~Loudspeaker() = default;

    // Whether the named sound ("Glass", "Purr", "Sosumi") can be played.
    virtual bool canPlay(const QString& name) = 0;
    // Starts the named sound and returns at once; `finished` is called (on any
    // thread) when it has ended. False when it cannot start; `finished` is
    // then never called.
    virtual bool play(const QString& name, std::function<void(bool finished)> finished) = 0;
    // The system beep. Any thread.
    virtual void beep() = 0;

    // The loudspeaker in use (the system's unless one was installed).
    static std::shared_ptr<Loudspeaker> current();
    // Installs `speaker`; null puts the system's back.
    static void setCurrent(std::shared_ptr<Loudspeaker> speaker);
};
