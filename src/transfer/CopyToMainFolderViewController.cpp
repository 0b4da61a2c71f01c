/*
 * Shows the progress of a transfer or decode run in a dialog, or in a panel laid into a window,
 * and starts the run when a notification asks for it. A request is matched against the sheet's
 * token, claims the sheet's single run and is handed to MoveRun or DecodeRun with a SheetScreen,
 * through which the run reports back on the main queue. The RunState is held by shared pointer, so
 * the abort flag stays valid after the sheet is gone. A panel can instead follow a
 * SourceFolderCoordinator; it then drops its observers and only mirrors that object's signals. The
 * observers exist from the constructor on, so a sheet must be created before its request is
 * posted.
 */
#include "transfer/CopyToMainFolderViewController.h"

#include "browser/ViewController.h"
#include "chain/SourceFolderCoordinator.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/RunsUnderWay.h"
#include "core/WindowRequests.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "chain/DecodeRun.h"
#include "chain/MoveRun.h"
#include "chain/TransferQueue.h"
#include "chain/TransferTimings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

const QString kSheetClass = QStringLiteral("CopyToMainFolderViewController");

// A sheet serves one run: the first request takes it, later ones are logged and dropped.
bool takeRun(CopyToMainFolderViewController::RunState& state, const QString& function)
{
    // exchange() sets the flag and returns its old value in one step, so of two requests arriving
    // together just one sees false and wins. Nothing here clears the flag again: a sheet whose run
    // has ended still refuses a second one.
    if (!state.runTaken.exchange(true))
        return true;
    LogLine::writeFor(kSheetClass, function, QStringLiteral("....this sheet already serves a run - request ignored"));
    return false;
}

void logSheet(const QString& function, const QString& text = QStringLiteral("...."))
{
    LogLine::writeFor(kSheetClass, function, text);
}

// A request's list of photos; a missing list (the null value) is an empty one.
QStringList photoList(const Notification& notification)
{
    if (!notification.userInfo)
        return {};
    const QVariant v = PhotoListRequest::fromUserInfo(*notification.userInfo).photos;
    if (!v.isValid() || v.isNull())
        return {};
    QStringList out;
    // Entries may be plain paths or URLs and come out as paths. Order and duplicates are kept, and
    // an empty list is a valid result that the callers pass on.
    for (const QString& item : v.toStringList())
        out << FileNameGrammar::pathFromPathOrUrl(item);
    return out;
}

// A move request; every entry missing when the notification carries none.
TransferRequest transferRequestOf(const Notification& notification)
{
    return TransferRequest::fromUserInfo(notification.userInfo.value_or(QVariantMap()));
}

void postRefresh()
{
    NotificationCenter::defaultCenter().post(CommandName::myRefreshId, RefreshRequest{}.toUserInfo());
}

// What a run shows, on the sheet while it is there.
class SheetScreen : public MoveRunScreen, public DecodeRunScreen {
public:
    // The run holds this screen by shared pointer, while the screen holds the sheet only weakly. A
    // run that outlasts its sheet therefore keeps reporting to a pointer that has turned null, and
    // does not keep the dialog alive.
    explicit SheetScreen(QPointer<CopyToMainFolderViewController> sheet) : sheet_(std::move(sheet)) {}

    void setProgressString(const QString& text) override
    {
        onSheet([text](CopyToMainFolderViewController& sheet) { sheet.setProgressString(text); });
    }
    void clearItemAndHideBar() override
    {
        onSheet([](CopyToMainFolderViewController& sheet) { sheet.clearItemAndHideBar(); });
    }
    void photoProgress(qsizetype done, qsizetype total) override
    {
        onSheet([done, total](CopyToMainFolderViewController& sheet) { sheet.showMoveProgress(done, total); });
    }
    // Does not go through onSheet(), which would drop the call once the sheet is gone: the browser
    // refresh in runCloseAction() is due even then.
    void closeSheet() override { CopyToMainFolderViewController::runCloseAction(sheet_); }
    void showSummary(const MoveRun::Summary& summary) override
    {
        // Queued without a guard object, because there is work to do in both cases. The pointer is
        // tested inside the lambda, when it runs, since the sheet may close between the report and
        // its turn.
        onMainQueue([sheet = sheet_, summary] {
            if (!sheet) {
                // The sheet was closed during the run: no summary, but the
                // browser still shows what the run has left behind.
                postRefresh();
                return;
            }
            sheet->showSummaryAlert(summary.title, summary.text, summary.failed);
        });
    }
    bool isGone() const override { return sheet_.isNull(); }

    void itemStarted(const QString& path) override
    {
        onSheet([path](CopyToMainFolderViewController& sheet) { sheet.decodeItemStarted(path); });
    }
    void codesFound(const QString& text) override { setProgressString(text); }
    void itemHandled() override
    {
        onSheet([](CopyToMainFolderViewController& sheet) { sheet.decodeItemHandled(); });
    }
    void cardCodeProgress(const QString& text, qsizetype count, qsizetype total, qsizetype handledSoFar) override
    {
        onSheet([text, count, total, handledSoFar](CopyToMainFolderViewController& sheet) {
            sheet.cardCodeProgress(text, count, total, handledSoFar);
        });
    }
    void runEnded() override
    {
        // Calls the sheet directly, unlike the other reports. decodeRunEnded() asserts the main
        // thread, so the run has to call this from there.
        if (sheet_)
            sheet_->decodeRunEnded();
    }

    void showSortFailure() override
    {
        onSheet([](CopyToMainFolderViewController& sheet) {
            auto* alert = new QMessageBox(QMessageBox::Critical, QStringLiteral("Unable to get sorted list"),
                                          QStringLiteral("Unable to get sorted list"), QMessageBox::Ok, &sheet);
            alert->setInformativeText(QStringLiteral("Unable to sort the list"));
            alert->setAttribute(Qt::WA_DeleteOnClose);
            // The panel must leave the window usable, so its alert is shown non-modal with show();
            // open() would make it window-modal. The alert is a child of the sheet and also
            // deletes itself when closed.
            if (sheet.isPanel()) {
                alert->setWindowModality(Qt::NonModal);
                alert->show();
            } else {
                alert->setWindowModality(Qt::WindowModal);
                alert->open();
            }
        });
    }

private:
    // Runs `change` on the main queue while the sheet is still there.
    template <typename Change>
    void onSheet(Change change) const
    {
        // The first argument is the guard that makes `*sheet` valid without a test. `change` runs
        // after the caller has moved on, so whatever it captures must be captured by value.
        onMainQueue(sheet_, [sheet = sheet_, change] { change(*sheet); });
    }

    QPointer<CopyToMainFolderViewController> sheet_;
};

} // namespace

// ---------------------------------------------------------------------------

std::optional<QString> CopyToMainFolderViewController::RunState::srcPath() const
{
    // onMoveRequest() writes both paths under this mutex, so they are copied out under it too.
    // Callers get their own copy and never hold a reference into the shared state.
    std::lock_guard lock(mutex);
    return fSrcPath;
}

std::optional<QString> CopyToMainFolderViewController::RunState::destPath() const
{
    std::lock_guard lock(mutex);
    return fDestPath;
}

// The returned pointer is not owned by the caller: the sheet deletes itself when closed, so anyone
// keeping it longer should hold it in a QPointer.
CopyToMainFolderViewController* CopyToMainFolderViewController::present(QWidget* parentWindow)
{
    auto* sheet = new CopyToMainFolderViewController(parentWindow);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (QPointer<QWidget> other = QApplication::activeModalWidget()) {
        // Another sheet has the window (the reassign sheet, where the operator
        // types): the transfer sheet shows beside it, without blocking it or
        // keeping the keyboard from it.
        sheet->setWindowModality(Qt::NonModal);
        sheet->setAttribute(Qt::WA_ShowWithoutActivating);
        sheet->show();
        // Done in a later step, once the new sheet has been shown, so that the other sheet ends up
        // on top with the keyboard. It may have been closed or hidden by then, hence the guard and
        // the visibility test.
        onMainQueue(other, [other] {
            if (other->isVisible()) {
                other->raise();
                other->activateWindow();
            }
        });
        return sheet;
    }
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    return sheet;
}

CopyToMainFolderViewController* CopyToMainFolderViewController::presentAsPanel(QWidget* area)
{
    auto* sheet = new CopyToMainFolderViewController(area);
    // Read later by the button title, the sort alert and the summary alert: in a panel they go
    // without an Alt letter and without modality.
    sheet->panel_ = true;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // A plain child widget: no window of its own, no modality, no focus taken
    // from the grid or the menus.
    sheet->setWindowFlags(Qt::Widget);
    sheet->setAutoFillBackground(true);
    sheet->setFocusPolicy(Qt::NoFocus);
    sheet->layout()->setContentsMargins(8, 6, 8, 6);
    sheet->layout()->setSpacing(4);
    if (sheet->ibProgressTextField_)
        sheet->ibProgressTextField_->setMinimumHeight(0);
    // Without a layout on `area` the panel is still shown as its child, but nothing places or
    // sizes it there.
    if (area->layout())
        area->layout()->addWidget(sheet);
    sheet->show();
    return sheet;
}

void CopyToMainFolderViewController::followUnattendedTransfer(SourceFolderCoordinator& coordinator,
                                                              const QString& folder)
{
    // A follower only: the requests of the notification center are for the
    // sheets that run what they show.
    removeObservers();
    setProgressString(QStringLiteral("Processing Files at:\n[") + folder + QStringLiteral("]"));
    using C = SourceFolderCoordinator;
    // The comparison is by exact text, so `folder` must be spelled as the coordinator spells it:
    // "/photos/in" and "/photos/in/" count as two folders and the panel would stay silent.
    const auto mine = [folder](const QString& of) { return of == folder; };
    // `this` as the context object ends the connection when the panel is destroyed and has the
    // slot run in the panel's thread, which is why setFProgressString() and its main thread
    // assertion can be used directly.
    connect(&coordinator, &C::transferText, this, [this, mine](const QString& of, const QString& text) {
        if (mine(of))
            setFProgressString(text);
    });
    connect(&coordinator, &C::transferCleared, this, [this, mine](const QString& of) {
        if (mine(of))
            clearItemAndHideBar();
    });
    connect(&coordinator, &C::transferPhotos, this, [this, mine](const QString& of, qint64 done, qint64 total) {
        if (mine(of))
            showMoveProgress(done, total);
    });
    connect(&coordinator, &C::transferSummary, this,
            [this, mine](const QString& of, const QString& title, const QString& text, bool failed) {
                if (!mine(of))
                    return;
                // Set before the alert is put up, so that a transferFinished signal coming right
                // behind it does not close the panel under its own summary. It is not reset here,
                // so a panel is good for following one transfer.
                followedSummary_ = true;
                showSummaryAlert(title, text, failed);
            });
    connect(&coordinator, &C::transferSortFailed, this, [this, mine](const QString& of) {
        // A temporary screen is enough: showSortFailure() copies the sheet pointer into the queued
        // step and needs nothing else of the object.
        if (mine(of))
            SheetScreen(QPointer<CopyToMainFolderViewController>(this)).showSortFailure();
    });
    connect(&coordinator, &C::transferFinished, this, [this, mine](const QString& of) {
        // A summary closes the panel itself once it has been read (or,
        // after a failure, hands itself to the window).
        if (mine(of) && !followedSummary_)
            dismissViewController(this);
    });
}

CopyToMainFolderViewController::CopyToMainFolderViewController(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CopyToMainFolderViewController"));
    setWindowTitle(tr("Transfer"));
    setMinimumWidth(520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* progress = new QLabel(this);
    progress->setObjectName(QStringLiteral("progressText"));
    progress->setWordWrap(true);
    progress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps room for three lines, so the sheet does not change height when a heading and a folder
    // path replace a short text. presentAsPanel() takes this minimum away again.
    progress->setMinimumHeight(progress->fontMetrics().lineSpacing() * 3);
    progress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ibProgressTextField_ = progress;

    auto* item = new QLabel(this);
    item->setObjectName(QStringLiteral("progressItemText"));
    // File paths are shown here; as plain text, a name holding "<b>" appears as written and is not
    // read as markup.
    item->setTextFormat(Qt::PlainText);
    item->setMinimumWidth(480);
    itemLabel_ = item;

    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("progressSpinner"));
    spinner->setTextVisible(false);
    spinner->setMaximumHeight(8);
    // A range of 0 to 1 is the idle look. startProgressindicator() switches to 0 to 0, which Qt
    // draws as a busy bar.
    spinner->setRange(0, 1);
    ibProgressIndicator_ = spinner;

    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("progressBar"));
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->setVisible(false);
    ibProgressIndicatorBar_ = bar;

    auto* button = new QPushButton(cCloseString, this);
    button->setObjectName(QStringLiteral("button1"));
    // Buttons in a QDialog are auto-default, so Return would press this one and close the sheet or
    // abort the run.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, button] { doButton1(button); });
    ibButton1_ = button;

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(button);

    column->addWidget(progress);
    column->addWidget(item);
    column->addWidget(spinner);
    column->addWidget(bar);
    column->addLayout(buttons);

    // Has to come last: it uses the widgets created above, and from here on requests can reach the
    // sheet.
    viewDidLoad();
}

CopyToMainFolderViewController::~CopyToMainFolderViewController()
{
    // A sheet that was never shown gets no hide event to remove its observers, so it happens here
    // as well. After an earlier removal the observing_ flag makes this a no-op.
    removeObservers();
    logSheet(QStringLiteral("deinit"), QStringLiteral("....DEALLOC DEALLOC DEALLOC"));
}

void CopyToMainFolderViewController::viewDidLoad()
{
    logSheet(QStringLiteral("viewDidLoad()"));
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The requests arrive on the posting thread; removing the observers waits
    // for a call under way, so `this` is alive while one runs.
    center.addObserver(CommandName::mycopytomainfolder, [this](const Notification& n) { onMoveRequest(n); }, this);
    center.addObserver(CommandName::doqrtest, [this](const Notification& n) { onDecodeRequest(n); }, this);
    center.addObserver(CommandName::doqrtest3, [this](const Notification& n) { onApplyCardCodesRequest(n); }, this);
    observing_ = true;

    // The waiting state is set up here, before any request can arrive: a
    // request posted right after the segue must not be wiped out by it. The
    // screen changes still reach the screen through the main queue, ahead of
    // those of the request.
    setButton1Title(cCloseString);
    if (ibButton1_)
        ibButton1_->setEnabled(true);
    startProgressindicator();
    setProgressString(cWaitingString);
    std::lock_guard lock(state_->mutex);
    // While there is no source path, ibDoMainStuff() returns without starting a run.
    state_->fSrcPath.reset();
}

void CopyToMainFolderViewController::viewWillAppear()
{
    logSheet(QStringLiteral("viewWillAppear()"));
}

// Once hidden, the sheet takes no more requests. Showing it again does not bring them back,
// because only viewDidLoad() registers the observers.
void CopyToMainFolderViewController::viewWillDisappear()
{
    logSheet(QStringLiteral("viewWillDisappear()"));
    removeObservers();
    emit disappeared();
}

void CopyToMainFolderViewController::removeObservers()
{
    if (!observing_)
        return;
    observing_ = false;
    NotificationCenter::defaultCenter().removeObservers(this);
}

void CopyToMainFolderViewController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        viewWillAppear();
}

void CopyToMainFolderViewController::hideEvent(QHideEvent* event)
{
    // Spontaneous events come from the window system, such as minimizing. Counting those as
    // disappearing would drop the observers of a sheet that is still in use.
    if (!event->spontaneous())
        viewWillDisappear();
    QDialog::hideEvent(event);
}

// Qt comes here for Escape and also from QDialog's close event, so the title bar's close button
// and close() take the same path. If the dialog is still visible when this returns, the close
// event is ignored: the sheet stays up until a later step sets dismissing_ and closes it.
void CopyToMainFolderViewController::reject()
{
    // Closing for good, or quitting (the run stops at its next safe point
    // by itself): Escape's meaning no longer applies.
    if (dismissing_ || RunsUnderWay::stopRequested()) {
        QDialog::reject();
        return;
    }
    // Escape acts as the sheet's button: Abort during a decode run, else close.
    doButton1(ibButton1_.data());
}

void CopyToMainFolderViewController::startProgressindicator(QObject*)
{
    QPointer<CopyToMainFolderViewController> self(this);
    onMainQueue(self, [self] {
        if (self->ibProgressIndicator_)
            self->ibProgressIndicator_->setRange(0, 0); // a busy bar animates
    });
}

void CopyToMainFolderViewController::stopsProgressindicator(QObject*)
{
    QPointer<CopyToMainFolderViewController> self(this);
    onMainQueue(self, [self] {
        if (self->ibProgressIndicator_) {
            // A range with a width ends the busy animation, and value 0 leaves the bar empty.
            self->ibProgressIndicator_->setRange(0, 1);
            self->ibProgressIndicator_->setValue(0);
        }
    });
}

void CopyToMainFolderViewController::setButton1Title(const std::optional<QString>& title)
{
    logSheet(QStringLiteral("setButton1Title(_:)"),
        QStringLiteral("....thestring = '") + title.value_or(QStringLiteral("nil")) + QStringLiteral("'"));
    // Only a null title is ignored. An empty one is applied and clears the button's text.
    if (!title)
        return;
    QPointer<CopyToMainFolderViewController> self(this);
    onMainQueue(self, [self, t = *title] {
        // Over the window the sheet's button answers the Alt letter of its
        // first character; laid into the main window, whose buttons hold
        // those letters, it is reached with Tab.
        if (self->ibButton1_)
            self->ibButton1_->setText(self->panel_ || t.isEmpty() ? t : QLatin1Char('&') + t);
    });
}

// May be called from any thread; the widget is touched only in the queued step. Code already on
// the main thread can call setFProgressString() directly.
void CopyToMainFolderViewController::setProgressString(const std::optional<QString>& text)
{
    logSheet(QStringLiteral("setProgressString(_:)"),
        QStringLiteral("....thestring = '") + text.value_or(QStringLiteral("nil")) + QStringLiteral("'"));
    if (!text)
        return;
    QPointer<CopyToMainFolderViewController> self(this);
    onMainQueue(self, [self, t = *text] {
        self->setFProgressString(t);
    });
}

void CopyToMainFolderViewController::setFProgressString(const QString& text)
{
    assertMainThread("CopyToMainFolderViewController::setFProgressString");
    fProgressString_ = text;
    if (ibProgressTextField_)
        ibProgressTextField_->setText(text);
}

void CopyToMainFolderViewController::setFProgressItemString(const QString& text)
{
    fProgressItemString_ = text;
    // Cutting in the middle keeps both the start of the path and the file name readable. The cut
    // is made for the label's width at this moment and is not redone on a resize; the tooltip
    // holds the full text.
    if (itemLabel_)
        itemLabel_->setText(itemLabel_->fontMetrics().elidedText(text, Qt::ElideMiddle, itemLabel_->width()));
    if (itemLabel_)
        itemLabel_->setToolTip(text);
}

// The button's title decides what a press means: the abort title sets the abort flag, anything
// else closes. A null sender, as passed when a summary is finished, therefore means close.
void CopyToMainFolderViewController::doButton1(QObject* sender)
{
    QPointer<CopyToMainFolderViewController> self(this);
    QPointer<QObject> from(sender);
    onMainQueue(self, [self, from] {
        logSheet(QStringLiteral("doButton1(_:)"), QStringLiteral("....Start..."));
        auto* button = qobject_cast<QPushButton*>(from.data());
        if (button && QString(button->text()).remove(QLatin1Char('&')).compare(cAbortString, Qt::CaseInsensitive) == 0) {
            // This only raises the flag and leaves the sheet open. The lambda holds the shared
            // state and not the sheet, so the write is valid even if the sheet is deleted before
            // its turn comes.
            TransferQueue::shared()->async([state = self->state_] { state->fAbortProcess.store(true); });
            return;
        }
        runCloseAction(self);
    });
}

void CopyToMainFolderViewController::runCloseAction(const QPointer<CopyToMainFolderViewController>& sheet)
{
    // The outer step has no guard, so the refresh is posted even for a sheet that is already gone.
    // Only the delayed close depends on the sheet still being there.
    onMainQueue([sheet] {
        postRefresh();
        onMainQueueAfter(TransferTimings::closeDelay, sheet, [sheet] {
            sheet->dismissViewController(sheet.data());
        });
    });
}

void CopyToMainFolderViewController::dismissViewController(QWidget* controller)
{
    logSheet(QStringLiteral("dismissViewController(_:)"));
    QPointer<QWidget> target(controller);
    onMainQueue(target, [target] {
        // Several paths can ask for the same close, for example a finished summary and the button.
        // The later ones find the widget hidden and do nothing.
        if (!target->isVisible())
            return;
        // Must be set before close(), which leads to reject(). Without it reject() would treat the
        // close as a button press, queue another close and leave the sheet open, over and over.
        if (auto* sheet = qobject_cast<CopyToMainFolderViewController*>(target.data()))
            sheet->dismissing_ = true;
        target->close();
    });
}

bool CopyToMainFolderViewController::servesRequest(const Notification& notification, const QString& function)
{
    // A sheet opened for one request carries its token and takes no other:
    // a request meant for another sheet is that sheet's to run.
    const QString mine = property(sheetTokenProperty).toString();
    // A sheet with token "A" refuses a request with token "B" and also one with no token. A sheet
    // without a token accepts either. This test comes before takeRun(), so a request for another
    // sheet does not use up this one's run.
    if (!mine.isEmpty() && transferRequestOf(notification).sheetToken.value_or(QString()) != mine) {
        logSheet(function, QStringLiteral("....a request for another sheet - not this one's"));
        return false;
    }
    return takeRun(*state_, function);
}

// ---- Move run ---------------------------------------------------------------

void CopyToMainFolderViewController::onMoveRequest(const Notification& notification)
{
    // Observers are called on the posting thread. The whole method is run again on the main queue
    // with a copy of the notification, so everything below may touch the sheet.
    if (!isMainThread()) {
        QPointer<CopyToMainFolderViewController> self(this);
        onMainQueue(self, [self, notification] {
            self->onMoveRequest(notification);
        });
        return;
    }
    logSheet(QStringLiteral("doNotification1(_:)"), QStringLiteral("....Start..."));
    const TransferRequest request = transferRequestOf(notification);
    const auto& command = request.command;
    const auto& src = request.srcPath;
    const auto& dest = request.destPath;
    // Tested before servesRequest(), so an incomplete request leaves the sheet free for a proper
    // one. Only missing entries are caught here; empty strings pass.
    if (!command || !src || !dest) {
        logSheet(QStringLiteral("doNotification1(_:)"), QStringLiteral("....request without command, srcpath or destpath - nothing to do"));
        return;
    }
    LogLine::write(QStringLiteral("command = ") + *command);
    LogLine::write(QStringLiteral("srcpath = ") + *src);
    LogLine::write(QStringLiteral("destpath = ") + *dest);
    if (!servesRequest(notification, QStringLiteral("doNotification1(_:)")))
        return;
    {
        // Both paths are stored before ibDoMainStuff() is called, because it takes them from the
        // shared state and not as arguments.
        std::lock_guard lock(state_->mutex);
        state_->fSrcPath = *src;
        state_->fDestPath = *dest;
    }
    setProgressString(QStringLiteral("Processing Files at:\n[") + *src + QStringLiteral("]"));
    ibDoMainStuff();
}

void CopyToMainFolderViewController::ibDoMainStuff()
{
    logSheet(QStringLiteral("ibDoMainStuff()"));
    const std::optional<QString> src = state_->srcPath();
    if (!src)
        return;
    MoveRun::start(*src, state_->destPath(), std::make_shared<SheetScreen>(QPointer<CopyToMainFolderViewController>(this)),
                   ViewController::getWorkingQueue());
}

void CopyToMainFolderViewController::showSummaryAlert(const QString& title, const QString& text, bool failed)
{
    // In the panel a failure's summary belongs to the window, not to the
    // panel: the panel gives way at once, so the unattended runs after this
    // one go on while the summary waits for the operator.
    const bool outlivesPanel = panel_ && failed && window() != this;
    if (outlivesPanel) {
        // The same failure again (a missing drive fails every pass alike)
        // is not stacked on the one still showing.
        for (const QMessageBox* shown : window()->findChildren<QMessageBox*>(QStringLiteral("transferSummary"),
                                                                              Qt::FindDirectChildrenOnly)) {
            // Same title, same text and still visible makes it the same failure. One the operator
            // has closed does not count, so the next occurrence is shown again.
            if (shown->isVisible() && shown->text() == title && shown->informativeText() == text) {
                logSheet(QStringLiteral("showSummaryAlert(_:_:)"), QStringLiteral("....the same summary already shows"));
                doButton1(nullptr);
                return;
            }
        }
    }
    // The parent decides how long the alert lives. As a child of the panel it would be deleted
    // along with it, so a failure that must outlast the panel is given to the window.
    auto* alert = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, title, title,
                                  QMessageBox::Ok, outlivesPanel ? window() : static_cast<QWidget*>(this));
    alert->setObjectName(QStringLiteral("transferSummary"));
    alert->setInformativeText(text);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (panel_) {
        // The window stays usable while the summary shows.
        alert->setWindowModality(Qt::NonModal);
        // A success summary in the panel does not take the focus from the operator's work; a
        // failure may.
        alert->setAttribute(Qt::WA_ShowWithoutActivating, !failed);
    } else {
        alert->setWindowModality(Qt::WindowModal);
    }
    summaryAlert_ = alert;
    // A failure stays on screen until the operator has seen it.
    if (!failed) {
        const double delay = UserDefaults::standard().storedBoolForKey(PrefKey::prefEnableHotFolderMode)
                                 ? TransferTimings::summaryAutoCloseHotFolder
                                 : TransferTimings::summaryAutoClose;
        // The alert is the timer's context, so closing it by hand also cancels the timer. The
        // delay is in seconds: 2.5 becomes 2500 ms. done() emits finished, so an automatic close
        // continues exactly like a click on OK.
        QTimer::singleShot(static_cast<int>(delay * 1000), alert, [alert] { alert->done(1); });
    }
    QPointer<CopyToMainFolderViewController> self(this);
    // Here the sheet waits for the alert and closes once it is finished. An alert that outlives
    // the panel gets no such link, as the panel closes at the end of this method.
    if (!outlivesPanel) {
        connect(alert, &QMessageBox::finished, this, [self] {
            if (self)
                self->doButton1(nullptr);
        });
    }
    logSheet(QStringLiteral("showSummaryAlert(_:_:)"), QStringLiteral("....Showing ALERT Sheet beingSheetModal......"));
    // open() would make it window-modal; the panel's summary blocks nothing.
    if (panel_)
        alert->show();
    else
        alert->open();
    if (outlivesPanel)
        doButton1(nullptr);
}

void CopyToMainFolderViewController::clearItemAndHideBar()
{
    assertMainThread("CopyToMainFolderViewController::clearItemAndHideBar");
    setFProgressItemString(QString());
    if (ibProgressIndicatorBar_)
        ibProgressIndicatorBar_->setVisible(false);
}

// ---- Decode runs --------------------------------------------------------------

void CopyToMainFolderViewController::decodeSetUp(const QStringList& urls)
{
    if (ibButton1_)
        ibButton1_->setText(cAbortString);
    setFProgressItemString(QString());
    if (ibProgressIndicatorBar_)
        ibProgressIndicatorBar_->setVisible(true);
    fItemsProcessed_ = 0;
    fMaxItemsToProcess_ = 0;
    fProcessing_ = true;
    setProgressString(QStringLiteral("Testing Testing Auto QRCode Detection..."));
    if (ibProgressIndicatorBar_) {
        // At least 1, because a range of 0 to 0 would turn the bar into a busy animation. An empty
        // list thus gives a range of 0 to 1 and an empty bar.
        ibProgressIndicatorBar_->setRange(0, static_cast<int>(std::max<qsizetype>(urls.size(), 1)));
        ibProgressIndicatorBar_->setValue(0);
    }
}

void CopyToMainFolderViewController::onDecodeRequest(const Notification& notification)
{
    const QString fn = QStringLiteral("doNotification2(_:)");
    logSheet(fn);
    // Left before servesRequest(), so the sheet's one run is not used up.
    if (!UserDefaults::standard().boolForKey(PrefKey::prefCanSupportVisionFramework)) {
        logSheet(fn, QStringLiteral("....Vision.framework NOT supported..."));
        return;
    }
    const QStringList urls = photoList(notification);
    QPointer<CopyToMainFolderViewController> self(this);
    // The photos are read from the notification on the posting thread, and the rest waits for the
    // main queue. The sheet is set up before the run starts, so the first progress report finds
    // the bar already reset and in range.
    onMainQueue(self, [self, urls, fn, notification] {
        if (!self->servesRequest(notification, fn))
            return;
        self->decodeSetUp(urls);
        self->doAutoDecodeQRAction(urls);
        logSheet(fn, QStringLiteral(".... DONE"));
    });
}

void CopyToMainFolderViewController::doAutoDecodeQRAction(const QStringList& urls)
{
    const QString fn = QStringLiteral("doAutoDecodeQRAction(urls:)");
    logSheet(fn, QStringLiteral(".... with urls = [") + urls.join(QStringLiteral(", ")) + QStringLiteral("]..."));
    // The run shares the sheet's Abort flag, and holds it beyond the sheet.
    const std::shared_ptr<std::atomic<bool>> abort(state_, &state_->fAbortProcess);
    DecodeRun::start(urls, abort, std::make_shared<SheetScreen>(QPointer<CopyToMainFolderViewController>(this)));
}

void CopyToMainFolderViewController::onApplyCardCodesRequest(const Notification& notification)
{
    const QString fn = QStringLiteral("doNotification3(_:)");
    logSheet(fn);
    const QStringList urls = photoList(notification);
    QPointer<CopyToMainFolderViewController> self(this);
    onMainQueue(self, [self, urls, fn, notification] {
        if (!self->servesRequest(notification, fn))
            return;
        self->decodeSetUp(urls);
        DecodeRun::startApplyingCardCodes(urls, std::make_shared<SheetScreen>(self));
        logSheet(fn, QStringLiteral(".... DONE"));
    });
}

void CopyToMainFolderViewController::decodeItemStarted(const QString& path)
{
    assertMainThread("CopyToMainFolderViewController::decodeItemStarted");
    setFProgressItemString(QStringLiteral("Decoding Item: ") + path);
}

void CopyToMainFolderViewController::decodeItemHandled()
{
    assertMainThread("CopyToMainFolderViewController::decodeItemHandled");
    fItemsProcessed_ += 1;
    ++handledCount_;
    // QProgressBar ignores a value outside its range, so the count is held at the maximum: with 5
    // photos, a sixth report leaves the bar at 5. The bar follows handledCount_ because
    // cardCodeProgress() overwrites fItemsProcessed_ with a position.
    if (ibProgressIndicatorBar_)
        ibProgressIndicatorBar_->setValue(static_cast<int>(std::min<qint64>(handledCount_, ibProgressIndicatorBar_->maximum())));
}

void CopyToMainFolderViewController::cardCodeProgress(const QString& text, qsizetype count, qsizetype total,
                                                      qsizetype handledSoFar)
{
    assertMainThread("CopyToMainFolderViewController::cardCodeProgress");
    fItemsProcessed_ = count;
    // The card-code run reports positions without a total (and from 1 again
    // in each camera group); the bar counts the photos handled instead.
    const qsizetype value = total > 0 ? count : handledSoFar;
    if (ibProgressIndicatorBar_)
        ibProgressIndicatorBar_->setValue(static_cast<int>(std::min<qsizetype>(value, ibProgressIndicatorBar_->maximum())));
    // A null text is shown as <nothing>, an empty one as a pair of empty brackets, so the two can
    // be told apart.
    setFProgressItemString(QStringLiteral("progressXXX = [") + (text.isNull() ? QStringLiteral("<nothing>") : text)
                           + QStringLiteral("]"));
}

void CopyToMainFolderViewController::decodeRunEnded()
{
    assertMainThread("CopyToMainFolderViewController::decodeRunEnded");
    fProcessing_ = false;
    // Closes at once, without the browser refresh and the delay that runCloseAction() adds.
    dismissViewController(this);
}

void CopyToMainFolderViewController::showMoveProgress(qsizetype done, qsizetype total)
{
    assertMainThread("CopyToMainFolderViewController::showMoveProgress");
    if (!ibProgressIndicatorBar_)
        return;
    // The range is set first, since the new value is judged against it. A total of 0 gives a range
    // of 0 to 1 with value 0, and 7 done of 5 shows as 5. The bar starts hidden and the first
    // report brings it up.
    ibProgressIndicatorBar_->setRange(0, static_cast<int>(std::max<qsizetype>(total, 1)));
    ibProgressIndicatorBar_->setValue(static_cast<int>(std::min(done, total)));
    ibProgressIndicatorBar_->setVisible(true);
}
