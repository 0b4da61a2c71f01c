/*
 * Lists the image files below a folder, clears and removes folders, reads and lifts locks, reports
 * file attributes, and moves a photo to a name that is not yet taken. Listing and clearing share
 * one recursive walk, whose visitor decides for each item whether to go deeper. Clearing first
 * passes a guard that refuses the root and the home folder, then unlocks what it is about to
 * remove; removing a whole folder passes the same guard and falls back on clearing. Failures come
 * back as false or none, so callers must look at the result.
 */
#include "core/FileSystemHelpers.h"

#include "core/FileNameGrammar.h"
#include "core/LogOwners.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"
#include "platform/UTType.h"
#include "utility/RunCommand.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

namespace {

const QString kFileManager = QStringLiteral("FileManager");

// The text is copied into a QString at once, because a later strerror call may overwrite the
// buffer it returned.
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

using Kind = FileManager::ItemKind;

// The callers rely on a link being reported as Link and not as what it points to: that is what
// keeps walk() and unlockTree() inside the tree they were given.
Kind kindOf(const QString& path, int* err = nullptr) { return FileManager::itemKind(path, err); }

// The names in a folder, in file-system order; none when it cannot be opened.
std::optional<QStringList> readFolder(const QString& folder, bool withHidden, QString* error)
{
    auto names = FileManager::contentsOfDirectory(folder, error);
    // Hidden means only that the name begins with "."; no other mark is looked at.
    if (names && !withHidden)
        names->removeIf([](const QString& name) { return name.startsWith(QLatin1Char('.')); });
    return names;
}

QString childPath(const QString& folder, const QString& name)
{
    // The root already ends with "/", so "/" and "tmp" give "/tmp" and not "//tmp".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Visits the items below `folder` (not hidden ones), a folder before its
// contents; `visit` returns whether to descend into a folder it was given.
void walk(const QString& folder, const std::function<bool(const QString& path, Kind kind)>& visit)
{
    QString error;
    // The names are all read before the first visit, so a visitor may remove the items it is given
    // without upsetting the walk. A folder that cannot be read is logged and passed over; a caller
    // that must know this about the top folder has to read it first.
    const auto names = readFolder(folder, false, &error);
    if (!names) {
        FileManagerExt::enumerationErrorHandler(folder, error);
        return;
    }
    for (const QString& name : *names) {
        const QString path = childPath(folder, name);
        int err = 0;
        const Kind kind = kindOf(path, &err);
        if (kind == Kind::Missing) {
            // Vanished while the walk went on: skip it, keep walking.
            FileManagerExt::enumerationErrorHandler(path, errnoText(err));
            continue;
        }
        // The kind was read before the visit, so a visitor that removes a folder has to return
        // false, or the walk would try to read a folder that is gone. A link is not entered even
        // when the visitor returns true.
        if (visit(path, kind) && kind == Kind::Folder)
            walk(path, visit);
    }
}

// Unlocks every item of a tree, hidden ones included, never through a link.
void unlockTree(const QString& path)
{
    const Kind kind = kindOf(path);
    if (kind == Kind::Missing || kind == Kind::Link)
        return;
    // The folder itself is unlocked before its contents. The result is not used here: both callers
    // go on to remove the item, and that step reports what could not be done.
    URLExt::unlock(path);
    if (kind != Kind::Folder)
        return;
    QString error;
    if (const auto names = readFolder(path, true, &error))
        for (const QString& name : *names)
            unlockTree(childPath(path, name));
}

} // namespace

// ---------------------------------------------------------------------------

bool FileManagerExt::enumerationErrorHandler(const QString& path, const QString& error)
{
    LogLine::write(QStringLiteral("`directoryEnumerator` error: ") + path + QStringLiteral(": ") + error
                   + QStringLiteral("."));
    return true;
}

bool FileManagerExt::isPackage(const QString& folderPath)
{
    static const QStringList packageExtensions{
        QStringLiteral("app"),           QStringLiteral("bundle"),        QStringLiteral("framework"),
        QStringLiteral("plugin"),        QStringLiteral("photoslibrary"), QStringLiteral("photolibrary"),
        QStringLiteral("aplibrary"),     QStringLiteral("pkg"),           QStringLiteral("rtfd"),
    };
    const QString name = folderPath.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name whose only dot comes first, such as ".app", is no package, while "Trip.PhotosLibrary"
    // is one because the extension is lower-cased. A path ending in "/" has an empty last
    // component and gives false.
    return dot > 0 && packageExtensions.contains(name.mid(dot + 1).toLower());
}

QString FileManagerExt::temporaryDirectoryPathForThisApp()
{
    const QString identifier = BundleInfo::bundleIdentifier();
    // Without an identifier the path would end up naming the user's temporary folder itself, which
    // is shared with other programs, so an empty string is returned instead.
    if (identifier.isEmpty())
        return QString();
    return Paths::userTemporary() + QLatin1Char('/') + identifier;
}

std::optional<QString> FileManagerExt::temporaryDirectoryForThisApp()
{
    const QString path = temporaryDirectoryPathForThisApp();
    if (path.isEmpty())
        return std::nullopt;
    QString error;
    if (!FileManager::makePrivateFolder(path, true, &error)) {
        LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("getTemporaryDirectoryForThisApp()"), error);
        return std::nullopt;
    }
    return path;
}

std::optional<QDateTime> FileManagerExt::settleClockStart(const QString& path)
{
    const std::optional<QDateTime> modified = FileManager::modificationDate(path);
    if (!modified || !modified->isValid())
        return std::nullopt;
    return modified;
}

std::optional<FileManagerExt::Settle> FileManagerExt::settleOf(const QString& path, double delaySeconds)
{
    const std::optional<QDateTime> start = settleClockStart(path);
    if (!start)
        return std::nullopt;
    // The delay is cut to whole milliseconds: 1.5 seconds puts the end 1500 ms after the
    // modification time.
    return Settle{*start, start->addMSecs(static_cast<qint64>(delaySeconds * 1000.0))};
}

std::optional<QStringList> FileManagerExt::getEnumeratorAsUrls(const QString& folder)
{
    bool isDir = false;
    if (!FileManager::fileExists(folder, &isDir) || !isDir) {
        LogLine::writeFor(kFileManager, QStringLiteral("getEnumeratorAsUrls(at:)"),
                       QStringLiteral(".... Error with DirectoryEnumerator??????"));
        return std::nullopt;
    }
    QString error;
    // walk() only logs a folder it cannot read, so this trial read is what tells an unreadable
    // folder from one without images in the log. The names themselves are read again by the walk.
    if (!readFolder(folder, false, &error)) {
        LogLine::writeFor(kFileManager, QStringLiteral("getEnumeratorAsUrls(at:)"),
                       QStringLiteral(".... Error with DirectoryEnumerator?????? ") + error);
        return std::nullopt;
    }
    QStringList images;
    walk(folder, [&images](const QString& path, Kind kind) {
        if (kind == Kind::File) {
            const auto type = UTType::typeIdentifierForPath(path);
            if (type && UTType::conformsTo(*type, UTType::image))
                images << path;
            return false;
        }
        // A package counts as one item, so pictures inside a photo library are not listed. Links
        // are neither listed nor followed, so a link back to a parent folder cannot make the walk
        // run in circles.
        return kind == Kind::Folder && !isPackage(path);
    });
    // None therefore covers a readable folder without images as well as a failure; callers cannot
    // tell the two apart from the result.
    if (images.isEmpty())
        return std::nullopt;
    return images;
}

// ---------------------------------------------------------------------------

bool URLExt::isClearableFolder(const QString& folder, QString* reason)
{
    // Sets the reason only on a refusal; when the folder passes, the caller's string stays as it
    // was.
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (folder.trimmed().isEmpty())
        return refuse(QStringLiteral("empty path"));
    const QString standard = Paths::standardize(folder);
    // The folder is judged both as written and with its links resolved, so a link that leads to
    // the home folder is refused too. A path that cannot be resolved is judged as written only, so
    // passing this check does not prove that the folder exists.
    const QString resolved = FileManager::canonicalPath(standard).value_or(QString());
    const QString home = FileManager::canonicalPath(Paths::home()).value_or(QString());
    for (const QString& candidate : {standard, resolved}) {
        if (candidate.isEmpty())
            continue;
        if (candidate == QLatin1String("/"))
            return refuse(QStringLiteral("the root folder"));
        // The question is whether home lies inside the candidate, not the reverse: with home at
        // "/Users/me", "/Users" is refused but "/Users/me/Pictures/In" is not.
        if (Paths::isInside(home, candidate))
            return refuse(QStringLiteral("the home folder or a folder holding it"));
        // Home is also compared in its unresolved form, for the case where the home path itself
        // runs through a link.
        const QString homeAsGiven = Paths::standardize(Paths::home());
        if (Paths::isInside(homeAsGiven, candidate))
            return refuse(QStringLiteral("the home folder or a folder holding it"));
    }
    return true;
}

bool URLExt::deleteContentsOfDirectory(const QString& folder)
{
    const QString fn = QStringLiteral("deleteContentsOfDirectory()");
    LogLine::writeFor(folder, fn, QStringLiteral("......."));
    QString reason;
    if (!isClearableFolder(folder, &reason)) {
        LogLine::writeFor(folder, fn, QStringLiteral(".......REFUSED to clear ") + reason);
        return false;
    }
    // A folder given through a link: clear the link's target, never anything
    // that the items inside the folder link to.
    const QString resolved = FileManager::canonicalPath(Paths::standardize(folder)).value_or(QString());
    QString error;
    // The folder is read once here because walk() returns nothing, and an unreadable folder would
    // otherwise look like an empty one. The error text is empty when the path did not resolve or
    // is no folder.
    if (resolved.isEmpty() || kindOf(resolved) != Kind::Folder || !readFolder(resolved, false, &error)) {
        LogLine::writeFor(folder, fn, QStringLiteral(".... Error with DirectoryEnumerator?????? ") + error);
        return false;
    }
    int failures = 0;
    walk(resolved, [&](const QString& path, Kind kind) {
        // The whole subtree is unlocked, hidden items included, because removeItem() takes a
        // folder together with its contents and a locked item deep inside could stop it.
        if (kind != Kind::Link)
            unlockTree(path);
        QString removeError;
        if (!FileManager::removeItem(path, &removeError)) {
            // One failed item does not stop the clearing; the others are still tried, and the
            // count makes the result false.
            ++failures;
            LogLine::writeFor(folder, fn,
                           QStringLiteral(".......HMM unable to remove item at ") + path.section(QLatin1Char('/'), -1)
                               + QStringLiteral("... ") + removeError);
        }
        return false; // removed with everything in it (or failed): do not descend
    });
    // Whatever is still there was not removed, whatever the walk believed.
    if (const auto left = readFolder(resolved, false, &error); !left || !left->isEmpty()) {
        // Like the walk, this check leaves out names beginning with ".", so hidden items directly
        // in the folder are neither removed nor counted as left over. An empty folder gives true.
        LogLine::writeFor(folder, fn,
                       QStringLiteral(".......HMM items left after clearing: ")
                           + (left ? QString::number(left->size()) : error));
        ++failures;
    }
    return failures == 0;
}

bool URLExt::checkIfLocked(const QString& path)
{
    LogLine::writeFor(path, QStringLiteral("checkIfLocked()"), QStringLiteral("......."));
    const Kind kind = kindOf(path);
    // A missing item and a link read as not locked, so false does not prove that the item exists.
    if (kind == Kind::Missing || kind == Kind::Link)
        return false;
    return FileManager::isLocked(path);
}

bool URLExt::unlock(const QString& path)
{
    const QString fn = QStringLiteral("unlock()");
    LogLine::writeFor(path, fn, QStringLiteral("......."));
    const QString name = path.section(QLatin1Char('/'), -1);
    // This first look only feeds the log; the unlocking is tried whether or not the item reads as
    // locked.
    if (checkIfLocked(path))
        LogLine::writeFor(path, fn, QStringLiteral(".......ITEM[") + name + QStringLiteral("] is locked!!!!...."));
    // A link's target is never touched; a link itself carries no lock.
    const Kind kind = kindOf(path);
    if (kind == Kind::Missing || kind == Kind::Link || !FileManager::unlock(path))
        LogLine::writeFor(path, fn,
                       QStringLiteral(".......somethign went wrong with FileManager.default.setAttributes..."));
    // The lock state is read again and decides the result, not what FileManager::unlock()
    // returned. An item that was never locked thus gives true even if that call failed.
    const bool locked = checkIfLocked(path);
    if (locked)
        LogLine::writeFor(path, fn,
                       QStringLiteral(".......ITEM[") + name + QStringLiteral("] Could NOT be UNLocked????...."));
    return !locked;
}

bool URLExt::removeIfDirectory(const QString& path)
{
    const QString fn = QStringLiteral("removeIfDirectory()");
    LogLine::writeFor(path, fn, QStringLiteral("......."));
    // A link to a folder is of kind Link, so it gives false and both the link and its target stay.
    if (kindOf(path) != Kind::Folder)
        return false;
    QString reason;
    // This check has to come before unlockTree(), which already changes items throughout the
    // folder.
    if (!isClearableFolder(path, &reason)) {
        LogLine::writeFor(path, fn, QStringLiteral(".......REFUSED to remove ") + reason);
        return false;
    }
    unlockTree(path);
    QString error;
    if (FileManager::removeItem(path, &error))
        return true;
    LogLine::write(QStringLiteral("oops somethign went wrong with removeItemAtPath ") + error);
    // When the folder cannot be removed as a whole, its items are removed one by one. True then
    // means that the clearing succeeded, while the folder itself may still be there.
    if (!deleteContentsOfDirectory(path)) {
        LogLine::writeFor(path, fn,
                       QStringLiteral(".......oops somethign went wrong with deleteContentsOfDirectory at ")
                           + path.section(QLatin1Char('/'), -1) + QStringLiteral(" ???"));
        return false;
    }
    return true;
}

std::optional<QString> URLExt::UTI(const QString& path)
{
    const auto type = UTType::typeIdentifierOfItem(path);
    if (!type) {
        LogLine::print(QStringLiteral("UTI() has error = no item at ") + path + QStringLiteral("..."));
        return std::nullopt;
    }
    LogLine::print(QStringLiteral("info.typeIdentifier = ") + *type);
    return type;
}

bool URLExt::conformsToUTType(const QString& path, const QString& type)
{
    // An item whose type cannot be read conforms to nothing, so the answer is false.
    const auto uti = UTI(path);
    return uti && UTType::conformsTo(*uti, type);
}

std::optional<QVariantMap> URLExt::getFileAttributes(const QString& path)
{
    int err = 0;
    const Kind kind = kindOf(path, &err);
    const auto size = FileManager::fileSize(path);
    if (kind == Kind::Missing || !size) {
        // The size can be unreadable although the kind was found without an error code; ENOENT
        // then stands in so that the log line has a text.
        LogLine::write(QStringLiteral("oops somethingwrong with inner do try catch ") + errnoText(err ? err : ENOENT));
        return std::nullopt;
    }
    QVariantMap attrs;
    QString type = QStringLiteral("NSFileTypeUnknown");
    if (kind == Kind::File)
        type = QStringLiteral("NSFileTypeRegular");
    else if (kind == Kind::Folder)
        type = QStringLiteral("NSFileTypeDirectory");
    else if (kind == Kind::Link)
        type = QStringLiteral("NSFileTypeSymbolicLink");
    attrs.insert(NSFileType, type);
    attrs.insert(NSFileSize, *size);
    // A link gets only its type and size. The dates are also left out when they cannot be read, so
    // readers must expect missing keys.
    if (kind != Kind::Link) {
        if (const auto created = FileManager::creationDate(path))
            attrs.insert(NSFileCreationDate, *created);
        if (const auto modified = FileManager::modificationDate(path))
            attrs.insert(NSFileModificationDate, *modified);
        attrs.insert(NSFileImmutable, FileManager::isLocked(path));
    }
    return attrs;
}

// ---------------------------------------------------------------------------

std::optional<QString> StringExt::runAsShellCmd(const QString& commandLine)
{
    const std::optional<QByteArray> output = runCommandOutput(commandLine, -1);
    if (!output) {
        LogLine::writeFor(QStringLiteral("String"), QStringLiteral("runAsShellCmd()"),
                       QStringLiteral(".... unable to start /bin/sh"));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns an object that converts only when it is assigned to a string. Declaring the
    // QString here runs the conversion before hasError() is asked; with "auto" the check would
    // come too early.
    QString text = decoder.decode(*output);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString URLExt::numberedName(const QString& target, int n)
{
    static const QString kCardSuffix = QStringLiteral("-qrcode");
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = target.lastIndexOf(QLatin1Char('.'));
    // A dot counts only after the first character of the last component, so a dot in a folder name
    // or at the start of ".hidden" does not begin an extension. For a bare name slash is -1 and
    // the test becomes dot > 0.
    const bool hasExtension = dot > slash + 1;
    QString base = hasExtension ? target.left(dot) : target;
    const QString extension = hasExtension ? target.mid(dot) : QString();
    QString suffix;
    // The number goes before "-qrcode" so that the new name still ends as a card photo's must:
    // "A1_DSC_0041-qrcode.JPG" with 2 gives "A1_DSC_0041-2-qrcode.JPG". A base that is nothing but
    // "-qrcode" is kept whole and becomes "-qrcode-2".
    if (base.size() - (slash + 1) > kCardSuffix.size() && FileNameGrammar::isCardPhoto(target)) {
        suffix = base.right(kCardSuffix.size());
        base.chop(kCardSuffix.size());
    }
    return base + QLatin1Char('-') + QString::number(n) + suffix + extension;
}

std::optional<QString> URLExt::moveToFreeName(const QString& path, const QString& target, QString* error)
{
    constexpr int kMostNumbers = 9999;
    for (int n = 1; n <= kMostNumbers; ++n) {
        // The first try is the target itself, so numbered names start at 2 and end at 9999.
        const QString candidate = n == 1 ? target : numberedName(target, n);
        // The photo already has this name. Without this test it would count as taken by another
        // photo, and the photo would be given a new number on each call.
        if (candidate == path)
            return path;
        // A link occupies its name too, even when its target is gone, since only Missing counts as
        // free.
        if (kindOf(candidate) != Kind::Missing)
            continue;
        if (FileManager::moveItem(path, candidate, error)) {
            if (n > 1)
                LogLine::writeFor(kFileManager, QStringLiteral("moveToFreeName()"),
                               QStringLiteral(".... another photo is named ") + target.section(QLatin1Char('/'), -1)
                                   + QStringLiteral("; it is kept, and this one is stored as ") + candidate);
            return candidate;
        }
        // Taken meanwhile: the next number. Otherwise the move itself failed.
        if (kindOf(candidate) == Kind::Missing)
            return std::nullopt;
    }
    if (error)
        *error = QStringLiteral("no free name beside \u201C%1\u201D").arg(target);
    return std::nullopt;
}
