#include "transfer/TransferSheets.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/CommandNotifications.h"
#include "transfer/CopyToMainFolderViewController.h"

void registerTransferSheets()
{
    SheetRegistry::registerFactory(SegueId::transferSheet, [](ViewController& presenter) -> QWidget* {
        if (presenter.presentingUnattendedTransfer() && presenter.transferPanelArea())
            return CopyToMainFolderViewController::presentAsPanel(presenter.transferPanelArea());
        return CopyToMainFolderViewController::present(presenter.window());
    });
}
