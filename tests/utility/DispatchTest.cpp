/*
 * Checks on which queue the dispatch helpers run a block, whether the caller waits for it, and
 * that synchronous calls leading back to a busy queue do not deadlock. The tests run on the main
 * thread, so a block another queue sends to the main queue runs while the test polls in
 * waitUntil(). Results written on other threads are atomics, or plain variables read after a sync
 * or after an atomic flag that was set later. Locals are captured by reference, so a test has to
 * see its blocks finish before it returns.
 */
#include "utility/ZEPKIT_Dispatch.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A latch that holds a queue busy until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait()
    {
        std::unique_lock l(m);
        // The predicate also covers a release() that came before the wait, which would otherwise
        // sleep on a notification already gone. `open` is not reset, so a gate serves once.
        cv.wait(l, [this] { return open; });
    }
    void release()
    {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

TEST(ZEPKITDispatch, SerialQueuesAreTaggedWithThemselves)
{
    const DispatchQueuePtr q = ZEPKIT_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.test.tagged"));
    EXPECT_EQ(q->label(), QStringLiteral("com.test.tagged"));
    EXPECT_TRUE(q->isSerial());
    // The tag is the queue's own address, stored under one key common to the tagged queues; this
    // lets running code tell which queue it is on.
    EXPECT_EQ(q->getSpecific(ZEPKIT_Dispatch::dispatchQueueSpecificKeyIdentity()).get(), q.get());
    const void* seen = nullptr;
    q->sync([&] { seen = DispatchQueue::currentSpecific(ZEPKIT_Dispatch::dispatchQueueSpecificKeyIdentity()).get(); });
    EXPECT_EQ(seen, q.get());
    EXPECT_TRUE(ZEPKIT_Dispatch::isMainQueue());
    EXPECT_EQ(DispatchQueue::main()->getSpecific(ZEPKIT_Dispatch::dispatchQueueSpecificKeyIdentity()).get(),
              DispatchQueue::main().get());
}

// Waiting for the main queue from the main thread would be waiting for itself, so the block has to
// run in place.
TEST(ZEPKITDispatch, SyncOnMainQueueFromTheMainQueueRunsAtOnce)
{
    bool ran = false;
    ZEPKIT_Dispatch::performSyncOnMainQueue([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ZEPKITDispatch, SyncOnMainQueueFromAnotherQueueWaitsForTheMainThread)
{
    const DispatchQueuePtr q = ZEPKIT_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.test.worker"));
    std::atomic<bool> done {false};
    std::atomic<bool> ranOnMain {false};
    // Starts with the value the test rejects, so the check passes only if the block really ran and
    // overwrote it.
    std::atomic<bool> wasMainQueue {true};
    bool seenAfterReturn = false;
    // Asynchronous, because the main thread must stay free to run the inner block.
    q->async([&] {
        wasMainQueue = ZEPKIT_Dispatch::isMainQueue();
        bool ran = false;
        ZEPKIT_Dispatch::performSyncOnMainQueue([&] {
            ran = true;
            ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        // `ran` is a plain local that the inner block sets by reference; it is true here only if
        // the call waited. The result is stored before `done`, whose atomic write makes it visible
        // to the test thread.
        seenAfterReturn = ran;
        done = true;
    });
    ASSERT_TRUE(testutil::waitUntil([&] { return done.load(); }));
    EXPECT_FALSE(wasMainQueue);
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(seenAfterReturn);
}

TEST(ZEPKITDispatch, NestedSynchronousPerformsDoNotDeadlock)
{
    // A queue that carries no tag, synchronously onto itself from its own block.
    const DispatchQueuePtr plain = DispatchQueue::createSerial(QStringLiteral("com.test.untagged"));
    std::atomic<bool> innerRan {false};
    std::atomic<bool> done {false};
    plain->async([&] {
        // `plain` was not made by ZEPKIT_Dispatch and has no tag to be recognised by, yet the
        // nested call must still run in place.
        ZEPKIT_Dispatch::performSyncOnQueue(plain, [&] { innerRan = true; });
        done = true;
    });
    // The test thread is not part of the nesting, so a deadlock would show as a wait that times
    // out.
    ASSERT_TRUE(testutil::waitUntil([&] { return done.load(); }, testutil::kLoadedMachineMs));
    EXPECT_TRUE(innerRan);

    // The main thread inside another queue's synchronous block, back onto the main queue.
    const DispatchQueuePtr q = ZEPKIT_Dispatch::dispatchQueueSerial();
    bool mainRan = false;
    q->sync([&] { ZEPKIT_Dispatch::performSyncOnMainQueue([&] { mainRan = true; }); });
    EXPECT_TRUE(mainRan);

    // A background queue waiting on the main queue, whose block syncs back onto it.
    std::atomic<bool> backRan {false};
    std::atomic<bool> finished {false};
    q->async([&] {
        // A circle: the block on `q` waits for the main queue, whose block in turn wants `q`. An
        // ordinary sync would wait for a queue that cannot get free, so the inner block has to run
        // at once.
        ZEPKIT_Dispatch::performSyncOnMainQueue([&] { ZEPKIT_Dispatch::performSyncOnQueue(q, [&] { backRan = true; }); });
        finished = true;
    });
    ASSERT_TRUE(testutil::waitUntil([&] { return finished.load(); }, testutil::kLoadedMachineMs));
    EXPECT_TRUE(backRan);
}

TEST(ZEPKITDispatch, InlinePerformRunsAtOnceOnlyOnTheCurrentQueue)
{
    const DispatchQueuePtr a = ZEPKIT_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.test.a"));
    const DispatchQueuePtr b = ZEPKIT_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.test.b"));
    Gate gate;
    b->async([&] { gate.wait(); }); // b stays busy until the gate opens
    std::atomic<bool> onB {false};
    bool sameRanAtOnce = false;
    // Starts true, so that only the reading taken inside the block can make it false.
    bool otherRanAtOnce = true;
    a->sync([&] {
        bool ran = false;
        ZEPKIT_Dispatch::performInlineOnQueue(a, [&] { ran = true; });
        sameRanAtOnce = ran;
        // This has to queue the block and return. If it waited, the gate would stay shut, since it
        // is opened after this sync has ended.
        ZEPKIT_Dispatch::performInlineOnQueue(b, [&] { onB = true; });
        otherRanAtOnce = onB;
    });
    EXPECT_TRUE(sameRanAtOnce);
    EXPECT_FALSE(otherRanAtOnce);
    gate.release();
    // Also keeps `gate` alive long enough: the block that sets `onB` runs behind the one waiting
    // on the gate.
    ASSERT_TRUE(testutil::waitUntil([&] { return onB.load(); }));

    bool nullRan = false;
    // Without a queue the block runs in place, before the call returns.
    ZEPKIT_Dispatch::performInlineOnQueue(nullptr, [&] { nullRan = true; });
    EXPECT_TRUE(nullRan);
}

TEST(ZEPKITDispatch, AsyncOnMainQueueWaitsForTheMainQueueToBeFree)
{
    bool ran = false;
    ZEPKIT_Dispatch::performAsyncOnMainQueue([&] { ran = true; });
    // The test function occupies the main thread, so the queued block cannot have run yet, though
    // it was posted from the main queue itself.
    EXPECT_FALSE(ran);
    ASSERT_TRUE(testutil::waitUntil([&] { return ran; }));
}

TEST(ZEPKITDispatch, GlobalPerformsRunOffTheMainThread)
{
    std::atomic<int> ran {0};
    // The blocks can only turn this false, so one of them landing on the main thread is enough to
    // fail the test.
    std::atomic<bool> offMain {true};
    auto block = [&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            offMain = false;
        // Counted after the thread check: once the count is 4, the verdict of each block is in.
        ++ran;
    };
    ZEPKIT_Dispatch::performAsyncGlobal(block);
    ZEPKIT_Dispatch::performAsyncGlobalUserInitiated(block);
    ZEPKIT_Dispatch::performAsyncGlobalQOS(0x11, block);
    ZEPKIT_Dispatch::performAsyncGlobalQOS(12345, block); // unknown class: the default one
    ASSERT_TRUE(testutil::waitUntil([&] { return ran.load() == 4; }));
    EXPECT_TRUE(offMain);
}

} // namespace
