/*
 * Polls instead of being notified: a timer owned by the window calls refresh(), which rebuilds the
 * whole label from RunsUnderWay::running(). Nothing is remembered between ticks, so a run that has
 * ended drops out at the next one. With no runs left the label is blank.
 */
#include "app/QuitWaitWindow.h"

#include "core/RunsUnderWay.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

QuitWaitWindow::QuitWaitWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("quitWaitWindow"));
    setWindowTitle(tr("Quitting"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("quitWaitText"));
    // A run's description appears literally, even if it contains markup.
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &QuitWaitWindow::refresh);
    timer_->start();
    // Fills the label at once; the first tick comes only after 250 ms.
    refresh();
}

QString QuitWaitWindow::lineFor(const QString& what)
{
    return QStringLiteral("Waiting for %1 to finish\u2026").arg(what);
}

QString QuitWaitWindow::text() const { return label_->text(); }

void QuitWaitWindow::refresh()
{
    QStringList lines;
    for (const QString& what : RunsUnderWay::running())
        lines << lineFor(what);
    label_->setText(lines.join(QLatin1Char('\n')));
}
