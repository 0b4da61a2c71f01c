#pragma once
// Hopping to the main thread, and checking that code runs there.
//
// onMainQueue(receiver, fn) posts fn to the main queue and runs it then only
// if `receiver` still lives: a window or sheet closed while work for it was
// queued simply misses the update. The receiver is held as a QPointer, so the
// check happens on the main thread right before fn runs, never earlier.
//
// assertMainThread(where) stops a debug build with a log line naming `where`
// when called off the GUI thread; release builds compile it to nothing.
#include "platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <utility>

// Whether assertMainThread() checks anything in this build.
#ifdef QT_NO_DEBUG
inline constexpr bool kChecksMainThread = false;
#else
inline constexpr bool kChecksMainThread = true;
#endif

// True on the thread of the QCoreApplication (false when none exists).
bool isMainThread();

// Debug builds: writes a log line naming `where` and aborts when the caller is
// not on the main thread. Release builds: does nothing.
#ifdef QT_NO_DEBUG
inline void assertMainThread(const char*) {}
#else
void assertMainThread(const char* where);
#endif

// Posts `fn` to the main queue; it runs there only if `receiver` has not been
// deleted by then. A null receiver never runs fn.
template <typename Fn>
void onMainQueue(const QObject* receiver, Fn&& fn)
{
    DispatchQueue::main()->async([guard = QPointer<const QObject>(receiver), fn = std::forward<Fn>(fn)]() mutable {
        if (!guard.isNull())
            fn();
    });
}

// The same for a receiver already held by a guarded pointer. The pointer is
// only copied, never dereferenced, so posting from code that runs while the
// receiver is being destroyed (its QPointer not yet cleared) is safe.
template <typename T, typename Fn>
void onMainQueue(const QPointer<T>& receiver, Fn&& fn)
{
    DispatchQueue::main()->async([guard = receiver, fn = std::forward<Fn>(fn)]() mutable {
        if (!guard.isNull())
            fn();
    });
}

// The same, `seconds` from now.
template <typename Fn>
void onMainQueueAfter(double seconds, const QObject* receiver, Fn&& fn)
{
    DispatchQueue::main()->asyncAfter(seconds,
                                      [guard = QPointer<const QObject>(receiver), fn = std::forward<Fn>(fn)]() mutable {
                                          if (!guard.isNull())
                                              fn();
                                      });
}

template <typename T, typename Fn>
void onMainQueueAfter(double seconds, const QPointer<T>& receiver, Fn&& fn)
{
    DispatchQueue::main()->asyncAfter(seconds, [guard = receiver, fn = std::forward<Fn>(fn)]() mutable {
        if (!guard.isNull())
            fn();
    });
}

// Work that belongs to no window: it runs on the main queue while the
// application object lives. These and the forms above are the one way back
// onto the main thread; nothing outside this layer posts to the main queue
// by hand.
template <typename Fn>
void onMainQueue(Fn&& fn)
{
    onMainQueue(static_cast<const QObject*>(QCoreApplication::instance()), std::forward<Fn>(fn));
}

template <typename Fn>
void onMainQueueAfter(double seconds, Fn&& fn)
{
    onMainQueueAfter(seconds, static_cast<const QObject*>(QCoreApplication::instance()), std::forward<Fn>(fn));
}
