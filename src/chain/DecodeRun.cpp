#include "chain/DecodeRun.h"

#include "chain/DecoderQueue.h"
#include "core/BarcodeReading.h"
#include "core/CardCodes.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/PhotoOrdering.h"
#include "core/RunsUnderWay.h"
#include "core/WindowRequests.h"
#include "platform/MainThread.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "chain/TransferQueue.h"

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <vector>

namespace {

const QString kDecodeClass = QStringLiteral("CopyToMainFolderViewController");
const QString kFunction = QStringLiteral("doAutoDecodeQRAction(urls:)");

// The end of a run, on the main queue: the screen hears it, then the browser
// drops its selection (after a decode run) and shows what the run renamed.
void endRun(const std::shared_ptr<DecodeRunScreen>& screen, bool deselect)
{
    onMainQueue([screen, deselect] {
        screen->runEnded();
        if (deselect)
            NotificationCenter::defaultCenter().post(CommandName::deselect);
        NotificationCenter::defaultCenter().post(CommandName::myRefreshId, RefreshRequest{}.toUserInfo());
    });
}

} // namespace

namespace DecodeRun {

std::vector<FolderLocks::Guard> lockFoldersOf(const QStringList& paths)
{
    std::map<QString, QString> folders; // key -> folder
    for (const QString& path : paths) {
        const QString folder = QFileInfo(path).path();
        folders.emplace(FolderLocks::folderKey(folder), folder);
    }
    std::vector<FolderLocks::Guard> guards;
    for (const auto& entry : folders)
        guards.push_back(FolderLocks::lockRenames(entry.second));
    return guards;
}


QStringList decodeAndRename(const QStringList& urls, const std::atomic<bool>& abort, const Callbacks& callbacks)
{
    // Capture order: a card touched after its followers still comes first.
    QStringList ordered = ArrayExt::sortByCaptureOrder(urls);
    if (UserDefaults::standard().boolForKey(PrefKey::prefReverseAssignBarcode))
        std::reverse(ordered.begin(), ordered.end());
    // No hot-folder pass renames in these folders while the run does.
    const auto locks = lockFoldersOf(ordered);

    // The photos are read ahead on every core while the loop below renames
    // them one at a time, in order.
    BarcodeReadAhead readAhead(ordered);
    qsizetype index = 0;

    std::optional<QString> currentCode;
    QStringList foundCodes;
    for (const QString& path : ordered) {
        if (callbacks.itemStarted)
            callbacks.itemStarted(path);
        bool card = false;
        if (const CardReading reading = URLExt::readCard(readAhead.take(index++)); reading.isCard()) {
            const std::optional<QString>& code = reading.code;
            const QString unusable = reading.unusable.isEmpty() ? unusableCardCodeReason(path, *code) : reading.unusable;
            if (unusable.isEmpty()) {
                LogLine::print(QStringLiteral("autodecoded qrcode ") + path + QStringLiteral("[") + *code + QStringLiteral("]"));
                foundCodes << *code;
                currentCode = *code;
                card = true;
                if (callbacks.codesFound)
                    callbacks.codesFound(QStringLiteral("Found/Decoded QRCodes:\n\n") + foundCodes.join(QStringLiteral(", ")));
            } else {
                // A card whose code cannot be a file name still ends the
                // previous subject: it and the photos after it are named
                // with the unknown code rather than the previous subject's.
                LogLine::writeFor(kDecodeClass, kFunction,
                               QStringLiteral(".... code of ") + path + QStringLiteral(" not used: ") + unusable);
                currentCode = FileNameGrammar::kUnknownCode;
                card = true;
            }
        }
        if (callbacks.itemHandled)
            callbacks.itemHandled();
        if (currentCode) {
            const QString target = StringExt::codedName(path, *currentCode, card);
            if (target != path) {
                LogLine::write(QStringLiteral("origpath = ") + path + QStringLiteral(" newpath = ") + target);
                QString error;
                if (!FileManager::moveItem(path, target, &error))
                    LogLine::write(QStringLiteral("oops somethign went wrong ") + error);
            }
        }
        if (abort.load()) {
            LogLine::writeFor(kDecodeClass, kFunction, QStringLiteral(".... User Clicked \"Abort Process\" Button..."));
            break;
        }
    }
    return foundCodes;
}

void start(const QStringList& urls, const std::shared_ptr<std::atomic<bool>>& abort,
           const std::shared_ptr<DecodeRunScreen>& screen)
{
    // Quit stops the decode after the photo in hand, as Abort Process does.
    auto run = std::make_shared<RunsUnderWay::Token>(RunsUnderWay::begin(
        QStringLiteral("the decode of %1 photos").arg(urls.size()), [abort] { abort->store(true); }));
    TransferQueue::shared()->async([urls, abort, screen, run] {
        DecoderQueue::shared()->async([urls, abort, screen, run] {
            auto handled = std::make_shared<std::atomic<qsizetype>>(0);
            Callbacks callbacks;
            callbacks.itemStarted = [screen](const QString& path) { screen->itemStarted(path); };
            callbacks.codesFound = [screen](const QString& text) { screen->codesFound(text); };
            callbacks.itemHandled = [screen, handled] {
                ++*handled;
                screen->itemHandled();
            };
            decodeAndRename(urls, *abort, callbacks);
            if (RunsUnderWay::stopRequested() && handled->load() < urls.size())
                RunsUnderWay::noteLeftUndone(
                    QStringLiteral("Quit stopped the decode: %1 of %2 photos were not read and keep the names they had.")
                        .arg(urls.size() - handled->load())
                        .arg(urls.size()));
            run->end();
            endRun(screen, true);
        });
    });
}

void startApplyingCardCodes(const QStringList& urls, const std::shared_ptr<DecodeRunScreen>& screen)
{
    // Quit waits for the card codes to be applied to the end.
    auto run = std::make_shared<RunsUnderWay::Token>(RunsUnderWay::begin(QStringLiteral("the card codes")));
    DecoderQueue::shared()->async([urls, screen, run] {
        const auto locks = lockFoldersOf(urls);
        auto handled = std::make_shared<qsizetype>(0); // photos so far, over every camera group
        const auto progress = [screen, handled](const QString& text, qsizetype count, qsizetype total) {
            screen->cardCodeProgress(text, count, total, ++*handled);
        };
        ArrayExt::doAutoDecodeQRAction3New(urls, progress, {});
        run->end();
        endRun(screen, false);
    });
}

} // namespace DecodeRun
