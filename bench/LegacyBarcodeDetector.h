#pragma once
// The barcode detector as it was before the grey-decoding, shared-layer,
// multi-core one: Qt decodes the photo to RGB and converts it to grey; the
// reduced passes (1/8, then 1/4 through Qt's DCT-scaled JPEG read) run
// first and, when they find nothing, the whole picture is read again at full
// size. Kept for the benchmarks only, as the figure the new path is measured
// against; the program never uses it.
#include "reader/BarcodeDetector.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QList>

#include <exception>
#include <mutex>
#include <optional>

namespace legacydetector {

struct ScalePlan {
    QList<int> reducedDenominators{8, 4};
    int minReducedLongSide = 700;
    bool fullSizeFallback = true;
};

inline QImage decodeGrey(const QString& path, int denominator)
{
    static std::once_flag raiseLimit;
    std::call_once(raiseLimit, [] {
        if (QImageReader::allocationLimit() < 1024)
            QImageReader::setAllocationLimit(1024);
    });
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (denominator > 1) {
        if (!size.isValid())
            return {};
        reader.setScaledSize(QSize(qMax(1, size.width() / denominator), qMax(1, size.height() / denominator)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.format() != QImage::Format_Grayscale8)
        image.convertTo(QImage::Format_Grayscale8);
    return image;
}

inline void appendResults(const ZXing::Results& results, QList<DetectedBarcode>& found)
{
    for (const ZXing::Result& r : results) {
        if (!r.isValid())
            continue;
        DetectedBarcode b;
        b.symbology = QString::fromStdString(ZXing::ToString(r.format()));
        if (r.contentType() != ZXing::ContentType::Binary)
            b.payload = QString::fromStdString(r.text());
        found.append(b);
    }
}

inline std::optional<QList<DetectedBarcode>> detectIn(const QImage& grey)
{
    try {
        const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                    int(grey.bytesPerLine()));
        QList<DetectedBarcode> found;
        ZXing::DecodeHints matrix;
        // Every matrix code but Micro QR, whose reader aborts the process (a
        // failed assertion) on some checked cloth.
        using F = ZXing::BarcodeFormat;
        matrix.setFormats(F::Aztec | F::DataMatrix | F::MaxiCode | F::PDF417 | F::QRCode);
        matrix.setTryHarder(true);
        matrix.setTryRotate(true);
        appendResults(ZXing::ReadBarcodes(view, matrix), found);
        ZXing::DecodeHints linear;
        linear.setFormats(ZXing::BarcodeFormat::LinearCodes);
        linear.setTryHarder(true);
        linear.setTryRotate(true);
        linear.setMaxNumberOfSymbols(1);
        appendResults(ZXing::ReadBarcodes(view, linear), found);
        return found;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

inline std::optional<QList<DetectedBarcode>> detectBarcodes(const QString& path, const ScalePlan& plan = {})
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QImageReader probe(path);
    probe.setDecideFormatFromContent(true);
    const QSize size = probe.size();
    bool anyPass = false;
    for (int denominator : plan.reducedDenominators) {
        if (denominator <= 1 || !size.isValid())
            continue;
        if (qMax(size.width(), size.height()) / denominator < plan.minReducedLongSide)
            continue;
        const QImage grey = decodeGrey(path, denominator);
        if (grey.isNull())
            continue;
        anyPass = true;
        auto found = detectIn(grey);
        if (found && !found->isEmpty())
            return found;
    }
    if (!plan.fullSizeFallback && anyPass)
        return QList<DetectedBarcode>{};
    const QImage grey = decodeGrey(path, 1);
    if (grey.isNull())
        return std::nullopt;
    return detectIn(grey);
}

// A plain full-size read: Qt's decode and one library pass over the photo.
inline std::optional<QList<DetectedBarcode>> fullSizeRead(const QString& path)
{
    ScalePlan plan;
    plan.reducedDenominators.clear();
    return detectBarcodes(path, plan);
}

} // namespace legacydetector
