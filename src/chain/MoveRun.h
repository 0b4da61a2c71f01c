#pragma once
// The move run: every finished photo of the source folder leaves it. Coded
// photos go into the daily folder of the destination, card photos to the
// Trash (the newest one of a pass may stay behind), unknown and never-coded
// photos into the unassigned folder or nowhere, as a setting says.
//
// A photo moved into the daily or unassigned folder replaces a same-named
// file there only when that file holds the same bytes, in one atomic step. A
// different photo under that name (also one whose name differs only in
// letter case, on a file system that ignores case) is kept, and the new one
// is stored beside it under the first free name "<name>-2.<ext>",
// "<name>-3.<ext>"... Nothing half-written ever shows under a photo's name.
// Sub-folders, hidden items and anything that is not a regular file (links,
// pipes, devices) stay where they are. Names are carried without loss, also
// names that are not UTF-8.
//
// Before the first photo the daily folder must take a new file: one that
// cannot be written (permissions, a read-only drive) stops the run with a
// summary that names the reason and the folder, and nothing moves.
//
// A card photo leaves the source folder (to the Trash) only once no other
// photo of its code is left there: when a photo of its subject stays (a
// failed move, a photo held open), its card stays as well, so that a later
// run still finds the subject's start.
//
// The destination must be there: before the first move and before any folder
// is made in it, and again before every photo, the destination folder must
// lie on the volume its bookmark recorded (without bookmark data: on the
// volume it lay on when the run began). A drive unplugged before or during
// the run stops it: nothing more moves, nothing is created under the empty
// mount point, and the summary says that the destination is missing.
//
// The run reports what it does through a MoveRunScreen, which the transfer
// sheet implements; every member of it may be called from any thread, but
// isGone() only on the main thread.
#include "platform/DispatchQueue.h"

#include <QString>
#include <QStringList>

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace MoveRun {
// The title and text of a pass's summary, and whether it reports a failure
// (a photo that stayed where it should have gone, a missing destination).
struct Summary {
    QString title;
    QString text;
    bool failed = false;
};
} // namespace MoveRun

class MoveRunScreen {
public:
    virtual ~MoveRunScreen() = default;
    // The sheet's main progress text.
    virtual void setProgressString(const QString& text) { (void)text; }
    // The per-photo text is emptied and the progress bar hidden.
    virtual void clearItemAndHideBar() {}
    // `done` of the pass's `total` photos are handled.
    virtual void photoProgress(qsizetype done, qsizetype total) { (void)done, (void)total; }
    // The sheet's close action: the browser is asked to refresh, the sheet closes.
    virtual void closeSheet() {}
    // The summary alert of a pass; its closing runs the close action.
    virtual void showSummary(const MoveRun::Summary& summary) { (void)summary; }
    // The alert for a folder whose photos cannot be put in order.
    virtual void showSortFailure() {}
    // Main thread: true once nobody watches any more (the sheet was closed).
    virtual bool isGone() const { return false; }
};

namespace MoveRun {

// The preferences a run goes by, read once as it starts: a switch the user
// makes while it runs counts from the next run on.
struct Settings {
    bool hotFolderMode = false;        // "prefEnableHotFolderMode" as the user set it
    bool checkForMultiCameras = false; // "prefCheckForMultiCameras"
    bool keepLastCardPhoto = false;    // "prefKeepLastQRCodeFile", or hot-folder mode
    // Asked before each photo moves: true leaves it in the source folder (the
    // operator has it selected). None: every photo may go.
    std::function<bool(const QString& path)> operatorHolds;
    // One photo pass per camera group, each ending with the close action.
    bool splitByCamera() const { return checkForMultiCameras || hotFolderMode; }
    // The store's values now.
    static Settings now();
};

// Starts the move run of `srcPath` into the daily folder `destPath` and
// returns (main thread). One run at a time moves photos out of a folder: a
// run ahead of this one that still moves them (its sheet may have been
// closed) works on `workingQueue`, so this one waits behind it there and
// claims the folder once it has ended; it then starts only while `screen` is
// not gone. A folder still held by something else starts nothing: the
// screen says so and, in hot-folder mode, closes. The run itself registers
// with RunsUnderWay (Quit waits for it; it stops after the photo in hand),
// takes its settings as it starts, and runs (runClaimed) on `workingQueue`.
void start(const QString& srcPath, const std::optional<QString>& destPath, const std::shared_ptr<MoveRunScreen>& screen,
           const DispatchQueuePtr& workingQueue);

// A photo or folder that could not be written: the folder and the system's
// reason (e.g. "Permission denied"); `photo` is the name of the photo that
// stayed (empty for a folder found unwritable before the first photo).
struct Failure {
    QString photo;
    QString folder;
    QString reason;
};

// The counts of one photo pass.
struct Counts {
    qsizetype total = 0;      // photos handed to the pass
    qsizetype processed = 0;  // photos that took the daily-folder way, card photos included
    qsizetype cardPhotos = 0; // card photos among them (trashed, removed or kept)
    qsizetype moved = 0;      // moved into the daily folder
    qsizetype trashed = 0;    // card photos moved to the Trash
    qsizetype removed = 0;    // card photos removed because the Trash refused them
    qsizetype unassigned = 0; // moved into the unassigned folder
    qsizetype failed = 0; // stayed in the source folder although they should have gone
    // The destination was missing (its drive unplugged): nothing more moved.
    std::optional<QString> missingDestination = std::nullopt;
    // The first photo that stayed although it should have gone.
    std::optional<Failure> firstFailure = std::nullopt;
    // Photos that stayed because the drive they went to does not accept
    // their names (exFAT and FAT refuse ":", "?", "*" ...), and the
    // characters of those names such a drive refuses.
    qsizetype refusedNames = 0;
    QString refusedCharacters = QString();
    // The daily folder cannot be written: found before the first photo, nothing moved.
    std::optional<Failure> unwritableDestination = std::nullopt;
};

enum class PhotoKind { Unknown, Original, Card, Other };

// The kind of a photo by its name. Unknown and original photos are told first;
// then card photos (FileNameGrammar::isCardPhoto()).
PhotoKind kindOf(const QString& path);

// Whether the folders that a run moves photos into, or creates, are still
// on their drive (see the top of this file).
class DestinationCheck {
public:
    // The destination folder ("prefDestinationPath") and its bookmark data
    // are read now; `dailyFolder` is checked as well.
    explicit DestinationCheck(const QString& dailyFolder);
    // True while every folder is on its volume; logs the first time it is not.
    bool present();
    // The folder that was found missing.
    QString missingFolder() const { return missing_; }

private:
    struct Watched {
        QString folder;
        std::optional<std::uint64_t> device; // at the start, for a check without bookmark data
    };
    std::vector<Watched> folders_;
    std::optional<QByteArray> bookmark_;
    QString missing_;
};

// The listing pass: lists the source folder's top level, leaves out the
// photos still waiting for their card codes and those the reassign sheet
// holds, puts the rest in capture order and runs one photo pass, or one per
// "nikon"/"canon" camera group in multi-camera or hot-folder mode. A
// destination found missing at the start ends the run with its summary.
// Synchronous; the caller is the browser's working queue.
// The settings are those of the run's start and are never written: a switch
// the user makes during the run stands. In hot-folder mode a run that ends no photo pass closes the
// sheet itself. The source folder's rename lock is held while its photos
// move out.
void listingPass(const std::optional<QString>& srcPath, const std::optional<QString>& destPath,
                 const Settings& settings, const std::shared_ptr<MoveRunScreen>& screen);
// The same with the store's settings now, and the newest card photo kept or not.
void listingPass(const std::optional<QString>& srcPath, const std::optional<QString>& destPath, bool keepLastCardPhoto,
                 const std::shared_ptr<MoveRunScreen>& screen);

// A whole run on the calling thread (a working queue), with `srcPath`
// claimed by the caller: the screen told where the run works, the short
// pause, then the listing pass.
void runClaimed(const QString& srcPath, const std::optional<QString>& destPath, const Settings& settings,
                const std::shared_ptr<MoveRunScreen>& screen);

// One photo pass over `urls` into the daily folder `destPath`; ends with the
// close action (multi-camera or hot-folder mode) or the summary. None when the
// photos cannot be put in order (the pass then ends without either).
std::optional<Counts> photoPass(const QStringList& urls, const QString& destPath, const Settings& settings,
                                const std::shared_ptr<MoveRunScreen>& screen);
// The same with the run's destination check: a pass that finds the
// destination missing stops and shows its summary, in every mode.
std::optional<Counts> photoPass(const QStringList& urls, const QString& destPath, const Settings& settings,
                                const std::shared_ptr<MoveRunScreen>& screen, DestinationCheck& destination);

// How a photo was stored in a folder.
struct Stored {
    QString path; // where it is now
    bool replacedSame = false; // a file with the same bytes stood there and was replaced
};
// Moves the file `path` to `target`, or, when a different file holds that
// name, beside it under the first free numbered name (see the top of this
// file). None, with the reason in `error`, when the photo stays where it is.
std::optional<Stored> storeInFolder(const QString& path, const QString& target, QString* error);

// The title and text of a pass's summary. Card photos are not moves, so they
// count neither as allowed nor as moved; a photo that stayed where it should
// have gone (a failed move, a card photo neither trashed nor removed) is a
// failure, and so are a missing destination and one that cannot be written.
// A failure's text names the reason and the folder (of the first photo that
// stayed).
Summary summaryFor(const Counts& counts);

// The top-level items of `folder` that a run may move: regular files, not
// hidden, in listing order. Folders, links and other special files are left
// out (logged). None when the folder cannot be listed.
std::optional<QStringList> listMovableItems(const QString& folder);

} // namespace MoveRun
