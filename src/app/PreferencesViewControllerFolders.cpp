// The preferences window's folder choosers (the folder panel, and hot-folder
// mode held off while it is open), the hub-path check box and the reveal
// buttons. The window, its tabs and its mode switches are in
// PreferencesViewController.cpp.
#include "app/PreferencesViewController.h"
#include "app/PreferencesWindowShared.h"

#include "app/AppDelegate.h"
#include "core/FolderPreferences.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "utility/RunCommand.h"
#include "utility/ZEPKIT_Log.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// What a folder chooser shows and stores, per kind.
struct ChooserText {
    QString action;
    // The preference key the chosen folder is stored under; it also serves as the panel's object
    // name.
    QString key;
    // The label of the panel's accept button.
    QString prompt;
    QString title;
    QString message;
    QStringList otherKeys; // the stored folders the panel must not offer
};

// Gathers everything that differs between the three choosers in one place, so runFolderChooser and
// folderChooserDidEnd can treat them alike. Each kind's otherKeys hold the keys of the two
// remaining folders, which keeps the source, destination and hot folder from being chosen as one
// another. A new kind needs its own entry here and its own delays in restoreDelay.
ChooserText chooserText(PreferencesViewController::FolderKind kind)
{
    using Kind = PreferencesViewController::FolderKind;
    switch (kind) {
    case Kind::hotFolder:
        return {QStringLiteral("ibChangeHotFolderPath(_:)"), cPrefHotFolderPath, QStringLiteral("Select As Hot Folder"),
                QStringLiteral("Select HOT Folder"), QStringLiteral("Please Select the Hot Folder..."),
                {cPrefSourcePath, cPrefDestinationPath}};
    case Kind::source:
        return {QStringLiteral("ibChangeSourcePath(_:)"), cPrefSourcePath, QStringLiteral("Select As Source Folder"),
                QStringLiteral("Select Source Folder"), QStringLiteral("Please Select the Source Pebblewax Folder..."),
                {cPrefDestinationPath, cPrefHotFolderPath}};
    // Breaks out to the return below the switch, so every path through the function ends in a
    // return.
    case Kind::destination:
        break;
    }
    return {QStringLiteral("ibChangeDestPath(_:)"), cPrefDestinationPath, QStringLiteral("Select As Destination Folder"),
            QStringLiteral("Select Destination Folder Path"), QStringLiteral("Please Select The Destination Folder Path..."),
            {cPrefSourcePath, cPrefHotFolderPath}};
}

std::optional<QString> storedText(const QString& key)
{
    // Only a value actually stored as a string counts; a missing key or another type gives none.
    // An empty string is still returned as a value, so callers test for emptiness themselves.
    const QVariant v = PrefsWindow::store().objectForKey(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// Glob characters of find's -iname, escaped so that a name is matched as it
// stands.
QString globEscaped(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // The backslash is escaped as well, since find would otherwise take one in the name as
        // escaping the character after it. For example "My[App]*" becomes "My\[App\]\*".
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']')
            || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// ---- the folder panel ------------------------------------------------------

// A folder panel that will not take a folder the pane refuses: the default
// button beeps, the panel says why in words and stays open.
class FolderPanel : public QFileDialog {
public:
    // The refusal callback is asked each time the user tries to accept; an empty answer means the
    // folder may be taken.
    FolderPanel(QWidget* parent, std::function<QString(const QString&)> refusal)
        : QFileDialog(parent)
        , refusal_(std::move(refusal))
    {
    }

    void accept() override
    {
        // With nothing selected there is nothing to refuse, and the base class decides what
        // happens.
        const QStringList files = selectedFiles();
        const QString why = files.isEmpty() ? QString() : refusal_(files.first());
        // Returning without calling the base accept() keeps the dialog open and sends no finished
        // signal, so the hot-folder hold stays in force while the user picks another folder.
        if (!why.isEmpty()) {
            QApplication::beep();
            say(why);
            return;
        }
        QFileDialog::accept();
    }

private:
    void say(const QString& why)
    {
        // The label is made at the first refusal and found again by its name afterwards, so
        // repeated refusals replace the text instead of adding rows.
        auto* label = findChild<QLabel*>(QStringLiteral("panelRefusal"));
        if (!label) {
            // The text needs the grid layout of Qt's own file dialog; with any other layout the
            // beep is the only sign of a refusal.
            auto* grid = qobject_cast<QGridLayout*>(layout());
            if (!grid)
                return;
            label = new QLabel(this);
            label->setObjectName(QStringLiteral("panelRefusal"));
            label->setWordWrap(true);
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
        label->setText(why);
    }

    std::function<QString(const QString&)> refusal_;
};

} // namespace

// ---- the hot-folder hold ---------------------------------------------------
//
// While a folder panel is open, hot-folder mode is held off so the hot-folder
// monitor does not work on a folder being changed. The "off" is a temporary
// value of the store, never written to the file, so a crash with the panel
// open leaves the user's setting as it was. Each window has one hold: a
// second panel opened before the first one's restore ran keeps the value
// remembered first (otherwise it would remember the temporary "off") and
// replaces the pending restore. The hold outlives the window, so closing the
// window does not cancel a restore, and quitting writes it back at once.
struct PreferencesViewController::HotFolderHold {
    // Guards the three fields below; take it for any read or write of them.
    std::mutex mutex;
    // True from the opening of the first panel until a restore goes through.
    bool active = false;
    // The mode as it was when the hold began. The restore only compares it with the stored setting
    // to decide whether to log a change; it is not written back.
    bool remembered = false;
    // Number of the latest hold or restore request. A restore carries the number it was scheduled
    // with and does nothing once the two differ.
    quint64 generation = 0;
};

namespace {

// Guards the list returned by holds(). It is released before any hold's own mutex is taken, so the
// two are not held together.
std::mutex gHoldsMutex;
// The pointers are weak so that the list does not keep a hold alive; the windows and their pending
// restores own it.
std::vector<std::weak_ptr<PreferencesViewController::HotFolderHold>>& holds()
{
    static std::vector<std::weak_ptr<PreferencesViewController::HotFolderHold>> list;
    return list;
}

} // namespace

std::shared_ptr<PreferencesViewController::HotFolderHold> PreferencesViewController::makeHotFolderHold()
{
    auto hold = std::make_shared<HotFolderHold>();
    {
        std::lock_guard lock(gHoldsMutex);
        holds().push_back(hold);
    }
    static std::once_flag quitHook;
    // The quit hook is connected once per process, however many windows are made, because one call
    // handles every hold in the list. The application object has to exist by the first call, since
    // the flag is used up either way.
    std::call_once(quitHook, [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &restorePendingHotFolderModes);
    });
    return hold;
}

// ---- folder choosers -------------------------------------------------------

void PreferencesViewController::ibChangeHotFolderPath() { runFolderChooser(FolderKind::hotFolder); }
void PreferencesViewController::ibChangeSourcePath() { runFolderChooser(FolderKind::source); }
void PreferencesViewController::ibChangeDestPath() { runFolderChooser(FolderKind::destination); }

// Reads the key from the chooser table, so the key shown and the key stored cannot drift apart.
QString PreferencesViewController::folderKey(FolderKind kind) { return chooserText(kind).key; }

double PreferencesViewController::restoreDelay(FolderKind kind, bool chosen)
{
    if (kind == FolderKind::hotFolder)
        return chosen ? 0.5 : 0.0;
    return chosen ? 0.2 : 0.1;
}

// Begins or extends the hold. Each call has to be followed by scheduleHotFolderRestore, which
// folderChooserDidEnd does for a choice and a cancel alike; otherwise the mode stays off until the
// application quits.
void PreferencesViewController::holdHotFolderModeOff()
{
    {
        std::lock_guard lock(hold_->mutex);
        if (hold_->active) {
            // A restore is still pending: keep what it remembered, and let
            // this panel's end restore it instead.
            ++hold_->generation;
        } else {
            hold_->active = true;
            // Has to be read before the temporary "off" is set below, or the hold would remember
            // that "off" instead of the user's mode.
            hold_->remembered = PrefsWindow::store().boolForKey(PrefKey::prefEnableHotFolderMode);
        }
    }
    // Done after the hold's mutex is released, so nothing that reacts to the change can block on
    // it.
    PrefsWindow::store().setTransientObject(PrefKey::prefEnableHotFolderMode, false);
}

// Raising the number makes earlier restores stale. Say a first panel's end schedules number 1; a
// second panel opened before it fires raises the number to 2, so the first restore finds 2 instead
// of 1 and gives up. The second panel's end then schedules number 3, which goes through.
void PreferencesViewController::scheduleHotFolderRestore(double delaySeconds)
{
    quint64 generation = 0;
    {
        std::lock_guard lock(hold_->mutex);
        generation = ++hold_->generation;
    }
    // The delayed call captures this shared pointer and not the window, so it can still run after
    // the window is gone.
    std::shared_ptr<HotFolderHold> hold = hold_;
    if (delaySeconds <= 0.0) {
        restoreHotFolderMode(hold, generation);
        return;
    }
    onMainQueueAfter(delaySeconds, [hold, generation] { restoreHotFolderMode(hold, generation); });
}

// Ends a hold if the request is still the latest one. It is static and works on the hold alone, so
// it needs no window.
void PreferencesViewController::restoreHotFolderMode(const std::shared_ptr<HotFolderHold>& hold, quint64 generation)
{
    bool remembered = false;
    {
        std::lock_guard lock(hold->mutex);
        // The test and the clearing of active happen under one lock, so a hold is ended once even
        // if a timer and the quit hook both ask for it.
        if (!hold->active || hold->generation != generation)
            return;
        hold->active = false;
        remembered = hold->remembered;
    }
    UserDefaults& prefs = PrefsWindow::store();
    // The panel's "off" was only ever shown, never stored: dropping it leaves
    // the mode as the user set it, including a switch made while the panel
    // was open.
    const bool userMode = prefs.storedBoolForKey(PrefKey::prefEnableHotFolderMode);
    // A difference is only logged; the stored setting wins in either case.
    if (userMode != remembered)
        PrefsWindow::log(QStringLiteral("restoreHotFolderMode"),
                         QStringLiteral("....hot folder mode was switched meanwhile, keeping ")
                             + QString::number(userMode));
    // Removing the temporary value makes the stored setting visible again; nothing is written to
    // the store here.
    prefs.removeTransientObject(PrefKey::prefEnableHotFolderMode);
}

// Takes strong references under the list's lock and restores after releasing it, so no hold can
// vanish in between and the store is not touched while the list is locked.
void PreferencesViewController::restorePendingHotFolderModes()
{
    std::vector<std::shared_ptr<HotFolderHold>> pending;
    {
        std::lock_guard lock(gHoldsMutex);
        auto& list = holds();
        // Holds whose windows and restores are gone are dropped here; elsewhere the list only
        // grows.
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
        for (const auto& weak : list)
            if (auto hold = weak.lock())
                pending.push_back(hold);
    }
    // Passing the hold's current number makes the restore count as the latest, without waiting for
    // its delay. Holds that are not active return at once, and a timer firing later finds the hold
    // already ended.
    for (const auto& hold : pending) {
        quint64 generation = 0;
        {
            std::lock_guard lock(hold->mutex);
            generation = hold->generation;
        }
        restoreHotFolderMode(hold, generation);
    }
}

// Shares the rule of panelRefusal, so a folder is enabled exactly when there is no reason to
// refuse it.
bool PreferencesViewController::panelShouldEnable(const QObject* panel, const QString& path) const
{
    return panelRefusal(panel, path).isEmpty();
}

QString PreferencesViewController::panelRefusal(const QObject* panel, const QString& path) const
{
    // A null pointer or an object that is not a file dialog refuses nothing.
    if (!qobject_cast<const QFileDialog*>(panel))
        return {};
    if (!fBadUrlsForOpenPanel || fBadUrlsForOpenPanel->isEmpty())
        return {};
    // Both sides are standardized before the comparison, so they are compared in the same form.
    const QString candidate = Paths::standardize(path);
    for (qsizetype i = 0; i < fBadUrlsForOpenPanel->size(); ++i) {
        if (Paths::standardize(fBadUrlsForOpenPanel->at(i)) != candidate)
            continue;
        // The key at the same index tells which folder this is. value() gives an empty string when
        // the key list is shorter, and the wording then falls back to the desktop or to a general
        // phrase.
        const QString key = badUrlKeys_.value(i);
        const QString role = !key.isEmpty() ? FolderPreferences::folderTitle(key)
                             : candidate == Paths::standardize(Paths::desktop()) ? QStringLiteral("the desktop")
                                                                                 : QStringLiteral("one of the other folders");
        // The first match wins. The desktop is last in the list, so if the source folder is the
        // desktop, the hot-folder chooser names the source folder and not the desktop.
        return QStringLiteral("%1 cannot be chosen here: it is %2.").arg(candidate, role);
    }
    return {};
}

// Null before a panel opens and again once it has finished; the guarded pointer also clears itself
// if the panel is destroyed.
QFileDialog* PreferencesViewController::currentPanel() const { return panel_.data(); }

// Only logs the move; refusals are decided when the user accepts.
void PreferencesViewController::panelDidChangeToDirectory(const std::optional<QString>& path)
{
    PrefsWindow::log(QStringLiteral("panel(_:didChangeToDirectoryURL:)"),
                     QStringLiteral("....url = ") + path.value_or(PrefsWindow::kNone));
}

// Opens the panel and returns at once; the result arrives through the finished signal, which hands
// over to folderChooserDidEnd. The mode is held off first, then the panel is set up, and the list
// of refused folders is filled before the panel is shown.
void PreferencesViewController::runFolderChooser(FolderKind kind)
{
    const ChooserText text = chooserText(kind);
    PrefsWindow::log(text.action);
    // This also applies when the open panel is for another kind of folder: the new request is
    // dropped. Returning before the hold is taken keeps holds and restores paired.
    if (panel_) {
        // One panel at a time: the open one comes to the front.
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    holdHotFolderModeOff();

    // The callback reads panel_ when it is called, not when it is made, so panel_ has to be set
    // before the panel opens.
    auto* panel = new FolderPanel(this, [this](const QString& path) { return panelRefusal(panel_.data(), path); });
    panel->setObjectName(text.key);
    // Qt's own dialog is needed for the grid layout that takes the message and the refusal text,
    // and for the default button to reach FolderPanel::accept(). The option has to be set before
    // layout() is asked for below.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, text.prompt);
    panel->setWindowTitle(text.title);
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        auto* message = new QLabel(text.message, panel);
        message->setObjectName(QStringLiteral("panelMessage"));
        // Using rowCount() as the row number appends a new row below the dialog's existing ones,
        // across all columns.
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    panel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Starts in the folder stored now; with none stored, the dialog keeps its own starting folder.
    if (const auto stored = storedText(text.key); stored && !stored->isEmpty())
        panel->setDirectory(Paths::standardize(*stored));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);

    // This list and badUrlKeys_ are filled in step, since panelRefusal pairs them by index. For
    // the hot-folder chooser with a source set and no destination, they end up as the source path
    // and the desktop beside cPrefSourcePath and an empty key.
    QStringList bad;
    badUrlKeys_.clear();
    for (const QString& other : text.otherKeys)
        if (const auto path = storedText(other); path && !path->isEmpty()) {
            bad << QUrl::fromLocalFile(Paths::standardize(*path)).toLocalFile();
            badUrlKeys_ << other;
        }
    // The desktop is refused for every kind; its empty key marks that it comes from no preference.
    bad << Paths::desktop();
    badUrlKeys_ << QString();
    fBadUrlsForOpenPanel = bad;
    panel_ = panel;
    panelKind_ = kind;

    connect(panel, &QFileDialog::directoryEntered, this,
            [this](const QString& directory) { panelDidChangeToDirectory(directory); });
    // Runs for an accept and a cancel alike. The selection is read here while the panel still
    // exists, because it deletes itself after closing.
    connect(panel, &QDialog::finished, this, [this, panel, kind](int result) {
        std::optional<QString> chosen;
        if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty())
            chosen = panel->selectedFiles().first();
        // Cleared before the end is handled, so a chooser asked for from then on opens a new panel
        // instead of raising the finished one.
        panel_ = nullptr; // it deletes itself later
        folderChooserDidEnd(kind, chosen);
    });
    panel->open();
}

void PreferencesViewController::folderChooserDidEnd(FolderKind kind, const std::optional<QString>& chosen)
{
    const ChooserText text = chooserText(kind);
    panelKind_.reset();
    // A cancel stores nothing but still has to schedule the restore, or the mode would stay held
    // off.
    if (!chosen) {
        scheduleHotFolderRestore(restoreDelay(kind, false));
        return;
    }
    PrefsWindow::log(text.action, QStringLiteral(".... selected ") + QUrl::fromLocalFile(*chosen).toString());
    const QString path = *chosen;
    if (kind == FolderKind::destination)
        LogLine::write(QStringLiteral("daily folder would be as optional: ") + path);
    // The new path is stored before the restore is scheduled, so hot-folder mode comes back with
    // the new folder already in place.
    FolderPreferences::storeFolder(text.key, path, false);
    scheduleHotFolderRestore(restoreDelay(kind, true));
    // Only a new source folder is announced here; the other two kinds just store their path.
    if (kind == FolderKind::source)
        NotificationCenter::defaultCenter().post(CommandName::orvoNotificationChangedSourcePath);
}

// ---- hub path --------------------------------------------------------------

void PreferencesViewController::ibClickedOnAlwaysUseValmoraPath()
{
    const QString fn = QStringLiteral("ibClickedOnAlwaysUseValmoraPath(_:)");
    PrefsWindow::log(fn, QStringLiteral("....WILL FORCE Source Path to Follow VALMORA pref..."));
    PrefsWindow::log(fn, QStringLiteral("....WILL FORCE Source Path to Follow VALMORA pref..."));
    // "~" expanded; a path still not absolute is refused (the start-up takes it the same way).
    bool refused = false;
    // With the preference off no folder is looked up, so nothing is created or stored and the
    // stored source path stays as it is.
    const auto savePath = PrefsWindow::store().boolForKey(PrefKey::prefAlwaysUseValmoraAsSourcePath)
        ? AppDelegate::valmoraSaveFolder(fn, &refused)
        : std::nullopt;
    // A refused path raises the alert, but the method still goes on to the notification at its
    // end.
    if (refused)
        AppDelegate::postValmoraSavePathAlert();
    if (savePath) {
        const QString path = *savePath;
        PrefsWindow::log(fn, QStringLiteral("....FROM VALMORA folder = ") + path + QStringLiteral("..."));
        // A missing folder is created first; a failure is logged with its error and does not end
        // the method.
        if (!FileManager::fileExists(path)) {
            PrefsWindow::log(fn, QStringLiteral("....need to create folder = ") + path + QStringLiteral("..."));
            QString error;
            if (FileManager::createDirectory(path, true, &error))
                PrefsWindow::log(fn,
                                 QStringLiteral("....SUCCESS in createDirectory at = ") + path + QStringLiteral("..."));
            else
                PrefsWindow::log(fn,
                                 QStringLiteral("....createDirectory[") + path + QStringLiteral("] has ERROR = ")
                                     + error + QStringLiteral("..."));
        }
        // Tested again because the creation may have failed. The source path changes only if the
        // folder now exists, otherwise the earlier one remains.
        if (FileManager::fileExists(path))
            FolderPreferences::storeFolder(cPrefSourcePath, path, true);
    }
    // Posted in every case, even when the check box was just switched off or no path was stored,
    // so listeners must not assume the path differs.
    NotificationCenter::defaultCenter().post(CommandName::orvoNotificationChangedSourcePath);
}

// ---- reveal buttons --------------------------------------------------------

QString PreferencesViewController::crashReportsCommand(const QString& folder, const QString& appName)
{
    // Names end with a NUL, not a line end: a name may hold a line end.
    return QStringLiteral("find ") + shellQuote(folder) + QStringLiteral(" -mindepth 1 -maxdepth 1 -iname ")
        + shellQuote(globEscaped(appName) + QStringLiteral("_*.*")) + QStringLiteral(" -print0");
}

// Runs the find command and turns its output into paths. An empty list can mean that there are no
// reports or that the command gave no output; the caller treats both the same.
QStringList PreferencesViewController::findCrashReports(const QString& folder, const QString& appName)
{
    // The names as bytes, read back losslessly (a report named in Latin-1 too).
    const auto output = runCommandOutput(crashReportsCommand(folder, appName), kRunCommandMaxOutput);
    if (!output)
        return {};
    // Only names their NUL ends: one cut off by the output limit is left out.
    QList<QByteArray> names = output->split('\0');
    // Splitting at the NULs leaves one last piece that no NUL ended. For "a_1.crash", NUL,
    // "b_2.crash", NUL it is empty; if the limit cut the output inside the second name, it is the
    // unfinished "b_2.cr". Empty output still splits into one empty piece, so there is always one
    // to remove.
    names.removeLast();
    QStringList paths;
    for (const QByteArray& name : names)
        if (!name.isEmpty())
            paths << NativePath::fromNative(name);
    return paths;
}

// One handler serves all the reveal buttons. The folder tags only set the folder, which is opened
// at the end; the log and crash-report tags select files in the file viewer and return from their
// own case.
void PreferencesViewController::ibRevealInFinder(QObject* sender)
{
    const QString fn = QStringLiteral("ibRevealInFinder(_:)");
    // A null sender or one without the tag property does nothing, not even a beep.
    if (!sender || !sender->property(PrefsWindow::kTagProperty).isValid())
        return;
    const int tag = sender->property(PrefsWindow::kTagProperty).toInt();
    std::optional<QString> folder;
    switch (tag) {
    case 100:
        folder = getValidatedPathToSourcePath();
        break;
    case 101:
        folder = getValidatedPathToDestinationPath();
        break;
    case 105:
        folder = getValidatedPathToHotFolderPath();
        break;
    case 102:
        folder = AppDelegate::getTemporaryDirectoryForThisApp();
        break;
    case 103: {
        // The log may exist as the current file, the older one or both; only those present are
        // selected, and a beep tells the user there are none.
        const QString current = AppDelegate::logFilePath();
        QStringList present;
        for (const QString& path : {current, ZEPKIT_Log::oldPathFor(current)})
            if (FileManager::fileExists(path))
                present << path;
        if (present.isEmpty()) {
            // This calls the replaceable function member, which must be set: calling an empty
            // std::function throws.
            beep();
            return;
        }
        Workspace::activateFileViewerSelecting(present);
        return;
    }
    case 104: {
        // A name set in crashReportAppName takes precedence over the bundle's name.
        const QString appName = crashReportAppName.isEmpty() ? BundleInfo::bundleName() : crashReportAppName;
        LogLine::write(QStringLiteral("found appname = ") + appName);
        const QStringList reports = findCrashReports(Paths::diagnosticReports(), appName);
        if (reports.isEmpty()) {
            PrefsWindow::log(fn, QStringLiteral("....no response back..."));
            beep();
            return;
        }
        LogLine::write(QStringLiteral("found some crash logs ") + reports.join(QLatin1Char('\n')));
        LogLine::write(QString::number(reports.size()) + QStringLiteral(" lines: ")
                       + reports.join(QStringLiteral(", ")));
        Workspace::activateFileViewerSelecting(reports);
        return;
    }
    default:
        return;
    }
    // A folder that is unset or no longer exists is passed over silently, unlike the missing log
    // files and crash reports, which beep.
    if (folder && FileManager::fileExists(*folder))
        Workspace::openFile(*folder);
}

// Blocks in exec() until the user answers, and the dialog is destroyed on return. Unlike the
// window's own choosers it neither holds hot-folder mode off nor refuses any folder, and it stores
// nothing: the caller decides what to do with the path.
std::optional<QString> selectFolderUrl(QWidget* parent)
{
    QFileDialog panel(parent, QStringLiteral("Select a Folder"));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setFileMode(QFileDialog::Directory);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}
