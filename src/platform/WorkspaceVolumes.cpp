/*
 * Turns the kernel's mount table into the list of volumes directly below the media roots, and
 * answers questions about the file system that holds a path. Ejecting first asks UDisks2 and falls
 * back to a plain unmount when UDisks2 gives no verdict. While at least one holder has asked for
 * it, a background thread waits for changes of the table, compares the volumes with the last known
 * set and posts the differences through the main queue. The table is read afresh for each
 * question, so no result is cached between calls.
 */
#include "platform/WorkspaceVolumes.h"

#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Workspace {

namespace {

const QString kOwner = QStringLiteral("Workspace");

void log(const char* function, const QString& text)
{
    LogLine::writeFor(kOwner, QString::fromLatin1(function), QStringLiteral(".... ") + text);
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Guards gTestRoots, which the mount watch thread also reads, by way of mountedVolumes().
QMutex gRootsMutex;
QStringList gTestRoots;

// Mount-table fields escape blanks, tabs, line ends and backslashes as \ooo.
QString unescapeField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // Three characters must follow the backslash. "My\040Card" becomes "My Card", since octal
        // 040 is 32, the blank.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int value = oct.toInt(&ok, 8);
            // A sequence that is not octal or exceeds one byte, such as \777 (511), is kept as it
            // stands.
            if (ok && oct.size() == 3 && value < 256) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    // Losslessly: a card named in another encoding must still be found.
    return NativePath::fromNative(out);
}

// Reads until the end rather than by size, because files in /proc report a size of 0. A file that
// cannot be opened gives an empty result.
QByteArray readWholeFile(const char* path)
{
    QByteArray text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, n);
            continue;
        }
        // A signal interrupted the read before it delivered data; stopping here would cut the
        // table short.
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    return text;
}

// The mount entry whose mount point holds `path` most closely (the latest
// mount wins where several share one mount point).
std::optional<MountEntry> entryHolding(const QString& path, const std::vector<MountEntry>& table)
{
    std::optional<MountEntry> best;
    for (const MountEntry& e : table) {
        if (!Paths::isInside(path, e.mountPoint))
            continue;
        // The candidates hold the same path, so the longer mount point is the deeper one: for
        // "/media/card/a", "/media/card" beats "/". The >= lets a later entry replace an earlier
        // one of equal length.
        if (!best || e.mountPoint.size() >= best->mountPoint.size())
            best = e;
    }
    return best;
}

// Whether the block device major:minor (or the disk it is a partition of) is removable.
bool blockDeviceIsRemovable(unsigned major, unsigned minor)
{
    // Major 0 marks file systems without a block device number of their own, such as tmpfs, so
    // there is nothing to look up.
    if (major == 0)
        return false;
    const QString link = QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor);
    // Resolves the sysfs link to the real device folder; the result is empty when the link does
    // not exist.
    const QString device = QFileInfo(link).canonicalFilePath();
    if (device.isEmpty())
        return false;
    QString folder = device;
    // The "removable" attribute belongs to the disk, not to its partitions. A partition's folder
    // lies inside that of its disk, so ".../sdb/sdb1" leads to ".../sdb".
    if (QFileInfo::exists(device + QStringLiteral("/partition")))
        folder = QFileInfo(device).path();
    QFile f(folder + QStringLiteral("/removable"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll().trimmed() == "1";
}

// ---- eject through UDisks2 ----------------------------------------------------

const QString kUDisks = QStringLiteral("org.freedesktop.UDisks2");

// Unmounts the file system of `device` and ejects (or powers off) its drive.
// None when UDisks is not reachable; else whether the unmount succeeded.
std::optional<bool> ejectWithUDisks(const QString& device, QString* error)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kUDisks).value())
        return std::nullopt;
    QDBusInterface manager(kUDisks, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                           QStringLiteral("org.freedesktop.UDisks2.Manager"), bus);
    const QVariantMap deviceQuery{{QStringLiteral("path"), device}};
    QDBusReply<QList<QDBusObjectPath>> resolved =
        manager.call(QStringLiteral("ResolveDevice"), deviceQuery, QVariantMap{});
    // None rather than false: the caller then tries a direct unmount.
    if (!resolved.isValid() || resolved.value().isEmpty()) {
        if (error)
            *error = QStringLiteral("UDisks does not know %1: %2").arg(device, resolved.error().message());
        return std::nullopt;
    }
    const QString object = resolved.value().constFirst().path();
    QDBusInterface filesystem(kUDisks, object, QStringLiteral("org.freedesktop.UDisks2.Filesystem"), bus);
    const QDBusMessage unmounted = filesystem.call(QStringLiteral("Unmount"), QVariantMap{});
    if (unmounted.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = QStringLiteral("UDisks cannot unmount %1: %2").arg(device, unmounted.errorMessage());
        return false;
    }
    QDBusInterface block(kUDisks, object, QStringLiteral("org.freedesktop.UDisks2.Block"), bus);
    const QString drive = block.property("Drive").value<QDBusObjectPath>().path();
    // A block device that belongs to no drive reports "/" here; the unmount was then the whole
    // job.
    if (drive.isEmpty() || drive == QLatin1String("/"))
        return true;
    QDBusInterface driveIface(kUDisks, drive, QStringLiteral("org.freedesktop.UDisks2.Drive"), bus);
    const bool canPowerOff = driveIface.property("CanPowerOff").toBool();
    const QDBusMessage ejected =
        driveIface.call(canPowerOff ? QStringLiteral("PowerOff") : QStringLiteral("Eject"), QVariantMap{});
    // Only logged, since the file system is already unmounted and the result tells about the
    // unmount.
    if (ejected.type() == QDBusMessage::ErrorMessage)
        log("unmountAndEjectDevice", QStringLiteral("unmounted %1, but the drive did not eject: %2")
                                         .arg(device, ejected.errorMessage()));
    return true;
}

// ---- the mount watch ------------------------------------------------------------

class MountWatch {
public:
    // The volumes present at the start are only remembered; notifications go out for later
    // differences.
    MountWatch() : known_(currentVolumes())
    {
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        table_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        // Without both descriptors no thread starts. The destructor allows for this by testing
        // joinable() and each descriptor.
        if (wake_ < 0 || table_ < 0) {
            log("beginWatchingMounts", QStringLiteral("the mount table cannot be watched: ") + errnoText(errno));
            return;
        }
        thread_ = std::thread([this] { run(); });
    }

    ~MountWatch()
    {
        if (thread_.joinable()) {
            // An eventfd takes a write of 8 bytes; the non-zero count makes poll() in run()
            // return. The join must come before the descriptors are closed, or the thread could
            // poll a closed or reused number.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0)
            ::close(wake_);
        if (table_ >= 0)
            ::close(table_);
    }

private:
    static std::set<QString> currentVolumes()
    {
        const QStringList list = mountedVolumes();
        return std::set<QString>(list.begin(), list.end());
    }

    void run()
    {
        for (;;) {
            // The kernel signals a changed mount table as POLLPRI and POLLERR on an open mountinfo
            // file. This descriptor serves only for that; compare() reads the text through a new
            // one.
            pollfd fds[2] = {{table_, POLLPRI, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                log("watchMounts", QStringLiteral("poll failed: ") + errnoText(errno));
                return;
            }
            // Checked before the table, so a request to stop wins over a change that arrives
            // together with it.
            if (fds[1].revents & POLLIN)
                return;
            if (fds[0].revents & (POLLPRI | POLLERR))
                compare();
        }
    }

    // With A and B known and B and C mounted now, this posts an unmount of A, then a mount of C.
    // It runs on the watch thread, which alone touches known_ once it has started, so no lock is
    // needed.
    void compare()
    {
        const std::set<QString> now = currentVolumes();
        for (const QString& gone : known_)
            if (!now.count(gone))
                post(didUnmountNotification, gone);
        for (const QString& added : now)
            if (!known_.count(added))
                post(didMountNotification, added);
        known_ = now;
    }

    static void post(const QString& name, const QString& path)
    {
        log("watchMounts", name + QStringLiteral(" ") + path);
        // Observers are called from the main queue, not the watch thread. The block holds copies
        // of both strings and no pointer to the watch, so it stays valid if the watch is deleted
        // before it runs.
        DispatchQueue::main()->async([name, path] {
            notificationCenter().post(name, QVariantMap{{devicePathKey, path}});
        });
    }

    std::set<QString> known_;
    int wake_ = -1;
    int table_ = -1;
    std::thread thread_;
};

// Guards the holder count and the pointer below. gWatch is set exactly while the count is above
// zero.
std::mutex gWatchMutex;
int gWatchHolders = 0;
MountWatch* gWatch = nullptr;

} // namespace

// In "36 35 8:17 / /media/CARD rw shared:1 - vfat /dev/sdb1 rw", the device is 8:17, the mount
// point field 4 and the options field 5. The dash is field 7, followed by the type and the source.
// Lines that do not fit are skipped.
std::vector<MountEntry> parseMountInfo(const QByteArray& text)
{
    std::vector<MountEntry> entries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the dash varies, even down to none, so type and
        // source are found relative to it. A missing dash gives -1 and fails the test below, as
        // does the empty piece after the last line end.
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"));
        if (fields.size() < 6 || dash < 6 || dash + 2 >= fields.size())
            continue;
        MountEntry e;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        if (numbers.size() == 2) {
            e.major = numbers.at(0).toUInt();
            e.minor = numbers.at(1).toUInt();
        }
        // Unescaped only after the split, or a blank in a volume name would break the field apart.
        e.mountPoint = unescapeField(fields.at(4));
        e.readOnly = fields.at(5).split(',').contains(QByteArrayLiteral("ro"));
        e.fileSystemType = unescapeField(fields.at(dash + 1));
        e.source = unescapeField(fields.at(dash + 2));
        entries.push_back(e);
    }
    return entries;
}

std::vector<MountEntry> mountTable()
{
    return parseMountInfo(readWholeFile("/proc/self/mountinfo"));
}

QStringList mediaRoots()
{
    QStringList roots;
    {
        // Copied under the lock, so the path work below runs without it. An empty test list means
        // the real roots.
        QMutexLocker lock(&gRootsMutex);
        roots = gTestRoots;
    }
    if (roots.isEmpty())
        roots = Paths::mediaRoots();
    for (QString& r : roots)
        r = Paths::standardize(r);
    return roots;
}

void setMediaRootsForTesting(const QStringList& roots)
{
    QMutexLocker lock(&gRootsMutex);
    gTestRoots = roots;
}

bool isDirectlyBelowMediaRoot(const QString& path)
{
    const QString p = Paths::standardize(path);
    const QStringList roots = mediaRoots();
    // One root may lie directly below another: with "/media" and "/media/user" as roots,
    // "/media/user" is no volume, but "/media/user/CARD" is.
    if (roots.contains(p))
        return false;
    const QString parent = QFileInfo(p).path();
    return roots.contains(parent);
}

QStringList mountedVolumes()
{
    QStringList volumes;
    // Several mounts stacked on one mount point count as one volume.
    for (const MountEntry& e : mountTable())
        if (isDirectlyBelowMediaRoot(e.mountPoint) && !volumes.contains(e.mountPoint))
            volumes << e.mountPoint;
    return volumes;
}

// Lists the folders found below the media roots, whether or not something is mounted on them. An
// empty list means that a root was read and held no folders; none means that no root could be
// listed.
std::optional<QStringList> volumeEntries(QString* error)
{
    const QStringList roots = mediaRoots();
    QStringList entries;
    bool listedAny = false;
    QString lastError;
    for (const QString& root : roots) {
        // Listed losslessly: a volume named in another encoding keeps its name.
        const std::optional<QStringList> names = FileManager::contentsOfDirectory(root);
        if (!names) {
            lastError = QStringLiteral("%1 does not exist").arg(root);
            continue;
        }
        listedAny = true;
        for (const QString& name : *names) {
            const QString path = root + QLatin1Char('/') + name;
            bool isFolder = false;
            // Leaves out plain files, roots nested in other roots and paths already listed.
            if (FileManager::fileExists(path, &isFolder) && isFolder && !roots.contains(path)
                && !entries.contains(path))
                entries << path;
        }
    }
    if (!listedAny) {
        if (error)
            *error = lastError.isEmpty() ? QStringLiteral("no media root") : lastError;
        return std::nullopt;
    }
    return entries;
}

std::optional<FileSystemInfo> fileSystemInfo(const QString& path)
{
    // Links are resolved first, so that the answer concerns the file system where the item really
    // lies.
    const QString canonical = FileManager::canonicalPath(path).value_or(QString());
    if (canonical.isEmpty())
        return std::nullopt;
    const auto entry = entryHolding(canonical, mountTable());
    FileSystemInfo info;
    struct statvfs vfs {};
    const bool haveVfs = ::statvfs(NativePath::toNative(canonical).constData(), &vfs) == 0;
    // When statvfs fails, the mount's own read-only option decides; without a mount entry either,
    // the answer is not writable.
    info.isWritable = haveVfs ? (vfs.f_flag & ST_RDONLY) == 0 : (entry && !entry->readOnly);
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. The casts come first so that the product is computed in 64 bits.
    if (haveVfs)
        info.availableBytes = static_cast<qint64>(vfs.f_bavail) * static_cast<qint64>(vfs.f_frsize);
    struct stat st {};
    if (::stat(NativePath::toNative(canonical).constData(), &st) == 0)
        info.device = static_cast<quint64>(st.st_dev);
    if (entry) {
        info.description = entry->source;
        info.type = entry->fileSystemType;
        info.isRemovable = blockDeviceIsRemovable(entry->major, entry->minor);
        info.isUnmountable = entry->mountPoint != QLatin1String("/") && isDirectlyBelowMediaRoot(entry->mountPoint);
    }
    return info;
}

bool unmountAndEjectDevice(const QString& path, QString* error)
{
    const QString mountPoint = Paths::standardize(path);
    QString why;
    const auto entry = entryHolding(mountPoint, mountTable());
    // The path must be the mount point itself. For a folder inside a volume, such as
    // "/media/CARD/DCIM", the entry found is "/media/CARD", and the call is refused rather than
    // unmounting the volume around it.
    if (!entry || entry->mountPoint != mountPoint) {
        why = QStringLiteral("%1 is not a mounted volume").arg(mountPoint);
        log("unmountAndEjectDevice", why);
        if (error)
            *error = why;
        return false;
    }
    // Sources that are no device node, such as network shares, go straight to the direct unmount.
    if (entry->source.startsWith(QLatin1String("/dev/"))) {
        const auto udisks = ejectWithUDisks(entry->source, &why);
        // Any verdict from UDisks is final, so a refused unmount is not tried again below. Only
        // none leads on to umount2().
        if (udisks) {
            log("unmountAndEjectDevice", *udisks ? QStringLiteral("ejected %1 (%2) through UDisks").arg(mountPoint, entry->source)
                                                 : why);
            if (!*udisks && error)
                *error = why;
            return *udisks;
        }
    }
    // UMOUNT_NOFOLLOW keeps a symbolic link at this path from redirecting the unmount. This way
    // only unmounts; the drive is not ejected.
    if (::umount2(NativePath::toNative(mountPoint).constData(), UMOUNT_NOFOLLOW) != 0) {
        why = QStringLiteral("cannot unmount %1: %2").arg(mountPoint, errnoText(errno));
        log("unmountAndEjectDevice", why);
        if (error)
            *error = why;
        return false;
    }
    log("unmountAndEjectDevice", QStringLiteral("unmounted %1").arg(mountPoint));
    return true;
}

NotificationCenter& notificationCenter()
{
    // Never destroyed, so a notification posted during program exit still finds it.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

void beginWatchingMounts()
{
    std::lock_guard lock(gWatchMutex);
    // Only the first holder creates the watch; later calls just raise the count, and each needs
    // its own endWatchingMounts().
    if (gWatchHolders++ == 0)
        gWatch = new MountWatch;
}

void endWatchingMounts()
{
    MountWatch* stop = nullptr;
    {
        std::lock_guard lock(gWatchMutex);
        // A surplus call is ignored, so the count cannot go below zero.
        if (gWatchHolders == 0)
            return;
        if (--gWatchHolders == 0)
            std::swap(stop, gWatch);
    }
    // Deleted outside the lock because the destructor waits for the watch thread, and other
    // callers should not be held up by that.
    delete stop;
}

bool isWatchingMounts()
{
    std::lock_guard lock(gWatchMutex);
    return gWatchHolders > 0;
}

} // namespace Workspace
