#include "chain/DecoderQueue.h"

DispatchQueuePtr DecoderQueue::shared()
{
    // Never destroyed: work queued on it may still run while the process exits.
    static const DispatchQueuePtr* queue =
        new DispatchQueuePtr(DispatchQueue::createSerial(QStringLiteral("com.vandrel.orvo.pebblewax.workingQueue3")));
    return *queue;
}
