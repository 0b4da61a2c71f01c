#pragma once
// The barcode library's results as this program's detected barcodes, for
// every reader that asks the library: a result the library found invalid is
// dropped, and a binary payload stays empty so that it never passes for text.
// A bar code too short or with characters no card prints (control
// characters) is dropped as well: that is what the stripes of cloth or
// print yield when they pass for one. The text is exactly what was encoded:
// where the symbol declares no character set, bytes that are valid UTF-8
// are read as UTF-8, whatever the library guessed.
#include "reader/BarcodeDetector.h"

#include <ZXing/ReadBarcode.h>

#include <QList>
#include <QString>

#include <algorithm>

namespace ZxingResults {

// The fewest characters a bar code on a card carries.
inline constexpr int kMinLinearLength = 3;

inline bool isLinear(ZXing::BarcodeFormat format)
{
    return ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(format);
}

// The text of a result: its bytes as UTF-8 where the symbol declares no
// character set and they are valid UTF-8, else the library's text.
inline QString textOf(const ZXing::Result& r)
{
    if (!r.hasECI()) {
        const QByteArray bytes(reinterpret_cast<const char*>(r.bytes().data()), qsizetype(r.bytes().size()));
        const QString utf8 = QString::fromUtf8(bytes);
        if (utf8.toUtf8() == bytes)
            return utf8;
    }
    return QString::fromStdString(r.text());
}

inline bool isPrintedBarText(const QString& text)
{
    return text.size() >= kMinLinearLength
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

inline void append(const ZXing::Results& results, QList<DetectedBarcode>& found)
{
    for (const ZXing::Result& r : results) {
        if (!r.isValid())
            continue;
        DetectedBarcode b;
        b.symbology = QString::fromStdString(ZXing::ToString(r.format()));
        if (r.contentType() != ZXing::ContentType::Binary)
            b.payload = textOf(r);
        if (isLinear(r.format()) && (!b.payload || !isPrintedBarText(*b.payload)))
            continue;
        found.append(b);
    }
}

} // namespace ZxingResults
