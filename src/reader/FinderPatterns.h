#pragma once
// The squares a QR code marks its corners with (finder patterns: a dark
// square of 3 x 3 modules inside a light ring inside a dark ring, 7 modules a
// side), found in a grey picture. The library's QR reader pairs every three
// of them that could belong to one symbol, so its work grows with the cube of
// their number: a picture tiled with such squares (a print, a cloth, a test
// chart) would keep it busy for hours. Counting them first, in one pass over
// the picture, tells the reader when a picture is more than it can read in
// bounded time. The same squares, three of them in a code's geometry, tell a
// card whose code no reader can read (out of focus, too small).
#include <QtGlobal>

#include <optional>
#include <vector>

namespace FinderPatterns {

// One square: its centre and its side in pixels (7 modules).
struct Square {
    float x = 0;
    float y = 0;
    float side = 0;
};

// How ink is told from paper: as the library's QR reader tells it (each
// pixel against the mean of a wide neighbourhood), or closely (a small one),
// which keeps the light ring of a blurred square that the wide mean drowns.
enum class Ink { AsTheLibrary, Closely };

// The squares of a grey picture (one byte a pixel, `stride` bytes a row);
// the search stops once more than `limit` squares are found, so that the
// result holds at most limit + 1 of them. Each square is reported once.
std::vector<Square> find(const uchar* pixels, int width, int height, qsizetype stride, size_t limit,
                         Ink how = Ink::AsTheLibrary);

// Three squares in a QR code's geometry: of about one size, two of them as
// far from the third as each other and at a right angle, the code they span
// between 21 and 177 modules a side. None when no three squares lie so. The
// squares are looked at only when there are at most `most` of them.
struct Corners {
    Square corner, first, second;
};
std::optional<Corners> codeCorners(const std::vector<Square>& squares, size_t most = 40);

// Whether the three corner marks have paper around them as a printed code
// has: the band a few modules wide outside the code's edges along the
// corner marks is light throughout, far lighter than the marks' centres.
// A busy picture (blocks, cloth) that happens to hold three marks in a
// code's geometry has ink there. False when the band leaves the picture.
bool hasQuietZone(const uchar* pixels, int width, int height, qsizetype stride, const Corners& corners);

} // namespace FinderPatterns
