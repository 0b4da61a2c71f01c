#include "reassign/ReassignImageView.h"

#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "reader/ImageIO.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <mutex>

namespace {

DispatchQueuePtr loaderQueue()
{
    static std::once_flag once;
    static DispatchQueuePtr queue;
    std::call_once(once, [] {
        queue = DispatchQueue::createSerial(QStringLiteral("com.vandrel.orvo.pebblewax.reassignImageLoader"),
                                            DispatchQoS::UserInitiated);
    });
    return queue;
}

} // namespace

QImage ReassignImageView::decodeForDisplay(const QString& path, QSize target)
{
    // Opened by the platform layer: a name that is not UTF-8 still opens, a
    // FIFO never blocks the reader, a folder holds no picture.
    const std::unique_ptr<QFile> file = FileManager::openForReading(path);
    if (!file)
        return {};
    // Read within the bounds on declared size and memory that every photo
    // reader keeps, fitted into the box and turned upright.
    ImageIO::BoundedRead how;
    how.box = target;
    how.upright = true;
    QImage image = ImageIO::readBounded(file.get(), how, path, "decodeForDisplay");
    if (image.isNull())
        LogLine::writeFor(QStringLiteral("ReassignImageView"), QStringLiteral("decode"),
                       QStringLiteral("....cannot read ") + path);
    return image;
}

ReassignImageView::ReassignImageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reassignImageView"));
    setMinimumSize(240, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
}

void ReassignImageView::setImagePath(const std::optional<QString>& path)
{
    if (path == path_ && (!path || !image_.isNull()))
        return;
    path_ = path;
    image_ = QImage();
    requestedFor_ = QSize();
    ++generation_;
    update();
    if (path_)
        requestLoad();
}

void ReassignImageView::requestLoad()
{
    if (!path_)
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize target = (QSizeF(size()) * dpr).toSize().expandedTo(QSize(640, 480));
    requestedFor_ = target;
    const quint64 generation = generation_;
    const QString path = *path_;
    QPointer<ReassignImageView> self(this);
    loaderQueue()->async([self = std::move(self), path, target, generation] {
        QImage image = decodeForDisplay(path, target);
        onMainQueue(self, [self, path, generation, image = std::move(image)] {
            if (self->generation_ != generation)
                return;
            self->image_ = image;
            self->update();
            emit self->imageLoaded(path, !image.isNull());
        });
    });
}

void ReassignImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Decode again when the view has grown well past the decoded picture.
    const QSize wanted = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (path_ && requestedFor_.isValid() &&
        (wanted.width() > requestedFor_.width() * 1.15 || wanted.height() > requestedFor_.height() * 1.15)) {
        const QImage keep = image_;
        ++generation_;
        requestLoad();
        image_ = keep; // shown scaled until the sharper one arrives
    }
}

void ReassignImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 30, 30));
    if (image_.isNull()) {
        if (path_) {
            painter.setPen(QColor(170, 170, 170));
            painter.drawText(rect(), Qt::AlignCenter, path_->section(QLatin1Char('/'), -1));
        }
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF shown = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - shown.width()) / 2.0, (height() - shown.height()) / 2.0), shown);
    painter.drawImage(target, image_);
}
