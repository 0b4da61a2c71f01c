#pragma once
// The main window's content: the photo grid of one folder (normally the
// source folder) in sections by code, its zoom and section-mode controls, the
// blinking hot-folder text field, the refresh, and the browser's working queue.
#include "browser/BrowserTimings.h"
#include "browser/ImageDirectoryLoader.h"
#include "browser/PhotoGridView.h"
#include "core/ViewControllerExt.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QButtonGroup;
class QTimer;
class SourceFolderCoordinator;
struct Notification;

// The zoom control: three segments, smaller (0), reset (1) and larger (2).
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int segment) { selected_ = segment; }
    // Selects a segment and sends the action, as a click on it does.
    void clickSegment(int segment);

signals:
    void activated(SegmentedControl* sender);

private:
    int selected_ = -1;
};

class ViewController : public QWidget, public PhotoGridDataSource, public ViewControllerExt {
    Q_OBJECT

public:
    static inline const QString cInitialPathToPhotos = QStringLiteral("/Library/Desktop Pictures");
    static inline const QString cHotFolderTextFieldIdentifier = QStringLiteral("hotfoldermodetextfield");

    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // The browser's serial working queue "com.vandrel.orvo.pebblewax.decodequeue",
    // made on the first call (from any thread) and kept for the life of the process.
    static DispatchQueuePtr getWorkingQueue();
    // The working queue when it has been made; reading it does not make it.
    static DispatchQueuePtr notificationqueue();

    // The application's Quit, handed in by the program's start-up so that the
    // browser never reaches up into the application object. Without one,
    // quitting ends the event loop.
    static void setQuitCommand(std::function<void()> quit);

    // Stored state.
    QPointer<PhotoGridView> collectionView;
    QPointer<QAbstractButton> ibShowHideButton; // checked: one section per code run
    QPointer<SegmentedControl> ibZoomControl;
    QString pathtophotos = cInitialPathToPhotos;
    double itemScaleFactor = 1.0;
    ImageDirectoryLoader imageDirectoryLoader;
    QPointer<QLineEdit> ibHotFolderTextfield;

    // Schedules initializeView() on the main queue after the start-up delay.
    void viewDidLoad();
    void initializeView();
    // The validated source folder path, or none.
    std::optional<QString> getPathToSourcePhotos() const;
    void doNotificationAlwaysUseValmoraPath(const Notification& notification);
    // Writes a few test lines to the log; nothing calls it.
    void testcrap();
    // Window delegate: the end of a live resize; logs its entry line only.
    void windowDidEndLiveResize(const Notification& notification);

    // Queues one main-queue step: clear the selection, reload the folder, redraw.
    void refreshAllSections(QObject* sender = nullptr);
    // The automatic form (a pass, a run or a settle wait asks for it): the
    // same reload, but the photos still there stay selected, renamed or not,
    // and the keyboard stays on the photo it stood on.
    void reloadKeepingSelection();
    void reloadUrlsFromFolder();
    void loadDataForNewFolderWithUrl(const QString& folderPath);
    // The main window's title names `folderPath` (the composed title below).
    void showFolderInTitle(const QString& folderPath);
    // After a load that left out photos still younger than the settle delay:
    // a refresh once they have settled.
    void lookAgainWhenSettled();
    void configureCollectionView();
    void doSegmentedContrl(QObject* sender);
    void showHideSections(QObject* sender);
    void doDeselectAll(QObject* sender = nullptr);
    static void scrollToBottom(PhotoGridView* grid);
    std::optional<QString> formWindowTitle(const std::optional<QString>& path) const;
    // Shows or hides the hot-folder text field's text with the mode.
    void showHotFolderMode(bool on);
    // Presents the sheet registered for `identifier` (SheetRegistry) over this
    // window, synchronously, on the main thread. A segue with no registered
    // sheet opens an empty window-modal placeholder that closes by itself
    // shortly after. Returns the sheet, if any.
    QWidget* performSegueWithIdentifier(const QString& identifier);
    // The transfer sheet last presented, while it is open.
    bool isTransferSheetShowing() const;
    // Opens a transfer sheet for one request: `feed` is called on the main
    // thread right after the sheet shows, with the token that the sheet
    // carries, and posts the request with that token. While another transfer
    // sheet is open the request waits behind it and is fed once that sheet has
    // gone; a request identical to one already waiting (`what`) is not queued
    // twice, as the waiting one serves both.
    void presentTransferSheetFor(const QString& what, std::function<void(const QString& token)> feed);

    // The source folder's coordinator, which runs the unattended chain; the
    // program's start-up hands it over before it makes the main window, and
    // every view made after follows it: its transfers show in the panel at
    // the foot of the view, which leaves the window usable.
    static void setSourceFolderCoordinator(SourceFolderCoordinator* coordinator);
    static SourceFolderCoordinator* sourceFolderCoordinator();
    // While the panel of an unattended transfer is being made: true, and
    // the folder whose transfer it follows; the area that holds the panel.
    bool presentingUnattendedTransfer() const { return presentingUnattended_; }
    QString unattendedTransferFolder() const { return unattendedFolder_; }
    QWidget* transferPanelArea() const { return transferPanelArea_.data(); }
    // The panel of the unattended transfer under way or last shown, while it is there.
    QWidget* unattendedTransferPanel() const { return unattendedPanel_.data(); }
    // Whether a transfer sheet is open or requests wait for one.
    bool isTransferSheetBusy() const { return transferSheet_ || !pendingTransfers_.isEmpty(); }
    // Requests waiting for the open transfer sheet to go (for tests).
    int pendingTransferRequests() const { return static_cast<int>(pendingTransfers_.size()); }

    // ---- command notifications (the observers, registered once at start-up) ----
    void registerCommandObservers();
    void promptOrPassOnSectionRequest(const Notification& notification);
    void reassignSelectionInSection(const Notification& notification);
    void doNotificationForOpenPref(const Notification& notification);
    void doNotificationRefresh(const Notification& notification);
    void doNotificationForSelectAll(const Notification& notification);
    void doNotificationForLoadNewCard(const Notification& notification);
    void doNotificationAutoDecodeProcess(const Notification& notification);
    void onApplyCardCodesAfterRename(const Notification& notification);
    void doNotificationRefreshAutoLoop(const Notification& notification);

    // ---- photo commands ----
    // Finish: the transfer sheet, then "mycopytomainfolder" with the folder on screen.
    void finishProcessAction(QObject* sender = nullptr);
    void cancelProcess(QObject* sender = nullptr);
    void deleteSelected(QObject* sender = nullptr); // the delete command ("delete:")
    // Each file to the Trash, removed directly only when that fails; then
    // the refresh when any file was trashed or removed.
    // With `marked` (the files as they were when marked, one per URL), only a
    // file still the one marked is deleted; another is left, with a log line
    // and a beep.
    void deleteURLS(const QStringList& urls, const QList<IndexPath>& indexPaths,
                    const QList<std::optional<FileManager::FileIdentity>>& marked = {});
    void doDontTouchAction(QObject* sender = nullptr);
    void doAutoDecodeQRAction3(QObject* sender = nullptr);
    void doAutoDecodeQRAction(QObject* sender = nullptr);
    void doAutoDecodeQRActionACTUAL();
    // Reverts every listed photo to its camera name; one path per given path,
    // the new path where a photo was renamed. None for no list.
    std::optional<QStringList> doRevertToOriginalProcess(const std::optional<QStringList>& urls);
    void doRevertToOriginalAction(QObject* sender = nullptr);

    // ---- drag and drop (grid delegate) ----
    bool canDragItems(PhotoGridView& grid, const QSet<IndexPath>& indexPaths) override;
    std::optional<QString> pasteboardPathForItem(PhotoGridView& grid, const IndexPath& indexPath) override;
    bool validateDrop(PhotoGridView& grid, const QStringList& paths, const IndexPath& indexPath) override;
    bool acceptDrop(PhotoGridView& grid, const QStringList& paths, const IndexPath& indexPath) override;

    // The system beep; tests count it.
    std::function<void()> beep;

    // The zoom factor after pressing a segment of the zoom control.
    static double nextScaleFactor(double current, int segment);
    // The text of a section header's title field.
    static QString headerTitle(int section, const std::optional<QString>& code, bool singleSectionMode);
    static QString headerCount(int count);

    // Grid data source, layout delegate and delegate.
    int numberOfSections(PhotoGridView& grid) override;
    int numberOfItemsInSection(PhotoGridView& grid, int section) override;
    void configureItem(PhotoGridView& grid, CollectionViewItem& item, const IndexPath& indexPath) override;
    std::optional<PhotoEntry> photoForReadAhead(PhotoGridView& grid, const IndexPath& indexPath) override;
    void configureHeader(PhotoGridView& grid, HeaderView& header, int section) override;
    QSizeF sizeForItem(PhotoGridView& grid) override;
    void didSelectItems(PhotoGridView& grid, const QSet<IndexPath>& indexPaths) override;
    void didDeselectItems(PhotoGridView& grid, const QSet<IndexPath>& indexPaths) override;

signals:
    // After a refresh step has reloaded the folder and the grid.
    void refreshed();
    // The "open another folder" command of the window.
    void openAnotherFolderRequested();

private:
    // The controls of the view bar and of the command bar, in the order they are made.
    struct ViewButtons {
        SegmentedControl* zoom = nullptr;
        QPushButton* sections = nullptr;
        QPushButton* refresh = nullptr;
        QPushButton* deselect = nullptr;
    };
    struct CommandButtons {
        QPushButton* decode = nullptr;
        QPushButton* cardCodes = nullptr;
        QPushButton* revert = nullptr;
        QPushButton* trash = nullptr;
        QPushButton* finish = nullptr;
    };
    void buildInterface();
    ViewButtons makeViewButtons();
    CommandButtons makeCommandButtons();
    QPushButton* makeOpenFolderButton();
    QLineEdit* makeHotFolderField();
    static void layOutViewBar(QHBoxLayout& bar, const ViewButtons& view, QPushButton* another, QLineEdit* hotFolder);
    static void layOutCommandBar(QVBoxLayout& column, const CommandButtons& buttons);
    void addPhotoGrid(QVBoxLayout& column);
    // F5 refreshes, the zoom keys act as the zoom control.
    void addKeyboardCommands();
    // Alt+A: the reassign sheet of the section the grid's keyboard stands in,
    // as that section header's button opens it.
    void reassignKeyboardSection();
    void showNothingSelectedAlert(const QString& title, bool thenSleep);
    void showMissingFoldersAlert(const QString& srcPath, const QString& destPath);
    // Revert run on the working queue: the model's sorted list, then the refresh.
    void runRevertOnWorkingQueue(bool logEntry, const QString& senderText);
    // The folder on screen, resolved, for the drop's "photos of this folder" test.
    QString canonicalFolderOnScreen() const;

    // The steps of a drop that recodes photos.
    struct SectionCode {
        QString code;
        bool withCode = false; // false: the drop only takes photos back to their camera names
    };
    static void logDropPosition(const IndexPath& indexPath);
    bool refuseDropInHotFolderMode();
    static void logDroppedPaths(const QStringList& paths, const IndexPath& indexPath);
    // The code a drop onto the section gives, or none when the section takes no drop.
    std::optional<SectionCode> codeForDropSection(int section);
    // Takes one dropped photo back to its camera name, then gives it the code.
    void recodeDroppedPhoto(const QString& path, const SectionCode& code);

    void startNextTransfer();
    void openTransferSheet(std::function<void(const QString& token)> feed);
    // Follows the coordinator's transfers with a panel each.
    void followSourceFolderCoordinator();
    void showUnattendedTransfer(const QString& folder);
    // Tells the coordinator which photos the operator has selected.
    void tellSelection();

    struct PendingTransfer {
        QString what;
        std::function<void(const QString& token)> feed;
    };
    QPointer<QWidget> transferPanelArea_;
    QTimer* settleTimer_ = nullptr;
    QString titledFolder_; // the folder the window title names
    bool presentingUnattended_ = false;
    QString unattendedFolder_;
    QPointer<QWidget> unattendedPanel_;
    bool restoringSelection_ = false; // an automatic reload puts the selection back
    QPointer<QWidget> transferSheet_;
    QList<PendingTransfer> pendingTransfers_;
    quint64 transferTokens_ = 0;
    bool observersRegistered_ = false;
};
