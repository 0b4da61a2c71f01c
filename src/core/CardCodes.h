#pragma once
// Applying card codes: every photo taken after a card photo (and before the
// next one) takes the card's code in front of its camera name. Card photos are
// recognised by their names alone; only the earlier barcode-reading form below
// reads images.
#include "core/BarcodeReading.h"
#include "core/PhotoOrdering.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ArrayExt {

// Called once per photo, before that photo is renamed: the text
// "Found/Decoded QRCodes:\n\n" + the codes found so far (or "<no code found>"),
// the photo's 1-based position in the processing order, and always 0.
using ProgressCallback = std::function<void(const QString& text, qsizetype position, qsizetype total)>;
using CompletionCallback = std::function<void()>;

// Camera keys whose groups the grouped run handles (any letter case).
inline const QStringList cameraFilterPrefixes{QStringLiteral("nikon"), QStringLiteral("canon")};

// `doAutoDecodeQRAction3(_:_:)`: one sequence. Photos in capture order
// (ArrayExt::sortByCaptureOrder; newest first when "prefReverseAssignBarcode"
// is on); each follower of a card is renamed code + "_" + camera name in its
// folder, straight from the name it has (a free name beside another photo
// that holds that name). Followers set aside as unknown ("?" or "UNKNOWN" in
// front) stay so, photos before the first card and the cards themselves keep
// their names; nothing is ever replaced. A card
// whose code cannot be used in a file name (not safe, or too long for the
// card's name) ends the previous card's run: its own followers are named with
// the unknown code (FileNameGrammar::kUnknownCode). Synchronous; calls
// `completion` at the end.
void doAutoDecodeQRAction3(const QStringList& urls, const ProgressCallback& progress = {},
                           const CompletionCallback& completion = {});

// An earlier form of the one-sequence run that reads every photo's barcode
// (URLExt::doAutoQRCode) instead of recognising card photos by name: a photo
// whose barcode yields a code is a card photo and is itself renamed to the
// card form (back to its camera name, then code + "_" + camera name +
// "-qrcode"); the photos after it take its code as above. A card whose code
// cannot be used takes the unknown code in the card form, and so do its
// followers in theirs. A photo named as a
// card whose barcode cannot be read is a follower like any other. Same order,
// progress and completion as doAutoDecodeQRAction3. The photos' barcodes are
// read ahead on every core (DecodeAhead.h) while the run renames, one photo
// at a time, in order; the outcome is that of reading each photo in its turn.
void doAutoDecodeQRActionReadingBarcodes(const QStringList& urls, const ProgressCallback& progress = {},
                                         const CompletionCallback& completion = {});
// The same with a given detector and number of photos read ahead (0: each
// photo is read when its turn comes).
void doAutoDecodeQRActionReadingBarcodes(const QStringList& urls, const ProgressCallback& progress,
                                         const CompletionCallback& completion, const DetectBarcodesFunction& detect,
                                         int inFlight);

// An earlier form of doAutoDecodeQRAction3 without callbacks whose photos
// taken at the same instant are ordered by their file names as they stand
// (sortImageUrls), so codes in front of the names play a part.
void doAutoDecodeQRActionPlainNameOrder(const QStringList& urls);

// `doAutoDecodeQRAction3New`: the photos are grouped by camera key and each
// group is its own sequence as above (groups in key order, without
// completion), in every mode. With "prefCheckForMultiCameras" or
// "prefEnableHotFolderMode" on, only groups whose key begins with "nikon" or
// "canon" are handled; photos of other cameras keep their names.
// `completion` is called once.
void doAutoDecodeQRAction3New(const QStringList& urls, const ProgressCallback& progress = {},
                              const CompletionCallback& completion = {});
// The same with a given camera-key function (the photo's metadata by default).
void doAutoDecodeQRAction3New(const QStringList& urls, const ProgressCallback& progress,
                              const CompletionCallback& completion, const CameraKeyFunction& cameraKey);

} // namespace ArrayExt
