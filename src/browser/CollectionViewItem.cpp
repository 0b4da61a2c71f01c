/*
 * Holds what one grid cell shows and draws it on request. The setters only store state and ask for
 * no repaint, and paint() reads that state without changing it, so the caller has to paint again
 * after a change.
 */
#include "browser/CollectionViewItem.h"

#include "platform/LogLine.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QUrl>

void CollectionViewItem::setImageFile(const std::optional<PhotoEntry>& photo)
{
    imageFile_ = photo;
    image_ = QImage();
    // Only the last extension goes: "a.b.jpg" shows as "a.b".
    text_ = photo ? QFileInfo(photo->fileName).completeBaseName() : QString();
}

void CollectionViewItem::setHighlight(bool selected)
{
    selected_ = selected;
    borderWidth_ = selected ? cSelectedBorderWidth : 0.0;
}

bool CollectionViewItem::mouseDown(int clickCount) const
{
    if (clickCount != 2)
        return false;
    if (imageFile_) {
        LogLine::writeFor("CollectionViewItem", "mouseDown(with:)", QStringLiteral(" open ") + imageFile_->fileurl);
        QDesktopServices::openUrl(QUrl::fromLocalFile(imageFile_->fileurl));
    }
    return true;
}

void CollectionViewItem::paint(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    const QFontMetrics fm(painter.font());
    // The name's strip is taken off the image area first. In a 200 by 200 cell with a font height
    // of 14, the strip is 20 high and the image area 184 by 164; a 400 by 300 image is scaled to
    // 184 by 138 and centred there.
    const qreal textHeight = fm.height() + 6;
    const QRectF imageArea = rect.adjusted(8, 8, -8, -8 - textHeight);
    if (!image_.isNull() && imageArea.width() > 0 && imageArea.height() > 0) {
        QSizeF size = image_.size();
        size.scale(imageArea.size(), Qt::KeepAspectRatio);
        const QRectF target(imageArea.center().x() - size.width() / 2, imageArea.center().y() - size.height() / 2,
                            size.width(), size.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, image_);
    }
    const QRectF textArea(rect.left() + 4, rect.bottom() - textHeight - 4, rect.width() - 8, textHeight);
    painter.setPen(Qt::white);
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignVCenter,
                     fm.elidedText(text_, Qt::ElideMiddle, static_cast<int>(textArea.width())));
    if (borderWidth_ > 0) {
        QPen pen(borderColor());
        pen.setWidthF(borderWidth_);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the rectangle moves in by half the width, 2.5 for a
        // border of 5, to keep the border inside the cell.
        const qreal inset = borderWidth_ / 2;
        painter.drawRect(rect.adjusted(inset, inset, -inset, -inset));
    }
    painter.restore();
}
