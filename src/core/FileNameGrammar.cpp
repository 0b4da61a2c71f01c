/*
 * Builds, takes apart and reverts photo file names in which a code stands before the camera's own
 * name, divided by the separator. A card photo also carries a suffix, which tells that its code
 * can be read back from the name. originalBase() finds the camera's name by keeping the last
 * parts, as many as the stored tag asks for. The FileNameGrammar functions work on text alone;
 * StringExt brings in the stored tag, and the renames are made through revertWith() and
 * renameWithQRCode(). A rename gives back the new path, or nothing when no file was moved.
 */
#include "core/FileNameGrammar.h"

#include "core/Constants.h"
#include "core/LogOwners.h"
#include "core/ViewControllerExt.h"
#include "platform/DateFormatter.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/UserDefaults.h"

#include <QUrl>

namespace {

// Written by cardBase(), looked for by isCardPhoto() and taken off by originalBase(). With another
// value, card photos that are already named would no longer be recognised.
const QString kQRCodeSuffix = QStringLiteral("-qrcode");
const QString kStringExt = QStringLiteral("String");
const QString kURLExt = QStringLiteral("URL");

// Logs the name parts a revert works on.
void logParts(const QString& base, int n, const QString& owner, const QString& function)
{
    const QStringList parts = base.split(cDefaultComponentSeparator1);
    LogLine::writeFor(owner, function, QStringLiteral(".... name parts = [") + parts.join(QStringLiteral(", ")) + "]");
    // With no more than `n` parts nothing would be dropped, so there is no shorter list to show.
    if (n < parts.size())
        LogLine::writeFor(owner, function,
                       QStringLiteral(".... kept parts = [") + parts.mid(parts.size() - n).join(QStringLiteral(", "))
                           + "]");
}

std::optional<QString> keptBase(const QString& base, int n, const QString& owner, const QString& function)
{
    logParts(base, n, owner, function);
    return FileNameGrammar::originalBase(base, n);
}

// The rename of the revert, once the caller's original test has failed.
std::optional<QString> revertWith(const QString& path, int n, const QString& owner, const QString& function)
{
    // Folder and extension are carried over, so only the base name changes. The original test is
    // not repeated here and must have been made by the caller. An unusable base or a failed move
    // gives nothing.
    const auto name = FileNameGrammar::splitName(path);
    const auto base = keptBase(name.base, n, owner, function);
    if (!base)
        return std::nullopt;
    const QString newPath = FileNameGrammar::joinName(name.folder, *base, name.extension);
    LogLine::writeFor(owner, function, QStringLiteral(".... newpath = ") + newPath);
    QString error;
    if (!FileManager::moveItem(path, newPath, &error)) {
        LogLine::writeFor(owner, function, QStringLiteral(".... oops somethign went wrong ") + error);
        return std::nullopt;
    }
    return newPath;
}

} // namespace

// ---------------------------------------------------------------------------

QString unsafeCodeReason(const QString& code)
{
    // The first rule that is broken supplies the text, and an empty text means that the code can
    // be used. Narrow cases come first for the sake of the wording: "." would also meet the test
    // for a leading dot.
    if (code.isEmpty())
        return QStringLiteral("the code is empty");
    if (code.trimmed().isEmpty())
        return QStringLiteral("the code is blank");
    if (code == QLatin1String(".") || code == QLatin1String(".."))
        return QStringLiteral("the code is \"") + code + QStringLiteral("\"");
    // A name that begins with "." is hidden: the photo would drop out of the
    // grid, the folder walks and the transfer.
    if (code.startsWith(QLatin1Char('.')))
        return QStringLiteral("the code begins with \".\", which would hide the photo");
    for (const QChar ch : code) {
        // Inside a path "/" would begin another folder, and NUL would end the text in system
        // calls.
        if (ch == QLatin1Char('/'))
            return QStringLiteral("the code holds \"/\"");
        if (ch.unicode() == 0)
            return QStringLiteral("the code holds NUL");
        if (ch.category() == QChar::Other_Control)
            return QStringLiteral("the code holds a control character");
        // A code is read back as the part before the first separator, so "AB_C" would return as
        // "AB".
        if (ch == cDefaultComponentSeparator1.front())
            return QStringLiteral("the code holds the separator \"_\"");
        // Such characters can make two different codes look the same on screen. The number is
        // padded to four digits, so a soft hyphen is reported as U+00AD.
        switch (ch.category()) {
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return QStringLiteral("the code holds an invisible or direction-changing character (U+%1)")
                .arg(QString::number(ch.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        default:
            break;
        }
    }
    return {};
}

bool isSafeCode(const QString& code)
{
    return unsafeCodeReason(code).isEmpty();
}

QString unusableCardCodeReason(const QString& path, const QString& code)
{
    // The length is judged with the camera's name rather than the present one, so a code already
    // on the photo does not count against the new one.
    return FileNameGrammar::cardCodeRefusal(code, FileNameGrammar::splitName(StringExt::getOriginalName(path)));
}

// ---------------------------------------------------------------------------

bool FileNameGrammar::fitsInFileName(const QString& path)
{
    // Only the last component counts, measured in native bytes and not in characters: one accented
    // letter can take two or more.
    return NativePath::toNative(path.section(QLatin1Char('/'), -1)).size() <= kMaxNameBytes;
}

bool FileNameGrammar::isCardPhoto(const QString& path)
{
    // The suffix is matched with its exact case, and on the base, as the extension follows it in
    // the full name.
    return splitName(path).base.endsWith(kQRCodeSuffix);
}

QString FileNameGrammar::cardBase(const QString& code, const QString& cameraBase)
{
    // "ABC" and "DSC_0001" give "ABC_DSC_0001-qrcode": the code comes first, where
    // doGetQRCodeFromFileName() reads it, and the suffix last, where isCardPhoto() looks.
    return code + cDefaultComponentSeparator1 + cameraBase + kQRCodeSuffix;
}

QString FileNameGrammar::cardPhotoName(const QString& code, const NameParts& camera)
{
    return joinName(camera.folder, cardBase(code, camera.base), camera.extension);
}

QString FileNameGrammar::cardCodeRefusal(const QString& code, const NameParts& camera)
{
    if (QString reason = unsafeCodeReason(code); !reason.isEmpty())
        return reason;
    // The folder is left empty because the limit applies to the name alone.
    if (!fitsInFileName(cardPhotoName(code, {QString(), camera.base, camera.extension})))
        return QStringLiteral("the card's name would be longer than %1 bytes").arg(kMaxNameBytes);
    return {};
}

QString FileNameGrammar::followerPhotoName(const QString& code, const NameParts& camera)
{
    // The form of a card's name without the suffix, such as "ABC_DSC_0001.JPG", so isCardPhoto()
    // does not take a follower for a card.
    return joinName(camera.folder, code + cDefaultComponentSeparator1 + camera.base, camera.extension);
}

FileNameGrammar::NameParts FileNameGrammar::splitName(const QString& path)
{
    NameParts out;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash >= 0 ? path.mid(slash + 1) : path;
    if (slash >= 0)
        out.folder = path.left(slash);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot divides, so "a.b.JPG" has the base "a.b"; dots in folder names were cut
    // off above. An extension is absent without a dot, but present and empty after a trailing one,
    // which lets joinName() rebuild both "a" and "a.".
    if (dot >= 0) {
        out.base = name.left(dot);
        out.extension = name.mid(dot + 1);
    } else {
        out.base = name;
    }
    return out;
}

QString FileNameGrammar::joinName(const QString& folder, const QString& base, const std::optional<QString>& extension)
{
    QString name = base;
    if (extension)
        name += QLatin1Char('.') + *extension;
    // Without this test a bare name would come back as "/name", a path at the root.
    if (folder.isEmpty())
        return name;
    return folder + QLatin1Char('/') + name;
}

QString FileNameGrammar::pathFromPathOrUrl(const QString& pathOrUrl)
{
    // Only a "file:" text is parsed as a URL, which also decodes escapes such as "%20". A plain
    // path must not go that way, since a "%" or "#" in a file name would be misread.
    if (pathOrUrl.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(pathOrUrl);
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return pathOrUrl;
}

// Blank parts are left out: "ABC__DSC_0001" splits into four parts and counts as three.
int FileNameGrammar::countNonEmptyParts(const QString& path)
{
    int count = 0;
    const QStringList parts = splitName(path).base.split(cDefaultComponentSeparator1);
    for (const QString& part : parts)
        if (!part.trimmed().isEmpty())
            ++count;
    return count;
}

// Tags 0, 1 and 2 mean camera names of one, two and three parts. Another tag gives 0, for which
// originalBase() finds no base, so nothing is reverted.
int FileNameGrammar::partsInOriginal(qint64 tag) { return (tag >= 0 && tag <= 2) ? static_cast<int>(tag) + 1 : 0; }

// The count must match exactly: with tag 1 "DSC_0001" is an original, while "IMG0001" and
// "ABC_DSC_0001" are not.
bool FileNameGrammar::isOriginal(const QString& path, qint64 tag)
{
    // count - 1 == tag, written so that no tag can overflow.
    return qint64(countNonEmptyParts(path)) - 1 == tag;
}

// Keeps the last `n` parts, since codes are put in front: "ABC_DSC_0001-qrcode" with 2 gives
// "DSC_0001". Empty parts count here, unlike in countNonEmptyParts().
std::optional<QString> FileNameGrammar::originalBase(const QString& base, int n)
{
    QStringList parts = base.split(cDefaultComponentSeparator1);
    // With no part to spare there is nothing in front to drop. An `n` of 0 passes this test but
    // leaves an empty text, which is refused below.
    if (n >= parts.size())
        return std::nullopt;
    QString joined = parts.mid(parts.size() - n).join(cDefaultComponentSeparator1);
    if (joined.endsWith(kQRCodeSuffix))
        joined.remove(kQRCodeSuffix);
    // An empty base would leave the photo nameless (".JPG", hidden), and one
    // that begins with "." would hide it.
    if (joined.isEmpty() || joined.startsWith(QLatin1Char('.')))
        return std::nullopt;
    return joined;
}

// No file is touched. An empty result covers both a name that is already original and one from
// which no base can be taken.
std::optional<QString> FileNameGrammar::revertedName(const QString& name, qint64 tag)
{
    if (isOriginal(name, tag))
        return std::nullopt;
    const NameParts parts = splitName(name);
    const auto base = originalBase(parts.base, partsInOriginal(tag));
    if (!base)
        return std::nullopt;
    return joinName(parts.folder, *base, parts.extension);
}

// Takes the same steps as revertedName(), but where that gives nothing the name comes back
// unchanged. With tag 1 "IMG0001.JPG" is such a case: it is no exact original, yet has too few
// parts to shorten.
QString FileNameGrammar::originalName(const QString& name, qint64 tag)
{
    if (isOriginal(name, tag))
        return name;
    const NameParts parts = splitName(name);
    const auto base = originalBase(parts.base, partsInOriginal(tag));
    if (!base)
        return name;
    return joinName(parts.folder, *base, parts.extension);
}

bool FileNameGrammar::carriesCode(const QString& name, const QString& code)
{
    // The separator is part of the match, so "AB" is not found in "ABC_DSC_0001.JPG". Without the
    // first test an empty code would match a name that begins with the separator.
    return !code.isEmpty() && name.section(QLatin1Char('/'), -1).startsWith(code + cDefaultComponentSeparator1);
}

// ---------------------------------------------------------------------------

qint64 StringExt::originalNameTag()
{
    // A stored tag outside 0 to 2 would give no part count, so the registered default replaces it,
    // or the built-in constant when that default is missing, no number or out of range too. The
    // stored value is left as it is, so the log line returns with each call until the setting
    // changes.
    const UserDefaults& prefs = UserDefaults::standard();
    const qint64 stored = prefs.integerForKey(cPrefOriginalNameFormatTag);
    if (stored >= 0 && stored <= 2)
        return stored;
    bool ok = false;
    qint64 factory = prefs.registeredDefaults().value(cPrefOriginalNameFormatTag).toLongLong(&ok);
    if (!ok || factory < 0 || factory > 2)
        factory = kFactoryOriginalNameFormatTag;
    LogLine::writeFor(kStringExt, QStringLiteral("originalNameTag()"),
                   QStringLiteral(".... stored prefOriginalNameFormatTag ") + QString::number(stored)
                       + QStringLiteral(" is not 0, 1 or 2; using ") + QString::number(factory));
    return factory;
}

int StringExt::numberOfPartsInOriginal() { return FileNameGrammar::partsInOriginal(originalNameTag()); }

bool StringExt::isExactlyOriginalName(const QString& path)
{
    return FileNameGrammar::isOriginal(path, originalNameTag());
}

std::optional<QString> StringExt::revertItemToOriginal(const QString& path)
{
    // Read once, so that the test and the number of parts kept follow the same setting.
    const qint64 tag = originalNameTag();
    if (FileNameGrammar::isOriginal(path, tag))
        return std::nullopt;
    return revertWith(path, FileNameGrammar::partsInOriginal(tag), kStringExt,
                      QStringLiteral("revertItemToOriginal()"));
}

QString StringExt::codedName(const QString& path, const QString& code, bool card)
{
    // getOriginalName() gives a bare name, so the folder must come from the present path. Starting
    // from the camera's name replaces an earlier code instead of stacking a second one: with tag
    // 1, "/p/OLD_DSC_0001.JPG" and "NEW" give "/p/NEW_DSC_0001.JPG" for a follower. The file
    // itself is not renamed.
    const auto current = FileNameGrammar::splitName(path);
    const auto camera = FileNameGrammar::splitName(getOriginalName(path));
    const FileNameGrammar::NameParts inPlace{current.folder, camera.base, camera.extension};
    return card ? FileNameGrammar::cardPhotoName(code, inPlace) : FileNameGrammar::followerPhotoName(code, inPlace);
}

QString StringExt::getOriginalName(const QString& pathOrName)
{
    const QString name = pathOrName.section(QLatin1Char('/'), -1);
    LogLine::writeFor(kStringExt, QStringLiteral("getOriginalName()"), QStringLiteral(".... ") + name);
    return FileNameGrammar::originalName(name, originalNameTag());
}

bool StringExt::checkIfUnknownItem(const QString& path)
{
    // Case is ignored and no separator is needed after the word: "Unknown1.JPG" counts too.
    return FileNameGrammar::splitName(path).base.toLower().startsWith(QLatin1String("unknown"));
}

bool StringExt::hasPrefixInArray(const QString& text, const QStringList& prefixes)
{
    // Both sides are lowered, so case does not matter. An empty list matches nothing.
    const QString lower = text.toLower();
    for (const QString& prefix : prefixes)
        if (lower.startsWith(prefix.toLower()))
            return true;
    return false;
}

std::optional<QDateTime> StringExt::dateWithUTSFormat(const QString& text, const QString& format)
{
    DateFormatter::Options options;
    // With a fixed zone the same text means the same moment, whatever zone the computer is set to.
    options.timeZoneId = QStringLiteral("GMT");
    return DateFormatter::parse(text, format, options);
}

// ---------------------------------------------------------------------------

std::optional<QString> URLExt::revertItemToOriginal(const QString& path)
{
    // StringExt makes the same test again before it renames, so this one only ends the call early.
    if (StringExt::isExactlyOriginalName(path))
        return std::nullopt;
    return StringExt::revertItemToOriginal(path);
}

std::optional<QString> URLExt::doGetQRCodeFromFileName(const QString& path)
{
    LogLine::writeFor(kURLExt, QStringLiteral("doGetQRCodeFromFileName()"), QStringLiteral("...."));
    if (!FileNameGrammar::isCardPhoto(path))
        return std::nullopt;
    const auto name = FileNameGrammar::splitName(path);
    // "ABC_DSC_0001-qrcode.JPG" gives "ABC". This relies on unsafeCodeReason() refusing codes that
    // hold the separator.
    const QString code = name.base.section(cDefaultComponentSeparator1, 0, 0);
    LogLine::print(QStringLiteral("code as string = ") + code);
    return code;
}

bool URLExt::checkIfUnknownItem(const QString& path)
{
    return StringExt::checkIfUnknownItem(path);
}

std::optional<QString> URLExt::renameWithQRCode(const QString& path, const QString& code)
{
    const QString fn = QStringLiteral("renameWithQRCode(_:)");
    LogLine::writeFor(kURLExt, fn, QStringLiteral(".... code = ") + code);
    // Tested before the path is built, as a "/" in the code would lead the move into another
    // folder.
    if (!isSafeCode(code)) {
        LogLine::writeFor(kURLExt, fn, QStringLiteral(".... code not used: ") + unsafeCodeReason(code));
        return std::nullopt;
    }
    // The code goes before the present base, whatever that holds; unlike codedName(), no earlier
    // code is taken off. "/p/DSC_0001.JPG" and "ABC" give "/p/ABC_DSC_0001-qrcode.JPG".
    const QString newPath = FileNameGrammar::cardPhotoName(code, FileNameGrammar::splitName(path));
    LogLine::write(QStringLiteral("origpath = ") + path + QStringLiteral(" newpath = ") + newPath);
    QString error;
    if (!FileManager::moveItem(path, newPath, &error)) {
        LogLine::writeFor(kURLExt, fn, QStringLiteral(".... oops somethign went wrong ") + error);
        return std::nullopt;
    }
    return newPath;
}

// ---------------------------------------------------------------------------

int ViewControllerExt::numberOfPartsInOriginal() const
{
    return StringExt::numberOfPartsInOriginal();
}

// Looser than FileNameGrammar::isOriginal() for tags 1 and 2, where shorter names pass as well:
// with tag 1 "IMG0001" is accepted here and not there. Tag 0 asks for exactly one part.
bool ViewControllerExt::hasAtMostOriginalParts(const QString& path) const
{
    const int count = FileNameGrammar::countNonEmptyParts(path);
    const qint64 tag = StringExt::originalNameTag();
    switch (tag) {
    case 0:
        return count == 1;
    case 1:
        return count < 3;
    case 2:
        return count < 4;
    default:
        LogLine::writeFor(LogOwner::viewController, QStringLiteral("checkIfIsOriginal(_:)"),
                       QStringLiteral(".... Should NEVER be here??? tag = ") + QString::number(tag)
                           + QStringLiteral(" and numOfParts = ") + QString::number(count));
        return false;
    }
}

// Takes a path or a file URL. Names with fewer parts than the tag asks for already stop at the
// test, so no revert is tried or logged for them.
std::optional<QString> ViewControllerExt::revertItemToOriginal(const QString& pathOrUrl) const
{
    const QString path = FileNameGrammar::pathFromPathOrUrl(pathOrUrl);
    if (hasAtMostOriginalParts(path))
        return std::nullopt;
    return revertWith(path, numberOfPartsInOriginal(), LogOwner::viewController,
                      QStringLiteral("revertItemToOriginal(_:)"));
}

// Gives the path that revertItemToOriginal() would move the photo to, by the same test and the
// same base, but leaves the file alone. Whether that path is already taken is not looked at.
std::optional<QString> ViewControllerExt::revertedPath(const QString& pathOrUrl) const
{
    const QString path = FileNameGrammar::pathFromPathOrUrl(pathOrUrl);
    if (hasAtMostOriginalParts(path))
        return std::nullopt;
    const auto name = FileNameGrammar::splitName(path);
    const auto base =
        keptBase(name.base, numberOfPartsInOriginal(), LogOwner::viewController, QStringLiteral("revertedPath(_:)"));
    if (!base)
        return std::nullopt;
    return FileNameGrammar::joinName(name.folder, *base, name.extension);
}

std::optional<QString> ViewControllerExt::checkIfIsUnknown(const std::optional<QString>& path)
{
    LogLine::writeFor(LogOwner::viewController, QStringLiteral("checkIfIsUnknown(_:)"),
                   QStringLiteral(".... filepath = ") + path.value_or(QStringLiteral("nil")));
    if (!path)
        return std::nullopt;
    const QString base = FileNameGrammar::splitName(*path).base;
    const QString lower = base.toLower();
    std::optional<QString> prefix;
    // Wider than checkIfUnknownItem(), as a leading "?" counts too. The test ignores case, but the
    // prefix is cut from the name as written: "Unknown_DSC_0001.JPG" gives "Unknown". Other names
    // give nothing.
    if (lower.startsWith(QLatin1Char('?')) || lower.startsWith(QLatin1String("unknown")))
        prefix = base.section(cDefaultComponentSeparator1, 0, 0);
    LogLine::print(QStringLiteral("theprefix = ") + prefix.value_or(QStringLiteral("nil")));
    return prefix;
}
