#pragma once
// The end of a card import: the photos written to disk, the card ejected,
// the operator told, the sheet closed and the browser reloaded.
#include "intake/CardHandOn.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cardimport {

// Everything written goes to disk before the card leaves: the target's
// file system, and the temporary folder's where photos still wait there.
// True when all of it is on disk.
bool writePhotosToDisk(std::optional<FileManager::DeferredFlush>& deferred, qsizetype copiedCount,
                       const QString& temporary, OnwardCopy& onward);

// Ejects the card this import was started for, and only that one, once
// its photos are on disk. True when the eject was asked for.
bool ejectCard(const std::optional<QString>& cardToEject, bool safe, QStringList* notes);

// The reports that tell what went wrong, and what to note.
void reportImportOutcome(const QStringList& failures, const QStringList& notes, const Screen& screen);

// The sheet closes and the browser reloads (and decodes, when enabled and
// not in hot-folder mode).
void closeAndReload(const Screen& screen, bool hotFolderMode);

} // namespace cardimport
