#pragma once
// The hot-folder pass: one synchronous sweep over the top level of the hot
// folder that moves every photo which is ready into the source folder.
//
// A photo is ready when it is a regular, non-hidden JPEG file, has settled
// (its modification time is at least "prefDelayToWaitForValidPhotoInSeconds"
// old, while "prefDoDelayToWaitForValidPhoto" is on) and still carries an
// untouched camera name. On its way its name may get the dash adjustment, and
// a card photo (a photo whose barcode gives a code) is named as a card:
// code "_" name "-qrcode"; a code that is not safe, or too long for that name,
// is replaced by the unknown code (FileNameGrammar::kUnknownCode), so the card
// still ends the previous subject. The move never replaces a file; across file systems
// it goes through a hidden temporary name, so nothing half-written ever shows
// under a photo's name. Photos of listed cameras are then turned upside down.
//
// Files that are not ready stay in the hot folder untouched. The pass gives no
// code to any photo but a card photo: the codes of the photos after a card are
// applied later, in the source folder, by the hot-folder cycle.
#include <QString>

#include <functional>
#include <optional>

struct HotFolderPass {
    struct Options {
        // Asked before each item; true ends the pass there (the application
        // is quitting). The photo being moved is always finished first.
        std::function<bool()> shouldStop;
        // Sounds once for every settled JPEG whose name is not an untouched
        // camera name. By default the system beep, on the main queue.
        std::function<void()> beep;
    };

    // `ViewController.processHotFolder(_:toDestFolder:)`: sweeps the hot folder
    // (links in its path resolved) into `destFolder`, which the caller has
    // validated, and answers the number of photos moved. Without a hot-folder
    // path, or when the folder cannot be listed, nothing moves and the answer
    // is 0. Holds the destination's rename lock from its first move to its end.
    static int processHotFolder(const std::optional<QString>& hotFolderPath, const QString& destFolder,
                                const Options& options = {});

    // The dash adjustment of a base name (the name without its extension):
    // in the part before the first "_" every "-" is removed and one "-" put
    // before its last character; the other parts stay as they are. Idempotent.
    // A base whose first part holds nothing but dashes is left as it is.
    static QString adjustBaseWithDash(const QString& base);
};
