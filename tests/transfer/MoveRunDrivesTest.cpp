// The move run onto real drives, in a private mount namespace: a destination
// drive unplugged before or during a run, and an exFAT drive (through FUSE),
// whose names ignore letter case and refuse some characters.
#include "TransferTestSupport.h"

#include "platform/BookmarkData.h"
#include "chain/MoveRun.h"

#include "MountNamespace.h"
#include "StdErrToFile.h"

#include <QCryptographicHash>

#include <functional>
#include <mutex>

using namespace transfertest;

namespace {

// What a run shows, recorded from any thread.
class RecordingScreen : public MoveRunScreen {
public:
    void photoProgress(qsizetype done, qsizetype) override
    {
        if (onProgress)
            onProgress(done);
    }
    void showSummary(const MoveRun::Summary& summary) override
    {
        std::lock_guard lock(mutex_);
        summaries_ << summary.title + QLatin1Char('\n') + summary.text;
    }
    QStringList summaries() const
    {
        std::lock_guard lock(mutex_);
        return summaries_;
    }
    std::function<void(qsizetype)> onProgress;

private:
    mutable std::mutex mutex_;
    QStringList summaries_;
};

// Every regular file below `folder`, by the MD5 of its bytes.
void collect(const QString& folder, QMultiHash<QByteArray, QString>& out)
{
    QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        out.insert(QCryptographicHash::hash(testutil::readFile(info.absoluteFilePath()), QCryptographicHash::Md5),
                   info.absoluteFilePath());
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        collect(info.absoluteFilePath(), out);
}

class MoveRunDrivesTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        UserDefaults& d = UserDefaults::standard();
        d.setInteger(PrefKey::prefMoveUnasignedPhotoMethodTag, 1);
        d.setBool(PrefKey::prefDoUnassignedProcess, true);
        d.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
        drive = temp.filePath(QStringLiteral("drive"));
        QDir().mkpath(drive);
    }
    void TearDown() override
    {
        for (auto it = mounted.crbegin(); it != mounted.crend(); ++it)
            testutil::unmount(*it);
        UserDefaults::standard().removeObjectForKey(PrefKey::prefDestinationPathAliasData);
        TransferFixture::TearDown();
    }

    void mountTmpfs(const QString& at)
    {
        QString error;
        ASSERT_TRUE(
            testutil::mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), at}, &error))
            << error.toStdString();
        mounted << at;
    }
    // The destination folder on the drive, chosen as the preferences window does.
    void chooseDestination(const QString& folder, bool withBookmark)
    {
        QDir().mkpath(folder);
        destination = folder;
        UserDefaults::standard().setString(PrefKey::prefDestinationPath, folder);
        if (withBookmark) {
            const auto data = BookmarkData::create(folder);
            ASSERT_TRUE(data);
            UserDefaults::standard().setObject(PrefKey::prefDestinationPathAliasData, *data);
        }
    }
    // An exFAT drive mounted at `drive` (inside the private mount namespace)
    // holding the destination, with a day's folder made in it; none, with
    // the reason, where exFAT cannot be mounted.
    std::optional<QString> exfatDayFolder(QString* error)
    {
        if (!testutil::mountExfatImage(temp.filePath(QStringLiteral("exfat.img")), 32, drive, error))
            return std::nullopt;
        mounted << drive;
        chooseDestination(drive + QStringLiteral("/Studio"), true);
        const QString day = destination + QStringLiteral("/12-17-2026");
        QDir().mkpath(day);
        return day;
    }
    std::shared_ptr<RecordingScreen> run(const QString& dailyFolder)
    {
        auto screen = std::make_shared<RecordingScreen>();
        if (onProgress)
            screen->onProgress = onProgress;
        MoveRun::listingPass(source, dailyFolder, false, screen);
        EXPECT_TRUE(testutil::waitUntil([&] { return !screen->summaries().isEmpty(); }));
        return screen;
    }
    static QStringList allBelow(const QString& folder)
    {
        QStringList out;
        QMultiHash<QByteArray, QString> found;
        collect(folder, found);
        for (const QString& path : found)
            out << path;
        QDir dir(folder);
        out << dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return out;
    }

    QString drive;
    QStringList mounted;
    std::function<void(qsizetype)> onProgress;
};

// Unplugged before the run: the empty mount point is not the drive. Nothing
// moves, no folder is made there, and the summary says so.
TEST_F(MoveRunDrivesTest, DriveUnpluggedBeforeTheRunMovesNothing)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    mountTmpfs(drive);
    chooseDestination(drive + QStringLiteral("/Studio"), true);
    ASSERT_TRUE(testutil::unmount(drive));
    mounted.clear();
    const QStringList photos{QStringLiteral("A1_DSC_0001.JPG"), QStringLiteral("DSC_0002.JPG"),
                             QStringLiteral("A1_DSC_0003-qrcode.JPG")};
    for (const QString& n : photos)
        write(source, n);

    const auto screen = run(destination + QStringLiteral("/12-17-2026"));
    for (const QString& n : photos)
        EXPECT_EQ(testutil::readFile(QDir(source).filePath(n)), contentOf(n)) << n.toStdString();
    EXPECT_EQ(allBelow(drive), QStringList()) << "nothing is created under the empty mount point";
    ASSERT_EQ(screen->summaries().size(), 1);
    EXPECT_TRUE(screen->summaries()[0].startsWith(QStringLiteral("Possible Issue(s)")));
    EXPECT_TRUE(screen->summaries()[0].contains(QStringLiteral("MISSING"))) << screen->summaries()[0].toStdString();
    EXPECT_TRUE(screen->summaries()[0].endsWith(QStringLiteral("Folder has Total of 3 Files")))
        << screen->summaries()[0].toStdString();
}

// Unplugged in the middle of a run (the drive's file system stays reachable
// elsewhere, so its photos can be counted): the photos moved so far are on
// the drive, the others are still in the source folder, nothing went to the
// empty mount point, and the summary says the destination is missing. With
// bookmark data the recorded volume decides; without, the volume the
// destination lay on when the run began.
TEST_F(MoveRunDrivesTest, DriveUnpluggedDuringTheRunStopsIt)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    for (const bool withBookmark : {true, false}) {
        SCOPED_TRACE(withBookmark ? "with bookmark data" : "without bookmark data");
        const QString disk = temp.filePath(withBookmark ? QStringLiteral("disk1") : QStringLiteral("disk2"));
        QDir().mkpath(disk);
        mountTmpfs(disk);
        QString error;
        ASSERT_TRUE(testutil::mount({QStringLiteral("--bind"), disk, drive}, &error)) << error.toStdString();
        chooseDestination(drive + QStringLiteral("/Studio"), withBookmark);
        QStringList photos;
        for (int i = 1; i <= 8; ++i)
            photos << write(source, QStringLiteral("A1_DSC_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        photos << write(source, QStringLiteral("DSC_0100.JPG"));
        onProgress = [&](qsizetype done) {
            if (done == 3) {
                EXPECT_TRUE(testutil::unmount(drive));
            }
        };
        const auto screen = run(destination + QStringLiteral("/12-17-2026"));
        onProgress = nullptr;

        EXPECT_EQ(allBelow(drive), QStringList()) << "nothing is created under the empty mount point";
        QMultiHash<QByteArray, QString> found;
        collect(source, found);
        collect(disk, found);
        int onDisk = 0;
        for (const QString& photo : photos) {
            const auto where =
                found.values(QCryptographicHash::hash(contentOf(QFileInfo(photo).fileName()), QCryptographicHash::Md5));
            ASSERT_EQ(where.size(), 1) << photo.toStdString();
            onDisk += where.first().startsWith(disk) ? 1 : 0;
        }
        EXPECT_EQ(onDisk, 3);
        ASSERT_EQ(screen->summaries().size(), 1);
        EXPECT_TRUE(screen->summaries()[0].startsWith(QStringLiteral("Possible Issue(s)")));
        EXPECT_TRUE(screen->summaries()[0].contains(QStringLiteral("MISSING"))) << screen->summaries()[0].toStdString();
        for (const QString& photo : photos)
            QFile::remove(photo);
        UserDefaults::standard().removeObjectForKey(PrefKey::prefDestinationPathAliasData);
    }
}

// exFAT, the usual format of a studio's drive: a1_ and A1_ are one name
// there. A different photo under a name is kept and the new one stored
// beside it; the same bytes under a name in other letters are replaced; a
// name exFAT refuses leaves the photo in place, counted and said with its
// real cause.
TEST_F(MoveRunDrivesTest, ExfatDriveKeepsTwinsAndOlderPhotos)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QString error;
    const std::optional<QString> dayFolder = exfatDayFolder(&error);
    if (!dayFolder)
        GTEST_SKIP() << "no exFAT through FUSE here: " << error.toStdString();
    const QString day = *dayFolder;
    ASSERT_TRUE(testutil::writeFile(day + QStringLiteral("/A1_DSC_0002.JPG"), "an older photo"));
    ASSERT_TRUE(
        testutil::writeFile(day + QStringLiteral("/a1_dsc_0003.jpg"), contentOf(QStringLiteral("A1_DSC_0003.JPG"))));
    const QStringList twins{write(source, QStringLiteral("a1_DSC_0001.JPG")),
                            write(source, QStringLiteral("A1_DSC_0001.JPG"))};
    write(source, QStringLiteral("A1_DSC_0002.JPG"));
    write(source, QStringLiteral("A1_DSC_0003.JPG"));
    write(source, QStringLiteral("?_DSC_0004.JPG"));

    const QString logFile = temp.filePath(QStringLiteral("log.txt"));
    std::shared_ptr<RecordingScreen> screen;
    {
        testutil::StdErrToFile toLog(logFile);
        screen = run(day);
    }
    QStringList stored;
    for (const QString& name : QDir(day).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase))
        stored << name.toLower();
    EXPECT_EQ(stored,
              (QStringList{QStringLiteral("a1_dsc_0001-2.jpg"), QStringLiteral("a1_dsc_0001.jpg"),
                           QStringLiteral("a1_dsc_0002-2.jpg"), QStringLiteral("a1_dsc_0002.jpg"),
                           QStringLiteral("a1_dsc_0003.jpg")}));
    // Both twins are there, each whole.
    QMultiHash<QByteArray, QString> found;
    collect(day, found);
    for (const QString& twin : twins)
        EXPECT_EQ(found.count(QCryptographicHash::hash(contentOf(QFileInfo(twin).fileName()), QCryptographicHash::Md5)),
                  1)
            << twin.toStdString();
    EXPECT_EQ(testutil::readFile(day + QStringLiteral("/A1_DSC_0002.JPG")), QByteArray("an older photo"));
    EXPECT_EQ(testutil::readFile(day + QStringLiteral("/A1_DSC_0002-2.JPG")),
              contentOf(QStringLiteral("A1_DSC_0002.JPG")));
    EXPECT_EQ(testutil::readFile(day + QStringLiteral("/A1_DSC_0003.JPG")),
              contentOf(QStringLiteral("A1_DSC_0003.JPG")));
    // The unknown photo's "?" is refused by exFAT: it stays, and says why.
    EXPECT_EQ(names(source), QStringList{QStringLiteral("?_DSC_0004.JPG")});
    ASSERT_EQ(screen->summaries().size(), 1);
    EXPECT_TRUE(screen->summaries()[0].startsWith(QStringLiteral("Possible Issue(s)")))
        << screen->summaries()[0].toStdString();
    EXPECT_TRUE(screen->summaries()[0].contains(QStringLiteral("1 File(s) could NOT be moved")))
        << screen->summaries()[0].toStdString();
    const QByteArray log = testutil::readFile(logFile);
    EXPECT_TRUE(log.contains("does not accept the name")) << log.constData();
    EXPECT_FALSE(log.contains("Cannot create a temporary file")) << log.constData();
}

// Codes typed with characters an exFAT drive cannot hold: the summary says
// which characters the drive refuses and for how many photos, not only the
// system's reason for the first of them; the other photos go.
TEST_F(MoveRunDrivesTest, ExfatDriveSaysWhichCharactersItRefusesAndForHowManyPhotos)
{
    PW_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    QString error;
    const std::optional<QString> dayFolder = exfatDayFolder(&error);
    if (!dayFolder)
        GTEST_SKIP() << "no exFAT through FUSE here: " << error.toStdString();
    const QString day = *dayFolder;
    const QStringList refused{QStringLiteral("S1:2_DSC_0001.JPG"), QStringLiteral("S1:2_DSC_0002.JPG"),
                              QStringLiteral("S1:2_DSC_0003.JPG"), QStringLiteral("T*7?_DSC_0004.JPG")};
    for (const QString& n : refused)
        write(source, n);
    write(source, QStringLiteral("B2_DSC_0005.JPG"));

    const std::shared_ptr<RecordingScreen> screen = run(day);
    EXPECT_EQ(names(source), refused);
    EXPECT_EQ(testutil::readFile(day + QStringLiteral("/B2_DSC_0005.JPG")), contentOf(QStringLiteral("B2_DSC_0005.JPG")));
    ASSERT_EQ(screen->summaries().size(), 1);
    EXPECT_TRUE(screen->summaries()[0].contains(QStringLiteral(
        "The destination drive (exFAT or FAT) does not accept the character(s) \":\" \"*\" \"?\" in a file name: "
        "4 photo(s) carry them in their codes.")))
        << screen->summaries()[0].toStdString();
}

} // namespace
