#pragma once
// The small window Quit shows while it waits for the runs under way
// (RunsUnderWay): one line per run, "Waiting for the card import to
// finish…". It blocks nothing: the main window stays responsive, and the
// lines follow the registry until the application quits.
#include <QDialog>

class QLabel;
class QTimer;

class QuitWaitWindow : public QDialog {
    Q_OBJECT

public:
    explicit QuitWaitWindow(QWidget* parent = nullptr);

    // The line shown for a run described by `what`.
    static QString lineFor(const QString& what);
    // The text shown now.
    QString text() const;
    // Reads the runs under way again.
    void refresh();

    // How often the lines are read again, in milliseconds.
    static constexpr int kRefreshMs = 250;

private:
    QLabel* label_ = nullptr;
    QTimer* timer_ = nullptr;
};
