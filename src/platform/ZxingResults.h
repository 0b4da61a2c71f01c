#pragma once
// The barcode library's results as this program's detected barcodes, for
// every reader that asks the library: a result the library found invalid is
// dropped, and a binary payload stays empty so that it never passes for text.
#include "platform/BarcodeDetector.h"

#include <ZXing/ReadBarcode.h>

#include <QList>
#include <QString>

namespace ZxingResults {

inline void append(const ZXing::Results& results, QList<DetectedBarcode>& found)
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

} // namespace ZxingResults
