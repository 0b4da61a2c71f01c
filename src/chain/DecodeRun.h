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
//
// The card-code run gives card codes read from card photos' names to the
// photos that follow them (ArrayExt::doAutoDecodeQRAction3New), under the
// same rename locks.
//
// Both report through a DecodeRunScreen, which the transfer sheet implements.
#include <QString>
#include <QStringList>

#include "core/FolderLocks.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class DecodeRunScreen {
public:
    virtual ~DecodeRunScreen() = default;
    // Any thread: a photo is about to be read.
    virtual void itemStarted(const QString& path) { (void)path; }
    // Any thread: "Found/Decoded QRCodes:\n\n" and the codes found so far.
    virtual void codesFound(const QString& text) { (void)text; }
    // Any thread: a photo was read.
    virtual void itemHandled() {}
    // Any thread: a step of the card-code run: its text, position and total
    // (0 when it names none), and the photos handled so far over all groups.
    virtual void cardCodeProgress(const QString& text, qsizetype count, qsizetype total, qsizetype handledSoFar)
    {
        (void)text, (void)count, (void)total, (void)handledSoFar;
    }
    // Main thread: the run has ended; the browser is asked to refresh right after.
    virtual void runEnded() {}
};

namespace DecodeRun {

// Starts the decode run of `urls` and returns. It runs on the decoder queue
// (after a hop over the transfer queue) and registers with RunsUnderWay:
// Quit sets `abort`, and the run stops after the photo in hand, noting what
// it left unread. At its end the browser is asked to deselect and refresh.
void start(const QStringList& urls, const std::shared_ptr<std::atomic<bool>>& abort,
           const std::shared_ptr<DecodeRunScreen>& screen);

// Starts the card-code run of `urls` on the decoder queue (so the window
// stays responsive and waiting for the rename locks never blocks it) and
// returns. Quit waits for it to the end. At its end the browser is asked to
// refresh.
void startApplyingCardCodes(const QStringList& urls, const std::shared_ptr<DecodeRunScreen>& screen);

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
