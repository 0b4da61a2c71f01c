/*
 * Makes synthetic test pictures and writes them as image files. renderPhoto paints a recipe in a
 * fixed order (background, texture, cards, blur, noise), and writePhoto encodes the result as JPEG
 * and then has exiv2 edit the metadata of the file on disk. The random steps each start their own
 * Rng from the seed, so they share no generator state. Beside that path stand writers that lay out
 * a TIFF-based raw, a HEIC grid and a PNG byte by byte, which works out offsets and sizes before
 * the bytes that depend on them. The file writers return false on failure and fill the error text
 * if the caller passed one.
 */
#include "TestPhotos.h"

// exiv2 0.27 still hands out std::auto_ptr; that is its API, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

// Has to stand before the ZXing headers, since a macro affects only what is preprocessed after it.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <libheif/heif.h>

#include <zlib.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

namespace testphotos {

namespace {

ZXing::BarcodeFormat zxFormat(Symbology s)
{
    switch (s) {
    case Symbology::QRCode: return ZXing::BarcodeFormat::QRCode;
    case Symbology::MicroQRCode: return ZXing::BarcodeFormat::MicroQRCode;
    case Symbology::DataMatrix: return ZXing::BarcodeFormat::DataMatrix;
    case Symbology::Aztec: return ZXing::BarcodeFormat::Aztec;
    case Symbology::PDF417: return ZXing::BarcodeFormat::PDF417;
    case Symbology::Code128: return ZXing::BarcodeFormat::Code128;
    case Symbology::Code39: return ZXing::BarcodeFormat::Code39;
    case Symbology::Code93: return ZXing::BarcodeFormat::Code93;
    case Symbology::Codabar: return ZXing::BarcodeFormat::Codabar;
    case Symbology::EAN13: return ZXing::BarcodeFormat::EAN13;
    case Symbology::EAN8: return ZXing::BarcodeFormat::EAN8;
    case Symbology::UPCA: return ZXing::BarcodeFormat::UPCA;
    case Symbology::ITF: return ZXing::BarcodeFormat::ITF;
    }
    // Reached only for a value outside the enumerators above. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point out a symbology that was added
    // without a mapping.
    return ZXing::BarcodeFormat::QRCode;
}

// Decides the geometry of a code: codeModules keeps a single row for a linear one, and paintCard
// takes its height from linearAspect and its margins from another rule. A symbology not listed
// here is treated as a matrix code.
bool isLinear(Symbology s)
{
    switch (s) {
    case Symbology::Code128:
    case Symbology::Code39:
    case Symbology::Code93:
    case Symbology::Codabar:
    case Symbology::EAN13:
    case Symbology::EAN8:
    case Symbology::UPCA:
    case Symbology::ITF:
        return true;
    default:
        return false;
    }
}

// The code's modules at one pixel per module (one row for linear codes).
QImage codeModules(const CardCode& code)
{
    ZXing::MultiFormatWriter writer(zxFormat(code.symbology));
    // No margin, because paintCard divides the code's width by the number of columns to get the
    // module size and draws the quiet zone itself as part of the card.
    writer.setMargin(0);
    // Each byte is one character (Latin-1), so control bytes make a payload
    // that readers report as binary rather than text.
    std::wstring text;
    // Without the cast through unsigned char, a byte from 0x80 up would turn negative where char
    // is signed. With it, 0xE9 becomes the wide character 233.
    for (char c : code.text)
        text.push_back(wchar_t(static_cast<unsigned char>(c)));
    ZXing::BitMatrix m;
    try {
        // One by one pixel is less than a code needs, so the writer falls back to its natural size
        // of one pixel per module.
        m = writer.encode(text, 1, 1);
    } catch (const std::exception&) {
        // The writer throws when the symbology cannot carry the text, such as letters in an
        // EAN-13. The null image tells paintCard to draw nothing, so the photo is then made
        // without this card and no error is reported.
        return {};
    }
    const int w = m.width();
    // The rows of a linear code are alike, so one is enough; paintCard stretches it to the height
    // of the bars.
    const int h = isLinear(code.symbology) ? 1 : m.height();
    QImage img(w, h, QImage::Format_Grayscale8);
    const uchar ink = uchar(std::clamp(code.inkLevel, 0, 255));
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = m.get(x, y) ? ink : 255;
    }
    return img;
}

// Fills the picture with a diagonal gradient and scatters half-transparent shapes over it. The
// seed is mixed with another multiplier and offset in each step that uses it, so that the steps do
// not run through the same numbers: seed 0 starts this Rng at 17, the texture's at 29, addNoise's
// at 7 and addSensorNoise's at 11. The products wrap around, which is well defined for unsigned
// values.
void paintBackground(QImage& img, std::uint32_t seed)
{
    Rng rng(seed * 2654435761u + 17u);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, img.width(), img.height());
    g.setColorAt(0, QColor::fromHsv(rng.range(0, 359), rng.range(40, 160), rng.range(90, 200)));
    g.setColorAt(1, QColor::fromHsv(rng.range(0, 359), rng.range(40, 160), rng.range(60, 180)));
    p.fillRect(img.rect(), g);
    const int shapes = 12 + rng.range(0, 12);
    const double scale = std::max(img.width(), img.height());
    for (int i = 0; i < shapes; ++i) {
        QColor c = QColor::fromHsv(rng.range(0, 359), rng.range(30, 220), rng.range(30, 230));
        c.setAlpha(rng.range(90, 220));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const double cx = rng.unit() * img.width();
        const double cy = rng.unit() * img.height();
        // Sizes follow the longer side of the picture, so the scene looks alike at different
        // resolutions. A draw of 0.5 gives 0.13 of that side, or 130 pixels for a side of 1000.
        const double r = (0.03 + 0.2 * rng.unit()) * scale;
        if (rng.next() & 1) {
            p.drawEllipse(QPointF(cx, cy), r, r * (0.4 + rng.unit()));
        } else {
            // The rectangle is drawn around the origin after the move, so it turns about its own
            // centre. The restore matters because the next shape is placed in plain picture
            // coordinates again.
            p.save();
            p.translate(cx, cy);
            p.rotate(rng.unit() * 180);
            p.drawRoundedRect(QRectF(-r, -r / 2, 2 * r, r), r / 5, r / 5);
            p.restore();
        }
    }
}

// A tartan: warp and weft stripes of several widths from a small palette,
// repeated; at each pixel the twill shows either the warp or the weft thread.
void paintCheckedCloth(QImage& img, Rng& rng)
{
    QRgb palette[4];
    for (QRgb& c : palette)
        c = QColor::fromHsv(rng.range(0, 359), rng.range(60, 220), rng.range(40, 230)).rgb();
    std::vector<int> stripes;
    const int count = 6 + rng.range(0, 6);
    for (int i = 0; i < count; ++i)
        stripes.push_back(rng.range(3, 40));
    // Finds the stripe at a position by taking it modulo the total width and then subtracting
    // stripe widths until the rest falls inside one. With stripes of 5, 10 and 20 the period is
    // 35; position 40 leaves 5, which is past the first stripe, so the second one's colour is
    // returned. The list must not be empty, or the modulus would be by zero; count starts at 6.
    const auto colourAt = [&](int position) {
        int period = 0;
        for (int w : stripes)
            period += w;
        int p = position % period;
        for (size_t i = 0; i < stripes.size(); ++i) {
            if (p < stripes[i])
                return palette[i % 4];
            p -= stripes[i];
        }
        // The remainder is smaller than the sum of the widths, so the loop has already returned;
        // this line gives the lambda a value on the path the compiler still sees.
        return palette[0];
    };
    // Looked up once per column and once per row, so that the pixel loop does not search the
    // stripes again for each pixel.
    std::vector<QRgb> warp(size_t(img.width())), weft(size_t(img.height()));
    for (int x = 0; x < img.width(); ++x)
        warp[size_t(x)] = colourAt(x);
    // The shift starts the rows at another place in the stripe sequence than the columns, so the
    // pattern is not a mirror image of itself about the diagonal.
    for (int y = 0; y < img.height(); ++y)
        weft[size_t(y)] = colourAt(y + 17);
    // Thread width in pixels. With width 1, x + y of 0 and 1 shows the weft, 2 and 3 the warp, 4
    // and 5 the weft again; each row down moves this by one thread, which gives the diagonal ribs
    // of a twill.
    const int thread = rng.range(1, 3);
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = ((x / thread + y / thread) / 2) % 2 ? warp[size_t(x)] : weft[size_t(y)];
    }
}

// Lines of small print in dark ink across light panels: words of letter-like
// glyphs, each a few strokes in a cell of the line's height (drawn as lines,
// so that no font is needed).
void paintText(QImage& img, Rng& rng)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int panels = 3 + rng.range(0, 3);
    for (int k = 0; k < panels; ++k) {
        // A panel is at least half the picture wide and at most all of it, so the upper bound for
        // its left edge does not drop below zero. In a picture 1000 wide, a panel of 700 may start
        // between 0 and 300.
        const int w = img.width() / 2 + rng.range(0, img.width() / 2);
        const int h = img.height() / 3 + rng.range(0, img.height() / 3);
        const QRect panel(rng.range(0, img.width() - w), rng.range(0, img.height() - h), w, h);
        p.fillRect(panel, QColor::fromHsv(rng.range(0, 359), rng.range(0, 40), rng.range(200, 250)));
        const double size = rng.range(9, 30);
        p.setPen(QPen(QColor::fromHsv(rng.range(0, 359), rng.range(0, 120), rng.range(0, 60)),
                      std::max(1.0, size / 9.0)));
        // All measures follow from the print size: at size 20 a line takes 26 pixels, a glyph cell
        // 11, and the pen is about 2.2 wide.
        const double lineHeight = size * 1.3, glyph = size * 0.55;
        for (double y = panel.top() + lineHeight; y < panel.bottom(); y += lineHeight) {
            double x = panel.left() + 4;
            while (x + glyph < panel.right()) {
                const int letters = rng.range(1, 9);
                // The panel's edge is tested again for each letter, so a word is cut off there
                // instead of running out of the panel. x moves on in the loop header, and the
                // extra step after the loop makes the gap between words.
                for (int i = 0; i < letters && x + glyph < panel.right(); ++i, x += glyph) {
                    const int strokes = rng.range(2, 4);
                    for (int s = 0; s < strokes; ++s) {
                        // y is the baseline and picture rows count downwards, so strokes rise from
                        // it by subtracting. They use 80 percent of the cell's width, and the rest
                        // keeps neighbouring letters apart.
                        const QPointF a(x + rng.unit() * glyph * 0.8, y - rng.unit() * size * 0.7);
                        const QPointF b(x + rng.unit() * glyph * 0.8, y - rng.unit() * size * 0.7);
                        p.drawLine(a, b);
                    }
                }
                x += glyph;
            }
        }
    }
}

// An over-under weave of fine threads, each shaded across its width.
void paintWeave(QImage& img, Rng& rng)
{
    const QColor base = QColor::fromHsv(rng.range(0, 359), rng.range(20, 200), rng.range(80, 200));
    const int thread = rng.range(3, 6);
    const int depth = rng.range(30, 70);
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const bool over = ((x / thread) + (y / thread)) % 2 == 0;
            const int across = over ? y % thread : x % thread;
            // A ramp across the thread, centred on zero, plus a step that lifts the upper thread
            // and lowers the other. With thread 4 and depth 40 the ramp runs from -15 to 15 and
            // the step is 13, so the upper thread spans -2 to 28 and the lower one -28 to 2.
            // Multiplying before dividing keeps the integer ramp from collapsing to a few levels.
            const int shade = depth * (2 * across - (thread - 1)) / (2 * thread) + (over ? depth / 3 : -depth / 3);
            line[x] = qRgb(std::clamp(base.red() + shade, 0, 255), std::clamp(base.green() + shade, 0, 255),
                           std::clamp(base.blue() + shade, 0, 255));
        }
    }
}

// Runs over the finished shapes of paintBackground. The two cloths replace every pixel, so nothing
// of the shapes is left, while the text panels leave them showing in between. The cloth painters
// write rows as QRgb, so the image must have 32-bit pixels.
void paintTexture(QImage& img, Background background, std::uint32_t seed)
{
    Rng rng(seed * 2246822519u + 29u);
    switch (background) {
    case Background::Shapes: break;
    case Background::CheckedCloth: paintCheckedCloth(img, rng); break;
    case Background::Text: paintText(img, rng); break;
    case Background::Weave: paintWeave(img, rng); break;
    }
}

// Draws one code on its white card: sizes it from its share of the frame, lays the card out flat
// around the origin, and then maps that flat card onto its tilted and turned place with a single
// transform.
void paintCard(QImage& img, const CardCode& code)
{
    const QImage modules = codeModules(code);
    if (modules.isNull())
        return;
    const bool linear = isLinear(code.symbology);
    // Size of the code on the picture plane, from its share of the frame.
    const double area = code.areaFraction * img.width() * img.height();
    // Solves width times height = area for a given height-to-width ratio. In a frame of 1000 by
    // 800 a fraction of 0.12 is 96000 pixels: a square code gets sides of about 310, and bars with
    // an aspect of 0.4 become about 490 by 196. The margins come on top, so the card covers more
    // than the fraction.
    double codeW, codeH;
    if (linear) {
        codeW = std::sqrt(area / code.linearAspect);
        codeH = codeW * code.linearAspect;
    } else {
        const double aspect = double(modules.height()) / modules.width();
        codeW = std::sqrt(area / aspect);
        codeH = codeW * aspect;
    }
    // Picture pixels per module, usually not a whole number: 21 modules across 310 pixels give
    // about 14.8. The margins and the enlargement factor below are derived from it.
    const double module = codeW / modules.width();
    // White card with a quiet zone of at least four modules (ten for bars).
    const double marginX = module * (linear ? 12.0 : 4.0) + 0.04 * codeW;
    const double marginY = linear ? std::max(module * 6.0, 0.15 * codeH) : marginX;
    const QRectF card(-codeW / 2 - marginX, -codeH / 2 - marginY, codeW + 2 * marginX, codeH + 2 * marginY);

    // Where the card's corners land: narrowed at the top for perspective,
    // then turned about its centre and moved into place.
    const double shrink = std::clamp(code.perspective, 0.0, 0.8) / 2.0;
    // The clamp limits the narrowing to 0.4 of the width on either side, so the top edge keeps at
    // least a fifth of its length and the shape stays a real quadrilateral. A perspective of 0.5
    // takes off a quarter on either side and leaves a top half as wide as the bottom.
    QPolygonF quad;
    quad << QPointF(card.left() + card.width() * shrink, card.top())
         << QPointF(card.right() - card.width() * shrink, card.top())
         << QPointF(card.right(), card.bottom()) << QPointF(card.left(), card.bottom());
    // QTransform applies the call made last to the points first: the card is rotated around the
    // origin, which is its centre, and then moved to its place. The other order would swing it
    // around the picture's corner.
    QTransform place;
    place.translate(code.centerX * img.width(), code.centerY * img.height());
    place.rotate(code.rotationDegrees);
    quad = place.map(quad);

    QPolygonF from;
    // The corners must come in the same order as in quad, clockwise from the top left, since
    // quadToQuad pairs them by position.
    from << card.topLeft() << card.topRight() << card.bottomRight() << card.bottomLeft();
    QTransform t;
    // Fails when no projective mapping links the two shapes; the card is then left out, as it is
    // for a code that could not be encoded.
    if (!QTransform::quadToQuad(from, quad, t))
        return;

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setTransform(t);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 248));
    p.drawRect(card);
    // Scale the modules up first without smoothing so that module edges stay
    // sharp; the painter's transform adds only the final resampling.
    const int up = std::max(1, int(std::ceil(module)));
    // A module of 14.8 pixels is enlarged to 15, so 21 modules make an image of 315 pixels that
    // the painter shrinks slightly to 310. The single row of a linear code is stretched to the
    // height of the bars here, at least one row.
    const QImage big = modules.scaled(modules.width() * up, linear ? std::max(1, int(codeH)) : modules.height() * up,
                                      Qt::IgnoreAspectRatio, Qt::FastTransformation);
    p.drawImage(QRectF(-codeW / 2, -codeH / 2, codeW, codeH), big);
}

// One pass of a box blur along rows (horizontal) or columns, on 32-bit pixels.
void boxBlurPass(QImage& img, int r, bool horizontal)
{
    const int w = img.width(), h = img.height();
    const int len = horizontal ? w : h, lines = horizontal ? h : w;
    // Running totals for three colours, with one entry more than there are pixels: entry i holds
    // the sum of the pixels before i. The sum over a window is then the difference of two entries,
    // so the cost does not grow with the radius. An int holds the totals for lines of up to about
    // 8.4 million pixels.
    std::vector<int> sums(static_cast<size_t>(len + 1) * 3);
    std::vector<QRgb> out(static_cast<size_t>(len));
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                              : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
        };
        sums[0] = sums[1] = sums[2] = 0;
        for (int i = 0; i < len; ++i) {
            const QRgb c = px(i);
            sums[size_t(i + 1) * 3 + 0] = sums[size_t(i) * 3 + 0] + qRed(c);
            sums[size_t(i + 1) * 3 + 1] = sums[size_t(i) * 3 + 1] + qGreen(c);
            sums[size_t(i + 1) * 3 + 2] = sums[size_t(i) * 3 + 2] + qBlue(c);
        }
        for (int i = 0; i < len; ++i) {
            // At the borders the window is cut off and divided by the pixels really in it, so
            // edges do not darken. With radius 2 on a line of 10, pixel 0 averages pixels 0 to 2,
            // and pixel 5 averages pixels 3 to 7.
            const int a = std::max(0, i - r), b = std::min(len - 1, i + r);
            const int n = b - a + 1;
            out[size_t(i)] = qRgb((sums[size_t(b + 1) * 3] - sums[size_t(a) * 3]) / n,
                                  (sums[size_t(b + 1) * 3 + 1] - sums[size_t(a) * 3 + 1]) / n,
                                  (sums[size_t(b + 1) * 3 + 2] - sums[size_t(a) * 3 + 2]) / n);
        }
        for (int i = 0; i < len; ++i)
            px(i) = out[size_t(i)];
    }
}

void blur(QImage& img, double radius)
{
    // The radius is rounded to whole pixels, so anything below 0.5 leaves the picture as it is.
    // Two rounds of the box give a falloff closer to a tent than the flat smear of a single one.
    const int r = int(std::lround(radius));
    if (r <= 0)
        return;
    for (int k = 0; k < 2; ++k) {
        boxBlurPass(img, r, true);
        boxBlurPass(img, r, false);
    }
}

// A Gaussian blur of standard deviation `sigma`, made of three box blurs
// whose widths (odd, at most two apart) add up to that variance.
void gaussianBlur(QImage& img, double sigma)
{
    if (sigma <= 0)
        return;
    constexpr int kPasses = 3;
    // A box of width w has variance (w * w - 1) / 12; this is the width at which three equal boxes
    // give sigma squared. For sigma 2.5 it is about 5.1, between the odd widths 5 and 7. Widths
    // must be odd so that a box has a centre pixel.
    const double ideal = std::sqrt(12.0 * sigma * sigma / kPasses + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // Number of passes that use the smaller width, rounded to the nearest whole. For sigma 2.5 it
    // comes to 2.9, so 3 passes of width 5 with a variance of 6 against the wanted 6.25.
    const int lowerCount = int(std::lround((12.0 * sigma * sigma - kPasses * lower * lower - 4.0 * kPasses * lower
                                            - 3.0 * kPasses) / (-4.0 * lower - 4.0)));
    for (int k = 0; k < kPasses; ++k) {
        const int radius = ((k < lowerCount ? lower : upper) - 1) / 2;
        // A box of width 1 changes nothing. For sigma 1 the widths are 1, 1 and 3, so the loop
        // must go on to the later pass and not stop at the first empty one.
        if (radius <= 0)
            continue;
        boxBlurPass(img, radius, true);
        boxBlurPass(img, radius, false);
    }
}

void addNoise(QImage& img, double amplitude, std::uint32_t seed)
{
    if (amplitude <= 0)
        return;
    Rng rng(seed * 40503u + 7u);
    // An amplitude above zero yields at least one grey level, even where rounding would give none.
    const int a = std::max(1, int(std::lround(amplitude)));
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Draws one of 2a + 1 values centred on zero: for a = 3, a remainder of 0 to 6 becomes
            // -3 to 3. The conversion to int comes before the subtraction, which would otherwise
            // wrap. The same shift goes to all three colours, so this noise changes brightness and
            // hardly the hue.
            const int d = int(rng.next() % std::uint32_t(2 * a + 1)) - a;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                           std::clamp(qBlue(c) + d, 0, 255));
        }
    }
}

// Sensor noise: a Gaussian deviation of standard deviation `sigma` grey
// levels, drawn for each colour of each pixel on its own (a sum of four
// uniform draws, close enough to Gaussian), as a camera's photosites give.
void addSensorNoise(QImage& img, double sigma, std::uint32_t seed)
{
    if (sigma <= 0)
        return;
    Rng rng(seed * 2891336453u + 11u);
    // Four uniform draws from [0, 1) sum to a variance of 1/3.
    const double scale = sigma * std::sqrt(3.0);
    // Splits two 32-bit draws into four 16-bit halves and uses them as the four uniform numbers.
    // Their sum averages 2, which is subtracted to centre it. The result cannot go beyond about
    // 3.5 sigma: with sigma 5 a colour moves by at most 17 levels.
    const auto deviation = [&] {
        const std::uint32_t a = rng.next(), b = rng.next();
        const double sum = double(a & 0xffff) + double(a >> 16) + double(b & 0xffff) + double(b >> 16);
        return int(std::lround((sum / 65536.0 - 2.0) * scale));
    };
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + deviation(), 0, 255), std::clamp(qGreen(c) + deviation(), 0, 255),
                           std::clamp(qBlue(c) + deviation(), 0, 255));
        }
    }
}

// Returns the encoded bytes, or an empty array when Qt cannot write the picture; writePhoto takes
// the empty array as the sign of failure.
QByteArray encodeJpeg(const QImage& img, int quality)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, "jpeg");
    w.setQuality(quality);
    if (!w.write(img))
        return {};
    return bytes;
}

// Call before exiv2 is used on a file. The XMP toolkit's set-up is not meant to run in several
// threads at once; call_once runs it a single time and makes concurrent callers wait until it is
// done. Muting the log keeps exiv2's messages out of the test output.
void initExiv2Once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// Edits an image file that is already complete at the path: reads its metadata, sets the tags the
// recipe has values for, and writes it back. The picture is needed only as the source of the
// thumbnail.
bool writeMetadata(const QString& path, const QImage& picture, const PhotoRecipe& recipe, QString* error)
{
    // A recipe without metadata leaves the file untouched, byte for byte as the JPEG encoder made
    // it. A new metadata field in the recipe has to be added to this test too, or it is ignored
    // when it is the only one set.
    const bool any = recipe.make || recipe.model || recipe.exifBodySerial || recipe.xmpAuxSerial || recipe.xmpAuxLens
        || recipe.makerNoteSerial || recipe.makerNoteSerialNumber || recipe.dateTimeOriginal || recipe.dateTimeDigitized
        || recipe.subSecTimeOriginal || !recipe.exifText.empty() || recipe.orientation || recipe.embedThumbnail || recipe.thumbnailFill;
    if (!any)
        return true;
    initExiv2Once();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        Exiv2::XmpData& xmp = image->xmpData();
        auto ascii = [](const QString& s) { return s.toUtf8().toStdString(); };
        if (recipe.make)
            exif["Exif.Image.Make"] = ascii(*recipe.make);
        if (recipe.model)
            exif["Exif.Image.Model"] = ascii(*recipe.model);
        // The C++ type picks the stored Exif type: uint16_t becomes a short, as this tag requires,
        // and the uint32_t of the numeric serial further down becomes a long.
        if (recipe.orientation)
            exif["Exif.Image.Orientation"] = std::uint16_t(*recipe.orientation);
        if (recipe.exifBodySerial)
            exif["Exif.Photo.BodySerialNumber"] = ascii(*recipe.exifBodySerial);
        if (recipe.dateTimeOriginal)
            exif["Exif.Photo.DateTimeOriginal"] = ascii(*recipe.dateTimeOriginal);
        if (recipe.dateTimeDigitized)
            exif["Exif.Photo.DateTimeDigitized"] = ascii(*recipe.dateTimeDigitized);
        if (recipe.subSecTimeOriginal)
            exif["Exif.Photo.SubSecTimeOriginal"] = ascii(*recipe.subSecTimeOriginal);
        // Free-form tags come after the plain fields above, so the same key given here replaces
        // their value; the maker-note serials below in turn replace a value given here.
        for (const auto& [key, text] : recipe.exifText)
            exif[key.toStdString()] = ascii(text);
        if (recipe.makerNoteSerial)
            exif["Exif.Nikon3.SerialNumber"] = ascii(*recipe.makerNoteSerial);
        if (recipe.makerNoteSerialNumber)
            exif["Exif.Canon.SerialNumber"] = std::uint32_t(*recipe.makerNoteSerialNumber);
        if (recipe.xmpAuxSerial)
            xmp["Xmp.aux.SerialNumber"] = ascii(*recipe.xmpAuxSerial);
        if (recipe.xmpAuxLens)
            xmp["Xmp.aux.Lens"] = ascii(*recipe.xmpAuxLens);
        if (recipe.embedThumbnail || recipe.thumbnailFill) {
            QImage thumb;
            // Fits the thumbnail into a square of the given side with the picture's proportions:
            // 1200 by 900 with a long side of 160 gives 160 by 120.
            const QSize fit = picture.size().scaled(recipe.thumbnailLongSide, recipe.thumbnailLongSide, Qt::KeepAspectRatio);
            // The fill colour wins over the scaled picture when both are asked for. A flat
            // thumbnail differs visibly from the picture, which makes it possible to tell which of
            // the two a reader used.
            if (recipe.thumbnailFill) {
                thumb = QImage(fit, QImage::Format_RGB32);
                thumb.fill(*recipe.thumbnailFill);
            } else {
                thumb = picture.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            const QByteArray jpeg = encodeJpeg(thumb, 85);
            Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()),
                                                    long(jpeg.size()));
        }
        // Until here the changes exist only in memory, so an exception thrown earlier leaves the
        // JPEG on disk as it was.
        image->writeMetadata();
    } catch (const std::exception& e) {
        if (error)
            *error = QStringLiteral("exiv2: ") + QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

} // namespace

// The retail codes are spelled with a hyphen, unlike their enumerators. A value outside the
// enumeration gives a null string.
QString symbologyName(Symbology s)
{
    switch (s) {
    case Symbology::QRCode: return QStringLiteral("QRCode");
    case Symbology::MicroQRCode: return QStringLiteral("MicroQRCode");
    case Symbology::DataMatrix: return QStringLiteral("DataMatrix");
    case Symbology::Aztec: return QStringLiteral("Aztec");
    case Symbology::PDF417: return QStringLiteral("PDF417");
    case Symbology::Code128: return QStringLiteral("Code128");
    case Symbology::Code39: return QStringLiteral("Code39");
    case Symbology::Code93: return QStringLiteral("Code93");
    case Symbology::Codabar: return QStringLiteral("Codabar");
    case Symbology::EAN13: return QStringLiteral("EAN-13");
    case Symbology::EAN8: return QStringLiteral("EAN-8");
    case Symbology::UPCA: return QStringLiteral("UPC-A");
    case Symbology::ITF: return QStringLiteral("ITF");
    }
    return {};
}

QImage renderPhoto(const PhotoRecipe& recipe)
{
    // At least one pixel either way, since an image with a zero side is null and cannot be painted
    // on. The 32-bit format is a precondition of the painters, blurs and noise steps that access
    // rows as QRgb.
    QImage img(std::max(1, recipe.width), std::max(1, recipe.height), QImage::Format_RGB32);
    paintBackground(img, recipe.seed);
    paintTexture(img, recipe.background, recipe.seed);
    for (const CardCode& code : recipe.codes)
        paintCard(img, code);
    // Blur comes after the cards so that it softens code and background alike, and before the
    // noise, which it would otherwise smooth away. A radius, sigma or amplitude of zero skips its
    // step.
    blur(img, recipe.blurRadius);
    gaussianBlur(img, recipe.blurSigma);
    addNoise(img, recipe.noise, recipe.seed);
    addSensorNoise(img, recipe.sensorNoise, recipe.seed);
    return img;
}

// Takes finished pixels, which need not come from renderPhoto; the recipe supplies just the JPEG
// quality and the metadata. If the metadata step fails, the result is false but the JPEG stays on
// disk.
bool writePhoto(const QString& path, const QImage& picture, const PhotoRecipe& recipe, QString* error)
{
    const QByteArray jpeg = encodeJpeg(picture, recipe.quality);
    if (jpeg.isEmpty()) {
        if (error)
            *error = QStringLiteral("JPEG encoding failed");
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(jpeg) != jpeg.size()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // exiv2 opens the file again by its path, so buffered bytes must have reached it first.
    f.close();
    return writeMetadata(path, picture, recipe, error);
}

bool writePhoto(const QString& path, const PhotoRecipe& recipe, QString* error)
{
    return writePhoto(path, renderPhoto(recipe), recipe, error);
}

PhotoRecipe cardPhoto(const QByteArray& text, int width, int height, Symbology symbology)
{
    PhotoRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    CardCode code;
    code.symbology = symbology;
    code.text = text;
    code.areaFraction = 0.12;
    recipe.codes.push_back(code);
    return recipe;
}

// Returns the bytes from the first start-of-scan marker to the end of the file. Metadata sits in
// the segments before it, so two files can be compared for the same coded picture even if their
// tags differ. An unreadable file or one that breaks the marker structure gives an empty array.
QByteArray jpegScanData(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    // Walk the marker segments up to the first SOS; its payload runs to the end.
    qsizetype i = 2;
    if (all.size() < 4 || uchar(all[0]) != 0xFF || uchar(all[1]) != 0xD8)
        return {};
    while (i + 4 <= all.size()) {
        if (uchar(all[i]) != 0xFF)
            return {};
        const uchar marker = uchar(all[i + 1]);
        // Extra 0xFF bytes may pad the space before a marker, so the walk moves one byte and looks
        // again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xDA)
            return all.mid(i);
        // The length counts its own two bytes but not the two of the marker. A segment at 2 with
        // length 16 is therefore followed by the next one at 20.
        const int len = (uchar(all[i + 2]) << 8) | uchar(all[i + 3]);
        i += 2 + len;
    }
    return {};
}

namespace {

// Writes the low byte first, over bytes that already exist: the buffer must have its full size
// beforehand. put32 does the same for four bytes, so 0x0102 is stored as 02 01 00 00.
void put16(QByteArray& b, int at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// One IFD entry: tag, type (3 short, 4 long, 2 ascii), count, value or offset.
void entry(QByteArray& b, int at, quint16 tag, quint16 type, quint32 count, quint32 value)
{
    put16(b, at, tag);
    put16(b, at + 2, type);
    put32(b, at + 4, count);
    // A lone short sits in the first two bytes of the four-byte value field, with the rest zero.
    // Three shorts take six bytes and do not fit, so for them the field holds an offset, as for
    // the bits per sample in writeRawWithPreview.
    if (type == 3 && count == 1) {
        put32(b, at + 8, 0);
        put16(b, at + 8, quint16(value));
    } else {
        put32(b, at + 8, value);
    }
}

} // namespace

// Builds a little-endian TIFF whose main directory holds an 8 by 8 uncompressed picture in
// tinyFill, while the preview is stored as a JPEG reached through a sub-directory. A
// declaredPreviewBytes above zero is written as the JPEG's length in place of the real one.
bool writeRawWithPreview(const QString& path, const QImage& preview, const QColor& tinyFill, QString* error,
                         qint64 declaredPreviewBytes)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!preview.save(&buffer, "JPEG", 90)) {
            if (error)
                *error = QStringLiteral("cannot encode the preview");
            return false;
        }
    }
    // The lengths include the terminating zero, which TIFF counts as part of an ASCII value: 17
    // characters make 18.
    const QByteArray make("NIKON CORPORATION", 18);
    const QByteArray model("NIKON D850", 11);
    // Layout: header | IFD0 (13 entries) | sub-IFD (4 entries) | bits | make | model | pixels | JPEG
    const int ifd0 = 8, ifd0Entries = 13;
    // A directory is a two-byte count, 12 bytes per entry and a four-byte link to the next. That
    // puts the sub-directory at 170, the bit depths at 224, the make at 230, the model at 248, the
    // pixels at 260 (259 rounded up to even) and the JPEG at 452.
    const int sub = ifd0 + 2 + ifd0Entries * 12 + 4, subEntries = 4;
    const int bits = sub + 2 + subEntries * 12 + 4;
    const int makeAt = bits + 6;
    const int modelAt = makeAt + int(make.size());
    const int pixelsAt = (modelAt + int(model.size()) + 1) & ~1;
    const int side = 8, pixelBytes = side * side * 3;
    const int jpegAt = pixelsAt + pixelBytes;
    QByteArray b(jpegAt + int(jpeg.size()), '\0');
    b[0] = 'I';
    b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, quint32(ifd0));
    put16(b, ifd0, quint16(ifd0Entries));
    int e = ifd0 + 2;
    // Hands out the offset of the next 12-byte slot. The number of calls must match the entry
    // count written before them, because e then points at the link field that is zeroed to end the
    // chain. TIFF wants the tags in ascending order, so a new entry goes in its sorted place, with
    // the count raised.
    const auto next = [&e] { const int at = e; e += 12; return at; };
    entry(b, next(), 0x00FE, 4, 1, 1);               // NewSubfileType: reduced picture
    entry(b, next(), 0x0100, 3, 1, side);            // ImageWidth
    entry(b, next(), 0x0101, 3, 1, side);            // ImageLength
    entry(b, next(), 0x0102, 3, 3, quint32(bits));   // BitsPerSample 8,8,8
    entry(b, next(), 0x0103, 3, 1, 1);               // Compression: none
    entry(b, next(), 0x0106, 3, 1, 2);               // RGB
    entry(b, next(), 0x010F, 2, quint32(make.size()), quint32(makeAt));
    entry(b, next(), 0x0110, 2, quint32(model.size()), quint32(modelAt));
    entry(b, next(), 0x0111, 4, 1, quint32(pixelsAt)); // StripOffsets
    entry(b, next(), 0x0115, 3, 1, 3);               // SamplesPerPixel
    entry(b, next(), 0x0116, 3, 1, side);            // RowsPerStrip
    entry(b, next(), 0x0117, 4, 1, quint32(pixelBytes)); // StripByteCounts
    entry(b, next(), 0x014A, 4, 1, quint32(sub));    // SubIFDs
    put32(b, e, 0);
    put16(b, sub, quint16(subEntries));
    e = sub + 2;
    entry(b, next(), 0x00FE, 4, 1, 1);
    entry(b, next(), 0x0103, 3, 1, 6);               // old-style JPEG
    entry(b, next(), 0x0201, 4, 1, quint32(jpegAt)); // JPEGInterchangeFormat
    entry(b, next(), 0x0202, 4, 1, quint32(declaredPreviewBytes > 0 ? declaredPreviewBytes : jpeg.size()));
    put32(b, e, 0);
    for (int i = 0; i < 3; ++i)
        put16(b, bits + 2 * i, 8);
    b.replace(makeAt, int(make.size()), make);
    b.replace(modelAt, int(model.size()), model);
    for (int i = 0; i < side * side; ++i) {
        b[pixelsAt + 3 * i] = char(tinyFill.red());
        b[pixelsAt + 3 * i + 1] = char(tinyFill.green());
        b[pixelsAt + 3 * i + 2] = char(tinyFill.blue());
    }
    b.replace(jpegAt, int(jpeg.size()), jpeg);
    QFile file(path);
    // If more bytes are declared than the JPEG has, the file is extended so that the declared
    // range still lies inside it. A smaller declared size shortens nothing; the whole JPEG is
    // there and only the directory says less.
    if (!file.open(QIODevice::WriteOnly) || file.write(b) != b.size()
        || (declaredPreviewBytes > jpeg.size() && !file.resize(jpegAt + declaredPreviewBytes))) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

const char* busyName(Busy kind)
{
    switch (kind) {
    case Busy::Blocks: return "blocks";
    case Busy::Checkerboard: return "checkerboard";
    case Busy::Halftone: return "halftone";
    case Busy::Cloth: return "cloth";
    case Busy::Weave: return "weave";
    case Busy::TextPage: return "text page";
    }
    return "?";
}

// Black or white squares in a grid, with one draw per square whether it is painted or not. Squares
// are cut at the right and bottom edges: width 10 with block 4 gives columns of 4, 4 and 2 pixels.
// The block size must be at least 1, as both loops step by it.
QImage randomBlocks(int width, int height, int block, std::uint32_t seed)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    Rng rng(seed);
    for (int y = 0; y < height; y += block)
        for (int x = 0; x < width; x += block) {
            if (!(rng.next() & 1))
                continue;
            for (int yy = y; yy < std::min(height, y + block); ++yy) {
                QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(yy));
                for (int xx = x; xx < std::min(width, x + block); ++xx)
                    line[xx] = qRgb(0, 0, 0);
            }
        }
    return img;
}

QImage finderTile(int width, int height, int module, double turnDegrees)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Read from the last call to the first: the centre is moved to the origin, the plane is
    // turned, and the centre is moved back, so the pattern turns about the middle of the tile.
    p.translate(width / 2.0, height / 2.0);
    p.rotate(turnDegrees);
    p.translate(-width / 2.0, -height / 2.0);
    const int pitch = 8 * module;
    // The grid starts one picture size before the frame and ends one after it, so that turning a
    // tile with sides of similar length leaves no bare corners. The nested squares of 7, 5 and 3
    // modules give the 1:1:3:1:1 run of a QR finder pattern, and the pitch of 8 leaves one white
    // module between neighbours.
    for (int y = -height; y < 2 * height; y += pitch)
        for (int x = -width; x < 2 * width; x += pitch) {
            p.fillRect(x, y, 7 * module, 7 * module, Qt::black);
            p.fillRect(x + module, y + module, 5 * module, 5 * module, Qt::white);
            p.fillRect(x + 2 * module, y + 2 * module, 3 * module, 3 * module, Qt::black);
        }
    return img;
}

QImage busyPicture(Busy kind, int width, int height, std::uint32_t seed)
{
    Rng rng(seed * 7919u + 3u);
    switch (kind) {
    case Busy::Blocks: return randomBlocks(width, height, rng.range(2, 4), seed);
    case Busy::Checkerboard: {
        QImage img(width, height, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        const int square = rng.range(3, 12);
        p.translate(width / 2.0, height / 2.0);
        p.rotate(rng.unit() * 20.0 - 10.0);
        p.translate(-width / 2.0, -height / 2.0);
        const int dark = rng.range(0, 80);
        for (int y = -height, row = 0; y < 2 * height; y += square, ++row)
            for (int x = -width, column = 0; x < 2 * width; x += square, ++column)
                if ((row + column) % 2)
                    p.fillRect(x, y, square, square, QColor(dark, dark, dark));
        return img;
    }
    case Busy::Halftone: {
        QImage img(width, height, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        const int cell = rng.range(4, 10);
        const double fx = 0.5 + rng.unit() * 3.0, fy = 0.5 + rng.unit() * 3.0, phase = rng.unit() * 6.28;
        for (int y = 0; y < height; y += cell)
            for (int x = 0; x < width; x += cell) {
                // A product of two waves, moved into the range 0 to 1; 6.28 stands for a full
                // turn, so fx and fy are the numbers of waves across the picture. The root below
                // makes the dot's area, not its radius, follow the shade: in a cell of 8, a shade
                // of 0.25 gives radius 2, a quarter of the full dot's area.
                const double shade = 0.5 + 0.5 * std::sin(fx * x / width * 6.28 + phase) * std::cos(fy * y / height * 6.28);
                const double r = cell * 0.5 * std::sqrt(shade);
                p.drawEllipse(QPointF(x + cell / 2.0, y + cell / 2.0), r, r);
            }
        return img;
    }
    case Busy::Cloth:
    case Busy::Weave:
    case Busy::TextPage: {
        // These kinds borrow the photo painter with a recipe that holds no codes, so its texture
        // is all that covers the background.
        PhotoRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.seed = seed;
        recipe.background = kind == Busy::Cloth ? Background::CheckedCloth
                          : kind == Busy::Weave ? Background::Weave
                                                : Background::Text;
        return renderPhoto(recipe);
    }
    }
    return {};
}

namespace {

// Big-endian pieces of ISO base media boxes.
QByteArray be16(quint32 v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v);
    return b;
}

QByteArray be32(quint32 v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// The size field counts its own four bytes and the four of the type, so an empty payload gives a
// size of 8. The type must have at least four characters, as exactly four are read.
QByteArray box(const char* type, const QByteArray& payload)
{
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char* type, quint8 version, quint32 flags, const QByteArray& payload)
{
    return box(type, be32((quint32(version) << 24) | flags) + payload);
}

quint32 read32(const QByteArray& b, qsizetype at)
{
    return (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) | (quint32(uchar(b[at + 2])) << 8)
           | quint32(uchar(b[at + 3]));
}

// The child boxes of [from, to) by type: the whole box (header included).
QByteArray findBox(const QByteArray& b, qsizetype from, qsizetype to, const char* type, qsizetype* payloadAt = nullptr)
{
    // Steps from box to box on one level and does not look inside them; to go deeper, call it
    // again on the found box's payload. A size below 8, which could not even cover the header, or
    // one that passes the end stops the walk with an empty result. payloadAt is then left
    // unchanged.
    for (qsizetype at = from; at + 8 <= to;) {
        const quint32 size = read32(b, at);
        if (size < 8 || at + size > to)
            return {};
        if (b.mid(at + 4, 4) == QByteArray(type, 4)) {
            if (payloadAt)
                *payloadAt = at + 8;
            return b.mid(at, size);
        }
        at += size;
    }
    return {};
}

} // namespace

// Writes a HEIC picture made of columns by rows copies of one coded tile. The tile is stored once
// and referred to from each cell, so a picture of large dimensions needs only a small file. Item 1
// is the grid, item 2 the tile and item 3 the optional thumbnail.
bool writeHeicGrid(const QString& path, int tileSide, int columns, int rows, const QColor& fill, bool storedThumbnail,
                   QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The grid description holds rows and columns as one byte each, less one, so 256 is the most
    // it can say, and the full width and height as 16 bits. The products are taken in 64 bits so
    // that the check itself cannot overflow.
    if (columns < 1 || rows < 1 || columns > 256 || rows > 256 || qint64(tileSide) * columns > 65535
        || qint64(tileSide) * rows > 65535)
        return fail(QStringLiteral("grid out of range"));
    // One tile coded by libheif's encoder; its decoder set-up (hvcC) and coded
    // data are taken from the file it writes.
    QByteArray single;
    {
        const QString tmp = path + QStringLiteral(".tile.heic");
        QImage tile(tileSide, tileSide, QImage::Format_RGB32);
        tile.fill(fill);
        QString why;
        if (!writeHeic(tmp, tile, &why))
            return fail(why);
        QFile file(tmp);
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString());
        single = file.readAll();
        file.remove();
    }
    qsizetype metaAt = 0, iprpAt = 0, ipcoAt = 0, mdatAt = 0;
    const QByteArray meta = findBox(single, 0, single.size(), "meta", &metaAt);
    const QByteArray mdat = findBox(single, 0, single.size(), "mdat", &mdatAt);
    // Turns a payload offset and a box size into the range of the children: the box ends at
    // payload - 8 + size. The meta box also has four bytes of version and flags before its
    // children. With meta at 24 and size 300, its payload starts at 32 and its children span 36 to
    // 324.
    const QByteArray iprp = findBox(single, metaAt + 4, metaAt - 8 + meta.size(), "iprp", &iprpAt);
    const QByteArray ipco = findBox(single, iprpAt, iprpAt - 8 + iprp.size(), "ipco", &ipcoAt);
    const QByteArray hvcC = findBox(single, ipcoAt, ipcoAt - 8 + ipco.size(), "hvcC");
    // Missing iprp or ipco boxes need no test of their own: the range searched inside them then
    // ends at -8, nothing is found, and hvcC comes out empty.
    if (meta.isEmpty() || mdat.isEmpty() || hvcC.isEmpty())
        return fail(QStringLiteral("unexpected layout of the coded tile"));
    const QByteArray coded = mdat.mid(8);

    const quint32 tiles = quint32(columns * rows);
    const bool thumb = storedThumbnail;
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + be32(0) + QByteArray("mif1heic"));
    const QByteArray hdlr = fullBox("hdlr", 0, 0, be32(0) + QByteArray("pict") + be32(0) + be32(0) + be32(0) + QByteArray(1, '\0'));
    const QByteArray pitm = fullBox("pitm", 0, 0, be16(1));
    const auto infe = [](quint16 id, const char* type) {
        return fullBox("infe", 2, 0, be16(id) + be16(0) + QByteArray(type, 4) + QByteArray(1, '\0'));
    };
    QByteArray iinfPayload = be16(thumb ? 3 : 2) + infe(1, "grid") + infe(2, "hvc1");
    if (thumb)
        iinfPayload += infe(3, "hvc1");
    const QByteArray iinf = fullBox("iinf", 0, 0, iinfPayload);
    // The references are listed in cell order, and all of them name item 2. A grid of 3 by 2 thus
    // lists it six times.
    QByteArray dimg = be16(1) + be16(tiles);
    for (quint32 i = 0; i < tiles; ++i)
        dimg += be16(2);
    QByteArray irefPayload = box("dimg", dimg);
    if (thumb)
        irefPayload += box("thmb", be16(3) + be16(1) + be16(1));
    const QByteArray iref = fullBox("iref", 0, 0, irefPayload);
    const QByteArray ispeTile = fullBox("ispe", 0, 0, be32(quint32(tileSide)) + be32(quint32(tileSide)));
    const QByteArray ispeGrid = fullBox("ispe", 0, 0, be32(quint32(tileSide * columns)) + be32(quint32(tileSide * rows)));
    // Properties: 1 hvcC, 2 the tile's size, 3 the grid's size.
    const QByteArray ipcoOut = box("ipco", hvcC + ispeTile + ispeGrid);
    // Property numbers count from 1. The grid gets just its size (3). The tile and the thumbnail
    // get the decoder set-up and the tile's size (2); 0x81 is property 1 with the top bit set,
    // which marks it as essential for decoding.
    QByteArray ipma = be32(thumb ? 3 : 2) + be16(1) + QByteArray(1, 1) + QByteArray(1, 3);
    for (quint16 id : {quint16(2), quint16(3)}) {
        if (id == 3 && !thumb)
            break;
        ipma += be16(id) + QByteArray(1, 2) + QByteArray(1, char(0x81)) + QByteArray(1, 2);
    }
    const QByteArray iprpOut = box("iprp", ipcoOut + fullBox("ipma", 0, 0, ipma));
    // The grid's description: 16-bit sizes.
    const QByteArray grid = QByteArray(1, 0) + QByteArray(1, 0) + QByteArray(1, char(rows - 1))
                            + QByteArray(1, char(columns - 1)) + be16(quint32(tileSide * columns))
                            + be16(quint32(tileSide * rows));
    // Item locations are file offsets, known once the size of everything
    // before the data is: the location box has a fixed size.
    const int items = thumb ? 3 : 2;
    // 12 bytes of header with version and flags, 2 for the field widths, 2 for the count, and 14
    // per item, as location() writes them: with two items, 44. If location() changes, the 14 must
    // change with it.
    const qsizetype ilocSize = 12 + 2 + 2 + items * 14;
    const QByteArray before = hdlr + pitm + iinf + iref + iprpOut;
    const qsizetype metaSize = 12 + before.size() + ilocSize;
    // First byte of the data: past ftyp, meta and the 8-byte header of mdat. The grid description
    // lies there, and the coded tile follows it directly.
    const quint32 dataAt = quint32(ftyp.size() + metaSize + 8);
    QByteArray iloc = QByteArray(1, 0x44) + QByteArray(1, 0) + be16(quint32(items));
    const auto location = [](quint16 id, quint32 offset, quint32 length) {
        return be16(id) + be16(0) + be16(1) + be32(offset) + be32(length);
    };
    iloc += location(1, dataAt, quint32(grid.size()));
    iloc += location(2, dataAt + quint32(grid.size()), quint32(coded.size()));
    // The thumbnail points at the same bytes as the tile, so it shows the plain tile and takes no
    // space of its own.
    if (thumb)
        iloc += location(3, dataAt + quint32(grid.size()), quint32(coded.size()));
    const QByteArray metaOut = fullBox("meta", 0, 0, before + fullBox("iloc", 0, 0, iloc));
    // The offsets in the location box were worked out from the predicted size. If the finished box
    // has another size, they would point at the wrong bytes, so nothing is written.
    if (metaOut.size() != metaSize)
        return fail(QStringLiteral("box sizes do not add up"));
    const QByteArray file = ftyp + metaOut + box("mdat", grid + coded);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return fail(out.errorString());
    return true;
}

namespace {

bool encodeHeic(const QString& path, const QImage& picture, QString* error, int thumbnailLongSide,
                const QByteArray& exifTiff);

} // namespace

bool writeHeic(const QString& path, const QImage& picture, QString* error, int thumbnailLongSide)
{
    return encodeHeic(path, picture, error, thumbnailLongSide, {});
}

bool writeHeicWithExif(const QString& path, const QImage& picture, const PhotoRecipe& recipe, QString* error)
{
    // Carries over just the make, model, body serial, original date and orientation; other
    // metadata in the recipe has no effect here.
    Exiv2::ExifData exif;
    if (recipe.make)
        exif["Exif.Image.Make"] = recipe.make->toStdString();
    if (recipe.model)
        exif["Exif.Image.Model"] = recipe.model->toStdString();
    if (recipe.exifBodySerial)
        exif["Exif.Photo.BodySerialNumber"] = recipe.exifBodySerial->toStdString();
    if (recipe.dateTimeOriginal)
        exif["Exif.Photo.DateTimeOriginal"] = recipe.dateTimeOriginal->toStdString();
    if (recipe.orientation)
        exif["Exif.Image.Orientation"] = std::uint16_t(*recipe.orientation);
    Exiv2::Blob blob;
    // Produces the bare TIFF structure, which encodeHeic hands to libheif. If the result is empty,
    // encodeHeic adds no Exif item.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return encodeHeic(path, picture, error, 0,
                      QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size())));
}

namespace {

bool encodeHeic(const QString& path, const QImage& picture, QString* error, int thumbnailLongSide,
                const QByteArray& exifTiff)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Three bytes per pixel in the order red, green, blue, matching the interleaved layout that
    // the heif image is created with.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    // The pointers are captured by reference and start as null, so one function serves every exit
    // and releases just what has been made by then. Each return from here on must be preceded by
    // it.
    const auto cleanup = [&] {
        if (image)
            heif_image_release(image);
        if (encoder)
            heif_encoder_release(encoder);
        heif_context_free(ctx);
    };
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        cleanup();
        return fail(QStringLiteral("no HEVC encoder"));
    }
    heif_encoder_set_lossy_quality(encoder, 85);
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
            != heif_error_Ok
        || heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok) {
        cleanup();
        return fail(QStringLiteral("cannot make the image"));
    }
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because both sides may pad their rows differently. At width 5 a row has 15
    // bytes of colour, while QImage keeps 16.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    // From here on an error does not return at once: the later steps test err and are skipped, so
    // that the handle and the context are released on a single path.
    heif_image_handle* handle = nullptr;
    heif_error err = heif_context_encode_image(ctx, image, encoder, nullptr, &handle);
    if (err.code == heif_error_Ok && !exifTiff.isEmpty())
        err = heif_context_add_exif_metadata(ctx, handle, exifTiff.constData(), int(exifTiff.size()));
    if (err.code == heif_error_Ok && thumbnailLongSide > 0) {
        heif_image_handle* thumb = nullptr;
        err = heif_context_encode_thumbnail(ctx, image, handle, encoder, nullptr, thumbnailLongSide, &thumb);
        if (thumb)
            heif_image_handle_release(thumb);
    }
    if (handle)
        heif_image_handle_release(handle);
    if (err.code == heif_error_Ok)
        err = heif_context_write_to_file(ctx, QFile::encodeName(path).constData());
    cleanup();
    if (err.code != heif_error_Ok)
        return fail(QString::fromUtf8(err.message));
    return true;
}

} // namespace

// Encodes a real 16 by 16 picture and then overwrites the size in its frame header. A reader that
// trusts the header sees the declared size, while the coded data stays tiny. Returns an empty
// array if encoding fails or no frame header is found.
QByteArray jpegDeclaring(int width, int height, bool progressive)
{
    QImage tiny(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < tiny.height(); ++y)
        for (int x = 0; x < tiny.width(); ++x)
            tiny.setPixel(x, y, qRgb(x * 16, y * 16, (x * y) & 0xFF));
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPEG");
        writer.setQuality(50);
        writer.setProgressiveScanWrite(progressive);
        if (!writer.write(tiny))
            return {};
    }
    // Step over the segments to the frame header (SOF0 or SOF2) and rewrite
    // its height and width.
    qsizetype at = 2;
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xFF) {
        const uchar marker = uchar(bytes[at + 1]);
        const int length = (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            // After the marker come two bytes of length and one of sample precision, so the height
            // starts at offset 5 and the width at 7, high byte first. A width of 5000 becomes 0x13
            // 0x88. The fields hold 16 bits, so neither side can exceed 65535.
            bytes[at + 5] = char(height >> 8);
            bytes[at + 6] = char(height & 0xFF);
            bytes[at + 7] = char(width >> 8);
            bytes[at + 8] = char(width & 0xFF);
            return bytes;
        }
        at += 2 + length;
    }
    return {};
}

namespace {

void appendPngChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    const auto be32 = [&png](quint32 v) {
        png.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    // The length covers the data alone, whereas the checksum runs over type and data together;
    // that is why both are joined before it is computed.
    be32(quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    be32(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

} // namespace

// Writes a PNG of fully transparent black pixels without ever holding the picture in memory: the
// raw rows go through zlib piece by piece, and only the compressed stream is kept. The bytes of
// the header not set below stay zero, which means the standard compression and filter methods and
// no interlacing.
bool writeZeroPng(const QString& path, int width, int height, QString* error)
{
    QByteArray header(13, '\0');
    const quint32 w = quint32(width), h = quint32(height);
    for (int i = 0; i < 4; ++i) {
        header[i] = char(w >> (24 - 8 * i));
        header[4 + i] = char(h >> (24 - 8 * i));
    }
    header[8] = 8; // bits a sample
    header[9] = 6; // RGBA
    // Every row: the filter byte 0 and four zero bytes a pixel.
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) {
        if (error)
            *error = QStringLiteral("zlib cannot start");
        return false;
    }
    // Filter bytes and pixels are all zero, so this one block can be fed again and again without
    // regard to where a row begins.
    const QByteArray zeros(1 << 20, '\0');
    QByteArray compressed;
    QByteArray out(1 << 16, Qt::Uninitialized);
    // Raw bytes still to feed, in 64 bits since large sizes exceed an int. 1000 by 1000 gives
    // 4001000 bytes, which is three full blocks and a fourth of 855272.
    qint64 left = qint64(height) * (1 + 4 * qint64(width));
    int flush = Z_NO_FLUSH;
    do {
        const qint64 take = std::min<qint64>(left, zeros.size());
        left -= take;
        // The last piece must go in with Z_FINISH so that zlib ends the stream and adds its
        // checksum; the outer loop ends on the same value.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(take);
        // A full output buffer means zlib may hold more, so it is called again with fresh space.
        // Once space is left over, it has used up the input, and the next piece may replace
        // next_in.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            compressed.append(out.constData(), out.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", compressed);
    appendPngChunk(png, "IEND", QByteArray());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace testphotos

#pragma GCC diagnostic pop
