// The operator at the window while the automatic runs go on: what a run
// works on is the folder as it is when the run starts, not what the grid
// happens to show.
#include "TransferTestSupport.h"

#include "browser/ViewController.h"
#include "chain/SourceFolderCoordinator.h"
#include "core/OperatorFixes.h"
#include "core/WindowRequests.h"
#include "transfer/TransferSheets.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QSignalSpy>

using namespace transfertest;

namespace {

class OperatorTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        registerTransferSheets();
    }

    // Photos IMG_0001.JPG ... in capture order; `codes` maps a 1-based
    // position to the code its card shows.
    void photos(int count, const QMap<int, QByteArray>& codes)
    {
        for (int i = 1; i <= count; ++i) {
            const QString path = QDir(source).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            testphotos::PhotoRecipe recipe = codes.contains(i) ? testphotos::cardPhoto(codes.value(i), 640, 480)
                                                               : testphotos::PhotoRecipe{};
            recipe.seed = static_cast<std::uint32_t>(i);
            QString error;
            ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        }
    }

    // The browser showing the source folder, loaded.
    std::unique_ptr<ViewController> browser()
    {
        auto vc = std::make_unique<ViewController>();
        vc->resize(900, 700);
        vc->show();
        // Its start-up shows the stored source folder first.
        QSignalSpy started(vc.get(), &ViewController::refreshed);
        EXPECT_TRUE(testutil::waitUntil([&] { return !started.isEmpty(); }, 10000));
        QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
        vc->pathtophotos = source;
        vc->refreshAllSections();
        EXPECT_TRUE(testutil::waitUntil([&] { return !refreshed.isEmpty(); }, 10000));
        return vc;
    }
};

// "Read codes after copying a card": the import posts the refresh and the
// read one after the other, and the read may start before the grid has been
// reloaded. Here the grid never is: it still shows the folder as it was
// before the card, empty. The read takes the card's photos all the same.
TEST_F(OperatorTest, TheReadAfterACardLoadTakesThePhotosInTheFolderNotTheGridsList)
{
    auto vc = browser();
    ASSERT_EQ(vc->imageDirectoryLoader.numberOfItems(), 0);
    photos(5, {{1, "A1"}, {3, "B2"}});

    NotificationCenter::defaultCenter().post(CommandName::myAutoDecodeProcess,
                                             CommandRequest{QStringLiteral("autodecodeqrcodes")}.toUserInfo());
    const QStringList coded = {QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("A1_IMG_0002.JPG"),
                               QStringLiteral("B2_IMG_0003-qrcode.JPG"), QStringLiteral("B2_IMG_0004.JPG"),
                               QStringLiteral("B2_IMG_0005.JPG")};
    EXPECT_TRUE(testutil::waitUntil([&] { return names(source) == coded; }, 20000)) << names(source).join(' ').toStdString();
    EXPECT_TRUE(testutil::waitUntil([&] { return !vc->isTransferSheetShowing(); }, 30000));
}

// While the operator changes a code in the reassign sheet, a transfer
// leaves that code's photos (those that arrived under it meanwhile too) in
// the source folder; the other photos go.
TEST_F(OperatorTest, ATransferLeavesThePhotosOfACodeBeingChanged)
{
    write(source, QStringLiteral("S1_IMG_0001-qrcode.JPG"));
    write(source, QStringLiteral("S1_IMG_0002.JPG"));
    write(source, QStringLiteral("T5_IMG_0003.JPG"));
    PhotosInUse::Hold held = OperatorFixes::holdCodes(source, {QStringLiteral("S1")});
    auto sheet = openSheet();
    postMove(source, destination);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet && sheet->summaryAlert(); }, 30000));
    sheet->summaryAlert()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(names(destination), QStringList{QStringLiteral("T5_IMG_0003.JPG")});
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("S1_IMG_0001-qrcode.JPG"), QStringLiteral("S1_IMG_0002.JPG")}));
    held.release();
}

// The unattended transfer is the source folder coordinator's; the window
// follows it in its panel. One that fails keeps its summary on screen until
// the operator has answered it, and the transfers after it run meanwhile.
TEST_F(OperatorTest, AFailedUnattendedTransferStaysOnScreenWhileLaterOnesGoOn)
{
    SourceFolderCoordinator coordinator;
    ViewController::setSourceFolderCoordinator(&coordinator);
    QMainWindow window;
    auto* vc = new ViewController();
    window.setCentralWidget(vc);
    window.resize(900, 700);
    QSignalSpy started(vc, &ViewController::refreshed);
    window.show();
    ASSERT_TRUE(testutil::waitUntil([&] { return !started.isEmpty(); }, 10000));
    vc->pathtophotos = source;
    const QString notAFolder = temp.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(testutil::writeFile(notAFolder, "a file where the destination should be"));
    UserDefaults::standard().setString(PrefKey::prefDestinationPath, notAFolder);
    write(source, QStringLiteral("A1_IMG_0001.JPG"));
    coordinator.transferNow(source);

    const auto failureShown = [] () -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == QStringLiteral("transferSummary")
                                                           && box->isVisible() && box->icon() == QMessageBox::Warning)
                return box;
        return nullptr;
    };
    ASSERT_TRUE(testutil::waitUntil([&] { return failureShown() != nullptr; }, 30000));
    QPointer<QMessageBox> failure = failureShown();

    // The same failure again is not stacked on the one showing.
    QSignalSpy finished(&coordinator, &SourceFolderCoordinator::transferFinished);
    coordinator.transferNow(source);
    ASSERT_TRUE(testutil::waitUntil([&] { return !finished.isEmpty(); }, testutil::kLoadedMachineMs));
    ASSERT_TRUE(testutil::waitUntil([&] { return vc->unattendedTransferPanel() == nullptr; }, testutil::kLoadedMachineMs));
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += w->objectName() == QStringLiteral("transferSummary") && w->isVisible();
    EXPECT_EQ(shown, 1);

    UserDefaults::standard().setString(PrefKey::prefDestinationPath, destination);
    write(source, QStringLiteral("B2_IMG_0002.JPG"));
    coordinator.transferNow(source);
    EXPECT_TRUE(testutil::waitUntil([&] { return names(source).isEmpty(); }, 30000))
        << "the later transfer ran: " << names(source).join(' ').toStdString();
    EXPECT_EQ(names(destination), (QStringList{QStringLiteral("A1_IMG_0001.JPG"), QStringLiteral("B2_IMG_0002.JPG")}));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isVisible()) << "the failure shows until the operator has seen it";
    failure->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(testutil::waitUntil([&] { return failure.isNull() || !failure->isVisible(); }, 5000));
    ViewController::setSourceFolderCoordinator(nullptr);
}

// A photo the operator has selected in the grid is the operator's: the
// unattended transfer leaves it (and its card) in the source folder, also
// through the automatic reloads, until the operator lets it go.
TEST_F(OperatorTest, AnUnattendedTransferLeavesTheSelectedPhotosUntilTheOperatorLetsGo)
{
    SourceFolderCoordinator coordinator;
    ViewController::setSourceFolderCoordinator(&coordinator);
    // The grid shows photos however new they are.
    UserDefaults::standard().setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    write(source, QStringLiteral("A1_IMG_0001-qrcode.JPG"));
    write(source, QStringLiteral("A1_IMG_0002.JPG"));
    write(source, QStringLiteral("A1_IMG_0003.JPG"));
    write(source, QStringLiteral("B2_IMG_0004.JPG"));
    auto vc = browser();
    ASSERT_EQ(vc->imageDirectoryLoader.numberOfItems(), 4);
    IndexPath chosen{};
    for (int s = 0; s < vc->imageDirectoryLoader.numberOfSections(); ++s)
        for (int i = 0; i < vc->imageDirectoryLoader.numberOfItemsInSection(s); ++i)
            if (vc->imageDirectoryLoader.imageFileForIndexPath({s, i})->fileName == QStringLiteral("A1_IMG_0002.JPG"))
                chosen = {s, i};
    vc->collectionView->selectItems({chosen});

    QSignalSpy finished(&coordinator, &SourceFolderCoordinator::transferFinished);
    coordinator.transferNow(source);
    ASSERT_TRUE(testutil::waitUntil([&] { return finished.size() == 1; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(names(source), (QStringList{QStringLiteral("A1_IMG_0001-qrcode.JPG"), QStringLiteral("A1_IMG_0002.JPG")}))
        << "the selected photo stays, and the card of its subject with it";
    EXPECT_EQ(names(destination), (QStringList{QStringLiteral("A1_IMG_0003.JPG"), QStringLiteral("B2_IMG_0004.JPG")}));
    ASSERT_EQ(vc->collectionView->selectionIndexPaths().size(), 1) << "still selected after the reload";

    vc->collectionView->deselectAll();
    coordinator.transferNow(source);
    ASSERT_TRUE(testutil::waitUntil([&] { return finished.size() == 2; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(names(destination), (QStringList{QStringLiteral("A1_IMG_0002.JPG"), QStringLiteral("A1_IMG_0003.JPG"),
                                               QStringLiteral("B2_IMG_0004.JPG")}));
    vc.reset();
    ViewController::setSourceFolderCoordinator(nullptr);
}

} // namespace
