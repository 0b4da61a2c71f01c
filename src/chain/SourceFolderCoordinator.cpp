/*
 * Turns rounds of card codes, operator recodes and changes of selection into at most one waiting
 * and one running transfer per folder. A request waits in scheduled_ behind a single-shot timer,
 * moves to running_ as it is handed to the working queue, and leaves running_ through a step
 * posted back to the main thread. Both containers are touched on the main thread alone and so need
 * no lock; the selected photos are shared with the working queue under their own mutex. Jobs for
 * the working queue carry a QPointer or a shared pointer instead of a bare this, because a run can
 * outlast the coordinator.
 */
#include "chain/SourceFolderCoordinator.h"

#include "chain/TransferQueue.h"
#include "chain/WorkingQueue.h"
#include "core/CommandNotifications.h"
#include "core/FolderLocks.h"
#include "core/PreferencesViewControllerServices.h"
#include "core/RunsUnderWay.h"
#include "core/ViewControllerExt.h"
#include "core/WindowRequests.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <QTimer>

#include <mutex>

namespace {

void log(const QString& text)
{
    LogLine::write(QStringLiteral("SourceFolderCoordinator -> ") + text);
}

} // namespace

// What a transfer shows: this object's signals, sent from the main thread
// while the coordinator lives. A run goes on whether anyone follows it.
class SourceFolderCoordinator::Screen : public MoveRunScreen {
public:
    Screen(QPointer<SourceFolderCoordinator> owner, QString folder) : owner_(std::move(owner)), folder_(std::move(folder)) {}

    void setProgressString(const QString& text) override
    {
        back([text](SourceFolderCoordinator& owner, const QString& folder) { emit owner.transferText(folder, text); });
    }
    void clearItemAndHideBar() override
    {
        back([](SourceFolderCoordinator& owner, const QString& folder) { emit owner.transferCleared(folder); });
    }
    void photoProgress(qsizetype done, qsizetype total) override
    {
        back([done, total](SourceFolderCoordinator& owner, const QString& folder) {
            emit owner.transferPhotos(folder, done, total);
        });
    }
    void closeSheet() override
    {
        back([](SourceFolderCoordinator& owner, const QString& folder) { emit owner.transferClosed(folder); });
    }
    void showSummary(const MoveRun::Summary& summary) override
    {
        // The summary is captured by value, since the step runs after this call has returned and
        // the caller's reference may be gone.
        back([summary](SourceFolderCoordinator& owner, const QString& folder) {
            emit owner.transferSummary(folder, summary.title, summary.text, summary.failed);
        });
    }
    void showSortFailure() override
    {
        back([](SourceFolderCoordinator& owner, const QString& folder) { emit owner.transferSortFailed(folder); });
    }

private:
    // The common route for the screen's calls: the step is posted with owner_ as its guard and
    // then given the live coordinator. Owner, folder and step are copied into the closure, so a
    // posted step does not depend on this Screen still existing.
    template <typename Step>
    void back(Step step) const
    {
        onMainQueue(owner_, [owner = owner_, folder = folder_, step] { step(*owner, folder); });
    }

    QPointer<SourceFolderCoordinator> owner_;
    QString folder_;
};

// Held by shared pointer so that a transfer or recode still on the working queue can use it after
// the coordinator is gone. The mutex guards files, which the main thread replaces while the
// working queue reads and subtracts.
struct SourceFolderCoordinator::Selection {
    std::mutex mutex;
    QSet<QPair<quint64, quint64>> files; // device, inode

    bool holds(const QString& path)
    {
        // The file system is asked before the lock is taken, so a slow disk does not hold up
        // setSelectedPhotos on the main thread. A path without an identity counts as not selected.
        const std::optional<FileManager::FileIdentity> file = FileManager::fileIdentity(path);
        std::lock_guard lock(mutex);
        return file && files.contains({file->device, file->inode});
    }
};

SourceFolderCoordinator::SourceFolderCoordinator(Hooks hooks, QObject* parent)
    : QObject(parent), selection_(std::make_shared<Selection>())
{
    assertMainThread("SourceFolderCoordinator");
    const QPointer<SourceFolderCoordinator> guard(this);
    HotFolderCycle::Hooks cycleHooks;
    // The cycle works on the working queue; what follows its codes is
    // decided here, on the main thread, while this object lives.
    cycleHooks.coded = [guard](const QString& folder) {
        onMainQueue(guard, [guard, folder] { guard->folderCoded(folder); });
    };
    cycleHooks.beep = std::move(hooks.beep);
    cycle_ = HotFolderCycle::create(std::move(cycleHooks));
}

SourceFolderCoordinator::~SourceFolderCoordinator()
{
    cycle_->applicationWillTerminate();
}

bool SourceFolderCoordinator::quitting() const { return quitting_ || RunsUnderWay::stopRequested(); }

void SourceFolderCoordinator::hotFolderEvent(const QStringList& eventPaths, const QString& hotFolderPath)
{
    cycle_->hotFolderEvent(eventPaths, hotFolderPath);
}

void SourceFolderCoordinator::applicationWillTerminate()
{
    cycle_->applicationWillTerminate();
    // scheduled_ and quitting_ belong to the main thread. A call made there drops the timers
    // before it returns; from another thread the same work has to be posted.
    if (isMainThread())
        dropScheduled();
    else
        onMainQueue(this, [this] { dropScheduled(); });
}

void SourceFolderCoordinator::dropScheduled()
{
    // The transfers not yet started go with their timers.
    quitting_ = true;
    // A timer may still fire before its deferred deletion; quitting_ is already set by then, so
    // transferNow returns at once.
    for (QTimer* timer : std::as_const(scheduled_))
        timer->deleteLater();
    scheduled_.clear();
}

void SourceFolderCoordinator::watchingStarted()
{
    cycle_->watchingStarted();
}

void SourceFolderCoordinator::folderCoded(const QString& folder)
{
    assertMainThread("SourceFolderCoordinator::folderCoded");
    if (quitting())
        return;
    // The windows reload what they show; the selection stays with its photos.
    NotificationCenter::defaultCenter().post(CommandName::myRefreshId,
                                             RefreshRequest{QStringLiteral("refresh"), true, false, folder}.toUserInfo());
    transferLater(folder);
}

void SourceFolderCoordinator::transferLater(const QString& folder)
{
    scheduleTransfer(folder, transferAfterCodesSeconds);
}

void SourceFolderCoordinator::scheduleTransfer(const QString& folder, double seconds)
{
    assertMainThread("SourceFolderCoordinator::scheduleTransfer");
    // A waiting timer is not restarted: with the default 1.7 s, codes at 0 s and again at 1 s give
    // one transfer at 1.7 s. running_ is not consulted, so a folder under way can also have its
    // next transfer waiting.
    if (quitting() || scheduled_.contains(folder))
        return; // the transfer already waiting takes the photos coded since
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, folder, timer] {
        // The entry goes before transferNow is called, because that may schedule the same folder
        // again and would be turned away while the old entry stood.
        scheduled_.remove(folder);
        timer->deleteLater();
        transferNow(folder);
    });
    scheduled_.insert(folder, timer);
    timer->start(static_cast<int>(seconds * 1000));
}

void SourceFolderCoordinator::transferNow(const QString& folder)
{
    assertMainThread("SourceFolderCoordinator::transferNow");
    if (quitting())
        return;
    if (running_.contains(folder)) {
        // The run under way lists the folder as it starts: photos coded
        // after that wait for the next one.
        scheduleTransfer(folder, claimRetrySeconds);
        return;
    }
    // The containers and signals keep the folder as it was given, while the claim uses the
    // expanded path. Two spellings of one folder are therefore separate entries here, and the
    // claim keeps their runs apart.
    const QString source = Paths::expandTilde(folder);
    bool isDirectory = false;
    if (!FileManager::fileExists(source, &isDirectory) || !isDirectory) {
        log(QStringLiteral("no source folder at ") + source + QStringLiteral(" - no transfer"));
        return;
    }
    const std::optional<QString> destination = ViewControllerExt::formPathToImageInsideMainImagesFolder(QString());
    if (!destination || destination->isEmpty()) {
        log(QStringLiteral("no destination folder set - the photos of ") + source + QStringLiteral(" stay"));
        return;
    }
    // The settings of this moment, for the whole run; the operator's
    // selection as it is when each photo's turn comes.
    MoveRun::Settings settings = MoveRun::Settings::now();
    // Captures the shared selection and not this, so the question can be asked from the working
    // queue whatever has become of the coordinator.
    settings.operatorHolds = [selection = selection_](const QString& path) { return selection->holds(path); };
    // Entered before the job is queued, so a second request sees the run even if the job has not
    // begun. Each way out of the job must take the folder out again, or later transfers of it
    // would only keep rescheduling themselves.
    running_.insert(folder);
    const QPointer<SourceFolderCoordinator> guard(this);
    const QString destinationPath = *destination;
    WorkingQueue::shared()->async([guard, folder, source, destinationPath, settings] {
        FolderLocks::Guard claim = FolderLocks::claimRun(source);
        if (!claim) {
            log(QStringLiteral("a run already moves the photos of ") + source + QStringLiteral(" - looking again shortly"));
            onMainQueue(guard, [guard, folder] {
                guard->running_.remove(folder);
                guard->scheduleTransfer(folder, claimRetrySeconds);
            });
            return;
        }
        // Quit waits for the transfer; it stops after the photo in hand.
        RunsUnderWay::Token run = RunsUnderWay::begin(QStringLiteral("the transfer of ") + source);
        // Tested after the run is registered, so a stop requested in between is still noticed.
        // This way out sends neither transferStarted nor transferFinished.
        if (RunsUnderWay::stopRequested()) {
            onMainQueue(guard, [guard, folder] { guard->running_.remove(folder); });
            return;
        }
        onMainQueue(guard, [guard, folder] { emit guard->transferStarted(folder); });
        MoveRun::runClaimed(source, destinationPath, settings, std::make_shared<Screen>(guard, folder));
        // Released before the end is told, so a transfer asked for in answer to transferFinished
        // is not refused by this run's own claim.
        claim.release();
        run.end();
        // A pass's summary is worked out on the transfer queue: the end is
        // told after it.
        TransferQueue::shared()->async([guard, folder] {
            onMainQueue(guard, [guard, folder] {
                // Removed before the signal, so a slot that calls transfersPending or transferNow
                // no longer finds this run.
                guard->running_.remove(folder);
                NotificationCenter::defaultCenter().post(CommandName::myRefreshId, RefreshRequest{}.toUserInfo());
                emit guard->transferFinished(folder);
            });
        });
    });
}

void SourceFolderCoordinator::recode(OperatorRecode::Request request,
                                     std::function<void(const OperatorRecode::Result&)> done)
{
    assertMainThread("SourceFolderCoordinator::recode");
    const QPointer<SourceFolderCoordinator> guard(this);
    WorkingQueue::shared()->async([guard, selection = selection_, request = std::move(request),
                                   done = std::move(done)] {
        const OperatorRecode::Result result = OperatorRecode::apply(request);
        // The operator is done with the photos given a code: a selection
        // that still shows them no longer keeps them from the transfer.
        {
            QSet<QPair<quint64, quint64>> recoded;
            // Identities are read at the new path, after the renames. A rename keeps device and
            // inode, so they match the pairs stored when the photos were selected.
            for (const auto& [from, to] : request.moves)
                if (const std::optional<FileManager::FileIdentity> file = FileManager::fileIdentity(to))
                    recoded.insert({file->device, file->inode});
            std::lock_guard lock(selection->mutex);
            selection->files.subtract(recoded);
        }
        const bool transfer = request.hotFolderMode;
        onMainQueue(guard, [guard, result, done, transfer] {
            // The folders are scheduled before done runs, so the callback already finds them in
            // transfersPending unless the program is quitting. Folders in which no rename
            // succeeded are not in the result.
            if (transfer)
                for (const QString& folder : result.folders)
                    guard->transferLater(folder);
            if (done)
                done(result);
        });
    });
}

void SourceFolderCoordinator::setSelectedPhotos(const QList<FileManager::FileIdentity>& files)
{
    assertMainThread("SourceFolderCoordinator::setSelectedPhotos");
    // Only device and inode are kept; size and modification time are left out, so a photo
    // rewritten in place still counts as selected.
    QSet<QPair<quint64, quint64>> ids;
    for (const FileManager::FileIdentity& file : files)
        ids.insert({file.device, file.inode});
    bool letGo = false;
    {
        std::lock_guard lock(selection_->mutex);
        // True when a photo held until now is missing from the new selection: going from A, B to
        // B, C lets go of A, while going from B to B, C lets go of nothing. Photos already removed
        // by recode do not count. The comparison has to come before the old set is overwritten.
        for (const auto& id : std::as_const(selection_->files))
            letGo = letGo || !ids.contains(id);
        selection_->files = std::move(ids);
    }
    // Photos the operator lets go of go on with the unattended chain,
    // without waiting for the next photo to arrive.
    if (letGo && MoveRun::Settings::now().hotFolderMode)
        if (const std::optional<QString> source = PreferencesViewControllerServices::getValidatedPathToSourcePath())
            transferLater(*source);
}

QSet<QString> SourceFolderCoordinator::transfersPending() const
{
    // A folder that is both running and waiting for its next transfer appears once, as the result
    // is a set.
    QSet<QString> pending = running_;
    for (auto it = scheduled_.cbegin(); it != scheduled_.cend(); ++it)
        pending.insert(it.key());
    return pending;
}
