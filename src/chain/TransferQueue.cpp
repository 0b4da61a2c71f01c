/*
 * Creates one serial queue lazily and hands every caller the same pointer.
 */
#include "chain/TransferQueue.h"

DispatchQueuePtr TransferQueue::shared()
{
    static const DispatchQueuePtr* queue =
        new DispatchQueuePtr(DispatchQueue::createSerial(QStringLiteral("com.vandrel.orvo.pebblewax.copyToFolderQueue")));
    return *queue;
}
