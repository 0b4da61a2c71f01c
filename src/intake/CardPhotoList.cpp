#include "intake/CardPhotoList.h"

#include "core/FileNameGrammar.h"
#include "core/FileSystemHelpers.h"
#include "core/PhotoOrdering.h"
#include "platform/FileManager.h"
#include "platform/FolderWalk.h"
#include "platform/LogLine.h"
#include "platform/UTType.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <tuple>

namespace cardimport {

namespace {

// The card's photos with untouched camera names, in walk order (sub-folders descended,
// hidden items and packages skipped). Items that cannot be read go to `unreadable`.
std::vector<CardItem> listCard(const QString& card, QStringList* unreadable)
{
    std::vector<CardItem> items;
    FolderWalk::walk(
        card,
        [&](const FolderWalk::Item& item) {
            if (item.kind == FolderWalk::Kind::Folder)
                return !FileManagerExt::isPackage(item.path);
            // Only photos: a FAT card read through FUSE shows its volume label
            // as an empty file, which may well look like a camera name. The
            // walk has already told what the item is; its type goes by its name.
            const bool isFile = item.kind == FolderWalk::Kind::File;
            const auto type = isFile ? UTType::typeIdentifierForPath(item.path) : std::nullopt;
            const bool photo = type && UTType::conformsTo(*type, UTType::image);
            if (!isFile || !photo || !StringExt::isExactlyOriginalName(item.path)) {
                LogLine::write(QStringLiteral("processNewCard2 => File NOT valid to be added = \"%1\".").arg(item.path));
                return false;
            }
            items.push_back({item.path, item.size});
            return false;
        },
        [unreadable](const QString& path, const QString& error) {
            FileManagerExt::enumerationErrorHandler(path, error);
            // A folder closed to us (an ext4 card's "lost+found") holds no
            // camera files; an item that cannot be looked at may be a photo.
            bool isFolder = false;
            if (!(FileManager::fileExists(path, &isFolder) && isFolder))
                unreadable->append(path + QStringLiteral(": ") + error);
        });
    return items;
}

} // namespace

void sortIntoCardOrder(std::vector<CardItem>& items)
{
    constexpr qint64 kWrapHigh = 9000; // a counter in the 9000s ...
    constexpr qint64 kWrapLow = 1000;  // ... followed by one in the 0000s
    constexpr qint64 kWrapped = 10000;
    struct Key {
        QString folder;
        QString name;
        std::optional<qint64> counter;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    QHash<QString, std::pair<bool, bool>> counterRanges; // per folder: a counter in the 9000s, one in the 0000s
    for (const CardItem& item : items) {
        const QFileInfo info(item.path);
        Key key{info.path(), info.fileName(), ArrayExt::fileCounterOf(info.fileName())};
        if (key.counter) {
            auto& [high, low] = counterRanges[key.folder];
            high = high || *key.counter >= kWrapHigh;
            low = low || *key.counter < kWrapLow;
        }
        keys.push_back(std::move(key));
    }
    for (Key& key : keys) {
        const auto [high, low] = counterRanges.value(key.folder);
        if (key.counter && high && low && *key.counter < kWrapLow)
            *key.counter += kWrapped;
    }
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&keys](size_t a, size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.folder != y.folder)
            return x.folder < y.folder;
        // Photos with a counter first, by counter; then by name.
        const auto counterKey = [](const Key& k) {
            return std::make_tuple(!k.counter.has_value(), k.counter.value_or(0));
        };
        if (counterKey(x) != counterKey(y))
            return counterKey(x) < counterKey(y);
        return x.name < y.name;
    });
    std::vector<CardItem> sorted;
    sorted.reserve(items.size());
    for (size_t i : order)
        sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

std::optional<std::vector<CardItem>> findCardPhotos(const QString& card, QStringList* accepted, const Screen& screen)
{
    QStringList unreadable;
    std::vector<CardItem> items = listCard(card, &unreadable);
    if (!unreadable.isEmpty()) {
        // A card is taken whole or not at all: it is ejected only when every photo is safe.
        const QString why = QStringLiteral("%1 item(s) on the card cannot be read: %2")
                                .arg(unreadable.size())
                                .arg(unreadable.mid(0, 5).join(QStringLiteral("; ")));
        screen.failed(QStringLiteral("Card NOT imported: a photo could not be read"),
                      why + QStringLiteral("\n\nThe card was not ejected and no folder was changed."),
                      QStringLiteral("Card NOT imported - ") + why);
        return std::nullopt;
    }
    sortIntoCardOrder(items);
    for (const CardItem& item : items)
        accepted->append(item.path);
    return items;
}

} // namespace cardimport
