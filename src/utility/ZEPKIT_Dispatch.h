#pragma once
// Queue helpers: serial queues that recognise themselves, and running a block
// on a queue or on the main queue, synchronously, inline or asynchronously.
//
// Every member is static. A class may derive from ZEPKIT_Dispatch to call the
// helpers unqualified from its own members, as every object of the original
// design could.
//
// "Running on a queue" is the platform's DispatchQueue::isCurrent(): a queue
// counts as current on its own blocks and inside blocks it submitted with
// sync(), and the main queue counts as current anywhere on the main thread.
// So a synchronous perform onto the queue the caller already runs on, or onto
// the main queue from the main thread, runs inline and never deadlocks.
#include "platform/DispatchQueue.h"

#include <QString>

#include <cstdint>

struct ZEPKIT_Dispatch {
    // dispatchQueueSpecificKeyIdentity -- the key under which a tagged queue
    // stores itself as queue-specific value.
    static const void* dispatchQueueSpecificKeyIdentity();
    // dispatchQueueSerialWithDebugLabel: -- a new tagged serial queue.
    static DispatchQueuePtr dispatchQueueSerialWithDebugLabel(const QString& label);
    // dispatchQueueSerial -- the same without a label.
    static DispatchQueuePtr dispatchQueueSerial();
    // dispatchQueueGlobalWithQOS: -- the global queue of a quality-of-service
    // class (0x09, 0x11, 0x15, 0x19, 0x21; any other value gives 0x15).
    static DispatchQueuePtr dispatchQueueGlobalWithQOS(std::uint32_t qos);
    // dispatchQueueGlobal -- the global queue of class 0x15.
    static DispatchQueuePtr dispatchQueueGlobal();

    // performSyncOnQueue:block: -- null queue or already running on it: runs
    // the block at once; else runs it on the queue and waits.
    static void performSyncOnQueue(const DispatchQueuePtr& queue, const DispatchBlock& block);
    // performInlineOnQueue:block: -- null queue or already running on it: runs
    // the block at once; else submits it asynchronously and returns.
    static void performInlineOnQueue(const DispatchQueuePtr& queue, DispatchBlock block);
    // performSyncOnMainQueue: -- on the main queue: runs the block at once;
    // else runs it on the main queue and waits.
    static void performSyncOnMainQueue(const DispatchBlock& block);
    // performAsyncOnMainQueue: -- always submits asynchronously to the main queue.
    static void performAsyncOnMainQueue(DispatchBlock block);
    // isMainQueue -- whether the caller runs on the main queue (tags the main
    // queue on first use).
    static bool isMainQueue();
    // performAsyncGlobalQOS:block: / performAsyncGlobalUserInitiated: /
    // performAsyncGlobal: -- submit to a global queue (given class, 0x19, 0x15).
    static void performAsyncGlobalQOS(std::uint32_t qos, DispatchBlock block);
    static void performAsyncGlobalUserInitiated(DispatchBlock block);
    static void performAsyncGlobal(DispatchBlock block);
};
