#include "intake/CardCopyEngine.h"

#include "core/Constants.h"
#include "core/DestinationPaths.h"
#include "core/FileSystemHelpers.h"
#include "core/RunsUnderWay.h"
#include "intake/CardCopyToTemporary.h"
#include "intake/CardHandOn.h"
#include "intake/CardImportChecks.h"
#include "intake/CardImportFinish.h"
#include "intake/CardImportScreen.h"
#include "intake/CardPhotoList.h"
#include "intake/CardWaitingPhotos.h"
#include "platform/FileManager.h"
#include "platform/FolderWalk.h"
#include "platform/LogLine.h"
#include "platform/UserDefaults.h"
#include "platform/WorkspaceVolumes.h"

#include <QThread>

namespace {

// The card import's name in the registry of runs that quitting waits for:
// the temporary folder serves one import at a time.
const QString kCardImportRun = QStringLiteral("the card import");

// The import was refused a registration: the application quits, or another
// import runs.
void refuseSecondImport(const QString& folder, const cardimport::Screen& screen)
{
    // The temporary folder serves one import at a time: a second card
    // mounted (or a folder chosen) meanwhile is not imported.
    if (RunsUnderWay::stopRequested()) {
        cardimport::logStep(cardimport::kImportRunName, QStringLiteral(".... the application is quitting; ignoring ") + folder);
        screen.stopped(QStringLiteral("The application is quitting."));
        return;
    }
    cardimport::logStep(cardimport::kImportRunName, QStringLiteral(".... another import is running; ignoring ") + folder);
    screen.stopped(QStringLiteral("Another card import is running."));
}

void logCardCopied(const QStringList& accepted, const cardimport::Screen& screen)
{
    for (const QString& url : accepted)
        LogLine::write(QStringLiteral("url = ") + url);
    cardimport::logStep(cardimport::kImportRunName, QStringLiteral(" -> Done Copying from Card...."));
    screen.status(QStringLiteral("Done - Copying Files from Card..."));
    LogLine::write(QStringLiteral("self.fStatusString= Done - Copying Files from Card..."));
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
    cardimport::logStep(QStringLiteral("processNewCard"), QStringLiteral(".... NSURL = ") + folder);
    return importCard(folder, cardToEject, delegate);
}

std::optional<QStringList> CardCopyEngine::importCard(const QString& folder,
                                                      const std::optional<QString>& cardToEject,
                                                      const Delegate& delegate)
{
    using namespace cardimport;
    const QString fn = QStringLiteral("processNewCard2");
    logStep(fn, QStringLiteral(".... NSURL = ") + folder);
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
    if (!copyCardToTemporary(*items, folders->card, temporary, progress, screen, copied))
        return std::nullopt;
    logCardCopied(accepted, screen);

    const bool hotFolderMode = UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode);
    OnwardCopy onward;
    handOnToWorkingFolder(hotFolderMode, temporary, copied, tmpInfo, deferred, screen, onward);
    const bool safe = writePhotosToDisk(deferred, copied.size(), temporary, onward);
    const bool ejectRequested = ejectCard(cardToEject, safe, &notes);
    screen.status(QStringLiteral("Done - Copying Files from Card..."));
    LogLine::write(QStringLiteral("self.fStatusString= Done - Copying Files from Card..."));
    // The pause lets the system settle after an eject; without one there is nothing to wait for.
    if (ejectRequested)
        QThread::usleep(static_cast<unsigned long>(kEjectPauseSeconds * 1e6));

    reportImportOutcome(onward.failures, notes, screen);
    closeAndReload(screen, hotFolderMode);
    logStep(fn, QStringLiteral(" -> DONE DONE...."));
    return hotFolderMode ? onward.handedOn : accepted;
}

bool CardCopyEngine::removeFolderAtPath(const std::optional<QString>& path)
{
    using cardimport::logStep;
    const QString fn = QStringLiteral("removeFolderAtPath");
    logStep(fn, QStringLiteral(".... path = ") + path.value_or(QStringLiteral("(null)")));
    if (!path) {
        logStep(fn, QStringLiteral(".... path IS NIL...returning false..."));
        return false;
    }
    bool isFolder = false;
    if (!FileManager::fileExists(*path, &isFolder) || !isFolder)
        return false;
    QString reason;
    if (!URLExt::isClearableFolder(*path, &reason)) {
        logStep(fn, QStringLiteral(".... REFUSED to clear ") + reason);
        return false;
    }
    // A folder given through a link: its target is emptied, never anything its items link to.
    const QString folder = cardimport::resolved(*path);
    // Nothing can leave a read-only file system: do not try item by item.
    if (const auto info = Workspace::fileSystemInfo(folder); info && !info->isWritable) {
        logStep(fn, QStringLiteral(".... the folder is on a read-only file system"));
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
