/*
 * Keeps preferences in three layers, temporary values over the user's own over registered
 * defaults, and saves only the middle one to a property list file. A write is brought into
 * property list form, changes the layers under a lock, may save at once, and then tells the
 * observers of the key after the lock is released. Each change of a user value gets a generation
 * number, which lets a save skip work already done and tell which keys were changed here. A save
 * merges with a file that someone else has changed, so both sides' edits survive. Typed reads
 * fetch the effective value and convert it.
 */
#include "platform/UserDefaults.h"

#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Some callers hold the store's mutex here, so nothing reached from the log call may read or write
// the same store: the mutex is not recursive and the thread would wait for itself.
void logDefaults(const char* function, const QString& text)
{
    LogLine::writeFor(QStringLiteral("UserDefaults"), QString::fromLatin1(function), QStringLiteral("....") + text);
}

// Brings a value into the forms a property list gives back (qint64, double,
// QVariantList, QVariantMap), so a value reads the same before and after a
// save. Returns an invalid QVariant for values a property list cannot hold.
QVariant normalized(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return v;
    // An invalid date is refused here, before it could reach the file.
    case QMetaType::QDateTime:
        return v.toDateTime().isValid() ? v : QVariant();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QVariant(v.toLongLong());
    // Unsigned 64-bit values fit only up to 9223372036854775807; a larger one is refused rather
    // than wrapped to a negative number.
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return QVariant();
        return QVariant(static_cast<qint64>(u));
    }
    case QMetaType::Float:
        return QVariant(v.toDouble());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList out;
        // One item that cannot be stored spoils the whole list, at any depth, so a list is never
        // kept with gaps. Maps below follow the same rule.
        for (const QVariant& item : v.toList()) {
            QVariant n = normalized(item);
            if (!n.isValid())
                return QVariant();
            out.append(n);
        }
        return QVariant(out);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
            QVariant n = normalized(it.value());
            if (!n.isValid())
                return QVariant();
            out.insert(it.key(), n);
        }
        return QVariant(out);
    }
    default:
        return QVariant();
    }
}

// The type is compared as well because QVariant finds numbers of different types equal: the
// integer 1 and the real 1.0 would otherwise count as no change, and the new type would never be
// stored. Two invalid values, meaning "no value", are the same.
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    return a.typeId() == b.typeId() && a == b;
}

// The leading number of a text, the way the platform reads numeric text:
// leading white space, an optional sign, digits (and for reals a fraction and
// an exponent); whatever follows is ignored. Zero when there is no number.
double leadingReal(const QString& s)
{
    // An exponent counts only when digits follow it: "2.5e3 km" gives 2500, while "2.5em" gives
    // 2.5.
    static const QRegularExpression re(
        QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?"));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return 0.0;
    bool ok = false;
    const double d = m.captured(0).trimmed().toDouble(&ok);
    return ok ? d : 0.0;
}

// The whole-number counterpart: "42px" gives 42, "3.9" gives 3 and "abc" gives 0.
qint64 leadingInteger(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+"));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qint64 i = m.captured(0).trimmed().toLongLong(&ok);
    if (ok)
        return i;
    // Beyond the 64-bit range: saturate like the platform does.
    return m.captured(0).trimmed().startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                                 : std::numeric_limits<qint64>::max();
}

// What identifies one version of the file: a save renames a new file into
// place, and an edit in place changes the size or the modification time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    qint64 modifiedNs = -1;
    bool operator==(const FileStamp&) const = default;
};

// Follows links, as stat does, so the stamp describes the file at the end of a link. None when
// stat fails, for example because the file is missing.
std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat st { };
    if (::stat(NativePath::toNative(path).constData(), &st) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are joined into one number, so two writes within the same second can
    // still differ: 5 s and 20 ns become 5000000020.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Cuts the fraction off toward zero, so -2.7 gives -2. The cast is undefined for NaN and for
// values outside the 64-bit range, so those are settled first; the limit is 2^63, the first real
// too large for a qint64.
qint64 realToInteger(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

} // namespace

// The state behind the store. Where both locks are needed, saveMutex is taken first and mutex
// second; the reverse order could deadlock against a running save. Functions ending in "Locked"
// expect the caller to hold mutex, while save, load, adopt and notify take it themselves and must
// be entered without it.
struct UserDefaults::Impl {
    struct ObserverEntry {
        Token token = 0;
        QString key;
        Observer fn;
        QPointer<QObject> owner;
        // Tells an observer without an owner from one whose owner was destroyed, since the
        // QPointer is null in both cases.
        bool hasOwner = false;
    };
    // One change of the effective value, gathered under the lock and delivered later by notify. An
    // invalid value on either side means the key had none.
    struct Change {
        QString key;
        QVariant oldValue;
        QVariant newValue;
    };

    // Set once by the constructor and not changed afterwards, so it is read without a lock.
    QString filePath;
    mutable std::mutex mutex; // guards everything below except saveMutex
    QVariantMap user;
    QVariantMap registered;
    QVariantMap transient; // shown above `user`, never saved
    std::vector<ObserverEntry> observers;
    // Starts at 1, so 0, the default of an entry, is not the first token given out.
    Token nextToken = 1;
    quint64 generation = 0;      // bumped at every change of the user values
    QMap<QString, quint64> dirty; // keys changed here and not saved yet -> generation of the change
    bool saveRefused = false;    // a bad file could not be set aside: never overwrite it
    QString setAside; // where a bad file was put, until the application asks

    std::mutex saveMutex;        // one writer of the file at a time
    quint64 savedGeneration = 0; // guarded by saveMutex
    std::optional<FileStamp> lastStamp; // the file as last read or written here; guarded by saveMutex

    // The value a reader sees: the temporary one if there is one, otherwise the stored one.
    QVariant effectiveLocked(const QString& key) const
    {
        if (auto t = transient.constFind(key); t != transient.constEnd())
            return t.value();
        return storedLocked(key);
    }

    // Passes over temporary values. Gives an invalid QVariant when neither the user nor the
    // defaults have the key.
    QVariant storedLocked(const QString& key) const
    {
        auto it = user.constFind(key);
        if (it != user.constEnd())
            return it.value();
        return registered.value(key);
    }

    // Runs the observers of every changed key on this thread, outside the lock.
    void notify(const std::vector<Change>& changes)
    {
        if (changes.empty())
            return;
        for (const Change& c : changes) {
            // The matching entries are copied so that the callbacks run without the mutex; an
            // observer may then read, write, or add and remove observers without blocking itself
            // or upsetting this loop.
            std::vector<ObserverEntry> targets;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Drop observers whose owner has gone.
                observers.erase(std::remove_if(observers.begin(), observers.end(),
                                               [](const ObserverEntry& e) { return e.hasOwner && e.owner.isNull(); }),
                                observers.end());
                for (const ObserverEntry& e : observers)
                    if (e.key == c.key)
                        targets.push_back(e);
            }
            for (const ObserverEntry& e : targets) {
                // Checked again because an observer called earlier in this loop may have destroyed
                // this one's owner.
                if (e.hasOwner && e.owner.isNull())
                    continue;
                e.fn(c.key, c.oldValue, c.newValue);
            }
        }
    }

    // Writes the user values. A file changed on disk since it was last read
    // or written here (by hand, by another program) is merged: its values
    // stand, except for the keys changed here since, and the values taken
    // from it come into memory (returned in `adopted` for the observers).
    // A link at the file's path stays a link: its target is written.
    bool save(std::vector<Change>* adopted)
    {
        // Held for the whole save, disk work included, while mutex is taken only for short steps,
        // so readers do not wait for the disk.
        std::lock_guard<std::mutex> saveLock(saveMutex);
        QVariantMap snapshot;
        QMap<QString, quint64> changedHere;
        quint64 gen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set when a bad file could not be moved away. Saving now would replace the only copy
            // of its contents.
            if (saveRefused) {
                logDefaults("synchronize",
                        QStringLiteral("not saving, the unreadable file ") + filePath
                            + QStringLiteral(" was left in place"));
                return false;
            }
            // The generation, values and changed keys are copied under one lock so that they
            // belong together; later writes are left to the next save.
            gen = generation;
            snapshot = user;
            changedHere = dirty;
        }
        // A writer that came after us has already saved our change too.
        if (gen != 0 && gen <= savedGeneration)
            return true;
        // The link is resolved first so that the write replaces the file it leads to and not the
        // link itself.
        const std::optional<QString> target = FileManager::linkTarget(filePath);
        if (!target) {
            logDefaults("synchronize", QStringLiteral("the links at ") + filePath + QStringLiteral(" lead nowhere"));
            return false;
        }
        const QString folder = QFileInfo(*target).absolutePath();
        QString error;
        if (!FileManager::fileExists(folder) && !FileManager::createDirectory(folder, true, &error)) {
            logDefaults("synchronize",
                        QStringLiteral("cannot create the folder ") + folder + QStringLiteral(": ") + error);
            return false;
        }
        QVariantMap toWrite = snapshot;
        const std::optional<FileStamp> onDisk = stampOf(*target);
        // With no stamp remembered, an existing file also counts as changed and is merged.
        if (onDisk && onDisk != lastStamp) {
            const auto disk = PropertyList::readFile(*target);
            if (disk && disk->typeId() == QMetaType::QVariantMap) {
                const QVariantMap theirs = disk->toMap();
                // Example: the file was read as a=1, b=1, then b was set to 2 here while the file
                // became a=5, b=1, c=9. The result is a=5, b=2, c=9, and adopt brings a and c into
                // memory. A key removed here is taken out of the result too.
                toWrite = theirs;
                for (auto it = changedHere.constBegin(); it != changedHere.constEnd(); ++it) {
                    if (snapshot.contains(it.key()))
                        toWrite.insert(it.key(), snapshot.value(it.key()));
                    else
                        toWrite.remove(it.key());
                }
                adopt(theirs, changedHere, adopted);
            }
        }
        const auto xml = PropertyList::toXml(QVariant(toWrite));
        if (!xml) {
            logDefaults("synchronize", QStringLiteral("the values cannot be written as a property list"));
            return false;
        }
        if (!FileManager::writeFileAtomically(*target, *xml, &error)) {
            logDefaults("synchronize", error);
            return false;
        }
        // The write gave the file a new stamp; without taking it over, the next save would treat
        // our own file as a stranger's.
        lastStamp = stampOf(*target);
        savedGeneration = gen;
        std::lock_guard<std::mutex> lock(mutex);
        // A mark is cleared only if the key was not changed again during the save. With the mark
        // at 5 when the copy was made and at 6 now, the newer value is not in the file yet and
        // stays marked.
        for (auto it = changedHere.constBegin(); it != changedHere.constEnd(); ++it)
            if (dirty.value(it.key()) == it.value())
                dirty.remove(it.key());
        return true;
    }

    // Takes the values of the file for every key not changed here (neither
    // before the save began nor since).
    void adopt(const QVariantMap& theirs, const QMap<QString, quint64>& changedHere, std::vector<Change>* adopted)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Keys from both sides are visited: one only in the file is added to memory, one only in
        // memory was deleted from the file and is removed here.
        QStringList keys = user.keys();
        for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it)
            if (!user.contains(it.key()))
                keys.append(it.key());
        bool changed = false;
        for (const QString& key : keys) {
            // The first test covers keys changed before the copy was made, the second those
            // changed since then, while the file was being read.
            if (changedHere.contains(key) || dirty.contains(key))
                continue;
            const QVariant mine = user.value(key);
            const QVariant disk = theirs.value(key);
            if (sameValue(mine, disk))
                continue;
            // Observers follow the effective value, so a change hidden by a temporary value is
            // taken into memory but not announced.
            const QVariant oldValue = effectiveLocked(key);
            if (disk.isValid())
                user.insert(key, disk);
            else
                user.remove(key);
            changed = true;
            const QVariant newValue = effectiveLocked(key);
            if (adopted && !sameValue(oldValue, newValue))
                adopted->push_back({key, oldValue, newValue});
        }
        if (changed)
            logDefaults("synchronize",
                    QStringLiteral("values changed in ") + filePath + QStringLiteral(" by someone else are kept"));
    }

    // Reads the file; a missing file (or a link to none) is an empty store, a
    // bad one (unreadable, not a dictionary, not a regular file, too large or
    // too deep) is set aside under a dated name.
    QVariantMap load(bool* readable = nullptr)
    {
        if (readable)
            *readable = true;
        const std::optional<QString> target = FileManager::linkTarget(filePath);
        if (FileManager::itemKind(filePath) == FileManager::ItemKind::Missing
            || (target && FileManager::itemKind(*target) == FileManager::ItemKind::Missing)) {
            // No file means nothing to compare with; a file that turns up later is then merged by
            // the next save.
            lastStamp.reset();
            return {};
        }
        const auto value = PropertyList::readFile(filePath);
        if (value && value->typeId() == QMetaType::QVariantMap) {
            lastStamp = target ? stampOf(*target) : std::nullopt;
            return value->toMap();
        }
        if (readable)
            *readable = false;
        lastStamp.reset();
        const QString aside =
            filePath + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString error;
        if (FileManager::moveItem(filePath, aside, &error)) {
            logDefaults("load",
                    QStringLiteral("the preferences file ") + filePath + QStringLiteral(" is unreadable; set aside as ")
                        + aside + QStringLiteral(", starting empty"));
            std::lock_guard<std::mutex> lock(mutex);
            setAside = aside;
        } else {
            logDefaults("load",
                    QStringLiteral("the preferences file ") + filePath
                        + QStringLiteral(" is unreadable and could not be set aside (") + error
                        + QStringLiteral("); starting empty and leaving it untouched"));
            std::lock_guard<std::mutex> lock(mutex);
            // Nothing clears this again, so this store does not write to the file for the rest of
            // its life.
            saveRefused = true;
        }
        return {};
    }
};

UserDefaults& UserDefaults::standard()
{
    // Made on first use and never deleted, so it can still be used while other static objects are
    // destroyed at exit. The defaults are registered before the pointer is handed out, so no
    // caller sees the store without them.
    static UserDefaults* store = [] {
        auto* s = new UserDefaults(preferencesFilePath());
        s->registerFactoryDefaults();
        return s;
    }();
    return *store;
}

// The environment variable names the whole file, not a folder, and wins when it is not empty.
QString UserDefaults::preferencesFilePath()
{
    const QString overridePath = qEnvironmentVariable("PW_PREFERENCES_FILE");
    if (!overridePath.isEmpty())
        return overridePath;
    return Paths::configHome() + QLatin1Char('/') + BundleInfo::bundleIdentifier() + QStringLiteral(".plist");
}

UserDefaults::UserDefaults(const QString& filePath) : d(std::make_unique<Impl>())
{
    d->filePath = filePath;
    // Loading sets the file stamp, which this lock guards. The other mutex must stay free because
    // load takes it when the file is bad.
    std::lock_guard<std::mutex> saveLock(d->saveMutex);
    d->user = d->load();
}

// Saves nothing: changes still unsaved are lost unless synchronize ran before. It stands here,
// after Impl, because the unique_ptr needs the complete type to delete it.
UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const { return d->filePath; }

// Invalid when none of the three layers has the key.
QVariant UserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->effectiveLocked(key);
}

namespace {
// Numbers are true when not zero. Text is true for "YES" or "true" in any case, or when it starts
// with a whole number other than zero, so "2x" is true while "no" and "0" are false. Data, dates,
// lists and maps are false.
bool boolOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return leadingInteger(s) != 0;
    }
    default:
        return false;
    }
}
} // namespace

bool UserDefaults::boolForKey(const QString& key) const { return boolOf(objectForKey(key)); }

// Ignores a temporary value, so it tells what would apply once that is gone.
bool UserDefaults::storedBoolForKey(const QString& key) const { return boolOf(storedObjectForKey(key)); }

// A real loses its fraction and text gives its leading whole number: 3.9 gives 3 and "12 pt" gives
// 12. Smaller integer types need no case because the setters widen them to qint64.
qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
        return realToInteger(v.toDouble());
    case QMetaType::QString:
        return leadingInteger(v.toString());
    default:
        return 0;
    }
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(v.toLongLong());
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString:
        return leadingReal(v.toString());
    default:
        return 0.0;
    }
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        // The fewest digits that still read back as the same number, so 0.1 gives "0.1" and no
        // long tail.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

// Converts nothing, unlike the readers above: text under the key gives none, not its bytes.
std::optional<QByteArray> UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantList> UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    // A QStringList given to a setter is found here as well, because it was turned into a
    // QVariantList.
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<QDateTime> UserDefaults::dateForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return std::nullopt;
}

// An invalid value removes the key; a value that cannot be stored is logged and leaves everything
// as it was. Observers are told last, once for each change, including values the save took from
// the file.
void UserDefaults::setObject(const QString& key, const QVariant& value, Save when)
{
    QVariant stored;
    if (value.isValid()) {
        stored = normalized(value);
        if (!stored.isValid()) {
            logDefaults("setObject",
                        QStringLiteral("the value for \"%1\" (%2) cannot be stored in preferences; ignored")
                            .arg(key, QString::fromLatin1(value.typeName())));
            return;
        }
    }
    std::vector<Impl::Change> changes;
    bool userChanged = false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        const QVariant oldValue = d->effectiveLocked(key);
        // An ordinary write ends a temporary value.
        const bool hadTransient = d->transient.remove(key) > 0;
        const auto it = d->user.constFind(key);
        const bool hadUser = it != d->user.constEnd();
        // Compared with the user's own value, not the default: setting a key to its default for
        // the first time still stores it, and it then outlives a later change of that default.
        userChanged = stored.isValid() ? !(hadUser && sameValue(it.value(), stored)) : hadUser;
        // With a stored 1 under a temporary 2, setting 1 goes on past this test: nothing is marked
        // or saved, but observers hear of the change from 2 to 1.
        if (!userChanged && !hadTransient)
            return;
        if (userChanged) {
            if (stored.isValid())
                d->user.insert(key, stored);
            else
                d->user.remove(key);
            // Removed keys are marked too, so that a merge deletes them from the file instead of
            // bringing them back.
            d->dirty.insert(key, ++d->generation);
        }
        const QVariant newValue = d->effectiveLocked(key);
        if (!sameValue(oldValue, newValue))
            changes.push_back({key, oldValue, newValue});
    }
    // Runs after mutex is released, because save takes it itself. If the save fails the value
    // stays in memory and marked as unsaved.
    if (userChanged && when == Save::now)
        d->save(&changes);
    d->notify(changes);
}

// The registered default, if there is one, shows through again.
void UserDefaults::removeObjectForKey(const QString& key) { setObject(key, QVariant()); }

// Lays a value over the stored one without marking or saving anything. An invalid value is
// refused, so removeTransientObject is the way to end one; an ordinary setObject on the key ends
// it too.
void UserDefaults::setTransientObject(const QString& key, const QVariant& value)
{
    const QVariant held = value.isValid() ? normalized(value) : QVariant();
    if (!held.isValid()) {
        logDefaults("setTransientObject",
                QStringLiteral("the value for \"%1\" cannot be held in preferences; ignored").arg(key));
        return;
    }
    std::vector<Impl::Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        const QVariant oldValue = d->effectiveLocked(key);
        d->transient.insert(key, held);
        // The temporary layer is on top, so the held value is the new effective value without
        // another lookup.
        if (!sameValue(oldValue, held))
            changes.push_back({key, oldValue, held});
    }
    d->notify(changes);
}

void UserDefaults::removeTransientObject(const QString& key)
{
    std::vector<Impl::Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        const QVariant oldValue = d->effectiveLocked(key);
        if (d->transient.remove(key) == 0)
            return;
        // What lay beneath shows again; observers hear of it only if it differs from the temporary
        // value.
        const QVariant newValue = d->effectiveLocked(key);
        if (!sameValue(oldValue, newValue))
            changes.push_back({key, oldValue, newValue});
    }
    d->notify(changes);
}

bool UserDefaults::hasTransientObject(const QString& key) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->transient.contains(key);
}

QVariant UserDefaults::storedObjectForKey(const QString& key) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->storedLocked(key);
}

// Adds to the defaults already there and replaces those with the same key. Observers hear only of
// keys whose effective value changes, so a default beneath a user value goes in silently.
void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::vector<Impl::Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
            const QVariant value = normalized(it.value());
            if (!value.isValid()) {
                logDefaults("registerDefaults",
                        QStringLiteral("the value for \"%1\" cannot be held in preferences; ignored").arg(it.key()));
                // One bad value does not keep the others from being registered.
                continue;
            }
            const QVariant oldValue = d->effectiveLocked(it.key());
            d->registered.insert(it.key(), value);
            const QVariant newValue = d->effectiveLocked(it.key());
            if (!sameValue(oldValue, newValue))
                changes.push_back({it.key(), oldValue, newValue});
        }
    }
    d->notify(changes);
}

// Called by standard() and not by the constructor, so a store made directly on a file has no
// defaults until this runs. On failure the defaults stay as they were.
bool UserDefaults::registerFactoryDefaults()
{
    const QString resource = QStringLiteral(":/FactoryDefaults.plist");
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly)) {
        logDefaults("registerFactoryDefaults", QStringLiteral("the resource %1 is missing").arg(resource));
        return false;
    }
    const auto value = PropertyList::fromData(f.readAll());
    if (!value || value->typeId() != QMetaType::QVariantMap) {
        logDefaults("registerFactoryDefaults", QStringLiteral("the resource %1 is not a dictionary").arg(resource));
        return false;
    }
    registerDefaults(value->toMap());
    return true;
}

QVariantMap UserDefaults::registeredDefaults() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->registered;
}

QVariantMap UserDefaults::userValues() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->user;
}

// Also brings in changes that others made to the file.
bool UserDefaults::synchronize()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Without this step save would find the generation already saved and return before looking
        // at the disk.
        ++d->generation; // force a write even when nothing changed since the last one
    }
    std::vector<Impl::Change> adopted;
    const bool saved = d->save(&adopted);
    // Told even when the save failed, since values from the file enter memory before the write is
    // tried.
    d->notify(adopted);
    return saved;
}

// True after a change that was not saved at once, and after a save that failed.
bool UserDefaults::hasUnsavedChanges() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return !d->dirty.isEmpty();
}

QString UserDefaults::takeSetAsidePath()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Empties the field while reading it, so each path is reported once.
    return std::exchange(d->setAside, QString());
}

// Replaces the user values with those of the file and drops unsaved changes; defaults and
// temporary values stay. A missing file gives an empty store and true, a bad one an empty store
// and false.
bool UserDefaults::reload()
{
    bool readable = true;
    QVariantMap fresh;
    {
        std::lock_guard<std::mutex> saveLock(d->saveMutex);
        fresh = d->load(&readable);
    }
    std::vector<Impl::Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Includes keys that are in memory but not in the file, so that their removal is announced
        // too.
        QStringList keys = d->user.keys();
        for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
            if (!d->user.contains(it.key()))
                keys.append(it.key());
        std::vector<std::pair<QString, QVariant>> before;
        // The old values must be read before the map is replaced below; afterwards they are gone.
        for (const QString& k : keys)
            before.emplace_back(k, d->effectiveLocked(k));
        d->user = fresh;
        d->dirty.clear();
        ++d->generation;
        for (const auto& [k, oldValue] : before) {
            const QVariant newValue = d->effectiveLocked(k);
            if (!sameValue(oldValue, newValue))
                changes.push_back({k, oldValue, newValue});
        }
    }
    // What was just read is what the file holds.
    {
        // Taken in the same order as during a save, saveMutex before mutex.
        std::lock_guard<std::mutex> saveLock(d->saveMutex);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->savedGeneration = d->generation;
    }
    d->notify(changes);
    return readable;
}

// With an owner, the observer is dropped once that object is destroyed; without one it stays until
// its token is removed. It is not called for the current value, only for later changes.
UserDefaults::Token UserDefaults::addObserver(const QString& key, Observer observer, QObject* owner)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Impl::ObserverEntry e;
    e.token = d->nextToken++;
    e.key = key;
    e.fn = std::move(observer);
    e.owner = owner;
    e.hasOwner = owner != nullptr;
    d->observers.push_back(std::move(e));
    return d->observers.back().token;
}

// An unknown token does nothing. A notification already under way works on its own copy of the
// entries and may still call this observer.
void UserDefaults::removeObserver(Token token)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->observers.erase(std::remove_if(d->observers.begin(), d->observers.end(),
                                      [token](const Impl::ObserverEntry& e) { return e.token == token; }),
                       d->observers.end());
}
