// The application object's folder work: the private temporary folder, the
// background folder checks at launch and the folders opened with the program.
#include "core/AlertService.h"
#include "app/AppDelegate.h"
#include "core/FolderPreferences.h"
#include "app/PreferencesViewController.h"
#include "core/Constants.h"
#include "core/FileSystemHelpers.h"
#include "core/LogOwners.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Only the two folder checks call this, and only when they run with alerts on. The launch path
// runs them quietly and reports through postStartUpAlert() instead.
void postSummaryAlert(const AppDelegate::FolderCheckOutcome& outcome)
{
    AlertService::post(AlertRequest{AlertStyle::Critical, FolderPreferences::unableToLocateMessage(),
                                    AppDelegate::folderCheckSummary(outcome), {QStringLiteral("OK")}});
}

} // namespace

std::optional<QString> AppDelegate::getTemporaryDirectoryForThisApp()
{
    return FileManagerExt::temporaryDirectoryForThisApp();
}

// A failure here is only logged. Start-up goes on without the folder, so code that uses it later
// must cope with its absence.
void AppDelegate::createTemporaryDirectory()
{
    const QString fn = QStringLiteral("doInitializeStuff()");
    const QString path = FileManagerExt::temporaryDirectoryPathForThisApp();
    if (path.isEmpty())
        return;
    QString error;
    if (FileManager::makePrivateFolder(path, true, &error))
        LogLine::writeFor(LogOwner::appDelegate, fn, QStringLiteral("temporary directory = ") + path);
    else
        LogLine::writeFor(LogOwner::appDelegate, fn, QStringLiteral("found error = ") + error);
}

// ---------------------------------------------------------------------------
// Folder checks at launch

bool AppDelegate::validateFolderPath(const FolderParamStrings& params)
{
    return FolderPreferences::validate(
        params, FolderPreferences::Validator{LogOwner::appDelegate, QStringLiteral("validateFolderPath"), true});
}

// Returns as soon as both checks are queued. The results meet in the merge lambda, which runs on
// the queue's threads, so nothing after this call may assume that the folders have been checked;
// waitForStartUpChecks() is the way to wait.
void AppDelegate::checkStartUpStuff()
{
    LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("checkStartUpStuff()"));
    const DispatchQueuePtr queue = DispatchQueue::global(DispatchQoS::UserInitiated);
    // The group is made on first use and kept, so repeated calls add to the same group and one
    // wait covers them all.
    if (!startUpChecks_)
        startUpChecks_ = std::make_unique<DispatchGroup>();
    // Both checks run quietly; the second to finish shows one alert for both.
    struct Shared {
        std::mutex mutex;
        FolderCheckOutcome merged;
        // Must equal the number of async() calls below. With a higher count the alert would never
        // be posted; with a lower one it would go out before every result is in.
        int left = 2;
    };
    // Held by shared_ptr because this function returns before the checks end: each queued task
    // carries its own copy of merge, and the last one to finish releases the state.
    auto shared = std::make_shared<Shared>();
    const auto merge = [shared](const FolderCheckOutcome& outcome) {
        std::lock_guard lock(shared->mutex);
        // A check that did not run adds no result but must still count down, or the other's
        // findings would never be shown. If the factory check has no parameters and the built
        // check finds the destination invalid, the merged result is source true, destination
        // false, and the alert names the destination alone.
        if (outcome.ran) {
            shared->merged.source = shared->merged.source && outcome.source;
            shared->merged.destination = shared->merged.destination && outcome.destination;
            // The built-parameter check leaves this unset, so the factory check's answer survives
            // whichever of the two finishes first.
            if (outcome.hotFolder)
                shared->merged.hotFolder = outcome.hotFolder;
        }
        if (--shared->left == 0)
            postStartUpAlert(shared->merged);
    };
    startUpChecks_->async(queue, [merge] { merge(checkFoldersWithFactoryParameters(false)); });
    startUpChecks_->async(queue, [merge] { merge(checkFoldersWithBuiltParameters(false)); });
}

void AppDelegate::postStartUpAlert(const FolderCheckOutcome& outcome)
{
    const UserDefaults& store = UserDefaults::standard();
    QString list;
    const auto add = [&list, &store](bool valid, const QString& line, const QString& key) {
        if (valid)
            return;
        list += line;
        // The path is read when the alert is built, not taken from the check, so it shows what the
        // preferences hold at that moment. An empty string is reported like a missing one.
        const std::optional<QString> stored = store.stringForKey(key);
        list += QStringLiteral(":\n    ") + (stored && !stored->isEmpty() ? *stored : QStringLiteral("(not set)"))
                + QLatin1Char('\n');
    };
    add(outcome.source, QStringLiteral("Invalid/Missing Source Path"), PrefKey::prefSourcePath);
    add(outcome.destination, QStringLiteral("Invalid/Missing Destination Path"), PrefKey::prefDestinationPath);
    // With no hot-folder result there is nothing to report, so it passes as valid and adds no
    // line.
    add(outcome.hotFolder.value_or(true), QStringLiteral("Invalid/Missing Hot Folder Path"), PrefKey::prefHotFolderPath);
    if (list.isEmpty())
        return;
    FolderPreferences::postWithPreferencesButton(AlertRequest{AlertStyle::Critical, FolderPreferences::unableToLocateMessage(),
                                                              FolderPreferences::setupPreferencesInformative(list),
                                                              {QStringLiteral("OK")}});
}

bool AppDelegate::waitForStartUpChecks(double timeoutSeconds)
{
    // If no checks were ever scheduled there is no group, and that counts as finished.
    return !startUpChecks_ || startUpChecks_->wait(timeoutSeconds);
}

AppDelegate::FolderCheckOutcome AppDelegate::checkFoldersWithFactoryParameters(bool alert)
{
    FolderCheckOutcome outcome;
    UserDefaults& store = UserDefaults::standard();
    const bool hotFolderMode = store.boolForKey(PrefKey::prefEnableHotFolderMode);
    const std::optional<QVariantMap> params = store.dictionaryForKey(PrefKey::prefFolderParams);
    // Without the dictionary the folders keep their default of valid and ran turns false, which
    // tells the merge to ignore this outcome instead of reading it as a pass.
    if (!params) {
        LogLine::write(QStringLiteral("checkStartUpStuff() Unable to find resource keyname: \"prefFolderParams\""));
        outcome.ran = false;
        return outcome;
    }
    // Gives none both for a missing key and for a value that is not a map. The callers below treat
    // none as an invalid folder and skip validation.
    auto entry = [&params](const QString& key) -> std::optional<QVariantMap> {
        const QVariant v = params->value(key);
        if (v.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        return v.toMap();
    };
    FolderPreferences::Validator validator{QStringLiteral("PreferencesViewController"), QStringLiteral("validateFolderPath2"),
                                           true};
    validator.alertWhenUnresolved = alert;
    const auto source = entry(PrefKey::prefSourcePath);
    outcome.source = source && FolderPreferences::validate(*source, validator);
    const auto destination = entry(PrefKey::prefDestinationPath);
    outcome.destination = destination && FolderPreferences::validate(*destination, validator);
    const auto hot = entry(PrefKey::prefHotFolderPath);
    // With hot-folder mode off, an entry that exists passes without its folder being looked at,
    // but a missing entry is invalid even then. The field is set on this path in every case, so
    // the dereference below is sound.
    outcome.hotFolder = hot && (!hotFolderMode || FolderPreferences::validate(*hot, validator));
    if (alert && (!outcome.source || !outcome.destination || !*outcome.hotFolder))
        postSummaryAlert(outcome);
    return outcome;
}

// Builds the parameters for each folder from its preference key instead of reading the stored
// dictionary. It does not look at the hot folder, so that field stays unset.
AppDelegate::FolderCheckOutcome AppDelegate::checkFoldersWithBuiltParameters(bool alert)
{
    FolderPreferences::Validator validator{LogOwner::appDelegate, QStringLiteral("validateFolderPath"), true};
    validator.alertWhenUnresolved = alert;
    FolderCheckOutcome outcome;
    outcome.destination = FolderPreferences::validate(FolderPreferences::buildParams(PrefKey::prefDestinationPath),
                                                      validator);
    outcome.source = FolderPreferences::validate(FolderPreferences::buildParams(PrefKey::prefSourcePath), validator);
    if (alert && (!outcome.source || !outcome.destination))
        postSummaryAlert(outcome);
    return outcome;
}

QString AppDelegate::folderCheckSummary(const FolderCheckOutcome& outcome)
{
    QString list;
    if (!outcome.source)
        list += QStringLiteral("Invalid/Missing Source Path\n");
    if (!outcome.destination)
        list += QStringLiteral("Invalid/Missing Destination Path\n");
    if (outcome.hotFolder && !*outcome.hotFolder)
        list += QStringLiteral("Invalid/Missing Hot Folder Path\n");
    return FolderPreferences::setupPreferencesInformative(list);
}

// ---------------------------------------------------------------------------
// Folders opened with the application

namespace {

// Depth-first walk that stops at the first entry named *.jpg (any case).
// Links are listed but never followed, and a folder reached twice (a bind
// mount loop) is walked once.
bool walkForJpeg(const QString& root, const QString& folder, std::set<std::pair<quint64, quint64>>& seen)
{
    bool isFolder = false;
    // A plain file ends the walk with false, so opening a single picture instead of its folder is
    // refused by openFiles().
    if (!FileManager::fileExists(folder, &isFolder) || !isFolder)
        return false;
    const std::optional<FileManager::FileIdentity> id = FileManager::fileIdentity(folder, true);
    // Device and inode together identify a folder whatever path led to it. The insert fails for a
    // pair already in the set, which ends a loop.
    if (!id || !seen.insert({id->device, id->inode}).second)
        return false;
    // Listed losslessly, so a name that is not UTF-8 is walked like any other.
    const std::optional<QStringList> names = FileManager::contentsOfDirectory(folder);
    if (!names)
        return false;
    QStringList subfolders;
    for (const QString& name : *names) {
        const QString full = folder + QLatin1Char('/') + name;
        // Cuts the root and the slash after it: with root "/photos", "/photos/trip/a.jpg" is
        // logged as "trip/a.jpg".
        LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("application(_:openFiles:)"),
                       QStringLiteral("element = ") + full.mid(root.size() + 1));
        LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("application(_:openFiles:)"),
                       QStringLiteral("fullpath = ") + full);
        const FileManager::ItemKind kind = FileManager::itemKind(full);
        if (kind != FileManager::ItemKind::Missing)
            LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("application(_:openFiles:)"),
                           QStringLiteral("YES file exists !!!!!"));
        const QFileInfo named(name); // the name only, never the file system
        // The suffix is what follows the last dot, so "a.b.JPG" matches and "a.jpeg" does not. The
        // base name test drops a hidden file called just ".jpg". The entry's kind is not
        // consulted, so a folder named "trip.jpg" matches too.
        if (named.suffix().compare(QStringLiteral("jpg"), Qt::CaseInsensitive) == 0
            && !named.completeBaseName().isEmpty()) {
            LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("application(_:openFiles:)"),
                           QStringLiteral("is jpeg..."));
            return true;
        }
        // Subfolders are set aside until every name at this level has been tested, so a picture
        // near the top is found before any descent.
        if (kind == FileManager::ItemKind::Folder)
            subfolders << full;
    }
    for (const QString& sub : subfolders) {
        if (walkForJpeg(root, sub, seen))
            return true;
    }
    return false;
}

} // namespace

bool AppDelegate::folderHoldsJpeg(const QString& folder)
{
    // A fresh set for each call; one kept between calls would make a second look at the same
    // folder answer false.
    std::set<std::pair<quint64, quint64>> seen;
    return walkForJpeg(folder, folder, seen);
}

QStringList AppDelegate::commandLineFolders(int argc, char** argv)
{
    QStringList paths;
    // Starts at 1 to skip the program name, and also stops at a null entry.
    for (int i = 1; i < argc && argv[i]; ++i)
        paths << NativePath::fromNative(argv[i]);
    return paths;
}

void AppDelegate::openFiles(const QStringList& filenames)
{
    const QString fn = QStringLiteral("application(_:openFiles:)");
    LogLine::write(QStringLiteral("application(sender:NSApplication, openFiles filenames:[String]"));
    // The beep function must be set in the environment, since calling an empty std::function
    // throws.
    auto twoBeeps = [this] {
        env_.beep();
        env_.beep();
    };
    if (filenames.isEmpty()) {
        twoBeeps();
        return;
    }
    // Paths from a command line may be relative: the folder is stored as an
    // absolute path, so it means the same folder later.
    const QString first = filenames.first();
    // An empty name stays empty so that the test below rejects it. Started in "/home/u",
    // "x/../card" becomes "/home/u/card".
    const QString path = first.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(first).absoluteFilePath());
    LogLine::writeFor(LogOwner::appDelegate, fn, QStringLiteral("firstpath = ") + path);
    if (path.isEmpty() || !FileManager::fileExists(path)) {
        twoBeeps();
        return;
    }
    // The walk runs on the calling thread and, when there is no picture, covers the whole tree
    // before it answers.
    if (!folderHoldsJpeg(path)) {
        twoBeeps();
        return;
    }
    // Reached only for an existing folder with a match somewhere below it; on every earlier exit
    // the stored source folder is left as it was.
    FolderPreferences::storeFolder(PrefKey::prefSourcePath, path, true);
}
