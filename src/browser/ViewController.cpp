/*
 * Builds the photo browser's view and connects it to the model, the grid and the transfer sheets.
 * The constructor makes the controls and schedules initializeView(), which settles the source
 * folder, becomes the grid's data source and starts the first load through showHideSections().
 * Most button slots hand their work to the main queue with a guarded pointer to the view. A
 * refresh loads imageDirectoryLoader from pathtophotos and then reloads the grid, which asks this
 * view for counts, items, headers and sizes. Transfer sheets opened for requests run one at a
 * time, and selection changes go to the shared SourceFolderCoordinator.
 */
#include "browser/ViewController.h"

#include "chain/SourceFolderCoordinator.h"
#include "chain/WorkingQueue.h"

#include "core/PreferencesViewControllerServices.h"
#include "browser/SheetRegistry.h"
#include "browser/ViewExt.h"
#include "core/CommandNotifications.h"
#include "core/WindowRequests.h"
#include "core/Constants.h"
#include "core/LogOwners.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

// ---------------------------------------------------------------------------

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(labels.at(i));
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        button->setMinimumWidth(32);
        layout->addWidget(button);
        // The index is captured by value, so each button keeps its own segment number after the
        // loop has moved on.
        connect(button, &QToolButton::clicked, this, [this, i] { clickSegment(i); });
    }
}

void SegmentedControl::clickSegment(int segment)
{
    // Stored before the signal goes out, because receivers get only the control and read the
    // number back with selectedSegment(), as doSegmentedContrl() does. The zoom keys come in here
    // too, without a button being pressed.
    selected_ = segment;
    emit activated(this);
}

// ---------------------------------------------------------------------------

ViewController::ViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ViewController"));
    beep = [] { QApplication::beep(); };
    // The controls must exist before the rest: initializeView(), which viewDidLoad() schedules,
    // reads the Sections button and the grid and looks up the hot folder field.
    buildInterface();
    followSourceFolderCoordinator();
    viewDidLoad();
}

ViewController::~ViewController()
{
    // The grid is a child widget and is destroyed only by the QWidget base, after this class's own
    // members have gone. Without the reset it would still hold a data source whose members no
    // longer exist.
    if (collectionView)
        collectionView->setDataSource(nullptr);
    NotificationCenter::defaultCenter().removeObservers(this);
}

// Makes the controls first and places them afterwards, since the tab order below needs pointers to
// them. They are created with this view as parent, which owns them from then on.
void ViewController::buildInterface()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);

    const ViewButtons view = makeViewButtons();
    const CommandButtons commands = makeCommandButtons();
    QPushButton* another = makeOpenFolderButton();
    QLineEdit* hotFolder = makeHotFolderField();

    layOutViewBar(*bar, view, another, hotFolder);
    column->addLayout(bar);
    layOutCommandBar(*column, commands);
    // Sets collectionView, so it has to run before the tab order list reads that pointer.
    addPhotoGrid(*column);

    // Keyboard focus passes through the controls in reading order: the view
    // bar left to right, the command bar left to right, then the grid.
    const QList<QWidget*> order = {view.zoom,       view.sections,   view.refresh, view.deselect,
                                   another,         commands.decode, commands.cardCodes,
                                   commands.revert, commands.trash,  commands.finish, collectionView.data()};
    // setTabOrder() links two widgets at a time, so the list is walked in neighbouring pairs:
    // eleven controls make ten links. A new control belongs in the list at its place in reading
    // order.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    addKeyboardCommands();
}

void ViewController::addKeyboardCommands()
{
    // A window shortcut works wherever the keyboard focus is in this window, not just inside the
    // view. The two null arguments leave out QShortcut's own slots; the action is connected to
    // activated() instead.
    const auto onWindow = [this](const QKeySequence& key, auto action) {
        auto* shortcut = new QShortcut(key, this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    onWindow(QKeySequence(Qt::Key_F5), [this] { refreshAllSections(nullptr); });
    // The zoom keys act as the zoom control's segments.
    const auto zoom = [this](int segment) {
        // Goes through the control rather than straight to the scaling, so a key and a click share
        // one path: clickSegment(), activated(), doSegmentedContrl().
        if (ibZoomControl)
            ibZoomControl->clickSegment(segment);
    };
    // Ctrl+plus, also typed without Shift as Ctrl+= on most layouts; one
    // shortcut per key, as two on one key would cancel each other.
    QList<QKeySequence> larger = {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)};
    // A platform may define no zoom-in key, which gives an empty sequence, or one that is already
    // listed. It is added only when it is really a further key.
    if (const QKeySequence platform(QKeySequence::ZoomIn); !platform.isEmpty() && !larger.contains(platform))
        larger << platform;
    for (const QKeySequence& key : std::as_const(larger))
        onWindow(key, [zoom] { zoom(2); });
    onWindow(QKeySequence(QKeySequence::ZoomOut), [zoom] { zoom(0); });
    onWindow(QKeySequence(Qt::CTRL | Qt::Key_0), [zoom] { zoom(1); });
    onWindow(QKeySequence(Qt::ALT | Qt::Key_A), [this] { reassignKeyboardSection(); });
}

// Asks for a new code for the section the keyboard is in. Nothing is posted when there is no grid
// or the grid reports no keyboard section.
void ViewController::reassignKeyboardSection()
{
    PhotoGridView* grid = collectionView.data();
    const std::optional<int> section = grid ? grid->keyboardSection() : std::nullopt;
    if (!section)
        return;
    // The same request as the section header's button.
    SectionRequest request;
    // The title is composed by the same function as the visible header, so the request names the
    // section as the operator sees it. It is empty in single section mode; the section number
    // still travels in sectionId.
    request.title =
        headerTitle(*section, imageDirectoryLoader.barcodeidForSection(*section), imageDirectoryLoader.singleSectionMode());
    request.sectionId = QString::number(*section);
    NotificationCenter::defaultCenter().post(CommandName::myCustomId0, request.toUserInfo());
}

ViewController::ViewButtons ViewController::makeViewButtons()
{
    // The order of the labels fixes the segment numbers: 0 smaller, 1 actual size, 2 larger.
    // nextScaleFactor() and the zoom keys rely on these numbers, so a reordering here must be made
    // there as well.
    auto* zoom = new SegmentedControl({QStringLiteral("\u2212"), QStringLiteral("1:1"), QStringLiteral("+")}, this);
    zoom->setObjectName(QStringLiteral("zoomControl"));
    zoom->setToolTip(tr("Smaller, actual size, larger"));
    connect(zoom, &SegmentedControl::activated, this, [this](SegmentedControl* sender) { doSegmentedContrl(sender); });
    ibZoomControl = zoom;

    auto* sections = new QPushButton(tr("Sec&tions"), this);
    sections->setObjectName(QStringLiteral("showHideSectionsButton"));
    sections->setCheckable(true);
    // Checked means one section per code. The first showHideSections() call, from
    // initializeView(), reads this state, so it also decides how the first load is grouped.
    sections->setChecked(true);
    sections->setToolTip(tr("One section per code, or all photos in one section"));
    connect(sections, &QPushButton::clicked, this, [this, sections] { showHideSections(sections); });
    ibShowHideButton = sections;

    auto* refresh = new QPushButton(tr("&Refresh"), this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(refresh, &QPushButton::clicked, this, [this, refresh] { refreshAllSections(refresh); });

    auto* deselect = new QPushButton(tr("Dese&lect All"), this);
    deselect->setObjectName(QStringLiteral("deselectAllButton"));
    connect(deselect, &QPushButton::clicked, this, [this, deselect] { doDeselectAll(deselect); });

    return {zoom, sections, refresh, deselect};
}

ViewController::CommandButtons ViewController::makeCommandButtons()
{
    // Makes one command button. The action is a pointer to a member function taking the sender,
    // and the button passes itself, so a new command needs only a method of that shape.
    const auto command = [this](const QString& name, const QString& text, const QString& tip, auto action) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setToolTip(tip);
        connect(button, &QPushButton::clicked, this, [this, button, action] { (this->*action)(button); });
        return button;
    };
    QPushButton* decode = command(QStringLiteral("decodeButton"), tr("De&code"),
                                  tr("Take every photo back to its camera name and read the cards again"),
                                  &ViewController::doAutoDecodeQRAction);
    QPushButton* cardCodes = command(QStringLiteral("cardCodesButton"), tr("Apply Card Code&s"),
                                     tr("Give the photos after each card that card's code"),
                                     &ViewController::doAutoDecodeQRAction3);
    QPushButton* revert = command(QStringLiteral("revertButton"), tr("Re&vert"),
                                  tr("Take every photo back to its camera name"),
                                  &ViewController::doRevertToOriginalAction);
    QPushButton* trash = command(QStringLiteral("deleteButton"), tr("&Delete"), tr("Move the marked photos to the Trash"),
                                 &ViewController::deleteSelected);
    // finishProcessAction is overloaded, and a generic parameter cannot choose among overloads.
    // The cast picks the one that takes a sender.
    QPushButton* finish = command(QStringLiteral("finishButton"), tr("F&inish..."),
                                  tr("Move the finished photos to the destination folder"),
                                  static_cast<void (ViewController::*)(QObject*)>(&ViewController::finishProcessAction));
    return {decode, cardCodes, revert, trash, finish};
}

QPushButton* ViewController::makeOpenFolderButton()
{
    auto* another = new QPushButton(tr("&Open Folder..."), this);
    another->setObjectName(QStringLiteral("openAnotherFolderButton"));
    connect(another, &QPushButton::clicked, this, &ViewController::openAnotherFolderRequested);
    return another;
}

QLineEdit* ViewController::makeHotFolderField()
{
    // A direct child of this view, so the start-up finds it by its identifier.
    auto* hotFolder = new QLineEdit(this);
    // showHotFolderMode() finds the field by this name among direct children only. Renaming it, or
    // moving it into a container widget, would make that lookup come back empty.
    hotFolder->setObjectName(QStringLiteral("HotFolderModeTextField"));
    hotFolder->setReadOnly(true);
    hotFolder->setFrame(false);
    // The field only displays text, so it takes no focus and is left out of the tab order list in
    // buildInterface().
    hotFolder->setFocusPolicy(Qt::NoFocus);
    hotFolder->setAlignment(Qt::AlignCenter);
    hotFolder->setMinimumWidth(220);
    QFont bold = hotFolder->font();
    bold.setBold(true);
    hotFolder->setFont(bold);
    hotFolder->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    return hotFolder;
}

void ViewController::layOutViewBar(QHBoxLayout& bar, const ViewButtons& view, QPushButton* another,
                                   QLineEdit* hotFolder)
{
    bar.addWidget(view.zoom);
    bar.addWidget(view.sections);
    bar.addWidget(view.refresh);
    bar.addWidget(view.deselect);
    bar.addWidget(another);
    // The stretch takes the spare width, which keeps the buttons together at the left and the hot
    // folder text at the right end.
    bar.addStretch(1);
    bar.addWidget(hotFolder);
}

void ViewController::layOutCommandBar(QVBoxLayout& column, const CommandButtons& buttons)
{
    auto* commands = new QHBoxLayout();
    commands->setSpacing(8);
    commands->addWidget(buttons.decode);
    commands->addWidget(buttons.cardCodes);
    commands->addWidget(buttons.revert);
    commands->addWidget(buttons.trash);
    // Sets Finish apart from the other commands, at the far end of the row.
    commands->addStretch(1);
    commands->addWidget(buttons.finish);
    column.addLayout(commands);
}

void ViewController::addPhotoGrid(QVBoxLayout& column)
{
    auto* grid = new PhotoGridView(this);
    // Only the grid has a stretch factor, so it receives the spare height when the window grows,
    // while the button rows and the panel area keep to their own size.
    column.addWidget(grid, 1);
    collectionView = grid;
    // The foot of the view holds the progress panel of unattended transfers;
    // it takes no room while empty.
    auto* panelArea = new QWidget(this);
    panelArea->setObjectName(QStringLiteral("transferPanelArea"));
    auto* panelColumn = new QVBoxLayout(panelArea);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(4);
    column.addWidget(panelArea);
    transferPanelArea_ = panelArea;
    // Delete (or Backspace) in the grid deletes the marked photos.
    for (const QKeySequence& key : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
        // A widget shortcut fires only while the grid itself has the focus. With a wider context,
        // Backspace pressed elsewhere in the window could start a deletion.
        auto* shortcut = new QShortcut(key, grid, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { deleteSelected(collectionView.data()); });
    }
}

namespace {

// One slot shared by the views of the program, made at first use. The QPointer turns null when the
// coordinator is destroyed, so later readers get null instead of a dangling pointer.
QPointer<SourceFolderCoordinator>& coordinatorSlot()
{
    static QPointer<SourceFolderCoordinator> coordinator;
    return coordinator;
}

} // namespace

// Call this before a view is constructed: the constructor connects to transferStarted just once,
// in followSourceFolderCoordinator(). A view made earlier never hears of transfers from a
// coordinator set later, although tellSelection() looks the slot up afresh each time.
void ViewController::setSourceFolderCoordinator(SourceFolderCoordinator* coordinator)
{
    assertMainThread("ViewController::setSourceFolderCoordinator");
    coordinatorSlot() = coordinator;
}

SourceFolderCoordinator* ViewController::sourceFolderCoordinator()
{
    return coordinatorSlot().data();
}

void ViewController::followSourceFolderCoordinator()
{
    if (SourceFolderCoordinator* coordinator = sourceFolderCoordinator())
        connect(coordinator, &SourceFolderCoordinator::transferStarted, this,
                [this](const QString& folder) { showUnattendedTransfer(folder); });
}

void ViewController::showUnattendedTransfer(const QString& folder)
{
    assertMainThread("ViewController::showUnattendedTransfer");
    // The panel of the run before gives way (a failure it reported stays on
    // the window until it is read).
    if (unattendedPanel_)
        unattendedPanel_->close();
    // Both members hold only for the length of the call below. The flag keeps
    // performSegueWithIdentifier() from recording this panel in transferSheet_, so an unattended
    // run does not make the operator's transfer requests wait.
    presentingUnattended_ = true;
    unattendedFolder_ = folder;
    unattendedPanel_ = performSegueWithIdentifier(SegueId::transferSheet);
    presentingUnattended_ = false;
    unattendedFolder_.clear();
}

DispatchQueuePtr ViewController::getWorkingQueue()
{
    return WorkingQueue::shared();
}

DispatchQueuePtr ViewController::notificationqueue()
{
    return WorkingQueue::ifMade();
}

void ViewController::viewDidLoad()
{
    LogLine::writeFor(LogOwner::viewController, "viewDidLoad()");
    QPointer<ViewController> self(this);
    // The start-up work runs after a delay, so the constructor returns first. The guard is needed
    // because the view may be gone by then, and the lambda uses self without testing it.
    onMainQueueAfter(BrowserTimings::initializeViewDelay, self, [self] {
        self->initializeView();
    });
}

// Runs once, after the constructor, and its order matters. The loader is initialised and
// pathtophotos chosen before the grid gets its data source, and the first load is requested only
// after that.
void ViewController::initializeView()
{
    assertMainThread("ViewController::initializeView");
    LogLine::writeFor(LogOwner::viewController, "initializeView()");
    // Creates the day's unassigned folder when that folder is enabled.
    (void)getDestinationPathForUnknown();

    const std::optional<QString> sourcePath = getPathToSourcePhotos();
    if (sourcePath) {
        LogLine::write(QStringLiteral(" SUPER found sourcepath as optional = ") + *sourcePath);
        LogLine::write(QStringLiteral(" SUPER found sourcepath as String = ") + *sourcePath);
    } else {
        LogLine::write(QStringLiteral(" SUPER found NO sourcepath"));
    }

    imageDirectoryLoader.doMyInitStuff();

    // The validated path wins, and the factory default is the fallback. With neither, pathtophotos
    // is left untouched; if it is empty, reloadUrlsFromFolder() asks for the preferences instead
    // of loading.
    const std::optional<QString> validated = PreferencesViewControllerServices::getValidatedPathToSourcePath();
    if (validated) {
        pathtophotos = Paths::expandTilde(*validated);
        LogLine::write(QStringLiteral("pathtophotos = ") + pathtophotos);
    } else {
        LogLine::write(QStringLiteral("tempfullpath is NIL = we need to force to soemthing??"));
        if (const std::optional<QString> factory = UserDefaults::standard().stringForKey(cPrefSourcePathFactory)) {
            pathtophotos = Paths::expandTilde(*factory);
            LogLine::write(QStringLiteral("Forcing source path to factory default: ") + pathtophotos);
        }
    }

    configureCollectionView();
    // Starts the first load: it takes the section mode from the button and goes on to
    // refreshAllSections(). It therefore stands after the folder and the data source are set.
    showHideSections(ibShowHideButton);

    registerCommandObservers();

    ibHotFolderTextfield = ViewExt::findViewWithIdentifier<QLineEdit>(this, cHotFolderTextFieldIdentifier);
    LogLine::print(QStringLiteral("self.ibHotFolderTextfield = ")
                   + (ibHotFolderTextfield ? ibHotFolderTextfield->objectName() : QStringLiteral("nil")));
    if (ibHotFolderTextfield)
        ViewExt::flashOnOff(ibHotFolderTextfield.data(), -1);
}

std::optional<QString> ViewController::getPathToSourcePhotos() const
{
    LogLine::print(QStringLiteral("Inside getPathToSourcePhotos()..."));
    return PreferencesViewControllerServices::getValidatedPathToSourcePath();
}

void ViewController::doNotificationAlwaysUseValmoraPath(const Notification&)
{
    assertMainThread("ViewController::doNotificationAlwaysUseValmoraPath");
    LogLine::writeFor(LogOwner::viewController, "doNotificationAlwaysUseValmoraPath(_:)");
    // When no source path passes validation, the view stays with the folder it has rather than
    // going blank.
    const std::optional<QString> validated = PreferencesViewControllerServices::getValidatedPathToSourcePath();
    if (!validated)
        return;
    const QString previous = pathtophotos;
    pathtophotos = *validated;
    if (pathtophotos != previous)
        refreshAllSections();
}

// Reloads the folder and drops the selection; reloadKeepingSelection() is the variant that keeps
// it. The work is handed to the main queue, so callers should wait for refreshed() instead of
// counting on new contents at return. The sender is not used.
void ViewController::refreshAllSections(QObject*)
{
    QPointer<ViewController> self(this);
    onMainQueue(self, [self] {
        LogLine::writeFor(LogOwner::viewController, "refreshAllSections(_:)");
        // Index paths belong to the listing they were taken from. The selection is cleared while
        // the old listing is still loaded, then the model is filled, and only then is the grid
        // told to ask again.
        if (self->collectionView)
            self->collectionView->deselectAll();
        self->reloadUrlsFromFolder();
        if (self->collectionView)
            self->collectionView->reloadData();
        emit self->refreshed();
    });
}

// Reloads the folder and selects the same photos again. Index paths cannot be carried across a
// reload, as photos may come, go or change section, so the selection is held as PhotoEntry copies
// and matched by file afterwards.
void ViewController::reloadKeepingSelection()
{
    QPointer<ViewController> self(this);
    onMainQueue(self, [self] {
        LogLine::writeFor(LogOwner::viewController, "refreshAllSections(_:)");
        PhotoGridView* grid = self->collectionView.data();
        ImageDirectoryLoader& model = self->imageDirectoryLoader;
        // The photos by their files as the last load listed them: a rename
        // since (a code given) keeps the file.
        std::vector<PhotoEntry> chosen;
        std::optional<PhotoEntry> keyboard;
        if (grid) {
            // These lookups must come before the reload, while the index paths still fit the
            // model. A path that yields no photo is left out.
            for (const IndexPath& p : grid->selectionIndexPaths())
                if (std::optional<PhotoEntry> photo = model.photoForReadAhead(p))
                    chosen.push_back(std::move(*photo));
            if (const std::optional<IndexPath> at = grid->keyboardItem())
                keyboard = model.photoForReadAhead(*at);
            // deselectAll() would otherwise let tellSelection() report an empty selection to the
            // coordinator, though the operator has deselected nothing.
            self->restoringSelection_ = true;
            grid->deselectAll();
        }
        self->reloadUrlsFromFolder();
        if (grid) {
            grid->reloadData();
            QSet<IndexPath> again;
            std::optional<IndexPath> keyboardAgain;
            // Walks the new listing once, and not at all when there is nothing to restore. A photo
            // chosen at section 0, item 3 that now stands at section 2, item 0 is put back as {2,
            // 0}. Each photo is compared with the chosen ones, so the work grows with both
            // numbers.
            for (int s = 0; (!chosen.empty() || keyboard) && s < grid->numberOfSections(); ++s) {
                for (int i = 0; i < grid->numberOfItemsInSection(s); ++i) {
                    const std::optional<PhotoEntry> photo = model.photoForReadAhead(IndexPath{s, i});
                    if (!photo)
                        continue;
                    if (std::any_of(chosen.cbegin(), chosen.cend(), [&photo](const PhotoEntry& c) { return c.sameFileAs(*photo); }))
                        again.insert(IndexPath{s, i});
                    if (keyboard && keyboard->sameFileAs(*photo))
                        keyboardAgain = IndexPath{s, i};
                }
            }
            if (!again.isEmpty())
                grid->selectItems(again);
            // The keyboard position is set even when its photo was not found again. The empty
            // value then replaces a position that belonged to the old listing.
            grid->setKeyboardItem(keyboardAgain);
            // The flag has to fall before tellSelection(), which returns at once while it is set.
            // The coordinator thus gets one report, of the selection as restored; photos that left
            // the folder are no longer in it.
            self->restoringSelection_ = false;
            self->tellSelection();
        }
        emit self->refreshed();
    });
}

// Fills the model only; reloading the grid is left to the caller. With a folder set it also
// arranges the later look at unsettled photos and updates the title. Without one it loads nothing
// and asks for the preferences.
void ViewController::reloadUrlsFromFolder()
{
    LogLine::writeFor(LogOwner::viewController, "reloadUrlsFromFolder()");
    if (!pathtophotos.isEmpty()) {
        imageDirectoryLoader.loadDataForFolderWithUrl(pathtophotos);
        lookAgainWhenSettled();
        showFolderInTitle(pathtophotos);
        return;
    }
    LogLine::write(QStringLiteral("reloadUrlsFromFolder => initialFolderUrl is NIL..."));
    // The lambda captures nothing of the view, so it needs no guard and may run after the view has
    // gone.
    onMainQueueAfter(BrowserTimings::openPrefsDelay, [] {
        LogLine::writeFor(LogOwner::viewController, "reloadUrlsFromFolder()",
                       QStringLiteral("initialFolderUrl is NIL...need to open prefs..."));
        NotificationCenter::defaultCenter().post(CommandName::myOpenPrefId,
                                                 CommandRequest{QStringLiteral("openpref")}.toUserInfo());
    });
}

void ViewController::lookAgainWhenSettled()
{
    // Photos just copied in are younger than the settle delay and were left
    // out: the folder is refreshed once the first of them has settled (a
    // little after, so the clock has surely passed it).
    const std::optional<qint64> wait = imageDirectoryLoader.msUntilLeftOutPhotosSettle();
    // With no photo left out there is nothing to wait for, and a timer that is already running is
    // not touched.
    if (!wait)
        return;
    // Made at first need and reused. Its timeout reloads the folder, which comes back here through
    // reloadUrlsFromFolder(), so the looks go on until no photo is left out as too young.
    if (!settleTimer_) {
        settleTimer_ = new QTimer(this);
        settleTimer_->setSingleShot(true);
        connect(settleTimer_, &QTimer::timeout, this, [this] { reloadKeepingSelection(); });
    }
    // A wait of 1200 ms becomes 1250, and one of -200 becomes 0, since an interval must not be
    // negative. The upper bound of a day, 86,400,000 ms, keeps the cast within an int.
    const int due = static_cast<int>(std::clamp<qint64>(*wait + 50, 0, 24LL * 3600 * 1000));
    // An earlier look stands. With 300 ms remaining and 1250 due, the timer is kept; with 2000
    // remaining it is restarted at 1250. Restarting each time would let frequent refreshes push
    // the look back again and again.
    if (settleTimer_->isActive() && settleTimer_->remainingTime() <= due)
        return;
    settleTimer_->start(due);
}

void ViewController::loadDataForNewFolderWithUrl(const QString& folderPath)
{
    LogLine::writeFor(LogOwner::viewController, "loadDataForNewFolderWithUrl(_:)", QStringLiteral(" ") + folderPath);
    imageDirectoryLoader.loadDataForFolderWithUrl(folderPath);
    lookAgainWhenSettled();
    showFolderInTitle(folderPath);
}

void ViewController::showFolderInTitle(const QString& folderPath)
{
    // The window says which folder it shows: after a hand-over the operator
    // must see at once where the photos are. Composed again only when the
    // folder changes.
    if (window() == this || folderPath == titledFolder_)
        return;
    // Recorded only when the title is really set. A call made while the view is its own window
    // leaves it alone, so the same folder is still titled once the view sits inside a window.
    titledFolder_ = folderPath;
    window()->setWindowTitle(formWindowTitle(folderPath).value_or(QString()));
}

// Opens the sheet registered under the identifier, or a placeholder when there is none, and
// returns it. The caller should hold the result in a guarded pointer, because a sheet may delete
// itself when closed.
QWidget* ViewController::performSegueWithIdentifier(const QString& identifier)
{
    assertMainThread("ViewController::performSegueWithIdentifier");
    LogLine::writeFor(LogOwner::viewController, "performSegue(withIdentifier:sender:)", QStringLiteral(" ") + identifier);
    QWidget* sheet = nullptr;
    if (const SheetRegistry::Factory factory = SheetRegistry::factory(identifier)) {
        sheet = factory(*this);
    } else {
        // No window registered for this segue: an empty sheet that closes by
        // itself (the operator may close it sooner).
        auto* placeholder = new QDialog(window());
        // Closing has to delete the placeholder, not just hide it: openTransferSheet() waits for
        // destroyed() before it lets the next request start.
        placeholder->setAttribute(Qt::WA_DeleteOnClose);
        placeholder->setWindowModality(Qt::WindowModal);
        placeholder->setObjectName(identifier);
        placeholder->setMinimumSize(320, 120);
        auto* layout = new QVBoxLayout(placeholder);
        auto* close = new QPushButton(tr("Close"), placeholder);
        QObject::connect(close, &QPushButton::clicked, placeholder, &QDialog::close);
        layout->addWidget(close);
        placeholder->show();
        // The operator may have closed and so deleted the sheet before the delay is over; the
        // guard covers that case.
        QPointer<QDialog> guard(placeholder);
        onMainQueueAfter(BrowserTimings::placeholderSheetSeconds, guard, [guard] {
            guard->close();
        });
        sheet = placeholder;
    }
    // Only a transfer sheet that is not an unattended panel is remembered here. While
    // transferSheet_ is set, further transfer requests wait.
    if (identifier == SegueId::transferSheet && !presentingUnattended_)
        transferSheet_ = sheet;
    return sheet;
}

bool ViewController::isTransferSheetShowing() const
{
    // A sheet that exists but is hidden does not count as showing. presentTransferSheetFor() is
    // stricter and waits for as long as the sheet exists.
    return transferSheet_ && transferSheet_->isVisible();
}

// Opens a transfer sheet for a request, or queues it behind the current one. Requests are told
// apart by their text and served in order of arrival. With a sheet open, the requests B, B, C
// leave B and C waiting. Only waiting requests are compared, not the one whose sheet is open. The
// feed of a dropped duplicate is never called.
void ViewController::presentTransferSheetFor(const QString& what, std::function<void(const QString& token)> feed)
{
    assertMainThread("ViewController::presentTransferSheetFor");
    if (transferSheet_ || !pendingTransfers_.isEmpty()) {
        for (const PendingTransfer& waiting : std::as_const(pendingTransfers_)) {
            if (waiting.what == what) {
                LogLine::writeFor(LogOwner::viewController, "presentTransferSheetFor",
                               QStringLiteral(" the same request already waits: ") + what);
                return;
            }
        }
        LogLine::writeFor(LogOwner::viewController, "presentTransferSheetFor",
                       QStringLiteral(" a transfer sheet is open - waiting behind it: ") + what);
        pendingTransfers_.append({what, std::move(feed)});
        // The last sheet may be gone while its successor has not started yet. The new request has
        // joined the end of the list, so the one that has waited longest is opened now.
        if (!transferSheet_)
            startNextTransfer();
        return;
    }
    openTransferSheet(std::move(feed));
}

// Opens one sheet and then starts its work. The token ties the two together: it is stored as a
// property on the sheet and handed to the feed, and the counter gives each sheet a new one.
void ViewController::openTransferSheet(std::function<void(const QString& token)> feed)
{
    assertMainThread("ViewController::openTransferSheet");
    const QString token = QString::number(++transferTokens_);
    QWidget* sheet = performSegueWithIdentifier(SegueId::transferSheet);
    if (sheet) {
        // Set before the feed runs, so that work reporting under this token can already find its
        // sheet.
        sheet->setProperty(sheetTokenProperty, token);
        QPointer<ViewController> self(this);
        connect(sheet, &QObject::destroyed, this, [self] {
            // The next request gets its own sheet once this one has gone.
            onMainQueue(self, [self] {
                self->startNextTransfer();
            });
        });
    }
    // Called last, and also when no sheet came back, so the request itself is still carried out.
    feed(token);
}

// May be called at any time on the main thread: it does nothing while a sheet exists or no request
// waits. That matters because both the end of a sheet and a new request can lead here.
void ViewController::startNextTransfer()
{
    assertMainThread("ViewController::startNextTransfer");
    if (transferSheet_ || pendingTransfers_.isEmpty())
        return;
    // Taken off the list before its feed runs, so a request made from within the feed is compared
    // only with those still waiting.
    PendingTransfer next = pendingTransfers_.takeFirst();
    LogLine::writeFor(LogOwner::viewController, "startNextTransfer", QStringLiteral(" ") + next.what);
    openTransferSheet(std::move(next.feed));
}

void ViewController::configureCollectionView()
{
    LogLine::writeFor(LogOwner::viewController, "configureCollectionView()");
    if (!collectionView)
        return;
    // From here on the grid may call the data source methods below, so the model has to be
    // initialised already.
    collectionView->setDataSource(this);
    QPalette palette = collectionView->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Window, Qt::black);
    collectionView->setPalette(palette);
}

// Gives the factor after one zoom step: from 1.0, segment 0 leads to 0.98 and segment 2 to 1.02,
// held within the two limits. Segment 1 returns to 1.0 from wherever the factor stands, and other
// numbers change nothing.
double ViewController::nextScaleFactor(double current, int segment)
{
    switch (segment) {
    case 0:
        return std::max(cMinScaleFactor, current - 0.02);
    case 1:
        return 1.0;
    case 2:
        return std::min(cMaxScaleFactor, current + 0.02);
    default:
        return current;
    }
}

void ViewController::doSegmentedContrl(QObject* sender)
{
    QPointer<ViewController> self(this);
    // The sender may be destroyed before the queued work runs. The pointer is then null,
    // qobject_cast passes the null on, and the click is ignored.
    QPointer<QObject> from(sender);
    onMainQueue(self, [self, from] {
        LogLine::writeFor(LogOwner::viewController, "doSegmentedContrl(_:)");
        auto* control = qobject_cast<SegmentedControl*>(from.data());
        if (!control)
            return;
        const int segment = control->selectedSegment();
        if (segment == 0)
            LogLine::write(QStringLiteral("do REDUCE size..."));
        else if (segment == 1)
            LogLine::write(QStringLiteral("do RESET ..."));
        else if (segment == 2)
            LogLine::write(QStringLiteral("do INCREASE size..."));
        // sizeForItem() reads this factor, so the grid is reloaded to take up the new cell size.
        // The photos themselves are not listed again.
        self->itemScaleFactor = nextScaleFactor(self->itemScaleFactor, segment);
        if (self->collectionView)
            self->collectionView->reloadData();
    });
}

void ViewController::showHideSections(QObject* sender)
{
    QPointer<ViewController> self(this);
    QPointer<QObject> from(sender);
    onMainQueue(self, [self, from] {
        LogLine::writeFor(LogOwner::viewController, "showHideSections(_:)");
        if (self->collectionView)
            self->collectionView->deselectAll();
        // The button's sense is reversed for the model: checked shows sections, so single section
        // mode is off. A sender that is no button leaves the mode as it was, and the refresh still
        // follows.
        if (auto* button = qobject_cast<QAbstractButton*>(from.data()))
            self->imageDirectoryLoader.setSingleSectionMode(!button->isChecked());
        self->refreshAllSections();
    });
}

void ViewController::testcrap()
{
    LogLine::writeFor(LogOwner::viewController, "testcrap()");
    for (int i = 1; i <= 3; ++i)
        LogLine::writeFor(LogOwner::viewController, "testcrap()", QStringLiteral("test line %1").arg(i));
}

void ViewController::windowDidEndLiveResize(const Notification&)
{
    LogLine::writeFor(LogOwner::viewController, "windowDidEndLiveResize(_:)");
}

void ViewController::doDeselectAll(QObject*)
{
    QPointer<ViewController> self(this);
    onMainQueue(self, [self] {
        LogLine::writeFor(LogOwner::viewController, "doDeselectAll(_:)");
        if (self->collectionView)
            self->collectionView->deselectAll();
    });
}

// Brings the last photo into view. With three sections and five photos in the last, the target is
// {2, 4}. An empty last section gives item -1, which is logged and not scrolled to.
void ViewController::scrollToBottom(PhotoGridView* grid)
{
    if (!grid)
        return;
    const int sections = grid->numberOfSections();
    if (sections == 1) {
        LogLine::write(QStringLiteral("scrollToBottom(_:) => only one section - so nothing to scroll..."));
        return;
    }
    const int lastSection = sections - 1;
    const int lastItem = grid->numberOfItemsInSection(lastSection) - 1;
    if (lastSection >= 0 && lastItem >= 0) {
        const IndexPath p{lastSection, lastItem};
        LogLine::write(QStringLiteral("scrolling to bottom indexpath = ") + p.toString());
        grid->scrollToItem(p, PhotoGridView::ScrollPosition::Bottom);
        return;
    }
    LogLine::write(QStringLiteral("scrollToBottom(_:) => negative value not allowed - lastsection = %1 and lastitemindex = %2")
                         .arg(lastSection)
                         .arg(lastItem));
}

// Composes "folder - application name" and also stores it in the preferences, so a call has a
// lasting effect. The display name is preferred to the bundle name; with neither, the folder
// stands alone. An empty or absent path gets a marker text, so the result always holds a title.
std::optional<QString> ViewController::formWindowTitle(const std::optional<QString>& path) const
{
    QString title = path && !path->isEmpty() ? *path : QStringLiteral("<UnknownSourceFolderPath>");
    const QVariantMap info = BundleInfo::infoDictionary();
    QString name = info.value(QStringLiteral("CFBundleDisplayName")).toString();
    if (name.isEmpty())
        name = info.value(QStringLiteral("CFBundleName")).toString();
    if (!name.isEmpty())
        title += QStringLiteral(" - ") + name;
    LogLine::write(QStringLiteral("will return: ") + title);
    UserDefaults::standard().setString(PrefKey::prefWindowTitle, title);
    return title;
}

// Turning the mode off empties the text but keeps the field in place, so the bar's layout does not
// shift.
void ViewController::showHotFolderMode(bool on)
{
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("HotFolderModeTextField"), Qt::FindDirectChildrenOnly))
        field->setText(on ? tr("HOT FOLDER MODE") : QString());
}

// Section 2 with the code " 12:34 " reads "ID[2] = 12/34": the blanks around it are trimmed and
// colons shown as slashes. A section without a code reads "Unknown!", and single section mode has
// no title at all.
QString ViewController::headerTitle(int section, const std::optional<QString>& code, bool singleSectionMode)
{
    if (singleSectionMode)
        return QString();
    QString shown = code.value_or(QStringLiteral("Unknown!")).trimmed();
    shown.replace(QLatin1Char(':'), QLatin1Char('/'));
    return QStringLiteral("ID[%1] = ").arg(section) + shown;
}

QString ViewController::headerCount(int count)
{
    return QString::number(count) + QStringLiteral(" Item(s)");
}

int ViewController::numberOfSections(PhotoGridView&)
{
    return imageDirectoryLoader.numberOfSections();
}

int ViewController::numberOfItemsInSection(PhotoGridView&, int section)
{
    return imageDirectoryLoader.numberOfItemsInSection(section);
}

void ViewController::configureItem(PhotoGridView& grid, CollectionViewItem& item, const IndexPath& indexPath)
{
    if (std::optional<PhotoEntry> photo = imageDirectoryLoader.imageFileForIndexPath(indexPath))
        item.setImageFile(photo);
    // Set for both outcomes, so an item that showed a selected photo before loses its highlight
    // when it is configured for one that is not selected.
    item.setHighlight(grid.isSelected(indexPath));
}

std::optional<PhotoEntry> ViewController::photoForReadAhead(PhotoGridView&, const IndexPath& indexPath)
{
    return imageDirectoryLoader.photoForReadAhead(indexPath);
}

void ViewController::configureHeader(PhotoGridView&, HeaderView& header, int section)
{
    if (header.sectionTitle)
        header.sectionTitle->setText(headerTitle(section, imageDirectoryLoader.barcodeidForSection(section),
                                                 imageDirectoryLoader.singleSectionMode()));
    if (header.imageCount)
        header.imageCount->setText(headerCount(imageDirectoryLoader.numberOfItemsInSection(section)));
    // Keeps the section number with the header, so that it can be known without reading it back
    // out of the title text.
    header.sectionid = section;
}

QSizeF ViewController::sizeForItem(PhotoGridView&)
{
    // Both sides use the same factor, so cells keep their proportions at each zoom step; at 1.0
    // they have the default size.
    return QSizeF(cDefaultItemSize.width() * itemScaleFactor, cDefaultItemSize.height() * itemScaleFactor);
}

void ViewController::didSelectItems(PhotoGridView& grid, const QSet<IndexPath>& indexPaths)
{
    QStringList paths;
    for (const IndexPath& p : indexPaths)
        paths << p.toString();
    LogLine::write(QStringLiteral("inside didSelectItemsAtIndexPaths count = ") + QString::number(indexPaths.size())
                   + QStringLiteral("...") + paths.join(QStringLiteral(", ")));
    LogLine::write(QStringLiteral("total selected indices = ") + QString::number(grid.selectionIndexPaths().size()));
    // Photos of several sections may be selected together.
    for (const IndexPath& p : indexPaths) {
        // Only items that exist at the moment can be highlighted here. The others get their
        // highlight in configureItem(), which asks the grid whether they are selected.
        if (CollectionViewItem* item = grid.itemAtIndexPath(p)) {
            item->setHighlight(true);
            LogLine::write(QStringLiteral("highlighted item = ") + p.toString());
        }
    }
    tellSelection();
}

// Sends the whole current selection, not just the change, so the coordinator can replace what it
// held. An empty list is sent too and says that nothing is selected.
void ViewController::tellSelection()
{
    // Mid-reload the selection is gone only for a moment: the photos keep it.
    SourceFolderCoordinator* coordinator = sourceFolderCoordinator();
    if (restoringSelection_ || !coordinator || !collectionView)
        return;
    QList<FileManager::FileIdentity> files;
    for (const IndexPath& p : collectionView->selectionIndexPaths())
        if (const std::optional<PhotoEntry> photo = imageDirectoryLoader.photoForReadAhead(p))
            files << FileManager::FileIdentity{photo->device, photo->inode, 0, 0};
    coordinator->setSelectedPhotos(files);
}

void ViewController::didDeselectItems(PhotoGridView& grid, const QSet<IndexPath>& indexPaths)
{
    LogLine::write(QStringLiteral("\n.........inside didDeselectItemsAtIndexPaths....."));
    // Counted for the log line below only; deselecting does not depend on it.
    int content = 0;
    for (int s = 0; s < grid.numberOfSections(); ++s)
        content += grid.numberOfItemsInSection(s);
    for (const IndexPath& p : indexPaths) {
        LogLine::write(p.toString());
        if (CollectionViewItem* item = grid.itemAtIndexPath(p))
            item->setHighlight(false);
        else
            LogLine::write(QStringLiteral("deselected item ") + p.toString() + QStringLiteral(" is not on screen"));
    }
    LogLine::write(QStringLiteral("NSCollectionView content(") + QString::number(content) + QStringLiteral(") = ")
                   + QString::number(content) + QStringLiteral(" photos"));
    tellSelection();
}
