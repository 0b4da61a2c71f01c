#include "transfer/TransferSheets.h"

#include "browser/SheetRegistry.h"

void registerTransferSheets()
{
}
