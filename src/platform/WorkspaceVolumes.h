#pragma once
// The workspace's volumes: mounted volumes and their notices, file-system
// information and eject. (Opening files and showing them in the file browser:
// platform/Workspace.h.)
//
// Volumes are the mount points directly below a media root (the folders that
// stand for "/Volumes": Paths::mediaRoots(), overridable through
// $PW_MEDIA_ROOTS). The mount table is read from /proc/self/mountinfo; while
// mount watching is held on, a thread waits on that file (poll, POLLPRI) and
// posts "NSWorkspaceDidMountNotification" and
// "NSWorkspaceDidUnmountNotification" ({"NSDevicePath": mount point}) on the
// workspace's own notification centre, from the main queue.
#include "platform/NotificationCenter.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Workspace {

inline const QString didMountNotification = QStringLiteral("NSWorkspaceDidMountNotification");
inline const QString didUnmountNotification = QStringLiteral("NSWorkspaceDidUnmountNotification");
inline const QString devicePathKey = QStringLiteral("NSDevicePath");

// One line of the mount table.
struct MountEntry {
    QString mountPoint;  // unescaped
    QString fileSystemType;
    QString source;      // the device ("/dev/sdb1") or a name ("tmpfs")
    unsigned major = 0;
    unsigned minor = 0;
    bool readOnly = false;
};

// The parsed lines of a mountinfo text (exposed for tests).
std::vector<MountEntry> parseMountInfo(const QByteArray& text);
// The mount table of this process; empty when it cannot be read.
std::vector<MountEntry> mountTable();

// The media roots: the ones set for tests, else Paths::mediaRoots().
QStringList mediaRoots();
// Replaces the media roots (tests); an empty list restores the normal ones.
void setMediaRootsForTesting(const QStringList& roots);
// True when `path` (standardised) lies directly below a media root and is not a media root itself.
bool isDirectlyBelowMediaRoot(const QString& path);
// Mount points directly below a media root, in mount-table order.
QStringList mountedVolumes();
// The existing entries of the media roots (folders or mount points; media
// roots themselves left out), as paths, in listing order; none when no media
// root can be listed (`error` tells why).
std::optional<QStringList> volumeEntries(QString* error = nullptr);

struct FileSystemInfo {
    QString description;    // the mounted device or file-system name
    QString type;           // the file-system type ("vfat", "exfat", "ext4", ...)
    bool isRemovable = false;   // the block device (or its disk) is removable
    bool isWritable = false;    // not mounted read-only
    bool isUnmountable = false; // the file system is a volume below a media root
    qint64 availableBytes = -1; // free bytes an unprivileged writer may use; -1 when unknown
    quint64 device = 0;         // the file system's device number (equal on one file system)
};
// The information of the file system that holds `path`; none when the path
// cannot be read.
std::optional<FileSystemInfo> fileSystemInfo(const QString& path);

// Unmounts the volume mounted at `path` and ejects its device: UDisks2 over
// D-Bus (unmount, then power off or eject the drive) when UDisks runs, else
// umount2(). The outcome is logged; true when the volume was unmounted.
bool unmountAndEjectDevice(const QString& path, QString* error = nullptr);

// The workspace's notification centre (mount and unmount notices).
NotificationCenter& notificationCenter();

// Mount watching is on while at least one holder keeps it (counted).
void beginWatchingMounts();
void endWatchingMounts();
bool isWatchingMounts();

} // namespace Workspace
