#pragma once
// Turning the photos of listed cameras that arrive upside down: a landscape
// photo with the normal orientation is marked as turned by 180 degrees. Only
// the orientation in the file's metadata changes; the compressed image data,
// the file's mode and its modification time stay as they were.
#include <QString>
#include <QVariant>

namespace URLExt {

// The whole correction for one photo: when "prefRotateImages180" is on and
// the photo's body serial number is in the camera list, a landscape photo
// with orientation 1 is rewritten with orientation 3. The argument is ignored.
void rotateUpsideDownIfAllowed(const QString& path, const QVariant& unused = QVariant());
// Orientation 1 and a pixel height strictly below the width (all three stored).
bool isLandscapeAndNormalOrientation(const QString& path);
// Rewrites the photo with orientation 3, keeping its dates; false when the
// file is no image or cannot be rewritten (then it is unchanged).
bool doSetForOrientation180(const QString& path);

} // namespace URLExt
