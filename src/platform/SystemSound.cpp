#include "platform/SystemSound.h"

#include "platform/LogLine.h"

#include <QDir>
#include <QFileInfo>

#include <canberra.h>

#include <memory>
#include <mutex>

namespace {

const QString kSoundOwner = QStringLiteral("SystemSound");

// One event-sound context for the process, opened on first use. It stays
// absent when the service cannot be opened (no sound device).
struct SoundContext {
    std::once_flag once;
    ca_context* context = nullptr;
    std::mutex playMutex; // the library's calls on one context, one at a time
};

// Whether anything could make a sound: a sound server's socket, or a sound
// card's playback device. Asked first, so that a machine without sound stays
// quiet in the log too (the sound library's own probing writes many lines).
bool soundDeviceLikely()
{
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && (QFileInfo::exists(runtime + QStringLiteral("/pulse/native")) ||
                               QFileInfo::exists(runtime + QStringLiteral("/pipewire-0"))))
        return true;
    return !QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*p")}, QDir::System).isEmpty();
}

SoundContext& soundContext()
{
    static SoundContext* shared = new SoundContext; // lives until the process ends
    std::call_once(shared->once, [] {
        if (!soundDeviceLikely()) {
            LogLine::writeFor(kSoundOwner, QStringLiteral("open"),
                           QStringLiteral("....no sound device, sounds stay silent"));
            return;
        }
        ca_context* c = nullptr;
        int rc = ca_context_create(&c);
        if (rc == CA_SUCCESS)
            rc = ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Pebblewax", CA_PROP_APPLICATION_ID,
                                         "com.vandrel.orvo.pebblewax", nullptr);
        if (rc == CA_SUCCESS)
            rc = ca_context_open(c);
        if (rc != CA_SUCCESS) {
            LogLine::writeFor(kSoundOwner, QStringLiteral("open"),
                           QStringLiteral("....no sound device, sounds stay silent: ") +
                               QString::fromUtf8(ca_strerror(rc)));
            if (c)
                ca_context_destroy(c);
            return;
        }
        shared->context = c;
    });
    return *shared;
}

struct Pending {
    std::function<void(bool)> finished;
};

void onFinished(ca_context*, uint32_t, int errorCode, void* userdata)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(userdata));
    if (pending->finished)
        pending->finished(errorCode == CA_SUCCESS);
}

} // namespace

namespace SystemSound {

std::optional<QString> themeEventId(const QString& name)
{
    if (name == QLatin1String("Glass"))
        return QStringLiteral("complete");
    if (name == QLatin1String("Purr"))
        return QStringLiteral("message");
    if (name == QLatin1String("Sosumi"))
        return QStringLiteral("dialog-error");
    return std::nullopt;
}

bool canPlay(const QString& name)
{
    return themeEventId(name).has_value() && soundContext().context != nullptr;
}

bool play(const QString& name, std::function<void(bool finished)> finished)
{
    const auto eventId = themeEventId(name);
    if (!eventId) {
        LogLine::writeFor(kSoundOwner, QStringLiteral("play"), QStringLiteral("....no such sound: ") + name);
        return false;
    }
    SoundContext& sc = soundContext();
    if (!sc.context) {
        LogLine::writeFor(kSoundOwner, QStringLiteral("play"), QStringLiteral("....silent (no sound device): ") + name);
        return false;
    }
    ca_proplist* props = nullptr;
    if (ca_proplist_create(&props) != CA_SUCCESS)
        return false;
    ca_proplist_sets(props, CA_PROP_EVENT_ID, eventId->toUtf8().constData());
    ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, name.toUtf8().constData());
    auto* pending = new Pending{std::move(finished)};
    int rc;
    {
        std::lock_guard lock(sc.playMutex);
        rc = ca_context_play_full(sc.context, 0, props, &onFinished, pending);
    }
    ca_proplist_destroy(props);
    if (rc != CA_SUCCESS) {
        // The finish call never comes for a sound that did not start.
        delete pending;
        LogLine::writeFor(kSoundOwner, QStringLiteral("play"),
                       QStringLiteral("....cannot play ") + name + QStringLiteral(": ") +
                           QString::fromUtf8(ca_strerror(rc)));
        return false;
    }
    return true;
}

} // namespace SystemSound
