/*
 * Registers the factory that answers a transferSheet request with a widget: a panel inside the
 * presenter while it shows an unattended transfer and has an area for it, otherwise a sheet on its
 * window.
 */
#include "transfer/TransferSheets.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "chain/SourceFolderCoordinator.h"
#include "core/CommandNotifications.h"
#include "transfer/CopyToMainFolderViewController.h"

void registerTransferSheets()
{
    SheetRegistry::registerFactory(SegueId::transferSheet, [](ViewController& presenter) -> QWidget* {
        if (presenter.presentingUnattendedTransfer() && presenter.transferPanelArea()) {
            auto* panel = CopyToMainFolderViewController::presentAsPanel(presenter.transferPanelArea());
            // Without a coordinator the panel is still returned, but follows no transfer.
            if (SourceFolderCoordinator* coordinator = ViewController::sourceFolderCoordinator())
                panel->followUnattendedTransfer(*coordinator, presenter.unattendedTransferFolder());
            return panel;
        }
        return CopyToMainFolderViewController::present(presenter.window());
    });
}
