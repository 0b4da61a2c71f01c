#pragma once
// Process-wide locks on folders, keyed by the folder itself: its absolute
// path with every link resolved. Two kinds:
// - the rename lock: held by anything that renames photos inside a folder
//   (hot-folder pass, decode runs, card-code runs), so that their renames
//   never interleave on one folder;
// - the run claim: taken without waiting by a run that moves photos out of a
//   folder (the transfer), so that two such runs never work one folder at once.
#include <QString>

#include <memory>

namespace FolderLocks {

// Held while it lives. Moving it hands the lock on.
class Guard {
public:
    Guard() = default;
    explicit Guard(std::shared_ptr<void> holder) : holder_(std::move(holder)) {}
    explicit operator bool() const { return holder_ != nullptr; }
    void release() { holder_.reset(); }

private:
    std::shared_ptr<void> holder_;
};

// The key a folder path is locked under ("~" expanded, "." and ".." and
// repeated separators removed, no trailing separator, and every link in it
// resolved while the folder exists).
QString folderKey(const QString& folderPath);

// Waits until no one else renames in `folderPath`, then holds its rename lock.
Guard lockRenames(const QString& folderPath);
// The rename lock when it is free now; an empty guard otherwise.
Guard tryLockRenames(const QString& folderPath);
// Claims `folderPath` for a run that moves its photos away; an empty guard
// when another run holds it.
Guard claimRun(const QString& folderPath);

} // namespace FolderLocks
