#include "reassign/ReassignViewController.h"

#include "app/AlertService.h"
#include "app/PreferencesViewController.h"
#include "browser/DecoderQueue.h"
#include "browser/ViewExt.h"
#include "core/BarcodeReading.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/PhotosInUse.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "reassign/Loudspeaker.h"
#include "reassign/ReassignImageView.h"
#include "reassign/ReassignTimings.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

const QString& cls()
{
    return ReassignViewController::cClassName;
}

void logEntry(const QString& function, const QString& text = QStringLiteral("...."))
{
    LogLine::house(cls(), function, text);
}

UserDefaults& prefs()
{
    return UserDefaults::standard();
}

bool isAutoReassignMode()
{
    return PreferencesViewController::isAutoReassignMode();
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

} // namespace

// ---------------------------------------------------------------------------
// The error sound: "Sosumi", heard three times in a row. Its state lives on
// the sound queue and outlives the sheet (the sound goes on after a close).

struct ReassignViewController::ErrorSound {
    int generation = 0;    // a new error sound restarts the count
    int loopCount = 0;     // finished plays of the current one
};

namespace {

void playErrorSoundOnce(const std::shared_ptr<ReassignViewController::ErrorSound>& state, int generation);

void errorSoundFinished(const std::shared_ptr<ReassignViewController::ErrorSound>& state, int generation)
{
    logEntry(QStringLiteral("sound(_:didFinishPlaying:)"));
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

// ---------------------------------------------------------------------------

MyOrvoNSview::MyOrvoNSview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MyOrvoNSview"));
    setFocusPolicy(Qt::StrongFocus);
}

void MyOrvoNSview::keyPressEvent(QKeyEvent* event)
{
    LogLine::house(QStringLiteral("MyOrvoNSview"), QStringLiteral("keyDown(with:)"), QStringLiteral("...."));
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
        prefs().removeObserver(token);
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

    // Buttons never take the keyboard focus: a scanner's Return or space must
    // never press one while the code field is away during a step.
    auto makeButton = [this](const QString& title, const QString& name) {
        auto* button = new QPushButton(title, contentView_);
        button->setObjectName(name);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };

    auto* stepRow = new QHBoxLayout;
    auto* beginning = makeButton(QStringLiteral("|◀"), QStringLiteral("beginningButton"));
    auto* left = makeButton(QStringLiteral("◀"), QStringLiteral("leftButton"));
    indexLabel_ = new QLabel(contentView_);
    indexLabel_->setObjectName(QStringLiteral("indexLabel"));
    indexLabel_->setAlignment(Qt::AlignCenter);
    indexLabel_->setMinimumWidth(140);
    auto* right = makeButton(QStringLiteral("▶"), QStringLiteral("rightButton"));
    auto* end = makeButton(QStringLiteral("▶|"), QStringLiteral("endButton"));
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
    auto* clear = makeButton(QStringLiteral("Clear"), QStringLiteral("clearButton"));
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

    auto* bottomRow = new QHBoxLayout;
    ibAssignUnknownNSButon = makeButton(QString(), QStringLiteral("setAsUnknownButton"));
    auto* cancel = makeButton(QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    auto* reassign = makeButton(QStringLiteral("Reassign"), QStringLiteral("reassignButton"));
    bottomRow->addWidget(ibAssignUnknownNSButon);
    bottomRow->addStretch(1);
    bottomRow->addWidget(cancel);
    bottomRow->addWidget(reassign);
    layout->addLayout(bottomRow);
    connect(ibAssignUnknownNSButon, &QPushButton::clicked, this, [this] { doSetAsUnknownButton(sender()); });
    connect(cancel, &QPushButton::clicked, this, [this] { doCancel(sender()); });
    connect(reassign, &QPushButton::clicked, this, [this] { doReassign(sender()); });

    connect(this, &ReassignViewController::fShowAutoDecodeQRStatusChanged, autoDecodeLabel_, &QLabel::setVisible);
    connect(this, &ReassignViewController::curindexChanged, this, [this] {
        const qsizetype count = sortedurlstochange ? sortedurlstochange->size() : 0;
        indexLabel_->setText(count > 0 ? QStringLiteral("Photo %1 of %2").arg(curindex_ + 1).arg(count) : QString());
    });

    setMinimumSize(480, 420);
    resize(900, 720);
}

// The window's controls follow their preference keys.
void ReassignViewController::bindToPreferences()
{
    const QStringList keys = {PrefKey::prefReassignedBarcodeString, PrefKey::prefReassignImageViewPath,
                              PrefKey::prefReassignPromptString, PrefKey::prefReassignPromptString2,
                              PrefKey::prefReassignAsUnknownButtonTitle};
    for (const QString& key : keys) {
        applyPreference(key, prefs().objectForKey(key));
        preferenceObservers_.push_back(prefs().addObserver(
            key,
            [this, self = QPointer<ReassignViewController>(this)](const QString& changed, const QVariant&,
                                                                   const QVariant& value) {
                if (QThread::currentThread() == thread()) {
                    applyPreference(changed, value);
                    return;
                }
                DispatchQueue::main()->async([self, changed, value] {
                    if (self)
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
        if (ibAssignUnknownNSButon)
            ibAssignUnknownNSButon->setText(text);
    }
}

QString ReassignViewController::currentCode() const
{
    return prefs().stringForKey(PrefKey::prefReassignedBarcodeString).value_or(QString());
}

QString ReassignViewController::shownPhotoPath() const
{
    return prefs().stringForKey(PrefKey::prefReassignImageViewPath).value_or(QString());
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
                self->doNotification1(note);
        },
        this);
    observing_ = true;

    prefs().setString(PrefKey::prefReassignedBarcodeString, QString());
    const qint64 n = prefs().integerForKey(PrefKey::prefReassignedBarcodeRequiredLength);
    prefs().setString(PrefKey::prefReassignPromptString2,
                      QStringLiteral("( Barcode must be ") + QString::number(n) + QStringLiteral(" digits. )"));
    logEntry(QStringLiteral("viewDidLoad()"), QStringLiteral("....Start stuff from old awakeFromNib"));
    isInsideAction = false;

    if (const auto text = prefs().stringForKey(PrefKey::prefReassignWindowFrame)) {
        if (const auto frame = rectFromFrameText(*text))
            resize(frame->size().expandedTo(minimumSize()));
        else
            logEntry(QStringLiteral("viewDidLoad()"), QStringLiteral("....saved frame not usable: ") + *text);
    }
    sortedurlsWithBarcodes = QHash<QString, QString>();
    updateUnknownButtonVisibility();
    setFShowAutoDecodeQRStatus(isAutoReassignMode() && prefs().boolForKey(PrefKey::prefCanSupportVisionFramework) &&
                               prefs().boolForKey(PrefKey::prefUseAutoDecodeQRMethod));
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
    prefs().removeObjectForKey(PrefKey::prefReassignImageViewPath);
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
    DispatchQueue::main()->async([text] { prefs().setString(PrefKey::prefReassignWindowFrame, text); });
}

void ReassignViewController::saveFrameNow()
{
    prefs().setString(PrefKey::prefReassignWindowFrame, frameText(QRect(QPoint(0, 0), size())));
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

void ReassignViewController::doNotification1(const Notification& notification)
{
    const QString fn = QStringLiteral("doNotification1");
    logEntry(fn, QStringLiteral("....Start"));
    logEntry(fn, QStringLiteral("....Start"));
    updateUnknownButtonVisibility();
    choosePrompt();

    const QVariantMap info = notification.userInfo.value_or(QVariantMap());
    fullUrlList = pathListFrom(info.value(CommandKey::fulSortedlUrlList));
    if (fullUrlList)
        LogLine::write(QStringLiteral("two fullSortedUrls[%1] = %2").arg(fullUrlList->size()).arg(joinedForLog(*fullUrlList)));
    LogLine::write(QStringLiteral("command = ") + info.value(CommandKey::command).toString());

    const std::optional<QStringList> photos = pathListFrom(info.value(CommandKey::urlstochange));
    if (photos)
        for (const QString& p : *photos)
            LogLine::write(QStringLiteral("item = ") + p);

    // The set-as-unknown title.
    const QString count = QString::number(photos ? photos->size() : 0);
    QString title;
    if (const auto format = prefs().stringForKey(cPrefDoReassignAllTheseToUnknownStringFormat)) {
        title = *format;
        title.replace(QStringLiteral("[val1]"), count);
        LogLine::write(QStringLiteral("titlestring = ") + title);
    } else {
        title = QStringLiteral("ReAssign These Photos As \"UNKNOWN\"");
    }
    prefs().setString(PrefKey::prefReassignAsUnknownButtonTitle, title);

    if (sortedurlsWithBarcodes)
        sortedurlsWithBarcodes->clear();
    // Other runs leave these photos where they are while the sheet shows them.
    if (!disappeared_)
        photosHold_ = PhotosInUse::hold(photos.value_or(QStringList()));
    setUrlsToChange(photos);
    sortedurlstochange = displayOrder(photos.value_or(QStringList()));
    LogLine::write(QStringLiteral("sortedurlstochange[%1] = %2").arg(sortedurlstochange->size()).arg(joinedForLog(*sortedurlstochange)));

    const bool reverse = prefs().boolForKey(cPrefReverseAssignBarcode);
    if (!sortedurlstochange->isEmpty()) {
        const int start = reverse ? int(sortedurlstochange->size()) - 1 : 0;
        setCurindex(start);
        emit curindexChanged(start); // the label counts the new list even when the index stays
        const QString shown = sortedurlstochange->at(start);
        prefs().setString(PrefKey::prefReassignImageViewPath, shown);
        tryToDoAutoDecodeQRCodes(shown);
    } else {
        setCurindex(0);
    }
    LogLine::write(QStringLiteral("doNotification1.....DONE..."));
}

void ReassignViewController::choosePrompt()
{
    const auto dict = prefs().dictionaryForKey(PrefKey::prefReassignPromptDict);
    if (!dict)
        return;
    if (dict->contains(QStringLiteral("unknown")))
        prefs().setObject(cPrefReassignPromptString, dict->value(QStringLiteral("unknown")));
    if (const auto mode = prefs().stringForKey(cPrefRadioSet1SelectedTag)) {
        LogLine::write(QStringLiteral("found key = ") + *mode);
        if (dict->contains(*mode)) {
            LogLine::write(QStringLiteral("prompt = ") + dict->value(*mode).toString());
            prefs().setObject(cPrefReassignPromptString, dict->value(*mode));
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

// ---------------------------------------------------------------------------
// Code entry and stepping.

QString ReassignViewController::cleanedEntry(const QString& text)
{
    QString s = text.trimmed();
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    s = s.trimmed();
    return s.split(QLatin1Char('\n')).first();
}

bool ReassignViewController::doValidateTextField(QLineEdit* field)
{
    const QString fn = QStringLiteral("doValidateTextField(_:)");
    logEntry(fn, QStringLiteral("....Start"));
    if (!field) {
        logEntry(fn, QStringLiteral("....sender is nil.. just returning false..."));
        return false;
    }
    const qint64 n = prefs().integerForKey(PrefKey::prefReassignedBarcodeRequiredLength);
    const bool check = prefs().boolForKey(PrefKey::prefCheckReassignedBarcodeLength);
    const QString code = cleanedEntry(field->text());
    LogLine::write(QStringLiteral("y = ") + code);

    QString refusal;
    if (check && code.size() >= 1 && code.size() < n)
        refusal = QStringLiteral("....Invalid Scan [") + code + QStringLiteral("]...");
    else if (!code.isEmpty() && !isSafeCode(code))
        refusal = QStringLiteral("....Invalid Scan [") + code + QStringLiteral("]... ") + unsafeCodeReason(code);
    if (!refusal.isEmpty()) {
        QPointer<QLineEdit> target(field);
        DispatchQueue::main()->async([target] {
            if (target)
                ViewExt::nodLeftRight(target, 3);
        });
        logEntry(fn, refusal);
        field->setText(QString());
        getSoundQueue()->async([] {
            const auto speaker = Loudspeaker::current();
            for (int i = 0; i < 3; ++i) {
                speaker->beep();
                QThread::msleep(ReassignTimings::invalidBeepGapMs);
            }
        });
        return false;
    }
    prefs().setString(PrefKey::prefReassignedBarcodeString, code);
    return true;
}

bool ReassignViewController::updateBarcodeArray()
{
    logEntry(QStringLiteral("updateBarcodeArray()"), QStringLiteral("....Start"));
    const auto code = prefs().stringForKey(PrefKey::prefReassignedBarcodeString);
    const auto path = prefs().stringForKey(PrefKey::prefReassignImageViewPath);
    if (!code || !path || !sortedurlsWithBarcodes)
        return false;
    sortedurlsWithBarcodes->insert(*path, code->trimmed());
    logEntry(QStringLiteral("updateBarcodeArray()"), QStringLiteral("....Saved = true"));
    return true;
}

void ReassignViewController::setupBarcodeArray()
{
    logEntry(QStringLiteral("setupBarcodeArray()"), QStringLiteral("....Start"));
    updateBarcodeArray();
    if (!isAutoReassignMode()) {
        QPointer<QLineEdit> field(ibNSTextField);
        DispatchQueue::main()->async([field] {
            if (field && field->hasFocus())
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
    prefs().setString(PrefKey::prefReassignImageViewPath, path);
    LogLine::write(QStringLiteral("prefReassignImageViewPath url to save = ") + path + QStringLiteral("  SAVED..."));
    const auto it = sortedurlsWithBarcodes ? sortedurlsWithBarcodes->constFind(path)
                                           : QHash<QString, QString>::const_iterator();
    if (sortedurlsWithBarcodes && it != sortedurlsWithBarcodes->constEnd()) {
        logEntry(QStringLiteral("showPhoto"), QStringLiteral("....indexcode = ") + it.value());
        prefs().setString(PrefKey::prefReassignedBarcodeString, it.value());
    } else {
        logEntry(QStringLiteral("showPhoto"), QStringLiteral("....OOPS indexcode crapped out"));
        tryToDoAutoDecodeQRCodes(path);
    }
}

void ReassignViewController::showPhotoAt(int index, bool keysNow)
{
    setCurindex(index);
    setCurindexString(QString::number(index));
    LogLine::write(QStringLiteral("self.curindex = ") + QString::number(index));
    LogLine::write(QStringLiteral("self.curindexString = ") + curindexString_);
    prefs().setString(PrefKey::prefCurIndexString, curindexString_);
    if (keysNow) {
        storeShownPhoto(index);
        return;
    }
    // The begin and end movers show the photo in a work item of their own;
    // until then the photo on screen is being left.
    leavingPhoto_ = shownPhotoPath();
    QPointer<ReassignViewController> self(this);
    DispatchQueue::main()->async([self, index] {
        if (!self)
            return;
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
        logEntry(fn, QStringLiteral(".... sortedurlstochange is nil????"));
        return;
    }
    const int count = int(sortedurlstochange->size());
    logEntry(fn, QStringLiteral("....itemcount = ") + QString::number(count));
    if (count == 0) {
        logEntry(fn, QStringLiteral("....DONE"));
        return;
    }
    logEntry(fn, QStringLiteral("....check for limit"));
    int next = curindex_ + 1;
    if (next >= count) {
        getSoundQueue()->async([fn] {
            Loudspeaker::current()->beep();
            logEntry(fn, QStringLiteral("....just beeped"));
        });
        next = count - 1;
    }
    if (next == curindex_)
        logEntry(fn, QStringLiteral("....do nothing - same index"));
    logEntry(fn, QStringLiteral("....need to call self.setupBarcodeArray()"));
    setupBarcodeArray();
    logEntry(fn, QStringLiteral("....point22"));
    showPhotoAt(next, true);
    logEntry(fn, QStringLiteral("....DONE"));
}

void ReassignViewController::doLeftButton(QObject*)
{
    const QString fn = QStringLiteral("doLeftButton(_:)");
    logEntry(fn, QStringLiteral("..."));
    if (!sortedurlstochange || sortedurlstochange->isEmpty())
        return;
    int next = curindex_ - 1;
    if (next < 0) {
        getSoundQueue()->async([] { Loudspeaker::current()->beep(); });
        next = 0;
    }
    setupBarcodeArray();
    showPhotoAt(next, true);
}

void ReassignViewController::doGoToBeginning(QObject*)
{
    logEntry(QStringLiteral("doGoToBeginning(_:)"));
    if (!sortedurlstochange || sortedurlstochange->isEmpty())
        return;
    setupBarcodeArray();
    showPhotoAt(0, false);
}

void ReassignViewController::doGoToEnd(QObject*)
{
    logEntry(QStringLiteral("doGoToEnd(_:)"));
    if (!sortedurlstochange || sortedurlstochange->isEmpty())
        return;
    setupBarcodeArray();
    showPhotoAt(int(sortedurlstochange->size()) - 1, false);
}

void ReassignViewController::doLeftButtonAction(QObject*)
{
    logEntry(QStringLiteral("doLeftButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("left"));
}

void ReassignViewController::doRightButtonAction(QObject*)
{
    logEntry(QStringLiteral("doRightButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("right"));
}

void ReassignViewController::doBeginningButtonAction(QObject*)
{
    logEntry(QStringLiteral("doBeginningButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("leftend"));
}

void ReassignViewController::doEndButtonAction(QObject*)
{
    logEntry(QStringLiteral("doEndButtonAction(_:)"));
    doTextFieldActionNew3(ibNSTextField, QStringLiteral("rightend"));
}

void ReassignViewController::doTextFieldAction(QObject* sender)
{
    doRightButtonAction(sender);
}

// The step pipeline: validate (A), move (C), pause on the working queue (B),
// give the field back and confirm with a sound (D).
void ReassignViewController::doTextFieldActionNew3(QLineEdit* field, const QString& direction)
{
    const QString fn = QStringLiteral("doTextFieldActionNew3(_:forDirection:)");
    logEntry(fn, QStringLiteral("....Start"));
    if (!field || !ibNSImageView || renaming_ || reassignPending_)
        return;
    QPointer<ReassignViewController> self(this);
    DispatchQueue::main()->async([self, direction, fn] {
        if (!self || !self->ibNSTextField || !self->ibNSImageView)
            return;
        // A: one step at a time.
        const FieldAction action = self->fieldAction_;
        if (self->isInsideAction) {
            logEntry(fn, QStringLiteral("....ALREDY in progress... exiting..."));
            return;
        }
        self->isInsideAction = true;
        self->fieldAction_ = FieldAction::none;
        QLineEdit* field = self->ibNSTextField;
        field->setVisible(false);
        LogLine::write(cls() + QStringLiteral(" ") + fn);
        LogLine::write(QString(44, QLatin1Char('=')));
        LogLine::write(field->text());
        const bool valid = self->doValidateTextField(field);
        const bool reverse = prefs().boolForKey(cPrefReverseAssignBarcode);

        getWorkingQueue()->async([self, valid, reverse, direction, action] {
            // B: the move first, then a pause, then the field comes back.
            LogLine::write(QStringLiteral("point 00000000000000000"));
            if (valid) {
                DispatchQueue::main()->async([self, reverse, direction] {
                    // C
                    if (!self || !self->ibNSImageView)
                        return;
                    self->ibNSImageView->setVisible(false);
                    const QString word = direction.toLower();
                    if (word == QLatin1String("left"))
                        reverse ? self->doRightButton() : self->doLeftButton();
                    else if (word == QLatin1String("leftend"))
                        reverse ? self->doGoToEnd() : self->doGoToBeginning();
                    else if (word == QLatin1String("rightend"))
                        reverse ? self->doGoToBeginning() : self->doGoToEnd();
                    else
                        reverse ? self->doLeftButton() : self->doRightButton();
                });
            }
            QThread::msleep(ReassignTimings::stepPauseMs);
            DispatchQueue::main()->async([self, action] {
                // D
                if (!self)
                    return;
                LogLine::write(QStringLiteral("point 22222222222 restoring UI on mainthread..."));
                const auto speaker = Loudspeaker::current();
                QString sound;
                if (speaker->canPlay(QStringLiteral("Glass")))
                    sound = QStringLiteral("Glass");
                else if (speaker->canPlay(QStringLiteral("Purr")))
                    sound = QStringLiteral("Purr");
                if (!sound.isEmpty())
                    getSoundQueue()->async([sound] { Loudspeaker::current()->play(sound, {}); });
                else
                    LogLine::write(QStringLiteral("point cannot find sound"));
                if (self->ibNSImageView)
                    self->ibNSImageView->setVisible(true);
                if (self->ibNSTextField) {
                    self->ibNSTextField->setVisible(true);
                    self->update();
                    // Back with its text selected, so the next code typed or
                    // scanned replaces the one shown.
                    self->ibNSTextField->setFocus();
                    self->ibNSTextField->selectAll();
                }
                // The sheet may be closing: then the field keeps no action.
                if (!self->disappeared_)
                    self->fieldAction_ = action;
                self->isInsideAction = false;
                LogLine::write(QStringLiteral("point 22222222222222222"));
                emit self->stepFinished();
            });
        });
    });
}

void ReassignViewController::doClearButton(QObject*)
{
    logEntry(QStringLiteral("doClearButton(_:)"));
    logEntry(QStringLiteral("doClearButton(_:)"));
    QPointer<ReassignViewController> self(this);
    DispatchQueue::main()->async([self] {
        if (!self)
            return;
        prefs().setString(PrefKey::prefReassignedBarcodeString, QString());
        if (!self->disappeared_)
            self->fieldAction_ = FieldAction::doTextFieldAction;
    });
}

void ReassignViewController::doTest1Button(QObject*)
{
    QPointer<ReassignViewController> self(this);
    DispatchQueue::main()->async([self] {
        logEntry(QStringLiteral("doTest1Button(_:)"));
        if (self)
            self->fieldAction_ = FieldAction::none;
    });
}

// ---------------------------------------------------------------------------
// Renaming.

void ReassignViewController::doSetAsUnknownButton(QObject* sender)
{
    logEntry(QStringLiteral("doSetAsUnknownButton(_:)"));
    logEntry(QStringLiteral("doSetAsUnknownButton(_:)"));
    prefs().setString(PrefKey::prefReassignedBarcodeString, QStringLiteral("UNKNOWN"));
    doReassign(sender);
}

void ReassignViewController::doReassign(QObject* sender)
{
    doReassign3(sender);
}

void ReassignViewController::doReassign3(QObject*)
{
    logEntry(QStringLiteral("doReassign3(_:)"));
    if (renaming_ || reassignPending_)
        return;
    // A code typed without Return yet counts once it passes the entry checks.
    if (ibNSTextField && ibNSTextField->text() != currentCode() && !doValidateTextField(ibNSTextField))
        return;
    if (isAutoReassignMode()) {
        // The shown photo's code may still be being read: wait for the
        // decoder, so the photo is never recorded with the code carried over
        // from the photo before it. (The decoder hands its result to the main
        // queue before this turn comes.)
        reassignPending_ = true;
        contentView_->setEnabled(false);
        QPointer<ReassignViewController> self(this);
        getDecoderQueue()->async([self] {
            DispatchQueue::main()->async([self] {
                if (self)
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
    if (pieces.size() > 2 && !checkIfIsOriginal(name))
        pieces.removeFirst();
    const QString newName = code + cDefaultComponentSeparator1 + pieces.join(cDefaultComponentSeparator1);
    return parts.folder.isEmpty() ? newName : parts.folder + QLatin1Char('/') + newName;
}

QString ReassignViewController::cardRenameTarget(const QString& path, const QString& code) const
{
    const QString from = revertedPath(path).value_or(path);
    const auto parts = FileNameGrammar::splitName(from);
    return FileNameGrammar::joinName(folderOf(path),
                                     code + cDefaultComponentSeparator1 + parts.base + QStringLiteral("-qrcode"),
                                     parts.extension);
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

} // namespace

void ReassignViewController::runManualRename()
{
    const QString code = currentCode();
    if (trimmedOfSpaces(code).isEmpty() || !isSafeCode(code)) {
        if (!trimmedOfSpaces(code).isEmpty())
            logEntry(QStringLiteral("doReassign3(_:)"), QStringLiteral("....code not used: ") + unsafeCodeReason(code));
        DispatchQueue::global(DispatchQoS::UserInitiated)->async([] {
            Loudspeaker::current()->beep();
            DispatchQueue::main()->async([] {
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
    QPointer<ReassignViewController> self(this);
    getWorkingQueue()->async([self, moves = std::move(moves)] {
        QStringList failures;
        for (const auto& [from, to] : moves) {
            QString error;
            if (!renameUnderLock(from, to, &error)) {
                LogLine::write(QStringLiteral("oops somethign went wrong ") + error);
                failures << from.section(QLatin1Char('/'), -1) + QStringLiteral(": ") + error;
            }
        }
        DispatchQueue::main()->async([self, failures] {
            if (failures.isEmpty())
                LogLine::write(QStringLiteral("Done reassigning one code to all selected photos... about to dismissViewController..."));
            else
                showRenameFailures(failures);
            if (self) {
                emit self->renamed();
                self->dismissSheet();
            }
            NotificationCenter::defaultCenter().post(CommandName::deselect);
            NotificationCenter::defaultCenter().post(CommandName::myRefreshId,
                                                     QVariantMap{{CommandKey::command, QStringLiteral("refresh")}});
        });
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

    // Every photo that was shown and has a code becomes a card photo with it,
    // in one move from its current name (never by way of its camera name, so
    // a failure leaves it exactly as it was).
    std::vector<std::pair<QString, QString>> moves;
    if (sortedurlsWithBarcodes) {
        for (auto it = sortedurlsWithBarcodes->constBegin(); it != sortedurlsWithBarcodes->constEnd(); ++it) {
            const QString& path = it.key();
            const QString& code = it.value();
            if (code.isEmpty())
                continue;
            if (!isSafeCode(code)) {
                logEntry(QStringLiteral("doReassignBarcodeArrayOnly()"),
                         QStringLiteral("....code not used for ") + path + QStringLiteral(": ") + unsafeCodeReason(code));
                continue;
            }
            moves.emplace_back(path, cardRenameTarget(path, code));
        }
    }
    QPointer<ReassignViewController> self(this);
    const std::optional<QStringList> full = fullUrlList;
    getWorkingQueue()->async([self, moves = std::move(moves), full] {
        QHash<QString, QString> renamed;
        QStringList failures;
        for (const auto& [from, to] : moves) {
            if (from == to) {
                renamed.insert(from, to);
                continue;
            }
            QString error;
            if (renameUnderLock(from, to, &error)) {
                renamed.insert(from, to);
            } else {
                logEntry(QStringLiteral("doReassignBarcodeArrayOnly()"),
                         QStringLiteral("....oops FileManager.default.moveItem error: ") + error);
                failures << from.section(QLatin1Char('/'), -1) + QStringLiteral(": ") + error;
            }
        }
        DispatchQueue::main()->async([self, renamed, full, failures] {
            if (!failures.isEmpty())
                showRenameFailures(failures);
            if (self) {
                self->lookuptranslatedurls = renamed;
                emit self->renamed();
                self->dismissSheet();
            }
            if (!full) {
                // Without the browser's list there is nothing to decode from:
                // the browser only shows the new names.
                NotificationCenter::defaultCenter().post(CommandName::deselect);
                NotificationCenter::defaultCenter().post(CommandName::myRefreshId,
                                                         QVariantMap{{CommandKey::command, QStringLiteral("refresh")}});
                return;
            }
            QStringList passOn;
            passOn.reserve(full->size());
            for (const QString& path : *full)
                passOn.append(renamed.value(path, path));
            NotificationCenter::defaultCenter().post(
                CommandName::myAutoDecodeProcess3,
                QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                            {CommandKey::fulSortedlUrlList, passOn}});
        });
    });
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
    if (!isAutoReassignMode()) {
        logEntry(fn, QStringLiteral("....auto reassign mode == FALSE..."));
        return;
    }
    if (!prefs().boolForKey(PrefKey::prefCanSupportVisionFramework)) {
        logEntry(fn, QStringLiteral("....Vision.framework NOT supported..."));
        return;
    }
    QPointer<ReassignViewController> self(this);
    const QString codeAtRequest = currentCode();
    const auto sound = errorSound_;
    DispatchQueue::main()->async([self, path, codeAtRequest, sound] {
        if (!prefs().boolForKey(PrefKey::prefUseAutoDecodeQRMethod))
            return;
        getDecoderQueue()->async([self, path, codeAtRequest, sound] {
            std::optional<QString> code;
            if (path && FileManager::isRegularFile(*path)) // never open a FIFO or a folder
                code = URLExt::doAutoQRCode(*path);
            if (code) {
                LogLine::print(QStringLiteral("autodecoded qrcode = ") + *code);
                DispatchQueue::main()->async([self, path, code, codeAtRequest] {
                    if (self && !self->renaming_ && !self->disappeared_)
                        self->applyDecodedCode(*path, *code, codeAtRequest);
                });
                return;
            }
            getSoundQueue()->async([sound] {
                ++sound->generation;
                sound->loopCount = 0;
                playErrorSoundOnce(sound, sound->generation);
            });
            DispatchQueue::main()->async([self] {
                if (self && self->ibNSTextField && self->ibNSTextField->parentWidget())
                    ViewExt::nodLeftRight(self->ibNSTextField->parentWidget(), 2);
            });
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
        logEntry(fn, QStringLiteral("....code not used: ") + unsafeCodeReason(code));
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
            logEntry(fn, QStringLiteral("....late code ") + code + QStringLiteral(" for ") + path
                             + QStringLiteral(" not used: the operator entered a code meanwhile"));
            return;
        }
        prefs().setString(PrefKey::prefReassignedBarcodeString, code);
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
        logEntry(fn, QStringLiteral("....late code ") + code + QStringLiteral(" for ") + path +
                         QStringLiteral(" not used: the operator gave it ") + it.value());
        return;
    }
    const QString cleaned = cleanedEntry(code);
    const qint64 n = prefs().integerForKey(PrefKey::prefReassignedBarcodeRequiredLength);
    if (prefs().boolForKey(PrefKey::prefCheckReassignedBarcodeLength) && cleaned.size() >= 1 && cleaned.size() < n) {
        logEntry(fn, QStringLiteral("....late code too short, not used: [") + cleaned + QStringLiteral("]"));
        return;
    }
    logEntry(fn, QStringLiteral("....late code ") + cleaned + QStringLiteral(" recorded for ") + path);
    sortedurlsWithBarcodes->insert(path, cleaned.trimmed());
}
