// The unattended chain as the application runs it, at its start: what a
// crash or a quit left in the source folder goes on without waiting for the
// next photo.
#include "RunningChain.h"
#include "../intake/HotFolderTestSupport.h"

#include "core/ViewControllerExt.h"

#include <memory>

using namespace hotfoldertest;

namespace {

class OperatorChainTest : public HotFolderTest {
protected:
    void TearDown() override
    {
        chain.reset();
        HotFolderTest::TearDown();
    }

    // The application's start in hot-folder mode: the transfer sheets, the
    // coordinator, the main window, then the hot folder watched.
    bool start()
    {
        chain = std::make_unique<RunningChain>();
        return chain->watching();
    }

    std::unique_ptr<RunningChain> chain;
};

// Two subjects coded in the source folder, the application gone before it
// moved them. At the next start they reach the daily folder, though no photo
// comes into the hot folder; the last card of the camera stays, as after
// every transfer.
TEST_F(OperatorChainTest, AtStartThePhotosAlreadyCodedInTheSourceFolderGoOn)
{
    const QString destination = temp.filePath(QStringLiteral("destination"));
    testutil::storeSettings(UserDefaults::standard(), testutil::hotFolderChainSettings(hot, source, destination, 1.0));
    const QString nikon = QStringLiteral("NIKON CORPORATION");
    const QString serial = QStringLiteral("3004711");
    writeCard(source + QStringLiteral("/A77_DSC_0002-qrcode.JPG"), "A77", nikon, serial);
    writePlain(source + QStringLiteral("/A77_DSC_0003.JPG"), 3, nikon, serial);
    writeCard(source + QStringLiteral("/B88_DSC_0004-qrcode.JPG"), "B88", nikon, serial);
    writePlain(source + QStringLiteral("/B88_DSC_0005.JPG"), 5, nikon, serial);
    const QByteArray first = testutil::readFile(source + QStringLiteral("/A77_DSC_0003.JPG"));
    const QByteArray second = testutil::readFile(source + QStringLiteral("/B88_DSC_0005.JPG"));

    ASSERT_TRUE(start());
    const std::optional<QString> day = ViewControllerExt::getDailyFolderName();
    ASSERT_TRUE(day);
    const QString daily = destination + QLatin1Char('/') + *day;
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            return testutil::readFile(daily + QStringLiteral("/A77_DSC_0003.JPG")) == first
                   && testutil::readFile(daily + QStringLiteral("/B88_DSC_0005.JPG")) == second;
        },
        60000))
        << "left in the source folder: " << namesIn(source).join(' ').toStdString();
    EXPECT_TRUE(testutil::waitUntil(
        [&] { return namesIn(source) == QStringList{QStringLiteral("B88_DSC_0004-qrcode.JPG")}; }, 30000))
        << namesIn(source).join(' ').toStdString();
}

} // namespace
