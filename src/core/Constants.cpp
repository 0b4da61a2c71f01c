/*
 * Holds the definitions behind the preference vocabulary: one shared list of the store's key
 * names, and two converters that turn a stored integer into an enumeration case. The converters
 * keep no state and report an unknown number as an empty optional, so the caller decides what to
 * fall back on. The list is built once and then only read.
 */
#include "core/Constants.h"

// Hands out a reference to one constant list that lives until the program exits, so callers may
// keep the reference but cannot alter the list. A key added to PrefKey does not appear here by
// itself; it has to be entered below as well, at its place in the table's order.
const QStringList& allPreferenceKeys()
{
    // Built on the first call rather than at program start, so a call made once main is running
    // finds the PrefKey strings already constructed. The language guarantees a single
    // initialisation even when several threads make that first call together.
    static const QStringList keys{
        PrefKey::prefSourcePath,
        PrefKey::prefSourcePathAliasData,
        PrefKey::prefSourcePathIsValid,
        PrefKey::prefSourcePathFactory,
        PrefKey::prefDestinationPath,
        PrefKey::prefDestinationPathAliasData,
        PrefKey::prefDestinationPathIsValid,
        PrefKey::prefDestinationPathFactory,
        PrefKey::prefHotFolderPath,
        PrefKey::prefHotFolderPathAliasData,
        PrefKey::prefHotFolderPathIsValid,
        PrefKey::prefHotFolderPathFactory,
        PrefKey::prefFolderParams,
        PrefKey::prefEnableHotFolderMode,
        PrefKey::prefRadioSet1SelectedTag,
        PrefKey::prefAlwaysPromptForReassignmentMode,
        PrefKey::prefIsStandAloneApp,
        PrefKey::prefValmoraReverseScan,
        PrefKey::prefValmoraDisableScan,
        PrefKey::prefAlwaysUseValmoraAsSourcePath,
        PrefKey::prefCanSupportVisionFramework,
        PrefKey::prefUseAutoDecodeQRMethod,
        PrefKey::prefVersionString,
        PrefKey::prefReverseAssignBarcode,
        PrefKey::prefDecodeForUrlString,
        PrefKey::prefCheckForMultiCameras,
        PrefKey::prefOriginalNameFormatTag,
        PrefKey::prefRotateImages180,
        PrefKey::prefCamerasToRotate180asString,
        PrefKey::prefAdjustFilenameWithDash,
        PrefKey::prefDailyFolderDateFormat,
        PrefKey::prefDailyFolderDateFormatExample,
        PrefKey::prefDateFormatterTag,
        PrefKey::prefUserDefinedDateFormatter,
        PrefKey::prefEnableUserDefinedDateFormatter,
        PrefKey::prefDoUnassignedProcess,
        PrefKey::prefMoveUnasignedPhotoMethodTag,
        PrefKey::prefKeepLastQRCodeFile,
        PrefKey::prefInputFolderSortKeyList,
        PrefKey::prefInputFolderSortKeySelectedIndex,
        PrefKey::prefInputFolderSortOrderKeyList,
        PrefKey::prefInputFolderSortOrderKeySelectedIndex,
        PrefKey::prefWindowTitle,
        PrefKey::prefWindowAutoSave,
        PrefKey::prefLastUserInfo,
        PrefKey::palloNeedToFillIn,
        PrefKey::prefDoDelayToWaitForValidPhoto,
        PrefKey::prefDelayToWaitForValidPhotoInSeconds,
        PrefKey::prefDoTryToAutoDecodeAfterCopying,
        PrefKey::prefCameraCardFolderNames,
        PrefKey::prefTempMountVolume,
        PrefKey::prefStatusString,
        PrefKey::prefAccessoryString1,
        PrefKey::prefDateOfLastProcessedHotFolder,
        PrefKey::prefReassignPromptDict,
        PrefKey::prefReassignPromptString,
        PrefKey::prefReassignPromptString2,
        PrefKey::prefDoReassignAllTheseToUnknownStringFormat,
        PrefKey::prefReassignAsUnknownButtonTitle,
        PrefKey::prefReassignedBarcodeString,
        PrefKey::prefReassignedBarcodeRequiredLength,
        PrefKey::prefCheckReassignedBarcodeLength,
        PrefKey::prefCurIndexString,
        PrefKey::prefReassignImageViewPath,
        PrefKey::prefReassignWindowFrame,
        PrefKey::prefDoAutoReassignMethod,
        PrefKey::prefSourcePathForHotFolderMode,
        PrefKey::prefIsChangingHotFolderPref,
    };
    return keys;
}

// The inverse of rawValue: 202 gives mode202, whose hashValue is 202 - 200 = 2. A case added to
// the enumeration needs its own branch here, or its raw value would not convert back.
std::optional<ReassignMode> ReassignModeExt::fromRawValue(qint64 raw)
{
    // The switch works on the full 64-bit number, before any narrowing to int. 4294967496 (2^32 +
    // 200) therefore yields no case, whereas a cast to a 32-bit int would have turned it into 200.
    switch (raw) {
    case 200:
        return ReassignMode::defaultmode;
    case 201:
        return ReassignMode::mode201;
    case 202:
        return ReassignMode::mode202;
    default:
        return std::nullopt;
    }
}

// Accepts 200 and 201 only, so 202, valid for ReassignMode, gives an empty result here. So does 1,
// the value of moveIntoUnassignedFolder: that setting cannot be tested through this conversion and
// has to be compared as a plain integer.
std::optional<prefMoveUnasignedPhotoMethodTag> PrefMoveUnasignedPhotoMethodTagExt::fromRawValue(qint64 raw)
{
    switch (raw) {
    case 200:
        return prefMoveUnasignedPhotoMethodTag::defaultmode;
    case 201:
        return prefMoveUnasignedPhotoMethodTag::mode201;
    default:
        return std::nullopt;
    }
}
