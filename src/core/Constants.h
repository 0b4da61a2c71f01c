#pragma once
// The vocabulary of the preferences store and the program-wide constants.
//
// Every component reads the store at the moment of use. `PrefKey::<key>` holds
// every key of the store under its own name, so that no component has to
// spell a key by hand; the constants named `c` + key (first letter
// upper-cased) are other names of the keys the code names most.
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>

// ---------------------------------------------------------------------------
// Other constants.

// Name of the unassigned folder inside the destination folder.
inline const QString cStringForUNASSIGNED_PHOTOS = QStringLiteral("UNASSIGNED_PHOTOS");
// Separator of the parts of a photo's file name.
inline const QString cDefaultComponentSeparator1 = QStringLiteral("_");
// Size of a grid item at zoom 1.0 (width x height, in points).
inline constexpr QSizeF cDefaultItemSize{200.0, 200.0};
// Zoom bounds of the grid.
inline constexpr double cMinScaleFactor = 0.75;
inline constexpr double cMaxScaleFactor = 3.0;
// Kept for compatibility; nothing reads it.
inline const QString myconstant = QStringLiteral("thisIsAConstant");

// ---------------------------------------------------------------------------
// Every key of the preferences store, each under its own name.
namespace PrefKey {
inline const QString prefSourcePath = QStringLiteral("prefSourcePath");
inline const QString prefSourcePathAliasData = QStringLiteral("prefSourcePathAliasData");
inline const QString prefSourcePathIsValid = QStringLiteral("prefSourcePathIsValid");
inline const QString prefSourcePathFactory = QStringLiteral("prefSourcePathFactory");
inline const QString prefDestinationPath = QStringLiteral("prefDestinationPath");
inline const QString prefDestinationPathAliasData = QStringLiteral("prefDestinationPathAliasData");
inline const QString prefDestinationPathIsValid = QStringLiteral("prefDestinationPathIsValid");
inline const QString prefDestinationPathFactory = QStringLiteral("prefDestinationPathFactory");
inline const QString prefHotFolderPath = QStringLiteral("prefHotFolderPath");
inline const QString prefHotFolderPathAliasData = QStringLiteral("prefHotFolderPathAliasData");
inline const QString prefHotFolderPathIsValid = QStringLiteral("prefHotFolderPathIsValid");
inline const QString prefHotFolderPathFactory = QStringLiteral("prefHotFolderPathFactory");
inline const QString prefFolderParams = QStringLiteral("prefFolderParams");
inline const QString prefEnableHotFolderMode = QStringLiteral("prefEnableHotFolderMode");
inline const QString prefRadioSet1SelectedTag = QStringLiteral("prefRadioSet1SelectedTag");
inline const QString prefAlwaysPromptForReassignmentMode = QStringLiteral("prefAlwaysPromptForReassignmentMode");
inline const QString prefIsStandAloneApp = QStringLiteral("prefIsStandAloneApp");
inline const QString prefValmoraReverseScan = QStringLiteral("prefValmoraReverseScan");
inline const QString prefValmoraDisableScan = QStringLiteral("prefValmoraDisableScan");
inline const QString prefAlwaysUseValmoraAsSourcePath = QStringLiteral("prefAlwaysUseValmoraAsSourcePath");
inline const QString prefCanSupportVisionFramework = QStringLiteral("prefCanSupportVisionFramework");
inline const QString prefUseAutoDecodeQRMethod = QStringLiteral("prefUseAutoDecodeQRMethod");
inline const QString prefVersionString = QStringLiteral("prefVersionString");
inline const QString prefReverseAssignBarcode = QStringLiteral("prefReverseAssignBarcode");
inline const QString prefDecodeForUrlString = QStringLiteral("prefDecodeForUrlString");
inline const QString prefCheckForMultiCameras = QStringLiteral("prefCheckForMultiCameras");
inline const QString prefOriginalNameFormatTag = QStringLiteral("prefOriginalNameFormatTag");
inline const QString prefRotateImages180 = QStringLiteral("prefRotateImages180");
inline const QString prefCamerasToRotate180asString = QStringLiteral("prefCamerasToRotate180asString");
inline const QString prefAdjustFilenameWithDash = QStringLiteral("prefAdjustFilenameWithDash");
inline const QString prefDailyFolderDateFormat = QStringLiteral("prefDailyFolderDateFormat");
inline const QString prefDailyFolderDateFormatExample = QStringLiteral("prefDailyFolderDateFormatExample");
inline const QString prefDateFormatterTag = QStringLiteral("prefDateFormatterTag");
inline const QString prefUserDefinedDateFormatter = QStringLiteral("prefUserDefinedDateFormatter");
inline const QString prefEnableUserDefinedDateFormatter = QStringLiteral("prefEnableUserDefinedDateFormatter");
inline const QString prefDoUnassignedProcess = QStringLiteral("prefDoUnassignedProcess");
inline const QString prefMoveUnasignedPhotoMethodTag = QStringLiteral("prefMoveUnasignedPhotoMethodTag");
inline const QString prefKeepLastQRCodeFile = QStringLiteral("prefKeepLastQRCodeFile");
inline const QString prefInputFolderSortKeyList = QStringLiteral("prefInputFolderSortKeyList");
inline const QString prefInputFolderSortKeySelectedIndex = QStringLiteral("prefInputFolderSortKeySelectedIndex");
inline const QString prefInputFolderSortOrderKeyList = QStringLiteral("prefInputFolderSortOrderKeyList");
inline const QString prefInputFolderSortOrderKeySelectedIndex =
    QStringLiteral("prefInputFolderSortOrderKeySelectedIndex");
inline const QString prefWindowTitle = QStringLiteral("prefWindowTitle");
inline const QString prefWindowAutoSave = QStringLiteral("prefWindowAutoSave");
inline const QString prefLastUserInfo = QStringLiteral("prefLastUserInfo");
inline const QString palloNeedToFillIn = QStringLiteral("palloNeedToFillIn");
inline const QString prefDoDelayToWaitForValidPhoto = QStringLiteral("prefDoDelayToWaitForValidPhoto");
inline const QString prefDelayToWaitForValidPhotoInSeconds = QStringLiteral("prefDelayToWaitForValidPhotoInSeconds");
inline const QString prefDoTryToAutoDecodeAfterCopying = QStringLiteral("prefDoTryToAutoDecodeAfterCopying");
inline const QString prefCameraCardFolderNames = QStringLiteral("prefCameraCardFolderNames");
inline const QString prefTempMountVolume = QStringLiteral("prefTempMountVolume");
inline const QString prefStatusString = QStringLiteral("prefStatusString");
inline const QString prefAccessoryString1 = QStringLiteral("prefAccessoryString1");
inline const QString prefDateOfLastProcessedHotFolder = QStringLiteral("prefDateOfLastProcessedHotFolder");
inline const QString prefReassignPromptDict = QStringLiteral("prefReassignPromptDict");
inline const QString prefReassignPromptString = QStringLiteral("prefReassignPromptString");
inline const QString prefReassignPromptString2 = QStringLiteral("prefReassignPromptString2");
inline const QString prefDoReassignAllTheseToUnknownStringFormat = QStringLiteral("prefDoReassignAllTheseToUnknownStringFormat");
inline const QString prefReassignAsUnknownButtonTitle = QStringLiteral("prefReassignAsUnknownButtonTitle");
inline const QString prefReassignedBarcodeString = QStringLiteral("prefReassignedBarcodeString");
inline const QString prefReassignedBarcodeRequiredLength = QStringLiteral("prefReassignedBarcodeRequiredLength");
inline const QString prefCheckReassignedBarcodeLength = QStringLiteral("prefCheckReassignedBarcodeLength");
inline const QString prefCurIndexString = QStringLiteral("prefCurIndexString");
inline const QString prefReassignImageViewPath = QStringLiteral("prefReassignImageViewPath");
inline const QString prefReassignWindowFrame = QStringLiteral("prefReassignWindowFrame");
inline const QString prefDoAutoReassignMethod = QStringLiteral("prefDoAutoReassignMethod");
inline const QString prefSourcePathForHotFolderMode = QStringLiteral("prefSourcePathForHotFolderMode");
inline const QString prefIsChangingHotFolderPref = QStringLiteral("prefIsChangingHotFolderPref");
} // namespace PrefKey

// Every key above, in the order of the store's key table (used to check the
// factory values against the vocabulary).
const QStringList& allPreferenceKeys();

// ---------------------------------------------------------------------------
// Named preference keys: other names of the PrefKey constants (one spelling
// of each key, in PrefKey).
inline const QString& cPrefSourcePathFactory = PrefKey::prefSourcePathFactory;
inline const QString& cPrefSourcePath = PrefKey::prefSourcePath;
inline const QString& cPrefSourcePathAliasData = PrefKey::prefSourcePathAliasData;
inline const QString& cPrefSourcePathIsValid = PrefKey::prefSourcePathIsValid;
inline const QString& cPrefDestinationPath = PrefKey::prefDestinationPath;
inline const QString& cPrefDestinationPathAliasData = PrefKey::prefDestinationPathAliasData;
inline const QString& cPrefDestinationPathIsValid = PrefKey::prefDestinationPathIsValid;
inline const QString& cPrefHotFolderPath = PrefKey::prefHotFolderPath;
inline const QString& cPrefHotFolderPathAliasData = PrefKey::prefHotFolderPathAliasData;
inline const QString& cPrefHotFolderPathIsValid = PrefKey::prefHotFolderPathIsValid;
inline const QString& cPrefDoAutoReassignMethod = PrefKey::prefDoAutoReassignMethod;
inline const QString& cPrefReverseAssignBarcode = PrefKey::prefReverseAssignBarcode;
inline const QString& cPrefValmoraDisableScan = PrefKey::prefValmoraDisableScan;
inline const QString& cPrefRadioSet1SelectedTag = PrefKey::prefRadioSet1SelectedTag;
inline const QString& cPrefReassignPromptString = PrefKey::prefReassignPromptString;
inline const QString& cPrefAlwaysPromptForReassignmentMode = PrefKey::prefAlwaysPromptForReassignmentMode;
inline const QString& cPrefValmoraReverseScan = PrefKey::prefValmoraReverseScan;
inline const QString& cPrefIsStandAloneApp = PrefKey::prefIsStandAloneApp;
inline const QString& cPrefDoUnassignedProcess = PrefKey::prefDoUnassignedProcess;
inline const QString& cPrefDoReassignAllTheseToUnknownStringFormat =
    PrefKey::prefDoReassignAllTheseToUnknownStringFormat;
inline const QString& cPrefDailyFolderDateFormat = PrefKey::prefDailyFolderDateFormat;
inline const QString& cPrefDateFormatterTag = PrefKey::prefDateFormatterTag;
inline const QString& cPrefOriginalNameFormatTag = PrefKey::prefOriginalNameFormatTag;
inline const QString& cPrefMoveUnasignedPhotoMethodTag = PrefKey::prefMoveUnasignedPhotoMethodTag;

// Entries of a folder parameter dictionary (one per folder kind in
// "prefFolderParams"): the names of the path, validity and bookmark keys and
// the optional factory folder.
namespace FolderParam {
inline const QString keyForDestinationPath = QStringLiteral("keyForDestinationPath");
inline const QString keyForDestinationPathIsValid = QStringLiteral("keyForDestinationPathIsValid");
inline const QString keyForDestinationPathAliasData = QStringLiteral("keyForDestinationPathAliasData");
inline const QString defaultFactoryPath = QStringLiteral("defaultFactoryPath");
} // namespace FolderParam

// ---------------------------------------------------------------------------
// The reassign mode, stored as its raw value under "prefRadioSet1SelectedTag".
// Only 202 means automatic: the settings service rewrites every other value,
// 201 included, as 200.
enum class ReassignMode : int {
    defaultmode = 200, // codes given by hand in the reassign window
    mode201 = 201,     // a third radio choice, treated as 200
    mode202 = 202,     // automatic, from card photos only
};

namespace ReassignModeExt {
// The case for a raw value; none for anything but 200, 201 and 202.
std::optional<ReassignMode> fromRawValue(qint64 raw);
inline int rawValue(ReassignMode mode) { return static_cast<int>(mode); }
// The case's position (0, 1, 2), which is also its hash.
inline std::size_t hashValue(ReassignMode mode) { return static_cast<std::size_t>(rawValue(mode) - 200); }
} // namespace ReassignModeExt

// A second enumeration of the same shape for the move-unassigned setting. No
// code uses it: the preference itself is read as a plain integer, and only the
// value 1 moves unknown and never-coded photos into the unassigned folder.
enum class prefMoveUnasignedPhotoMethodTag : int {
    defaultmode = 200,
    mode201 = 201,
};

namespace PrefMoveUnasignedPhotoMethodTagExt {
std::optional<prefMoveUnasignedPhotoMethodTag> fromRawValue(qint64 raw);
inline int rawValue(prefMoveUnasignedPhotoMethodTag v) { return static_cast<int>(v); }
inline std::size_t hashValue(prefMoveUnasignedPhotoMethodTag v) { return static_cast<std::size_t>(rawValue(v) - 200); }
// The stored value under which the transfer moves unknown and never-coded
// photos into the unassigned folder.
inline constexpr qint64 moveIntoUnassignedFolder = 1;
} // namespace PrefMoveUnasignedPhotoMethodTagExt

template <>
struct std::hash<ReassignMode> {
    std::size_t operator()(ReassignMode m) const noexcept { return ReassignModeExt::hashValue(m); }
};
