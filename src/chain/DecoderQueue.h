#pragma once
// The one serial queue on which photos are searched for barcodes while a
// window waits for the answer: the reassign sheet's decode of the shown photo
// and the transfer sheet's decode run share it, so the two never read barcodes
// at the same time.
#include "platform/DispatchQueue.h"

namespace DecoderQueue {
// The queue "com.vandrel.orvo.pebblewax.workingQueue3", made on the first call
// (from any thread) and kept for the life of the process.
DispatchQueuePtr shared();
} // namespace DecoderQueue
