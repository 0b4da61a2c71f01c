#pragma once
// The outline of a Data Matrix symbol in a grey picture of a patch: a dark
// square standing alone on paper, two adjacent edges of it solid (the
// symbol's L) and the other two broken (its clock tracks, which alternate
// dark and light modules). A symbol blurred so far that no reader reads it
// keeps that outline: its L stays dark along its whole length, while the
// clock tracks blur into grey. A dark square with all four edges solid, a
// dark area without paper all around it, or one far from square is no such
// outline.
#include <QtGlobal>

namespace DataMatrixOutline {

// Whether the picture (one byte a pixel, `stride` bytes a row) shows such
// an outline, at least 20 px a side and within the picture with its paper.
bool find(const uchar* pixels, int width, int height, qsizetype stride);

} // namespace DataMatrixOutline
