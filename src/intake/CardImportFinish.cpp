/*
 * Ends an import run: the copies are synced to disk, the card is ejected, the outcome is shown and
 * the sheet closes. The result of the sync is what ejectCard needs as `safe`, so the sync has to
 * come first. Sync errors collect in `onward.failures` and eject trouble in `notes`, so both lists
 * are complete only after those two steps, and reporting belongs after them.
 */
#include "intake/CardImportFinish.h"

#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/WindowRequests.h"
#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

namespace cardimport {

bool writePhotosToDisk(std::optional<FileManager::DeferredFlush>& deferred, qsizetype copiedCount,
                       const QString& temporary, OnwardCopy& onward)
{
    // The deferral ends before the explicit syncs below, not after them.
    deferred.reset();
    bool safe = true;
    // With 10 copied, 6 moved on and 3 copied on, 1 photo still waits, so the temporary folder is
    // synced too; at 0 only the target matters.
    const bool photosWait = copiedCount - onward.moved - onward.copiedOn.size() > 0;
    QStringList synced;
    for (const std::optional<QString>& folder :
         {onward.target, photosWait ? std::optional<QString>(temporary) : std::nullopt}) {
        if (!folder)
            continue;
        const auto info = Workspace::fileSystemInfo(*folder);
        // Two folders on one device share a key and are synced once. Without file system info the
        // path is the key, so the folder is still synced.
        const QString key = info ? QString::number(info->device) : *folder;
        if (synced.contains(key))
            continue;
        synced << key;
        QString error;
        // A failed sync does not end the loop: the other file system still gets its turn.
        if (!FileManager::syncFileSystem(*folder, &error)) {
            LogLine::write(QStringLiteral("processNewCard2 => ") + error);
            onward.failures << error;
            safe = false;
        }
    }
    // One failure on either file system keeps all the temporary copies.
    if (safe) {
        // The copies whose photos are safe in the target are not waiting.
        for (const QString& copy : std::as_const(onward.copiedOn))
            FileManager::removeItem(copy);
    }
    return safe;
}

bool ejectCard(const std::optional<QString>& cardToEject, bool safe, QStringList* notes)
{
    if (!cardToEject || cardToEject->isEmpty())
        return false;
    if (!safe) {
        notes->append(QStringLiteral("The card was NOT ejected: its photos could not be written to disk."));
        return false;
    }
    LogLine::write(QStringLiteral("nsdevicepath = ") + *cardToEject);
    QString why;
    // Only a card still mounted afterwards is worth a word (a folder
    // that is no volume has nothing to eject).
    if (!Workspace::unmountAndEjectDevice(*cardToEject, &why)
        && Workspace::mountedVolumes().contains(Paths::standardize(*cardToEject))) {
        notes->append(QStringLiteral("The card was NOT ejected and is still in use: %1\n\nDo not remove or "
                                     "format it until it is ejected.")
                          .arg(why));
    }
    // True even when the eject failed; a card still mounted shows only in `notes`.
    return true;
}

void reportImportOutcome(const QStringList& failures, const QStringList& notes, const Screen& screen)
{
    if (!failures.isEmpty()) {
        // 13 failures give ten lines and "... and 3 more"; exactly 10 give no extra line.
        screen.report({CardImportReport::Kind::failure, QStringLiteral("Some photos were not copied"),
                       failures.mid(0, 10).join(QLatin1Char('\n'))
                           + (failures.size() > 10 ? QStringLiteral("\n... and %1 more").arg(failures.size() - 10)
                                                   : QString())});
    }
    if (!notes.isEmpty())
        screen.report({CardImportReport::Kind::notes, QStringLiteral("Card imported - please note"),
                       notes.join(QStringLiteral("\n\n"))});
}

void closeAndReload(const Screen& screen, bool hotFolderMode)
{
    // The reload is asked for before the sheet goes: whoever watches the
    // sheet close finds the request already made.
    NotificationCenter::defaultCenter().post(CommandName::myRefreshId, RefreshRequest{}.toUserInfo());
    screen.dismiss();
    const UserDefaults& store = UserDefaults::standard();
    if (!hotFolderMode && store.boolForKey(PrefKey::prefDoTryToAutoDecodeAfterCopying)
        && store.boolForKey(PrefKey::prefUseAutoDecodeQRMethod)
        && store.boolForKey(PrefKey::prefCanSupportVisionFramework)) {
        NotificationCenter::defaultCenter().post(CommandName::myAutoDecodeProcess,
                                                 CommandRequest{QStringLiteral("autodecodeqrcodes")}.toUserInfo());
    }
}

} // namespace cardimport
