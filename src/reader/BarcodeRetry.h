#pragma once
// The second look at a photo whose plain reads found no code although
// something in it looks like one: a card photographed out of focus, printed
// in weak ink or small in the frame. The look over the full-size picture
// leaves a contrast map (block by block); the most code-like areas of it, a
// few at most and each at most kMaxPatchSide pixels a side, are cut out and
// read again after what recovers blurred or faint codes: a contrast stretch,
// an unsharp mask at three radii, the library's other two binarizers and,
// for QR codes, a second, independent reader (zbar). The attempts have a
// fixed order and the read taken is that of the first one in it that reads
// a code; they may run side by side, but none after it is waited for and
// the outcome never depends on timing. Only QR, Data Matrix and Aztec codes are
// read here: the matrix codes whose checksums make a false read unlikely.
#include "reader/BarcodeDetector.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

namespace BarcodeRetry {

// The contrast of a grey picture in blocks of kBlock x kBlock pixels: for
// each block, how far apart the darkest and the lightest of its 2 x 2 pixel
// means lie (grey levels, 0 to 255). The means keep sensor noise out.
struct ContrastMap {
    static constexpr int kBlock = 8;
    int columns = 0;
    int rows = 0;
    std::vector<unsigned char> range; // rows x columns, row by row
    unsigned char at(int column, int row) const { return range[size_t(row) * size_t(columns) + size_t(column)]; }
};

// The map of block rows [firstRow, endRow) of `grey` written into `map`,
// which already has its size (several threads may fill separate rows).
void fillContrastRows(const QImage& grey, int firstRow, int endRow, ContrastMap& map);

constexpr int kMaxPatches = 3;
constexpr int kMaxPatchSide = 1024;

// Whether the map holds a square as dense with contrast as a code leaves,
// even one blurred so far that its edges are no longer sharp.
bool hasCodeLikeSquare(const ContrastMap& map);

// The most code-like areas of the picture, most code-like first: at most
// kMaxPatches, none overlapping another's centre, each inside the picture
// and at most kMaxPatchSide pixels a side. Empty when nothing looks like a code.
std::vector<QRect> codeLikePatches(const ContrastMap& map);

// Runs every task of the list and returns when all have run, side by side
// on several threads or one after the other.
using RunTasks = std::function<void(std::vector<std::function<void()>>)>;

// Runs the tasks one after the other on the calling thread.
void runInTurn(std::vector<std::function<void()>> tasks);

// The codes read in the patches of `grey` by the second look, each marked as
// read on retry. Where none is read but a patch, sharpened, shows a QR
// code's three corner marks in a code's geometry with paper around them, or
// a Data Matrix symbol's outline (DataMatrixOutline.h), a code of that
// symbology without text marked unreadable; else empty. The attempts are handed to
// `runAll` as tasks; what is read does not depend on how it spreads them
// over threads. Never throws: a failing reader is logged and counts as
// having read nothing.
QList<DetectedBarcode> readPatches(const QImage& grey, const std::vector<QRect>& patches, const QString& path,
                                   const RunTasks& runAll = runInTurn);

} // namespace BarcodeRetry
