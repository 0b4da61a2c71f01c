// The two decode runs of the transfer sheet: "doqrtest" reads every photo's
// barcode and renames from the first card on; "doqrtest3" gives the codes of
// card photos (by name) to the photos that follow them.
#include "TransferTestSupport.h"

#include "chain/DecoderQueue.h"
#include "core/FolderLocks.h"

#include <QSemaphore>

#include <atomic>

#include <sys/syscall.h>
#include <unistd.h>

using namespace transfertest;

namespace {

// Runs decode requests through a real transfer sheet and checks what the photos in the source
// folder are called afterwards. Most tests write numbered photos, some of them cards showing a
// code, post a request with the list of paths, wait until the sheet has closed itself, then
// compare the sorted names, the progress text and the notifications posted. The tests that must
// step in during a run open the sheet themselves and hold the shared decoder queue or the folder's
// rename lock, so that the run stops at a known point. What they hold has to be let go before they
// wait for the sheet to close.
class DecodeRunTest : public TransferFixture {
protected:
    // Photos IMG_0001.JPG ... in capture order; `codes` maps a 1-based
    // position to the code its card shows.
    QStringList photos(int count, const QMap<int, QByteArray>& codes, const QString& folder = QString())
    {
        const QString dir = folder.isEmpty() ? source : folder;
        QStringList out;
        for (int i = 1; i <= count; ++i) {
            // Four digits with leading zeros make name order equal to capture order: position 2
            // gives IMG_0002.JPG.
            const QString path = QDir(dir).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            testphotos::PhotoRecipe recipe = codes.contains(i) ? testphotos::cardPhoto(codes.value(i), 640, 480)
                                                               : testphotos::PhotoRecipe{};
            recipe.seed = static_cast<std::uint32_t>(i);
            QString error;
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function that returns a list.
            EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
            out << path;
        }
        return out;
    }

    // Posts a decode request to a new sheet and waits until the sheet has closed.
    void runDecode(const QString& name, const QVariant& list, QString* lastProgress = nullptr, int* barValue = nullptr,
                   int* barMax = nullptr)
    {
        auto sheet = openSheet();
        // The sheet is gone by the time this helper returns, so the bar is read while it moves and
        // the last change wins. The maximum is read at the same moment; one set after the last
        // change of the value would not be seen. With the sheet as context object the connection
        // ends with it.
        QObject::connect(sheet->ibProgressIndicatorBar(), &QProgressBar::valueChanged, sheet.data(), [&, s = sheet.data()] {
            if (barValue)
                *barValue = s->ibProgressIndicatorBar()->value();
            if (barMax)
                *barMax = s->ibProgressIndicatorBar()->maximum();
        });
        // The last chance to read the progress text: the sheet still exists when it reports that
        // it has disappeared.
        QObject::connect(sheet.data(), &CopyToMainFolderViewController::disappeared, sheet.data(),
                         [&, s = sheet.data()] {
                             if (lastProgress)
                                 *lastProgress = s->fProgressString();
                         });
        postDecode(name, list);
        // The sheet pointer turns null when the sheet is deleted, which is the sign that the run
        // is over. A timeout leaves this helper only; the calling test still goes on to its own
        // checks.
        ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
        settle();
    }
};

// Cards stand at positions 2 and 4. Photo 1 comes before any card and keeps its name, 3 takes A1
// from card 2, and 5 takes B2 from card 4. The bar counts all five photos, cards included.
TEST_F(DecodeRunTest, CardsRenameThemselvesAndThePhotosAfterThem)
{
    const QStringList list = photos(5, {{2, "A1"}, {4, "B2"}});
    QString progress;
    int barValue = 0, barMax = 0;
    runDecode(CommandName::doqrtest, list, &progress, &barValue, &barMax);
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0002-qrcode.JPG"), QStringLiteral("A1_IMG_0003.JPG"),
                                          QStringLiteral("B2_IMG_0004-qrcode.JPG"), QStringLiteral("B2_IMG_0005.JPG"),
                                          QStringLiteral("IMG_0001.JPG")}));
    EXPECT_EQ(progress, QStringLiteral("Found/Decoded QRCodes:\n\nA1, B2"));
    EXPECT_EQ(barValue, 5);
    EXPECT_EQ(barMax, 5);
    EXPECT_EQ(posts.names(), (QStringList{CommandName::deselect, CommandName::myRefreshId}));
}

// The same five photos, walked from 5 down to 1: photo 5 now has no card before it and keeps its
// name, 3 takes B2 from card 4, and 1 takes A1 from card 2. The codes are therefore listed as B2,
// A1.
TEST_F(DecodeRunTest, NewestFirstWhenReversed)
{
    UserDefaults::standard().setBool(PrefKey::prefReverseAssignBarcode, true);
    const QStringList list = photos(5, {{2, "A1"}, {4, "B2"}});
    QString progress;
    runDecode(CommandName::doqrtest, list, &progress);
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0001.JPG"), QStringLiteral("A1_IMG_0002-qrcode.JPG"),
                                          QStringLiteral("B2_IMG_0003.JPG"), QStringLiteral("B2_IMG_0004-qrcode.JPG"),
                                          QStringLiteral("IMG_0005.JPG")}));
    EXPECT_EQ(progress, QStringLiteral("Found/Decoded QRCodes:\n\nB2, A1"));
}

TEST_F(DecodeRunTest, FoundCodesAndUnusableCodes)
{
    struct Case {
        const char* what;
        QMap<int, QByteArray> codes;
        QStringList expected;
        QString progress;
    };
    // Each case has three photos. A repeated code is listed twice, a run without codes leaves the
    // starting text in place, and an unusable code is not listed. For the long one, 250 letters
    // plus the 20 characters of "_IMG_0002-qrcode.JPG" make 270, over the 255 bytes that common
    // Linux file systems allow for a name.
    const Case cases[] = {
        {"the same code twice", {{1, "A1"}, {3, "A1"}},
         {QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("A1_IMG_0002.JPG"), QStringLiteral("A1_IMG_0003-qrcode.JPG")},
         QStringLiteral("Found/Decoded QRCodes:\n\nA1, A1")},
        {"no code at all", {},
         {QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0003.JPG")},
         QStringLiteral("Testing Testing Auto QRCode Detection...")},
        // A card whose code cannot be a file name (unsafe, or too long for
        // the card's name) ends the previous subject: it and the photo after
        // it are set aside as unknown, never given the previous code.
        {"a code that cannot be a name", {{1, "A1"}, {2, ".."}},
         {QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("UNKNOWN_IMG_0002-qrcode.JPG"),
          QStringLiteral("UNKNOWN_IMG_0003.JPG")},
         QStringLiteral("Found/Decoded QRCodes:\n\nA1")},
        {"a code too long for the card's name", {{1, "A1"}, {2, QByteArray(250, 'L')}},
         {QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("UNKNOWN_IMG_0002-qrcode.JPG"),
          QStringLiteral("UNKNOWN_IMG_0003.JPG")},
         QStringLiteral("Found/Decoded QRCodes:\n\nA1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes IMG_0001 to IMG_0003 again, and renamed photos left by the case before
        // would show up in the names compared. The removal takes the folder itself too, so it has
        // to be made again.
        QDir(source).removeRecursively();
        QDir().mkpath(source);
        const QStringList list = photos(3, c.codes);
        QString progress;
        runDecode(CommandName::doqrtest, list, &progress);
        EXPECT_EQ(names(source), c.expected);
        EXPECT_EQ(progress, c.progress);
    }
}

// Both an empty list and a null value must let the sheet close by itself. The two requests differ
// in what they post: doqrtest deselects before it refreshes, doqrtest3 only refreshes.
TEST_F(DecodeRunTest, EmptyOrMissingListEndsAtOnce)
{
    struct Case {
        QString request;
        QVariant list;
        QStringList posted;
    };
    const Case cases[] = {
        {CommandName::doqrtest, QVariant(QStringList{}), {CommandName::deselect, CommandName::myRefreshId}},
        {CommandName::doqrtest, QVariant(), {CommandName::deselect, CommandName::myRefreshId}},
        {CommandName::doqrtest3, QVariant(QStringList{}), {CommandName::myRefreshId}},
        {CommandName::doqrtest3, QVariant(), {CommandName::myRefreshId}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        // The recorded posts add up across cases, so each case starts from an empty record.
        posts.clear();
        runDecode(c.request, c.list);
        EXPECT_EQ(posts.names(), c.posted);
    }
}

TEST_F(DecodeRunTest, AbortFinishesThePhotoInHandOnly)
{
    // The only card comes first, so a run that was not stopped would rename all six photos to A1.
    const QStringList list = photos(6, {{1, "A1"}});
    // Hold the decoder queue so the run waits behind it, press Abort, let go.
    QSemaphore release;
    // The semaphore starts at zero, so this block occupies the queue until the release below.
    DecoderQueue::shared()->async([&release] { release.acquire(); });
    auto sheet = openSheet();
    postDecode(CommandName::doqrtest, list);
    // The button's text shows that the run has taken over the sheet, so the click that follows
    // means abort and not close.
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet->ibButton1()->text() == QStringLiteral("Abort Process"); }));
    sheet->ibButton1()->click();
    // The abort flag must be set before the queue is let go; otherwise the run could get past the
    // first photo before it sees the flag.
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet->fAbortProcess(); }));
    release.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    // Photo 1 is still decoded and renamed although the abort came before its turn; 2 to 6 keep
    // their names. The closing notifications are those of a full run.
    QStringList expected{QStringLiteral("A1_IMG_0001-qrcode.JPG")};
    for (int i = 2; i <= 6; ++i)
        expected << QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(names(source), expected);
    EXPECT_EQ(posts.names(), (QStringList{CommandName::deselect, CommandName::myRefreshId}));
}

TEST_F(DecodeRunTest, WithoutVisionSupportTheSheetKeepsWaiting)
{
    UserDefaults::standard().setBool(PrefKey::prefCanSupportVisionFramework, false);
    const QStringList list = photos(2, {{1, "A1"}});
    auto sheet = openSheet();
    postDecode(CommandName::doqrtest, list);
    settle();
    // Fatal, because the lines below use the sheet: here it must still be open, with no photo
    // renamed.
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->ibButton1()->text(), QStringLiteral("&close")); // shown as "close", Alt+C
    EXPECT_EQ(sheet->fProgressString(), CopyToMainFolderViewController::cWaitingString);
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG")}));
}

TEST_F(DecodeRunTest, WaitsForAHotFolderPassRenamingInTheSameFolder)
{
    const QStringList list = photos(2, {{1, "A1"}});
    // The test takes the rename lock itself, in the place of a hot-folder pass at work in the
    // folder.
    FolderLocks::Guard pass = FolderLocks::lockRenames(source);
    auto sheet = openSheet();
    // A block ahead of the run on the decoder queue names the thread that
    // runs the queue; the run follows it there once the block lets go.
    std::atomic<pid_t> decoderThread{0};
    QSemaphore letGo;
    DecoderQueue::shared()->async([&] {
        decoderThread = static_cast<pid_t>(::syscall(SYS_gettid));
        letGo.acquire();
    });
    postDecode(CommandName::doqrtest, list);
    // The request has to be handled and the run queued while the block still holds the decoder
    // thread. If the block were let go first, the thread could be asleep for lack of work, and the
    // check below would pass without the run having reached the lock.
    testutil::drainMain();
    TransferQueue::shared()->sync([] {}); // the run is queued behind the block now
    letGo.release();
    // The run waits for the lock: its thread sleeps on it.
    EXPECT_TRUE(testutil::waitUntil([&] { return testutil::threadWaitsOnAFutex(decoderThread.load()); }));
    // With the lock held, not even the card may have its new name.
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG")}));
    pass.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("A1_IMG_0002.JPG")}));
}

// The codes come from the card names alone: A1_IMG_0002-qrcode.JPG passes A1 to IMG_0003.JPG, and
// the cards keep their names. The bar still counts all five files.
TEST_F(DecodeRunTest, CardCodesByNameReachTheirFollowers)
{
    QStringList list;
    for (const QString& n : {QStringLiteral("IMG_0001.JPG"), QStringLiteral("A1_IMG_0002-qrcode.JPG"),
                             QStringLiteral("IMG_0003.JPG"), QStringLiteral("B2_IMG_0004-qrcode.JPG"),
                             QStringLiteral("IMG_0005.JPG")})
        list << write(source, n);
    int barValue = 0, barMax = 0;
    runDecode(CommandName::doqrtest3, list, nullptr, &barValue, &barMax);
    EXPECT_EQ(barValue, 5);
    EXPECT_EQ(barMax, 5);
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0002-qrcode.JPG"), QStringLiteral("A1_IMG_0003.JPG"),
                                          QStringLiteral("B2_IMG_0004-qrcode.JPG"), QStringLiteral("B2_IMG_0005.JPG"),
                                          QStringLiteral("IMG_0001.JPG")}));
    EXPECT_EQ(posts.names(), QStringList{CommandName::myRefreshId});
}

TEST_F(DecodeRunTest, CardCodesByCameraInHotFolderMode)
{
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    QStringList list;
    // Writes real photos, since this mode needs the camera data in them. Both cameras get the
    // serial 42, so the make and the name prefix are what tell them apart. The order of the calls
    // is the order of the list.
    const auto photo = [&](const QString& name, const QString& make) {
        testphotos::PhotoRecipe recipe;
        recipe.width = 160;
        recipe.height = 120;
        recipe.make = make;
        recipe.exifBodySerial = QStringLiteral("42");
        const QString path = QDir(source).filePath(name);
        EXPECT_TRUE(testphotos::writePhoto(path, recipe));
        list << path;
    };
    photo(QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("CANON"));
    photo(QStringLiteral("IMG_0002.JPG"), QStringLiteral("CANON"));
    photo(QStringLiteral("B2_DSC_0001-qrcode.JPG"), QStringLiteral("SONY"));
    photo(QStringLiteral("DSC_0002.JPG"), QStringLiteral("SONY"));
    auto sheet = openSheet();
    postDecode(CommandName::doqrtest3, list);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
    // The Canon follower takes A1 from its card, while DSC_0002.JPG keeps its name after the Sony
    // card B2.
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("A1_IMG_0002.JPG"),
                                          QStringLiteral("B2_DSC_0001-qrcode.JPG"), QStringLiteral("DSC_0002.JPG")}));
    // Counts the refresh alone, so other notifications posted in this mode do not matter.
    EXPECT_EQ(posts.count(CommandName::myRefreshId), 1);
}

} // namespace
