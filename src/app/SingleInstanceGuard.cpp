#include "app/SingleInstanceGuard.h"

#include "platform/LogLine.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");

QString runtimeFolder()
{
    const QString folder = Paths::runtimeFolder();
    if (!QDir(folder).exists()) {
        // Only the user may look into it: it holds the instance socket.
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& identifier, QObject* parent)
    : QObject(parent)
{
    const QString folder = runtimeFolder();
    lockPath_ = folder + QLatin1Char('/') + identifier + QStringLiteral(".lock");
    socketPath_ = folder + QLatin1Char('/') + identifier + QStringLiteral(".socket");
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (server_)
        server_->close();
    if (lock_)
        lock_->unlock();
}

bool SingleInstanceGuard::tryAcquire(qint64* otherPid)
{
    if (otherPid)
        *otherPid = 0;
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // Never take over a lock by its age: only a lock whose process is gone
    // is stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        listen();
        return true;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        // The folder cannot hold a lock; do not stop the user from working.
        LogLine::house(QStringLiteral("SingleInstanceGuard"), QStringLiteral("tryAcquire"),
                     QStringLiteral("cannot lock ") + lockPath_ + QStringLiteral("; going on as the only instance"));
        lock_.reset();
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString app;
    if (lock_->getLockInfo(&pid, &host, &app) && otherPid)
        *otherPid = pid;
    lock_.reset();
    return false;
}

void SingleInstanceGuard::listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a process that
    // is gone.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        LogLine::house(QStringLiteral("SingleInstanceGuard"), QStringLiteral("listen"),
                     QStringLiteral("cannot listen at ") + socketPath_ + QStringLiteral(": ") + server_->errorString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                const QByteArray request = socket->readAll();
                if (request.startsWith(kActivate.trimmed()))
                    emit activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

bool SingleInstanceGuard::requestActivation(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.waitForDisconnected(timeoutMs);
    return true;
}
