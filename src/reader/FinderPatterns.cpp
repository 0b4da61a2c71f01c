#include "FinderPatterns.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace FinderPatterns {

namespace {

// The picture told into ink and paper as the library's reader tells them:
// each pixel against the mean of the 5 x 5 blocks of 8 x 8 pixels around its
// own block; a block with little contrast takes its neighbours' level, so
// that smooth areas and the insides of large modules keep their shade.
class InkLevels {
public:
    InkLevels(const uchar* pixels, int width, int height, qsizetype stride, int block, int reach)
        : m_pixels(pixels),
          m_stride(stride),
          m_shift(std::countr_zero(unsigned(block))),
          m_columns((width + block - 1) / block),
          m_threshold(size_t(m_columns) * size_t((height + block - 1) / block))
    {
        // Blocks are 4 or 8 px a side: a pixel's block is a shift away.
        Q_ASSERT(block == 4 || block == 8);
        const int rows = (height + block - 1) / block;
        // Grey levels fit a byte, and so do the blocks' levels and thresholds:
        // the tables, made afresh for every picture, stay small.
        std::vector<uchar> level(m_threshold.size());
        if (block == 4)
            fillLevels<4>(pixels, width, height, stride, level);
        else
            fillLevels<8>(pixels, width, height, stride, level);
        // Each block's threshold: the mean level of the blocks within `reach`
        // (fewer at the picture's edges). Per column, the levels of the rows
        // within reach are kept summed as the row moves down; along the row,
        // the sums of the columns within reach.
        std::vector<int> columnSums(size_t(m_columns), 0);
        for (int y = 0; y < std::min(rows, reach); ++y)
            for (int bx = 0; bx < m_columns; ++bx)
                columnSums[size_t(bx)] += at(level, bx, y);
        for (int by = 0; by < rows; ++by) {
            if (by + reach < rows)
                for (int bx = 0; bx < m_columns; ++bx)
                    columnSums[size_t(bx)] += at(level, bx, by + reach);
            if (by - reach - 1 >= 0)
                for (int bx = 0; bx < m_columns; ++bx)
                    columnSums[size_t(bx)] -= at(level, bx, by - reach - 1);
            const int within = std::min(rows - 1, by + reach) - std::max(0, by - reach) + 1;
            for (int bx = 0; bx < m_columns; ++bx) {
                const int first = std::max(0, bx - reach), last = std::min(m_columns - 1, bx + reach);
                int total = 0;
                for (int x = first; x <= last; ++x)
                    total += columnSums[size_t(x)];
                at(m_threshold, bx, by) = uchar(total / (within * (last - first + 1)));
            }
        }
    }

    bool dark(int x, int y) const
    {
        return m_pixels[qsizetype(y) * m_stride + x] <= at(m_threshold, x >> m_shift, y >> m_shift);
    }

    // Row y told into ink (1) and paper (0), pixel by pixel, into `out`.
    // `thresholds` holds the row's threshold for every pixel, filled here
    // when the row lies in another row of blocks than the call before.
    void darkRow(int y, int width, std::vector<unsigned char>& out, std::vector<uchar>& thresholds, int& filledFor) const
    {
        const int blockRow = y >> m_shift;
        if (filledFor != blockRow) {
            const uchar* threshold = m_threshold.data() + size_t(blockRow) * size_t(m_columns);
            thresholds.resize(size_t(width));
            for (int x = 0; x < width; ++x)
                thresholds[size_t(x)] = threshold[x >> m_shift];
            filledFor = blockRow;
        }
        const uchar* line = m_pixels + qsizetype(y) * m_stride;
        const uchar* t = thresholds.data();
        out.resize(size_t(width));
        unsigned char* o = out.data();
        for (int x = 0; x < width; ++x)
            o[x] = line[x] <= t[x] ? 1 : 0;
    }

private:
    static constexpr int kFlatRange = 24;
    uchar& at(std::vector<uchar>& v, int bx, int by) const { return v[size_t(by) * size_t(m_columns) + size_t(bx)]; }
    uchar at(const std::vector<uchar>& v, int bx, int by) const
    {
        return v[size_t(by) * size_t(m_columns) + size_t(bx)];
    }

    // Each block's level: the mean of its pixels; a block with little
    // contrast takes half its darkest pixel, or its neighbours' level where
    // that lies above its darkest pixel.
    template <int kBlock>
    void fillLevels(const uchar* pixels, int width, int height, qsizetype stride, std::vector<uchar>& level) const
    {
        const int rows = (height + kBlock - 1) / kBlock;
        // Per row of blocks, the pixel rows' minima, maxima and sums column
        // by column first (wide operations), then block by block.
        std::vector<uchar> lows(static_cast<size_t>(width)), highs(static_cast<size_t>(width));
        std::vector<uint16_t> sums(static_cast<size_t>(width));
        for (int by = 0; by < rows; ++by) {
            const int firstRow = by * kBlock, endRow = std::min(height, firstRow + kBlock);
            {
                const uchar* line = pixels + qsizetype(firstRow) * stride;
                for (int x = 0; x < width; ++x) {
                    lows[size_t(x)] = line[x];
                    highs[size_t(x)] = line[x];
                    sums[size_t(x)] = line[x];
                }
            }
            for (int y = firstRow + 1; y < endRow; ++y) {
                const uchar* line = pixels + qsizetype(y) * stride;
                uchar* lo = lows.data();
                uchar* hi = highs.data();
                uint16_t* su = sums.data();
                for (int x = 0; x < width; ++x) {
                    lo[x] = std::min(lo[x], line[x]);
                    hi[x] = std::max(hi[x], line[x]);
                    su[x] = uint16_t(su[x] + line[x]);
                }
            }
            for (int bx = 0; bx < m_columns; ++bx) {
                const int first = bx * kBlock, end = std::min(width, first + kBlock);
                int low = 255, high = 0, sum = 0;
                for (int x = first; x < end; ++x) {
                    low = std::min<int>(low, lows[size_t(x)]);
                    high = std::max<int>(high, highs[size_t(x)]);
                    sum += sums[size_t(x)];
                }
                const int count = (end - first) * (endRow - firstRow);
                int average = sum / std::max(1, count);
                if (high - low <= kFlatRange) {
                    average = low / 2;
                    if (bx > 0 && by > 0) {
                        const int neighbours = (at(level, bx, by - 1) + 2 * at(level, bx - 1, by)
                                                + at(level, bx - 1, by - 1)) / 4;
                        if (low < neighbours)
                            average = neighbours;
                    }
                }
                at(level, bx, by) = uchar(average);
            }
        }
    }

    const uchar* m_pixels;
    qsizetype m_stride;
    int m_shift;
    int m_columns;
    std::vector<uchar> m_threshold;
};

// Eight bytes of a row as one word.
uint64_t loadEight(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether five runs (dark, light, dark, light, dark) stand as 1:1:3:1:1,
// each within `tolerance` of a module.
bool isFinderRuns(const int runs[5], float tolerance = 0.5f)
{
    const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
    if (total < 7)
        return false;
    const float module = float(total) / 7.0f;
    const float variance = module * tolerance;
    return std::abs(module - float(runs[0])) < variance && std::abs(module - float(runs[1])) < variance
        && std::abs(3.0f * module - float(runs[2])) < 3.0f * variance && std::abs(module - float(runs[3])) < variance
        && std::abs(module - float(runs[4])) < variance;
}

// The runs of a column through (x, y), a dark pixel, up and down; the centre
// of the square along the column, or none when the column shows no 1:1:3:1:1.
std::optional<float> columnCentre(const InkLevels& ink, int height, int x, int y, int rowTotal)
{
    const int reach = rowTotal * 2;
    int runs[5] = {0, 0, 0, 0, 0};
    int top = y;
    while (top >= 0 && ink.dark(x, top) && runs[2] <= reach) {
        ++runs[2];
        --top;
    }
    for (int k : {1, 0}) {
        const bool wantDark = k == 0;
        while (top >= 0 && ink.dark(x, top) == wantDark && runs[k] <= reach) {
            ++runs[k];
            --top;
        }
        if (runs[k] == 0)
            return std::nullopt;
    }
    int bottom = y + 1;
    while (bottom < height && ink.dark(x, bottom) && runs[2] <= reach) {
        ++runs[2];
        ++bottom;
    }
    const int centreEnd = bottom;
    for (int k : {3, 4}) {
        const bool wantDark = k == 4;
        while (bottom < height && ink.dark(x, bottom) == wantDark && runs[k] <= reach) {
            ++runs[k];
            ++bottom;
        }
        if (runs[k] == 0)
            return std::nullopt;
    }
    const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
    if (5 * std::abs(total - rowTotal) >= 2 * rowTotal || !isFinderRuns(runs))
        return std::nullopt;
    return float(centreEnd) - float(runs[2]) / 2.0f;
}

// Whether a diagonal through (x, y), the centre of a square found along a
// row and a column, shows 1:1:3:1:1 too (more loosely: a turned square's
// corners round its diagonals off); `slope` 1 for the falling diagonal, -1
// for the rising one. Random blocks and turned checkerboards pass the row
// and the column by chance far more often than both diagonals as well.
bool diagonalHolds(const InkLevels& ink, int width, int height, int x, int y, int rowTotal, int slope)
{
    const int reach = rowTotal * 3;
    int runs[5] = {0, 0, 0, 0, 0};
    const auto inside = [&](int i) {
        return x - i >= 0 && x + i < width && y - slope * i >= 0 && y - slope * i < height && y + slope * i >= 0
            && y + slope * i < height;
    };
    int i = 0;
    while (inside(i) && ink.dark(x - i, y - slope * i) && runs[2] <= reach) {
        ++runs[2];
        ++i;
    }
    for (int k : {1, 0}) {
        const bool wantDark = k == 0;
        while (inside(i) && ink.dark(x - i, y - slope * i) == wantDark && runs[k] <= reach) {
            ++runs[k];
            ++i;
        }
        if (runs[k] == 0)
            return false;
    }
    i = 1;
    while (inside(i) && ink.dark(x + i, y + slope * i) && runs[2] <= reach) {
        ++runs[2];
        ++i;
    }
    for (int k : {3, 4}) {
        const bool wantDark = k == 4;
        while (inside(i) && ink.dark(x + i, y + slope * i) == wantDark && runs[k] <= reach) {
            ++runs[k];
            ++i;
        }
        if (runs[k] == 0)
            return false;
    }
    return isFinderRuns(runs, 0.75f);
}

// The squares found so far, each once, looked up by where they lie.
class Found {
public:
    // Adds the square unless one of about its size lies on its centre.
    void add(const Square& s)
    {
        const int reach = std::max(1, int(std::ceil(s.side / 2.0f / float(kCell))));
        const int cx = cell(s.x), cy = cell(s.y);
        for (int y = cy - reach; y <= cy + reach; ++y)
            for (int x = cx - reach; x <= cx + reach; ++x) {
                const auto it = m_cells.find(key(x, y));
                if (it == m_cells.end())
                    continue;
                for (size_t i : it->second) {
                    const Square& o = m_squares[i];
                    const float near = std::max(o.side, s.side) / 2.0f;
                    if (std::abs(o.x - s.x) <= near && std::abs(o.y - s.y) <= near
                        && std::max(o.side, s.side) <= 1.5f * std::min(o.side, s.side))
                        return;
                }
            }
        m_cells[key(cx, cy)].push_back(m_squares.size());
        m_squares.push_back(s);
    }
    size_t size() const { return m_squares.size(); }
    std::vector<Square> take() { return std::move(m_squares); }

private:
    static constexpr int kCell = 32;
    static int cell(float v) { return int(std::floor(v / float(kCell))); }
    static long long key(int x, int y) { return (static_cast<long long>(x) << 32) ^ static_cast<unsigned>(y); }
    std::unordered_map<long long, std::vector<size_t>> m_cells;
    std::vector<Square> m_squares;
};

} // namespace

std::vector<Square> find(const uchar* pixels, int width, int height, qsizetype stride, size_t limit, Ink how)
{
    if (!pixels || width < 7 || height < 7)
        return {};
    // The library's way: 8 px blocks, a threshold over 5 x 5 of them; the
    // close way: 4 px blocks, over 3 x 3.
    const InkLevels ink(pixels, width, height, stride, how == Ink::AsTheLibrary ? 8 : 4, how == Ink::AsTheLibrary ? 2 : 1);
    Found found;
    // Every second row: the smallest square the library finds is 7 px high,
    // and its centre band (3 modules) is crossed by at least one of them.
    std::vector<unsigned char> row;
    std::vector<uchar> thresholds;
    int thresholdsFor = -1;
    for (int y = 0; y < height && found.size() <= limit; y += 2) {
        ink.darkRow(y, width, row, thresholds, thresholdsFor);
        int runs[5] = {0, 0, 0, 0, 0};
        int count = 0; // runs closed so far in the window, up to 5
        bool dark = row[0] != 0;
        int length = 1;
        const auto close = [&](int end) {
            // A closed run of `length` pixels of colour `dark` ending before `end`.
            if (count == 0 && !dark)
                return;
            if (count == 5) {
                std::copy(runs + 2, runs + 5, runs);
                count = 3;
            }
            runs[count++] = length;
            if (count == 5 && isFinderRuns(runs)) {
                const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
                const float cx = float(end - runs[4] - runs[3]) - float(runs[2]) / 2.0f;
                const auto cy = columnCentre(ink, height, int(cx), y, total);
                if (cy && diagonalHolds(ink, width, height, int(cx), int(*cy), total, 1)
                    && diagonalHolds(ink, width, height, int(cx), int(*cy), total, -1))
                    found.add({cx, *cy, float(total)});
            }
        };
        const unsigned char* pixelsOfRow = row.data();
        for (int x = 1; x < width; ++x) {
            // Smooth stretches: eight pixels of the run's colour at a time.
            const uint64_t same = dark ? 0x0101010101010101ULL : 0;
            while (x + 8 <= width && loadEight(pixelsOfRow + x) == same) {
                length += 8;
                x += 8;
            }
            if (x >= width)
                break;
            const bool d = pixelsOfRow[x] != 0;
            if (d == dark) {
                ++length;
                continue;
            }
            close(x);
            dark = d;
            length = 1;
        }
        close(width);
    }
    return found.take();
}

std::optional<Corners> codeCorners(const std::vector<Square>& squares, size_t most)
{
    if (squares.size() < 3 || squares.size() > most)
        return std::nullopt;
    const size_t n = squares.size();
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
            for (size_t c = b + 1; c < n; ++c) {
                if (a == b || a == c)
                    continue;
                const Square& p = squares[a];
                const Square& q = squares[b];
                const Square& r = squares[c];
                const float smallest = std::min({p.side, q.side, r.side});
                const float largest = std::max({p.side, q.side, r.side});
                if (largest > 1.4f * smallest)
                    continue;
                const float module = (p.side + q.side + r.side) / 21.0f;
                const float ux = q.x - p.x, uy = q.y - p.y, vx = r.x - p.x, vy = r.y - p.y;
                const float du = std::hypot(ux, uy), dv = std::hypot(vx, vy);
                if (du <= 0 || dv <= 0 || std::max(du, dv) > 1.15f * std::min(du, dv))
                    continue;
                // Right angle at the corner square.
                if (std::abs(ux * vx + uy * vy) > 0.15f * du * dv)
                    continue;
                // Centres of corner squares lie (side - 7) modules apart.
                const float modules = (du + dv) / 2.0f / module;
                if (modules < 13.0f || modules > 172.0f)
                    continue;
                // No other square inside the code or at its fourth corner:
                // a lattice of squares (a checkerboard, a print) has them
                // wherever it has three.
                const float margin = 0.6f;
                const bool alone = std::none_of(squares.begin(), squares.end(), [&](const Square& o) {
                    if (&o == &p || &o == &q || &o == &r)
                        return false;
                    const float wx = o.x - p.x, wy = o.y - p.y;
                    const float a1 = (wx * ux + wy * uy) / (du * du), a2 = (wx * vx + wy * vy) / (dv * dv);
                    const float slack = margin * module * 7.0f / std::min(du, dv);
                    return a1 > -slack && a1 < 1.0f + slack && a2 > -slack && a2 < 1.0f + slack;
                });
                if (!alone)
                    continue;
                return Corners{p, q, r};
            }
    return std::nullopt;
}

bool hasQuietZone(const uchar* pixels, int width, int height, qsizetype stride, const Corners& c)
{
    const float module = (c.corner.side + c.first.side + c.second.side) / 21.0f;
    const float ux = c.first.x - c.corner.x, uy = c.first.y - c.corner.y;
    const float vx = c.second.x - c.corner.x, vy = c.second.y - c.corner.y;
    const float du = std::hypot(ux, uy), dv = std::hypot(vx, vy);
    // Unit steps along the code's two edges.
    const float ex = ux / du, ey = uy / du, fx = vx / dv, fy = vy / dv;
    std::vector<int> samples;
    bool outside = false;
    const auto sample = [&](float x, float y) {
        const int ix = int(std::lround(x)), iy = int(std::lround(y));
        if (ix < 0 || iy < 0 || ix >= width || iy >= height) {
            outside = true;
            return;
        }
        samples.push_back(pixels[qsizetype(iy) * stride + ix]);
    };
    // Lines 5 and 6 modules out from the marks' centres (1.5 to 2.5 modules
    // beyond their edges), along each edge of the code that the marks stand on.
    const float step = std::max(1.0f, module / 2.0f);
    for (float out : {5.0f * module, 6.0f * module}) {
        for (float t = -4.0f * module; t <= du + 4.0f * module; t += step)
            sample(c.corner.x + ex * t - fx * out, c.corner.y + ey * t - fy * out); // above the corner and the first
        for (float t = -4.0f * module; t <= dv + 4.0f * module; t += step)
            sample(c.corner.x + fx * t - ex * out, c.corner.y + fy * t - ey * out); // beside the corner and the second
        for (float t = -4.0f * module; t <= 4.0f * module; t += step) {
            sample(c.first.x + ex * out + fx * t, c.first.y + ey * out + fy * t);    // beyond the first
            sample(c.second.x + fx * out + ex * t, c.second.y + fy * out + ey * t); // beyond the second
        }
    }
    if (outside || samples.empty())
        return false;
    int ink = 0;
    for (const auto* mark : {&c.corner, &c.first, &c.second})
        ink += pixels[qsizetype(mark->y) * stride + qsizetype(mark->x)];
    ink /= 3;
    std::sort(samples.begin(), samples.end());
    const int paper = samples[samples.size() * 9 / 10];
    constexpr int kLeastContrast = 40;
    return paper - ink >= kLeastContrast && samples.front() > ink + (paper - ink) * 2 / 3;
}

} // namespace FinderPatterns
