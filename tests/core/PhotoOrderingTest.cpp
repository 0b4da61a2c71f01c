// Ordering photos by name or date with a consistent total order, and grouping
// by camera key.
#include "core/Constants.h"
#include "core/PhotoOrdering.h"
#include "platform/FileManager.h"

#include "CoreTestUtil.h"
#include "TestPhotos.h"
#include "TestUtil.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace {

using coretest::PrefScope;
using coretest::touch;

// A file whose creation date reads as `secs` (the modification time is set
// before the birth time, so the creation date falls back to it).
QString photoAt(const testutil::TempFolder& tmp, const QString& name, qint64 secs)
{
    const QString path = touch(tmp, name, name.toUtf8());
    // Only the distance from the common base matters to the tests: 50 sorts before 100, and two
    // files with equal `secs` tie on their date.
    EXPECT_TRUE(FileManager::setModificationDate(path, QDateTime::fromSecsSinceEpoch(1500000000 + secs)));
    return path;
}

QStringList names(const std::optional<QStringList>& paths)
{
    QStringList out;
    for (const QString& p : paths.value_or(QStringList{"<none>"}))
        out << p.section('/', -1);
    return out;
}

TEST(PhotoOrdering, NameKeysComparePlainStrings)
{
    // Names compare character by character, not by number: "IMG_10" comes before "IMG_2" because
    // '1' is less than '2', and "img_1" comes last because small letters follow capitals.
    testutil::TempFolder tmp;
    const QStringList files{touch(tmp, "IMG_9.JPG"), touch(tmp, "img_1.JPG"), touch(tmp, "IMG_10.JPG"),
                            touch(tmp, "IMG_2.JPG")};
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedAscending, ArrayExt::NSURLNameKey)),
              (QStringList{"IMG_10.JPG", "IMG_2.JPG", "IMG_9.JPG", "img_1.JPG"}));
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedDescending, ArrayExt::NSURLLocalizedNameKey)),
              (QStringList{"img_1.JPG", "IMG_9.JPG", "IMG_2.JPG", "IMG_10.JPG"}));
}

TEST(PhotoOrdering, DatesThenNames)
{
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1);
    testutil::TempFolder tmp;
    // Two photos share the offset 100, so their names have to break the tie. The other two stand
    // clearly before and after them.
    const QStringList files{photoAt(tmp, "DSC_0010.JPG", 100), photoAt(tmp, "DSC_0002.JPG", 100),
                            photoAt(tmp, "DSC_0001.JPG", 300), photoAt(tmp, "DSC_0020.JPG", 50)};
    struct Case {
        int direction;
        std::optional<QString> key;
        QStringList expected;
    };
    // Descending is the exact mirror of ascending, ties included: DSC_0010 then comes before
    // DSC_0002. Leaving out the key gives the same order as the modification date does.
    const Case cases[] = {
        {ArrayExt::orderedAscending, std::nullopt, {"DSC_0020.JPG", "DSC_0002.JPG", "DSC_0010.JPG", "DSC_0001.JPG"}},
        {ArrayExt::orderedDescending, std::nullopt, {"DSC_0001.JPG", "DSC_0010.JPG", "DSC_0002.JPG", "DSC_0020.JPG"}},
        {ArrayExt::orderedAscending, ArrayExt::NSURLContentModificationDateKey,
         {"DSC_0020.JPG", "DSC_0002.JPG", "DSC_0010.JPG", "DSC_0001.JPG"}},
    };
    for (const auto& c : cases) {
        // No name here carries a code, so both sort functions must agree. They part only where the
        // camera name differs from the file name, as in the next test.
        EXPECT_EQ(names(ArrayExt::sortImageUrls(files, c.direction, c.key)), c.expected);
        EXPECT_EQ(names(ArrayExt::sortImageUrls222(files, c.direction, c.key)), c.expected);
    }
}

TEST(PhotoOrdering, SameInstantByCameraNameOrByFileName)
{
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1);
    testutil::TempFolder tmp;
    // Both photos have the same date, so only the names count. sortImageUrls222 compares the
    // camera names, DSC_0004 before DSC_0005. sortImageUrls compares whole file names, where "123"
    // comes before "DSC".
    const QStringList files{photoAt(tmp, "123_DSC_0005-qrcode.JPG", 10), photoAt(tmp, "DSC_0004.JPG", 10)};
    EXPECT_EQ(names(ArrayExt::sortImageUrls222(files, ArrayExt::orderedAscending)),
              (QStringList{"DSC_0004.JPG", "123_DSC_0005-qrcode.JPG"}));
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedAscending)),
              (QStringList{"123_DSC_0005-qrcode.JPG", "DSC_0004.JPG"}));
}

TEST(PhotoOrdering, VanishedPhotosGoLastAndBadListsGiveNone)
{
    testutil::TempFolder tmp;
    // The missing file has no date to sort by. It goes last in both directions, so descending is
    // not a plain reversal of ascending once files have vanished.
    const QStringList files{tmp.filePath("gone.JPG"), photoAt(tmp, "b.JPG", 2), photoAt(tmp, "a.JPG", 1)};
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedAscending)),
              (QStringList{"a.JPG", "b.JPG", "gone.JPG"}));
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedDescending)),
              (QStringList{"b.JPG", "a.JPG", "gone.JPG"}));
    // An empty list is valid input and gives an empty list. A relative or empty path makes the
    // whole call return nothing, which callers must tell apart from an empty result.
    EXPECT_EQ(ArrayExt::sortImageUrls({}, ArrayExt::orderedAscending), QStringList{});
    EXPECT_EQ(ArrayExt::sortImageUrls({"relative.JPG"}, ArrayExt::orderedAscending), std::nullopt);
    EXPECT_EQ(ArrayExt::sortImageUrls222({""}, ArrayExt::orderedAscending), std::nullopt);
}

TEST(PhotoOrdering, TheOrderDoesNotDependOnTheInputOrder)
{
    // Many photos at a few instants, equal names in several folders, and some
    // that vanished: every shuffle of the input gives the same result.
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1);
    testutil::TempFolder tmp;
    QStringList files;
    // The three remainders spread the photos over folders, codes and counters: i = 10 gives
    // "1/C0_DSC_0003.JPG". Photos 3 and 31 share both the instant and the camera part DSC_0003, so
    // only the rest of their paths can separate them.
    for (int i = 0; i < 60; ++i) {
        const QString name = QString("%1/C%2_DSC_%3.JPG").arg(i % 3).arg(i % 5).arg(i % 7, 4, 10, QChar('0'));
        if (QFile::exists(tmp.filePath(name)))
            continue;
        files << photoAt(tmp, name, i % 4);
    }
    // Two missing files in different folders show that photos without a date also need a fixed
    // order among themselves.
    files << tmp.filePath("0/missing1.JPG") << tmp.filePath("1/missing2.JPG");
    // A fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int direction : {int(ArrayExt::orderedAscending), int(ArrayExt::orderedDescending)}) {
        const auto reference = ArrayExt::sortImageUrls222(files, direction);
        ASSERT_TRUE(reference.has_value());
        // The vanished files must stay in the result; sorting may move paths but not drop them.
        EXPECT_EQ(reference->size(), files.size());
        for (int round = 0; round < 20; ++round) {
            QStringList shuffled = files;
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            // Comparing whole lists catches any tie left open, because two photos the comparison
            // cannot separate could come out in input order or in no fixed order at all.
            EXPECT_EQ(ArrayExt::sortImageUrls222(shuffled, direction), reference);
            EXPECT_EQ(ArrayExt::sortImageUrls(shuffled, direction), ArrayExt::sortImageUrls(files, direction));
        }
    }
}

TEST(CameraGrouping, GroupsKeepInputOrderAndWalkInKeyOrder)
{
    // These paths need no files behind them, since grouping gets each key from the function passed
    // in.
    const QStringList files{"/p/n1.JPG", "/p/c1.JPG", "/p/n2.JPG", "/p/x.txt", "/p/c2.JPG", "/p/n3.JPG"};
    const auto key = [](const QString& p) {
        const QString n = p.section('/', -1);
        return n.startsWith('n') ? QString("NIKON300") : n.startsWith('c') ? QString("CANONXYZ") : QString("INVALID");
    };
    const auto groups = ArrayExt::doCreateDictionaryOfCameraImages(files, key);
    // Groups come out sorted by key, so CANONXYZ leads although a Nikon photo stands first in the
    // input. The text file is not dropped but sits under the key INVALID.
    EXPECT_EQ(groups.keys(), (QStringList{"CANONXYZ", "INVALID", "NIKON300"}));
    // Within a group the photos keep their input order even where other cameras' photos stood
    // between them.
    EXPECT_EQ(groups["NIKON300"], (QStringList{"/p/n1.JPG", "/p/n2.JPG", "/p/n3.JPG"}));
    EXPECT_EQ(groups["CANONXYZ"], (QStringList{"/p/c1.JPG", "/p/c2.JPG"}));
    EXPECT_TRUE(ArrayExt::doCreateDictionaryOfCameraImages({}, key).isEmpty());
}

} // namespace

namespace {

// A real JPEG whose EXIF says when it was taken (none: no date written),
// with its file time `fileSecs` after a fixed instant.
QString shotAt(const testutil::TempFolder& tmp, const QString& name, const std::optional<QString>& taken,
               const std::optional<QString>& subSec, qint64 fileSecs)
{
    testphotos::PhotoRecipe recipe;
    recipe.width = 32;
    recipe.height = 24;
    recipe.make = QStringLiteral("NIKON CORPORATION");
    recipe.dateTimeOriginal = taken;
    recipe.subSecTimeOriginal = subSec;
    const QString path = tmp.filePath(name);
    QString error;
    EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
    // The file time has to be set after the photo is written, because writing would replace it
    // with the current time.
    EXPECT_TRUE(FileManager::setModificationDate(path, QDateTime::fromSecsSinceEpoch(1500000000 + fileSecs)));
    return path;
}

} // namespace

TEST(CaptureOrder, FileCounterOfCameraNames)
{
    // The digits that count belong to the camera name: the "-2" of a free name and the 2 in ".CR2"
    // must not be taken for the counter. A name part without digits gives no counter, which is not
    // the same as zero.
    const struct {
        const char* name;
        std::optional<qint64> counter;
    } cases[] = {
        {"DSC_0123.JPG", 123},
        {"DSC_0123-2.JPG", 123},   // a free name given beside another body's photo
        {"DSCF0042.JPG", 42},      // no "_": the last digits
        {"IMG_0007", 7},
        {"P1000001.JPG", 1000001},
        {"_MG_0005.CR2.JPG", 5},
        {"DSC_ABC.JPG", std::nullopt},
        {"card.JPG", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArrayExt::fileCounterOf(QString::fromLatin1(c.name)), c.counter);
    }
}

// Within one camera a later photo never sorts ahead of its card: two EXIF
// times that differ decide; where they are equal or missing, the order in
// which the photos arrived; the counter only where the photos arrived at the
// same moment, a fall from the 9000s to below 1000 counted as a wrap.
TEST(CaptureOrder, ExifTimeThenArrivalThenCounter)
{
    // Both times are optional: an empty exifMs is a photo without a capture date, an empty
    // arrivalMs a file that has vanished. Arrival values only need to be ordered, so small numbers
    // do.
    struct Shot {
        const char* name;
        std::optional<qint64> exifMs;
        std::optional<qint64> arrivalMs;
    };
    struct Case {
        const char* what;
        std::vector<Shot> shots;
        QStringList expected;
    };
    // The two instants lie 1000 milliseconds apart, exactly one EXIF second. Offsets such as t0 +
    // 75 stand for sub-seconds inside it.
    const qint64 t0 = 1000000, t1 = 1001000;
    // In the wrap case all times are equal, so the counters decide: 9995, 9997 and 9999 come
    // before 1 and 6, where plain numeric order would put 1 and 6 first. In the first case the
    // card arrives at 50, after its followers at 10 and 11, yet leads because t0 is before t1.
    // Only the followers, equal at t1, are ordered by arrival.
    const std::vector<Case> cases = {
        {"a card touched after its followers still comes first: EXIF times differ",
         {{"A1_DSC_0010-qrcode.JPG", t0, 50}, {"DSC_0011.JPG", t1, 10}, {"DSC_0012.JPG", t1, 11}},
         {"A1_DSC_0010-qrcode.JPG", "DSC_0011.JPG", "DSC_0012.JPG"}},
        {"sub-seconds order a burst within one second",
         {{"DSC_0021.JPG", t0 + 75, 1}, {"DSC_0020.JPG", t0 + 5, 3}, {"DSC_0022.JPG", t0 + 900, 2}},
         {"DSC_0020.JPG", "DSC_0021.JPG", "DSC_0022.JPG"}},
        {"same second without sub-seconds: the arrival, not the counter",
         {{"DSC_0001.JPG", t0, 2}, {"A_DSC_9999-qrcode.JPG", t0, 1}, {"DSC_0002.JPG", t0, 3}},
         {"A_DSC_9999-qrcode.JPG", "DSC_0001.JPG", "DSC_0002.JPG"}},
        {"same second, same arrival: the counter, across a wrap",
         {{"DSC_0001.JPG", t0, 5}, {"DSC_9997.JPG", t0, 5}, {"A_DSC_9995-qrcode.JPG", t0, 5}, {"DSC_0006.JPG", t0, 5},
          {"DSC_9999.JPG", t0, 5}},
         {"A_DSC_9995-qrcode.JPG", "DSC_9997.JPG", "DSC_9999.JPG", "DSC_0001.JPG", "DSC_0006.JPG"}},
        {"same arrival without a wrap: the plain counter",
         {{"DSC_0032.JPG", t0, 7}, {"B2_DSC_0031.JPG", t0, 7}, {"DSC_0030.JPG", t0, 7}},
         {"DSC_0030.JPG", "B2_DSC_0031.JPG", "DSC_0032.JPG"}},
        {"no EXIF time: a counter that restarted does not put the new card beside the old one",
         {{"Q_DSC_0001-qrcode.JPG", {}, 100}, {"P_DSC_0001-qrcode.JPG", {}, 10}, {"DSC_0003.JPG", {}, 102},
          {"DSC_0002.JPG", {}, 101}},
         {"P_DSC_0001-qrcode.JPG", "Q_DSC_0001-qrcode.JPG", "DSC_0002.JPG", "DSC_0003.JPG"}},
        {"no EXIF time: the arrival even where the counter disagrees",
         {{"DSC_0041.JPG", {}, 1}, {"DSC_0040-qrcode.JPG", {}, 2}, {"DSC_0042.JPG", {}, 3}},
         {"DSC_0041.JPG", "DSC_0040-qrcode.JPG", "DSC_0042.JPG"}},
        {"a photo without an EXIF time keeps its place among dated ones",
         {{"DSC_0003.JPG", t1, 3}, {"DSC_0002.JPG", {}, 2}, {"DSC_0001.JPG", t0, 1}},
         {"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG"}},
        {"no arrival (a vanished file): last",
         {{"gone.JPG", {}, {}}, {"more.JPG", {}, 2}, {"other.JPG", {}, 1}},
         {"other.JPG", "more.JPG", "gone.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sort gets its stamps from this table instead of from disk, so the paths under
        // "/shoot/" need not exist.
        QHash<QString, ArrayExt::CaptureStamp> stamps;
        QStringList paths;
        for (const Shot& s : c.shots) {
            const QString path = QStringLiteral("/shoot/") + QString::fromLatin1(s.name);
            // Keeps the last two "_" parts, which strips a leading code: "A1_DSC_0010-qrcode.JPG"
            // becomes "DSC_0010-qrcode.JPG", with the counter 10.
            const QString camera = QString::fromLatin1(s.name).section(QLatin1Char('_'), -2);
            // The stamp takes the counter second and the arrival third, while Shot lists the
            // arrival second. Keep this order when adding fields.
            stamps.insert(path, {s.exifMs, ArrayExt::fileCounterOf(camera), s.arrivalMs});
            paths << path;
        }
        const auto stampOf = [&](const QString& path) { return stamps.value(path); };
        // Whatever order the list comes in.
        std::mt19937 shuffle(7);
        // Each round shuffles the list left by the round before, so the sort starts from a new
        // arrangement while the expected order stays the same.
        for (int round = 0; round < 4; ++round) {
            std::shuffle(paths.begin(), paths.end(), shuffle);
            EXPECT_EQ(names(ArrayExt::sortByCaptureOrder(paths, stampOf)), c.expected);
        }
        // The pair test agrees with the sort on every neighbouring pair.
        for (qsizetype i = 0; i + 1 < c.expected.size(); ++i) {
            const auto earlier = stamps.value(QStringLiteral("/shoot/") + c.expected.at(i));
            const auto later = stamps.value(QStringLiteral("/shoot/") + c.expected.at(i + 1));
            // A photo without an arrival is placed last by the sort. The pair test is not held to
            // that rule, so such pairs are left out.
            if (!earlier.arrivalMs || !later.arrivalMs)
                continue;
            EXPECT_TRUE(ArrayExt::capturedBefore(earlier, later)) << c.expected.at(i).toStdString();
            // Asking in the opposite direction as well catches a comparison that calls each of two
            // photos earlier than the other, which would break sorting.
            EXPECT_FALSE(ArrayExt::capturedBefore(later, earlier)) << c.expected.at(i).toStdString();
        }
    }
}

// The arrival a photo carries is the moment its file came into being: a
// later touch, or a counter that says otherwise, does not move it.
TEST(CaptureOrder, ArrivalIsTheBirthOfTheFileNotItsFileTime)
{
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1);
    testutil::TempFolder tmp;
    // Neither photo gets an EXIF time, so the decision falls to the arrival. Counter 9999 on the
    // card and 1 on the follower make plain counter order the wrong answer.
    const QString card = shotAt(tmp, QStringLiteral("A_DSC_9999-qrcode.JPG"), {}, {}, 0);
    if (!FileManager::birthDate(card))
        GTEST_SKIP() << "this file system keeps no birth times";
    // The next file is born on a later tick of the file-system clock.
    int probe = 0;
    // Two files born in the same clock tick would tie and leave the choice to the counter, whose
    // wrap rule also puts the card first, and the birth time would go untested. Each poll creates
    // a file under a new name, since an existing one would keep its old birth time, until one is
    // born later than the card.
    ASSERT_TRUE(testutil::waitUntil([&] {
        const QString path = touch(tmp, QStringLiteral("probe%1").arg(probe++));
        return FileManager::birthDate(path) > FileManager::birthDate(card);
    }));
    // This photo must be created after the wait, or its birth could still fall in the card's tick.
    const QString follower = shotAt(tmp, QStringLiteral("DSC_0001.JPG"), {}, {}, 0);
    // The card is rewritten later: its file time moves past the follower's.
    ASSERT_TRUE(FileManager::setModificationDate(card, QDateTime::currentDateTime().addSecs(60)));
    // Stamps are read only now, after the card's file time was moved, so they would show the
    // change if arrival followed the modification date.
    const auto cardStamp = ArrayExt::captureStampOf(card);
    const auto followerStamp = ArrayExt::captureStampOf(follower);
    EXPECT_TRUE(ArrayExt::capturedBefore(cardStamp, followerStamp));
    EXPECT_FALSE(ArrayExt::capturedBefore(followerStamp, cardStamp));
    // The input is in the wrong order on purpose. With no stamp function passed, the sort reads
    // the stamps from the files themselves.
    EXPECT_EQ(names(ArrayExt::sortByCaptureOrder({follower, card})),
              (QStringList{"A_DSC_9999-qrcode.JPG", "DSC_0001.JPG"}));
}
