// Code entry and stepping on the reassign sheet: the code field and its checks,
// the step pipeline behind Return and the step buttons, and moving the photo
// view between the photos of the section while recording their codes.
#include "reassign/ReassignViewController.h"

#include "core/PreferencesViewControllerServices.h"
#include "browser/ViewExt.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "reassign/Loudspeaker.h"
#include "reassign/ReassignImageView.h"
#include "reassign/ReassignSession.h"
#include "reassign/ReassignTimings.h"

#include <QLineEdit>
#include <QThread>

namespace {

// Tags a line with the sheet's class name, so that free functions and queued lambdas log under the
// same heading as the members.
void logStepping(const QString& function, const QString& text = QStringLiteral("...."))
{
    LogLine::writeFor(ReassignViewController::cClassName, function, text);
}

// The sound that confirms a step: "Glass", or "Purr" where there is no Glass.
void playStepSound()
{
    const auto speaker = Loudspeaker::current();
    QString sound;
    // The choice is made on the calling thread and the chosen name is copied into the sound
    // queue's work, so playing does not hold up the caller. With neither sound playable the step
    // goes on silently and a log line is left.
    if (speaker->canPlay(QStringLiteral("Glass")))
        sound = QStringLiteral("Glass");
    else if (speaker->canPlay(QStringLiteral("Purr")))
        sound = QStringLiteral("Purr");
    if (!sound.isEmpty())
        ReassignViewController::getSoundQueue()->async([sound] { Loudspeaker::current()->play(sound, {}); });
    else
        LogLine::write(QStringLiteral("point cannot find sound"));
}

} // namespace

// Both carriage returns and line feeds end a line. For " AB12\r\nCD34 " the steps give
// "AB12\r\nCD34", then "AB12\n\nCD34", then "AB12\nCD34", and the result is "AB12".
QString ReassignViewController::cleanedEntry(const QString& text)
{
    QString s = text.trimmed();
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    s = s.trimmed();
    // Splitting an empty string still yields one empty element, so first() is valid for a blank
    // field and returns an empty code.
    return s.split(QLatin1Char('\n')).first();
}

// The code lives in the preferences, not in a member; a key with no value reads as an empty string
// here, whereas updateBarcodeArray tells the two apart.
QString ReassignViewController::currentCode() const
{
    return UserDefaults::standard().stringForKey(PrefKey::prefReassignedBarcodeString).value_or(QString());
}

QString ReassignViewController::shownPhotoPath() const
{
    return UserDefaults::standard().stringForKey(PrefKey::prefReassignImageViewPath).value_or(QString());
}

// Checks the field's cleaned text and, when it passes, makes it the current code, which
// updateBarcodeArray later files under the shown photo. A refusal returns before that store, so
// startStep skips the move and the operator stays on the same photo.
bool ReassignViewController::doValidateTextField(QLineEdit* field)
{
    const QString fn = QStringLiteral("doValidateTextField(_:)");
    logStepping(fn, QStringLiteral("....Start"));
    if (!field) {
        logStepping(fn, QStringLiteral("....sender is nil.. just returning false..."));
        return false;
    }
    const qint64 n = UserDefaults::standard().integerForKey(PrefKey::prefReassignedBarcodeRequiredLength);
    const bool check = UserDefaults::standard().boolForKey(PrefKey::prefCheckReassignedBarcodeLength);
    const QString code = cleanedEntry(field->text());
    LogLine::write(QStringLiteral("y = ") + code);

    QString refusal;
    // An empty code passes both tests, so the operator can step past a photo without entering
    // anything. With the length check on and a required length of 8, "12345" is refused for its 5
    // characters, while 8 or more go on to the character test; the required length is a minimum.
    if (check && code.size() >= 1 && code.size() < n)
        refusal = QStringLiteral("....Invalid Scan [") + code + QStringLiteral("]...");
    else if (!code.isEmpty() && !isSafeCode(code))
        refusal = QStringLiteral("....Invalid Scan [") + code + QStringLiteral("]... ") + unsafeCodeReason(code);
    if (!refusal.isEmpty()) {
        // The field may be destroyed before the queued nod runs; the QPointer then reads null
        // instead of dangling.
        QPointer<QLineEdit> target(field);
        onMainQueue(target, [target] {
            ViewExt::nodLeftRight(target, 3);
        });
        logStepping(fn, refusal);
        field->setText(QString());
        // The gaps between the three beeps are slept on the sound queue, so the main thread stays
        // free; later sounds wait their turn because that queue is serial.
        getSoundQueue()->async([] {
            const auto speaker = Loudspeaker::current();
            for (int i = 0; i < 3; ++i) {
                speaker->beep();
                QThread::msleep(ReassignTimings::invalidBeepGapMs);
            }
        });
        return false;
    }
    ReassignSession::set(PrefKey::prefReassignedBarcodeString, code);
    return true;
}

// Files the current code under the path of the photo on screen, replacing an earlier entry. Both
// come from the preferences, so this has to run before storeShownPhoto overwrites them, or the
// code would land on the next photo. Returns false and records nothing when the code, the path or
// the map is missing.
bool ReassignViewController::updateBarcodeArray()
{
    logStepping(QStringLiteral("updateBarcodeArray()"), QStringLiteral("....Start"));
    const auto code = UserDefaults::standard().stringForKey(PrefKey::prefReassignedBarcodeString);
    const auto path = UserDefaults::standard().stringForKey(PrefKey::prefReassignImageViewPath);
    if (!code || !path || !sortedurlsWithBarcodes)
        return false;
    sortedurlsWithBarcodes->insert(*path, code->trimmed());
    logStepping(QStringLiteral("updateBarcodeArray()"), QStringLiteral("....Saved = true"));
    return true;
}

// The movers call this before showPhotoAt, while the preference keys still describe the photo
// being left. In manual mode it also selects the text of a focused field, so that typing replaces
// it.
void ReassignViewController::setupBarcodeArray()
{
    logStepping(QStringLiteral("setupBarcodeArray()"), QStringLiteral("....Start"));
    updateBarcodeArray();
    if (!PreferencesViewControllerServices::isAutoReassignMode()) {
        QPointer<QLineEdit> field(ibNSTextField);
        onMainQueue(field, [field] {
            if (field->hasFocus())
                field->selectAll();
        });
    }
}

// Stores the photo at `index` as the shown one and takes its recorded code.
void ReassignViewController::storeShownPhoto(int index)
{
    leavingPhoto_.reset();
    const QString path = sortedurlstochange->at(index);
    LogLine::write(QStringLiteral("prefReassignImageViewPath url to save = ") + path);
    ReassignSession::set(PrefKey::prefReassignImageViewPath, path);
    LogLine::write(QStringLiteral("prefReassignImageViewPath url to save = ") + path + QStringLiteral("  SAVED..."));
    const auto it = sortedurlsWithBarcodes ? sortedurlsWithBarcodes->constFind(path)
                                           : QHash<QString, QString>::const_iterator();
    // The map is tested before the iterator, because without a map the iterator is a default one
    // that must not be compared. A recorded empty code counts as found and is shown as such; a
    // photo with no entry leaves the code key as it is and goes to the decoder.
    if (sortedurlsWithBarcodes && it != sortedurlsWithBarcodes->constEnd()) {
        logStepping(QStringLiteral("showPhoto"), QStringLiteral("....indexcode = ") + it.value());
        ReassignSession::set(PrefKey::prefReassignedBarcodeString, it.value());
    } else {
        logStepping(QStringLiteral("showPhoto"), QStringLiteral("....OOPS indexcode crapped out"));
        tryToDoAutoDecodeQRCodes(path);
    }
}

// The index changes at once in both cases; keysNow decides when the path and code keys follow.
// Left and right steps pass true, the jumps to either end pass false.
void ReassignViewController::showPhotoAt(int index, bool keysNow)
{
    setCurindex(index);
    setCurindexString(QString::number(index));
    LogLine::write(QStringLiteral("self.curindex = ") + QString::number(index));
    LogLine::write(QStringLiteral("self.curindexString = ") + curindexString_);
    ReassignSession::set(PrefKey::prefCurIndexString, curindexString_);
    if (keysNow) {
        storeShownPhoto(index);
        return;
    }
    // The begin and end movers show the photo in a work item of their own;
    // until then the photo on screen is being left.
    leavingPhoto_ = shownPhotoPath();
    QPointer<ReassignViewController> self(this);
    onMainQueue(self, [self, index] {
        // The list may have been replaced or shortened since this was queued, so the index is
        // checked again. Giving up also clears leavingPhoto_, which would otherwise keep naming a
        // photo that is no longer being left.
        if (!self->sortedurlstochange || index >= self->sortedurlstochange->size()) {
            self->leavingPhoto_.reset();
            return;
        }
        self->storeShownPhoto(index);
    });
}

void ReassignViewController::doRightButton(QObject*)
{
    const QString fn = QStringLiteral("doRightButton(_:)");
    if (!sortedurlstochange) {
        logStepping(fn, QStringLiteral(".... sortedurlstochange is nil????"));
        return;
    }
    const int count = int(sortedurlstochange->size());
    logStepping(fn, QStringLiteral("....itemcount = ") + QString::number(count));
    if (count == 0) {
        logStepping(fn, QStringLiteral("....DONE"));
        return;
    }
    logStepping(fn, QStringLiteral("....check for limit"));
    int next = curindex_ + 1;
    // Clamps at the last photo: with 5 photos and index 4, next becomes 5, a beep sounds and next
    // returns to 4.
    if (next >= count) {
        getSoundQueue()->async([fn] {
            Loudspeaker::current()->beep();
            logStepping(fn, QStringLiteral("....just beeped"));
        });
        next = count - 1;
    }
    // Staying on the same index does not end the step. The code just entered still has to be
    // recorded, and showing the photo again reads it back from the map.
    if (next == curindex_)
        logStepping(fn, QStringLiteral("....do nothing - same index"));
    logStepping(fn, QStringLiteral("....need to call self.setupBarcodeArray()"));
    setupBarcodeArray();
    logStepping(fn, QStringLiteral("....point22"));
    showPhotoAt(next, true);
    logStepping(fn, QStringLiteral("....DONE"));
}

void ReassignViewController::doLeftButton(QObject*)
{
    const QString fn = QStringLiteral("doLeftButton(_:)");
    logStepping(fn, QStringLiteral("..."));
    if (!sortedurlstochange || sortedurlstochange->isEmpty())
        return;
    // Mirror of doRightButton: from index 0, next becomes -1, a beep sounds and next returns to 0,
    // after which the code is still recorded.
    int next = curindex_ - 1;
    if (next < 0) {
        getSoundQueue()->async([] { Loudspeaker::current()->beep(); });
        next = 0;
    }
    setupBarcodeArray();
    showPhotoAt(next, true);
}

// Unlike the single steps, a jump gives no beep when the sheet is already at that end.
void ReassignViewController::doGoToBeginning(QObject*)
{
    logStepping(QStringLiteral("doGoToBeginning(_:)"));
    if (!sortedurlstochange || sortedurlstochange->isEmpty())
        return;
    setupBarcodeArray();
    showPhotoAt(0, false);
}

void ReassignViewController::doGoToEnd(QObject*)
{
    logStepping(QStringLiteral("doGoToEnd(_:)"));
    // The empty check also protects the index below, which would be -1 for an empty list; with 5
    // photos it is 4.
    if (!sortedurlstochange || sortedurlstochange->isEmpty())
        return;
    setupBarcodeArray();
    showPhotoAt(int(sortedurlstochange->size()) - 1, false);
}

// The button actions go through the step pipeline instead of calling the mover, so the typed code
// is validated first. The word names the side the operator asked for; stepInDirection swaps it
// when codes are assigned in reverse.
void ReassignViewController::doLeftButtonAction(QObject*)
{
    logStepping(QStringLiteral("doLeftButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("left"));
}

void ReassignViewController::doRightButtonAction(QObject*)
{
    logStepping(QStringLiteral("doRightButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("right"));
}

void ReassignViewController::doBeginningButtonAction(QObject*)
{
    logStepping(QStringLiteral("doBeginningButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("leftend"));
}

void ReassignViewController::doEndButtonAction(QObject*)
{
    logStepping(QStringLiteral("doEndButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("rightend"));
}

// Return in the code field counts as a step to the right, so in reverse assignment it moves left.
void ReassignViewController::doTextFieldAction(QObject* sender)
{
    doRightButtonAction(sender);
}

// The step pipeline: validate (A), move (C), pause on the working queue (B),
// give the field back and confirm with a sound (D).
void ReassignViewController::doTextFieldActionNew3(QLineEdit* field, const QString& direction)
{
    const QString fn = QStringLiteral("doTextFieldActionNew3(_:forDirection:)");
    logStepping(fn, QStringLiteral("....Start"));
    // No step starts while a rename runs or waits for the decoder, since a step would change the
    // recorded codes and the shown photo under it.
    if (!field || !ibNSImageView || renaming_ || reassignPending_)
        return;
    QPointer<ReassignViewController> self(this);
    onMainQueue(self, [self, direction, fn] {
        // The field and the photo view are checked a second time because either may have been
        // destroyed before this work ran.
        if (!self->ibNSTextField || !self->ibNSImageView)
            return;
        self->startStep(direction, fn);
    });
}

// A: one step at a time. The field goes away and its code is checked; the
// working queue then moves (when the code passed) and pauses before the field
// comes back.
void ReassignViewController::startStep(const QString& direction, const QString& fn)
{
    // The action is read before it is cleared below and travels through both queues to finishStep,
    // which puts it back.
    const FieldAction action = fieldAction_;
    if (isInsideAction) {
        logStepping(fn, QStringLiteral("....ALREDY in progress... exiting..."));
        return;
    }
    // Set here and cleared in finishStep, both on the main thread, so it needs no lock. A refused
    // code takes the same route to finishStep, otherwise the field would stay hidden and later
    // steps would be turned away.
    isInsideAction = true;
    fieldAction_ = FieldAction::none;
    QLineEdit* field = ibNSTextField;
    field->setVisible(false);
    LogLine::write(cClassName + QStringLiteral(" ") + fn);
    LogLine::write(QString(44, QLatin1Char('=')));
    LogLine::write(field->text());
    const bool valid = doValidateTextField(field);
    // Read once per step, so a change of the preference during the step cannot affect its
    // direction.
    const bool reverse = UserDefaults::standard().boolForKey(cPrefReverseAssignBarcode);

    QPointer<ReassignViewController> self(this);
    getWorkingQueue()->async([self, valid, reverse, direction, action] {
        // B: the move first, then a pause, then the field comes back.
        LogLine::write(QStringLiteral("point 00000000000000000"));
        if (valid) {
            onMainQueue(self, [self, reverse, direction] {
                if (self->ibNSImageView)
                    self->stepInDirection(direction, reverse);
            });
        }
        // Sleeping here keeps the main thread responsive. The move is posted before the pause and
        // the restore after it, and the pause applies to a refused code as well.
        QThread::msleep(ReassignTimings::stepPauseMs);
        onMainQueue(self, [self, action] {
            self->finishStep(action);
        });
    });
}

// C: the photo view goes away and the sheet moves the way the operator asked,
// mirrored when codes are assigned in reverse.
void ReassignViewController::stepInDirection(const QString& direction, bool reverse)
{
    ibNSImageView->setVisible(false);
    const QString word = direction.toLower();
    // With reverse set, "left" runs doRightButton and "leftend" runs doGoToEnd. The last branch
    // takes "right" and any other word.
    if (word == QLatin1String("left"))
        reverse ? doRightButton() : doLeftButton();
    else if (word == QLatin1String("leftend"))
        reverse ? doGoToEnd() : doGoToBeginning();
    else if (word == QLatin1String("rightend"))
        reverse ? doGoToBeginning() : doGoToEnd();
    else
        reverse ? doLeftButton() : doRightButton();
}

// D: the photo view and the code field come back, the field with its old
// action, and a sound confirms the step.
void ReassignViewController::finishStep(FieldAction action)
{
    LogLine::write(QStringLiteral("point 22222222222 restoring UI on mainthread..."));
    playStepSound();
    if (ibNSImageView)
        ibNSImageView->setVisible(true);
    if (ibNSTextField) {
        ibNSTextField->setVisible(true);
        update();
        // Back with its text selected, so the next code typed or
        // scanned replaces the one shown.
        ibNSTextField->setFocus();
        ibNSTextField->selectAll();
    }
    // The sheet may be closing: then the field keeps no action.
    if (!disappeared_)
        fieldAction_ = action;
    // Cleared before stepFinished is emitted, so a directly connected slot finds the field
    // restored and can start the next step.
    isInsideAction = false;
    LogLine::write(QStringLiteral("point 22222222222222222"));
    emit stepFinished();
}

void ReassignViewController::doClearButton(QObject*)
{
    logStepping(QStringLiteral("doClearButton(_:)"));
    logStepping(QStringLiteral("doClearButton(_:)"));
    QPointer<ReassignViewController> self(this);
    onMainQueue(self, [self] {
        // This empties the current code but leaves the photo's recorded entry alone; the entry
        // changes when the next step records the empty code.
        ReassignSession::set(PrefKey::prefReassignedBarcodeString, QString());
        if (!self->disappeared_)
            self->fieldAction_ = FieldAction::doTextFieldAction;
    });
}

void ReassignViewController::clearPendingFieldAction(QObject*)
{
    QPointer<ReassignViewController> self(this);
    // This call passes no guard object, so the lambda tests the pointer itself before touching the
    // sheet.
    onMainQueue([self] {
        logStepping(QStringLiteral("doTest1Button(_:)"));
        if (self)
            self->fieldAction_ = FieldAction::none;
    });
}
