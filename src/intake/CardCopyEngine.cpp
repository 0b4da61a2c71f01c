#include "intake/CardCopyEngine.h"

#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FileSystemHelpers.h"
#include "core/FolderLocks.h"
#include "core/PreferencesViewControllerExt.h"
#include "core/RunsUnderWay.h"
#include "core/WindowRequests.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/FolderWalk.h"
#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UTType.h"
#include "platform/UserDefaults.h"
#include "platform/WorkspaceVolumes.h"

#include <QFileInfo>
#include <QSet>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>

namespace {

const QString kClass = QStringLiteral("LoadCardViewController");

void house(const QString& function, const QString& text) { LogLine::house(kClass, function, text); }

// The card import's name in the registry of runs that quitting waits for:
// the temporary folder serves one import at a time.
const QString kCardImportRun = QStringLiteral("the card import");

// Queues the delegate's calls on the main queue, in order.
class Screen {
public:
    explicit Screen(const CardCopyEngine::Delegate& delegate) : d_(delegate) {}

    void status(const QString& text) const
    {
        if (d_.setStatus)
            DispatchQueue::main()->async([f = d_.setStatus, text] { f(text); });
    }
    void progress(const CardCopyProgress& p) const
    {
        if (d_.setProgress)
            DispatchQueue::main()->async([f = d_.setProgress, p] { f(p); });
    }
    void dismiss() const
    {
        if (d_.dismiss)
            DispatchQueue::main()->async(d_.dismiss);
    }
    // A failure that stopped the run: the report, then the stop.
    void failed(const QString& message, const QString& informative, const QString& reason) const
    {
        report({CardImportReport::Kind::failure, message, informative});
        stopped(reason);
    }
    void report(const CardImportReport& r) const
    {
        house(QStringLiteral("processNewCard2"), QStringLiteral(".... TOLD: %1 - %2").arg(r.message, r.informative));
        if (d_.report)
            DispatchQueue::main()->async([f = d_.report, r] { f(r); });
    }
    std::optional<QString> sourceFolder() const
    {
        return d_.sourceFolder ? d_.sourceFolder() : std::nullopt;
    }
    void stopped(const QString& reason) const
    {
        house(QStringLiteral("processNewCard2"), QStringLiteral(".... STOPPED: ") + reason);
        if (d_.stopped)
            DispatchQueue::main()->async([f = d_.stopped, reason] { f(reason); });
    }

private:
    CardCopyEngine::Delegate d_;
};

QString resolved(const QString& path)
{
    const QString standard = Paths::standardize(path);
    return FileManager::canonicalPath(standard).value_or(standard);
}

// The first pair of the named folders where one is equal to or inside the other.
std::optional<QString> overlap(const QList<std::pair<QString, QString>>& folders)
{
    for (qsizetype i = 0; i < folders.size(); ++i) {
        for (qsizetype j = i + 1; j < folders.size(); ++j) {
            const auto& [nameA, a] = folders.at(i);
            const auto& [nameB, b] = folders.at(j);
            if (Paths::isInside(a, b) || Paths::isInside(b, a))
                return QStringLiteral("the %1 (%2) and the %3 (%4) overlap").arg(nameA, a, nameB, b);
        }
    }
    return std::nullopt;
}

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

struct CardItem {
    QString path;
    qint64 size = 0;
};

// The card's photos with untouched camera names, in walk order (sub-folders descended,
// hidden items and packages skipped). Items that cannot be read go to `unreadable`.
std::vector<CardItem> listCard(const QString& card, QStringList* accepted, QStringList* unreadable)
{
    std::vector<CardItem> items;
    FolderWalk::walk(
        card,
        [&](const FolderWalk::Item& item) {
            if (item.kind == FolderWalk::Kind::Folder)
                return !FileManagerExt::isPackage(item.path);
            // Only photos: a FAT card read through FUSE shows its volume label
            // as an empty file, which may well look like a camera name. The
            // walk has already told what the item is; its type goes by its name.
            const bool isFile = item.kind == FolderWalk::Kind::File;
            const auto type = isFile ? UTType::typeIdentifierForPath(item.path) : std::nullopt;
            const bool photo = type && UTType::conformsTo(*type, UTType::image);
            if (!isFile || !photo || !StringExt::isExactlyOriginalName(item.path)) {
                LogLine::write(QStringLiteral("processNewCard2 => File NOT valid to be added = \"%1\".").arg(item.path));
                return false;
            }
            items.push_back({item.path, item.size});
            accepted->append(item.path);
            return false;
        },
        [unreadable](const QString& path, const QString& error) {
            FileManagerExt::enumerationErrorHandler(path, error);
            // A folder closed to us (an ext4 card's "lost+found") holds no
            // camera files; an item that cannot be looked at may be a photo.
            bool isFolder = false;
            if (!(FileManager::fileExists(path, &isFolder) && isFolder))
                unreadable->append(path + QStringLiteral(": ") + error);
        });
    return items;
}

// The stored hot folder ("~" expanded); none when it is not an absolute path.
std::optional<QString> hotFolderPath()
{
    const auto stored = PreferencesViewControllerExt::getHotFolderPath();
    if (!stored)
        return std::nullopt;
    const QString path = Paths::standardize(stored->trimmed());
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

// The mark of a copy from the card under way: it lies in the temporary folder
// from before the first card file is copied until the last one is, so a run
// killed meanwhile leaves it beside its copies.
QString unfinishedCopyMark(const QString& temporary)
{
    return DestinationPaths::joinPath(temporary, QStringLiteral(".pwimport-unfinished"));
}

// Readies the temporary folder for a new run. Hidden half-written copies are
// removed. When the mark of an unfinished copy is there, a run was killed
// while it copied the card: everything it left is its own copy of a photo
// that is still on the card (the card is ejected only after a finished run),
// so it is removed, not trashed. Otherwise what an earlier run left there was
// announced as waiting: each visible item goes on into the hot folder
// (hot-folder mode, photos only, never replacing) or else to the Trash.
// `notes` says where they went. False, with the reason, when one of them
// could not be settled: it stays, and the run must not go on.
bool settleWaitingPhotos(const QString& temporary, bool hotFolderMode, QStringList* notes, QString* error)
{
    const auto names = FileManager::contentsOfDirectory(temporary);
    if (!names)
        return true; // no folder yet
    const QString mark = unfinishedCopyMark(temporary);
    const bool killedCopy = FileManager::itemKind(mark) != FileManager::ItemKind::Missing;
    const auto hotFolder = hotFolderMode ? hotFolderPath() : std::nullopt;
    QStringList intoHotFolder;
    QStringList intoTrash;
    qsizetype removedCopies = 0;
    for (const QString& name : *names) {
        const QString path = DestinationPaths::joinPath(temporary, name);
        if (name.startsWith(QLatin1Char('.'))) {
            if (path != mark)
                FileManager::removeItem(path);
            continue;
        }
        if (killedCopy) {
            QString why;
            if (!FileManager::removeItem(path, &why)) {
                *error = QStringLiteral("%1 was left by an import that never finished and cannot be removed (%2)")
                             .arg(path, why);
                return false;
            }
            ++removedCopies;
            continue;
        }
        const auto type = UTType::typeIdentifierForPath(path);
        const bool photo = FileManager::itemKind(path) == FileManager::ItemKind::File && type
            && UTType::conformsTo(*type, UTType::image);
        QString why;
        if (hotFolder && photo && FileManager::moveItem(path, DestinationPaths::joinPath(*hotFolder, name), &why)) {
            intoHotFolder << name;
            continue;
        }
        if (!why.isEmpty())
            LogLine::write(QStringLiteral("processNewCard2 => cannot move a waiting photo on: ") + why);
        QString trashed;
        if (!FileManager::trashItem(path, &trashed, &why)) {
            *error = QStringLiteral("%1 waits from an earlier import and can be neither moved on nor put in the "
                                    "Trash (%2)")
                         .arg(path, why);
            return false;
        }
        intoTrash << name;
    }
    const auto list = [](const QStringList& photos) {
        return photos.mid(0, 10).join(QStringLiteral(", "))
            + (photos.size() > 10 ? QStringLiteral(" and %1 more").arg(photos.size() - 10) : QString());
    };
    if (!intoHotFolder.isEmpty()) {
        notes->append(QStringLiteral("%1 photo(s) that waited in %2 from an earlier import were moved into the hot "
                                     "folder %3: %4")
                          .arg(intoHotFolder.size())
                          .arg(temporary, *hotFolder, list(intoHotFolder)));
    }
    if (!intoTrash.isEmpty()) {
        notes->append(QStringLiteral("%1 photo(s) that waited in %2 from an earlier import were moved to the "
                                     "Trash: %3")
                          .arg(intoTrash.size())
                          .arg(temporary, list(intoTrash)));
    }
    for (const QString& note : std::as_const(*notes))
        LogLine::write(QStringLiteral("processNewCard2 => ") + note);
    if (killedCopy) {
        LogLine::write(QStringLiteral("processNewCard2 => removed %1 copy(ies) that an import which never finished "
                                      "left in %2")
                           .arg(removedCopies)
                           .arg(temporary));
        FileManager::removeItem(mark);
    }
    return true;
}

} // namespace

std::optional<QString> CardCopyEngine::temporaryCardFolder()
{
    const auto temporary = FileManagerExt::temporaryDirectoryForThisApp();
    if (!temporary)
        return std::nullopt;
    return DestinationPaths::joinPath(*temporary, QStringLiteral("copyOfCard"));
}

bool CardCopyEngine::isImportRunning() { return RunsUnderWay::running().contains(kCardImportRun); }

std::optional<QStringList> CardCopyEngine::processNewCard(const QString& folder,
                                                          const std::optional<QString>& cardToEject,
                                                          const Delegate& delegate)
{
    house(QStringLiteral("processNewCard"), QStringLiteral(".... NSURL = ") + folder);
    return importCard(folder, cardToEject, delegate);
}

namespace {

// The log lines of the steps carry the run's name.
const QString kImportRunName = QStringLiteral("processNewCard2");

// The import was refused a registration: the application quits, or another
// import runs.
void refuseSecondImport(const QString& folder, const Screen& screen)
{
    // The temporary folder serves one import at a time: a second card
    // mounted (or a folder chosen) meanwhile is not imported.
    if (RunsUnderWay::stopRequested()) {
        house(kImportRunName, QStringLiteral(".... the application is quitting; ignoring ") + folder);
        screen.stopped(QStringLiteral("The application is quitting."));
        return;
    }
    house(kImportRunName, QStringLiteral(".... another import is running; ignoring ") + folder);
    screen.stopped(QStringLiteral("Another card import is running."));
}

struct ImportFolders {
    QString card; // links resolved
    QString temporary;
    std::optional<QString> source; // the source folder as checked (none when not set or not valid)
};

// The card and the temporary folder of the run; none (the run stopped) when
// the card cannot be read, there is no temporary folder, or folders overlap.
std::optional<ImportFolders> checkImportFolders(const QString& folder, const Screen& screen)
{
    // The card, links resolved.
    const QString card = resolved(folder);
    bool isFolder = false;
    if (folder.isEmpty() || !FileManager::fileExists(card, &isFolder) || !isFolder) {
        house(kImportRunName, QStringLiteral(".... Error with DirectoryEnumerator??????"));
        screen.stopped(QStringLiteral("The card folder cannot be read: ") + folder);
        return std::nullopt;
    }
    const auto temporary = CardCopyEngine::temporaryCardFolder();
    if (!temporary) {
        screen.stopped(QStringLiteral("The private temporary folder is not usable."));
        return std::nullopt;
    }

    // Refuse folders that overlap: the card, the temporary folder, the source
    // folder and the hot folder must be apart.
    QList<std::pair<QString, QString>> folders{{QStringLiteral("card"), card},
                                               {QStringLiteral("temporary folder"), resolved(*temporary)}};
    const auto source = screen.sourceFolder();
    if (source && !source->isEmpty())
        folders.append({QStringLiteral("source folder"), resolved(*source)});
    const auto hot = hotFolderPath();
    if (hot)
        folders.append({QStringLiteral("hot folder"), resolved(*hot)});
    if (const auto clash = overlap(folders)) {
        screen.failed(QStringLiteral("Card NOT imported"),
                      QStringLiteral("The card was not imported: ") + *clash
                          + QStringLiteral(".\n\nChoose folders that lie apart."),
                      QStringLiteral("Card NOT imported: ") + *clash);
        return std::nullopt;
    }
    return ImportFolders{card, *temporary, source};
}

// The temporary folder (its contents are seen to just before the copy).
void createTemporaryFolder(const QString& temporary)
{
    if (!FileManager::fileExists(temporary)) {
        QString createError;
        if (!FileManager::createDirectory(temporary, true, &createError))
            LogLine::write(QStringLiteral("oops somethign went wrong with createDirectoryAtPath ") + createError);
    }
}

// The card's photos (their paths also in `accepted`); none (the run stopped)
// when any item on the card cannot be read.
std::optional<std::vector<CardItem>> findCardPhotos(const QString& card, QStringList* accepted, const Screen& screen)
{
    QStringList unreadable;
    std::vector<CardItem> items = listCard(card, accepted, &unreadable);
    if (!unreadable.isEmpty()) {
        // A card is taken whole or not at all: it is ejected only when every photo is safe.
        const QString why = QStringLiteral("%1 item(s) on the card cannot be read: %2")
                                .arg(unreadable.size())
                                .arg(unreadable.mid(0, 5).join(QStringLiteral("; ")));
        screen.failed(QStringLiteral("Card NOT imported: a photo could not be read"),
                      why + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                      QStringLiteral("Card NOT imported - ") + why);
        return std::nullopt;
    }
    return items;
}

// Room for the copies: in the temporary folder, and once more in the
// folder that receives them when it lies on another file system (on the
// same one the photos are moved on, not copied). False (the run stopped)
// when there is not.
bool checkFreeSpace(const QString& temporary, const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                    const std::optional<QString>& target, qint64 bytesTotal, const Screen& screen)
{
    if (target) {
        const auto targetInfo = Workspace::fileSystemInfo(*target);
        if (targetInfo && tmpInfo && targetInfo->device != tmpInfo->device && targetInfo->availableBytes >= 0
            && targetInfo->availableBytes < bytesTotal) {
            const QString why = QStringLiteral("%1 needs %2, only %3 are free")
                                    .arg(*target, sizeText(bytesTotal), sizeText(targetInfo->availableBytes));
            screen.failed(QStringLiteral("Card NOT imported: not enough free space"), why,
                          QStringLiteral("Card NOT imported: not enough free space - ") + why);
            return false;
        }
    }
    if (tmpInfo && tmpInfo->availableBytes >= 0 && tmpInfo->availableBytes < bytesTotal) {
        const QString why = QStringLiteral("%1 needs %2, only %3 are free")
                                .arg(temporary, sizeText(bytesTotal), sizeText(tmpInfo->availableBytes));
        screen.failed(QStringLiteral("Card NOT imported: not enough free space"), why,
                      QStringLiteral("Card NOT imported: not enough free space - ") + why);
        return false;
    }
    return true;
}

// Photos that an earlier import left waiting in the temporary folder are
// never deleted: they go on into the hot folder, or to the Trash. False (the
// run stopped) when one of them could go nowhere.
bool settleEarlierImport(const QString& temporary, bool hotModeNow, QStringList* notes, const Screen& screen)
{
    QString settleError;
    if (!settleWaitingPhotos(temporary, hotModeNow, notes, &settleError)) {
        screen.failed(QStringLiteral("Card NOT imported: photos of an earlier card are waiting"),
                      settleError + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                      QStringLiteral("Card NOT imported - ") + settleError);
        return false;
    }
    return true;
}

// Copies a card file into the temporary folder under its name or, when an
// earlier card file took that name (the same name in two camera folders,
// after a counter reset), under the first free "<name>-2.<ext>"... A copy
// never replaces. The copy's path, or none with `error`.
std::optional<QString> copyUnderFreeName(const QString& file, const QString& temporary, QString* error)
{
    constexpr int kMostNumbers = 9999;
    const QString wanted = DestinationPaths::joinPath(temporary, QFileInfo(file).fileName());
    for (int n = 1; n <= kMostNumbers; ++n) {
        const QString candidate = n == 1 ? wanted : DestinationPaths::numberedName(wanted, n);
        // The copy itself refuses a name that is taken, before it copies anything.
        if (FileManager::copyItem(file, candidate, error)) {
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
                                         QString* error)
{
    if (!planned.isEmpty() && FileManager::copyItem(item.path, planned, error)) {
        if (planned != DestinationPaths::joinPath(temporary, QFileInfo(item.path).fileName()))
            LogLine::write(QStringLiteral("processNewCard2 => %1 is copied as %2: an earlier card file took its name")
                               .arg(item.path, QFileInfo(planned).fileName()));
        return planned;
    }
    if (!planned.isEmpty() && FileManager::itemKind(planned) == FileManager::ItemKind::Missing)
        return std::nullopt; // not taken: the copy itself failed
    return copyUnderFreeName(item.path, temporary, error);
}

// How many card files are copied at the same time. The cost of a small file
// lies in the file system's work per file (a new inode, its attributes, its
// name), most of which runs side by side; a few copies are enough to keep
// it busy.
constexpr int kCopiesInFlight = 4;

// First copy: card to the temporary folder, flattened; every card photo
// arrives, a second one of a name under a free name. A few copies run at a
// time, each announced before it starts; the progress counts finished copies
// in the order they finish. False (the run stopped, its copies taken back)
// when the application quits or a photo cannot be copied.
bool copyCardToTemporary(const std::vector<CardItem>& items, const QString& temporary, CardCopyProgress& progress,
                         const Screen& screen, QStringList& copied)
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

    const std::vector<QString> planned = planCopyNames(items, temporary);
    std::vector<std::optional<QString>> targets(items.size());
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
            targets[i] = copyToPlannedName(item, planned[i], temporary, &error);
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
    std::vector<std::thread> helpers;
    const size_t helperCount = std::min<size_t>(kCopiesInFlight - 1, items.size() > 1 ? items.size() - 1 : 0);
    for (size_t h = 0; h < helperCount; ++h) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error& e) {
            LogLine::write(QStringLiteral("processNewCard2 => copies one at a time: ") + QString::fromUtf8(e.what()));
            break;
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();

    for (const std::optional<QString>& target : targets)
        if (target)
            copied << *target;
    if (quitting || failedIndex < items.size()) {
        // Nothing of this run stays: every copy is taken back, the card is untouched.
        for (const QString& copy : std::as_const(copied))
            FileManager::removeItem(copy);
        FileManager::removeItem(mark);
        copied.clear();
        if (failedIndex < items.size()) {
            screen.failed(QStringLiteral("Card NOT imported: a photo could not be copied"),
                          failure + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                          QStringLiteral("Card NOT imported - ") + failure);
        } else {
            const QString why = QStringLiteral("the application quit during the copy; the card was not ejected "
                                               "and no folder was changed.");
            screen.stopped(QStringLiteral("Card NOT imported - ") + why);
        }
        return false;
    }
    // Every card file is copied: what the temporary folder holds from here
    // on waits to go on, and is no longer a killed run's leftover.
    FileManager::removeItem(mark);
    return true;
}

void logCardCopied(const QStringList& accepted, const Screen& screen)
{
    for (const QString& url : accepted)
        LogLine::write(QStringLiteral("url = ") + url);
    house(kImportRunName, QStringLiteral(" -> Done Copying from Card...."));
    screen.status(QStringLiteral("Done - Copying Files from Card..."));
    LogLine::write(QStringLiteral("self.fStatusString= Done - Copying Files from Card..."));
}

// What the second copy, from the temporary folder on, did.
struct OnwardCopy {
    QStringList handedOn;
    QStringList failures;
    QStringList copiedOn; // copies left in the temporary folder once their photo is safe in the target
    std::optional<QString> target;
    qsizetype moved = 0;
};

// The second copy, into the folder `into`.
void handOnPhotos(const QStringList& photos, const QString& into, const QString& temporary,
                  const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                  std::optional<FileManager::DeferredFlush>& deferred, const Screen& screen, OnwardCopy& onward)
{
    CardCopyProgress progress;
    progress.toWorkingFolder = true;
    onward.target = into;
    const auto intoInfo = Workspace::fileSystemInfo(into);
    const bool sameFileSystem = intoInfo && tmpInfo && intoInfo->device == tmpInfo->device;
    // A FUSE file system may not write anything on a sync of the whole
    // file system: there every copy is flushed on its own.
    if (!sameFileSystem && (!intoInfo || intoInfo->type.startsWith(QLatin1String("fuse"))))
        deferred.reset();
    progress.filesTotal = static_cast<int>(photos.size());
    std::vector<qint64> sizes;
    sizes.reserve(static_cast<size_t>(photos.size()));
    for (const QString& photo : photos) {
        sizes.push_back(FileManager::fileSize(photo).value_or(0));
        progress.bytesTotal += sizes.back();
    }
    screen.progress(progress);
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const QString& photo = photos.at(i);
        const QString name = QFileInfo(photo).fileName();
        const qint64 size = sizes[static_cast<size_t>(i)];
        onward.handedOn << photo;
        screen.status(QStringLiteral("Transferring Photo: ") + name);
        LogLine::write(QStringLiteral("Transferring Photo: ") + name);
        QString error;
        const QString to = DestinationPaths::joinPath(into, name);
        if (sameFileSystem ? FileManager::moveItem(photo, to, &error) : FileManager::copyItem(photo, to, &error)) {
            if (sameFileSystem)
                ++onward.moved;
            else
                onward.copiedOn << photo;
        } else {
            LogLine::write(QStringLiteral("oops somethingwrong with copyItemAtURL ") + error);
            onward.failures << error + QStringLiteral(" (the photo waits in %1)").arg(temporary);
        }
        ++progress.filesDone;
        progress.bytesDone += size;
        screen.progress(progress);
    }
}

// The photos go on into the hot folder (hot-folder mode) or into the source
// folder, whose old photos go to the Trash first.
void handOnToWorkingFolder(bool hotFolderMode, const QString& temporary,
                           const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                           std::optional<FileManager::DeferredFlush>& deferred, const Screen& screen,
                           OnwardCopy& onward)
{
    if (hotFolderMode) {
        // The hot folder takes each photo under its name, published only when
        // complete; a photo already there under that name stays as it is.
        const auto hotFolder = hotFolderPath();
        const auto photos = hotFolder ? FileManagerExt::getEnumeratorAsUrls(temporary) : std::nullopt;
        if (hotFolder && photos)
            handOnPhotos(*photos, *hotFolder, temporary, tmpInfo, deferred, screen, onward);
        else if (!hotFolder)
            onward.failures << QStringLiteral("no hot folder is set; the card's photos wait in %1").arg(temporary);
    } else if (const auto sourceFolder = screen.sourceFolder()) {
        // One run at a time on the source folder, and no renames in it meanwhile.
        const FolderLocks::Guard claim = FolderLocks::claimRun(*sourceFolder);
        if (!claim) {
            onward.failures << QStringLiteral("another run works on the source folder %1; the photos wait in %2")
                                   .arg(*sourceFolder, temporary);
        } else {
            const FolderLocks::Guard renames = FolderLocks::lockRenames(*sourceFolder);
            if (!CardCopyEngine::removeFolderAtPath(*sourceFolder)) {
                onward.failures << QStringLiteral("the old photos of the source folder %1 could not all be moved to "
                                                  "the Trash; the card's photos wait in %2")
                                       .arg(*sourceFolder, temporary);
            } else if (const auto photos = FileManagerExt::getEnumeratorAsUrls(temporary)) {
                handOnPhotos(*photos, *sourceFolder, temporary, tmpInfo, deferred, screen, onward);
            }
        }
    }
}

// Everything written goes to disk before the card leaves: the target's
// file system, and the temporary folder's where photos still wait there.
// True when all of it is on disk.
bool writePhotosToDisk(std::optional<FileManager::DeferredFlush>& deferred, qsizetype copiedCount,
                       const QString& temporary, OnwardCopy& onward)
{
    deferred.reset();
    bool safe = true;
    const bool photosWait = copiedCount - onward.moved - onward.copiedOn.size() > 0;
    QStringList synced;
    for (const std::optional<QString>& folder :
         {onward.target, photosWait ? std::optional<QString>(temporary) : std::nullopt}) {
        if (!folder)
            continue;
        const auto info = Workspace::fileSystemInfo(*folder);
        const QString key = info ? QString::number(info->device) : *folder;
        if (synced.contains(key))
            continue;
        synced << key;
        QString error;
        if (!FileManager::syncFileSystem(*folder, &error)) {
            LogLine::write(QStringLiteral("processNewCard2 => ") + error);
            onward.failures << error;
            safe = false;
        }
    }
    if (safe) {
        // The copies whose photos are safe in the target are not waiting.
        for (const QString& copy : std::as_const(onward.copiedOn))
            FileManager::removeItem(copy);
    }
    return safe;
}

// Ejects the card this import was started for, and only that one, once
// its photos are on disk. True when the eject was asked for.
bool ejectCard(const std::optional<QString>& cardToEject, bool safe, QStringList* notes)
{
    if (!cardToEject || cardToEject->isEmpty())
        return false;
    if (!safe) {
        notes->append(QStringLiteral("The card was NOT ejected: its photos could not be written to disk."));
        return false;
    }
    LogLine::write(QStringLiteral("nsdevicepath = ") + *cardToEject);
    QString why;
    // Only a card still mounted afterwards is worth a word (a folder
    // that is no volume has nothing to eject).
    if (!Workspace::unmountAndEjectDevice(*cardToEject, &why)
        && Workspace::mountedVolumes().contains(Paths::standardize(*cardToEject))) {
        notes->append(QStringLiteral("The card was NOT ejected and is still in use: %1\n\nDo not remove or "
                                     "format it until it is ejected.")
                          .arg(why));
    }
    return true;
}

// The reports that tell what went wrong, and what to note.
void reportImportOutcome(const QStringList& failures, const QStringList& notes, const Screen& screen)
{
    if (!failures.isEmpty()) {
        screen.report({CardImportReport::Kind::failure, QStringLiteral("Some photos were not copied"),
                       failures.mid(0, 10).join(QLatin1Char('\n'))
                           + (failures.size() > 10 ? QStringLiteral("\n... and %1 more").arg(failures.size() - 10)
                                                   : QString())});
    }
    if (!notes.isEmpty())
        screen.report({CardImportReport::Kind::notes, QStringLiteral("Card imported - please note"),
                       notes.join(QStringLiteral("\n\n"))});
}

// The sheet closes and the browser reloads (and decodes, when enabled and
// not in hot-folder mode).
void closeAndReload(const Screen& screen, bool hotFolderMode)
{
    screen.dismiss();
    NotificationCenter::defaultCenter().post(CommandName::myRefreshId, RefreshRequest{}.toUserInfo());
    const UserDefaults& store = UserDefaults::standard();
    if (!hotFolderMode && store.boolForKey(PrefKey::prefDoTryToAutoDecodeAfterCopying)
        && store.boolForKey(PrefKey::prefUseAutoDecodeQRMethod)
        && store.boolForKey(PrefKey::prefCanSupportVisionFramework)) {
        NotificationCenter::defaultCenter().post(CommandName::myAutoDecodeProcess,
                                                 CommandRequest{QStringLiteral("autodecodeqrcodes")}.toUserInfo());
    }
}

} // namespace

std::optional<QStringList> CardCopyEngine::importCard(const QString& folder,
                                                      const std::optional<QString>& cardToEject,
                                                      const Delegate& delegate)
{
    const QString fn = QStringLiteral("processNewCard2");
    house(fn, QStringLiteral(".... NSURL = ") + folder);
    const Screen screen(delegate);
    // Quit waits for the import; it stops before its next card file.
    const RunsUnderWay::Token run = RunsUnderWay::beginAlone(kCardImportRun);
    if (!run) {
        refuseSecondImport(folder, screen);
        return std::nullopt;
    }
    screen.status(QStringLiteral("Copying Files from Card..."));

    const std::optional<ImportFolders> folders = checkImportFolders(folder, screen);
    if (!folders)
        return std::nullopt;
    const QString& temporary = folders->temporary;
    createTemporaryFolder(temporary);

    QStringList accepted;
    const std::optional<std::vector<CardItem>> items = findCardPhotos(folders->card, &accepted, screen);
    if (!items)
        return std::nullopt;
    CardCopyProgress progress;
    progress.filesTotal = static_cast<int>(items->size());
    for (const CardItem& item : *items)
        progress.bytesTotal += item.size;

    const bool hotModeNow = UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode);
    const auto tmpInfo = Workspace::fileSystemInfo(temporary);
    // The folder the second copy will fill, as the checks before the copy
    // see it (the source folder as checked above: its check is not cheap).
    const std::optional<QString> target = hotModeNow ? hotFolderPath() : folders->source;
    if (!checkFreeSpace(temporary, tmpInfo, target, progress.bytesTotal, screen))
        return std::nullopt;
    QStringList notes;
    if (!settleEarlierImport(temporary, hotModeNow, &notes, screen))
        return std::nullopt;
    // Partial copies that a killed run left in the folder this run fills.
    if (target)
        FileManager::removeStaleTemporaries(*target);
    LogLine::write(QStringLiteral("Will Copy From CARD to: ") + temporary);

    // Nothing below flushes file by file: the photos are made durable with
    // one sync of each file system written, before the card is ejected and
    // before the run says it is done.
    std::optional<FileManager::DeferredFlush> deferred;
    deferred.emplace();
    QStringList copied;
    if (!copyCardToTemporary(*items, temporary, progress, screen, copied))
        return std::nullopt;
    logCardCopied(accepted, screen);

    const bool hotFolderMode = UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode);
    OnwardCopy onward;
    handOnToWorkingFolder(hotFolderMode, temporary, tmpInfo, deferred, screen, onward);
    const bool safe = writePhotosToDisk(deferred, copied.size(), temporary, onward);
    const bool ejectRequested = ejectCard(cardToEject, safe, &notes);
    screen.status(QStringLiteral("Done - Copying Files from Card..."));
    LogLine::write(QStringLiteral("self.fStatusString= Done - Copying Files from Card..."));
    // The pause lets the system settle after an eject; without one there is nothing to wait for.
    if (ejectRequested)
        QThread::usleep(static_cast<unsigned long>(kEjectPauseSeconds * 1e6));

    reportImportOutcome(onward.failures, notes, screen);
    closeAndReload(screen, hotFolderMode);
    house(fn, QStringLiteral(" -> DONE DONE...."));
    return hotFolderMode ? onward.handedOn : accepted;
}

bool CardCopyEngine::removeFolderAtPath(const std::optional<QString>& path)
{
    const QString fn = QStringLiteral("removeFolderAtPath");
    house(fn, QStringLiteral(".... path = ") + path.value_or(QStringLiteral("(null)")));
    if (!path) {
        house(fn, QStringLiteral(".... path IS NIL...returning false..."));
        return false;
    }
    bool isFolder = false;
    if (!FileManager::fileExists(*path, &isFolder) || !isFolder)
        return false;
    QString reason;
    if (!URLExt::isClearableFolder(*path, &reason)) {
        house(fn, QStringLiteral(".... REFUSED to clear ") + reason);
        return false;
    }
    // A folder given through a link: its target is emptied, never anything its items link to.
    const QString folder = resolved(*path);
    // Nothing can leave a read-only file system: do not try item by item.
    if (const auto info = Workspace::fileSystemInfo(folder); info && !info->isWritable) {
        house(fn, QStringLiteral(".... the folder is on a read-only file system"));
        return false;
    }
    QStringList items;
    FolderWalk::walk(
        folder,
        [&items](const FolderWalk::Item& item) {
            items << item.path;
            return false;
        },
        [](const QString& p, const QString& error) { FileManagerExt::enumerationErrorHandler(p, error); });
    bool allGone = true;
    for (const QString& item : std::as_const(items)) {
        QString error;
        if (!FileManager::trashItem(item, nullptr, &error)) {
            LogLine::write(QStringLiteral("oops somethign went wrong with removeItemAtPath ") + error);
            allGone = false;
        }
    }
    return allGone;
}
