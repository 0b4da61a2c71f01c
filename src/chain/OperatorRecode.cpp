#include "chain/OperatorRecode.h"

#include "chain/SourceFolderListing.h"
#include "core/CardCodes.h"
#include "core/FileNameGrammar.h"
#include "core/FolderLocks.h"
#include "core/OperatorFixes.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"

namespace {

QString folderOf(const QString& path)
{
    return FileNameGrammar::splitName(path).folder;
}

// The card codes of `folder` again, straight after the operator recoded a
// card: its photos still under the old code take the new one.
void giveRecodedCardsTheirPhotos(const QString& folder)
{
    const FolderLocks::Guard renames = FolderLocks::lockRenames(folder);
    // Every photo, however new: in the source folder a photo is whole from
    // the moment it has its name.
    const std::optional<QStringList> photos = SourceFolderListing::sortedPhotosOfFolder(folder);
    if (!photos)
        return;
    LogLine::writeFor(QStringLiteral("ReassignViewController"), QStringLiteral("doReassign3(_:)"),
                      QStringLiteral("....card codes again in ") + folder);
    ArrayExt::doAutoDecodeQRAction3New(*photos);
}

} // namespace

OperatorRecode::Result OperatorRecode::apply(const Request& request)
{
    Result result;
    QStringList recodedCardFolders;
    for (const auto& [from, to] : request.moves) {
        QString error;
        bool moved = false;
        {
            const FolderLocks::Guard renames = FolderLocks::lockRenames(folderOf(from));
            moved = FileManager::moveItem(from, to, &error);
        }
        if (!moved) {
            LogLine::write(QStringLiteral("oops somethign went wrong ") + error);
            result.failures << from.section(QLatin1Char('/'), -1) + QStringLiteral(": ") + error;
            continue;
        }
        // The operator's code stays until the operator changes it.
        OperatorFixes::fixed(to, request.code);
        if (!result.folders.contains(folderOf(to)))
            result.folders << folderOf(to);
        if (FileNameGrammar::isCardPhoto(to) && !recodedCardFolders.contains(folderOf(to)))
            recodedCardFolders << folderOf(to);
    }
    if (request.hotFolderMode)
        for (const QString& folder : std::as_const(recodedCardFolders))
            giveRecodedCardsTheirPhotos(folder);
    return result;
}
