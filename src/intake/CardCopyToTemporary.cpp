#include "intake/CardCopyToTemporary.h"

#include "core/DestinationPaths.h"
#include "core/FileSystemHelpers.h"
#include "core/RunsUnderWay.h"
#include "intake/CardWaitingPhotos.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace cardimport {

namespace {

// Copies a card file into the temporary folder under its name or, when an
// earlier card file took that name (the same name in two camera folders,
// after a counter reset), under the first free "<name>-2.<ext>"... A copy
// never replaces. The copy's path, or none with `error`.
std::optional<QString> copyUnderFreeName(const QString& file, const QString& temporary, QString* error,
                                         const std::function<void()>& created)
{
    constexpr int kMostNumbers = 9999;
    const QString wanted = DestinationPaths::joinPath(temporary, QFileInfo(file).fileName());
    for (int n = 1; n <= kMostNumbers; ++n) {
        const QString candidate = n == 1 ? wanted : DestinationPaths::numberedName(wanted, n);
        // The copy itself refuses a name that is taken, before it copies anything.
        if (FileManager::copyItem(file, candidate, error, created)) {
            if (n > 1)
                LogLine::write(QStringLiteral("processNewCard2 => %1 is copied as %2: an earlier card file took its "
                                              "name")
                                   .arg(file, QFileInfo(candidate).fileName()));
            return candidate;
        }
        if (FileManager::itemKind(candidate) == FileManager::ItemKind::Missing)
            return std::nullopt; // not taken meanwhile: the copy itself failed
    }
    *error = QStringLiteral("no free name for %1 in %2").arg(file, temporary);
    return std::nullopt;
}

// The names the card files take in the temporary folder, in card order: a
// card file takes its own name unless an earlier card file took it, and then
// the first free "<name>-2.<ext>"... Planned before the copies run side by
// side, so which file gets which name does not depend on which copy ends
// first. An empty name: no free name.
std::vector<QString> planCopyNames(const std::vector<CardItem>& items, const QString& temporary)
{
    constexpr int kMostNumbers = 9999;
    std::vector<QString> names;
    names.reserve(items.size());
    QSet<QString> taken;
    for (const CardItem& item : items) {
        const QString wanted = DestinationPaths::joinPath(temporary, QFileInfo(item.path).fileName());
        QString chosen;
        for (int n = 1; n <= kMostNumbers && chosen.isEmpty(); ++n) {
            const QString candidate = n == 1 ? wanted : DestinationPaths::numberedName(wanted, n);
            if (!taken.contains(candidate))
                chosen = candidate;
        }
        if (!chosen.isEmpty())
            taken.insert(chosen);
        names.push_back(chosen);
    }
    return names;
}

// Copies a card file to its planned name in the temporary folder; when that
// name is taken after all (a folder that ignores letter case), under the
// first free name. The copy's path, or none with `error`.
std::optional<QString> copyToPlannedName(const CardItem& item, const QString& planned, const QString& temporary,
                                         QString* error, const std::function<void()>& created)
{
    if (!planned.isEmpty() && FileManager::copyItem(item.path, planned, error, created)) {
        if (planned != DestinationPaths::joinPath(temporary, QFileInfo(item.path).fileName()))
            LogLine::write(QStringLiteral("processNewCard2 => %1 is copied as %2: an earlier card file took its name")
                               .arg(item.path, QFileInfo(planned).fileName()));
        return planned;
    }
    if (!planned.isEmpty() && FileManager::itemKind(planned) == FileManager::ItemKind::Missing)
        return std::nullopt; // not taken: the copy itself failed
    return copyUnderFreeName(item.path, temporary, error, created);
}

// How many card files are copied at the same time. The cost of a small file
// lies in the file system's work per file (a new inode, its attributes, its
// name), most of which runs side by side; a few copies are enough to keep
// it busy.
constexpr int kCopiesInFlight = 4;

// The copies' files come into being in card order: the copy of the card's
// n-th photo makes its file only once the copy before it has made its own
// (or has ended without one). Each copy waits only for that one moment, not
// for the bytes of the copies before it.
class CreationTurns {
public:
    // Turn `n`: held from when the copies before it have made their files
    // until pass() or its end.
    class Turn {
    public:
        Turn(CreationTurns& turns, size_t n) : turns_(turns), n_(n) { turns_.await(n_); }
        ~Turn() { pass(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        void pass() { turns_.pass(n_); }

    private:
        CreationTurns& turns_;
        size_t n_;
    };

private:
    void await(size_t n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this, n] { return next_ >= n; });
    }
    void pass(size_t n)
    {
        {
            std::lock_guard lock(mutex_);
            if (next_ != n)
                return; // passed already
            next_ = n + 1;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;
};

// Whether the card the photos are read from went away (pulled out, its file
// system gone or no longer answering): its folder is gone, cannot be listed,
// or is no longer the folder it was when the copy began (an empty mount
// point left behind).
bool cardWentAway(const QString& card, const std::optional<FileManager::FileIdentity>& cardAtStart)
{
    if (!FileManager::canListFolder(card))
        return true;
    const auto now = FileManager::fileIdentity(card);
    return cardAtStart && (!now || !now->sameFileAs(*cardAtStart));
}

// Why the copy from the card stopped, said to the operator.
void sayCopyFailed(const QString& card, const std::optional<FileManager::FileIdentity>& cardAtStart,
                   const QString& failure, const Screen& screen)
{
    if (cardWentAway(card, cardAtStart)) {
        screen.failed(QStringLiteral("Card NOT imported: the card went away"),
                      QStringLiteral("The card (%1) went away while its photos were copied (%2).\n\nNo folder was "
                                     "changed: insert the card and import it again.")
                          .arg(card, failure),
                      QStringLiteral("Card NOT imported - the card (%1) went away while its photos were copied")
                          .arg(card));
        return;
    }
    screen.failed(QStringLiteral("Card NOT imported: a photo could not be copied"),
                  failure + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                  QStringLiteral("Card NOT imported - ") + failure);
}

} // namespace

bool copyCardToTemporary(const std::vector<CardItem>& items, const QString& card, const QString& temporary,
                         CardCopyProgress& progress, const Screen& screen, QStringList& copied)
{
    const QString mark = unfinishedCopyMark(temporary);
    QString markError;
    if (!FileManager::writeFileAtomically(mark, QByteArray("a card import copies into this folder\n"), &markError)) {
        screen.failed(QStringLiteral("Card NOT imported: the temporary folder cannot be written"),
                      markError + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                      QStringLiteral("Card NOT imported - ") + markError);
        return false;
    }
    screen.progress(progress);
    const auto cardAtStart = FileManager::fileIdentity(card);

    const std::vector<QString> planned = planCopyNames(items, temporary);
    std::vector<std::optional<QString>> targets(items.size());
    CreationTurns turns;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex progressMutex;
    bool quitting = false;
    size_t failedIndex = items.size();
    QString failure;
    // The calling thread's choice to leave flushing to one sync at the end
    // holds for the copies made on the helper threads too.
    const bool deferFlush = FileManager::flushesAreDeferred();
    const auto work = [&] {
        std::optional<FileManager::DeferredFlush> deferred;
        if (deferFlush)
            deferred.emplace();
        while (!stop.load()) {
            const size_t i = next.fetch_add(1);
            if (i >= items.size())
                return;
            CreationTurns::Turn turn(turns, i);
            if (RunsUnderWay::stopRequested()) {
                // Quitting: the card stays untouched and mounted, no folder changed.
                std::lock_guard lock(progressMutex);
                quitting = true;
                stop.store(true);
                return;
            }
            const CardItem& item = items[i];
            const QString name = QFileInfo(item.path).fileName();
            screen.status(QStringLiteral("Copying Photo: ") + name);
            LogLine::write(QStringLiteral("Copying Photo: ") + name);
            QString error;
            targets[i] = copyToPlannedName(item, planned[i], temporary, &error, [&turn] { turn.pass(); });
            turn.pass();
            if (!targets[i]) {
                LogLine::write(QStringLiteral("oops somethingwrong with copyItemAtURL ") + error);
                std::lock_guard lock(progressMutex);
                if (i < failedIndex) {
                    failedIndex = i;
                    failure = error;
                }
                stop.store(true);
                return;
            }
            // A copy keeps its card file's mode but never an immutable
            // attribute: only a copy without the owner's write permission is locked.
            if (!FileManager::ownerMayWrite(*targets[i]))
                URLExt::unlock(*targets[i]);
            std::lock_guard lock(progressMutex);
            ++progress.filesDone;
            progress.bytesDone += item.size;
            screen.progress(progress);
        }
    };
    // Helpers on the platform's shared pool copy beside this thread. Each
    // file is taken in card order by whoever is free, so the copy a later
    // one waits its turn for is always in someone's hands: this thread only
    // ever waits for helpers that have started, never for one still queued.
    struct Helpers {
        std::mutex mutex;
        std::condition_variable done;
        int running = 0;
        bool closed = false; // this thread is through: a helper starting now does nothing
    };
    const auto helpers = std::make_shared<Helpers>();
    const size_t helperCount = std::min<size_t>(kCopiesInFlight - 1, items.size() > 1 ? items.size() - 1 : 0);
    for (size_t h = 0; h < helperCount; ++h) {
        DispatchQueue::global(DispatchQoS::UserInitiated)->async([helpers, &work] {
            {
                std::lock_guard lock(helpers->mutex);
                if (helpers->closed)
                    return;
                ++helpers->running;
            }
            work();
            std::lock_guard lock(helpers->mutex);
            --helpers->running;
            helpers->done.notify_all();
        });
    }
    work();
    {
        std::unique_lock lock(helpers->mutex);
        helpers->closed = true;
        helpers->done.wait(lock, [&helpers] { return helpers->running == 0; });
    }

    for (const std::optional<QString>& target : targets)
        if (target)
            copied << *target;
    // Every card file is copied: once the mark is gone, what the temporary
    // folder holds waits to go on and is no longer a killed run's leftover.
    // A mark that stays would have the next run remove these copies outright
    // after the card has left: then nothing of this run goes on.
    const bool complete = !quitting && failedIndex >= items.size();
    QString unmarkError;
    if (complete && FileManager::removeItem(mark, &unmarkError))
        return true;
    // Nothing of this run stays: every copy is taken back, the card is untouched.
    for (const QString& copy : std::as_const(copied))
        FileManager::removeItem(copy);
    if (!complete)
        FileManager::removeItem(mark);
    copied.clear();
    if (complete) {
        LogLine::write(QStringLiteral("processNewCard2 => the mark of the unfinished copy cannot be removed: ")
                       + unmarkError);
        screen.failed(QStringLiteral("Card NOT imported: the temporary folder cannot be written"),
                      unmarkError + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                      QStringLiteral("Card NOT imported - ") + unmarkError);
    } else if (failedIndex < items.size()) {
        sayCopyFailed(card, cardAtStart, failure, screen);
    } else {
        const QString why = QStringLiteral("the application quit during the copy; the card was not ejected "
                                           "and no folder was changed.");
        screen.stopped(QStringLiteral("Card NOT imported - ") + why);
    }
    return false;
}

} // namespace cardimport
