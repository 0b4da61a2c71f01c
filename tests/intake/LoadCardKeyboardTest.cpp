// The Load Card sheet from the keyboard: Tab passes through its buttons in
// reading order, and Escape closes it as its Cancel button does.
#include "CardTestSupport.h"

#include "intake/LoadCardViewController.h"

#include "FocusOrder.h"

#include <QPushButton>

namespace {

using namespace cardtest;

class LoadCardKeyboard : public CardTest {
protected:
    // An assertion that fails part way leaves the sheet open, so it is closed here and waited for
    // before the base class takes down its own state. The QPointer turns null when the sheet is
    // deleted; a sheet the test has already closed ends the wait at once.
    void TearDown() override
    {
        if (sheet)
            sheet->close();
        testutil::waitUntil([this] { return sheet.isNull(); });
        CardTest::TearDown();
    }

    LoadCardViewController* open()
    {
        sheet = LoadCardViewController::present(nullptr);
        drainMainQueue();
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
        return sheet;
    }

    QPointer<LoadCardViewController> sheet;
};

} // namespace

TEST_F(LoadCardKeyboard, TabFollowsTheReadingOrderAndEscapeCloses)
{
    open();
    ASSERT_TRUE(sheet);
    const QList<QWidget*> expected = focusorder::readingOrder(focusorder::tabStops(sheet));
    const QList<QWidget*> chain = focusorder::tabChain(sheet->manualSelectButton());
    EXPECT_EQ(chain, expected) << "Tab goes: " << focusorder::names(chain).toStdString()
                               << "\nreading order: " << focusorder::names(expected).toStdString();
    // Walks the visible push buttons on its own, so a button left out of both lists above still
    // fails.
    for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(sheet)) {
            EXPECT_TRUE(chain.contains(b)) << focusorder::names({b}).toStdString() << " is out of Tab's reach";
        }
    }

    // The key goes to the widget with the focus, as a real press would, so Escape has to work from
    // there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(testutil::waitUntil([this] { return sheet.isNull(); }, testutil::kLoadedMachineMs)) << "Escape closes the sheet";
}
