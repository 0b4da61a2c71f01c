#pragma once
// What lies in the temporary folder before a card import copies into it:
// the photos an earlier import left waiting, or the copies of an import that
// was killed while it copied its card (told by the unfinished-copy mark).
#include "intake/CardImportScreen.h"

#include <QString>
#include <QStringList>

namespace cardimport {

// The mark of a copy from the card under way: it lies in the temporary folder
// from before the first card file is copied until the last one is, so a run
// killed meanwhile leaves it beside its copies.
QString unfinishedCopyMark(const QString& temporary);

// Photos that an earlier import left waiting in the temporary folder are
// never deleted: they go on into the hot folder, or to the Trash (`notes`
// says where). The copies of a killed import are removed. False (the run
// stopped) when one of them could go nowhere.
bool settleEarlierImport(const QString& temporary, bool hotModeNow, QStringList* notes, const Screen& screen);

} // namespace cardimport
