#pragma once
// Barcode detection in photo files (ZXing, every symbology it knows). A photo
// is decoded to grey levels at a reduced scale first, through the JPEG
// decoder's own DCT scaling, and only when that finds nothing at full size.
// Results come in the library's order.
#include <QList>
#include <QString>

#include <optional>

struct DetectedBarcode {
    QString symbology;               // the library's name: "QRCode", "EAN-13", ...
    std::optional<QString> payload;  // the payload as text; none when it is not text
};

namespace BarcodeDetector {

// How a photo is decoded: each reduced pass divides both sides by its
// denominator (2, 4 or 8 use the decoder's DCT scaling) and is tried only
// when the reduced picture's long side stays at least minReducedLongSide;
// the full-size pass runs when every reduced pass found nothing. The default
// reads a 24-megapixel card at 1/8 (750 px), then at 1/4; a 12-megapixel
// photo at 1/4 only; small photos at full size only.
struct ScalePlan {
    QList<int> reducedDenominators{8, 4};
    int minReducedLongSide = 700;
    bool fullSizeFallback = true;
};

ScalePlan defaultPlan();

// The barcodes found in the photo file; none when the file cannot be decoded
// as an image (missing, unreadable, not an image) or the detector fails.
std::optional<QList<DetectedBarcode>> detectBarcodes(const QString& path);
std::optional<QList<DetectedBarcode>> detectBarcodes(const QString& path, const ScalePlan& plan);

// One pass at a single scale (denominator 1 is full size); for measurements.
std::optional<QList<DetectedBarcode>> detectBarcodesAtScale(const QString& path, int denominator);

} // namespace BarcodeDetector
