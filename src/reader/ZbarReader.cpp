/*
 * Reads QR codes from an 8-bit grey picture with zbar. The pixels are copied into a tightly packed
 * buffer, scanned once, and each QR symbol found becomes a DetectedBarcode. Scanner and image are
 * made anew for each call, so no state is shared between calls.
 */
#include "ZbarReader.h"

#include <zbar.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ZbarReader {

QList<DetectedBarcode> readQrCodes(const QImage& grey)
{
    QList<DetectedBarcode> found;
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8)
        return found;
    std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
        zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
    std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> image(zbar::zbar_image_create(),
                                                                             zbar::zbar_image_destroy);
    if (!scanner || !image)
        return found;
    // Everything is switched off first and QR codes then switched on; in the other order this line
    // would disable them too.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The symbol's own bytes, not zbar's guess at their character set (it
    // takes UTF-8 Chinese for Shift_JIS): a card's text is what was encoded.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    // zbar takes rows without padding; the image only borrows the pixels
    // (no cleanup handler), which outlive it.
    std::vector<unsigned char> pixels(size_t(grey.width()) * size_t(grey.height()));
    // QImage pads its rows to 4 bytes: a picture 5 pixels wide takes 8 bytes a row, of which 5 are
    // copied, so row 2 starts at offset 10.
    for (int y = 0; y < grey.height(); ++y)
        std::copy_n(grey.constScanLine(y), grey.width(), pixels.begin() + qsizetype(y) * grey.width());
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), unsigned(grey.width()), unsigned(grey.height()));
    zbar::zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);
    // Zero means no symbol and a negative value an error; both give the empty list.
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0)
        return found;
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image.get()); s; s = zbar::zbar_symbol_next(s)) {
        if (zbar::zbar_symbol_get_type(s) != zbar::ZBAR_QRCODE)
            continue;
        // The length is passed explicitly because binary data may hold zero bytes, which would end
        // a C string early.
        const QByteArray bytes(zbar::zbar_symbol_get_data(s), qsizetype(zbar::zbar_symbol_get_data_length(s)));
        DetectedBarcode b;
        b.symbology = QStringLiteral("QRCode");
        const QString text = QString::fromUtf8(bytes);
        // Decoding replaces invalid bytes with U+FFFD, so encoding again gives other bytes: a lone
        // FF comes back as EF BF BD. The payload then stays unset, but the symbol is still
        // reported.
        if (text.toUtf8() == bytes)
            b.payload = text;
        found.append(b);
    }
    return found;
}

} // namespace ZbarReader
