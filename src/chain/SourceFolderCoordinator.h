#pragma once
// The one owner of the source folder's unattended chain. The program's
// start-up makes one beside the windows and registers it with the application
// object, which hands it the hot folder's batches; the windows observe it.
//
//   hot-folder batch -> pass -> card codes        (HotFolderCycle, working queue)
//     -> coded(folder): "myRefreshId" for the windows (reload, keep the
//        selection, scroll) and, 1.7 s later, the transfer of that folder
//     -> transfer: the settings taken on the main thread, then the move run
//        on the working queue with the folder claimed (MoveRun::runClaimed);
//        its screen is this object's signals, which a window may follow
//
// Nothing here reads a window: the transfer starts whether or not a window
// shows it, and a failed run's summary is a signal like any other, so later
// runs never wait for someone to read it. The windows send their typed
// requests to the engines below; the only state kept here is what the chain
// itself needs (the transfers scheduled and under way).
//
// Work leaves the main thread only for the working queue (WorkingQueue) and
// comes back only through the platform's onMainQueue, guarded by this
// object's life. Quitting (applicationWillTerminate) starts nothing new; a
// transfer under way stops at its next photo boundary through RunsUnderWay.
#include "chain/HotFolderCycle.h"
#include "chain/MoveRun.h"
#include "chain/OperatorRecode.h"
#include "core/HotFolderEvents.h"
#include "platform/FileManager.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

class SourceFolderCoordinator : public QObject, public HotFolderEvents {
    Q_OBJECT
public:
    // From a card codes round to the transfer of its folder: the windows'
    // reload, its scroll (0.2 s) and the finish after it (1.0 s), and the
    // transfer's own start (0.5 s), as the chain has always timed them.
    static inline double transferAfterCodesSeconds = 1.7;
    // A transfer that finds its folder held by another run looks again this much later.
    static inline double claimRetrySeconds = 1.0;

    struct Hooks {
        // The system beep (the windows' layer plays it); none: a log line.
        std::function<void()> beep;
    };

    // Main thread.
    explicit SourceFolderCoordinator(Hooks hooks = {}, QObject* parent = nullptr);
    ~SourceFolderCoordinator() override;
    SourceFolderCoordinator(const SourceFolderCoordinator&) = delete;
    SourceFolderCoordinator& operator=(const SourceFolderCoordinator&) = delete;

    // HotFolderEvents: the monitor's batches go to the cycle; quitting stops
    // both the cycle and the transfers not yet started.
    void hotFolderEvent(const QStringList& eventPaths, const QString& hotFolderPath) override;
    void applicationWillTerminate() override;
    void watchingStarted() override;

    // The cycle that runs the passes (tests drive its work items directly).
    const std::shared_ptr<HotFolderCycle>& cycle() const { return cycle_; }

    // Main thread: the card codes of `folder` are applied; the windows are
    // asked to reload and the folder's transfer follows (one per folder,
    // however many rounds of codes come before it starts).
    void folderCoded(const QString& folder);

    // Main thread: transfers `folder` after the chain's pause, as after a
    // round of card codes (one per folder, however often it is asked for).
    void transferLater(const QString& folder);

    // Main thread: transfers `folder` now (the settings of this moment), on
    // the working queue. Nothing when quitting or the folder is gone.
    void transferNow(const QString& folder);

    // Main thread: the operator's code for photos (the reassign sheet). The
    // renames run on the working queue, between the chain's own steps; in
    // hot-folder mode the folders they touched are transferred after the
    // chain's pause, as after a round of card codes. `done` runs on the main
    // thread afterwards, while this object lives.
    void recode(OperatorRecode::Request request, std::function<void(const OperatorRecode::Result&)> done);

    // Main thread: the photos the operator has selected now, by file (a
    // rename keeps them). A transfer leaves them in the source folder, so a
    // photo never goes while the operator is about to fix it; once the
    // operator has given them a code (recode) they go on.
    void setSelectedPhotos(const QList<FileManager::FileIdentity>& files);

    // Main thread: the folders with a transfer scheduled or under way.
    QSet<QString> transfersPending() const;

signals:
    // The transfer of `folder` has claimed the folder and starts.
    void transferStarted(const QString& folder);
    // Its progress text, and its photos done of the pass's total.
    void transferText(const QString& folder, const QString& text);
    void transferPhotos(const QString& folder, qint64 done, qint64 total);
    // The per-photo line is cleared and the bar hidden.
    void transferCleared(const QString& folder);
    // A pass of the transfer ended without a summary (nothing to say).
    void transferClosed(const QString& folder);
    // A pass of the transfer ended with a summary; `failed` when a photo
    // stayed where it should have gone or the destination is missing.
    void transferSummary(const QString& folder, const QString& title, const QString& text, bool failed);
    // The whole transfer of `folder` has ended and released the folder.
    void transferFinished(const QString& folder);
    // The folder could not be listed for its photos in order.
    void transferSortFailed(const QString& folder);

private:
    class Screen;
    // Main thread: quitting; the transfers not yet started are dropped.
    void dropScheduled();
    // Main thread: `folder`'s transfer is scheduled `seconds` from now unless one is already.
    void scheduleTransfer(const QString& folder, double seconds);
    bool quitting() const;

    struct Selection;
    std::shared_ptr<Selection> selection_; // read by the transfers on the working queue
    std::shared_ptr<HotFolderCycle> cycle_;
    QHash<QString, QTimer*> scheduled_; // main thread: transfers waiting to start, by folder
    QSet<QString> running_;             // main thread: transfers handed to the working queue
    bool quitting_ = false;             // main thread
};
