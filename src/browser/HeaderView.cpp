#include "browser/HeaderView.h"

#include "browser/BrowserLog.h"
#include "platform/NotificationCenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>

HeaderView::HeaderView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HeaderView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 4);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    auto* count = new QLabel(this);
    count->setObjectName(QStringLiteral("imageCount"));
    count->setTextFormat(Qt::PlainText);
    auto* button = new QPushButton(tr("Reassign..."), this);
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
    BrowserLog::line(QStringLiteral("sectionid = %1").arg(sectionid));
    BrowserLog::line(QStringLiteral("superview = ") + (parentWidget() ? QString::fromUtf8(parentWidget()->metaObject()->className()) + QLatin1Char('(') + parentWidget()->objectName() + QLatin1Char(')') : QStringLiteral("nil")));
    QVariantMap info;
    info.insert(QStringLiteral("title"), sectionTitle ? sectionTitle->text() : QString());
    info.insert(QStringLiteral("sectionid"), QString::number(sectionid));
    info.insert(QStringLiteral("command"), QStringLiteral("dosomething"));
    NotificationCenter::defaultCenter().post(QStringLiteral("myCustomId0"), info);
}

void HeaderView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(event->rect(), QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.8f));
}
