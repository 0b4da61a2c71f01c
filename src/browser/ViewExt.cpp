#include "browser/ViewExt.h"

#include "platform/LogLine.h"
#include "browser/BrowserTimings.h"

#include <QDebug>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimeLine>
#include <QtMath>

#include <cmath>
#include <memory>

namespace ViewExt {

namespace {

// The "layer" of a widget: a graphics effect that draws the widget with an
// opacity and turned by an angle around a pivot given in unit coordinates.
class ViewLayerEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(qreal angle READ angle WRITE setAngle)

public:
    explicit ViewLayerEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}

    qreal opacity() const { return opacity_; }
    void setOpacity(qreal v)
    {
        opacity_ = qBound<qreal>(0.0, v, 1.0);
        update();
    }
    qreal angle() const { return angle_; }
    void setAngle(qreal degrees)
    {
        angle_ = degrees;
        updateBoundingRect();
        update();
    }
    QPointF anchor() const { return anchor_; }
    void setAnchor(QPointF p)
    {
        anchor_ = p;
        updateBoundingRect();
        update();
    }

    QPointer<QAbstractAnimation> spin; // the running spin, if any

    QRectF boundingRectFor(const QRectF& rect) const override
    {
        if (qFuzzyIsNull(angle_))
            return rect;
        // Any turn stays inside the circle around the pivot that holds the rectangle.
        const QPointF pivot(rect.left() + rect.width() * anchor_.x(), rect.top() + rect.height() * anchor_.y());
        qreal r = 0;
        for (const QPointF& c : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
            r = std::max(r, std::hypot(c.x() - pivot.x(), c.y() - pivot.y()));
        return QRectF(pivot.x() - r, pivot.y() - r, 2 * r, 2 * r);
    }

protected:
    void draw(QPainter* painter) override
    {
        if (qFuzzyIsNull(angle_) && qFuzzyCompare(opacity_, 1.0)) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        const QRectF src = sourceBoundingRect(Qt::LogicalCoordinates);
        const QPointF pivot(src.left() + src.width() * anchor_.x(), src.top() + src.height() * anchor_.y());
        painter->save();
        painter->setOpacity(painter->opacity() * opacity_);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(pivot);
        painter->rotate(angle_);
        painter->translate(-pivot);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    qreal opacity_ = 1.0;
    qreal angle_ = 0.0;
    QPointF anchor_{0.0, 0.0};
};

ViewLayerEffect* layerOf(const QWidget* view)
{
    return view ? qobject_cast<ViewLayerEffect*>(view->graphicsEffect()) : nullptr;
}

// Gives the widget a layer when it has none. A widget that carries another
// kind of effect keeps it and gets no layer (null).
ViewLayerEffect* ensureLayer(QWidget* view)
{
    if (auto* layer = layerOf(view))
        return layer;
    if (view->graphicsEffect())
        return nullptr;
    auto* layer = new ViewLayerEffect(view);
    view->setGraphicsEffect(layer);
    return layer;
}

// Runs `step` on the widget's thread soon (a queued call), unless the widget is gone by then.
void postToWidget(QWidget* view, std::function<void()> step)
{
    QMetaObject::invokeMethod(view, std::move(step), Qt::QueuedConnection);
}

// A widget as the log shows it: class, address and identifier.
QString describeWidget(const QWidget* widget)
{
    QString text;
    QDebug(&text).nospace() << widget;
    return text;
}

void finish(const Completion& completion)
{
    if (completion)
        completion();
}

// Runs `animate` on the main thread soon with the widget's layer. A widget
// that draws through an effect of its own is left as it is, and the
// completion runs at once.
void withLayer(QWidget* view, Completion completion,
               std::function<void(ViewLayerEffect* layer, const Completion& completion)> animate)
{
    if (!view)
        return;
    postToWidget(view, [view, completion = std::move(completion), animate = std::move(animate)] {
        ViewLayerEffect* layer = ensureLayer(view);
        if (!layer) {
            finish(completion);
            return;
        }
        animate(layer, completion);
    });
}

// A repeating form: runs `single` one repetition after the other, each one
// started from the completion of the one before.
struct Loop {
    QPointer<QWidget> view;
    int counter = 3;
    bool endless = false;
    bool logCounts = false;
    std::function<void(QWidget*, Completion)> single;
    Completion allDone;
};

void runRepetition(const std::shared_ptr<Loop>& loop)
{
    if (!loop->view)
        return;
    if (!loop->endless && loop->counter <= 0) {
        finish(loop->allDone);
        return;
    }
    if (loop->logCounts)
        LogLine::write(QStringLiteral("myloopcount start = %1").arg(loop->counter));
    loop->single(loop->view, [loop] {
        loop->counter -= 1;
        if (loop->logCounts)
            LogLine::write(QStringLiteral("myloopcount end = %1").arg(loop->counter));
        runRepetition(loop);
    });
}

void startLoop(QWidget* view, int count, bool endless, bool logCounts,
               std::function<void(QWidget*, Completion)> single, Completion allDone)
{
    if (!view)
        return;
    auto loop = std::make_shared<Loop>();
    loop->view = view;
    loop->counter = count > 0 ? count : 3;
    loop->endless = endless;
    loop->logCounts = logCounts;
    loop->single = std::move(single);
    loop->allDone = std::move(allDone);
    runRepetition(loop);
}

} // namespace

void nodLeftRight(QWidget* view, Completion completion)
{
    if (!view)
        return;
    postToWidget(view, [view, completion = std::move(completion)] {
        const QPoint home = view->pos();
        const QPoint moved = home + QPoint(cShakeDistance, 0);
        auto* group = new QSequentialAnimationGroup(view);
        const QPoint targets[] = {moved, home, moved, home};
        QPoint from = home;
        for (const QPoint& to : targets) {
            auto* step = new QPropertyAnimation(view, "pos", group);
            step->setDuration(BrowserTimings::shakeStepMs);
            step->setStartValue(from);
            step->setEndValue(to);
            group->addAnimation(step);
            from = to;
        }
        QObject::connect(group, &QAbstractAnimation::finished, view, [completion] { finish(completion); });
        group->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void nodLeftRight(QWidget* view, int count, Completion allDone)
{
    startLoop(view, count, false, true, [](QWidget* v, Completion done) { nodLeftRight(v, std::move(done)); },
              std::move(allDone));
}

void flashOnOff(QWidget* view, Completion completion)
{
    withLayer(view, std::move(completion), [](ViewLayerEffect* layer, const Completion& completion) {
        // A fade out, then in, stepped by a timer of its own at a modest frame
        // rate rather than by the animation clock's 60 frames a second: the
        // hot-folder field blinks for as long as the program runs, and each
        // frame redraws it through its layer, so the rate is what an idle
        // window costs.
        const auto step = [layer](int ms, qreal from, qreal to, std::function<void()> then) {
            auto* fade = new QTimeLine(ms, layer);
            fade->setUpdateInterval(BrowserTimings::flashFrameMs);
            fade->setEasingCurve(QEasingCurve::Linear);
            QObject::connect(fade, &QTimeLine::valueChanged, layer,
                             [layer, from, to](qreal v) { layer->setOpacity(from + (to - from) * v); });
            QObject::connect(fade, &QTimeLine::finished, layer, [layer, fade, to, then] {
                layer->setOpacity(to); // the last frame lands exactly
                fade->deleteLater();
                then();
            });
            fade->start();
        };
        step(BrowserTimings::fadeOutMs, layer->opacity(), 0.0, [step, completion] {
            step(BrowserTimings::fadeInMs, 0.0, 1.0, [completion] { finish(completion); });
        });
    });
}

void flashOnOff(QWidget* view, int count, Completion allDone)
{
    startLoop(view, count, count < 0, false, [](QWidget* v, Completion done) { flashOnOff(v, std::move(done)); },
              std::move(allDone));
}

void rotateView(QWidget* view, Completion completion)
{
    withLayer(view, std::move(completion), [view](ViewLayerEffect* layer, const Completion& completion) {
        setAnchorPoint(view, QPointF(0.5, 0.5));
        if (layer->spin && layer->spin->state() == QAbstractAnimation::Running) {
            // Already spinning: no second spin; report when the running one ends.
            QObject::connect(layer->spin, &QAbstractAnimation::finished, view, [completion] { finish(completion); });
            return;
        }
        auto* spin = new QPropertyAnimation(layer, "angle", view);
        spin->setDuration(BrowserTimings::spinTurnMs);
        spin->setStartValue(0.0);
        spin->setEndValue(-360.0);
        spin->setLoopCount(BrowserTimings::spinTurns);
        layer->spin = spin;
        QObject::connect(spin, &QAbstractAnimation::finished, layer, [layer] { layer->setAngle(0.0); });
        QObject::connect(spin, &QAbstractAnimation::finished, view, [completion] { finish(completion); });
        spin->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void rotateView(QWidget* view, int count, Completion allDone)
{
    startLoop(view, count, false, true, [](QWidget* v, Completion done) { rotateView(v, std::move(done)); },
              std::move(allDone));
}

void setAnchorPoint(QWidget* view, QPointF anchorPoint)
{
    // The pivot only decides where turns are centred; the widget's geometry
    // does not depend on it, so the widget stays where it is.
    if (auto* layer = layerOf(view))
        layer->setAnchor(anchorPoint);
}

std::optional<QPointF> anchorPoint(const QWidget* view)
{
    if (auto* layer = layerOf(view))
        return layer->anchor();
    return std::nullopt;
}

bool isSpinning(const QWidget* view)
{
    auto* layer = layerOf(view);
    return layer && layer->spin && layer->spin->state() == QAbstractAnimation::Running;
}

QWidget* findViewWithIdentifier(const QWidget* view, const QString& identifier, const QMetaObject& viewType)
{
    if (!view)
        return nullptr;
    const QString className = QString::fromUtf8(view->metaObject()->className());
    LogLine::write(className + QStringLiteral(" -> findViewWithIdentifier....identifier[") + identifier
                     + QStringLiteral("] with viewType[") + QString::fromUtf8(viewType.className()) + QStringLiteral("]"));
    const auto children = view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QString childId = child->objectName();
        if (childId.isEmpty())
            continue;
        LogLine::write(QStringLiteral("aview[") + childId + QStringLiteral("] = ") + describeWidget(child)
                         + QStringLiteral(" = type[") + QString::fromUtf8(child->metaObject()->className())
                         + QStringLiteral("]"));
        if (!child->metaObject()->inherits(&viewType))
            continue;
        LogLine::write(QStringLiteral("found viewType..."));
        if (childId.compare(identifier, Qt::CaseInsensitive) == 0) {
            LogLine::write(className + QStringLiteral(" -> findViewWithIdentifier....FOUND identifier[") + identifier
                             + QStringLiteral("] = [") + describeWidget(child) + QStringLiteral("]"));
            return child;
        }
    }
    return nullptr;
}

} // namespace ViewExt

#include "ViewExt.moc"
