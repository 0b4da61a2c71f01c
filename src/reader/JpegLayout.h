#pragma once
// What a JPEG picture declares in its frame header, and what decoding it
// costs in memory, known before any decoder allocates: its size, its
// components with their sampling factors, and whether its data come in
// several scans (progressive pictures, or components coded one after the
// other), for which the decoder holds every coefficient of the whole picture
// (two bytes per coefficient, 64 per block) however small the picture it
// puts out.
#include <QtGlobal>

#include <optional>
#include <vector>

class QIODevice;

struct JpegLayout {
    struct Component {
        int horizontal = 1; // sampling factors, 1..4
        int vertical = 1;
    };
    int width = 0;
    int height = 0;
    bool multiScan = false;
    std::vector<Component> components;

    qint64 pixels() const { return qint64(width) * height; }
};

namespace JpegLayouts {

// The layout declared by the JPEG data on `device`, from its start up to its
// first scan: segments are stepped over by their lengths, never read whole,
// and the walk gives up after a bounded number of segments. None when the
// data are no JPEG or end (or break) before the first scan. The device is
// left wherever the walk stopped.
std::optional<JpegLayout> read(QIODevice& device);

// The bytes a decoder holds to put the picture out at 1/denominator with
// `outputBytesPerPixel` bytes a pixel: the picture put out, the whole-picture
// coefficients of a multi-scan picture, and its row buffers.
qint64 decodeBytes(const JpegLayout& layout, int denominator, int outputBytesPerPixel);

} // namespace JpegLayouts
