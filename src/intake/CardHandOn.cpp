#include "intake/CardHandOn.h"

#include "core/DestinationPaths.h"
#include "core/FileSystemHelpers.h"
#include "core/FolderLocks.h"
#include "intake/CardCopyEngine.h"
#include "intake/CardImportChecks.h"
#include "platform/LogLine.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace cardimport {

namespace {

// The photos of the temporary folder in the order of `copies` (the card's
// order); any other photo after them, by name.
QStringList inCardOrder(QStringList photos, const QStringList& copies)
{
    QHash<QString, qsizetype> place;
    for (qsizetype i = 0; i < copies.size(); ++i)
        place.insert(copies.at(i), i);
    const auto key = [&place](const QString& photo) { return std::make_pair(place.value(photo, place.size()), photo); };
    std::sort(photos.begin(), photos.end(), [&key](const QString& a, const QString& b) { return key(a) < key(b); });
    return photos;
}

// The second copy, into the folder `into`.
void handOnPhotos(const QStringList& photos, const QString& into, const QString& temporary,
                  const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                  std::optional<FileManager::DeferredFlush>& deferred, const Screen& screen, OnwardCopy& onward)
{
    CardCopyProgress progress;
    progress.toWorkingFolder = true;
    onward.target = into;
    const auto intoInfo = Workspace::fileSystemInfo(into);
    const bool sameFileSystem = intoInfo && tmpInfo && intoInfo->device == tmpInfo->device;
    // A FUSE file system may not write anything on a sync of the whole
    // file system: there every copy is flushed on its own.
    if (!sameFileSystem && (!intoInfo || intoInfo->type.startsWith(QLatin1String("fuse"))))
        deferred.reset();
    progress.filesTotal = static_cast<int>(photos.size());
    std::vector<qint64> sizes;
    sizes.reserve(static_cast<size_t>(photos.size()));
    for (const QString& photo : photos) {
        sizes.push_back(FileManager::fileSize(photo).value_or(0));
        progress.bytesTotal += sizes.back();
    }
    screen.progress(progress);
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const QString& photo = photos.at(i);
        const QString name = QFileInfo(photo).fileName();
        const qint64 size = sizes[static_cast<size_t>(i)];
        onward.handedOn << photo;
        screen.status(QStringLiteral("Transferring Photo: ") + name);
        LogLine::write(QStringLiteral("Transferring Photo: ") + name);
        QString error;
        const QString to = DestinationPaths::joinPath(into, name);
        if (sameFileSystem ? FileManager::moveItem(photo, to, &error) : FileManager::copyItem(photo, to, &error)) {
            if (sameFileSystem)
                ++onward.moved;
            else
                onward.copiedOn << photo;
        } else {
            LogLine::write(QStringLiteral("oops somethingwrong with copyItemAtURL ") + error);
            onward.failures << error + QStringLiteral(" (the photo waits in %1)").arg(temporary);
        }
        ++progress.filesDone;
        progress.bytesDone += size;
        screen.progress(progress);
    }
}

} // namespace

void handOnToWorkingFolder(bool hotFolderMode, const QString& temporary, const QStringList& copies,
                           const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                           std::optional<FileManager::DeferredFlush>& deferred, const Screen& screen,
                           OnwardCopy& onward)
{
    if (hotFolderMode) {
        // The hot folder takes each photo under its name, published only when
        // complete; a photo already there under that name stays as it is.
        const auto hotFolder = hotFolderPath();
        const auto photos = hotFolder ? FileManagerExt::getEnumeratorAsUrls(temporary) : std::nullopt;
        if (hotFolder && photos)
            handOnPhotos(inCardOrder(*photos, copies), *hotFolder, temporary, tmpInfo, deferred, screen, onward);
        else if (!hotFolder)
            onward.failures << QStringLiteral("no hot folder is set; the card's photos wait in %1").arg(temporary);
    } else if (const auto sourceFolder = screen.sourceFolder()) {
        // One run at a time on the source folder, and no renames in it meanwhile.
        const FolderLocks::Guard claim = FolderLocks::claimRun(*sourceFolder);
        if (!claim) {
            onward.failures << QStringLiteral("another run works on the source folder %1; the photos wait in %2")
                                   .arg(*sourceFolder, temporary);
        } else {
            const FolderLocks::Guard renames = FolderLocks::lockRenames(*sourceFolder);
            if (!CardCopyEngine::removeFolderAtPath(*sourceFolder)) {
                onward.failures << QStringLiteral("the old photos of the source folder %1 could not all be moved to "
                                                  "the Trash; the card's photos wait in %2")
                                       .arg(*sourceFolder, temporary);
            } else if (const auto photos = FileManagerExt::getEnumeratorAsUrls(temporary)) {
                handOnPhotos(inCardOrder(*photos, copies), *sourceFolder, temporary, tmpInfo, deferred, screen, onward);
            }
        }
    }
}


} // namespace cardimport
