// The command hub of the main window: the notifications other windows post to
// ask for a refresh, a selection, a sheet or a command on the photos.
#include "browser/ViewController.h"

#include "chain/SourceFolderCoordinator.h"

#include "core/AlertService.h"
#include "core/PreferencesViewControllerServices.h"
#include "core/CommandNotifications.h"
#include "core/WindowRequests.h"
#include "core/Constants.h"
#include "core/LogOwners.h"
#include "core/FileNameGrammar.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QSet>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The label is plain text handed in by the caller and need not match the C++ method:
// promptOrPassOnSectionRequest logs as "doNotificationForButton0(_:)". Renaming a method leaves
// its log lines as they were.
void logNotificationEntry(const char* function, const QString& text = QStringLiteral("...."))
{
    LogLine::writeFor(LogOwner::viewController, QString::fromUtf8(function), text);
}

// A notification without user info reads as an empty map here. Handlers that must tell "none" from
// "empty" test n.userInfo themselves.
QVariantMap userInfoOf(const Notification& n) { return n.userInfo.value_or(QVariantMap()); }

void logCommand(const char* function, const Notification& n)
{
    logNotificationEntry(function, QStringLiteral(".... command = ") + CommandRequest::fromUserInfo(userInfoOf(n)).command);
}

// Runs `step` now on the main thread, else queues it there: whatever touches
// the grid or opens a sheet runs on the main queue.
template <typename Step>
void onMain(ViewController* vc, Step step)
{
    // On the main thread the step has finished by the time onMain returns; from another thread the
    // caller goes on before it runs. Code after an onMain call must therefore not count on its
    // effects, and a step must capture what it needs by value.
    if (isMainThread()) {
        step(vc);
        return;
    }
    QPointer<ViewController> self(vc);
    onMainQueue(self, [self, step] {
        step(self.data());
    });
}

// A missing list becomes an invalid QVariant and an empty one a QVariant holding an empty
// QStringList, so a receiver can still tell the two apart.
QVariant listOrNullForNotice(const std::shared_ptr<const QStringList>& list)
{
    return list ? QVariant(*list) : QVariant();
}

// The list is captured by value, so the notification names the photos as they stood at the call,
// however much the folder changes during the delay. postDecodeCardCodesOfFoldersNow is the variant
// that looks again.
void postDecodeCardCodes(const QVariant& list, const QString& token)
{
    ViewController::getWorkingQueue()->asyncAfter(BrowserTimings::decodeRequestDelay, [list, token] {
        NotificationCenter::defaultCenter().post(
            CommandName::doqrtest3, PhotoListRequest{QStringLiteral("dosomething"), list, token}.toUserInfo());
    });
}

// The card-code run that follows a recoded card: the photos of the folders
// `list` names as those folders hold them when the run is asked for, so a
// photo that arrived after `list` was taken (a follower dropped while the
// reassign sheet was open) takes its card's new code too. The photos `list`
// names that are still there stay in the run, also those too new for the
// listing.
void postDecodeCardCodesOfFoldersNow(const QStringList& list, const QString& token)
{
    // The folders are listed inside the delayed block, so photos that arrive during the delay are
    // picked up as well.
    ViewController::getWorkingQueue()->asyncAfter(BrowserTimings::decodeRequestDelay, [list, token] {
        // Each folder is kept once, in order of first appearance: photos from folders A, B, A give
        // A, B. Listing A twice would put its photos into the run twice.
        QStringList folders;
        for (const QString& path : list) {
            const QString folder = FileNameGrammar::splitName(path).folder;
            if (!folders.contains(folder))
                folders << folder;
        }
        QStringList now;
        for (const QString& folder : std::as_const(folders)) {
            // An empty folder name is not passed to the loader; it takes the same path as a failed
            // listing. In both cases the loop over `list` further down brings the photos back in.
            const std::optional<QStringList> listed
                = folder.isEmpty() ? std::nullopt : ImageDirectoryLoader::getFilesURLFromFolderClass(folder);
            if (listed)
                now << *listed;
            else
                LogLine::write(QStringLiteral("card codes: ") + folder
                               + QStringLiteral(" could not be listed again - its photos as they were listed"));
        }
        // Paths are compared as exact text. Say `list` holds 1, 2 and 3 of one folder, the listing
        // now returns 1 and 4, and 2 is still on disk while 3 is gone: the run gets 1, 4, 2. The
        // file check is what keeps 3 out.
        const QSet<QString> listedNow(now.cbegin(), now.cend());
        for (const QString& path : list)
            if (!listedNow.contains(path) && FileManager::isRegularFile(path))
                now << path;
        QVariantMap info;
        info.insert(CommandKey::command, QStringLiteral("dosomething"));
        info.insert(CommandKey::fulSortedlUrlList, now);
        info.insert(CommandKey::sheettoken, token);
        NotificationCenter::defaultCenter().post(CommandName::doqrtest3, info);
    });
}

// Requests for a card-code run of the same list are one request.
QString cardCodesOf(const QVariant& list)
{
    // The key is the notification name, a space and the paths joined by line breaks. Order counts:
    // the same photos in another order make a different key.
    return CommandName::doqrtest3 + QLatin1Char(' ') + list.toStringList().join(QLatin1Char('\n'));
}

} // namespace

void ViewController::registerCommandObservers()
{
    // A second registration would make every handler run twice for one notification.
    if (observersRegistered_)
        return;
    observersRegistered_ = true;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The handler is called directly, with no change of thread, so each one moves its own window
    // work to the main queue. The lambda holds a bare `this`, so these observers must not outlive
    // the controller.
    const auto add = [this, &center](const QString& name, void (ViewController::*handler)(const Notification&)) {
        center.addObserver(name, [this, handler](const Notification& n) { (this->*handler)(n); }, this);
    };
    // These two form a chain: a request posted as myCustomId0 is either held for the mode prompt
    // or posted again as myCustomId, which the second handler takes up.
    add(CommandName::myCustomId0, &ViewController::promptOrPassOnSectionRequest);
    add(CommandName::myCustomId, &ViewController::reassignSelectionInSection);
    add(CommandName::myOpenPrefId, &ViewController::doNotificationForOpenPref);
    add(CommandName::myRefreshId, &ViewController::doNotificationRefresh);
    add(CommandName::mySelectAll, &ViewController::doNotificationForSelectAll);
    add(CommandName::myloadnewcard, &ViewController::doNotificationForLoadNewCard);
    center.addObserver(
        CommandName::orvoNotificationChangedSourcePath,
        [self = QPointer<ViewController>(this)](const Notification& n) {
            // Posted from any thread; the change of the shown folder belongs on the main queue.
            onMainQueue(self, [self, n] {
                self->doNotificationAlwaysUseValmoraPath(n);
            });
        },
        this);
    add(CommandName::myAutoDecodeProcess, &ViewController::doNotificationAutoDecodeProcess);
    add(CommandName::applyCardCodesAfterRename, &ViewController::onApplyCardCodesAfterRename);
    add(CommandName::myRefreshIdDecodeLoop, &ViewController::doNotificationRefreshAutoLoop);
    // The end of a reassign sheet or a decode run: the photos it worked on
    // are no longer the operator's selection.
    center.addObserver(
        CommandName::deselect,
        [self = QPointer<ViewController>(this)](const Notification&) {
            onMainQueue(self, [self] {
                if (self->collectionView)
                    self->collectionView->deselectAll();
            });
        },
        this);
}

void ViewController::promptOrPassOnSectionRequest(const Notification& n)
{
    logNotificationEntry("doNotificationForButton0(_:)");
    onMain(this, [n](ViewController* vc) {
        UserDefaults& defaults = UserDefaults::standard();
        // Which preference decides depends on how the program runs: the standalone app has its own
        // setting, otherwise prefValmoraDisableScan being on brings up the prompt.
        const bool prompt = PreferencesViewControllerServices::isStandaloneApp()
                                ? defaults.boolForKey(PrefKey::prefAlwaysPromptForReassignmentMode)
                                : defaults.boolForKey(PrefKey::prefValmoraDisableScan);
        if (prompt) {
            // The prompt reads the request from the preferences once it loads.
            defaults.removeObjectForKey(PrefKey::prefLastUserInfo);
            // The stored request is removed even when this one carries nothing, so the prompt
            // cannot pick up the previous one. Storing has to come before the segue, since the
            // prompt reads the value as it loads.
            if (n.userInfo)
                defaults.setObject(PrefKey::prefLastUserInfo, *n.userInfo);
            vc->performSegueWithIdentifier(SegueId::reassignModePrompt);
            return;
        }
        // The request passes on as it came, whatever else it carries.
        QVariantMap info;
        if (n.userInfo) {
            info = *n.userInfo;
        } else {
            // The id "0" parses as a number, so reassignSelectionInSection treats such a request
            // as one for section 0 and not as an unreadable id.
            SectionRequest unknown;
            unknown.command = QStringLiteral("dosomethingBAD");
            unknown.sectionId = QStringLiteral("0");
            unknown.title = QStringLiteral("UnknownSectionTitle");
            info = unknown.toUserInfo();
        }
        NotificationCenter::defaultCenter().post(CommandName::myCustomId, info);
    });
}

// Narrows the grid's selection to the photos of the requested section, then opens the reassign
// sheet and posts them to it. If nothing is left at either stage, an alert naming the section
// title is shown and no sheet opens.
void ViewController::reassignSelectionInSection(const Notification& n)
{
    const SectionRequest request = SectionRequest::fromUserInfo(userInfoOf(n));
    const QString& command = request.command;
    const QString& sectionText = request.sectionId;
    const QString& nothing = request.nothing;
    const QString& title = request.title;
    logNotificationEntry("doNotificationForButton(_:)", QStringLiteral(".... command = ") + command + QStringLiteral(" sectionid = ")
                                                + sectionText + QStringLiteral(" nothing = ") + nothing
                                                + QStringLiteral(" title = ") + title);
    // Both names are references into the local request, but the capture copies the strings, so a
    // queued step stays valid after this method returns.
    onMain(this, [sectionText, title](ViewController* vc) {
        PhotoGridView* grid = vc->collectionView.data();
        if (!grid)
            return;
        QSet<IndexPath> selection = grid->selectionIndexPaths();
        // With a single section, no selection is taken to mean all of it. With several sections
        // nothing is assumed and the alert follows. The selection is read again because selectAll
        // changes it; an empty grid still ends in the alert.
        if (selection.isEmpty()
            && (vc->imageDirectoryLoader.singleSectionMode() || grid->numberOfSections() == 1)) {
            grid->selectAll();
            selection = grid->selectionIndexPaths();
        }
        if (selection.isEmpty()) {
            LogLine::write(QStringLiteral("OOPS nothing selected ??????"));
            vc->showNothingSelectedAlert(title, false);
            return;
        }
        LogLine::write(QStringLiteral("need to process something ... but HOW????"));
        bool numeric = false;
        // toInt returns 0 for text that is no number, which would match section 0. The flag keeps
        // an id such as "abc" from matching any section.
        const int sectionid = sectionText.toInt(&numeric, 10);
        // A QSet has no fixed order; sorting gives the sheet and the log the same sequence each
        // time.
        QList<IndexPath> ordered(selection.begin(), selection.end());
        std::sort(ordered.begin(), ordered.end());
        QStringList chosen;
        for (const IndexPath& p : std::as_const(ordered)) {
            const std::optional<PhotoEntry> photo = vc->imageDirectoryLoader.imageFileForIndexPath(p);
            if (!photo)
                continue;
            // For section id "2" and a selection of items in sections 1, 2 and 2, the first is
            // logged as ignored and the other two are chosen.
            if (numeric && p.section == sectionid) {
                chosen << photo->fileurl;
                LogLine::write(QStringLiteral("Selected Item ") + photo->fileName + QStringLiteral(" \nitem#")
                               + QString::number(p.item) + QStringLiteral(" in this section ")
                               + QString::number(p.section));
            } else {
                LogLine::write(QStringLiteral("Ignoring selected item #") + QString::number(p.item)
                               + QStringLiteral(" in DIFFERENT section ") + QString::number(p.section));
            }
        }
        if (chosen.isEmpty()) {
            vc->showNothingSelectedAlert(title, true);
            return;
        }
        LogLine::write(QStringLiteral("urlstochange.count = ") + QString::number(chosen.size()));
        QPointer<ViewController> self(vc);
        // Queued even though this already runs on the main thread, so the current step ends before
        // the sheet opens. The segue comes before the post: an observer set up while the sheet
        // loads would miss an earlier one.
        onMainQueue(self, [self, chosen] {
            LogLine::write(QStringLiteral("Will performSegue withIdentifier = ") + SegueId::reassignSheet);
            self->performSegueWithIdentifier(SegueId::reassignSheet);
            ReassignRequest request;
            request.photosToChange = chosen;
            // Read when the block runs, so it is the loader's list at that moment, while `chosen`
            // was fixed earlier.
            request.allPhotos = listOrNullForNotice(self->imageDirectoryLoader.fSortedUrls());
            NotificationCenter::defaultCenter().post(CommandName::myReassignId, request.toUserInfo());
        });
    });
}

void ViewController::showNothingSelectedAlert(const QString& title, bool thenSleep)
{
    AlertRequest alert;
    alert.style = AlertStyle::Warning;
    alert.messageText = QStringLiteral("NOTHING SELECTED INSIDE THIS SECTION");
    alert.informativeText = QStringLiteral("You did NOT select any item that is inside this current section=") + title;
    alert.buttons = {QStringLiteral("OK")};
    // The alert is posted from a background queue, so the caller does not wait for it. The sleep
    // also holds only that background thread, and delays nothing here but the log line.
    DispatchQueue::global(DispatchQoS::UserInitiated)->async([alert, thenSleep] {
        AlertService::post(alert);
        if (thenSleep) {
            std::this_thread::sleep_for(std::chrono::duration<double>(BrowserTimings::noSelectionSleep));
            LogLine::write(QStringLiteral("done sleeping"));
        }
    });
}

void ViewController::doNotificationForOpenPref(const Notification& n)
{
    logCommand("doNotificationForOpenPref(_:)", n);
    QPointer<ViewController> self(this);
    onMainQueue(self, [self] {
        self->performSegueWithIdentifier(SegueId::preferencesWindow);
    });
}

void ViewController::doNotificationRefresh(const Notification& n)
{
    logCommand("doNotificationRefresh(_:)", n);
    const RefreshRequest request = RefreshRequest::fromUserInfo(userInfoOf(n));
    QPointer<ViewController> self(this);
    // The reload queues itself on the main queue; from here it is safe on
    // any thread. What the operator has selected stays selected.
    reloadKeepingSelection();
    // The reload is only queued at this point, so scrolling at once would aim at the end of the
    // old content. The delay gives it time but does not wait for it to finish.
    onMainQueueAfter(BrowserTimings::scrollAfterRefreshDelay, self, [self] {
        ViewController::scrollToBottom(self->collectionView.data());
    });
    if (!request.autoCopyToMainFolder)
        return;
    // A request to finish the folder it names (else the validated source
    // folder) is the unattended chain's: its coordinator transfers it.
    const QString folder = !request.sourceFolder.isEmpty()
                               ? request.sourceFolder
                               : PreferencesViewControllerServices::getValidatedPathToSourcePath().value_or(QString());
    onMain(this, [folder](ViewController*) {
        // The folder is empty when the request names none and no validated source path exists;
        // then, or without a coordinator, nothing is transferred.
        if (SourceFolderCoordinator* coordinator = sourceFolderCoordinator(); coordinator && !folder.isEmpty())
            coordinator->transferLater(folder);
    });
}

void ViewController::doNotificationForSelectAll(const Notification& n)
{
    logCommand("doNotificationForSelectAll(_:)", n);
    onMain(this, [](ViewController* vc) {
        PhotoGridView* grid = vc->collectionView.data();
        if (!grid)
            return;
        const int total = vc->imageDirectoryLoader.numberOfItems();
        // Works as a toggle: 12 of 12 selected clears the selection, 5 of 12 selects all. Without
        // the test for more than 0, an empty folder would count as fully selected.
        if (total > 0 && grid->selectionIndexPaths().size() == total)
            grid->deselectAll();
        else
            grid->selectAll();
    });
}

void ViewController::doNotificationForLoadNewCard(const Notification& n)
{
    logNotificationEntry("doNotificationForLoadNewCard(_:)");
    logCommand("doNotificationForLoadNewCard(_:)", n);
    onMain(this, [](ViewController* vc) { vc->performSegueWithIdentifier(SegueId::loadCardSheet); });
}

void ViewController::doNotificationAutoDecodeProcess(const Notification& n)
{
    // Only the presence of user info matters, its content is not read. A notification without it
    // is dropped before anything is logged.
    if (!n.userInfo)
        return;
    logNotificationEntry("doNotificationAutoDecodeProcess(_:)");
    QPointer<ViewController> self(this);
    onMainQueue(self, [self] {
        self->doAutoDecodeQRAction(nullptr);
    });
}

void ViewController::onApplyCardCodesAfterRename(const Notification& n)
{
    logNotificationEntry("doNotificationAutoDecodeProcess3(_:)");
    if (!n.userInfo)
        return;
    const QVariant list = PhotoListRequest::fromUserInfo(*n.userInfo).photos;
    // Stops requests whose photos are missing or of another type, including the invalid QVariant
    // that listOrNullForNotice makes for a missing list.
    if (list.typeId() != QMetaType::QStringList)
        return;
    QPointer<ViewController> self(this);
    onMainQueue(self, [self, list] {
        // The run starts from the callback, which supplies the token that travels with the
        // notification. The key comes from the list as received, while the photos are gathered
        // again from their folders.
        self->presentTransferSheetFor(cardCodesOf(list), [list](const QString& token) {
            postDecodeCardCodesOfFoldersNow(list.toStringList(), token);
        });
    });
}

void ViewController::doNotificationRefreshAutoLoop(const Notification& n)
{
    logCommand("doNotificationRefreshAutoLoop(_:)", n);
    const bool thenCardCodes = ReloadRequest::fromUserInfo(userInfoOf(n)).commandAfterDone == CommandName::doqrtest3;
    QPointer<ViewController> self(this);
    onMainQueueAfter(BrowserTimings::reloadLoopDelay, self, [self, thenCardCodes] {
        self->reloadUrlsFromFolder();
        if (!thenCardCodes)
            return;
        // The key is a fixed text and not built from the paths, so it stays the same whatever the
        // reloaded folder holds.
        self->presentTransferSheetFor(CommandName::doqrtest3 + QStringLiteral(" of the reloaded folder"),
                                      [self](const QString& token) {
            // The list is fetched when the token arrives, not when the reload was asked for. The
            // controller may be gone by then, hence the test.
            if (self)
                postDecodeCardCodes(listOrNullForNotice(self->imageDirectoryLoader.fSortedUrls()), token);
        });
    });
}
