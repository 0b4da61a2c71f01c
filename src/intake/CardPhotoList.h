#pragma once
// The photos a card import takes from the card, in the card's own order.
#include "intake/CardImportScreen.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cardimport {

struct CardItem {
    QString path;
    qint64 size = 0;
};

// Puts the card's photos in the order the camera took them: folder by
// folder, and in a folder by the file counter in the camera name. Within a
// folder that holds counters in the 9000s and in the 0000s the counter
// wrapped: the 0000s come last. Photos without a counter follow in a
// folder by name, and so do photos of one counter (RAW and JPEG of one shot).
void sortIntoCardOrder(std::vector<CardItem>& items);

// The card's photos with untouched camera names, in card order (their paths
// also in `accepted`); none (the run stopped) when any item on the card
// cannot be read.
std::optional<std::vector<CardItem>> findCardPhotos(const QString& card, QStringList* accepted,
                                                    const Screen& screen);

} // namespace cardimport
