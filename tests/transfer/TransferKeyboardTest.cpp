// The transfer sheet and the hot-folder progress panel from the keyboard: Tab
// passes through the controls in reading order, the panel's button at the
// foot of the window after the grid.
#include "TransferTestSupport.h"

#include "browser/ViewController.h"

#include "FocusOrder.h"

#include <QPushButton>

#include <functional>

using namespace transfertest;

namespace {

// Shows the transfer sheet and then a browser window holding the panel, and compares the chain Tab
// follows in each with the reading order of its tab stops. The fixture owns the browser, so the
// window outlives the lambda that builds it and goes before the base fixture's teardown.
class TransferKeyboardTest : public TransferFixture {
protected:
    void TearDown() override
    {
        browser.reset();
        TransferFixture::TearDown();
    }
    std::unique_ptr<ViewController> browser;
};

} // namespace

TEST_F(TransferKeyboardTest, TabFollowsTheReadingOrder)
{
    struct Row {
        const char* window;
        std::function<QWidget*()> show;
    };
    const Row rows[] = {
        {"transfer sheet",
         [this] {
             QPointer<CopyToMainFolderViewController> sheet = openSheet();
             // EXPECT, since ASSERT cannot return from a lambda that yields a value; a null sheet
             // is caught by the loop's ASSERT_NE.
             EXPECT_TRUE(sheet && QTest::qWaitForWindowActive(sheet));
             return static_cast<QWidget*>(sheet.data());
         }},
        {"window with the hot-folder panel",
         [this] {
             browser = std::make_unique<ViewController>();
             browser->resize(1000, 800);
             browser->show();
             EXPECT_TRUE(QTest::qWaitForWindowActive(browser.get()));
             auto* panel = CopyToMainFolderViewController::presentAsPanel(browser->transferPanelArea());
             // The window was active before the panel existed, so the panel needs a wait of its
             // own.
             EXPECT_TRUE(testutil::waitUntil([panel] { return panel->ibButton1()->isVisible(); }));
             return static_cast<QWidget*>(browser.get());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        QWidget* window = row.show();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(testutil::waitUntil([window] { return window->isVisible(); }));
        testutil::drainMain();
        const QList<QWidget*> expected = focusorder::readingOrder(focusorder::tabStops(window));
        // first() below needs a non-empty list.
        ASSERT_FALSE(expected.isEmpty());
        const QList<QWidget*> chain = focusorder::tabChain(expected.first());
        EXPECT_EQ(chain, expected) << "Tab goes: " << focusorder::names(chain).toStdString()
                                   << "\nreading order: " << focusorder::names(expected).toStdString();
        // findChild looks only at descendants: it finds the panel inside the browser, but in the
        // first row the window is itself the sheet, hence the cast.
        auto* sheet = window->findChild<CopyToMainFolderViewController*>();
        if (!sheet)
            sheet = qobject_cast<CopyToMainFolderViewController*>(window);
        ASSERT_NE(sheet, nullptr);
        // A button absent from both lists would pass the comparison above.
        EXPECT_TRUE(chain.contains(sheet->ibButton1())) << "the sheet's button is reached by Tab";
    }
}
