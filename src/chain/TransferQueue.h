#pragma once
// The transfer runs' own serial queue "com.vandrel.orvo.pebblewax.copyToFolderQueue":
// a move run works out its summaries on it, a decode run starts from it, and
// the sheet's Abort reaches the run through it.
#include "platform/DispatchQueue.h"

namespace TransferQueue {
// Made on the first call (from any thread) and kept for the life of the
// process: work queued on it may still run while the process exits.
DispatchQueuePtr shared();
} // namespace TransferQueue
