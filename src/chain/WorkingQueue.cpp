/*
 * Makes one serial queue on first request and lets callers ask without creating it.
 */
#include "chain/WorkingQueue.h"

#include <atomic>

namespace {

std::atomic<bool> gMade{false};

} // namespace

DispatchQueuePtr WorkingQueue::shared()
{
    static const DispatchQueuePtr* queue = [] {
        auto* made = new DispatchQueuePtr(DispatchQueue::createSerial(QStringLiteral("com.vandrel.orvo.pebblewax.decodequeue")));
        // Set after construction, so ifMade() never creates a queue itself.
        gMade.store(true);
        return made;
    }();
    return *queue;
}

DispatchQueuePtr WorkingQueue::ifMade()
{
    return gMade.load() ? shared() : nullptr;
}
