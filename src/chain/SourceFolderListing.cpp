#include "chain/SourceFolderListing.h"

#include "core/Constants.h"
#include "core/FileSystemHelpers.h"
#include "core/PhotoMetadata.h"
#include "core/PhotoOrdering.h"
#include "core/PreferencesViewControllerServices.h"
#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/UTType.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// The entry of a preference list chosen by a stored index; an index outside
// the list chooses the first entry. None for a missing or empty list.
std::optional<QVariantMap> chosenEntry(const QString& listKey, const QString& indexKey)
{
    UserDefaults& defaults = UserDefaults::standard();
    const std::optional<QVariantList> list = defaults.arrayForKey(listKey);
    if (!list || list->isEmpty())
        return std::nullopt;
    qint64 index = defaults.integerForKey(indexKey);
    if (index < 0 || index >= list->size())
        index = 0;
    const QVariant entry = list->at(static_cast<qsizetype>(index));
    if (entry.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return entry.toMap();
}

std::optional<QString> stringEntry(const std::optional<QVariantMap>& entry, const QString& name)
{
    if (!entry)
        return std::nullopt;
    const QVariant value = entry->value(name);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Whether a scan waits for photos to settle, and for how long.
struct ScanSettleDelay {
    bool wait = false;
    double seconds = 0.0;
};

// The settle delay, read once per scan; less than a second counts as one
// second, and the stored value is mended once.
// A huge, infinite or not-a-number value is clamped to its bounds.
ScanSettleDelay readScanSettleDelay()
{
    UserDefaults& defaults = UserDefaults::standard();
    const bool waitForSettle = defaults.boolForKey(PrefKey::prefDoDelayToWaitForValidPhoto);
    const double stored = waitForSettle ? defaults.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds) : 0.0;
    const double delay = waitForSettle ? PreferencesViewControllerServices::settleDelaySeconds(stored) : 0.0;
    if (waitForSettle && stored < 1.0) {
        onMainQueue([] {
            UserDefaults::standard().setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 1.0);
        });
    }
    return {waitForSettle, delay};
}

// The path of a folder entry that is an image: top level only, no hidden
// entries; links are not regular files. Names come through the file manager,
// so a name that is not UTF-8 names the same file when it is used again.
std::optional<QString> imagePathInFolder(const QString& folder, const QString& name)
{
    if (name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QString path = folder + QLatin1Char('/') + name;
    if (FileManager::itemKind(path) != FileManager::ItemKind::File)
        return std::nullopt;
    const std::optional<QString> type = UTType::typeIdentifierForPath(path);
    if (!type || !UTType::conformsTo(*type, QStringLiteral("public.image")))
        return std::nullopt;
    return path;
}

// Whether the photo last changed at least `delay` seconds ago; a photo without a
// valid time counts as settled. `waitMs` receives how long it still
// has to wait when it has not.
bool hasSettledLongEnough(const QString& path, double delay, bool verbose, const QString& prefix, qint64* waitMs)
{
    if (verbose)
        LogLine::write(prefix + QStringLiteral(" => NEED to check if waited enough delay[%1] before adding photos...").arg(delay));
    const std::optional<FileManagerExt::Settle> settle = FileManagerExt::settleOf(path, delay);
    if (!settle)
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime& ready = settle->readyAt;
    const QDateTime& created = settle->clockStart;
    if (verbose) {
        LogLine::write(QStringLiteral("current Date = [") + DateExt::getLocalDisplayString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("]"));
        LogLine::write(QStringLiteral("   delaydate = [") + DateExt::getLocalDisplayString(ready) + QStringLiteral("]"));
        LogLine::write(QStringLiteral("creationdate = [") + DateExt::getLocalDisplayString(created) + QStringLiteral("]"));
    }
    if (now < ready) {
        if (verbose)
            LogLine::write(QStringLiteral("Current is BEFORE delayDate date... need to wait some more"));
        *waitMs = now.msecsTo(ready);
        return false;
    }
    if (verbose)
        LogLine::write(QStringLiteral("CurrenDate is AFTER delay date"));
    return true;
}

// A photo's capture stamp, read from its metadata once for each file and
// name: a busy folder is reloaded after every pass, and reading every
// photo's metadata each time would cost the grid its pace. A file that
// changes (size, modification time) or is renamed is read again.
ArrayExt::CaptureStamp rememberedCaptureStamp(const QString& path)
{
    static std::mutex mutex;
    static QHash<QString, ArrayExt::CaptureStamp> stamps;
    constexpr qsizetype kMostRemembered = 50000;
    const std::optional<FileManager::FileIdentity> file = FileManager::fileIdentity(path);
    if (!file)
        return ArrayExt::captureStampOf(path);
    const QString key = QStringLiteral("%1:%2:%3:%4/")
                            .arg(file->device)
                            .arg(file->inode)
                            .arg(file->size)
                            .arg(file->modifiedNanoseconds)
                        + path.section(QLatin1Char('/'), -1);
    {
        std::lock_guard lock(mutex);
        const auto it = stamps.constFind(key);
        if (it != stamps.constEnd())
            return *it;
    }
    const ArrayExt::CaptureStamp stamp = ArrayExt::captureStampOf(path);
    std::lock_guard lock(mutex);
    if (stamps.size() >= kMostRemembered)
        stamps.clear();
    stamps.insert(key, stamp);
    return stamp;
}

// Reads the capture stamps of `paths` side by side on the global queue's
// threads, the calling thread working too, so the first look at a large
// folder does not read every photo's metadata one after another on the main
// thread. The caller only ever waits for reads already under way, never for
// a helper that has not started.
void readCaptureStampsAhead(const QStringList& paths)
{
    constexpr qsizetype kWorthSharing = 32;
    if (paths.size() < kWorthSharing)
        return;
    struct Shared {
        explicit Shared(QStringList p) : paths(std::move(p)) {}
        const QStringList paths;
        std::atomic<qsizetype> next{0};
        std::mutex mutex;
        std::condition_variable done;
        int reading = 0;
        void work()
        {
            for (qsizetype i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1))
                rememberedCaptureStamp(paths.at(i));
        }
    };
    auto shared = std::make_shared<Shared>(paths);
    const int helpers = std::clamp(QThread::idealThreadCount() - 1, 0, 7);
    for (int h = 0; h < helpers; ++h) {
        DispatchQueue::global()->async([shared] {
            {
                std::lock_guard lock(shared->mutex);
                ++shared->reading;
            }
            shared->work();
            {
                std::lock_guard lock(shared->mutex);
                --shared->reading;
            }
            shared->done.notify_all();
        });
    }
    shared->work();
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&shared] { return shared->reading == 0; });
}

} // namespace

namespace SourceFolderListing {

std::optional<QStringList> scan(const QString& folderPath, bool verbose, ScanLog form,
                                QHash<QString, FileManager::FileIdentity>* files, std::optional<qint64>* settleWait,
                                Settle settleRule)
{
    const QString prefix = form == ScanLog::Class
                               ? QStringLiteral("getFilesURLFromFolderClass")
                               : QStringLiteral("ImageDirectoryLoader") + QStringLiteral(" -> getFilesURLFromFolder");
    LogLine::write(prefix + (form == ScanLog::Class ? QStringLiteral(" => START...") : QStringLiteral(".....START")));

    // Enumerate the folder with its symbolic links resolved.
    const QString folder = folderPath.isEmpty() ? QString() : FileManager::canonicalPath(folderPath).value_or(folderPath);
    const std::optional<QStringList> names =
        folder.isEmpty() || FileManager::itemKind(folder) != FileManager::ItemKind::Folder
            ? std::nullopt
            : FileManager::contentsOfDirectory(folder);
    if (!names) {
        LogLine::write(prefix + QStringLiteral(" => directoryEnumberator is nil?????"));
        return std::nullopt;
    }

    QStringList result;
    const ScanSettleDelay settle = settleRule == Settle::Wait ? readScanSettleDelay() : ScanSettleDelay{false, 0.0};
    for (const QString& name : *names) {
        const std::optional<QString> path = imagePathInFolder(folder, name);
        if (!path)
            continue;
        qint64 waitMs = 0;
        if (settle.wait && !hasSettledLongEnough(*path, settle.seconds, verbose, prefix, &waitMs)) {
            if (settleWait && (!*settleWait || waitMs < **settleWait))
                *settleWait = waitMs;
            continue;
        }
        result.push_back(*path);
        if (files)
            files->insert(*path, FileManager::fileIdentity(*path).value_or(FileManager::FileIdentity{}));
    }
    LogLine::write(prefix + (form == ScanLog::Class ? QStringLiteral(" => END...") : QStringLiteral(".....END...")));
    return result;
}

std::optional<QStringList> sortAsChosen(const QStringList& urls)
{
    const std::optional<QString> key =
        stringEntry(chosenEntry(PrefKey::prefInputFolderSortKeyList, PrefKey::prefInputFolderSortKeySelectedIndex),
                    QStringLiteral("key"));
    const std::optional<QString> order = stringEntry(
        chosenEntry(PrefKey::prefInputFolderSortOrderKeyList, PrefKey::prefInputFolderSortOrderKeySelectedIndex),
        QStringLiteral("key"));
    const int direction = order == QStringLiteral("descending") ? ArrayExt::orderedDescending : ArrayExt::orderedAscending;
    if (key == ArrayExt::NSURLCreationDateKey) {
        // "Creation date" means when the photos were taken: a card's copies,
        // made several at a time, are created in no particular order, and
        // their file times would scatter a subject over the grid.
        readCaptureStampsAhead(urls);
        QStringList sorted = ArrayExt::sortByCaptureOrder(urls, &rememberedCaptureStamp);
        if (direction == ArrayExt::orderedDescending)
            std::reverse(sorted.begin(), sorted.end());
        return sorted;
    }
    return ArrayExt::sortImageUrls(urls, direction, key.value_or(ArrayExt::NSURLLocalizedNameKey));
}

std::optional<QStringList> photosOfFolder(const QString& folderPath)
{
    const bool verbose = UserDefaults::standard().boolForKey(PrefKey::palloNeedToFillIn);
    return scan(folderPath, verbose, ScanLog::Class, nullptr);
}

std::optional<QStringList> sortedPhotosOfFolder(const QString& folderPath)
{
    const bool verbose = UserDefaults::standard().boolForKey(PrefKey::palloNeedToFillIn);
    const std::optional<QStringList> urls = scan(folderPath, verbose, ScanLog::Class, nullptr, nullptr, Settle::Ignore);
    return urls ? sortAsChosen(*urls) : std::nullopt;
}

} // namespace SourceFolderListing
