#pragma once
// Helpers for the photo-file core tests: preference values that are undone at
// the end of a test, and small files in a temporary folder.
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace coretest {

// Sets user values in the standard store and removes them again on
// destruction, so the factory values show again for the next test.
class PrefScope {
public:
    PrefScope() = default;
    PrefScope(const PrefScope&) = delete;
    PrefScope& operator=(const PrefScope&) = delete;
    ~PrefScope()
    {
        for (const QString& key : keys_)
            UserDefaults::standard().removeObjectForKey(key);
    }
    PrefScope& set(const QString& key, const QVariant& value)
    {
        keys_.push_back(key);
        UserDefaults::standard().setObject(key, value);
        return *this;
    }
    PrefScope& remove(const QString& key)
    {
        // Removing the user value shows the factory value; to make a key
        // truly absent, register nothing for it in the test's own scope.
        keys_.push_back(key);
        UserDefaults::standard().removeObjectForKey(key);
        return *this;
    }

private:
    std::vector<QString> keys_;
};

// The names of the files in a folder, sorted.
inline QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

inline QString touch(const testutil::TempFolder& tmp, const QString& name, const QByteArray& bytes = "x")
{
    const QString path = tmp.filePath(name);
    testutil::writeFile(path, bytes);
    return path;
}

} // namespace coretest
