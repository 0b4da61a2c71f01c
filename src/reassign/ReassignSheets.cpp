#include "reassign/ReassignSheets.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/CommandNotifications.h"
#include "platform/MainThread.h"
#include "reassign/PromptReassignModeViewController.h"
#include "reassign/ReassignViewController.h"

namespace {

// A sheet over the presenter's window, centred on it.
void presentAsSheet(QDialog* sheet, ViewController& presenter)
{
    assertMainThread("presentAsSheet");
    QWidget* window = presenter.window();
    if (window) {
        const QRect frame = window->geometry();
        const QSize size = sheet->size();
        sheet->move(frame.x() + (frame.width() - size.width()) / 2, frame.y() + std::max(0, (frame.height() - size.height()) / 4));
    }
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

} // namespace

void registerReassignSheets()
{
    SheetRegistry::registerFactory(SegueId::reassignSheet, [](ViewController& presenter) -> QWidget* {
        auto* sheet = new ReassignViewController(presenter.window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        presentAsSheet(sheet, presenter);
        return sheet;
    });
    SheetRegistry::registerFactory(SegueId::reassignModePrompt, [](ViewController& presenter) -> QWidget* {
        auto* sheet = new PromptReassignModeViewController(presenter.window());
        sheet->adjustSize();
        presentAsSheet(sheet, presenter);
        return sheet;
    });
}
