#include "chain/HotFolderCycle.h"

#include "core/AlertService.h"
#include "core/PreferencesViewControllerServices.h"
#include "core/CardCodes.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/PendingCodes.h"
#include "core/RunsUnderWay.h"
#include "chain/HotFolderPass.h"
#include "chain/SourceFolderListing.h"
#include "chain/WorkingQueue.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "utility/ZEPKIT_Coalesce.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <chrono>

namespace {

// Passes into one source folder share one refresh; each folder has its own,
// so a source folder changed between two passes still has the photos moved
// into it coded and finished.
QString refreshKeyFor(const QString& destFolder)
{
    return HotFolderCycle::kRefreshKey + QLatin1Char(':') + destFolder;
}

} // namespace

std::shared_ptr<HotFolderCycle> HotFolderCycle::create(Hooks hooks)
{
    return std::shared_ptr<HotFolderCycle>(new HotFolderCycle(std::move(hooks)));
}

HotFolderCycle::HotFolderCycle(Hooks hooks) : hooks_(std::move(hooks)) {}

RunsUnderWay::Token HotFolderCycle::beginWork(const QString& what)
{
    if (stopping())
        return {};
    // Quitting sets the registry's stop request, which every check of
    // stopping() reads: the work ends after the photo in hand.
    RunsUnderWay::Token work = RunsUnderWay::begin(what);
    if (stopping())
        return {};
    return work;
}

bool HotFolderCycle::stopping() const { return quitting_.load() || RunsUnderWay::stopRequested(); }

void HotFolderCycle::hotFolderEvent(const QStringList& eventPaths, const QString& hotFolderPath)
{
    // Every batch schedules a pass, whatever paths it names.
    if (!eventPaths.contains(hotFolderPath))
        LogLine::print(QStringLiteral("not for us..."));
    double delay = kPassDelaySeconds;
    {
        // Batches soon after a stamp (the stamp's own among them) wait for
        // the one pass at the end of its quiet second.
        std::lock_guard lock(mutex_);
        const auto quiet = stampQuietUntil_.constFind(hotFolderPath);
        if (quiet != stampQuietUntil_.cend()) {
            const std::chrono::duration<double> left = *quiet - std::chrono::steady_clock::now();
            if (left.count() > 0)
                delay = std::max(delay, left.count());
            else
                stampQuietUntil_.erase(quiet);
        }
    }
    schedulePass(hotFolderPath, delay);
}

void HotFolderCycle::schedulePass(const QString& hotFolderPath, double delaySeconds)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping() || pendingPasses_.contains(hotFolderPath))
            return; // the waiting pass will see this batch's files too
        pendingPasses_.insert(hotFolderPath);
    }
    std::weak_ptr<HotFolderCycle> weak = weak_from_this();
    WorkingQueue::shared()->asyncAfter(delaySeconds, [weak, hotFolderPath] {
        if (const std::shared_ptr<HotFolderCycle> self = weak.lock())
            self->passWorkItem(hotFolderPath);
    });
}

void HotFolderCycle::wakeWhenSettled(const QString& hotFolderPath, const QDateTime& readyAt)
{
    {
        std::lock_guard lock(mutex_);
        const auto scheduled = settleWakes_.constFind(hotFolderPath);
        if (stopping() || (scheduled != settleWakes_.cend() && *scheduled <= readyAt))
            return; // an earlier wake comes first; its pass looks again
        settleWakes_.insert(hotFolderPath, readyAt);
    }
    // Just after the ready time, so the age gate surely lets it through. On
    // the working queue, where the pass it may ask for runs: whatever that
    // queue runs after the wake's time runs after the wake.
    const double delay = std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(readyAt)) / 1000.0 + 0.02;
    std::weak_ptr<HotFolderCycle> weak = weak_from_this();
    WorkingQueue::shared()->asyncAfter(delay, [weak, hotFolderPath, readyAt] {
        const std::shared_ptr<HotFolderCycle> self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->settleWakes_.value(hotFolderPath) != readyAt)
                return; // an earlier wake took its place
            self->settleWakes_.remove(hotFolderPath);
        }
        // Only while that folder is still the watched hot folder.
        UserDefaults& store = UserDefaults::standard();
        const std::optional<QString> stored = store.stringForKey(PrefKey::prefHotFolderPath);
        if (!store.boolForKey(PrefKey::prefEnableHotFolderMode) || !stored
            || Paths::standardize(*stored) != hotFolderPath)
            return;
        // No batch to gather: the pass may start at once.
        self->schedulePass(hotFolderPath, 0.0);
    });
}

void HotFolderCycle::passWorkItem(const QString& hotFolderPath)
{
    {
        // From here on a new batch schedules the next pass behind this one.
        std::lock_guard lock(mutex_);
        pendingPasses_.remove(hotFolderPath);
    }
    if (fIsProcessingHotFolder) {
        LogLine::print(QStringLiteral("We need to wait....self.fIsProcessingHotFolder is true..."));
        return;
    }
    const std::optional<QString> dest = PreferencesViewControllerServices::getValidatedPathToSourcePath();
    if (!dest)
        return;
    const RunsUnderWay::Token work = beginWork(QStringLiteral("the hot-folder pass"));
    if (!work)
        return;
    if (!lastSourceFolder_.isEmpty() && lastSourceFolder_ != *dest)
        tellOfCardsLeftBehind(lastSourceFolder_, *dest);
    lastSourceFolder_ = *dest;
    fIsProcessingHotFolder = true;
    LogLine::write(QStringLiteral("Will start processHotFolder......."));
    HotFolderPass::Options options;
    options.shouldStop = [this] { return stopping(); };
    std::optional<QDateTime> firstSettled; // of the photos the age gate held back
    options.heldBack = [&firstSettled](const QDateTime& readyAt) {
        if (!firstSettled || readyAt < *firstSettled)
            firstSettled = readyAt;
    };
    QStringList stuckCards; // card photos that could not be moved, with the reasons
    options.cardNotMoved = [&stuckCards](const QString& path, const QString& reason) {
        stuckCards << QFileInfo(path).fileName() + QStringLiteral(": ") + reason;
    };
    options.leftAside = leftAside_;
    options.namesNotTaken = [this](const QStringList& paths) { tellOfNamesNotTaken(paths); };
    options.camerasMixed = [this](const QString& cameraKey, const QString& path) { tellOfMixedCameras(cameraKey, path); };
    options.beep = hooks_.beep;
    const int n = HotFolderPass::processHotFolder(hotFolderPath, *dest, options);
    tellOfStuckCards(stuckCards, *dest);
    LogLine::write(QStringLiteral("was DONE processHotFolder for ") + QString::number(n) + QStringLiteral(" items..."));
    fIsProcessingHotFolder = false;

    UserDefaults::standard().setObject(PrefKey::prefDateOfLastProcessedHotFolder, QDateTime::currentDateTime());
    std::weak_ptr<HotFolderCycle> weak = weak_from_this();
    if (firstSettled)
        wakeWhenSettled(hotFolderPath, *firstSettled);
    if (n < 1) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            if (!stampPending_ && !stopping())
                schedule = stampPending_ = true;
        }
        if (schedule)
            DispatchQueue::global()->asyncAfter(kStampDelaySeconds, [weak] {
                if (const std::shared_ptr<HotFolderCycle> self = weak.lock())
                    self->writeRetriggerStamp();
            });
    } else {
        const QString destFolder = *dest;
        ZEPKIT_Coalesce::runOnceForKeyAfterWaiting(refreshKeyFor(destFolder), WorkingQueue::shared(),
                                                   kRefreshWaitSeconds, [weak, destFolder] {
                                                       if (const std::shared_ptr<HotFolderCycle> self = weak.lock())
                                                           self->refreshAfterPass(destFolder);
                                                   });
    }
    work.end();
}

void HotFolderCycle::tellOfStuckCards(const QStringList& stuckCards, const QString& destFolder)
{
    // Each card once: the pass tries it again every time it comes back.
    QStringList fresh;
    for (const QString& card : stuckCards)
        if (!toldStuckCards_.contains(card))
            fresh << card;
    toldStuckCards_ = QSet<QString>(stuckCards.cbegin(), stuckCards.cend());
    if (fresh.isEmpty())
        return;
    LogLine::write(QStringLiteral("HotFolderCycle -> card photos not moved into ") + destFolder + QStringLiteral(": ")
                   + fresh.join(QStringLiteral("; ")));
    AlertService::post(AlertRequest{
        AlertStyle::Warning, QStringLiteral("A card photo could not be moved out of the hot folder"),
        fresh.join(QLatin1Char('\n'))
            + QStringLiteral("\n\nThe card stays in the hot folder. Its subject has ended: the photos after it are "
                             "set aside as unknown photos, never filed under the previous card's code.")});
}

void HotFolderCycle::tellOfNamesNotTaken(const QStringList& paths)
{
    if (toldOfNamesNotTaken_ || paths.isEmpty())
        return;
    toldOfNamesNotTaken_ = true;
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    names.sort();
    LogLine::write(QStringLiteral("HotFolderCycle -> photos wait in the hot folder whose names the name setting does "
                                  "not take: ")
                   + names.join(QStringLiteral(", ")));
    QStringList shown = names.mid(0, 10);
    if (names.size() > shown.size())
        shown << QStringLiteral("... and %1 more").arg(names.size() - shown.size());
    AlertService::post(AlertRequest{
        AlertStyle::Warning, QStringLiteral("Photos wait in the hot folder"),
        QStringLiteral("These photos are not taken from the hot folder, because their names are not untouched "
                       "camera names as the setting \u201CUntouched camera names have:\u201D (Preferences, Codes) "
                       "describes them:\n\n")
            + shown.join(QLatin1Char('\n'))
            + QStringLiteral("\n\nChoose the name format of the camera that took them in that setting, or take "
                             "them out of the hot folder. They stay where they are until then.")});
}

void HotFolderCycle::tellOfMixedCameras(const QString& cameraKey, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    LogLine::write(QStringLiteral("HotFolderCycle -> the photos of camera ") + cameraKey
                   + QStringLiteral(" may be mixed with another body's (") + name
                   + QStringLiteral("); they stay in the source folder while hot-folder mode is on"));
    AlertService::post(AlertRequest{
        AlertStyle::Warning, QStringLiteral("Photos of two cameras may be mixed"),
        QStringLiteral("The photos of the camera %1 (such as %2) come from more than one camera body: their file "
                       "counters repeat or run backwards. These bodies carry no serial number and name their files "
                       "alike, so their photos cannot be told apart and may be filed under each other's codes.\n\n"
                       "While hot-folder mode is on, the photos of this camera stay in the source folder for you to "
                       "check their codes. Give each camera a file-name prefix of its own in its settings.")
            .arg(cameraKey, name)});
}

void HotFolderCycle::tellOfCardsLeftBehind(const QString& oldFolder, const QString& newFolder)
{
    QStringList cards;
    for (const QString& name : FileManager::contentsOfDirectory(oldFolder).value_or(QStringList()))
        if (!name.startsWith(QLatin1Char('.')) && FileNameGrammar::isCardPhoto(name))
            cards << name;
    cards.sort();
    LogLine::write(QStringLiteral("HotFolderCycle -> the source folder changed from ") + oldFolder + QStringLiteral(" to ")
                   + newFolder + QStringLiteral("; card photos left in the old folder: ")
                   + (cards.isEmpty() ? QStringLiteral("none") : cards.join(QStringLiteral("; "))));
    if (cards.isEmpty())
        return;
    QStringList shown = cards.mid(0, 10);
    if (cards.size() > shown.size())
        shown << QStringLiteral("... and %1 more").arg(cards.size() - shown.size());
    AlertService::post(AlertRequest{
        AlertStyle::Warning, QStringLiteral("Card photos remain in the previous source folder"),
        QStringLiteral("The source folder is now\n") + newFolder + QStringLiteral("\n\nThese card photos stay in\n")
            + oldFolder + QStringLiteral(":\n\n") + shown.join(QLatin1Char('\n'))
            + QStringLiteral("\n\nPhotos arriving now go to the new source folder, where these cards are not: "
                             "photos shot after them reach no card there. Move the card photos into the new "
                             "source folder, or recode their followers.")});
}

void HotFolderCycle::writeRetriggerStamp()
{
    {
        std::lock_guard lock(mutex_);
        stampPending_ = false;
        if (stopping())
            return;
    }
    const std::optional<QString> stored = UserDefaults::standard().stringForKey(PrefKey::prefHotFolderPath);
    if (!stored || stored->isEmpty())
        return;
    const QString folder = Paths::standardize(*stored);
    if (!FileManager::canListFolder(folder))
        return;
    {
        // Before the write: its first batch may come while it is under way.
        std::lock_guard lock(mutex_);
        stampQuietUntil_.insert(folder, std::chrono::steady_clock::now()
                                            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(kStampQuietSeconds)));
    }
    // Through the file layer, never a shell: the path stays a path.
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + '\n';
    QString error;
    if (!FileManager::writeFileAtomically(folder + QLatin1Char('/') + kStampFileName, line, &error))
        LogLine::write(QStringLiteral("HotFolderCycle -> writeRetriggerStamp....could not write ") + kStampFileName
                       + QStringLiteral(": ") + error);
}

void HotFolderCycle::refreshAfterPass(const QString& destFolder)
{
    LogLine::write(QStringLiteral("refreshtimer FIRED FIRED FIRED... check which thread????"));
    const RunsUnderWay::Token work = beginWork(QStringLiteral("the hot-folder refresh"));
    if (!work)
        return;
    bool stillWaiting = false;
    {
        // The card codes are renames in the source folder: one renamer at a
        // time. The folder is listed once the lock is held, so the codes come
        // from the card names as they are when the renames start: a card
        // recoded meanwhile gives its new code, never the one it had.
        const FolderLocks::Guard renames = FolderLocks::lockRenames(destFolder);
        const std::optional<QStringList> urls = SourceFolderListing::photosOfFolder(destFolder);
        if (!urls)
            return;
        ArrayExt::doAutoDecodeQRAction3New(*urls);
        PendingCodes::applied(destFolder, *urls);
        // Photos too new for the listing still wait for their codes (and
        // the transfer leaves them alone): a later refresh takes them. One
        // that no listing ever shows is let go after a while, or the
        // refresh would repeat for ever.
        const QSet<QString> waiting = PendingCodes::waiting(destFolder);
        QHash<QString, int> missed;
        QStringList letGo;
        for (const QString& name : waiting) {
            const int times = missedRefreshes_.value(name) + 1;
            if (times > kMaxMissedRefreshes)
                letGo << name;
            else
                missed.insert(name, times);
        }
        missedRefreshes_ = missed;
        if (!letGo.isEmpty()) {
            LogLine::write(
                QStringLiteral("HotFolderCycle -> refreshAfterPass....never listed, no longer waiting for codes: ")
                + letGo.join(QStringLiteral(", ")));
            PendingCodes::applied(destFolder, letGo);
        }
        stillWaiting = !missed.isEmpty();
    }
    if (stillWaiting && !stopping()) {
        std::weak_ptr<HotFolderCycle> weak = weak_from_this();
        ZEPKIT_Coalesce::runOnceForKeyAfterWaiting(refreshKeyFor(destFolder), WorkingQueue::shared(), kRefreshWaitSeconds,
                                                   [weak, destFolder] {
                                                       if (const std::shared_ptr<HotFolderCycle> self = weak.lock())
                                                           self->refreshAfterPass(destFolder);
                                                   });
    }
    // The renames are done: quitting need not wait for what the owner
    // starts next.
    work.end();
    if (!stopping() && hooks_.coded)
        hooks_.coded(destFolder);
}

void HotFolderCycle::watchingStarted()
{
    if (stopping())
        return;
    const std::optional<QString> source = PreferencesViewControllerServices::getValidatedPathToSourcePath();
    if (!source)
        return;
    // An empty source folder (the usual start) has nothing to go on with.
    const std::optional<QStringList> names = FileManager::contentsOfDirectory(*source);
    if (!names || std::none_of(names->cbegin(), names->cend(),
                               [](const QString& name) { return !name.startsWith(QLatin1Char('.')); }))
        return;
    LogLine::write(QStringLiteral("HotFolderCycle -> watchingStarted....photos already in ") + *source
                   + QStringLiteral(" go on"));
    std::weak_ptr<HotFolderCycle> weak = weak_from_this();
    const QString destFolder = *source;
    ZEPKIT_Coalesce::runOnceForKeyAfterWaiting(refreshKeyFor(destFolder), WorkingQueue::shared(),
                                               kRefreshWaitSeconds, [weak, destFolder] {
                                                   if (const std::shared_ptr<HotFolderCycle> self = weak.lock())
                                                       self->refreshAfterPass(destFolder);
                                               });
}

void HotFolderCycle::applicationWillTerminate()
{
    std::lock_guard lock(mutex_);
    quitting_ = true;
    pendingPasses_.clear();
}
