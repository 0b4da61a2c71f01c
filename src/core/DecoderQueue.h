#pragma once
// The serial queue on which photos are read for their codes on behalf of a
// window: the reassign window's automatic decoding and the transfer sheet's
// decode run share it, so the two never read barcodes at the same time.
// The reassign window's getDecoderQueue() is this queue.
#include "platform/DispatchQueue.h"

namespace DecoderQueue {

// The queue "com.vandrel.orvo.pebblewax.workingQueue3", made on the first
// call (from any thread) and kept for the life of the process.
DispatchQueuePtr shared();

} // namespace DecoderQueue
