#include "chain/HotFolderPass.h"

#include "core/BarcodeReading.h"
#include "core/CameraCounters.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FileSystemHelpers.h"
#include "core/FolderLocks.h"
#include "core/LogOwners.h"
#include "core/PendingCodes.h"
#include "core/PhotoMetadata.h"
#include "core/PhotoOrdering.h"
#include "core/UpsideDownCorrection.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/UTType.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

const QString fn = QStringLiteral("processHotFolder(_:toDestFolder:)");

QString utcText(const QDateTime& date) { return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")); }

// The age gate. True when the file has settled (or the gate is off). Its
// log lines only for the photos that may move on (`verbose`): a file left
// aside would write them on every pass.
bool hasSettled(const QString& path, const std::function<void(const QDateTime&)>& heldBack, bool verbose)
{
    UserDefaults& store = UserDefaults::standard();
    if (!store.boolForKey(PrefKey::prefDoDelayToWaitForValidPhoto))
        return true;
    double delay = store.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    if (delay < 1.0) {
        delay = 1.0;
        store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 1.0);
    }
    if (verbose)
        LogLine::write(fn + QStringLiteral(" => NEED to check if waited enough delay[%1] before adding photos...").arg(delay));
    const std::optional<FileManagerExt::Settle> settle = FileManagerExt::settleOf(path, delay);
    if (!settle)
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime& ready = settle->readyAt;
    const QDateTime& modified = settle->clockStart;
    if (!verbose) {
        if (now < ready && heldBack)
            heldBack(ready);
        return now >= ready;
    }
    LogLine::write(QStringLiteral("current Date = [") + utcText(now) + QStringLiteral("]  local[")
                   + DateExt::getLocalDisplayString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("]"));
    LogLine::write(QStringLiteral("   delaydate = [") + utcText(ready) + QStringLiteral("]  local[")
                   + DateExt::getLocalDisplayString(ready) + QStringLiteral("]"));
    LogLine::write(QStringLiteral("creationdate = [") + utcText(modified) + QStringLiteral("]  local[")
                   + DateExt::getLocalDisplayString(modified) + QStringLiteral("]"));
    if (now < ready) {
        LogLine::write(QStringLiteral("Current is BEFORE delayDate date... need to wait some more"));
        if (heldBack)
            heldBack(ready);
        return false;
    }
    LogLine::write(QStringLiteral("CurrenDate is AFTER delay date"));
    return true;
}

// The pass's last log lines; answers `count`.
int logPassEnd(int count)
{
    if (count > 0)
        LogLine::write(fn + QStringLiteral(" => processed ") + QString::number(count) + QStringLiteral(" items...."));
    else
        LogLine::write(fn + QStringLiteral(" => nothing was processed...."));
    LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....END..."));
    return count;
}

// The hot folder with the links in its path resolved; none when there is no
// path or the folder cannot be listed.
std::optional<QString> readableHotFolder(const std::optional<QString>& hotFolderPath)
{
    if (!hotFolderPath || hotFolderPath->isEmpty()) {
        LogLine::write(fn + QStringLiteral(" => directoryEnumberator is nil?????"));
        return std::nullopt;
    }
    const QString folder = FileManager::canonicalPath(*hotFolderPath).value_or(*hotFolderPath);
    if (!FileManager::canListFolder(folder)) {
        LogLine::write(fn + QStringLiteral(" => directoryEnumberator is nil?????"));
        return std::nullopt;
    }
    return folder;
}

// Top level only, hidden entries skipped, in the order the file system
// gives them; names carried without loss (not UTF-8 ones too).
QStringList hotFolderEntries(const QString& folder)
{
    QStringList entries;
    for (const QString& name : FileManager::contentsOfDirectory(folder).value_or(QStringList()))
        if (!name.startsWith(QLatin1Char('.')))
            entries << folder + QLatin1Char('/') + name;
    return entries;
}

struct ReadyPhoto {
    QString path;
    std::optional<QDateTime> modified; // as the age gate saw it
};

// What the gates let through, and the camera photos they hold back until
// they have settled.
struct GateResult {
    QList<ReadyPhoto> ready;
    QStringList waiting;
    QStringList otherNames; // settled JPEGs whose names are no untouched camera names
};

// Whether a line about a file left aside is to be written this pass.
bool firstSight(const std::shared_ptr<HotFolderPass::LeftAside>& leftAside, const QString& path)
{
    return !leftAside || leftAside->firstSight(path);
}

// The gates: the regular JPEG files that have settled and carry an untouched
// camera name.
GateResult passGates(const QStringList& entries, const HotFolderPass::Options& options,
                     const std::function<void()>& beep)
{
    if (options.leftAside)
        options.leftAside->forgetAllBut(entries);
    GateResult result;
    QList<ReadyPhoto>& ready = result.ready;
    for (const QString& path : entries) {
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
            if (firstSight(options.leftAside, path))
                LogLine::write(QStringLiteral("not an image[") + QFileInfo(path).fileName() + QStringLiteral("]"));
            continue;
        }
        const bool original = StringExt::isExactlyOriginalName(path);
        if (!hasSettled(path, options.heldBack, original)) {
            if (original)
                result.waiting << path;
            continue;
        }
        if (!original) {
            if (firstSight(options.leftAside, path))
                LogLine::write(fn + QStringLiteral(" -> NOT Expected Original Name format.... Will skip [\"") + path
                               + QStringLiteral("\"]..."));
            beep();
            result.otherNames << path;
            continue;
        }
        ready.append({path, FileManager::modificationDate(path)});
    }
    return result;
}

// The camera and the capture stamp of the photos a pass orders, each read once.
class CapturePlaces {
public:
    struct Place {
        QString camera;
        ArrayExt::CaptureStamp stamp;
    };
    const Place& of(const QString& path)
    {
        auto it = places_.find(path);
        if (it == places_.end())
            it = places_.insert(path, Place{URLExt::getCameraSerialNumber(path), ArrayExt::captureStampOf(path)});
        return *it;
    }
    // A camera key that names no camera: the photo's metadata cannot be read
    // (a photo still being written, for one).
    static bool knownCamera(const QString& key) { return key != QStringLiteral("INVALID"); }

private:
    QHash<QString, Place> places_;
};

// The ready photos in capture order, without those taken after a photo of
// their own camera that still waits to settle: a follower never reaches the
// source folder before a card of its camera that was shot before it.
QList<ReadyPhoto> inCaptureOrder(const QList<ReadyPhoto>& ready, const QStringList& waiting, CapturePlaces& places)
{
    QHash<QString, ReadyPhoto> byPath;
    QStringList paths;
    for (const ReadyPhoto& photo : ready) {
        byPath.insert(photo.path, photo);
        paths << photo.path;
    }
    const QStringList ordered =
        ArrayExt::sortByCaptureOrder(paths, [&places](const QString& path) { return places.of(path).stamp; });
    QList<ReadyPhoto> out;
    for (const QString& path : ordered) {
        const CapturePlaces::Place& place = places.of(path);
        QString before;
        if (CapturePlaces::knownCamera(place.camera)) {
            for (const QString& other : waiting) {
                const CapturePlaces::Place& earlier = places.of(other);
                if (earlier.camera == place.camera && ArrayExt::capturedBefore(earlier.stamp, place.stamp)) {
                    before = other;
                    break;
                }
            }
        }
        if (!before.isEmpty()) {
            LogLine::write(fn + QStringLiteral(" => ") + QFileInfo(path).fileName()
                           + QStringLiteral(" waits for the earlier photo ") + QFileInfo(before).fileName()
                           + QStringLiteral(" of its camera to settle"));
            continue;
        }
        out << byPath.value(path);
    }
    return out;
}

// The base name with the dash adjustment, where it is set.
QString dashAdjustedBase(const FileNameGrammar::NameParts& parts)
{
    QString base = parts.base;
    if (UserDefaults::standard().boolForKey(PrefKey::prefAdjustFilenameWithDash)) {
        // The camera name of the whole name, with exactly its own
        // extension taken off again: a "." inside the base stays.
        const QString extension = parts.extension.value_or(QString());
        QString original = StringExt::getOriginalName(FileNameGrammar::joinName(QString(), base, parts.extension));
        if (parts.extension && original.endsWith(QLatin1Char('.') + extension))
            original.chop(extension.size() + 1);
        if (!original.isEmpty())
            base = original;
        base = HotFolderPass::adjustBaseWithDash(base);
    }
    return base;
}

// The card step. A card whose code cannot go into its name is named
// with the unknown code: it still ends the previous subject once its
// followers are coded in the source folder, and it stays in sight.
QString cardBase(const QString& path, const QString& base, const FileNameGrammar::NameParts& parts,
                 const DetectedBarcodes& barcodes)
{
    const CardReading card = URLExt::readCard(barcodes);
    if (!card.isCard()) {
        LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....NOT a QRCode file..."));
        return base;
    }
    LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....IS a QRCode file..."));
    if (!card.code) {
        LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....code of ") + path + QStringLiteral(" not used: ") + card.unusable);
        return FileNameGrammar::cardBase(FileNameGrammar::kUnknownCode, base);
    }
    const std::optional<QString>& code = card.code;
    const QString unusable = FileNameGrammar::cardCodeRefusal(*code, {QString(), base, parts.extension});
    if (unusable.isEmpty())
        return FileNameGrammar::cardBase(*code, base);
    LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....code of ") + path + QStringLiteral(" not used: ") + unusable);
    return FileNameGrammar::cardBase(FileNameGrammar::kUnknownCode, base);
}

enum class MoveOutcome {
    Moved,
    Later,  // changed or went away since the gates: a later pass looks again
    Failed, // the move itself failed
};

// Moves a ready photo to `target` - or to a free name beside it when another
// photo holds that name (another body counting alike), which is kept - when
// it is still the file the gates let through. `stored` receives where it went.
MoveOutcome moveReadyPhoto(const ReadyPhoto& photo, const QString& target, const QString& destFolder,
                           FolderLocks::Guard& renameLock, QString* stored, QString* error)
{
    const QString& path = photo.path;
    if (FileManager::itemKind(path) != FileManager::ItemKind::File) {
        LogLine::write(fn + QStringLiteral(" => oops somethign went wrong ")
                       + QStringLiteral("\u201C%1\u201D is no longer a regular file").arg(path));
        return MoveOutcome::Later;
    }
    // Written to again since it passed the age gate: it waits for a
    // later pass, which the write itself brings.
    if (FileManager::modificationDate(path) != photo.modified) {
        LogLine::write(fn + QStringLiteral(" => oops somethign went wrong ")
                       + QStringLiteral("\u201C%1\u201D changed while the pass ran").arg(path));
        return MoveOutcome::Later;
    }
    if (!renameLock)
        renameLock = FolderLocks::lockRenames(destFolder);
    const std::optional<QString> movedTo = URLExt::moveToFreeName(path, target, error);
    if (!movedTo) {
        LogLine::write(fn + QStringLiteral(" => oops somethign went wrong ") + (error ? *error : QString()));
        return MoveOutcome::Failed;
    }
    *stored = *movedTo;
    return MoveOutcome::Moved;
}

} // namespace

bool HotFolderPass::LeftAside::firstSight(const QString& path)
{
    const std::optional<FileManager::FileIdentity> now = FileManager::fileIdentity(path);
    if (!now)
        return true;
    const auto said = said_.constFind(path);
    if (said != said_.cend() && said->device == now->device && said->inode == now->inode && said->size == now->size
        && said->modifiedNanoseconds == now->modifiedNanoseconds)
        return false;
    said_.insert(path, *now);
    return true;
}

void HotFolderPass::LeftAside::forgetAllBut(const QStringList& found)
{
    const QSet<QString> present(found.cbegin(), found.cend());
    for (auto it = said_.begin(); it != said_.end();)
        it = present.contains(it.key()) ? std::next(it) : said_.erase(it);
}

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
    LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....START..."));
    const std::optional<QString> folder = readableHotFolder(hotFolderPath);
    if (!folder)
        return 0;

    const std::function<void()> beep = options.beep ? options.beep : [] { LogLine::print(QStringLiteral("beep")); };
    FolderLocks::Guard renameLock; // taken at the first move, held to the end
    int moved = 0;

    // The gates first: only the photos that pass them are read (ahead, on
    // every core) and moved below, so a photo that waits to settle or carries
    // a coded name costs no barcode read, however often the pass comes back.
    const GateResult gates = passGates(hotFolderEntries(*folder), options, beep);
    if (!gates.otherNames.isEmpty() && options.namesNotTaken)
        options.namesNotTaken(gates.otherNames);
    // Each camera's photos go in the order they were taken; none goes past an
    // earlier photo of its camera that still waits.
    CapturePlaces places;
    const QList<ReadyPhoto> ready = inCaptureOrder(gates.ready, gates.waiting, places);
    QStringList readyPaths;
    for (const ReadyPhoto& photo : ready)
        readyPaths << photo.path;
    BarcodeReadAhead readAhead(readyPaths, decodeAheadWidth(),
                               options.detect ? options.detect : DetectBarcodesFunction(&BarcodeDetector::detectBarcodes));

    // Cameras whose card could not be moved (its subject has ended: the
    // photos after it are set aside as unknown), and cameras whose card
    // changed while the pass ran (the photos after it wait with it).
    QSet<QString> subjectEnded;
    QSet<QString> waitWithCard;
    for (qsizetype index = 0; index < ready.size(); ++index) {
        if (options.shouldStop && options.shouldStop()) {
            LogLine::write(fn + QStringLiteral(" => stopped early: the application is quitting...."));
            break;
        }
        const QString& path = ready.at(index).path;
        const QString camera = places.of(path).camera;
        const DetectedBarcodes barcodes = readAhead.take(index);
        if (waitWithCard.contains(camera))
            continue;
        const FileNameGrammar::NameParts parts = FileNameGrammar::splitName(path);
        const QString adjusted = dashAdjustedBase(parts);
        QString base = cardBase(path, adjusted, parts, barcodes);
        const bool card = base != adjusted;
        if (!card && subjectEnded.contains(camera)) {
            LogLine::write(fn + QStringLiteral(" => ") + QFileInfo(path).fileName()
                           + QStringLiteral(" follows a card that could not be moved: set aside as unknown"));
            base = FileNameGrammar::kUnknownCode + QLatin1Char('_') + adjusted;
        }
        const QString target = FileNameGrammar::joinName(destFolder, base, parts.extension);
        LogLine::write(QStringLiteral("origpath = %1").arg(path));
        LogLine::write(QStringLiteral(" newpath = %1").arg(target));
        QString stored;
        QString error;
        const MoveOutcome outcome = moveReadyPhoto(ready.at(index), target, destFolder, renameLock, &stored, &error);
        if (outcome != MoveOutcome::Moved) {
            if (card && outcome == MoveOutcome::Later) {
                waitWithCard.insert(camera);
            } else if (card) {
                subjectEnded.insert(camera);
                if (options.cardNotMoved)
                    options.cardNotMoved(path, error);
            }
            continue;
        }
        if (card)
            subjectEnded.remove(camera);
        ++moved;
        const ArrayExt::CaptureStamp& stamp = places.of(path).stamp;
        if (CapturePlaces::knownCamera(camera) && CameraCounters::arrived(camera, stamp.counter, stamp.arrivalMs)) {
            LogLine::write(fn + QStringLiteral(" => the photos of camera ") + camera
                           + QStringLiteral(" come from more than one body: ") + QFileInfo(stored).fileName()
                           + QStringLiteral(" repeats or sets back its counter"));
            if (options.camerasMixed)
                options.camerasMixed(camera, stored);
        }
        // Its card code comes with the refresh that follows the pass.
        PendingCodes::arrived(destFolder, {stored});
        URLExt::rotateUpsideDownIfAllowed(stored);
    }
    return logPassEnd(moved);
}
