// The preferences window from the keyboard: on every tab, Tab passes through
// the controls in reading order, and the window closes with the usual keys.
#include "AppTestSupport.h"

#include "app/PreferencesViewController.h"
#include "core/Constants.h"

#include "FocusOrder.h"

#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace apptest;

namespace {

class PreferencesKeyboardTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Every control that can be switched off is on, so that each one
        // takes part in the order.
        UserDefaults& store = UserDefaults::standard();
        store.setInteger(cPrefDateFormatterTag, 6); // the user's own pattern
        for (const QString& key : {PrefKey::prefEnableUserDefinedDateFormatter,
                                   PrefKey::prefCheckReassignedBarcodeLength, PrefKey::prefDoDelayToWaitForValidPhoto,
                                   PrefKey::prefRotateImages180})
            store.setBool(key, true);
    }

    // The window shown and active, as the Preferences command opens it.
    PreferencesViewController* open()
    {
        PreferencesViewController* window = showPreferencesWindow(nullptr);
        drainMainQueue();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }
};

} // namespace

TEST_F(PreferencesKeyboardTest, TabFollowsTheReadingOrderOnEveryTab)
{
    PreferencesViewController* window = open();
    ASSERT_NE(window, nullptr);
    QTabWidget* tabs = window->ibTabView1;
    const QStringList expectedTabs = {QStringLiteral("&Folders"), QStringLiteral("&Codes"),
                                      QStringLiteral("&Photos and Files")};
    ASSERT_EQ(tabs->count(), expectedTabs.size());
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        EXPECT_EQ(tabs->tabText(i), expectedTabs.at(i));
        tabs->setCurrentIndex(i);
        testutil::pump(50);
        const QList<QWidget*> expected = focusorder::readingOrder(focusorder::tabStops(window));
        ASSERT_GE(expected.size(), 3);
        EXPECT_EQ(expected.first(), tabs->tabBar()) << "the tabs are read first";
        const QList<QWidget*> chain = focusorder::tabChain(expected.first());
        EXPECT_EQ(chain, expected) << "Tab goes: " << focusorder::names(chain).toStdString()
                                   << "\nreading order: " << focusorder::names(expected).toStdString();
    }
    window->close();
}

TEST_F(PreferencesKeyboardTest, TheWindowClosesFromTheKeyboard)
{
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W};
    for (const QKeyCombination key : keys) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        QPointer<PreferencesViewController> window = open();
        ASSERT_TRUE(window);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.data(), key.key(), key.keyboardModifiers());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << "closed and gone";
    }
}
