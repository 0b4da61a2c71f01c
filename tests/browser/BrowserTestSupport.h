#pragma once
// Helpers shared by the browser tests: a folder of photo files and a clean
// preferences store for each test.
#include "browser/ViewController.h"
#include "core/Constants.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"
#include "TestEnv.h"
#include "TestPhotos.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace browsertest {

// Runs out what the browser has under way, without waiting through its
// delays: the clock of delayed steps moves on by `delayedSeconds` at once,
// then the working queue and the main queue run what they hold. Three rounds,
// as a step may start a delayed step, or queue one on the other queue.
inline void settle(double delayedSeconds = 0.0)
{
    for (int round = 0; round < 3; ++round) {
        testutil::fastForward(delayedSeconds);
        ViewController::getWorkingQueue()->sync([] {});
        testutil::drainMain();
    }
}

// Keys the browser tests write; each test starts with none of them set.
inline const QStringList& touchedKeys()
{
    static const QStringList keys = {
        PrefKey::prefDoDelayToWaitForValidPhoto,     PrefKey::prefDelayToWaitForValidPhotoInSeconds,
        PrefKey::prefInputFolderSortKeyList,         PrefKey::prefInputFolderSortKeySelectedIndex,
        PrefKey::prefInputFolderSortOrderKeyList,    PrefKey::prefInputFolderSortOrderKeySelectedIndex,
        PrefKey::prefEnableHotFolderMode,            PrefKey::palloNeedToFillIn,
        PrefKey::prefWindowTitle,                    PrefKey::prefSourcePathFactory,
        QStringLiteral("NSWindow Frame prefWindowAutoSave"),
    };
    return keys;
}

// The factory values registered, the browser's keys cleared, the settle delay off.
inline void resetPreferences()
{
    UserDefaults& d = UserDefaults::standard();
    d.registerFactoryDefaults();
    for (const QString& key : touchedKeys())
        d.removeObjectForKey(key);
    d.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
}

// Sorting by file name, ascending, so the order of a folder is known.
inline void sortByNameAscending()
{
    UserDefaults& d = UserDefaults::standard();
    d.setObject(PrefKey::prefInputFolderSortKeyList,
                QVariantList{QVariantMap{{QStringLiteral("key"), QStringLiteral("NSURLNameKey")}}});
    d.setInteger(PrefKey::prefInputFolderSortKeySelectedIndex, 0);
    d.setObject(PrefKey::prefInputFolderSortOrderKeyList,
                QVariantList{QVariantMap{{QStringLiteral("key"), QStringLiteral("ascending")}}});
    d.setInteger(PrefKey::prefInputFolderSortOrderKeySelectedIndex, 0);
}

// An empty file with the given name (the folder scan judges the type by name).
inline QString touch(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(testutil::writeFile(path, QByteArray()));
    return path;
}

// A small real JPEG.
inline QString writeJpeg(const QString& folder, const QString& name, std::uint32_t seed = 1, int width = 320,
                         int height = 240)
{
    const QString path = QDir(folder).filePath(name);
    testphotos::PhotoRecipe look;
    look.width = width;
    look.height = height;
    look.seed = seed;
    QString error;
    EXPECT_TRUE(testphotos::writePhoto(path, look, &error)) << error.toStdString();
    return path;
}

// Makes a file look `seconds` old to the creation-date rule (the creation
// date is never later than the modification time).
inline void ageFile(const QString& path, int seconds)
{
    EXPECT_TRUE(FileManager::setModificationDate(path, QDateTime::currentDateTime().addSecs(-seconds)));
}

} // namespace browsertest
