#pragma once
// The main window and its controller: the window's saved frame, its background
// colour by hot-folder mode (red while on, the palette's window colour while
// off, following every change of "prefEnableHotFolderMode"), and the command that shows
// another folder in the grid.
#include "platform/UserDefaults.h"

#include <QColor>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <optional>

#include "browser/ViewController.h"
#include <QFileDialog>

class MyOrvoNSWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MyOrvoNSWindow(QWidget* parent = nullptr);

    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor background_;
};

class WindowController : public QObject {
    Q_OBJECT

public:
    // The preferences entry of the saved frame: the platform's prefix
    // "NSWindow Frame " and the autosave name.
    static inline const QString cFrameAutosaveName = QStringLiteral("prefWindowAutoSave");
    static QString frameDefaultsKey() { return QStringLiteral("NSWindow Frame ") + cFrameAutosaveName; }
    static inline const QColor cHotFolderColor = QColor(Qt::red);
    // Outside hot-folder mode the window takes the window colour of the
    // application's palette, so a dark theme stays readable.
    static QColor normalColor();

    explicit WindowController(QObject* parent = nullptr);
    ~WindowController() override;

    // The application's main window with its controller, which lives as long
    // as the window (deleting the window deletes both).
    static MyOrvoNSWindow* createMainWindow();

    MyOrvoNSWindow* window() const { return window_; }
    ViewController* contentViewController() const { return content_; }
    void showWindow();

    // Restores the saved frame, observes the hot-folder preference and applies
    // the colour rule. Runs once, from the constructor.
    void windowDidLoad();
    // The colour rule: on the main queue, red at once while hot-folder mode
    // is on, light gray 0.1 s later while it is off (the delayed step applies
    // the mode as it is when it runs).
    void setupBackgroundToToggle();
    void handleBackgroundColor(const std::optional<QString>& ignored = std::nullopt);
    void observeValue(const QString& keyPath, const QVariant& oldValue, const QVariant& newValue);

    // Window delegate: the size the window may take for a proposed one, which
    // is the proposed size unchanged.
    QSize windowWillResize(QWidget* sender, const QSize& frameSize) const;
    // Responder action: logs its entry line and does nothing else.
    void moveLeft(QObject* sender);

    // Opens the folder panel as a sheet of the window.
    void openAnotherFolder();
    // The panel's answer: 1 (OK) with a folder shows that folder; anything else nothing.
    void didChooseAnotherFolder(int response, const std::optional<QString>& folderPath);
    QFileDialog* openPanel() const { return panel_; }

    // Writes the window's frame under the autosave name now.
    void saveFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyBackground(bool hotFolderMode);
    bool restoreFrame();

    QPointer<MyOrvoNSWindow> window_;
    QPointer<ViewController> content_;
    QPointer<QFileDialog> panel_;
    UserDefaults::Token observer_ = 0;
    QTimer frameSaveTimer_;
    QTimer resizeEndTimer_; // a resize that has come to rest ends the live resize
};
