// Requests that meet at the transfer sheet: the browser opens one real sheet
// per request, and a request that comes while a sheet waits or runs is served
// after it by a sheet of its own, never by the sheet of another request.
#include "TransferTestSupport.h"

#include "core/FolderPreferences.h"
#include "browser/BrowserTimings.h"
#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "chain/SourceFolderCoordinator.h"
#include "core/FolderLocks.h"
#include "core/RunsUnderWay.h"
#include "transfer/TransferSheets.h"

#include <QApplication>
#include <QDirIterator>
#include <QMessageBox>
#include <QPushButton>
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
        // The unattended transfers are the coordinator's; the browsers made
        // here follow them.
        coordinator = std::make_unique<SourceFolderCoordinator>();
        ViewController::setSourceFolderCoordinator(coordinator.get());
    }
    void TearDown() override
    {
        browser.reset();
        settle(BrowserTimings::transferRequestDelay);
        coordinator.reset();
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
    std::unique_ptr<SourceFolderCoordinator> coordinator;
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

    // The Finish's run waits for the source folder's rename lock, held here,
    // so its sheet is still open when the card-code request comes.
    FolderLocks::Guard held = FolderLocks::lockRenames(source);
    vc.finishProcessAction();
    ASSERT_TRUE(testutil::waitUntil([&] { return !parent->findChildren<CopyToMainFolderViewController*>().isEmpty(); }, testutil::kLoadedMachineMs));
    NotificationCenter::defaultCenter().post(
        CommandName::applyCardCodesAfterRename,
        QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                    {CommandKey::fulSortedlUrlList, QStringList{card, follower}}});
    EXPECT_TRUE(testutil::waitUntil([&] { return vc.pendingTransferRequests() == 1; }, testutil::kLoadedMachineMs))
        << "the card-code request waits for the open sheet";
    held.release();

    EXPECT_TRUE(testutil::waitUntil([&] { return namesBelow(destination).contains(QStringLiteral("B2_IMG_0003.JPG")); }, testutil::kLoadedMachineMs))
        << "the Finish is not lost";
    EXPECT_TRUE(testutil::waitUntil([&] { return QFileInfo::exists(QDir(other).filePath(QStringLiteral("A1_IMG_0002.JPG"))); }, testutil::kLoadedMachineMs))
        << "the card code is applied";
    EXPECT_TRUE(testutil::waitUntil([&] { return parent->findChildren<CopyToMainFolderViewController*>().isEmpty(); }, testutil::kLoadedMachineMs));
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
        CommandName::applyCardCodesAfterRename,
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
        testutil::kLoadedMachineMs))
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
        NotificationCenter::defaultCenter().post(CommandName::applyCardCodesAfterRename,
                                                 QVariantMap{{CommandKey::command, QStringLiteral("autodecodeqrcodes")},
                                                             {CommandKey::fulSortedlUrlList, list}});
    };
    // The first Finish's run waits for the source folder's rename lock, held
    // here, so the requests after it pile up behind its open sheet.
    FolderLocks::Guard held = FolderLocks::lockRenames(source);
    vc.finishProcessAction();
    ASSERT_TRUE(testutil::waitUntil([&] { return !parent->findChildren<CopyToMainFolderViewController*>().isEmpty(); }, testutil::kLoadedMachineMs));
    ask({cardA, a});
    ask({cardA, a});
    ask({cardB, b});
    vc.finishProcessAction();
    EXPECT_TRUE(testutil::waitUntil([&] { return vc.pendingTransferRequests() == 3; }, testutil::kLoadedMachineMs))
        << "two distinct card-code requests and the second Finish wait; the identical request is queued once";
    held.release();
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            return QFileInfo::exists(QDir(other).filePath(QStringLiteral("A1_IMG_0002.JPG")))
                   && QFileInfo::exists(QDir(other).filePath(QStringLiteral("B2_IMG_0004.JPG")))
                   && vc.pendingTransferRequests() == 0
                   && parent->findChildren<CopyToMainFolderViewController*>().isEmpty();
        },
        testutil::kLoadedMachineMs));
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
                    CommandName::applyCardCodesAfterRename,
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

// The hot-folder chain's transfer shows its progress as a panel at the foot
// of the window, and its summary without blocking the window either; a
// summary that went well closes by itself. The operator's Finish still opens
// its window-modal sheet.
TEST_F(TransferRequestsTest, UnattendedTransferShowsAPanelThatBlocksNothing)
{
    // The unattended request as the hot-folder chain makes it (its folder
    // given); the photos carry no camera, so the mode itself stays off.
    const double savedHot = TransferTimings::summaryAutoCloseHotFolder;
    TransferTimings::summaryAutoCloseHotFolder = 0.3;
    TransferTimings::pausePerPhoto = 0.2; // long enough to look at the panel while it runs
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    write(source, QStringLiteral("A1_IMG_0002.JPG"));
    ViewController& vc = showBrowser();
    vc.show();
    parent->activateWindow();

    coordinator->transferNow(source);
    QPointer<CopyToMainFolderViewController> panel;
    ASSERT_TRUE(testutil::waitUntil([&] {
        const auto open = parent->findChildren<CopyToMainFolderViewController*>();
        panel = open.isEmpty() ? nullptr : open.first();
        return panel && panel->isVisible();
    }));
    EXPECT_TRUE(panel->isPanel());
    EXPECT_FALSE(panel->isWindow()) << "laid into the window, not over it";
    EXPECT_EQ(panel->parentWidget(), vc.transferPanelArea());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing blocks the window while the run goes on";

    ASSERT_TRUE(testutil::waitUntil([&] { return panel && panel->summaryAlert(); }, testutil::kLoadedMachineMs));
    QMessageBox* summary = panel->summaryAlert();
    EXPECT_EQ(summary->windowModality(), Qt::NonModal);
    EXPECT_EQ(summary->icon(), QMessageBox::Information) << "a run that went well is no warning";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(testutil::waitUntil([&] { return panel.isNull(); }, testutil::kLoadedMachineMs)) << "a summary that went well closes itself";
    EXPECT_EQ(names(destination).size(), 2);

    write(source, QStringLiteral("B2_IMG_0003.JPG"));
    vc.finishProcessAction();
    QPointer<CopyToMainFolderViewController> sheet;
    ASSERT_TRUE(testutil::waitUntil([&] {
        const auto open = parent->findChildren<CopyToMainFolderViewController*>();
        sheet = open.isEmpty() ? nullptr : open.first();
        return sheet && sheet->isVisible();
    }));
    EXPECT_FALSE(sheet->isPanel());
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << "the operator's own Finish keeps its sheet";
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }, testutil::kLoadedMachineMs));
    sheet->summaryAlert()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
    TransferTimings::summaryAutoCloseHotFolder = savedHot;
}

// A transfer that fails says so until the operator has seen it: its summary
// carries the warning icon and stays past every automatic close, attended
// or not; OK closes it, and the next request runs after it.
TEST_F(TransferRequestsTest, FailedSummaryStaysUntilAcknowledged)
{
    const double savedHot = TransferTimings::summaryAutoCloseHotFolder;
    TransferTimings::summaryAutoCloseHotFolder = 0.2;
    TransferTimings::summaryAutoClose = 0.2;
    // The destination is a plain file: nothing can be moved into it.
    ASSERT_TRUE(testutil::writeFile(destination, QByteArray("not a folder")));
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
        write(source, QStringLiteral("A1_IMG_0001.JPG"));
        ViewController& vc = showBrowser();
        vc.show();
        if (unattended)
            coordinator->transferNow(source);
        else
            vc.finishProcessAction();
        QPointer<CopyToMainFolderViewController> sheet;
        ASSERT_TRUE(testutil::waitUntil([&] {
            const auto open = parent->findChildren<CopyToMainFolderViewController*>();
            sheet = open.isEmpty() ? nullptr : open.first();
            return sheet && sheet->summaryAlert();
        }, testutil::kLoadedMachineMs));
        QPointer<QMessageBox> summary = sheet->summaryAlert();
        EXPECT_EQ(summary->icon(), QMessageBox::Warning);
        EXPECT_EQ(sheet->isPanel(), unattended);
        // Past twice the automatic close: a close timer would have fired.
        ASSERT_TRUE(testutil::waitPastQtTimers(static_cast<int>(2000 * TransferTimings::summaryAutoClose)));
        ASSERT_TRUE(summary && summary->isVisible()) << "a failure does not vanish by itself";
        summary->button(QMessageBox::Ok)->click();
        EXPECT_TRUE(testutil::waitUntil([&] { return sheet.isNull(); }, testutil::kLoadedMachineMs));
        EXPECT_EQ(names(source).size(), 1) << "the photo stays where it was";
        browser.reset();
        ViewController::getWorkingQueue()->sync([] {});
    }
    TransferTimings::summaryAutoCloseHotFolder = savedHot;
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
    settle();
    EXPECT_FALSE(sheet->fSrcPath().has_value());
    EXPECT_FALSE(sheet->fProcessing());
    move(QStringLiteral("7"));
    EXPECT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }, testutil::kLoadedMachineMs));
}

} // namespace
