#pragma once
// EXIF orientation helpers and turning an image by any angle.
#include <QImage>
#include <QString>

// convertOrientationTagAsDegrees -- 3 -> 180, 6 -> 90, 8 -> 270; the mirrored
// orientations give the marker values 0x2000 (2), 0x3000 (4), 0x310E (5) and
// 0x305A (7); 0 for a tag below 2 or above 8.
short convertOrientationTagAsDegrees(int orientationTag);

// getImageRotation -- the EXIF orientation (1-8) of the image at `path` ("~"
// expanded): 0 when it cannot be opened, 1 when it has no properties or no
// orientation, 0 for a stored value outside 1-8.
short getImageRotation(const QString& path);

// imageRotatedByDegrees: -- a new image the size of the bounding box of
// `image` turned by `degrees` (counter-clockwise, as on screen with the y axis
// up), with `image` drawn turned about its centre; the corners left over are
// transparent.
QImage imageRotatedByDegrees(const QImage& image, double degrees);
