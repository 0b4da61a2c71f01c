#pragma once
// The transfer sheet: a small window-modal sheet over the main window with a
// progress text, a per-photo text, a spinner, a progress bar and one button
// ("close", or "Abort Process" while a decode run is under way). The browser
// presents it and then posts one request: "mycopytomainfolder" starts a move
// run, "doqrtest" a decode run that reads every photo's barcode, "doqrtest3"
// a run that gives card codes (read from card photos' names) to the photos
// that follow them. A new sheet is made for every presentation and serves one
// run.
//
// The runs are MoveRun and DecodeRun: they claim and lock the folders,
// register with Quit, list and rename the photos and ask the browser to
// refresh. The sheet starts them and shows what they report through its
// screen. Work queued for a run holds the run's state, not the sheet: the
// sheet may close (its button) while a move run goes on; every change on
// screen checks on the main queue that the sheet is still there.
#include "core/ViewControllerExt.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

struct Notification;

class SourceFolderCoordinator;

class CopyToMainFolderViewController : public QDialog, public ViewControllerExt {
    Q_OBJECT

public:
    static inline const QString cAbortString = QStringLiteral("Abort Process");
    static inline const QString cCloseString = QStringLiteral("close");
    static inline const QString cWaitingString = QStringLiteral("Will start shortly.. Click close to close...");

    // What the runs share with the sheet; it outlives the sheet while a run needs it.
    struct RunState {
        mutable std::mutex mutex;
        std::optional<QString> fSrcPath;  // source folder of a move run
        std::optional<QString> fDestPath; // daily destination folder of a move run
        std::atomic<bool> fAbortProcess{false}; // once set, never cleared
        std::atomic<bool> runTaken{false};      // a sheet serves one run

        std::optional<QString> srcPath() const;
        std::optional<QString> destPath() const;
    };

    // The segue: makes the sheet over `parentWindow`, observing its three
    // requests before it returns, and shows it window-modal. Main thread.
    static CopyToMainFolderViewController* present(QWidget* parentWindow);
    // The unattended form: the same sheet as a panel laid into `area` (a
    // widget with a box layout inside the main window), blocking nothing.
    // Its summary shows without blocking the window either.
    static CopyToMainFolderViewController* presentAsPanel(QWidget* area);
    // Whether this sheet shows as a panel in the window.
    bool isPanel() const { return panel_; }
    // The panel shows the coordinator's transfer of `folder` (it starts no
    // run and takes no request): its texts, its progress, its summary; it
    // closes once the transfer has ended and nothing is left to read.
    void followUnattendedTransfer(SourceFolderCoordinator& coordinator, const QString& folder);

    explicit CopyToMainFolderViewController(QWidget* parent = nullptr);
    ~CopyToMainFolderViewController() override;

    // Screen operations; any thread. Each posts its change to the main queue.
    void startProgressindicator(QObject* sender = nullptr);
    void stopsProgressindicator(QObject* sender = nullptr);
    void setButton1Title(const std::optional<QString>& title);
    void setProgressString(const std::optional<QString>& text);
    // The button: Abort (a push button titled "Abort Process", any letter case)
    // or the close path (anything else, or no sender).
    void doButton1(QObject* sender = nullptr);
    // Closes `controller` (the sheet itself) on the main queue unless it has
    // already gone.
    void dismissViewController(QWidget* controller);

    // The move run.
    void onMoveRequest(const Notification& notification);
    void ibDoMainStuff();
    // The decode runs.
    void onDecodeRequest(const Notification& notification);
    void doAutoDecodeQRAction(const QStringList& urls);
    void onApplyCardCodesRequest(const Notification& notification);

    // The close path, usable when the sheet may already be gone: asks the
    // browser to refresh, then closes the sheet if it is still there. Any thread.
    static void runCloseAction(const QPointer<CopyToMainFolderViewController>& sheet);

    // Observable state, read on the main thread.
    QString fProgressString() const { return fProgressString_; }
    QString fProgressItemString() const { return fProgressItemString_; }
    bool fProcessing() const { return fProcessing_; }
    qint64 fItemsProcessed() const { return fItemsProcessed_; }
    qint64 fMaxItemsToProcess() const { return fMaxItemsToProcess_; }
    bool fAbortProcess() const { return state_->fAbortProcess.load(); }
    std::optional<QString> fSrcPath() const { return state_->srcPath(); }
    std::optional<QString> fDestPath() const { return state_->destPath(); }
    const std::shared_ptr<RunState>& runState() const { return state_; }

    QPushButton* ibButton1() const { return ibButton1_; }
    QProgressBar* ibProgressIndicator() const { return ibProgressIndicator_; }
    QProgressBar* ibProgressIndicatorBar() const { return ibProgressIndicatorBar_; }
    // The summary alert of a move run while it shows.
    QMessageBox* summaryAlert() const { return summaryAlert_; }

    // Main thread: the summary of a move run as an alert on the sheet; its
    // closing runs the close path. A summary of a run that went well carries
    // the information icon and closes by itself after a few seconds; one that
    // reports a failure carries the warning icon and stays until OK.
    void showSummaryAlert(const QString& title, const QString& text, bool failed = false);
    // Main thread: the per-photo text emptied and the progress bar hidden.
    void clearItemAndHideBar();
    // Main thread: the steps of a decode run on screen.
    void decodeItemStarted(const QString& path);
    void decodeItemHandled();
    void cardCodeProgress(const QString& text, qsizetype count, qsizetype total, qsizetype handledSoFar);
    void decodeRunEnded();
    // Main thread: `done` of `total` photos of a move run's pass handled.
    void showMoveProgress(qsizetype done, qsizetype total);

signals:
    // After the sheet has removed its observers on the way out.
    void disappeared();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;

private:
    void viewDidLoad();
    void viewWillAppear();
    void viewWillDisappear();
    void setFProgressString(const QString& text);
    void setFProgressItemString(const QString& text);
    // The common first step of both decode runs (main thread).
    void decodeSetUp(const QStringList& urls);
    void removeObservers();
    // Main thread: whether this sheet takes `notification` as its one run.
    bool servesRequest(const Notification& notification, const QString& function);

    std::shared_ptr<RunState> state_ = std::make_shared<RunState>();
    QString fProgressString_;
    QString fProgressItemString_;
    qint64 fMaxItemsToProcess_ = 0;
    qint64 fItemsProcessed_ = 0;
    qint64 handledCount_ = 0; // photos a decode run has finished with
    bool fProcessing_ = false;
    bool observing_ = false;
    bool dismissing_ = false; // closing for good: Escape's meaning no longer applies
    bool panel_ = false;
    bool followedSummary_ = false; // a followed transfer showed its summary      // laid into the window rather than over it

    QPointer<QPushButton> ibButton1_;
    QPointer<QLabel> ibProgressTextField_;
    QPointer<QLabel> itemLabel_;
    QPointer<QProgressBar> ibProgressIndicator_;
    QPointer<QProgressBar> ibProgressIndicatorBar_;
    QPointer<QMessageBox> summaryAlert_;
};
