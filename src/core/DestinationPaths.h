#pragma once
// Destination folder names: the daily folder level and joining folder paths.
// The store-reading forms are the Ext functions of the window controllers.
#include "platform/DateFormatter.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace DestinationPaths {
// The text shown when no daily folder is made.
inline const QString notCreatingSubFolderExample = QStringLiteral("< NOT Creating SubFolder>");
// The moment whose calendar day a photo filed at `now` is filed under: the
// studio's day turns at 03:00, so a night's late photos stay with their day.
QDateTime filingMoment(const QDateTime& now);
// The daily folder name for `pattern` at `now`: now minus 10,800 s formatted,
// "/" replaced by ":". None when the pattern cannot be used, or the name would
// begin with "." (".", ".." and hidden names) or hold a control character.
std::optional<QString> dailyFolderName(const QString& pattern, const QDateTime& now,
                                       const DateFormatter::Options& options = {});
// `folder` normalised (no doubled or trailing "/") joined with `name`; the
// normalised folder alone for an empty name.
QString joinPath(const QString& folder, const QString& name);
// The free name the `n`th photo of one name takes beside the others in a
// folder: "<name>-<n>.<ext>" ("DSC_0001-2.JPG"), "<name>-<n>" without an
// extension. Only the last path component changes.
QString numberedName(const QString& path, int n);
} // namespace DestinationPaths
