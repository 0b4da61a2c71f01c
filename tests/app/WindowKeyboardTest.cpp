// The application's own windows from the keyboard: on every tab of the
// preferences window and in an alert, Tab passes through the controls in
// reading order; the preferences window closes with the usual keys and an
// alert's Escape gives its safe first answer.
#include "AppTestSupport.h"

#include "app/MessageBoxAlertPresenter.h"
#include "app/PreferencesViewController.h"
#include "core/Constants.h"

#include "FocusOrder.h"

#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace apptest;

namespace {

class WindowKeyboardTest : public AppTest {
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

TEST_F(WindowKeyboardTest, TabFollowsTheReadingOrderOnEveryTab)
{
    PreferencesViewController* window = open();
    ASSERT_NE(window, nullptr);
    QTabWidget* tabs = window->ibTabView1;
    ASSERT_EQ(tabs->count(), 3);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        // The new tab's widgets show once the tab widget has laid them out.
        ASSERT_TRUE(testutil::waitUntil([&] { return tabs->currentWidget()->isVisible(); }));
        drainMainQueue();
        const QList<QWidget*> expected = focusorder::readingOrder(focusorder::tabStops(window));
        ASSERT_GE(expected.size(), 3);
        EXPECT_EQ(expected.first(), tabs->tabBar()) << "the tabs are read first";
        const QList<QWidget*> chain = focusorder::tabChain(expected.first());
        EXPECT_EQ(chain, expected) << "Tab goes: " << focusorder::names(chain).toStdString()
                                   << "\nreading order: " << focusorder::names(expected).toStdString();
    }
    window->close();
}

TEST_F(WindowKeyboardTest, TheWindowClosesFromTheKeyboard)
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

TEST_F(WindowKeyboardTest, AlertButtonsFollowTheReadingOrderAndEscapeGivesTheFirstAnswer)
{
    const AlertRequest request{AlertStyle::Critical, QStringLiteral("WARNING:  ENABLE Hot Folder Mode ??"),
                               QStringLiteral("Are you sure you want to ENABLE Hot Folder Mode?"),
                               {QStringLiteral("Cancel"), QStringLiteral("ENABLE Hot Folder Mode"),
                                QStringLiteral("Third")}};
    QList<QWidget*> chain;
    QList<QWidget*> expected;
    bool looked = false;
    // The alert runs its own loop: it is looked at and answered from within.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (looked || !box || !box->isActiveWindow())
            return;
        looked = true;
        expected = focusorder::readingOrder(focusorder::tabStops(box));
        if (!expected.isEmpty())
            chain = focusorder::tabChain(expected.first());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Escape);
    });
    poll.start(20);
    MessageBoxAlertPresenter presenter;
    const int answer = presenter.present(request);
    poll.stop();
    ASSERT_TRUE(looked);
    EXPECT_EQ(answer, kAlertFirstButtonReturn);
    EXPECT_EQ(expected.size(), 3);
    EXPECT_EQ(chain, expected) << "Tab goes: " << focusorder::names(chain).toStdString()
                               << "\nreading order: " << focusorder::names(expected).toStdString();
}
