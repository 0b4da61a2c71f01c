/*
 * Checks how a folder becomes the sections of the grid. The loader scans a folder, sorts the paths
 * by the preferences, and cuts the list into runs of photos with equal codes, each described by an
 * offset and a length. The fixture fixes the order to name, ascending, so that expected lists can
 * be written down; tests of other orders set the preferences themselves and load again. Some tests
 * skip the scan and hand setupDataForUrls a list, others call the static scan alone. The sorted
 * list is also read from a second thread.
 */
#include "browser/ImageDirectoryLoader.h"

#include "BrowserTestSupport.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include "platform/FileManager.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <atomic>
#include <thread>
#include <vector>

using namespace browsertest;
using Attrs = ImageDirectoryLoader::SectionAttributes;

namespace {

class ImageDirectoryLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first, as it would undo the sort order set after it.
        resetPreferences();
        sortByNameAscending();
    }
    testutil::TempFolder folder;
    ImageDirectoryLoader loader;

    QStringList names(const QStringList& paths) const
    {
        QStringList out;
        for (const QString& p : paths)
            out << QFileInfo(p).fileName();
        return out;
    }
    QStringList sortedNames() const
    {
        auto sorted = loader.fSortedUrls();
        return sorted ? names(*sorted) : QStringList{QStringLiteral("<none>")};
    }
    std::vector<std::optional<QString>> codes() const
    {
        // A section without a code stays nullopt, which is not the same as an empty code.
        std::vector<std::optional<QString>> out;
        for (int s = 0; s < loader.numberOfSections(); ++s)
            out.push_back(loader.barcodeidForSection(s));
        return out;
    }
};

} // namespace

TEST_F(ImageDirectoryLoaderTest, RunsOfEqualCodesBecomeSections)
{
    struct Case {
        const char* name;
        QStringList files; // in sorted order
        bool single;
        std::vector<Attrs> sections;
        std::vector<std::optional<QString>> codes;
    };
    // A code that comes back later opens a new section: A1, A1, B2, A1 is cut into {0, 2}, {2, 1}
    // and {3, 1}, with A1 named twice. An empty list still gives one section, {0, 0}, which has no
    // code.
    const std::vector<Case> cases = {
        {"runs A, A, B, A",
         {"A1_x.jpg", "A1_y.jpg", "B2_z.jpg", "A1_w.jpg"},
         false,
         {{0, 2}, {2, 1}, {3, 1}},
         {QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("A1")}},
        {"one code only", {"K_1.jpg", "K_2.jpg", "K_3.jpg"}, false, {{0, 3}}, {QStringLiteral("K")}},
        {"every photo its own code",
         {"A_1.jpg", "B_2.jpg", "C_3.jpg"},
         false,
         {{0, 1}, {1, 1}, {2, 1}},
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
        {"single-section mode",
         {"A1_a.jpg", "B2_b.jpg", "A1_c.jpg"},
         true,
         {{0, 3}},
         {QStringLiteral("singleMode")}},
        {"a card photo heads its run",
         {"X123_DSC_0001-qrcode.jpg", "X123_DSC_0002.jpg", "Y9_DSC_0003.jpg"},
         false,
         {{0, 2}, {2, 1}},
         {QStringLiteral("X123"), QStringLiteral("Y9")}},
        {"untouched camera names share one run",
         {"IMG0001.jpg", "IMG0002.jpg", "A_3.jpg"},
         false,
         {{0, 2}, {2, 1}},
         {QStringLiteral("?originalFileName?"), QStringLiteral("A")}},
        {"empty folder", {}, false, {{0, 0}}, {std::nullopt}},
        {"empty folder, single mode", {}, true, {{0, 0}}, {std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These files are never created: setupDataForUrls works on the names and keeps the order
        // it is given.
        QStringList paths;
        for (const QString& f : c.files)
            paths << folder.filePath(f);
        ImageDirectoryLoader model;
        // The mode has to be set before the data, because the sections are cut during
        // setupDataForUrls.
        model.setSingleSectionMode(c.single);
        model.setupDataForUrls(paths);
        EXPECT_EQ(model.sectionsAttributesArray(), c.sections);
        EXPECT_EQ(model.numberOfSections(), static_cast<int>(c.sections.size()));
        EXPECT_EQ(model.numberOfItems(), c.files.size());
        std::vector<std::optional<QString>> got;
        for (int s = 0; s < model.numberOfSections(); ++s)
            got.push_back(model.barcodeidForSection(s));
        EXPECT_EQ(got, c.codes);
        // Every photo sits in the section that covers its place in the list.
        for (int s = 0; s < model.numberOfSections(); ++s) {
            // An ASSERT, because the inner loop takes its bounds from this length and would index
            // the expected files wrongly.
            ASSERT_EQ(model.numberOfItemsInSection(s), c.sections[static_cast<size_t>(s)].sectionLength);
            for (int i = 0; i < model.numberOfItemsInSection(s); ++i) {
                auto photo = model.imageFileForIndexPath({s, i});
                ASSERT_TRUE(photo.has_value());
                // For the runs case, section 2 starts at offset 3, so its item 0 must be the
                // fourth file, A1_w.jpg.
                EXPECT_EQ(photo->fileName, c.files.at(c.sections[static_cast<size_t>(s)].sectionOffset + i));
            }
        }
    }
}

TEST_F(ImageDirectoryLoaderTest, LoadScansSortsAndCutsTheFolder)
{
    touch(folder.path(), "B2_z.jpg");
    touch(folder.path(), "A1_x.jpg");
    touch(folder.path(), "A1_y.jpg");
    touch(folder.path(), "notes.txt");
    loader.loadDataForFolderWithUrl(folder.path());
    // The text file is left out, and the order is by name and not by creation.
    EXPECT_EQ(sortedNames(), (QStringList{"A1_x.jpg", "A1_y.jpg", "B2_z.jpg"}));
    EXPECT_EQ(loader.sectionsAttributesArray(), (std::vector<Attrs>{{0, 2}, {2, 1}}));
    EXPECT_EQ(codes(), (std::vector<std::optional<QString>>{QStringLiteral("A1"), QStringLiteral("B2")}));

    // Rebuilding without a list keeps the photos and recomputes the sections.
    loader.setSingleSectionMode(true);
    // nullopt stands for the list already held; an empty list would clear the photos instead.
    loader.setupDataForUrls(std::nullopt);
    EXPECT_EQ(loader.numberOfItems(), 3);
    EXPECT_EQ(loader.sectionsAttributesArray(), (std::vector<Attrs>{{0, 3}}));
}

TEST_F(ImageDirectoryLoaderTest, SectionCodeIsThePartBeforeTheFirstSeparator)
{
    // A space separates like an underscore, while a colon and a dot do not, so A1:B2_DSC_0001
    // gives A1:B2. Underscores in the folder's name do not count. A name without a separator gives
    // the marker ?originalFileName?, but a name that starts with one gives an empty code.
    const std::vector<std::pair<QString, QString>> cases = {
        {"DSC 0004.jpg", "DSC"},
        {"IMG0005.jpg", "?originalFileName?"},
        {"X123_DSC_0001-qrcode.jpg", "X123"},
        {"A1:B2_DSC_0001.jpg", "A1:B2"},
        {"/some/folder_with_parts/IMG0005.JPG", "?originalFileName?"},
        {"_DSC_0001.jpg", ""},
        {"archive.tar_x.jpg", "archive.tar"},
    };
    for (const auto& [path, code] : cases)
        EXPECT_EQ(ImageDirectoryLoader::sectionCodeForPath(path), code) << path.toStdString();
}

TEST_F(ImageDirectoryLoaderTest, SingleModeKeepsEveryPhotosOwnCode)
{
    touch(folder.path(), "A1_a.jpg");
    touch(folder.path(), "B2_b.jpg");
    touch(folder.path(), "IMG0003.jpg");
    loader.setSingleSectionMode(true);
    loader.loadDataForFolderWithUrl(folder.path());
    QStringList got;
    // The single section has its own code, yet each entry keeps the code from its name.
    for (const PhotoEntry& p : loader.imageFiles())
        got << p.basecode.value_or(QStringLiteral("<none>"));
    EXPECT_EQ(got, (QStringList{"A1", "B2", "?originalFileName?"}));
    EXPECT_EQ(loader.sectionLengthArray(), std::vector<int>{3});

    // Leaving single mode takes effect with the next load only.
    loader.setSingleSectionMode(false);
    // The old cut of one section is still in place although the mode is already off.
    EXPECT_EQ(loader.numberOfSections(), 1);
    loader.loadDataForFolderWithUrl(folder.path());
    EXPECT_EQ(loader.numberOfSections(), 3);
}

TEST_F(ImageDirectoryLoaderTest, OutOfRangeQueriesGiveNothing)
{
    // Before any load: one section and nothing in it.
    EXPECT_EQ(loader.numberOfSections(), 1);
    EXPECT_EQ(loader.numberOfItemsInSection(0), 0);
    EXPECT_FALSE(loader.imageFileForIndexPath({0, 0}));
    EXPECT_FALSE(loader.barcodeidForSection(0));
    // No list at all before the first load, which is different from an empty one.
    EXPECT_FALSE(loader.fSortedUrls());

    touch(folder.path(), "A_1.jpg");
    touch(folder.path(), "A_2.jpg");
    touch(folder.path(), "B_3.jpg");
    loader.loadDataForFolderWithUrl(folder.path());
    ASSERT_EQ(loader.numberOfSections(), 2);

    // The sections hold two photos and one photo, so {0, 2} and {1, 1} are the first places past
    // their ends, and {2, 0} is the first section that does not exist.
    const std::vector<IndexPath> outside = {{-1, 0}, {2, 0}, {99, 0}, {0, -1}, {0, 2}, {1, 1}, {1, 5}};
    for (const IndexPath& p : outside)
        EXPECT_FALSE(loader.imageFileForIndexPath(p)) << p.toString().toStdString();
    for (int s : {-1, 2, 7})
        EXPECT_EQ(loader.numberOfItemsInSection(s), 0) << s;
    for (int s : {-1, 2, 7})
        EXPECT_FALSE(loader.barcodeidForSection(s)) << s;
    // The last valid place still answers, so the limits are not too tight by one.
    EXPECT_EQ(loader.imageFileForIndexPath({1, 0})->fileName, QStringLiteral("B_3.jpg"));
}

TEST_F(ImageDirectoryLoaderTest, SortFollowsTheChosenKeyAndDirection)
{
    touch(folder.path(), "b_1.jpg");
    touch(folder.path(), "a_2.jpg");
    touch(folder.path(), "C_3.jpg");
    const QStringList ascending = {"C_3.jpg", "a_2.jpg", "b_1.jpg"}; // plain comparison: upper case first
    const QStringList descending = {"b_1.jpg", "a_2.jpg", "C_3.jpg"};

    // The preferences store lists of maps and a selected index into each. The order list has an
    // unknown word and an entry without a key on purpose, to see what a damaged setting does.
    const QVariantList keys = {QVariantMap{{"key", "NSURLNameKey"}}, QVariantMap{{"key", "NSURLCreationDateKey"}}};
    const QVariantList orders = {QVariantMap{{"key", "ascending"}}, QVariantMap{{"key", "descending"}},
                                 QVariantMap{{"key", "sideways"}}, QVariantMap{{"title", "no key"}}};
    struct Case {
        const char* name;
        qint64 keyIndex;
        qint64 orderIndex;
        QStringList expected;
    };
    // Creation dates are all but equal, so the date key is never used here:
    // key index 0 is the name key and any index outside the list selects it.
    const std::vector<Case> cases = {
        {"ascending", 0, 0, ascending},
        {"descending", 0, 1, descending},
        {"other order text is ascending", 0, 2, ascending},
        {"order entry without key is ascending", 0, 3, ascending},
        {"order index past the end selects entry 0", 0, 4, ascending},
        {"negative order index selects entry 0", 0, -1, ascending},
        {"key index equal to the length selects entry 0", 2, 1, descending},
        {"negative key index selects entry 0", -1, 1, descending},
    };
    // The case index 2 equals the length of the key list and 4 that of the order list, so both lie
    // just past the end.
    UserDefaults& d = UserDefaults::standard();
    d.setObject(PrefKey::prefInputFolderSortKeyList, keys);
    d.setObject(PrefKey::prefInputFolderSortOrderKeyList, orders);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One loader serves each case, which works because the preferences are read again at every
        // load.
        d.setInteger(PrefKey::prefInputFolderSortKeySelectedIndex, c.keyIndex);
        d.setInteger(PrefKey::prefInputFolderSortOrderKeySelectedIndex, c.orderIndex);
        loader.loadDataForFolderWithUrl(folder.path());
        EXPECT_EQ(sortedNames(), c.expected);
        QStringList shown;
        for (const PhotoEntry& p : loader.imageFiles())
            shown << p.fileName;
        // The paths and the photo entries are kept separately and must agree on the order.
        EXPECT_EQ(shown, c.expected);
    }

    // An empty order list: ascending.
    d.setObject(PrefKey::prefInputFolderSortOrderKeyList, QVariantList{});
    d.setInteger(PrefKey::prefInputFolderSortKeySelectedIndex, 0);
    loader.loadDataForFolderWithUrl(folder.path());
    EXPECT_EQ(sortedNames(), ascending);
}

// A card of two subjects, copied several photos at a time: the copies are
// created in no order, and the later subject's code sorts first by name.
// Sorted by "creation date", the grid shows each subject together in the
// order its photos were taken, oldest first (newest first descending).
TEST_F(ImageDirectoryLoaderTest, TheCreationDateOrderIsTheCaptureOrderWhateverOrderTheCopiesWereMadeIn)
{
    // Listed by capture time. Sorting by name would put A1 before Z9, so a fallback to names
    // cannot pass.
    const QStringList captured = {"Z9_DSC_0001-qrcode.JPG", "Z9_DSC_0002.JPG", "Z9_DSC_0003.JPG",
                                  "A1_DSC_0004-qrcode.JPG", "A1_DSC_0005.JPG", "A1_DSC_0006.JPG"};
    // The numbers are places in captured, so A1_DSC_0005 is written first and the file dates
    // disagree with the capture times.
    for (const int i : {4, 1, 5, 2, 0, 3}) {
        testphotos::PhotoRecipe look;
        look.width = 64;
        look.height = 48;
        look.seed = static_cast<std::uint32_t>(i + 1);
        // Capture times lie 7 seconds apart: i = 0 gives 10:00:00 and i = 5 gives 10:00:35.
        look.dateTimeOriginal = QStringLiteral("2026:05:02 10:00:%1").arg(i * 7, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(testphotos::writePhoto(folder.filePath(captured[i]), look));
    }
    UserDefaults& d = UserDefaults::standard();
    // The fixture stored a name order. Removing the four stored values lets the registered
    // defaults show through again.
    d.registerFactoryDefaults();
    for (const QString& key : {PrefKey::prefInputFolderSortKeyList, PrefKey::prefInputFolderSortKeySelectedIndex,
                               PrefKey::prefInputFolderSortOrderKeyList, PrefKey::prefInputFolderSortOrderKeySelectedIndex})
        d.removeObjectForKey(key);
    ASSERT_EQ(d.integerForKey(PrefKey::prefInputFolderSortKeySelectedIndex), 0) << "the factory order is by creation date";

    loader.loadDataForFolderWithUrl(folder.path());
    EXPECT_EQ(sortedNames(), captured);
    EXPECT_EQ(codes(), (std::vector<std::optional<QString>>{QStringLiteral("Z9"), QStringLiteral("A1")}));

    // Entry 1 of the factory order list is the descending one.
    d.setInteger(PrefKey::prefInputFolderSortOrderKeySelectedIndex, 1);
    loader.loadDataForFolderWithUrl(folder.path());
    // Descending turns the whole list round, so A1 comes before Z9 and each subject's photos run
    // backwards as well.
    QStringList newestFirst = captured;
    std::reverse(newestFirst.begin(), newestFirst.end());
    EXPECT_EQ(sortedNames(), newestFirst);
}

TEST_F(ImageDirectoryLoaderTest, SortedListIsAnImmutableSnapshot)
{
    touch(folder.path(), "A_1.jpg");
    loader.loadDataForFolderWithUrl(folder.path());
    // Held across the next load, which must put a new list in place and not alter this one.
    const std::shared_ptr<const QStringList> first = loader.fSortedUrls();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1);

    touch(folder.path(), "A_2.jpg");
    loader.loadDataForFolderWithUrl(folder.path());
    EXPECT_EQ(first->size(), 1) << "a holder's list never changes";
    EXPECT_EQ(loader.fSortedUrls()->size(), 2);

    // A folder that cannot be listed keeps the previous contents.
    loader.loadDataForFolderWithUrl(folder.filePath("missing"));
    // A failed scan is no empty folder: clearing the list here would empty the grid when a folder
    // is out of reach for a moment.
    EXPECT_EQ(loader.fSortedUrls()->size(), 2);
    EXPECT_EQ(loader.numberOfItems(), 2);
}

TEST_F(ImageDirectoryLoaderTest, SnapshotCanBeReadWhileTheMainThreadReloads)
{
    for (int i = 0; i < 50; ++i)
        touch(folder.path(), QStringLiteral("A_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The reader starts before the first load, so it also meets the state without a list and skips
    // it.
    std::thread reader([&] {
        while (!stop) {
            // One pointer is taken for the whole pass. It keeps that list alive even if the main
            // thread replaces it in the meantime.
            if (auto list = loader.fSortedUrls()) {
                qsizetype total = 0;
                for (const QString& s : *list)
                    total += s.size();
                EXPECT_GT(total, 0);
                ++reads;
            }
        }
    });
    for (int i = 0; i < 30; ++i)
        loader.loadDataForFolderWithUrl(folder.path());
    // The reloads may finish before the reader has had a turn, so it gets time for at least one
    // pass.
    testutil::waitUntil([&] { return reads.load() > 0; });
    // The flag must be set before join, or the reader would loop for ever. No ASSERT may return
    // from the test before the join either, since destroying a running std::thread ends the
    // program.
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
}

TEST_F(ImageDirectoryLoaderTest, ScanListsOnlyTopLevelVisibleImages)
{
    touch(folder.path(), "a.jpg");
    touch(folder.path(), "c.PNG");
    touch(folder.path(), ".hidden.jpg");
    touch(folder.path(), "notes.txt");
    // An image one level down, which the scan must not descend to.
    touch(folder.path(), "sub/b.jpg");
    // The link points to an image that is listed already, so following it would show that photo
    // twice.
    QFile::link(folder.filePath("a.jpg"), folder.filePath("link.jpg"));
    auto listed = ImageDirectoryLoader::getFilesURLFromFolderClass(folder.path());
    ASSERT_TRUE(listed);
    QStringList got;
    for (const QString& p : *listed)
        got << QFileInfo(p).fileName();
    // The scan's own order is not under test, so the names are sorted before they are compared.
    got.sort();
    EXPECT_EQ(got, (QStringList{"a.jpg", "c.PNG"}));

    testutil::TempFolder empty;
    auto none = ImageDirectoryLoader::getFilesURLFromFolderClass(empty.path());
    // An empty folder gives an empty list, while a missing folder or a plain file gives no list.
    // Callers rely on the difference to keep the old contents.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(ImageDirectoryLoader::getFilesURLFromFolderClass(folder.filePath("missing")));
    EXPECT_FALSE(ImageDirectoryLoader::getFilesURLFromFolderClass(folder.filePath("a.jpg")));
}

TEST_F(ImageDirectoryLoaderTest, ScanResolvesALinkedFolder)
{
    touch(folder.path(), "real/A_1.jpg");
    ASSERT_TRUE(QFile::link(folder.filePath("real"), folder.filePath("alias")));
    auto listed = ImageDirectoryLoader::getFilesURLFromFolderClass(folder.filePath("alias"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1);
    // The paths lead through the real folder and not through the alias. The canonical path is used
    // because the temporary folder may itself lie behind a link.
    EXPECT_EQ(listed->first(), QFileInfo(folder.filePath("real")).canonicalFilePath() + QStringLiteral("/A_1.jpg"));
}

TEST_F(ImageDirectoryLoaderTest, SettleDelayHoldsBackYoungPhotos)
{
    UserDefaults& d = UserDefaults::standard();
    const QString young = touch(folder.path(), "young.jpg");
    const QString old = touch(folder.path(), "old.jpg");
    // The ages 2 and 10 lie on either side of the 5 second delay used below.
    ageFile(young, 2);
    ageFile(old, 10);
    // Scans again at each call, so the preference set just before it takes effect.
    auto listedNames = [&] {
        QStringList got;
        for (const QString& p : ImageDirectoryLoader::getFilesURLFromFolderClass(folder.path()).value_or(QStringList{}))
            got << QFileInfo(p).fileName();
        got.sort();
        return got;
    };

    d.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    EXPECT_EQ(listedNames(), (QStringList{"old.jpg", "young.jpg"}));

    d.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
    d.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 5.0);
    EXPECT_EQ(listedNames(), (QStringList{"old.jpg"}));

    // Below 1 s the gate uses 1 s and stores 1.0 back (on the main queue).
    d.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, 0.0);
    // Created just now and so younger than 1 s. It is held back although the stored delay is 0,
    // while young.jpg with its 2 s now passes.
    const QString fresh = touch(folder.path(), "fresh.jpg");
    EXPECT_EQ(listedNames(), (QStringList{"old.jpg", "young.jpg"}));
    // The corrected value is stored later, so the wait has to let the main queue run.
    EXPECT_TRUE(testutil::waitUntil(
        [&] { return d.doubleForKey(PrefKey::prefDelayToWaitForValidPhotoInSeconds) == 1.0; }, testutil::kLoadedMachineMs));
    (void)fresh;
}

TEST_F(ImageDirectoryLoaderTest, NamesThatAreNotUtf8AreListedOnceAndNameTheirOwnFile)
{
    // "x\xff.jpg" (Latin-1) and "x\xef\xbf\xbd.jpg" (its look-alike in UTF-8)
    // side by side, each with different content.
    const QByteArray base = QFile::encodeName(folder.path());
    // The byte ff is no valid UTF-8 and is commonly decoded to the replacement character, whose
    // UTF-8 form is ef bf bd. The first two names would then become the same path.
    const QList<QByteArray> names{"x\xff.jpg", "x\xef\xbf\xbd.jpg", "caf\xe9.jpg"};
    for (qsizetype i = 0; i < names.size(); ++i) {
        // O_EXCL makes the call fail if the name already exists, so three successes mean three
        // separate files.
        const int fd = ::open((base + '/' + names.at(i)).constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // The lengths 10, 11 and 12 serve as marks by which a path can be matched to its file.
        const QByteArray content(int(10 + i), 'a');
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    // The files are brand new, and the settle delay would hide them.
    UserDefaults::standard().setBool(PrefKey::prefDoDelayToWaitForValidPhoto, false);
    const auto listed = ImageDirectoryLoader::getFilesURLFromFolderClass(folder.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3);
    QList<qint64> sizes;
    // A path that leads nowhere counts as -1. If the first name were taken for its look-alike, 11
    // would appear twice and 10 would be missing.
    for (const QString& path : *listed)
        sizes << FileManager::fileSize(path).value_or(-1);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<qint64>{10, 11, 12})) << "every listed path names its own file";
}

TEST_F(ImageDirectoryLoaderTest, AnInfiniteSettleDelayStillHoldsBackYoungPhotos)
{
    UserDefaults& d = UserDefaults::standard();
    ageFile(touch(folder.path(), "young.jpg"), 2);
    d.setBool(PrefKey::prefDoDelayToWaitForValidPhoto, true);
    // 1e300 is finite but far beyond what an integer count of seconds or milliseconds can hold, so
    // it tests the conversion apart from infinity.
    for (const double delay : {std::numeric_limits<double>::infinity(), 1e300}) {
        d.setDouble(PrefKey::prefDelayToWaitForValidPhotoInSeconds, delay);
        const auto listed = ImageDirectoryLoader::getFilesURLFromFolderClass(folder.path());
        // The scan itself succeeds; the photo of 2 s is merely held back, so an empty list is
        // expected and not a missing one.
        ASSERT_TRUE(listed);
        EXPECT_TRUE(listed->isEmpty()) << delay;
    }
}
