#pragma once
// Writer of generated test photos: real JPEG files with varied picture
// content, optional barcodes printed on white cards inside the frame (turned,
// seen at an angle, blurred, noisy) and EXIF/XMP metadata written with exiv2.
// Every photo that a test or benchmark reads is made here.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace testphotos {

// A small seeded generator (xorshift): the same photos on every machine.
struct Rng {
    std::uint32_t s;
    explicit Rng(std::uint32_t seed) : s(seed ? seed : 0x9e3779b9u) {}
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // In [0, 1), from the low 24 bits.
    double unit() { return (next() & 0xffffff) / double(0x1000000); }
    int range(int lo, int hi) { return lo + int(next() % std::uint32_t(hi - lo + 1)); }
};

enum class Symbology {
    QRCode,
    MicroQRCode,
    DataMatrix,
    Aztec,
    PDF417,
    Code128,
    Code39,
    Code93,
    Codabar,
    EAN13,
    EAN8,
    UPCA,
    ITF,
};

// The library's name of a symbology ("QRCode", "EAN-13", ...), as the
// barcode detector reports it.
QString symbologyName(Symbology s);

// One barcode printed on a white card that lies in the frame.
struct CardCode {
    Symbology symbology = Symbology::QRCode;
    QByteArray text;                  // the payload, one byte per character (control bytes make it binary)
    double areaFraction = 0.05;       // share of the frame covered by the code itself
    double centerX = 0.5;             // card centre, as a share of the frame's width
    double centerY = 0.5;             // ... and of its height
    double rotationDegrees = 0.0;     // turned clockwise in the picture plane
    double perspective = 0.0;         // 0 = seen head-on; 0.3 = the top edge is 30 % narrower
    double linearAspect = 0.35;       // height : width of a linear code's bars
    int inkLevel = 0;                 // grey level of the dark modules (0 black; higher is lower contrast)
};

// What lies behind the cards: soft shapes on a gradient, or that with a busy
// pattern over it (the kinds of detail that sharp photos of people show).
enum class Background {
    Shapes,
    CheckedCloth, // a coloured tartan of stripes of several widths with a fine twill
    Text,         // lines of small print, as on a poster or a page
    Weave,        // a fine over-under weave of threads, as on linen or knitwear
};

struct PhotoRecipe {
    int width = 640;
    int height = 480;
    std::uint32_t seed = 1;           // picks the varied background content
    std::vector<CardCode> codes;
    Background background = Background::Shapes;
    double blurRadius = 0.0;          // box-blur radius in pixels (applied twice, near Gaussian)
    double blurSigma = 0.0;           // Gaussian blur of this standard deviation in pixels (three box passes)
    double noise = 0.0;               // amplitude of per-pixel noise in grey levels
    double sensorNoise = 0.0;         // standard deviation of Gaussian noise in grey levels, each colour its own
    int quality = 90;                 // JPEG quality

    // Metadata. Unset fields are not written at all.
    std::optional<QString> make;                  // TIFF Make
    std::optional<QString> model;                 // TIFF Model
    std::optional<QString> exifBodySerial;        // EXIF BodySerialNumber
    std::optional<QString> xmpAuxSerial;          // XMP aux:SerialNumber
    std::optional<QString> xmpAuxLens;            // XMP aux:Lens (an aux set without a serial)
    std::optional<QString> makerNoteSerial;       // text serial in a maker note (Nikon layout)
    std::optional<std::uint32_t> makerNoteSerialNumber; // numeric serial in a maker note (Canon layout)
    std::optional<QString> dateTimeOriginal;      // "yyyy:MM:dd HH:mm:ss"
    std::optional<QString> dateTimeDigitized;
    std::optional<QString> subSecTimeOriginal;    // EXIF SubSecTimeOriginal ("042")
    // Further text tags by their exiv2 keys ("Exif.Fujifilm.SerialNumber",
    // "Exif.Image.CameraSerialNumber", ...), written as ASCII values.
    std::vector<std::pair<QString, QString>> exifText;
    std::optional<int> orientation;               // EXIF orientation 1..8
    bool embedThumbnail = false;                  // EXIF thumbnail of the stored pixels
    std::optional<QColor> thumbnailFill;          // embed a plain thumbnail of this colour instead
    int thumbnailLongSide = 160;
};

// The picture of a photo, without metadata: the stored (un-rotated) pixels.
QImage renderPhoto(const PhotoRecipe& recipe);

// Writes the photo as a JPEG file with its metadata. Returns false (with a
// reason in `error`) when anything fails.
bool writePhoto(const QString& path, const PhotoRecipe& recipe, QString* error = nullptr);

// Writes an already rendered picture with the metadata of `recipe`.
bool writePhoto(const QString& path, const QImage& picture, const PhotoRecipe& recipe,
                QString* error = nullptr);

// Convenience: a photo of the given size with one QR code carrying `text`.
PhotoRecipe cardPhoto(const QByteArray& text, int width = 800, int height = 600,
                    Symbology symbology = Symbology::QRCode);

// A camera raw file as cameras lay it out: a TIFF structure (maker "NIKON
// CORPORATION") whose first image is a tiny uncompressed picture of
// `tinyFill` and whose sub-image is a JPEG preview of `preview`, found by
// exiv2's preview manager. With `declaredPreviewBytes` above 0 the preview
// declares that length and the file is made long enough to hold it by a
// hole after the preview's own bytes (a sparse file that takes little room).
bool writeRawWithPreview(const QString& path, const QImage& preview, const QColor& tinyFill, QString* error = nullptr,
                         qint64 declaredPreviewBytes = 0);

// Busy pictures without any code, of the kinds that sharp photos show
// behind or instead of a card.
enum class Busy {
    Blocks,       // random black and white blocks of 2 to 4 px
    Checkerboard, // a checkerboard of 3 to 12 px squares, turned a little
    Halftone,     // a printed halftone: dots on a grid, their size following soft shapes
    Cloth,        // the generated photo's checked cloth
    Weave,        // the generated photo's weave
    TextPage,     // the generated photo's lines of small print
};
inline constexpr Busy kBusyKinds[] = {Busy::Blocks, Busy::Checkerboard, Busy::Halftone,
                                      Busy::Cloth,  Busy::Weave,        Busy::TextPage};
const char* busyName(Busy kind);
// One busy picture (RGB32) of the kind; `seed` picks the variant.
QImage busyPicture(Busy kind, int width, int height, std::uint32_t seed);

// Black and white random blocks of `block` px a side, a block black where
// the seeded generator's next low bit is set (white background otherwise).
QImage randomBlocks(int width, int height, int block, std::uint32_t seed);

// A picture tiled with squares like a QR code's finder patterns (a dark
// square of 3 x 3 modules inside a light ring inside a dark ring), `module`
// px a module, one module of paper between neighbours, the whole tiling
// turned by `turnDegrees` about the centre.
QImage finderTile(int width, int height, int module, double turnDegrees);

// A HEIC file of the picture, encoded with libheif's HEVC encoder, with a
// stored thumbnail of that long side when it is above 0 (phones store one).
// False (with a reason) when no encoder is available.
bool writeHeic(const QString& path, const QImage& picture, QString* error = nullptr, int thumbnailLongSide = 0);

// The same with an EXIF block holding the metadata of `recipe` (make, model,
// serial numbers, dates, orientation).
bool writeHeicWithExif(const QString& path, const QImage& picture, const PhotoRecipe& recipe, QString* error = nullptr);

// A HEIC file whose picture is a grid of columns x rows references to one
// coded tile (tileSide pixels square, filled with `fill`): a file of a few
// kilobytes that declares a picture of (tileSide * columns) x (tileSide * rows)
// pixels. With `storedThumbnail` the same tile is also its stored thumbnail.
bool writeHeicGrid(const QString& path, int tileSide, int columns, int rows, const QColor& fill,
                   bool storedThumbnail, QString* error = nullptr);

// The entropy-coded image data of a JPEG file: every byte from the first
// start-of-scan marker to the end of the file. Empty when there is none.
QByteArray jpegScanData(const QString& path);

// A JPEG of about a kilobyte whose frame header declares a width x height
// picture (at most 65,535 a side): a tiny colour picture coded by Qt,
// progressive or baseline, with its frame header's size rewritten. A decoder
// that trusts the header makes the whole declared picture out of data that
// never come.
QByteArray jpegDeclaring(int width, int height, bool progressive);

// A PNG declaring a width x height RGBA picture whose rows are all zeros,
// compressed by zlib to about a thousandth of the picture's size.
bool writeZeroPng(const QString& path, int width, int height, QString* error = nullptr);

} // namespace testphotos
