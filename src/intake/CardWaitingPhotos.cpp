#include "intake/CardWaitingPhotos.h"

#include "core/DestinationPaths.h"
#include "intake/CardImportChecks.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/UTType.h"

namespace cardimport {

QString unfinishedCopyMark(const QString& temporary)
{
    return DestinationPaths::joinPath(temporary, QStringLiteral(".pwimport-unfinished"));
}

namespace {

// Readies the temporary folder for a new run. Hidden half-written copies are
// removed. When the mark of an unfinished copy is there, a run was killed
// while it copied the card: everything it left is its own copy of a photo
// that is still on the card (the card is ejected only after a finished run),
// so it is removed, not trashed. Otherwise what an earlier run left there was
// announced as waiting: each visible item goes on into the hot folder
// (hot-folder mode, photos only, never replacing) or else to the Trash.
// `notes` says where they went. False, with the reason, when one of them
// could not be settled: it stays, and the run must not go on.
bool settleWaitingPhotos(const QString& temporary, bool hotFolderMode, QStringList* notes, QString* error)
{
    const auto names = FileManager::contentsOfDirectory(temporary);
    if (!names)
        return true; // no folder yet
    const QString mark = unfinishedCopyMark(temporary);
    const bool killedCopy = FileManager::itemKind(mark) != FileManager::ItemKind::Missing;
    const auto hotFolder = hotFolderMode ? hotFolderPath() : std::nullopt;
    QStringList intoHotFolder;
    QStringList intoTrash;
    qsizetype removedCopies = 0;
    for (const QString& name : *names) {
        const QString path = DestinationPaths::joinPath(temporary, name);
        if (name.startsWith(QLatin1Char('.'))) {
            if (path != mark)
                FileManager::removeItem(path);
            continue;
        }
        if (killedCopy) {
            QString why;
            if (!FileManager::removeItem(path, &why)) {
                *error = QStringLiteral("%1 was left by an import that never finished and cannot be removed (%2)")
                             .arg(path, why);
                return false;
            }
            ++removedCopies;
            continue;
        }
        const auto type = UTType::typeIdentifierForPath(path);
        const bool photo = FileManager::itemKind(path) == FileManager::ItemKind::File && type
            && UTType::conformsTo(*type, UTType::image);
        QString why;
        if (hotFolder && photo && FileManager::moveItem(path, DestinationPaths::joinPath(*hotFolder, name), &why)) {
            intoHotFolder << name;
            continue;
        }
        if (!why.isEmpty())
            LogLine::write(QStringLiteral("processNewCard2 => cannot move a waiting photo on: ") + why);
        QString trashed;
        if (!FileManager::trashItem(path, &trashed, &why)) {
            *error = QStringLiteral("%1 waits from an earlier import and can be neither moved on nor put in the "
                                    "Trash (%2)")
                         .arg(path, why);
            return false;
        }
        intoTrash << name;
    }
    const auto list = [](const QStringList& photos) {
        return photos.mid(0, 10).join(QStringLiteral(", "))
            + (photos.size() > 10 ? QStringLiteral(" and %1 more").arg(photos.size() - 10) : QString());
    };
    if (!intoHotFolder.isEmpty()) {
        notes->append(QStringLiteral("%1 photo(s) that waited in %2 from an earlier import were moved into the hot "
                                     "folder %3: %4")
                          .arg(intoHotFolder.size())
                          .arg(temporary, *hotFolder, list(intoHotFolder)));
    }
    if (!intoTrash.isEmpty()) {
        notes->append(QStringLiteral("%1 photo(s) that waited in %2 from an earlier import were moved to the "
                                     "Trash: %3")
                          .arg(intoTrash.size())
                          .arg(temporary, list(intoTrash)));
    }
    for (const QString& note : std::as_const(*notes))
        LogLine::write(QStringLiteral("processNewCard2 => ") + note);
    if (killedCopy) {
        LogLine::write(QStringLiteral("processNewCard2 => removed %1 copy(ies) that an import which never finished "
                                      "left in %2")
                           .arg(removedCopies)
                           .arg(temporary));
        FileManager::removeItem(mark);
    }
    return true;
}

} // namespace

bool settleEarlierImport(const QString& temporary, bool hotModeNow, QStringList* notes, const Screen& screen)
{
    QString settleError;
    if (!settleWaitingPhotos(temporary, hotModeNow, notes, &settleError)) {
        screen.failed(QStringLiteral("Card NOT imported: photos of an earlier card are waiting"),
                      settleError + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                      QStringLiteral("Card NOT imported - ") + settleError);
        return false;
    }
    return true;
}

} // namespace cardimport
