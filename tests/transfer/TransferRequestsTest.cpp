// Requests that meet at the transfer sheet: the browser opens one real sheet
// per request, and a request that comes while a sheet waits or runs is served
// after it by a sheet of its own, never by the sheet of another request.
#include "TransferTestSupport.h"

#include "app/FolderPreferences.h"
#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/RunsUnderWay.h"
#include "transfer/TransferSheets.h"

#include <QDirIterator>
#include <QTimer>
#include <QSet>

#include <random>

using namespace transfertest;

namespace {

class TransferRequestsTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        savedSummary = TransferTimings::summaryAutoClose;
        TransferTimings::summaryAutoClose = 0.3;
        SheetRegistry::clear();
        registerTransferSheets();
        // The browser comes back to the validated source folder on every refresh.
        ASSERT_TRUE(FolderPreferences::storeFolder(PrefKey::prefSourcePath, source, false));
    }
    void TearDown() override
    {
        browser.reset();
        ViewController::getWorkingQueue()->sync([] {});
        testutil::pump(200);
        SheetRegistry::clear();
        for (const QString& key : {PrefKey::prefSourcePath, PrefKey::prefSourcePathIsValid, PrefKey::prefSourcePathAliasData})
            UserDefaults::standard().removeObjectForKey(key);
        TransferTimings::summaryAutoClose = savedSummary;
        TransferFixture::TearDown();
    }

    ViewController& showBrowser()
    {
        browser = std::make_unique<ViewController>(parent.get());
        browser->pathtophotos = source;
        browser->registerCommandObservers();
        return *browser;
    }

    // Files under `folder`, at any depth, by name.
    static QStringList namesBelow(const QString& folder)
    {
        QStringList out;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QFileInfo(it.next()).fileName();
        out.sort();
        return out;
    }

    std::unique_ptr<ViewController> browser;
    QSet<QString> seen; // the token of every sheet that opened
    double savedSummary = 3.0;
};

// The operator's Finish, and 0.1 s later an automatic card-code request for
// photos of another folder (a reassign there): the Finish moves its folder,
// the card codes are applied once, each in its own sheet, one after the other.
TEST_F(TransferRequestsTest, FinishAndCardCodeRequestEachRunInTheirOwnSheet)
{
    write(source, QStringLiteral("B2_IMG_0003.JPG"));
    const QString other = temp.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    const QString card = write(other, QStringLiteral("A1_IMG_0001-qrcode.JPG"));
    const QString follower = write(other, QStringLiteral("IMG_0002.JPG"));

    ViewController& vc = showBrowser();
    int openAtOnce = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto open = parent->findChildren<CopyToMainFolderViewController*>();
        int visible = 0;
        for (auto* s : open)
            visible += s->isVisible() ? 1 : 0;
        openAtOnce = std::max(openAtOnce, visible);
        for (auto* s : open)
            seen.insert(s->property(sheetTokenProperty).toString());
    });
    watch.start(10);

    vc.finishProcessAction();
    testutil::pump(100);
    NotificationCenter::defaultCenter().post(
        CommandName::myAutoDecodeProcess3,
        QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                    {CommandKey::fulSortedlUrlList, QStringList{card, follower}}});
    testutil::pump(50);
    EXPECT_EQ(vc.pendingTransferRequests(), 1) << "the card-code request waits for the open sheet";

    EXPECT_TRUE(testutil::waitUntil([&] { return namesBelow(destination).contains(QStringLiteral("B2_IMG_0003.JPG")); }, 10000))
        << "the Finish is not lost";
    EXPECT_TRUE(testutil::waitUntil([&] { return QFileInfo::exists(QDir(other).filePath(QStringLiteral("A1_IMG_0002.JPG"))); }, 10000))
        << "the card code is applied";
    EXPECT_TRUE(testutil::waitUntil([&] { return parent->findChildren<CopyToMainFolderViewController*>().isEmpty(); }, 10000));
    EXPECT_EQ(seen.size(), 2) << "one sheet per request";
    EXPECT_EQ(openAtOnce, 1) << "the second sheet opens once the first has gone";
    EXPECT_EQ(vc.pendingTransferRequests(), 0);
}

// The card-code run that follows a recoded card (the reassign sheet's request
// names the folder's photos as they were when the sheet opened): followers
// that reached the folder while the sheet was open, under their camera name
// or already under the card's old code, take the card's new code like the
// followers the request names; the earlier subject keeps its own code.
TEST_F(TransferRequestsTest, ACardCodeRunAfterARecodeReachesFollowersThatArrivedMeanwhile)
{
    UserDefaults::standard().setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    const QString other = temp.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    const QString earlierCard = write(other, QStringLiteral("Z9_IMG_0001-qrcode.JPG"));
    const QString earlier = write(other, QStringLiteral("Z9_IMG_0002.JPG"));
    const QString card = write(other, QStringLiteral("B2_IMG_0003-qrcode.JPG")); // recoded from A1
    const QString named = write(other, QStringLiteral("A1_IMG_0004.JPG"));
    // Arrived while the sheet was open: not in the request's list.
    write(other, QStringLiteral("A1_IMG_0005.JPG"));
    write(other, QStringLiteral("IMG_0006.JPG"));

    ViewController& vc = showBrowser();
    NotificationCenter::defaultCenter().post(
        CommandName::myAutoDecodeProcess3,
        QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                    {CommandKey::fulSortedlUrlList, QStringList{earlierCard, earlier, card, named}}});
    const QStringList expected{QStringLiteral("B2_IMG_0003-qrcode.JPG"), QStringLiteral("B2_IMG_0004.JPG"),
                               QStringLiteral("B2_IMG_0005.JPG"), QStringLiteral("B2_IMG_0006.JPG"),
                               QStringLiteral("Z9_IMG_0001-qrcode.JPG"), QStringLiteral("Z9_IMG_0002.JPG")};
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            return vc.pendingTransferRequests() == 0 && parent->findChildren<CopyToMainFolderViewController*>().isEmpty()
                   && namesBelow(other) == expected;
        },
        20000))
        << namesBelow(other).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(testutil::readFile(QDir(other).filePath(QStringLiteral("B2_IMG_0005.JPG"))),
              contentOf(QStringLiteral("A1_IMG_0005.JPG")));
}

// Requests that pile up behind an open sheet: each distinct one runs in turn,
// an identical one waiting already is not queued twice.
TEST_F(TransferRequestsTest, RequestsBehindAnOpenSheetRunInTurnAndIdenticalOnesOnce)
{
    const QString other = temp.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    const QString cardA = write(other, QStringLiteral("A1_IMG_0001-qrcode.JPG"));
    const QString a = write(other, QStringLiteral("IMG_0002.JPG"));
    const QString cardB = write(other, QStringLiteral("B2_IMG_0003-qrcode.JPG"));
    const QString b = write(other, QStringLiteral("IMG_0004.JPG"));
    ViewController& vc = showBrowser();
    const auto ask = [](const QStringList& list) {
        NotificationCenter::defaultCenter().post(CommandName::myAutoDecodeProcess3,
                                                 QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                                                             {CommandKey::fulSortedlUrlList, list}});
    };
    vc.finishProcessAction();
    testutil::pump(50);
    ask({cardA, a});
    ask({cardA, a});
    ask({cardB, b});
    vc.finishProcessAction();
    testutil::pump(50);
    EXPECT_EQ(vc.pendingTransferRequests(), 3);
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            return QFileInfo::exists(QDir(other).filePath(QStringLiteral("A1_IMG_0002.JPG")))
                   && QFileInfo::exists(QDir(other).filePath(QStringLiteral("B2_IMG_0004.JPG")))
                   && vc.pendingTransferRequests() == 0
                   && parent->findChildren<CopyToMainFolderViewController*>().isEmpty();
        },
        20000));
}

// Finish and card-code requests at random moments, with the product's delays
// between a sheet and its request: every request is served, by a sheet of its
// own, one sheet at a time; no photo is lost or left behind.
TEST_F(TransferRequestsTest, RandomRequestsAreEachServedOnce)
{
    TransferTimings::pausePerPhoto = 0.05;
    std::vector<std::uint32_t> seeds{std::random_device{}(), std::random_device{}()};
    if (const QByteArray fixed = qgetenv("PW_SEED"); !fixed.isEmpty())
        seeds = {static_cast<std::uint32_t>(fixed.toULong())};
    int round = 0;
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (PW_SEED=" + std::to_string(seed) + " repeats it)");
        std::mt19937 random(seed);
        ViewController& vc = showBrowser();
        int openAtOnce = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            int visible = 0;
            for (auto* s : parent->findChildren<CopyToMainFolderViewController*>())
                visible += s->isVisible() ? 1 : 0;
            openAtOnce = std::max(openAtOnce, visible);
        });
        watch.start(5);
        QStringList followers;
        QStringList sent;
        for (int step = 0; step < 8; ++step) {
            const int k = ++round;
            if (random() % 2 == 0) {
                sent << QStringLiteral("S%1_IMG_%2.JPG").arg(k).arg(k, 4, 10, QLatin1Char('0'));
                write(source, sent.back());
                vc.finishProcessAction();
            } else {
                const QString folder = temp.filePath(QStringLiteral("other%1").arg(k));
                QDir().mkpath(folder);
                const QString card = write(folder, QStringLiteral("C%1_IMG_0001-qrcode.JPG").arg(k));
                const QString photo = write(folder, QStringLiteral("IMG_0002.JPG"));
                followers << QDir(folder).filePath(QStringLiteral("C%1_IMG_0002.JPG").arg(k));
                NotificationCenter::defaultCenter().post(
                    CommandName::myAutoDecodeProcess3,
                    QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                                {CommandKey::fulSortedlUrlList, QStringList{card, photo}}});
            }
            testutil::pump(static_cast<int>(random() % 700));
        }
        const bool settled = testutil::waitUntil(
            [&] {
                return vc.pendingTransferRequests() == 0 && parent->findChildren<CopyToMainFolderViewController*>().isEmpty()
                       && RunsUnderWay::running().isEmpty();
            },
            60000);
        ASSERT_TRUE(settled);
        watch.stop();
        EXPECT_LE(openAtOnce, 1);
        for (const QString& f : followers)
            EXPECT_TRUE(QFileInfo::exists(f)) << "card codes not applied: " << f.toStdString();
        EXPECT_TRUE(names(source).isEmpty()) << names(source).join(QLatin1Char(' ')).toStdString();
        for (const QString& n : sent)
            EXPECT_EQ(testutil::readFile(QDir(destination).filePath(n)), contentOf(n)) << n.toStdString();
        browser.reset();
        ViewController::getWorkingQueue()->sync([] {});
    }
}

// A sheet opened for one request does not take a request meant for another.
TEST_F(TransferRequestsTest, SheetTakesOnlyTheRequestItWasOpenedFor)
{
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    auto sheet = openSheet();
    sheet->setProperty(sheetTokenProperty, QStringLiteral("7"));
    const auto move = [&](const QString& token) {
        NotificationCenter::defaultCenter().post(CommandName::mycopytomainfolder,
                                                 QVariantMap{{CommandKey::command, QStringLiteral("dosomething")},
                                                             {CommandKey::srcpath, source},
                                                             {CommandKey::destpath, destination},
                                                             {CommandKey::sheettoken, token}});
    };
    move(QStringLiteral("8"));
    postDecode(CommandName::doqrtest3, QStringList{});
    testutil::pump(300);
    EXPECT_FALSE(sheet->fSrcPath().has_value());
    EXPECT_FALSE(sheet->fProcessing());
    move(QStringLiteral("7"));
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }, 5000));
}

} // namespace
