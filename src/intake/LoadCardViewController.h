#pragma once
// The Load Card sheet: waits for a camera card, recognises it by its folder
// names ("prefCameraCardFolderNames") when it is mounted or when it was
// already mounted as the sheet opened, lets the operator pick a folder by
// hand, and runs the card copy (CardCopyEngine), which closes the sheet.
#include "intake/CardCopyEngine.h"
#include "platform/NotificationCenter.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;

class LoadCardViewController : public QDialog {
    Q_OBJECT

public:
    static inline const QString cClassName = QStringLiteral("LoadCardViewController");

    explicit LoadCardViewController(QWidget* parent = nullptr);
    ~LoadCardViewController() override;

    // Makes the sheet over `parent`, window-modal, deleted when it closes, and shows it.
    static LoadCardViewController* present(QWidget* parent);

    // Stored state.
    QPointer<QFileDialog> fOpenPanel;
    QPointer<QPushButton> ibAssignUnknownNSButon;
    QPointer<QProgressBar> ibProgressIndicator;
    QString fStatusString = QStringLiteral("Please Insert CARD...");

    // Actions.
    void doSelectUnassigedFolder();
    void doManualSelectFolder();

    void addobserversForCard();
    void removeobserversForCard();
    // String entries "volumepath", "description", "type", "isRemovable",
    // "isWritable", "isUnmountable" (the last three "true" or "false").
    QVariantMap getFileSystemInfoForPath(const QString& path) const;
    // The opening check for one entry of the media roots (a volume path).
    bool isCameraCardVolume(const QString& volumePath) const;
    // Offers the first card already mounted; true when one was offered.
    bool checkExistingVolumes();
    // A mount notice; the mount check runs on a global queue.
    void volumeDidMount(const Notification& notification);
    void volumeDidUnMount(const Notification& notification);

    // Starts an import of `folder` on a global queue; `cardToEject` is the
    // recognised card's mount point. False (nothing started) while an import
    // of this sheet runs.
    bool processNewCard(const QString& folder, const std::optional<QString>& cardToEject = std::nullopt);

    // Life cycle (called from construction, the first show and the close).
    void viewDidLoad();
    void viewWillAppear();
    void viewWillDisappear();

    // The status text: shown at once, mirrored into "prefStatusString".
    void setStatusString(const QString& text);
    bool isObservingCards() const { return mountToken_ != 0; }
    bool isImporting() const { return importing_; }
    QString progressText() const;
    QPushButton* manualSelectButton() const { return manualButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // The folder that the unassigned-folder action imports: the destination's
    // "UNASSIGNED_PHOTOS" folder with today's daily folder (when there is one).
    static std::optional<QString> unassignedFolderToImport();

    // Shows what an import run reports: a failure as a critical alert, notes
    // as a warning, each with one "OK" button. Needs no sheet, so a run whose
    // sheet closed meanwhile is still heard.
    static void showImportReport(const CardImportReport& report);
    // The source folder an import fills: the validated source folder setting.
    static std::optional<QString> sourceFolderToFill();

signals:
    void importFinished(bool dismissed);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Shared with work items that may outlive the sheet.
    struct State {
        std::atomic<bool> importStarted{false};
    };

    void buildInterface();
    void mountCheck(const Notification& notification);
    void showCardAlert(const QString& message, const QString& volumePath, bool existingCard);
    void runImport(const QString& folder, const std::optional<QString>& cardToEject);
    CardCopyEngine::Delegate makeDelegate();
    void showProgress(const CardCopyProgress& progress);
    void importStopped(const QString& reason);
    void setImporting(bool on);
    // Writes the status text into "prefStatusString", off the main thread, in order.
    static void mirrorStatus(const QString& text);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    NotificationCenter::Token mountToken_ = 0;
    NotificationCenter::Token unmountToken_ = 0;
    bool appeared_ = false;
    bool disappeared_ = false;
    bool importing_ = false;
    bool mirrorPending_ = false;
    QLabel* statusLabel_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* manualButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    quint64 statusObserver_ = 0;
};
