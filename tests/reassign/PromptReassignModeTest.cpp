// The reassign-mode prompt: the mode is stored and the parked section request
// goes back to the browser.
#include "ReassignTestSupport.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "reassign/PromptReassignModeViewController.h"
#include "reassign/ReassignSheets.h"

#include <QElapsedTimer>
#include <QPushButton>

using namespace reassigntest;

namespace {

// Tests how the reassign-mode prompt answers its buttons. Each test seeds the preferences store,
// starts a PostRecorder, presses a button or calls ibDoButton, then compares the stored mode and
// the recorded posts. The parked request lives in the same store under prefLastUserInfo, so it
// must be set before the press. Buttons are told apart only by their tag property, with 200 and
// 202 as the accepted modes.
class PromptReassignMode : public ReassignFixture {
protected:
    const QVariantMap parked{{CommandKey::command, QStringLiteral("dosomething")},
                             {CommandKey::sectionid, QStringLiteral("3")},
                             {CommandKey::title, QStringLiteral("ID[3] = 512")}};

    // Returns the first match, or null when no button carries the tag. A button without the
    // property reads as 0, so asking for tag 0 would match untagged buttons.
    QPushButton* buttonWithTag(QWidget* prompt, int tag)
    {
        for (QPushButton* b : prompt->findChildren<QPushButton*>())
            if (b->property(PromptReassignModeViewController::cTagProperty).toInt() == tag)
                return b;
        return nullptr;
    }
};

} // namespace

TEST_F(PromptReassignMode, EitherModeIsStoredAndTheParkedRequestPostedLater)
{
    registerReassignSheets();
    ViewController browser;
    browser.show();
    for (int tag : {202, 200}) {
        // The opposite mode is stored first, so the later check passes only if the click wrote the
        // tag.
        UserDefaults::standard().setInteger(cPrefRadioSet1SelectedTag, tag == 202 ? 200 : 202);
        UserDefaults::standard().setObject(PrefKey::prefLastUserInfo, parked);
        PostRecorder posts({CommandName::myCustomId});
        // A QPointer, because the prompt may be deleted once it closes; the visibility check below
        // accepts either outcome.
        QPointer<QWidget> prompt = browser.performSegueWithIdentifier(SegueId::reassignModePrompt);
        ASSERT_TRUE(qobject_cast<PromptReassignModeViewController*>(prompt.data()));
        QPushButton* button = buttonWithTag(prompt, tag);
        ASSERT_NE(button, nullptr);
        QElapsedTimer clock;
        // Started before the click, so the elapsed time covers the whole delay up to the post.
        clock.start();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(UserDefaults::standard().integerForKey(cPrefRadioSet1SelectedTag), tag);
        EXPECT_TRUE(prompt.isNull() || !prompt->isVisible());
        EXPECT_TRUE(posts.names().isEmpty()); // not yet: after the wait
        ASSERT_TRUE(testutil::waitUntil([&posts] { return !posts.names().isEmpty(); }));
        EXPECT_GE(clock.elapsed(), 95);
        ASSERT_EQ(posts.posts().size(), 1u);
        EXPECT_EQ(*posts.posts()[0].userInfo, parked);
        // The prompt leaves the parked request where it is.
        EXPECT_EQ(UserDefaults::standard().dictionaryForKey(PrefKey::prefLastUserInfo), parked);
    }
    SheetRegistry::clear();
}

TEST_F(PromptReassignMode, OtherTagsBeepAndChangeNothing)
{
    UserDefaults::standard().setInteger(cPrefRadioSet1SelectedTag, 202);
    UserDefaults::standard().setObject(PrefKey::prefLastUserInfo, parked);
    PostRecorder posts({CommandName::myCustomId});
    PromptReassignModeViewController prompt(parent.get());
    prompt.show();
    QPushButton other(QStringLiteral("x"));
    other.setProperty(PromptReassignModeViewController::cTagProperty, 201);
    QPushButton untagged(QStringLiteral("y"));
    prompt.ibDoButton(&other);
    prompt.ibDoButton(&untagged);
    prompt.ibDoButton(nullptr);
    // Waits for the third beep, then drains and demands exactly three, so that a late extra beep
    // would be caught.
    ASSERT_TRUE(testutil::waitUntil([&] { return speaker->count(QStringLiteral("beep")) >= 3; }));
    drain();
    EXPECT_EQ(speaker->count(QStringLiteral("beep")), 3);
    EXPECT_TRUE(prompt.isVisible());
    EXPECT_EQ(UserDefaults::standard().integerForKey(cPrefRadioSet1SelectedTag), 202);
    EXPECT_TRUE(posts.names().isEmpty());
}

TEST_F(PromptReassignMode, WithNothingUsableParkedOnlyTheModeIsStored)
{
    // Two unusable cases: no value at all, and a value of the wrong type.
    for (const QVariant& value : {QVariant(), QVariant(QStringLiteral("not a dictionary"))}) {
        UserDefaults::standard().setObject(PrefKey::prefLastUserInfo, value);
        PostRecorder posts({CommandName::myCustomId});
        // Owned by the parent window, which deletes the prompt in TearDown if it is still there.
        auto* prompt = new PromptReassignModeViewController(parent.get());
        prompt->show();
        QTest::mouseClick(buttonWithTag(prompt, 202), Qt::LeftButton);
        drain();
        EXPECT_EQ(UserDefaults::standard().integerForKey(cPrefRadioSet1SelectedTag), 202);
        EXPECT_TRUE(posts.names().isEmpty());
    }
}
