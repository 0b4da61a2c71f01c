// Pebblewax entry point. Two executables are built from this file; the name the
// program runs under decides the edition.
#include "app/AppDelegate.h"
#include "app/PreferencesViewController.h"
#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/CommandNotifications.h"
#include "browser/WindowController.h"
#include "chain/SourceFolderCoordinator.h"
#include "intake/IntakeSheets.h"
#include "reassign/ReassignSheets.h"
#include "transfer/TransferSheets.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QMainWindow>
#include <QtGlobal>

#include <cstdio>
#include <memory>

namespace {

bool haveDisplay()
{
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
    if (!qpa.isEmpty() && !qpa.startsWith("xcb") && !qpa.startsWith("wayland"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// ---- The main window -------------------------------------------------------
// The one place that makes the main window.
std::unique_ptr<QMainWindow> makeMainWindow()
{
    return std::unique_ptr<QMainWindow>(WindowController::createMainWindow());
}
// -----------------------------------------------------------------------------

} // namespace

int main(int argc, char** argv)
{
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "Pebblewax needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty). "
                     "Start it from a desktop session, or under a virtual display: xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "pebblewax");
        return 1;
    }
    BundleInfo::setExecutableName(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());

    QApplication app(argc, argv);
    QApplication::setApplicationName(BundleInfo::bundleName());

    // Folders given on the command line (or by the desktop's "open with"),
    // read as the file system names them.
    const QStringList paths = AppDelegate::commandLineFolders(argc, argv);

    // The application object runs the start-up sequence as it is made; when
    // another instance runs, it is handed the folders and this one ends.
    AppDelegate::Environment environment = AppDelegate::defaultEnvironment();
    environment.openedPaths = paths;
    AppDelegate delegate(std::move(environment));
    if (delegate.isTerminating())
        return 0;

    // The folders are stored before the start-up checks look at the stored folders.
    if (!paths.isEmpty())
        delegate.openFiles(paths);

    delegate.applicationWillFinishLaunching();

    // The sheets of the windows above the browser, by segue identifier.
    registerIntakeSheets();
    registerReassignSheets();
    registerTransferSheets();
    SheetRegistry::registerFactory(SegueId::preferencesWindow, [](ViewController& presenter) -> QWidget* {
        return showPreferencesWindow(&presenter);
    });
    // The source folder's one owner: the hot folder's monitor hands it every
    // batch, and it runs the pass, the card codes and the transfer; the
    // windows follow it.
    SourceFolderCoordinator::Hooks hooks;
    hooks.beep = [] { onMainQueue(qApp, [] { QApplication::beep(); }); };
    const auto coordinator = std::make_shared<SourceFolderCoordinator>(std::move(hooks));
    AppDelegate::setHotFolderEvents(coordinator);
    ViewController::setSourceFolderCoordinator(coordinator.get());

    // The browser asks the application object above it only through what it
    // is handed here.
    ViewController::setQuitCommand([&delegate] { delegate.ibQuitCommand(); });

    std::unique_ptr<QMainWindow> window = makeMainWindow();
    delegate.setMainWindow(window.get());
    delegate.installMenus(window.get());
    window->show();

    delegate.applicationDidFinishLaunching();
    const int code = app.exec();
    ViewController::setQuitCommand({});
    AppDelegate::setHotFolderEvents(nullptr);
    return code;
}
