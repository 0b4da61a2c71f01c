/*
 * Runs the application's start-up, its menu commands and its way out. The constructor works
 * through a fixed series of steps, which ends early when another instance already runs; the two
 * launch callbacks then do the checks, the activation and the hot-folder set-up. Quitting asks the
 * runs under way to stop and goes on once they have ended or the wait is over, without blocking
 * the main thread. Two flags record how far a quit has come, and the close filter of the main
 * window reads them to decide whether a close may pass. Most other menu commands are only posted
 * as notifications.
 */
#include "app/AppDelegate.h"

#include "core/AlertService.h"
#include "core/HotFolderEvents.h"
#include "app/MessageBoxAlertPresenter.h"
#include "app/PreferencesViewController.h"
#include "app/QuitWaitWindow.h"
#include "app/RepeatingTimer.h"
#include "app/SingleInstanceGuard.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/LogOwners.h"
#include "core/RunsUnderWay.h"
#include "core/WindowRequests.h"
#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWindow>

#include <atomic>
#include <mutex>

#include "utility/ZEPKIT_Log.h"

namespace {

AppDelegate* gShared = nullptr;

void logDelegate(const QString& function, const QString& text = QString())
{
    LogLine::writeFor(LogOwner::appDelegate, function, text);
}

} // namespace

// The real system calls behind the environment. The constructor takes single entries from here for
// whatever the caller left empty, so a caller can replace one function and keep the others.
AppDelegate::Environment AppDelegate::defaultEnvironment()
{
    Environment env;
    env.setLogFile = [](const QString& path) { return ZEPKIT_Log::setLogFile(path); };
    env.keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    env.beep = [] { QApplication::beep(); };
    return env;
}

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent)
    , env_(std::move(environment))
{
    // After these three checks the functions can be called without a test. The step observer gets
    // no default, which is why step() tests it each time.
    if (!env_.setLogFile)
        env_.setLogFile = defaultEnvironment().setLogFile;
    if (!env_.keyboardModifiers)
        env_.keyboardModifiers = defaultEnvironment().keyboardModifiers;
    if (!env_.beep)
        env_.beep = defaultEnvironment().beep;
    // Set before the start-up steps below, so shared() already answers while they run.
    gShared = this;
    // Once per process, even when several delegates are built one after another.
    static std::once_flag classInitialized;
    std::call_once(classInitialized,
                   [] { logDelegate(QStringLiteral("initialize()"), QStringLiteral("DOES NOTHING.. GETTING DEPRECATED....")); });
    // Alerts are real message boxes unless something else was installed.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        AlertService::setPresenterIfNone(std::make_shared<MessageBoxAlertPresenter>());
    logDelegate(QStringLiteral("init()"));
    // Comes last because its steps use the completed environment and may already raise alerts.
    doInitializeStuff();
}

AppDelegate::~AppDelegate()
{
    // The wait for the start-up checks comes before anything is taken down, so they end while the
    // whole object still exists.
    waitForStartUpChecks(30.0);
    removeObservers();
    destroyHotFolderStuff();
    // A delegate built later may have taken over the pointer; then it has to stay.
    if (gShared == this)
        gShared = nullptr;
}

AppDelegate* AppDelegate::shared() { return gShared; }

// Called with the name of a step before the step's work, so an observer sees the order of the
// start-up and the last name it got is the step that was reached.
void AppDelegate::step(const QString& name)
{
    if (env_.stepObserver)
        env_.stepObserver(name);
}

// ---------------------------------------------------------------------------
// Start-up sequence

void AppDelegate::doInitializeStuff()
{
    const QString fn = QStringLiteral("doInitializeStuff()");
    step(QStringLiteral("doInitializeStuff"));
    logDelegate(fn);

    // First of all steps, because the later ones redirect the log and write preferences. A second
    // instance must not do that beside the running one.
    step(QStringLiteral("checkForDuplicateRunningInstances"));
    if (!checkForDuplicateRunningInstances()) {
        // The constructor cannot return a result, so this flag records that the start was given
        // up.
        terminating_ = true;
        return;
    }

    step(QStringLiteral("setLogFile"));
    logDelegate(fn, QStringLiteral("NSLog GETTING RE-DIRECTED....."));
    // The log file is named after the bundle, so without a name in the bundle information the log
    // is left where it goes now.
    if (BundleInfo::infoDictionary().value(QStringLiteral("CFBundleName")).typeId() == QMetaType::QString)
        env_.setLogFile(logFilePath());

    step(QStringLiteral("banner"));
    logDelegate(fn, QStringLiteral(" ======================================================================"));
    logDelegate(fn, QStringLiteral(" ======================================================================"));

    // The barcode reader is part of the program, so it is always there.
    step(QStringLiteral("visionSupport"));
    UserDefaults::standard().setBool(PrefKey::prefCanSupportVisionFramework, true);
    announceSetAsidePreferences(UserDefaults::standard());

    step(QStringLiteral("hotFolderOffer"));
    hotFolderOffer();

    step(QStringLiteral("doTestStuff"));
    logLaunchArguments();

    // The factory values go in before the checks of the reassign mode and the numeric preferences
    // further down, which need them in place.
    step(QStringLiteral("factoryDefaults"));
    registerFactoryValues();

    step(QStringLiteral("versionString"));
    storeVersionString();

    step(QStringLiteral("hubSettings"));
    applyEditionAndHubSettings();

    step(QStringLiteral("validateReassignMode"));
    PreferencesViewController::validateReassignMode();

    step(QStringLiteral("validateNumericPreferences"));
    PreferencesViewController::validateNumericPreferences();

    step(QStringLiteral("sourceFolderFromHub"));
    applySourceFolderFromHub();

    step(QStringLiteral("diagnostics"));
    logDiagnostics();

    step(QStringLiteral("temporaryDirectory"));
    createTemporaryDirectory();
}

// Returns true when this start may go on and false when it has to end. There are three outcomes:
// no lock could be made (warn and go on), this is the only instance (keep the lock and listen), or
// another one runs (hand over the folders or tell the user).
bool AppDelegate::checkForDuplicateRunningInstances()
{
    const QString fn = QStringLiteral("checkForDuplicateRunningInstances()");
    const qint64 myPid = QCoreApplication::applicationPid();
    logDelegate(fn, QStringLiteral("myPID = ") + QString::number(myPid));
    const QString identifier = BundleInfo::bundleIdentifier();
    // The lock is made from the identifier; without one there is nothing to compare, and the start
    // goes on unchecked.
    if (identifier.isEmpty())
        return true;

    auto guard = std::make_unique<SingleInstanceGuard>(identifier);
    qint64 otherPid = 0;
    const SingleInstanceGuard::Outcome outcome = guard->tryAcquire(&otherPid);
    if (outcome == SingleInstanceGuard::Outcome::noLock) {
        // Going on is better than refusing to start, but not silently.
        logDelegate(fn, QStringLiteral("the single-instance lock cannot be made (") + guard->lockError()
                    + QStringLiteral("); a second start will not be stopped"));
        AlertService::post(AlertRequest{
            AlertStyle::Warning, QStringLiteral("Pebblewax cannot make sure it runs only once"),
            QStringLiteral("Its lock cannot be made: ") + guard->lockError()
                + QStringLiteral("\n\nPebblewax works as usual; do not start it a second time while it runs."),
            {QStringLiteral("OK")}});
        return true;
    }
    if (outcome == SingleInstanceGuard::Outcome::onlyInstance) {
        // The folders are opened first, then the browser is told, then the signal goes out, so
        // whoever hears of the hand-over finds the folders already opened.
        connect(guard.get(), &SingleInstanceGuard::openRequested, this, [this](const QStringList& paths) {
            logDelegate(QStringLiteral("checkForDuplicateRunningInstances()"),
                QStringLiteral("folders handed over by another start: ") + paths.join(QStringLiteral(", ")));
            openFiles(paths);
            // The browser shows the source folder again only when told.
            NotificationCenter::defaultCenter().post(CommandName::orvoNotificationChangedSourcePath);
            emit handedOverFilesOpened(paths);
        });
        connect(guard.get(), &SingleInstanceGuard::activationRequested, this, [this] {
            emit activationRequested();
            activateIgnoringOtherApps();
        });
        // Only this outcome keeps the guard; in the others it is destroyed on return. The
        // connections above stay valid, because the move hands over ownership and leaves the
        // object where it is.
        guard_ = std::move(guard);
        return true;
    }
    logDelegate(fn,
                QStringLiteral("arunningapp = ") + identifier + QStringLiteral(" pid ") + QString::number(otherPid));
    if (!env_.openedPaths.isEmpty()) {
        // Relative paths mean this start's working folder, not the other's.
        QStringList absolute;
        // Started in /home/u, the path photos/../new becomes /home/u/new. An empty path is passed
        // on as it is, since making it absolute would turn it into the working folder.
        for (const QString& path : env_.openedPaths)
            absolute << (path.isEmpty() ? path : QDir::cleanPath(QDir::current().absoluteFilePath(path)));
        // If the running instance does not take the folders, control falls through to the alert
        // below, so the user learns that they were not opened.
        if (guard->handOverPaths(absolute)) {
            // The folders were meant for the running instance, and it has
            // them: it comes to the front showing them, and this start ends
            // without a word.
            logDelegate(fn, QStringLiteral("handed ") + QString::number(absolute.size())
                        + QStringLiteral(" opened folder(s) to the running instance"));
            if (!guard->requestActivation())
                logDelegate(fn, QStringLiteral("the running instance did not answer the request to come to the front"));
            return false;
        }
        logDelegate(fn, QStringLiteral("the running instance did not take the opened folders: ")
                    + absolute.join(QStringLiteral(", ")));
    }
    AlertService::runModal(AlertRequest{
        AlertStyle::Critical, QStringLiteral("!!! Another Instance of This App is Already Running !!!"),
        QStringLiteral("Only One Instance of this app can be running at the same time.\n\nThis App PID = ")
            + QString::number(myPid) + QStringLiteral("\nExisting Running App PID = ") + QString::number(otherPid)
            + QStringLiteral("\n\n"),
        {QStringLiteral("OK")}});
    // Asked only after the alert has been answered, so the other instance does not come to the
    // front while the user is still reading.
    if (!guard->requestActivation())
        logDelegate(fn, QStringLiteral("the running instance did not answer the request to come to the front"));
    return false;
}

void AppDelegate::hotFolderOffer()
{
    // Reads the keys held down at this very moment of the start. Either one of the two is enough.
    const Qt::KeyboardModifiers mods = env_.keyboardModifiers();
    // Option is Alt here, Command is Control.
    if (!(mods & (Qt::AltModifier | Qt::ControlModifier)))
        return;
    // Only a value the user stored counts, never a factory value.
    const QVariant stored = UserDefaults::standard().userValues().value(PrefKey::prefEnableHotFolderMode);
    // A mode the user never stored counts as switched off, and then there is nothing to offer.
    if (!stored.isValid() || !stored.toBool()) {
        LogLine::print(QStringLiteral("Hot Folder Mode Already DISABLED..."));
        return;
    }
    const int answer = AlertService::runModal(AlertRequest{
        AlertStyle::Critical, QStringLiteral("!!! Turn OFF Hot Folder Mode !!!"),
        QStringLiteral("\nFor Debugging or Setup Conditions\n\nDISABLE Hot Folder Mode Now...\n\n\n"),
        {QStringLiteral("Keep as Enabled"), QStringLiteral("DISABLE Hot Folder Mode")}});
    // The answer goes by position: the second button in the list above is the one that disables.
    // Swapping the two texts without changing this test would turn the choice around. Any other
    // answer leaves the mode as it is.
    if (answer == kAlertSecondButtonReturn)
        UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, false);
}

void AppDelegate::logLaunchArguments()
{
    const QString fn = QStringLiteral("doTestStuff()");
    logDelegate(fn, QStringLiteral("this class is: ") + QString::fromLatin1(metaObject()->className()));
    logDelegate(fn, QStringLiteral("nsstring is: QString"));
    logDelegate(fn, QStringLiteral("astring is: QString"));
    const QStringList args = QCoreApplication::arguments();
    // Argument 0 is the program itself; what the user passed starts at 1.
    for (int i = 0; i < args.size(); ++i)
        LogLine::write(fn + QStringLiteral(" => checking argument ") + QString::number(i) + QStringLiteral(" is: ")
                    + args.at(i));
}

void AppDelegate::registerFactoryValues()
{
    if (!UserDefaults::standard().registerFactoryDefaults())
        logDelegate(QStringLiteral("doInitializeStuff()"), QStringLiteral("no factory values registered"));
    PreferencesViewController::offerDailyFolderDateFormatOnFirstStart();
}

// Returns whether an alert was posted. An empty path means that the store set no file aside.
bool AppDelegate::announceSetAsidePreferences(UserDefaults& store)
{
    const QString aside = store.takeSetAsidePath();
    if (aside.isEmpty())
        return false;
    AlertService::post(AlertRequest{AlertStyle::Warning,
                                    QStringLiteral("!!! Unable to Read Preferences !!!"),
                                    QStringLiteral("\nThe preferences file could not be read and was set aside as:\n\n")
                                        + aside + QStringLiteral("\n\nPebblewax starts with its factory settings.\n\n"),
                                    {QStringLiteral("OK")}});
    return true;
}

QString AppDelegate::versionString()
{
    const QVariantMap info = BundleInfo::infoDictionary();
    auto entry = [&info](const char* key, const QString& fallback) {
        const QString value = info.value(QString::fromLatin1(key)).toString();
        return value.isEmpty() ? fallback : value;
    };
    return entry("CFBundleShortVersionString", QStringLiteral("Unknown?")) + QStringLiteral(" [xc-")
        + entry("DTXcode", QStringLiteral("???")) + QStringLiteral(" sdk-") + entry("DTSDKName", QStringLiteral("???"))
        + QStringLiteral("]");
}

namespace {

// Turns a value into one line for the log and calls itself for nested maps and lists. A map with a
// = true and b = the list 1, 2 gives "{a = 1; b = (1, 2)}", with the keys in sorted order.
QString describeValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList parts;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            parts << it.key() + QStringLiteral(" = ") + describeValue(it.value());
        return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
    }
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& item : value.toList())
            parts << describeValue(item);
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    // Only the length is written, which keeps binary data out of the log.
    case QMetaType::QByteArray:
        return QStringLiteral("<%1 bytes>").arg(value.toByteArray().size());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // A type that QVariant cannot turn into a string comes out as empty text.
    default:
        return value.toString();
    }
}

} // namespace

void AppDelegate::storeVersionString()
{
    const QString fn = QStringLiteral("doInitializeStuff()");
    const QVariantMap info = BundleInfo::infoDictionary();
    // Without bundle information the version stored earlier stays untouched; it is not overwritten
    // with the fallback texts.
    if (info.isEmpty())
        return;
    logDelegate(fn, QStringLiteral("internalPrefs = ") + describeValue(info));
    auto entry = [&info](const char* key, const QString& fallback) {
        const QString value = info.value(QString::fromLatin1(key)).toString();
        return value.isEmpty() ? fallback : value;
    };
    logDelegate(
        fn, QStringLiteral("shortversionstring = ") + entry("CFBundleShortVersionString", QStringLiteral("Unknown?")));
    logDelegate(fn, QStringLiteral("dtsdkname = ") + entry("DTSDKName", QStringLiteral("???")));
    logDelegate(fn, QStringLiteral("dtxcode = ") + entry("DTXcode", QStringLiteral("???")));
    UserDefaults::standard().setString(PrefKey::prefVersionString, versionString());
}

void AppDelegate::logDiagnostics()
{
    const QString fn = QStringLiteral("doInitializeStuff()");
    UserDefaults& store = UserDefaults::standard();
    QVariantMap merged = store.registeredDefaults();
    const QVariantMap user = store.userValues();
    // The user's values are laid over the registered ones, so a key found in both is logged with
    // the value the user stored.
    for (auto it = user.constBegin(); it != user.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    logDelegate(fn, QStringLiteral("factorydefaults = ") + describeValue(merged));
    logDelegate(fn, QStringLiteral("NSHomeDirectory = ") + Paths::home());
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        logDelegate(fn, QStringLiteral("documentsPath = ") + documents.first());
}

QString AppDelegate::logFilePath()
{
    return Paths::standardize(Paths::libraryLogs() + QStringLiteral("/Orvo/") + BundleInfo::bundleName()
                              + QStringLiteral(".log"));
}

// ---------------------------------------------------------------------------
// Launch callbacks

void AppDelegate::applicationWillFinishLaunching()
{
    const QString fn = QStringLiteral("applicationWillFinishLaunching(_:)");
    step(QStringLiteral("applicationWillFinishLaunching"));
    logDelegate(fn, QStringLiteral("applicationWillFinishLaunching..."));
    step(QStringLiteral("checkStartUpStuff"));
    checkStartUpStuff();
    step(QStringLiteral("activate"));
    activateIgnoringOtherApps();
    logDelegate(fn, QStringLiteral("applicationWillFinishLaunching...DONE..."));
}

void AppDelegate::applicationDidFinishLaunching()
{
    step(QStringLiteral("applicationDidFinishLaunching"));
    logDelegate(QStringLiteral("applicationDidFinishLaunching"));
    // Connected once: a unique connection needs a member function, and a
    // lambda given one is refused at run time.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()); app && !lifecycleConnected_) {
        // Keeps a second call of this callback from connecting again, which would make each of the
        // two signals act twice.
        lifecycleConnected_ = true;
        // The answer of the method is dropped here; it only leaves a log line. Whether the program
        // ends with its last window is decided by Qt's own quitOnLastWindowClosed setting.
        connect(app, &QGuiApplication::lastWindowClosed, this,
                [this] { applicationShouldTerminateAfterLastWindowClosed(); });
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    }
    step(QStringLiteral("checkForExiftoolAtStartup"));
    PreferencesViewController::checkForExiftoolAtStartup();
    step(QStringLiteral("configureHotFolderStuff"));
    configureHotFolderStuff();
    step(QStringLiteral("setupObservers"));
    setupObservers();
    reportLeftUndoneAtLastQuit();
}

void AppDelegate::reportLeftUndoneAtLastQuit()
{
    // No note means that the last quit left nothing undone, so no alert appears.
    const std::optional<QString> notes = RunsUnderWay::takeLeftUndone();
    if (!notes)
        return;
    logDelegate(QStringLiteral("reportLeftUndoneAtLastQuit"),
                QStringLiteral("....the last quit left undone:\n") + *notes);
    AlertRequest alert;
    alert.style = AlertStyle::Warning;
    alert.messageText = QStringLiteral("The last Quit stopped work under way");
    alert.informativeText = *notes;
    alert.buttons = {QStringLiteral("OK")};
    AlertService::post(alert);
}

// Works in two passes: first every visible window is raised, then one is chosen to get the focus.
// Raising that one last puts it above the others.
void AppDelegate::activateIgnoringOtherApps()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // Tool tips and pop-ups belong to what another window is doing, so they are not raised on
        // their own.
        if (!w->isVisible() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup)
            continue;
        if (w->isMinimized())
            w->showNormal();
        w->raise();
    }
    // The main window wins; without one it is the active window, and failing that the first
    // visible QMainWindow.
    QWidget* front = mainWindow_ ? static_cast<QWidget*>(mainWindow_.data()) : QApplication::activeWindow();
    if (!front) {
        for (QWidget* w : windows) {
            if (w->isVisible() && qobject_cast<QMainWindow*>(w)) {
                front = w;
                break;
            }
        }
    }
    if (front && front->isVisible()) {
        front->raise();
        front->activateWindow();
        // A widget has a window handle only once its native window exists, hence the test.
        if (QWindow* handle = front->windowHandle())
            handle->requestActivate();
    }
}

// ---------------------------------------------------------------------------
// Lifecycle and commands

namespace {

// Closing the main window while runs are under way goes through Quit, which
// waits for them without holding up the main thread.
class MainWindowCloseFilter : public QObject {
public:
    // The filter is a child of the window and goes with it. The delegate may be gone earlier, so
    // it is held by a guarded pointer that is tested before use.
    MainWindowCloseFilter(AppDelegate* app, QMainWindow* window) : QObject(window), app_(app)
    {
        // setMainWindow() finds the filter by this name when it has to remove it.
        setObjectName(QStringLiteral("mainWindowCloseFilter"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || watched != parent() || !app_)
            return false;
        // Quit itself closes the window once the runs have ended (or the wait
        // ran out): that close goes through, else the quit would be refused.
        if (app_->isClosingToQuit() || (!app_->isWaitingToQuit() && RunsUnderWay::running().isEmpty()))
            return false;
        // Both steps are needed: ignoring the event tells Qt that the window stays open, and
        // returning true keeps the event from the window's own handler. A further close during the
        // wait also lands here and brings the wait window forward.
        event->ignore();
        app_->ibQuitCommand();
        return true;
    }

private:
    QPointer<AppDelegate> app_;
};

} // namespace

void AppDelegate::setMainWindow(QMainWindow* window)
{
    // Takes the filter off the window set before, so setting the same window twice leaves it with
    // one. Passing null just lets go of the window.
    if (mainWindow_)
        delete mainWindow_->findChild<QObject*>(QStringLiteral("mainWindowCloseFilter"), Qt::FindDirectChildrenOnly);
    mainWindow_ = window;
    if (window)
        window->installEventFilter(new MainWindowCloseFilter(this, window));
}

QMainWindow* AppDelegate::mainWindow() const { return mainWindow_.data(); }

namespace {

// The Quit key while a sheet or panel of the main window is open: the sheet
// blocks the main window, whose menu holds the Quit command, so the
// command's own shortcut cannot fire. Alerts are left alone: they are
// answered first.
class QuitKeyFilter : public QObject {
public:
    // The delegate is the parent, so the plain pointer to it stays valid as long as the filter
    // lives. The window and the action can be deleted earlier and are held by guarded pointers.
    QuitKeyFilter(AppDelegate* app, QMainWindow* window, QAction* quit)
        : QObject(app), app_(app), window_(window), quit_(quit)
    {
        setObjectName(QStringLiteral("quitKeyFilter"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // This filter sits on the application and sees the events of every object, so the cheap
        // test of the event type comes first.
        if (event->type() != QEvent::KeyPress || !window_)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Compares with the shortcut the action has now, modifiers included, so a changed Quit key
        // is followed. An action without a shortcut matches nothing.
        if (!quit_ || quit_->shortcut().isEmpty() || QKeySequence(key->keyCombination()) != quit_->shortcut())
            return false;
        // A key press can pass through here first for the native QWindow. That is not a QWidget,
        // so top stays null and the event travels on to the widget.
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* top = widget ? widget->window() : nullptr;
        auto* sheet = qobject_cast<QDialog*>(top);
        // Lets through only a dialog whose parent belongs to the main window. Message boxes and
        // application-modal dialogs keep their keys, and so does a dialog without a parent.
        if (!sheet || qobject_cast<QMessageBox*>(sheet) || sheet->windowModality() == Qt::ApplicationModal
            || sheet->parentWidget() == nullptr || sheet->parentWidget()->window() != window_)
            return false;
        app_->ibQuitCommand();
        return true;
    }

private:
    AppDelegate* app_;
    QPointer<QMainWindow> window_;
    QPointer<QAction> quit_;
};

} // namespace

void AppDelegate::installMenus(QMainWindow* window)
{
    if (!window)
        return;
    QMenuBar* bar = window->menuBar();
    QMenu* appMenu = bar->addMenu(QLatin1Char('&') + BundleInfo::bundleName());
    QAction* prefs = appMenu->addAction(tr("&Preferences..."), this, &AppDelegate::doOpenPref);
    // Not every platform defines a standard key for this command. There the standard sequence is
    // empty and the fixed one takes its place, as for Quit below.
    prefs->setShortcut(QKeySequence(QKeySequence::Preferences).isEmpty() ? QKeySequence(tr("Ctrl+,"))
                                                                          : QKeySequence(QKeySequence::Preferences));
    appMenu->addSeparator();
    QAction* quit = appMenu->addAction(tr("&Quit %1").arg(BundleInfo::bundleName()), this, &AppDelegate::ibQuitCommand);
    quit->setShortcut(QKeySequence(QKeySequence::Quit).isEmpty() ? QKeySequence(tr("Ctrl+Q"))
                                                                 : QKeySequence(QKeySequence::Quit));
    // Removes the filter of an earlier call, which would otherwise still watch the keys for the
    // menu it was made for.
    delete findChild<QObject*>(QStringLiteral("quitKeyFilter"), Qt::FindDirectChildrenOnly);
    qApp->installEventFilter(new QuitKeyFilter(this, window, quit));

    QMenu* fileMenu = bar->addMenu(tr("&File"));
    QAction* loadCard = fileMenu->addAction(tr("&Load New Card..."), this, &AppDelegate::doLoadNewCard);
    loadCard->setShortcut(QKeySequence(tr("Ctrl+L")));

    QMenu* editMenu = bar->addMenu(tr("&Edit"));
    QAction* selectAll = editMenu->addAction(tr("Select &All"), this, &AppDelegate::doSelectAll);
    selectAll->setShortcut(QKeySequence::SelectAll);

    // F10 opens the menu bar at its first menu, as on other desktops.
    delete window->findChild<QShortcut*>(QStringLiteral("menuBarKey"));
    // Fires only while this window is the active one.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), window, nullptr, nullptr, Qt::WindowShortcut);
    menuKey->setObjectName(QStringLiteral("menuBarKey"));
    connect(menuKey, &QShortcut::activated, bar, [bar] {
        const QList<QAction*> menus = bar->actions();
        if (!menus.isEmpty()) {
            // The bar takes the focus before a menu is marked, so the arrow keys reach it.
            bar->setFocus(Qt::ShortcutFocusReason);
            bar->setActiveAction(menus.first());
        }
    });
}

// Takes one of three ways: with a quit already waiting it only brings the wait window forward,
// with no runs it closes at once, and otherwise it asks the runs to stop and returns. In that last
// case closeSheetsAndQuit() is called later from the main queue.
void AppDelegate::ibQuitCommand()
{
    const QString fn = QStringLiteral("ibQuitCommand");
    logDelegate(fn);
    if (quitting_) {
        logDelegate(fn, QStringLiteral("....already quitting - waiting for the runs under way"));
        if (quitWaitWindow_)
            quitWaitWindow_->raise();
        return;
    }
    const QStringList running = RunsUnderWay::running();
    if (running.isEmpty()) {
        closeSheetsAndQuit();
        return;
    }
    // Runs under way end at their next safe point (after the photo in hand);
    // the application ends once they all have, or after a generous wait. The
    // main thread waits for nothing meanwhile: a small window says what Quit
    // waits for.
    quitting_ = true;
    logDelegate(fn, QStringLiteral("....waiting for: ") + running.join(QStringLiteral(", ")));
    RunsUnderWay::requestStop();
    showQuitWaitWindow();
    // The callbacks below can outlive the delegate, so they hold a guarded pointer and still end
    // the application when it is gone.
    QPointer<AppDelegate> self(this);
    // Shared by both ways of finishing, so only the first to arrive acts. If the runs end after
    // three seconds, finish(false) quits, and the timer that fires later finds the flag set and
    // returns.
    auto once = std::make_shared<std::atomic<bool>>(false);
    const auto finish = [self, once](bool timedOut) {
        // What follows closes windows, which only the main thread may do, so the work is moved
        // there whichever thread reports the end of the runs.
        onMainQueue([self, once, timedOut] {
            if (once->exchange(true))
                return;
            if (timedOut)
                LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("ibQuitCommand"),
                               QStringLiteral("....runs still under way, quitting anyway: ")
                                   + RunsUnderWay::running().join(QStringLiteral(", ")));
            if (self)
                self->closeSheetsAndQuit();
            else
                QCoreApplication::quit();
        });
    };
    RunsUnderWay::whenNoneRunning([finish] { finish(false); });
    // The upper limit of the wait: a run that never ends cannot hold up the quit for good.
    onMainQueueAfter(kQuitWaitForRunsSeconds, [finish] { finish(true); });
}

void AppDelegate::showQuitWaitWindow()
{
    if (quitWaitWindow_)
        return;
    auto* waiting = new QuitWaitWindow(mainWindow_.data());
    // Closing the window in closeSheetsAndQuit() also deletes it, so nothing else has to.
    waiting->setAttribute(Qt::WA_DeleteOnClose);
    quitWaitWindow_ = waiting;
    waiting->show();
}

bool AppDelegate::isWaitingToQuit() const { return quitting_; }

bool AppDelegate::isClosingToQuit() const { return closingToQuit_; }

// Gives empty text whenever no wait window is to be seen, also when one exists but is hidden.
QString AppDelegate::quitWaitText() const
{
    return quitWaitWindow_ && quitWaitWindow_->isVisible() ? quitWaitWindow_->text() : QString();
}

void AppDelegate::closeSheetsAndQuit()
{
    const QString fn = QStringLiteral("ibQuitCommand");
    QMainWindow* window = mainWindow_.data();
    if (window) {
        QList<QDialog*> sheets;
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            // Dialogs embedded in another widget are no windows of their own and are left out, as
            // are hidden ones.
            if (dialog->isWindow() && dialog->isVisible())
                sheets.append(dialog);
        }
        if (!sheets.isEmpty())
            logDelegate(
                fn, QStringLiteral("need to close ") + QString::number(sheets.size()) + QStringLiteral(" sheets..."));
        for (QDialog* sheet : sheets) {
            if (sheet->parentWidget())
                sheet->reject();
        }
    }
    if (quitWaitWindow_)
        quitWaitWindow_->close();
    // Must be set before quit(), which first asks the open windows to close. Without the flag, a
    // run still under way after the time limit would make the close filter refuse that close and
    // with it the quit.
    closingToQuit_ = true;
    QCoreApplication::quit();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    logDelegate(QStringLiteral("applicationShouldTerminateAfterLastWindowClosed"));
    return true;
}

void AppDelegate::applicationWillTerminate()
{
    logDelegate(QStringLiteral("applicationWillTerminate"));
    // No new hot-folder work starts, and a pass under way ends after the photo
    // it is moving, so quitting never cuts a photo's move short. Quit has
    // already waited for the runs under way; the main thread waits no more.
    destroyHotFolderStuff();
    // The local shared pointer keeps the object alive for the length of the call, and none may
    // exist.
    if (const std::shared_ptr<HotFolderEvents> events = hotFolderEvents())
        events->applicationWillTerminate();
    const QStringList running = RunsUnderWay::running();
    if (!running.isEmpty()) {
        logDelegate(QStringLiteral("applicationWillTerminate"),
                    QStringLiteral("....still under way, asked to stop: ") + running.join(QStringLiteral(", ")));
        // Reached when the wait ran out, or when the application ends by a way other than the Quit
        // command. It asks the runs to stop but does not wait for them.
        RunsUnderWay::requestStop();
    }
}

// Like the two commands after it, this one does no work itself: it posts a named request with a
// command text, and whoever observes that name acts on it. With no observer, the menu entry has no
// effect beyond the log line.
void AppDelegate::doLoadNewCard()
{
    logDelegate(QStringLiteral("doLoadNewCard"));
    NotificationCenter::defaultCenter().post(CommandName::myloadnewcard,
                                             CommandRequest{QStringLiteral("loadnewcard")}.toUserInfo());
}

void AppDelegate::doOpenPref()
{
    logDelegate(QStringLiteral("doOpenPref"));
    NotificationCenter::defaultCenter().post(CommandName::myOpenPrefId,
                                             CommandRequest{QStringLiteral("openpref")}.toUserInfo());
}

void AppDelegate::doSelectAll()
{
    logDelegate(QStringLiteral("doSelectAll"));
    NotificationCenter::defaultCenter().post(CommandName::mySelectAll,
                                             CommandRequest{QStringLiteral("selectall")}.toUserInfo());
}

void AppDelegate::quitButtonAction() { LogLine::write(QStringLiteral("we are here...")); }
