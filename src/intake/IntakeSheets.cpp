#include "intake/IntakeSheets.h"

#include "app/AppDelegate.h"
#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/CommandNotifications.h"
#include "intake/LoadCardViewController.h"

void registerIntakeSheets()
{
    SheetRegistry::registerFactory(SegueId::loadCardSheet, [](ViewController& presenter) -> QWidget* {
        return LoadCardViewController::present(presenter.window());
    });
    // Quitting lets a card import end at a safe point.
    AppDelegate::addQuitWait([](double timeoutSeconds) { return CardCopyEngine::stopForQuit(timeoutSeconds); });
}
