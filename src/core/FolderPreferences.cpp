#include "core/FolderPreferences.h"

#include "core/AlertService.h"
#include "core/FolderBookmarks.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/BookmarkData.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

using FolderPreferences::Validator;

struct Params {
    QString pathKey;
    QString validKey;
    QString aliasKey;
    std::optional<QString> factoryPath;
};

// A stored folder path; one that is not absolute counts as none (it would
// name a folder below whatever the working folder is).
std::optional<QString> storedFolderPath(const QString& pathKey)
{
    const auto stored = UserDefaults::standard().stringForKey(pathKey);
    if (!stored || !QDir::isAbsolutePath(*stored))
        return std::nullopt;
    return stored;
}

bool existsAsStored(const QString& path)
{
    // A file counts as much as a folder; a dangling link counts as nothing.
    return !path.isEmpty() && FileManager::fileExists(path);
}

QString existsWord(bool exists)
{
    return exists ? QStringLiteral("EXISTS") : QStringLiteral("DOES NOT EXist?????");
}

void createFolder(const QString& path, const Validator& v)
{
    QString error;
    if (FileManager::createDirectory(path, true, &error)) {
        LogLine::writeFor(v.className, v.operation,
                       QStringLiteral("SUCCESS in createDirectory at = ") + path + QStringLiteral("..."));
    } else {
        LogLine::writeFor(v.className, v.operation,
                       QStringLiteral("createDirectory[") + path + QStringLiteral("] has ERROR = ") + error
                           + QStringLiteral("..."));
    }
}

void postUnresolvedAlert(const Params& p, const Validator& v)
{
    if (!v.alertWhenUnresolved)
        return;
    const QString folder = FolderPreferences::folderTitle(p.pathKey);
    QString informative = QStringLiteral("\nUnable to find path for ") + folder + QStringLiteral(":\n???????? \n\n");
    if (v.alertShowsStoredPath) {
        if (const auto stored = UserDefaults::standard().stringForKey(p.pathKey)) {
            informative = QStringLiteral("\nUnable to find path for ") + folder + QStringLiteral(":\n\n") + *stored
                + QStringLiteral("\n\n");
        }
    }
    AlertService::post(AlertRequest{AlertStyle::Critical, FolderPreferences::unableToLocateMessage(), informative,
                                    {QStringLiteral("OK")}});
}

// Held while a folder preference's entries are written: a folder chosen or
// opened (storeFolder) and the write-back of a validation running on another
// thread never interleave.
std::recursive_mutex& folderWriteMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

bool validateParams(const Params& p, const Validator& v, bool again = false);

// The folder changed while it was checked (another check or a chooser wrote
// it): the new folder is checked once more, whole, with the write lock held,
// so no other check's half-done state (its validity flag still false) is
// taken for the answer.
bool checkAgain(const Params& p, const Validator& v, bool again)
{
    if (again)
        return UserDefaults::standard().boolForKey(p.validKey);
    std::lock_guard lock(folderWriteMutex());
    return validateParams(p, v, true);
}

void logReceivedKeys(const Params& p, const Validator& v)
{
    LogLine::writeFor(v.className, v.operation);
    LogLine::writeFor(v.className, v.operation,
                   QStringLiteral("keyForDestinationPath = ") + p.pathKey
                       + QStringLiteral(", keyForDestinationPathIsValid = ") + p.validKey
                       + QStringLiteral(", keyForDestinationPathAliasData = ") + p.aliasKey);
}

void logChangedWhileChecked(const Params& p, const Validator& v)
{
    LogLine::writeFor(v.className, v.operation,
                   QStringLiteral("folder of ") + p.pathKey
                       + QStringLiteral(" changed while it was checked; the new one stands"));
}

// A folder missing from a local volume is created again at its stored path,
// unless the volume there is not the one the folder was on.
void recreateLocalFolder(const Params& p, const Validator& v, const QByteArray& data)
{
    if (const auto stored = storedFolderPath(p.pathKey)) {
        if (BookmarkData::liesOnRecordedVolume(data, *stored)) {
            LogLine::writeFor(v.className, v.operation,
                           QStringLiteral("will try to create local folder at: ") + *stored + QStringLiteral("..."));
            createFolder(*stored, v);
        } else {
            LogLine::writeFor(v.className, v.operation,
                           QStringLiteral("NOT creating ") + *stored
                               + QStringLiteral(": its volume is not the one the folder was on (not mounted?)"));
        }
    }
}

bool resolveBookmark(const Params& p, const Validator& v, const QByteArray& data, QString* resolvedPath, bool* isStale)
{
    // 4. First resolution.
    bool didResolve = FolderBookmarks::resolve(data, resolvedPath, isStale);
    // 5. A folder missing from a local volume is created again, then the
    //    bookmark gets a second chance.
    if (!didResolve) {
        bool local = false;
        if (FolderBookmarks::isLocal(&local, data) && local) {
            recreateLocalFolder(p, v, data);
            resolvedPath->clear();
            *isStale = false;
            didResolve = FolderBookmarks::resolve(data, resolvedPath, isStale);
        }
    }
    return didResolve;
}

void recordResolution(const Params& p, const Validator& v, bool didResolve, const QString& resolvedPath, bool isStale)
{
    UserDefaults& store = UserDefaults::standard();
    if (didResolve) {
        // 6. Found: the resolved path is written back.
        LogLine::writeFor(v.className, v.operation, QStringLiteral("Great didResolve = yes"));
        store.setBool(p.validKey, true);
        if (!resolvedPath.isEmpty()) {
            store.setString(p.pathKey, resolvedPath);
            if (isStale)
                FolderBookmarks::savePath(resolvedPath, p.aliasKey);
        }
    } else {
        // 7. Not found: path and bookmark stay as they are.
        LogLine::writeFor(v.className, v.operation,
                       QStringLiteral("WHAT????? BOOOOO didresolve = NO for path[") + p.pathKey
                           + QStringLiteral("]..."));
    }
    // 8.
    LogLine::writeFor(v.className, v.operation,
                   QStringLiteral("mystring is: ")
                       + (didResolve && !resolvedPath.isEmpty() ? resolvedPath : QStringLiteral("nil")));
}

// The folder found through its bookmark data, and the answer written back.
bool validateBookmark(const Params& p, const Validator& v, const QVariant& bookmark, bool again)
{
    const QByteArray data = bookmark.toByteArray();
    QString resolvedPath;
    bool isStale = false;
    const bool didResolve = resolveBookmark(p, v, data, &resolvedPath, &isStale);
    std::lock_guard lock(folderWriteMutex());
    if (UserDefaults::standard().objectForKey(p.aliasKey) != bookmark) {
        // Another folder was chosen or opened while this one was checked
        // (a folder opened at launch while the start-up checks run): it
        // stands, and nothing of this check is written over it.
        logChangedWhileChecked(p, v);
        return checkAgain(p, v, again);
    }
    recordResolution(p, v, didResolve, resolvedPath, isStale);
    if (!didResolve)
        postUnresolvedAlert(p, v);
    return didResolve;
}

// 10. A stored path: bookmark it when something is there.
bool bookmarkStoredPath(const Params& p, const Validator& v, const QString& stored)
{
    const bool exists = existsAsStored(stored);
    LogLine::writeFor(v.className, v.operation, QStringLiteral("directory ") + existsWord(exists));
    if (!exists)
        return false;
    FolderBookmarks::savePath(stored, p.aliasKey);
    UserDefaults::standard().setBool(p.validKey, true);
    return true;
}

// 11. Nothing stored: the factory folder, created when missing.
bool adoptFactoryFolder(const Params& p, const Validator& v)
{
    if (!p.factoryPath)
        return false;
    const QString factory = *p.factoryPath;
    const bool existed = existsAsStored(factory);
    LogLine::writeFor(v.className, v.operation,
                   QStringLiteral("factoryPath[") + factory + QStringLiteral("] ") + existsWord(existed));
    const QString standardized = Paths::standardize(factory);
    if (!QDir::isAbsolutePath(standardized))
        return false;
    if (!existed)
        createFolder(standardized, v);
    if (!existsAsStored(standardized))
        return false;
    // Bookmark and flag come before the path, so an observer of the path key
    // (the hot-folder monitor) finds the whole folder preference in place.
    UserDefaults& store = UserDefaults::standard();
    FolderBookmarks::savePath(standardized, p.aliasKey);
    store.setBool(p.validKey, true);
    store.setString(p.pathKey, standardized);
    return true;
}

// 9. No bookmark data: the stored path, else the factory folder.
bool validateWithoutBookmark(const Params& p, const Validator& v, bool again)
{
    std::lock_guard lock(folderWriteMutex());
    if (UserDefaults::standard().objectForKey(p.aliasKey).isValid()) {
        logChangedWhileChecked(p, v);
        return checkAgain(p, v, again);
    }
    LogLine::writeFor(v.className, v.operation,
                   QStringLiteral("No aliasData - so check if path as string is nil or not - if not nil - try to "
                                  "create aliasdta...."));
    LogLine::writeFor(v.className, v.operation, QStringLiteral("NEED to Check pref - nil path...."));
    if (const auto stored = storedFolderPath(p.pathKey))
        return bookmarkStoredPath(p, v, *stored);
    return adoptFactoryFolder(p, v);
}

bool validateParams(const Params& p, const Validator& v, bool again)
{
    // 1. Entry and the key names received.
    logReceivedKeys(p, v);
    // 2. Invalid until the folder is found.
    UserDefaults& store = UserDefaults::standard();
    store.setBool(p.validKey, false);
    // 3. Bookmark data first.
    const QVariant bookmark = store.objectForKey(p.aliasKey);
    if (bookmark.typeId() == QMetaType::QByteArray)
        return validateBookmark(p, v, bookmark, again);
    return validateWithoutBookmark(p, v, again);
}

std::optional<Params> paramsOf(const QString& pathKey, const QString& validKey, const QString& aliasKey,
                               std::optional<QString> factory, const Validator& v)
{
    if (pathKey.isEmpty() || validKey.isEmpty() || aliasKey.isEmpty()) {
        // Every dictionary of the program names all three keys; one that does
        // not cannot say which entries to check.
        LogLine::writeFor(v.className, v.operation,
                       QStringLiteral("folder parameters lack a key name; nothing validated"));
        return std::nullopt;
    }
    return Params{pathKey, validKey, aliasKey, std::move(factory)};
}

} // namespace

namespace FolderPreferences {

QString aliasDataKey(const QString& pathKey) { return pathKey + QStringLiteral("AliasData"); }
QString isValidKey(const QString& pathKey) { return pathKey + QStringLiteral("IsValid"); }
QString factoryKey(const QString& pathKey) { return pathKey + QStringLiteral("Factory"); }

FolderParamStrings buildParams(const QString& pathKey)
{
    FolderParamStrings params;
    params.insert(FolderParam::keyForDestinationPath, pathKey);
    params.insert(FolderParam::keyForDestinationPathIsValid, isValidKey(pathKey));
    params.insert(FolderParam::keyForDestinationPathAliasData, aliasDataKey(pathKey));
    if (const auto factory = UserDefaults::standard().stringForKey(factoryKey(pathKey)))
        params.insert(FolderParam::defaultFactoryPath, *factory);
    return params;
}

bool storeFolder(const QString& pathKey, const QString& path, bool synchronize)
{
    std::lock_guard lock(folderWriteMutex());
    UserDefaults& store = UserDefaults::standard();
    store.setString(pathKey, path);
    const QString aliasKey = aliasDataKey(pathKey);
    const bool bookmarked = FolderBookmarks::savePath(path, aliasKey);
    if (!bookmarked) {
        LogLine::writeFor(QStringLiteral("FolderPreferences"), QStringLiteral("storeFolder"),
                       QStringLiteral("no bookmark for [") + path + QStringLiteral("]; old bookmark data of ") + pathKey
                           + QStringLiteral(" removed"));
        store.removeObjectForKey(aliasKey);
    }
    store.setBool(isValidKey(pathKey), true);
    if (synchronize)
        store.synchronize();
    return bookmarked;
}

bool validate(const QVariantMap& params, const Validator& validator)
{
    // Entries that are not strings count as absent.
    auto text = [&params](const QString& key) -> std::optional<QString> {
        const auto it = params.constFind(key);
        if (it == params.constEnd() || it->typeId() != QMetaType::QString)
            return std::nullopt;
        return it->toString();
    };
    const auto p = paramsOf(text(FolderParam::keyForDestinationPath).value_or(QString()),
                            text(FolderParam::keyForDestinationPathIsValid).value_or(QString()),
                            text(FolderParam::keyForDestinationPathAliasData).value_or(QString()),
                            text(FolderParam::defaultFactoryPath), validator);
    return p && validateParams(*p, validator);
}

bool validate(const FolderParamStrings& params, const Validator& validator)
{
    std::optional<QString> factory;
    if (params.contains(FolderParam::defaultFactoryPath))
        factory = params.value(FolderParam::defaultFactoryPath);
    const auto p = paramsOf(params.value(FolderParam::keyForDestinationPath),
                            params.value(FolderParam::keyForDestinationPathIsValid),
                            params.value(FolderParam::keyForDestinationPathAliasData), factory, validator);
    return p && validateParams(*p, validator);
}

QString unableToLocateMessage() { return QStringLiteral("!!! Unable to Mount/Locate Path !!!"); }

void postWithPreferencesButton(AlertRequest alert)
{
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Open Prefs...")};
    AlertService::post(alert, [](int answer) {
        if (answer == kAlertSecondButtonReturn)
            NotificationCenter::defaultCenter().post(CommandName::myOpenPrefId,
                                                     QVariantMap{{CommandKey::command, QStringLiteral("openpref")}});
    });
}

QString folderTitle(const QString& pathKey)
{
    if (pathKey == PrefKey::prefSourcePath)
        return QStringLiteral("the Source Folder");
    if (pathKey == PrefKey::prefDestinationPath)
        return QStringLiteral("the Destination Folder");
    if (pathKey == PrefKey::prefHotFolderPath)
        return QStringLiteral("the Hot Folder");
    return pathKey;
}

QString setupPreferencesInformative(const QString& list)
{
    return QStringLiteral("\nPlease Setup Preferences for Missing/Invalid Paths:\n\n") + list + QStringLiteral("\n\n");
}

} // namespace FolderPreferences
