#pragma once
// Shared set-up of the hot-folder tests: the settings tests' fixture (factory
// values only, a recording alert presenter), a hot folder and a source folder
// on disk, and writers of photos that are ready to be taken.
#include "../app/AppTestSupport.h"

#include "core/Constants.h"
#include "platform/FileManager.h"

#include "QtPrinters.h"
#include "TestPhotos.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>

#include <algorithm>

namespace hotfoldertest {

using apptest::drainMainQueue;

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

class HotFolderTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        hot = temp.filePath(QStringLiteral("Hot"));
        source = temp.filePath(QStringLiteral("Source"));
        QDir().mkpath(hot);
        QDir().mkpath(source);
        UserDefaults& store = UserDefaults::standard();
        store.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
        store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
        store.setBool(PrefKey::prefAdjustFilenameWithDash, false);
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

    QString hot;
    QString source;
};

} // namespace hotfoldertest
