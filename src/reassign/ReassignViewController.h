#pragma once
// The reassign sheet: the operator gives a code to the selected photos of one
// section of the browser, typing or scanning it while stepping through the
// photos one at a time, and renames them with it (or marks them unknown). In
// automatic reassign mode each shown photo is decoded and renamed with its own
// code as a card photo, and the browser then applies the card codes.
//
// The sheet shows its state through preference keys: the code field shows
// "prefReassignedBarcodeString", the photo view the file under
// "prefReassignImageViewPath", the labels "prefReassignPromptString" and
// "prefReassignPromptString2", the set-as-unknown button its title from
// "prefReassignAsUnknownButtonTitle". The sheet observes "myReassignId" from
// the moment it is made; the browser posts its photos right after the segue.
#include "core/PhotosInUse.h"
#include "core/ViewControllerExt.h"
#include "platform/DispatchQueue.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ReassignImageView;
struct Notification;

// The sheet's content view: it can take the keyboard focus (so the sheet
// always has a place for keys while the code field is away during a step) and
// passes every key on.
class MyOrvoNSview : public QWidget {
    Q_OBJECT

public:
    explicit MyOrvoNSview(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ReassignViewController : public QDialog, public ViewControllerExt {
    Q_OBJECT
    Q_PROPERTY(int curindex READ curindex WRITE setCurindex NOTIFY curindexChanged)
    Q_PROPERTY(QString curindexString READ curindexString WRITE setCurindexString NOTIFY curindexStringChanged)
    Q_PROPERTY(bool fShowAutoDecodeQRStatus READ fShowAutoDecodeQRStatus WRITE setFShowAutoDecodeQRStatus NOTIFY
                   fShowAutoDecodeQRStatusChanged)

public:
    static inline const QString cClassName = QStringLiteral("ReassignViewController");

    // Makes the sheet (its view loaded: the opening request is observed from
    // here on). `parent` is the window the sheet belongs to.
    explicit ReassignViewController(QWidget* parent = nullptr);
    ~ReassignViewController() override;

    // The sheet's serial queues, made on first use (any thread), never replaced.
    static DispatchQueuePtr getWorkingQueue(); // "com.vandrel.orvo.pebblewax.workingQueue": the step's pause, renames
    static DispatchQueuePtr getSoundQueue();   // "com.vandrel.orvo.pebblewax.workingQueue2": beeps and sounds
    static DispatchQueuePtr getDecoderQueue(); // "com.vandrel.orvo.pebblewax.workingQueue3": shared with the transfer

    // ---- observable state ----
    int curindex() const { return curindex_; }
    void setCurindex(int value);
    QString curindexString() const { return curindexString_; }
    void setCurindexString(const QString& value);
    bool fShowAutoDecodeQRStatus() const { return fShowAutoDecodeQRStatus_; }
    void setFShowAutoDecodeQRStatus(bool value);

    // ---- outlets ----
    QPointer<QPushButton> ibAssignUnknownNSButon;
    QPointer<QLineEdit> ibNSTextField;
    QPointer<ReassignImageView> ibNSImageView;

    // ---- stored state (main thread) ----
    QStringList urlstochange;                                 // photo paths, in the order received
    std::optional<QStringList> sortedurlstochange;            // the same, in display order
    std::optional<QHash<QString, QString>> sortedurlsWithBarcodes; // photo path -> code recorded for it
    std::optional<QHash<QString, QString>> lookuptranslatedurls;   // old path -> new path of the last automatic rename
    bool isInsideAction = false;
    std::optional<QStringList> fullUrlList; // the browser's whole list, in its order

    // ---- life of the sheet ----
    void viewDidLoad();
    void viewWillAppear();
    void viewWillDisappear();
    // The end of a live resize of `window` (null: no object; a non-window
    // object; another window: logged, nothing saved).
    void windowDidEndLiveResize(QObject* window);
    void windowDidResize(QObject* window);
    // The opening request "myReassignId".
    void onOpenRequest(const Notification& notification);
    void setUrlsToChange(const std::optional<QStringList>& urls);
    void doCancel(QObject* sender = nullptr);

    // ---- code entry and stepping ----
    bool updateBarcodeArray();
    void setupBarcodeArray();
    void doGoToBeginning(QObject* sender = nullptr);
    void doGoToEnd(QObject* sender = nullptr);
    void doRightButton(QObject* sender = nullptr);
    void doLeftButton(QObject* sender = nullptr);
    void doLeftButtonAction(QObject* sender = nullptr);
    void doRightButtonAction(QObject* sender = nullptr);
    void doBeginningButtonAction(QObject* sender = nullptr);
    void doEndButtonAction(QObject* sender = nullptr);
    bool doValidateTextField(QLineEdit* field);
    void doTextFieldActionNew3(QLineEdit* field, const QString& direction);
    void doTextFieldAction(QObject* sender = nullptr);
    void clearPendingFieldAction(QObject* sender = nullptr);
    void doClearButton(QObject* sender = nullptr);

    // ---- renaming and automatic decode ----
    void doSetAsUnknownButton(QObject* sender = nullptr);
    void doReassignBarcodeArrayOnly();
    void renameWithEnteredCode(QObject* sender = nullptr);
    void doReassign(QObject* sender = nullptr);
    void playErrorSound();
    // Reads the code of the photo at `path` in automatic reassign mode; returns at once.
    void tryToDoAutoDecodeQRCodes(const std::optional<QString>& path);

    // ---- helpers (pure) ----
    // The code in a field's text: trimmed, line ends unified, the first line.
    static QString cleanedEntry(const QString& text);
    // The photos in display order: by the text of their file URLs.
    static QStringList displayOrder(const QStringList& paths);
    // "{{x, y}, {w, h}}" and back; none for a text that is no usable rectangle.
    static QString frameText(const QRect& frame);
    static std::optional<QRect> rectFromFrameText(const QString& text);
    // The manual rename's new path for a photo given `code`; none when the
    // photo already carries the code.
    std::optional<QString> manualRenameTarget(const QString& path, const QString& code) const;
    // The automatic rename's new path: code "_" camera name "-qrcode".
    QString cardRenameTarget(const QString& path, const QString& code) const;

    // The error sound: "Sosumi", heard three times in a row. Its state lives
    // on the sound queue and outlives the sheet (the sound goes on after a close).
    struct ErrorSound {
        int generation = 0; // a new error sound restarts the count
        int loopCount = 0;  // finished plays of the current one
    };

    // The code field's action: whether Return in it starts a step.
    bool codeFieldHasAction() const { return fieldAction_ != FieldAction::none; }

signals:
    void curindexChanged(int value);
    void curindexStringChanged(const QString& value);
    void fShowAutoDecodeQRStatusChanged(bool value);
    // A step pipeline has given the code field back.
    void stepFinished();
    // A rename has run and the sheet closes.
    void renamed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    // The code field's action: none, or the Return handler.
    enum class FieldAction { none, doTextFieldAction };

    void buildInterface();
    void buildPhotoArea(QVBoxLayout* layout);
    void buildStepRow(QVBoxLayout* layout);
    void buildCodeRow(QVBoxLayout* layout);
    void buildButtonRow(QVBoxLayout* layout);
    void connectStateDisplays();
    void bindToPreferences();
    void applyPreference(const QString& key, const QVariant& value);
    void updateUnknownButtonVisibility();
    void choosePrompt();
    void startStep(const QString& direction, const QString& fn);
    void stepInDirection(const QString& direction, bool reverse);
    void finishStep(FieldAction action);
    void showPhotoAt(int index, bool keysNow);
    void storeShownPhoto(int index);
    void dismissSheet();
    void saveFrameNow();
    void runManualRename();
    void runAutomaticRename();
    std::vector<std::pair<QString, QString>> cardPhotoMoves() const;
    void applyDecodedCode(const QString& path, const QString& code, const QString& codeAtRequest);
    QString currentCode() const;
    QString shownPhotoPath() const;

    int curindex_ = 0;
    QString curindexString_;
    bool fShowAutoDecodeQRStatus_ = true;

    FieldAction fieldAction_ = FieldAction::none;
    std::uint64_t requestObserver_ = 0;
    std::vector<std::uint64_t> preferenceObservers_;
    bool observing_ = false;
    bool disappeared_ = false;
    bool appeared_ = false;
    bool renaming_ = false;
    bool reassignPending_ = false; // automatic rename waiting for the decoder
    std::optional<QString> leavingPhoto_; // the photo a Beginning or End mover is leaving
    PhotosInUse::Hold photosHold_;        // the sheet's photos, left alone by other runs
    PhotosInUse::Hold codesHold_;         // their codes: photos arriving under them wait for the new one
    QTimer liveResizeTimer_;

    QPointer<MyOrvoNSview> contentView_;
    QPointer<QLabel> promptLabel_;
    QPointer<QLabel> promptLabel2_;
    QPointer<QLabel> indexLabel_;
    QPointer<QLabel> autoDecodeLabel_;

    std::shared_ptr<ErrorSound> errorSound_;
};
