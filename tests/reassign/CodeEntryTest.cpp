// Code entry and stepping, driven with key events on the code field.
#include "ReassignTestSupport.h"

#include <QPushButton>

using namespace reassigntest;

namespace {

// Drives a reassign sheet through its code field and step actions, and checks what each step
// leaves behind: the index, the photo shown, the current code, the codes recorded per photo and
// the sounds heard. Most cases open five photos, enter codes or step, and then look at the sheet.
// Steps end later than the key press that starts them, so a case waits for stepFinished or goes
// through the fixture's helpers before it checks. The speaker and the user defaults are shared by
// all steps of a case: sounds pile up until cleared, and an order preference has to be set before
// the sheet opens.
class CodeEntry : public ReassignFixture {
protected:
    // Five photos named p0.JPG .. p4.JPG, opened in a sheet.
    QStringList openFive()
    {
        QStringList photos;
        for (int i = 0; i < 5; ++i)
            photos << writePhoto(folder.path(), QStringLiteral("p%1.JPG").arg(i), {}, std::uint32_t(i + 1));
        // The list order is the sheet's order: photos[i] is the photo shown at curindex() i, which
        // the cases below rely on.
        open(photos);
        return photos;
    }
};

} // namespace

TEST(CodeEntryCleaning, FirstLineOfTheTrimmedText)
{
    // The ends are trimmed first, then the text is cut at the first CR or LF. The order shows in
    // "512 \r\n999": its ends hold nothing to trim, so the cut leaves "512 " with the space.
    // Cutting first would give "512". Leading line breaks go with the trim, so text made only of
    // them comes out empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  12345\r\n", "12345"},
        {"512 \r\n999", "512 "},
        {"512\r999", "512"},
        {"512\n\n\n999", "512"},
        {"\r\n\r\n", ""},
        {"", ""},
        {"a%d%s%@", "a%d%s%@"},
        {"\t 77 \t", "77"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReassignViewController::cleanedEntry(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST_F(CodeEntry, AScanEndingInCrLfStoresTheCodeAloneAndStepsOnce)
{
    const QStringList photos = openFive();
    // A keyboard-wedge scanner types the digits and ends with CR and LF: two
    // Return presses in a row. The second one finds the step running.
    field()->clear();
    QTest::keyClicks(field(), QStringLiteral("12345"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTest::keyClick(field(), Qt::Key_Enter);
    // Counting can start after the key presses because the step ends only once waitUntil lets
    // events run; its signal is not missed.
    int steps = 0;
    QObject::connect(sheet, &ReassignViewController::stepFinished, [&steps] { ++steps; });
    ASSERT_TRUE(testutil::waitUntil([&steps] { return steps > 0; }));
    // A second step set off by the Enter would end after the first, so the count is compared only
    // after draining.
    drain();
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(sheet->curindex(), 1);
    EXPECT_EQ(shown(), photos[1]);
    // The second photo has no code of its own, so the code just entered stays current, while it is
    // recorded for the photo just left.
    EXPECT_EQ(currentCode(), QStringLiteral("12345"));
    EXPECT_EQ(recorded(photos[0]), QStringLiteral("12345"));
    EXPECT_EQ(speaker->heard(), QStringList{QStringLiteral("Glass")});
    EXPECT_TRUE(sheet->codeFieldHasAction());
    EXPECT_TRUE(field()->isVisible());

    // Text pasted with its line ends (spaces in front, CR LF behind).
    field()->setText(QStringLiteral("  67890\r\n"));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&steps] { return steps > 1; }));
    EXPECT_EQ(recorded(photos[1]), QStringLiteral("67890"));
    // The index is stored as text; two steps on from 0 give "2".
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefCurIndexString), QStringLiteral("2"));
}

TEST_F(CodeEntry, ATwoLineScanKeepsTheFirstLineAndItsTrailingSpace)
{
    const QStringList photos = openFive();
    field()->setText(QStringLiteral("512 \r\n999"));
    int steps = 0;
    QObject::connect(sheet, &ReassignViewController::stepFinished, [&steps] { ++steps; });
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&steps] { return steps > 0; }));
    // The two codes differ here: the current code keeps the space before the line break, the one
    // recorded for the photo comes without it.
    EXPECT_EQ(currentCode(), QStringLiteral("512 "));
    EXPECT_EQ(recorded(photos[0]), QStringLiteral("512"));
}

TEST_F(CodeEntry, MinimumLengthCheck)
{
    const QStringList photos = openFive();
    UserDefaults& d = UserDefaults::standard();
    d.setBool(PrefKey::prefCheckReassignedBarcodeLength, true);
    d.setInteger(PrefKey::prefReassignedBarcodeRequiredLength, 8);

    struct Case {
        QString entry;
        bool moves;
    };
    // The minimum is inclusive: with 8 required, 8 characters pass and 7 do not. An empty entry
    // moves on too, although it is shorter. All cases share one sheet, so the expected index runs
    // 0, 1, 2, 3, 3 and stays short of the last photo, where a Return would add a beep.
    const Case cases[] = {
        {QStringLiteral("1234"), false},
        {QStringLiteral("123456789"), true},
        {QString(), true},
        {QStringLiteral("12345678"), true},
        {QStringLiteral("1234567"), false},
    };
    int expectedIndex = 0;
    for (const Case& c : cases) {
        speaker->clear();
        // An accepted entry becomes the current code, so a refusal has to be compared with the
        // code left by the entry before it.
        const QString before = currentCode();
        enter(c.entry);
        drain();
        if (c.moves)
            ++expectedIndex;
        EXPECT_EQ(sheet->curindex(), expectedIndex) << c.entry.toStdString();
        if (c.moves) {
            EXPECT_EQ(speaker->heard(), QStringList{QStringLiteral("Glass")}) << c.entry.toStdString();
        } else {
            // Refused: three beeps 200 ms apart, then the confirmation; the
            // field is emptied and the current code stays.
            EXPECT_EQ(speaker->heard(), (QStringList{"beep", "beep", "beep", "Glass"})) << c.entry.toStdString();
            const auto events = speaker->events();
            // Fewer than four events must end the case here, as the lines below index up to the
            // fourth.
            ASSERT_EQ(events.size(), 4u);
            EXPECT_GE(events[1].atMs - events[0].atMs, 190);
            EXPECT_GE(events[3].atMs - events[2].atMs, 190);
            EXPECT_EQ(field()->text(), QString());
            EXPECT_EQ(currentCode(), before);
        }
    }

    // With no minimum (0 or below) nothing is refused.
    for (qint64 n : {0, -3}) {
        d.setInteger(PrefKey::prefReassignedBarcodeRequiredLength, n);
        const int at = sheet->curindex();
        enter(QStringLiteral("1"));
        // The loop starts at index 3: the first entry moves to 4, the second is accepted on the
        // last photo and stays there, hence the cap.
        EXPECT_EQ(sheet->curindex(), std::min(at + 1, 4)) << n;
    }
}

TEST_F(CodeEntry, CodesThatCannotBePartOfAFileNameAreRefused)
{
    const QStringList photos = openFive();
    // Each refusal leaves the index at 0, so all three are tried on the same photo, and the
    // current code stays empty as none was accepted before.
    for (const QString& bad : {QStringLiteral("12/34"), QStringLiteral(".."), QStringLiteral(".hidden")}) {
        speaker->clear();
        enter(bad);
        drain();
        EXPECT_EQ(sheet->curindex(), 0) << bad.toStdString();
        EXPECT_EQ(speaker->count(QStringLiteral("beep")), 3) << bad.toStdString();
        EXPECT_EQ(currentCode(), QString());
    }
    // Percent signs are nothing special.
    enter(QStringLiteral("a%d%@"));
    EXPECT_EQ(recorded(photos[0]), QStringLiteral("a%d%@"));
}

// One beep marks an end of the list, three beeps a refused code.
TEST_F(CodeEntry, BothEndsBeepOnceAndKeepThePhoto)
{
    const QStringList photos = openFive();
    // Left on the first photo.
    step(&ReassignViewController::doLeftButtonAction);
    drain();
    EXPECT_EQ(sheet->curindex(), 0);
    EXPECT_EQ(speaker->heard(), (QStringList{"beep", "Glass"}));

    // End and Beginning never beep.
    speaker->clear();
    enter(QStringLiteral("77"));
    step(&ReassignViewController::doEndButtonAction);
    drain();
    EXPECT_EQ(sheet->curindex(), 4);
    EXPECT_EQ(shown(), photos[4]);
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefCurIndexString), QStringLiteral("4"));
    step(&ReassignViewController::doBeginningButtonAction);
    drain();
    EXPECT_EQ(sheet->curindex(), 0);
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefCurIndexString), QStringLiteral("0"));
    EXPECT_EQ(speaker->count(QStringLiteral("beep")), 0);

    // Return on the last photo records the code for it and shows it again.
    step(&ReassignViewController::doEndButtonAction);
    // Drops the sounds of the steps above, so that the exact list below holds those of the Return
    // alone.
    speaker->clear();
    enter(QStringLiteral(" 99 "));
    drain();
    EXPECT_EQ(sheet->curindex(), 4);
    EXPECT_EQ(recorded(photos[4]), QStringLiteral("99"));
    EXPECT_EQ(currentCode(), QStringLiteral("99"));
    EXPECT_EQ(speaker->heard(), (QStringList{"beep", "Glass"}));
}

TEST_F(CodeEntry, ASinglePhotoStaysAtZero)
{
    const QString only = writePhoto(folder.path(), QStringLiteral("only.JPG"));
    open({only});
    enter(QStringLiteral("5"));
    step(&ReassignViewController::doLeftButtonAction);
    step(&ReassignViewController::doEndButtonAction);
    drain();
    EXPECT_EQ(sheet->curindex(), 0);
    // The Return and the Left step each run into an end and beep once; the End step adds none.
    EXPECT_EQ(speaker->count(QStringLiteral("beep")), 2);
    EXPECT_EQ(recorded(only), QStringLiteral("5"));
}

TEST_F(CodeEntry, CodesFollowThePhotosTheyWereGiven)
{
    const QStringList photos = openFive();
    enter(QStringLiteral("111"));
    EXPECT_EQ(shown(), photos[1]);
    // A photo without a code of its own keeps the code in the field.
    EXPECT_EQ(field()->text(), QStringLiteral("111"));
    enter(QStringLiteral("222"));
    step(&ReassignViewController::doLeftButtonAction);
    EXPECT_EQ(shown(), photos[1]);
    EXPECT_EQ(field()->text(), QStringLiteral("222"));
    step(&ReassignViewController::doLeftButtonAction);
    EXPECT_EQ(shown(), photos[0]);
    EXPECT_EQ(field()->text(), QStringLiteral("111"));
    // Nothing was typed for the third photo: the 222 carried into its field was recorded for it as
    // well.
    EXPECT_EQ(recorded(photos[2]), QStringLiteral("222"));
}

TEST_F(CodeEntry, TheNextScanReplacesTheCodeShown)
{
    const QStringList photos = openFive();
    enter(QStringLiteral("111"));
    // No clearing in between: the field comes back with its text selected.
    int steps = 0;
    QObject::connect(sheet, &ReassignViewController::stepFinished, [&steps] { ++steps; });
    // Typing replaces the selected text; without the selection the field would hold 111222.
    QTest::keyClicks(field(), QStringLiteral("222"));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&steps] { return steps > 0; }));
    EXPECT_EQ(recorded(photos[1]), QStringLiteral("222"));
}

TEST_F(CodeEntry, ReverseOrderWalksFromTheEnd)
{
    // Set before the sheet opens, as the order decides the index it starts at: 4 instead of 0.
    UserDefaults::standard().setBool(cPrefReverseAssignBarcode, true);
    const QStringList photos = openFive();
    EXPECT_EQ(sheet->curindex(), 4);
    enter(QStringLiteral("40"));
    EXPECT_EQ(sheet->curindex(), 3);
    EXPECT_EQ(recorded(photos[4]), QStringLiteral("40"));
    // End and Beginning swap places with the order: End goes to index 0, Beginning to 4. Left then
    // tries to go past 4, so it beeps and stays.
    step(&ReassignViewController::doEndButtonAction);
    EXPECT_EQ(sheet->curindex(), 0);
    step(&ReassignViewController::doBeginningButtonAction);
    EXPECT_EQ(sheet->curindex(), 4);
    step(&ReassignViewController::doLeftButtonAction); // left runs right
    drain();
    EXPECT_EQ(sheet->curindex(), 4);
    EXPECT_EQ(speaker->count(QStringLiteral("beep")), 1);
}

TEST_F(CodeEntry, TestButtonTakesReturnAwayAndClearGivesItBack)
{
    const QStringList photos = openFive();
    field()->setText(QStringLiteral("123"));
    UserDefaults::standard().setString(PrefKey::prefReassignedBarcodeString, QStringLiteral("123"));
    sheet->clearPendingFieldAction();
    // The action may leave the field only after the call returns; a Return pressed before that
    // could still make a step.
    EXPECT_TRUE(testutil::waitUntil([this] { return !sheet->codeFieldHasAction(); }));
    QTest::keyClick(field(), Qt::Key_Return);
    drain();
    EXPECT_EQ(sheet->curindex(), 0);

    sheet->doClearButton();
    EXPECT_TRUE(testutil::waitUntil([this] { return sheet->codeFieldHasAction(); }));
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(currentCode(), QString());
    enter(QStringLiteral("8"));
    EXPECT_EQ(sheet->curindex(), 1);
}

TEST_F(CodeEntry, WithoutAnySoundTheStepStillEnds)
{
    // With no sound to play, the end of a step must not depend on one finishing.
    speaker->available.clear();
    const QStringList photos = openFive();
    enter(QStringLiteral("1"));
    EXPECT_EQ(sheet->curindex(), 1);
    EXPECT_TRUE(speaker->heard().isEmpty());
    // Only "Purr" there: it stands in for "Glass".
    speaker->available = {QStringLiteral("Purr")};
    enter(QStringLiteral("2"));
    drain();
    EXPECT_EQ(speaker->heard(), QStringList{QStringLiteral("Purr")});
}

TEST_F(CodeEntry, StepButtonsNeverTakeTheKeyboard)
{
    openFive();
    // A button that accepted focus could take it from the code field, and the Return ending a scan
    // would go to the button.
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->objectName().toStdString();
    // While a step runs the field is away; a Return then reaches the sheet
    // and presses no button.
    PostRecorder posts({CommandName::deselect, CommandName::myRefreshId});
    // Passing false keeps enter from waiting for the step to end, so the Return below arrives
    // while it still runs.
    enter(QStringLiteral("3"), false);
    QTest::keyClick(sheet, Qt::Key_Return);
    drain();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(posts.names().isEmpty());
}
