/*
 * Turns a path into a small JSON record and later finds the same item again from that record.
 * Creation examines the item with stat and statx and looks up its volume in the mount table;
 * resolution decodes the record and compares inode, birth time, kind and volume with what is on
 * disk now. The mount lookup feeds both sides, so a UUID stored at creation can be compared with
 * the one found at resolution. No state is kept between calls: the mount table and sysfs are read
 * afresh whenever they are needed.
 */
#include "platform/BookmarkData.h"

#include "platform/FileManager.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace BookmarkData {

namespace {

// Written by create() and tested by decode(); with another value here, records stored earlier
// would no longer decode.
const QString kKind = QStringLiteral("pebblewax-bookmark");

// Undoes the octal escapes of mountinfo fields ("\040" is a blank).
QString unescapeMountField(const QByteArray& field)
{
    // Collected as bytes and converted once at the end, so a multi-byte character spread over
    // several escapes is decoded whole.
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash. In "My\040Disk" the digits 040 are
        // octal for 32, a blank, and the index skips past them. A backslash without three octal
        // digits is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return NativePath::fromNative(out);
}

// Exact, case-sensitive match on the mount table's type name. The answer decides both whether a
// volume counts as local and whether it can have a remount URL.
bool isNetworkFs(const QString& type)
{
    static const QStringList kinds = {
        QStringLiteral("nfs"),   QStringLiteral("nfs4"),      QStringLiteral("cifs"),
        QStringLiteral("smb3"),  QStringLiteral("smbfs"),     QStringLiteral("ncpfs"),
        QStringLiteral("afs"),   QStringLiteral("ceph"),      QStringLiteral("glusterfs"),
        QStringLiteral("9p"),    QStringLiteral("davfs"),     QStringLiteral("afpfs"),
        QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.afpfs"), QStringLiteral("fuse.afpfs-ng"),
        QStringLiteral("fuse.smbnetfs"), QStringLiteral("fuse.davfs2"), QStringLiteral("fuse.rclone"),
    };
    return kinds.contains(type);
}

bool devicesRemovable(unsigned maj, unsigned min)
{
    // The sysfs entry is a link, for example 8:1 leading to a folder ending in "sda/sda1". The
    // canonical path is needed because the parent folder is then the disk, "sda". Devices without
    // an entry there give an empty path and count as not removable.
    const QString dev = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(maj).arg(min)).canonicalFilePath();
    if (dev.isEmpty())
        return false;
    // A partition has no "removable" entry of its own: ask its disk.
    for (const QString& dir : {dev, QFileInfo(dev).absolutePath()}) {
        QFile f(dir + QStringLiteral("/removable"));
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().trimmed() == "1";
    }
    return false;
}

QString uuidForDevice(const QString& source)
{
    // Sources such as "tmpfs" name no device node and so have no UUID.
    if (!source.startsWith(QLatin1Char('/')))
        return QString();
    // Both sides are compared as canonical paths, since the source may itself be a link, as
    // device-mapper names are, and the by-uuid entries are links to the real node. The name of the
    // matching link is the UUID.
    const QString dev = QFileInfo(source).canonicalFilePath();
    if (dev.isEmpty())
        return QString();
    QDirIterator it(QStringLiteral("/dev/disk/by-uuid"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString link = it.next();
        if (QFileInfo(link).canonicalFilePath() == dev)
            return it.fileName();
    }
    return QString();
}

// stat() follows links, so a bookmark made through a link records the inode and kind of its
// target. Any failure, not only a missing item, counts as nothing there.
bool statPath(const QString& path, struct stat& st) { return ::stat(NativePath::toNative(path).constData(), &st) == 0; }

// Pass followLinks as false when the accompanying status came from lstat(), so that the inode and
// the birth time describe the same item.
std::optional<std::int64_t> birthNs(const QString& path, bool followLinks = true)
{
    struct statx sx {};
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    // A successful call doesn't mean there is a birth time: the kernel sets the mask bit only when
    // the file system supplied one.
    if (::statx(AT_FDCWD, NativePath::toNative(path).constData(), flags, STATX_BTIME, &sx) != 0
        || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec;
}

QJsonObject volumeToJson(const Volume& v)
{
    QJsonObject o;
    o.insert(QStringLiteral("mountPoint"), v.mountPoint);
    o.insert(QStringLiteral("fsType"), v.fsType);
    o.insert(QStringLiteral("source"), v.source);
    o.insert(QStringLiteral("uuid"), v.uuid);
    o.insert(QStringLiteral("remountURL"), v.remountURL);
    o.insert(QStringLiteral("isLocal"), v.isLocal);
    o.insert(QStringLiteral("isReadOnly"), v.isReadOnly);
    o.insert(QStringLiteral("isRemovable"), v.isRemovable);
    o.insert(QStringLiteral("isAutomounted"), v.isAutomounted);
    o.insert(QStringLiteral("isMountTrigger"), v.isMountTrigger);
    return o;
}

// Missing keys fall back to the defaults of Volume, which is why isLocal alone defaults to true
// here.
Volume volumeFromJson(const QJsonObject& o)
{
    Volume v;
    v.mountPoint = o.value(QStringLiteral("mountPoint")).toString();
    v.fsType = o.value(QStringLiteral("fsType")).toString();
    v.source = o.value(QStringLiteral("source")).toString();
    v.uuid = o.value(QStringLiteral("uuid")).toString();
    v.remountURL = o.value(QStringLiteral("remountURL")).toString();
    v.isLocal = o.value(QStringLiteral("isLocal")).toBool(true);
    v.isReadOnly = o.value(QStringLiteral("isReadOnly")).toBool();
    v.isRemovable = o.value(QStringLiteral("isRemovable")).toBool();
    v.isAutomounted = o.value(QStringLiteral("isAutomounted")).toBool();
    v.isMountTrigger = o.value(QStringLiteral("isMountTrigger")).toBool();
    return v;
}

// Whether the item `st` is the recorded one: same inode on the same device,
// or on a device that now carries the recorded volume's UUID (device numbers
// of removable disks change from one mount to the next).
bool sameItem(const Record& r, const struct stat& st, const QString& path, bool followLinks = true)
{
    // The cheap comparison comes first; statx and the mount table are consulted only for an item
    // whose inode number and kind already match.
    if (static_cast<std::uint64_t>(st.st_ino) != r.inode || S_ISDIR(st.st_mode) != r.isDirectory)
        return false;
    // File systems hand a freed inode number to the next new item.
    if (r.birthNs) {
        // The birth time can only rule an item out. When it can't be read now, the decision rests
        // on inode and volume.
        const std::optional<std::int64_t> now = birthNs(path, followLinks);
        if (now && *now != *r.birthNs)
            return false;
    }
    if (static_cast<std::uint64_t>(st.st_dev) == r.device)
        return true;
    // Without this test two volumes that both lack a UUID would compare as equal. Network volumes
    // are recorded without one, so they match by device number alone.
    if (r.volume.uuid.isEmpty())
        return false;
    const std::optional<Volume> now = volumeForPath(path);
    return now && now->uuid == r.volume.uuid;
}

// Whether the item at `path` (stat'ed into `st`) lies on the recorded
// volume: the recorded device, or a device that now carries the recorded
// file-system UUID. An empty mount point left behind by an unplugged disk
// lies on the disk that holds the mount point, not on the recorded one.
bool onVolumeOf(const Record& r, const struct stat& st, const QString& path)
{
    if (static_cast<std::uint64_t>(st.st_dev) == r.device)
        return true;
    // As in sameItem(), an empty UUID must not match another empty one.
    if (r.volume.uuid.isEmpty())
        return false;
    const std::optional<Volume> now = volumeForPath(path);
    return now && now->uuid == r.volume.uuid;
}

} // namespace

QString remountURLFor(const QString& fsType, const QString& source)
{
    if (!isNetworkFs(fsType))
        return QString();
    QString src = source;
    if (fsType == QLatin1String("cifs") || fsType == QLatin1String("smb3") || fsType == QLatin1String("smbfs")) {
        // The scheme brings its own two slashes, so those of "//srv/share" are removed first.
        while (src.startsWith(QLatin1Char('/')))
            src.remove(0, 1);
        return QStringLiteral("smb://") + src;
    }
    if (fsType.contains(QLatin1String("afpfs"))) {
        const qsizetype at = src.indexOf(QLatin1String("afp://"));
        if (at >= 0)
            return src.mid(at);
        return QStringLiteral("afp://") + src;
    }
    if (fsType.startsWith(QLatin1String("nfs"))) {
        const qsizetype colon = src.indexOf(QLatin1Char(':'));
        if (colon > 0)
            return QStringLiteral("nfs://") + src.left(colon) + src.mid(colon + 1);
        return QStringLiteral("nfs://") + src;
    }
    if (fsType == QLatin1String("fuse.sshfs")) {
        const qsizetype colon = src.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            QString rest = src.mid(colon + 1);
            if (!rest.startsWith(QLatin1Char('/')))
                rest.prepend(QLatin1Char('/'));
            return QStringLiteral("sftp://") + src.left(colon) + rest;
        }
    }
    // The remaining network types get a URL only when their source already is one.
    if (src.contains(QLatin1String("://")))
        return src;
    return QString();
}

std::optional<Volume> volumeForPath(const QString& path)
{
    // Resolved losslessly, so a folder named in another encoding finds its volume.
    const QString canonical = FileManager::canonicalPath(path).value_or(QString());
    if (canonical.isEmpty())
        return std::nullopt;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<Volume> best;
    // Starts below any real length, so the first covering mount point is accepted.
    qsizetype bestLength = -1;
    unsigned bestMaj = 0, bestMin = 0;
    QString bestOptions;
    const QList<QByteArray> rows = f.readAll().split('\n');
    for (const QByteArray& row : rows) {
        const QList<QByteArray> fields = row.split(' ');
        // Optional fields of varying number stand before the lone "-", so type and source are
        // found relative to it. In "36 35 8:1 / /mnt/a rw shared:1 - ext4 /dev/sda1 rw" the dash
        // has index 7, the type 8 and the source 9. A row without a dash gives -1 and is skipped.
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (fields.size() < 6 || dash < 6 || dash + 2 >= fields.size())
            continue;
        const QString mountPoint = unescapeMountField(fields[4]);
        const bool covers = Paths::isInside(canonical, mountPoint);
        // The longest mount point wins; a later mount on the same point hides an earlier one.
        if (!covers || mountPoint.size() < bestLength)
            continue;
        Volume v;
        v.mountPoint = mountPoint;
        v.fsType = unescapeMountField(fields[dash + 1]);
        v.source = unescapeMountField(fields[dash + 2]);
        const QByteArrayList dev = fields[2].split(':');
        bestMaj = dev.value(0).toUInt();
        bestMin = dev.value(1).toUInt();
        bestOptions = QString::fromLatin1(fields[5]);
        best = v;
        bestLength = mountPoint.size();
    }
    if (!best)
        return std::nullopt;
    // The derived values are worked out once, for the winning mount only, which spares the sysfs
    // and by-uuid lookups for the other rows.
    Volume& v = *best;
    v.isLocal = !isNetworkFs(v.fsType);
    // Compared option by option, so an option that merely contains the letters "ro" doesn't count.
    v.isReadOnly = bestOptions.split(QLatin1Char(',')).contains(QStringLiteral("ro"));
    v.isMountTrigger = v.fsType == QLatin1String("autofs");
    v.remountURL = remountURLFor(v.fsType, v.source);
    if (v.isLocal) {
        v.isRemovable = devicesRemovable(bestMaj, bestMin);
        v.uuid = uuidForDevice(v.source);
    }
    return best;
}

bool isInTrash(const QString& path)
{
    if (path.toLower().contains(QLatin1String(".trash")))
        return true;
    // The user's own trash folder is named without a leading dot, so the test above doesn't catch
    // it.
    const QString trash = QDir::cleanPath(Paths::dataHome() + QStringLiteral("/Trash"));
    const QString p = QDir::cleanPath(path);
    return Paths::isInside(p, trash);
}

// `error` is written only on failure; on success the caller's string is left as it was.
std::optional<QByteArray> create(const QString& path, QString* error)
{
    const QString p = Paths::standardize(path);
    struct stat st {};
    if (p.isEmpty() || !QDir::isAbsolutePath(p) || !statPath(p, st)) {
        if (error)
            *error = QStringLiteral("no item at \"%1\"").arg(path);
        return std::nullopt;
    }
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kKind);
    o.insert(QStringLiteral("version"), Record::kVersion);
    o.insert(QStringLiteral("path"), p);
    // Device, inode and birth time are stored as decimal strings. A JSON number read as a double
    // is exact only up to 2^53, about 9.0e15, while a present-day birth time in nanoseconds is
    // about 1.7e18.
    o.insert(QStringLiteral("device"), QString::number(static_cast<std::uint64_t>(st.st_dev)));
    o.insert(QStringLiteral("inode"), QString::number(static_cast<std::uint64_t>(st.st_ino)));
    o.insert(QStringLiteral("isDirectory"), S_ISDIR(st.st_mode));
    if (const std::optional<std::int64_t> birth = birthNs(p))
        o.insert(QStringLiteral("birth"), QString::number(*birth));
    // An unknown volume is stored with the defaults, hence without a UUID, and such a record can
    // later match by device only.
    o.insert(QStringLiteral("volume"), volumeToJson(volumeForPath(p).value_or(Volume())));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Record> decode(const QByteArray& data)
{
    QJsonParseError perr {};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("kind")).toString() != kKind)
        return std::nullopt;
    Record r;
    // A missing or non-numeric version becomes -1 and is refused by the range check.
    r.version = o.value(QStringLiteral("version")).toInt(-1);
    // A newer record may mean fields this code does not know: refuse it.
    if (r.version < 1 || r.version > Record::kVersion)
        return std::nullopt;
    r.path = o.value(QStringLiteral("path")).toString();
    // An absent or malformed number fails the conversion, so a record without device or inode is
    // refused rather than read as 0.
    bool okDev = false, okIno = false;
    r.device = o.value(QStringLiteral("device")).toString().toULongLong(&okDev);
    r.inode = o.value(QStringLiteral("inode")).toString().toULongLong(&okIno);
    if (!okDev || !okIno || r.path.isEmpty() || !QDir::isAbsolutePath(r.path))
        return std::nullopt;
    r.isDirectory = o.value(QStringLiteral("isDirectory")).toBool();
    bool okBirth = false;
    // Optional, unlike device and inode: without it the field stays empty and sameItem() skips the
    // birth-time comparison.
    const qint64 birth = o.value(QStringLiteral("birth")).toString().toLongLong(&okBirth);
    if (okBirth)
        r.birthNs = birth;
    r.volume = volumeFromJson(o.value(QStringLiteral("volume")).toObject());
    return r;
}

std::optional<Resolution> resolve(const QByteArray& data, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<Resolution> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<Record> r = decode(data);
    if (!r)
        return fail(QStringLiteral("not bookmark data"));

    std::optional<Resolution> found;
    struct stat st {};
    if (statPath(r->path, st) && sameItem(*r, st, r->path)) {
        found = Resolution{r->path, false};
    } else {
        // Renamed within its parent folder: look for the inode there.
        const QString parent = QFileInfo(r->path).absolutePath();
        // Searched before a replacement at the old path is accepted: if "a" was renamed to "b" and
        // a new "a" was made, the result is "b". A parent that can't be listed simply yields no
        // candidates.
        for (const QString& name : FileManager::contentsOfDirectory(parent).value_or(QStringList())) {
            const QString candidate = parent + QLatin1Char('/') + name;
            struct stat cst {};
            // lstat() looks at the entry itself, so a link in this folder that points to the
            // recorded item isn't taken for the renamed item.
            if (::lstat(NativePath::toNative(candidate).constData(), &cst) == 0 && sameItem(*r, cst, candidate, false)) {
                found = Resolution{candidate, true};
                break;
            }
        }
        // Gone, but an item of the same kind stands at the recorded path
        // again, on the recorded volume (not in an empty mount point).
        if (!found && statPath(r->path, st) && S_ISDIR(st.st_mode) == r->isDirectory && onVolumeOf(*r, st, r->path))
            found = Resolution{r->path, true};
    }
    if (!found)
        return fail(QStringLiteral("\"%1\" was not found").arg(r->path));
    // Applied last, to whichever path was found, so even an unchanged item fails when its path
    // lies in a trash folder.
    if (isInTrash(found->path))
        return fail(QStringLiteral("\"%1\" lies in a trash folder").arg(found->path));
    return found;
}

namespace {

// The nearest item at or above `path` that exists, with its status.
std::optional<QString> nearestExisting(const QString& path, struct stat& st)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    QString existing = QDir::cleanPath(path);
    // Climbs one level at a time, "/a/b/c" to "/a/b" to "/a". On return `st` holds the status of
    // the item returned, which both callers rely on.
    while (!statPath(existing, st)) {
        const QString parent = QFileInfo(existing).path();
        // The root is its own parent; without this test the loop would not end if even the root
        // could not be examined.
        if (parent == existing)
            return std::nullopt;
        existing = parent;
    }
    return existing;
}

} // namespace

bool liesOnRecordedVolume(const QByteArray& data, const QString& path)
{
    const std::optional<Record> r = decode(data);
    if (!r)
        return false;
    // The nearest folder at or above the path that exists decides.
    struct stat st { };
    const std::optional<QString> existing = nearestExisting(path, st);
    return existing && onVolumeOf(*r, st, *existing);
}

// Needs no bookmark data, and compares nothing itself.
std::optional<std::uint64_t> deviceOfNearestFolder(const QString& path)
{
    struct stat st { };
    if (!nearestExisting(path, st))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

// Built from the record alone, without looking at the disk, so the values are those of the time
// the bookmark was made and are available even when the volume isn't mounted.
QVariantMap resourceValues(const QByteArray& data)
{
    const std::optional<Record> r = decode(data);
    if (!r)
        return {};
    const Volume& v = r->volume;
    const QString name = QFileInfo(r->path).fileName();
    // "/media/disk" gives "disk"; the root has no last component, so its mount point "/" serves as
    // the name.
    QString volumeName = QFileInfo(v.mountPoint).fileName();
    if (volumeName.isEmpty())
        volumeName = v.mountPoint;
    QVariantMap m;
    m.insert(kVolumeIsLocalKey, v.isLocal);
    m.insert(kVolumeIsInternalKey, v.isLocal && !v.isRemovable);
    m.insert(kVolumeIsEjectableKey, v.isRemovable);
    m.insert(kVolumeIsAutomountedKey, v.isAutomounted);
    m.insert(kVolumeIsReadOnlyKey, v.isReadOnly);
    m.insert(kVolumeIsRemovableKey, v.isRemovable);
    m.insert(kIsMountTriggerKey, v.isMountTrigger);
    // Volumes without a UUID, network shares among them, are identified by their mount source
    // instead.
    m.insert(kVolumeIdentifierKey, v.uuid.isEmpty() ? v.source : v.uuid);
    m.insert(kVolumeLocalizedFormatDescriptionKey, v.fsType);
    m.insert(kVolumeLocalizedNameKey, volumeName);
    // Both URL keys are left out rather than stored empty, so a caller must expect them to be
    // absent.
    if (!v.remountURL.isEmpty())
        m.insert(kVolumeURLForRemountingKey, QUrl(v.remountURL));
    if (!v.mountPoint.isEmpty())
        m.insert(kVolumeURLKey, QUrl::fromLocalFile(v.mountPoint));
    m.insert(kParentDirectoryURLKey, QUrl::fromLocalFile(QFileInfo(r->path).absolutePath()));
    m.insert(kIsDirectoryKey, r->isDirectory);
    m.insert(kNameKey, name);
    m.insert(kLocalizedNameKey, name);
    return m;
}

} // namespace BookmarkData
