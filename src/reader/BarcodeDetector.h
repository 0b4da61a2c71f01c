#pragma once
// Barcode detection in photo files (ZXing, the symbologies a card is printed
// with: QR, Data Matrix, Aztec, PDF417 and the bar codes with a check digit
// or a strict structure).
//
// A photo is decoded to grey levels only: JPEG files straight from libjpeg
// (no colour conversion), other formats through Qt; a photo is decoded once,
// at full size. A quick pass on the picture averaged down (1/8, 1/4 or 1/2
// of it, the first whose long side stays at least 700 px) finds most card
// codes; the rest of the full-size picture is then looked at for anything
// else code-like (a second, smaller code), which the full-size read below
// reads. When the quick pass finds nothing, a cheap look over the full-size picture for
// dense patches of sharp edges, which every readable code leaves, decides
// whether anything in the photo could be a code; a photo without any is
// done. Such a patch counts only as an island no larger than a code, parted
// from the rest by the card's paper: a busy backdrop (cloth, knitwear, a
// print) whose edges run together over much of the frame is not read at full
// size, and only the soft islands in it get the second look. A photo whose
// only code-like squares are soft (a card out of focus) goes straight to the
// second look of BarcodeRetry.h. Otherwise the photo is read at full size, and when that finds nothing, the second look follows on
// its most code-like patches. The full-size read: the matrix
// codes on overlapping tiles, the linear codes on the whole picture, and the
// library's reduced layers (each a third of the one before) built once, all
// of them side by side on the global queue's threads. That full-size read
// finds what the library's own full-size read of the same grey picture finds;
// its results are put together in a fixed order, so the outcome never
// depends on the timing of the threads. Where nothing is read, a QR code's
// three corner marks in a code's geometry still make a card, reported as
// unreadable.
//
// Every read ends within bounds whatever the photo shows (ReadLimits.h): a
// read cut short is a photo without a code, with a log line.
#include <QList>
#include <QString>

#include <optional>

struct DetectedBarcode {
    QString symbology;               // the library's name: "QRCode", "EAN-13", ...
    std::optional<QString> payload;  // the payload as text; none when it is not text
    bool readOnRetry = false;        // read only by the second look at a code-like patch (BarcodeRetry.h)
    bool unreadable = false;         // a symbol's corner marks seen where no reader reads it; no payload
};

namespace BarcodeDetector {

// The barcodes found in the photo file; none when the file cannot be decoded
// as an image (missing, unreadable, not an image) or the detector fails.
// Matrix codes come first (every symbol), then the linear codes: the first
// one found and, where the photo holds one, a second, different one. A read
// cut short gives an empty list. Micro QR codes are not read: the library's
// reader of them can abort the process on some woven textures.
// Safe to call from several threads at once.
std::optional<QList<DetectedBarcode>> detectBarcodes(const QString& path);

// A grey picture in memory, one byte a pixel (0 black to 255 white), rows
// `stride` bytes apart. The caller keeps the pixels alive for the read.
struct GreyView {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

struct ReadOptions {
    QString name; // what the log lines call the picture
};

// The barcodes in a grey picture, read as a photo file is read: the quick
// pass on the picture averaged down (what the decoder's DCT scaling gives a
// JPEG photo), then the look for anything else code-like, the full-size read
// and the second look, within the same limits. None for a view without
// pixels, a stride shorter than a row, or more pixels than any camera makes.
// Safe to call from several threads at once.
std::optional<QList<DetectedBarcode>> detectBarcodesInPicture(const GreyView& picture, const ReadOptions& options);

// One plain pass of the library over the whole photo decoded at 1/denominator
// (1 = full size; 2, 4 and 8 use the decoder's DCT scaling), with the
// library's own reduced layers; for measurements and tests.
std::optional<QList<DetectedBarcode>> detectBarcodesAtScale(const QString& path, int denominator);

// What the look for anything code-like sees in a JPEG photo large enough for
// the quick pass: the densest share of sharp-edged blocks in a window, and
// whether an island of them (a patch no larger than a code) is that dense,
// which counts as code-like (the full-size read follows only then).
// None for other photos, which are always read at full size. For
// measurements and tests.
struct CodeLook {
    double densest = 0;
    bool codeLike = false;
    bool softSquare = false; // a square as dense with (possibly blurred) contrast as a code (in an island
                             // where the photo is dense with sharp edges)
};
std::optional<CodeLook> lookForCodes(const QString& path);

} // namespace BarcodeDetector
