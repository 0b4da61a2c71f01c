/*
 * Builds the record of one photo, reading its thumbnail synchronously in the constructor and
 * nowhere else.
 */
#include "ImageFile.h"

#include "platform/LogLine.h"
#include "reader/ImageIO.h"

#include <QFileInfo>

ImageFile::ImageFile(const QString& url)
    : fileName_(QFileInfo(url).fileName())
    , fileurl_(url)
{
    const QFileInfo info(url);
    const QString absolute = info.absoluteFilePath();
    // Name and path are set by now, so each early return leaves a usable record that merely has no
    // thumbnail.
    if (!info.isFile() || !info.isReadable())
        return;
    if (!ImageIO::imageSourceType(absolute))
        return;
    thumbnail_ = getThumbnailImage(absolute);
}

std::optional<QImage> ImageFile::getThumbnailImage(const QString& absolutePath)
{
    LogLine::writeFor(QStringLiteral("ImageFile"), QStringLiteral("getThumbnailImage"), QStringLiteral("...."));
    auto thumb = ImageIO::createThumbnail(absolutePath, thumbnailMaxPixelSize);
    if (!thumb || thumb->isNull())
        return std::nullopt;
    return thumb;
}
