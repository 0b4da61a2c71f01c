// The hot-folder pass on real folders with generated photos: what is taken,
// under which name, and what stays untouched in the hot folder.
#include "HotFolderTestSupport.h"
#include "StdErrToFile.h"

#include "core/CardCodes.h"
#include "core/FolderLocks.h"
#include "core/UpsideDownCorrection.h"
#include "chain/HotFolderPass.h"
#include "platform/NativePath.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hotfoldertest;
using testutil::setImmutable;

namespace {

class HotFolderPassTest : public HotFolderTest {
protected:
    // Runs one pass of `hot` into `source`, counting beeps and keeping the log.
    int pass(const QString& from, const QString& to)
    {
        HotFolderPass::Options options;
        options.beep = [this] { ++beeps; };
        const QString logPath = temp.filePath(QStringLiteral("pass.log"));
        QFile::remove(logPath);
        int n = 0;
        {
            testutil::StdErrToFile capture(logPath);
            n = HotFolderPass::processHotFolder(from, to, options);
        }
        log = QString::fromUtf8(testutil::readFile(logPath));
        return n;
    }
    int pass() { return pass(hot, source); }

    int beeps = 0;
    QString log;
};

TEST_F(HotFolderPassTest, NamesInTheSourceFolder)
{
    struct Case {
        const char* what;
        int tag;
        const char* name;
        bool dash;
        QByteArray code; // empty: a plain photo
        QString expected;
    };
    const Case cases[] = {
        {"plain", 1, "DSC_0123.JPG", false, {}, "DSC_0123.JPG"},
        {"card", 1, "DSC_0123.JPG", false, "12345", "12345_DSC_0123-qrcode.JPG"},
        {"plain, dash", 1, "DSC_0123.JPG", true, {}, "DS-C_0123.JPG"},
        {"card, dash", 1, "DSC_0123.JPG", true, "12345", "12345_DS-C_0123-qrcode.JPG"},
        {"one part, dash", 0, "DSC01234.jpg", true, {}, "DSC0123-4.jpg"},
        {"dash moved to the end", 0, "IMG-0123A.JPG", true, {}, "IMG0123-A.JPG"},
        {"dash already in place", 0, "IMG0123-A.JPG", true, {}, "IMG0123-A.JPG"},
        {"lower-case extension kept", 1, "x_1.jpg", false, {}, "x_1.jpg"},
        {"a dot inside the base is kept", 0, "DSC.0001.JPG", true, {}, "DSC.000-1.JPG"},
        {"only dashes before the first _", 1, "--_0001.JPG", true, {}, "--_0001.JPG"},
        // A card whose code cannot be used is still a card: named with the
        // unknown code, it ends the previous subject once codes are applied.
        {"a code that would hide the photo makes an unknown card", 1, "DSC_0200.JPG", false, ".AB",
         "UNKNOWN_DSC_0200-qrcode.JPG"},
        {"a code too long for the card's name is an unknown card", 1, "DSC_0201.JPG", false, QByteArray(250, 'L'),
         "UNKNOWN_DSC_0201-qrcode.JPG"},
        {"the longest code that fits", 1, "DSC_0202.JPG", false, QByteArray(235, 'L'),
         QString(235, QLatin1Char('L')) + "_DSC_0202-qrcode.JPG"},
        {"three parts under tag 2", 2, "A_B_C.jpeg", false, {}, "A_B_C.jpeg"},
        // A code symbol without text is a card without a usable code.
        {"binary data makes an unknown card", 1, "DSC_0203.JPG", false, QByteArray("\x01\x02\x00\xfe", 4),
         "UNKNOWN_DSC_0203-qrcode.JPG"},
        {"a control character makes an unknown card", 1, "DSC_0204.JPG", false, "AB\tCD",
         "UNKNOWN_DSC_0204-qrcode.JPG"},
    };
    UserDefaults& store = UserDefaults::standard();
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString from = temp.filePath(QStringLiteral("hot%1").arg(i));
        const QString to = temp.filePath(QStringLiteral("src%1").arg(i++));
        QDir().mkpath(from);
        QDir().mkpath(to);
        store.setInteger(PrefKey::prefOriginalNameFormatTag, c.tag);
        store.setBool(PrefKey::prefAdjustFilenameWithDash, c.dash);
        const QString name = QString::fromUtf8(c.name);
        if (c.code.isEmpty())
            writePlain(from + QLatin1Char('/') + name);
        else
            writeCard(from + QLatin1Char('/') + name, c.code);
        const QByteArray before = sha1(from + QLatin1Char('/') + name);
        EXPECT_EQ(pass(from, to), 1) << log.toStdString();
        EXPECT_EQ(namesIn(from), QStringList());
        EXPECT_EQ(namesIn(to), QStringList{c.expected});
        EXPECT_EQ(sha1(to + QLatin1Char('/') + c.expected), before) << "the photo itself is unchanged";
        EXPECT_EQ(beeps, 0);
    }
}

// The photos of a pass are read ahead on several threads; every card still
// gets its own code and every other photo none.
TEST_F(HotFolderPassTest, ManyCardsInOnePassEachGetTheirOwnCode)
{
    QStringList expected;
    for (int i = 1; i <= 14; ++i) {
        const QString name = QStringLiteral("DSC_%1").arg(i, 4, 10, QLatin1Char('0'));
        if (i % 3 == 1) {
            const QByteArray code = "C" + QByteArray::number(100 + i);
            writeCard(hot + QLatin1Char('/') + name + QStringLiteral(".JPG"), code);
            expected << QString::fromLatin1(code) + QLatin1Char('_') + name + QStringLiteral("-qrcode.JPG");
        } else {
            writePlain(hot + QLatin1Char('/') + name + QStringLiteral(".JPG"));
            expected << name + QStringLiteral(".JPG");
        }
    }
    expected.sort();
    EXPECT_EQ(pass(), 14) << log.toStdString();
    EXPECT_EQ(namesIn(source), expected);
    EXPECT_EQ(namesIn(hot), QStringList());
}

TEST_F(HotFolderPassTest, OnlySettledTopLevelJpegsWithCameraNamesAreTaken)
{
    writePlain(hot + QStringLiteral("/DSC_0001.JPG"));
    testutil::writeFile(hot + QStringLiteral("/.mydatefile"), "2026-01-01\n");
    testutil::writeFile(hot + QStringLiteral("/.DSC_0009.JPG"), "hidden");
    testutil::writeFile(hot + QStringLiteral("/notes.txt"), "notes");
    writePlain(hot + QStringLiteral("/DSC_0005.png"));
    QDir().mkpath(hot + QStringLiteral("/sub"));
    writePlain(hot + QStringLiteral("/sub/DSC_0002.JPG"));
    writePlain(hot + QStringLiteral("/123_DSC_0006.JPG"));      // already coded: three parts
    writePlain(hot + QStringLiteral("/12345_DSC_0007-qrcode.JPG")); // a card photo's name
    writePlain(temp.filePath(QStringLiteral("elsewhere.JPG")));
    ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("elsewhere.JPG")), hot + QStringLiteral("/DSC_0003.JPG")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(hot + QStringLiteral("/DSC_0004.JPG")).constData(), 0644), 0);
    const QList<QByteArray> untouched = [&] {
        QList<QByteArray> names = rawNames(hot);
        names.removeOne("DSC_0001.JPG");
        return names;
    }();

    EXPECT_EQ(pass(), 1) << log.toStdString();
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("DSC_0001.JPG")});
    EXPECT_EQ(rawNames(hot), untouched);
    EXPECT_TRUE(QFileInfo::exists(hot + QStringLiteral("/sub/DSC_0002.JPG")));
    EXPECT_EQ(beeps, 2) << "one beep for each settled JPEG without a camera name";
    EXPECT_TRUE(log.contains(QStringLiteral("not an image[notes.txt]\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("not an image[DSC_0005.png]\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("processHotFolder(_:toDestFolder:) -> NOT Expected Original Name format.... Will skip [\"")
                             + hot + QStringLiteral("/123_DSC_0006.JPG\"]...")));
    EXPECT_FALSE(log.contains(QStringLiteral("mydatefile")));
    EXPECT_FALSE(log.contains(QStringLiteral("DSC_0002")));
    EXPECT_TRUE(log.startsWith(QStringLiteral("ViewController -> processHotFolder(_:toDestFolder:)....START...\n")));
    EXPECT_TRUE(log.endsWith(QStringLiteral("processHotFolder(_:toDestFolder:) => processed 1 items....\n"
                                            "ViewController -> processHotFolder(_:toDestFolder:)....END...\n")));

    // The next pass finds nothing to take and beeps again for the two.
    beeps = 0;
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(log.contains(QStringLiteral("processHotFolder(_:toDestFolder:) => nothing was processed....\n")));
}

// Only the photos that pass every gate are read for a barcode: a photo still
// settling or with a coded name is never opened for a read, pass after pass.
TEST_F(HotFolderPassTest, RejectedPhotosAreNeverRead)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 30.0);
    writeCard(hot + QStringLiteral("/12345_DSC_0001-qrcode.JPG"), "12345"); // a card photo's name
    writePlain(hot + QStringLiteral("/X1_DSC_0002.JPG"));                    // coded
    // Still settling; another body, so the ready card need not wait for it.
    writePlain(hot + QStringLiteral("/DSC_0003.JPG"), 3, QStringLiteral("Canon"), QStringLiteral("4712"));
    writeCard(hot + QStringLiteral("/DSC_0004.JPG"), "777");                 // ready
    writePlain(hot + QStringLiteral("/DSC_0005.png"));                       // not a JPEG
    for (const char* name : {"12345_DSC_0001-qrcode.JPG", "X1_DSC_0002.JPG", "DSC_0004.JPG", "DSC_0005.png"})
        age(hot + QLatin1Char('/') + QString::fromLatin1(name), 60.0);

    std::mutex mutex;
    QStringList read;
    HotFolderPass::Options options;
    options.beep = [] {};
    options.detect = [&](const QString& path) {
        {
            std::lock_guard lock(mutex);
            read << QFileInfo(path).fileName();
        }
        return BarcodeDetector::detectBarcodes(path);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        read.clear();
        EXPECT_EQ(HotFolderPass::processHotFolder(hot, source, options), round == 0 ? 1 : 0);
        EXPECT_EQ(read, round == 0 ? QStringList{QStringLiteral("DSC_0004.JPG")} : QStringList());
    }
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("777_DSC_0004-qrcode.JPG")});
    EXPECT_EQ(namesIn(hot).size(), 4);

    // Settled now: read once, and taken.
    age(hot + QStringLiteral("/DSC_0003.JPG"), 60.0);
    read.clear();
    EXPECT_EQ(HotFolderPass::processHotFolder(hot, source, options), 1);
    EXPECT_EQ(read, QStringList{QStringLiteral("DSC_0003.JPG")});
}

TEST_F(HotFolderPassTest, AgeGateCountsFromTheModificationTime)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 5.0);
    // Two bodies: the settled photo need not wait for the other body's.
    writePlain(hot + QStringLiteral("/DSC_0001.JPG"), 1, QStringLiteral("Canon"), QStringLiteral("4712"));
    writePlain(hot + QStringLiteral("/DSC_0002.JPG"));
    age(hot + QStringLiteral("/DSC_0001.JPG"), 2.0);
    age(hot + QStringLiteral("/DSC_0002.JPG"), 10.0);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("DSC_0002.JPG")});
    EXPECT_TRUE(log.contains(QStringLiteral("Current is BEFORE delayDate date... need to wait some more")));
    EXPECT_TRUE(log.contains(QStringLiteral("CurrenDate is AFTER delay date")));

    // Below one second counts as one second, and is stored back as 1.0.
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 0.0);
    writePlain(hot + QStringLiteral("/DSC_0003.JPG"));
    age(hot + QStringLiteral("/DSC_0001.JPG"), 1.5);
    EXPECT_EQ(pass(), 1) << log.toStdString();
    EXPECT_EQ(namesIn(hot), QStringList{QStringLiteral("DSC_0003.JPG")}) << "written a moment ago";
    EXPECT_TRUE(log.contains(QStringLiteral("delay[1] before adding photos")));
    drainMainQueue();
    EXPECT_EQ(store.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds), 1.0);

    // With the gate off a photo is taken at once.
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(namesIn(hot), QStringList());
}

// Two bodies that count alike deliver the same names: the photo already in
// the source folder keeps its name, the arriving one takes a free one beside
// it, and neither holds the other up.
TEST_F(HotFolderPassTest, NameTakenInTheSourceFolderTakesAFreeName)
{
    writePlain(source + QStringLiteral("/DSC_0001.JPG"), 1);
    writeCard(source + QStringLiteral("/12345_DSC_0002-qrcode.JPG"), "12345");
    writePlain(hot + QStringLiteral("/DSC_0001.JPG"), 2, QStringLiteral("Canon"), QStringLiteral("4712"));
    writeCard(hot + QStringLiteral("/DSC_0002.JPG"), "12345", QStringLiteral("Canon"), QStringLiteral("4712"));
    writePlain(hot + QStringLiteral("/DSC_0003.JPG"), 3, QStringLiteral("Canon"), QStringLiteral("4712"));
    const QByteArray kept1 = sha1(source + QStringLiteral("/DSC_0001.JPG"));
    const QByteArray kept2 = sha1(source + QStringLiteral("/12345_DSC_0002-qrcode.JPG"));
    const QByteArray arriving1 = sha1(hot + QStringLiteral("/DSC_0001.JPG"));
    const QByteArray arriving2 = sha1(hot + QStringLiteral("/DSC_0002.JPG"));

    EXPECT_EQ(pass(), 3) << log.toStdString();
    EXPECT_EQ(namesIn(hot), QStringList());
    EXPECT_EQ(namesIn(source), (QStringList{QStringLiteral("12345_DSC_0002-2-qrcode.JPG"),
                                            QStringLiteral("12345_DSC_0002-qrcode.JPG"), QStringLiteral("DSC_0001-2.JPG"),
                                            QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0003.JPG")}));
    EXPECT_EQ(sha1(source + QStringLiteral("/DSC_0001.JPG")), kept1);
    EXPECT_EQ(sha1(source + QStringLiteral("/12345_DSC_0002-qrcode.JPG")), kept2);
    EXPECT_EQ(sha1(source + QStringLiteral("/DSC_0001-2.JPG")), arriving1);
    EXPECT_EQ(sha1(source + QStringLiteral("/12345_DSC_0002-2-qrcode.JPG")), arriving2);
    EXPECT_EQ(pass(), 0);
}

namespace {

// A photo of body `serial` taken at 10:00:`second`, settled long ago.
void writeShot(const QString& path, int second, const QString& serial, const QByteArray& code = {})
{
    testphotos::PhotoRecipe recipe = code.isEmpty() ? testphotos::PhotoRecipe{} : testphotos::cardPhoto(code, 640, 480);
    if (code.isEmpty()) {
        recipe.width = 320;
        recipe.height = 240;
        recipe.seed = static_cast<std::uint32_t>(second + 1);
    }
    recipe.make = QStringLiteral("Canon");
    recipe.exifBodySerial = serial;
    recipe.dateTimeOriginal = QStringLiteral("2026:05:01 10:00:%1").arg(second, 2, 10, QLatin1Char('0'));
    QString error;
    ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
}

} // namespace

// A card touched after its followers (rewritten by a tethering tool) waits for
// the age gate; its followers wait with it, the other body's photos do not.
TEST_F(HotFolderPassTest, FollowersWaitForAnEarlierCardOfTheirCamera)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
    store.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 600.0);
    writeShot(hot + QStringLiteral("/DSC_0010.JPG"), 10, QStringLiteral("A1"), "CARD10");
    writeShot(hot + QStringLiteral("/DSC_0011.JPG"), 11, QStringLiteral("A1"));
    writeShot(hot + QStringLiteral("/DSC_0012.JPG"), 12, QStringLiteral("A1"));
    writeShot(hot + QStringLiteral("/DSC_0009.JPG"), 9, QStringLiteral("A1"));
    writeShot(hot + QStringLiteral("/DSC_5011.JPG"), 11, QStringLiteral("B2"));
    for (const char* name : {"DSC_0011.JPG", "DSC_0012.JPG", "DSC_0009.JPG", "DSC_5011.JPG"})
        age(hot + QLatin1Char('/') + QLatin1String(name), 1200);
    // The card was touched last: its file time is now.

    EXPECT_EQ(pass(), 2) << log.toStdString();
    EXPECT_EQ(namesIn(source), (QStringList{QStringLiteral("DSC_0009.JPG"), QStringLiteral("DSC_5011.JPG")}));
    EXPECT_EQ(namesIn(hot), (QStringList{QStringLiteral("DSC_0010.JPG"), QStringLiteral("DSC_0011.JPG"),
                                         QStringLiteral("DSC_0012.JPG")}));
    EXPECT_TRUE(log.contains(QStringLiteral("waits for the earlier photo DSC_0010.JPG"))) << log.toStdString();

    // Settled: the card and its followers go together.
    age(hot + QStringLiteral("/DSC_0010.JPG"), 1200);
    EXPECT_EQ(pass(), 3) << log.toStdString();
    EXPECT_EQ(namesIn(hot), QStringList());
    EXPECT_TRUE(namesIn(source).contains(QStringLiteral("CARD10_DSC_0010-qrcode.JPG")));
}

// A card that cannot be moved ends its subject: the photos of its camera after
// it are set aside as unknown (never coded with the previous card's code),
// the other body goes on as before, and the caller is told of the card.
TEST_F(HotFolderPassTest, ACardThatCannotBeMovedEndsItsSubject)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(PrefKey::prefEnableHotFolderMode, true);
    writeShot(source + QStringLiteral("/P9_DSC_0000-qrcode.JPG"), 0, QStringLiteral("A1"), "P9");
    writeShot(hot + QStringLiteral("/DSC_0001.JPG"), 1, QStringLiteral("A1"));
    writeShot(hot + QStringLiteral("/DSC_0002.JPG"), 2, QStringLiteral("A1"), "C2");
    writeShot(hot + QStringLiteral("/DSC_0003.JPG"), 3, QStringLiteral("A1"));
    writeShot(hot + QStringLiteral("/DSC_0004.JPG"), 4, QStringLiteral("A1"));
    writeShot(hot + QStringLiteral("/DSC_5003.JPG"), 3, QStringLiteral("B2"));
    const QString card = hot + QStringLiteral("/DSC_0002.JPG");
    if (!setImmutable(card, true))
        GTEST_SKIP() << "this file system cannot lock a file";

    QStringList told;
    HotFolderPass::Options options;
    options.cardNotMoved = [&told](const QString& path, const QString&) { told << path; };
    const int n = HotFolderPass::processHotFolder(hot, source, options);
    setImmutable(card, false);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(told, QStringList{card});
    EXPECT_EQ(namesIn(hot), QStringList{QStringLiteral("DSC_0002.JPG")});
    EXPECT_EQ(namesIn(source), (QStringList{QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_5003.JPG"),
                                            QStringLiteral("P9_DSC_0000-qrcode.JPG"),
                                            QStringLiteral("UNKNOWN_DSC_0003.JPG"), QStringLiteral("UNKNOWN_DSC_0004.JPG")}));

    // The card codes that follow: the previous card's code stops at the card
    // that could not come.
    QStringList photos;
    for (const QString& name : namesIn(source))
        photos << source + QLatin1Char('/') + name;
    ArrayExt::doAutoDecodeQRAction3New(photos);
    EXPECT_EQ(namesIn(source), (QStringList{QStringLiteral("DSC_5003.JPG"), QStringLiteral("P9_DSC_0000-qrcode.JPG"),
                                            QStringLiteral("P9_DSC_0001.JPG"), QStringLiteral("UNKNOWN_DSC_0003.JPG"),
                                            QStringLiteral("UNKNOWN_DSC_0004.JPG")}));
}

// Camera names that are not UTF-8 (a Latin-1 byte) are taken like any
// other: the photo and the card arrive in the source folder under their own
// bytes, with no error and no beep.
TEST_F(HotFolderPassTest, CameraNamesThatAreNotUtf8AreTaken)
{
    writePlain(hot + QStringLiteral("/plain.JPG"), 5);
    writeCard(hot + QStringLiteral("/card.JPG"), "777");
    const QByteArray plain = sha1(hot + QStringLiteral("/plain.JPG"));
    const QByteArray folder = NativePath::toNative(hot);
    ASSERT_EQ(::rename((folder + "/plain.JPG").constData(), (folder + "/DSC\xe9_0001.JPG").constData()), 0);
    ASSERT_EQ(::rename((folder + "/card.JPG").constData(), (folder + "/CAF\xe9_0002.JPG").constData()), 0);
    EXPECT_EQ(pass(), 2);
    EXPECT_EQ(rawNames(hot), QList<QByteArray>());
    EXPECT_EQ(rawNames(source), (QList<QByteArray>{"777_CAF\xe9_0002-qrcode.JPG", "DSC\xe9_0001.JPG"}));
    const auto moved =
        FileManager::openForReading(NativePath::fromNative(NativePath::toNative(source) + "/DSC\xe9_0001.JPG"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(QCryptographicHash::hash(moved->readAll(), QCryptographicHash::Sha1).toHex(), plain);
    EXPECT_EQ(beeps, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("Unexpected error"))) << log.toStdString();
}

TEST_F(HotFolderPassTest, MissingOrEmptyHotFolderMovesNothing)
{
    EXPECT_EQ(pass(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("processHotFolder(_:toDestFolder:) => nothing was processed....")));

    for (const QString& gone : {temp.filePath(QStringLiteral("gone")), QString()}) {
        EXPECT_EQ(pass(gone, source), 0);
        EXPECT_TRUE(log.contains(QStringLiteral("processHotFolder(_:toDestFolder:) => directoryEnumberator is nil?????")));
    }
    EXPECT_EQ(HotFolderPass::processHotFolder(std::nullopt, source), 0);

    // The hot folder given through a link is swept in the folder it names.
    writePlain(hot + QStringLiteral("/DSC_0001.JPG"));
    ASSERT_TRUE(QFile::link(hot, temp.filePath(QStringLiteral("HotLink"))));
    EXPECT_EQ(pass(temp.filePath(QStringLiteral("HotLink")), source), 1);
    EXPECT_EQ(namesIn(source), QStringList{QStringLiteral("DSC_0001.JPG")});
}

TEST_F(HotFolderPassTest, ReadOnlyFoldersLeaveEveryPhotoInPlace)
{
    writePlain(hot + QStringLiteral("/DSC_0001.JPG"));
    writeCard(hot + QStringLiteral("/DSC_0002.JPG"), "777");
    const QByteArray one = sha1(hot + QStringLiteral("/DSC_0001.JPG"));
    for (const QString& folder : {source, hot}) {
        SCOPED_TRACE(folder.toStdString());
        if (!setImmutable(folder, true))
            GTEST_SKIP() << "this file system cannot make a folder read-only";
        const int n = pass();
        setImmutable(folder, false);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(namesIn(hot), (QStringList{QStringLiteral("DSC_0001.JPG"), QStringLiteral("DSC_0002.JPG")}));
        EXPECT_EQ(sha1(hot + QStringLiteral("/DSC_0001.JPG")), one);
        EXPECT_EQ(rawNames(source), QList<QByteArray>()) << "nothing left behind, hidden or not";
        EXPECT_EQ(log.count(QStringLiteral("oops somethign went wrong")), 2);
    }
}

TEST_F(HotFolderPassTest, MoveAcrossFileSystemsPublishesWholePhotosOnly)
{
    const QString shm = QStringLiteral("/dev/shm");
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(shm).constData(), &a) != 0 || ::stat(QFile::encodeName(hot).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    QTemporaryDir other(shm + QStringLiteral("/pw-hot-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    writePlain(hot + QStringLiteral("/DSC_0001.JPG"), 1);
    writeCard(hot + QStringLiteral("/DSC_0002.JPG"), "A42");
    const QByteArray one = sha1(hot + QStringLiteral("/DSC_0001.JPG"));
    const QByteArray card = sha1(hot + QStringLiteral("/DSC_0002.JPG"));
    EXPECT_EQ(pass(hot, other.path()), 2) << log.toStdString();
    EXPECT_EQ(rawNames(other.path()), (QList<QByteArray>{"A42_DSC_0002-qrcode.JPG", "DSC_0001.JPG"}));
    EXPECT_EQ(sha1(other.filePath(QStringLiteral("DSC_0001.JPG"))), one);
    EXPECT_EQ(sha1(other.filePath(QStringLiteral("A42_DSC_0002-qrcode.JPG"))), card);
    EXPECT_EQ(rawNames(hot), QList<QByteArray>());
}

TEST_F(HotFolderPassTest, StopsBetweenPhotosAndHoldsTheRenameLockWhileMoving)
{
    for (int i = 1; i <= 4; ++i)
        writePlain(hot + QStringLiteral("/DSC_000%1.JPG").arg(i), static_cast<std::uint32_t>(i));

    // Asked before every item: stopping after the second question leaves
    // exactly one photo moved and three untouched.
    int asked = 0;
    HotFolderPass::Options options;
    options.shouldStop = [&asked] { return ++asked > 1; };
    EXPECT_EQ(HotFolderPass::processHotFolder(hot, source, options), 1);
    EXPECT_EQ(namesIn(source).size(), 1);
    EXPECT_EQ(namesIn(hot).size(), 3);

    // While someone else renames in the source folder, the pass waits before
    // its first move.
    FolderLocks::Guard held = FolderLocks::lockRenames(source);
    std::atomic<int> moved{-1};
    std::atomic<pid_t> passThreadId{0};
    std::thread passThread([&] {
        passThreadId = ::gettid();
        moved = HotFolderPass::processHotFolder(hot, source);
    });
    // The pass has come to the lock and sleeps there.
    EXPECT_TRUE(testutil::waitUntil([&] { return testutil::threadWaitsOnAFutex(passThreadId); },
                                    testutil::kLoadedMachineMs));
    EXPECT_EQ(moved.load(), -1);
    EXPECT_EQ(namesIn(source).size(), 1);
    held.release();
    passThread.join();
    EXPECT_EQ(moved.load(), 3);
    EXPECT_EQ(namesIn(source).size(), 4);
    EXPECT_TRUE(FolderLocks::tryLockRenames(source)) << "released at the end of the pass";
}

TEST_F(HotFolderPassTest, PhotosOfListedCamerasAreTurnedAfterTheMove)
{
    UserDefaults& store = UserDefaults::standard();
    store.setBool(PrefKey::prefRotateImages180, true);
    store.setString(PrefKey::prefCamerasToRotate180asString, QStringLiteral("CAM1"));
    for (const auto& [name, serial] : {std::pair{"DSC_0001.JPG", "CAM1"}, std::pair{"DSC_0002.JPG", "CAM2"}}) {
        testphotos::PhotoRecipe recipe;
        recipe.width = 300;
        recipe.height = 200;
        recipe.make = QStringLiteral("Canon");
        recipe.xmpAuxSerial = QString::fromLatin1(serial);
        recipe.orientation = 1;
        ASSERT_TRUE(testphotos::writePhoto(hot + QLatin1Char('/') + QString::fromLatin1(name), recipe));
    }
    EXPECT_EQ(pass(), 2);
    EXPECT_FALSE(URLExt::isLandscapeAndNormalOrientation(source + QStringLiteral("/DSC_0001.JPG"))) << "turned";
    EXPECT_TRUE(URLExt::isLandscapeAndNormalOrientation(source + QStringLiteral("/DSC_0002.JPG"))) << "not listed";
}

TEST(HotFolderDash, AdjustmentIsIdempotent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"DSC_0123", "DS-C_0123"}, {"DSC01234", "DSC0123-4"}, {"IMG-0123A", "IMG0123-A"},
        {"A", "-A"},               {"A-B-C_1", "AB-C_1"},     {"_0001", "_0001"},
        {"---", "---"},            {"DSC.0001", "DSC.000-1"}, {"X__Y", "-X__Y"},
    };
    for (const auto& [base, adjusted] : cases) {
        SCOPED_TRACE(base);
        const QString once = HotFolderPass::adjustBaseWithDash(QString::fromUtf8(base));
        EXPECT_EQ(once, QString::fromUtf8(adjusted));
        EXPECT_EQ(HotFolderPass::adjustBaseWithDash(once), once);
    }
}

} // namespace
