// Settings taken from the hub application's Java preferences file, for both
// editions, through the real start-up.
#include "AppTestSupport.h"

#include "core/Constants.h"

#include "app/PreferencesViewController.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

// Writes the entries in the form of a Java preferences file. Keys and values are escaped, so a
// path with an ampersand or angle brackets stays well-formed XML and must come back unchanged from
// the reader.
QByteArray hubFile(const QList<QPair<QString, QString>>& entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                     "<!DOCTYPE map SYSTEM \"http://java.sun.com/dtd/preferences.dtd\">\n"
                     "<map MAP_XML_VERSION=\"1.0\">\n";
    for (const auto& [key, value] : entries)
        xml += "  <entry key=\"" + key.toHtmlEscaped().toUtf8() + "\" value=\"" + value.toHtmlEscaped().toUtf8() + "\"/>\n";
    xml += "</map>\n";
    return xml;
}

class HubSettingsTest : public AppTest {
protected:
    // The file lies at a fixed place below home and not in the test's temp folder, so it is
    // removed here; a later test could otherwise read these settings.
    void TearDown() override
    {
        QFile::remove(AppDelegate::valmoraPreferencesFilePath());
        AppTest::TearDown();
    }

    // The assertion is fatal only for this helper: on a failed write it returns and marks the test
    // as failed, but the calling test goes on.
    void writeHub(const QByteArray& bytes) { ASSERT_TRUE(testutil::writeFile(AppDelegate::valmoraPreferencesFilePath(), bytes)); }

    // Runs one start-up. The executable name decides the edition, so it is set before the
    // application object is built: "pebblewax" gives the managed edition and "orvo-pebblewax" the
    // standalone one.
    void start(const char* executable)
    {
        BundleInfo::setExecutableName(QString::fromLatin1(executable));
        // Declared before the application object, so it is destroyed after it and the environment
        // stays usable throughout.
        RecordedEnvironment rec;
        AppDelegate app(rec.environment());
        // Runs the work queued by start-up while the application object still exists, so that
        // settings and alerts are complete when the test looks at them.
        drainMainQueue();
    }
};

TEST_F(HubSettingsTest, FileLocationFollowsJavaUserPreferences)
{
    EXPECT_EQ(AppDelegate::valmoraPreferencesFilePath(), Paths::home() + QStringLiteral("/.java/.userPrefs/Valmora/prefs.xml"));
}

TEST_F(HubSettingsTest, ScanSettingsOfTheManagedEdition)
{
    // One start-up with the hub's two scan settings. An empty optional leaves the entry out of the
    // file, which is different from an entry with an empty value.
    struct Case {
        std::optional<QString> reversescan;
        std::optional<QString> disablescan;
        bool reverseAfter;   // "prefReverseAssignBarcode" (the user had stored true)
        bool valmoraReverse; // "prefValmoraReverseScan" (the user had stored true)
        bool disableAfter;   // "prefValmoraDisableScan" (the user had stored true)
    };
    // Only the word "true" switches a setting on, in whatever mix of upper and lower case these
    // rows use. "yes", "1" and an empty value all count as off and overwrite the user's true.
    const Case cases[] = {
        {QStringLiteral("TRUE"), QStringLiteral("True"), true, true, true},
        {QStringLiteral("yes"), QStringLiteral("false"), false, false, false},
        {QStringLiteral(""), QStringLiteral("1"), false, false, false},
        // Settings the hub does not have leave the copies alone, but the
        // disable flag always starts again from its factory value (off).
        {std::nullopt, std::nullopt, true, true, false},
    };
    UserDefaults& store = UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reversescan.value_or(QStringLiteral("<none>")).toStdString());
        clearUserValues();
        // All three start as true, so a false afterwards shows that start-up changed the value. In
        // the last row the two reverse settings stay true because nothing touched them.
        store.setBool(PrefKey::prefReverseAssignBarcode, true);
        store.setBool(PrefKey::prefValmoraReverseScan, true);
        store.setBool(PrefKey::prefValmoraDisableScan, true);
        // An unrelated entry, so that the file has a valid, filled map even when both scan
        // settings are left out.
        QList<QPair<QString, QString>> entries{{QStringLiteral("other"), QStringLiteral("x")}};
        if (c.reversescan)
            entries.append({QStringLiteral("reversescan"), *c.reversescan});
        if (c.disablescan)
            entries.append({QStringLiteral("disablescan"), *c.disablescan});
        writeHub(hubFile(entries));
        start("pebblewax");
        EXPECT_FALSE(store.boolForKey(PrefKey::prefIsStandAloneApp));
        EXPECT_EQ(store.boolForKey(PrefKey::prefReverseAssignBarcode), c.reverseAfter);
        EXPECT_EQ(store.boolForKey(PrefKey::prefValmoraReverseScan), c.valmoraReverse);
        EXPECT_EQ(store.boolForKey(PrefKey::prefValmoraDisableScan), c.disableAfter);
        // The value alone cannot tell a stored false from the factory's false. In the second row
        // false is stored as a user value; in the last row the user value is gone and the factory
        // value shows through.
        EXPECT_EQ(store.userValues().contains(PrefKey::prefValmoraDisableScan), c.disablescan.has_value());
    }
}

TEST_F(HubSettingsTest, StandaloneEditionIgnoresTheHubScanSettings)
{
    UserDefaults& store = UserDefaults::standard();
    // Left over from earlier use, say. Start-up removes it in this edition too, and the hub's
    // "true" must not take its place.
    store.setBool(PrefKey::prefValmoraDisableScan, true);
    writeHub(hubFile({{QStringLiteral("reversescan"), QStringLiteral("true")},
                      {QStringLiteral("disablescan"), QStringLiteral("true")}}));
    start("orvo-pebblewax");
    EXPECT_TRUE(store.boolForKey(PrefKey::prefIsStandAloneApp));
    EXPECT_FALSE(store.boolForKey(PrefKey::prefReverseAssignBarcode));
    EXPECT_FALSE(store.userValues().contains(PrefKey::prefValmoraReverseScan));
    EXPECT_FALSE(store.userValues().contains(PrefKey::prefValmoraDisableScan)) << "reads its factory value again";
}

TEST_F(HubSettingsTest, SourceFolderFromTheHubSavePath)
{
    const QString saved = makeFolder(temp.filePath(QStringLiteral("Hub Saves")));
    const QString unableMessage = QStringLiteral("!!! Unable to Get Source Path From Valmora !!!");
    struct Case {
        const char* what;
        const char* executable;
        // Without a value no file is written, so the hub's preferences do not exist for that case.
        std::optional<QByteArray> file;
        bool taken;
    };
    // Each refused case keeps the hub option on but spoils one thing. In the last, the first two
    // lines take 55 and 64 bytes, so a cut at 120 ends one byte into the map element and the save
    // path is never reached.
    const Case cases[] = {
        {"managed edition", "pebblewax", hubFile({{QStringLiteral("savepath"), saved}}), true},
        {"standalone edition", "orvo-pebblewax", hubFile({{QStringLiteral("savepath"), saved}}), true},
        {"no hub file", "pebblewax", std::nullopt, false},
        {"no save path", "pebblewax", hubFile({{QStringLiteral("reversescan"), QStringLiteral("true")}}), false},
        {"empty save path", "pebblewax", hubFile({{QStringLiteral("savepath"), QString()}}), false},
        {"not the hub's node", "pebblewax", QByteArray("<?xml version=\"1.0\"?><root><entry key=\"savepath\" value=\"/x\"/></root>"), false},
        {"half-written file", "pebblewax", hubFile({{QStringLiteral("savepath"), saved}}).left(120), false},
    };
    UserDefaults& store = UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearUserValues();
        alerts->clear();
        // Needed for the case without a file, which would otherwise read the one written by the
        // case before.
        QFile::remove(AppDelegate::valmoraPreferencesFilePath());
        const QString earlier = makeFolder(temp.filePath(QStringLiteral("Earlier")));
        // A valid folder is stored beforehand. It shows whether the hub's path replaced it, and as
        // it exists, it gives no missing-folder alert to disturb the count below.
        store.setString(PrefKey::prefSourcePath, earlier);
        store.setBool(PrefKey::prefAlwaysUseValmoraAsSourcePath, true);
        if (c.file)
            writeHub(*c.file);
        start(c.executable);
        if (c.taken) {
            EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), saved);
            // Taking the hub's path means more than storing the text: the bookmark and the flag
            // have to go with it, as for a folder the user chose.
            EXPECT_TRUE(store.dataForKey(PrefKey::prefSourcePathAliasData).has_value());
            EXPECT_TRUE(store.boolForKey(PrefKey::prefSourcePathIsValid));
            EXPECT_EQ(alerts->count(), 0u);
        } else {
            EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), earlier);
            ASSERT_EQ(alerts->count(), 1u);
            const AlertRequest alert = alerts->requests().front();
            EXPECT_EQ(alert.messageText, unableMessage);
            EXPECT_EQ(alert.informativeText, QStringLiteral("Please run and configure the Orvo Valmora app at leastt once!\n\n"));
            EXPECT_EQ(alert.style, AlertStyle::Warning);
        }
    }

    // Off: the hub is not asked.
    clearUserValues();
    alerts->clear();
    QFile::remove(AppDelegate::valmoraPreferencesFilePath());
    // The file is missing, just as in the case that raised the alert above, but the option is no
    // longer set, so start-up stays silent.
    start("pebblewax");
    EXPECT_EQ(alerts->count(), 0u);
}

TEST_F(HubSettingsTest, LookupsReadTheFileAfreshAndNeverWriteIt)
{
    writeHub(hubFile({{QStringLiteral("savepath"), QStringLiteral("/first")}}));
    EXPECT_EQ(AppDelegate::getValmoraSavePath(), QStringLiteral("/first"));
    // A second write between two lookups: if the first content were kept in memory, "/first" would
    // be returned again.
    writeHub(hubFile({{QStringLiteral("savepath"), QStringLiteral("/second & <more>")},
                      {QStringLiteral("reversescan"), QStringLiteral("TRUE")}}));
    const QByteArray before = testutil::readFile(AppDelegate::valmoraPreferencesFilePath());
    EXPECT_EQ(AppDelegate::getValmoraSavePath(), QStringLiteral("/second & <more>"));
    EXPECT_EQ(AppDelegate::getValmoraObjectForKey(QStringLiteral("reversescan")), QStringLiteral("TRUE"));
    EXPECT_FALSE(AppDelegate::getValmoraObjectForKey(QStringLiteral("missing")).has_value());
    // A lookup without a key is allowed and finds nothing, like a key that is not in the file.
    EXPECT_FALSE(AppDelegate::getValmoraObjectForKey(std::nullopt).has_value());
    EXPECT_EQ(testutil::readFile(AppDelegate::valmoraPreferencesFilePath()), before);
    QFile::remove(AppDelegate::valmoraPreferencesFilePath());
    EXPECT_FALSE(AppDelegate::getValmoraSavePath().has_value());
}

TEST_F(HubSettingsTest, SavePathUnderHomeIsExpandedAndARelativeOneIsRefused)
{
    UserDefaults& store = UserDefaults::standard();
    const QString underHome = makeFolder(Paths::home() + QStringLiteral("/HubSavesTest"));
    // Relative paths would be resolved against this folder, so it is where a wrongly accepted one
    // would leave a trace.
    const QString cwd = QDir::currentPath();
    struct Case {
        const char* savePath;
        std::optional<QString> taken; // none: refused, the earlier folder stays
    };
    // The tilde is expanded only when it stands alone or is followed by a slash. The second path
    // goes up and down again and ends in a slash, yet gives the same clean folder.
    // "~other/HubSavesTest" is not expanded, so it counts as relative and is refused.
    const Case cases[] = {
        {"~/HubSavesTest", underHome},
        {"~/HubSavesTest/../HubSavesTest/", underHome},
        {"~", Paths::home()},
        {"HubSavesTest", std::nullopt},
        {"./~/HubSavesTest", std::nullopt},
        {"~other/HubSavesTest", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.savePath);
        // At start-up and in the preferences window alike.
        for (const bool inWindow : {false, true}) {
            SCOPED_TRACE(inWindow ? "window" : "start-up");
            clearUserValues();
            alerts->clear();
            const QString earlier = makeFolder(temp.filePath(QStringLiteral("Earlier")));
            store.setString(PrefKey::prefSourcePath, earlier);
            store.setBool(PrefKey::prefAlwaysUseValmoraAsSourcePath, true);
            writeHub(hubFile({{QStringLiteral("savepath"), QString::fromUtf8(c.savePath)}}));
            if (inWindow) {
                PreferencesViewController window;
                // Stands for a click on the option in the preferences window. The window object
                // lives until the queue has run, as the work queued by the click may still need
                // it.
                window.ibClickedOnAlwaysUseValmoraPath();
                drainMainQueue();
            } else {
                start("pebblewax");
            }
            // A refused path leaves the earlier folder in place, so value_or supplies it as the
            // expected value.
            EXPECT_EQ(store.stringForKey(PrefKey::prefSourcePath), c.taken.value_or(earlier));
            EXPECT_EQ(alerts->count(), c.taken ? 0u : 1u);
            if (!c.taken && alerts->count() == 1u) {
                EXPECT_EQ(alerts->requests().front().messageText,
                          QStringLiteral("!!! Unable to Get Source Path From Valmora !!!"));
            }
            // Nothing is made below the working folder.
            EXPECT_FALSE(QFileInfo::exists(cwd + QStringLiteral("/~")));
            EXPECT_FALSE(QFileInfo::exists(cwd + QStringLiteral("/HubSavesTest")));
        }
    }
}

TEST_F(HubSettingsTest, AHubFileThatIsNoRegularFileIsNotRead)
{
    const QString path = AppDelegate::valmoraPreferencesFilePath();
    // The calls below create only the last part of the path, so its parent folder has to be there
    // first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    struct Case {
        const char* what;
        // Creates the object at the given path and, like the system calls it wraps, returns 0 on
        // success.
        std::function<int(const char*)> make;
    };
    // Opening a FIFO that nobody writes to would block, and /dev/zero never ends, so a reader that
    // did not check the file type first could hang or fill the memory. Reaching the checks below
    // at all is part of the test.
    const Case cases[] = {
        {"a FIFO", [](const char* p) { return ::mkfifo(p, 0600); }},
        {"a link to /dev/zero", [](const char* p) { return ::symlink("/dev/zero", p); }},
        {"a folder", [](const char* p) { return ::mkdir(p, 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous pass left. QFile::remove takes away the FIFO or the link
        // itself, and the rmdir after it handles a folder; whichever does not apply fails, and
        // that is ignored.
        QFile::remove(path);
        ::rmdir(QFile::encodeName(path).constData());
        ASSERT_EQ(c.make(QFile::encodeName(path).constData()), 0);
        EXPECT_FALSE(AppDelegate::getValmoraSavePath().has_value());
        EXPECT_FALSE(AppDelegate::getValmoraObjectForKey(QStringLiteral("reversescan")).has_value());
    }
    ::rmdir(QFile::encodeName(path).constData());
}

} // namespace
