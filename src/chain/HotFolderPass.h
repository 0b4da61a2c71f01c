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
// A name another photo already holds in the source folder (two bodies that
// count alike) is left to that photo; the arriving one takes a free numbered
// name beside it ("DSC_0123-2.JPG"), so neither body holds the other up.
//
// Each camera's photos (camera key: PhotoMetadata.h) are moved in capture
// order (PhotoOrdering.h), and none moves on past an earlier photo of its
// camera that the age gate still holds back, so a card touched after its
// followers still reaches the source folder first. A card that changes while
// the pass runs keeps the photos after it waiting with it. A card that cannot
// be moved ends its subject: the photos of its camera after it in the pass are
// moved as unknown photos (FileNameGrammar::kUnknownCode in front), and
// Options::cardNotMoved is told.
//
// The counters of the photos moved are noted per camera key as they arrive
// (CameraCounters.h): a key found to stand for two bodies is told of through
// Options::camerasMixed.
//
// Files that are not ready stay in the hot folder untouched. The pass gives no
// code to any photo but a card photo (and the unknown code above): the codes
// of the photos after a card are applied later, in the source folder, by the
// hot-folder cycle.
#include "core/BarcodeReading.h"
#include "platform/FileManager.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct HotFolderPass {
    // What the passes have said of the files they leave in the hot folder: a
    // file left aside (a name that is not an untouched camera name, a file
    // that is no JPEG) is logged once, and again only once it changed or
    // left and came back, so a file that stays for a day does not fill the
    // log on every pass. Used by one pass at a time.
    class LeftAside {
    public:
        // True when `path` was not said of as it is now; remembers it.
        bool firstSight(const QString& path);
        // Forgets the files a pass no longer found.
        void forgetAllBut(const QStringList& found);

    private:
        QHash<QString, FileManager::FileIdentity> said_;
    };

    struct Options {
        // Asked before each photo that is ready to move; true ends the pass
        // there (the application is quitting). The photo being moved is
        // always finished first.
        std::function<bool()> shouldStop;
        // Sounds once for every settled JPEG whose name is not an untouched
        // camera name. By default only a log line.
        std::function<void()> beep;
        // Reads the barcodes of the photos that are ready to move (and only
        // of those). By default BarcodeDetector::detectBarcodes.
        DetectBarcodesFunction detect;
        // Told, for every JPEG the age gate holds back, when it will have settled.
        std::function<void(const QDateTime& readyAt)> heldBack;
        // Told of every card photo that could not be moved into the source
        // folder (with the reason). Its subject has ended: the photos of its
        // camera after it are moved as unknown photos, never under the
        // previous card's code.
        std::function<void(const QString& path, const QString& reason)> cardNotMoved;
        // Remembers what earlier passes logged of the files left aside; none:
        // every pass logs them all.
        std::shared_ptr<LeftAside> leftAside;
        // Told, after each pass, of the settled JPEGs it left in the hot
        // folder because their names are not untouched camera names under
        // the name setting ("prefOriginalNameFormatTag"); not called when
        // there are none.
        std::function<void(const QStringList& paths)> namesNotTaken;
        // Told once, with the photo that showed it, when the photos moved
        // show that one camera key stands for two bodies that cannot be told
        // apart (CameraCounters.h).
        std::function<void(const QString& cameraKey, const QString& path)> camerasMixed;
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
