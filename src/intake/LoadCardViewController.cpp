/*
 * Runs the Load Card sheet from the wait for a card to the end of its copy. Mount notices, a card
 * found at the first show and folders chosen with the buttons all lead to runImport(), which hands
 * the work to CardCopyEngine on a background queue and hears back through a delegate. The atomic
 * flag in state_ has to be claimed before runImport(), so that two competing starts cannot both
 * win; importing_ follows the running import and locks the controls. Queued work refers to the
 * sheet through a QPointer, because the sheet may be deleted first.
 */
#include "intake/LoadCardViewController.h"

#include "core/AlertService.h"
#include "core/PreferencesViewControllerServices.h"
#include "core/Constants.h"
#include "core/FileSystemHelpers.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkspaceVolumes.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

void houseLog(const QString& function, const QString& text)
{
    LogLine::writeFor(LoadCardViewController::cClassName, function, text);
}

// These words are data as well as log text: getFileSystemInfoForPath() stores them and
// isCameraCardVolume() compares with "true", so changing them would stop cards from being
// recognised.
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString nsString(const QString& text) { return text.isEmpty() ? QStringLiteral("(null)") : text; }

// False for a missing path and for a plain file, so a file that happens to bear a listed folder
// name does not mark a volume as a camera card.
bool isDirectory(const QString& path)
{
    bool isFolder = false;
    return FileManager::fileExists(path, &isFolder) && isFolder;
}

// Decimal megabytes with one digit, in the user's number format: 2,560,000 bytes is 2.56 and shows
// as "2.6 MB" where the decimal sign is a point.
QString megabytes(qint64 bytes)
{
    return QLocale().toString(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

const QString kEjectCard = QStringLiteral("Eject Card");
const QString kUseThisCard = QStringLiteral("Use This Card");

} // namespace

LoadCardViewController::LoadCardViewController(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LoadCardSheet"));
    setWindowTitle(QStringLiteral("Load Card"));
    // The interface has to exist before viewDidLoad(), which uses the status label and the busy
    // bar without a null check.
    buildInterface();
    viewDidLoad();
}

LoadCardViewController::~LoadCardViewController()
{
    // Construction already registers the mount observers, so a sheet that is destroyed without
    // ever being shown, and so gets no hide event, still has to give them up here. After a normal
    // close this call returns at once.
    viewWillDisappear();
    if (statusObserver_ != 0)
        UserDefaults::standard().removeObserver(statusObserver_);
}

LoadCardViewController* LoadCardViewController::present(QWidget* parent)
{
    // The sheet deletes itself when it closes and show() returns immediately, so a caller that
    // keeps the pointer has to allow for it going stale.
    auto* sheet = new LoadCardViewController(parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    return sheet;
}

void LoadCardViewController::buildInterface()
{
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Insert a camera card, or choose a folder."), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setMinimumWidth(420);
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLabel_->setWordWrap(true);
    layout->addWidget(statusLabel_);

    ibProgressIndicator = new QProgressBar(this);
    ibProgressIndicator->setObjectName(QStringLiteral("spinner"));
    ibProgressIndicator->setRange(0, 0); // busy: animates while it is shown
    ibProgressIndicator->setTextVisible(false);
    ibProgressIndicator->setMaximumHeight(8);
    ibProgressIndicator->hide();
    layout->addWidget(ibProgressIndicator);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("copyProgress"));
    // Thousandths of the whole, not bytes: the bar counts in int, which a card of more than about
    // 2 GB would overflow.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->hide();
    layout->addWidget(progressBar_);
    progressLabel_ = new QLabel(this);
    progressLabel_->setObjectName(QStringLiteral("progressLabel"));
    progressLabel_->hide();
    layout->addWidget(progressLabel_);

    auto* buttons = new QHBoxLayout;
    ibAssignUnknownNSButon = new QPushButton(QStringLiteral("&Import Unassigned Photos"), this);
    ibAssignUnknownNSButon->setObjectName(QStringLiteral("unassignedButton"));
    connect(ibAssignUnknownNSButon, &QPushButton::clicked, this, [this] { doSelectUnassigedFolder(); });
    buttons->addWidget(ibAssignUnknownNSButon);
    manualButton_ = new QPushButton(QStringLiteral("&Select Folder..."), this);
    manualButton_->setObjectName(QStringLiteral("manualSelectButton"));
    connect(manualButton_, &QPushButton::clicked, this, [this] { doManualSelectFolder(); });
    buttons->addWidget(manualButton_);
    buttons->addStretch();
    cancelButton_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // close() reaches reject() through the dialog's close event, so the button obeys the same
    // import lock as Escape.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);

    // The status label shows "prefStatusString", as it changes.
    QPointer<LoadCardViewController> self(this);
    // The setting can change from outside the sheet and from the mirror queue, so the callback
    // passes the text on to the main queue, where the label may be touched.
    statusObserver_ = UserDefaults::standard().addObserver(
        PrefKey::prefStatusString,
        [self](const QString&, const QVariant&, const QVariant& value) {
            const QString text = value.toString();
            // During an import setStatusString() sets the label directly and the mirrored setting
            // trails it by 0.2 seconds or more; without the importing_ test an older text could
            // replace a newer one.
            onMainQueue(self, [self, text] {
                if (self->statusLabel_ && !self->importing_)
                    self->statusLabel_->setText(text);
            });
        },
        this);
}

// ---- life cycle ------------------------------------------------------------------

void LoadCardViewController::viewDidLoad()
{
    houseLog(QStringLiteral("viewDidLoad"), QStringLiteral("...."));
    // Replaces whatever status an earlier sheet left in the preferences with this sheet's opening
    // text.
    UserDefaults::standard().setString(PrefKey::prefStatusString, fStatusString);
    statusLabel_->setText(fStatusString);
    ibProgressIndicator->show();
    fOpenPanel = nullptr;
    addobserversForCard();
    ibAssignUnknownNSButon->hide();
}

void LoadCardViewController::viewWillAppear()
{
    houseLog(QStringLiteral("viewWillAppear"), QStringLiteral("...."));
    checkExistingVolumes();
}

void LoadCardViewController::viewWillDisappear()
{
    // Reached from both the hide event and the destructor; the flag makes the second call do
    // nothing. It also tells delayed work, such as the status mirror and the card alert, that the
    // sheet is finished.
    if (disappeared_)
        return;
    disappeared_ = true;
    houseLog(QStringLiteral("viewWillDisappear"), QStringLiteral("...."));
    removeobserversForCard();
    if (ibProgressIndicator)
        ibProgressIndicator->hide();
    fStatusString.clear();
    if (fOpenPanel) {
        // Disconnected before closing, because the panel's finished handler would otherwise take
        // this for a cancelled choice and register the mount observers again on a sheet that is
        // going away.
        fOpenPanel->disconnect(this);
        fOpenPanel->close();
    }
    fOpenPanel = nullptr;
}

void LoadCardViewController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A restored window gets a show event too; the flag keeps the search for cards already mounted
    // to the first show, so the operator is not asked again.
    if (appeared_)
        return;
    appeared_ = true;
    viewWillAppear();
}

void LoadCardViewController::hideEvent(QHideEvent* event)
{
    // A hide from the window system (the main window minimised) is no close.
    if (!event->spontaneous())
        viewWillDisappear();
    QDialog::hideEvent(event);
}

void LoadCardViewController::reject()
{
    // Escape, Cancel and the window's close button close the sheet, but not
    // while an import runs: the import closes it when it is done.
    if (importing_)
        return;
    QDialog::reject();
}

// ---- status and progress -----------------------------------------------------------

void LoadCardViewController::setStatusString(const QString& text)
{
    // Kept even when no write is scheduled below, since the pending write reads this member when
    // it runs. With texts at 0, 0.05 and 0.15 seconds, the first starts the timer, the other two
    // return early, and the single write at 0.2 seconds carries the third.
    fStatusString = text;
    statusLabel_->setText(text);
    // The mirror in the preferences is written at most five times a second,
    // and off the main thread: each write saves the preferences file to disk,
    // which waits long behind a card's copies, and a card of thousands of
    // photos changes the text for every photo. The last text is always written.
    if (mirrorPending_)
        return;
    mirrorPending_ = true;
    QPointer<LoadCardViewController> self(this);
    onMainQueueAfter(0.2, self, [self] {
        self->mirrorPending_ = false;
        // Closing clears fStatusString, so a write after that would put an empty text over the
        // last real one.
        if (!self->disappeared_)
            mirrorStatus(self->fStatusString);
    });
}

void LoadCardViewController::mirrorStatus(const QString& text)
{
    // One serial queue shared by all sheets keeps the writes in the order they were made. The text
    // is captured by value and no sheet is involved, so a write still completes after its sheet is
    // deleted.
    static const DispatchQueuePtr queue = DispatchQueue::createSerial(QStringLiteral("LoadCardViewController.status"));
    queue->async([text] { UserDefaults::standard().setString(PrefKey::prefStatusString, text); });
}

QString LoadCardViewController::progressText() const { return progressLabel_->text(); }

void LoadCardViewController::showProgress(const CardCopyProgress& p)
{
    // Measured by bytes where the total is known, otherwise by photos, and 0 when neither total is
    // above zero, which avoids a division by zero. For example, 250 MB of 1000 MB gives 0.25 and
    // sets the bar to 250; with no byte total, 3 photos of 12 give the same.
    const double share = p.bytesTotal > 0 ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal)
                         : p.filesTotal > 0 ? static_cast<double>(p.filesDone) / p.filesTotal
                                            : 0.0;
    progressBar_->setValue(static_cast<int>(share * 1000.0));
    progressBar_->show();
    const QLocale locale;
    progressLabel_->setText(QStringLiteral("%1: photo %2 of %3, %4 of %5")
                                .arg(p.toWorkingFolder ? QStringLiteral("Into the folder") : QStringLiteral("From the card"),
                                     locale.toString(p.filesDone), locale.toString(p.filesTotal),
                                     megabytes(p.bytesDone), megabytes(p.bytesTotal)));
    progressLabel_->show();
}

void LoadCardViewController::setImporting(bool on)
{
    importing_ = on;
    manualButton_->setEnabled(!on);
    cancelButton_->setEnabled(!on);
    ibAssignUnknownNSButon->setEnabled(!on);
    // Switching on does not show the bar and its label; the first progress report does that, so
    // they do not appear with stale or empty values.
    if (!on) {
        progressBar_->hide();
        progressLabel_->hide();
    }
}

void LoadCardViewController::importStopped(const QString& reason)
{
    // Releases the claim made when the import started, so that another card or folder can be tried
    // from the same sheet.
    state_->importStarted.store(false);
    setImporting(false);
    setStatusString(reason);
    // Choosing a folder by hand removes the mount observers, so a stopped import has to bring them
    // back. A sheet that has disappeared is left out: its clean-up has already run and would not
    // end a new watch.
    if (!disappeared_ && !isObservingCards())
        addobserversForCard();
    emit importFinished(false);
}

// ---- observers -------------------------------------------------------------------

void LoadCardViewController::addobserversForCard()
{
    houseLog(QStringLiteral("addobserversForCard"), QStringLiteral("...."));
    // A non-zero mount token stands for the whole registration. The check keeps repeated calls
    // from adding a second pair of observers and from starting a mount watch that has no matching
    // end.
    if (isObservingCards())
        return;
    QPointer<LoadCardViewController> self(this);
    NotificationCenter& center = Workspace::notificationCenter();
    mountToken_ = center.addObserver(
        Workspace::didMountNotification,
        [self](const Notification& n) {
            if (self)
                self->volumeDidMount(n);
        },
        this);
    unmountToken_ = center.addObserver(
        Workspace::didUnmountNotification,
        [self](const Notification& n) {
            if (self)
                self->volumeDidUnMount(n);
        },
        this);
    Workspace::beginWatchingMounts();
}

void LoadCardViewController::removeobserversForCard()
{
    houseLog(QStringLiteral("removeobserversForCard"), QStringLiteral("...."));
    if (!isObservingCards())
        return;
    Workspace::notificationCenter().removeObserver(mountToken_);
    Workspace::notificationCenter().removeObserver(unmountToken_);
    // Zero tokens mark the sheet as not observing, which lets addobserversForCard() register again
    // later.
    mountToken_ = 0;
    unmountToken_ = 0;
    Workspace::endWatchingMounts();
}

// ---- recognition -------------------------------------------------------------------

QVariantMap LoadCardViewController::getFileSystemInfoForPath(const QString& path) const
{
    const Workspace::FileSystemInfo info = Workspace::fileSystemInfo(path).value_or(Workspace::FileSystemInfo{});
    LogLine::write(QStringLiteral("description = ") + nsString(info.description));
    LogLine::write(QStringLiteral("type = ") + nsString(info.type));
    LogLine::write(QStringLiteral("isRemovable = ") + boolText(info.isRemovable));
    LogLine::write(QStringLiteral("isWritable = ") + boolText(info.isWritable));
    LogLine::write(QStringLiteral("isUnmountable = ") + boolText(info.isUnmountable));
    QVariantMap dict{{QStringLiteral("volumepath"), path},
                     {QStringLiteral("isRemovable"), boolText(info.isRemovable)},
                     {QStringLiteral("isWritable"), boolText(info.isWritable)},
                     {QStringLiteral("isUnmountable"), boolText(info.isUnmountable)}};
    // Description and type are left out when empty, so a reader of the map has to expect these two
    // keys to be missing; the other four are always present.
    if (!info.description.isEmpty())
        dict.insert(QStringLiteral("description"), info.description);
    if (!info.type.isEmpty())
        dict.insert(QStringLiteral("type"), info.type);
    return dict;
}

bool LoadCardViewController::isCameraCardVolume(const QString& volumePath) const
{
    const QString names = UserDefaults::standard().stringForKey(PrefKey::prefCameraCardFolderNames).value_or(QString());
    bool found = false;
    if (names.isEmpty())
        return false;
    // The opening check takes the names as they stand (blanks included).
    for (const QString& part : names.split(QLatin1Char(','))) {
        const QString searchPath = volumePath + QLatin1Char('/') + part;
        LogLine::write(QStringLiteral("searchpath = ") + searchPath);
        // An empty name, as between the commas of "A,,B", would give the path of the volume
        // itself, which is a directory and would pass as a match.
        if (part.isEmpty() || !isDirectory(searchPath))
            continue;
        if (const auto attributes = URLExt::getFileAttributes(searchPath))
            LogLine::write(QStringLiteral("info = ") + QStringList(attributes->keys()).join(QLatin1Char(',')));
        else
            LogLine::write(QStringLiteral("oops somethingwrong with attributesOfItemAtPath ") + searchPath);
        // A matching folder is not enough: its file system must also be unmountable, so a folder
        // of the same name on a fixed disk is not offered as a card. The loop goes on after a
        // match, but later names cannot undo it.
        const QVariantMap info = getFileSystemInfoForPath(searchPath);
        if (info.value(QStringLiteral("isUnmountable")).toString() == QLatin1String("true")) {
            LogLine::write(QStringLiteral("found unmountable volume...!!!"));
            found = true;
        }
    }
    return found;
}

bool LoadCardViewController::checkExistingVolumes()
{
    houseLog(QStringLiteral("checkExistingVolumes"), QStringLiteral("...."));
    QString error;
    const auto entries = Workspace::volumeEntries(&error);
    if (!entries) {
        LogLine::write(QStringLiteral("oops somethingwrong with contentsOfDirectoryAtPath ") + error);
        return false;
    }
    for (const QString& entry : *entries) {
        if (!isCameraCardVolume(entry))
            continue;
        QPointer<LoadCardViewController> self(this);
        // The alert is queued so that the show event which led here can finish first; true
        // therefore means that an alert is on its way, not that it has been shown. Further cards
        // in the list are not looked at.
        onMainQueue(self, [self, entry] {
            self->showCardAlert(QStringLiteral("EJECT Existing CARD !!!"), entry, true);
        });
        return true;
    }
    return false;
}

void LoadCardViewController::volumeDidMount(const Notification& notification)
{
    // Also called by showCardAlert() with a notice made by hand, so a card that was mounted before
    // the sheet opened takes the same path as a new one. The checks touch the disk and so run off
    // the calling thread.
    houseLog(QStringLiteral("volumeDidMount"), QStringLiteral("...."));
    QString text = notification.name;
    if (notification.userInfo)
        for (auto it = notification.userInfo->cbegin(); it != notification.userInfo->cend(); ++it)
            text += QStringLiteral(" %1=%2").arg(it.key(), it.value().toString());
    houseLog(QStringLiteral("volumeDidMount"), QStringLiteral(".... ") + text);
    QPointer<LoadCardViewController> self(this);
    std::shared_ptr<State> state = state_;
    // Mount checks run one after another, in the order of the notices, so the
    // card mounted first is the one imported.
    static const DispatchQueuePtr checks =
        DispatchQueue::createSerial(QStringLiteral("LoadCardViewController.mountCheck"), DispatchQoS::UserInitiated);
    checks->async([self, state, notification] {
        if (!notification.userInfo)
            return;
        LogLine::write(QStringLiteral("info = ") + QStringList(notification.userInfo->keys()).join(QLatin1Char(',')));
        const QString device = notification.userInfo->value(Workspace::devicePathKey).toString();
        LogLine::write(QStringLiteral("volume = ") + nsString(device));
        if (device.isEmpty())
            return;
        // Compares the last part of the mount path, ignoring case.
        if (QFileInfo(device).fileName().compare(QStringLiteral("Recovery HD"), Qt::CaseInsensitive) == 0) {
            LogLine::write(QStringLiteral("Found the recovery volume - will ignore..."));
            return;
        }
        // One import per sheet: a card mounted while one is imported waits.
        if (state->importStarted.load() || CardCopyEngine::isImportRunning()) {
            houseLog(QStringLiteral("volumeDidMount"), QStringLiteral(".... an import is running; ignoring ") + device);
            return;
        }
        const QString names =
            UserDefaults::standard().stringForKey(PrefKey::prefCameraCardFolderNames).value_or(QString());
        // Names are trimmed, so "A, B" looks for "A" and "B". An empty setting yields one empty
        // part, which is skipped, and the volume ends at the alert below the loop.
        for (const QString& raw : names.split(QLatin1Char(','))) {
            const QString part = raw.trimmed();
            if (part.isEmpty())
                continue;
            const QString candidate = device + QLatin1Char('/') + part;
            LogLine::write(QStringLiteral("checking path = ") + candidate);
            if (!isDirectory(candidate))
                continue;
            // The earlier load() is just a quick way out; this exchange decides. It sets the flag
            // and returns its old value in one step, so if processNewCard() claimed it in the
            // meantime, this check sees true and gives way.
            if (state->importStarted.exchange(true)) {
                houseLog(QStringLiteral("volumeDidMount"), QStringLiteral(".... an import is running; ignoring ") + device);
                return;
            }
            // Written after the claim is won, so a card that is turned away cannot replace the
            // recorded mount point of the one being imported.
            UserDefaults::standard().setString(PrefKey::prefTempMountVolume, device);
            // Posted without the sheet as a guard, because the work has to run even when the sheet
            // is gone, to give the claim back. It calls runImport() directly: processNewCard()
            // would find the flag already set and refuse. The whole volume is imported, not just
            // the folder that matched.
            onMainQueue([self, state, device] {
                if (self)
                    self->runImport(device, device);
                else
                    state->importStarted.store(false);
            });
            // The first matching name settles it, so a card holding several of the listed folders
            // is imported once.
            return;
        }
        onMainQueue(self, [self, device] {
            self->showCardAlert(QStringLiteral("Flash Card MAY NOT be a Camera Card !!!"), device, false);
        });
    });
}

void LoadCardViewController::volumeDidUnMount(const Notification&)
{
    houseLog(QStringLiteral("volumeDidUnMount"), QStringLiteral("...."));
}

void LoadCardViewController::showCardAlert(const QString& message, const QString& volumePath, bool existingCard)
{
    assertMainThread("LoadCardViewController::showCardAlert");
    // Requests arrive through the main queue, and the sheet may have been hidden or closed since
    // they were made; such an alert is dropped.
    if (!isVisible() || disappeared_)
        return;
    // The order of the buttons matters: the answer handler takes the first as eject and the second
    // as use, so swapping them here would swap their effects.
    const AlertRequest request{AlertStyle::Warning, message,
                               QStringLiteral("CARD found at:\n") + volumePath
                                   + QStringLiteral("\n\nDo you really wish to use this or eject it?"),
                               {kEjectCard, kUseThisCard}};
    QPointer<LoadCardViewController> self(this);
    AlertService::post(request, [self, volumePath, existingCard](int answer) {
        if (answer == kAlertFirstButtonReturn) {
            LogLine::write(QStringLiteral("NSAlertFirstButtonReturn"));
            // Unmounting can take a while, so it runs off the main thread. It needs nothing but
            // the path, and so goes ahead even if the sheet has closed.
            DispatchQueue::global(DispatchQoS::UserInitiated)->async([self, volumePath] {
                QString why;
                // An eject that reports failure still counts as done when the volume is no longer
                // mounted, for instance because something else unmounted it. The path is
                // standardized so that it can match the entries of the mounted list.
                if (Workspace::unmountAndEjectDevice(volumePath, &why)
                    || !Workspace::mountedVolumes().contains(Paths::standardize(volumePath)))
                    return;
                // A card still in use must not be pulled or formatted: say so.
                const QString text = QStringLiteral("The card at %1 was NOT ejected: %2").arg(volumePath, why);
                AlertService::post(AlertRequest{AlertStyle::Critical,
                                                QStringLiteral("Card NOT ejected"),
                                                text
                                                    + QStringLiteral("\n\nDo not remove or format it until it is "
                                                                     "ejected."),
                                                {QStringLiteral("OK")}});
                // The alert above reaches the operator in any case; the status line is left alone
                // while an import is using it.
                onMainQueue(self, [self, text] {
                    if (!self->importing_)
                        self->setStatusString(text);
                });
            });
        } else if (answer == kAlertSecondButtonReturn) {
            LogLine::write(QStringLiteral("NSAlertSecondButtonReturn"));
            if (!self)
                return;
            if (existingCard) {
                // As if the card had just been mounted: the mount check records and imports it.
                const Notification notice{Workspace::didMountNotification,
                                          QVariantMap{{Workspace::devicePathKey, volumePath},
                                                      {QStringLiteral("NOTE"), QStringLiteral("fromThisInternalApp")}}};
                self->volumeDidMount(notice);
            } else {
                // An unrecognised volume is imported but never ejected.
                self->processNewCard(volumePath);
            }
        }
    });
}

// ---- imports -------------------------------------------------------------------------

bool LoadCardViewController::processNewCard(const QString& folder, const std::optional<QString>& cardToEject)
{
    // Claims the sheet's import slot in one atomic step, since a mount check on its own queue may
    // be trying to do the same. The claim is released in importStopped().
    if (state_->importStarted.exchange(true)) {
        houseLog(QStringLiteral("processNewCard"), QStringLiteral(".... an import is running; ignoring ") + folder);
        return false;
    }
    // Set just for a recognised card; for a chosen folder or an unrecognised volume the setting
    // keeps its earlier value.
    if (cardToEject)
        UserDefaults::standard().setString(PrefKey::prefTempMountVolume, *cardToEject);
    runImport(folder, cardToEject);
    return true;
}

// Expects importStarted to be claimed by the caller already. The controls are locked before the
// work is queued, so no second choice can be made in between, and the copy works with its own
// values and the delegate, not with the sheet itself.
void LoadCardViewController::runImport(const QString& folder, const std::optional<QString>& cardToEject)
{
    assertMainThread("LoadCardViewController::runImport");
    setImporting(true);
    const CardCopyEngine::Delegate delegate = makeDelegate();
    DispatchQueue::global(DispatchQoS::UserInitiated)->async([folder, cardToEject, delegate] {
        CardCopyEngine::processNewCard(folder, cardToEject, delegate);
    });
}

CardCopyEngine::Delegate LoadCardViewController::makeDelegate()
{
    // The run may outlast the sheet, so each callback that touches it tests this pointer first.
    // The report and source folder callbacks are static functions and work without a sheet.
    QPointer<LoadCardViewController> self(this);
    CardCopyEngine::Delegate delegate;
    delegate.setStatus = [self](const QString& text) {
        if (self)
            self->setStatusString(text);
    };
    delegate.setProgress = [self](const CardCopyProgress& progress) {
        if (self)
            self->showProgress(progress);
    };
    delegate.dismiss = [self] {
        if (!self)
            return;
        // The order matters here. The last text is mirrored first, because closing clears it and
        // cancels the delayed write; importing_ is cleared before close(), because reject()
        // ignores a close during an import; and the signal goes out while the sheet still exists.
        // importStarted stays set, so a late mount notice cannot start another import on a closing
        // sheet.
        mirrorStatus(self->fStatusString);
        self->setImporting(false);
        emit self->importFinished(true);
        self->close();
    };
    delegate.stopped = [self](const QString& reason) {
        if (self)
            self->importStopped(reason);
    };
    delegate.report = &LoadCardViewController::showImportReport;
    delegate.sourceFolder = &LoadCardViewController::sourceFolderToFill;
    return delegate;
}

void LoadCardViewController::showImportReport(const CardImportReport& report)
{
    const AlertStyle style =
        report.kind == CardImportReport::Kind::failure ? AlertStyle::Critical : AlertStyle::Warning;
    AlertService::post(AlertRequest{style, report.message, report.informative, {QStringLiteral("OK")}});
}

std::optional<QString> LoadCardViewController::sourceFolderToFill()
{
    return PreferencesViewControllerServices::getSourceFolderPath(false);
}

void LoadCardViewController::doManualSelectFolder()
{
    houseLog(QStringLiteral("doManualSelectFolder"), QStringLiteral("...."));
    if (importing_)
        return;
    auto* panel = new QFileDialog(this, QStringLiteral("Select Source CARD???"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog drawn by Qt has a widget layout to which the message row below can be added; a
    // native panel would not show it.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Select Folder ON CARD"));
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        auto* message = new QLabel(QStringLiteral("Please Select the CARD..."), panel);
        // Uses the first free row and, with a column span of -1, stretches to the right edge. If
        // the layout is not a grid, the panel simply opens without the message.
        grid->addWidget(message, grid->rowCount(), 0, 1, -1);
    }
    fOpenPanel = panel;
    // While the operator is choosing, a newly mounted card should not start an import behind the
    // panel. Cancelling registers the observers again; after a choice, importStopped() does so if
    // the import ends early.
    removeobserversForCard();
    QPointer<LoadCardViewController> self(this);
    connect(panel, &QFileDialog::finished, this, [self, panel](int result) {
        if (!self)
            return;
        const QStringList chosen = panel->selectedFiles();
        self->fOpenPanel = nullptr;
        if (result == QDialog::Accepted && !chosen.isEmpty() && !chosen.constFirst().isEmpty()) {
            houseLog(QStringLiteral("doManualSelectFolder"), QStringLiteral(".... selected ") + chosen.constFirst());
            // No card is named for ejecting, so the engine is told of none, even if the chosen
            // folder lies on a card.
            self->processNewCard(chosen.constFirst());
            return;
        }
        self->addobserversForCard();
    });
    // open() returns at once; the choice arrives later in the finished handler above.
    panel->open();
}

std::optional<QString> LoadCardViewController::unassignedFolderToImport()
{
    const auto destination = UserDefaults::standard().stringForKey(PrefKey::prefDestinationPath);
    if (!destination || destination->trimmed().isEmpty())
        return std::nullopt;
    // For example, destination "/work/out" and daily name "day1" give
    // "/work/out/UNASSIGNED_PHOTOS/day1"; without a daily name the path ends at the unassigned
    // folder.
    const QString unassigned = DestinationPaths::joinPath(*destination, cStringForUNASSIGNED_PHOTOS);
    if (const auto daily = PreferencesViewControllerServices::getDailyFolderNameC(PrefKey::prefDailyFolderDateFormat))
        return DestinationPaths::joinPath(unassigned, *daily);
    return unassigned;
}

void LoadCardViewController::doSelectUnassigedFolder()
{
    houseLog(QStringLiteral("doSelectUnassigedFolder"), QStringLiteral("...."));
    const auto folder = unassignedFolderToImport();
    LogLine::write(QStringLiteral("copyfolderpath = ") + folder.value_or(QStringLiteral("(null)")));
    if (!folder || !FileManager::fileExists(*folder))
        LogLine::write(QStringLiteral("Need to NSOpenPanel....."));
    LogLine::write(QStringLiteral("need to start processing...."));
    // No destination is set, so there is no folder to import and the sheet goes on waiting.
    if (!folder)
        return;
    processNewCard(*folder);
}
