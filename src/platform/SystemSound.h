#pragma once
// Named system sounds, played through the desktop's event-sound service
// (libcanberra) with the freedesktop sound theme. The program names its sounds
// as it always has ("Glass", "Purr", "Sosumi"); each maps to a theme event.
// Where no sound device exists nothing is heard: one log line says so, and
// play() answers false.
#include <QString>

#include <functional>
#include <optional>

namespace SystemSound {

// The sound-theme event id for a sound name: "Glass" -> "complete",
// "Purr" -> "message", "Sosumi" -> "dialog-error"; none for any other name.
std::optional<QString> themeEventId(const QString& name);

// Whether the named sound can be played here: a known name and a sound device.
bool canPlay(const QString& name);

// Starts the named sound and returns at once. `finished` (when given) is
// called once the sound has ended, on a thread of the sound service, with
// true when it played to its end. False, with a log line and without calling
// `finished`, when the sound cannot be started (unknown name, no device).
bool play(const QString& name, std::function<void(bool finished)> finished = {});

} // namespace SystemSound
