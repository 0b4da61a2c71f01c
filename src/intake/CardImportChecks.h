#pragma once
// The checks before a card import copies anything: the folders it reads and
// fills, and the room for the copies. Each failed check stops the run with
// its reason shown.
#include "intake/CardImportScreen.h"
#include "platform/WorkspaceVolumes.h"

#include <QString>

#include <optional>

namespace cardimport {

// `path` standardized, links resolved where it exists.
QString resolved(const QString& path);

// The stored hot folder ("~" expanded); none when it is not an absolute path.
std::optional<QString> hotFolderPath();

struct ImportFolders {
    QString card; // links resolved
    QString temporary;
    std::optional<QString> source; // the source folder as checked (none when not set or not valid)
};

// The card and the temporary folder of the run; none (the run stopped) when
// the card cannot be read, there is no temporary folder, or folders overlap.
std::optional<ImportFolders> checkImportFolders(const QString& folder, const Screen& screen);

// The temporary folder (its contents are seen to just before the copy).
void createTemporaryFolder(const QString& temporary);

// Room for the copies: in the temporary folder, and once more in the
// folder that receives them when it lies on another file system (on the
// same one the photos are moved on, not copied). False (the run stopped)
// when there is not.
bool checkFreeSpace(const QString& temporary, const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                    const std::optional<QString>& target, qint64 bytesTotal, const Screen& screen);

} // namespace cardimport
