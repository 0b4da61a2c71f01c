#pragma once
// The photos of a folder as the application lists them: the images at its top
// level (no hidden entries, links or sub-folders), the ones still being
// written left out until they have settled, put in the order the preferences
// choose ("Creation Date" is the capture order). The window's grid, the
// card-code runs and the unattended chain all list a folder this one way.
#include "platform/FileManager.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace SourceFolderListing {

// How the scan names itself in the log: as the window's loader, or as the
// class-wide listing the runs use.
enum class ScanLog { Instance, Class };
// Whether photos younger than the settle delay are left out.
enum class Settle { Wait, Ignore };

// The images of `folderPath`, in listing order. `files` (when given) receives
// each photo's file identity; `settleWait` (when given) the milliseconds until
// the first photo left out as too young has settled, none when none was left
// out. None when the folder cannot be listed.
std::optional<QStringList> scan(const QString& folderPath, bool verbose, ScanLog form,
                                QHash<QString, FileManager::FileIdentity>* files,
                                std::optional<qint64>* settleWait = nullptr, Settle settle = Settle::Wait);

// `urls` in the order the preferences choose.
std::optional<QStringList> sortAsChosen(const QStringList& urls);

// The settled photos of the folder, in listing order ("prefVerbose" style
// logging as the preferences say).
std::optional<QStringList> photosOfFolder(const QString& folderPath);

// Every photo of the folder, settled or not, in the chosen order.
std::optional<QStringList> sortedPhotosOfFolder(const QString& folderPath);

} // namespace SourceFolderListing
