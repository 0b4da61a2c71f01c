// The reassign sheet and its life: making the window, binding it to its
// preference keys, opening it for a request, and closing or dismissing it.
// Code entry and stepping are in ReassignViewControllerEntry.cpp; renaming
// and the automatic decode in ReassignViewControllerRenaming.cpp.
#include "reassign/ReassignViewController.h"

#include "core/PreferencesViewControllerServices.h"
#include "chain/DecoderQueue.h"
#include "core/CommandNotifications.h"
#include "core/WindowRequests.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/OperatorFixes.h"
#include "core/PhotosInUse.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reassign/ReassignImageView.h"
#include "reassign/ReassignSession.h"
#include "reassign/ReassignTimings.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString& cls()
{
    return ReassignViewController::cClassName;
}

void logEntry(const QString& function, const QString& text = QStringLiteral("...."))
{
    LogLine::writeFor(cls(), function, text);
}

bool isAutoReassignMode()
{
    return PreferencesViewControllerServices::isAutoReassignMode();
}

// A list of photo paths from a dictionary value: a list of path or file-URL
// texts. None for anything else.
std::optional<QStringList> pathListFrom(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    QStringList out;
    if (value.typeId() == QMetaType::QStringList) {
        for (const QString& s : value.toStringList())
            out.append(FileNameGrammar::pathFromPathOrUrl(s));
        return out;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& v : value.toList()) {
            if (v.typeId() == QMetaType::QUrl && v.toUrl().isLocalFile())
                out.append(v.toUrl().toLocalFile());
            else if (v.typeId() == QMetaType::QString)
                out.append(FileNameGrammar::pathFromPathOrUrl(v.toString()));
            else
                return std::nullopt;
        }
        return out;
    }
    return std::nullopt;
}

QString joinedForLog(const QStringList& list)
{
    return QStringLiteral("(\n    ") + list.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
}

QKeySequence setAsUnknownKey() { return QKeySequence(Qt::ALT | Qt::Key_U); }

// Buttons never take the keyboard focus: a scanner's Return or space must
// never press one while the code field is away during a step. They are
// pressed from the keyboard by their Alt letter instead.
QPushButton* makeSheetButton(QWidget* parent, const QString& title, const QString& name)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// ---------------------------------------------------------------------------

MyOrvoNSview::MyOrvoNSview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MyOrvoNSview"));
    setFocusPolicy(Qt::StrongFocus);
}

void MyOrvoNSview::keyPressEvent(QKeyEvent* event)
{
    LogLine::writeFor(QStringLiteral("MyOrvoNSview"), QStringLiteral("keyDown(with:)"), QStringLiteral("...."));
    QWidget::keyPressEvent(event); // passes it on to the sheet
}

// ---------------------------------------------------------------------------

DispatchQueuePtr ReassignViewController::getWorkingQueue()
{
    // Never destroyed: work queued on it may still run while the process exits.
    static const DispatchQueuePtr* queue =
        new DispatchQueuePtr(DispatchQueue::createSerial(QStringLiteral("com.vandrel.orvo.pebblewax.workingQueue")));
    return *queue;
}

DispatchQueuePtr ReassignViewController::getSoundQueue()
{
    // Never destroyed: work queued on it may still run while the process exits.
    static const DispatchQueuePtr* queue =
        new DispatchQueuePtr(DispatchQueue::createSerial(QStringLiteral("com.vandrel.orvo.pebblewax.workingQueue2")));
    return *queue;
}

DispatchQueuePtr ReassignViewController::getDecoderQueue()
{
    return DecoderQueue::shared();
}

ReassignViewController::ReassignViewController(QWidget* parent)
    : QDialog(parent), errorSound_(std::make_shared<ErrorSound>())
{
    setObjectName(QStringLiteral("ReassignViewController"));
    setWindowTitle(QStringLiteral("Reassign"));
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(true);
    buildInterface();
    liveResizeTimer_.setSingleShot(true);
    connect(&liveResizeTimer_, &QTimer::timeout, this, [this] { windowDidEndLiveResize(this); });
    viewDidLoad();
}

ReassignViewController::~ReassignViewController()
{
    if (observing_)
        NotificationCenter::defaultCenter().removeObserver(requestObserver_);
    // Before any member goes: a change of a key must not reach a half-gone sheet.
    for (const auto token : preferenceObservers_)
        UserDefaults::standard().removeObserver(token);
    // A sheet that goes without being dismissed ends its session too.
    ReassignSession::save();
    LogLine::write(QStringLiteral("deinit...."));
}

void ReassignViewController::setCurindex(int value)
{
    if (curindex_ == value)
        return;
    curindex_ = value;
    emit curindexChanged(value);
}

void ReassignViewController::setCurindexString(const QString& value)
{
    if (curindexString_ == value)
        return;
    curindexString_ = value;
    emit curindexStringChanged(value);
}

void ReassignViewController::setFShowAutoDecodeQRStatus(bool value)
{
    if (fShowAutoDecodeQRStatus_ == value)
        return;
    fShowAutoDecodeQRStatus_ = value;
    emit fShowAutoDecodeQRStatusChanged(value);
}

// ---------------------------------------------------------------------------
// The window.

void ReassignViewController::buildInterface()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    contentView_ = new MyOrvoNSview(this);
    outer->addWidget(contentView_);

    auto* layout = new QVBoxLayout(contentView_);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    buildPhotoArea(layout);
    buildStepRow(layout);
    buildCodeRow(layout);
    buildButtonRow(layout);
    connectStateDisplays();

    setMinimumSize(480, 420);
    resize(900, 720);
}

// The prompts above the photo view.
void ReassignViewController::buildPhotoArea(QVBoxLayout* layout)
{
    promptLabel_ = new QLabel(contentView_);
    promptLabel_->setObjectName(QStringLiteral("promptLabel"));
    QFont promptFont = promptLabel_->font();
    promptFont.setPointSizeF(promptFont.pointSizeF() * 1.3);
    promptFont.setBold(true);
    promptLabel_->setFont(promptFont);
    promptLabel_->setWordWrap(true);
    layout->addWidget(promptLabel_);

    promptLabel2_ = new QLabel(contentView_);
    promptLabel2_->setObjectName(QStringLiteral("promptLabel2"));
    layout->addWidget(promptLabel2_);

    ibNSImageView = new ReassignImageView(contentView_);
    layout->addWidget(ibNSImageView, 1);
}

// The step buttons around the photo's place in the section.
void ReassignViewController::buildStepRow(QVBoxLayout* layout)
{
    auto* stepRow = new QHBoxLayout;
    auto* beginning = makeSheetButton(contentView_, QStringLiteral("|◀"), QStringLiteral("beginningButton"));
    auto* left = makeSheetButton(contentView_, QStringLiteral("◀"), QStringLiteral("leftButton"));
    indexLabel_ = new QLabel(contentView_);
    indexLabel_->setObjectName(QStringLiteral("indexLabel"));
    indexLabel_->setAlignment(Qt::AlignCenter);
    indexLabel_->setMinimumWidth(140);
    auto* right = makeSheetButton(contentView_, QStringLiteral("▶"), QStringLiteral("rightButton"));
    auto* end = makeSheetButton(contentView_, QStringLiteral("▶|"), QStringLiteral("endButton"));
    // The step buttons never take the focus, so they answer Alt with the
    // arrow and Home/End keys, which leave the code field's editing keys and
    // a scanner's Return alone.
    const std::pair<QPushButton*, QKeyCombination> keys[] = {{beginning, Qt::ALT | Qt::Key_Home},
                                                             {left, Qt::ALT | Qt::Key_Left},
                                                             {right, Qt::ALT | Qt::Key_Right},
                                                             {end, Qt::ALT | Qt::Key_End}};
    for (const auto& [button, key] : keys) {
        button->setShortcut(QKeySequence(key));
        button->setToolTip(QKeySequence(key).toString(QKeySequence::NativeText));
    }
    stepRow->addStretch(1);
    stepRow->addWidget(beginning);
    stepRow->addWidget(left);
    stepRow->addWidget(indexLabel_);
    stepRow->addWidget(right);
    stepRow->addWidget(end);
    stepRow->addStretch(1);
    layout->addLayout(stepRow);
    connect(beginning, &QPushButton::clicked, this, [this] { doBeginningButtonAction(sender()); });
    connect(left, &QPushButton::clicked, this, [this] { doLeftButtonAction(sender()); });
    connect(right, &QPushButton::clicked, this, [this] { doRightButtonAction(sender()); });
    connect(end, &QPushButton::clicked, this, [this] { doEndButtonAction(sender()); });
}

// The code field, its Clear button and the automatic decode status; Return in
// the field steps on.
void ReassignViewController::buildCodeRow(QVBoxLayout* layout)
{
    auto* codeRow = new QHBoxLayout;
    auto* codeCaption = new QLabel(QStringLiteral("Code:"), contentView_);
    ibNSTextField = new QLineEdit(contentView_);
    ibNSTextField->setObjectName(QStringLiteral("codeField"));
    ibNSTextField->setPlaceholderText(QStringLiteral("type or scan, then Return"));
    QFont codeFont = ibNSTextField->font();
    codeFont.setPointSizeF(codeFont.pointSizeF() * 1.5);
    ibNSTextField->setFont(codeFont);
    QSizePolicy fieldPolicy = ibNSTextField->sizePolicy();
    fieldPolicy.setRetainSizeWhenHidden(true);
    ibNSTextField->setSizePolicy(fieldPolicy);
    auto* clear = makeSheetButton(contentView_, QStringLiteral("C&lear"), QStringLiteral("clearButton"));
    autoDecodeLabel_ = new QLabel(QStringLiteral("auto decode"), contentView_);
    autoDecodeLabel_->setObjectName(QStringLiteral("autoDecodeLabel"));
    autoDecodeLabel_->setStyleSheet(QStringLiteral("color: #2a7d2a;"));
    codeRow->addWidget(codeCaption);
    codeRow->addWidget(ibNSTextField, 1);
    codeRow->addWidget(clear);
    codeRow->addWidget(autoDecodeLabel_);
    layout->addLayout(codeRow);
    connect(clear, &QPushButton::clicked, this, [this] { doClearButton(sender()); });
    fieldAction_ = FieldAction::doTextFieldAction;
    connect(ibNSTextField, &QLineEdit::returnPressed, this, [this] {
        if (fieldAction_ == FieldAction::doTextFieldAction)
            doTextFieldAction(ibNSTextField);
    });
}

// Set as unknown, Cancel and Reassign.
void ReassignViewController::buildButtonRow(QVBoxLayout* layout)
{
    auto* bottomRow = new QHBoxLayout;
    ibAssignUnknownNSButon = makeSheetButton(contentView_, QString(), QStringLiteral("setAsUnknownButton"));
    ibAssignUnknownNSButon->setShortcut(setAsUnknownKey());
    ibAssignUnknownNSButon->setToolTip(setAsUnknownKey().toString(QKeySequence::NativeText));
    auto* cancel = makeSheetButton(contentView_, QStringLiteral("&Cancel"), QStringLiteral("cancelButton"));
    auto* reassign = makeSheetButton(contentView_, QStringLiteral("&Reassign"), QStringLiteral("reassignButton"));
    bottomRow->addWidget(ibAssignUnknownNSButon);
    bottomRow->addStretch(1);
    bottomRow->addWidget(cancel);
    bottomRow->addWidget(reassign);
    layout->addLayout(bottomRow);
    connect(ibAssignUnknownNSButon, &QPushButton::clicked, this, [this] { doSetAsUnknownButton(sender()); });
    connect(cancel, &QPushButton::clicked, this, [this] { doCancel(sender()); });
    connect(reassign, &QPushButton::clicked, this, [this] { doReassign(sender()); });
}

// The status label and the photo count follow the sheet's state.
void ReassignViewController::connectStateDisplays()
{
    connect(this, &ReassignViewController::fShowAutoDecodeQRStatusChanged, autoDecodeLabel_, &QLabel::setVisible);
    connect(this, &ReassignViewController::curindexChanged, this, [this] {
        const qsizetype count = sortedurlstochange ? sortedurlstochange->size() : 0;
        indexLabel_->setText(count > 0 ? QStringLiteral("Photo %1 of %2").arg(curindex_ + 1).arg(count) : QString());
    });
}

// The window's controls follow their preference keys.
void ReassignViewController::bindToPreferences()
{
    const QStringList keys = {PrefKey::prefReassignedBarcodeString, PrefKey::prefReassignImageViewPath,
                              PrefKey::prefReassignPromptString, PrefKey::prefReassignPromptString2,
                              PrefKey::prefReassignAsUnknownButtonTitle};
    for (const QString& key : keys) {
        applyPreference(key, UserDefaults::standard().objectForKey(key));
        preferenceObservers_.push_back(UserDefaults::standard().addObserver(
            key,
            [this, self = QPointer<ReassignViewController>(this)](const QString& changed, const QVariant&,
                                                                  const QVariant& value) {
                if (QThread::currentThread() == thread()) {
                    applyPreference(changed, value);
                    return;
                }
                onMainQueue(self, [self, changed, value] {
                    self->applyPreference(changed, value);
                });
            },
            this));
    }
}

void ReassignViewController::applyPreference(const QString& key, const QVariant& value)
{
    const QString text = value.isValid() ? value.toString() : QString();
    if (key == PrefKey::prefReassignedBarcodeString) {
        if (ibNSTextField && ibNSTextField->text() != text)
            ibNSTextField->setText(text);
    } else if (key == PrefKey::prefReassignImageViewPath) {
        if (ibNSImageView)
            ibNSImageView->setImagePath(value.isValid() ? std::optional<QString>(text) : std::nullopt);
    } else if (key == PrefKey::prefReassignPromptString) {
        if (promptLabel_)
            promptLabel_->setText(text);
    } else if (key == PrefKey::prefReassignPromptString2) {
        if (promptLabel2_)
            promptLabel2_->setText(text);
    } else if (key == PrefKey::prefReassignAsUnknownButtonTitle) {
        if (ibAssignUnknownNSButon) {
            // The title comes from a stored text without an Alt letter (and
            // setting it clears the key), so the button gets Alt+U after it.
            ibAssignUnknownNSButon->setText(text);
            ibAssignUnknownNSButon->setShortcut(setAsUnknownKey());
        }
    }
}

// ---------------------------------------------------------------------------
// Life of the sheet.

void ReassignViewController::viewDidLoad()
{
    logEntry(QStringLiteral("viewDidLoad()"));
    QPointer<ReassignViewController> self(this);
    requestObserver_ = NotificationCenter::defaultCenter().addObserver(
        CommandName::myReassignId,
        [self](const Notification& note) {
            if (self)
                self->onOpenRequest(note);
        },
        this);
    observing_ = true;

    ReassignSession::set(PrefKey::prefReassignedBarcodeString, QString());
    // The rule shows only while it is checked: the length check on with a
    // length of at least one.
    const qint64 n = UserDefaults::standard().integerForKey(PrefKey::prefReassignedBarcodeRequiredLength);
    const bool checked = UserDefaults::standard().boolForKey(PrefKey::prefCheckReassignedBarcodeLength) && n >= 1;
    ReassignSession::set(PrefKey::prefReassignPromptString2,
                         checked ? QStringLiteral("( Barcode must be ") + QString::number(n) + QStringLiteral(" digits. )")
                                 : QString());
    logEntry(QStringLiteral("viewDidLoad()"), QStringLiteral("....Start stuff from old awakeFromNib"));
    isInsideAction = false;

    if (const auto text = UserDefaults::standard().stringForKey(PrefKey::prefReassignWindowFrame)) {
        if (const auto frame = rectFromFrameText(*text))
            resize(frame->size().expandedTo(minimumSize()));
        else
            logEntry(QStringLiteral("viewDidLoad()"), QStringLiteral("....saved frame not usable: ") + *text);
    }
    sortedurlsWithBarcodes = QHash<QString, QString>();
    updateUnknownButtonVisibility();
    setFShowAutoDecodeQRStatus(isAutoReassignMode()
                               && UserDefaults::standard().boolForKey(PrefKey::prefCanSupportVisionFramework)
                               && UserDefaults::standard().boolForKey(PrefKey::prefUseAutoDecodeQRMethod));
    autoDecodeLabel_->setVisible(fShowAutoDecodeQRStatus_);
    bindToPreferences();
    LogLine::write(QStringLiteral("viewDidLoad()....ended....."));
}

void ReassignViewController::updateUnknownButtonVisibility()
{
    if (ibAssignUnknownNSButon)
        ibAssignUnknownNSButon->setVisible(!isAutoReassignMode());
}

void ReassignViewController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!appeared_ && !event->spontaneous()) {
        appeared_ = true;
        viewWillAppear();
    }
}

void ReassignViewController::viewWillAppear()
{
    logEntry(QStringLiteral("viewWillAppear()"), QStringLiteral("....Start"));
    ReassignSession::remove(PrefKey::prefReassignImageViewPath);
    if (ibNSTextField)
        ibNSTextField->setFocus();
}

void ReassignViewController::viewWillDisappear()
{
    if (disappeared_)
        return;
    disappeared_ = true;
    logEntry(QStringLiteral("viewWillDisappear()"), QStringLiteral("....Start"));
    LogLine::write(QStringLiteral("viewWillDisappear....."));
    if (observing_) {
        NotificationCenter::defaultCenter().removeObserver(requestObserver_);
        observing_ = false;
    }
    fieldAction_ = FieldAction::none;
    photosHold_.release();
    codesHold_.release();
    // The session ends: its values reach the preferences file now.
    ReassignSession::save();
}

void ReassignViewController::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (!isVisible())
        return;
    windowDidResize(this);
    // A live resize has ended once the size has stayed still for a moment.
    liveResizeTimer_.start(ReassignTimings::resizeSettleMs);
}

void ReassignViewController::windowDidResize(QObject*)
{
    logEntry(QStringLiteral("windowDidResize"));
}

void ReassignViewController::windowDidEndLiveResize(QObject* object)
{
    const QString fn = QStringLiteral("windowDidEndLiveResize");
    logEntry(fn);
    if (!object) {
        logEntry(fn, QStringLiteral("....notification is NIL..."));
        return;
    }
    auto* window = qobject_cast<QWidget*>(object);
    if (!window || !window->isWindow()) {
        logEntry(fn, QStringLiteral("....notifcation.object NOT NSWindow...."));
        return;
    }
    if (window != this->window()) {
        logEntry(fn, QStringLiteral("....NOT our window...."));
        return;
    }
    const QString text = frameText(QRect(QPoint(0, 0), size()));
    LogLine::write(QStringLiteral("view frame = ") + text);
    onMainQueue(
        [text] { UserDefaults::standard().setString(PrefKey::prefReassignWindowFrame, text); });
}

void ReassignViewController::saveFrameNow()
{
    UserDefaults::standard().setString(PrefKey::prefReassignWindowFrame, frameText(QRect(QPoint(0, 0), size())));
}

void ReassignViewController::doCancel(QObject*)
{
    logEntry(QStringLiteral("doCancel"));
    if (QWidget* parentWindow = parentWidget() ? parentWidget()->window() : nullptr) {
        LogLine::write(QStringLiteral("parentwindow = ") + parentWindow->objectName());
        LogLine::write(QStringLiteral("parentwindow frame = ") + frameText(parentWindow->geometry()));
    }
    LogLine::write(QStringLiteral("view frame = ") + frameText(QRect(QPoint(0, 0), size())));
    saveFrameNow();
    dismissSheet();
}

void ReassignViewController::reject()
{
    // Escape and the window's close box cancel.
    doCancel(nullptr);
}

void ReassignViewController::closeEvent(QCloseEvent* event)
{
    // The window's close box cancels; a dismissal has already said goodbye.
    // (QDialog's own close handling would reject, which cancels again.)
    if (!disappeared_) {
        saveFrameNow();
        viewWillDisappear();
    }
    event->accept();
}

void ReassignViewController::dismissSheet()
{
    viewWillDisappear();
    liveResizeTimer_.stop();
    setAttribute(Qt::WA_DeleteOnClose);
    close();
}

// ---------------------------------------------------------------------------
// The opening request.

namespace {

// The codes the sheet's photos carry, held in their folder while the sheet
// shows them. Photos under their camera names carry none.
PhotosInUse::Hold holdCodesOf(const QStringList& photos)
{
    QString folder;
    QStringList codes;
    for (const QString& path : photos) {
        if (StringExt::isExactlyOriginalName(path))
            continue;
        const FileNameGrammar::NameParts parts = FileNameGrammar::splitName(path);
        const qsizetype cut = parts.base.indexOf(QLatin1Char('_'));
        if (cut <= 0)
            continue;
        folder = parts.folder;
        codes << parts.base.left(cut);
    }
    if (codes.isEmpty())
        return {};
    return OperatorFixes::holdCodes(folder, codes);
}

} // namespace

void ReassignViewController::onOpenRequest(const Notification& notification)
{
    const QString fn = QStringLiteral("doNotification1");
    logEntry(fn, QStringLiteral("....Start"));
    logEntry(fn, QStringLiteral("....Start"));
    updateUnknownButtonVisibility();
    choosePrompt();

    const ReassignRequest request = ReassignRequest::fromUserInfo(notification.userInfo.value_or(QVariantMap()));
    fullUrlList = pathListFrom(request.allPhotos);
    if (fullUrlList)
        LogLine::write(QStringLiteral("two fullSortedUrls[%1] = %2").arg(fullUrlList->size()).arg(joinedForLog(*fullUrlList)));
    LogLine::write(QStringLiteral("command = ") + request.command);

    const std::optional<QStringList> photos = pathListFrom(request.photosToChange);
    if (photos)
        for (const QString& p : *photos)
            LogLine::write(QStringLiteral("item = ") + p);

    // The set-as-unknown title.
    const QString count = QString::number(photos ? photos->size() : 0);
    QString title;
    if (const auto format = UserDefaults::standard().stringForKey(cPrefDoReassignAllTheseToUnknownStringFormat)) {
        title = *format;
        title.replace(QStringLiteral("[val1]"), count);
        LogLine::write(QStringLiteral("titlestring = ") + title);
    } else {
        title = QStringLiteral("ReAssign These Photos As \"UNKNOWN\"");
    }
    ReassignSession::set(PrefKey::prefReassignAsUnknownButtonTitle, title);

    if (sortedurlsWithBarcodes)
        sortedurlsWithBarcodes->clear();
    // Other runs leave these photos where they are while the sheet shows them.
    if (!disappeared_) {
        photosHold_ = PhotosInUse::hold(photos.value_or(QStringList()));
        codesHold_ = holdCodesOf(photos.value_or(QStringList()));
    }
    setUrlsToChange(photos);
    sortedurlstochange = displayOrder(photos.value_or(QStringList()));
    LogLine::write(QStringLiteral("sortedurlstochange[%1] = %2").arg(sortedurlstochange->size()).arg(joinedForLog(*sortedurlstochange)));

    const bool reverse = UserDefaults::standard().boolForKey(cPrefReverseAssignBarcode);
    if (!sortedurlstochange->isEmpty()) {
        const int start = reverse ? int(sortedurlstochange->size()) - 1 : 0;
        setCurindex(start);
        emit curindexChanged(start); // the label counts the new list even when the index stays
        const QString shown = sortedurlstochange->at(start);
        ReassignSession::set(PrefKey::prefReassignImageViewPath, shown);
        tryToDoAutoDecodeQRCodes(shown);
    } else {
        setCurindex(0);
    }
    LogLine::write(QStringLiteral("doNotification1.....DONE..."));
}

void ReassignViewController::choosePrompt()
{
    const auto dict = UserDefaults::standard().dictionaryForKey(PrefKey::prefReassignPromptDict);
    if (!dict)
        return;
    if (dict->contains(QStringLiteral("unknown")))
        ReassignSession::set(cPrefReassignPromptString, dict->value(QStringLiteral("unknown")));
    if (const auto mode = UserDefaults::standard().stringForKey(cPrefRadioSet1SelectedTag)) {
        LogLine::write(QStringLiteral("found key = ") + *mode);
        if (dict->contains(*mode)) {
            LogLine::write(QStringLiteral("prompt = ") + dict->value(*mode).toString());
            ReassignSession::set(cPrefReassignPromptString, dict->value(*mode));
        }
    }
}

void ReassignViewController::setUrlsToChange(const std::optional<QStringList>& urls)
{
    if (!urls) {
        LogLine::write(QStringLiteral("passed nil for urls ????????"));
        return;
    }
    urlstochange.clear();
    for (const QString& url : *urls) {
        LogLine::write(QStringLiteral("adding anItem = ") + url);
        urlstochange.append(url);
    }
}

QStringList ReassignViewController::displayOrder(const QStringList& paths)
{
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(paths.size());
    for (const QString& p : paths)
        keyed.emplace_back(QUrl::fromLocalFile(p).toString(QUrl::FullyEncoded), p);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    QStringList out;
    out.reserve(paths.size());
    for (const auto& [key, path] : keyed)
        out.append(path);
    return out;
}

QString ReassignViewController::frameText(const QRect& frame)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> ReassignViewController::rectFromFrameText(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = m.captured(i + 1).toDouble(&ok);
        if (!ok || !std::isfinite(v[i]) || std::fabs(v[i]) > 100000.0)
            return std::nullopt;
    }
    if (v[2] < 1.0 || v[3] < 1.0)
        return std::nullopt;
    return QRect(int(std::lround(v[0])), int(std::lround(v[1])), int(std::lround(v[2])), int(std::lround(v[3])));
}
