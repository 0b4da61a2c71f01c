#pragma once
// File-system helpers on folders and single items. Everything runs
// synchronously on the caller's thread, reports failure as false or none plus
// a log line, and throws nothing.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

#include <optional>

namespace FileManagerExt {

// Called for an item that a folder walk cannot read (a folder that cannot be
// opened or vanished); logs it and returns true: the walk goes on.
bool enumerationErrorHandler(const QString& path, const QString& error);

// `getEnumeratorAsUrls(at:)`: every regular file below `folder` (sub-folders
// descended; hidden items, links and package contents skipped) whose type
// conforms to "public.image", in walk order (a folder before its contents,
// entries in file-system order). None when the folder cannot be walked or
// holds no image. An item that cannot be read is logged and skipped.
std::optional<QStringList> getEnumeratorAsUrls(const QString& folder);

// Folders that a file browser shows as one item: the walk lists them but does
// not descend into them (identified by their extension, e.g. "x.app").
bool isPackage(const QString& folderPath);

// The application's private temporary folder: the user's temporary folder +
// "/" + the bundle identifier; empty without a bundle identifier.
QString temporaryDirectoryPathForThisApp();
// The same folder, made (private to the user) when missing; none when there
// is no bundle identifier or the folder cannot be made private.
std::optional<QString> temporaryDirectoryForThisApp();

// The moment from which a photo's settle age counts (the wait before a new
// photo is taken in): its last modification, which a file still being
// written keeps moving. None when the photo has no valid time; it then
// counts as settled.
std::optional<QDateTime> settleClockStart(const QString& path);

// When the photo will have settled, `delaySeconds` after its settle clock
// started; none when it has no valid time (it counts as settled).
struct Settle {
    QDateTime clockStart;
    QDateTime readyAt;
};
std::optional<Settle> settleOf(const QString& path, double delaySeconds);

} // namespace FileManagerExt

namespace URLExt {

// Keys of getFileAttributes().
inline const QString NSFileCreationDate = QStringLiteral("NSFileCreationDate");
inline const QString NSFileModificationDate = QStringLiteral("NSFileModificationDate");
inline const QString NSFileImmutable = QStringLiteral("NSFileImmutable");
inline const QString NSFileSize = QStringLiteral("NSFileSize");
inline const QString NSFileType = QStringLiteral("NSFileType"); // "NSFileTypeRegular", "NSFileTypeDirectory", ...

// Whether a folder may be cleared or removed at all: refuses an empty path,
// "/", the home folder and any folder that holds the home folder (the path is
// resolved first). `reason` receives why not.
bool isClearableFolder(const QString& folder, QString* reason = nullptr);

// Unlocks and removes every item below the folder (hidden items are not
// visited and stay); items inside removed sub-folders are unlocked first. Links
// are removed, never followed. A path through a link clears the link's target.
// Refused (false) for the folders isClearableFolder() rejects. True when no
// removal failed.
bool deleteContentsOfDirectory(const QString& folder);
// Clears the locked state of the item itself (never of a link's target); true
// when the item is not locked afterwards (a missing item reads as not locked).
bool unlock(const QString& path);
// The item's locked flag; false when it is not set or cannot be read.
bool checkIfLocked(const QString& path);
// When a folder (not a link to one) exists at `path`, removes it with
// everything in it, falling back to deleteContentsOfDirectory(); false when
// nothing was done or the fallback failed.
bool removeIfDirectory(const QString& path);
// The item's type identifier, or none.
std::optional<QString> UTI(const QString& path);
bool conformsToUTType(const QString& path, const QString& type);
// The item's attributes (the keys above), or none when they cannot be read.
std::optional<QVariantMap> getFileAttributes(const QString& path);

// The name tried after `target` when it is taken: "-<n>" after the base, put
// before a closing "-qrcode" so a card stays a card ("DSC_0001-2.JPG",
// "A1_DSC_0001-2-qrcode.JPG").
QString numberedName(const QString& target, int n);
// Moves (renames) `path` to `target`, or - when another file holds that name
// (in any letter case where the file system ignores case) - to the first
// free numbered name beside it; never replaces anything, whatever that file
// holds. The path the photo has now; none (the photo where it was, `error`
// saying why) when the move fails or no name up to "-9999" is free.
std::optional<QString> moveToFreeName(const QString& path, const QString& target, QString* error = nullptr);

} // namespace URLExt

namespace StringExt {

// Runs the text as a command line through "/bin/sh -c" and returns what the
// command wrote to standard output, read to its end, as UTF-8 text (empty when
// it wrote nothing). None when the command cannot be started or its output is
// not UTF-8. The text is run as it stands: never build it from outside text
// without quoting that with shellQuote(). Blocks until the command has ended.
std::optional<QString> runAsShellCmd(const QString& commandLine);

} // namespace StringExt
