// The photo commands of the main window (finish, delete, revert, decode, card
// codes) and the recoding of photos dropped onto a section.
#include "browser/ViewController.h"

#include "core/AlertService.h"
#include "core/PreferencesViewControllerServices.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/LogOwners.h"
#include "core/OperatorFixes.h"
#include "core/WindowRequests.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Fixes the log owner, so the lines of this part are filed under the view controller whichever
// thread writes them. Callers pass the function name as text, because several of the lines are
// written from lambdas that run later.
void logEntry(const char* function, const QString& text = QStringLiteral("...."))
{
    LogLine::writeFor(LogOwner::viewController, QString::fromUtf8(function), text);
}

// Gives the run-time class and the object name, as in "QPushButton(name)". An object without a
// name gives empty brackets, and no sender at all gives "nil".
QString describe(QObject* sender)
{
    if (!sender)
        return QStringLiteral("nil");
    return QString::fromUtf8(sender->metaObject()->className()) + QLatin1Char('(') + sender->objectName()
           + QLatin1Char(')');
}

// Guards the stored quit command; hold it for as long as the reference from quitCommandSlot() is
// in use.
std::mutex gQuitCommandMutex;
std::function<void()>& quitCommandSlot()
{
    // A function-local static is built on the first call, so the slot can be used at any point of
    // start-up.
    static std::function<void()> quit;
    return quit;
}

// Returns a copy made under the lock. The caller then runs the command with the mutex free, so a
// quit command that itself calls setQuitCommand() does not block on it.
std::function<void()> quitCommand()
{
    std::lock_guard lock(gQuitCommandMutex);
    return quitCommandSlot();
}

// Keeps "no list" apart from "an empty list" in a request: a null pointer becomes an invalid
// QVariant, while a list of no photos stays a list.
QVariant listOrNull(const std::shared_ptr<const QStringList>& list)
{
    return list ? QVariant(*list) : QVariant();
}

// The mode the user set, not a folder chooser's passing "off".
bool hotFolderModeOn()
{
    return UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode);
}

// Reverts each photo of the list with the receiver's original test and part
// count, holding the rename lock of each photo's folder while it renames.
QStringList revertList(const ViewControllerExt& receiver, const QStringList& urls)
{
    QStringList result;
    result.reserve(urls.size());
    // The folder the guard was last taken for. Photos A/1, A/2 and B/3 take the lock of A once,
    // keep it for A/2, then change to B, so a list from one folder is reverted under a single
    // hold.
    QString lockedFolder;
    FolderLocks::Guard guard;
    for (const QString& url : urls) {
        const QString path = FileNameGrammar::pathFromPathOrUrl(url);
        const QString folder = QFileInfo(path).absolutePath();
        if (!guard || folder != lockedFolder) {
            // The old folder is let go before the next one is asked for. Holding both would let
            // two runs that go through the same folders in opposite order wait for each other.
            guard.release();
            guard = FolderLocks::lockRenames(folder);
            lockedFolder = folder;
        }
        const std::optional<QString> reverted = receiver.revertItemToOriginal(path);
        // A photo that was not renamed keeps its entry exactly as it was given, URL or path. The
        // result therefore has the same length and order as the input, and callers can match the
        // two by index.
        result << (reverted ? *reverted : url);
    }
    return result;
}

// The function name the drop's log lines carry.
constexpr const char* cAcceptDrop = "collectionView(_:acceptDrop:indexPath:dropOperation:)";

// Only photos of the folder on screen, as listed, and real files take a drop.
bool isListedPhotoOfFolder(const QString& path, const QString& onScreen,
                           const std::shared_ptr<const QStringList>& listed)
{
    // All the tests must hold. The parent folder is resolved before it is compared, so a link to
    // the folder on screen still matches, and a folder that cannot be resolved gives none, which
    // equals no path. The list is searched for the exact spelling of the path, and without a
    // loaded list no photo passes.
    return FileManager::itemKind(path) == FileManager::ItemKind::File
           && FileManager::canonicalPath(QFileInfo(path).absolutePath()) == onScreen && listed && listed->contains(path);
}

} // namespace

// ---------------------------------------------------------------------------
// Finish

void ViewController::finishProcessAction(QObject* sender)
{
    logEntry("finishProcessAction(_:)", QStringLiteral("....AAAAAAAAAA with sender = ") + describe(sender)
                                            + QStringLiteral("..."));
    const std::optional<QString> destPath = formPathToImageInsideMainImagesFolder(QString());
    // The operator's finish moves the folder on screen (the unattended
    // chain's transfers are the source folder coordinator's).
    std::optional<QString> srcPath;
    // An empty folder path counts as not set and leads to the alert below, instead of being handed
    // on as a path.
    if (!pathtophotos.isEmpty())
        srcPath = pathtophotos;

    if (!srcPath || !destPath || destPath->isEmpty()) {
        logEntry("finishProcessAction(_:)",
                 QStringLiteral("....Please check srcPath and destPath - something is missing or not set???? ")
                     + QStringLiteral("srcPath = ") + srcPath.value_or(QString()) + QStringLiteral(" destPath = ")
                     + destPath.value_or(QString()));
        showMissingFoldersAlert(srcPath.value_or(QString()), destPath.value_or(QString()));
        return;
    }
    bool isDirectory = false;
    // A folder that is set but is not there now ends the command with a log line only; the alert
    // above is for paths that are missing from the settings.
    if (!FileManager::fileExists(*srcPath, &isDirectory)) {
        logEntry("finishProcessAction(_:)", QStringLiteral("....no source folder at ") + *srcPath);
        return;
    }
    // One moving run per folder. While a transfer sheet is open (or requests
    // wait for one) this finish waits its turn behind them; otherwise a run
    // that still holds the folder means it starts nothing.
    if (FolderLocks::Guard probe = FolderLocks::claimRun(*srcPath); !probe && !isTransferSheetBusy()) {
        logEntry("finishProcessAction(_:)", QStringLiteral("....a transfer is already running on ") + *srcPath
                                                + QStringLiteral(" - no second run"));
        return;
    }

    // The claim above was only a probe: its guard ended with the if statement, so the folder is
    // free again for the run that this request starts. Keeping it would make that run find its own
    // folder taken.
    TransferRequest info;
    info.srcPath = *srcPath;
    info.destPath = *destPath;
    // The feed may run much later, after other sheets have gone, so it holds a guarded pointer to
    // the view and its own copy of the two paths. A change of folder on screen in the meantime
    // does not redirect the transfer.
    const QPointer<ViewController> self(this);
    // This text is what identical waiting requests are recognised by. It holds both paths, so
    // pressing Finish twice for one folder waits once, while a finish of another folder gets its
    // own place in the queue.
    presentTransferSheetFor(CommandName::mycopytomainfolder + QLatin1Char(' ') + *srcPath + QStringLiteral(" -> ")
                                + *destPath,
                            [self, info](const QString& token) {
                                // The captured request is const inside the lambda, so a copy takes
                                // the token, which is known only once the sheet is up.
                                TransferRequest request = info;
                                request.sheetToken = token;
                                const QVariantMap forSheet = request.toUserInfo();
                                onMainQueueAfter(BrowserTimings::transferRequestDelay, self, [forSheet] {
                                    NotificationCenter::defaultCenter().post(CommandName::mycopytomainfolder, forSheet);
                                });
                            });
}

void ViewController::showMissingFoldersAlert(const QString& srcPath, const QString& destPath)
{
    AlertRequest alert;
    alert.style = AlertStyle::Critical;
    alert.messageText = QStringLiteral("OOPS - Missing Folders?");
    alert.informativeText = QStringLiteral("\nOne or more folder is missing or not set?\nPlease Check These Folders:\n\nsrcPath = ")
                            + srcPath + QStringLiteral("\n\ndestPath = ") + destPath + QStringLiteral("\n\n\n");
    // The order of the buttons fixes the answers: "OK" is the first button return and "Open
    // Prefs..." the second. Swapping them here means swapping the tests below.
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Open Prefs...")};
    // The answer handler captures nothing from the view, so it works even when the window has gone
    // by the time the operator answers.
    AlertService::post(alert, [](int answer) {
        if (answer == kAlertSecondButtonReturn) {
            LogLine::write(QStringLiteral("NSAlertSecondButtonReturn"));
            NotificationCenter::defaultCenter().post(CommandName::myOpenPrefId,
                                                     CommandRequest{QStringLiteral("openpref")}.toUserInfo());
        } else if (answer == kAlertFirstButtonReturn) {
            LogLine::write(QStringLiteral("NSAlertFirstButtonReturn"));
        }
    });
}

// Replaces the command for the whole process, for every view. Passing an empty function brings
// back the plain end of the event loop in cancelProcess().
void ViewController::setQuitCommand(std::function<void()> quit)
{
    std::lock_guard lock(gQuitCommandMutex);
    quitCommandSlot() = std::move(quit);
}

void ViewController::cancelProcess(QObject* sender)
{
    logEntry("cancelProcess(_:)", QStringLiteral(".... with sender = ") + describe(sender) + QStringLiteral("..."));
    if (const std::function<void()> quit = quitCommand())
        quit();
    else
        QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// Delete

void ViewController::deleteSelected(QObject* sender)
{
    // Only gathers the marked photos and asks; deleteURLS() does the work after a "yes". Nothing
    // on disk changes in this method.
    logEntry("delete(_:)", QStringLiteral(".... with sender = ") + describe(sender) + QStringLiteral("..."));
    LogLine::write(QStringLiteral("DELETE DELETE"));
    if (!collectionView)
        return;
    QList<IndexPath> selected(collectionView->selectionIndexPaths().begin(), collectionView->selectionIndexPaths().end());
    if (selected.isEmpty()) {
        if (beep)
            beep();
        AlertRequest alert;
        alert.style = AlertStyle::Warning;
        alert.messageText = QStringLiteral("OOPs - Nothing To Delete");
        alert.informativeText = QStringLiteral("You must mark one or more image(s) to be deleted.");
        alert.buttons = {QStringLiteral("OK")};
        AlertService::post(alert);
        return;
    }
    // The selection is a set without an order of its own; sorting makes the log and the deletion
    // follow the order of the grid.
    std::sort(selected.begin(), selected.end());
    QStringList urls;
    QList<IndexPath> paths;
    for (const IndexPath& p : std::as_const(selected)) {
        const std::optional<PhotoEntry> photo = imageDirectoryLoader.imageFileForIndexPath(p);
        // An index path whose photo is no longer in the model is skipped in both lists, so urls
        // and paths stay the same length and match by index.
        if (!photo)
            continue;
        LogLine::write(QStringLiteral("url to DELETE is: ") + photo->fileurl);
        urls << photo->fileurl;
        paths << p;
    }
    // Something was selected but none of it is in the model any more. This gives only a beep, as
    // the "nothing marked" text would be wrong here.
    if (urls.isEmpty()) {
        if (beep)
            beep();
        return;
    }
    AlertRequest alert;
    alert.style = AlertStyle::Warning;
    alert.messageText = QStringLiteral("DELETE All the Marked Photos?");
    alert.informativeText = QStringLiteral("There are ") + QString::number(urls.size()) + QStringLiteral(" items marked");
    // Doing nothing is the first button, and the handler deletes on the second button's answer
    // alone. Any other answer leaves the photos where they are.
    alert.buttons = {QStringLiteral("NO - Do Nothing"), QStringLiteral("YES DELETE")};
    // What was marked: while the question waits, a hot-folder pass or a
    // rename may put another photo under a marked name.
    QList<std::optional<FileManager::FileIdentity>> marked;
    // One identity for each URL, at the same index. A file that cannot be identified now gives an
    // empty entry, which deleteURLS() later treats as changed and leaves alone.
    for (const QString& url : std::as_const(urls))
        marked << FileManager::fileIdentity(FileNameGrammar::pathFromPathOrUrl(url));
    QPointer<ViewController> self(this);
    AlertService::post(alert, [self, urls, paths, marked](int answer) {
        if (answer == kAlertSecondButtonReturn) {
            LogLine::write(QStringLiteral("NSAlertSecondButtonReturn"));
            // The deletion is a main-queue step of its own and works on the lists captured when
            // the question was asked, so a selection changed since then has no effect on it.
            onMainQueue(self, [self, urls, paths, marked] {
                self->deleteURLS(urls, paths, marked);
            });
        } else {
            LogLine::write(QStringLiteral("NSAlertFirstButtonReturn"));
        }
    });
}

void ViewController::deleteURLS(const QStringList& urls, const QList<IndexPath>&,
                                const QList<std::optional<FileManager::FileIdentity>>& marked)
{
    logEntry("deleteURLS(_:indexPaths:)");
    // Two separate results: gone counts files that left the folder and decides on the refresh,
    // changed notes a refused file and decides on the beep. With three photos, one trashed, one
    // removed directly and one replaced since marking, gone is 2 and changed is true: one beep and
    // one refresh.
    int gone = 0;
    bool changed = false;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        const QString path = FileNameGrammar::pathFromPathOrUrl(urls.at(i));
        // A call without identities checks nothing and deletes by name alone, since the default
        // list is empty.
        if (i < marked.size()) {
            // Only the file that was marked goes.
            const auto now = FileManager::fileIdentity(path);
            // A missing identity on either side counts as a different file. If another photo has
            // been moved to the marked name meanwhile, its identity differs and it stays. The
            // emptiness tests must come first, as both values are dereferenced after them.
            if (!marked.at(i) || !now || !now->sameFileAs(*marked.at(i))) {
                LogLine::write(QStringLiteral("deleteURLS - NOT deleted, the photo changed since it was marked: ")
                               + path);
                changed = true;
                continue;
            }
        }
        QString error;
        if (FileManager::trashItem(path, nullptr, &error)) {
            ++gone;
            continue;
        }
        // Trashing can fail where a plain removal works. From here on the file cannot be brought
        // back from the Trash, which is why the identity test has to come before both attempts.
        LogLine::write(QStringLiteral("deleteURLS - oops something went wrong ") + error);
        QString removeError;
        if (FileManager::removeItem(path, &removeError)) {
            ++gone;
            LogLine::write(QStringLiteral("deleteURLS - ok had to use removeItemAtURL instead of trashItemAtURL..."));
        } else {
            LogLine::write(QStringLiteral("oops something went wrong with removeItemAtURL  ") + removeError);
        }
    }
    // One beep for the whole run, however many photos were left.
    if (changed && beep)
        beep();
    // The grid shows what is left whenever a file went away, to the Trash or not.
    if (gone > 0) {
        QPointer<ViewController> self(this);
        onMainQueue(self, [self] {
            self->refreshAllSections();
        });
    }
}

// ---------------------------------------------------------------------------
// Card codes and decoding

void ViewController::doDontTouchAction(QObject* sender)
{
    logEntry("doDontTouchAction(_:)", QStringLiteral(".... with sender = ") + describe(sender) + QStringLiteral("..."));
    // Hands on no sender, so the log line of the called method reads "nil"; the real sender is in
    // the line above.
    doAutoDecodeQRAction3(nullptr);
}

void ViewController::doAutoDecodeQRAction3(QObject* sender)
{
    // Decodes the photos under the names they have now. Unlike doAutoDecodeQRAction() it reverts
    // nothing first, so it asks no question in hot-folder mode.
    logEntry("doAutoDecodeQRAction3(_:)", QStringLiteral(".... with sender = ") + describe(sender) + QStringLiteral("..."));
    QPointer<ViewController> self(this);
    onMainQueue(self, [self] {
        // The folder's list as it is when the sheet opens, after any run it waited for.
        self->presentTransferSheetFor(CommandName::doqrtest3 + QStringLiteral(" of the folder on screen"),
                                      [self](const QString& token) {
            // The view may have gone while the request waited, and then the list is null.
            // Otherwise the shared pointer keeps the list alive for the job on the working queue,
            // even if the grid is reloaded before that job runs.
            const std::shared_ptr<const QStringList> list
                = self ? self->imageDirectoryLoader.fSortedUrls() : std::shared_ptr<const QStringList>();
            ViewController::getWorkingQueue()->async([list, token] {
                // The wait takes place on the working queue, so the window stays usable. The queue
                // is serial, so jobs behind this one wait as well.
                std::this_thread::sleep_for(std::chrono::duration<double>(BrowserTimings::decodeRequestDelay));
                NotificationCenter::defaultCenter().post(
                    CommandName::doqrtest3,
                    PhotoListRequest{QStringLiteral("dosomething"), listOrNull(list), token}.toUserInfo());
            });
        });
    });
}

void ViewController::doAutoDecodeQRAction(QObject* sender)
{
    logEntry("doAutoDecodeQRAction(_:)", QStringLiteral(".... with sender = ") + describe(sender) + QStringLiteral("..."));
    QPointer<ViewController> self(this);
    // The mode is read inside the main-queue step, so it is the one in force when the command
    // really starts. With the mode off the run starts without a question.
    onMainQueue(self, [self] {
        if (!hotFolderModeOn()) {
            self->doAutoDecodeQRActionACTUAL();
            return;
        }
        AlertRequest alert;
        alert.style = AlertStyle::Critical;
        alert.messageText = QStringLiteral("WARNING - HOT FOLDER MODE ENABLED");
        alert.informativeText = QStringLiteral("You are currently in the Hot Folder Mode!\n\nPlease make sure you want to "
                                               "revert to original and re-code all photos ???" "!!!\n\n");
        alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("Revert and Re-Decode")};
        LogLine::write(QStringLiteral("printing from main queue"));
        AlertService::post(alert, [self](int answer) {
            if (answer == kAlertSecondButtonReturn) {
                LogLine::write(QStringLiteral("NSAlertSecondButtonReturn - ok to revert to original and re-decode..."));
                // The question can stay open for long, so the view is tested before it is used.
                if (self)
                    self->doAutoDecodeQRActionACTUAL();
            } else {
                LogLine::write(QStringLiteral("NSAlertFirstButtonReturn"));
            }
        });
    });
}

void ViewController::doAutoDecodeQRActionACTUAL()
{
    logEntry("doAutoDecodeQRActionACTUAL()", QStringLiteral("....."));
    // Without this setting the run ends before any photo is touched. The test must stay ahead of
    // the revert, or the photos would lose their codes with no decoding to follow.
    if (!UserDefaults::standard().boolForKey(PrefKey::prefCanSupportVisionFramework)) {
        logEntry("doAutoDecodeQRActionACTUAL()", QStringLiteral(".... Vision.framework NOT Supported..."));
        if (beep)
            beep();
        return;
    }
    QPointer<ViewController> self(this);
    // Behind whatever the working queue holds (a hot-folder pass, a move run).
    getWorkingQueue()->async([self] {
        // The run changes queue three times: the working queue first, to let earlier jobs finish,
        // then the main queue, because a sheet can only be shown there, then the working queue
        // again for the renaming. Opening the sheet directly would show it while an earlier job is
        // still busy.
        onMainQueue(self, [self] {
            self->presentTransferSheetFor(CommandName::doqrtest + QStringLiteral(" of the folder on screen"),
                                          [self](const QString& token) {
                // The photos are those in the folder when the run starts, not
                // the grid's list: after a card load the grid may not have
                // been reloaded yet.
                const QString folder = self ? self->pathtophotos : QString();
                // The folder was copied on the main thread when the sheet opened, so the job does
                // not read the view's member from another thread, and choosing another folder
                // during the delay does not change which photos are reverted.
                getWorkingQueue()->asyncAfter(BrowserTimings::decodeRequestDelay, [self, folder, token] {
                    // No folder gives no list, which is different from a folder without photos.
                    // The size logged below is 0 in both cases.
                    const std::optional<QStringList> list = folder.isEmpty()
                                                                ? std::nullopt
                                                                : ImageDirectoryLoader::sortedPhotosOfFolder(folder);
                    LogLine::writeFor(LogOwner::viewController, "doAutoDecodeQRActionACTUAL()",
                                   QStringLiteral(".... %1 photo(s) in ").arg(list ? list->size() : 0) + folder);
                    QVariant reverted;
                    // The revert runs on a fresh ViewControllerExt and not on the view, which may
                    // be destroyed while this job works. Its result is what gets posted, because
                    // the old names no longer exist after the renaming.
                    if (list)
                        reverted = revertList(ViewControllerExt{}, *list);
                    // The grid still shows the names from before the revert, so a reload is queued
                    // before the decode request goes out.
                    onMainQueue(self, [self] {
                        self->refreshAllSections();
                    });
                    // Posted even when there was no list; reverted is then an invalid QVariant,
                    // and the token still ties the request to the open sheet.
                    NotificationCenter::defaultCenter().post(
                        CommandName::doqrtest,
                        PhotoListRequest{QStringLiteral("dosomething"), reverted, token}.toUserInfo());
                });
            });
        });
    });
}

// ---------------------------------------------------------------------------
// Revert

std::optional<QStringList> ViewController::doRevertToOriginalProcess(const std::optional<QStringList>& urls)
{
    logEntry("doRevertToOriginalProcess(_:)", QStringLiteral("......."));
    // None in gives none out, while an empty list gives an empty list, so a caller can tell the
    // two apart.
    if (!urls) {
        logEntry("doRevertToOriginalProcess(_:)", QStringLiteral(".... passed NIL urls array..."));
        return std::nullopt;
    }
    // Runs on the calling thread and takes the rename locks there; a caller on the main thread
    // would hold up the window while another run has the folder.
    return revertList(*this, *urls);
}

void ViewController::doRevertToOriginalAction(QObject* sender)
{
    // The sender is turned into text at once. The pointer itself is not kept, because the object
    // may be gone when the later steps write the log.
    const QString senderText = describe(sender);
    QPointer<ViewController> self(this);
    onMainQueue(self, [self, senderText] {
        if (!hotFolderModeOn()) {
            // True makes the job write the entry line with the sender. The confirmed route below
            // passes false, as the alert's answer has already been logged there.
            self->runRevertOnWorkingQueue(true, senderText);
            return;
        }
        AlertRequest alert;
        alert.style = AlertStyle::Critical;
        alert.messageText = QStringLiteral("WARNING - HOT FOLDER MODE ENABLED");
        alert.informativeText = QStringLiteral(
            "You are currently in the Hot Folder Mode!\n\nPlease make sure you want to revert back to originals!!!\n\n");
        alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("Revert To Originals")};
        AlertService::post(alert, [self, senderText](int answer) {
            if (answer == kAlertSecondButtonReturn) {
                LogLine::write(QStringLiteral("NSAlertSecondButtonReturn - ok to revert to original..."));
                if (self)
                    self->runRevertOnWorkingQueue(false, senderText);
            } else {
                LogLine::write(QStringLiteral("NSAlertFirstButtonReturn"));
            }
        });
    });
}

void ViewController::runRevertOnWorkingQueue(bool logTheEntry, const QString& senderText)
{
    QPointer<ViewController> self(this);
    // The list is taken from the model before the job is queued, so the job never reaches into the
    // loader from the working queue. These are the photos the grid knew at that moment, unlike the
    // decode run, which lists the folder anew.
    const std::shared_ptr<const QStringList> list = imageDirectoryLoader.fSortedUrls();
    getWorkingQueue()->async([self, list, logTheEntry, senderText] {
        if (logTheEntry)
            logEntry("doRevertToOriginalAction(_:)",
                     QStringLiteral(".... with sender = ") + senderText + QStringLiteral("..."));
        // The new names are not needed here: the refresh below reads them from the folder. Without
        // a list nothing is renamed, but the refresh still follows.
        if (list)
            revertList(ViewControllerExt{}, *list);
        onMainQueue(self, [self] {
            self->refreshAllSections();
        });
    });
}

// ---------------------------------------------------------------------------
// Drag and drop

bool ViewController::canDragItems(PhotoGridView&, const QSet<IndexPath>&)
{
    // Every photo can be picked up, in hot-folder mode too; the limits are applied where it is
    // dropped.
    return true;
}

std::optional<QString> ViewController::pasteboardPathForItem(PhotoGridView&, const IndexPath& indexPath)
{
    LogLine::write(QStringLiteral(" pasteboardWriterForItemAt  "));
    if (const std::optional<PhotoEntry> photo = imageDirectoryLoader.imageFileForIndexPath(indexPath)) {
        LogLine::write(QStringLiteral(" returning ") + photo->fileurl);
        return photo->fileurl;
    }
    // The item has left the model since the grid drew it; returning none gives the drag no path
    // for it.
    LogLine::write(QStringLiteral(" pasteboardWriterForItemAt NIL ITEM??????? "));
    return std::nullopt;
}

bool ViewController::validateDrop(PhotoGridView&, const QStringList&, const IndexPath& indexPath)
{
    // Looks at the target section only. The dropped paths, hot-folder mode and the rename lock are
    // left to acceptDrop(), so a drop shown as possible here can still be refused there.
    LogLine::write(QStringLiteral("insdide validateDrop"));
    // Only a section with a code of its own takes a drop; the single section
    // of single-section mode has none.
    if (imageDirectoryLoader.singleSectionMode())
        return false;
    return imageDirectoryLoader.barcodeidForSection(indexPath.section).has_value();
}

QString ViewController::canonicalFolderOnScreen() const
{
    // If the folder cannot be resolved, the cleaned path stands in, so "/a/../b/" becomes "/b".
    // The result is compared with the resolved parent folder of each dropped photo.
    return FileManager::canonicalPath(pathtophotos).value_or(QDir::cleanPath(pathtophotos));
}

bool ViewController::acceptDrop(PhotoGridView&, const QStringList& paths, const IndexPath& indexPath)
{
    // The checks go from cheap to binding: mode, then section code, then the lock, and only then
    // is a file renamed. Each return of false therefore leaves the photos as they were.
    logDropPosition(indexPath);
    if (refuseDropInHotFolderMode())
        return false;
    logDroppedPaths(paths, indexPath);

    const std::optional<SectionCode> code = codeForDropSection(indexPath.section);
    if (!code)
        return false;
    LogLine::write(QStringLiteral("NEED TO RENAME these files with barcodeid[") + code->code + QStringLiteral("]"));

    // Another run renaming in this folder (a decode, a hot-folder pass) keeps
    // its folder; the drop waits for nobody on the main thread.
    FolderLocks::Guard lock = FolderLocks::tryLockRenames(pathtophotos);
    // A failed try gives an empty guard. Waiting here instead would freeze the window for as long
    // as the other run renames.
    if (!lock) {
        logEntry(cAcceptDrop,
                 QStringLiteral(".... photos of this folder are being renamed now - try the drop again later"));
        if (beep)
            beep();
        return false;
    }

    const QString onScreen = canonicalFolderOnScreen();
    // The list stays as it was before the drop while the loop renames files. A path given twice is
    // dropped at its second turn if the first one renamed it, because no file has the old name any
    // more.
    const std::shared_ptr<const QStringList> listed = imageDirectoryLoader.fSortedUrls();
    for (const QString& dropped : paths) {
        const QString path = FileNameGrammar::pathFromPathOrUrl(dropped);
        if (!isListedPhotoOfFolder(path, onScreen, listed)) {
            LogLine::write(QStringLiteral("acceptDrop - ignored, not a photo of the folder on screen: ") + path);
            continue;
        }
        recodeDroppedPhoto(path, *code);
    }
    // The folder is given back as soon as the last rename is over, before the reload is asked for.
    lock.release();
    refreshAllSections();
    // True means that the drop was handled, not that each photo got the code; photos that were
    // ignored or failed are told only in the log.
    return true;
}

void ViewController::logDropPosition(const IndexPath& indexPath)
{
    LogLine::write(QStringLiteral("insdide acceptDrop indexpath = ") + indexPath.toString());
    LogLine::write(QStringLiteral("insdide acceptDrop indexpath.section = ") + QString::number(indexPath.section));
    LogLine::write(QStringLiteral("insdide acceptDrop indexpath.startindex = 0"));
    LogLine::write(QStringLiteral("insdide acceptDrop indexpath.endindex = 2"));
}

bool ViewController::refuseDropInHotFolderMode()
{
    // A drop arrives on the main thread.
    assertMainThread("ViewController::refuseDropInHotFolderMode");
    if (!hotFolderModeOn())
        return false;
    logEntry(cAcceptDrop, QStringLiteral(".... currently in hot folder - so cannot drop!!!!!"));
    if (beep)
        beep();
    return true;
}

void ViewController::logDroppedPaths(const QStringList& paths, const IndexPath& indexPath)
{
    for (const QString& path : paths)
        LogLine::write(QStringLiteral("got a pasteboard item ") + path);
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    LogLine::write(QStringLiteral("acceptDrop ") + paths.value(0) + QStringLiteral(" ") + indexPath.toString());
}

std::optional<ViewController::SectionCode> ViewController::codeForDropSection(int section)
{
    // Repeats the test of validateDrop(), so that acceptDrop() holds the rule by itself and does
    // not depend on an earlier call.
    if (imageDirectoryLoader.singleSectionMode()) {
        logEntry(cAcceptDrop, QStringLiteral(".... one section for all photos - no code to give"));
        return std::nullopt;
    }
    const std::optional<QString> code = imageDirectoryLoader.barcodeidForSection(section);
    if (!code)
        return std::nullopt;
    // A section of photos that never had a code ("DSC" of DSC_0042.JPG is no
    // code) gives none: a drop there only takes the photos back to their
    // camera names.
    bool withCode = *code != ImageDirectoryLoader::cOriginalFileNameCode;
    if (withCode) {
        // The first photo stands for the section: if its name has no more parts than a camera
        // name, the section's code is only a piece of that name. With no photo to look at, the
        // code is taken as real.
        if (const std::optional<PhotoEntry> first = imageDirectoryLoader.imageFileForIndexPath({section, 0}))
            withCode = !hasAtMostOriginalParts(first->fileurl);
    }
    // Only a code that will be written into a file name has to be fit for one. A section that just
    // takes photos back to their camera names passes without this test.
    if (withCode && !isSafeCode(*code)) {
        logEntry(cAcceptDrop, QStringLiteral(".... the section's code cannot go into a file name (")
                                  + unsafeCodeReason(*code) + QStringLiteral(")"));
        return std::nullopt;
    }
    // The code is filled in even when withCode is false; then it serves only the log line in
    // acceptDrop().
    return SectionCode{*code, withCode};
}

void ViewController::recodeDroppedPhoto(const QString& path, const SectionCode& code)
{
    // No result can mean two things: the photo has its camera name already, or the rename failed.
    // The count of name parts decides, and a photo that still carries a code is left alone,
    // because adding another code on top would spoil its name.
    std::optional<QString> reverted = revertItemToOriginal(path);
    if (!reverted) {
        if (!hasAtMostOriginalParts(path)) {
            LogLine::write(QStringLiteral("acceptDrop - could not revert, left as it is: ") + path);
            return;
        }
        reverted = path; // already under its camera name
    }
    LogLine::write(QStringLiteral("New Original path = [") + *reverted + QStringLiteral("]"));
    if (!code.withCode)
        return;
    // The new name is built from the camera name and not from the dropped one, so the former code
    // does not end up in it.
    const QString target = FileNameGrammar::followerPhotoName(code.code, FileNameGrammar::splitName(*reverted));
    LogLine::write(QStringLiteral("New RENAME will be = [") + target + QStringLiteral("]"));
    QString error;
    if (FileManager::moveItem(*reverted, target, &error)) {
        // Recorded only after the move has worked, and under the new path, since the old one no
        // longer leads to the photo.
        OperatorFixes::fixed(target, code.code);
        return;
    }
    // Logged before the way back is tried, because that move writes into the same error text. If
    // the photo was dropped under its camera name there is nothing to undo.
    logEntry(cAcceptDrop, QStringLiteral(".... oops somethign went wrong ") + error);
    // The name is taken: the photo goes back to the name it was dropped with.
    if (*reverted != path && !FileManager::moveItem(*reverted, path, &error))
        logEntry(cAcceptDrop,
                 QStringLiteral(".... the photo keeps its camera name ") + *reverted + QStringLiteral(": ") + error);
}
