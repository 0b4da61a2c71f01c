#pragma once
// The import run of the Load Card sheet: copies the untouched camera files of
// a card (or of any folder) into the application's private temporary folder
// "copyOfCard", ejects the card the sheet recognised, then fills the hot
// folder (hot-folder mode) or the source folder, closes the sheet and asks the
// browser to reload (and to decode, when enabled).
//
// What keeps photos safe:
// - the card is only read; it is ejected only when every copy from it
//   succeeded and the photos are on disk;
// - photos go on from the temporary folder by renaming where it shares the
//   target's file system (copied otherwise); nothing is flushed file by file,
//   one sync of each file system written makes the whole card durable;
// - photos an earlier run left waiting in the temporary folder are never
//   deleted: the next run moves them into the hot folder or to the Trash;
//   only the copies of a run killed while it copied the card (every one of
//   them still on the card) are removed, and hidden partial copies that a
//   killed run left in the folder this run fills;
// - nothing is replaced: a second card file of one name (another camera
//   folder) takes the free name "<name>-2.<ext>", and a photo already in the
//   hot folder under a name is left as it is;
// - the source folder's old contents go to the Trash, never deleted, and
//   only once the whole card is in the temporary folder;
// - the run is refused when the card, the temporary folder, the source
//   folder and the hot folder overlap, when the free space is too small, and
//   while another import runs.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct CardCopyProgress {
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    bool toWorkingFolder = false; // false: card to temporary folder; true: on to the hot or source folder
};

// What a run tells the operator. The run only reports; its caller decides
// how to show it.
struct CardImportReport {
    enum class Kind {
        failure, // photos were not imported, or not all of them went on
        notes,   // the import finished, with things the operator must note
    };
    Kind kind = Kind::failure;
    QString message;     // the headline
    QString informative; // the details

    bool operator==(const CardImportReport& other) const = default;
};

class CardCopyEngine {
public:
    // What a run shows, and the one setting it asks its caller for. Every
    // call that shows something is queued on the main queue, in the order the
    // run makes them.
    struct Delegate {
        std::function<void(const QString& status)> setStatus;
        std::function<void(const CardCopyProgress& progress)> setProgress;
        // The run is over and the sheet closes.
        std::function<void()> dismiss;
        // The run stopped before it changed any working folder; the sheet
        // stays open and shows `reason`.
        std::function<void(const QString& reason)> stopped;
        // Something the operator must hear of: why the run stopped (before
        // `stopped`), photos that did not go on, or notes on a finished run.
        std::function<void(const CardImportReport& report)> report;
        // The validated source folder, asked on the run's thread when it
        // checks its folders and again when it fills the source folder; none
        // (or no function) when there is none.
        std::function<std::optional<QString>()> sourceFolder;
    };

    CardCopyEngine() = delete;

    // Logs the entry and runs importCard() on the calling thread.
    static std::optional<QStringList> processNewCard(const QString& folder, const std::optional<QString>& cardToEject,
                                                     const Delegate& delegate);
    // The run. `cardToEject` is the mount point of the card that the sheet
    // recognised for this import (none for a folder chosen otherwise). Returns
    // the files accepted from the card (in hot-folder mode: the photos handed
    // on to the hot folder); none when the run stopped early.
    static std::optional<QStringList> importCard(const QString& folder, const std::optional<QString>& cardToEject,
                                                 const Delegate& delegate);
    // Empties a working folder: every item in it goes to the Trash; the folder
    // itself stays (its bookmark keeps resolving). False for no path, a
    // missing folder, a folder that must not be cleared, or when any item
    // could not be moved to the Trash.
    static bool removeFolderAtPath(const std::optional<QString>& path);

    // The application's temporary folder + "/copyOfCard"; none without a
    // usable private temporary folder.
    static std::optional<QString> temporaryCardFolder();
    // True while a run is under way (one at a time in the whole process).
    // A run registers as "the card import" with RunsUnderWay: quitting waits
    // for it, and a run still copying from the card stops before its next
    // file, takes its copies back and leaves every folder and the card as
    // they were; a run past that point finishes (its photos are moved on and
    // written to disk). No run starts once quitting was asked for.
    static bool isImportRunning();

    // The pause after the eject request, in seconds.
    static constexpr double kEjectPauseSeconds = 0.4;
};
