// The whole unattended chain with the product's timings: photos dropped into
// the hot folder are taken into the source folder, coded, and moved into the
// destination's daily folder by the transfer sheet that the browser opens by
// itself.
#include "../intake/HotFolderTestSupport.h"

#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "core/ViewControllerExt.h"
#include "intake/HotFolderCycle.h"
#include "transfer/TransferSheets.h"

#include <QMainWindow>

using namespace hotfoldertest;

namespace {

class HotFolderChainTest : public HotFolderTest {};

TEST_F(HotFolderChainTest, DroppedPhotosEndInTheDailyFolder)
{
    const QString destination = temp.filePath(QStringLiteral("destination"));
    UserDefaults& store = UserDefaults::standard();
    store.setString(PrefKey::prefHotFolderPath, hot);
    store.setString(PrefKey::prefSourcePath, source);
    store.setString(PrefKey::prefDestinationPath, destination);
    store.setString(PrefKey::prefDailyFolderDateFormat, QStringLiteral("MM-dd-yyyy"));
    store.setBool(PrefKey::prefDoUnassignedProcess, true);
    store.setInteger(PrefKey::prefMoveUnasignedPhotoMethodTag, 1);
    store.setBool(PrefKey::prefEnableHotFolderMode, true);
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 2.0);

    // A photo before any card, a card and its follower, a second card and its follower.
    const QString nikon = QStringLiteral("NIKON CORPORATION");
    const QString serial = QStringLiteral("3004711");
    const QString stage = temp.filePath(QStringLiteral("stage"));
    QDir().mkpath(stage);
    writePlain(stage + QStringLiteral("/DSC_0001.JPG"), 1, nikon, serial);
    writeCard(stage + QStringLiteral("/DSC_0002.JPG"), "A77", nikon, serial);
    writePlain(stage + QStringLiteral("/DSC_0003.JPG"), 3, nikon, serial);
    writeCard(stage + QStringLiteral("/DSC_0004.JPG"), "B88", nikon, serial);
    writePlain(stage + QStringLiteral("/DSC_0005.JPG"), 5, nikon, serial);
    QMap<QString, QByteArray> bytes;
    for (int i = 1; i <= 5; ++i) {
        const QString name = QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        age(stage + QLatin1Char('/') + name, 70 - i);
        bytes[name] = testutil::readFile(stage + QLatin1Char('/') + name);
    }

    registerTransferSheets();
    auto cycle = HotFolderCycle::create();
    AppDelegate::setHotFolderEvents(cycle);
    std::unique_ptr<QMainWindow> window(WindowController::createMainWindow());
    window->show();
    apptest::RecordedEnvironment rec;
    AppDelegate app(rec.environment());
    ASSERT_TRUE(app.configureHotFolderStuff());
    testutil::pump(600);

    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
        ASSERT_TRUE(QFile::rename(stage + QLatin1Char('/') + it.key(), hot + QLatin1Char('/') + it.key()));
    const std::optional<QString> day = ViewControllerExt::getDailyFolderName();
    ASSERT_TRUE(day);
    const QString daily = destination + QLatin1Char('/') + *day;
    const QString unassigned = destination + QStringLiteral("/UNASSIGNED_PHOTOS/") + *day;
    const auto done = [&] {
        return testutil::readFile(daily + QStringLiteral("/A77_DSC_0003.JPG")) == bytes[QStringLiteral("DSC_0003.JPG")]
               && testutil::readFile(daily + QStringLiteral("/B88_DSC_0005.JPG")) == bytes[QStringLiteral("DSC_0005.JPG")]
               && testutil::readFile(unassigned + QStringLiteral("/DSC_0001.JPG")) == bytes[QStringLiteral("DSC_0001.JPG")];
    };
    EXPECT_TRUE(testutil::waitUntil(done, 60000));
    // The first card in the Trash, the last card of the camera stays in the source folder.
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("B88_DSC_0004-qrcode.JPG")});
    EXPECT_EQ(testutil::readFile(source + QStringLiteral("/B88_DSC_0004-qrcode.JPG")), bytes[QStringLiteral("DSC_0004.JPG")]);
    EXPECT_EQ(testutil::readFile(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/A77_DSC_0002-qrcode.JPG")),
              bytes[QStringLiteral("DSC_0002.JPG")]);
    EXPECT_TRUE(namesIn(hot).isEmpty() || namesIn(hot) == QStringList{QStringLiteral(".mydatefile")});

    app.destroyHotFolderStuff();
    cycle->applicationWillTerminate(30.0);
    AppDelegate::setHotFolderEvents(nullptr);
    ViewController::getWorkingQueue()->sync([] {});
    for (auto* sheet : window->findChildren<QDialog*>())
        sheet->close();
    testutil::pump(200);
}

} // namespace
