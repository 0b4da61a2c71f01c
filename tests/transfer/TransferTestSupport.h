#pragma once
// Helpers shared by the transfer tests: a source and a destination folder, a
// clean set of the settings the transfer reads, a parent window for the
// sheet, and a record of the notifications the sheet posts.
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "browser/ViewController.h"
#include "transfer/CopyToMainFolderViewController.h"
#include "chain/TransferQueue.h"
#include "chain/TransferTimings.h"
#include "TestEnv.h"
#include "TestPhotos.h"
#include "TestUtil.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <mutex>

namespace transfertest {

inline const QStringList& touchedKeys()
{
    static const QStringList keys = {
        PrefKey::prefEnableHotFolderMode,      PrefKey::prefCheckForMultiCameras,
        PrefKey::prefKeepLastQRCodeFile,       PrefKey::prefMoveUnasignedPhotoMethodTag,
        PrefKey::prefDoUnassignedProcess,      PrefKey::prefDestinationPath,
        PrefKey::prefDailyFolderDateFormat,    PrefKey::prefOriginalNameFormatTag,
        PrefKey::prefCanSupportVisionFramework, PrefKey::prefReverseAssignBarcode,
        PrefKey::prefDoDelayToWaitForValidPhoto,
    };
    return keys;
}

// The notifications the sheet posts, in order.
class PostRecorder {
public:
    PostRecorder()
    {
        for (const QString& name : {CommandName::myRefreshId, CommandName::deselect})
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                names_ << n.name;
            }));
    }
    ~PostRecorder()
    {
        for (auto token : tokens_)
            NotificationCenter::defaultCenter().removeObserver(token);
    }
    QStringList names() const
    {
        std::lock_guard lock(mutex_);
        return names_;
    }
    int count(const QString& name) const { return static_cast<int>(names().count(name)); }
    void clear()
    {
        std::lock_guard lock(mutex_);
        names_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList names_;
    std::vector<NotificationCenter::Token> tokens_;
};

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        UserDefaults& d = UserDefaults::standard();
        d.registerFactoryDefaults();
        for (const QString& key : touchedKeys())
            d.removeObjectForKey(key);
        d.setBool(PrefKey::prefCanSupportVisionFramework, true);
        // The Trash lives in the program's private home: empty it, so that a
        // card an earlier test trashed under the same name proves nothing here.
        QDir(trashFolder()).removeRecursively();
        source = temp.filePath(QStringLiteral("source"));
        destination = temp.filePath(QStringLiteral("destination"));
        QDir().mkpath(source);
        // No daily folder level: the daily destination folder is the destination.
        d.setString(PrefKey::prefDestinationPath, destination);
        savedPause = TransferTimings::pausePerPhoto;
        TransferTimings::pausePerPhoto = 0.0;
        parent = std::make_unique<QWidget>();
        parent->resize(800, 600);
        parent->show();
    }

    void TearDown() override
    {
        // A sheet that closes deletes itself once its run has let go of it;
        // one that refuses to close goes with its parent.
        QList<QPointer<CopyToMainFolderViewController>> closed;
        for (auto* sheet : parent->findChildren<CopyToMainFolderViewController*>())
            if (sheet->close())
                closed << sheet;
        EXPECT_TRUE(testutil::waitUntil([&] {
            return std::all_of(closed.cbegin(), closed.cend(), [](const auto& sheet) { return sheet.isNull(); });
        }));
        parent.reset();
        TransferTimings::pausePerPhoto = savedPause;
    }

    // Runs out what the sheet and its runs have under way, without waiting
    // through their delays: the clock of delayed steps moves on by
    // `delayedSeconds` (at least the sheet's close delay) at once, then the
    // working queue, the transfer queue and the main queue run what they
    // hold. Three rounds, as a step may queue the next on another queue. Not
    // while the test holds a lock a run waits for: the queue would not end.
    static void settle(double delayedSeconds = 0.0)
    {
        for (int round = 0; round < 3; ++round) {
            testutil::fastForward(std::max(delayedSeconds, TransferTimings::closeDelay));
            ViewController::getWorkingQueue()->sync([] {});
            TransferQueue::shared()->sync([] {});
            testutil::drainMain();
        }
    }

    // The segue: a new sheet over the parent window, in its waiting state.
    QPointer<CopyToMainFolderViewController> openSheet()
    {
        QPointer<CopyToMainFolderViewController> sheet = CopyToMainFolderViewController::present(parent.get());
        EXPECT_TRUE(testutil::waitUntil([&] {
            return sheet && sheet->fProgressString() == CopyToMainFolderViewController::cWaitingString;
        }));
        return sheet;
    }

    static void postMove(const QString& src, const QString& dest)
    {
        NotificationCenter::defaultCenter().post(CommandName::mycopytomainfolder,
                                                 QVariantMap{{CommandKey::command, QStringLiteral("dosomething")},
                                                             {CommandKey::srcpath, src},
                                                             {CommandKey::destpath, dest}});
    }

    static void postDecode(const QString& name, const QVariant& list)
    {
        NotificationCenter::defaultCenter().post(
            name, QVariantMap{{CommandKey::command, QStringLiteral("dosomething")}, {CommandKey::fulSortedlUrlList, list}});
    }

    // A file with content unique to its name, written now (so later files are younger).
    QString write(const QString& folder, const QString& name)
    {
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(testutil::writeFile(path, contentOf(name)));
        return path;
    }
    static QByteArray contentOf(const QString& name) { return "photo bytes of " + name.toUtf8() + QByteArray(2048, 'x'); }

    static QString trashFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }
    static QString trashFiles() { return trashFolder() + QStringLiteral("/files"); }
    static bool inTrash(const QString& name) { return QFileInfo::exists(trashFiles() + QLatin1Char('/') + name); }

    static QStringList names(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    testutil::TempFolder temp;
    QString source;
    QString destination;
    std::unique_ptr<QWidget> parent;
    PostRecorder posts;
    double savedPause = 0.1;
};

} // namespace transfertest
