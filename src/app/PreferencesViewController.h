#pragma once
// The preferences window's controller. Its class-level services (validated
// folder paths, reassign mode, edition, hot-folder check...) come from
// PreferencesViewControllerServices and need neither an instance nor a
// widget, so any component and any thread may call them, e.g.
// PreferencesViewController::getValidatedPathToSourcePath().
//
// An instance is the window itself: tabs of settings whose controls are bound
// to their preference keys (PreferenceBinding), the reassign-mode radio
// buttons, the hot-folder switch, the three folder choosers, the hub-path
// check box and the reveal buttons. showPreferencesWindow() makes it; one is
// open at a time.
#include "core/PreferencesViewControllerServices.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QFileDialog;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QTabWidget;

class PreferencesViewController : public QWidget, public PreferencesViewControllerServices {
    Q_OBJECT

public:
    // The folder kinds of the three choosers.
    enum class FolderKind { hotFolder, source, destination };

    explicit PreferencesViewController(QWidget* parent = nullptr);
    ~PreferencesViewController() override;

    // ---- stored properties ----
    std::optional<QStringList> fBadUrlsForOpenPanel; // folders the open panel must not offer
    QStringList badUrlKeys_; // the preference each of them comes from (empty: the desktop)
    QString fRadioSet1SelectedTag;                   // nothing reads it
    QPointer<QTabWidget> ibTabView1;
    std::optional<QString> ibHotFolderInfoString() const { return hotFolderInfo_; }
    std::optional<QString> ibToggleHotFolderModeButtonTitleString() const { return toggleTitle_; }
    void setIbHotFolderInfoString(const std::optional<QString>& text);
    void setIbToggleHotFolderModeButtonTitleString(const std::optional<QString>& text);

    // ---- load and tabs ----
    void viewDidLoad();
    void viewWillAppear();
    // The tab with identifier "1" makes the window 600 high, "2" 450; the
    // lower-left corner stays. Any other tab, or a missing part, changes nothing.
    static void configureTabView(QTabWidget* tabView, std::optional<int> item, QWidget* window);
    static constexpr int kHeightOfTab1 = 600;
    static constexpr int kHeightOfTab2 = 450;

    // ---- actions ----
    // A radio button stores its tag as the reassign mode; without one the
    // stored mode is repaired (200 unless 200, 201 or 202) and its button on.
    void ibHandleRadioSet1(QObject* sender);
    void ibClickOnOriginalPhotoNameFormat();
    void ibClickOnMoveUnassignedPhotoMethod();
    void ibClickOnSortKeyMethod() {}
    // The date-format choice with the pop-up menu's chosen tag, or the stored
    // "prefDateFormatterTag" without a sender.
    using PreferencesViewControllerExt::ibClickOnDateFormatter;
    void ibClickOnDateFormatter(QComboBox* sender);
    // Updates the two hot-folder texts, always later on the main queue.
    void setHotFolderInfoString(bool hotFolderModeOn);
    // Asks for confirmation, then switches hot-folder mode.
    void ibClickedOnEnableHotFolderAction();
    void setupObservers();
    void removeObservers();
    void observeValue(const QString& keyPath, const QVariant& oldValue, const QVariant& newValue);

    // ---- folder choosers ----
    void ibChangeHotFolderPath();
    void ibChangeSourcePath();
    void ibChangeDestPath();
    // The panel now open (tests answer it), or null.
    QFileDialog* currentPanel() const;
    // Whether the open panel may offer `path`: not one of fBadUrlsForOpenPanel.
    bool panelShouldEnable(const QObject* panel, const QString& path) const;
    // Why the open panel refuses `path`, in words ("... it is the hot
    // folder."); empty when it may take it.
    QString panelRefusal(const QObject* panel, const QString& path) const;
    void panelDidChangeToDirectory(const std::optional<QString>& path);
    // The end of a chooser: `chosen` is the chosen folder, none for a cancel.
    void folderChooserDidEnd(FolderKind kind, const std::optional<QString>& chosen);
    // Delays, in seconds, before hot-folder mode is restored after a panel.
    static double restoreDelay(FolderKind kind, bool chosen);

    // ---- hub path and reveal buttons ----
    void ibClickedOnAlwaysUseValmoraPath();
    // Tags 100 source, 101 destination, 102 temporary folder, 103 log files,
    // 104 crash reports, 105 hot folder; read from the sender's "tag" property.
    void ibRevealInFinder(QObject* sender);
    // The find command line that lists the crash reports of `appName` in
    // `folder` (not below it), every argument quoted.
    static QString crashReportsCommand(const QString& folder, const QString& appName);
    // The crash reports of `appName` in `folder`; empty when none.
    static QStringList findCrashReports(const QString& folder, const QString& appName);
    // The name crash reports begin with (tests may change it; empty: the
    // bundle's name).
    QString crashReportAppName;
    // The system beep (tests count it).
    std::function<void()> beep;

    // The view with a "tag" property equal to `tag` in the pane, or null.
    QWidget* viewWithTag(int tag) const;

    // Writes the remembered hot-folder mode back now when a chooser of any
    // window left it off (the application calls it as it quits).
    static void restorePendingHotFolderModes();
    // One window's hold of hot-folder mode while its panels are open.
    struct HotFolderHold;

    // At a first start (the date-format choice has never run) runs the
    // choice with the stored tag, so the daily folder level follows the
    // factory date format without a visit to this window. True when it ran.
    static bool offerDailyFolderDateFormatOnFirstStart();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    QWidget* buildFoldersTab();
    QGroupBox* buildSourceGroup(QWidget* page);
    QGroupBox* buildDestinationGroup(QWidget* page);
    QFormLayout* buildDailyFolderForm(QGroupBox* destination);
    void addUnassignedPhotoChoice(QGridLayout* destinationGrid, QGroupBox* destination);
    QGroupBox* buildHotFolderGroup(QWidget* page);
    void addFolderRow(QGridLayout* grid, int row, FolderKind kind, int revealTag, const QString& name);
    QWidget* buildCodesTab();
    QWidget* buildMoreTab();
    QGroupBox* buildBrowserGroup(QWidget* page);
    QGroupBox* buildCardsGroup(QWidget* page);
    QGroupBox* buildFilesGroup(QWidget* page);
    // The preference key a chooser of `kind` shows and stores.
    static QString folderKey(FolderKind kind);
    void runFolderChooser(FolderKind kind);
    // Height of everything around the shown tab's page.
    int chromeHeight() const;
    void fitMinimumSizeToTab(int chrome);
    void holdHotFolderModeOff();
    void scheduleHotFolderRestore(double delaySeconds);
    static void restoreHotFolderMode(const std::shared_ptr<HotFolderHold>& hold, quint64 generation);
    // A new hold, known to restorePendingHotFolderModes().
    static std::shared_ptr<HotFolderHold> makeHotFolderHold();

    std::optional<QString> hotFolderInfo_;
    std::optional<QString> toggleTitle_;
    QPointer<QFileDialog> panel_;
    std::optional<FolderKind> panelKind_;
    std::shared_ptr<HotFolderHold> hold_;
    std::uint64_t hotFolderObserver_ = 0;
    bool appeared_ = false;

signals:
    void ibHotFolderInfoStringChanged(const QString& text);
    void ibToggleHotFolderModeButtonTitleStringChanged(const QString& text);
};

// A modal single-folder chooser titled "Select a Folder" (folders only, new
// folders allowed): the chosen folder, or none.
std::optional<QString> selectFolderUrl(QWidget* parent = nullptr);

// Makes and shows the preferences window over `parent`'s window, or brings
// the open one to the front. Main thread only.
PreferencesViewController* showPreferencesWindow(QWidget* parent);
