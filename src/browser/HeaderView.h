#pragma once
// The header above each section of the photo grid: the section's code, its
// photo count, and a button that asks the main window to reassign the
// section's selected photos (it posts "myCustomId0"). A code too long for the
// header is cut with an ellipsis and shows whole as the title's tool tip.
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

class HeaderView : public QWidget {
    Q_OBJECT

public:
    static constexpr int cHeight = 40;

    explicit HeaderView(QWidget* parent = nullptr);

    int sectionid = 1;
    QPointer<QLabel> sectionTitle;
    QPointer<QLabel> imageCount;
    QPointer<QPushButton> ibButton;

public slots:
    // Posts "myCustomId0" with the title, the section id as decimal text and
    // the command "dosomething".
    void doButton();

protected:
    void paintEvent(QPaintEvent* event) override;
};
