// The preferences window itself: its making, the tabs and the controls on
// them, the reassign-mode and date-format choices and the hot-folder mode
// switch with the texts that follow it. The folder choosers, the hub-path
// check box and the reveal buttons are in PreferencesViewControllerFolders.cpp.
#include "app/PreferencesViewController.h"
#include "app/PreferencesWindowShared.h"

#include "core/AlertService.h"
#include "app/PreferenceBinding.h"
#include "core/Constants.h"
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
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
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Builds the log text for a sender from its class, its object name if set and, for a button, its
// caption in quotes. A null object gives kNone, so callers can pass a sender unchecked. The second
// reassign radio reads: QRadioButton reassignMode201 "By hand, &second mode", with the mnemonic
// sign left in.
QString describe(const QObject* object)
{
    if (!object)
        return PrefsWindow::kNone;
    QString text = QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty())
        text += QStringLiteral(" ") + object->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(object))
        text += QStringLiteral(" \"") + button->text() + QStringLiteral("\"");
    return text;
}

// The one open preferences window. QPointer turns null when the window is destroyed, which is how
// showPreferencesWindow learns that it must build a new one.
QPointer<PreferencesViewController> gWindow;

} // namespace

// ---------------------------------------------------------------------------

PreferencesViewController::PreferencesViewController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , hold_(makeHotFolderHold())
{
    beep = [] { QApplication::beep(); };
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(tr("Preferences"));
    // The controls have to exist before viewDidLoad runs: it connects to the tab widget, looks up
    // the reassign radios by tag and sends the first hot-folder texts to the label and button
    // connected here.
    buildLayout();
    viewDidLoad();
}

PreferencesViewController::~PreferencesViewController()
{
    // The observer goes first, so a change of the hot-folder key during the rest of the teardown
    // no longer calls into this object.
    removeObservers();
    // A panel closed with the window never reports its end: count it as a
    // cancel, so hot-folder mode comes back.
    if (panelKind_) {
        // The kind is copied out before the reset because the delay is worked out from it; the
        // false passed along stands for a panel that ended without a choice.
        const FolderKind kind = *panelKind_;
        panelKind_.reset();
        scheduleHotFolderRestore(restoreDelay(kind, false));
    }
}

void PreferencesViewController::setIbHotFolderInfoString(const std::optional<QString>& text)
{
    // The member keeps the difference between no text and an empty text. The signal carries a
    // plain QString, so listeners get an empty string in both cases.
    hotFolderInfo_ = text;
    emit ibHotFolderInfoStringChanged(text.value_or(QString()));
}

void PreferencesViewController::setIbToggleHotFolderModeButtonTitleString(const std::optional<QString>& text)
{
    // The title is kept and announced without a mnemonic; the slot in buildHotFolderGroup adds the
    // ampersand for display, so this value stays plain "Enable..." or "Disable...".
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
    // The user cannot type a path here. The field follows its key through the binding, so whatever
    // stores a new folder path needs no call to update it.
    field->setReadOnly(true);
    field->setMinimumWidth(300);
    PreferenceBinding::bindLineEdit(field, key);
    return field;
}

QCheckBox* checkBox(const QString& title, const QString& key, QWidget* parent, PreferenceBinding::Action after = {})
{
    auto* box = new QCheckBox(title, parent);
    // The preference key doubles as the object name, so the widget can be found by key and appears
    // under it in log text.
    box->setObjectName(key);
    PreferenceBinding::bindCheckBox(box, key, std::move(after));
    return box;
}

// The titles of a stored list of {key, title} dictionaries.
QStringList listTitles(const QString& key)
{
    QStringList titles;
    // Each entry yields exactly one title, in stored order, because bindPopUpIndex stores the
    // position. An entry without a title falls back to its key, and one with neither still takes a
    // place as an empty line. An absent list gives no items at all.
    for (const QVariant& entry : PrefsWindow::store().arrayForKey(key).value_or(QVariantList())) {
        const QVariantMap map = entry.toMap();
        titles << map.value(QStringLiteral("title"), map.value(QStringLiteral("key"))).toString();
    }
    return titles;
}

} // namespace

void PreferencesViewController::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    // The layout must not set the window's minimum size itself. A tab widget asks for room for its
    // largest page, which would keep the window from shrinking on a shorter tab;
    // fitMinimumSizeToTab sets a minimum for the shown page instead.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("ibTabView1"));
    ibTabView1 = tabs;
    tabs->addTab(buildFoldersTab(), tr("&Folders"));
    // configureTabView picks the window height by this identifier and not by position or title. It
    // has to be a QString, since any other type is ignored there, and it can be set only after
    // addTab has created the tab.
    tabs->tabBar()->setTabData(0, QStringLiteral("1"));
    tabs->addTab(buildCodesTab(), tr("&Codes"));
    tabs->tabBar()->setTabData(1, QStringLiteral("2"));
    tabs->addTab(buildMoreTab(), tr("&Photos and Files"));
    tabs->tabBar()->setTabData(2, QStringLiteral("3"));
    outer->addWidget(tabs);
    // The first tab is current at the start, so the window opens at that tab's height.
    resize(660, kHeightOfTab1);
    // The window closes from the keyboard as any preferences window does.
    QList<QKeySequence> closeKeys = {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    // The platform's own close keys join the two fixed ones without repeats. Where the platform
    // already lists Ctrl+W, a second shortcut on the same key would make it ambiguous, and Qt then
    // sends activatedAmbiguously instead of activated, so the window would not close.
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(key))
            closeKeys << key;
    for (const QKeySequence& key : std::as_const(closeKeys)) {
        auto* shortcut = new QShortcut(key, this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

// A chooser's row: the stored path, the "Change..." button that opens its
// panel and the "Show" button that reveals the folder.
void PreferencesViewController::addFolderRow(QGridLayout* grid, int row, FolderKind kind, int revealTag,
                                             const QString& name)
{
    // Each row's buttons have letters of their own: one letter on three
    // buttons would only move the focus between them.
    struct Titles {
        QString change;
        QString show;
    };
    // Any kind other than source and destination takes the last pair of titles, so a further
    // folder kind would need a branch and letters of its own.
    const Titles titles = kind == FolderKind::source        ? Titles{tr("C&hange..."), tr("Sho&w")}
                          : kind == FolderKind::destination ? Titles{tr("Chan&ge..."), tr("&Show")}
                                                            : Titles{tr("Cha&nge..."), tr("Sh&ow")};
    grid->addWidget(pathField(folderKey(kind), name + QStringLiteral("PathField"), this), row, 0);
    auto* change = button(titles.change, name + QStringLiteral("ChangeButton"), this);
    auto* show = button(titles.show, name + QStringLiteral("RevealButton"), this);
    // The folder rows use tags 100, 101 and 105, the buttons on the third tab 102 to 104 and the
    // reassign radios 200 to 202. They share one property, and viewWithTag returns the first
    // match, so a number must not be used twice in this window.
    show->setProperty(PrefsWindow::kTagProperty, revealTag);
    grid->addWidget(change, row, 1);
    grid->addWidget(show, row, 2);
    connect(change, &QPushButton::clicked, this, [this, kind] { runFolderChooser(kind); });
    connect(show, &QPushButton::clicked, this, [this, show] { ibRevealInFinder(show); });
}

QWidget* PreferencesViewController::buildFoldersTab()
{
    // The page is made without a parent because addTab takes ownership of it. The groups are its
    // children and go with it.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(buildSourceGroup(page));
    column->addWidget(buildDestinationGroup(page));
    column->addWidget(buildHotFolderGroup(page));
    column->addStretch(1);
    return page;
}

// Source folder.
QGroupBox* PreferencesViewController::buildSourceGroup(QWidget* page)
{
    auto* source = new QGroupBox(tr("Source Folder"), page);
    auto* sourceGrid = new QGridLayout(source);
    addFolderRow(sourceGrid, 0, FolderKind::source, 100, QStringLiteral("source"));
    sourceGrid->addWidget(checkBox(tr("Always &use the Valmora save folder as the source folder"),
                                   PrefKey::prefAlwaysUseValmoraAsSourcePath, source,
                                   [this] { ibClickedOnAlwaysUseValmoraPath(); }),
                          1, 0, 1, 3);
    return source;
}

// Destination folder, its daily folder and the unassigned photos.
QGroupBox* PreferencesViewController::buildDestinationGroup(QWidget* page)
{
    auto* destination = new QGroupBox(tr("Destination Folder"), page);
    auto* destinationGrid = new QGridLayout(destination);
    addFolderRow(destinationGrid, 0, FolderKind::destination, 101, QStringLiteral("destination"));
    destinationGrid->addLayout(buildDailyFolderForm(destination), 1, 0, 1, 3);
    addUnassignedPhotoChoice(destinationGrid, destination);
    return destination;
}

// The daily folder's date format, the user's own pattern and an example name.
QFormLayout* PreferencesViewController::buildDailyFolderForm(QGroupBox* destination)
{
    auto* daily = new QFormLayout;
    daily->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* format = new QComboBox(destination);
    format->setObjectName(QStringLiteral("dateFormatPopUp"));
    const QStringList formatTitles{tr("No Daily Folder"), tr("MM-dd-yyyy"), tr("Short Date"), tr("Medium Date"),
                                   tr("Long Date"),       tr("Full Date"),  tr("My Own Pattern")};
    // The tag is the title's position in the list, so the order of the titles is part of the
    // stored format: 0 is no daily folder and 6 the user's own pattern. A title inserted in the
    // middle would give the later stored choices another meaning.
    for (int tag = 0; tag < formatTitles.size(); ++tag)
        format->addItem(formatTitles.at(tag), tag);
    // Bound after the items are in, because the binding selects the stored tag at once and needs
    // an item that carries it. On a user's choice the key is written first, then the action works
    // out the new format.
    PreferenceBinding::bindPopUpTag(format, cPrefDateFormatterTag, [this, format] { ibClickOnDateFormatter(format); });
    daily->addRow(tr("&Daily folder:"), format);
    auto* pattern = new QLineEdit(destination);
    pattern->setObjectName(PrefKey::prefUserDefinedDateFormatter);
    pattern->setPlaceholderText(QStringLiteral("yyyyMMdd"));
    // The null sender makes the handler work from the stored tag. Typing a pattern while, say, tag
    // 2 is chosen stores the pattern and leaves the current format alone; with tag 6 the format is
    // worked out again as soon as editing finishes.
    PreferenceBinding::bindLineEdit(pattern, PrefKey::prefUserDefinedDateFormatter, [this] {
        // A new pattern counts at once while it is the chosen format.
        if (PrefsWindow::store().integerForKey(cPrefDateFormatterTag) == 6)
            ibClickOnDateFormatter(static_cast<QComboBox*>(nullptr));
    });
    PreferenceBinding::bindEnabled(pattern, PrefKey::prefEnableUserDefinedDateFormatter, true);
    daily->addRow(tr("Own pa&ttern:"), pattern);
    auto* example = new QLabel(destination);
    example->setObjectName(PrefKey::prefDailyFolderDateFormatExample);
    example->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Nothing here sets the example text directly. The date-format choice writes it to this key
    // and the label follows, so it also changes when the own pattern does.
    PreferenceBinding::bindLabel(example, PrefKey::prefDailyFolderDateFormatExample);
    daily->addRow(tr("Example:"), example);
    return daily;
}

// Whether photos without a code are kept apart, and where they go.
void PreferencesViewController::addUnassignedPhotoChoice(QGridLayout* destinationGrid, QGroupBox* destination)
{
    auto* unassigned = checkBox(tr("&Keep photos without a code apart (UNASSIGNED_PHOTOS)"),
                                PrefKey::prefDoUnassignedProcess, destination);
    destinationGrid->addWidget(unassigned, 2, 0, 1, 3);
    auto* move = new QRadioButton(tr("&Move them into UNASSIGNED_PHOTOS in the destination folder"), destination);
    move->setObjectName(QStringLiteral("moveUnassignedRadio"));
    auto* leave = new QRadioButton(tr("&Leave them in the source folder"), destination);
    leave->setObjectName(QStringLiteral("leaveUnassignedRadio"));
    auto* moveGroup = new QButtonGroup(destination);
    moveGroup->setObjectName(cPrefMoveUnasignedPhotoMethodTag);
    // The button ids are the numbers written to the key, so they must stay equal to the stored
    // values: the enum's value for moving and 0 for leaving. Both buttons are added before the
    // group is bound, because binding checks the one that matches the stored value.
    moveGroup->addButton(move, static_cast<int>(PrefMoveUnasignedPhotoMethodTagExt::moveIntoUnassignedFolder));
    moveGroup->addButton(leave, 0);
    PreferenceBinding::bindRadioGroup(moveGroup, cPrefMoveUnasignedPhotoMethodTag,
                                      [this] { ibClickOnMoveUnassignedPhotoMethod(); });
    auto* moveBox = new QVBoxLayout;
    moveBox->setContentsMargins(24, 0, 0, 0);
    moveBox->addWidget(move);
    moveBox->addWidget(leave);
    destinationGrid->addLayout(moveBox, 3, 0, 1, 3);
}

// Hot folder and its mode.
QGroupBox* PreferencesViewController::buildHotFolderGroup(QWidget* page)
{
    auto* hot = new QGroupBox(tr("Hot Folder"), page);
    auto* hotGrid = new QGridLayout(hot);
    addFolderRow(hotGrid, 0, FolderKind::hotFolder, 105, QStringLiteral("hotFolder"));
    auto* status = new QLabel(hot);
    status->setObjectName(QStringLiteral("hotFolderInfoField"));
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    // The label and the toggle button start out empty. Their first texts come from
    // setHotFolderInfoString, called in viewDidLoad, so these connections have to be in place by
    // then.
    connect(this, &PreferencesViewController::ibHotFolderInfoStringChanged, status, &QLabel::setText);
    auto* toggle = button(QString(), QStringLiteral("toggleHotFolderModeButton"), hot);
    // "Enable..." and "Disable..." share the letter B.
    connect(this, &PreferencesViewController::ibToggleHotFolderModeButtonTitleStringChanged, toggle,
            [toggle](const QString& title) {
                QString shown = title;
                // The ampersand goes in front of the b: "Enable..." matches at 3 and becomes
                // "Ena&ble...", "Disable..." matches at 4 and becomes "Disa&ble...". A title
                // without that ending is shown as it came, with no letter.
                if (const qsizetype at = shown.lastIndexOf(QStringLiteral("ble...")); at >= 0)
                    shown.insert(at, QLatin1Char('&'));
                toggle->setText(shown);
            });
    connect(toggle, &QPushButton::clicked, this, [this] { ibClickedOnEnableHotFolderAction(); });
    hotGrid->addWidget(status, 1, 0);
    hotGrid->addWidget(toggle, 1, 1, 1, 2);
    return hot;
}

QWidget* PreferencesViewController::buildCodesTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);

    auto* mode = new QGroupBox(tr("Reassigning Codes"), page);
    auto* modeColumn = new QVBoxLayout(mode);
    const std::pair<int, QString> modes[] = {
        {200, tr("&By hand: type or scan the code for the selected photos")},
        {201, tr("By hand, &second mode")},
        {202, tr("&Automatic: read each photo's code from its card photo")},
    };
    auto* modeGroup = new QButtonGroup(mode);
    modeGroup->setObjectName(cPrefRadioSet1SelectedTag);
    for (const auto& [tag, title] : modes) {
        auto* radio = new QRadioButton(title, mode);
        radio->setObjectName(QStringLiteral("reassignMode") + QString::number(tag));
        // The tag is stored twice on purpose: the group id serves the key binding, while this
        // property serves ibHandleRadioSet1 and viewWithTag. The two must agree, or a click would
        // store one number through the binding and another through the handler.
        radio->setProperty(PrefsWindow::kTagProperty, tag);
        modeGroup->addButton(radio, tag);
        modeColumn->addWidget(radio);
    }
    // The mode another window stores (the reassign-mode prompt) shows here too.
    PreferenceBinding::bindRadioGroup(modeGroup, cPrefRadioSet1SelectedTag,
                                      [this, modeGroup] { ibHandleRadioSet1(modeGroup->checkedButton()); });
    modeColumn->addWidget(checkBox(tr("Al&ways ask for the mode before reassigning"),
                                   PrefKey::prefAlwaysPromptForReassignmentMode, mode));
    auto* lengthRow = new QHBoxLayout;
    lengthRow->addWidget(checkBox(tr("A t&yped code needs at least"), PrefKey::prefCheckReassignedBarcodeLength, mode));
    auto* length = new QSpinBox(mode);
    length->setObjectName(PrefKey::prefReassignedBarcodeRequiredLength);
    // A code must fit in a file name, so no longer length can ever be met.
    length->setRange(1, 255);

    // The range must be set before this. The binding shows the stored value at once, and a new
    // spin box goes no higher than 99, so a stored length of 120 would otherwise appear as 99.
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
    // The tag is one less than the number of parts that underscores split the name into: IMG1234
    // has one part and tag 0, DSC_1234 two and tag 1, CAM1_DSC_1234 three and tag 2.
    original->addItem(tr("One part, as in IMG1234.JPG"), 0);
    original->addItem(tr("Two parts, as in DSC_1234.JPG"), 1);
    original->addItem(tr("Three parts, as in CAM1_DSC_1234.JPG"), 2);
    PreferenceBinding::bindPopUpTag(original, cPrefOriginalNameFormatTag, [this] { ibClickOnOriginalPhotoNameFormat(); });
    namesForm->addRow(tr("&Untouched camera names have:"), original);
    column->addWidget(names);

    auto* reading = new QGroupBox(tr("Reading Card Photos"), page);
    auto* readingColumn = new QVBoxLayout(reading);
    // The four boxes in this group have no action of their own; a click just writes the key.
    readingColumn->addWidget(checkBox(tr("&Read codes from card photos automatically"),
                                      PrefKey::prefUseAutoDecodeQRMethod, reading));
    readingColumn->addWidget(checkBox(tr("Apply card codes &newest photo first"), cPrefReverseAssignBarcode, reading));
    readingColumn->addWidget(checkBox(tr("&Group photos by camera before applying card codes"),
                                      PrefKey::prefCheckForMultiCameras, reading));
    readingColumn->addWidget(checkBox(tr("Cut a code read as a &link down to its last part"),
                                      PrefKey::prefDecodeForUrlString, reading));
    column->addWidget(reading);
    column->addStretch(1);
    return page;
}

QWidget* PreferencesViewController::buildMoreTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(buildBrowserGroup(page));
    column->addWidget(buildCardsGroup(page));
    column->addWidget(buildFilesGroup(page));
    column->addStretch(1);
    return page;
}

// How the browser sorts photos and when it shows new ones.
QGroupBox* PreferencesViewController::buildBrowserGroup(QWidget* page)
{
    auto* browser = new QGroupBox(tr("Photo Browser"), page);
    auto* browserForm = new QFormLayout(browser);
    auto* sortKey = new QComboBox(browser);
    sortKey->setObjectName(PrefKey::prefInputFolderSortKeySelectedIndex);
    // The titles come from the stored list, and the key holds a position in that same list. The
    // items must be added before binding, or the stored position would have nothing to select.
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
    browserForm->addRow(tr("&Sort photos by:"), sortRow);
    // QFormLayout ties a label to its field by itself when the field is a widget, but not when it
    // is a layout as here. Without a buddy set by hand, the label's letter would not move the
    // focus to the sort menu.
    if (auto* label = qobject_cast<QLabel*>(browserForm->labelForField(sortRow)))
        label->setBuddy(sortKey);
    auto* settleRow = new QHBoxLayout;
    settleRow->addWidget(checkBox(tr("Show new photos only &after"), PrefKey::prefDoDelayToWaitForValidPhoto, browser));
    auto* settle = new QDoubleSpinBox(browser);
    settle->setObjectName(PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    // Range and decimals are set before the binding shows the stored value. With one decimal, a
    // stored 2.25 appears rounded, yet the key keeps 2.25 until the user enters another value.
    settle->setRange(PreferencesViewControllerServices::kMinSettleDelaySeconds,
                     PreferencesViewControllerServices::kMaxSettleDelaySeconds);
    settle->setDecimals(1);
    settle->setSuffix(tr(" s"));
    PreferenceBinding::bindDoubleSpinBox(settle, PrefKey::prefDelayToWaitForValidPhotoInSeconds);
    PreferenceBinding::bindEnabled(settle, PrefKey::prefDoDelayToWaitForValidPhoto);
    settleRow->addWidget(settle);
    settleRow->addStretch(1);
    browserForm->addRow(settleRow);
    browserForm->addRow(checkBox(tr("&Keep the last card photo in the source folder"), PrefKey::prefKeepLastQRCodeFile,
                                 browser));
    return browser;
}

// Card folder names, reading after a copy, and cameras whose photos are turned.
QGroupBox* PreferencesViewController::buildCardsGroup(QWidget* page)
{
    auto* cards = new QGroupBox(tr("Cards and Cameras"), page);
    auto* cardsForm = new QFormLayout(cards);
    cardsForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* cardFolders = new QLineEdit(cards);
    cardFolders->setObjectName(PrefKey::prefCameraCardFolderNames);
    PreferenceBinding::bindLineEdit(cardFolders, PrefKey::prefCameraCardFolderNames);
    cardsForm->addRow(tr("Card folder &names:"), cardFolders);
    cardsForm->addRow(checkBox(tr("&Read codes after copying a card"), PrefKey::prefDoTryToAutoDecodeAfterCopying, cards));
    cardsForm->addRow(checkBox(tr("A&djust card photo names with a dash in the hot folder"),
                               PrefKey::prefAdjustFilenameWithDash, cards));
    auto* rotateRow = new QHBoxLayout;
    rotateRow->addWidget(checkBox(tr("&Turn photos upside down from the cameras:"), PrefKey::prefRotateImages180, cards));
    auto* cameras = new QLineEdit(cards);
    cameras->setObjectName(PrefKey::prefCamerasToRotate180asString);
    cameras->setPlaceholderText(tr("body serial numbers, separated by commas"));
    PreferenceBinding::bindLineEdit(cameras, PrefKey::prefCamerasToRotate180asString);
    // The serial numbers can be edited while the box beside them is on. Turning it off disables
    // the field but leaves the stored list as it is.
    PreferenceBinding::bindEnabled(cameras, PrefKey::prefRotateImages180);
    rotateRow->addWidget(cameras, 1);
    cardsForm->addRow(rotateRow);
    return cards;
}

// The buttons that reveal the program's own files.
QGroupBox* PreferencesViewController::buildFilesGroup(QWidget* page)
{
    auto* files = new QGroupBox(tr("Pebblewax Files"), page);
    auto* filesRow = new QHBoxLayout(files);
    const std::pair<int, QString> reveals[] = {
        {102, tr("Show T&emporary Folder")},
        {103, tr("Show L&og Files")},
        {104, tr("Show Cras&h Reports")},
    };
    for (const auto& [tag, title] : reveals) {
        auto* b = button(title, QStringLiteral("reveal") + QString::number(tag), files);
        // All three buttons lead to the same handler, which receives the button itself, so this
        // tag is what tells them apart.
        b->setProperty(PrefsWindow::kTagProperty, tag);
        connect(b, &QPushButton::clicked, this, [this, b] { ibRevealInFinder(b); });
        filesRow->addWidget(b);
    }
    filesRow->addStretch(1);
    return files;
}

// Searches the children at every depth and returns the first widget with the tag, or null if there
// is none. The validity check matters because a widget without the property yields an invalid
// variant, which reads as 0 and would match a search for tag 0.
QWidget* PreferencesViewController::viewWithTag(int tag) const
{
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant t = w->property(PrefsWindow::kTagProperty);
        if (t.isValid() && t.toInt() == tag)
            return w;
    }
    return nullptr;
}

// ---- load, tabs ------------------------------------------------------------

void PreferencesViewController::viewDidLoad()
{
    PrefsWindow::log(QStringLiteral("viewDidLoad()"));
    // Connected here and not while the tabs are built, because adding the first tab already emits
    // currentChanged and would resize a half-made window.
    if (ibTabView1)
        connect(ibTabView1, &QTabWidget::currentChanged, this, [this](int index) {
            // The tab's height is free to take, then no shorter than the tab needs.
            const int overhead = chromeHeight();
            // The old minimum belongs to the tab just left. If it stayed, going from a tall tab to
            // a shorter one could not bring the window down to the new height. The overhead is
            // read before the resize and handed on, so it is not measured again afterwards.
            setMinimumHeight(0);
            configureTabView(ibTabView1, index, window());
            fitMinimumSizeToTab(overhead);
        });
    // Opening the window runs the date-format choice again with the stored tag, so the example and
    // the format match the settings in force now.
    ibClickOnDateFormatter(static_cast<QComboBox*>(nullptr));
    // A null sender means load, not click: the stored mode is checked and its radio switched on.
    ibHandleRadioSet1(nullptr);
    // The first status text is read straight from the store; the observer set up next brings the
    // later changes.
    setHotFolderInfoString(PrefsWindow::store().boolForKey(PrefKey::prefEnableHotFolderMode));
    setupObservers();
}

void PreferencesViewController::viewWillAppear() { PrefsWindow::log(QStringLiteral("viewWillAppear()")); }

void PreferencesViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again, for instance when a minimised window is restored, so the flag limits
    // this to the first. The layout is activated before measuring because the page has no real
    // height until it has been laid out.
    if (!appeared_) {
        appeared_ = true;
        viewWillAppear();
        if (layout())
            layout()->activate();
        fitMinimumSizeToTab(chromeHeight());
    }
}

// The height the window needs around the page, such as the tab bar and margins: a 600 high window
// with a 520 high page gives 80. A page not yet laid out can be taller than the window, so the
// result is held at 0 or more; without a page it is 0.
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

// Gives the window the fixed height of the chosen tab. A missing tab view or window, or an index
// outside the tabs, changes nothing. The third tab's identifier matches neither height, so that
// tab keeps the height the window has.
void PreferencesViewController::configureTabView(QTabWidget* tabView, std::optional<int> item, QWidget* window)
{
    if (!tabView || !item || *item < 0 || *item >= tabView->count() || !window)
        return;
    const QVariant identifier = tabView->tabBar()->tabData(*item);
    // A tab without data, or with data of another type, is left alone instead of being converted
    // to text.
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
    // moveTop shifts the whole rectangle and keeps the height just set, whereas setTop would
    // change it.
    frame.moveTop(bottom - height);
    window->setGeometry(frame);
}

// ---- reassign mode ---------------------------------------------------------

void PreferencesViewController::ibHandleRadioSet1(QObject* sender)
{
    const QString fn = QStringLiteral("ibHandleRadioSet1(_:)");
    PrefsWindow::log(fn, QStringLiteral(".... sender = ") + describe(sender));
    // A click passes the checked radio, and its tag is stored. The binding has already written the
    // same number as the group id, so this write repeats it. A null sender, or one that is no
    // button, falls through to the load path below.
    if (auto* radio = qobject_cast<QAbstractButton*>(sender)) {
        PrefsWindow::store().setInteger(cPrefRadioSet1SelectedTag,
                                        radio->property(PrefsWindow::kTagProperty).toLongLong());
        return;
    }
    qint64 mode = PrefsWindow::store().integerForKey(cPrefRadioSet1SelectedTag);
    // A stored number that is no known mode is replaced by the default. The result is written back
    // before the radios are set, so the key and the window agree from then on.
    if (!ReassignModeExt::fromRawValue(mode))
        mode = ReassignModeExt::rawValue(ReassignMode::defaultmode);
    PrefsWindow::store().setInteger(cPrefRadioSet1SelectedTag, mode);
    for (const int tag : {200, 201, 202}) {
        auto* radio = qobject_cast<QAbstractButton*>(viewWithTag(tag));
        // A missing radio is skipped, so the mode in the store is still put right if the window
        // lacks one of the buttons.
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
                   + QString::number(PrefsWindow::store().integerForKey(cPrefOriginalNameFormatTag)));
}

// The binding writes the key before it calls this, so the value read back is the new choice.
// Nothing is applied here beyond the log entry.
void PreferencesViewController::ibClickOnMoveUnassignedPhotoMethod()
{
    PrefsWindow::log(QStringLiteral("ibClickOnMoveUnassignedPhotoMethod(_:)"),
                     QStringLiteral(".... selectedTag = ")
                         + QString::number(PrefsWindow::store().integerForKey(cPrefMoveUnasignedPhotoMethodTag)));
}

void PreferencesViewController::ibClickOnDateFormatter(QComboBox* sender)
{
    // The tag stays empty without a pop-up, and the shared routine then works from the stored one.
    // With a pop-up it is the chosen item's data, for example 6 for the user's own pattern.
    std::optional<qint64> tag;
    if (sender)
        tag = sender->currentData().toLongLong();
    PreferencesViewControllerExt::ibClickOnDateFormatter(tag);
}

// ---- hot-folder mode -------------------------------------------------------

void PreferencesViewController::setHotFolderInfoString(bool hotFolderModeOn)
{
    // The key can change on any thread, so the texts are set on the main queue. Both are set
    // together and the button names the opposite step: with the mode on, the label says ENABLED
    // and the button "Disable...".
    onMainQueue(this, [this, hotFolderModeOn] {
        setIbHotFolderInfoString(hotFolderModeOn ? QStringLiteral("Hot Folder Mode is Currently ENABLED")
                                                 : QStringLiteral("Hot Folder Mode is Currently DISABLED"));
        setIbToggleHotFolderModeButtonTitleString(hotFolderModeOn ? QStringLiteral("Disable...")
                                                                  : QStringLiteral("Enable..."));
    });
}

void PreferencesViewController::ibClickedOnEnableHotFolderAction()
{
    // The window may be closed and destroyed while the question is open, so the callbacks hold a
    // guarded pointer instead of this.
    QPointer<PreferencesViewController> self(this);
    onMainQueue([self] {
        // The state is read when the question is asked and kept for the answer. With the mode on,
        // the question says DISABLE and a yes stores false, even if the key has changed meanwhile,
        // so the user gets what the question said.
        const bool on = PrefsWindow::store().boolForKey(PrefKey::prefEnableHotFolderMode);
        const QString word = on ? QStringLiteral("DISABLE") : QStringLiteral("ENABLE");
        const AlertRequest request{
            AlertStyle::Critical, QStringLiteral("WARNING:  ") + word + QStringLiteral(" Hot Folder Mode ??"),
            QStringLiteral("Are you sure you want to ") + word + QStringLiteral(" Hot Folder Mode?\n\n"),
            {QStringLiteral("Cancel"), word + QStringLiteral(" Hot Folder Mode")}};
        AlertService::post(request, [self, on](int answer) {
            const QString fn = QStringLiteral("ibClickedOnEnableHotFolderAction(_:)");
            // The answers follow the order of the titles in the request: Cancel is first, the
            // confirming button second. Changing that order would swap their meaning here. A yes
            // stores the new mode even when the window is gone; just the text update is skipped
            // then.
            if (answer == kAlertSecondButtonReturn) {
                PrefsWindow::log(fn, QStringLiteral("....NSAlertSecondButtonReturn - ok toggle ..."));
                PrefsWindow::store().setBool(PrefKey::prefEnableHotFolderMode, !on);
                if (self)
                    self->setHotFolderInfoString(!on);
            } else if (answer == kAlertFirstButtonReturn) {
                PrefsWindow::log(fn, QStringLiteral("....NSAlertFirstButtonReturn"));
            }
        });
    });
}

void PreferencesViewController::setupObservers()
{
    // An id of 0 means not registered. The check keeps a repeated call from adding a second
    // observer, whose id would replace the first and leave that one without a way to be removed.
    if (hotFolderObserver_)
        return;
    QPointer<PreferencesViewController> self(this);
    hotFolderObserver_ = PrefsWindow::store().addObserver(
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
        PrefsWindow::store().removeObserver(hotFolderObserver_);
    // Back to 0, so a second call does nothing and setupObservers can register again.
    hotFolderObserver_ = 0;
}

void PreferencesViewController::observeValue(const QString& keyPath, const QVariant& oldValue,
                                             const QVariant& newValue)
{
    if (keyPath.isEmpty())
        return;
    // An invalid variant stands for a key with no value and is logged as kNone, which keeps it
    // apart from an empty text.
    const auto shown = [](const QVariant& v) { return v.isValid() ? v.toString() : PrefsWindow::kNone; };
    LogLine::print(QStringLiteral("observeValue: ") + keyPath + QStringLiteral(" kind = setting, new = ")
                   + shown(newValue) + QStringLiteral(", old = ") + shown(oldValue));
    if (keyPath.compare(PrefKey::prefEnableHotFolderMode, Qt::CaseInsensitive) != 0)
        return;
    // Only a true of type Bool counts as on. When the key is removed the new value is invalid, and
    // the window shows the mode as disabled.
    setHotFolderInfoString(newValue.typeId() == QMetaType::Bool && newValue.toBool());
}


// ---- first start -----------------------------------------------------------

bool PreferencesViewController::offerDailyFolderDateFormatOnFirstStart()
{
    // The choice always writes its example, so no stored example means it
    // never ran: run it with the stored (factory) tag.
    if (PrefsWindow::store().userValues().contains(PrefKey::prefDailyFolderDateFormatExample))
        return false;
    // Reached when the user's own values hold no example yet. Since the choice then writes one, a
    // later call stops at the check above and returns false; true tells the caller that the format
    // was set up just now.
    PrefsWindow::log(QStringLiteral("offerDailyFolderDateFormatOnFirstStart()"),
                     QStringLiteral("....first start: daily folder from tag ")
                         + QString::number(PrefsWindow::store().integerForKey(cPrefDateFormatterTag)));
    PreferencesViewControllerExt::ibClickOnDateFormatter(std::nullopt);
    return true;
}

PreferencesViewController* showPreferencesWindow(QWidget* parent)
{
    // A second request brings the open window to the front instead of making another, so two
    // windows never edit the same keys side by side. The parent counts only when the window is
    // made.
    if (gWindow) {
        gWindow->show();
        gWindow->raise();
        gWindow->activateWindow();
        return gWindow.data();
    }
    auto* window = new PreferencesViewController(parent ? parent->window() : nullptr);
    // Closing destroys the window, which runs the destructor's cleanup and clears gWindow, so the
    // next call starts with a fresh one. The pointer returned here is therefore good only until
    // the window closes; a caller that keeps it longer should hold a QPointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    gWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
