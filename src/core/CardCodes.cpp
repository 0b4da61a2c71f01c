#include "core/CardCodes.h"

#include "core/BarcodeReading.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/FileSystemHelpers.h"
#include "core/OperatorFixes.h"
#include "core/PhotoMetadata.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

const QString kArrayOwner = QStringLiteral("Array<URL>");
const QString kProgressHead = QStringLiteral("Found/Decoded QRCodes:\n\n");
const QString kNoCode = QStringLiteral("<no code found>");

// Renames a photo within its folder, never over an existing file: when
// another photo holds the name (two bodies that count alike, coded alike),
// that one is kept and this one takes a free name beside it.
void renameInPlace(const QString& path, const QString& target)
{
    if (target == path)
        return;
    LogLine::write(QStringLiteral("origurl = ") + path + QStringLiteral(" newurl = ") + target);
    QString error;
    if (!URLExt::moveToFreeName(path, target, &error))
        LogLine::write(QStringLiteral("oops somethign went wrong ") + error);
}

// Whether the photo carries the unknown code (or "?") in front of its camera
// name: a follower set aside for the operator.
bool setAsideAsUnknown(const QString& path)
{
    if (StringExt::getOriginalName(path) == path.section(QLatin1Char('/'), -1))
        return false; // a camera name, whatever it reads
    const QString base = FileNameGrammar::splitName(path).base.toLower();
    return base.startsWith(QLatin1Char('?')) || base.startsWith(QLatin1String("unknown"));
}

// Gives `code` to one follower: code + "_" + its camera name.
void applyCode(const QString& path, const QString& code)
{
    renameInPlace(path, StringExt::codedName(path, code, false));
}

// Gives `code` to one card photo recognised by its barcode: the card form
// code + "_" + camera name + "-qrcode".
void applyCardCode(const QString& path, const QString& code)
{
    renameInPlace(path, StringExt::codedName(path, code, true));
}

// What sets the forms of the card-code run apart: how the photos are ordered,
// how a card photo is recognised, and whether card photos are renamed too.
struct SequenceRules {
    QString function;
    std::function<std::optional<QStringList>(const QStringList&)> order;
    std::function<std::optional<QString>(const QString&)> cardCode;
    bool renameCards = false;
};

// Capture order: EXIF time, then the camera's counter; the file time only
// for photos without either (a copy or a touch changes it).
std::optional<QStringList> byCaptureOrder(const QStringList& urls)
{
    return ArrayExt::sortByCaptureOrder(urls);
}

// Ascending creation order; same instant: by file name as it stands.
std::optional<QStringList> byCreationThenFileName(const QStringList& urls)
{
    return ArrayExt::sortImageUrls(urls, ArrayExt::orderedAscending, ArrayExt::NSURLCreationDateKey);
}

// Where the barcode-reading form takes the photos' barcodes from.
struct BarcodeSource {
    DetectBarcodesFunction detect;
    int inFlight = 0;
};

// One sequence: the photos in capture order (newest first when
// "prefReverseAssignBarcode" is on); each card's code goes to the photos after
// it, up to the next card. With `barcodes`, card photos are those whose
// barcodes carry a code, read ahead of the run while it renames.
void runSequence(const QStringList& urls, const ArrayExt::ProgressCallback& progress, const SequenceRules& rules,
                 const BarcodeSource* barcodes = nullptr)
{
    const QString& fn = rules.function;
    LogLine::writeFor(kArrayOwner, fn, QStringLiteral(".... with urls = ") + urls.join(QStringLiteral(", ")) + "...");
    QStringList ordered = rules.order(urls).value_or(QStringList());
    if (UserDefaults::standard().boolForKey(cPrefReverseAssignBarcode))
        std::reverse(ordered.begin(), ordered.end());

    std::unique_ptr<BarcodeReadAhead> ahead;
    if (barcodes)
        ahead = std::make_unique<BarcodeReadAhead>(ordered, barcodes->inFlight, barcodes->detect);

    std::optional<QString> currentCode;
    QStringList codesFound;
    qsizetype position = 0;
    for (const QString& path : ordered) {
        ++position;
        CardReading card;
        if (ahead)
            card = URLExt::readCard(ahead->take(position - 1));
        else
            card.code = rules.cardCode(path);
        const std::optional<QString>& cardCode = card.code;
        const bool isCard = card.isCard();
        // A card the operator recoded by hand leads its photos with that
        // code, whatever its barcode says.
        const std::optional<QString> operatorsCode = isCard ? OperatorFixes::keptCode(path) : std::nullopt;
        if (operatorsCode) {
            codesFound << *operatorsCode;
            currentCode = operatorsCode;
        } else if (isCard) {
            const QString unusable = cardCode && card.unusable.isEmpty() ? unusableCardCodeReason(path, *cardCode)
                                                                         : card.unusable;
            if (unusable.isEmpty()) {
                LogLine::print(QStringLiteral("autodecoded qrcode ") + path + "[" + *cardCode + "]");
                codesFound << *cardCode;
                currentCode = cardCode;
            } else {
                // Not usable in a file name: this card still ends the
                // previous subject. It and its photos are set aside as
                // unknown rather than taking the previous subject's code.
                LogLine::writeFor(kArrayOwner, fn,
                               QStringLiteral(".... card code of ") + path + QStringLiteral(" not used: ") + unusable);
                currentCode = FileNameGrammar::kUnknownCode;
            }
        }
        if (progress)
            progress(kProgressHead + (codesFound.isEmpty() ? kNoCode : codesFound.join(QStringLiteral(", "))),
                     position, 0);
        if (!currentCode)
            continue;
        // Coded in an earlier pass (the hot folder runs the folder again):
        // left alone, or a camera name with fewer parts than the tag asks
        // for would take the code a second time.
        if (FileNameGrammar::carriesCode(path, *currentCode) && (!isCard || FileNameGrammar::isCardPhoto(path))) {
            continue;
        }
        // A follower set aside as unknown (its card's code was unusable, or
        // its card could not be moved into this folder) stays so: the card
        // this run finds before it is not its card. The operator gives it a
        // code.
        if (!isCard && setAsideAsUnknown(path)) {
            LogLine::writeFor(kArrayOwner, fn, QStringLiteral(".... stays set aside as unknown: ") + path);
            continue;
        }
        // The operator's fix stays until the operator changes it.
        if (operatorsCode || (!isCard && OperatorFixes::keptCode(path))) {
            LogLine::writeFor(kArrayOwner, fn, QStringLiteral(".... keeps the code the operator gave it: ") + path);
            continue;
        }
        if (!isCard)
            applyCode(path, *currentCode);
        else if (rules.renameCards)
            applyCardCode(path, *currentCode);
    }
}

const SequenceRules kCardsByName{QStringLiteral("doAutoDecodeQRAction3"), &byCaptureOrder,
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
    doAutoDecodeQRActionReadingBarcodes(urls, progress, completion, &BarcodeDetector::detectBarcodes,
                                        decodeAheadWidth());
}

void ArrayExt::doAutoDecodeQRActionReadingBarcodes(const QStringList& urls, const ProgressCallback& progress,
                                                   const CompletionCallback& completion,
                                                   const DetectBarcodesFunction& detect, int inFlight)
{
    static const SequenceRules rules{QStringLiteral("doAutoDecodeQRActionReadingBarcodes"),
                                     &byCaptureOrder, {}, true};
    const BarcodeSource barcodes{detect, inFlight};
    runSequence(urls, progress, rules, &barcodes);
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
    // The mode the user set: a folder chooser's passing "off" is no reason to
    // mix the camera groups.
    const bool hotFolder = prefs.storedBoolForKey(PrefKey::prefEnableHotFolderMode);
    // Every camera is its own sequence of cards, whatever the modes: one
    // body's card never codes another body's photos, and switching the hot
    // folder off while photos wait changes nothing about who is whose.
    const bool onlyListedCameras = multiCameras || hotFolder;
    const auto groups = doCreateDictionaryOfCameraImages(urls, cameraKey);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (onlyListedCameras && !StringExt::hasPrefixInArray(it.key(), cameraFilterPrefixes)) {
            LogLine::writeFor(kArrayOwner, QStringLiteral("doAutoDecodeQRAction3New"),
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
