#include "intake/HotFolderPass.h"

#include "core/BarcodeReading.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/PendingCodes.h"
#include "core/PhotoMetadata.h"
#include "core/UpsideDownCorrection.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/UTType.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

const QString kClass = QStringLiteral("ViewController");
const QString fn = QStringLiteral("processHotFolder(_:toDestFolder:)");

QString utcText(const QDateTime& date) { return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")); }

void defaultBeep()
{
    DispatchQueue::main()->async([] { QApplication::beep(); });
}

// The age gate. True when the file has settled (or the gate is off).
bool hasSettled(const QString& path)
{
    UserDefaults& store = UserDefaults::standard();
    if (!store.boolForKey(PrefKey::prefDoDelayToWaitForValidPhoto))
        return true;
    double delay = store.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    if (delay < 1.0) {
        delay = 1.0;
        DispatchQueue::main()->async(
            [] { UserDefaults::standard().setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 1.0); });
    }
    LogLine::write(fn + QStringLiteral(" => NEED to check if waited enough delay[%1] before adding photos...").arg(delay));
    const std::optional<QDateTime> modified = FileManager::modificationDate(path);
    if (!modified || !modified->isValid())
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime ready = modified->addMSecs(static_cast<qint64>(delay * 1000.0));
    LogLine::write(QStringLiteral("current Date = [") + utcText(now) + QStringLiteral("]  local[")
                   + DateExt::getLocalDisplayString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("]"));
    LogLine::write(QStringLiteral("   delaydate = [") + utcText(ready) + QStringLiteral("]  local[")
                   + DateExt::getLocalDisplayString(ready) + QStringLiteral("]"));
    LogLine::write(QStringLiteral("creationdate = [") + utcText(*modified) + QStringLiteral("]  local[")
                   + DateExt::getLocalDisplayString(*modified) + QStringLiteral("]"));
    if (now < ready) {
        LogLine::write(QStringLiteral("Current is BEFORE delayDate date... need to wait some more"));
        return false;
    }
    LogLine::write(QStringLiteral("CurrenDate is AFTER delay date"));
    return true;
}

} // namespace

QString HotFolderPass::adjustBaseWithDash(const QString& base)
{
    QStringList parts = base.split(QLatin1Char('_'));
    QString first = parts.first();
    first.remove(QLatin1Char('-'));
    if (first.isEmpty())
        return base;
    first.insert(first.size() - 1, QLatin1Char('-'));
    parts.first() = first;
    return parts.join(QLatin1Char('_'));
}

int HotFolderPass::processHotFolder(const std::optional<QString>& hotFolderPath, const QString& destFolder,
                                    const Options& options)
{
    LogLine::house(kClass, fn, QStringLiteral("....START..."));
    const auto finish = [](int count) {
        if (count > 0)
            LogLine::write(fn + QStringLiteral(" => processed ") + QString::number(count) + QStringLiteral(" items...."));
        else
            LogLine::write(fn + QStringLiteral(" => nothing was processed...."));
        LogLine::house(kClass, fn, QStringLiteral("....END..."));
        return count;
    };
    if (!hotFolderPath || hotFolderPath->isEmpty()) {
        LogLine::write(fn + QStringLiteral(" => directoryEnumberator is nil?????"));
        return 0;
    }

    // The folder with the links in its path resolved.
    QString folder = *hotFolderPath;
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    if (!resolved.isEmpty())
        folder = resolved;
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !QDir(folder).isReadable()) {
        LogLine::write(fn + QStringLiteral(" => directoryEnumberator is nil?????"));
        return 0;
    }

    const std::function<void()> beep = options.beep ? options.beep : std::function<void()>(defaultBeep);
    FolderLocks::Guard renameLock; // taken at the first move, held to the end
    int moved = 0;

    // Top level only, hidden entries skipped, in the order the file system
    // gives them; names carried without loss (not UTF-8 ones too).
    QStringList entries;
    for (const QString& name : FileManager::contentsOfDirectory(folder).value_or(QStringList()))
        if (!name.startsWith(QLatin1Char('.')))
            entries << folder + QLatin1Char('/') + name;
    // The JPEG files among them are read ahead on every core while the loop
    // below takes them one at a time (the loop's own checks still decide).
    QStringList photos;
    QHash<QString, qsizetype> photoIndex;
    for (const QString& path : entries) {
        const std::optional<QString> type = FileManager::itemKind(path) == FileManager::ItemKind::File
            ? UTType::typeIdentifierOfItem(path)
            : std::nullopt;
        if (type && UTType::conformsTo(*type, UTType::jpeg)) {
            photoIndex.insert(path, photos.size());
            photos << path;
        }
    }
    BarcodeReadAhead readAhead(photos);
    qsizetype nextPhoto = 0;
    // The code as read, usable or not: a card whose code cannot be used is
    // still a card.
    const auto cardCode = [&](const QString& path) {
        const qsizetype index = photoIndex.value(path, -1);
        if (index < nextPhoto)
            return URLExt::readCodeFromBarcodes(path);
        nextPhoto = index + 1;
        return URLExt::codeFromBarcodes(readAhead.take(index));
    };

    for (const QString& path : entries) {
        if (options.shouldStop && options.shouldStop()) {
            LogLine::write(fn + QStringLiteral(" => stopped early: the application is quitting...."));
            break;
        }
        // Resource values: a name that vanished is left alone.
        const FileManager::ItemKind kind = FileManager::itemKind(path);
        if (kind == FileManager::ItemKind::Missing) {
            LogLine::write(fn + QStringLiteral(" => Unexpected error occured: ")
                           + QStringLiteral("cannot read \u201C%1\u201D").arg(path) + QStringLiteral("."));
            continue;
        }
        // Regular files only: no folders, links, pipes or devices.
        if (kind != FileManager::ItemKind::File)
            continue;
        const std::optional<QString> type = UTType::typeIdentifierOfItem(path);
        if (!type)
            continue;
        if (!UTType::conformsTo(*type, UTType::jpeg)) {
            LogLine::write(QStringLiteral("not an image[") + QFileInfo(path).fileName() + QStringLiteral("]"));
            continue;
        }
        if (!hasSettled(path))
            continue;
        if (!StringExt::checkIfIsOriginal(path)) {
            LogLine::write(fn + QStringLiteral(" -> NOT Expected Original Name format.... Will skip [\"") + path
                           + QStringLiteral("\"]..."));
            beep();
            continue;
        }

        const FileNameGrammar::NameParts parts = FileNameGrammar::splitName(path);
        const QString extension = parts.extension.value_or(QString());
        QString base = parts.base;

        if (UserDefaults::standard().boolForKey(PrefKey::prefAdjustFilenameWithDash)) {
            // The camera name of the whole name, with exactly its own
            // extension taken off again: a "." inside the base stays.
            QString original = StringExt::getOriginalName(FileNameGrammar::joinName(QString(), base, parts.extension));
            if (parts.extension && original.endsWith(QLatin1Char('.') + extension))
                original.chop(extension.size() + 1);
            if (!original.isEmpty())
                base = original;
            base = adjustBaseWithDash(base);
        }

        // The card step. A card whose code cannot go into its name is named
        // with the unknown code: it still ends the previous subject once its
        // followers are coded in the source folder, and it stays in sight.
        if (const std::optional<QString> code = cardCode(path)) {
            LogLine::house(kClass, fn, QStringLiteral("....IS a QRCode file..."));
            const QString cardBase = *code + QLatin1Char('_') + base + QStringLiteral("-qrcode");
            QString unusable = unsafeCodeReason(*code);
            if (unusable.isEmpty()
                && !FileNameGrammar::fitsInFileName(FileNameGrammar::joinName(QString(), cardBase, parts.extension)))
                unusable =
                    QStringLiteral("the card's name would be longer than %1 bytes").arg(FileNameGrammar::kMaxNameBytes);
            if (unusable.isEmpty()) {
                base = cardBase;
            } else {
                LogLine::house(kClass, fn,
                               QStringLiteral("....code of ") + path + QStringLiteral(" not used: ") + unusable);
                base = FileNameGrammar::kUnknownCode + QLatin1Char('_') + base + QStringLiteral("-qrcode");
            }
        } else {
            LogLine::house(kClass, fn, QStringLiteral("....NOT a QRCode file..."));
        }

        const QString target = FileNameGrammar::joinName(destFolder, base, parts.extension);
        LogLine::write(QStringLiteral("origpath = %1").arg(path));
        LogLine::write(QStringLiteral(" newpath = %1").arg(target));

        if (FileManager::itemKind(path) != FileManager::ItemKind::File) {
            LogLine::write(fn + QStringLiteral(" => oops somethign went wrong ")
                           + QStringLiteral("\u201C%1\u201D is no longer a regular file").arg(path));
            continue;
        }
        if (!renameLock)
            renameLock = FolderLocks::lockRenames(destFolder);
        QString error;
        if (!FileManager::moveItem(path, target, &error)) {
            LogLine::write(fn + QStringLiteral(" => oops somethign went wrong ") + error);
            continue;
        }
        ++moved;
        // Its card code comes with the refresh that follows the pass.
        PendingCodes::arrived(destFolder, {target});
        URLExt::rotateUpsideDownIfAllowed(target);
    }
    return finish(moved);
}
