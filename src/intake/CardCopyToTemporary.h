#pragma once
// The first copy of a card import: every card photo into the temporary
// folder, flattened, a few at a time.
#include "intake/CardImportScreen.h"
#include "intake/CardPhotoList.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cardimport {

// Copies the card's photos (`items`, in card order) into `temporary`; a
// second photo of a name takes a free name. The copies' files come into
// being in card order (their birth times follow it), however the copies
// running side by side end. The progress counts finished copies in the
// order they finish. False (the run stopped, its copies taken back) when the
// application quits, a photo cannot be copied, the card goes away, or the
// mark of the unfinished copy cannot be set or taken away. `card` is the
// folder the photos are read from.
bool copyCardToTemporary(const std::vector<CardItem>& items, const QString& card, const QString& temporary,
                         CardCopyProgress& progress, const Screen& screen, QStringList& copied);

} // namespace cardimport
