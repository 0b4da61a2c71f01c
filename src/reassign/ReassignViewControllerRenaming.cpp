// Renaming on the reassign sheet: the one code given to every selected photo
// (or "UNKNOWN"), and in automatic reassign mode the decode of each shown photo
// and the rename of the decoded photos as card photos, handed on to the browser.
#include "reassign/ReassignViewController.h"

#include "core/AlertService.h"
#include "core/PreferencesViewControllerServices.h"
#include "browser/ViewExt.h"
#include "core/BarcodeReading.h"
#include "core/CommandNotifications.h"
#include "core/WindowRequests.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/CardCodes.h"
#include "core/OperatorFixes.h"
#include "browser/ViewController.h"
#include "chain/OperatorRecode.h"
#include "chain/SourceFolderCoordinator.h"
#include "chain/WorkingQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reassign/Loudspeaker.h"
#include "reassign/ReassignSession.h"
#include "reassign/ReassignTimings.h"

#include <QLineEdit>
#include <QWidget>

#include <utility>

namespace {

void logRenaming(const QString& function, const QString& text = QStringLiteral("...."))
{
    LogLine::writeFor(ReassignViewController::cClassName, function, text);
}

// White space other than line breaks, trimmed at both ends.
QString trimmedOfSpaces(const QString& text)
{
    auto isSpace = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text.at(start)))
        ++start;
    while (end > start && isSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

void removeFirstCaseInsensitive(QString& text, const QString& what)
{
    const qsizetype at = text.indexOf(what, 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.remove(at, what.size());
}

QString folderOf(const QString& path)
{
    return FileNameGrammar::splitName(path).folder;
}

// Renames one photo inside its folder under the folder's rename lock, never
// over an existing file.
bool renameUnderLock(const QString& from, const QString& to, QString* error)
{
    const FolderLocks::Guard guard = FolderLocks::lockRenames(folderOf(from));
    return FileManager::moveItem(from, to, error);
}

void playErrorSoundOnce(const std::shared_ptr<ReassignViewController::ErrorSound>& state, int generation);

void errorSoundFinished(const std::shared_ptr<ReassignViewController::ErrorSound>& state, int generation)
{
    logRenaming(QStringLiteral("sound(_:didFinishPlaying:)"));
    if (generation != state->generation)
        return; // a newer error sound has taken over
    ++state->loopCount;
    if (state->loopCount < ReassignTimings::errorSoundRepeats)
        playErrorSoundOnce(state, generation);
}

void playErrorSoundOnce(const std::shared_ptr<ReassignViewController::ErrorSound>& state, int generation)
{
    Loudspeaker::current()->play(QStringLiteral("Sosumi"), [state, generation](bool) {
        ReassignViewController::getSoundQueue()->async([state, generation] { errorSoundFinished(state, generation); });
    });
}

} // namespace

void ReassignViewController::doSetAsUnknownButton(QObject* sender)
{
    logRenaming(QStringLiteral("doSetAsUnknownButton(_:)"));
    logRenaming(QStringLiteral("doSetAsUnknownButton(_:)"));
    ReassignSession::set(PrefKey::prefReassignedBarcodeString, QStringLiteral("UNKNOWN"));
    doReassign(sender);
}

void ReassignViewController::doReassign(QObject* sender)
{
    renameWithEnteredCode(sender);
}

void ReassignViewController::renameWithEnteredCode(QObject*)
{
    logRenaming(QStringLiteral("doReassign3(_:)"));
    if (renaming_ || reassignPending_)
        return;
    // A code typed without Return yet counts once it passes the entry checks.
    if (ibNSTextField && ibNSTextField->text() != currentCode() && !doValidateTextField(ibNSTextField))
        return;
    if (PreferencesViewControllerServices::isAutoReassignMode()) {
        // The shown photo's code may still be being read: wait for the
        // decoder, so the photo is never recorded with the code carried over
        // from the photo before it. (The decoder hands its result to the main
        // queue before this turn comes.)
        reassignPending_ = true;
        contentView_->setEnabled(false);
        QPointer<ReassignViewController> self(this);
        getDecoderQueue()->async([self] {
            onMainQueue(self, [self] {
                self->runAutomaticRename();
            });
        });
        return;
    }
    runManualRename();
}

std::optional<QString> ReassignViewController::manualRenameTarget(const QString& path, const QString& code) const
{
    const auto parts = FileNameGrammar::splitName(path);
    if (parts.base == code || parts.base.startsWith(code + cDefaultComponentSeparator1))
        return std::nullopt;
    QString name = path.section(QLatin1Char('/'), -1);
    removeFirstCaseInsensitive(name, QStringLiteral("unknown_"));
    QStringList pieces = name.split(cDefaultComponentSeparator1);
    if (pieces.size() > 2 && !hasAtMostOriginalParts(name))
        pieces.removeFirst();
    const auto camera = FileNameGrammar::splitName(pieces.join(cDefaultComponentSeparator1));
    return FileNameGrammar::followerPhotoName(code, {parts.folder, camera.base, camera.extension});
}

QString ReassignViewController::cardRenameTarget(const QString& path, const QString& code) const
{
    const QString from = revertedPath(path).value_or(path);
    const auto parts = FileNameGrammar::splitName(from);
    return FileNameGrammar::cardPhotoName(code, {folderOf(path), parts.base, parts.extension});
}

namespace {

// Renames that failed are said to the operator: the photos keep their names.
void showRenameFailures(const QStringList& failures)
{
    LogLine::write(QStringLiteral("Reassigning ended with %1 photo(s) not renamed").arg(failures.size()));
    AlertRequest alert;
    alert.style = AlertStyle::Warning;
    alert.messageText = failures.size() == 1 ? QStringLiteral("A photo could not be renamed")
                                             : QStringLiteral("%1 photos could not be renamed").arg(failures.size());
    QStringList shown = failures.mid(0, 10);
    if (failures.size() > shown.size())
        shown << QStringLiteral("... and %1 more").arg(failures.size() - shown.size());
    alert.informativeText = QStringLiteral("They keep the names they had:\n\n") + shown.join(QLatin1Char('\n'));
    AlertService::post(alert);
}

// Renames the card photos on the working queue; returns old path -> new path
// of each photo that has its new name, and adds each failure to `failures`.
QHash<QString, QString> renameCardPhotos(const std::vector<std::pair<QString, QString>>& moves, QStringList& failures)
{
    QHash<QString, QString> renamed;
    for (const auto& [from, to] : moves) {
        if (from == to) {
            renamed.insert(from, to);
            continue;
        }
        QString error;
        if (renameUnderLock(from, to, &error)) {
            renamed.insert(from, to);
        } else {
            logRenaming(QStringLiteral("doReassignBarcodeArrayOnly()"),
                        QStringLiteral("....oops FileManager.default.moveItem error: ") + error);
            failures << from.section(QLatin1Char('/'), -1) + QStringLiteral(": ") + error;
        }
    }
    return renamed;
}

// The browser decodes its whole list again under the new names; without its
// list there is nothing to decode from and it only shows the new names.
void passOnRenamedCards(const QHash<QString, QString>& renamed, const std::optional<QStringList>& full)
{
    if (!full) {
        NotificationCenter::defaultCenter().post(CommandName::deselect);
        NotificationCenter::defaultCenter().post(CommandName::myRefreshId,
                                                 RefreshRequest{}.toUserInfo());
        return;
    }
    QStringList passOn;
    passOn.reserve(full->size());
    for (const QString& path : *full)
        passOn.append(renamed.value(path, path));
    NotificationCenter::defaultCenter().post(
        CommandName::applyCardCodesAfterRename, PhotoListRequest{QStringLiteral("autodecodeqrcodes"), passOn, {}}.toUserInfo());
}

} // namespace

void ReassignViewController::runManualRename()
{
    const QString code = currentCode();
    if (trimmedOfSpaces(code).isEmpty() || !isSafeCode(code)) {
        if (!trimmedOfSpaces(code).isEmpty())
            logRenaming(QStringLiteral("doReassign3(_:)"),
                        QStringLiteral("....code not used: ") + unsafeCodeReason(code));
        DispatchQueue::global(DispatchQoS::UserInitiated)->async([] {
            Loudspeaker::current()->beep();
            onMainQueue([] {
                AlertService::post(AlertRequest{AlertStyle::Warning, QStringLiteral("! NO BARCODE ENTERED !"),
                                                QStringLiteral("Please enter a valid barcode."),
                                                {QStringLiteral("OK")}});
            });
        });
        return;
    }

    renaming_ = true;
    contentView_->setEnabled(false);
    fieldAction_ = FieldAction::none;
    // Work out every new name now, then rename off the main thread: the
    // folder's rename lock may be held for a while by a hot-folder pass or a
    // decode run, and the window must not freeze meanwhile.
    std::vector<std::pair<QString, QString>> moves;
    for (const QString& path : std::as_const(urlstochange)) {
        const auto target = manualRenameTarget(path, code);
        if (!target) {
            LogLine::write(QStringLiteral("item already has our base code - nothing to do"));
            continue;
        }
        moves.emplace_back(path, *target);
    }
    // In the hot folder, photos keep arriving while the sheet is open: those
    // of a recoded card that came under its old code take the new one too.
    OperatorRecode::Request request;
    request.moves = std::move(moves);
    request.code = code;
    request.hotFolderMode = UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode);
    QPointer<ReassignViewController> self(this);
    auto done = [self](const OperatorRecode::Result& result) {
        if (result.failures.isEmpty())
            LogLine::write(
                QStringLiteral("Done reassigning one code to all selected photos... about to dismissViewController..."));
        else
            showRenameFailures(result.failures);
        if (self) {
            emit self->renamed();
            self->dismissSheet();
        }
        NotificationCenter::defaultCenter().post(CommandName::deselect);
        NotificationCenter::defaultCenter().post(CommandName::myRefreshId, RefreshRequest{}.toUserInfo());
    };
    // The source folder's owner renames between the chain's own steps; a
    // sheet shown without one (no unattended chain) renames on the working
    // queue itself.
    if (SourceFolderCoordinator* coordinator = ViewController::sourceFolderCoordinator()) {
        coordinator->recode(std::move(request), std::move(done));
        return;
    }
    WorkingQueue::shared()->async([request = std::move(request), done = std::move(done)] {
        const OperatorRecode::Result result = OperatorRecode::apply(request);
        onMainQueue(qApp, [done, result] { done(result); });
    });
}

void ReassignViewController::runAutomaticRename()
{
    if (renaming_)
        return;
    setupBarcodeArray();
    doReassignBarcodeArrayOnly();
}

void ReassignViewController::doReassignBarcodeArrayOnly()
{
    if (renaming_)
        return;
    setupBarcodeArray();
    if (!lookuptranslatedurls)
        lookuptranslatedurls = QHash<QString, QString>();
    lookuptranslatedurls->clear();
    renaming_ = true;
    contentView_->setEnabled(false);
    fieldAction_ = FieldAction::none;

    std::vector<std::pair<QString, QString>> moves = cardPhotoMoves();
    QPointer<ReassignViewController> self(this);
    const std::optional<QStringList> full = fullUrlList;
    getWorkingQueue()->async([self, moves = std::move(moves), full] {
        QStringList failures;
        const QHash<QString, QString> renamed = renameCardPhotos(moves, failures);
        onMainQueue([self, renamed, full, failures] {
            if (!failures.isEmpty())
                showRenameFailures(failures);
            if (self) {
                self->lookuptranslatedurls = renamed;
                emit self->renamed();
                self->dismissSheet();
            }
            passOnRenamedCards(renamed, full);
        });
    });
}

// Every photo that was shown and has a code becomes a card photo with it,
// in one move from its current name (never by way of its camera name, so
// a failure leaves it exactly as it was).
std::vector<std::pair<QString, QString>> ReassignViewController::cardPhotoMoves() const
{
    std::vector<std::pair<QString, QString>> moves;
    if (sortedurlsWithBarcodes) {
        for (auto it = sortedurlsWithBarcodes->constBegin(); it != sortedurlsWithBarcodes->constEnd(); ++it) {
            const QString& path = it.key();
            const QString& code = it.value();
            if (code.isEmpty())
                continue;
            if (!isSafeCode(code)) {
                logRenaming(QStringLiteral("doReassignBarcodeArrayOnly()"),
                            QStringLiteral("....code not used for ") + path + QStringLiteral(": ")
                                + unsafeCodeReason(code));
                continue;
            }
            moves.emplace_back(path, cardRenameTarget(path, code));
        }
    }
    return moves;
}

// ---------------------------------------------------------------------------
// Automatic decode of the shown photo.

void ReassignViewController::playErrorSound()
{
    const auto state = errorSound_;
    getSoundQueue()->async([state] {
        ++state->generation;
        state->loopCount = 0;
        playErrorSoundOnce(state, state->generation);
    });
}

void ReassignViewController::tryToDoAutoDecodeQRCodes(const std::optional<QString>& path)
{
    const QString fn = QStringLiteral("tryToDoAutoDecodeQRCodes");
    if (!PreferencesViewControllerServices::isAutoReassignMode()) {
        logRenaming(fn, QStringLiteral("....auto reassign mode == FALSE..."));
        return;
    }
    if (!UserDefaults::standard().boolForKey(PrefKey::prefCanSupportVisionFramework)) {
        logRenaming(fn, QStringLiteral("....Vision.framework NOT supported..."));
        return;
    }
    if (!UserDefaults::standard().boolForKey(PrefKey::prefUseAutoDecodeQRMethod))
        return;
    QPointer<ReassignViewController> self(this);
    const QString codeAtRequest = currentCode();
    const auto sound = errorSound_;
    // Queued now, while the photo is shown: a Reassign pressed at once waits
    // on the decoder queue behind this read, never before it.
    getDecoderQueue()->async([self, path, codeAtRequest, sound] {
        std::optional<QString> code;
        if (path && FileManager::isRegularFile(*path)) // never open a FIFO or a folder
            code = URLExt::doAutoQRCode(*path);
        if (code) {
            LogLine::print(QStringLiteral("autodecoded qrcode = ") + *code);
            onMainQueue(self, [self, path, code, codeAtRequest] {
                if (!self->renaming_ && !self->disappeared_)
                    self->applyDecodedCode(*path, *code, codeAtRequest);
            });
            return;
        }
        getSoundQueue()->async([sound] {
            ++sound->generation;
            sound->loopCount = 0;
            playErrorSoundOnce(sound, sound->generation);
        });
        onMainQueue(self, [self] {
            if (self->ibNSTextField && self->ibNSTextField->parentWidget())
                ViewExt::nodLeftRight(self->ibNSTextField->parentWidget(), 2);
        });
    });
}

// A decoded code reaches the photo it was read from: the shown photo takes it
// as the current code; a photo the operator has already left gets it recorded,
// unless the operator gave that photo a code of their own meanwhile.
void ReassignViewController::applyDecodedCode(const QString& path, const QString& code, const QString& codeAtRequest)
{
    const QString fn = QStringLiteral("tryToDoAutoDecodeQRCodes");
    if (!isSafeCode(code)) {
        logRenaming(fn, QStringLiteral("....code not used: ") + unsafeCodeReason(code));
        return;
    }
    // A photo that a Beginning or End mover is leaving is no longer the
    // operator's: its code is recorded for it, never shown for the next one.
    if (shownPhotoPath() == path && leavingPhoto_ != path) {
        // What the operator typed or scanned since the photo was asked to be
        // read is what counts.
        const bool typed = currentCode() != codeAtRequest
                           || (ibNSTextField && ibNSTextField->text() != codeAtRequest);
        if (typed) {
            logRenaming(fn, QStringLiteral("....late code ") + code + QStringLiteral(" for ") + path
                                + QStringLiteral(" not used: the operator entered a code meanwhile"));
            return;
        }
        ReassignSession::set(PrefKey::prefReassignedBarcodeString, code);
        if (ibNSTextField)
            ibNSTextField->setText(code);
        if (doValidateTextField(ibNSTextField) && ibNSTextField)
            ibNSTextField->selectAll(); // a code typed now replaces the decoded one
        return;
    }
    if (!sortedurlsWithBarcodes)
        return;
    const auto it = sortedurlsWithBarcodes->constFind(path);
    if (it != sortedurlsWithBarcodes->constEnd() && it.value() != codeAtRequest.trimmed()) {
        logRenaming(fn, QStringLiteral("....late code ") + code + QStringLiteral(" for ") + path +
                            QStringLiteral(" not used: the operator gave it ") + it.value());
        return;
    }
    const QString cleaned = cleanedEntry(code);
    const qint64 n = UserDefaults::standard().integerForKey(PrefKey::prefReassignedBarcodeRequiredLength);
    if (UserDefaults::standard().boolForKey(PrefKey::prefCheckReassignedBarcodeLength) && cleaned.size() >= 1
        && cleaned.size() < n) {
        logRenaming(fn, QStringLiteral("....late code too short, not used: [") + cleaned + QStringLiteral("]"));
        return;
    }
    logRenaming(fn, QStringLiteral("....late code ") + cleaned + QStringLiteral(" recorded for ") + path);
    sortedurlsWithBarcodes->insert(path, cleaned.trimmed());
}
