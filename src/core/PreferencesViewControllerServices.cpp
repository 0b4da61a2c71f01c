/*
 * Answers questions about folder paths, reassign mode and settle delay from the preferences store
 * at each call, writing corrected values back in the validate... methods. A request for a folder
 * path passes through validatedPathFor to getValidatedPathFor, which finds the key's parameters,
 * has FolderPreferences validate them and only then reads the path. A failure reaches the caller
 * as an empty value, with either an error code or a queued alert telling why. The hot folder has a
 * check of its own as well, which refuses it when it overlaps a source or destination folder.
 */
#include "core/PreferencesViewControllerServices.h"

#include "core/AlertService.h"
#include "core/Constants.h"
#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kServicesClass = QStringLiteral("PreferencesViewController");

// The shared procedure of the four getValidatedPathTo... services.
std::optional<QString> validatedPathFor(const QString& operation, const QString& key)
{
    const QString function = operation + QStringLiteral("()");
    LogLine::print(QStringLiteral("inside ") + function + QStringLiteral("..."));
    // Two failures are told apart here: an error means the key or its parameters were not accepted
    // and no alert was posted, while an empty path without an error means validation failed and
    // its alert is already queued. Callers get the same empty value for both, so only the log
    // keeps the difference.
    std::optional<PreferencesError> error;
    std::optional<QString> path = PreferencesViewControllerServices::getValidatedPathFor(key, &error);
    if (error) {
        LogLine::write(function + QStringLiteral(" failed????????? cuz unable to validate for key: ") + key);
        return std::nullopt;
    }
    if (!path) {
        LogLine::write(function + QStringLiteral(" inavlid path for: ") + key);
        return std::nullopt;
    }
    return path;
}

// The folder stored under `key`, "~" expanded and links resolved (as stored
// when it does not exist); none when nothing is stored.
std::optional<QString> resolvedStoredFolder(const QString& key)
{
    const auto stored = UserDefaults::standard().stringForKey(key);
    // A stored text of blanks alone counts as nothing stored; otherwise it would go on as an empty
    // path and be compared with the other folders.
    if (!stored || stored->trimmed().isEmpty())
        return std::nullopt;
    const QString path = Paths::standardize(stored->trimmed());
    // Both sides of the overlap test go through this function, so a folder reached through a link
    // is compared by its real place.
    return FileManager::canonicalPath(path).value_or(path);
}

// Why the hot folder cannot be used next to the other folders: equal to,
// inside or containing the source folder (either kind) or the destination
// folder, the hot-folder pass would take photos out of a folder it fills, or
// rename them where they already are. Empty when it lies apart.
QString hotFolderClash()
{
    // With no hot folder stored the answer is empty too, the same as for no clash, so an empty
    // result alone does not prove that a usable hot folder exists.
    const auto hot = resolvedStoredFolder(PrefKey::prefHotFolderPath);
    if (!hot)
        return {};
    const std::pair<QString, QString> others[] = {
        {PrefKey::prefSourcePath, QStringLiteral("source folder")},
        {PrefKey::prefSourcePathForHotFolderMode, QStringLiteral("source folder of hot-folder mode")},
        {PrefKey::prefDestinationPath, QStringLiteral("destination folder")},
    };
    // The first clash in the order of the table ends the search: a hot folder overlapping both the
    // source and the destination folder is reported against the source only. Folders that are not
    // stored are skipped.
    for (const auto& [key, name] : others) {
        const auto other = resolvedStoredFolder(key);
        if (other && Paths::overlap(*hot, *other))
            return QStringLiteral("The HOT Folder (%1) must lie apart from the %2 (%3)\n").arg(*hot, name, *other);
    }
    return {};
}

} // namespace

bool PreferencesViewControllerServices::validateFolderPath2(const QVariantMap& params)
{
    return FolderPreferences::validate(params,
                                       FolderPreferences::Validator{kServicesClass, QStringLiteral("validateFolderPath2"), true});
}

bool PreferencesViewControllerServices::validateFolderPath(const FolderParamStrings& params)
{
    return FolderPreferences::validate(params,
                                       FolderPreferences::Validator{kServicesClass, QStringLiteral("validateFolderPath"), false});
}

std::optional<QString> PreferencesViewControllerServices::getValidatedPathFor(const QString& key,
                                                                             std::optional<PreferencesError>* error)
{
    // Only these three keys are served. The source folder of hot-folder mode is not among them, so
    // a request for it ends here with someerror2.
    if (key != PrefKey::prefDestinationPath && key != PrefKey::prefSourcePath && key != PrefKey::prefHotFolderPath) {
        if (error)
            *error = PreferencesError::someerror2;
        return std::nullopt;
    }
    UserDefaults& store = UserDefaults::standard();
    const std::optional<QVariantMap> all = store.dictionaryForKey(PrefKey::prefFolderParams);
    // With no dictionary stored, or no entry for the key, this is an invalid QVariant, whose type
    // is not a map either; the one type test below therefore covers a missing dictionary, a
    // missing entry and an entry of the wrong type.
    const QVariant entry = all ? all->value(key) : QVariant();
    // An entry that is not a dictionary names no folder preference either.
    if (entry.typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = PreferencesError::someerror1;
        return std::nullopt;
    }
    // One alert says it all: the validation itself stays quiet, and the alert
    // names the folder, shows where it was looked for and offers the preferences.
    FolderPreferences::Validator quiet{kServicesClass, QStringLiteral("validateFolderPath2"), true};
    quiet.alertWhenUnresolved = false;
    // The path is read after validation, not before, so the caller gets what the store holds once
    // validation has finished with it.
    if (FolderPreferences::validate(entry.toMap(), quiet))
        return store.stringForKey(key);

    QString line = QStringLiteral("Invalid/Missing Path of ") + FolderPreferences::folderTitle(key);
    // The path goes on a line of its own below the folder title; with none stored the title stands
    // alone, without a dangling colon.
    if (const auto stored = store.stringForKey(key); stored && !stored->isEmpty())
        line += QStringLiteral(":\n") + *stored;
    FolderPreferences::postWithPreferencesButton(AlertRequest{
        AlertStyle::Critical, FolderPreferences::unableToLocateMessage(), FolderPreferences::setupPreferencesInformative(line),
        {QStringLiteral("OK")}});
    return std::nullopt;
}

std::optional<QString> PreferencesViewControllerServices::getValidatedPathToSourcePathForHotFolderMode()
{
    // getValidatedPathFor turns this key down before it looks at the store, so the outcome is a
    // log line and an empty value whatever is stored, and no alert.
    return validatedPathFor(QStringLiteral("getValidatedPathToSourcePathForHotFolderMode"),
                            PrefKey::prefSourcePathForHotFolderMode);
}

std::optional<QString> PreferencesViewControllerServices::getValidatedPathToHotFolderPath()
{
    return validatedPathFor(QStringLiteral("getValidatedPathToHotFolderPath"), PrefKey::prefHotFolderPath);
}

std::optional<QString> PreferencesViewControllerServices::getValidatedPathToDestinationPath()
{
    return validatedPathFor(QStringLiteral("getValidatedPathToDestinationPath"), PrefKey::prefDestinationPath);
}

std::optional<QString> PreferencesViewControllerServices::getValidatedPathToSourcePath()
{
    return validatedPathFor(QStringLiteral("getValidatedPathToSourcePath"), PrefKey::prefSourcePath);
}

std::optional<QString> PreferencesViewControllerServices::getSourceFolderPath(bool forHotFolderMode)
{
    LogLine::print(QStringLiteral("inside getSourceFolderPath forhotfoldermode = ")
                   + (forHotFolderMode ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("...."));
    return forHotFolderMode ? getValidatedPathToSourcePathForHotFolderMode() : getValidatedPathToSourcePath();
}

bool PreferencesViewControllerServices::validateHotFolderStuff()
{
    LogLine::writeFor(kServicesClass, QStringLiteral("validateHotFolderStuff()"));
    // The parameters are built for this call, not taken from the prefFolderParams entry that
    // getValidatedPathFor depends on, so a missing entry there does not by itself fail this check.
    bool valid = validateFolderPath(FolderPreferences::buildParams(PrefKey::prefHotFolderPath));
    QString clash;
    if (valid) {
        clash = hotFolderClash();
        if (!clash.isEmpty()) {
            LogLine::writeFor(kServicesClass, QStringLiteral("validateHotFolderStuff()"),
                           QStringLiteral(".... REFUSED: ") + clash);
            // Validation judged the folder on its own and accepted it, so the stored flag has to
            // be withdrawn as well; otherwise readers of the flag would still take the refused
            // folder as valid.
            UserDefaults::standard().setBool(FolderPreferences::isValidKey(PrefKey::prefHotFolderPath), false);
            valid = false;
        }
    }
    // The clash text is empty when validation itself failed, so the alert then carries just its
    // general line; after a refusal it also names both folders.
    if (!valid) {
        AlertService::post(AlertRequest{
            AlertStyle::Critical,
            FolderPreferences::unableToLocateMessage(),
            FolderPreferences::setupPreferencesInformative(QStringLiteral("Invalid/Missing HOT Folder Path\n") + clash),
            {QStringLiteral("OK")}});
    }
    return valid;
}

void PreferencesViewControllerServices::validateReassignMode()
{
    LogLine::writeFor(kServicesClass, QStringLiteral("validateReassignMode()"));
    UserDefaults& store = UserDefaults::standard();
    const qint64 mode = store.integerForKey(PrefKey::prefRadioSet1SelectedTag);
    // A stored 201 is replaced by 200, while 200 and 202 are left alone and cause no write.
    if (mode != static_cast<qint64>(ReassignMode::defaultmode) && mode != static_cast<qint64>(ReassignMode::mode202))
        store.setInteger(PrefKey::prefRadioSet1SelectedTag, static_cast<qint64>(ReassignMode::defaultmode));
}

double PreferencesViewControllerServices::settleDelaySeconds(double stored)
{
    // NaN needs its own test because every comparison with it is false: it would pass the lower
    // bound, and std::min would hand it back unchanged. Examples: 0.25 gives 1, 5 stays 5, and
    // 7200 or infinity gives 3600.
    if (std::isnan(stored) || stored < kMinSettleDelaySeconds)
        return kMinSettleDelaySeconds;
    return std::min(stored, kMaxSettleDelaySeconds);
}

double PreferencesViewControllerServices::settleDelaySeconds()
{
    return settleDelaySeconds(UserDefaults::standard().doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds));
}

void PreferencesViewControllerServices::validateNumericPreferences()
{
    UserDefaults& store = UserDefaults::standard();
    const double stored = store.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    const double clamped = settleDelaySeconds(stored);
    // Exact comparison is right here, since a value within bounds comes back unchanged. NaN does
    // not even equal itself, so it goes on to be rewritten as 1.
    if (clamped == stored)
        return;
    LogLine::writeFor(kServicesClass, QStringLiteral("validateNumericPreferences()"),
                   QStringLiteral("prefDelayToWaitForValidPhotoInSeconds = ") + QString::number(stored)
                       + QStringLiteral(" is out of bounds; stored as ") + QString::number(clamped));
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, clamped);
}

bool PreferencesViewControllerServices::isAutoReassignMode()
{
    // Validating first may write to the store, so this query is not purely a read; afterwards an
    // unknown mode has become the default and answers false.
    validateReassignMode();
    return UserDefaults::standard().integerForKey(PrefKey::prefRadioSet1SelectedTag)
        == static_cast<qint64>(ReassignMode::mode202);
}

bool PreferencesViewControllerServices::isAutoReassignFromBarcodePhotosOnly()
{
    // The test is the same as in isAutoReassignMode, so both give the same answer for the same
    // stored mode; a change to what counts as automatic has to be made in both.
    validateReassignMode();
    return UserDefaults::standard().integerForKey(PrefKey::prefRadioSet1SelectedTag)
        == static_cast<qint64>(ReassignMode::mode202);
}

bool PreferencesViewControllerServices::isStandaloneApp()
{
    const QVariantMap info = BundleInfo::infoDictionary();
    if (info.isEmpty())
        return false;
    QStringList entries;
    for (auto it = info.constBegin(); it != info.constEnd(); ++it)
        entries << it.key() + QStringLiteral(" = ") + it.value().toString();
    LogLine::writeFor(kServicesClass, QStringLiteral("isStandaloneApp()"),
                   QStringLiteral("internalPrefs = {") + entries.join(QStringLiteral("; ")) + QStringLiteral("}"));
    // A missing entry gives an invalid QVariant, which the type test rejects together with entries
    // that are not text; nothing is converted to a string first.
    const QVariant executable = info.value(QStringLiteral("CFBundleExecutable"));
    if (executable.typeId() != QMetaType::QString)
        return false;
    // Only the beginning of the name counts, in any letter case: "OrvoPro" passes and "MyOrvo"
    // does not.
    if (!executable.toString().toLower().startsWith(QStringLiteral("orvo")))
        return false;
    LogLine::writeFor(kServicesClass, QStringLiteral("isStandaloneApp()"), QStringLiteral("This App is Standalone App...."));
    LogLine::writeFor(kServicesClass, QStringLiteral("isStandaloneApp()"),
                   QStringLiteral("DONT Care if Valmora is Decoding or NOT..."));
    return true;
}

bool PreferencesViewControllerServices::checkForExiftool(bool)
{
    // The argument is left unnamed because it has no effect: asking for an alert raises none.
    return false;
}

void PreferencesViewControllerServices::checkForExiftoolAtStartup()
{
    // Nothing to look for: photo metadata is read in-process.
}
