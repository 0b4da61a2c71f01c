#pragma once
// Bookmark data: a small versioned record that finds a file or folder again.
//
// The record keeps the item's path, device and inode, whether it is a folder,
// and what is known of its volume (mount point, UUID, file-system type, local
// and removable flags, a remount URL for network shares). Resolving it gives:
//   - the same path, fresh, while the item there still has the recorded inode;
//   - the new path, stale, when the item was renamed within its parent folder;
//   - the recorded path, stale, when the item is gone but an item of the same
//     kind (folder or file) now stands at that path (it was re-created) on
//     the recorded volume (same device, or same file-system UUID): a folder
//     at the path of an unplugged disk is another folder;
//   - failure otherwise, and whenever the resolved path lies in a trash folder.
// Stale means: make new bookmark data for the resolved path.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace BookmarkData {

// Names of the stored resource values (the keys of resourceValues()).
inline const QString kVolumeIsLocalKey = QStringLiteral("NSURLVolumeIsLocalKey");
inline const QString kVolumeIsInternalKey = QStringLiteral("NSURLVolumeIsInternalKey");
inline const QString kVolumeIsEjectableKey = QStringLiteral("NSURLVolumeIsEjectableKey");
inline const QString kVolumeIsAutomountedKey = QStringLiteral("NSURLVolumeIsAutomountedKey");
inline const QString kVolumeIsReadOnlyKey = QStringLiteral("NSURLVolumeIsReadOnlyKey");
inline const QString kVolumeIsRemovableKey = QStringLiteral("NSURLVolumeIsRemovableKey");
inline const QString kIsMountTriggerKey = QStringLiteral("NSURLIsMountTriggerKey");
inline const QString kVolumeIdentifierKey = QStringLiteral("NSURLVolumeIdentifierKey");
inline const QString kVolumeLocalizedFormatDescriptionKey = QStringLiteral("NSURLVolumeLocalizedFormatDescriptionKey");
inline const QString kVolumeLocalizedNameKey = QStringLiteral("NSURLVolumeLocalizedNameKey");
inline const QString kVolumeURLForRemountingKey = QStringLiteral("NSURLVolumeURLForRemountingKey");
inline const QString kVolumeURLKey = QStringLiteral("NSURLVolumeURLKey");
inline const QString kParentDirectoryURLKey = QStringLiteral("NSURLParentDirectoryURLKey");
inline const QString kIsDirectoryKey = QStringLiteral("NSURLIsDirectoryKey");
inline const QString kNameKey = QStringLiteral("NSURLNameKey");
inline const QString kLocalizedNameKey = QStringLiteral("NSURLLocalizedNameKey");

// The volume an item lies on, as /proc/self/mountinfo and sysfs describe it.
struct Volume {
    QString mountPoint;
    QString fsType;      // "ext4", "cifs", "fuse.sshfs"...
    QString source;      // the mounted device or share
    QString uuid;        // file-system UUID when the device has one, else empty
    QString remountURL;  // "smb://server/share" etc. for network shares, else empty
    bool isLocal = true;
    bool isReadOnly = false;
    bool isRemovable = false;
    bool isAutomounted = false;
    bool isMountTrigger = false; // an automount point (autofs)
};

// The volume of an existing path (links resolved); none when it is unknown.
std::optional<Volume> volumeForPath(const QString& path);
// Network file systems: the remount URL's scheme for a file-system type and
// mount source ("cifs", "//srv/share" -> "smb://srv/share"); empty for local ones.
QString remountURLFor(const QString& fsType, const QString& source);

struct Record {
    static constexpr int kVersion = 1;
    int version = kVersion;
    QString path;        // absolute, standardized
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool isDirectory = false;
    // Birth time in nanoseconds when the file system reports one; it tells an
    // item from a later one that was given the same inode number.
    std::optional<std::int64_t> birthNs;
    Volume volume;
};

// Bookmark data for an existing item; none when it cannot be examined.
std::optional<QByteArray> create(const QString& path, QString* error = nullptr);
// The record inside bookmark data; none for anything else.
std::optional<Record> decode(const QByteArray& data);

struct Resolution {
    QString path;
    bool stale = false;
};
// Finds the item again (see the top of this file); `error` says why not.
std::optional<Resolution> resolve(const QByteArray& data, QString* error = nullptr);

// Whether `path`, or the nearest folder above it that exists, lies on the
// volume recorded in the bookmark data (same device, or same file-system
// UUID). A missing folder may be made again at its path only then: with the
// disk unplugged, its empty mount point lies on another volume.
bool liesOnRecordedVolume(const QByteArray& data, const QString& path);
// The device of `path`, or of the nearest folder above it that exists (what
// liesOnRecordedVolume() compares); none for an empty or relative path. A
// folder whose disk is unplugged answers with the device of the empty mount
// point (or of the folder above it) instead.
std::optional<std::uint64_t> deviceOfNearestFolder(const QString& path);

// The stored resource values, keyed by the names above; empty for data that
// is not bookmark data. URLs are QUrl values; the remount URL is present only
// for network shares.
QVariantMap resourceValues(const QByteArray& data);

// Whether a path lies in a trash folder: any path holding ".trash" in any
// letter case (the per-volume ".Trash-<uid>" and ".Trash/<uid>" folders among
// them), or the user's trash folder $XDG_DATA_HOME/Trash.
bool isInTrash(const QString& path);

} // namespace BookmarkData
