// The card copy: a card's camera files through the private temporary folder
// into the source folder or the hot folder, with the old photos of the source
// folder in the Trash, and the runs that must change nothing.
#include "CardTestSupport.h"
#include "MountNamespace.h"
#include "SyscallRefusal.h"

#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include "app/AppDelegate.h"
#include "core/FolderLocks.h"
#include "core/RunsUnderWay.h"

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace cardtest;

const QStringList kCardPhotos{QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0002.JPG"),
                              QStringLiteral("DSC_0003.JPG")};

TEST_F(CardTest, ImportIntoTheSourceFolderTrashesItsOldPhotosAndKeepsTimes)
{
    const QString card = makeCard();
    // A read-only card file still gives a copy that can be renamed later.
    QFile::setPermissions(card + QStringLiteral("/DCIM/100NIKON/DSC_0002.JPG"), QFileDevice::ReadOwner);
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    QDir().mkpath(source + QStringLiteral("/sub"));
    const QByteArray cardBefore = testutil::readFile(card + QStringLiteral("/DCIM/100NIKON/DSC_0001.JPG"));

    PostRecorder posts;
    RecordedRun run;
    const auto accepted = runImport(card, run);

    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->size(), 3) << accepted->join(QLatin1Char('\n')).toStdString(); // the movie is no photo
    // Only images with camera names arrive, flattened, and none waits behind.
    EXPECT_EQ(namesIn(source), kCardPhotos);
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/sub")).exists() == false);
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{});
    for (int i = 0; i < 3; ++i) {
        const QString copy = source + QLatin1Char('/') + kCardPhotos[i];
        EXPECT_EQ(testutil::readFile(copy), photoBytes(static_cast<std::uint32_t>(i + 1)));
        EXPECT_EQ(QFileInfo(copy).lastModified().toSecsSinceEpoch(), 1700000001 + i);
        EXPECT_TRUE(QFileInfo(copy).permissions() & QFileDevice::WriteOwner) << copy.toStdString();
    }
    // The old contents are in the Trash, the folder itself stays.
    EXPECT_TRUE(QFileInfo::exists(trashFiles() + QStringLiteral("/OLD_0001.JPG")));
    EXPECT_TRUE(QFileInfo::exists(trashFiles() + QStringLiteral("/sub")));
    // The card is only read.
    EXPECT_EQ(testutil::readFile(card + QStringLiteral("/DCIM/100NIKON/DSC_0001.JPG")), cardBefore);
    EXPECT_TRUE(QFileInfo::exists(card + QStringLiteral("/DCIM/100NIKON/A12_DSC_0009.JPG")));

    EXPECT_EQ(run.dismissals, 1);
    EXPECT_TRUE(run.stops.isEmpty());
    EXPECT_EQ(posts.posts(), QStringList{QStringLiteral("myRefreshId refresh")});
    EXPECT_EQ(run.statuses.value(0), QStringLiteral("Copying Files from Card..."));
    EXPECT_TRUE(run.statuses.contains(QStringLiteral("Copying Photo: DSC_0003.JPG")));
    EXPECT_EQ(run.statuses.count(QStringLiteral("Done - Copying Files from Card...")), 2);
    // The last word comes once the photos are on disk (and the card would be ejected).
    EXPECT_EQ(run.statuses.last(), QStringLiteral("Done - Copying Files from Card..."));
    EXPECT_TRUE(run.statuses.value(run.statuses.size() - 2).startsWith(QStringLiteral("Transferring Photo: DSC_000")));
    EXPECT_LT(run.statuses.indexOf(QStringLiteral("Done - Copying Files from Card...")),
              run.statuses.indexOf(QStringLiteral("Transferring Photo: DSC_0001.JPG")));
    // Progress counts files and bytes up to the whole card.
    ASSERT_FALSE(run.progress.empty());
    const auto lastCardStep = std::find_if(run.progress.rbegin(), run.progress.rend(),
                                           [](const CardCopyProgress& p) { return !p.toWorkingFolder; });
    ASSERT_NE(lastCardStep, run.progress.rend());
    EXPECT_EQ(lastCardStep->filesDone, 3);
    EXPECT_EQ(lastCardStep->filesTotal, 3);
    EXPECT_EQ(lastCardStep->bytesDone, lastCardStep->bytesTotal);
    EXPECT_EQ(run.progress.back().filesDone, 3);
    EXPECT_TRUE(run.progress.back().toWorkingFolder);
    EXPECT_TRUE(run.reports.empty());
}

TEST_F(CardTest, ImportIntoTheHotFolderNeverReplacesAndLeavesTheSourceFolderAlone)
{
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    UserDefaults::standard().setBool(PrefKey::prefDoTryToAutoDecodeAfterCopying, true);
    UserDefaults::standard().setBool(PrefKey::prefUseAutoDecodeQRMethod, true);
    UserDefaults::standard().setBool(PrefKey::prefCanSupportVisionFramework, true);
    const QString card = makeCard();
    putPhoto(hot + QStringLiteral("/DSC_0002.JPG"), 42);
    putPhoto(source + QStringLiteral("/DSC_7777.JPG"), 43);

    PostRecorder posts;
    RecordedRun run;
    const auto handed = runImport(card, run);

    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->size(), 3);
    EXPECT_EQ(allNamesIn(hot), kCardPhotos) << "no hidden leftovers, nothing else";
    EXPECT_EQ(testutil::readFile(hot + QStringLiteral("/DSC_0002.JPG")), photoBytes(42)) << "an existing photo stays";
    EXPECT_EQ(testutil::readFile(hot + QStringLiteral("/DSC_0003.JPG")), photoBytes(3));
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("DSC_7777.JPG")});
    EXPECT_EQ(run.dismissals, 1);
    EXPECT_EQ(posts.posts(), QStringList{QStringLiteral("myRefreshId refresh")}) << "no decode request in hot-folder mode";
    // The photo that was not copied is told.
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].kind, CardImportReport::Kind::failure);
    EXPECT_EQ(run.reports[0].message, QStringLiteral("Some photos were not copied"));
    EXPECT_TRUE(run.reports[0].informative.contains(QStringLiteral("DSC_0002.JPG")));
}

TEST_F(CardTest, HotFolderModeWithoutAHotFolderSaysWhereThePhotosWait)
{
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    for (const QString& key : {PrefKey::prefHotFolderPath, PrefKey::prefHotFolderPathAliasData})
        UserDefaults::standard().removeObjectForKey(key);
    UserDefaults::standard().setString(PrefKey::prefHotFolderPath, QStringLiteral("relative/hot"));
    const QString card = makeCard();
    PostRecorder posts;
    RecordedRun run;
    EXPECT_TRUE(runImport(card, run));
    EXPECT_EQ(namesIn(copyOfCard()), kCardPhotos);
    EXPECT_TRUE(namesIn(hot).isEmpty());
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_TRUE(run.reports[0].informative.contains(QStringLiteral("no hot folder")));
    EXPECT_EQ(run.dismissals, 1);
    EXPECT_EQ(posts.posts(), QStringList{QStringLiteral("myRefreshId refresh")});
}

TEST_F(CardTest, DecodeRequestFollowsTheThreeSettings)
{
    struct Row {
        bool afterCopying, autoDecode, vision;
        bool expectDecode;
    };
    const Row rows[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
    };
    const QString card = makeCard();
    for (const Row& row : rows) {
        UserDefaults& store = UserDefaults::standard();
        store.setBool(PrefKey::prefDoTryToAutoDecodeAfterCopying, row.afterCopying);
        store.setBool(PrefKey::prefUseAutoDecodeQRMethod, row.autoDecode);
        store.setBool(PrefKey::prefCanSupportVisionFramework, row.vision);
        PostRecorder posts;
        RecordedRun run;
        runImport(card, run);
        QStringList expected{QStringLiteral("myRefreshId refresh")};
        if (row.expectDecode)
            expected << QStringLiteral("myAutoDecodeProcess autodecodeqrcodes");
        EXPECT_EQ(posts.posts(), expected) << row.afterCopying << row.autoDecode << row.vision;
        EXPECT_EQ(namesIn(source), kCardPhotos);
    }
}

// Runs that must change nothing: no working folder touched, nothing posted,
// the sheet left open with the reason.
TEST_F(CardTest, OverlappingFoldersAreRefused)
{
    const QString card = makeCard();
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    struct Row {
        const char* what;
        QString cardFolder;
        std::function<void()> arrange;
    };
    const QString cardInSource = source + QStringLiteral("/CARD");
    putPhoto(cardInSource + QStringLiteral("/DCIM/DSC_0005.JPG"), 5);
    const QString cache = Paths::userTemporary();
    const std::vector<Row> rows = {
        {"card inside the source folder", cardInSource, [] {}},
        {"source folder inside the card", card,
         [&] { FolderPreferences::storeFolder(PrefKey::prefSourcePath, card + QStringLiteral("/DCIM"), true); }},
        {"card is the hot folder", hot, [] {}},
        {"temporary folder inside the card", cache, [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FolderPreferences::storeFolder(PrefKey::prefSourcePath, source, true);
        row.arrange();
        const QStringList sourceBefore = allNamesIn(source);
        PostRecorder posts;
        RecordedRun run;
        EXPECT_FALSE(runImport(row.cardFolder, run));
        EXPECT_EQ(allNamesIn(source), sourceBefore);
        EXPECT_EQ(run.dismissals, 0);
        EXPECT_TRUE(posts.posts().isEmpty());
        ASSERT_EQ(run.stops.size(), 1);
        EXPECT_TRUE(run.stops[0].contains(QStringLiteral("overlap"))) << run.stops[0].toStdString();
        ASSERT_EQ(run.reports.size(), 1u);
        EXPECT_EQ(run.reports[0].kind, CardImportReport::Kind::failure);
        EXPECT_EQ(run.reports[0].message, QStringLiteral("Card NOT imported"));
    }
    EXPECT_FALSE(QFileInfo::exists(trashFiles() + QStringLiteral("/OLD_0001.JPG")));
}

// A camera that restarts its counter in a new folder makes the same name
// twice: both are photos, and both arrive, the later ones under free names.
TEST_F(CardTest, SameNameInTwoCameraFoldersImportsEveryPhoto)
{
    const QString card = makeCard();
    putPhoto(card + QStringLiteral("/DCIM/102NIKON/DSC_0001.JPG"), 11);
    putPhoto(card + QStringLiteral("/DCIM/103NIKON/DSC_0001.JPG"), 12);
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    PostRecorder posts;
    RecordedRun run;
    const auto accepted = runImport(card, run);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->size(), 5);
    EXPECT_TRUE(run.stops.isEmpty()) << run.stops.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(run.dismissals, 1);
    EXPECT_EQ(namesIn(source), (QStringList{QStringLiteral("DSC_0001-2.JPG"), QStringLiteral("DSC_0001-3.JPG"),
                                            QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0002.JPG"),
                                            QStringLiteral("DSC_0003.JPG")}));
    // Each of the three photos is there once, whichever the walk met first.
    QList<QByteArray> found;
    for (const QString& name :
         {QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0001-2.JPG"), QStringLiteral("DSC_0001-3.JPG")})
        found << testutil::readFile(source + QLatin1Char('/') + name);
    for (const std::uint32_t seed : {1u, 11u, 12u})
        EXPECT_EQ(found.count(photoBytes(seed)), 1) << seed;
    EXPECT_TRUE(QFileInfo::exists(trashFiles() + QStringLiteral("/OLD_0001.JPG")));
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{});
}

// Hidden partial copies that a killed run left in the folder an import
// fills are removed before it starts; the operator's own hidden files stay.
TEST_F(CardTest, StalePartialCopiesInTheFilledFolderAreRemoved)
{
    const QString card = makeCard();
    for (const bool hotFolderMode : {false, true}) {
        SCOPED_TRACE(hotFolderMode ? "hot folder" : "source folder");
        UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, hotFolderMode);
        const QString filled = hotFolderMode ? hot : source;
        QDir(filled).removeRecursively();
        QDir().mkpath(filled);
        testutil::writeFile(filled + QStringLiteral("/.pwtmp-k1LLed"), QByteArray(3000, 'p'));
        testutil::writeFile(filled + QStringLiteral("/.pwtmp-Half00/DSC_0007.JPG"), QByteArray(300, 'p'));
        testutil::writeFile(filled + QStringLiteral("/.operator-notes"), "mine");
        RecordedRun run;
        ASSERT_TRUE(runImport(card, run));
        EXPECT_EQ(allNamesIn(filled), (QStringList{QStringLiteral(".operator-notes"), QStringLiteral("DSC_0001.JPG"),
                                                   QStringLiteral("DSC_0002.JPG"), QStringLiteral("DSC_0003.JPG")}));
    }
}

TEST_F(CardTest, MissingOrVanishedCardFolderStopsTheRun)
{
    PostRecorder posts;
    for (const QString& folder : {mediaRoot + QStringLiteral("/GONE"), QString()}) {
        RecordedRun run;
        EXPECT_FALSE(runImport(folder, run));
        EXPECT_EQ(run.stops.size(), 1);
        EXPECT_EQ(run.dismissals, 0);
    }
    // A FIFO where the card folder should be.
    const QString fifo = mediaRoot + QStringLiteral("/FIFO");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    RecordedRun run;
    EXPECT_FALSE(runImport(fifo, run));
    EXPECT_EQ(run.stops.size(), 1);
    EXPECT_TRUE(posts.posts().isEmpty());
}

TEST_F(CardTest, CardWithoutCameraNamesStillEmptiesTheSourceFolderIntoTheTrash)
{
    const QString card = mediaRoot + QStringLiteral("/STICK");
    putPhoto(card + QStringLiteral("/DCIM/A12_DSC_0001.JPG"), 1);
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    PostRecorder posts;
    RecordedRun run;
    const auto accepted = runImport(card, run);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->isEmpty());
    EXPECT_TRUE(namesIn(source).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(trashFiles() + QStringLiteral("/OLD_0001.JPG")));
    EXPECT_EQ(posts.posts(), QStringList{QStringLiteral("myRefreshId refresh")});
    EXPECT_EQ(run.dismissals, 1);
}

TEST_F(CardTest, WithoutAValidSourceFolderNothingIsEmptiedButTheSheetCloses)
{
    const QString card = makeCard();
    UserDefaults& store = UserDefaults::standard();
    for (const QString& key : {PrefKey::prefSourcePath, PrefKey::prefSourcePathAliasData, PrefKey::prefSourcePathIsValid})
        store.removeObjectForKey(key);
    store.setString(PrefKey::prefSourcePathFactory, QString());
    store.setObject(PrefKey::prefSourcePath, temp.filePath(QStringLiteral("nowhere")));
    PostRecorder posts;
    RecordedRun run;
    EXPECT_TRUE(runImport(card, run));
    EXPECT_EQ(namesIn(copyOfCard()), kCardPhotos);
    EXPECT_EQ(run.dismissals, 1);
    EXPECT_EQ(posts.posts(), QStringList{QStringLiteral("myRefreshId refresh")});
}

TEST_F(CardTest, OnlyOneImportRunsAtATime)
{
    const QString card = makeCard();
    RecordedRun first;
    // The first run is held in its pause after the eject request; a second start then is turned away.
    auto future = QtConcurrent::run([&] { return CardCopyEngine::importCard(card, std::nullopt, first.delegate()); });
    ASSERT_TRUE(testutil::waitUntil([&] { return first.statuses.contains(QStringLiteral("Done - Copying Files from Card...")); }));
    EXPECT_TRUE(CardCopyEngine::isImportRunning());
    RecordedRun second;
    EXPECT_FALSE(runImport(card, second));
    EXPECT_EQ(second.stops, QStringList{QStringLiteral("Another card import is running.")});
    EXPECT_TRUE(second.statuses.isEmpty());
    ASSERT_TRUE(testutil::waitUntil([&] { return future.isFinished(); }, testutil::kLoadedMachineMs));
    drainMainQueue();
    EXPECT_EQ(first.dismissals, 1);
    EXPECT_FALSE(CardCopyEngine::isImportRunning());
    EXPECT_EQ(namesIn(source), kCardPhotos);
}

// A name that is not valid UTF-8: the photo named is the photo copied, or the
// run stops with nothing changed; never another file.
TEST_F(CardTest, NonUtf8CardNameIsCopiedAsItselfOrNotAtAll)
{
    const QString card = mediaRoot + QStringLiteral("/OLDCAM");
    const QByteArray rawName = "DSC_\xff" "001.JPG";
    QDir().mkpath(card + QStringLiteral("/DCIM"));
    {
        const QByteArray path = QFile::encodeName(card + QStringLiteral("/DCIM/")) + rawName;
        FILE* out = std::fopen(path.constData(), "wb");
        ASSERT_NE(out, nullptr);
        const QByteArray bytes = photoBytes(5);
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
        std::fclose(out);
    }
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    RecordedRun run;
    const auto accepted = runImport(card, run);
    if (!accepted) {
        EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("OLD_0001.JPG")});
        EXPECT_EQ(run.dismissals, 0);
        EXPECT_EQ(run.stops.size(), 1);
        EXPECT_EQ(run.reports.size(), 1u);
        return;
    }
    const QByteArray copied = QFile::encodeName(source + QStringLiteral("/")) + rawName;
    FILE* in = std::fopen(copied.constData(), "rb");
    ASSERT_NE(in, nullptr) << "the copy carries the card's own name";
    std::fclose(in);
}

// The source folder given through a link: its target is emptied, and the
// link's neighbour that an item inside links to is left alone.
TEST_F(CardTest, EmptyingNeverFollowsLinksOutOfTheFolder)
{
    const QString outside = temp.filePath(QStringLiteral("outside"));
    putPhoto(outside + QStringLiteral("/KEEP_0001.JPG"), 30);
    QFile::link(outside, source + QStringLiteral("/link-to-outside"));
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    EXPECT_TRUE(CardCopyEngine::removeFolderAtPath(source));
    EXPECT_TRUE(namesIn(source).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/KEEP_0001.JPG")));
    EXPECT_TRUE(QFileInfo::exists(source)) << "the folder itself stays";
    for (const auto& path : {std::optional<QString>{}, std::optional<QString>{QStringLiteral("/")},
                             std::optional<QString>{Paths::home()}, std::optional<QString>{temp.filePath(QStringLiteral("none"))}})
        EXPECT_FALSE(CardCopyEngine::removeFolderAtPath(path)) << path.value_or(QStringLiteral("(none)")).toStdString();
}

// A FAT card read through FUSE lists its volume label as an empty file, and
// cards hold movies and side files with camera names: none of them is a photo,
// counted or copied.
TEST_F(CardTest, OnlyPhotosAreCountedAndCopied)
{
    const QString card = mediaRoot + QStringLiteral("/FATCARD");
    putPhoto(card + QStringLiteral("/DCIM/100NIKON/DSC_0001.JPG"), 1);
    putPhoto(card + QStringLiteral("/DCIM/100NIKON/DSC_0002.JPG"), 2);
    for (const QString& other :
         {QStringLiteral("/NIKON_D850"), QStringLiteral("/EOS_DIGITAL"), QStringLiteral("/DCIM/100NIKON/DSC_0003.MOV"),
          QStringLiteral("/DCIM/100NIKON/DSC_0004.XMP")})
        ASSERT_TRUE(testutil::writeFile(card + other, QByteArray()));
    RecordedRun run;
    const auto accepted = runImport(card, run);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->size(), 2) << accepted->join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front().filesTotal, 2) << "the sheet counts photos only";
    EXPECT_EQ(allNamesIn(source), (QStringList{QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0002.JPG")}));
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{});
}

// Photos that an import announced as waiting in the temporary folder are
// never deleted by the next import: they go on into the hot folder, or to the
// Trash, and the run says which.
TEST_F(CardTest, PhotosLeftWaitingAreMovedOnByTheNextImportNeverDeleted)
{
    const QString card = makeCard();
    {
        // A run holds the source folder: the card's photos wait.
        const FolderLocks::Guard busy = FolderLocks::claimRun(source);
        ASSERT_TRUE(busy);
        RecordedRun run;
        ASSERT_TRUE(runImport(card, run));
        ASSERT_EQ(run.reports.size(), 1u);
        EXPECT_TRUE(run.reports[0].informative.contains(QStringLiteral("wait in ") + copyOfCard()));
        EXPECT_EQ(namesIn(copyOfCard()), kCardPhotos);
    }
    // The next import (another card) puts them in the Trash and says so.
    const QString second = mediaRoot + QStringLiteral("/SECOND");
    putPhoto(second + QStringLiteral("/DCIM/DSC_0101.JPG"), 21);
    RecordedRun run;
    ASSERT_TRUE(runImport(second, run));
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("DSC_0101.JPG")});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testutil::readFile(trashFiles() + QLatin1Char('/') + kCardPhotos[i]),
                  photoBytes(static_cast<std::uint32_t>(i + 1)))
            << kCardPhotos[i].toStdString();
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_TRUE(run.reports[0].informative.contains(QStringLiteral("moved to the Trash")))
        << run.reports[0].informative.toStdString();

    // In hot-folder mode they go on into the hot folder; one whose name is
    // taken there goes to the Trash, and the photo in the hot folder stays.
    UserDefaults::standard().setBool(PrefKey::prefEnableHotFolderMode, true);
    QDir(Paths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
    putPhoto(copyOfCard() + QStringLiteral("/DSC_0201.JPG"), 31);
    putPhoto(copyOfCard() + QStringLiteral("/DSC_0202.JPG"), 32);
    putPhoto(hot + QStringLiteral("/DSC_0202.JPG"), 33);
    RecordedRun hotRun;
    ASSERT_TRUE(runImport(second, hotRun));
    EXPECT_EQ(testutil::readFile(hot + QStringLiteral("/DSC_0201.JPG")), photoBytes(31));
    EXPECT_EQ(testutil::readFile(hot + QStringLiteral("/DSC_0202.JPG")), photoBytes(33));
    EXPECT_EQ(testutil::readFile(trashFiles() + QStringLiteral("/DSC_0202.JPG")), photoBytes(32));
    EXPECT_EQ(testutil::readFile(hot + QStringLiteral("/DSC_0101.JPG")), photoBytes(21));
    QString said;
    for (const CardImportReport& r : hotRun.reports)
        said += r.informative;
    EXPECT_TRUE(said.contains(QStringLiteral("moved into the hot folder"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("moved to the Trash"))) << said.toStdString();
}

// Quitting while a card is copied: the import is registered for Quit to wait
// for, and ends at a safe point; the source folder is never left emptied or
// half filled.
TEST_F(CardTest, QuitWaitsForTheImportAndLeavesNoHalfFilledSourceFolder)
{
    const QString card = mediaRoot + QStringLiteral("/BIGCARD");
    for (int i = 1; i <= 400; ++i)
        putPhoto(card + QStringLiteral("/DCIM/100NIKON/DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0')),
                 static_cast<std::uint32_t>(i % 4));
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    RecordedRun run;
    auto future =
        QtConcurrent::run([&] { return CardCopyEngine::importCard(card, std::nullopt, run.delegate()); });
    ASSERT_TRUE(
        testutil::waitUntil([&] { return run.statuses.contains(QStringLiteral("Copying Photo: DSC_0002.JPG")); }));
    EXPECT_EQ(RunsUnderWay::running(), QStringList{QStringLiteral("the card import")});
    RunsUnderWay::requestStop();
    ASSERT_TRUE(testutil::waitUntil([] { return RunsUnderWay::running().isEmpty(); }, 60000));
    EXPECT_TRUE(future.isFinished() || testutil::waitUntil([&] { return future.isFinished(); }));
    drainMainQueue();
    // No import starts while quitting.
    RecordedRun refused;
    EXPECT_FALSE(runImport(card, refused));
    ASSERT_EQ(refused.stops.size(), 1);
    EXPECT_EQ(refused.stops[0], QStringLiteral("The application is quitting."));
    RunsUnderWay::resetForTesting();
    const QStringList names = namesIn(source);
    if (future.result()) {
        // The copy from the card was over: the run finished.
        EXPECT_EQ(names.size(), 400);
    } else {
        EXPECT_EQ(names, QStringList{QStringLiteral("OLD_0001.JPG")});
        EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{}) << "its copies are taken back";
        ASSERT_EQ(run.stops.size(), 1);
        EXPECT_TRUE(run.stops[0].contains(QStringLiteral("quit"))) << run.stops[0].toStdString();
    }
    // A new start imports again.
    RecordedRun again;
    EXPECT_TRUE(runImport(card, again));
    EXPECT_EQ(namesIn(source).size(), 400);
}

// An import killed while it copies from the card leaves copies of photos
// that are all still on the card: the next import removes them rather than
// filling the Trash with duplicates. Photos a finished import left waiting
// still go to the Trash (see above).
TEST_F(CardTest, CopiesOfAKilledImportAreRemovedNotTrashed)
{
    const QString card = mediaRoot + QStringLiteral("/BIGCARD");
    QStringList cardNames;
    for (int i = 1; i <= 600; ++i) {
        cardNames << QStringLiteral("DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        putPhoto(card + QStringLiteral("/DCIM/100NIKON/") + cardNames.back(), static_cast<std::uint32_t>(i % 5));
    }
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);

    QProcess helper;
    helper.start(QStringLiteral(PW_INTAKE_CARD_HELPER), {card});
    ASSERT_TRUE(helper.waitForStarted(10000));
    // Killed once a few card files are in the temporary folder.
    ASSERT_TRUE(testutil::waitUntil([&] { return namesIn(copyOfCard()).size() >= 5; }, 60000))
        << "the import never copied";
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(10000));
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit);
    const QStringList left = namesIn(copyOfCard());
    ASSERT_FALSE(left.isEmpty());
    ASSERT_EQ(namesIn(source), QStringList{QStringLiteral("OLD_0001.JPG")}) << "killed while it copied the card";

    const QString second = mediaRoot + QStringLiteral("/SECOND");
    putPhoto(second + QStringLiteral("/DCIM/100NIKON/DSC_0901.JPG"), 21);
    RecordedRun run;
    ASSERT_TRUE(runImport(second, run));
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("DSC_0901.JPG")});
    // The Trash holds the source folder's old photo and none of the copies.
    EXPECT_EQ(QDir(trashFiles()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("OLD_0001.JPG")});
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{});
    // The card still holds every photo.
    EXPECT_EQ(namesIn(card + QStringLiteral("/DCIM/100NIKON")).size(), cardNames.size());

    // The killed card imported again arrives whole.
    RecordedRun again;
    ASSERT_TRUE(runImport(card, again));
    EXPECT_EQ(namesIn(source), cardNames);
}

// The copies come into being in the order the camera took the photos: folder
// by folder, and within a folder by the file counter, which wraps from the
// 9000s to the 0000s. Neither the order in which the card lists its files nor
// which of the copies running side by side ends first changes that, so an
// ordering that falls back on the files' birth times follows the card.
TEST_F(CardTest, CopiesComeIntoBeingInTheCardsOrder)
{
    const QString card = mediaRoot + QStringLiteral("/NIKON_Z6");
    QStringList cardOrder;
    const auto put = [&](const QString& folder, int counter) {
        const QString name = QStringLiteral("DSC_%1.JPG").arg(counter, 4, 10, QLatin1Char('0'));
        // Photos of some size, so that the copies running side by side end
        // in an order of their own.
        const int padding = (counter % 3 + 1) * 1024 * 1024;
        ASSERT_TRUE(testutil::writeFile(card + QStringLiteral("/DCIM/%1/%2").arg(folder, name),
                                        photoBytes(static_cast<std::uint32_t>(counter % 5))
                                            + QByteArray(padding, static_cast<char>(counter))));
        cardOrder << name;
    };
    for (const int counter : {9995, 9996, 9997, 9998, 9999, 1, 2, 3, 4})
        put(QStringLiteral("100NIKON"), counter);
    for (int counter = 5; counter <= 14; ++counter)
        put(QStringLiteral("101NIKON"), counter);

    RecordedRun run;
    const auto accepted = runImport(card, run);
    ASSERT_TRUE(accepted);
    QStringList acceptedNames;
    for (const QString& path : *accepted)
        acceptedNames << QFileInfo(path).fileName();
    EXPECT_EQ(acceptedNames, cardOrder);
    ASSERT_EQ(namesIn(source).size(), cardOrder.size());
    if (!FileManager::birthDate(source + QLatin1Char('/') + cardOrder.first()))
        GTEST_SKIP() << "this file system keeps no birth times";
    for (qsizetype i = 1; i < cardOrder.size(); ++i) {
        const auto before = FileManager::birthDate(source + QLatin1Char('/') + cardOrder.at(i - 1));
        const auto after = FileManager::birthDate(source + QLatin1Char('/') + cardOrder.at(i));
        ASSERT_TRUE(before && after);
        EXPECT_LE(*before, *after) << cardOrder.at(i - 1).toStdString() << " came into being after "
                                   << cardOrder.at(i).toStdString();
    }
}

// The mark of an unfinished copy tells the next import that the copies
// beside it are a killed run's own, to be removed outright. A mark that
// cannot be taken away once every photo is copied stops the import before
// any photo goes on (and before the card could be ejected), and says so.
TEST_F(CardTest, MarkOfTheUnfinishedCopyThatCannotBeRemovedStopsTheImport)
{
    const QString card = makeCard();
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    PostRecorder posts;
    RecordedRun run;
    std::optional<QStringList> result;
    ASSERT_TRUE(testutil::runWithSyscallsRefused({SYS_unlink, SYS_unlinkat}, EACCES, [&] {
        result = CardCopyEngine::processNewCard(card, std::nullopt, run.delegate());
    })) << "seccomp filters are not available here";
    drainMainQueue();

    EXPECT_FALSE(result);
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("OLD_0001.JPG")});
    EXPECT_EQ(run.dismissals, 0);
    EXPECT_EQ(run.stops.size(), 1);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].kind, CardImportReport::Kind::failure);
    EXPECT_EQ(run.reports[0].message, QStringLiteral("Card NOT imported: the temporary folder cannot be written"));
    EXPECT_TRUE(posts.posts().isEmpty());

    // The next import takes what the stopped one left for a killed run's
    // copies, and the card arrives whole.
    RecordedRun again;
    ASSERT_TRUE(runImport(card, again));
    EXPECT_EQ(namesIn(source), kCardPhotos);
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{});
}

// ---- with real file systems, in a private mount namespace -----------------------

// Runs an import of a card mounted as a tmpfs below the media root, with the
// temporary folder on a small tmpfs of its own.
class CardOnTmpfs : public CardTest {
protected:
    void TearDown() override
    {
        for (const QString& mountPoint : mounted_)
            testutil::unmount(mountPoint);
        CardTest::TearDown();
    }

    QString mountCard()
    {
        const QString card = mediaRoot + QStringLiteral("/EOS_DIGITAL");
        QDir().mkpath(card);
        QString error;
        EXPECT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                     QStringLiteral("size=8m"), QStringLiteral("tmpfs"), card},
                                    &error))
            << error.toStdString();
        mounted_ << card;
        for (int i = 1; i <= 6; ++i)
            putPhoto(card + QStringLiteral("/DCIM/100CANON/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')),
                     static_cast<std::uint32_t>(i));
        return card;
    }

    void mountTemporary(const QString& options)
    {
        const QString cache = Paths::userTemporary();
        QDir().mkpath(cache);
        QString error;
        ASSERT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                     QStringLiteral("tmpfs"), cache},
                                    &error))
            << error.toStdString();
        mounted_ << cache;
    }

    QStringList mounted_;

    void expectNothingChanged(const QString& card, const RecordedRun& run, const PostRecorder& posts)
    {
        EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("OLD_0001.JPG")});
        EXPECT_FALSE(QFileInfo::exists(trashFiles() + QStringLiteral("/OLD_0001.JPG")));
        EXPECT_TRUE(Workspace::mountedVolumes().contains(card)) << "the card is not ejected";
        EXPECT_EQ(run.dismissals, 0);
        EXPECT_EQ(run.stops.size(), 1);
        EXPECT_TRUE(posts.posts().isEmpty());
        EXPECT_EQ(run.reports.size(), 1u);
    }
};

TEST_F(CardOnTmpfs, TooLittleRoomForTheCardRefusesBeforeCopying)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    mountTemporary(QStringLiteral("size=4k"));
    PostRecorder posts;
    RecordedRun run;
    EXPECT_FALSE(runImport(card, run, card));
    expectNothingChanged(card, run, posts);
    EXPECT_TRUE(run.stops.value(0).contains(QStringLiteral("not enough free space"))) << run.stops.value(0).toStdString();
}

TEST_F(CardOnTmpfs, NoSpaceLeftDuringTheCopyLeavesTheSourceFolderAndTheCard)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    // Bytes enough, but too few files: the copy runs out of space (ENOSPC) half-way.
    mountTemporary(QStringLiteral("size=8m,nr_inodes=9"));
    PostRecorder posts;
    RecordedRun run;
    EXPECT_FALSE(runImport(card, run, card));
    expectNothingChanged(card, run, posts);
    EXPECT_TRUE(run.statuses.contains(QStringLiteral("Copying Photo: IMG_0001.JPG")));
    EXPECT_FALSE(run.statuses.contains(QStringLiteral("Done - Copying Files from Card...")));
}

// Several copies run at once: when one fails, those that finish after it
// are taken back too, and the run stops as a whole.
TEST_F(CardOnTmpfs, FailureWhileSeveralCopiesRunTakesEveryCopyBack)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    for (int i = 7; i <= 80; ++i)
        putPhoto(card + QStringLiteral("/DCIM/100CANON/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')),
                 static_cast<std::uint32_t>(i % 5));
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    mountTemporary(QStringLiteral("size=8m,nr_inodes=40"));
    PostRecorder posts;
    RecordedRun run;
    EXPECT_FALSE(runImport(card, run, card));
    expectNothingChanged(card, run, posts);
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{}) << "every copy is taken back";
    EXPECT_EQ(namesIn(card + QStringLiteral("/DCIM/100CANON")).size(), 80);
    // The run left the folder as a new run needs it: the same card imports once there is room.
    testutil::unmount(mounted_.takeLast());
    RecordedRun again;
    ASSERT_TRUE(runImport(card, again));
    EXPECT_EQ(namesIn(source).size(), 80);
}

TEST_F(CardOnTmpfs, CompleteImportEjectsTheCard)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    // Read-only card files give writable copies with the card's times.
    QFile::setPermissions(card + QStringLiteral("/DCIM/100CANON/IMG_0003.JPG"), QFileDevice::ReadOwner);
    RecordedRun run;
    ASSERT_TRUE(runImport(card, run, card));
    EXPECT_EQ(namesIn(source).size(), 6);
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/IMG_0003.JPG")).permissions() & QFileDevice::WriteOwner);
    EXPECT_EQ(QFileInfo(source + QStringLiteral("/IMG_0003.JPG")).lastModified().toSecsSinceEpoch(), 1700000000);
    EXPECT_FALSE(Workspace::mountedVolumes().contains(card));
}

// A card in use (a shell inside it) cannot be ejected: the photos are
// imported, and the run says that the card is still mounted, and why.
TEST_F(CardOnTmpfs, BusyCardIsNotEjectedAndTheRunSaysWhy)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    const int busy = ::open(QFile::encodeName(card + QStringLiteral("/DCIM")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busy, 0);
    RecordedRun run;
    const auto accepted = runImport(card, run, card);
    ::close(busy);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(namesIn(source).size(), 6);
    EXPECT_TRUE(Workspace::mountedVolumes().contains(card));
    EXPECT_EQ(run.dismissals, 1);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].kind, CardImportReport::Kind::notes);
    EXPECT_EQ(run.reports[0].message, QStringLiteral("Card imported - please note"));
    const QString text = run.reports[0].informative;
    EXPECT_TRUE(text.contains(QStringLiteral("NOT ejected"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("busy"), Qt::CaseInsensitive)) << text.toStdString();
}

// Where the temporary folder and the source folder share a file system the
// photos are moved on, not copied again: a card that fits there once, but
// not twice, is imported whole.
TEST_F(CardOnTmpfs, TargetSharingTheTemporaryFileSystemIsFilledByMoving)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    qint64 pages = 0;
    for (int i = 1; i <= 6; ++i)
        pages += (photoBytes(static_cast<std::uint32_t>(i)).size() + 4095) / 4096;
    mountTemporary(QStringLiteral("size=%1").arg((pages + 3) * 4096));
    const QString shared = Paths::userTemporary() + QStringLiteral("/Source");
    QDir().mkpath(shared);
    ASSERT_TRUE(FolderPreferences::storeFolder(PrefKey::prefSourcePath, shared, true));
    RecordedRun run;
    ASSERT_TRUE(runImport(card, run, card));
    EXPECT_TRUE(run.reports.empty()) << run.reports[0].informative.toStdString();
    ASSERT_EQ(namesIn(shared).size(), 6);
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(testutil::readFile(shared + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))),
                  photoBytes(static_cast<std::uint32_t>(i)));
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{});
    EXPECT_FALSE(Workspace::mountedVolumes().contains(card));
}

// On another file system the photos are still copied, and the copies left in
// the temporary folder are removed once the photos are safe: nothing waits.
TEST_F(CardOnTmpfs, TargetOnAnotherFileSystemIsFilledByCopying)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    mountTemporary(QStringLiteral("size=8m"));
    RecordedRun run;
    ASSERT_TRUE(runImport(card, run, card));
    EXPECT_TRUE(run.reports.empty());
    ASSERT_EQ(namesIn(source).size(), 6);
    EXPECT_EQ(testutil::readFile(source + QStringLiteral("/IMG_0004.JPG")), photoBytes(4));
    EXPECT_EQ(QFileInfo(source + QStringLiteral("/IMG_0004.JPG")).lastModified().toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{});
    EXPECT_FALSE(Workspace::mountedVolumes().contains(card));
}

TEST_F(CardOnTmpfs, ReadOnlySourceFolderKeepsItsPhotosAndTheCopiesWait)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    QString error;
    ASSERT_TRUE(testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), source}, &error))
        << error.toStdString();
    mounted_ << source;
    // The source folder is now another volume: chosen again, as the bookmark
    // of the folder underneath no longer finds it.
    FolderPreferences::storeFolder(PrefKey::prefSourcePath, source, true);
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    ASSERT_TRUE(testutil::mount({QStringLiteral("-o"), QStringLiteral("remount,ro"), source}, &error)) << error.toStdString();
    PostRecorder posts;
    RecordedRun run;
    runImport(card, run, card);
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("OLD_0001.JPG")});
    EXPECT_EQ(namesIn(copyOfCard()).size(), 6) << "the card's photos wait in the temporary folder";
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_TRUE(run.reports[0].informative.contains(QStringLiteral("Trash")));
    EXPECT_EQ(run.dismissals, 1);
    EXPECT_EQ(posts.posts(), QStringList{QStringLiteral("myRefreshId refresh")});
}

// A card pulled out while its photos are copied: the run says that the card
// went away (not that a photo changed), takes its copies back and changes no
// folder.
TEST_F(CardOnTmpfs, CardPulledOutDuringTheCopySaysTheCardWentAway)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const QString card = mountCard();
    putPhoto(source + QStringLiteral("/OLD_0001.JPG"), 20);
    PostRecorder posts;
    RecordedRun run;
    std::optional<QStringList> result;
    // The card goes while the first photo is copied.
    const bool held = testutil::runHeldAtSyscall(
        SYS_copy_file_range, [&] { result = CardCopyEngine::processNewCard(card, card, run.delegate()); },
        [&] {
            EXPECT_EQ(::umount2(QFile::encodeName(card).constData(), MNT_DETACH), 0);
            mounted_.removeAll(card);
        });
    ASSERT_TRUE(held) << "seccomp notifications are not available here";
    drainMainQueue();

    EXPECT_FALSE(result);
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("OLD_0001.JPG")});
    EXPECT_EQ(allNamesIn(copyOfCard()), QStringList{}) << "every copy is taken back";
    EXPECT_EQ(run.dismissals, 0);
    EXPECT_TRUE(posts.posts().isEmpty());
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].message, QStringLiteral("Card NOT imported: the card went away"));
    EXPECT_TRUE(run.reports[0].informative.contains(QStringLiteral("went away while its photos were copied")))
        << run.reports[0].informative.toStdString();
    EXPECT_FALSE(run.stops.value(0).contains(QStringLiteral("changed while it was copied")))
        << run.stops.value(0).toStdString();
}

} // namespace
