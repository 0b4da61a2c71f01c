// Folder validation: bookmark first, then the stored path, then the factory
// folder; the validity flag, the written-back path and the alerts.
#include "AppTestSupport.h"

#include "core/FolderBookmarks.h"
#include "core/FolderPreferences.h"
#include "app/PreferencesViewController.h"
#include "core/Constants.h"
#include "platform/FileManager.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace apptest;

namespace {

// What is done to the bookmarked folder after its bookmark is saved and before validation runs.
// None means that no bookmark is saved at all, so the folder "Shoot" exists but nothing points to
// it.
enum class Bookmark { None, Intact, Renamed, Deleted, Trashed };
enum class Stored { None, Folder, Missing };
// The path that the key must hold after validation, as a symbol because the real paths change with
// each pass. Factory appears in no row: the test picks it itself when the factory folder counts.
enum class After { None, Chosen, Renamed, Other, Missing, Factory };

const char* name(Bookmark b)
{
    switch (b) {
    case Bookmark::None: return "no bookmark";
    case Bookmark::Intact: return "intact";
    case Bookmark::Renamed: return "renamed";
    case Bookmark::Deleted: return "deleted";
    case Bookmark::Trashed: return "trashed";
    }
    // Reached only for a value outside the enumerators; the question mark keeps the trace text
    // well formed.
    return "?";
}

const char* name(Stored s)
{
    switch (s) {
    case Stored::None: return "no stored path";
    case Stored::Folder: return "stored folder present";
    case Stored::Missing: return "stored folder missing";
    }
    return "?";
}

// One situation and its outcome. The valid and pathAfter columns describe the run without a
// factory folder; with one, only the first row turns out differently, and the test body works that
// out.
struct Row {
    Bookmark bookmark;
    Stored stored;
    bool valid;
    After pathAfter;
    // True only where a bookmark fails to resolve and no stored path is there to fall back on. A
    // missing stored path without a bookmark fails silently.
    bool unresolvedAlert;
};

// With a bookmark, the stored path is the bookmarked folder's own path; with
// "present" something stands there when validation runs (the folder itself,
// or a folder made again at that place), with "missing" nothing does.
// Without a bookmark, the stored path is some other folder.
// The factory folder only counts when nothing at all is stored (see below).
const Row kRows[] = {
    {Bookmark::None, Stored::None, false, After::None, false}, // valid with a factory folder
    {Bookmark::None, Stored::Folder, true, After::Other, false},
    {Bookmark::None, Stored::Missing, false, After::Missing, false},
    {Bookmark::Intact, Stored::None, true, After::Chosen, false},
    {Bookmark::Intact, Stored::Folder, true, After::Chosen, false},
    {Bookmark::Renamed, Stored::None, true, After::Renamed, false},
    {Bookmark::Renamed, Stored::Folder, true, After::Renamed, false},
    {Bookmark::Renamed, Stored::Missing, true, After::Renamed, false},
    {Bookmark::Deleted, Stored::None, false, After::None, true},
    {Bookmark::Deleted, Stored::Folder, true, After::Chosen, false},
    {Bookmark::Deleted, Stored::Missing, true, After::Chosen, false}, // made again
    {Bookmark::Trashed, Stored::None, false, After::None, true},
    {Bookmark::Trashed, Stored::Folder, true, After::Chosen, false},
    {Bookmark::Trashed, Stored::Missing, true, After::Chosen, false}, // made again
};

// The path key. The names of the other two keys are derived from it: the flag is the key plus
// "IsValid" and the bookmark data is the key plus "AliasData", so a test that changes one must use
// the same suffixes.
const QString kKey = QStringLiteral("prefSourcePath");

class FolderValidationTest : public AppTest {
protected:
    // Builds the parameter map that validateFolderPath2 reads its key names from. With nullopt the
    // factory entry is left out altogether instead of being inserted empty.
    QVariantMap params(const std::optional<QString>& factory) const
    {
        QVariantMap p{{QStringLiteral("keyForDestinationPath"), kKey},
                      {QStringLiteral("keyForDestinationPathIsValid"), kKey + QStringLiteral("IsValid")},
                      {QStringLiteral("keyForDestinationPathAliasData"), kKey + QStringLiteral("AliasData")}};
        if (factory)
            p.insert(QStringLiteral("defaultFactoryPath"), *factory);
        return p;
    }
};

TEST_F(FolderValidationTest, TableOfBookmarkStoredPathAndFactoryFolder)
{
    // Fourteen rows, each run without and with a factory folder, give 28 passes. The second pass
    // of a row shows that a factory path changes nothing once a bookmark or a stored path exists.
    for (const Row& row : kRows) {
        for (const bool withFactory : {false, true}) {
            SCOPED_TRACE(std::string(name(row.bookmark)) + ", " + name(row.stored)
                         + (withFactory ? ", factory folder given" : ", no factory folder"));
            // The settings and the alert recorder outlive a pass, so both are emptied first; a
            // bookmark left by the previous pass would otherwise be resolved in this one.
            clearUserValues();
            alerts->clear();
            testutil::TempFolder world;
            UserDefaults& store = UserDefaults::standard();
            // The folder has to exist before its bookmark is saved. The renamed path below is only
            // a name until the rename creates it.
            const QString chosen = makeFolder(world.filePath(QStringLiteral("Shoot")));
            const QString renamed = world.filePath(QStringLiteral("Shoot renamed"));
            const QString other = makeFolder(world.filePath(QStringLiteral("Other")));
            // Two levels are absent here, so a validator that made only the last folder or the
            // whole chain would be noticed by the existence check further down.
            const QString missing = world.filePath(QStringLiteral("Gone/Deeper"));
            const QString factory = world.filePath(QStringLiteral("Factory/Source"));

            if (row.bookmark != Bookmark::None) {
                // The bookmark is taken while the folder is still in place; the switch then
                // changes the disk behind its back. Done the other way round, there would be
                // nothing left to bookmark.
                ASSERT_TRUE(FolderBookmarks::savePath(chosen, kKey + QStringLiteral("AliasData")));
                switch (row.bookmark) {
                case Bookmark::Renamed:
                    ASSERT_TRUE(QDir().rename(chosen, renamed));
                    break;
                case Bookmark::Deleted:
                    ASSERT_TRUE(QDir(chosen).removeRecursively());
                    break;
                case Bookmark::Trashed:
                    ASSERT_TRUE(FileManager::trashItem(chosen));
                    break;
                // Intact ends up here: the folder stays as it was bookmarked.
                default:
                    break;
                }
                // The stored path is the old path even after a rename. For Renamed with Missing,
                // the key therefore names "Shoot", where nothing stands, and only the bookmark can
                // lead to "Shoot renamed".
                if (row.stored != Stored::None)
                    store.setString(kKey, chosen);
                // For Renamed this leaves two folders, a new one at the old path and the moved
                // one. The expected path is the renamed one, which proves that the bookmark wins
                // over an existing stored path.
                if (row.stored == Stored::Folder)
                    makeFolder(chosen); // no-op while the folder is still there
            } else if (row.stored == Stored::Folder) {
                store.setString(kKey, other);
            } else if (row.stored == Stored::Missing) {
                store.setString(kKey, missing);
            }

            const bool valid = PreferencesViewController::validateFolderPath2(
                params(withFactory ? std::optional<QString>(factory) : std::nullopt));

            // True in exactly one of the 28 passes: the first row with a factory path given.
            const bool factoryCounts = row.bookmark == Bookmark::None && row.stored == Stored::None && withFactory;
            EXPECT_EQ(valid, row.valid || factoryCounts);
            // The returned value and the stored flag must agree on failure as well as on success,
            // since other code may read just the flag.
            EXPECT_EQ(store.boolForKey(kKey + QStringLiteral("IsValid")), valid);
            // Nothing in the test makes the factory folder, so if it exists validation has made
            // it.
            EXPECT_EQ(QFileInfo::exists(factory), factoryCounts) << "the factory folder is made only as last resort";

            // Stays empty for After::None, so that the comparison below then demands that the key
            // holds no path at all, not merely an empty one.
            std::optional<QString> expectedPath;
            // The factory case overrides the row. The first row gives After::None without a
            // factory path and After::Factory with one.
            switch (factoryCounts ? After::Factory : row.pathAfter) {
            case After::None: break;
            case After::Chosen: expectedPath = chosen; break;
            case After::Renamed: expectedPath = renamed; break;
            case After::Other: expectedPath = other; break;
            case After::Missing: expectedPath = missing; break;
            case After::Factory: expectedPath = factory; break;
            }
            EXPECT_EQ(store.stringForKey(kKey), expectedPath);
            if (row.pathAfter == After::Missing) {
                EXPECT_FALSE(QFileInfo::exists(missing)) << "a stored path without bookmark is never created";
            }

            // This also covers the row with a stored folder and no bookmark: the test saved none
            // there, so the data found here was made by validation. For Deleted and Trashed the
            // bookmark must lead to the folder that now stands at the old path.
            if (valid) {
                // The stored bookmark now finds the folder written under the key.
                const auto data = store.dataForKey(kKey + QStringLiteral("AliasData"));
                // Stops the test here on failure, because the optional is dereferenced below.
                ASSERT_TRUE(data.has_value());
                QString resolved;
                bool stale = false;
                EXPECT_TRUE(FolderBookmarks::resolve(*data, &resolved, &stale));
                EXPECT_EQ(resolved, *expectedPath);
                EXPECT_TRUE(QFileInfo(*expectedPath).isDir());
            }

            // Alerts are counted only after the main queue has run, so that one still waiting in
            // it is not missed.
            drainMainQueue();
            if (row.unresolvedAlert) {
                // Fatal on failure, since front() needs at least one request.
                ASSERT_EQ(alerts->count(), 1u);
                const AlertRequest alert = alerts->requests().front();
                EXPECT_EQ(alert.messageText, QStringLiteral("!!! Unable to Mount/Locate Path !!!"));
                // The rows that expect this alert have no stored path, so question marks stand
                // where the path would be shown.
                EXPECT_EQ(alert.informativeText, QStringLiteral("\nUnable to find path for the Source Folder:\n???????? \n\n"));
                EXPECT_EQ(alert.style, AlertStyle::Critical);
            } else {
                EXPECT_EQ(alerts->count(), 0u);
            }
        }
    }
}

TEST_F(FolderValidationTest, UnresolvedBookmarkAlertShowsStoredPathOnlyForTheAnyValueForm)
{
    // Data that does not resolve and records no local volume: nothing is
    // made, and each validator words its alert its own way.
    const QString stored = temp.filePath(QStringLiteral("Share/Photos"));
    // The validators take different arguments and only the first needs the fixture, for params(),
    // so each is wrapped in a function without parameters that returns its verdict on the source
    // folder.
    struct Case {
        const char* validator;
        std::function<bool()> run;
        QString informative;
    };
    // The same store contents go to all three. The second shows question marks although a path is
    // stored, while the first and the third show the path itself; a change to one wording must not
    // spread to the others.
    const Case cases[] = {
        {"validateFolderPath2", [this] { return PreferencesViewController::validateFolderPath2(params(std::nullopt)); },
         QStringLiteral("\nUnable to find path for the Source Folder:\n\n") + stored + QStringLiteral("\n\n")},
        {"PreferencesViewController validateFolderPath",
         [] { return PreferencesViewController::validateFolderPath(FolderPreferences::buildParams(kKey)); },
         QStringLiteral("\nUnable to find path for the Source Folder:\n???????? \n\n")},
        {"AppDelegate validateFolderPath",
         [] {
             // The application object's validator without an application object
             // running start-up: the start-up check uses the same form.
             return AppDelegate::checkFoldersWithBuiltParameters().source;
         },
         QStringLiteral("\nUnable to find path for the Source Folder:\n\n") + stored + QStringLiteral("\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validator);
        clearUserValues();
        alerts->clear();
        UserDefaults& store = UserDefaults::standard();
        // The key holds bytes, but they are no bookmark, so resolving fails before any folder
        // could be looked up.
        store.setObject(kKey + QStringLiteral("AliasData"), QByteArray("not bookmark data"));
        store.setString(kKey, stored);
        EXPECT_FALSE(c.run());
        EXPECT_FALSE(store.boolForKey(kKey + QStringLiteral("IsValid")));
        // A failed validation clears the flag but leaves the path alone, so the user's choice is
        // still there when the folder comes back.
        EXPECT_EQ(store.stringForKey(kKey), stored);
        EXPECT_EQ(store.dataForKey(kKey + QStringLiteral("AliasData")), QByteArray("not bookmark data"))
            << "validation never removes bookmark data";
        EXPECT_FALSE(QFileInfo::exists(stored));
        drainMainQueue();
        // At least one instead of exactly one, because the start-up check returns results for more
        // than a single folder and may raise further alerts. The alert for the source folder must
        // be the first.
        ASSERT_GE(alerts->count(), 1u);
        EXPECT_EQ(alerts->requests().front().informativeText, c.informative);
    }
}

TEST_F(FolderValidationTest, FactoryPathWithTildeIsMadeUnderHomeAndStoredStandardized)
{
    // The expected result drops each oddity: the tilde becomes the home folder, the "." step and
    // the doubled slash vanish, and so does the slash at the end, which leaves
    // "/Pictures/Pebblewax/FactorySource" below home.
    const QString factory = QStringLiteral("~/Pictures/./Pebblewax//FactorySource/");
    // An observer of the path key (the hot-folder monitor follows one) must
    // find the bookmark and the flag already stored when the path arrives.
    UserDefaults& store = UserDefaults::standard();
    bool sawPath = false;
    bool bookmarkFirst = false;
    bool flagFirst = false;
    // The observer reads the other two keys at the moment it is told of the path. If validation
    // stored the path first, the bookmark or the flag would still be absent and its variable would
    // be false. If the observer is never called, all three variables stay false and the checks
    // fail too.
    const auto token = store.addObserver(kKey, [&](const QString&, const QVariant&, const QVariant&) {
        sawPath = true;
        bookmarkFirst = store.dataForKey(kKey + QStringLiteral("AliasData")).has_value();
        flagFirst = store.boolForKey(kKey + QStringLiteral("IsValid"));
    });
    EXPECT_TRUE(PreferencesViewController::validateFolderPath2(params(factory)));
    // The observer holds references to local variables, so it must be gone before the test
    // returns.
    store.removeObserver(token);
    EXPECT_TRUE(sawPath);
    EXPECT_TRUE(bookmarkFirst);
    EXPECT_TRUE(flagFirst);
    const QString expected = Paths::home() + QStringLiteral("/Pictures/Pebblewax/FactorySource");
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(UserDefaults::standard().stringForKey(kKey), expected);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(kKey + QStringLiteral("IsValid")));
    QDir(Paths::home() + QStringLiteral("/Pictures")).removeRecursively();
}

// Validation asks whether something exists at the stored path, not whether it is a folder. The
// file is accepted and even gets a bookmark, just as a folder would.
TEST_F(FolderValidationTest, RegularFileAtStoredPathCountsAsPresent)
{
    const QString file = temp.filePath(QStringLiteral("not-a-folder.txt"));
    ASSERT_TRUE(testutil::writeFile(file, "x"));
    UserDefaults::standard().setString(kKey, file);
    EXPECT_TRUE(PreferencesViewController::validateFolderPath2(params(std::nullopt)));
    EXPECT_TRUE(UserDefaults::standard().dataForKey(kKey + QStringLiteral("AliasData")).has_value());
}

TEST_F(FolderValidationTest, ParametersWithoutKeyNamesValidateNothing)
{
    QVariantMap p = params(std::nullopt);
    // Only the name of the flag key is spoiled; the names for the path and the bookmark stay good.
    // One missing name is enough to refuse the whole call.
    p.insert(QStringLiteral("keyForDestinationPathIsValid"), 42); // not a string: absent
    // This folder exists, so validation would succeed with proper parameters and the failure can
    // come only from the spoiled name.
    UserDefaults::standard().setString(kKey, temp.path());
    EXPECT_FALSE(PreferencesViewController::validateFolderPath2(p));
    // The refusal comes before anything is written: no bookmark is stored, although its key name
    // was given.
    EXPECT_FALSE(UserDefaults::standard().dataForKey(kKey + QStringLiteral("AliasData")).has_value());
}

TEST_F(FolderValidationTest, ChoosingAFolderWithoutBookmarkDropsTheOldBookmark)
{
    // A folder chosen earlier, then a folder that cannot be bookmarked (it is
    // not there). Were the old bookmark kept, validation would resolve it and
    // silently put the earlier folder back.
    const QString earlier = makeFolder(temp.filePath(QStringLiteral("Earlier")));
    const QString later = temp.filePath(QStringLiteral("Later (not mounted)"));
    EXPECT_TRUE(FolderPreferences::storeFolder(kKey, earlier, true));
    // The return value goes with the bookmark and not with the path: it is false here, yet the
    // checks below find the new path and a true flag in the store.
    EXPECT_FALSE(FolderPreferences::storeFolder(kKey, later, true));

    UserDefaults& store = UserDefaults::standard();
    EXPECT_EQ(store.stringForKey(kKey), later);
    EXPECT_FALSE(store.dataForKey(kKey + QStringLiteral("AliasData")).has_value());
    EXPECT_TRUE(store.boolForKey(kKey + QStringLiteral("IsValid")));

    // With the old bookmark gone, only the stored path is left. Nothing stands there and
    // validation does not create it, so the result is false and the key still names the later
    // folder.
    EXPECT_FALSE(PreferencesViewController::validateFolderPath2(params(std::nullopt)));
    EXPECT_EQ(store.stringForKey(kKey), later);

    // Once the folder is there, it is taken.
    makeFolder(later);
    EXPECT_TRUE(PreferencesViewController::validateFolderPath2(params(std::nullopt)));
    EXPECT_EQ(store.stringForKey(kKey), later);
}

TEST_F(FolderValidationTest, GetValidatedPathForErrorsAndAlerts)
{
    // An optional, so that "no error reported" can be told from each error value. It is reset
    // before later calls, as a value left from the call before could pass for a new one.
    std::optional<PreferencesError> error;
    // This key has no folder parameters of its own, which is reported as someerror2. The two calls
    // below use a known key with unusable parameters and get someerror1.
    EXPECT_FALSE(PreferencesViewController::getValidatedPathFor(QStringLiteral("prefSourcePathForHotFolderMode"), &error));
    EXPECT_EQ(error, PreferencesError::someerror2);

    UserDefaults& store = UserDefaults::standard();
    // A string where a dictionary is expected must be treated as unusable parameters instead of
    // being converted.
    store.setString(QStringLiteral("prefFolderParams"), QStringLiteral("not a dictionary"));
    error.reset();
    EXPECT_FALSE(PreferencesViewController::getValidatedPathFor(kKey, &error));
    EXPECT_EQ(error, PreferencesError::someerror1);

    // A proper dictionary this time, but with an entry for the destination only, so the source key
    // still finds no parameters.
    store.setObject(QStringLiteral("prefFolderParams"),
                    QVariantMap{{QStringLiteral("prefDestinationPath"), QVariantMap{}}});
    error.reset();
    EXPECT_FALSE(PreferencesViewController::getValidatedPathFor(kKey, &error));
    EXPECT_EQ(error, PreferencesError::someerror1);
    drainMainQueue();
    EXPECT_EQ(alerts->count(), 0u) << "unknown keys and parameters are only logged";

    // A bookmark that does not resolve: one alert, naming the folder and
    // offering the preferences.
    store.removeObjectForKey(QStringLiteral("prefFolderParams"));
    store.setObject(kKey + QStringLiteral("AliasData"), QByteArray("junk"));
    error.reset();
    EXPECT_FALSE(PreferencesViewController::getValidatedPathFor(kKey, &error));
    // No error is set although no path comes back: a folder that cannot be found is reported by
    // the alert, not through the error argument. Callers must check the result itself.
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(PreferencesViewController::getValidatedPathToSourcePath());
    drainMainQueue();
    // Comparing the whole list checks the text and the number of alerts together. Two calls have
    // failed by now, and one text is expected.
    EXPECT_EQ(alertTexts(), (QStringList{QStringLiteral("\nPlease Setup Preferences for Missing/Invalid Paths:\n\n"
                                                        "Invalid/Missing Path of the Source Folder\n\n")}))
        << "the second failing call stacks no copy of the alert still waiting";
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->requests().front().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Open Prefs...")}));
    for (const AlertRequest& r : alerts->requests())
        EXPECT_FALSE(r.informativeText.contains(kKey)) << "no internal key on the screen";
}

// The getter does more than read: it resolves the bookmark, returns the new path and writes it
// back under the key, so later plain reads of the key see the new name as well.
TEST_F(FolderValidationTest, ValidatedPathFollowsARenamedDestination)
{
    const QString folder = makeFolder(temp.filePath(QStringLiteral("Main")));
    FolderPreferences::storeFolder(QStringLiteral("prefDestinationPath"), folder, false);
    const QString moved = temp.filePath(QStringLiteral("Main 2020"));
    ASSERT_TRUE(QDir().rename(folder, moved));
    EXPECT_EQ(PreferencesViewController::getValidatedPathToDestinationPath(), moved);
    EXPECT_EQ(UserDefaults::standard().stringForKey(QStringLiteral("prefDestinationPath")), moved);
}

} // namespace

// A folder of an unplugged disk is never made again in its empty mount point,
// and a stored path that is not absolute counts as no path.
TEST_F(FolderValidationTest, MissingFolderOfAnotherVolumeIsNotMadeAndRelativePathsCountAsNone)
{
    UserDefaults& store = UserDefaults::standard();
    testutil::TempFolder world;
    // An ordinary folder plays the mount point. It really lies on the same volume as everything
    // else, so the bookmark is edited below to look as if it came from another one.
    const QString mountPoint = makeFolder(world.filePath(QStringLiteral("media/External")));
    const QString destination = makeFolder(mountPoint + QStringLiteral("/Portraits"));
    ASSERT_TRUE(FolderBookmarks::savePath(destination, kKey + QStringLiteral("AliasData")));
    // As if the bookmark had been made while the disk (no file-system UUID) was mounted.
    QJsonObject o = QJsonDocument::fromJson(*store.dataForKey(kKey + QStringLiteral("AliasData"))).object();
    // The device number is kept as a string, so it is parsed, raised by one and written back as a
    // string; "100" would become "101". It then no longer matches the device that holds the empty
    // mount point.
    o.insert(QStringLiteral("device"), QString::number(o.value(QStringLiteral("device")).toString().toULongLong() + 1));
    QJsonObject volume = o.value(QStringLiteral("volume")).toObject();
    volume.insert(QStringLiteral("uuid"), QString());
    // toObject() returned a copy, so the edited volume has to be put back into the outer object.
    o.insert(QStringLiteral("volume"), volume);
    store.setObject(kKey + QStringLiteral("AliasData"), QJsonDocument(o).toJson(QJsonDocument::Compact));
    store.setString(kKey, destination);
    ASSERT_TRUE(QDir(destination).removeRecursively()); // the disk is gone: only the mount point is left

    // The counterpart of the table row with a deleted folder and a missing stored path, which
    // succeeds because the folder is made again. Here the bookmark names another device, and
    // validation must fail instead.
    EXPECT_FALSE(PreferencesViewController::validateFolderPath2(params(std::nullopt)));
    EXPECT_FALSE(QFileInfo::exists(destination)) << "made on the system disk under the empty mount point";
    EXPECT_FALSE(store.boolForKey(kKey + QStringLiteral("IsValid")));
    drainMainQueue();
    EXPECT_EQ(alerts->count(), 1u);

    // Relative and empty stored paths: as if nothing were stored.
    const QString factory = world.filePath(QStringLiteral("Factory"));
    for (const QString& stored : {QString(), QStringLiteral("Pictures"), QStringLiteral("./Pictures")}) {
        SCOPED_TRACE(stored.toStdString());
        // Also removes the bookmark for the factory folder that the previous pass stored; it would
        // resolve and hide how the stored path is treated.
        clearUserValues();
        store.setString(kKey, stored);
        // Run without a factory path first, to show that the stored text alone is not accepted.
        // The second call then falls through to the factory folder, as it does when the key is
        // absent.
        EXPECT_FALSE(PreferencesViewController::validateFolderPath2(params(std::nullopt)));
        EXPECT_TRUE(PreferencesViewController::validateFolderPath2(params(factory)));
        EXPECT_EQ(store.stringForKey(kKey), factory);
    }
}

TEST_F(FolderValidationTest, ChecksRunningAtOnceAllFindAFolderThatExists)
{
    // At a first start the two start-up checks and the hot-folder set-up
    // check one folder at the same moment; none may call it missing.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator rng(seed);
    UserDefaults& store = UserDefaults::standard();
    const QString folder = temp.filePath(QStringLiteral("Chosen"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int round = 0; round < 100; ++round) {
        // Even rounds find the folder through the stored path, odd rounds through the factory path
        // with no path stored. Both name the same existing folder, so no check has a reason to
        // fail.
        const bool fromFactory = round % 2 == 1;
        // Puts the store back to its state before a first check. With the bookmark of the previous
        // round still there, the threads would resolve it and not compete to create it.
        store.removeObjectForKey(kKey + QStringLiteral("AliasData"));
        store.removeObjectForKey(kKey + QStringLiteral("IsValid"));
        if (fromFactory)
            store.removeObjectForKey(kKey);
        else
            store.setString(kKey, folder);
        const QVariantMap p = params(fromFactory ? std::optional<QString>(folder) : std::nullopt);
        // Holds the threads back until all four exist; otherwise the first could finish before the
        // last is started.
        std::atomic<bool> go{false};
        std::atomic<int> missing{0};
        std::vector<std::thread> checks;
        for (int t = 0; t < 4; ++t) {
            // From 0 to 399 microseconds, drawn in the main thread so that the generator is not
            // shared. The delay is captured by value because it ends with this loop pass, while
            // the rest is captured by reference.
            const int delayUs = static_cast<int>(rng.bounded(400));
            checks.emplace_back([&, delayUs] {
                while (!go.load())
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                if (!PreferencesViewController::validateFolderPath2(p))
                    ++missing;
            });
        }
        go = true;
        // The threads use locals of this round by reference and must end before the round does.
        // Joining before the fatal check below also matters: returning with a joinable std::thread
        // would end the program.
        for (std::thread& t : checks)
            t.join();
        ASSERT_EQ(missing.load(), 0) << "round " << round << ", seed " << seed;
        EXPECT_TRUE(store.boolForKey(kKey + QStringLiteral("IsValid"))) << "round " << round << ", seed " << seed;
        EXPECT_EQ(store.stringForKey(kKey), folder) << "round " << round << ", seed " << seed;
    }
    // A check that wrongly called the folder missing could leave an alert in the queue, so the
    // queue is run before the texts are looked at.
    drainMainQueue();
    EXPECT_TRUE(alertTexts().isEmpty()) << "seed " << seed;
}
