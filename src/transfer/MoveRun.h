#pragma once
// The move run: every finished photo of the source folder leaves it. Coded
// photos go into the daily folder of the destination, card photos to the
// Trash (the newest one of a pass may stay behind), unknown and never-coded
// photos into the unassigned folder or nowhere, as a setting says.
//
// A photo moved into the daily or unassigned folder replaces a same-named
// file there in one atomic step; nothing half-written ever shows under a
// photo's name. Sub-folders, hidden items and anything that is not a regular
// file (links, pipes, devices) stay where they are.
//
// The run reports what it does through a MoveRunScreen, which the transfer
// sheet implements; every member of it may be called from any thread.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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
    virtual void showSummary(const QString& title, const QString& text) { (void)title, (void)text; }
    // The alert for a folder whose photos cannot be put in order.
    virtual void showSortFailure() {}
};

namespace MoveRun {

// The counts of one photo pass.
struct Counts {
    qsizetype total = 0;      // photos handed to the pass
    qsizetype processed = 0;  // photos that took the daily-folder way, card photos included
    qsizetype cardPhotos = 0; // card photos among them (trashed, removed or kept)
    qsizetype moved = 0;      // moved into the daily folder
    qsizetype trashed = 0;    // card photos moved to the Trash
    qsizetype removed = 0;    // card photos removed because the Trash refused them
    qsizetype unassigned = 0; // moved into the unassigned folder
};

enum class PhotoKind { Unknown, Original, Card, Other };

// The kind of a photo by its name. Unknown and original photos are told first;
// a card photo's path without extension ends with "-qrcode".
PhotoKind kindOf(const QString& path);
bool isCardPhoto(const QString& path);

// The listing pass: lists the source folder's top level, puts it in capture
// order and runs one photo pass, or one per "nikon"/"canon" camera group in
// multi-camera or hot-folder mode. Synchronous; the caller is the browser's
// working queue. "prefEnableHotFolderMode" is read at the start and written
// back at the end on the main queue (the caller waits for it). In hot-folder
// mode a run that ends no photo pass closes the sheet itself. The source
// folder's rename lock is held while its photos move out.
void listingPass(const std::optional<QString>& srcPath, const std::optional<QString>& destPath, bool keepLastCardPhoto,
                 const std::shared_ptr<MoveRunScreen>& screen);

// One photo pass over `urls` into the daily folder `destPath`; ends with the
// close action (multi-camera or hot-folder mode) or the summary. None when the
// photos cannot be put in order (the pass then ends without either).
std::optional<Counts> photoPass(const QStringList& urls, const QString& destPath, bool keepLastCardPhoto,
                                const std::shared_ptr<MoveRunScreen>& screen);

// The title and text of a pass's summary. Card photos are not moves, so they
// count neither as allowed nor as failed.
struct Summary {
    QString title;
    QString text;
};
Summary summaryFor(const Counts& counts);

// The top-level items of `folder` that a run may move: regular files, not
// hidden, in listing order. Folders, links and other special files are left
// out (logged). None when the folder cannot be listed.
std::optional<QStringList> listMovableItems(const QString& folder);

} // namespace MoveRun
