#include "chain/MoveRun.h"

#include "core/CameraCounters.h"
#include "core/Constants.h"
#include "core/DestinationPaths.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/OperatorFixes.h"
#include "core/PendingCodes.h"
#include "core/PhotoOrdering.h"
#include "core/PhotosInUse.h"
#include "core/RunsUnderWay.h"
#include "core/ViewControllerExt.h"
#include "platform/BookmarkData.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "chain/TransferQueue.h"
#include "chain/TransferTimings.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

const QString kClass = QStringLiteral("CopyToMainFolderViewController");

void log(const QString& function, const QString& text)
{
    LogLine::writeFor(kClass, function, text);
}

void pause(double seconds)
{
    if (seconds > 0)
        QThread::usleep(static_cast<unsigned long>(std::lround(seconds * 1e6)));
}

// The mode the user set, not a folder chooser's passing "off".
bool hotFolderMode()
{
    return UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode);
}

// The system's reason at the end of a file operation's error text
// ("Cannot move “a” to “b”: Permission denied" gives "Permission denied");
// the whole text when it names no path.
QString reasonOf(const QString& error)
{
    const QString afterPath = QStringLiteral("\u201D: ");
    const qsizetype at = error.lastIndexOf(afterPath);
    return at < 0 ? error : error.mid(at + afterPath.size());
}

// The characters of `name` that exFAT and FAT drives refuse in a file name.
QString charactersFatRefuses(const QString& name)
{
    static const QString refused = QStringLiteral("\"*:<>?\\|");
    QString found;
    for (const QChar c : name)
        if ((refused.contains(c) || c.unicode() < 0x20) && !found.contains(c))
            found += c;
    return found;
}

// Whether a photo stayed because the drive does not take its name: the file
// layer says so, or the drive answered a name with characters it cannot
// hold with a refusal of the operation.
bool nameRefusedByDrive(const QString& name, const QString& error)
{
    if (error.contains(QStringLiteral("does not accept the name")))
        return true;
    return !charactersFatRefuses(name).isEmpty()
           && (error.contains(QStringLiteral("Operation not permitted"))
               || error.contains(QStringLiteral("Invalid argument")));
}

// Keeps the first photo that stayed, with its folder and reason, for the
// summary, and counts those whose names the drive refuses.
void noteFailure(MoveRun::Counts& counts, const QString& path, const QString& folder, const QString& error)
{
    ++counts.failed;
    const QString name = path.section(QLatin1Char('/'), -1);
    if (nameRefusedByDrive(name, error)) {
        ++counts.refusedNames;
        for (const QChar c : charactersFatRefuses(name))
            if (!counts.refusedCharacters.contains(c))
                counts.refusedCharacters += c;
    }
    if (!counts.firstFailure)
        counts.firstFailure = MoveRun::Failure{name, folder, reasonOf(error)};
}

// The refused characters as the operator reads them: each in quotes, a
// control character by its code.
QString describeCharacters(const QString& characters)
{
    QStringList shown;
    for (const QChar c : characters)
        shown << (c.unicode() < 0x20 ? QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                     : QStringLiteral("\"") + c + QStringLiteral("\""));
    return shown.join(QStringLiteral(" "));
}

// Moves `path` into its folder at `target` (see storeInFolder()) and logs
// how; false, with the reason in `error`, when the photo stays where it is.
bool moveInto(const QString& path, const QString& target, const QString& function, const QString& doneLine,
              QString& error)
{
    const std::optional<MoveRun::Stored> stored = MoveRun::storeInFolder(path, target, &error);
    if (!stored) {
        log(function, QStringLiteral("....File not saved:\n") + error);
        return false;
    }
    if (stored->replacedSame)
        log(function, QStringLiteral("....Existing file replaced (it held the same bytes)."));
    else if (stored->path != target)
        log(function,
            QStringLiteral("....Another photo is named ") + QFileInfo(target).fileName()
                + QStringLiteral(" there; it is kept, and this one is stored as ") + stored->path);
    log(function, QStringLiteral("....") + doneLine);
    return true;
}

// Sends a card photo to the Trash; removes it when the Trash refuses it. A
// photo that stays counts as failed.
void sendToTrash(const QString& path, MoveRun::Counts& counts)
{
    const QString fn = QStringLiteral("finishProcessxxx2(_:destPath:)");
    QString error;
    if (FileManager::trashItem(path, nullptr, &error)) {
        ++counts.trashed;
        return;
    }
    log(fn, QStringLiteral("....fm.trashItem - oops something went wrong ") + error);
    if (FileManager::removeItem(path, &error)) {
        log(fn, QStringLiteral("....fm.removeItem - ok had to use removeItemAtURL instead of trashItemAtURL..."));
        ++counts.removed;
        return;
    }
    log(fn, QStringLiteral("....oops something went wrong with removeItemAtURL  ") + error);
    noteFailure(counts, path, FileNameGrammar::splitName(path).folder, error);
}

// The names of the photos (card photos aside) still in `folder`; none when
// the folder cannot be listed.
std::optional<QStringList> namesLeftIn(const QString& folder)
{
    QString error;
    const std::optional<QStringList> names = FileManager::contentsOfDirectory(folder, &error);
    if (!names) {
        log(QStringLiteral("finishProcessxxx2(_:destPath:)"), QStringLiteral("....") + error);
        return std::nullopt;
    }
    QStringList left;
    for (const QString& name : *names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!name.startsWith(QLatin1Char('.')) && !FileNameGrammar::isCardPhoto(path)
            && FileManager::itemKind(path) == FileManager::ItemKind::File)
            left << name;
    }
    return left;
}

// Sends the card photos whose subjects have left the source folder to the
// Trash. A card photo stays while any other photo of its code is still
// beside it (its move failed, it is held open, it waits): a later run then
// still finds where that subject begins.
void trashCardsOfFinishedSubjects(const QStringList& cards, MoveRun::Counts& counts)
{
    const QString fn = QStringLiteral("finishProcessxxx2(_:destPath:)");
    std::optional<QString> listedFolder;
    std::optional<QStringList> left;
    for (const QString& card : cards) {
        const QString folder = FileNameGrammar::splitName(card).folder;
        if (listedFolder != folder) {
            listedFolder = folder;
            left = namesLeftIn(folder);
        }
        const std::optional<QString> code = URLExt::doGetQRCodeFromFileName(card);
        const bool subjectLeft =
            left && std::none_of(left->cbegin(), left->cend(), [&](const QString& name) {
                return code && FileNameGrammar::carriesCode(name, *code);
            });
        if (subjectLeft) {
            sendToTrash(card, counts);
            continue;
        }
        log(fn, QStringLiteral("....the card photo stays: photos of its code are still in the source folder: ") + card);
    }
}

} // namespace

namespace MoveRun {

PhotoKind kindOf(const QString& path)
{
    if (ViewControllerExt::checkIfIsUnknown(path))
        return PhotoKind::Unknown;
    if (ViewControllerExt{}.hasAtMostOriginalParts(path))
        return PhotoKind::Original;
    if (FileNameGrammar::isCardPhoto(path))
        return PhotoKind::Card;
    return PhotoKind::Other;
}

std::optional<QStringList> listMovableItems(const QString& folder)
{
    const QString fn = QStringLiteral("finishProcessxxx()");
    QString error;
    const std::optional<QStringList> names = FileManager::contentsOfDirectory(folder, &error);
    if (!names) {
        log(fn, QStringLiteral("....") + error);
        return std::nullopt;
    }
    const QString base = QDir::cleanPath(folder);
    QStringList out;
    for (const QString& name : *names) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = base + QLatin1Char('/') + name;
        switch (FileManager::itemKind(path)) {
        case FileManager::ItemKind::File:
            out << path;
            break;
        case FileManager::ItemKind::Link:
            log(fn, QStringLiteral("....a link stays where it is: ") + path);
            break;
        case FileManager::ItemKind::Other:
            log(fn, QStringLiteral("....not a regular file, stays where it is: ") + path);
            break;
        case FileManager::ItemKind::Folder:
        case FileManager::ItemKind::Missing:
            break;
        }
    }
    return out;
}

std::optional<Stored> storeInFolder(const QString& path, const QString& target, QString* error)
{
    constexpr int kMostNumbers = 9999;
    for (int n = 1; n <= kMostNumbers; ++n) {
        const QString candidate = n == 1 ? target : DestinationPaths::numberedName(target, n);
        // The file system answers for names that differ only in letter case
        // where it ignores case (exFAT, FAT): such a name is taken as well.
        if (FileManager::itemKind(candidate) == FileManager::ItemKind::Missing) {
            if (FileManager::moveItem(path, candidate, error))
                return Stored{candidate, false};
            if (FileManager::itemKind(candidate) == FileManager::ItemKind::Missing)
                return std::nullopt; // not taken meanwhile: the move itself failed
            continue;
        }
        if (FileManager::sameContents(path, candidate)) {
            if (FileManager::replaceItem(path, candidate, error))
                return Stored{candidate, true};
            return std::nullopt;
        }
    }
    if (error)
        *error = QStringLiteral("no free name beside \u201C%1\u201D").arg(target);
    return std::nullopt;
}

DestinationCheck::DestinationCheck(const QString& dailyFolder)
{
    UserDefaults& store = UserDefaults::standard();
    const QVariant data = store.objectForKey(PrefKey::prefDestinationPathAliasData);
    if (data.typeId() == QMetaType::QByteArray && BookmarkData::decode(data.toByteArray()))
        bookmark_ = data.toByteArray();
    QStringList folders;
    if (const auto root = store.stringForKey(PrefKey::prefDestinationPath); root && !root->isEmpty())
        folders << *root;
    if (!dailyFolder.isEmpty() && !folders.contains(dailyFolder))
        folders << dailyFolder;
    for (const QString& folder : folders)
        folders_.push_back({folder, BookmarkData::deviceOfNearestFolder(folder)});
}

bool DestinationCheck::present()
{
    if (!missing_.isEmpty())
        return false;
    for (const Watched& w : folders_) {
        const bool there = bookmark_ ? BookmarkData::liesOnRecordedVolume(*bookmark_, w.folder)
                                     : BookmarkData::deviceOfNearestFolder(w.folder) == w.device;
        if (!there) {
            missing_ = w.folder;
            log(QStringLiteral("finishProcessxxx()"),
                QStringLiteral("....the destination is MISSING: ") + w.folder
                    + QStringLiteral(" is not on the volume it was on (drive unplugged?) - nothing more is moved"));
            return false;
        }
    }
    return true;
}

Summary summaryFor(const Counts& counts)
{
    const qsizetype allowed = counts.processed - counts.cardPhotos;
    QString text = QStringLiteral("Moved %1 out of %2 Allowed Files.\nFolder has Total of %3 Files")
                       .arg(counts.moved)
                       .arg(allowed)
                       .arg(counts.total);
    const QString issues = QStringLiteral("Possible Issue(s) with Moving ReAssigned Files...");
    if (counts.unwritableDestination)
        return {issues,
                QStringLiteral("The Destination Folder cannot be written: %1\n%2\nNothing was moved.\n"
                               "Folder has Total of %3 Files")
                    .arg(counts.unwritableDestination->reason, counts.unwritableDestination->folder)
                    .arg(counts.total),
                true};
    if (counts.missingDestination)
        return {issues,
                QStringLiteral("The Destination Folder is MISSING (is its drive connected?):\n")
                    + *counts.missingDestination + QStringLiteral("\nNothing more was moved.\n") + text,
                true};
    if (counts.failed > 0)
        text +=
            QStringLiteral("\n%1 File(s) could NOT be moved and are still in the source folder.").arg(counts.failed);
    if (counts.refusedNames > 0)
        text += counts.refusedCharacters.isEmpty()
                    ? QStringLiteral("\nThe destination drive does not accept the names of %1 photo(s).")
                          .arg(counts.refusedNames)
                    : QStringLiteral("\nThe destination drive (exFAT or FAT) does not accept the character(s) %1 "
                                     "in a file name: %2 photo(s) carry them in their codes.")
                          .arg(describeCharacters(counts.refusedCharacters))
                          .arg(counts.refusedNames);
    if (counts.failed > 0 && counts.firstFailure)
        text += QStringLiteral("\nFirst failure (%1): %2\nFolder: %3")
                    .arg(counts.firstFailure->photo, counts.firstFailure->reason, counts.firstFailure->folder);
    if (counts.processed < 1 && counts.failed == 0)
        return {QStringLiteral("Somehow NO Files to Move/Copy..."),
                QStringLiteral("Hmm - No Files to Move/Copy???\nFolder has Total of %1 Files").arg(counts.total)};
    if (counts.moved == allowed && counts.failed == 0)
        return {QStringLiteral("Finished Moving ALL ReAssigned Files..."), text};
    return {issues, text, true};
}

namespace {

// The summary of a pass, worked out on the sheet's own queue, then shown on the main queue.
void queueSummary(const Counts& counts, const std::shared_ptr<MoveRunScreen>& screen)
{
    TransferQueue::shared()->async([counts, screen] {
        LogLine::print(QStringLiteral("TotalMoved[%1]   ").arg(counts.moved));
        if (counts.total - (counts.moved + counts.trashed + counts.removed + counts.unassigned) == 1)
            LogLine::print(QStringLiteral("just one left - maybe pref to keep last qrcode file is enabled???"));
        const Summary summary = summaryFor(counts);
        if (screen)
            screen->showSummary(summary);
    });
}

// With keepLastCardPhoto the newest card photo stays, even when its code
// was not usable (named with the unknown code): photos still to come
// after it belong to it, not to the card before it.
std::optional<QString> newestCardPhoto(const QStringList& sorted, bool keepLastCardPhoto)
{
    std::optional<QString> newestCard;
    if (keepLastCardPhoto)
        for (const QString& path : sorted)
            if (FileNameGrammar::isCardPhoto(path))
                newestCard = path;
    return newestCard;
}

// True when the pass must end before `path`: the application quits, or the
// destination's drive is gone (nothing is moved, and no folder made, without it).
bool passEndsBefore(const QString& path, const QStringList& sorted, DestinationCheck& destination, Counts& counts)
{
    if (RunsUnderWay::stopRequested()) {
        // Quitting: the photo in hand is done, the rest stay where they are.
        const qsizetype left = sorted.size() - sorted.indexOf(path);
        RunsUnderWay::noteLeftUndone(QStringLiteral("Quit stopped the transfer: %1 photo(s) were left in %2.")
                                         .arg(left)
                                         .arg(FileNameGrammar::splitName(path).folder));
        return true;
    }
    if (!destination.present()) {
        counts.missingDestination = destination.missingFolder();
        return true;
    }
    return false;
}

// An unknown or never-coded photo goes into the unassigned folder, stays, or
// takes the daily folder's way, as the setting says. True when the photo
// takes the daily folder's way.
bool takesDailyWay(const QString& path, const QString& name, Counts& counts)
{
    const QString fn = QStringLiteral("finishProcessxxx2(_:destPath:)");
    const std::optional<QString> unassignedFolder = ViewControllerExt::getDestinationPathForUnknown();
    const bool special = ViewControllerExt::checkIfIsUnknown(path) || ViewControllerExt{}.hasAtMostOriginalParts(path);
    const qint64 method = UserDefaults::standard().integerForKey(PrefKey::prefMoveUnasignedPhotoMethodTag);
    if (!special)
        return true;
    if (method == 1 && unassignedFolder) {
        const QString target = *unassignedFolder + QLatin1Char('/') + name;
        log(fn, QStringLiteral("....Need to COPY to the UNASSIGNED destination: ") + target);
        // A photo that cannot go into the unassigned folder stays:
        // it never ends up among the subjects' photos instead.
        QString error;
        if (moveInto(path, target, fn, QStringLiteral("File saved."), error))
            ++counts.unassigned;
        else
            noteFailure(counts, path, *unassignedFolder, error);
        return false;
    }
    if (method == 1) {
        log(fn, QStringLiteral("....UNASSIGNED Folder not found - will move to default destination folder...."));
        return true;
    }
    log(fn,
        QStringLiteral("....Do Move Unknown Item is FALSE - so will file=") + name
            + QStringLiteral(" will remain in source folder...."));
    return false;
}

// The daily folder's way: a card photo waits for the end of the pass to go to
// the Trash (unless it is the newest one that stays), any other photo moves
// into the daily folder.
void moveToDailyFolder(const QString& path, const QString& dailyTarget, const std::optional<QString>& newestCard,
                       Counts& counts, QStringList& cardsToTrash, const std::shared_ptr<MoveRunScreen>& screen)
{
    const QString fn = QStringLiteral("finishProcessxxx2(_:destPath:)");
    if (screen)
        screen->setProgressString(QStringLiteral("Copying TO:\n ") + dailyTarget);
    log(fn, QStringLiteral("....Need to COPY to destination: ") + dailyTarget);
    ++counts.processed;
    if (FileNameGrammar::isCardPhoto(path)) {
        ++counts.cardPhotos;
        if (newestCard != path)
            cardsToTrash << path;
        return;
    }
    QString error;
    if (moveInto(path, dailyTarget, fn, QStringLiteral("File moved."), error))
        ++counts.moved;
    else
        noteFailure(counts, path, FileNameGrammar::splitName(dailyTarget).folder, error);
}

// The end of a pass: the close action (multi-camera or hot-folder mode) or the
// summary. A missing destination is said in every mode.
void endPhotoPass(const Counts& counts, const Settings& settings, const std::shared_ptr<MoveRunScreen>& screen)
{
    if (settings.splitByCamera() && !counts.missingDestination) {
        LogLine::print(QStringLiteral("no need to show items copied if multi camera..."));
        if (screen)
            screen->closeSheet();
        return;
    }
    queueSummary(counts, screen);
}

} // namespace

std::optional<Counts> photoPass(const QStringList& urls, const QString& destPath, const Settings& settings,
                                const std::shared_ptr<MoveRunScreen>& screen)
{
    DestinationCheck destination(destPath);
    return photoPass(urls, destPath, settings, screen, destination);
}

std::optional<Counts> photoPass(const QStringList& urls, const QString& destPath, const Settings& settings,
                                const std::shared_ptr<MoveRunScreen>& screen, DestinationCheck& destination)
{
    const QString fn = QStringLiteral("finishProcessxxx2(_:destPath:)");
    log(fn, QStringLiteral("...."));
    Counts counts;
    counts.total = urls.size();
    const auto sorted = ArrayExt::sortImageUrls(urls, ArrayExt::orderedAscending, ArrayExt::NSURLCreationDateKey);
    if (!sorted)
        return std::nullopt;

    const std::optional<QString> newestCard = newestCardPhoto(*sorted, settings.keepLastCardPhoto);
    QStringList cardsToTrash;
    qsizetype done = 0;
    for (const QString& path : *sorted) {
        if (passEndsBefore(path, *sorted, destination, counts))
            break;
        if (settings.operatorHolds && settings.operatorHolds(path)) {
            log(fn, QStringLiteral("....the operator has it selected - it stays in the source folder: ") + path);
            if (screen)
                screen->photoProgress(++done, sorted->size());
            continue;
        }
        if (newestCard == path && kindOf(path) == PhotoKind::Unknown) {
            log(fn, QStringLiteral("....the newest card photo stays in the source folder: ") + path);
            if (screen)
                screen->photoProgress(++done, sorted->size());
            continue;
        }
        const QString name = QFileInfo(path).fileName();
        if (takesDailyWay(path, name, counts))
            moveToDailyFolder(path, destPath + QLatin1Char('/') + name, newestCard, counts, cardsToTrash, screen);
        if (screen)
            screen->photoProgress(++done, sorted->size());
        pause(TransferTimings::pausePerPhoto);
    }
    trashCardsOfFinishedSubjects(cardsToTrash, counts);
    endPhotoPass(counts, settings, screen);
    return counts;
}

namespace {

// The daily folder is made when the destination is there and it is not yet.
// Then it must take a new file; none when it does, else why not.
std::optional<Failure> makeDailyFolder(const QString& destPath, bool destinationPresent)
{
    const QString fn = QStringLiteral("finishProcessxxx()");
    if (!destinationPresent)
        return std::nullopt; // said as a missing destination
    if (!FileManager::fileExists(destPath)) {
        log(fn, QStringLiteral("....destPath does NOT exist??? [") + destPath + QStringLiteral("]"));
        QString error;
        if (!FileManager::createDirectory(destPath, true, &error)) {
            log(fn, QStringLiteral("....oops somethign went wrong ") + error);
            return Failure{QString(), destPath, reasonOf(error)};
        }
        log(fn, QStringLiteral("....cool created!!!!"));
    }
    QString why;
    if (!FileManager::canCreateFilesIn(destPath, &why)) {
        log(fn, QStringLiteral("....the destination cannot be written (") + why + QStringLiteral("): ") + destPath
                    + QStringLiteral(" - nothing is moved"));
        return Failure{QString(), destPath, why};
    }
    // Hidden partial copies that a run killed mid-copy left in the folders
    // this run fills.
    if (destinationPresent) {
        FileManager::removeStaleTemporaries(destPath);
        if (const auto unassigned = ViewControllerExt::getDestinationPathForUnknown())
            FileManager::removeStaleTemporaries(*unassigned);
    }
    log(fn, QStringLiteral("....we are here..."));
    return std::nullopt;
}

// Photos whose card codes are still to be applied wait for their own
// refresh, and the transfer that follows it.
void leaveOutWaitingPhotos(const QString& srcPath, QStringList& items)
{
    const QSet<QString> waiting = PendingCodes::waiting(srcPath);
    items.removeIf([&](const QString& path) {
        const bool wait = waiting.contains(path.section(QLatin1Char('/'), -1));
        if (wait)
            log(QStringLiteral("finishProcessxxx()"), QStringLiteral("....waits for its card code: ") + path);
        // The operator is changing this code now: the photo takes the new
        // one when it is applied.
        const bool beingRecoded = !wait && OperatorFixes::carriesHeldCode(path);
        if (beingRecoded)
            log(QStringLiteral("finishProcessxxx()"), QStringLiteral("....its code is being changed: ") + path);
        return wait || beingRecoded;
    });
}

// One photo pass per "nikon"/"canon" camera group; the photos of other
// cameras stay. True when a pass ended.
bool cameraPasses(const QStringList& sorted, const QString& destPath, const Settings& settings,
                  const std::shared_ptr<MoveRunScreen>& screen, DestinationCheck& destination)
{
    bool passEnded = false;
    const auto groups = ArrayExt::doCreateDictionaryOfCameraImages(sorted);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (!StringExt::hasPrefixInArray(it.key(), {QStringLiteral("nikon"), QStringLiteral("canon")})) {
            log(QStringLiteral("finishProcessxxx()"),
                QStringLiteral("....photos of camera ") + it.key() + QStringLiteral(" stay in the source folder"));
            continue;
        }
        // Two bodies that cannot be told apart: their codes wait for the operator.
        if (settings.hotFolderMode && CameraCounters::isMixed(it.key())) {
            log(QStringLiteral("finishProcessxxx()"), QStringLiteral("....photos of camera ") + it.key()
                                                          + QStringLiteral(" stay in the source folder: they may be "
                                                                           "mixed with another body's"));
            continue;
        }
        if (photoPass(it.value(), destPath, settings, screen, destination))
            passEnded = true;
        if (!destination.missingFolder().isEmpty())
            break; // said once, by the pass that found it
    }
    return passEnded;
}

// The photo passes over the source folder's movable photos; a missing
// destination ends the run with its summary. True when a pass ended.
bool movePhotosOut(const QString& srcPath, const QString& destPath, const Settings& settings,
                   const std::shared_ptr<MoveRunScreen>& screen, DestinationCheck& destination, bool destinationPresent,
                   const std::optional<Failure>& unwritable)
{
    const QString fn = QStringLiteral("finishProcessxxx()");
    if (!destinationPresent || unwritable) {
        Counts counts;
        counts.total = listMovableItems(srcPath).value_or(QStringList()).size();
        if (!destinationPresent)
            counts.missingDestination = destination.missingFolder();
        else
            counts.unwritableDestination = unwritable;
        queueSummary(counts, screen);
        return true;
    }
    auto items = listMovableItems(srcPath);
    if (!items) {
        log(fn, QStringLiteral("....cannot list the source folder ") + srcPath);
        return false;
    }
    leaveOutWaitingPhotos(srcPath, *items);
    log(fn, QStringLiteral("....fileURLs has %1 = %2").arg(items->size()).arg(items->join(QStringLiteral(", "))));
    // Photos open in the reassign sheet stay until it lets them go.
    const auto sorted = ArrayExt::sortImageUrls(PhotosInUse::withoutHeld(*items, QStringLiteral("MoveRun")),
                                                ArrayExt::orderedAscending, ArrayExt::NSURLCreationDateKey);
    if (!sorted) {
        if (screen)
            screen->showSortFailure();
        return false;
    }
    if (!settings.splitByCamera())
        return photoPass(*sorted, destPath, settings, screen, destination).has_value();
    return cameraPasses(*sorted, destPath, settings, screen, destination);
}

// The run itself never changes the mode: whatever the user switched
// meanwhile stands, and writing the remembered value back would only
// undo that (or end a folder chooser's passing "off").
void noteHotFolderModeAtEnd(bool rememberedHotFolder)
{
    const QString fn = QStringLiteral("finishProcessxxx()");
    const bool now = hotFolderMode();
    if (now == rememberedHotFolder)
        log(fn, QStringLiteral("....RESTORING currentstate......"));
    else
        log(fn, QStringLiteral("....hot folder mode was switched during the run - keeping ") + QString::number(now));
}

} // namespace

Settings Settings::now()
{
    const UserDefaults& prefs = UserDefaults::standard();
    Settings settings;
    settings.hotFolderMode = ::hotFolderMode();
    settings.checkForMultiCameras = prefs.boolForKey(PrefKey::prefCheckForMultiCameras);
    settings.keepLastCardPhoto = prefs.boolForKey(PrefKey::prefKeepLastQRCodeFile) || settings.hotFolderMode;
    return settings;
}

void listingPass(const std::optional<QString>& srcPath, const std::optional<QString>& destPath, bool keepLastCardPhoto,
                 const std::shared_ptr<MoveRunScreen>& screen)
{
    Settings settings = Settings::now();
    settings.keepLastCardPhoto = keepLastCardPhoto;
    listingPass(srcPath, destPath, settings, screen);
}

void listingPass(const std::optional<QString>& srcPath, const std::optional<QString>& destPath,
                 const Settings& settings, const std::shared_ptr<MoveRunScreen>& screen)
{
    const QString fn = QStringLiteral("finishProcessxxx()");
    log(fn, QStringLiteral("....START...."));
    if (!srcPath) {
        log(fn, QStringLiteral("....srcpath does NOT exist??? ["));
        return;
    }
    if (!destPath) {
        log(fn, QStringLiteral("....destPath does NOT exist??? ["));
        return;
    }
    DestinationCheck destination(*destPath);
    const bool destinationPresent = destination.present();
    const std::optional<Failure> unwritable = makeDailyFolder(*destPath, destinationPresent);
    log(fn, QStringLiteral("....RETRIEVING currentstate......"));
    const bool rememberedHotFolder = settings.hotFolderMode;

    // No decode run renames in the folder while its photos move out.
    FolderLocks::Guard renames = FolderLocks::lockRenames(*srcPath);
    const bool passEnded = movePhotosOut(*srcPath, *destPath, settings, screen,
                                         destination, destinationPresent, unwritable);
    renames.release();

    noteHotFolderModeAtEnd(rememberedHotFolder);
    log(fn, QStringLiteral("....we are here2... almost done???"));

    // Nobody watches the sheet in hot-folder mode: a run that had nothing to
    // move closes it rather than leaving it up until someone clicks.
    if (!passEnded && rememberedHotFolder && screen) {
        log(fn, QStringLiteral("....nothing moved in hot-folder mode - closing the sheet"));
        screen->closeSheet();
    }
}

void runClaimed(const QString& srcPath, const std::optional<QString>& destPath, const Settings& settings,
                const std::shared_ptr<MoveRunScreen>& screen)
{
    if (screen) {
        screen->clearItemAndHideBar();
        screen->setProgressString(QStringLiteral("Validating Destination Folder at:\n[") + destPath.value_or(QString())
                                  + QStringLiteral("...]"));
        screen->setProgressString(QStringLiteral("Processing Files at:\n[") + srcPath + QStringLiteral("]"));
    }
    pause(TransferTimings::pauseBeforeListing);
    listingPass(srcPath, destPath, settings, screen);
}

namespace {

// The move, with the source folder claimed (main thread): the settings are
// taken now, the run works on `workingQueue`.
void startClaimed(const QString& srcPath, const std::optional<QString>& destPath,
                  const std::shared_ptr<MoveRunScreen>& screen, const DispatchQueuePtr& workingQueue,
                  const std::shared_ptr<FolderLocks::Guard>& claim)
{
    assertMainThread("MoveRun::startClaimed");
    // Quit waits for the move; the move stops after the photo in hand.
    auto run = std::make_shared<RunsUnderWay::Token>(RunsUnderWay::begin(QStringLiteral("the transfer of ") + srcPath));
    const Settings settings = Settings::now();
    workingQueue->async([srcPath, destPath, settings, screen, claim, run] {
        runClaimed(srcPath, destPath, settings, screen);
        claim->release();
        run->end();
    });
}

} // namespace

void start(const QString& srcPath, const std::optional<QString>& destPath, const std::shared_ptr<MoveRunScreen>& screen,
           const DispatchQueuePtr& workingQueue)
{
    assertMainThread("MoveRun::start");
    const QString fn = QStringLiteral("ibDoMainStuff()");
    auto claim = std::make_shared<FolderLocks::Guard>(FolderLocks::claimRun(srcPath));
    if (*claim) {
        startClaimed(srcPath, destPath, screen, workingQueue, claim);
        return;
    }
    log(fn, QStringLiteral("....a run is already moving photos out of ") + srcPath + QStringLiteral(" - waiting for it"));
    workingQueue->async([fn, srcPath, destPath, screen, workingQueue, claim] {
        *claim = FolderLocks::claimRun(srcPath);
        onMainQueue([fn, srcPath, destPath, screen, workingQueue, claim] {
            if (screen->isGone())
                return;
            if (*claim) {
                startClaimed(srcPath, destPath, screen, workingQueue, claim);
                return;
            }
            log(fn, QStringLiteral("....a run is already moving photos out of ") + srcPath);
            screen->setProgressString(QStringLiteral("Another transfer is already moving the photos of:\n[") + srcPath
                                      + QStringLiteral("]\nClick close to close..."));
            if (hotFolderMode())
                screen->closeSheet();
        });
    });
}

} // namespace MoveRun
