/*
 * Registers the factory that opens the Load Card sheet over the presenter's window when its segue
 * id is requested.
 */
#include "intake/IntakeSheets.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/CommandNotifications.h"
#include "intake/LoadCardViewController.h"

void registerIntakeSheets()
{
    SheetRegistry::registerFactory(SegueId::loadCardSheet, [](ViewController& presenter) -> QWidget* {
        return LoadCardViewController::present(presenter.window());
    });
}
