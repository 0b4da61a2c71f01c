// The reassign sheet and the reassign-mode prompt from the keyboard: Tab
// passes through their controls in reading order, and every button is
// reached by Tab or by a key of its own, while a scanner's Return in the code
// field still only steps on.
#include "ReassignTestSupport.h"

#include "reassign/PromptReassignModeViewController.h"

#include "AltLetters.h"

#include "FocusOrder.h"

#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <map>

using namespace reassigntest;

namespace {

class ReassignKeyboard : public ReassignFixture {
protected:
    void SetUp() override
    {
        ReassignFixture::SetUp();
        // Typed codes: the set-as-unknown button shows.
        UserDefaults::standard().setInteger(cPrefRadioSet1SelectedTag, 200);
        for (int i = 1; i <= 3; ++i)
            photos << writePhoto(folder.path(), QStringLiteral("DSC_000%1.JPG").arg(i));
    }

    // The sheet shown, active, on its first photo.
    ReassignViewController* openSheet()
    {
        open(photos);
        drain();
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
        EXPECT_TRUE(testutil::waitUntil([this] { return field()->hasFocus(); }));
        return sheet;
    }

    QPushButton* button(const char* name) const
    {
        auto* found = sheet->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QStringList photos;
};

} // namespace

TEST_F(ReassignKeyboard, TabFollowsTheReadingOrderAndReachesEveryButton)
{
    struct Row {
        const char* window;
        std::function<QWidget*()> show;
    };
    QPointer<PromptReassignModeViewController> prompt;
    const Row rows[] = {
        {"reassign sheet", [this] { return static_cast<QWidget*>(openSheet()); }},
        {"reassign-mode prompt",
         [this, &prompt] {
             prompt = new PromptReassignModeViewController(parent.get());
             prompt->show();
             EXPECT_TRUE(QTest::qWaitForWindowActive(prompt));
             return static_cast<QWidget*>(prompt.data());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        QWidget* window = row.show();
        ASSERT_NE(window, nullptr);
        const QList<QWidget*> expected = focusorder::readingOrder(focusorder::tabStops(window));
        ASSERT_FALSE(expected.isEmpty());
        const QList<QWidget*> chain = focusorder::tabChain(expected.first());
        EXPECT_EQ(chain, expected) << "Tab goes: " << focusorder::names(chain).toStdString()
                                   << "\nreading order: " << focusorder::names(expected).toStdString();
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (b->isVisibleTo(window)) {
                EXPECT_TRUE(chain.contains(b) || !b->shortcut().isEmpty())
                    << focusorder::names({b}).toStdString() << " is out of the keyboard's reach";
            }
        }
        if (window == prompt.data()) {
            const testutil::AltLetters letters = testutil::altLetters(window);
            EXPECT_EQ(letters.withoutLetter, QStringList());
            EXPECT_EQ(letters.lettersTwice(), QStringList());
        }
        delete window;
        drain();
    }
}

// The buttons that never take the focus answer keys of their own, on the
// field where the operator types; Return in the field presses none of them.
TEST_F(ReassignKeyboard, ButtonsAnswerTheirKeysAndReturnPressesNone)
{
    const char* const names[] = {"beginningButton", "leftButton",  "rightButton", "endButton",
                                 "clearButton",     "cancelButton", "reassignButton", "setAsUnknownButton"};
    struct Case {
        QKeyCombination key;
        const char* pressed; // nullptr: no button
    };
    const Case cases[] = {
        {Qt::ALT | Qt::Key_Home, "beginningButton"}, {Qt::ALT | Qt::Key_Left, "leftButton"},
        {Qt::ALT | Qt::Key_Right, "rightButton"},    {Qt::ALT | Qt::Key_End, "endButton"},
        {Qt::ALT | Qt::Key_L, "clearButton"},        {Qt::ALT | Qt::Key_C, "cancelButton"},
        {Qt::ALT | Qt::Key_R, "reassignButton"},     {Qt::ALT | Qt::Key_U, "setAsUnknownButton"},
        {QKeyCombination(Qt::Key_Return), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        openSheet();
        std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
        for (const char* name : names)
            spies[name] = std::make_unique<QSignalSpy>(button(name), &QAbstractButton::clicked);
        QTest::keyClick(field(), c.key.key(), c.key.keyboardModifiers());
        // A key presses its button as an animated click, a moment later.
        if (c.pressed) {
            EXPECT_TRUE(testutil::waitUntil([&] { return spies[c.pressed]->count() > 0; }));
        } else {
            // Past the moment an animated click would have come.
            ASSERT_TRUE(testutil::waitPastQtTimers(500));
        }
        for (const char* name : names)
            EXPECT_EQ(spies[name]->count(), c.pressed && std::string(name) == c.pressed ? 1 : 0) << name;
        drain();
        delete sheet.data();
        drain();
    }
}
