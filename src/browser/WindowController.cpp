/*
 * Builds the main window around the photo view, keeps its frame in the user defaults and colours
 * its background by hot-folder mode. Frame events reach the controller through an event filter,
 * which saves the frame after a pause, or at once when the window closes. A change of the
 * hot-folder preference goes from the defaults observer to the main queue, through
 * setupBackgroundToToggle and on to applyBackground. The answer of the folder panel is handed to
 * the content view, which loads the chosen folder. Ownership can run either way between controller
 * and window, and the destructor tells the cases apart by whether the controller has a parent.
 */
#include "browser/WindowController.h"

#include "browser/PhotoGridView.h"

#include <QApplication>

#include "platform/LogLine.h"
#include "browser/ViewController.h"
#include "core/Constants.h"
#include "platform/DispatchQueue.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <cstdio>

namespace {

constexpr const char* cWindowClassName = "WindowController";

// "absent or not a Bool counts as none"
std::optional<bool> boolValue(const QVariant& value)
{
    // The type is checked before converting because toBool would also accept other types: an int 1
    // gives none here, not true.
    if (!value.isValid() || value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

} // namespace

// ---------------------------------------------------------------------------

MyOrvoNSWindow::MyOrvoNSWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MyOrvoNSWindow"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt then fills the background from the palette's Window role, the role that
    // setBackgroundColor changes.
    setAutoFillBackground(true);
}

void MyOrvoNSWindow::setBackgroundColor(const QColor& color)
{
    background_ = color;
    // The palette is changed as a copy and set back, so its other roles keep their colours.
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    update();
}

void MyOrvoNSWindow::keyPressEvent(QKeyEvent* event)
{
    LogLine::writeFor("MyOrvoNSWindow", "keyDown(with:)");
    // The grid's keys reach the grid wherever the focus was (a toolbar
    // button, or nothing once a panel has gone): Home selects the first
    // photo as soon as the window is active.
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // findChild searches at every depth, so the grid is found inside the central widget. The
        // hasFocus test keeps a key that the focused grid has ignored, and that has come up to the
        // window, from being sent down again.
        if (PhotoGridView* grid = findChild<PhotoGridView*>(); grid && !grid->hasFocus() && grid->isVisible()) {
            grid->setFocus(Qt::ShortcutFocusReason);
            // sendEvent delivers before it returns, so the event is still alive; returning
            // afterwards keeps the base class from handling the same key twice.
            QCoreApplication::sendEvent(grid, event);
            return;
        }
        break;
    default:
        break;
    }
    QMainWindow::keyPressEvent(event);
}

// ---------------------------------------------------------------------------

WindowController::WindowController(QObject* parent) : QObject(parent)
{
    window_ = new MyOrvoNSWindow();
    // Closing only hides the window, so showWindow can bring it back and its deletion stays with
    // its owner.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->resize(1200, 800);
    content_ = new ViewController(window_);
    // The main window takes ownership of its central widget, so the content view is deleted with
    // it.
    window_->setCentralWidget(content_);
    // The window's own focus is the grid's.
    if (content_->collectionView)
        window_->setFocusProxy(content_->collectionView.data());
    window_->setWindowTitle(BundleInfo::bundleName());
    connect(content_, &ViewController::openAnotherFolderRequested, this, &WindowController::openAnotherFolder);

    // Each start begins the 400 ms again, so a drag ends in one write: moves at 0, 100 and 300 ms
    // are saved at 700 ms.
    frameSaveTimer_.setSingleShot(true);
    frameSaveTimer_.setInterval(400);
    connect(&frameSaveTimer_, &QTimer::timeout, this, &WindowController::saveFrame);
    resizeEndTimer_.setSingleShot(true);
    resizeEndTimer_.setInterval(400);
    // A resize counts as ended after 400 ms without another Resize event; the content view is then
    // told by a direct call.
    connect(&resizeEndTimer_, &QTimer::timeout, this, [this] {
        if (content_)
            content_->windowDidEndLiveResize(Notification{QStringLiteral("NSWindowDidEndLiveResizeNotification"), std::nullopt});
    });
    // Comes last because it needs the window and content view, and its event filter starts the
    // timers set up above.
    windowDidLoad();
}

WindowController::~WindowController()
{
    // The token is still 0 when windowDidLoad returned before registering.
    if (observer_)
        UserDefaults::standard().removeObserver(observer_);
    // The main window made by createMainWindow owns this controller, which
    // then dies inside the window's own destructor: the window is half gone
    // by then and must be neither read nor deleted a second time.
    if (QObject* window = parent()) {
        window->removeEventFilter(this);
        return;
    }
    // Writes a move or resize made within the last 400 ms, which would otherwise be lost with the
    // timer.
    if (frameSaveTimer_.isActive())
        saveFrame();
    if (window_) {
        // The filter goes first, so that events sent during the deletion do not reach a controller
        // that is itself being destroyed.
        window_->removeEventFilter(this);
        delete window_.data();
    }
}

MyOrvoNSWindow* WindowController::createMainWindow()
{
    auto* controller = new WindowController();
    MyOrvoNSWindow* window = controller->window();
    // Turns the ownership round: the window now deletes the controller, and the caller owns only
    // the window.
    controller->setParent(window);
    return window;
}

void WindowController::showWindow()
{
    if (window_)
        window_->show();
}

void WindowController::windowDidLoad()
{
    LogLine::writeFor(cWindowClassName, "windowDidLoad()");
    if (!window_ || !QGuiApplication::primaryScreen())
        return;
    // Runs before the filter is installed, so the controller does not react to its own change of
    // geometry. If nothing usable is saved, the size set in the constructor stays.
    restoreFrame();
    window_->installEventFilter(this);
    QPointer<WindowController> self(this);
    observer_ = UserDefaults::standard().addObserver(
        PrefKey::prefEnableHotFolderMode,
        [self](const QString& key, const QVariant& oldValue, const QVariant& newValue) {
            // The store calls on the thread that changed the key; the window is the main thread's.
            onMainQueue(self, [self, key, oldValue, newValue] {
                self->observeValue(key, oldValue, newValue);
            });
        },
        this);
    setupBackgroundToToggle();
}

void WindowController::setupBackgroundToToggle()
{
    std::printf("Inside setupBackgroundToToggle()....\n");
    std::fflush(stdout);
    QPointer<WindowController> self(this);
    onMainQueue(self, [self] {
        // The preference is read when this step runs on the main queue, not when the change was
        // reported.
        if (UserDefaults::standard().boolForKey(PrefKey::prefEnableHotFolderMode)) {
            onMainQueue(self, [self] {
                self->applyBackground(true);
            });
        } else {
            onMainQueueAfter(BrowserTimings::lightGrayDelay, self, [self] {
                // A change back to hot-folder mode within the delay has queued
                // its red already; apply the mode as it is now so that the
                // late gray never paints over it.
                self->applyBackground(UserDefaults::standard().boolForKey(PrefKey::prefEnableHotFolderMode));
            });
        }
    });
}

QColor WindowController::normalColor()
{
    return QApplication::palette().color(QPalette::Window);
}

void WindowController::applyBackground(bool hotFolderMode)
{
    assertMainThread("WindowController::applyBackground");
    // Queued and delayed steps can arrive after the window has gone.
    if (!window_)
        return;
    window_->setBackgroundColor(hotFolderMode ? cHotFolderColor : normalColor());
    if (content_)
        content_->showHotFolderMode(hotFolderMode);
}

void WindowController::handleBackgroundColor(const std::optional<QString>&)
{
    setupBackgroundToToggle();
}

void WindowController::observeValue(const QString& keyPath, const QVariant& oldValue, const QVariant& newValue)
{
    assertMainThread("WindowController::observeValue");
    if (keyPath.compare(PrefKey::prefEnableHotFolderMode, Qt::CaseInsensitive) != 0)
        return;
    LogLine::writeFor(cWindowClassName, "observeValue(forKeyPath:of:change:context:)", QStringLiteral("....foundkey prefEnableHotFolderMode"));
    LogLine::write(QStringLiteral("....handle key prefEnableHotFolderMode"));
    const std::optional<bool> newMode = boolValue(newValue);
    const std::optional<bool> oldMode = boolValue(oldValue);
    // Two missing or non-Bool values compare equal and end here, while going from missing to false
    // counts as a change and runs the colour rule.
    if (newMode == oldMode)
        return;
    std::printf("we can change...\n");
    std::fflush(stdout);
    handleBackgroundColor();
}

QSize WindowController::windowWillResize(QWidget*, const QSize& frameSize) const
{
    return frameSize;
}

void WindowController::moveLeft(QObject*)
{
    LogLine::writeFor(cWindowClassName, "moveLeft");
}

void WindowController::openAnotherFolder()
{
    LogLine::writeFor(cWindowClassName, "openAnotherFolder(_:)");
    if (!window_)
        return;
    auto* panel = new QFileDialog(window_, tr("Please Select Another Folder"));
    // The panel deletes itself once closed, and panel_, a guarded pointer, then becomes null.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("openAnotherFolderPanel"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    panel->setLabelText(QFileDialog::LookIn, tr("Please Select Another Folder"));
    panel->setWindowModality(Qt::WindowModal);
    panel_ = panel;
    QPointer<WindowController> self(this);
    connect(panel, &QFileDialog::finished, this, [self, panel](int result) {
        if (!self)
            return;
        const QStringList chosen = panel->selectedFiles();
        // The result decides, not the selection, since a cancelled panel can still have a folder
        // selected.
        self->didChooseAnotherFolder(result == QDialog::Accepted ? 1 : 0,
                                     chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.first()));
    });
    // Returns at once; the answer arrives through the finished signal.
    panel->open();
}

void WindowController::didChooseAnotherFolder(int response, const std::optional<QString>& folderPath)
{
    if (response != 1 || !folderPath || !content_)
        return;
    content_->loadDataForNewFolderWithUrl(*folderPath);
    content_->pathtophotos = *folderPath;
    // Refreshed last, when both the loaded data and pathtophotos belong to the new folder.
    content_->refreshAllSections();
}

bool WindowController::restoreFrame()
{
    const std::optional<QString> saved = UserDefaults::standard().stringForKey(frameDefaultsKey());
    if (!saved)
        return false;
    // The text is x, y, width and height, as in "100 80 1200 800". Fewer than four parts are
    // refused and further ones ignored.
    const QStringList parts = saved->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return false;
    bool ok[4] = {};
    const QRect frame(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]), parts[3].toInt(&ok[3]));
    // A part that is not a number refuses the whole frame, as does a size below 200 by 150.
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || frame.width() < 200 || frame.height() < 150)
        return false;
    // Only a frame that still meets a screen comes back; the window would be
    // out of reach otherwise.
    bool onScreen = false;
    // Any overlap is enough: with an available area 1920 wide starting at 0, a frame at x 1900
    // comes back and one at x 1920 does not, unless another screen meets it.
    for (QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(frame);
    if (!onScreen)
        return false;
    window_->setGeometry(frame);
    return true;
}

void WindowController::saveFrame()
{
    if (!window_)
        return;
    // For a maximized or full-screen window normalGeometry is the frame it returns to, so the
    // enlarged size is not saved as the normal one.
    const QRect frame = window_->isVisible() ? window_->normalGeometry() : window_->geometry();
    if (!frame.isValid())
        return;
    UserDefaults::standard().setString(frameDefaultsKey(), QStringLiteral("%1 %2 %3 %4")
                                                               .arg(frame.x())
                                                               .arg(frame.y())
                                                               .arg(frame.width())
                                                               .arg(frame.height()));
}

bool WindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Only frame events are looked at: other events also come while the
    // window is being destroyed, when it must not be read.
    const QEvent::Type type = event->type();
    const bool frameEvent = type == QEvent::Move || type == QEvent::Resize || type == QEvent::Close;
    if (frameEvent && window_ && watched == static_cast<QObject*>(window_.data())) {
        switch (type) {
        case QEvent::Move:
            // Moves of a hidden window, such as those made while it is being set up, start no
            // save.
            if (window_->isVisible())
                frameSaveTimer_.start();
            break;
        case QEvent::Resize:
            if (window_->isVisible()) {
                frameSaveTimer_.start();
                resizeEndTimer_.start();
            }
            break;
        case QEvent::Close:
            // Saved without the timer, while the window has not yet handled the close and is still
            // as the user left it.
            saveFrame();
            break;
        default:
            break;
        }
    }
    // The base class returns false, so the window still receives the events watched here.
    return QObject::eventFilter(watched, event);
}
