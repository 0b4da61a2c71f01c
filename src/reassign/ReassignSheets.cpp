#include "reassign/ReassignSheets.h"

#include "browser/SheetRegistry.h"

void registerReassignSheets()
{
}
