// The reassign sheet: opening through the segue, the opening request, the
// display order, the prompts and titles, the saved size and Cancel.
#include "ReassignTestSupport.h"

#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/PhotosInUse.h"
#include "reassign/ReassignImageView.h"
#include "reassign/ReassignSheets.h"

#include <QLabel>
#include <QPushButton>

using namespace reassigntest;

namespace {

// Tests the reassign sheet from opening to closing. Most tests set preferences, open a sheet
// through the fixture, which posts the opening request, and then read the result from the sheet's
// members, its labels and the preferences store. The order matters: preferences go in before the
// sheet is built, and the request is posted only once the sheet exists to receive it. Shown photo,
// prompt and window frame all pass through the shared store, so a value left by one sheet is
// visible to the next.
class ReassignSheet : public ReassignFixture {};

// A missing label gives a text that no expectation uses, so the comparison fails with a readable
// message instead of crashing on null.
QString labelText(QWidget* sheet, const char* name)
{
    auto* label = sheet->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

} // namespace

TEST_F(ReassignSheet, OpensThroughTheSegueAndShowsTheFirstPhotoLargeAndSharp)
{
    registerReassignSheets();
    UserDefaults::standard().setInteger(PrefKey::prefReassignedBarcodeRequiredLength, 8);
    UserDefaults::standard().setBool(PrefKey::prefCheckReassignedBarcodeLength, true);
    // A path left by an earlier sheet; the empty value expected after opening proves that it was
    // cleared.
    UserDefaults::standard().setString(PrefKey::prefReassignImageViewPath, QStringLiteral("/earlier/sheet.JPG"));
    testphotos::PhotoRecipe big;
    big.width = 2400;
    big.height = 1600;
    const QString b = folder.filePath(QStringLiteral("DSC_0002.JPG"));
    ASSERT_TRUE(testphotos::writePhoto(b, big));
    const QString a = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"));

    ViewController browser;
    browser.resize(1200, 900);
    browser.show();
    QWidget* made = browser.performSegueWithIdentifier(SegueId::reassignSheet);
    sheet = qobject_cast<ReassignViewController*>(made);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // About to appear: no photo of an earlier sheet.
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(currentCode(), QString());
    EXPECT_EQ(labelText(sheet, "promptLabel2"), QStringLiteral("( Barcode must be 8 digits. )"));

    // The request lists b before a on purpose. The sheet must keep that order in urlstochange,
    // sort its own copy to a, b and start at a.
    NotificationCenter::defaultCenter().post(
        CommandName::myReassignId, QVariantMap{{CommandKey::command, QStringLiteral("dosomething")},
                                               {CommandKey::urlstochange, QStringList{b, a}},
                                               {CommandKey::fulSortedlUrlList, QStringList{a, b}}});
    EXPECT_EQ(shown(), a);
    EXPECT_EQ(sheet->curindex(), 0);
    EXPECT_EQ(sheet->urlstochange, (QStringList{b, a}));
    EXPECT_EQ(sheet->sortedurlstochange, (QStringList{a, b}));
    EXPECT_EQ(sheet->fullUrlList, (QStringList{a, b}));
    EXPECT_EQ(labelText(sheet, "indexLabel"), QStringLiteral("Photo 1 of 2"));
    ReassignImageView* view = sheet->ibNSImageView;
    // The picture arrives some time after the path is set, so the test polls for it.
    ASSERT_TRUE(testutil::waitUntil([view] { return view->hasImage(); }));

    // The big photo is decoded at the size it is shown, not from a thumbnail.
    sheet->doRightButton();
    EXPECT_EQ(shown(), b);
    // Both conditions are needed: the view could still hold the first photo's picture while the
    // new one is being decoded.
    ASSERT_TRUE(testutil::waitUntil([view, b] { return view->imagePath() == b && view->hasImage(); }));
    // The longer side must reach the view's longer side, capped at 640. A view 500 wide and 400
    // high asks for at least 500 pixels, one 900 wide for at least 640.
    EXPECT_GE(std::max(view->imageSize().width(), view->imageSize().height()),
              std::min(640, std::max(view->width(), view->height())));
    EXPECT_LE(view->imageSize().width(), 2400);
    sheet->doCancel();
    SheetRegistry::clear();
}

// Plain character order, not natural or case-blind order: '1' sorts before '9', so IMG_10 precedes
// IMG_9, and capital B precedes small a.
TEST_F(ReassignSheet, DisplayOrderIsTheOrderOfTheFileUrlText)
{
    struct Case {
        QStringList in;
        QStringList out;
    };
    const Case cases[] = {
        {{"/p/c.JPG", "/p/a.JPG", "/p/b.JPG"}, {"/p/a.JPG", "/p/b.JPG", "/p/c.JPG"}},
        {{"/p/IMG_9.JPG", "/p/IMG_10.JPG"}, {"/p/IMG_10.JPG", "/p/IMG_9.JPG"}},
        {{"/p/a.JPG", "/p/B.JPG"}, {"/p/B.JPG", "/p/a.JPG"}},
        // A space is written %20 and so comes before every letter and digit.
        {{"/p/x0.JPG", "/p/xa.JPG", "/p/x y.JPG"}, {"/p/x y.JPG", "/p/x0.JPG", "/p/xa.JPG"}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReassignViewController::displayOrder(c.in), c.out) << c.in.join(QLatin1Char(' ')).toStdString();
}

// Reverse starts at count minus one of the sorted list: c, a, b is sorted to a, b, c, and index 2
// is c. With one photo that gives 0, the same as forward.
TEST_F(ReassignSheet, ReverseStartsAtTheLastPhotoAndASinglePhotoAtZero)
{
    const QString a = writePhoto(folder.path(), QStringLiteral("a.JPG"));
    const QString b = writePhoto(folder.path(), QStringLiteral("b.JPG"));
    const QString c = writePhoto(folder.path(), QStringLiteral("c.JPG"));
    UserDefaults::standard().setBool(cPrefReverseAssignBarcode, true);
    open({c, a, b});
    EXPECT_EQ(sheet->curindex(), 2);
    EXPECT_EQ(shown(), c);
    // The next open() overwrites the fixture's sheet pointer, so the old sheet is deleted while it
    // can still be reached.
    delete sheet.data();

    for (bool reverse : {false, true}) {
        UserDefaults::standard().setBool(cPrefReverseAssignBarcode, reverse);
        open({b});
        EXPECT_EQ(sheet->curindex(), 0);
        EXPECT_EQ(shown(), b);
        delete sheet.data();
    }
}

TEST_F(ReassignSheet, PromptFollowsTheReassignMode)
{
    UserDefaults& d = UserDefaults::standard();
    const QString a = writePhoto(folder.path(), QStringLiteral("a.JPG"));
    // Prompts are looked up by the mode's number as text, with "unknown" as the fallback. Mode 202
    // finds its own entry, while 200 has none and gets "any mode".
    d.setObject(PrefKey::prefReassignPromptDict,
                QVariantMap{{QStringLiteral("unknown"), QStringLiteral("any mode")},
                            {QStringLiteral("202"), QStringLiteral("from cards")}});
    struct Case {
        qint64 mode;
        QString prompt;
        bool unknownButtonShown;
    };
    const Case cases[] = {
        {202, QStringLiteral("from cards"), false},
        {200, QStringLiteral("any mode"), true},
        {201, QStringLiteral("any mode"), true}, // rewritten as 200
    };
    for (const Case& c : cases) {
        d.setInteger(cPrefRadioSet1SelectedTag, c.mode);
        open({a});
        EXPECT_EQ(d.stringForKey(cPrefReassignPromptString), c.prompt) << c.mode;
        EXPECT_EQ(labelText(sheet, "promptLabel"), c.prompt);
        EXPECT_EQ(sheet->ibAssignUnknownNSButon->isVisible(), c.unknownButtonShown) << c.mode;
        delete sheet.data();
    }

    // Without a prompt dictionary the prompt of the previous sheet stays.
    d.setString(cPrefReassignPromptString, QStringLiteral("left over"));
    // The stored value has the wrong type, which must count the same as having no dictionary.
    d.setObject(PrefKey::prefReassignPromptDict, QStringLiteral("not a dictionary"));
    open({a});
    EXPECT_EQ(d.stringForKey(cPrefReassignPromptString), QStringLiteral("left over"));
}

// All three conditions must hold. Each row after the first switches off just one of them, so a
// condition that was ignored would show up by itself.
TEST_F(ReassignSheet, AutoDecodeStatusNeedsModeVisionAndTheMethod)
{
    UserDefaults& d = UserDefaults::standard();
    struct Case {
        qint64 mode;
        bool vision;
        bool method;
        bool shown;
    };
    const Case cases[] = {
        {202, true, true, true},
        {202, false, true, false},
        {202, true, false, false},
        {200, true, true, false},
    };
    for (const Case& c : cases) {
        d.setInteger(cPrefRadioSet1SelectedTag, c.mode);
        d.setBool(PrefKey::prefCanSupportVisionFramework, c.vision);
        d.setBool(PrefKey::prefUseAutoDecodeQRMethod, c.method);
        ReassignViewController s(parent.get());
        EXPECT_EQ(s.fShowAutoDecodeQRStatus(), c.shown) << c.mode << c.vision << c.method;
    }
}

TEST_F(ReassignSheet, SetAsUnknownTitleCountsThePhotos)
{
    UserDefaults& d = UserDefaults::standard();
    QStringList photos;
    for (int i = 0; i < 5; ++i)
        photos << writePhoto(folder.path(), QStringLiteral("DSC_000%1.JPG").arg(i));
    // The placeholder appears twice to check that both are replaced: five photos give "5 of 5 as
    // UNKNOWN".
    d.setString(cPrefDoReassignAllTheseToUnknownStringFormat, QStringLiteral("[val1] of [val1] as UNKNOWN"));
    open(photos);
    EXPECT_EQ(sheet->ibAssignUnknownNSButon->text(), QStringLiteral("5 of 5 as UNKNOWN"));
    delete sheet.data();

    d.setObject(cPrefDoReassignAllTheseToUnknownStringFormat, QVariantList{1, 2}); // no text stored
    open(photos);
    EXPECT_EQ(sheet->ibAssignUnknownNSButon->text(), QStringLiteral("ReAssign These Photos As \"UNKNOWN\""));
    // The length counts the two quotation marks that are part of the title.
    EXPECT_EQ(sheet->ibAssignUnknownNSButon->text().size(), 34);
}

TEST_F(ReassignSheet, RequestsTheBrowserNeverSendsDoNotBreakTheSheet)
{
    const QString a = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"));
    // Built by hand because open() would at once post a well-formed request.
    sheet = new ReassignViewController(parent.get());
    sheet->show();
    NotificationCenter::defaultCenter().post(CommandName::myReassignId); // no dictionary
    NotificationCenter::defaultCenter().post(CommandName::myReassignId,
                                             QVariantMap{{CommandKey::urlstochange, 42}});
    EXPECT_TRUE(sheet->urlstochange.isEmpty());
    EXPECT_EQ(sheet->sortedurlstochange, QStringList());
    // Return with no photos must still finish a step: enter() waits for stepFinished and fails if
    // it never comes.
    enter(QStringLiteral("512"));
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(QFileInfo::exists(a), true);

    // A second request replaces the first.
    NotificationCenter::defaultCenter().post(CommandName::myReassignId,
                                             QVariantMap{{CommandKey::urlstochange, QStringList{a}}});
    EXPECT_EQ(shown(), a);
    // The second request carries no full list, so the member stays without a value, which differs
    // from holding an empty list.
    EXPECT_FALSE(sheet->fullUrlList.has_value());
}

TEST_F(ReassignSheet, FrameTextReadsBackAndRefusesNonsense)
{
    const QRect r(0, 0, 812, 633);
    EXPECT_EQ(ReassignViewController::frameText(r), QStringLiteral("{{0, 0}, {812, 633}}"));
    EXPECT_EQ(ReassignViewController::rectFromFrameText(ReassignViewController::frameText(r)), r);
    // Fractions are rounded to the nearest whole number: 1.5 becomes 2, 700.4 becomes 700 and
    // 500.6 becomes 501.
    EXPECT_EQ(ReassignViewController::rectFromFrameText(QStringLiteral("{{1.5, 2}, {700.4, 500.6}}")),
              QRect(2, 2, 700, 501));
    // Covers empty text, a zero or negative size, text that is no frame, not-a-number, a width too
    // large for an int, and a missing closing brace.
    for (const char* bad : {"", "{{0, 0}, {0, 500}}", "{{0,0},{-3,4}}", "garbage", "{{0, 0}, {nan, 4}}",
                            "{{0, 0}, {1e300, 4}}", "{{0, 0}, {800, 600}"})
        EXPECT_FALSE(ReassignViewController::rectFromFrameText(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST_F(ReassignSheet, SizeIsSavedAtTheEndOfAResizeAndByCancelAndRestored)
{
    UserDefaults& d = UserDefaults::standard();
    const QString a = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"));
    // Recording starts before the sheet opens, so the final check covers its whole life.
    PostRecorder posts({CommandName::deselect, CommandName::myRefreshId, CommandName::applyCardCodesAfterRename});
    open({a});
    sheet->resize(700, 560);
    // The save follows the resize with a delay, so the test polls for the stored text.
    ASSERT_TRUE(testutil::waitUntil(
        [&d] { return d.stringForKey(PrefKey::prefReassignWindowFrame) == QStringLiteral("{{0, 0}, {700, 560}}"); }));
    // Delegate calls about no window, a non-window or another window save nothing.
    d.removeObjectForKey(PrefKey::prefReassignWindowFrame);
    QObject notAWindow;
    sheet->windowDidEndLiveResize(nullptr);
    sheet->windowDidEndLiveResize(&notAWindow);
    // The parent is a real window but not this sheet, so its size must not be stored as the
    // sheet's.
    sheet->windowDidEndLiveResize(parent.get());
    drain();
    EXPECT_FALSE(d.stringForKey(PrefKey::prefReassignWindowFrame).has_value());

    sheet->resize(760, 600);
    sheet->doCancel();
    // Checked without waiting: Cancel itself must store the new size, since the sheet closes
    // before a delayed save could be relied on.
    EXPECT_EQ(d.stringForKey(PrefKey::prefReassignWindowFrame), QStringLiteral("{{0, 0}, {760, 600}}"));
    EXPECT_FALSE(sheet->isVisible());
    // Delivers the sheet's deferred deletion now, as no event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull()); // the sheet goes once it has closed
    // Cancel renames nothing and tells the browser nothing.
    EXPECT_EQ(namesIn(folder.path()), QStringList{QStringLiteral("DSC_0001.JPG")});
    EXPECT_TRUE(posts.names().isEmpty());
    // A request after the sheet closed reaches nobody.
    NotificationCenter::defaultCenter().post(CommandName::myReassignId,
                                             QVariantMap{{CommandKey::urlstochange, QStringList{a}}});

    // The stored size is applied on construction, before any show or request.
    ReassignViewController next(parent.get());
    EXPECT_EQ(next.size(), QSize(760, 600));
    // A zero size is refused, so the next sheet falls back to 900 by 720.
    d.setString(PrefKey::prefReassignWindowFrame, QStringLiteral("{{0, 0}, {0, 0}}"));
    ReassignViewController unusable(parent.get());
    EXPECT_EQ(unusable.size(), QSize(900, 720));
}

TEST_F(ReassignSheet, EscapeCancels)
{
    const QString a = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"));
    PostRecorder posts({CommandName::deselect, CommandName::myRefreshId, CommandName::applyCardCodesAfterRename});
    open({a});
    sheet->resize(640, 480);
    // A digit is typed first, so Escape is tested with an unfinished code in the field.
    QTest::keyClick(field(), '5');
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefReassignWindowFrame),
              QStringLiteral("{{0, 0}, {640, 480}}"));
    drain();
    EXPECT_TRUE(posts.names().isEmpty());
    EXPECT_EQ(namesIn(folder.path()), QStringList{QStringLiteral("DSC_0001.JPG")});
}

// Other runs leave the sheet's photos alone exactly while it shows them.
TEST_F(ReassignSheet, HoldsItsPhotosWhileItShowsThem)
{
    const QString a = writePhoto(folder.path(), QStringLiteral("DSC_0001.JPG"));
    const QString b = writePhoto(folder.path(), QStringLiteral("DSC_0002.JPG"));
    const QString other = writePhoto(folder.path(), QStringLiteral("DSC_0003.JPG"));
    open({a, b});
    // The hold may be taken shortly after the request, so the first check polls; once a is held, b
    // must be held too.
    ASSERT_TRUE(testutil::waitUntil([&] { return PhotosInUse::isHeld(a); }));
    EXPECT_TRUE(PhotosInUse::isHeld(b));
    EXPECT_FALSE(PhotosInUse::isHeld(other));
    QTest::keyClick(field(), Qt::Key_Escape);
    // No waiting here: the photos must be released by the time the Escape key press has been
    // handled.
    EXPECT_FALSE(PhotosInUse::isHeld(a));
    EXPECT_FALSE(PhotosInUse::isHeld(b));
}
