#include "JpegLayout.h"

#include <QIODevice>

#include <algorithm>

namespace JpegLayouts {

namespace {

// Segments stepped over before the first scan; a camera JPEG has a dozen.
constexpr int kMaxLayoutSegments = 4096;
// Bytes skipped while looking for the next marker after damaged data.
constexpr int kMaxLayoutResync = 64 * 1024;

bool readByte(QIODevice& device, uchar& byte)
{
    char c = 0;
    if (!device.getChar(&c))
        return false;
    byte = uchar(c);
    return true;
}

bool readBytes(QIODevice& device, uchar* into, int count)
{
    return device.read(reinterpret_cast<char*>(into), count) == count;
}

// The next marker code: fill bytes (0xFF) are passed over, as is damaged
// data up to kMaxLayoutResync bytes; 0 when the data end first.
uchar nextMarker(QIODevice& device)
{
    uchar byte = 0;
    int skipped = 0;
    for (;;) {
        if (!readByte(device, byte))
            return 0;
        if (byte == 0xFF)
            break;
        if (++skipped > kMaxLayoutResync)
            return 0;
    }
    while (byte == 0xFF)
        if (!readByte(device, byte))
            return 0;
    return byte;
}

bool isStartOfFrame(uchar marker)
{
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressiveOrHierarchical(uchar marker)
{
    // Progressive: C2, C6, CA, CE; hierarchical: C5..C7, CD..CF.
    return marker == 0xC2 || marker == 0xCA || (marker >= 0xC5 && marker <= 0xC7) || marker >= 0xCD;
}

bool readFrame(QIODevice& device, uchar marker, int length, JpegLayout& layout)
{
    uchar head[6];
    if (length < 8 || !readBytes(device, head, 6))
        return false;
    layout.height = (head[1] << 8) | head[2];
    layout.width = (head[3] << 8) | head[4];
    const int count = head[5];
    if (count < 1 || count > 4 || length < 8 + 3 * count || layout.width == 0 || layout.height == 0)
        return false;
    layout.components.clear();
    for (int i = 0; i < count; ++i) {
        uchar c[3];
        if (!readBytes(device, c, 3))
            return false;
        JpegLayout::Component component{std::clamp(c[1] >> 4, 1, 4), std::clamp(c[1] & 0x0F, 1, 4)};
        layout.components.push_back(component);
    }
    layout.multiScan = isProgressiveOrHierarchical(marker);
    const int rest = length - 8 - 3 * count;
    return rest == 0 || device.skip(rest) == rest;
}

} // namespace

std::optional<JpegLayout> read(QIODevice& device)
{
    uchar soi[2];
    if (!readBytes(device, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
        return std::nullopt;
    JpegLayout layout;
    bool haveFrame = false;
    for (int segment = 0; segment < kMaxLayoutSegments; ++segment) {
        const uchar marker = nextMarker(device);
        if (marker == 0 || marker == 0xD9)
            return std::nullopt;
        // Markers without a length: TEM, RSTn, a repeated SOI.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        uchar size[2];
        if (!readBytes(device, size, 2))
            return std::nullopt;
        const int length = (size[0] << 8) | size[1];
        if (length < 2)
            return std::nullopt;
        if (marker == 0xDA) {
            uchar count = 0;
            if (!haveFrame || !readByte(device, count))
                return std::nullopt;
            // A first scan without every component: the others follow in
            // scans of their own.
            if (int(count) < int(layout.components.size()))
                layout.multiScan = true;
            return layout;
        }
        if (isStartOfFrame(marker)) {
            if (!readFrame(device, marker, length, layout))
                return std::nullopt;
            haveFrame = true;
            continue;
        }
        if (device.skip(length - 2) != length - 2)
            return std::nullopt;
    }
    return std::nullopt;
}

qint64 decodeBytes(const JpegLayout& layout, int denominator, int outputBytesPerPixel)
{
    denominator = std::max(1, denominator);
    const qint64 outWidth = (qint64(layout.width) + denominator - 1) / denominator;
    const qint64 outHeight = (qint64(layout.height) + denominator - 1) / denominator;
    // Rows aligned to 4 bytes, as a QImage holds them.
    qint64 bytes = ((outWidth * std::max(1, outputBytesPerPixel) + 3) / 4 * 4) * outHeight;
    int maxH = 1, maxV = 1;
    for (const JpegLayout::Component& c : layout.components) {
        maxH = std::max(maxH, c.horizontal);
        maxV = std::max(maxV, c.vertical);
    }
    const qint64 mcuColumns = (qint64(layout.width) + 8 * maxH - 1) / (8 * maxH);
    const qint64 mcuRows = (qint64(layout.height) + 8 * maxV - 1) / (8 * maxV);
    const qint64 components = qint64(std::max<size_t>(1, layout.components.size()));
    if (layout.multiScan) {
        for (const JpegLayout::Component& c : layout.components)
            bytes += mcuColumns * c.horizontal * mcuRows * c.vertical * 64 * 2;
    }
    // Row buffers: a few rows of MCUs of every component, in samples and in
    // coefficients, and the colour conversion's rows.
    bytes += mcuColumns * 8 * maxH * 8 * maxV * components * 4 + 1024 * 1024;
    return bytes;
}

} // namespace JpegLayouts
