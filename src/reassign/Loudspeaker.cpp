#include "reassign/Loudspeaker.h"

#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/SystemSound.h"

#include <QApplication>

#include <mutex>

namespace {

class SystemLoudspeaker : public Loudspeaker {
public:
    bool canPlay(const QString& name) override { return SystemSound::canPlay(name); }
    bool play(const QString& name, std::function<void(bool)> finished) override
    {
        return SystemSound::play(name, std::move(finished));
    }
    void beep() override
    {
        // The toolkit's beep belongs to the thread of the event loop.
        onMainQueue([] { QApplication::beep(); });
    }
};

std::mutex gMutex;
std::shared_ptr<Loudspeaker> gInstalled;

} // namespace

std::shared_ptr<Loudspeaker> Loudspeaker::current()
{
    std::lock_guard lock(gMutex);
    if (!gInstalled)
        gInstalled = std::make_shared<SystemLoudspeaker>();
    return gInstalled;
}

void Loudspeaker::setCurrent(std::shared_ptr<Loudspeaker> speaker)
{
    std::lock_guard lock(gMutex);
    gInstalled = std::move(speaker);
}
