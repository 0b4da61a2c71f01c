#pragma once
// Reading the code of a card photo: every barcode in the photo is detected,
// the text payloads are taken in the detector's order (the last readable one
// decides), and a payload written as a link or a path is cut down to the code.
#include "core/DecodeAhead.h"
#include "reader/BarcodeDetector.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What the detector found in one photo; none when the photo cannot be read.
using DetectedBarcodes = std::optional<QList<DetectedBarcode>>;
// A barcode detector: BarcodeDetector::detectBarcodes unless a caller
// measures another.
using DetectBarcodesFunction = std::function<DetectedBarcodes(const QString& path)>;
// The detection of a run's photos, read ahead on every core (DecodeAhead.h):
//   BarcodeReadAhead ahead(paths);
//   ... URLExt::doAutoQRCodeFromBarcodes(paths[i], ahead.take(i)) ...
// A photo that changed on disk after it was read ahead (its size or its
// times differ when the caller takes it; a photo still being written, for
// one) is read again then, so a result is always that of reading the photo
// as it is when its turn comes.
class BarcodeReadAhead {
public:
    explicit BarcodeReadAhead(const QStringList& paths, int inFlight = decodeAheadWidth(),
                              const DetectBarcodesFunction& detect = &BarcodeDetector::detectBarcodes);
    // The barcodes of paths[index]; indices grow from call to call (see DecodeAhead).
    DetectedBarcodes take(qsizetype index);
    qsizetype size() const { return m_paths.size(); }

    // What tells whether a file changed: its size and times.
    struct FileStamp {
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        bool operator==(const FileStamp&) const = default;
    };

private:
    struct Stamped {
        DetectedBarcodes barcodes;
        std::optional<FileStamp> stamp; // none when the file changed while it was read
    };
    QStringList m_paths;
    DetectBarcodesFunction m_detect;
    DecodeAhead<Stamped> m_ahead;
};

// What a photo's barcodes make of it. A card with a code; a card whose code
// symbol gives no usable code (it holds binary data rather than text, the
// photo holds two different codes, or a symbol is seen that no reader
// reads), which still ends the previous subject; or no card at all (no
// symbol found, or the photo cannot be read).
struct CardReading {
    std::optional<QString> code; // the code as read, whether or not it is safe in a file name
    QString unusable;            // why a symbol found gives no code; empty otherwise
    bool isCard() const { return code.has_value() || !unusable.isEmpty(); }
};

namespace URLExt {

// The reading of the photo's barcodes (already detected). Logs why a card
// gives no code.
CardReading readCard(const DetectedBarcodes& barcodes);

// The code carried by the photo's barcodes, or none when the photo cannot be
// read, holds no barcode with a text payload, or the code would not be safe
// in a file name (empty, "." or "..", "/", NUL or a control character; such
// a code is logged and counts as no code). Synchronous, on the caller's thread.
std::optional<QString> doAutoQRCode(const QString& path);
// The same with the photo's barcodes already detected (read ahead); the log
// and printed lines are those of the call above, in the same order.
std::optional<QString> doAutoQRCodeFromBarcodes(const QString& path, const DetectedBarcodes& barcodes);
// The code the photo's barcodes carry, as read, whether or not it is safe in a
// file name; none when the photo cannot be read, holds no text payload, or
// its symbols give no one code (readCard() tells these apart).
// For callers that must tell "no barcode" from "a barcode with an unusable
// code" (a card whose code is unusable still ends the previous card's run).
std::optional<QString> readCodeFromBarcodes(const QString& path);
// The same with the photo's barcodes already detected (read ahead).
std::optional<QString> codeFromBarcodes(const DetectedBarcodes& barcodes);

} // namespace URLExt

namespace StringExt {

// The code inside a payload, by the preference "prefDecodeForUrlString"; none
// means that the payload is used unchanged.
std::optional<QString> decodeFromUrlString(const QString& payload);
// The same with the preference's value given.
std::optional<QString> decodeFromUrlString(const QString& payload, bool decodeForUrlString);

} // namespace StringExt
