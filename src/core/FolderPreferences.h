#pragma once
// Folder preferences: each folder the user chooses (source, destination, hot
// folder) is four entries of the preferences store, all named after the
// folder's path key K: the path (K), its bookmark data (K + "AliasData"), a
// validity flag (K + "IsValid") and a factory path (K + "Factory").
//
// A folder parameter dictionary names the entries of one folder preference
// for validation: "keyForDestinationPath", "keyForDestinationPathIsValid",
// "keyForDestinationPathAliasData" (all three required) and the optional
// "defaultFactoryPath" (the factory folder itself, not a key name).
#include "core/AlertService.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

// The string-to-string form of a folder parameter dictionary.
using FolderParamStrings = QMap<QString, QString>;

// Errors of getValidatedPathFor.
enum class PreferencesError {
    someerror1, // "prefFolderParams" missing, or without an entry for the key
    someerror2, // the key is none of the three folder path keys
};

namespace FolderPreferences {

// Names of the entries of a folder preference, from its path key.
QString aliasDataKey(const QString& pathKey);
QString isValidKey(const QString& pathKey);
QString factoryKey(const QString& pathKey);

// The parameter dictionary built at the moment of use: the three key names of
// the folder, and "defaultFactoryPath" when a string is stored under the
// folder's factory key.
FolderParamStrings buildParams(const QString& pathKey);

// Stores a chosen folder as the folder preference of `pathKey`: the path, a
// fresh bookmark of it and a true validity flag. When no bookmark can be made
// (the folder is missing, say), the old bookmark data is removed: left in
// place it would resolve to the previously chosen folder, and the next
// validation would silently put that folder back. Returns whether a bookmark
// was stored. With `synchronize` the store is written out afterwards.
bool storeFolder(const QString& pathKey, const QString& path, bool synchronize);

// Who runs a validation: names its log lines, and whether its unresolved-
// bookmark alert shows the stored path (otherwise it always shows the key
// followed by question marks).
struct Validator {
    QString className;
    QString operation;
    bool alertShowsStoredPath = true;
    // False: a folder that cannot be located is only logged; the caller
    // gathers the outcome into an alert of its own.
    bool alertWhenUnresolved = true;
};

// Validates one folder preference and returns whether the folder is usable.
// Runs on the caller's thread; alerts go to the main queue.
bool validate(const QVariantMap& params, const Validator& validator);
bool validate(const FolderParamStrings& params, const Validator& validator);

// Alert texts shared with the folder-path services and the start-up checks.
QString unableToLocateMessage(); // "!!! Unable to Mount/Locate Path !!!"
// The folder a path key stands for, in words ("the Source Folder"); an
// unknown key as it is.
QString folderTitle(const QString& pathKey);
// Posts `alert` with a second button "Open Prefs..." that opens the
// preferences window.
void postWithPreferencesButton(AlertRequest alert);
QString setupPreferencesInformative(const QString& list);

} // namespace FolderPreferences
