#pragma once
// The application object: one instance for the whole process. Constructing it
// runs the start-up sequence (single-instance guard, log file, factory
// values, version, edition and hub settings, reassign mode, temporary
// folder). main() then calls applicationWillFinishLaunching(), opens the
// folders given on the command line, shows the main window and calls
// applicationDidFinishLaunching(), which starts hot-folder mode.
#include "core/FolderPreferences.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>

class QWidget;
class QMainWindow;
class SingleInstanceGuard;
class RepeatingTimer;
class ZEPKIT_FileEvent;
class DispatchGroup;
class HotFolderEvents;
class QuitWaitWindow;

class UserDefaults;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // What start-up takes from the machine. Tests replace the parts that need
    // a person or that would change the whole test process.
    struct Environment {
        // Points standard error at the log file (ZEPKIT_Log::setLogFile).
        std::function<bool(const QString& path)> setLogFile;
        // Modifier keys held at launch.
        std::function<Qt::KeyboardModifiers()> keyboardModifiers;
        // The system beep.
        std::function<void()> beep;
        // Told the name of every start-up and launch step as it begins.
        std::function<void(const QString& step)> stepObserver;
        // The folders this start was given (command line, "open with"). When
        // another instance runs, they are handed to it before this one quits.
        QStringList openedPaths;
    };
    static Environment defaultEnvironment();

    // Runs the start-up sequence. When another instance runs, the alert is
    // shown, the other instance is asked to come to the front and
    // isTerminating() answers true: the caller ends the process.
    explicit AppDelegate(Environment environment = defaultEnvironment(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // The application object, or null when none exists.
    static AppDelegate* shared();

    bool isTerminating() const { return terminating_; }

    // ---- start-up ----
    void doInitializeStuff();
    // True when this is the only running instance; otherwise shows the alert,
    // brings the other instance to the front and answers false.
    bool checkForDuplicateRunningInstances();
    void logLaunchArguments();
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The per-application temporary folder: the user's private temporary
    // folder with the bundle identifier appended. Made private to the user
    // (mode 0700) when missing; none when it is a link, not a folder, owned
    // by someone else or cannot be made.
    static std::optional<QString> getTemporaryDirectoryForThisApp();
    // "~/Library/Logs/Orvo/<bundle name>.log" on this system.
    static QString logFilePath();
    // "<short version> [xc-<compiler> sdk-<toolkit>]".
    static QString versionString();
    // Tells the user (one alert, queued) when `store` had to set its file
    // aside as unreadable; false when it did not.
    static bool announceSetAsidePreferences(UserDefaults& store);

    // ---- hub application settings ----
    // The hub application's value for `key`, read afresh from its preferences
    // file; none when the file, the entry or the key is missing.
    static std::optional<QString> getValmoraObjectForKey(const std::optional<QString>& key);
    // The hub application's "savepath", or none.
    static std::optional<QString> getValmoraSavePath();
    // The folder the hub's save path names, "~" expanded. None when there is
    // no save path or it is empty; none with `refused` set (and a log line)
    // when it is still not an absolute path.
    static std::optional<QString> valmoraSaveFolder(const QString& function, bool* refused = nullptr);
    // Queues the alert that the hub gave no usable save path.
    static void postValmoraSavePathAlert();
    // The hub application's preferences file.
    static QString valmoraPreferencesFilePath();
    // Start-up steps: edition flag and the hub's scan settings; the source
    // folder from the hub's save path.
    void applyEditionAndHubSettings();
    void applySourceFolderFromHub();

    // ---- folder checks ----
    // "validateFolderPath:" of the application object.
    bool validateFolderPath(const FolderParamStrings& params);
    // Schedules the two background folder checks and returns.
    void checkStartUpStuff();
    // Waits until the folder checks scheduled so far have run (for a clean
    // shutdown and for tests); false when the timeout passed first.
    bool waitForStartUpChecks(double timeoutSeconds);
    struct FolderCheckOutcome {
        bool source = true;
        bool destination = true;
        std::optional<bool> hotFolder; // only the first check looks at it
        bool ran = true;               // false when the check had nothing to check with
    };
    // The two checks themselves, run on the calling thread; each queues its
    // summary alert when a folder is invalid. Quiet (`alert` false) they
    // queue no alert at all, also none for a folder that cannot be located.
    static FolderCheckOutcome checkFoldersWithFactoryParameters(bool alert = true);
    static FolderCheckOutcome checkFoldersWithBuiltParameters(bool alert = true);
    static QString folderCheckSummary(const FolderCheckOutcome& outcome);
    // The one alert of the start-up for the outcomes of both checks: every
    // invalid folder named with the path stored for it, and a button that
    // opens the preferences. Nothing when every folder is valid.
    static void postStartUpAlert(const FolderCheckOutcome& outcome);

    // ---- lifecycle and commands ----
    void setMainWindow(QMainWindow* window);
    QMainWindow* mainWindow() const;
    // Adds the application's menu commands to the window's menu bar.
    void installMenus(QMainWindow* window);
    // Quit: at once when no run is under way (RunsUnderWay); otherwise asks
    // the runs to stop at their next safe point, shows what it waits for in
    // a small window and quits when the last has ended. Never blocks.
    void ibQuitCommand();
    // Whether Quit is waiting for runs under way.
    bool isWaitingToQuit() const;
    // Whether Quit has ended its wait and is closing the windows.
    bool isClosingToQuit() const;
    // What the waiting window says now; empty when none is shown.
    QString quitWaitText() const;
    bool applicationShouldTerminateAfterLastWindowClosed();
    void applicationWillTerminate();
    // The folders opened with the application: only the first is taken.
    void openFiles(const QStringList& filenames);
    // The paths given on the command line (what the toolkit left of argv),
    // read from their bytes so that names that are not UTF-8 survive.
    static QStringList commandLineFolders(int argc, char** argv);
    void doLoadNewCard();
    void doOpenPref();
    void doSelectAll();
    void doForceTermination() {}
    void quitButtonAction();
    // Brings this application's windows to the front.
    void activateIgnoringOtherApps();
    // Whether `folder` or a folder below it holds an entry whose extension is
    // "jpg" in any case. Stops at the first; skips unreadable folders and
    // never walks a folder twice (link loops).
    static bool folderHoldsJpeg(const QString& folder);

    // ---- hot folder ----
    bool configureHotFolderStuff();
    bool createHotFolderStuff();
    bool destroyHotFolderStuff();
    void setupObservers();
    void removeObservers();
    void observeValue(const QString& keyPath, const QVariant& oldValue, const QVariant& newValue);
    // The work each batch of the hot folder's monitor starts (the hot-folder
    // pass and what follows it) comes from the photo intake; the program's
    // start-up registers it once before launching finishes. Without it a
    // batch is only logged.
    static void setHotFolderEvents(std::shared_ptr<HotFolderEvents> events);
    static std::shared_ptr<HotFolderEvents> hotFolderEvents();
    // How long Quit waits for the runs under way (RunsUnderWay) to reach
    // their next safe point before it quits all the same.
    static constexpr double kQuitWaitForRunsSeconds = 120.0;

    std::shared_ptr<RepeatingTimer> fRefreshTimer;   // never assigned
    std::shared_ptr<ZEPKIT_FileEvent> filemonitor;   // the hot folder's monitor while hot-folder mode is on

signals:
    // Emitted on the main thread when another instance asked this one to come
    // to the front.
    void activationRequested();
    // Emitted on the main thread after the folders handed over by another
    // start went through openFiles().
    void handedOverFilesOpened(const QStringList& paths);

private:
    void step(const QString& name);
    void hotFolderOffer();
    void registerFactoryValues();
    void storeVersionString();
    void logDiagnostics();
    void createTemporaryDirectory();
    // Quit's last step: the main window's sheets closed, then the event loop ended.
    void closeSheetsAndQuit();
    void showQuitWaitWindow();
    // What runs stopped by the last quit left undone, in the log and an alert.
    void reportLeftUndoneAtLastQuit();
    Environment env_;
    bool quitting_ = false;
    bool closingToQuit_ = false;
    bool terminating_ = false;
    bool lifecycleConnected_ = false;
    std::unique_ptr<SingleInstanceGuard> guard_;
    QPointer<QMainWindow> mainWindow_;
    QPointer<QuitWaitWindow> quitWaitWindow_;
    std::vector<std::uint64_t> observerTokens_;
    std::unique_ptr<DispatchGroup> startUpChecks_;
};
