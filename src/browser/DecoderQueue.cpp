/*
 * Creates one serial queue on the first call and returns that same queue afterwards.
 */
#include "browser/DecoderQueue.h"

#include <mutex>

DispatchQueuePtr DecoderQueue::shared()
{
    static std::once_flag once;
    static DispatchQueuePtr queue;
    std::call_once(once, [] { queue = DispatchQueue::createSerial(QStringLiteral("com.vandrel.orvo.pebblewax.workingQueue3")); });
    return queue;
}
