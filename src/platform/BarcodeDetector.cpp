#include "BarcodeDetector.h"

#include "platform/FileManager.h"
#include "platform/LogLine.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <mutex>

#include <exception>

namespace BarcodeDetector {

namespace {

// Enough for a 200-megapixel photo decoded at 4 bytes a pixel.
constexpr int kFullSizeAllocationLimitMB = 1024;

void logLine(const char* function, const QString& text)
{
    LogLine::house(QStringLiteral("BarcodeDetector"), QString::fromUtf8(function), QStringLiteral(".... ") + text);
}

// Decodes the photo to grey levels, reduced by `denominator` (1 = full size).
// An empty image when the file cannot be decoded.
QImage decodeGrey(const QString& path, int denominator, QSize* fullSize = nullptr)
{
    // Qt refuses to decode images above 128 MB by default, which the full-size
    // decode of any photo over 33 megapixels passes (4 bytes a pixel); card
    // photos of today's large cameras must still be read at full size when
    // the reduced passes miss a small code.
    static std::once_flag raiseLimit;
    std::call_once(raiseLimit, [] {
        if (QImageReader::allocationLimit() < kFullSizeAllocationLimitMB)
            QImageReader::setAllocationLimit(kFullSizeAllocationLimitMB);
    });
    const auto file = FileManager::openForReading(path);
    QImageReader reader(file.get());
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (fullSize)
        *fullSize = size;
    if (denominator > 1) {
        if (!size.isValid())
            return {};
        // For JPEG files Qt hands an integer ratio to libjpeg, which then
        // decodes only the DCT coefficients that the smaller size needs.
        reader.setScaledSize(QSize(qMax(1, size.width() / denominator), qMax(1, size.height() / denominator)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.format() != QImage::Format_Grayscale8)
        image.convertTo(QImage::Format_Grayscale8);
    return image;
}

void appendResults(const ZXing::Results& results, QList<DetectedBarcode>& found)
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

std::optional<QList<DetectedBarcode>> detectIn(const QImage& grey, const QString& path)
{
    try {
        const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                    int(grey.bytesPerLine()));
        QList<DetectedBarcode> found;
        // Matrix codes (QR, Data Matrix, Aztec, PDF417, ...): every symbol.
        ZXing::DecodeHints matrix;
        matrix.setFormats(ZXing::BarcodeFormat::MatrixCodes);
        matrix.setTryHarder(true);
        matrix.setTryRotate(true);
        appendResults(ZXing::ReadBarcodes(view, matrix), found);
        // Linear codes: the first symbol only. The library's de-duplication
        // of a bar code seen on several rows aborts the process (a failed
        // assertion) when it meets the same code twice; a single-symbol read
        // never compares two results.
        ZXing::DecodeHints linear;
        linear.setFormats(ZXing::BarcodeFormat::LinearCodes);
        linear.setTryHarder(true);
        linear.setTryRotate(true);
        linear.setMaxNumberOfSymbols(1);
        appendResults(ZXing::ReadBarcodes(view, linear), found);
        return found;
    } catch (const std::exception& e) {
        logLine("detectBarcodes", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

} // namespace

ScalePlan defaultPlan()
{
    return ScalePlan{};
}

std::optional<QList<DetectedBarcode>> detectBarcodes(const QString& path)
{
    return detectBarcodes(path, defaultPlan());
}

std::optional<QList<DetectedBarcode>> detectBarcodes(const QString& path, const ScalePlan& plan)
{
    if (!FileManager::isRegularFile(path))
        return std::nullopt;
    const auto file = FileManager::openForReading(path);
    QImageReader probe(file.get());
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
        auto found = detectIn(grey, path);
        if (found && !found->isEmpty())
            return found;
    }
    if (!plan.fullSizeFallback && anyPass)
        return QList<DetectedBarcode>{};
    const QImage grey = decodeGrey(path, 1);
    if (grey.isNull()) {
        logLine("detectBarcodes", QStringLiteral("cannot decode ") + path);
        return std::nullopt;
    }
    return detectIn(grey, path);
}

std::optional<QList<DetectedBarcode>> detectBarcodesAtScale(const QString& path, int denominator)
{
    if (!FileManager::isRegularFile(path))
        return std::nullopt;
    const QImage grey = decodeGrey(path, qMax(1, denominator));
    if (grey.isNull())
        return std::nullopt;
    return detectIn(grey, path);
}

} // namespace BarcodeDetector
