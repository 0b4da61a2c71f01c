#pragma once
// Shared set-up of the card import tests: a clean preferences store, a
// recording alert presenter, a media root, a source folder and a hot folder in
// a temporary folder, and camera cards made of real JPEG files.
#include "../app/AppTestSupport.h"

#include "core/AlertService.h"
#include "core/FolderPreferences.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "intake/CardCopyEngine.h"
#include "intake/LoadCardViewController.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkspaceVolumes.h"

#include "TestEnv.h"
#include "TestPhotos.h"
#include "TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <sys/stat.h>
#include <memory>

namespace cardtest {

using apptest::clearUserValues;
using apptest::drainMainQueue;

// The bytes of a small real photo; `seed` varies its content.
inline QByteArray photoBytes(std::uint32_t seed)
{
    static std::map<std::uint32_t, QByteArray> cache;
    auto it = cache.find(seed);
    if (it != cache.end())
        return it->second;
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("p.jpg"));
    testphotos::PhotoRecipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.seed = seed;
    recipe.make = QStringLiteral("NIKON CORPORATION");
    EXPECT_TRUE(testphotos::writePhoto(path, recipe));
    return cache[seed] = testutil::readFile(path);
}

// Writes a photo file with a fixed modification time (seconds since the epoch).
inline QString putPhoto(const QString& path, std::uint32_t seed, qint64 mtime = 1700000000)
{
    EXPECT_TRUE(testutil::writeFile(path, photoBytes(seed)));
    FileManager::setModificationDate(path, QDateTime::fromSecsSinceEpoch(mtime));
    return path;
}

// Names of the regular non-hidden files directly in a folder, sorted.
inline QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Every name in a folder, hidden ones too, sorted.
inline QStringList allNamesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline QString trashFiles() { return Paths::dataHome() + QStringLiteral("/Trash/files"); }

// What a run shows, in order.
struct RecordedRun {
    QStringList statuses;
    std::vector<CardCopyProgress> progress;
    int dismissals = 0;
    QStringList stops;
    std::vector<CardImportReport> reports;

    CardCopyEngine::Delegate delegate()
    {
        CardCopyEngine::Delegate d;
        d.setStatus = [this](const QString& s) { statuses << s; };
        d.setProgress = [this](const CardCopyProgress& p) { progress.push_back(p); };
        d.dismiss = [this] { ++dismissals; };
        d.stopped = [this](const QString& r) { stops << r; };
        d.report = [this](const CardImportReport& r) { reports.push_back(r); };
        d.sourceFolder = &LoadCardViewController::sourceFolderToFill;
        return d;
    }
};

// Records the browser commands a run posts; the run posts them from its own
// thread while the test reads them on the main thread.
class PostRecorder {
public:
    PostRecorder()
    {
        for (const QString& name : {CommandName::myRefreshId, CommandName::myAutoDecodeProcess})
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                posts_ << n.name + QLatin1Char(' ') + n.userInfo.value_or(QVariantMap{}).value(CommandKey::command).toString();
            }));
    }
    ~PostRecorder()
    {
        for (auto t : tokens_)
            NotificationCenter::defaultCenter().removeObserver(t);
    }
    QStringList posts() const
    {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    mutable std::mutex mutex_;
    QStringList posts_;
    std::vector<NotificationCenter::Token> tokens_;
};

class CardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearUserValues();
        UserDefaults& store = UserDefaults::standard();
        store.registerFactoryDefaults();
        store.setInteger(PrefKey::prefOriginalNameFormatTag, 1); // "DSC_0001" is an untouched camera name
        store.setString(PrefKey::prefCameraCardFolderNames, QStringLiteral("DCIM"));
        store.setBool(PrefKey::prefEnableHotFolderMode, false);
        store.setBool(PrefKey::prefDoTryToAutoDecodeAfterCopying, false);
        alerts = std::make_shared<RecordingAlertPresenter>();
        AlertService::setPresenter(alerts);
        mediaRoot = temp.filePath(QStringLiteral("media"));
        source = temp.filePath(QStringLiteral("work/Source"));
        hot = temp.filePath(QStringLiteral("work/HotFolder"));
        for (const QString& f : {mediaRoot, source, hot})
            QDir().mkpath(f);
        ASSERT_TRUE(FolderPreferences::storeFolder(PrefKey::prefSourcePath, source, true));
        ASSERT_TRUE(FolderPreferences::storeFolder(PrefKey::prefHotFolderPath, hot, true));
        Workspace::setMediaRootsForTesting({mediaRoot});
        QDir(Paths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
        // No photos waiting from an earlier test's import.
        QDir(copyOfCard()).removeRecursively();
    }

    void TearDown() override
    {
        drainMainQueue();
        Workspace::setMediaRootsForTesting({});
        AlertService::setPresenter(nullptr);
        clearUserValues();
    }

    // A camera card below the media root: two camera folders of photos with
    // camera names, and things that are not taken (a renamed photo, a
    // hidden file, a folder that looks like a photo, a link).
    QString makeCard(const QString& name = QStringLiteral("NIKON_D850"))
    {
        const QString card = mediaRoot + QLatin1Char('/') + name;
        putPhoto(card + QStringLiteral("/DCIM/100NIKON/DSC_0001.JPG"), 1, 1700000001);
        putPhoto(card + QStringLiteral("/DCIM/100NIKON/DSC_0002.JPG"), 2, 1700000002);
        putPhoto(card + QStringLiteral("/DCIM/101NIKON/DSC_0003.JPG"), 3, 1700000003);
        testutil::writeFile(card + QStringLiteral("/DCIM/101NIKON/DSC_0004.MOV"), QByteArray(4096, 'm'));
        putPhoto(card + QStringLiteral("/DCIM/100NIKON/A12_DSC_0009.JPG"), 9);
        putPhoto(card + QStringLiteral("/DCIM/100NIKON/._DSC_0001.JPG"), 8);
        QDir().mkpath(card + QStringLiteral("/DCIM/DSC_0099.JPG"));
        QFile::link(card + QStringLiteral("/DCIM/100NIKON/DSC_0001.JPG"), card + QStringLiteral("/DCIM/DSC_0077.JPG"));
        ::mkfifo(QFile::encodeName(card + QStringLiteral("/DCIM/DSC_0078.JPG")).constData(), 0600);
        return card;
    }

    std::optional<QStringList> runImport(const QString& folder, RecordedRun& run,
                                         const std::optional<QString>& eject = std::nullopt)
    {
        auto result = CardCopyEngine::processNewCard(folder, eject, run.delegate());
        drainMainQueue();
        return result;
    }

    QString copyOfCard() const { return CardCopyEngine::temporaryCardFolder().value_or(QString()); }

    std::shared_ptr<RecordingAlertPresenter> alerts;
    testutil::TempFolder temp;
    QString mediaRoot;
    QString source;
    QString hot;
};

} // namespace cardtest
