/*
 * Settles whether a card import may start and which folders it works with, before any photo is
 * copied. Each folder is brought to a canonical path first, so that two spellings of one place
 * compare as equal, and then every pair is tested for overlap. A refusal is reported through the
 * Screen and comes back as none or false, which the caller must take as the end of the run. The
 * free-space check relies on how the photos later go on: by renaming within one file system, by
 * copying to another.
 */
#include "intake/CardImportChecks.h"

#include "core/PreferencesViewControllerExt.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"

#include <QList>
#include <QLocale>

#include <utility>

namespace cardimport {

namespace {

// The first pair of the named folders where one is equal to or inside the other.
std::optional<QString> firstOverlap(const QList<std::pair<QString, QString>>& folders)
{
    // Each pair is compared once: four folders give six comparisons. The first clash ends the
    // search, so the message names one pair even when several overlap.
    for (qsizetype i = 0; i < folders.size(); ++i) {
        for (qsizetype j = i + 1; j < folders.size(); ++j) {
            const auto& [nameA, a] = folders.at(i);
            const auto& [nameB, b] = folders.at(j);
            if (Paths::overlap(a, b))
                return QStringLiteral("the %1 (%2) and the %3 (%4) overlap").arg(nameA, a, nameB, b);
        }
    }
    return std::nullopt;
}

// The C locale and SI units keep the text the same on every system: 1500000 bytes read "1.5 MB".
QString sizeText(qint64 bytes) { return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

} // namespace

QString resolved(const QString& path)
{
    const QString standard = Paths::standardize(path);
    // A path without a canonical form keeps its standardized spelling, so it still takes part in
    // the overlap test.
    return FileManager::canonicalPath(standard).value_or(standard);
}

std::optional<QString> hotFolderPath()
{
    const auto stored = PreferencesViewControllerExt::getHotFolderPath();
    if (!stored)
        return std::nullopt;
    const QString path = Paths::standardize(stored->trimmed());
    // A stored text that does not come out as an absolute path counts as no hot folder; the
    // hand-on then leaves the photos waiting in the temporary folder.
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

std::optional<ImportFolders> checkImportFolders(const QString& folder, const Screen& screen)
{
    // The card, links resolved.
    const QString card = resolved(folder);
    bool isFolder = false;
    // Emptiness is tested on the path as given, not on its resolved form.
    if (folder.isEmpty() || !FileManager::fileExists(card, &isFolder) || !isFolder) {
        logStep(kImportRunName, QStringLiteral(".... Error with DirectoryEnumerator??????"));
        screen.stopped(QStringLiteral("The card folder cannot be read: ") + folder);
        return std::nullopt;
    }
    const auto temporary = CardCopyEngine::temporaryCardFolder();
    if (!temporary) {
        screen.stopped(QStringLiteral("The private temporary folder is not usable."));
        return std::nullopt;
    }

    // Refuse folders that overlap: the card, the temporary folder, the source
    // folder and the hot folder must be apart.
    QList<std::pair<QString, QString>> folders{{QStringLiteral("card"), card},
                                               {QStringLiteral("temporary folder"), resolved(*temporary)}};
    const auto source = screen.sourceFolder();
    if (source && !source->isEmpty())
        folders.append({QStringLiteral("source folder"), resolved(*source)});
    const auto hot = hotFolderPath();
    if (hot)
        folders.append({QStringLiteral("hot folder"), resolved(*hot)});
    if (const auto clash = firstOverlap(folders)) {
        screen.failed(QStringLiteral("Card NOT imported"),
                      QStringLiteral("The card was not imported: ") + *clash
                          + QStringLiteral(".\n\nChoose folders that lie apart."),
                      QStringLiteral("Card NOT imported: ") + *clash);
        return std::nullopt;
    }
    // Only the card is returned with its links resolved; the other two keep the spelling they came
    // with, as their resolved forms served the comparison alone.
    return ImportFolders{card, *temporary, source};
}

void createTemporaryFolder(const QString& temporary)
{
    // A failure is only logged here. The run stops later, when the copy cannot write its mark into
    // the folder.
    if (!FileManager::fileExists(temporary)) {
        QString createError;
        if (!FileManager::createDirectory(temporary, true, &createError))
            LogLine::write(QStringLiteral("oops somethign went wrong with createDirectoryAtPath ") + createError);
    }
}

bool checkFreeSpace(const QString& temporary, const std::optional<Workspace::FileSystemInfo>& tmpInfo,
                    const std::optional<QString>& target, qint64 bytesTotal, const Screen& screen)
{
    if (target) {
        const auto targetInfo = Workspace::fileSystemInfo(*target);
        // A target on the temporary folder's device needs no room of its own, since photos are
        // renamed into it. On another device it must hold the full total: 20 GB free for 32 GB of
        // photos is refused, exactly 32 GB passes. Missing or negative figures do not stop the
        // run.
        if (targetInfo && tmpInfo && targetInfo->device != tmpInfo->device && targetInfo->availableBytes >= 0
            && targetInfo->availableBytes < bytesTotal) {
            const QString why = QStringLiteral("%1 needs %2, only %3 are free")
                                    .arg(*target, sizeText(bytesTotal), sizeText(targetInfo->availableBytes));
            screen.failed(QStringLiteral("Card NOT imported: not enough free space"), why,
                          QStringLiteral("Card NOT imported: not enough free space - ") + why);
            return false;
        }
    }
    if (tmpInfo && tmpInfo->availableBytes >= 0 && tmpInfo->availableBytes < bytesTotal) {
        const QString why = QStringLiteral("%1 needs %2, only %3 are free")
                                .arg(temporary, sizeText(bytesTotal), sizeText(tmpInfo->availableBytes));
        screen.failed(QStringLiteral("Card NOT imported: not enough free space"), why,
                      QStringLiteral("Card NOT imported: not enough free space - ") + why);
        return false;
    }
    return true;
}

} // namespace cardimport
