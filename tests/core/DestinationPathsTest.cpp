// Daily folder names, the daily destination folder, the unassigned folder and
// the date-format choice.
#include "core/Constants.h"
#include "core/PreferencesViewControllerExt.h"
#include "core/ViewControllerExt.h"
#include "platform/BookmarkData.h"
#include "platform/Paths.h"

#include "CoreTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using coretest::PrefScope;

// A fixed locale and time zone keep the expected names the same whatever the settings of the
// machine that runs the test.
const DateFormatter::Options kBerlin{QStringLiteral("en_US"), QStringLiteral("Europe/Berlin")};

QDateTime berlin(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone("Europe/Berlin"));
}

// A moment before 03:00 belongs to the previous day, also across a month or year end. No value
// means that the pattern gives no usable folder level, which differs from an empty name.
TEST(DailyFolderName, DayTurnsAtThreeAndSlashesBecomeColons)
{
    struct Case {
        const char* pattern;
        QDateTime now;
        std::optional<QString> name;
    };
    // 02:59 on 5 March gives 03-04 and 03:00 gives 03-05; 01:30 on 1 March 2020 lands on the leap
    // day. A slash in the result would split the name into nested folders, hence the colons. Text
    // in single quotes is literal in a date pattern, which lets the later rows build dots and
    // control characters.
    const Case cases[] = {
        {"MM-dd-yyyy", berlin(2020, 3, 5, 2, 59), QStringLiteral("03-04-2020")},
        {"MM-dd-yyyy", berlin(2020, 3, 5, 3, 0), QStringLiteral("03-05-2020")},
        {"MM-dd-yyyy", berlin(2020, 3, 1, 1, 30), QStringLiteral("02-29-2020")},
        {"MM/dd/yyyy", berlin(2020, 3, 5, 12, 0), QStringLiteral("03:05:2020")},
        {"yyyyMMdd", berlin(2021, 1, 1, 2, 0), QStringLiteral("20201231")},
        {"", berlin(2020, 3, 5, 12, 0), QStringLiteral("")},
        // names that would point at the destination itself or its parent
        {"'.'", berlin(2020, 3, 5, 12, 0), std::nullopt},
        {"'..'", berlin(2020, 3, 5, 12, 0), std::nullopt},
        // hidden names and control characters give no daily level either
        {"'...'", berlin(2020, 3, 5, 12, 0), std::nullopt},
        {"'.'yyyy", berlin(2020, 3, 5, 12, 0), std::nullopt},
        {"yyyy'\n'MM", berlin(2020, 3, 5, 12, 0), std::nullopt},
        {"yyyy'\t'MM", berlin(2020, 3, 5, 12, 0), std::nullopt},
        {"yyyy'\x7f'MM", berlin(2020, 3, 5, 12, 0), std::nullopt},
        {"yyyy'.'MM", berlin(2020, 3, 5, 12, 0), QStringLiteral("2020.03")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(DestinationPaths::dailyFolderName(QString::fromUtf8(c.pattern), c.now, kBerlin), c.name);
    }
    // Without a pattern there is no name at all, whereas the empty pattern in the table gives an
    // empty name.
    EXPECT_EQ(ViewControllerExt::performDateFormatString(std::nullopt), std::nullopt);
}

// Today's daily folder name as the code computes it.
QString todaysName(const QString& pattern)
{
    // The result is dereferenced unchecked, so a pattern passed here must be one that gives a
    // name, unlike "'.'" in the table above.
    return *DestinationPaths::dailyFolderName(pattern, QDateTime::currentDateTime());
}

// The stored folder and the stored pattern are combined by two classes, and both must give the
// same path for each row. A missing pattern leaves the folder without a daily level; a missing or
// relative folder leaves no path, even when a pattern is there.
TEST(DailyDestinationFolder, FromTheStoredFolderAndPattern)
{
    const QString name = todaysName("MM-dd-yyyy");
    struct Case {
        std::optional<QString> destination;
        std::optional<QString> pattern;
        std::optional<QString> instance; // getDuplicateFolderPath
        std::optional<QString> classForm; // getDuplicateFolderPathC
    };
    // With a pattern the parts are joined and doubled slashes collapse, so "/Volumes//Main"
    // becomes "/Volumes/Main/" plus the name. Without one, "/Volumes/Main/" keeps its trailing
    // slash. A leading "~" is replaced by the home folder.
    const Case cases[] = {
        {"/Volumes/Main/", "MM-dd-yyyy", "/Volumes/Main/" + name, "/Volumes/Main/" + name},
        {"/Volumes//Main", "MM-dd-yyyy", "/Volumes/Main/" + name, "/Volumes/Main/" + name},
        {"/Volumes/Main/", std::nullopt, "/Volumes/Main/", "/Volumes/Main/"},
        {"~/Pictures/Dest", std::nullopt, Paths::home() + "/Pictures/Dest", Paths::home() + "/Pictures/Dest"},
        {std::nullopt, "MM-dd-yyyy", std::nullopt, std::nullopt}, // never a bare relative name
        // a stored path that is not absolute counts as none
        {"", "MM-dd-yyyy", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"Pictures/Dest", "MM-dd-yyyy", std::nullopt, std::nullopt},
        {"./Dest", std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        PrefScope prefs;
        // Both keys are cleared before the row sets its own, so a value left in the store cannot
        // stand in for one the row leaves out. The scope is created inside the loop and clears the
        // keys again before the next row.
        prefs.remove(cPrefDestinationPath).remove(cPrefDailyFolderDateFormat);
        if (c.destination)
            prefs.set(cPrefDestinationPath, *c.destination);
        if (c.pattern)
            prefs.set(cPrefDailyFolderDateFormat, *c.pattern);
        EXPECT_EQ(ViewControllerExt::getDuplicateFolderPath(cPrefDestinationPath, cPrefDailyFolderDateFormat),
                  c.instance);
        EXPECT_EQ(PreferencesViewControllerExt::getDuplicateFolderPathC(cPrefDestinationPath), c.classForm);
        // The daily name depends on the pattern alone. In the row with a pattern and no
        // destination there is still a name, although there is no folder to put it in.
        EXPECT_EQ(ViewControllerExt::getDailyFolderName(), c.pattern ? std::optional(name) : std::nullopt);
        EXPECT_EQ(PreferencesViewControllerExt::getDailyFolderNameC(), ViewControllerExt::getDailyFolderName());
        // the empty prefix gives the folder itself, normalised
        const auto inside = ViewControllerExt::formPathToImageInsideMainImagesFolder(QString());
        // Both sides must agree on whether a folder exists before either is dereferenced below.
        EXPECT_EQ(inside.has_value(), c.instance.has_value());
        if (c.instance && inside) {
            EXPECT_EQ(*inside, DestinationPaths::joinPath(*c.instance, QString()));
            // Here the given text is the first argument of joinPath and the folder the second,
            // while the check for the empty prefix has the folder first.
            EXPECT_EQ(ViewControllerExt::formPathToImageInsideMainImagesFolder("x"),
                      DestinationPaths::joinPath("x", *c.instance));
        }
    }
    // A pattern stored as something other than text counts as absent.
    PrefScope prefs;
    // The number 42 is not turned into text: the expected path is "/D", with no daily level, and
    // not "/D/42".
    prefs.set(cPrefDestinationPath, "/D").set(cPrefDailyFolderDateFormat, 42);
    EXPECT_EQ(ViewControllerExt::getDuplicateFolderPath(cPrefDestinationPath), QStringLiteral("/D"));
}

// The folder is made only when the option is on and a destination is stored. Otherwise the call
// gives no path and must leave nothing on disk.
TEST(UnassignedFolder, CreatedOnlyWhenEnabledAndPossible)
{
    testutil::TempFolder tmp;
    const QString name = todaysName("yyyyMMdd");
    struct Case {
        bool enabled;
        bool destination;
        std::optional<QString> pattern;
        std::optional<QString> expected; // relative to tmp
    };
    const Case cases[] = {
        {true, true, "yyyyMMdd", "UNASSIGNED_PHOTOS/" + name},
        {true, true, std::nullopt, "UNASSIGNED_PHOTOS"},
        {false, true, "yyyyMMdd", std::nullopt},
        {true, false, "yyyyMMdd", std::nullopt},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        PrefScope prefs;
        prefs.remove(cPrefDestinationPath).remove(cPrefDailyFolderDateFormat);
        prefs.set(cPrefDoUnassignedProcess, c.enabled);
        // Each row gets a destination of its own, dest-0, dest-1 and so on, so a folder made for
        // one row cannot satisfy the next. The test does not create it, so the call has to make
        // the whole chain of folders.
        const QString dest = tmp.filePath(QString("dest-%1").arg(i++));
        if (c.destination)
            prefs.set(cPrefDestinationPath, dest);
        if (c.pattern)
            prefs.set(cPrefDailyFolderDateFormat, *c.pattern);
        const auto folder = ViewControllerExt::getDestinationPathForUnknown();
        if (c.expected) {
            EXPECT_EQ(folder, dest + "/" + *c.expected);
            EXPECT_TRUE(QFileInfo(dest + "/" + *c.expected).isDir());
            // a second call finds it and changes nothing
            EXPECT_EQ(ViewControllerExt::getDestinationPathForUnknown(), folder);
        } else {
            EXPECT_FALSE(folder.has_value());
            EXPECT_FALSE(QFileInfo::exists(dest + "/UNASSIGNED_PHOTOS"));
        }
    }
    // A file in the way: no folder.
    PrefScope prefs;
    prefs.set(cPrefDoUnassignedProcess, true).remove(cPrefDailyFolderDateFormat);
    const QString blocked = tmp.filePath("blocked");
    // A plain file already holds the name that the folder needs. The call must report no folder
    // instead of returning the path of that file.
    ASSERT_TRUE(testutil::writeFile(blocked + "/UNASSIGNED_PHOTOS", "file"));
    prefs.set(cPrefDestinationPath, blocked);
    EXPECT_FALSE(ViewControllerExt::getDestinationPathForUnknown().has_value());

    // An empty or relative stored destination: no folder, none made below
    // the working folder.
    const QString workingFolder = QDir::currentPath();
    // A relative path resolves against the working folder. Moving that into the temporary folder
    // means that a folder made by mistake would appear where the checks below look for it.
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    for (const QString& stored : {QString(), QStringLiteral("rel"), QStringLiteral("./rel")}) {
        prefs.set(cPrefDestinationPath, stored);
        EXPECT_FALSE(ViewControllerExt::getDestinationPathForUnknown().has_value()) << stored.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("UNASSIGNED_PHOTOS")));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("rel")));
    // The working folder belongs to the whole process, so later tests need it back. The checks
    // since the change are EXPECTs, which continue after a failure, so this line is still reached.
    QDir::setCurrent(workingFolder);
}

// The destination's bookmark data recorded another volume (its drive is
// unplugged and the path now lies on the system disk): nothing is created.
TEST(UnassignedFolder, NothingMadeOffTheRecordedVolume)
{
    testutil::TempFolder tmp;
    // A second file system is needed to stand for the unplugged drive, and /dev/shm is normally a
    // memory file system separate from the temporary folder.
    QTemporaryDir shm(QStringLiteral("/dev/shm/pw-test-XXXXXX"));
    struct stat a {
    }, b{};
    // The conditions run from left to right, so the folder is examined only if it was created.
    // Equal st_dev values mean that both folders share one file system, and the bookmark could
    // then not tell them apart.
    if (!shm.isValid() || ::stat(shm.path().toUtf8().constData(), &a) != 0
        || ::stat(tmp.path().toUtf8().constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system available";
    PrefScope prefs;
    prefs.set(cPrefDoUnassignedProcess, true).remove(cPrefDailyFolderDateFormat);
    const auto onOtherVolume = BookmarkData::create(shm.path());
    ASSERT_TRUE(onOtherVolume);
    // The bookmark describes the folder in /dev/shm while the stored path points into the
    // temporary folder, so the recorded volume and the actual one disagree.
    prefs.set(PrefKey::prefDestinationPathAliasData, *onOtherVolume);
    const QString dest = tmp.filePath(QStringLiteral("drive/Studio"));
    prefs.set(cPrefDestinationPath, dest);
    EXPECT_FALSE(ViewControllerExt::getDestinationPathForUnknown().has_value());
    // Neither the destination nor its parent "drive" existed beforehand, so even a partly created
    // path would show here.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("drive"))));
    // On the recorded volume it is made as before.
    prefs.set(cPrefDestinationPath, shm.path());
    // The bookmark data is unchanged and only the path moves to the volume it records. No pattern
    // is stored, so there is no daily level below UNASSIGNED_PHOTOS.
    EXPECT_EQ(ViewControllerExt::getDestinationPathForUnknown(), shm.path() + QStringLiteral("/UNASSIGNED_PHOTOS"));
}

// The clicked tag, or the stored one when there is no sender, decides three stored results: the
// pattern, the example text and the flag for the editable field.
TEST(DateFormatChoice, TagsDecidePatternExampleAndEditableField)
{
    const DateFormatter::Options us{QStringLiteral("en_US"), QString()};
    // The example shows the day Finish files into: until 03:00, the day before.
    const QDateTime now = DestinationPaths::filingMoment(QDateTime::currentDateTime());
    const auto fmt = [&](const QString& p) { return *DateFormatter::format(now, p, us); };
    const auto styled = [&](DateFormatter::Style s) { return *DateFormatter::format(now, s, us); };
    struct Case {
        std::optional<qint64> sender;
        std::optional<qint64> storedTag;
        std::optional<QString> storedPattern;
        std::optional<QString> userPattern;
        std::optional<QString> pattern; // afterwards; none = removed
        QString example;
        bool editable;
    };
    // Tag 0 removes the pattern, and 1 to 5 store fixed ones. Tag 6 takes the user's pattern with
    // surrounding whitespace trimmed, so " yyyy_MM_dd \n" is stored as "yyyy_MM_dd", and a blank
    // one gives "yyyyMMdd". Tags 7 and -1 keep a stored pattern or fall back to "MM-dd-yyyy", with
    // an empty example.
    const Case cases[] = {
        {0, {}, "MM-dd-yyyy", {}, std::nullopt, "< NOT Creating SubFolder>", true},
        {1, {}, {}, {}, "MM-dd-yyyy", fmt("MM-dd-yyyy"), true},
        {2, {}, {}, {}, "M/d/yy", styled(DateFormatter::Style::Short), true},
        {3, {}, {}, {}, "MMM d, y", styled(DateFormatter::Style::Medium), true},
        {4, {}, {}, {}, "MMMM d, y", styled(DateFormatter::Style::Long), true},
        {5, {}, {}, {}, "EEEE, MMMM d, y", styled(DateFormatter::Style::Full), true},
        {6, {}, {}, " yyyy_MM_dd \n", "yyyy_MM_dd", fmt("yyyy_MM_dd"), false},
        {6, {}, {}, " \t\n", "yyyyMMdd", fmt("yyyyMMdd"), false},
        {6, {}, {}, {}, "yyyyMMdd", fmt("yyyyMMdd"), false},
        {7, {}, "dd.MM.yyyy", {}, "dd.MM.yyyy", "", true},
        {7, {}, {}, {}, "MM-dd-yyyy", "", true},
        {-1, {}, {}, {}, "MM-dd-yyyy", "", true},
        // no sender: the stored tag decides
        {std::nullopt, 0, "MM-dd-yyyy", {}, std::nullopt, "< NOT Creating SubFolder>", true},
        {std::nullopt, 6, {}, "yyyy", "yyyy", fmt("yyyy"), false},
        {std::nullopt, std::nullopt, {}, {}, "MM-dd-yyyy", fmt("MM-dd-yyyy"), true}, // factory tag 1
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        PrefScope prefs;
        prefs.remove(cPrefDailyFolderDateFormat).remove(cPrefDateFormatterTag);
        prefs.remove(PrefKey::prefUserDefinedDateFormatter).remove(PrefKey::prefDailyFolderDateFormatExample);
        prefs.remove(PrefKey::prefEnableUserDefinedDateFormatter);
        if (c.storedTag)
            prefs.set(cPrefDateFormatterTag, *c.storedTag);
        if (c.storedPattern)
            prefs.set(cPrefDailyFolderDateFormat, *c.storedPattern);
        // A row without a user pattern stores an empty text. Merely removing the key would let a
        // factory value show through.
        if (c.userPattern)
            prefs.set(PrefKey::prefUserDefinedDateFormatter, *c.userPattern);
        else
            prefs.set(PrefKey::prefUserDefinedDateFormatter, QString());
        PreferencesViewControllerExt::ibClickOnDateFormatter(c.sender, us);
        const auto& store = UserDefaults::standard();
        EXPECT_EQ(store.stringForKey(cPrefDailyFolderDateFormat), c.pattern);
        EXPECT_EQ(store.stringForKey(PrefKey::prefDailyFolderDateFormatExample), c.example);
        EXPECT_EQ(store.boolForKey(PrefKey::prefEnableUserDefinedDateFormatter), c.editable);
        // the choice never writes the tag itself
        EXPECT_EQ(store.userValues().contains(cPrefDateFormatterTag), c.storedTag.has_value());
    }
}

// Just after midnight Finish still files into the previous day's folder,
// and the example says so; from 03:00 on it is the new day's.
TEST(DateFormatChoice, TheExampleIsTheDayFinishFilesInto)
{
    const DateFormatter::Options us{QStringLiteral("en_US"), QString()};
    struct Case {
        QTime time;
        const char* example;
    };
    // The times lie on both sides of 03:00 on 2 May, down to the last second before it. The first
    // two belong to 1 May, the others to 2 May.
    for (const Case& c : {Case{QTime(1, 30), "05-01-2026"}, Case{QTime(2, 59, 59), "05-01-2026"},
                          Case{QTime(3, 0), "05-02-2026"}, Case{QTime(23, 10), "05-02-2026"}}) {
        SCOPED_TRACE(c.time.toString().toStdString());
        PrefScope prefs;
        prefs.remove(PrefKey::prefDailyFolderDateFormatExample);
        const QDateTime at(QDate(2026, 5, 2), c.time);
        // The moment is passed in, so the test does not depend on when it runs.
        PreferencesViewControllerExt::ibClickOnDateFormatter(1, us, at);
        EXPECT_EQ(UserDefaults::standard().stringForKey(PrefKey::prefDailyFolderDateFormatExample), QString::fromLatin1(c.example));
        // The folder name for the same moment must equal the example, which ties the text shown to
        // the folder used.
        EXPECT_EQ(DestinationPaths::dailyFolderName(QStringLiteral("MM-dd-yyyy"), at, us), QString::fromLatin1(c.example));
    }
}

} // namespace
