#pragma once
// Shared set-up of the hot-folder tests: factory values and nothing else in
// the preferences store, a recording alert presenter, a hot folder and a
// source folder on disk, and writers of photos that are ready to be taken.
#include "app/AlertService.h"
#include "core/Constants.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"
#include "TestUtil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>

namespace hotfoldertest {

inline void clearUserValues()
{
    UserDefaults& store = UserDefaults::standard();
    const QVariantMap user = store.userValues();
    for (auto it = user.constBegin(); it != user.constEnd(); ++it)
        store.removeObjectForKey(it.key());
}

// Runs everything queued on the main queue so far.
inline void drainMainQueue()
{
    bool done = false;
    DispatchQueue::main()->async([&done] { done = true; });
    testutil::waitUntil([&done] { return done; }, 5000);
}

// The names in a folder as the file system stores them (bytes, not decoded),
// hidden ones included, sorted.
inline QList<QByteArray> rawNames(const QString& folder)
{
    QList<QByteArray> names;
    if (DIR* d = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The visible file names of a folder, sorted.
inline QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
}

inline QByteArray sha1(const QString& path)
{
    return QCryptographicHash::hash(testutil::readFile(path), QCryptographicHash::Sha1).toHex();
}

class HotFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearUserValues();
        UserDefaults::standard().registerFactoryDefaults();
        alerts = std::make_shared<RecordingAlertPresenter>();
        AlertService::setPresenter(alerts);
        hot = temp.filePath(QStringLiteral("Hot"));
        source = temp.filePath(QStringLiteral("Source"));
        QDir().mkpath(hot);
        QDir().mkpath(source);
        UserDefaults& store = UserDefaults::standard();
        store.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
        store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
        store.setBool(PrefKey::prefAdjustFilenameWithDash, false);
    }

    void TearDown() override
    {
        drainMainQueue();
        AlertService::setPresenter(nullptr);
        clearUserValues();
    }

    // A plain photo (no code) at `path`; `make` and `serial` name its camera.
    static void writePlain(const QString& path, std::uint32_t seed = 1, const QString& make = QStringLiteral("Canon"),
                           const QString& serial = QStringLiteral("4711"))
    {
        testphotos::PhotoRecipe recipe;
        recipe.width = 320;
        recipe.height = 240;
        recipe.seed = seed;
        recipe.make = make;
        recipe.exifBodySerial = serial;
        QString error;
        ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
    }

    // A card photo carrying `code` in a QR code.
    static void writeCard(const QString& path, const QByteArray& code, const QString& make = QStringLiteral("Canon"),
                          const QString& serial = QStringLiteral("4711"))
    {
        testphotos::PhotoRecipe recipe = testphotos::cardPhoto(code, 640, 480);
        recipe.make = make;
        recipe.exifBodySerial = serial;
        QString error;
        ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
    }

    // Sets a file's modification time `secondsAgo` in the past, as a copy
    // that keeps the camera's times does.
    static void age(const QString& path, double secondsAgo)
    {
        ASSERT_TRUE(FileManager::setModificationDate(
            path, QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(secondsAgo * 1000.0))));
    }

    std::shared_ptr<RecordingAlertPresenter> alerts;
    testutil::TempFolder temp;
    QString hot;
    QString source;
};

} // namespace hotfoldertest
