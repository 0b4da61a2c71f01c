#include "intake/IntakeSheets.h"

#include "browser/SheetRegistry.h"

void registerIntakeSheets()
{
}
