#include "DataMatrixOutline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace DataMatrixOutline {

namespace {

struct Point {
    double x = 0;
    double y = 0;
};

double cross(const Point& o, const Point& a, const Point& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The convex hull of the points (monotone chain), counter-clockwise.
std::vector<Point> hullOf(std::vector<Point> points)
{
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (points.size() < 3)
        return points;
    std::vector<Point> hull(2 * points.size());
    size_t k = 0;
    for (const Point& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    for (size_t i = points.size() - 1, t = k + 1; i-- > 0;) {
        const Point& p = points[i];
        while (k >= t && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    hull.resize(k - 1);
    return hull;
}

struct Box {
    Point centre;
    Point u, v;      // its unit axes
    double a = 0;    // half its side along u
    double b = 0;    // half its side along v
};

// The smallest rectangle around a convex hull: one of its sides lies along
// an edge of the hull.
Box smallestBox(const std::vector<Point>& hull)
{
    Box best;
    double bestArea = -1;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Point& p = hull[i];
        const Point& q = hull[(i + 1) % hull.size()];
        const double len = std::hypot(q.x - p.x, q.y - p.y);
        if (len <= 0)
            continue;
        const Point u{(q.x - p.x) / len, (q.y - p.y) / len};
        const Point v{-u.y, u.x};
        double minU = 1e18, maxU = -1e18, minV = 1e18, maxV = -1e18;
        for (const Point& h : hull) {
            const double pu = h.x * u.x + h.y * u.y, pv = h.x * v.x + h.y * v.y;
            minU = std::min(minU, pu);
            maxU = std::max(maxU, pu);
            minV = std::min(minV, pv);
            maxV = std::max(maxV, pv);
        }
        const double area = (maxU - minU) * (maxV - minV);
        if (bestArea < 0 || area < bestArea) {
            bestArea = area;
            const double cu = (minU + maxU) / 2, cv = (minV + maxV) / 2;
            best.centre = {cu * u.x + cv * v.x, cu * u.y + cv * v.y};
            best.u = u;
            best.v = v;
            best.a = (maxU - minU) / 2;
            best.b = (maxV - minV) / 2;
        }
    }
    return best;
}

// Ink and paper told apart at the middle of the darkest and the lightest
// twentieth of the picture's pixels; a picture whose two lie closer than
// this is not looked at.
constexpr int kLeastContrast = 60;
// The fewest dark pixels of a symbol, the shortest half side, and how much
// longer one side may be than the other (square symbols only).
constexpr qint64 kLeastArea = 400;
constexpr double kLeastHalfSide = 10;
constexpr double kMostAspect = 1.2;
// The share of its box that a blurred symbol's dark pixels fill at least.
constexpr double kLeastFill = 0.35;
// An edge is solid when this share of its middle (15 % to 85 % of its
// length) is dark on one line just inside it; broken when at most this
// share is dark on every such line.
constexpr double kSolid = 0.97;
constexpr double kBroken = 0.9;

} // namespace

bool find(const uchar* pixels, int width, int height, qsizetype stride)
{
    if (!pixels || width < 16 || height < 16)
        return false;
    // Ink and paper: the darkest and the lightest twentieth.
    std::vector<int> histogram(256, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ++histogram[pixels[qsizetype(y) * stride + x]];
    const qint64 total = qint64(width) * height;
    int ink = 0, paper = 255;
    for (qint64 seen = 0; ink < 255 && (seen += histogram[size_t(ink)]) < total / 20;)
        ++ink;
    for (qint64 seen = 0; paper > 0 && (seen += histogram[size_t(paper)]) < total / 20;)
        --paper;
    if (paper - ink < kLeastContrast)
        return false;
    const int threshold = (ink + paper) / 2;
    const auto at = [&](double x, double y) -> int {
        const int ix = int(std::lround(x)), iy = int(std::lround(y));
        if (ix < 0 || iy < 0 || ix >= width || iy >= height)
            return -1;
        return pixels[qsizetype(iy) * stride + ix];
    };
    // Dark components, 8-connected, each with its leftmost and rightmost
    // pixel on every row it covers (rows top to bottom).
    std::vector<unsigned char> seen(size_t(total), 0);
    std::vector<int> left(size_t(height), width), right(size_t(height), -1);
    std::vector<std::pair<int, int>> stack;
    for (int sy = 0; sy < height; ++sy)
        for (int sx = 0; sx < width; ++sx) {
            if (seen[size_t(sy) * size_t(width) + size_t(sx)] || pixels[qsizetype(sy) * stride + sx] >= threshold)
                continue;
            qint64 area = 0;
            int top = sy, bottom = sy;
            stack.assign(1, {sx, sy});
            seen[size_t(sy) * size_t(width) + size_t(sx)] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++area;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left[size_t(y)] = std::min(left[size_t(y)], x);
                right[size_t(y)] = std::max(right[size_t(y)], x);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                            continue;
                        unsigned char& mark = seen[size_t(ny) * size_t(width) + size_t(nx)];
                        if (mark || pixels[qsizetype(ny) * stride + nx] >= threshold)
                            continue;
                        mark = 1;
                        stack.emplace_back(nx, ny);
                    }
            }
            std::vector<Point> outline;
            for (int y = top; y <= bottom; ++y) {
                if (area >= kLeastArea && right[size_t(y)] >= 0) {
                    outline.push_back({double(left[size_t(y)]), double(y)});
                    outline.push_back({double(right[size_t(y)]), double(y)});
                }
                left[size_t(y)] = width;
                right[size_t(y)] = -1;
            }
            if (area < kLeastArea)
                continue;
            const std::vector<Point> hull = hullOf(outline);
            if (hull.size() < 3)
                continue;
            const Box box = smallestBox(hull);
            const double side = 2 * std::max(box.a, box.b);
            if (std::min(box.a, box.b) < kLeastHalfSide || std::max(box.a, box.b) > kMostAspect * std::min(box.a, box.b))
                continue;
            // The component fills its box as a symbol does.
            if (double(area) < kLeastFill * 4 * box.a * box.b)
                continue;
            // The four corners, counter-clockwise from (-a, -b).
            const auto point = [&](double su, double sv) {
                return Point{box.centre.x + su * box.u.x + sv * box.v.x, box.centre.y + su * box.u.y + sv * box.v.y};
            };
            // Paper all round: a band from 8 % to 16 % of the side outside each edge.
            bool quiet = true;
            int samples = 0, light = 0;
            const int lightLevel = ink + (paper - ink) * 3 / 4;
            for (double out = 0.08 * side; out <= 0.16 * side && quiet; out += std::max(1.0, 0.02 * side))
                for (double t = -1.0; t <= 1.0 && quiet; t += 1.0 / std::max(8.0, side / 2)) {
                    for (const Point& p : {point(t * (box.a + out), -box.b - out), point(t * (box.a + out), box.b + out),
                                           point(-box.a - out, t * (box.b + out)), point(box.a + out, t * (box.b + out))}) {
                        const int g = at(p.x, p.y);
                        if (g < 0) {
                            quiet = false;
                            break;
                        }
                        ++samples;
                        light += g >= lightLevel;
                    }
                }
            if (!quiet || light < samples * 95 / 100)
                continue;
            // Each edge, looked at just inside: the darkest line along it
            // (15 % to 85 % of its length) and the share of dark pixels there.
            double share[4] = {0, 0, 0, 0};
            for (int e = 0; e < 4; ++e) {
                for (double in = 1.0; in <= std::max(1.0, 0.06 * side); in += 0.5) {
                    int n = 0, dark = 0;
                    for (double t = -0.7; t <= 0.7; t += 1.0 / side) {
                        Point p;
                        switch (e) {
                        case 0: p = point(t * box.a, -box.b + in); break;
                        case 1: p = point(box.a - in, t * box.b); break;
                        case 2: p = point(t * box.a, box.b - in); break;
                        default: p = point(-box.a + in, t * box.b); break;
                        }
                        const int g = at(p.x, p.y);
                        if (g < 0)
                            continue;
                        ++n;
                        dark += g < threshold;
                    }
                    if (n > 0)
                        share[e] = std::max(share[e], double(dark) / n);
                }
            }
            for (int e = 0; e < 4; ++e) {
                const int f = (e + 1) % 4, g = (e + 2) % 4, h = (e + 3) % 4;
                if (share[e] >= kSolid && share[f] >= kSolid && share[g] <= kBroken && share[h] <= kBroken)
                    return true;
            }
        }
    return false;
}

} // namespace DataMatrixOutline
