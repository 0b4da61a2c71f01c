#pragma once
// The second copy of a card import: from the temporary folder on into the
// hot folder (hot-folder mode) or the source folder.
#include "intake/CardImportScreen.h"
#include "platform/FileManager.h"
#include "platform/WorkspaceVolumes.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cardimport {

// What the second copy, from the temporary folder on, did.
struct OnwardCopy {
    QStringList handedOn;
    QStringList failures;
    QStringList copiedOn; // copies left in the temporary folder once their photo is safe in the target
    std::optional<QString> target;
    qsizetype moved = 0;
};

// The photos go on into the hot folder (hot-folder mode) or into the source
// folder, whose old photos go to the Trash first. They go on in the order of
// `copies` (the card's order), so their files come into being in the target
// in that order too.
void handOnToWorkingFolder(bool hotFolderMode, const QString& temporary, const QStringList& copies,
                           const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                           std::optional<FileManager::DeferredFlush>& deferred, const Screen& screen,
                           OnwardCopy& onward);

} // namespace cardimport
