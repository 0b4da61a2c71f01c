#pragma once
// The program-wide settings and folder-path services, as class-level members
// of the preferences window's controller. They need no instance and no widget
// and may be called from any thread: every answer is computed from the
// preferences store or the bundle at the moment of the call; alerts are
// queued on the main queue (AlertService) and never waited for.
//
// The daily-folder and camera-list services (getDailyFolderNameC,
// getDuplicateFolderPathC, getCamerasForUpsideDown, the date-format choice)
// come from the photo-file core's PreferencesViewControllerExt.
//
// The preferences window class PreferencesViewController derives from this
// class, so every service is also reachable as
// PreferencesViewController::getValidatedPathToSourcePath() and so on. The
// window subsystems, which sit below the application layer, call them as
// PreferencesViewControllerServices::...
#include "core/FolderPreferences.h"
#include "core/PreferencesViewControllerExt.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class PreferencesViewControllerServices : public PreferencesViewControllerExt {
public:
    // ---- folder validation ----

    // "validateFolderPath2:" -- validates one folder preference from a
    // parameter dictionary of string keys to any values (an entry that is not
    // a string counts as absent). True when the folder is usable.
    static bool validateFolderPath2(const QVariantMap& params);
    // "validateFolderPath:" -- the same from a string-to-string dictionary;
    // its unresolved-bookmark alert never shows the stored path.
    static bool validateFolderPath(const FolderParamStrings& params);
    // Validates the folder of `key` ("prefDestinationPath", "prefSourcePath"
    // or "prefHotFolderPath") with its "prefFolderParams" entry and returns
    // the path now stored under the key. No value when validation fails (the
    // missing-path alert is queued) or when the key or its parameters are
    // unknown, in which case `error` (when given) receives which; it is left
    // empty otherwise.
    static std::optional<QString> getValidatedPathFor(const QString& key,
                                                      std::optional<PreferencesError>* error = nullptr);

    // ---- validated folder paths ----
    static std::optional<QString> getValidatedPathToSourcePathForHotFolderMode(); // never a value
    static std::optional<QString> getValidatedPathToHotFolderPath();
    static std::optional<QString> getValidatedPathToDestinationPath();
    static std::optional<QString> getValidatedPathToSourcePath();
    // The source folder for ordinary use (false) or for hot-folder mode (true,
    // never a value).
    static std::optional<QString> getSourceFolderPath(bool forHotFolderMode = false);
    // Validates the hot folder; queues the hot-folder alert when it fails.
    static bool validateHotFolderStuff();

    // ---- reassign mode and edition ----

    // Rewrites any stored reassign mode other than 200 and 202 as 200.
    static void validateReassignMode();
    // The settle delay of new photos ("prefDelayToWaitForValidPhotoInSeconds"):
    // a value that is not a number, below kMinSettleDelaySeconds or above
    // kMaxSettleDelaySeconds reads as the nearest bound (NaN as the lower one),
    // so that no reader turns an infinite or huge value into an integer.
    static constexpr double kMinSettleDelaySeconds = 1.0;
    static constexpr double kMaxSettleDelaySeconds = 3600.0;
    static double settleDelaySeconds(double stored);
    // The stored settle delay, clamped as above.
    static double settleDelaySeconds();
    // Rewrites a stored settle delay outside its bounds (with a log line).
    static void validateNumericPreferences();
    // True when the stored reassign mode is 202 (after validating it).
    static bool isAutoReassignMode();
    static bool isAutoReassignFromBarcodePhotosOnly();
    // True when the program runs under a name that begins with "orvo" (any
    // letter case): the standalone edition.
    static bool isStandaloneApp();

    // ---- leftovers of an external tool check: no work hangs on them ----
    static bool checkForExiftool(bool showAlert = false); // always false
    static void checkForExiftoolAtStartup();             // queues an empty block on the main queue
};
