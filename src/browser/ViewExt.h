#pragma once
// Small visual signals any widget can give: a shake to the side and back, a
// fade out and in, and a spin; plus a lookup of a direct child by identifier.
//
// Every signal exists as a single run with a completion and as a repeating
// form. All of them return at once; the animations run on the main thread
// with Qt's animation framework, and the repetitions are chained there (the
// next one starts from the completion of the one before), so nothing polls.
//
// A widget's identifier is its objectName.
#include <QMetaObject>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace ViewExt {

using Completion = std::function<void()>;

inline constexpr int cShakeDistance = 10; // points towards larger x

// "nodLeftRightWithMycompletion:": shakes the widget once (four moves of
// 0.06 s), then calls the completion. (Durations: BrowserTimings.)
void nodLeftRight(QWidget* view, Completion completion);
// "nodLeftRight:": shakes the widget `count` times in a row (0 or less: 3).
// `allDone`, when given, is called after the last repetition.
void nodLeftRight(QWidget* view, int count, Completion allDone = {});

// "flashOnOffWithMycompletion:": fades the widget out in 0.2 s and back in
// 0.15 s, then calls the completion.
void flashOnOff(QWidget* view, Completion completion);
// "flashOnOff:": fades out and in `count` times (0: 3); below 0 without end,
// for as long as the widget lives.
void flashOnOff(QWidget* view, int count, Completion allDone = {});

// "rotateViewWithMycompletion:": gives the widget a spin layer with its pivot
// in the centre and turns it five times (2 s a turn); the completion is called
// when the turns end. A widget that is already spinning gets no second spin;
// its completion is called when the running spin ends.
void rotateView(QWidget* view, Completion completion);
// "rotateView:": spins `count` times in a row (0 or less: 3).
void rotateView(QWidget* view, int count, Completion allDone = {});

// "setAnchorPointWithAnchorPoint:": moves the pivot of the widget's spin layer
// to the point given in unit coordinates, without moving the widget. A widget
// without a spin layer is left alone.
void setAnchorPoint(QWidget* view, QPointF anchorPoint);
// The pivot of the widget's spin layer, or none when it has no spin layer.
std::optional<QPointF> anchorPoint(const QWidget* view);
// Whether the widget has a spin running now.
bool isSpinning(const QWidget* view);

// "findViewWithIdentifier:viewType:": the first direct child widget whose
// identifier equals `identifier` ignoring case and that is an instance of
// `viewType` (or of a subclass); children of children are not searched.
QWidget* findViewWithIdentifier(const QWidget* view, const QString& identifier, const QMetaObject& viewType);

template <typename T>
T* findViewWithIdentifier(const QWidget* view, const QString& identifier)
{
    return static_cast<T*>(findViewWithIdentifier(view, identifier, T::staticMetaObject));
}

} // namespace ViewExt
