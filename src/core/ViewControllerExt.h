#pragma once
// Services that window controllers share, free of any widget. The browser's
// and the reassign window's controllers inherit this struct (and may override
// the two hooks of the revert); code without a controller uses a plain
// `ViewControllerExt{}`. The destination-path rules are class-level (static).
#include <QString>

#include <optional>

struct ViewControllerExt {
    virtual ~ViewControllerExt() = default;

    // --- file-name grammar -------------------------------------------------
    // Selector "numberOfPartsInOriginal": N of the original name.
    virtual int numberOfPartsInOriginal() const;
    // Selector "checkIfIsOriginal:", the at-most test: a name with no more
    // parts than an original one (tag 0: exactly one non-empty part; tag 1:
    // fewer than 3; tag 2: fewer than 4; other tags: false, logged).
    virtual bool hasAtMostOriginalParts(const QString& path) const;
    // Selector "revertItemToOriginal:": a path text or "file://" URL text; the
    // receiver's original test and N decide; the new path or none.
    std::optional<QString> revertItemToOriginal(const QString& pathOrUrl) const;
    // The path revertItemToOriginal() would move the photo to, computed
    // without touching the file; none where it would leave the photo as it is.
    std::optional<QString> revertedPath(const QString& pathOrUrl) const;
    // Selector "checkIfIsUnknown:": the base's first "_"-part when the
    // lower-cased base begins with "?" or "unknown"; else none.
    static std::optional<QString> checkIfIsUnknown(const std::optional<QString>& path);

    // --- destination-path rules ---------------------------------------------
    // The daily folder name for a date pattern: now minus 10,800 s formatted in
    // the user's locale and time zone, "/" replaced by ":". None without a
    // pattern, and none when the name would be "." or "..".
    static std::optional<QString> performDateFormatString(const std::optional<QString>& pattern);
    // The daily folder name for the pattern stored under `formatKey`
    // ("prefDailyFolderDateFormat" when none).
    static std::optional<QString> getDailyFolderName(const std::optional<QString>& formatKey = std::nullopt);
    // The folder stored under `pathKey` joined with the daily folder name; the
    // stored path exactly as stored without a name; none without a stored path.
    static std::optional<QString> getDuplicateFolderPath(const QString& pathKey,
                                                         const std::optional<QString>& formatKey = std::nullopt);
    // `prefix` joined with the daily destination folder.
    static std::optional<QString> formPathToImageInsideMainImagesFolder(const QString& prefix);
    // The unassigned folder (destination/UNASSIGNED_PHOTOS[/daily]), created
    // with its intermediate folders; none when disabled, without a destination
    // or when it cannot be made.
    static std::optional<QString> getDestinationPathForUnknown();
};
