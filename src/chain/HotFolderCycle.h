#pragma once
// The hot-folder cycle: what every batch of the hot folder's monitor starts.
//
//   batch -> 0.2 s -> pass (the working queue)
//     moved nothing -> 11 s -> ".mydatefile" rewritten in the hot folder,
//                      which the monitor reports: next pass
//     moved photos  -> 1.0 s after the last such pass into that source
//                      folder (working queue): the card codes are applied
//                      there and the owner is told (Hooks::coded), which
//                      reloads the windows and transfers the folder; photos
//                      the listing could not take yet (too new) keep waiting
//                      for their codes (PendingCodes), untouched by the
//                      transfer, and a further round of codes follows
//
// At most one pass per hot folder waits behind the running one, and at most
// one re-trigger stamp is pending: a burst of events costs one more pass, and
// an idle hot folder is swept about every 11 s, never more often. Writing the
// stamp reaches the monitor as more than one batch (the temporary file, then
// its rename); the batches of the second after a stamp all go to one pass at
// its end, so each stamp brings one pass, and a photo dropped meanwhile is
// taken by that pass. A photo the age gate holds back brings a pass of its
// own as it settles, not only at the next stamp.
//
// The source folder's coordinator owns the cycle and hands it every batch;
// the cycle never reaches into a window or the application object, so a pass
// may outlive them. A pass and a round of codes each register with
// RunsUnderWay while they work, so Quit waits for them; once quitting was
// asked for (or the cycle was stopped) nothing new starts and a running pass
// ends after the photo it is moving.
#include "core/HotFolderEvents.h"
#include "core/RunsUnderWay.h"
#include "chain/HotFolderPass.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>

class HotFolderCycle : public HotFolderEvents, public std::enable_shared_from_this<HotFolderCycle> {
public:
    static constexpr double kPassDelaySeconds = 0.2;
    static constexpr double kStampDelaySeconds = 11.0;
    static constexpr double kRefreshWaitSeconds = 1.0;
    // Refreshes that a photo waiting for its code may miss (not listed)
    // before it is let go.
    static constexpr int kMaxMissedRefreshes = 120;
    // The batches that arrive this long after a stamp was written share one pass.
    static constexpr double kStampQuietSeconds = 1.0;
    static inline const QString kStampFileName = QStringLiteral(".mydatefile");
    static inline const QString kRefreshKey = QStringLiteral("refresh.identifier");

    // What the cycle tells its owner (the source folder's coordinator).
    struct Hooks {
        // Working queue: the card codes of `folder` are applied after a pass
        // (or at the start of watching); what follows (the window's reload,
        // the transfer) is the owner's.
        std::function<void(const QString& folder)> coded;
        // Sounds for a photo whose name is not an untouched camera name.
        std::function<void()> beep;
    };

    // The coordinator makes one and hands it every batch.
    static std::shared_ptr<HotFolderCycle> create(Hooks hooks);

    ~HotFolderCycle() override = default;

    // Monitor's queue: schedules a pass of `hotFolderPath` 0.2 s from now on
    // the browser's working queue, unless one already waits for that folder.
    void hotFolderEvent(const QStringList& eventPaths, const QString& hotFolderPath) override;
    void applicationWillTerminate() override;
    // The refresh of the validated source folder, as after a pass.
    void watchingStarted() override;

    // A pass is running now.
    bool isProcessingHotFolder() const { return fIsProcessingHotFolder.load(); }
    // Quitting was asked for, or the cycle was stopped: nothing new starts.
    bool stopping() const;

    // The work items, on the queues named; public so the timing can be left
    // out where only the work is under test.
    // Working queue: one pass of `hotFolderPath` into the validated source
    // folder, then the stamp or the refresh.
    void passWorkItem(const QString& hotFolderPath);
    // Any thread: rewrites the stamp in the folder "prefHotFolderPath" names now.
    void writeRetriggerStamp();
    // Working queue: applies the card codes in `destFolder`, then tells the owner.
    void refreshAfterPass(const QString& destFolder);

private:
    explicit HotFolderCycle(Hooks hooks);
    // Schedules a pass of `hotFolderPath` `delaySeconds` from now unless one
    // already waits for that folder.
    void schedulePass(const QString& hotFolderPath, double delaySeconds);
    // Asks for a pass of `hotFolderPath` when a photo held back
    // by the age gate has settled, while the hot folder is still watched.
    void wakeWhenSettled(const QString& hotFolderPath, const QDateTime& readyAt);
    // Working queue: tells the operator (an alert) of the card photos a pass
    // could not move that no earlier pass told of.
    void tellOfStuckCards(const QStringList& stuckCards, const QString& destFolder);
    // Working queue: the source folder changed since the last pass; the
    // operator is told (a log line, and an alert when there are any) of the
    // card photos left in the folder the earlier passes moved into.
    void tellOfCardsLeftBehind(const QString& oldFolder, const QString& newFolder);
    // Working queue: tells the operator once (an alert) that photos wait in
    // the hot folder which the name setting does not take.
    void tellOfNamesNotTaken(const QStringList& paths);
    // Working queue: tells the operator (an alert) that the photos of
    // `cameraKey` come from two bodies that cannot be told apart.
    void tellOfMixedCameras(const QString& cameraKey, const QString& path);
    // Registers work described by `what` for Quit to wait for; an empty
    // token (start nothing) when stopping.
    RunsUnderWay::Token beginWork(const QString& what);

    const Hooks hooks_;
    std::atomic<bool> fIsProcessingHotFolder{false}; // set and cleared on the working queue only
    std::atomic<bool> quitting_{false};

    std::mutex mutex_;
    QSet<QString> pendingPasses_; // hot folders with a pass scheduled and not yet begun
    QHash<QString, std::chrono::steady_clock::time_point> stampQuietUntil_; // per hot folder
    QHash<QString, QDateTime> settleWakes_; // per hot folder: the earliest wake scheduled
    bool stampPending_ = false;
    // Working queue only: the photos still waiting for their codes after a
    // refresh, each with the number of refreshes that did not list it.
    QHash<QString, int> missedRefreshes_;
    // Working queue only: the source folder of the last pass.
    QString lastSourceFolder_;
    // Working queue only: the stuck card photos the last pass told of.
    QSet<QString> toldStuckCards_;
    // Working queue only: the files left aside that the passes have logged.
    std::shared_ptr<HotFolderPass::LeftAside> leftAside_ = std::make_shared<HotFolderPass::LeftAside>();
    // Working queue only: the operator was told of names the setting does not take.
    bool toldOfNamesNotTaken_ = false;
};
