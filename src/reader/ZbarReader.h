#pragma once
// QR codes read by zbar, the second reader beside ZXing. Compiled on its
// own: zbar's C++ headers and ZXing's error macros cannot meet in one unit.
#include "reader/BarcodeDetector.h"

#include <QImage>
#include <QList>

namespace ZbarReader {

// The QR codes zbar reads in a grey picture (Format_Grayscale8). A symbol
// whose bytes are no valid UTF-8 is reported without text, as ZXing reports
// binary payloads. Empty when none is read or zbar cannot start.
QList<DetectedBarcode> readQrCodes(const QImage& grey);

} // namespace ZbarReader
