/*
 * Decides whether this process is the only instance and carries requests between instances.
 * tryAcquire() takes the lock first and listens only then, since holding the lock is what allows a
 * leftover socket file to be removed. In the running instance serve() gathers bytes until
 * parseRequest() gives a verdict, then answers and emits the signals; in a second one
 * requestActivation() and handOverPaths() build a request, and send() waits for the answer.
 * Without a runtime folder both paths stay empty, which tryAcquire() and send() test for.
 */
#include "app/SingleInstanceGuard.h"

#include "platform/InstanceLock.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>

// The requests, one per connection:
//   "activate\n"                   come to the front
//   "open <count>\n" <path>\0 ...  open these paths (their bytes as the file
//                                  system has them), then come to the front
// The running instance answers "ok\n" once it has taken the request, then acts on it.

namespace {

const QString kGuardOwner = QStringLiteral("SingleInstanceGuard");
const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kOpen = QByteArrayLiteral("open ");
const QByteArray kDone = QByteArrayLiteral("ok\n");
// A client that does not finish its request in this time is dropped.
constexpr int kRequestTimeoutMs = 5000;

void logGuard(const QString& function, const QString& text) { LogLine::writeFor(kGuardOwner, function, text); }

enum class Parse { incomplete, activate, open, bad };

// Reads one request; `paths` receives the paths of an open request.
Parse parseRequest(const QByteArray& data, QStringList* paths)
{
    const qsizetype lineEnd = data.indexOf('\n');
    // The first lines sent by this class have at most 9 bytes ("open 256\n"), so more than 32
    // bytes without a line end are not waited on any further.
    if (lineEnd < 0)
        return data.size() > 32 ? Parse::bad : Parse::incomplete;
    const QByteArray line = data.left(lineEnd + 1);
    if (line == kActivate)
        return Parse::activate;
    if (!line.startsWith(kOpen))
        return Parse::bad;
    bool ok = false;
    const int count = line.mid(kOpen.size()).trimmed().toInt(&ok);
    if (!ok || count < 1 || count > SingleInstanceGuard::kMaxPaths)
        return Parse::bad;
    // For "open 2\n/a\0/b\0" the parts are "/a", "/b" and "", so the complete paths number one
    // less than the parts. Without the final NUL only "/a" counts and the request is still
    // incomplete.
    const QList<QByteArray> parts = data.mid(lineEnd + 1).split('\0');
    // split() leaves the text after the last NUL as the last part.
    if (parts.size() - 1 < count)
        return Parse::incomplete;
    // More paths than announced, or bytes after the last NUL, contradict the sender's count.
    if (parts.size() - 1 > count || !parts.last().isEmpty())
        return Parse::bad;
    paths->clear();
    for (int i = 0; i < count; ++i) {
        if (parts.at(i).isEmpty() || !parts.at(i).startsWith('/'))
            return Parse::bad;
        paths->append(NativePath::fromNative(parts.at(i)));
    }
    return Parse::open;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& identifier, QObject* parent)
    : QObject(parent)
{
    const std::optional<QString> folder = InstanceLock::privateRuntimeFolder(&lockError_);
    if (!folder)
        return;
    lockPath_ = *folder + QLatin1Char('/') + identifier + QStringLiteral(".lock");
    socketPath_ = *folder + QLatin1Char('/') + identifier + QStringLiteral(".socket");
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // Members are destroyed before the QObject base deletes its children, so without this call the
    // server would outlive lock_. Closing it here takes the socket down while the lock is still
    // held.
    if (server_)
        server_->close();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::tryAcquire(qint64* otherPid)
{
    if (otherPid)
        *otherPid = 0;
    if (lockPath_.isEmpty()) {
        lockError_ = QStringLiteral("no private runtime folder: ") + lockError_;
        return Outcome::noLock;
    }
    lock_ = std::make_unique<InstanceLock::Lock>();
    switch (lock_->acquire(lockPath_)) {
    case InstanceLock::Lock::State::held:
        listen();
        return Outcome::onlyInstance;
    case InstanceLock::Lock::State::heldByAnother:
        // The id has to be read before the lock object is dropped.
        if (otherPid)
            *otherPid = lock_->otherPid();
        lock_.reset();
        return Outcome::anotherInstance;
    case InstanceLock::Lock::State::failed:
        break;
    }
    lockError_ = lock_->error();
    lock_.reset();
    return Outcome::noLock;
}

void SingleInstanceGuard::listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a process that
    // is gone.
    QLocalServer::removeServer(socketPath_);
    // A failure is only logged: tryAcquire() still returns onlyInstance, and the process runs on
    // without receiving requests.
    if (!server_->listen(socketPath_)) {
        logGuard(QStringLiteral("listen"), QStringLiteral("cannot listen at ") + socketPath_ + QStringLiteral(": ")
                                          + server_->errorString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = server_->nextPendingConnection())
            serve(socket);
    });
}

void SingleInstanceGuard::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The folder is private already; a peer of another user is refused all the same.
    if (!InstanceLock::peerIsThisUser(socket->socketDescriptor())) {
        logGuard(QStringLiteral("serve"), QStringLiteral("a request from another user is refused"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The request read so far; it goes with the connection.
    auto buffer = std::make_shared<QByteArray>();
    // Counts from the connection, not from the last byte, so a client that trickles its data is
    // cut off too. With the socket as context, the call lapses once the socket is deleted.
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    const QPointer<QLocalSocket> guarded(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, guarded, buffer] {
        if (!guarded)
            return;
        *buffer += guarded->readAll();
        QStringList paths;
        // Each arrival parses the whole buffer from its start; checking the size first bounds that
        // work.
        const Parse parse = buffer->size() > kMaxRequestBytes ? Parse::bad : parseRequest(*buffer, &paths);
        if (parse == Parse::incomplete)
            return;
        if (parse == Parse::bad) {
            logGuard(QStringLiteral("serve"), QStringLiteral("a request that is not understood is refused"));
            guarded->abort();
            return;
        }
        // The answer goes out before the signals are emitted, because the client waits for it only
        // a limited time and the receivers may take long over the paths.
        guarded->write(kDone);
        guarded->flush();
        guarded->disconnectFromServer();
        if (parse == Parse::open)
            emit openRequested(paths);
        emit activationRequested();
    });
}

// Blocks the caller. The timeout applies to each wait, not to the whole exchange: with 2000 ms,
// connecting and writing alone may take up to 4 s.
bool SingleInstanceGuard::send(const QByteArray& request, int timeoutMs) const
{
    if (socketPath_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    // Picks up what is still buffered when the loop ended, for instance because the server hung up
    // right after answering.
    answer += socket.readAll();
    return answer.startsWith(kDone);
}

bool SingleInstanceGuard::requestActivation(int timeoutMs) const { return send(kActivate, timeoutMs); }

// Applies the rules of parseRequest() beforehand, so a bad list fails without a connection being
// made. One unusable path fails the whole hand-over.
bool SingleInstanceGuard::handOverPaths(const QStringList& paths, int timeoutMs) const
{
    if (paths.isEmpty() || paths.size() > kMaxPaths)
        return false;
    QByteArray request = kOpen + QByteArray::number(paths.size()) + '\n';
    for (const QString& path : paths) {
        const QByteArray native = NativePath::toNative(path);
        if (native.isEmpty() || !native.startsWith('/') || native.contains('\0'))
            return false;
        request += native + '\0';
    }
    // The limit includes the first line and the NULs, because serve() measures the whole buffer.
    if (request.size() > kMaxRequestBytes)
        return false;
    return send(request, timeoutMs);
}
