#pragma once
// Class-level settings services of the preferences window, free of any widget:
// the preferences window's controller inherits this struct.
#include "core/DestinationPaths.h"
#include "platform/DateFormatter.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

struct PreferencesViewControllerExt {
    // The body serial numbers of the cameras whose photos arrive upside down,
    // from the comma-separated "prefCamerasToRotate180asString" (blanks around
    // entries and empty entries ignored); none when nothing is stored or the
    // list names no camera.
    static std::optional<QSet<QString>> getCamerasForUpsideDown();

    // The stored hot-folder path, not validated; none when no text is stored.
    static std::optional<QString> getHotFolderPath();

    // The daily folder name of the pattern stored under `formatKey`
    // ("prefDailyFolderDateFormat" when none); none when nothing is stored.
    static std::optional<QString> getDailyFolderNameC(const std::optional<QString>& formatKey = std::nullopt);
    // Selector "getDuplicateFolderPathC:withDateFormat:": the folder stored
    // under `pathKey` joined with the daily folder name. None when no folder is
    // stored (a bare folder name would be relative to whatever the working
    // folder is).
    static std::optional<QString> getDuplicateFolderPathC(const QString& pathKey,
                                                          const std::optional<QString>& formatKey = std::nullopt);

    // The date-format choice (the work of the action "ibClickOnDateFormatter:"):
    // `senderTag` is the tag of the chosen menu item, or none to use the stored
    // "prefDateFormatterTag". Tag 0 removes "prefDailyFolderDateFormat" (no
    // daily folder); 1 stores "MM-dd-yyyy"; 2-5 the locale's short, medium, long
    // or full date pattern; 6 the user's own pattern ("yyyyMMdd" when empty);
    // other tags keep the stored pattern. Writes the example text and whether
    // the user's pattern field is editable. The example shows the daily
    // folder a Finish at `now` (the present when none) files into.
    static void ibClickOnDateFormatter(std::optional<qint64> senderTag,
                                       const DateFormatter::Options& options = {},
                                       const std::optional<QDateTime>& now = std::nullopt);
};
