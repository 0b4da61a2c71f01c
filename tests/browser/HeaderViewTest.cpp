// The section header: a long code is cut with an ellipsis, whole as tool tip.
#include "browser/HeaderView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

TEST(HeaderView, ALongCodeIsElidedWithTheWholeCodeAsToolTip)
{
    // 16 + 300 + 4 = 320 characters, far too wide for a header of 500 pixels.
    const QString longCode =
        QStringLiteral("FAMILY-PORTRAIT-") + QString(QLatin1Char('X')).repeated(300) + QStringLiteral("-END");
    const struct {
        QString code;
        bool elided;
    } cases[] = {{QStringLiteral("A1234"), false}, {longCode, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.left(20).toStdString());
        HeaderView header;
        header.resize(500, HeaderView::cHeight);
        header.sectionTitle->setText(c.code);
        header.imageCount->setText(QStringLiteral("12 photos"));
        header.show();
        QApplication::processEvents();
        // The tool tip is checked after the header has really been painted at its final size,
        // because whether the code fits depends on the width left for it.
        header.grab(); // paints
        EXPECT_EQ(header.sectionTitle->text(), c.code) << "the title keeps the whole code";
        // A code that fits gets no tool tip at all.
        EXPECT_EQ(header.sectionTitle->toolTip(), c.elided ? c.code : QString());
        // The button stays inside the header.
        EXPECT_LE(header.ibButton->geometry().right(), header.width());
        // A long title must give way to the photo count and not run under it.
        EXPECT_LE(header.sectionTitle->geometry().right(), header.imageCount->geometry().left());
    }
}
