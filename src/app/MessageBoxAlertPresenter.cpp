/*
 * Shows an alert request as a modal message box and returns the answer as an offset from
 * kAlertFirstButtonReturn. It blocks until the box closes and, like any Qt widget code, must run
 * on the GUI thread.
 */
#include "app/MessageBoxAlertPresenter.h"

#include "platform/Paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

int MessageBoxAlertPresenter::present(const AlertRequest& request)
{
    QMessageBox box;
    box.setWindowTitle(BundleInfo::bundleName());
    switch (request.style) {
    case AlertStyle::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case AlertStyle::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case AlertStyle::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    }
    // Paths and codes are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.messageText);
    box.setInformativeText(request.informativeText);
    // Qt creates this label only once there is informative text, so the lookup comes after
    // setInformativeText() and may find nothing.
    if (auto* info = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setTextFormat(Qt::PlainText);

    // At least one button must exist, as buttons.first() is used below.
    const QStringList titles = request.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : request.buttons;
    QList<QAbstractButton*> buttons;
    for (const QString& title : titles) {
        // Action role keeps the buttons in the order given.
        buttons.append(box.addButton(title, QMessageBox::ActionRole));
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box.setEscapeButton(buttons.first()); // the first button is the safe answer
    box.exec();
    // The position is the answer: the second button has index 1 and gives kAlertFirstButtonReturn
    // + 1. No clicked button gives -1, which counts as the first.
    const qsizetype index = buttons.indexOf(box.clickedButton());
    return kAlertFirstButtonReturn + static_cast<int>(index < 0 ? 0 : index);
}
