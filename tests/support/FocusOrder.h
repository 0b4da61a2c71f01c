#pragma once
// Keyboard focus order of a shown window: the widgets Tab passes through, and
// the same widgets in reading order (rows top to bottom, left to right within
// a row), for window tests to compare. Only for the window layers' tests.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace focusorder {

// Whether Tab can stop at `w` while `window` shows as it is: shown, enabled,
// taking focus by Tab, and not an unchecked radio button of an exclusive
// group (Tab enters such a group at its checked button only).
inline bool takesTabFocus(const QWidget* w, const QWidget* window)
{
    if (!w->isVisibleTo(window) || !w->isEnabled() || (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus
        || w->focusProxy())
        return false;
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    if (button && button->isCheckable() && !button->isChecked()) {
        const QButtonGroup* group = button->group();
        if (group ? group->exclusive() : button->autoExclusive())
            return false;
    }
    return true;
}

// The widgets of `window` that Tab can stop at.
inline QList<QWidget*> tabStops(QWidget* window)
{
    QList<QWidget*> stops;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->window() == window->window() && takesTabFocus(w, window->window()))
            stops << w;
    return stops;
}

// `widgets` in reading order as they show in their window: sorted by top edge
// into rows (a widget whose middle lies above the lower edge of the row's
// first widget belongs to that row), each row left to right.
inline QList<QWidget*> readingOrder(QList<QWidget*> widgets)
{
    const auto frame = [](const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); };
    std::stable_sort(widgets.begin(), widgets.end(),
                     [&](const QWidget* a, const QWidget* b) { return frame(a).top() < frame(b).top(); });
    QList<QWidget*> ordered;
    qsizetype rowStart = 0;
    while (rowStart < widgets.size()) {
        const int rowBottom = frame(widgets.at(rowStart)).bottom();
        qsizetype rowEnd = rowStart + 1;
        while (rowEnd < widgets.size() && frame(widgets.at(rowEnd)).center().y() <= rowBottom)
            ++rowEnd;
        QList<QWidget*> row = widgets.mid(rowStart, rowEnd - rowStart);
        std::stable_sort(row.begin(), row.end(),
                         [&](const QWidget* a, const QWidget* b) { return frame(a).left() < frame(b).left(); });
        ordered << row;
        rowStart = rowEnd;
    }
    return ordered;
}

// The widgets focus passes through when Tab is pressed again and again from
// `first`, once round (the window must be the active one).
inline QList<QWidget*> tabChain(QWidget* first)
{
    QList<QWidget*> chain;
    first->setFocus(Qt::TabFocusReason);
    for (QWidget* w = QApplication::focusWidget(); w && !chain.contains(w); w = QApplication::focusWidget()) {
        chain << w;
        QTest::keyClick(w, Qt::Key_Tab);
    }
    return chain;
}

// Names for a failure message: the object name, else the class and text.
inline QString names(const QList<QWidget*>& widgets)
{
    QStringList out;
    for (const QWidget* w : widgets) {
        QString name = w->objectName();
        if (name.isEmpty()) {
            name = QString::fromLatin1(w->metaObject()->className());
            if (const auto* button = qobject_cast<const QAbstractButton*>(w))
                name += QStringLiteral("\"") + button->text() + QStringLiteral("\"");
        }
        out << name;
    }
    return out.join(QStringLiteral(", "));
}

} // namespace focusorder
