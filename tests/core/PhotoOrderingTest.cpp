// Ordering photos by name or date with a consistent total order, and grouping
// by camera key.
#include "core/Constants.h"
#include "core/PhotoOrdering.h"
#include "platform/FileManager.h"

#include "CoreTestUtil.h"

#include <QFile>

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
    const QStringList files{photoAt(tmp, "DSC_0010.JPG", 100), photoAt(tmp, "DSC_0002.JPG", 100),
                            photoAt(tmp, "DSC_0001.JPG", 300), photoAt(tmp, "DSC_0020.JPG", 50)};
    struct Case {
        int direction;
        std::optional<QString> key;
        QStringList expected;
    };
    const Case cases[] = {
        {ArrayExt::orderedAscending, std::nullopt, {"DSC_0020.JPG", "DSC_0002.JPG", "DSC_0010.JPG", "DSC_0001.JPG"}},
        {ArrayExt::orderedDescending, std::nullopt, {"DSC_0001.JPG", "DSC_0010.JPG", "DSC_0002.JPG", "DSC_0020.JPG"}},
        {ArrayExt::orderedAscending, ArrayExt::NSURLContentModificationDateKey,
         {"DSC_0020.JPG", "DSC_0002.JPG", "DSC_0010.JPG", "DSC_0001.JPG"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(ArrayExt::sortImageUrls(files, c.direction, c.key)), c.expected);
        EXPECT_EQ(names(ArrayExt::sortImageUrls222(files, c.direction, c.key)), c.expected);
    }
}

TEST(PhotoOrdering, SameInstantByCameraNameOrByFileName)
{
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1);
    testutil::TempFolder tmp;
    const QStringList files{photoAt(tmp, "123_DSC_0005-qrcode.JPG", 10), photoAt(tmp, "DSC_0004.JPG", 10)};
    EXPECT_EQ(names(ArrayExt::sortImageUrls222(files, ArrayExt::orderedAscending)),
              (QStringList{"DSC_0004.JPG", "123_DSC_0005-qrcode.JPG"}));
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedAscending)),
              (QStringList{"123_DSC_0005-qrcode.JPG", "DSC_0004.JPG"}));
}

TEST(PhotoOrdering, VanishedPhotosGoLastAndBadListsGiveNone)
{
    testutil::TempFolder tmp;
    const QStringList files{tmp.filePath("gone.JPG"), photoAt(tmp, "b.JPG", 2), photoAt(tmp, "a.JPG", 1)};
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedAscending)),
              (QStringList{"a.JPG", "b.JPG", "gone.JPG"}));
    EXPECT_EQ(names(ArrayExt::sortImageUrls(files, ArrayExt::orderedDescending)),
              (QStringList{"b.JPG", "a.JPG", "gone.JPG"}));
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
    for (int i = 0; i < 60; ++i) {
        const QString name = QString("%1/C%2_DSC_%3.JPG").arg(i % 3).arg(i % 5).arg(i % 7, 4, 10, QChar('0'));
        if (QFile::exists(tmp.filePath(name)))
            continue;
        files << photoAt(tmp, name, i % 4);
    }
    files << tmp.filePath("0/missing1.JPG") << tmp.filePath("1/missing2.JPG");
    std::mt19937 rng(7);
    for (int direction : {int(ArrayExt::orderedAscending), int(ArrayExt::orderedDescending)}) {
        const auto reference = ArrayExt::sortImageUrls222(files, direction);
        ASSERT_TRUE(reference.has_value());
        EXPECT_EQ(reference->size(), files.size());
        for (int round = 0; round < 20; ++round) {
            QStringList shuffled = files;
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            EXPECT_EQ(ArrayExt::sortImageUrls222(shuffled, direction), reference);
            EXPECT_EQ(ArrayExt::sortImageUrls(shuffled, direction), ArrayExt::sortImageUrls(files, direction));
        }
    }
}

TEST(CameraGrouping, GroupsKeepInputOrderAndWalkInKeyOrder)
{
    const QStringList files{"/p/n1.JPG", "/p/c1.JPG", "/p/n2.JPG", "/p/x.txt", "/p/c2.JPG", "/p/n3.JPG"};
    const auto key = [](const QString& p) {
        const QString n = p.section('/', -1);
        return n.startsWith('n') ? QString("NIKON300") : n.startsWith('c') ? QString("CANONXYZ") : QString("INVALID");
    };
    const auto groups = ArrayExt::doCreateDictionaryOfCameraImages(files, key);
    EXPECT_EQ(groups.keys(), (QStringList{"CANONXYZ", "INVALID", "NIKON300"}));
    EXPECT_EQ(groups["NIKON300"], (QStringList{"/p/n1.JPG", "/p/n2.JPG", "/p/n3.JPG"}));
    EXPECT_EQ(groups["CANONXYZ"], (QStringList{"/p/c1.JPG", "/p/c2.JPG"}));
    EXPECT_TRUE(ArrayExt::doCreateDictionaryOfCameraImages({}, key).isEmpty());
}

} // namespace
