/*
 * Moves the photos of a source folder into a daily destination folder in creation-date order and
 * tallies what became of them. listingPass drives a run: it makes the destination if needed, locks
 * the source folder against renames, lists and sorts the photos and hands them to photoPass, once
 * for the whole folder or once per camera group. photoPass chooses for each photo between the
 * unassigned folder, the daily folder, the Trash and staying put, and summaryFor turns its Counts
 * into the closing text. The screen may be null throughout; the run then works without showing
 * anything.
 */
#include "transfer/MoveRun.h"

#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/PhotoOrdering.h"
#include "core/PhotosInUse.h"
#include "core/RunsUnderWay.h"
#include "core/ViewControllerExt.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/UserDefaults.h"
#include "transfer/CopyToMainFolderViewController.h"
#include "transfer/TransferTimings.h"
#include "utility/ZEPKIT_Dispatch.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cmath>

namespace {

// The run logs under the sheet's class name, so its lines appear together with those of the sheet
// that started it.
const QString kClass = QStringLiteral("CopyToMainFolderViewController");

void log(const QString& function, const QString& text)
{
    LogLine::house(kClass, function, text);
}

void pause(double seconds)
{
    // Zero or less means no pause; a negative value must not reach the cast to unsigned, where it
    // would become a huge wait. A value of 0.25 sleeps 250000 microseconds.
    if (seconds > 0)
        QThread::usleep(static_cast<unsigned long>(std::lround(seconds * 1e6)));
}

// The mode the user set, not a folder chooser's passing "off".
bool hotFolderMode()
{
    return UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode);
}

bool splitByCamera()
{
    // Hot-folder mode implies the split by camera even when the multi-camera preference is off.
    // Both settings are read afresh on each call.
    return UserDefaults::standard().boolForKey(PrefKey::prefCheckForMultiCameras) || hotFolderMode();
}

// Moves `path` to `target`, replacing a same-named file there in one step.
bool moveReplacing(const QString& path, const QString& target, const QString& function, const QString& doneLine)
{
    // Must be read before the replacement, after which the target exists either way. exists()
    // follows links and is false for a dangling one, hence the second test.
    const bool existed = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    QString error;
    if (!FileManager::replaceItem(path, target, &error)) {
        log(function, QStringLiteral("....File not saved:\n") + error);
        return false;
    }
    if (existed)
        log(function, QStringLiteral("....Existing file replaced."));
    log(function, QStringLiteral("....") + doneLine);
    return true;
}

// Sends a card photo to the Trash; removes it when the Trash refuses it.
void sendToTrash(const QString& path, MoveRun::Counts& counts)
{
    const QString fn = QStringLiteral("finishProcessxxx2(_:destPath:)");
    // One error string serves both attempts: the Trash's message is logged before removeItem can
    // overwrite it.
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
    // When both attempts fail no counter rises, so the card still counts as left over when the
    // pass is tallied.
    log(fn, QStringLiteral("....oops something went wrong with removeItemAtURL  ") + error);
}

} // namespace

namespace MoveRun {

bool isCardPhoto(const QString& path)
{
    // DecodeRun puts "-qrcode" after the camera name of a card photo, so the end of the base name
    // is what marks one. The match is case-sensitive.
    return FileNameGrammar::splitName(path).base.endsWith(QStringLiteral("-qrcode"));
}

PhotoKind kindOf(const QString& path)
{
    // The first match wins: a photo that passes as unknown or original is reported as such even if
    // its name also ends like a card's. photoPass tests in the same order.
    if (ViewControllerExt::checkIfIsUnknown(path))
        return PhotoKind::Unknown;
    if (ViewControllerExt{}.checkIfIsOriginal(path))
        return PhotoKind::Original;
    if (isCardPhoto(path))
        return PhotoKind::Card;
    return PhotoKind::Other;
}

std::optional<QStringList> listMovableItems(const QString& folder)
{
    const QString fn = QStringLiteral("finishProcessxxx()");
    QDir dir(folder);
    // A missing folder gives nullopt, while an existing folder with nothing to move gives an empty
    // list; listingPass treats the two differently.
    if (!dir.exists())
        return std::nullopt;
    // System makes Qt list dangling links and special files too, so that the tests below can log
    // them instead of their going unnoticed.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList out;
    for (const QFileInfo& info : entries) {
        if (info.fileName().startsWith(QLatin1Char('.')))
            continue;
        // Must come before isDir and isFile, which follow a link and would answer for its target.
        if (info.isSymLink()) {
            log(fn, QStringLiteral("....a link stays where it is: ") + info.absoluteFilePath());
            continue;
        }
        if (info.isDir())
            continue;
        if (!info.isFile()) {
            log(fn, QStringLiteral("....not a regular file, stays where it is: ") + info.absoluteFilePath());
            continue;
        }
        out << QDir::cleanPath(info.absoluteFilePath());
    }
    return out;
}

Summary summaryFor(const Counts& counts)
{
    // Card photos are counted as processed but never move to the daily folder, so they are taken
    // off. With 10 files, 2 of them left in place as originals, 8 are processed; if 2 of those are
    // cards, 6 are allowed, and 6 moved reads as finished while 5 reads as possible issues.
    const qsizetype allowed = counts.processed - counts.cardPhotos;
    const QString text = QStringLiteral("Moved %1 out of %2 Allowed Files.\nFolder has Total of %3 Files")
                             .arg(counts.moved)
                             .arg(allowed)
                             .arg(counts.total);
    // Tested first, because with nothing processed moved and allowed are both 0 and the next test
    // would announce a finished move.
    if (counts.processed < 1)
        return {QStringLiteral("Somehow NO Files to Move/Copy..."),
                QStringLiteral("Hmm - No Files to Move/Copy???\nFolder has Total of %1 Files").arg(counts.total)};
    if (counts.moved == allowed)
        return {QStringLiteral("Finished Moving ALL ReAssigned Files..."), text};
    return {QStringLiteral("Possible Issue(s) with Moving ReAssigned Files..."), text};
}

std::optional<Counts> photoPass(const QStringList& urls, const QString& destPath, bool keepLastCardPhoto,
                                const std::shared_ptr<MoveRunScreen>& screen)
{
    const QString fn = QStringLiteral("finishProcessxxx2(_:destPath:)");
    log(fn, QStringLiteral("...."));
    Counts counts;
    counts.total = urls.size();
    // Ascending creation date is what makes the last card met below the newest one. nullopt is
    // returned only when this sort fails; a pass cut short by Quit still returns its counts.
    const auto sorted = ArrayExt::sortImageUrls(urls, ArrayExt::orderedAscending, ArrayExt::NSURLCreationDateKey);
    if (!sorted)
        return std::nullopt;

    std::optional<QString> keptCard;
    qsizetype done = 0;
    for (const QString& path : *sorted) {
        // Asked before a photo is touched, so a stop falls between two photos. The break still
        // leads to the closing steps below.
        if (RunsUnderWay::stopRequested()) {
            // Quitting: the photo in hand is done, the rest stay where they are.
            const qsizetype left = sorted->size() - done;
            RunsUnderWay::noteLeftUndone(QStringLiteral("Quit stopped the transfer: %1 photo(s) were left in %2.")
                                             .arg(left)
                                             .arg(FileNameGrammar::splitName(path).folder));
            break;
        }
        const QString name = QFileInfo(path).fileName();
        const QString dailyTarget = destPath + QLatin1Char('/') + name;
        const std::optional<QString> unassignedFolder = ViewControllerExt::getDestinationPathForUnknown();
        const bool special = ViewControllerExt::checkIfIsUnknown(path) || ViewControllerExt{}.checkIfIsOriginal(path);
        // Matters only for unknown and original photos: 1 sends them to the unassigned folder, any
        // other value leaves them in the source folder.
        const qint64 method = UserDefaults::standard().integerForKey(PrefKey::prefMoveUnasignedPhotoMethodTag);

        bool dailyBranch = true;
        if (special) {
            if (method == 1 && unassignedFolder) {
                const QString target = *unassignedFolder + QLatin1Char('/') + name;
                log(fn, QStringLiteral("....Need to COPY to the UNASSIGNED destination: ") + target);
                // dailyBranch is cleared only on success. A photo that could not be moved here, or
                // has no unassigned folder to go to, falls through to the daily folder and is
                // counted as processed there.
                if (moveReplacing(path, target, fn, QStringLiteral("File saved."))) {
                    ++counts.unassigned;
                    dailyBranch = false;
                }
            } else if (method == 1) {
                log(fn, QStringLiteral("....UNASSIGNED Folder not found - will move to default destination folder...."));
            } else {
                log(fn, QStringLiteral("....Do Move Unknown Item is FALSE - so will file=") + name
                            + QStringLiteral(" will remain in source folder...."));
                dailyBranch = false;
            }
        }

        if (dailyBranch) {
            if (screen)
                screen->setProgressString(QStringLiteral("Copying TO:\n ") + dailyTarget);
            log(fn, QStringLiteral("....Need to COPY to destination: ") + dailyTarget);
            // Counted before the move is tried, so a failed move leaves moved below the allowed
            // number and the summary reports possible issues.
            ++counts.processed;
            if (isCardPhoto(path)) {
                ++counts.cardPhotos;
                if (!keepLastCardPhoto) {
                    sendToTrash(path, counts);
                } else {
                    // The newest card so far is held back, and the one held before it goes to the
                    // Trash. At the end the last card of this pass is still in the source folder;
                    // in a split by camera each group keeps its own.
                    if (keptCard)
                        sendToTrash(*keptCard, counts);
                    keptCard = path;
                }
            } else if (moveReplacing(path, dailyTarget, fn, QStringLiteral("File moved."))) {
                ++counts.moved;
            }
        }
        if (screen)
            screen->photoProgress(++done, sorted->size());
        pause(TransferTimings::pausePerPhoto);
    }

    // A split run may make several passes, and each would otherwise put up its own summary; the
    // sheet is closed instead.
    if (splitByCamera()) {
        LogLine::print(QStringLiteral("no need to show items copied if multi camera..."));
        if (screen)
            screen->closeSheet();
        return counts;
    }
    // The summary is worked out on the sheet's own queue, then shown on the main queue.
    CopyToMainFolderViewController::getWorkingQueue()->async([counts, screen] {
        LogLine::print(QStringLiteral("TotalMoved[%1]   ").arg(counts.moved));
        // With 10 files, 6 moved, 1 trashed and 2 unassigned, 10 - 9 leaves 1, which fits a kept
        // last card. This affects only the log.
        if (counts.total - (counts.moved + counts.trashed + counts.removed + counts.unassigned) == 1)
            LogLine::print(QStringLiteral("just one left - maybe pref to keep last qrcode file is enabled???"));
        // counts and screen are captured by value, so this may run after photoPass has returned.
        const Summary summary = summaryFor(counts);
        if (screen)
            screen->showSummary(summary.title, summary.text);
    });
    return counts;
}

void listingPass(const std::optional<QString>& srcPath, const std::optional<QString>& destPath, bool keepLastCardPhoto,
                 const std::shared_ptr<MoveRunScreen>& screen)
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
    if (!FileManager::fileExists(*destPath)) {
        log(fn, QStringLiteral("....destPath does NOT exist??? [") + *destPath + QStringLiteral("]"));
        QString error;
        // A failure is only logged and the run goes on; each photo's own move then shows whether
        // it can succeed.
        if (FileManager::createDirectory(*destPath, true, &error))
            log(fn, QStringLiteral("....cool created!!!!"));
        else
            log(fn, QStringLiteral("....oops somethign went wrong ") + error);
    }
    log(fn, QStringLiteral("....we are here..."));

    // Read once on the main queue before the listing, so the choice of path below and the closing
    // step at the end rest on the same value even if the user switches the mode meanwhile.
    bool rememberedHotFolder = false;
    ZEPKIT_Dispatch::performSyncOnMainQueue([&] {
        log(fn, QStringLiteral("....RETRIEVING currentstate......"));
        rememberedHotFolder = hotFolderMode();
    });

    // Becomes true once a pass returns counts, even if it moved nothing. It stays false when the
    // listing or sorting fails or when no camera group qualifies, for instance with an empty
    // folder in hot-folder mode.
    bool passEnded = false;
    // No decode run renames in the folder while its photos move out.
    FolderLocks::Guard renames = FolderLocks::lockRenames(*srcPath);
    if (const auto items = listMovableItems(*srcPath)) {
        log(fn, QStringLiteral("....fileURLs has %1 = %2").arg(items->size()).arg(items->join(QStringLiteral(", "))));
        // Photos open in the reassign sheet stay until it lets them go.
        const auto sorted = ArrayExt::sortImageUrls(PhotosInUse::withoutHeld(*items, QStringLiteral("MoveRun")),
                                                    ArrayExt::orderedAscending, ArrayExt::NSURLCreationDateKey);
        if (!sorted) {
            if (screen)
                screen->showSortFailure();
        } else if (!UserDefaults::standard().boolForKey(PrefKey::prefCheckForMultiCameras) && !rememberedHotFolder) {
            passEnded = photoPass(*sorted, *destPath, keepLastCardPhoto, screen).has_value();
        } else {
            // One pass per camera, and only for keys beginning with "nikon" or "canon"; photos of
            // other cameras are logged and left in the source folder.
            const auto groups = ArrayExt::doCreateDictionaryOfCameraImages(*sorted);
            for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
                if (!StringExt::hasPrefixInArray(it.key(), {QStringLiteral("nikon"), QStringLiteral("canon")})) {
                    log(fn, QStringLiteral("....photos of camera ") + it.key() + QStringLiteral(" stay in the source folder"));
                    continue;
                }
                if (photoPass(it.value(), *destPath, keepLastCardPhoto, screen))
                    passEnded = true;
            }
        }
    } else {
        log(fn, QStringLiteral("....cannot list the source folder ") + *srcPath);
    }

    // Released before the wait on the main queue below: if the main thread were itself waiting for
    // this lock, holding it here would leave both stuck.
    renames.release();

    ZEPKIT_Dispatch::performSyncOnMainQueue([&] {
        // The run itself never changes the mode: whatever the user switched
        // meanwhile stands, and writing the remembered value back would only
        // undo that (or end a folder chooser's passing "off").
        const bool now = hotFolderMode();
        if (now == rememberedHotFolder)
            log(fn, QStringLiteral("....RESTORING currentstate......"));
        else
            log(fn, QStringLiteral("....hot folder mode was switched during the run - keeping ") + QString::number(now));
    });
    log(fn, QStringLiteral("....we are here2... almost done???"));

    // Nobody watches the sheet in hot-folder mode: a run that had nothing to
    // move closes it rather than leaving it up until someone clicks.
    if (!passEnded && rememberedHotFolder && screen) {
        log(fn, QStringLiteral("....nothing moved in hot-folder mode - closing the sheet"));
        screen->closeSheet();
    }
}

} // namespace MoveRun
