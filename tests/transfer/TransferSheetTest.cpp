// The transfer sheet itself: what it shows while it waits, its one button,
// and the way it closes.
#include "TransferTestSupport.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "transfer/TransferSheets.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace transfertest;

namespace {

// Adds nothing to the shared fixture, so every test here starts with fresh folders, a shown parent
// window and an empty record of posts.
class TransferSheetTest : public TransferFixture {};

TEST_F(TransferSheetTest, WaitsWithCloseButtonSpinnerAndText)
{
    auto sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
    EXPECT_EQ(sheet->ibButton1()->text(), QStringLiteral("&close")); // shown as "close", Alt+C
    EXPECT_TRUE(sheet->ibButton1()->isEnabled());
    // A Qt progress bar whose range is 0 to 0 has no known length and shows a busy animation, so a
    // maximum of 0 stands for "spinning".
    EXPECT_EQ(sheet->ibProgressIndicator()->maximum(), 0) << "the spinner animates";
    EXPECT_FALSE(sheet->ibProgressIndicatorBar()->isVisible());
    EXPECT_FALSE(sheet->fSrcPath().has_value());
    EXPECT_FALSE(sheet->fProcessing());
}

TEST_F(TransferSheetTest, RegisteredUnderTheTransferSegue)
{
    // The registry is shared by the whole process, so it is emptied before registering and again
    // at the end: the segue must find the sheet through registerTransferSheets() alone, and later
    // tests must not inherit the entry.
    SheetRegistry::clear();
    registerTransferSheets();
    ViewController browser(parent.get());
    QPointer<QWidget> shown = browser.performSegueWithIdentifier(SegueId::transferSheet);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(qobject_cast<CopyToMainFolderViewController*>(shown.data()));
    // It listens as soon as the segue returns: a request posted at once reaches it.
    auto* sheet = qobject_cast<CopyToMainFolderViewController*>(shown.data());
    postMove(source, destination);
    // The QPointer is tested before the raw pointer is used, since the raw one would dangle if the
    // sheet had deleted itself meanwhile.
    EXPECT_TRUE(testutil::waitUntil([&] { return shown && sheet->summaryAlert(); }));
    SheetRegistry::clear();
}

TEST_F(TransferSheetTest, CloseAsksForRefreshAndClosesThenRequestsReachNobody)
{
    auto sheet = openSheet();
    sheet->ibButton1()->click();
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    // Comparing the whole list rather than a count also rules out a deselect post and a second
    // refresh.
    EXPECT_EQ(posts.names(), QStringList{CommandName::myRefreshId});

    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    postMove(source, destination);
    // A sheet would take the request on the main queue and move on the
    // transfer queue.
    ASSERT_TRUE(testutil::drainMain());
    TransferQueue::shared()->sync([] {});
    EXPECT_TRUE(QFileInfo::exists(QDir(source).filePath(QStringLiteral("A1_IMG_0001.JPG"))));
}

// The title decides what a click does: "abort process" in either casing raises the abort flag and
// leaves the sheet open, while any other title tried here, even plain "Abort", closes it and posts
// one refresh.
TEST_F(TransferSheetTest, ButtonActsByItsTitle)
{
    struct Case {
        QString title;
        bool aborts;
    };
    for (const Case& c : {Case{QStringLiteral("Abort Process"), true}, Case{QStringLiteral("ABORT process"), true},
                          Case{QStringLiteral("close"), false}, Case{QStringLiteral("Abort"), false}}) {
        SCOPED_TRACE(c.title.toStdString());
        // The record outlives the loop's rounds; without this the refresh of the "close" case
        // would make the count 2 in the "Abort" case.
        posts.clear();
        auto sheet = openSheet();
        sheet->ibButton1()->setText(c.title);
        sheet->ibButton1()->click();
        if (c.aborts) {
            EXPECT_TRUE(testutil::waitUntil([&] { return sheet->fAbortProcess(); }));
            sheet->ibButton1()->click(); // twice: the flag stays, nothing else happens
            // Gives a late close or post the chance to arrive before the checks that nothing
            // happened.
            ASSERT_TRUE(testutil::drainMain());
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->fAbortProcess());
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_TRUE(posts.names().isEmpty());
            // Aborting leaves the sheet open, so this case closes it before the next one opens its
            // own.
            sheet->close();
        } else {
            // The QPointer turns null when the sheet is deleted, so this waits for more than its
            // being hidden.
            EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
            EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
        }
    }
}

// With a null sender the title is not consulted: "Abort Process", which would abort on a click,
// closes the sheet here.
TEST_F(TransferSheetTest, WithoutSenderTheButtonAlwaysCloses)
{
    auto sheet = openSheet();
    sheet->ibButton1()->setText(QStringLiteral("Abort Process"));
    sheet->doButton1(nullptr);
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
}

TEST_F(TransferSheetTest, SecondDismissalDoesNothing)
{
    auto sheet = openSheet();
    sheet->dismissViewController(sheet.data());
    // Relies on the first dismissal leaving the object alive until control returns to the event
    // loop; the second call still goes through it.
    sheet->dismissViewController(sheet.data());
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    ASSERT_TRUE(testutil::drainMain());
    // Dismissal by itself posts no refresh; that post belongs to the button's path.
    EXPECT_TRUE(posts.names().isEmpty());
}

TEST_F(TransferSheetTest, TextsWithoutValueChangeNothing)
{
    auto sheet = openSheet();
    sheet->setButton1Title(std::nullopt);
    sheet->setProgressString(std::nullopt);
    // Lets a queued change land first, so that unchanged texts are not just texts not changed yet.
    ASSERT_TRUE(testutil::drainMain());
    EXPECT_EQ(sheet->ibButton1()->text(), QStringLiteral("&close")); // shown as "close", Alt+C
    EXPECT_EQ(sheet->fProgressString(), CopyToMainFolderViewController::cWaitingString);
    // The counter-check: a real value does pass through the same setter, so the unchanged text
    // above was due to the missing value.
    sheet->setProgressString(QStringLiteral("next"));
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet->fProgressString() == QStringLiteral("next"); }));
}

// A transfer sheet that opens while another sheet of the window has the
// operator (the reassign sheet, where codes are typed) neither takes the
// keyboard nor blocks that sheet.
TEST_F(TransferSheetTest, OpeningBesideAnotherSheetLeavesItsTypingAlone)
{
    auto* other = new QDialog(parent.get());
    other->setWindowModality(Qt::WindowModal);
    auto* field = new QLineEdit(other);
    other->show();
    // The field can take the focus once its dialog is the active window, hence the activation of
    // parent and dialog before setFocus().
    parent->activateWindow();
    other->activateWindow();
    field->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
    ASSERT_EQ(QApplication::activeModalWidget(), other);

    for (int i = 0; i < 3; ++i) {
        auto sheet = openSheet();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), other) << "the other sheet stays the one in charge";
        EXPECT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); })) << "typing goes on in the other sheet";
        // The keys are sent straight to the field, so it is the focus check above that covers the
        // real keyboard. Three rounds of one "7" give the "777" checked below.
        QTest::keyClicks(field, QStringLiteral("7"));
        sheet->ibButton1()->click();
        EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    }
    EXPECT_EQ(field->text(), QStringLiteral("777"));
    delete other;

    // Alone over the window, it is window-modal as before.
    auto alone = openSheet();
    EXPECT_EQ(alone->windowModality(), Qt::WindowModal);
}

TEST_F(TransferSheetTest, EscapeActsAsTheButton)
{
    auto sheet = openSheet();
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    // The refresh shows that Escape takes the button's path, as a bare dismissal posts nothing.
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
}

} // namespace
