/*
 * Marks a photo as turned by 180 degrees when its camera is listed and its metadata says it is an
 * unturned landscape. The preference and the camera list are settled before the photo is opened,
 * so photos cost no reading while the feature is off. The serial number, the orientation test and
 * the rewrite then follow in that order, and a miss at an earlier step ends the work. A photo
 * already rewritten carries orientation 3 and fails the test for 1, so a second pass does not
 * touch it.
 */
#include "UpsideDownCorrection.h"

#include "core/Constants.h"
#include "platform/LogLine.h"
#include "core/FileSystemHelpers.h"
#include "core/PhotoMetadata.h"
#include "core/PreferencesViewControllerExt.h"
#include "platform/FileManager.h"
#include "reader/ImageIO.h"
#include "platform/UTType.h"
#include "platform/UserDefaults.h"

#include <QStringList>

// Gives none both when nothing is stored and when no serial number remains, so a caller need not
// test for an empty set. For example ",123, 456," loses its outer commas, splits into "123" and "
// 456", and yields the set 123 and 456.
std::optional<QSet<QString>> PreferencesViewControllerExt::getCamerasForUpsideDown()
{
    const auto stored = UserDefaults::standard().stringForKey(PrefKey::prefCamerasToRotate180asString);
    if (!stored)
        return std::nullopt;
    QString list = stored->trimmed();
    while (list.startsWith(QLatin1Char(',')))
        list.remove(0, 1);
    while (list.endsWith(QLatin1Char(',')))
        list.chop(1);
    const QStringList pieces = list.split(QLatin1Char(','));
    LogLine::print(QStringLiteral("list of serialnumbers = [") + pieces.join(QStringLiteral(", "))
                       + QStringLiteral("]..."));
    QSet<QString> cameras;
    for (const QString& piece : pieces) {
        const QString serial = piece.trimmed();
        // Inner gaps, as in "12,,34", survive the stripping of outer commas and give empty pieces.
        // Dropping them keeps an empty serial number from counting as a listed camera.
        if (!serial.isEmpty())
            cameras.insert(serial);
    }
    if (cameras.isEmpty())
        return std::nullopt;
    return cameras;
}

namespace URLExt {

void rotateUpsideDownIfAllowed(const QString& path, const QVariant& unused)
{
    Q_UNUSED(unused);
    if (!UserDefaults::standard().boolForKey(PrefKey::prefRotateImages180))
        return;
    const auto cameras = PreferencesViewControllerExt::getCamerasForUpsideDown();
    if (!cameras)
        return;
    const auto properties = ImageIO::copyProperties(path);
    if (!properties)
        return;
    const auto serial = DictionaryExt::getCameraSerialNumber(*properties);
    if (!serial)
        return;
    // The serial number must match a listed one exactly, including case. The orientation test
    // comes second because it reads the file's properties again.
    if (cameras->contains(*serial) && isLandscapeAndNormalOrientation(path))
        doSetForOrientation180(path);
}

bool isLandscapeAndNormalOrientation(const QString& path)
{
    const auto properties = ImageIO::copyProperties(path);
    if (!properties)
        return false;
    const QVariant orientation = properties->value(ImageProperty::Orientation);
    const QVariant width = properties->value(ImageProperty::PixelWidth);
    const QVariant height = properties->value(ImageProperty::PixelHeight);
    // A missing entry is an invalid variant and fails this test too, so a photo lacking any of the
    // three values is left alone rather than judged by zeros.
    auto isNumber = [](const QVariant& v) { return v.typeId() == QMetaType::LongLong; };
    if (!isNumber(orientation) || !isNumber(width) || !isNumber(height))
        return false;
    // The comparison is strict: 4000 by 3000 passes, while a square 3000 by 3000 or an upright
    // 3000 by 4000 does not.
    return orientation.toLongLong() == 1 && height.toLongLong() < width.toLongLong();
}

bool doSetForOrientation180(const QString& path)
{
    const auto uti = URLExt::UTI(path);
    if (!uti || !UTType::conformsTo(*uti, UTType::image)) {
        LogLine::print(QStringLiteral("bad... not an image...."));
        return false;
    }
    LogLine::print(QStringLiteral("my UTI = ") + *uti + QStringLiteral("..."));
    // Must be read before the rewrite, since afterwards the file could report the time of the
    // rewrite instead.
    const auto attributes = URLExt::getFileAttributes(path);
    if (!ImageIO::copyProperties(path))
        return false;
    QString error;
    // 3 is the EXIF orientation value for a turn by 180 degrees.
    if (!ImageIO::writeOrientation(path, 3, &error)) {
        LogLine::print(QStringLiteral("OOPS... mdata.write did NOT write to file successfully.... ") + error);
        return false;
    }
    LogLine::print(QStringLiteral("doSetForOrientation180() -> SUPER - wrote out file........"));

    // The rewrite keeps the modification time to the nanosecond; put the
    // recorded date back only if it did not survive. A creation (birth) time
    // cannot be set on Linux: the rewritten file reports its modification time.
    if (attributes && attributes->contains(URLExt::NSFileCreationDate)
        && attributes->contains(URLExt::NSFileModificationDate)) {
        const QDateTime modified = attributes->value(URLExt::NSFileModificationDate).toDateTime();
        const auto now = FileManager::modificationDate(path);
        // Compared in milliseconds, the resolution of QDateTime. Setting the date needlessly would
        // cut off the finer part of the file's own time.
        if (!now || now->toMSecsSinceEpoch() != modified.toMSecsSinceEpoch()) {
            if (!FileManager::setModificationDate(path, modified))
                LogLine::print(QStringLiteral("doSetForOrientation180() -> FileManager.default.setAttributes failed??? Error = ")
                                   + QStringLiteral("cannot set the modification date"));
        }
    }
    // A date that could not be put back is logged but does not change the result, because the
    // orientation has been written by then.
    return true;
}

} // namespace URLExt
