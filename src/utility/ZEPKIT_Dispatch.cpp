#include "utility/ZEPKIT_Dispatch.h"

#include <mutex>

namespace {

const char gIdentityKey = 0;

// Tags a queue with itself. The value does not own the queue (a queue owning
// itself would never be freed).
void tag(const DispatchQueuePtr& queue)
{
    queue->setSpecific(ZEPKIT_Dispatch::dispatchQueueSpecificKeyIdentity(),
                       std::shared_ptr<void>(std::shared_ptr<void>(), queue.get()));
}

DispatchQoS qosFrom(std::uint32_t value)
{
    switch (value) {
    case static_cast<std::uint32_t>(DispatchQoS::Background):
    case static_cast<std::uint32_t>(DispatchQoS::Utility):
    case static_cast<std::uint32_t>(DispatchQoS::Default):
    case static_cast<std::uint32_t>(DispatchQoS::UserInitiated):
    case static_cast<std::uint32_t>(DispatchQoS::UserInteractive):
        return static_cast<DispatchQoS>(value);
    default:
        return DispatchQoS::Default;
    }
}

} // namespace

const void* ZEPKIT_Dispatch::dispatchQueueSpecificKeyIdentity()
{
    return &gIdentityKey;
}

DispatchQueuePtr ZEPKIT_Dispatch::dispatchQueueSerialWithDebugLabel(const QString& label)
{
    DispatchQueuePtr q = DispatchQueue::createSerial(label);
    tag(q);
    return q;
}

DispatchQueuePtr ZEPKIT_Dispatch::dispatchQueueSerial()
{
    return dispatchQueueSerialWithDebugLabel(QString());
}

DispatchQueuePtr ZEPKIT_Dispatch::dispatchQueueGlobalWithQOS(std::uint32_t qos)
{
    return DispatchQueue::global(qosFrom(qos));
}

DispatchQueuePtr ZEPKIT_Dispatch::dispatchQueueGlobal()
{
    return dispatchQueueGlobalWithQOS(static_cast<std::uint32_t>(DispatchQoS::Default));
}

void ZEPKIT_Dispatch::performSyncOnQueue(const DispatchQueuePtr& queue, const DispatchBlock& block)
{
    if (!block)
        return;
    // isCurrent() recognises every queue, tagged or not, so this never waits
    // on the queue the caller is running on.
    if (!queue || queue->isCurrent())
        block();
    else
        queue->sync(block);
}

void ZEPKIT_Dispatch::performInlineOnQueue(const DispatchQueuePtr& queue, DispatchBlock block)
{
    if (!block)
        return;
    if (!queue || queue->isCurrent())
        block();
    else
        queue->async(std::move(block));
}

void ZEPKIT_Dispatch::performSyncOnMainQueue(const DispatchBlock& block)
{
    if (!block)
        return;
    if (isMainQueue())
        block();
    else
        DispatchQueue::main()->sync(block);
}

void ZEPKIT_Dispatch::performAsyncOnMainQueue(DispatchBlock block)
{
    if (block)
        DispatchQueue::main()->async(std::move(block));
}

bool ZEPKIT_Dispatch::isMainQueue()
{
    static std::once_flag once;
    const DispatchQueuePtr& main = DispatchQueue::main();
    std::call_once(once, [&main] { tag(main); });
    // The main thread counts as the main queue also inside another queue's
    // synchronous block that it runs, so a nested perform cannot deadlock.
    return main->isCurrent();
}

void ZEPKIT_Dispatch::performAsyncGlobalQOS(std::uint32_t qos, DispatchBlock block)
{
    if (block)
        dispatchQueueGlobalWithQOS(qos)->async(std::move(block));
}

void ZEPKIT_Dispatch::performAsyncGlobalUserInitiated(DispatchBlock block)
{
    performAsyncGlobalQOS(static_cast<std::uint32_t>(DispatchQoS::UserInitiated), std::move(block));
}

void ZEPKIT_Dispatch::performAsyncGlobal(DispatchBlock block)
{
    performAsyncGlobalQOS(static_cast<std::uint32_t>(DispatchQoS::Default), std::move(block));
}
