#pragma once
// What the operator has decided about codes, held in memory for the session
// and asked by every automatic run:
//  - a fix: the code the operator gave a photo by hand (the reassign sheet, a
//    drop). The card-code runs keep it: a photo that still carries the code
//    the operator gave it is not renamed to the code of the card before it,
//    however often the hot folder runs the folder again. The operator
//    changing the photo again replaces the fix; a photo whose name no longer
//    carries the fixed code (reverted, say) is under the usual rules again.
//  - codes being changed: while the operator recodes photos in a sheet, the
//    photos of those codes in that folder stay in it (the transfer leaves
//    them), so photos that arrive meanwhile under the old code are not filed
//    under it before the new code is applied.
// A photo is known by its file (a rename keeps it), a folder by its resolved
// path. Any thread.
#include "core/PhotosInUse.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace OperatorFixes {

// The operator gave the photo now at `path` the code `code`.
void fixed(const QString& path, const QString& code);
// The code the operator gave the photo at `path`, while its name still
// carries it; none otherwise.
std::optional<QString> keptCode(const QString& path);

// Holds `codes` of `folder` while the hold lives (a code held twice stays
// held until both holds have gone).
PhotosInUse::Hold holdCodes(const QString& folder, const QStringList& codes);
// Whether the photo at `path` carries a code held for its folder now.
bool carriesHeldCode(const QString& path);

// Forgets every fix (the tests' fresh start).
void forgetAll();

} // namespace OperatorFixes
