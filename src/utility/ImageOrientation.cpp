/*
 * Reads an image's stored orientation, maps orientation tags to degrees or marker values, and
 * draws an image turned by any angle. The three functions share no state and do not call each
 * other, so a caller passes the result of one to the next itself.
 */
#include "utility/ImageOrientation.h"

#include "reader/ImageIO.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTransform>

#include <cmath>

// The markers for mirrored tags are all far above 270, so a caller can tell them from plain
// degrees, and must do so before using the result as an angle.
short convertOrientationTagAsDegrees(int orientationTag)
{
    switch (orientationTag) {
    case 2:
        return 0x2000;
    case 3:
        return 180;
    case 4:
        return 0x3000;
    case 5:
        return 0x310E;
    case 6:
        return 90;
    case 7:
        return 0x305A;
    case 8:
        return 270;
    default:
        return 0;
    }
}

short getImageRotation(const QString& path)
{
    LogLine::write(QStringLiteral("getImageRotation..."));
    const QString expanded = Paths::expandTilde(path);
    if (!ImageIO::imageSourceType(expanded))
        return 0;
    short orientation = 1;
    if (const std::optional<QVariantMap> properties = ImageIO::copyProperties(expanded)) {
        const QVariant value = properties->value(ImageProperty::Orientation);
        if (value.isValid()) {
            const qint64 stored = value.toLongLong();
            // The range is checked before narrowing: 65537 cast to short first would become 1 and
            // pass as valid.
            orientation = (stored >= 1 && stored <= 8) ? static_cast<short>(stored) : 0;
        }
    }
    LogLine::write(QStringLiteral("getImageRotation Done with Orientation=[%1]...").arg(orientation));
    return orientation;
}

QImage imageRotatedByDegrees(const QImage& image, double degrees)
{
    if (image.isNull())
        return {};
    const QSizeF oldSize = image.size();
    // The angle is counter-clockwise with the y axis up; on an image, whose
    // y axis points down, that is a clockwise turn by the negative angle.
    QTransform turn;
    turn.rotate(-degrees);
    const QRectF box = turn.mapRect(QRectF(QPointF(0, 0), oldSize));
    const QSize newSize(int(std::lround(box.width())), int(std::lround(box.height())));
    QImage rotated(newSize, QImage::Format_ARGB32_Premultiplied);
    rotated.fill(Qt::transparent);
    QPainter painter(&rotated);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Moves the origin to the centre, turns, and moves back, so the turn is about the centre of
    // the new image.
    painter.translate(newSize.width() / 2.0, newSize.height() / 2.0);
    painter.rotate(-degrees);
    painter.translate(-newSize.width() / 2.0, -newSize.height() / 2.0);
    // Centres the unturned image on the new one. For 400x300 turned by 90 the new size is 300x400
    // and the origin (-50, 50), which puts both centres at (150, 200).
    const QPointF origin((newSize.width() - oldSize.width()) / 2.0, (newSize.height() - oldSize.height()) / 2.0);
    painter.drawImage(origin, image);
    painter.end();
    return rotated;
}
