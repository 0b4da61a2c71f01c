#pragma once
// The preferences store: typed values held as QVariant, a registration layer
// (factory values), user values persisted as an XML property list, and per-key
// observers that receive the old and the new value. Thread-safe.
//
// Value types: bool, qint64 (integers), double, QString, QByteArray (data),
// QDateTime (date), QVariantList (array), QVariantMap (dictionary).
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults {
public:
    using Observer = std::function<void(const QString& key, const QVariant& oldValue, const QVariant& newValue)>;
    using Token = std::uint64_t;

    // The process-wide store, backed by the file preferencesFilePath(); the
    // factory values of ":/FactoryDefaults.plist" are registered when it is
    // first used.
    static UserDefaults& standard();
    // $PW_PREFERENCES_FILE when set, else
    // $XDG_CONFIG_HOME/com.vandrel.orvo.pebblewax.plist.
    static QString preferencesFilePath();

    // A store backed by `filePath` (loaded at once when it exists; a file that
    // cannot be read, holds no dictionary, is no regular file or is beyond the
    // property-list bounds is renamed to filePath + ".corrupt-<time>" and the
    // store starts empty). A link at `filePath` is followed for reading and
    // writing and stays a link.
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;

    // The user value, else the registered value, else an invalid QVariant.
    QVariant objectForKey(const QString& key) const;
    bool hasValue(const QString& key) const { return objectForKey(key).isValid(); }

    // Typed reads with the platform's fallbacks: a missing or unreadable
    // Boolean is false, an integer 0, a real 0.0. Integers read as their decimal
    // text; numeric text reads as a number; "YES"/"true"/"1" read as true.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    // Absent (not an empty string) when there is no value or it is not text
    // (a number reads as its decimal text).
    std::optional<QString> stringForKey(const QString& key) const;
    std::optional<QByteArray> dataForKey(const QString& key) const;
    std::optional<QVariantList> arrayForKey(const QString& key) const;
    std::optional<QVariantMap> dictionaryForKey(const QString& key) const;
    std::optional<QDateTime> dateForKey(const QString& key) const;

    // When a write reaches the file.
    enum class Save {
        now,   // at once
        later, // with the next save: synchronize(), or the next write that saves
    };
    // Writes a user value (an invalid QVariant removes it) and saves the file,
    // at once or later. A value kept for later is in memory only until then:
    // for values that change often and matter as they last were.
    void setObject(const QString& key, const QVariant& value, Save when = Save::now);
    void setBool(const QString& key, bool value) { setObject(key, QVariant(value)); }
    void setInteger(const QString& key, qint64 value) { setObject(key, QVariant(value)); }
    void setDouble(const QString& key, double value) { setObject(key, QVariant(value)); }
    void setString(const QString& key, const QString& value) { setObject(key, QVariant(value)); }
    // Removes the user value; the registered value shows again.
    void removeObjectForKey(const QString& key);

    // A temporary value that shows in place of the user and registered values
    // (observers are told) but is never written to the file: a crash or a kill
    // while it is in place leaves the file with the value the user stored.
    // Writing or removing the key in the ordinary way drops it.
    void setTransientObject(const QString& key, const QVariant& value);
    // Drops the temporary value of `key`; the stored value shows again.
    void removeTransientObject(const QString& key);
    bool hasTransientObject(const QString& key) const;
    // The value without any temporary one: the user value, else the
    // registered value, else an invalid QVariant.
    QVariant storedObjectForKey(const QString& key) const;
    // The Boolean read of storedObjectForKey(): what the user set, whatever
    // temporary value shows meanwhile.
    bool storedBoolForKey(const QString& key) const;

    // Adds to the registration layer (never saved).
    void registerDefaults(const QVariantMap& defaults);
    // Registers the dictionary of the resource ":/FactoryDefaults.plist".
    bool registerFactoryDefaults();
    QVariantMap registeredDefaults() const;
    // The user values as saved (temporary values left out).
    QVariantMap userValues() const;

    // Writes the user values to the file atomically (temporary file + rename
    // in the folder of the file, or of a link's target). Values changed in the
    // file by someone else since it was read are kept (and taken into the
    // store, observers told), except for keys this store changed meanwhile.
    // Returns false (and logs) when the file cannot be written.
    bool synchronize();
    // A user value was changed here and is not in the file yet.
    bool hasUnsavedChanges() const;
    // Where an unreadable file was set aside (empty when none was), once:
    // the call clears it.
    QString takeSetAsidePath();
    // Re-reads the file, replacing the user values held in memory (observers of
    // changed keys are told). False when the file was unreadable: it is then set
    // aside and the store holds no user values.
    bool reload();

    // Observers of one key, called after every change of the key's effective
    // value (by set, remove or register) with the old and new effective values,
    // on the thread that made the change, outside the store's lock.
    Token addObserver(const QString& key, Observer observer, QObject* owner = nullptr);
    void removeObserver(Token token);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
