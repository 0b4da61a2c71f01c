#pragma once
// One running instance per bundle identifier: a lock file in the user's
// runtime folder marks the running instance (its lock information names the
// process id), and a local socket beside it lets a second instance ask the
// first to come to the front.
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstanceGuard : public QObject {
    Q_OBJECT

public:
    explicit SingleInstanceGuard(const QString& identifier, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when this process now holds the instance lock (and listens for
    // activation requests). False when another process holds it; `otherPid`
    // then receives its process id (0 when it cannot be read).
    bool tryAcquire(qint64* otherPid);
    // Asks the running instance to come to the front; true when the request
    // was delivered.
    bool requestActivation(int timeoutMs = 2000) const;

    QString lockFilePath() const { return lockPath_; }
    QString socketPath() const { return socketPath_; }

signals:
    // Another instance asked this one to come to the front (main thread).
    void activationRequested();

private:
    void listen();

    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
