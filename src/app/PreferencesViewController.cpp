#include "app/PreferencesViewController.h"

#include "app/AlertService.h"
#include "app/AppDelegate.h"
#include "app/FolderPreferences.h"
#include "app/PreferenceBinding.h"
#include "core/CommandNotifications.h"
#include "core/Constants.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "utility/RunCommand.h"
#include "utility/ZEPKIT_Log.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

const QString kClass = QStringLiteral("PreferencesViewController");
const QString kNone = QStringLiteral("(none)");
const char* const kTagProperty = "tag";

void log(const QString& function, const QString& text = QStringLiteral("...."))
{
    LogLine::house(kClass, function, text);
}

UserDefaults& store() { return UserDefaults::standard(); }

// What a folder chooser shows and stores, per kind.
struct ChooserText {
    QString action;
    QString key;
    QString prompt;
    QString title;
    QString message;
    QStringList otherKeys; // the stored folders the panel must not offer
};

ChooserText chooserText(PreferencesViewController::FolderKind kind)
{
    using Kind = PreferencesViewController::FolderKind;
    switch (kind) {
    case Kind::hotFolder:
        return {QStringLiteral("ibChangeHotFolderPath(_:)"), cPrefHotFolderPath, QStringLiteral("Select As Hot Folder"),
                QStringLiteral("Select HOT Folder"), QStringLiteral("Please Select the Hot Folder..."),
                {cPrefSourcePath, cPrefDestinationPath}};
    case Kind::source:
        return {QStringLiteral("ibChangeSourcePath(_:)"), cPrefSourcePath, QStringLiteral("Select As Source Folder"),
                QStringLiteral("Select Source Folder"), QStringLiteral("Please Select the Source Pebblewax Folder..."),
                {cPrefDestinationPath, cPrefHotFolderPath}};
    case Kind::destination:
        break;
    }
    return {QStringLiteral("ibChangeDestPath(_:)"), cPrefDestinationPath, QStringLiteral("Select As Destination Folder"),
            QStringLiteral("Select Destination Folder Path"), QStringLiteral("Please Select The Destination Folder Path..."),
            {cPrefSourcePath, cPrefHotFolderPath}};
}

std::optional<QString> storedText(const QString& key)
{
    const QVariant v = store().objectForKey(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

QString describe(const QObject* object)
{
    if (!object)
        return kNone;
    QString text = QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty())
        text += QStringLiteral(" ") + object->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(object))
        text += QStringLiteral(" \"") + button->text() + QStringLiteral("\"");
    return text;
}

// Glob characters of find's -iname, escaped so that a name is matched as it
// stands.
QString globEscaped(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']')
            || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// ---- the folder panel ------------------------------------------------------

// A folder panel that will not take a folder the pane refuses: the default
// button beeps and the panel stays open.
class FolderPanel : public QFileDialog {
public:
    FolderPanel(QWidget* parent, std::function<bool(const QString&)> offer)
        : QFileDialog(parent)
        , offer_(std::move(offer))
    {
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && !offer_(files.first())) {
            QApplication::beep();
            return;
        }
        QFileDialog::accept();
    }

private:
    std::function<bool(const QString&)> offer_;
};

} // namespace

// ---- the hot-folder hold ---------------------------------------------------
//
// While a folder panel is open, hot-folder mode is held off so the hot-folder
// monitor does not work on a folder being changed. The "off" is a temporary
// value of the store, never written to the file, so a crash with the panel
// open leaves the user's setting as it was. Each window has one hold: a
// second panel opened before the first one's restore ran keeps the value
// remembered first (otherwise it would remember the temporary "off") and
// replaces the pending restore. The hold outlives the window, so closing the
// window does not cancel a restore, and quitting writes it back at once.
struct PreferencesViewController::HotFolderHold {
    std::mutex mutex;
    bool active = false;
    bool remembered = false;
    quint64 generation = 0;
};

namespace {

std::mutex gHoldsMutex;
std::vector<std::weak_ptr<PreferencesViewController::HotFolderHold>>& holds()
{
    static std::vector<std::weak_ptr<PreferencesViewController::HotFolderHold>> list;
    return list;
}

QPointer<PreferencesViewController> gWindow;

} // namespace

// ---------------------------------------------------------------------------

PreferencesViewController::PreferencesViewController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , hold_(std::make_shared<HotFolderHold>())
{
    beep = [] { QApplication::beep(); };
    {
        std::lock_guard lock(gHoldsMutex);
        holds().push_back(hold_);
    }
    static std::once_flag quitHook;
    std::call_once(quitHook, [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &restorePendingHotFolderModes);
    });
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(tr("Preferences"));
    buildLayout();
    viewDidLoad();
}

PreferencesViewController::~PreferencesViewController()
{
    removeObservers();
    // A panel closed with the window never reports its end: count it as a
    // cancel, so hot-folder mode comes back.
    if (panelKind_) {
        const FolderKind kind = *panelKind_;
        panelKind_.reset();
        scheduleHotFolderRestore(restoreDelay(kind, false));
    }
}

void PreferencesViewController::setIbHotFolderInfoString(const std::optional<QString>& text)
{
    hotFolderInfo_ = text;
    emit ibHotFolderInfoStringChanged(text.value_or(QString()));
}

void PreferencesViewController::setIbToggleHotFolderModeButtonTitleString(const std::optional<QString>& text)
{
    toggleTitle_ = text;
    emit ibToggleHotFolderModeButtonTitleStringChanged(text.value_or(QString()));
}

// ---- layout ----------------------------------------------------------------

namespace {

QPushButton* button(const QString& title, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

QLineEdit* pathField(const QString& key, const QString& name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    field->setMinimumWidth(300);
    PreferenceBinding::bindLineEdit(field, key);
    return field;
}

QCheckBox* checkBox(const QString& title, const QString& key, QWidget* parent, PreferenceBinding::Action after = {})
{
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(key);
    PreferenceBinding::bindCheckBox(box, key, std::move(after));
    return box;
}

// The titles of a stored list of {key, title} dictionaries.
QStringList listTitles(const QString& key)
{
    QStringList titles;
    for (const QVariant& entry : store().arrayForKey(key).value_or(QVariantList())) {
        const QVariantMap map = entry.toMap();
        titles << map.value(QStringLiteral("title"), map.value(QStringLiteral("key"))).toString();
    }
    return titles;
}

} // namespace

void PreferencesViewController::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("ibTabView1"));
    ibTabView1 = tabs;
    tabs->addTab(buildFoldersTab(), tr("Folders"));
    tabs->tabBar()->setTabData(0, QStringLiteral("1"));
    tabs->addTab(buildCodesTab(), tr("Codes"));
    tabs->tabBar()->setTabData(1, QStringLiteral("2"));
    tabs->addTab(buildMoreTab(), tr("Photos and Files"));
    tabs->tabBar()->setTabData(2, QStringLiteral("3"));
    outer->addWidget(tabs);
    resize(660, kHeightOfTab1);
}

QWidget* PreferencesViewController::buildFoldersTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);

    const auto folderRow = [this](QGridLayout* grid, int row, FolderKind kind, int revealTag, const QString& name) {
        const ChooserText text = chooserText(kind);
        grid->addWidget(pathField(text.key, name + QStringLiteral("PathField"), this), row, 0);
        auto* change = button(tr("Change..."), name + QStringLiteral("ChangeButton"), this);
        auto* show = button(tr("Show"), name + QStringLiteral("RevealButton"), this);
        show->setProperty(kTagProperty, revealTag);
        grid->addWidget(change, row, 1);
        grid->addWidget(show, row, 2);
        connect(change, &QPushButton::clicked, this, [this, kind] { runFolderChooser(kind); });
        connect(show, &QPushButton::clicked, this, [this, show] { ibRevealInFinder(show); });
    };

    // Source folder.
    auto* source = new QGroupBox(tr("Source Folder"), page);
    auto* sourceGrid = new QGridLayout(source);
    folderRow(sourceGrid, 0, FolderKind::source, 100, QStringLiteral("source"));
    sourceGrid->addWidget(checkBox(tr("Always use the Valmora save folder as the source folder"),
                                   PrefKey::prefAlwaysUseValmoraAsSourcePath, source,
                                   [this] { ibClickedOnAlwaysUseValmoraPath(); }),
                          1, 0, 1, 3);
    column->addWidget(source);

    // Destination folder, its daily folder and the unassigned photos.
    auto* destination = new QGroupBox(tr("Destination Folder"), page);
    auto* destinationGrid = new QGridLayout(destination);
    folderRow(destinationGrid, 0, FolderKind::destination, 101, QStringLiteral("destination"));
    auto* daily = new QFormLayout;
    daily->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* format = new QComboBox(destination);
    format->setObjectName(QStringLiteral("dateFormatPopUp"));
    const QStringList formatTitles{tr("No Daily Folder"), tr("MM-dd-yyyy"), tr("Short Date"), tr("Medium Date"),
                                   tr("Long Date"),       tr("Full Date"),  tr("My Own Pattern")};
    for (int tag = 0; tag < formatTitles.size(); ++tag)
        format->addItem(formatTitles.at(tag), tag);
    PreferenceBinding::bindPopUpTag(format, cPrefDateFormatterTag, [this, format] { ibClickOnDateFormatter(format); });
    daily->addRow(tr("Daily folder:"), format);
    auto* pattern = new QLineEdit(destination);
    pattern->setObjectName(PrefKey::prefUserDefinedDateFormatter);
    pattern->setPlaceholderText(QStringLiteral("yyyyMMdd"));
    PreferenceBinding::bindLineEdit(pattern, PrefKey::prefUserDefinedDateFormatter, [this] {
        // A new pattern counts at once while it is the chosen format.
        if (store().integerForKey(cPrefDateFormatterTag) == 6)
            ibClickOnDateFormatter(static_cast<QComboBox*>(nullptr));
    });
    PreferenceBinding::bindEnabled(pattern, PrefKey::prefEnableUserDefinedDateFormatter, true);
    daily->addRow(tr("Own pattern:"), pattern);
    auto* example = new QLabel(destination);
    example->setObjectName(PrefKey::prefDailyFolderDateFormatExample);
    example->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PreferenceBinding::bindLabel(example, PrefKey::prefDailyFolderDateFormatExample);
    daily->addRow(tr("Example:"), example);
    destinationGrid->addLayout(daily, 1, 0, 1, 3);

    auto* unassigned = checkBox(tr("Keep photos without a code apart (UNASSIGNED_PHOTOS)"),
                                PrefKey::prefDoUnassignedProcess, destination);
    destinationGrid->addWidget(unassigned, 2, 0, 1, 3);
    auto* move = new QRadioButton(tr("Move them into UNASSIGNED_PHOTOS in the destination folder"), destination);
    move->setObjectName(QStringLiteral("moveUnassignedRadio"));
    auto* leave = new QRadioButton(tr("Leave them in the source folder"), destination);
    leave->setObjectName(QStringLiteral("leaveUnassignedRadio"));
    auto* moveGroup = new QButtonGroup(destination);
    moveGroup->setObjectName(cPrefMoveUnasignedPhotoMethodTag);
    moveGroup->addButton(move, static_cast<int>(PrefMoveUnasignedPhotoMethodTagExt::moveIntoUnassignedFolder));
    moveGroup->addButton(leave, 0);
    PreferenceBinding::bindRadioGroup(moveGroup, cPrefMoveUnasignedPhotoMethodTag,
                                      [this] { ibClickOnMoveUnassignedPhotoMethod(); });
    auto* moveBox = new QVBoxLayout;
    moveBox->setContentsMargins(24, 0, 0, 0);
    moveBox->addWidget(move);
    moveBox->addWidget(leave);
    destinationGrid->addLayout(moveBox, 3, 0, 1, 3);
    column->addWidget(destination);

    // Hot folder and its mode.
    auto* hot = new QGroupBox(tr("Hot Folder"), page);
    auto* hotGrid = new QGridLayout(hot);
    folderRow(hotGrid, 0, FolderKind::hotFolder, 105, QStringLiteral("hotFolder"));
    auto* status = new QLabel(hot);
    status->setObjectName(QStringLiteral("hotFolderInfoField"));
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    connect(this, &PreferencesViewController::ibHotFolderInfoStringChanged, status, &QLabel::setText);
    auto* toggle = button(QString(), QStringLiteral("toggleHotFolderModeButton"), hot);
    connect(this, &PreferencesViewController::ibToggleHotFolderModeButtonTitleStringChanged, toggle,
            &QPushButton::setText);
    connect(toggle, &QPushButton::clicked, this, [this] { ibClickedOnEnableHotFolderAction(); });
    hotGrid->addWidget(status, 1, 0);
    hotGrid->addWidget(toggle, 1, 1, 1, 2);
    column->addWidget(hot);
    column->addStretch(1);
    return page;
}

QWidget* PreferencesViewController::buildCodesTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);

    auto* mode = new QGroupBox(tr("Reassigning Codes"), page);
    auto* modeColumn = new QVBoxLayout(mode);
    const std::pair<int, QString> modes[] = {
        {200, tr("By hand: type or scan the code for the selected photos")},
        {201, tr("By hand, second mode")},
        {202, tr("Automatic: read each photo's code from its card photo")},
    };
    auto* modeGroup = new QButtonGroup(mode);
    modeGroup->setObjectName(cPrefRadioSet1SelectedTag);
    for (const auto& [tag, title] : modes) {
        auto* radio = new QRadioButton(title, mode);
        radio->setObjectName(QStringLiteral("reassignMode") + QString::number(tag));
        radio->setProperty(kTagProperty, tag);
        modeGroup->addButton(radio, tag);
        modeColumn->addWidget(radio);
    }
    // The mode another window stores (the reassign-mode prompt) shows here too.
    PreferenceBinding::bindRadioGroup(modeGroup, cPrefRadioSet1SelectedTag,
                                      [this, modeGroup] { ibHandleRadioSet1(modeGroup->checkedButton()); });
    modeColumn->addWidget(checkBox(tr("Always ask for the mode before reassigning"),
                                   PrefKey::prefAlwaysPromptForReassignmentMode, mode));
    auto* lengthRow = new QHBoxLayout;
    lengthRow->addWidget(checkBox(tr("A typed code needs at least"), PrefKey::prefCheckReassignedBarcodeLength, mode));
    auto* length = new QSpinBox(mode);
    length->setObjectName(PrefKey::prefReassignedBarcodeRequiredLength);
    // A code must fit in a file name, so no longer length can ever be met.
    length->setRange(1, 255);

    PreferenceBinding::bindSpinBox(length, PrefKey::prefReassignedBarcodeRequiredLength);
    PreferenceBinding::bindEnabled(length, PrefKey::prefCheckReassignedBarcodeLength);
    lengthRow->addWidget(length);
    lengthRow->addWidget(new QLabel(tr("characters"), mode));
    lengthRow->addStretch(1);
    modeColumn->addLayout(lengthRow);
    column->addWidget(mode);

    auto* names = new QGroupBox(tr("Camera File Names"), page);
    auto* namesForm = new QFormLayout(names);
    namesForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* original = new QComboBox(names);
    original->setObjectName(cPrefOriginalNameFormatTag);
    original->addItem(tr("One part, as in IMG1234.JPG"), 0);
    original->addItem(tr("Two parts, as in DSC_1234.JPG"), 1);
    original->addItem(tr("Three parts, as in CAM1_DSC_1234.JPG"), 2);
    PreferenceBinding::bindPopUpTag(original, cPrefOriginalNameFormatTag, [this] { ibClickOnOriginalPhotoNameFormat(); });
    namesForm->addRow(tr("Untouched camera names have:"), original);
    column->addWidget(names);

    auto* reading = new QGroupBox(tr("Reading Card Photos"), page);
    auto* readingColumn = new QVBoxLayout(reading);
    readingColumn->addWidget(checkBox(tr("Read codes from card photos automatically"),
                                      PrefKey::prefUseAutoDecodeQRMethod, reading));
    readingColumn->addWidget(checkBox(tr("Apply card codes newest photo first"), cPrefReverseAssignBarcode, reading));
    readingColumn->addWidget(checkBox(tr("Group photos by camera before applying card codes"),
                                      PrefKey::prefCheckForMultiCameras, reading));
    readingColumn->addWidget(checkBox(tr("Cut a code read as a link down to its last part"),
                                      PrefKey::prefDecodeForUrlString, reading));
    column->addWidget(reading);
    column->addStretch(1);
    return page;
}

QWidget* PreferencesViewController::buildMoreTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);

    auto* browser = new QGroupBox(tr("Photo Browser"), page);
    auto* browserForm = new QFormLayout(browser);
    auto* sortKey = new QComboBox(browser);
    sortKey->setObjectName(PrefKey::prefInputFolderSortKeySelectedIndex);
    sortKey->addItems(listTitles(PrefKey::prefInputFolderSortKeyList));
    PreferenceBinding::bindPopUpIndex(sortKey, PrefKey::prefInputFolderSortKeySelectedIndex,
                                      [this] { ibClickOnSortKeyMethod(); });
    auto* sortOrder = new QComboBox(browser);
    sortOrder->setObjectName(PrefKey::prefInputFolderSortOrderKeySelectedIndex);
    sortOrder->addItems(listTitles(PrefKey::prefInputFolderSortOrderKeyList));
    PreferenceBinding::bindPopUpIndex(sortOrder, PrefKey::prefInputFolderSortOrderKeySelectedIndex);
    auto* sortRow = new QHBoxLayout;
    sortRow->addWidget(sortKey);
    sortRow->addWidget(sortOrder);
    sortRow->addStretch(1);
    browserForm->addRow(tr("Sort photos by:"), sortRow);
    auto* settleRow = new QHBoxLayout;
    settleRow->addWidget(checkBox(tr("Show new photos only after"), PrefKey::prefDoDelayToWaitForValidPhoto, browser));
    auto* settle = new QDoubleSpinBox(browser);
    settle->setObjectName(PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    settle->setRange(PreferencesViewControllerServices::kMinSettleDelaySeconds,
                     PreferencesViewControllerServices::kMaxSettleDelaySeconds);
    settle->setDecimals(1);
    settle->setSuffix(tr(" s"));
    PreferenceBinding::bindDoubleSpinBox(settle, PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    PreferenceBinding::bindEnabled(settle, PrefKey::prefDoDelayToWaitForValidPhoto);
    settleRow->addWidget(settle);
    settleRow->addStretch(1);
    browserForm->addRow(settleRow);
    browserForm->addRow(checkBox(tr("Keep the last card photo in the source folder"), PrefKey::prefKeepLastQRCodeFile,
                                 browser));
    column->addWidget(browser);

    auto* cards = new QGroupBox(tr("Cards and Cameras"), page);
    auto* cardsForm = new QFormLayout(cards);
    cardsForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* cardFolders = new QLineEdit(cards);
    cardFolders->setObjectName(PrefKey::prefCameraCardFolderNames);
    PreferenceBinding::bindLineEdit(cardFolders, PrefKey::prefCameraCardFolderNames);
    cardsForm->addRow(tr("Card folder names:"), cardFolders);
    cardsForm->addRow(checkBox(tr("Read codes after copying a card"), PrefKey::prefDoTryToAutoDecodeAfterCopying, cards));
    cardsForm->addRow(checkBox(tr("Adjust card photo names with a dash in the hot folder"),
                               PrefKey::prefAdjustFilenameWithDash, cards));
    auto* rotateRow = new QHBoxLayout;
    rotateRow->addWidget(checkBox(tr("Turn photos upside down from the cameras:"), PrefKey::prefRotateImages180, cards));
    auto* cameras = new QLineEdit(cards);
    cameras->setObjectName(PrefKey::prefCamerasToRotate180asString);
    cameras->setPlaceholderText(tr("body serial numbers, separated by commas"));
    PreferenceBinding::bindLineEdit(cameras, PrefKey::prefCamerasToRotate180asString);
    PreferenceBinding::bindEnabled(cameras, PrefKey::prefRotateImages180);
    rotateRow->addWidget(cameras, 1);
    cardsForm->addRow(rotateRow);
    column->addWidget(cards);

    auto* files = new QGroupBox(tr("Pebblewax Files"), page);
    auto* filesRow = new QHBoxLayout(files);
    const std::pair<int, QString> reveals[] = {
        {102, tr("Show Temporary Folder")},
        {103, tr("Show Log Files")},
        {104, tr("Show Crash Reports")},
    };
    for (const auto& [tag, title] : reveals) {
        auto* b = button(title, QStringLiteral("reveal") + QString::number(tag), files);
        b->setProperty(kTagProperty, tag);
        connect(b, &QPushButton::clicked, this, [this, b] { ibRevealInFinder(b); });
        filesRow->addWidget(b);
    }
    filesRow->addStretch(1);
    column->addWidget(files);
    column->addStretch(1);
    return page;
}

QWidget* PreferencesViewController::viewWithTag(int tag) const
{
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant t = w->property(kTagProperty);
        if (t.isValid() && t.toInt() == tag)
            return w;
    }
    return nullptr;
}

// ---- load, tabs ------------------------------------------------------------

void PreferencesViewController::viewDidLoad()
{
    log(QStringLiteral("viewDidLoad()"));
    if (ibTabView1)
        connect(ibTabView1, &QTabWidget::currentChanged, this, [this](int index) {
            // The tab's height is free to take, then no shorter than the tab needs.
            const int overhead = chromeHeight();
            setMinimumHeight(0);
            configureTabView(ibTabView1, index, window());
            fitMinimumSizeToTab(overhead);
        });
    ibClickOnDateFormatter(static_cast<QComboBox*>(nullptr));
    ibHandleRadioSet1(nullptr);
    setHotFolderInfoString(store().boolForKey(PrefKey::prefEnableHotFolderMode));
    setupObservers();
}

void PreferencesViewController::viewWillAppear() { log(QStringLiteral("viewWillAppear()")); }

void PreferencesViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!appeared_) {
        appeared_ = true;
        viewWillAppear();
        if (layout())
            layout()->activate();
        fitMinimumSizeToTab(chromeHeight());
    }
}

int PreferencesViewController::chromeHeight() const
{
    const QWidget* page = ibTabView1 ? ibTabView1->currentWidget() : nullptr;
    return page ? std::max(0, height() - page->height()) : 0;
}

void PreferencesViewController::fitMinimumSizeToTab(int chrome)
{
    const QWidget* page = ibTabView1 ? ibTabView1->currentWidget() : nullptr;
    if (!page || !isVisible())
        return; // laid out only once shown
    // Never short enough to cut the shown tab's controls.
    setMinimumHeight(page->minimumSizeHint().height() + chrome);
    if (layout())
        setMinimumWidth(layout()->totalMinimumSize().width());
}

void PreferencesViewController::configureTabView(QTabWidget* tabView, std::optional<int> item, QWidget* window)
{
    if (!tabView || !item || *item < 0 || *item >= tabView->count() || !window)
        return;
    const QVariant identifier = tabView->tabBar()->tabData(*item);
    if (identifier.typeId() != QMetaType::QString)
        return;
    const QString id = identifier.toString().toLower();
    QRect frame = window->geometry();
    int height = frame.height();
    if (id == QLatin1String("2"))
        height = kHeightOfTab2;
    else if (id == QLatin1String("1"))
        height = kHeightOfTab1;
    else
        return;
    // The lower-left corner stays: the top edge moves.
    const int bottom = frame.y() + frame.height();
    frame.setHeight(height);
    frame.moveTop(bottom - height);
    window->setGeometry(frame);
}

// ---- reassign mode ---------------------------------------------------------

void PreferencesViewController::ibHandleRadioSet1(QObject* sender)
{
    const QString fn = QStringLiteral("ibHandleRadioSet1(_:)");
    log(fn, QStringLiteral(".... sender = ") + describe(sender));
    if (auto* radio = qobject_cast<QAbstractButton*>(sender)) {
        store().setInteger(cPrefRadioSet1SelectedTag, radio->property(kTagProperty).toLongLong());
        return;
    }
    qint64 mode = store().integerForKey(cPrefRadioSet1SelectedTag);
    if (!ReassignModeExt::fromRawValue(mode))
        mode = ReassignModeExt::rawValue(ReassignMode::defaultmode);
    store().setInteger(cPrefRadioSet1SelectedTag, mode);
    for (const int tag : {200, 201, 202}) {
        auto* radio = qobject_cast<QAbstractButton*>(viewWithTag(tag));
        if (!radio)
            continue;
        LogLine::write(QStringLiteral("tag(") + QString::number(tag) + QStringLiteral(") = ") + describe(radio));
        if (tag == mode)
            radio->setChecked(true);
    }
}

void PreferencesViewController::ibClickOnOriginalPhotoNameFormat()
{
    LogLine::write(QStringLiteral("ibClickOnHandleUnassignedPhoto selected tag = ")
                   + QString::number(store().integerForKey(cPrefOriginalNameFormatTag)));
}

void PreferencesViewController::ibClickOnMoveUnassignedPhotoMethod()
{
    log(QStringLiteral("ibClickOnMoveUnassignedPhotoMethod(_:)"),
        QStringLiteral(".... selectedTag = ") + QString::number(store().integerForKey(cPrefMoveUnasignedPhotoMethodTag)));
}

void PreferencesViewController::ibClickOnDateFormatter(QComboBox* sender)
{
    std::optional<qint64> tag;
    if (sender)
        tag = sender->currentData().toLongLong();
    PreferencesViewControllerExt::ibClickOnDateFormatter(tag);
}

// ---- hot-folder mode -------------------------------------------------------

void PreferencesViewController::setHotFolderInfoString(bool hotFolderModeOn)
{
    QPointer<PreferencesViewController> self(this);
    DispatchQueue::main()->async([self, hotFolderModeOn] {
        if (!self)
            return;
        self->setIbHotFolderInfoString(hotFolderModeOn ? QStringLiteral("Hot Folder Mode is Currently ENABLED")
                                                       : QStringLiteral("Hot Folder Mode is Currently DISABLED"));
        self->setIbToggleHotFolderModeButtonTitleString(hotFolderModeOn ? QStringLiteral("Disable...")
                                                                        : QStringLiteral("Enable..."));
    });
}

void PreferencesViewController::ibClickedOnEnableHotFolderAction()
{
    QPointer<PreferencesViewController> self(this);
    DispatchQueue::main()->async([self] {
        const bool on = store().boolForKey(PrefKey::prefEnableHotFolderMode);
        const QString word = on ? QStringLiteral("DISABLE") : QStringLiteral("ENABLE");
        const AlertRequest request{
            AlertStyle::Critical, QStringLiteral("WARNING:  ") + word + QStringLiteral(" Hot Folder Mode ??"),
            QStringLiteral("Are you sure you want to ") + word + QStringLiteral(" Hot Folder Mode?\n\n"),
            {QStringLiteral("Cancel"), word + QStringLiteral(" Hot Folder Mode")}};
        AlertService::post(request, [self, on](int answer) {
            const QString fn = QStringLiteral("ibClickedOnEnableHotFolderAction(_:)");
            if (answer == kAlertSecondButtonReturn) {
                log(fn, QStringLiteral("....NSAlertSecondButtonReturn - ok toggle ..."));
                store().setBool(PrefKey::prefEnableHotFolderMode, !on);
                if (self)
                    self->setHotFolderInfoString(!on);
            } else if (answer == kAlertFirstButtonReturn) {
                log(fn, QStringLiteral("....NSAlertFirstButtonReturn"));
            }
        });
    });
}

void PreferencesViewController::setupObservers()
{
    if (hotFolderObserver_)
        return;
    QPointer<PreferencesViewController> self(this);
    hotFolderObserver_ = store().addObserver(
        PrefKey::prefEnableHotFolderMode,
        [self](const QString& key, const QVariant& oldValue, const QVariant& newValue) {
            if (self)
                self->observeValue(key, oldValue, newValue);
        },
        this);
}

void PreferencesViewController::removeObservers()
{
    if (hotFolderObserver_)
        store().removeObserver(hotFolderObserver_);
    hotFolderObserver_ = 0;
}

void PreferencesViewController::observeValue(const QString& keyPath, const QVariant& oldValue,
                                             const QVariant& newValue)
{
    if (keyPath.isEmpty())
        return;
    const auto shown = [](const QVariant& v) { return v.isValid() ? v.toString() : kNone; };
    LogLine::print(QStringLiteral("observeValue: ") + keyPath + QStringLiteral(" kind = setting, new = ")
                   + shown(newValue) + QStringLiteral(", old = ") + shown(oldValue));
    if (keyPath.compare(PrefKey::prefEnableHotFolderMode, Qt::CaseInsensitive) != 0)
        return;
    setHotFolderInfoString(newValue.typeId() == QMetaType::Bool && newValue.toBool());
}

// ---- folder choosers -------------------------------------------------------

void PreferencesViewController::ibChangeHotFolderPath() { runFolderChooser(FolderKind::hotFolder); }
void PreferencesViewController::ibChangeSourcePath() { runFolderChooser(FolderKind::source); }
void PreferencesViewController::ibChangeDestPath() { runFolderChooser(FolderKind::destination); }

double PreferencesViewController::restoreDelay(FolderKind kind, bool chosen)
{
    if (kind == FolderKind::hotFolder)
        return chosen ? 0.5 : 0.0;
    return chosen ? 0.2 : 0.1;
}

void PreferencesViewController::holdHotFolderModeOff()
{
    {
        std::lock_guard lock(hold_->mutex);
        if (hold_->active) {
            // A restore is still pending: keep what it remembered, and let
            // this panel's end restore it instead.
            ++hold_->generation;
        } else {
            hold_->active = true;
            hold_->remembered = store().boolForKey(PrefKey::prefEnableHotFolderMode);
        }
    }
    store().setTransientObject(PrefKey::prefEnableHotFolderMode, false);
}

void PreferencesViewController::scheduleHotFolderRestore(double delaySeconds)
{
    quint64 generation = 0;
    {
        std::lock_guard lock(hold_->mutex);
        generation = ++hold_->generation;
    }
    std::shared_ptr<HotFolderHold> hold = hold_;
    if (delaySeconds <= 0.0) {
        restoreHotFolderMode(hold, generation);
        return;
    }
    DispatchQueue::main()->asyncAfter(delaySeconds, [hold, generation] { restoreHotFolderMode(hold, generation); });
}

void PreferencesViewController::restoreHotFolderMode(const std::shared_ptr<HotFolderHold>& hold, quint64 generation)
{
    bool remembered = false;
    {
        std::lock_guard lock(hold->mutex);
        if (!hold->active || hold->generation != generation)
            return;
        hold->active = false;
        remembered = hold->remembered;
    }
    UserDefaults& prefs = store();
    if (!prefs.hasTransientObject(PrefKey::prefEnableHotFolderMode)) {
        // Someone switched the mode while the panel was open: that stands.
        log(QStringLiteral("restoreHotFolderMode"),
            QStringLiteral("....hot folder mode was set meanwhile, not restoring ") + QString::number(remembered));
        return;
    }
    prefs.setBool(PrefKey::prefEnableHotFolderMode, remembered);
}

void PreferencesViewController::restorePendingHotFolderModes()
{
    std::vector<std::shared_ptr<HotFolderHold>> pending;
    {
        std::lock_guard lock(gHoldsMutex);
        auto& list = holds();
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
        for (const auto& weak : list)
            if (auto hold = weak.lock())
                pending.push_back(hold);
    }
    for (const auto& hold : pending) {
        quint64 generation = 0;
        {
            std::lock_guard lock(hold->mutex);
            generation = hold->generation;
        }
        restoreHotFolderMode(hold, generation);
    }
}

bool PreferencesViewController::panelShouldEnable(const QObject* panel, const QString& path) const
{
    if (!qobject_cast<const QFileDialog*>(panel))
        return true;
    if (!fBadUrlsForOpenPanel || fBadUrlsForOpenPanel->isEmpty())
        return true;
    const QString candidate = Paths::standardize(path);
    for (const QString& bad : *fBadUrlsForOpenPanel)
        if (Paths::standardize(bad) == candidate)
            return false;
    return true;
}

QFileDialog* PreferencesViewController::currentPanel() const { return panel_.data(); }

void PreferencesViewController::panelDidChangeToDirectory(const std::optional<QString>& path)
{
    log(QStringLiteral("panel(_:didChangeToDirectoryURL:)"), QStringLiteral("....url = ") + path.value_or(kNone));
}

void PreferencesViewController::runFolderChooser(FolderKind kind)
{
    const ChooserText text = chooserText(kind);
    log(text.action);
    if (panel_) {
        // One panel at a time: the open one comes to the front.
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    holdHotFolderModeOff();

    auto* panel = new FolderPanel(this, [this](const QString& path) { return panelShouldEnable(panel_.data(), path); });
    panel->setObjectName(text.key);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, text.prompt);
    panel->setWindowTitle(text.title);
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        auto* message = new QLabel(text.message, panel);
        message->setObjectName(QStringLiteral("panelMessage"));
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    panel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    if (const auto stored = storedText(text.key); stored && !stored->isEmpty())
        panel->setDirectory(Paths::standardize(*stored));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);

    QStringList bad;
    for (const QString& other : text.otherKeys)
        if (const auto path = storedText(other); path && !path->isEmpty())
            bad << QUrl::fromLocalFile(Paths::standardize(*path)).toLocalFile();
    bad << Paths::desktop();
    fBadUrlsForOpenPanel = bad;
    panel_ = panel;
    panelKind_ = kind;

    connect(panel, &QFileDialog::directoryEntered, this,
            [this](const QString& directory) { panelDidChangeToDirectory(directory); });
    connect(panel, &QDialog::finished, this, [this, panel, kind](int result) {
        std::optional<QString> chosen;
        if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty())
            chosen = panel->selectedFiles().first();
        panel_ = nullptr; // it deletes itself later
        folderChooserDidEnd(kind, chosen);
    });
    panel->open();
}

void PreferencesViewController::folderChooserDidEnd(FolderKind kind, const std::optional<QString>& chosen)
{
    const ChooserText text = chooserText(kind);
    panelKind_.reset();
    if (!chosen) {
        scheduleHotFolderRestore(restoreDelay(kind, false));
        return;
    }
    log(text.action, QStringLiteral(".... selected ") + QUrl::fromLocalFile(*chosen).toString());
    const QString path = *chosen;
    if (kind == FolderKind::destination)
        LogLine::write(QStringLiteral("daily folder would be as optional: ") + path);
    FolderPreferences::storeFolder(text.key, path, false);
    scheduleHotFolderRestore(restoreDelay(kind, true));
    if (kind == FolderKind::source)
        NotificationCenter::defaultCenter().post(CommandName::orvoNotificationChangedSourcePath);
}

// ---- hub path --------------------------------------------------------------

void PreferencesViewController::ibClickedOnAlwaysUseValmoraPath()
{
    const QString fn = QStringLiteral("ibClickedOnAlwaysUseValmoraPath(_:)");
    log(fn, QStringLiteral("....WILL FORCE Source Path to Follow VALMORA pref..."));
    log(fn, QStringLiteral("....WILL FORCE Source Path to Follow VALMORA pref..."));
    // "~" expanded; a path still not absolute is refused (the start-up takes it the same way).
    bool refused = false;
    const auto savePath = store().boolForKey(PrefKey::prefAlwaysUseValmoraAsSourcePath)
        ? AppDelegate::valmoraSaveFolder(fn, &refused)
        : std::nullopt;
    if (refused)
        AppDelegate::postValmoraSavePathAlert();
    if (savePath) {
        const QString path = *savePath;
        log(fn, QStringLiteral("....FROM VALMORA folder = ") + path + QStringLiteral("..."));
        if (!FileManager::fileExists(path)) {
            log(fn, QStringLiteral("....need to create folder = ") + path + QStringLiteral("..."));
            QString error;
            if (FileManager::createDirectory(path, true, &error))
                log(fn, QStringLiteral("....SUCCESS in createDirectory at = ") + path + QStringLiteral("..."));
            else
                log(fn, QStringLiteral("....createDirectory[") + path + QStringLiteral("] has ERROR = ") + error
                            + QStringLiteral("..."));
        }
        if (FileManager::fileExists(path))
            FolderPreferences::storeFolder(cPrefSourcePath, path, true);
    }
    NotificationCenter::defaultCenter().post(CommandName::orvoNotificationChangedSourcePath);
}

// ---- reveal buttons --------------------------------------------------------

QString PreferencesViewController::crashReportsCommand(const QString& folder, const QString& appName)
{
    // Names end with a NUL, not a line end: a name may hold a line end.
    return QStringLiteral("find ") + shellQuote(folder) + QStringLiteral(" -mindepth 1 -maxdepth 1 -iname ")
        + shellQuote(globEscaped(appName) + QStringLiteral("_*.*")) + QStringLiteral(" -print0");
}

QStringList PreferencesViewController::findCrashReports(const QString& folder, const QString& appName)
{
    // The names as bytes, read back losslessly (a report named in Latin-1 too).
    const auto output = runCommandOutput(crashReportsCommand(folder, appName), kRunCommandMaxOutput);
    if (!output)
        return {};
    // Only names their NUL ends: one cut off by the output limit is left out.
    QList<QByteArray> names = output->split('\0');
    names.removeLast();
    QStringList paths;
    for (const QByteArray& name : names)
        if (!name.isEmpty())
            paths << NativePath::fromNative(name);
    return paths;
}

void PreferencesViewController::ibRevealInFinder(QObject* sender)
{
    const QString fn = QStringLiteral("ibRevealInFinder(_:)");
    if (!sender || !sender->property(kTagProperty).isValid())
        return;
    const int tag = sender->property(kTagProperty).toInt();
    std::optional<QString> folder;
    switch (tag) {
    case 100:
        folder = getValidatedPathToSourcePath();
        break;
    case 101:
        folder = getValidatedPathToDestinationPath();
        break;
    case 105:
        folder = getValidatedPathToHotFolderPath();
        break;
    case 102:
        folder = AppDelegate::getTemporaryDirectoryForThisApp();
        break;
    case 103: {
        const QString current = AppDelegate::logFilePath();
        QStringList present;
        for (const QString& path : {current, ZEPKIT_Log::oldPathFor(current)})
            if (FileManager::fileExists(path))
                present << path;
        if (present.isEmpty()) {
            beep();
            return;
        }
        Workspace::activateFileViewerSelecting(present);
        return;
    }
    case 104: {
        const QString appName = crashReportAppName.isEmpty() ? BundleInfo::bundleName() : crashReportAppName;
        LogLine::write(QStringLiteral("found appname = ") + appName);
        const QStringList reports = findCrashReports(Paths::diagnosticReports(), appName);
        if (reports.isEmpty()) {
            log(fn, QStringLiteral("....no response back..."));
            beep();
            return;
        }
        LogLine::write(QStringLiteral("found some crash logs ") + reports.join(QLatin1Char('\n')));
        LogLine::write(QString::number(reports.size()) + QStringLiteral(" lines: ") + reports.join(QStringLiteral(", ")));
        Workspace::activateFileViewerSelecting(reports);
        return;
    }
    default:
        return;
    }
    if (folder && FileManager::fileExists(*folder))
        Workspace::openFile(*folder);
}

// ---------------------------------------------------------------------------

bool PreferencesViewController::offerDailyFolderDateFormatOnFirstStart()
{
    // The choice always writes its example, so no stored example means it
    // never ran: run it with the stored (factory) tag.
    if (store().userValues().contains(PrefKey::prefDailyFolderDateFormatExample))
        return false;
    log(QStringLiteral("offerDailyFolderDateFormatOnFirstStart()"),
        QStringLiteral("....first start: daily folder from tag ")
            + QString::number(store().integerForKey(cPrefDateFormatterTag)));
    PreferencesViewControllerExt::ibClickOnDateFormatter(std::nullopt);
    return true;
}

std::optional<QString> selectFolderUrl(QWidget* parent)
{
    QFileDialog panel(parent, QStringLiteral("Select a Folder"));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setFileMode(QFileDialog::Directory);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}

PreferencesViewController* showPreferencesWindow(QWidget* parent)
{
    if (gWindow) {
        gWindow->show();
        gWindow->raise();
        gWindow->activateWindow();
        return gWindow.data();
    }
    auto* window = new PreferencesViewController(parent ? parent->window() : nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    gWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
