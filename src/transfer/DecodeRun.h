#pragma once
// The decode run of the transfer sheet: every photo is read for a barcode in
// capture order (newest first when "prefReverseAssignBarcode" is on); a photo
// with a code is a card photo; from the first card on, each photo is renamed
// in place to the code of the nearest card at or before it, "_" and its camera
// name, the card itself with "-qrcode" after the name. A card whose code
// cannot be part of its file name ends the previous card's run: it and the
// photos after it take the unknown code (FileNameGrammar::kUnknownCode).
// Nothing is ever renamed over an existing file; the folders' rename locks
// are held for the whole run.
#include <QString>
#include <QStringList>

#include "core/FolderLocks.h"

#include <atomic>
#include <functional>
#include <vector>

namespace DecodeRun {

struct Callbacks {
    // Before a photo is read.
    std::function<void(const QString& path)> itemStarted;
    // After a card was found: "Found/Decoded QRCodes:\n\n" and the codes so far.
    std::function<void(const QString& text)> codesFound;
    // After a photo is read (and before it is renamed).
    std::function<void()> itemHandled;
};

// Runs on the caller's thread. `abort` is read after every photo; the photo
// in hand is always finished. Returns the codes found, in order.
QStringList decodeAndRename(const QStringList& urls, const std::atomic<bool>& abort, const Callbacks& callbacks = {});

// The new name of a photo: the code, "_", the photo's camera name, and
// "-qrcode" for a card photo, in the photo's folder.
QString decodedName(const QString& path, const QString& code, bool card);

// The rename locks of every folder that `paths` lie in, taken in one order
// so that two holders of several never wait for each other.
std::vector<FolderLocks::Guard> lockFoldersOf(const QStringList& paths);

} // namespace DecodeRun
