#pragma once
// The serial queue "com.vandrel.orvo.pebblewax.decodequeue" on which the
// source folder's work runs one step after another: the hot-folder passes,
// the card codes that follow them, the transfers, and the window's decode
// requests. Work never runs on it beside other work of the folder.
#include "platform/DispatchQueue.h"

namespace WorkingQueue {
// Made on the first call (from any thread) and kept for the life of the process.
DispatchQueuePtr shared();
// The queue when something has made it already; null before.
DispatchQueuePtr ifMade();
} // namespace WorkingQueue
