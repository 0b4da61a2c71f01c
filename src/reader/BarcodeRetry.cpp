#include "BarcodeRetry.h"

#include "platform/LogLine.h"
#include "reader/DataMatrixOutline.h"
#include "reader/FinderPatterns.h"
#include "reader/ReadLimits.h"
#include "reader/ZbarReader.h"
#include "reader/ZxingResults.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>

namespace BarcodeRetry {

namespace {

// A block counts towards a code-like square when its 2 x 2 means span more
// than this: a code blurred to a Gaussian of 4 px at 6 to 7 px a module keeps
// about a third of its contrast, far above it, while sensor noise, which the
// means cut to a few levels, and smooth backgrounds stay below it.
constexpr int kSoftRange = 20;
// The window (in blocks: 128 px, smaller than the smallest readable code with
// its quiet zone) and the share of its blocks that makes it code-like. Soft
// outlines of out-of-focus shapes leave bands a few blocks wide; a code,
// blurred or not, fills the window.
constexpr int kRetryWindow = 16;
constexpr double kSoftShare = 0.6;
// Contrast above this adds no more to a window's score, so that one sharp
// outline does not outweigh a blurred code.
constexpr int kScoreCap = 128;
// White space kept around the code-like blocks of a patch, in blocks: the
// quiet zone the readers need to find a code's edge.
constexpr int kPatchMargin = 4;
// The unsharp masks: blur radii (Gaussian standard deviations, px of the
// photo) and the strength of the difference added back, strong enough to
// part modules that a blur of about the radius has run together.
constexpr std::array<int, 3> kUnsharpRadii{2, 4, 7};
constexpr std::array<int, 3> kUnsharpAmountPercent{500, 400, 300};
// A patch up to this long is read at twice its size (smoothly enlarged):
// the readers sample modules of a blurred code more surely when they are
// larger.
constexpr int kEnlargeUpTo = kMaxPatchSide / 2;
// A contrast stretch maps these shares of the darkest and lightest pixels to
// black and white; a patch spanning fewer grey levels is left as it is.
constexpr double kStretchClip = 0.01;
constexpr int kMinStretchSpan = 8;

void logRetry(const QString& text)
{
    LogLine::writeFor(QStringLiteral("BarcodeRetry"), QStringLiteral("readPatches"), QStringLiteral(".... ") + text);
}

// Summed-area table of the blocks, each weighted by `weight` of its contrast.
class BlockSums {
public:
    BlockSums(const ContrastMap& map, int (*weight)(int))
        : m_columns(map.columns), m_sums(size_t(map.columns + 1) * size_t(map.rows + 1), 0)
    {
        for (int y = 0; y < map.rows; ++y)
            for (int x = 0; x < map.columns; ++x)
                cell(x + 1, y + 1) = weight(map.at(x, y)) + cell(x, y + 1) + cell(x + 1, y) - cell(x, y);
    }
    qint64 window(int x, int y, int width, int height) const
    {
        return cell(x + width, y + height) - cell(x, y + height) - cell(x + width, y) + cell(x, y);
    }

private:
    qint64& cell(int x, int y) { return m_sums[size_t(y) * size_t(m_columns + 1) + size_t(x)]; }
    qint64 cell(int x, int y) const { return m_sums[size_t(y) * size_t(m_columns + 1) + size_t(x)]; }
    int m_columns;
    std::vector<qint64> m_sums;
};

int softBlock(int range)
{
    return range > kSoftRange ? 1 : 0;
}

int blockScore(int range)
{
    return range > kSoftRange ? std::min(range, kScoreCap) : 0;
}

// The code-like blocks joined to the window at (wx, wy), within the square of
// kMaxPatchSide pixels centred on it, with a margin, in pixels.
QRect grownPatch(const ContrastMap& map, int wx, int wy, int window)
{
    const int span = kMaxPatchSide / ContrastMap::kBlock;
    const int cx = wx + window / 2, cy = wy + window / 2;
    const int left = std::max(0, cx - span / 2), top = std::max(0, cy - span / 2);
    const int right = std::min(map.columns, cx + span / 2), bottom = std::min(map.rows, cy + span / 2);
    const int w = right - left, h = bottom - top;
    std::vector<unsigned char> seen(size_t(w) * size_t(h), 0);
    std::vector<std::pair<int, int>> stack;
    for (int y = wy; y < std::min(bottom, wy + window); ++y)
        for (int x = wx; x < std::min(right, wx + window); ++x)
            if (x >= left && y >= top) {
                seen[size_t(y - top) * size_t(w) + size_t(x - left)] = 1;
                stack.emplace_back(x, y);
            }
    int minX = wx, minY = wy, maxX = std::min(right, wx + window) - 1, maxY = std::min(bottom, wy + window) - 1;
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (!softBlock(map.at(x, y)) && !(x >= wx && x < wx + window && y >= wy && y < wy + window))
            continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        // Neighbours up to two blocks away, so that a blurred code's lighter
        // stretches do not cut it in pieces.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < left || ny < top || nx >= right || ny >= bottom)
                    continue;
                unsigned char& mark = seen[size_t(ny - top) * size_t(w) + size_t(nx - left)];
                if (mark || !softBlock(map.at(nx, ny)))
                    continue;
                mark = 1;
                stack.emplace_back(nx, ny);
            }
    }
    minX = std::max(left, minX - kPatchMargin);
    minY = std::max(top, minY - kPatchMargin);
    maxX = std::min(right - 1, maxX + kPatchMargin);
    maxY = std::min(bottom - 1, maxY + kPatchMargin);
    return QRect(minX * ContrastMap::kBlock, minY * ContrastMap::kBlock, (maxX - minX + 1) * ContrastMap::kBlock,
                 (maxY - minY + 1) * ContrastMap::kBlock);
}

// ---------------------------------------------------------------------------
// Picture filters on one patch (grey, 8 bits).

// Division by the width of a box (at most a few dozen pixels) of a sum of
// at most that many grey levels, exact, as a multiplication: the sums stay
// far below 2^32 / width, where the rounded-up reciprocal gives the same
// quotient as the division.
class BoxDivision {
public:
    explicit BoxDivision(int width) : m_reciprocal((std::uint64_t(1) << 32) / std::uint64_t(width) + 1) {}
    int operator()(int sum) const { return int((std::uint64_t(sum) * m_reciprocal) >> 32); }

private:
    std::uint64_t m_reciprocal;
};

// One box blur of radius r along the rows (edges repeated).
void boxBlurRows(std::vector<int>& pixels, int width, int height, int r, std::vector<int>& line)
{
    const BoxDivision divide(2 * r + 1);
    for (int y = 0; y < height; ++y) {
        int* at = pixels.data() + qsizetype(y) * width;
        int sum = 0;
        for (int i = -r - 1; i < r; ++i)
            sum += at[std::clamp(i, 0, width - 1)];
        for (int i = 0; i < width; ++i) {
            sum += at[std::min(i + r, width - 1)] - at[std::max(i - r - 1, 0)];
            line[size_t(i)] = sum;
        }
        for (int i = 0; i < width; ++i)
            at[i] = divide(line[size_t(i)]);
    }
}

// One box blur of radius r along the columns (edges repeated), row by row:
// every column's running sum moves down one row at a time, so the picture
// is read in the order it lies in memory. The result goes to `out`.
void boxBlurColumns(const std::vector<int>& pixels, int width, int height, int r, std::vector<int>& sums,
                    std::vector<int>& out)
{
    const BoxDivision divide(2 * r + 1);
    const auto row = [&](int y) { return pixels.data() + qsizetype(std::clamp(y, 0, height - 1)) * width; };
    std::fill(sums.begin(), sums.begin() + width, 0);
    for (int i = -r - 1; i < r; ++i) {
        const int* in = row(i);
        for (int x = 0; x < width; ++x)
            sums[size_t(x)] += in[x];
    }
    for (int y = 0; y < height; ++y) {
        const int* enter = row(y + r);
        const int* leave = row(y - r - 1);
        int* to = out.data() + qsizetype(y) * width;
        for (int x = 0; x < width; ++x) {
            sums[size_t(x)] += enter[x] - leave[x];
            to[x] = divide(sums[size_t(x)]);
        }
    }
}

// One box blur of radius r along rows, then along columns.
void boxBlur(std::vector<int>& pixels, int width, int height, int r, std::vector<int>& scratch)
{
    std::vector<int> line(size_t(std::max(width, height)));
    boxBlurRows(pixels, width, height, r, line);
    boxBlurColumns(pixels, width, height, r, line, scratch);
    pixels.swap(scratch);
}

// A near-Gaussian blur of standard deviation sigma: three box blurs.
std::vector<int> gaussianOf(const QImage& grey, int sigma)
{
    const int width = grey.width(), height = grey.height();
    std::vector<int> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * size_t(width) + size_t(x)] = line[x];
    }
    // Three boxes of radius r give a variance of r (r + 1).
    const int r = std::max(1, int(std::lround((std::sqrt(1.0 + 4.0 * sigma * sigma) - 1.0) / 2.0)));
    std::vector<int> scratch(pixels.size());
    for (int k = 0; k < 3; ++k)
        boxBlur(pixels, width, height, r, scratch);
    return pixels;
}

// The picture with its difference from a blurred copy added back.
QImage unsharpMask(const QImage& grey, int sigma, int amountPercent)
{
    const std::vector<int> blurred = gaussianOf(grey, sigma);
    QImage out(grey.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        uchar* line = out.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            const int p = in[x];
            const int b = blurred[size_t(y) * size_t(grey.width()) + size_t(x)];
            line[x] = uchar(std::clamp(p + (p - b) * amountPercent / 100, 0, 255));
        }
    }
    return out;
}

// The picture's grey levels spread so that its darkest and lightest pixels
// (but a few) become black and white.
QImage contrastStretch(const QImage& grey)
{
    std::array<qint64, 256> histogram{};
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            ++histogram[line[x]];
    }
    const qint64 clip = qint64(double(grey.width()) * grey.height() * kStretchClip);
    int low = 0, high = 255;
    for (qint64 seen = 0; low < 255 && seen + histogram[size_t(low)] <= clip; ++low)
        seen += histogram[size_t(low)];
    for (qint64 seen = 0; high > 0 && seen + histogram[size_t(high)] <= clip; --high)
        seen += histogram[size_t(high)];
    if (high - low < kMinStretchSpan)
        return grey;
    std::array<uchar, 256> map{};
    for (int v = 0; v < 256; ++v)
        map[size_t(v)] = uchar(std::clamp((v - low) * 255 / (high - low), 0, 255));
    QImage out(grey.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        uchar* line = out.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            line[x] = map[in[x]];
    }
    return out;
}

// ---------------------------------------------------------------------------
// Readers.

// A filtered picture of a patch, with the finder-like squares it shows as
// the library tells ink from paper (found up to one more than the second
// look's readers take).
struct Filtered {
    QImage picture;
    std::vector<FinderPatterns::Square> squares;
};

Filtered counted(QImage picture)
{
    std::vector<FinderPatterns::Square> squares = FinderPatterns::find(
        picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine(), ReadLimits::kMostRetrySquares);
    return {std::move(picture), std::move(squares)};
}

// The library's read of a filtered picture; none when it shows more
// finder-like squares than the QR reader pairs in a few milliseconds.
QList<DetectedBarcode> readWithLibrary(const Filtered& filtered, ZXing::Binarizer binarizer)
{
    const QImage& grey = filtered.picture;
    if (!ReadLimits::mayPairSquares(filtered.squares.size(), ReadLimits::kMostRetrySquares, grey.width(), grey.height()))
        return {};
    using F = ZXing::BarcodeFormat;
    ZXing::DecodeHints hints;
    hints.setFormats(F::QRCode | F::DataMatrix | F::Aztec);
    // Matrix codes are found turned any way without the turned passes.
    hints.setTryHarder(true);
    hints.setTryRotate(false);
    hints.setTryDownscale(true);
    hints.setBinarizer(binarizer);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    QList<DetectedBarcode> found;
    ZxingResults::append(ZXing::ReadBarcodes(view, hints), found);
    return found;
}

// zbar's read of a filtered picture; none when it shows more finder-like
// squares than zbar tries in a few milliseconds (a QR code has three).
QList<DetectedBarcode> readWithZbar(const Filtered& filtered)
{
    const QImage& grey = filtered.picture;
    if (!ReadLimits::mayPairSquares(filtered.squares.size(), ReadLimits::kMostZbarSquares, grey.width(), grey.height()))
        return {};
    return ZbarReader::readQrCodes(grey);
}

// One patch as the attempts read it: enlarged when small, and the filtered
// pictures made from it, each made (and its squares counted) once by the
// first attempt that needs it (attempts on one patch may run side by side).
struct PatchPictures {
    explicit PatchPictures(const QImage& patch)
        : scale(std::max(patch.width(), patch.height()) <= kEnlargeUpTo ? 2 : 1),
          work(scale == 1 ? patch
                          : patch.scaled(patch.width() * scale, patch.height() * scale, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation))
    {
    }
    const Filtered& stretched()
    {
        std::call_once(stretchedOnce, [this] { stretchedPicture = counted(contrastStretch(work)); });
        return stretchedPicture;
    }
    // The masks work on the patch as it is: stretched, its darkest and
    // lightest pixels would be clipped before the mask could part them.
    const Filtered& sharpened(size_t i)
    {
        std::call_once(sharpenedOnce[i], [this, i] {
            sharpenedPictures[i] =
                counted(contrastStretch(unsharpMask(work, kUnsharpRadii[i] * scale, kUnsharpAmountPercent[i])));
        });
        return sharpenedPictures[i];
    }

    const int scale;
    const QImage work;

private:
    std::once_flag stretchedOnce;
    Filtered stretchedPicture;
    std::array<std::once_flag, kUnsharpRadii.size()> sharpenedOnce;
    std::array<Filtered, kUnsharpRadii.size()> sharpenedPictures;
};

// One attempt: what it is called in the log and what it reads.
struct Attempt {
    const char* name;
    QList<DetectedBarcode> (*read)(PatchPictures& pictures);
};

// The attempts on one patch, in their fixed order.
constexpr Attempt kAttempts[] = {
    {"contrast stretch", [](PatchPictures& p) { return readWithLibrary(p.stretched(), ZXing::Binarizer::LocalAverage); }},
    {"unsharp mask 2", [](PatchPictures& p) { return readWithLibrary(p.sharpened(0), ZXing::Binarizer::LocalAverage); }},
    {"unsharp mask 4", [](PatchPictures& p) { return readWithLibrary(p.sharpened(1), ZXing::Binarizer::LocalAverage); }},
    {"unsharp mask 7", [](PatchPictures& p) { return readWithLibrary(p.sharpened(2), ZXing::Binarizer::LocalAverage); }},
    {"global histogram",
     [](PatchPictures& p) { return readWithLibrary(p.stretched(), ZXing::Binarizer::GlobalHistogram); }},
    {"fixed threshold", [](PatchPictures& p) { return readWithLibrary(p.stretched(), ZXing::Binarizer::FixedThreshold); }},
    {"zbar, unsharp mask 2", [](PatchPictures& p) { return readWithZbar(p.sharpened(0)); }},
    {"zbar, unsharp mask 4", [](PatchPictures& p) { return readWithZbar(p.sharpened(1)); }},
};
constexpr int kAttemptsPerPatch = int(std::size(kAttempts));

// A patch cut out for the second look, with its pictures.
struct CutPatch {
    QRect area;
    std::shared_ptr<PatchPictures> pictures;
};

// The most squares a picture may show for three of them to be taken as a
// code's corner marks: in a lattice of squares any three lie so.
constexpr size_t kMostCornerSquares = 40;

// Whether a patch that no attempt read shows a QR code's three corner marks
// in a code's geometry, with paper around them, on one of its sharpened
// pictures: a code blurred so far that no reader reads it (small modules,
// out of focus) still shows them once sharpened, told from paper either as
// the library tells them or closely. Its pictures were made by the attempts.
bool showsCodeCorners(PatchPictures& pictures)
{
    for (size_t i = 0; i < kUnsharpRadii.size(); ++i) {
        if (!ReadLimits::goesOn())
            return false;
        const Filtered& sharpened = pictures.sharpened(i);
        const QImage& grey = sharpened.picture;
        for (FinderPatterns::Ink how : {FinderPatterns::Ink::AsTheLibrary, FinderPatterns::Ink::Closely}) {
            if (!ReadLimits::goesOn())
                return false;
            const std::vector<FinderPatterns::Square> squares =
                how == FinderPatterns::Ink::AsTheLibrary
                ? sharpened.squares
                : FinderPatterns::find(grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine(),
                                       kMostCornerSquares, how);
            const auto corners = FinderPatterns::codeCorners(squares, kMostCornerSquares);
            if (corners
                && FinderPatterns::hasQuietZone(grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine(),
                                                *corners))
                return true;
        }
    }
    return false;
}

// Pictures longer than this are looked at for a Data Matrix outline at half
// their size: the outline needs no fine detail, and a symbol small enough to
// need it lies in a small patch, which is looked at whole.
constexpr int kOutlineFullSizeUpTo = 512;

// Whether a patch that no attempt read shows a Data Matrix symbol's outline
// (DataMatrixOutline.h), on its stretched picture or on one sharpened at
// the two smaller radii.
bool showsDataMatrixOutline(PatchPictures& pictures)
{
    for (int i = -1; i < 2; ++i) {
        if (!ReadLimits::goesOn())
            return false;
        const QImage& picture = i < 0 ? pictures.stretched().picture : pictures.sharpened(size_t(i)).picture;
        const QImage grey = std::max(picture.width(), picture.height()) <= kOutlineFullSizeUpTo
            ? picture
            : picture.scaled(picture.width() / 2, picture.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (DataMatrixOutline::find(grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine()))
            return true;
    }
    return false;
}

} // namespace

void fillContrastRows(const QImage& grey, int firstRow, int endRow, ContrastMap& map)
{
    constexpr int kCells = ContrastMap::kBlock / 2; // means across a block
    std::vector<quint16> low(size_t(map.columns) * kCells), high(low.size()), sums(low.size());
    for (int by = firstRow; by < endRow; ++by) {
        std::fill(low.begin(), low.end(), quint16(0xFFFF));
        std::fill(high.begin(), high.end(), quint16(0));
        for (int r = 0; r < ContrastMap::kBlock; r += 2) {
            const uchar* line = grey.constScanLine(by * ContrastMap::kBlock + r);
            const uchar* next = grey.constScanLine(by * ContrastMap::kBlock + r + 1);
            for (size_t x = 0; x < sums.size(); ++x)
                sums[x] = quint16(line[2 * x] + line[2 * x + 1] + next[2 * x] + next[2 * x + 1]);
            for (size_t x = 0; x < sums.size(); ++x) {
                low[x] = std::min(low[x], sums[x]);
                high[x] = std::max(high[x], sums[x]);
            }
        }
        unsigned char* out = map.range.data() + size_t(by) * size_t(map.columns);
        for (int bx = 0; bx < map.columns; ++bx) {
            quint16 lo = 0xFFFF, hi = 0;
            for (size_t i = size_t(bx) * kCells; i < size_t(bx + 1) * kCells; ++i) {
                lo = std::min(lo, low[i]);
                hi = std::max(hi, high[i]);
            }
            // Sums of four, rounded up: a block counts as passing a contrast
            // of c exactly when its sums span more than 4 c.
            out[bx] = static_cast<unsigned char>((hi - lo + 3) / 4);
        }
    }
}

bool hasCodeLikeSquare(const ContrastMap& map)
{
    const int wx = std::min(kRetryWindow, map.columns), wy = std::min(kRetryWindow, map.rows);
    if (wx <= 0 || wy <= 0)
        return false;
    const int needed = int(std::ceil(kSoftShare * wx * wy));
    // The windows slide down the map: per column, the soft blocks in the
    // window's rows; along each row of windows, their sum over its columns.
    // One pass over the map, with no table as large as it.
    std::vector<int> column(size_t(map.columns), 0);
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.columns; ++x) {
            column[size_t(x)] += softBlock(map.at(x, y));
            if (y >= wy)
                column[size_t(x)] -= softBlock(map.at(x, y - wy));
        }
        if (y + 1 < wy)
            continue;
        int sum = 0;
        for (int x = 0; x < wx; ++x)
            sum += column[size_t(x)];
        if (sum >= needed)
            return true;
        for (int x = wx; x < map.columns; ++x) {
            sum += column[size_t(x)] - column[size_t(x - wx)];
            if (sum >= needed)
                return true;
        }
    }
    return false;
}

std::vector<QRect> codeLikePatches(const ContrastMap& map)
{
    std::vector<QRect> patches;
    const int window = std::min({kRetryWindow, map.columns, map.rows});
    if (window <= 0)
        return patches;
    const BlockSums soft(map, softBlock);
    const BlockSums score(map, blockScore);
    const qint64 needed = qint64(std::ceil(kSoftShare * window * window));
    // Window corners already inside a chosen patch are passed over.
    std::vector<QPoint> taken;
    while (int(patches.size()) < kMaxPatches) {
        qint64 best = -1;
        int bestX = 0, bestY = 0;
        for (int y = 0; y + window <= map.rows; ++y)
            for (int x = 0; x + window <= map.columns; ++x) {
                if (soft.window(x, y, window, window) < needed)
                    continue;
                const QPoint centre((x + window / 2) * ContrastMap::kBlock, (y + window / 2) * ContrastMap::kBlock);
                if (std::any_of(patches.begin(), patches.end(), [&](const QRect& p) { return p.contains(centre); }))
                    continue;
                const qint64 s = score.window(x, y, window, window);
                if (s > best) {
                    best = s;
                    bestX = x;
                    bestY = y;
                }
            }
        if (best < 0)
            break;
        patches.push_back(grownPatch(map, bestX, bestY, window));
    }
    return patches;
}

void runInTurn(std::vector<std::function<void()>> tasks)
{
    for (const auto& task : tasks)
        task();
}

QList<DetectedBarcode> readPatches(const QImage& grey, const std::vector<QRect>& patches, const QString& path,
                                   const RunTasks& runAll)
{
    // Every attempt on every patch is one task, numbered patch by patch in
    // the fixed order. The read taken is that of the lowest-numbered attempt
    // that reads a code: an attempt is passed over only when one numbered
    // before it has already read a code, so every attempt before the one
    // taken has run, however the tasks were spread over threads.
    std::vector<CutPatch> cut;
    for (const QRect& area : patches) {
        const QRect inside = area.intersected(grey.rect());
        if (inside.isEmpty() || inside.width() > kMaxPatchSide || inside.height() > kMaxPatchSide)
            continue;
        const QImage patch = grey.copy(inside);
        if (patch.isNull())
            continue;
        cut.push_back({inside, std::make_shared<PatchPictures>(patch)});
    }
    if (cut.empty())
        return {};
    const int count = int(cut.size()) * kAttemptsPerPatch;
    std::vector<QList<DetectedBarcode>> found(static_cast<size_t>(count));
    std::atomic<int> firstRead{count};
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < count; ++i) {
        tasks.push_back([&, i] {
            if (firstRead.load() < i || !ReadLimits::goesOn())
                return;
            const Attempt& attempt = kAttempts[i % kAttemptsPerPatch];
            try {
                found[size_t(i)] = attempt.read(*cut[size_t(i / kAttemptsPerPatch)].pictures);
            } catch (const std::exception& e) {
                logRetry(path + QStringLiteral(": ") + QString::fromUtf8(attempt.name) + QStringLiteral(": ")
                         + QString::fromUtf8(e.what()));
                return;
            }
            if (found[size_t(i)].isEmpty())
                return;
            int seen = firstRead.load();
            while (i < seen && !firstRead.compare_exchange_weak(seen, i)) {
            }
        });
    }
    runAll(std::move(tasks));
    const int taken = firstRead.load();
    if (taken >= count) {
        for (size_t k = 0; k < cut.size(); ++k) {
            const bool qr = showsCodeCorners(*cut[k].pictures);
            if (!qr && !showsDataMatrixOutline(*cut[k].pictures))
                continue;
            const QString symbology = qr ? QStringLiteral("QRCode") : QStringLiteral("DataMatrix");
            const QRect inside = cut[k].area;
            logRetry((qr ? QStringLiteral("the corner marks of a QR code") : QStringLiteral("the L of a Data Matrix symbol"))
                     + QStringLiteral(" that no reader reads (patch %1 at %2,%3 %4x%5) in ")
                         .arg(k + 1)
                         .arg(inside.x())
                         .arg(inside.y())
                         .arg(inside.width())
                         .arg(inside.height())
                     + path);
            DetectedBarcode b;
            b.symbology = symbology;
            b.unreadable = true;
            return {b};
        }
        return {};
    }
    QList<DetectedBarcode> read = std::move(found[size_t(taken)]);
    const QRect inside = cut[size_t(taken / kAttemptsPerPatch)].area;
    for (DetectedBarcode& b : read) {
        b.readOnRetry = true;
        logRetry(QStringLiteral("read on retry (%1, patch %2 at %3,%4 %5x%6): %7 in ")
                     .arg(QString::fromUtf8(kAttempts[taken % kAttemptsPerPatch].name))
                     .arg(taken / kAttemptsPerPatch + 1)
                     .arg(inside.x())
                     .arg(inside.y())
                     .arg(inside.width())
                     .arg(inside.height())
                     .arg(b.symbology)
                 + path);
    }
    return read;
}

} // namespace BarcodeRetry
