// The whole unattended chain with the product's timings: photos dropped into
// the hot folder are taken into the source folder, coded, and moved into the
// destination's daily folder by the transfer sheet that the browser opens by
// itself.
#include "AppHome.h"
#include "../intake/HotFolderTestSupport.h"

#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "core/FileNameGrammar.h"
#include "core/ViewControllerExt.h"
#include "intake/HotFolderCycle.h"
#include "transfer/TransferSheets.h"

#include <QDialog>
#include <QMainWindow>

#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include <unistd.h>

using namespace hotfoldertest;

namespace {

// The chain as the application runs it: the transfer sheets, the hot-folder
// cycle, the main window and the application's hot-folder set-up. Ended in
// that order's reverse when it goes, with any sheet still open closed.
class RunningChain {
public:
    RunningChain()
    {
        registerTransferSheets();
        cycle_ = HotFolderCycle::create();
        AppDelegate::setHotFolderEvents(cycle_);
        window_.reset(WindowController::createMainWindow());
        window_->show();
        app_ = std::make_unique<AppDelegate>(rec_.environment());
        watching_ = app_->configureHotFolderStuff();
    }
    ~RunningChain()
    {
        app_->destroyHotFolderStuff();
        cycle_->applicationWillTerminate(30.0);
        AppDelegate::setHotFolderEvents(nullptr);
        ViewController::getWorkingQueue()->sync([] {});
        for (auto* sheet : window_->findChildren<QDialog*>())
            sheet->close();
        testutil::pump(300);
    }
    RunningChain(const RunningChain&) = delete;
    RunningChain& operator=(const RunningChain&) = delete;

    // Whether the hot folder is watched.
    bool watching() const { return watching_; }

private:
    std::shared_ptr<HotFolderCycle> cycle_;
    std::unique_ptr<QMainWindow> window_;
    apptest::RecordedEnvironment rec_;
    std::unique_ptr<AppDelegate> app_;
    bool watching_ = false;
};

class HotFolderChainTest : public HotFolderTest {};

TEST_F(HotFolderChainTest, DroppedPhotosEndInTheDailyFolder)
{
    const QString destination = temp.filePath(QStringLiteral("destination"));
    UserDefaults& store = UserDefaults::standard();
    testutil::storeSettings(store, testutil::hotFolderChainSettings(hot, source, destination, 2.0));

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

    RunningChain chain;
    ASSERT_TRUE(chain.watching());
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
}

// Files made to exhaust the code reader's memory, dropped between a card and
// its follower: a tiny progressive JPEG declaring 65,500 pixels square, a
// tiny baseline one declaring 16,384 square, a PNG of zlib-compressed zeros
// declaring 16,000 square and a 1.5 GB sparse file, all under camera names.
// Each is refused as a photo without a code; the chain goes on and the
// follower still takes its card's code.
TEST_F(HotFolderChainTest, PhotosMadeToExhaustTheReaderDoNotStopTheChain)
{
    const QString destination = temp.filePath(QStringLiteral("destination"));
    UserDefaults& store = UserDefaults::standard();
    testutil::storeSettings(store, testutil::hotFolderChainSettings(hot, source, destination, 2.0));

    const QString nikon = QStringLiteral("NIKON CORPORATION");
    const QString serial = QStringLiteral("3004711");
    const QString stage = temp.filePath(QStringLiteral("stage"));
    QDir().mkpath(stage);
    writeCard(stage + QStringLiteral("/DSC_0001.JPG"), "C55", nikon, serial);
    ASSERT_TRUE(testutil::writeFile(stage + QStringLiteral("/DSC_0002.JPG"), testphotos::jpegDeclaring(65500, 65500, true)));
    ASSERT_TRUE(testutil::writeFile(stage + QStringLiteral("/DSC_0003.JPG"), testphotos::jpegDeclaring(16384, 16384, false)));
    ASSERT_TRUE(testphotos::writeZeroPng(stage + QStringLiteral("/DSC_0004.JPG"), 16000, 16000));
    writePlain(stage + QStringLiteral("/DSC_0005.JPG"), 5, nikon, serial);
    ASSERT_EQ(::truncate(QFile::encodeName(stage + QStringLiteral("/DSC_0005.JPG")).constData(), 1536LL * 1024 * 1024), 0);
    writePlain(stage + QStringLiteral("/DSC_0006.JPG"), 6, nikon, serial);
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        names << QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        age(stage + QLatin1Char('/') + names.last(), 70 - i);
    }
    const QByteArray follower = testutil::readFile(stage + QStringLiteral("/DSC_0006.JPG"));

    RunningChain chain;
    ASSERT_TRUE(chain.watching());
    testutil::pump(600);
    for (const QString& name : names)
        ASSERT_TRUE(QFile::rename(stage + QLatin1Char('/') + name, hot + QLatin1Char('/') + name));
    const std::optional<QString> day = ViewControllerExt::getDailyFolderName();
    ASSERT_TRUE(day);
    const QString daily = destination + QLatin1Char('/') + *day;
    EXPECT_TRUE(testutil::waitUntil(
        [&] { return testutil::readFile(daily + QStringLiteral("/C55_DSC_0006.JPG")) == follower; }, 120000));
}

// Subjects shot by two camera bodies, each with its own cards, dropped into
// the hot folder in bursts a fraction of a second to a few seconds apart,
// through the real monitor, pass, refresh and transfer with the product's
// timings. Every follower must end under its own card's code, or set aside
// as unknown when its card's code cannot be used; none under another
// subject's code, none lost or changed. PW_CHAIN_SEEDS runs more seeds,
// PW_CHAIN_SEED one given seed.
class SeededChainTest : public HotFolderTest, public ::testing::WithParamInterface<int> {
protected:
    struct Photo {
        QString name;     // camera name, as dropped
        QByteArray hash;  // of its bytes
        bool card = false;
        QString code;     // its subject's code ("UNKNOWN" when the card's code cannot be used)
    };

    struct Body {
        QString make;
        QString serial;
        QString prefix;
        int next;
    };

    // Runs one seeded sequence; answers what went wrong (empty when nothing).
    QStringList runSeed(quint32 seed)
    {
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const QString root = temp.filePath(QStringLiteral("seed-%1").arg(seed));
        const QString hotFolder = root + QStringLiteral("/hot");
        const QString sourceFolder = root + QStringLiteral("/source");
        const QString destination = root + QStringLiteral("/destination");
        const QString stage = root + QStringLiteral("/stage");
        for (const QString& f : {hotFolder, sourceFolder, stage})
            QDir().mkpath(f);
        UserDefaults& store = UserDefaults::standard();
        // The folders of an earlier seed are remembered by their bookmarks too.
        for (const QString& key : {PrefKey::prefHotFolderPathAliasData, PrefKey::prefSourcePathAliasData,
                                   PrefKey::prefDestinationPathAliasData})
            store.removeObjectForKey(key);
        testutil::storeSettings(store, testutil::hotFolderChainSettings(hotFolder, sourceFolder, destination, 1.0));

        // The shoot, written in capture order (the creation dates give the order).
        Body bodies[] = {{QStringLiteral("NIKON CORPORATION"), QStringLiteral("3004711"), QStringLiteral("DSC"), pick(1, 5000)},
                         {QStringLiteral("Canon"), QStringLiteral("4711"), QStringLiteral("IMG"), pick(1, 5000)}};
        const int subjects = pick(5, 7);
        QList<QList<Photo>> bursts;
        for (int s = 0; s < subjects; ++s) {
            Body& body = bodies[pick(0, 1)];
            const int kind = pick(0, 5); // 0: a code too long for the card's name, 1: an unsafe code
            const QByteArray code = kind == 0   ? QByteArray(250, char('A' + s))
                                    : kind == 1 ? QByteArray(".S") + QByteArray::number(s)
                                                : "S" + QByteArray::number(seed % 1000) + "N" + QByteArray::number(s);
            QList<Photo> burst;
            const int followers = pick(0, 4);
            for (int i = 0; i <= followers; ++i) {
                Photo photo;
                photo.name = body.prefix + QStringLiteral("_%1.JPG").arg(body.next++, 4, 10, QLatin1Char('0'));
                photo.card = i == 0;
                photo.code = kind <= 1 ? FileNameGrammar::kUnknownCode : QString::fromLatin1(code);
                const QString path = stage + QLatin1Char('/') + photo.name;
                testphotos::PhotoRecipe recipe = photo.card ? testphotos::cardPhoto(code, kind == 0 ? 1024 : 640, kind == 0 ? 768 : 480)
                                                            : testphotos::PhotoRecipe{};
                if (!photo.card) {
                    recipe.width = 320;
                    recipe.height = 240;
                }
                recipe.seed = seed * 100 + static_cast<quint32>(s * 10 + i);
                recipe.make = body.make;
                recipe.exifBodySerial = body.serial;
                QString error;
                if (!testphotos::writePhoto(path, recipe, &error))
                    return {QStringLiteral("cannot write a photo: ") + error};
                photo.hash = sha1(path);
                burst << photo;
            }
            bursts << burst;
        }

        auto chain = std::make_unique<RunningChain>();
        if (!chain->watching())
            return {QStringLiteral("the hot folder is not watched")};
        testutil::pump(600);

        // The drops: bursts 0.3 to 4 s apart, photos within a burst up to 0.15 s apart.
        for (const QList<Photo>& burst : bursts) {
            for (const Photo& photo : burst) {
                if (!QFile::rename(stage + QLatin1Char('/') + photo.name, hotFolder + QLatin1Char('/') + photo.name))
                    return {QStringLiteral("cannot drop ") + photo.name};
                testutil::pump(pick(0, 150));
            }
            testutil::pump(pick(300, 4000));
        }

        const std::optional<QString> day = ViewControllerExt::getDailyFolderName();
        const QString daily = destination + QLatin1Char('/') + day.value_or(QString());
        const QString unassigned = destination + QStringLiteral("/UNASSIGNED_PHOTOS/") + day.value_or(QString());
        // Where each follower must end.
        const auto target = [&](const Photo& p) {
            return (p.code == FileNameGrammar::kUnknownCode ? unassigned : daily) + QLatin1Char('/') + p.code
                   + QLatin1Char('_') + p.name;
        };
        const auto settled = [&] {
            for (const QList<Photo>& burst : bursts)
                for (const Photo& p : burst)
                    if (!p.card && sha1(target(p)) != p.hash)
                        return false;
            const QStringList left = namesIn(hotFolder);
            return left.isEmpty() || left == QStringList{HotFolderCycle::kStampFileName};
        };
        testutil::waitUntil(settled, 60000);
        // Let a transfer under way end before counting.
        testutil::pump(3000);

        // Every photo once, unchanged: in the destination, the source folder or the Trash.
        QMap<QByteArray, QStringList> found;
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
        for (const QString& folder : {daily, unassigned, sourceFolder, trash})
            for (const QString& name : QDir(folder).entryList(QDir::Files))
                found[sha1(folder + QLatin1Char('/') + name)] << folder + QLatin1Char('/') + name;

        QStringList faults;
        for (const QList<Photo>& burst : bursts)
            for (const Photo& p : burst)
                if (!p.card && sha1(target(p)) != p.hash)
                    faults << QStringLiteral("follower %1 of %2 is not at %3 but at %4")
                                  .arg(p.name, p.code.left(12), target(p), found.value(p.hash).join(QStringLiteral(", ")));
        for (const QString& name : namesIn(hotFolder))
            if (name != HotFolderCycle::kStampFileName)
                faults << QStringLiteral("left in the hot folder: ") + name;
        for (const QList<Photo>& burst : bursts)
            for (const Photo& p : burst)
                if (found.value(p.hash).size() != 1)
                    faults << QStringLiteral("%1 found %2 times: %3")
                                  .arg(p.name)
                                  .arg(found.value(p.hash).size())
                                  .arg(found.value(p.hash).join(QStringLiteral(", ")));

        chain.reset();
        if (!faults.isEmpty()) {
            QStringList shoot;
            for (const QList<Photo>& burst : bursts) {
                QStringList names;
                for (const Photo& p : burst)
                    names << (p.card ? QStringLiteral("[") + p.code.left(12) + QStringLiteral("]") : QString()) + p.name;
                shoot << names.join(QLatin1Char(' '));
            }
            faults.prepend(QStringLiteral("shoot: ") + shoot.join(QStringLiteral(" | ")));
        }
        return faults;
    }
};

// Each instance runs one random seed in the suite (three together meet the
// race of a transfer with a later pass in most runs); PW_CHAIN_SEEDS=n runs n
// seeds in each instance, PW_CHAIN_SEED=s the given seed.
TEST_P(SeededChainTest, EveryFollowerEndsUnderItsOwnCardsCode)
{
    QList<quint32> seeds;
    if (const QByteArray one = qgetenv("PW_CHAIN_SEED"); !one.isEmpty()) {
        if (GetParam() > 0)
            GTEST_SKIP() << "one given seed";
        seeds << one.toUInt();
    } else {
        const int count = qEnvironmentVariableIsSet("PW_CHAIN_SEEDS") ? qEnvironmentVariableIntValue("PW_CHAIN_SEEDS") : 1;
        const quint32 first = static_cast<quint32>(std::random_device{}());
        for (int i = 0; i < count; ++i)
            seeds << first + static_cast<quint32>(i);
    }
    for (const quint32 seed : seeds) {
        const QStringList faults = runSeed(seed);
        if (!faults.isEmpty())
            std::fprintf(stderr, "chain seed %u failed (run again with PW_CHAIN_SEED=%u)\n", seed, seed);
        EXPECT_TRUE(faults.isEmpty()) << "seed " << seed << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededChainTest, ::testing::Range(0, 3));

} // namespace
