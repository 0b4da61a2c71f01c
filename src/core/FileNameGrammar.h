#pragma once
// The file-name grammar. The file name is the only record of a photo's state:
//
//   original  DSC_0042.JPG                   untouched camera name (N "_"-parts)
//   coded     A1234_DSC_0042.JPG             code "_" original base
//   card      A1234_DSC_0041-qrcode.JPG      code "_" original base "-qrcode"
//   unknown   UNKNOWN_DSC_0042.JPG           base begins with "?" or "unknown"
//
// N is tag + 1 for a tag of 0, 1 or 2 (else 0). The tag is
// "prefOriginalNameFormatTag"; a stored value outside 0-2 reads as the
// factory value (with a log line), so names never grow from one run to the next.
//
// The FileNameGrammar functions are pure and take the tag; the StringExt,
// URLExt and ViewControllerExt forms read the tag from the store and rename.
// name: last path component; extension: text after the name's last "." (none
// without a "."); base: the name without "." and extension; parts: the base
// split at every "_", empty pieces kept.
//
// Paths are absolute path strings; a "file://" URL string is accepted where
// noted. None of these keeps state; renames never replace an existing file.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A code may become part of a file name only when it is safe: not blank (empty
// or only white space), not "." or "..", not beginning with "." (the name
// would be hidden), and without "/", NUL, a control character, the part
// separator "_" (the code would not read back as one part), or an invisible
// or direction-changing character (Unicode categories Cf, Zl, Zp, which can
// disguise a name). Every place that puts a code (decoded, scanned, typed or
// dropped) into a name asks this first.
bool isSafeCode(const QString& code);
// The reason a code is not safe, for log lines (empty when it is safe).
QString unsafeCodeReason(const QString& code);
// The reason `code` cannot be the code of the card photo at `path`: it is not
// safe, or the card's new name (code "_" camera name "-qrcode" and the
// extension) would be longer than a file name may be. Empty when it can.
QString unusableCardCodeReason(const QString& path, const QString& code);

namespace FileNameGrammar {
// What a photo without a usable code is named with in place of a code: a card
// whose code cannot be used is renamed UNKNOWN "_" camera name "-qrcode", and
// the photos after it take UNKNOWN "_" camera name, the unknown form, so they
// are set aside for the operator rather than filed under another subject.
inline const QString kUnknownCode = QStringLiteral("UNKNOWN");
// The longest file name, in bytes of its on-disk form.
inline constexpr qsizetype kMaxNameBytes = 255;
// Whether the last component of `path` fits in a file name: at most
// kMaxNameBytes bytes in its on-disk form (a multi-byte character counts
// with all its bytes).
bool fitsInFileName(const QString& path);
// The pieces of a path's last component.
struct NameParts {
    QString folder;                   // the path up to the last "/" (empty for a bare name)
    QString base;                     // the name without "." and extension
    std::optional<QString> extension; // none when the name has no "."
};
NameParts splitName(const QString& path);
// folder + "/" + base (+ "." + extension when there is one).
QString joinName(const QString& folder, const QString& base, const std::optional<QString>& extension);
// Whether `path` names a card photo: its base (the name without extension)
// ends with "-qrcode", exactly as the card renames write it. A name that
// ends in another letter case ("-QRCODE") is no card photo: the card code
// is never read from it and a revert keeps that ending.
bool isCardPhoto(const QString& path);
// The base of a card photo's name: code "_" camera base "-qrcode".
QString cardBase(const QString& code, const QString& cameraBase);
// A card photo's new path: cardBase() of the camera name's base, with the
// camera name's extension, in `camera.folder` (a bare name when it is empty).
QString cardPhotoName(const QString& code, const NameParts& camera);
// A follower's new path: code "_" the camera name (base and extension), in
// `camera.folder` (a bare name when it is empty).
QString followerPhotoName(const QString& code, const NameParts& camera);
// The reason `code` cannot name a card photo whose camera name is `camera`:
// the code is not safe, or the card's name would not fit in a file name.
// Empty when it can.
QString cardCodeRefusal(const QString& code, const NameParts& camera);
// A path from a path text or a "file://" URL text.
QString pathFromPathOrUrl(const QString& pathOrUrl);
// The number of non-empty trimmed "_"-parts of the base.
int countNonEmptyParts(const QString& path);
// N for a tag: 1, 2 or 3 for 0, 1 or 2; else 0.
int partsInOriginal(qint64 tag);
// The exact test: the base has exactly tag + 1 non-empty trimmed parts.
bool isOriginal(const QString& path, qint64 tag);
// The camera base inside a base: its last n raw parts, "-qrcode" removed once
// the kept text ends with it. None when n is not smaller than the number of
// parts, or the result would be empty or begin with "." (a hidden name).
std::optional<QString> originalBase(const QString& base, int n);
// The name (or path) a revert gives: none when it passes the exact test or
// has no camera base.
std::optional<QString> revertedName(const QString& name, qint64 tag);
// The camera name: the revert's result, else the name itself.
QString originalName(const QString& name, qint64 tag);
// Whether the last component of `name` already begins with code + "_": a
// photo coded with `code` before (a second pass over the same folder).
bool carriesCode(const QString& name, const QString& code);
} // namespace FileNameGrammar

namespace StringExt {
// The factory value of "prefOriginalNameFormatTag" when none is registered.
inline constexpr qint64 kFactoryOriginalNameFormatTag = 1;
// The stored "prefOriginalNameFormatTag"; a value outside 0-2 reads as the
// registered factory value, with a log line.
qint64 originalNameTag();
// N of the stored tag: 1, 2 or 3.
int numberOfPartsInOriginal();
// The exact test: the base has exactly tag + 1 non-empty trimmed parts.
bool isExactlyOriginalName(const QString& path);
// The revert: renames a coded or card photo back to its camera name (the last
// N raw parts, "-qrcode" removed once the kept text ends with it) in its own
// folder. None when the name passes the exact test, has no more than N parts,
// would become empty, or the move fails (the target exists, ...).
std::optional<QString> revertItemToOriginal(const QString& path);
// The photo's camera name with `code` in front (the card form for a card
// photo), in its own folder. The photo gets it in one rename straight from
// the name it has now: going through the bare camera name first fails
// whenever another photo holds that name (two cameras that count alike), and
// the half-done change would leave the photo with two codes in front.
QString codedName(const QString& path, const QString& code, bool card);
// The camera name of a path or name (with extension), without renaming: the
// name itself when it passes the exact test or has no more than N parts.
QString getOriginalName(const QString& pathOrName);
// The lower-cased base begins with "unknown".
bool checkIfUnknownItem(const QString& path);
// `hasPrefix(inArray:)`: the lower-cased text begins with one of the prefixes,
// lower-cased; false for an empty list (an empty prefix matches every text).
bool hasPrefixInArray(const QString& text, const QStringList& prefixes);
// The instant that `text` names when read with the date pattern `format`
// (Unicode date-format patterns, e.g. "yyyy:MM:dd HH:mm:ss"), in the time zone
// "GMT" and the user's locale; none when the text does not match the pattern
// completely.
std::optional<QDateTime> dateWithUTSFormat(const QString& text, const QString& format);
} // namespace StringExt

namespace URLExt {
// The exact test, then the String revert.
std::optional<QString> revertItemToOriginal(const QString& path);
// The photo's camera name with `code` in front (the card form for a card
// photo), in its own folder. The photo gets it in one rename straight from
// the name it has now: going through the bare camera name first fails
// whenever another photo holds that name (two cameras that count alike), and
// the half-done change would leave the photo with two codes in front.
QString codedName(const QString& path, const QString& code, bool card);
// The card code: when the path without its extension ends with "-qrcode", the
// base's first "_"-part (the whole base without "_"); else none.
std::optional<QString> doGetQRCodeFromFileName(const QString& path);
bool checkIfUnknownItem(const QString& path);
// The card rename: the photo becomes code + "_" + its base + "-qrcode" (+ "."
// + extension) in its own folder, never over an existing file. None (and
// nothing renamed) when the code is not safe in a file name or the move fails.
std::optional<QString> renameWithQRCode(const QString& path, const QString& code);
} // namespace URLExt
