#include "platform/UserDefaults.h"

#include "platform/FileManager.h"
#include "platform/LogLine.h"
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
#include <vector>

namespace {

void logLine(const char* function, const QString& text)
{
    LogLine::house(QStringLiteral("UserDefaults"), QString::fromLatin1(function), QStringLiteral("....") + text);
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
    static const QRegularExpression re(
        QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?"));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return 0.0;
    bool ok = false;
    const double d = m.captured(0).trimmed().toDouble(&ok);
    return ok ? d : 0.0;
}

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

struct UserDefaults::Impl {
    struct ObserverEntry {
        Token token = 0;
        QString key;
        Observer fn;
        QPointer<QObject> owner;
        bool hasOwner = false;
    };
    struct Change {
        QString key;
        QVariant oldValue;
        QVariant newValue;
    };

    QString filePath;
    mutable std::mutex mutex; // guards everything below except saveMutex
    QVariantMap user;
    QVariantMap registered;
    QVariantMap transient; // shown above `user`, never saved
    std::vector<ObserverEntry> observers;
    Token nextToken = 1;
    quint64 generation = 0;      // bumped at every change of the user values
    bool saveRefused = false;    // a bad file could not be set aside: never overwrite it

    std::mutex saveMutex;        // one writer of the file at a time
    quint64 savedGeneration = 0; // guarded by saveMutex

    QVariant effectiveLocked(const QString& key) const
    {
        if (auto t = transient.constFind(key); t != transient.constEnd())
            return t.value();
        return storedLocked(key);
    }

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
                if (e.hasOwner && e.owner.isNull())
                    continue;
                e.fn(c.key, c.oldValue, c.newValue);
            }
        }
    }

    bool save()
    {
        std::lock_guard<std::mutex> saveLock(saveMutex);
        QVariantMap snapshot;
        quint64 gen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (saveRefused) {
                logLine("synchronize", QStringLiteral("not saving, the unreadable file %1 was left in place").arg(filePath));
                return false;
            }
            gen = generation;
            snapshot = user;
        }
        // A writer that came after us has already saved our change too.
        if (gen != 0 && gen <= savedGeneration)
            return true;
        const QString folder = QFileInfo(filePath).absolutePath();
        if (!QDir().mkpath(folder)) {
            logLine("synchronize", QStringLiteral("cannot create the folder %1").arg(folder));
            return false;
        }
        const auto xml = PropertyList::toXml(QVariant(snapshot));
        if (!xml) {
            logLine("synchronize", QStringLiteral("the values cannot be written as a property list"));
            return false;
        }
        QString error;
        if (!FileManager::writeFileAtomically(filePath, *xml, &error)) {
            logLine("synchronize", error);
            return false;
        }
        savedGeneration = gen;
        return true;
    }

    // Reads the file; a missing file is an empty store, a bad one is set aside.
    QVariantMap load(bool* readable = nullptr)
    {
        if (readable)
            *readable = true;
        if (!QFileInfo::exists(filePath))
            return {};
        const auto value = PropertyList::readFile(filePath);
        if (value && value->typeId() == QMetaType::QVariantMap)
            return value->toMap();
        if (readable)
            *readable = false;
        const QString aside =
            filePath + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString error;
        if (FileManager::moveItem(filePath, aside, &error)) {
            logLine("load", QStringLiteral("the preferences file %1 is unreadable; set aside as %2, starting empty")
                                .arg(filePath, aside));
        } else {
            logLine("load", QStringLiteral("the preferences file %1 is unreadable and could not be set aside (%2); "
                                           "starting empty and leaving it untouched")
                                .arg(filePath, error));
            std::lock_guard<std::mutex> lock(mutex);
            saveRefused = true;
        }
        return {};
    }
};

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* store = [] {
        auto* s = new UserDefaults(preferencesFilePath());
        s->registerFactoryDefaults();
        return s;
    }();
    return *store;
}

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
    d->user = d->load();
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const { return d->filePath; }

QVariant UserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->effectiveLocked(key);
}

namespace {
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

bool UserDefaults::storedBoolForKey(const QString& key) const { return boolOf(storedObjectForKey(key)); }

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
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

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

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    QVariant stored;
    if (value.isValid()) {
        stored = normalized(value);
        if (!stored.isValid()) {
            logLine("setObject", QStringLiteral("the value for \"%1\" (%2) cannot be stored in preferences; ignored")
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
        userChanged = stored.isValid() ? !(hadUser && sameValue(it.value(), stored)) : hadUser;
        if (!userChanged && !hadTransient)
            return;
        if (userChanged) {
            if (stored.isValid())
                d->user.insert(key, stored);
            else
                d->user.remove(key);
            ++d->generation;
        }
        const QVariant newValue = d->effectiveLocked(key);
        if (!sameValue(oldValue, newValue))
            changes.push_back({key, oldValue, newValue});
    }
    if (userChanged)
        d->save();
    d->notify(changes);
}

void UserDefaults::removeObjectForKey(const QString& key) { setObject(key, QVariant()); }

void UserDefaults::setTransientObject(const QString& key, const QVariant& value)
{
    const QVariant held = value.isValid() ? normalized(value) : QVariant();
    if (!held.isValid()) {
        logLine("setTransientObject",
                QStringLiteral("the value for \"%1\" cannot be held in preferences; ignored").arg(key));
        return;
    }
    std::vector<Impl::Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        const QVariant oldValue = d->effectiveLocked(key);
        d->transient.insert(key, held);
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

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::vector<Impl::Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
            const QVariant value = normalized(it.value());
            if (!value.isValid()) {
                logLine("registerDefaults",
                        QStringLiteral("the value for \"%1\" cannot be held in preferences; ignored").arg(it.key()));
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

bool UserDefaults::registerFactoryDefaults()
{
    const QString resource = QStringLiteral(":/FactoryDefaults.plist");
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly)) {
        logLine("registerFactoryDefaults", QStringLiteral("the resource %1 is missing").arg(resource));
        return false;
    }
    const auto value = PropertyList::fromData(f.readAll());
    if (!value || value->typeId() != QMetaType::QVariantMap) {
        logLine("registerFactoryDefaults", QStringLiteral("the resource %1 is not a dictionary").arg(resource));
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

bool UserDefaults::synchronize()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        ++d->generation; // force a write even when nothing changed since the last one
    }
    return d->save();
}

bool UserDefaults::reload()
{
    bool readable = true;
    const QVariantMap fresh = d->load(&readable);
    std::vector<Impl::Change> changes;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        QStringList keys = d->user.keys();
        for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
            if (!d->user.contains(it.key()))
                keys.append(it.key());
        std::vector<std::pair<QString, QVariant>> before;
        for (const QString& k : keys)
            before.emplace_back(k, d->effectiveLocked(k));
        d->user = fresh;
        ++d->generation;
        for (const auto& [k, oldValue] : before) {
            const QVariant newValue = d->effectiveLocked(k);
            if (!sameValue(oldValue, newValue))
                changes.push_back({k, oldValue, newValue});
        }
    }
    // What was just read is what the file holds.
    {
        std::lock_guard<std::mutex> saveLock(d->saveMutex);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->savedGeneration = d->generation;
    }
    d->notify(changes);
    return readable;
}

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

void UserDefaults::removeObserver(Token token)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->observers.erase(std::remove_if(d->observers.begin(), d->observers.end(),
                                      [token](const Impl::ObserverEntry& e) { return e.token == token; }),
                       d->observers.end());
}
