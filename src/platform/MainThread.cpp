/*
 * Compares the running thread with the one the application object lives in; without that object
 * the answer is false, so the debug check aborts then too.
 */
#include "platform/MainThread.h"

#include "platform/LogLine.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

#ifndef QT_NO_DEBUG
void assertMainThread(const char* where)
{
    if (isMainThread())
        return;
    LogLine::write(QStringLiteral("main thread required: %1 ran on another thread").arg(QString::fromUtf8(where)));
    std::abort();
}
#endif
