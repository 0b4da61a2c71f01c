#include "core/CardCodes.h"

#include "core/Constants.h"
#include "core/BarcodeReading.h"
#include "core/CoreLog.h"
#include "core/FileNameGrammar.h"
#include "core/PhotoMetadata.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace {

const QString kArray = QStringLiteral("Array<URL>");
const QString kProgressHead = QStringLiteral("Found/Decoded QRCodes:\n\n");
const QString kNoCode = QStringLiteral("<no code found>");

// Gives `code` to one follower: back to its camera name, then code + "_" +
// that name, never over an existing file.
void applyCode(const QString& path, const QString& code)
{
    const QString fileName = path.section(QLatin1Char('/'), -1);
    // Already carries this code before its camera name: nothing to do. (Going
    // through the camera name would fail when another photo holds that name,
    // and would then put the code in front twice.)
    if (fileName == code + cDefaultComponentSeparator1 + StringExt::getOriginalName(fileName))
        return;
    const QString current = URLExt::revertItemToOriginal(path).value_or(path);
    const auto cur = FileNameGrammar::splitName(current);
    const QString target = FileNameGrammar::joinName(cur.folder, code + cDefaultComponentSeparator1 + cur.base,
                                                     cur.extension);
    corelog::logLine(QStringLiteral("origurl = ") + current + QStringLiteral(" newurl = ") + target);
    QString error;
    if (!FileManager::moveItem(current, target, &error))
        corelog::logLine(QStringLiteral("oops somethign went wrong ") + error);
}

// Gives `code` to one card photo recognised by its barcode: back to its camera
// name, then the card form code + "_" + that name + "-qrcode".
void applyCardCode(const QString& path, const QString& code)
{
    const auto name = FileNameGrammar::splitName(path);
    const QString original = StringExt::getOriginalName(path.section(QLatin1Char('/'), -1));
    const auto orig = FileNameGrammar::splitName(original);
    // Already named as this code's card: nothing to do.
    if (name.base == code + cDefaultComponentSeparator1 + orig.base + QStringLiteral("-qrcode"))
        return;
    URLExt::renameWithQRCode(URLExt::revertItemToOriginal(path).value_or(path), code);
}

// What sets the forms of the card-code run apart: how the photos are ordered,
// how a card photo is recognised, and whether card photos are renamed too.
struct SequenceRules {
    QString function;
    std::function<std::optional<QStringList>(const QStringList&)> order;
    std::function<std::optional<QString>(const QString&)> cardCode;
    bool renameCards = false;
};

// Ascending creation order; same instant: by camera name.
std::optional<QStringList> byCreationThenCameraName(const QStringList& urls)
{
    return ArrayExt::sortImageUrls222(urls, ArrayExt::orderedAscending, ArrayExt::NSURLCreationDateKey);
}

// Ascending creation order; same instant: by file name as it stands.
std::optional<QStringList> byCreationThenFileName(const QStringList& urls)
{
    return ArrayExt::sortImageUrls(urls, ArrayExt::orderedAscending, ArrayExt::NSURLCreationDateKey);
}

// One sequence: the photos in capture order (newest first when
// "prefReverseAssignBarcode" is on); each card's code goes to the photos after
// it, up to the next card.
void runSequence(const QStringList& urls, const ArrayExt::ProgressCallback& progress, const SequenceRules& rules)
{
    const QString& fn = rules.function;
    corelog::log(kArray, fn, QStringLiteral(".... with urls = ") + urls.join(QStringLiteral(", ")) + "...");
    QStringList ordered = rules.order(urls).value_or(QStringList());
    if (UserDefaults::standard().boolForKey(cPrefReverseAssignBarcode))
        std::reverse(ordered.begin(), ordered.end());

    std::optional<QString> currentCode;
    QStringList codesFound;
    qsizetype position = 0;
    for (const QString& path : ordered) {
        ++position;
        const auto cardCode = rules.cardCode(path);
        if (cardCode) {
            if (isSafeCode(*cardCode)) {
                corelog::printLine(QStringLiteral("autodecoded qrcode ") + path + "[" + *cardCode + "]");
                codesFound << *cardCode;
                currentCode = cardCode;
            } else {
                // Not usable in a file name: this card counts as having no
                // code, so its photos keep their names rather than taking the
                // previous subject's code.
                corelog::log(kArray, fn,
                             QStringLiteral(".... card code of ") + path + QStringLiteral(" not used: ")
                                 + unsafeCodeReason(*cardCode));
                currentCode.reset();
            }
        }
        if (progress)
            progress(kProgressHead + (codesFound.isEmpty() ? kNoCode : codesFound.join(QStringLiteral(", "))),
                     position, 0);
        if (!currentCode)
            continue;
        if (!cardCode)
            applyCode(path, *currentCode);
        else if (rules.renameCards)
            applyCardCode(path, *currentCode);
    }
}

const SequenceRules kCardsByName{QStringLiteral("doAutoDecodeQRAction3"), &byCreationThenCameraName,
                                 &URLExt::doGetQRCodeFromFileName, false};

} // namespace

void ArrayExt::doAutoDecodeQRAction3(const QStringList& urls, const ProgressCallback& progress,
                                     const CompletionCallback& completion)
{
    runSequence(urls, progress, kCardsByName);
    if (completion)
        completion();
}

void ArrayExt::doAutoDecodeQRActionReadingBarcodes(const QStringList& urls, const ProgressCallback& progress,
                                                   const CompletionCallback& completion)
{
    static const SequenceRules rules{QStringLiteral("doAutoDecodeQRActionReadingBarcodes"),
                                     &byCreationThenCameraName, &URLExt::doAutoQRCode, true};
    runSequence(urls, progress, rules);
    if (completion)
        completion();
}

void ArrayExt::doAutoDecodeQRActionPlainNameOrder(const QStringList& urls)
{
    static const SequenceRules rules{QStringLiteral("doAutoDecodeQRActionPlainNameOrder"), &byCreationThenFileName,
                                     &URLExt::doGetQRCodeFromFileName, false};
    runSequence(urls, {}, rules);
}

void ArrayExt::doAutoDecodeQRAction3New(const QStringList& urls, const ProgressCallback& progress,
                                        const CompletionCallback& completion, const CameraKeyFunction& cameraKey)
{
    const UserDefaults& prefs = UserDefaults::standard();
    const bool multiCameras = prefs.boolForKey(PrefKey::prefCheckForMultiCameras);
    const bool hotFolder = prefs.boolForKey(PrefKey::prefEnableHotFolderMode);
    if (!multiCameras && !hotFolder) {
        doAutoDecodeQRAction3(urls, progress, completion);
        return;
    }
    const auto groups = doCreateDictionaryOfCameraImages(urls, cameraKey);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (!StringExt::hasPrefixInArray(it.key(), cameraFilterPrefixes)) {
            corelog::log(kArray, QStringLiteral("doAutoDecodeQRAction3New"),
                         QStringLiteral(".... skipping camera ") + it.key());
            continue;
        }
        doAutoDecodeQRAction3(it.value(), progress, {});
    }
    if (completion)
        completion();
}

void ArrayExt::doAutoDecodeQRAction3New(const QStringList& urls, const ProgressCallback& progress,
                                        const CompletionCallback& completion)
{
    doAutoDecodeQRAction3New(urls, progress, completion, &URLExt::getCameraSerialNumber);
}
