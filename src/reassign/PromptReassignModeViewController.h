#pragma once
// The reassign-mode prompt: before the reassign sheet opens, the operator
// chooses whether the section's photos get their code by hand (200) or
// automatically from card photos (202). The choice becomes the program-wide
// reassign mode, and the section request the browser parked under
// "prefLastUserInfo" goes back to it as "myCustomId".
#include <QDialog>

class QPushButton;

class PromptReassignModeViewController : public QDialog {
    Q_OBJECT

public:
    static inline const QString cClassName = QStringLiteral("PromptReassignModeViewController");
    // The property holding a mode button's mode number.
    static inline const char* const cTagProperty = "tag";

    explicit PromptReassignModeViewController(QWidget* parent = nullptr);

    // The action of every mode button: the sender's tag is the mode.
    void ibDoButton(QObject* sender);
    void viewWillAppear();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool appeared_ = false;
};
