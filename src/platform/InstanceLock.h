#pragma once
// The lock that marks the one running instance of the program: an advisory
// lock (flock) on a regular file of this user's, held while the process lives
// and let go by the kernel when it ends, however it ends. The file holds the
// holder's process id for the message a second start shows; what the file
// says never decides anything, only whether its lock is held.
#include <QString>

#include <optional>

namespace InstanceLock {

// The folder for the instance lock and socket: $XDG_RUNTIME_DIR when it is a
// folder (not a link) of this user's with mode 0700; otherwise the folder
// "runtime" in the user's cache folder, made private (mode 0700) when needed.
// None, with the reason in `why`, when neither can be had.
std::optional<QString> privateRuntimeFolder(QString* why = nullptr);

// Whether the peer of a connected local socket runs as this user.
bool peerIsThisUser(qintptr socketDescriptor);

class Lock {
public:
    enum class State {
        held,          // this process holds the lock now
        heldByAnother, // another open of the file holds it (otherPid() names it when known)
        failed,        // no lock could be made (error() says why)
    };

    Lock() = default;
    ~Lock(); // lets go of the lock
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Takes the lock at `path`. The file is opened without following a link
    // and without waiting on a FIFO; anything there that is not a regular
    // file of this user's (a FIFO, a link, another user's file) is removed
    // and a new file made in its place.
    State acquire(const QString& path);
    void release();

    qint64 otherPid() const { return otherPid_; }
    QString error() const { return error_; }

private:
    int fd_ = -1;
    qint64 otherPid_ = 0;
    QString error_;
};

} // namespace InstanceLock
