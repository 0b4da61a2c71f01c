#pragma once
// One running instance per bundle identifier: a lock in the user's private
// runtime folder marks the running instance (the lock file names its process
// id), and a local socket beside it, open to this user only, lets a second
// start ask the first to come to the front or hand it the folders it was
// started with.
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace InstanceLock {
class Lock;
}

class SingleInstanceGuard : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        onlyInstance,    // this process now holds the lock and listens
        anotherInstance, // another process holds it
        noLock,          // no lock can be made here (lockError() says why)
    };

    // At most this many paths, of at most this many bytes in all, travel in
    // one hand-over.
    static constexpr int kMaxPaths = 256;
    static constexpr qsizetype kMaxRequestBytes = 1024 * 1024;

    explicit SingleInstanceGuard(const QString& identifier, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // `otherPid` receives the other instance's process id when another one
    // holds the lock (0 when it cannot be read).
    Outcome tryAcquire(qint64* otherPid);
    // Asks the running instance to come to the front; true when the request
    // was delivered.
    bool requestActivation(int timeoutMs = 2000) const;
    // Hands `paths` (absolute) to the running instance, which opens them as
    // folders opened with the application; true once it has taken them.
    bool handOverPaths(const QStringList& paths, int timeoutMs = 5000) const;

    QString lockFilePath() const { return lockPath_; }
    QString socketPath() const { return socketPath_; }
    QString lockError() const { return lockError_; }

signals:
    // Another instance asked this one to come to the front (main thread).
    void activationRequested();
    // Another start handed over the paths it was given (main thread).
    void openRequested(const QStringList& paths);

private:
    void listen();
    void serve(QLocalSocket* socket);
    bool send(const QByteArray& request, int timeoutMs) const;

    QString lockPath_;
    QString socketPath_;
    QString lockError_;
    std::unique_ptr<InstanceLock::Lock> lock_;
    QLocalServer* server_ = nullptr;
};
