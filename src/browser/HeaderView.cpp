#include "browser/HeaderView.h"
#include "core/CommandNotifications.h"
#include "core/WindowRequests.h"

#include "platform/LogLine.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

namespace {

// The section title: a code longer than the room it has is cut with an
// ellipsis, and the whole code shows as its tool tip. text() is always the
// whole code.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

    QString shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }

    QSize minimumSizeHint() const override
    {
        const QSize hint = QLabel::minimumSizeHint();
        return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")), hint.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        updateToolTip();
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        painter.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
    }

    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip)
            updateToolTip();
        return QLabel::event(e);
    }

private:
    void updateToolTip()
    {
        const QString tip = shownText() == text() ? QString() : text();
        if (toolTip() != tip)
            setToolTip(tip);
    }
};

} // namespace

HeaderView::HeaderView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HeaderView"));
    // The grid around it is black whatever the theme; the header takes the
    // application's window and text colours, so its title and count read in
    // a light and a dark theme alike.
    const QPalette theme = QApplication::palette();
    QPalette own = palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText})
        own.setColor(role, theme.color(role));
    setPalette(own);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 4);
    auto* title = new ElidingLabel(this);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    title->setObjectName(QStringLiteral("sectionTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    auto* count = new QLabel(this);
    count->setObjectName(QStringLiteral("imageCount"));
    count->setTextFormat(Qt::PlainText);
    // Every header shows the window's Alt+A, which opens the reassign sheet
    // of the section the keyboard stands in; the buttons themselves take no
    // shortcut, as one letter on many buttons would only move between them.
    auto* button = new QPushButton(tr("Re&assign..."), this);
    button->setShortcut(QKeySequence());
    button->setObjectName(QStringLiteral("ibButton"));
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(title);
    layout->addSpacing(20);
    layout->addWidget(count);
    layout->addStretch(1);
    layout->addWidget(button);
    sectionTitle = title;
    imageCount = count;
    ibButton = button;
    connect(button, &QPushButton::clicked, this, &HeaderView::doButton);
}

void HeaderView::doButton()
{
    LogLine::write(QStringLiteral("sectionid = %1").arg(sectionid));
    LogLine::write(QStringLiteral("superview = ")
                   + (parentWidget() ? QString::fromUtf8(parentWidget()->metaObject()->className()) + QLatin1Char('(')
                              + parentWidget()->objectName() + QLatin1Char(')')
                                     : QStringLiteral("nil")));
    SectionRequest request;
    request.title = sectionTitle ? sectionTitle->text() : QString();
    request.sectionId = QString::number(sectionid);
    NotificationCenter::defaultCenter().post(CommandName::myCustomId0, request.toUserInfo());
}

void HeaderView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The palette's window colour, a little see-through over the grid; the
    // title and count draw in the palette's text colour on it.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.8f);
    painter.fillRect(event->rect(), fill);
}
