/*
 * Exercises a preference store that keeps its user values in a property list file, mostly by
 * writing through one store and then looking at the file or opening a second store on it. A read
 * goes through layers: a temporary value hides the user value, which hides the registered default.
 * Observers are told when the value that shows changes, whichever layer caused it. Saving is
 * tested against failing writes, unreadable files, links, edits from outside and several threads
 * at once. The fixture gives a test its own folder, so a file left by one test cannot feed
 * another.
 */
#include "platform/UserDefaults.h"

#include "TestEnv.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointF>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One observer call, copied so that the whole sequence can be compared after the writes that
// caused it.
struct Seen {
    QString key;
    QVariant oldValue;
    QVariant newValue;
};

class UserDefaultsTest : public ::testing::Test {
protected:
    testutil::TempFolder tmp;
    // The fixture itself does not make the prefs folder; tests that save and then read the file
    // rely on the store to create it.
    QString path() const { return tmp.filePath(QStringLiteral("prefs/test.plist")); }
};

} // namespace

TEST_F(UserDefaultsTest, TypedReadsFollowThePlatformFallbacks)
{
    UserDefaults store(path());
    struct Case {
        // The name is both the failure message and the end of the key, so two rows must not share
        // one.
        const char* name;
        QVariant value;
        bool b;
        qint64 i;
        double d;
        std::optional<QString> s;
    };
    // Numbers are read from the front of a text as far as they go. " 1.5e1xyz" skips the blank,
    // gives 15.0 as a double, and gives 1 as an integer because that reading stops at the dot. A
    // word such as YES is true as a flag and still 0 as a number.
    const std::vector<Case> cases = {
        {"missing", QVariant(), false, 0, 0.0, std::nullopt},
        {"true", true, true, 1, 1.0, QStringLiteral("1")},
        {"false", false, false, 0, 0.0, QStringLiteral("0")},
        {"integer", qint64(42), true, 42, 42.0, QStringLiteral("42")},
        {"negative integer", -3, true, -3, -3.0, QStringLiteral("-3")},
        {"zero", 0, false, 0, 0.0, QStringLiteral("0")},
        {"real", 2.75, true, 2, 2.75, QStringLiteral("2.75")},
        {"integer text", QStringLiteral("17"), true, 17, 17.0, QStringLiteral("17")},
        {"real text", QStringLiteral(" 1.5e1xyz"), true, 1, 15.0, QStringLiteral(" 1.5e1xyz")},
        {"YES", QStringLiteral("YES"), true, 0, 0.0, QStringLiteral("YES")},
        {"true text", QStringLiteral("true"), true, 0, 0.0, QStringLiteral("true")},
        {"NO", QStringLiteral("NO"), false, 0, 0.0, QStringLiteral("NO")},
        {"plain text", QStringLiteral("abc"), false, 0, 0.0, QStringLiteral("abc")},
        {"empty text", QString(), false, 0, 0.0, QString()},
        {"data", QByteArray("xy"), false, 0, 0.0, std::nullopt},
        {"array", QVariantList{1}, false, 0, 0.0, std::nullopt},
        {"dictionary", QVariantMap{{QStringLiteral("a"), 1}}, false, 0, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString key = QStringLiteral("pref") + QLatin1String(c.name);
        // For the "missing" row this passes an invalid QVariant, which must leave the key without
        // a value.
        store.setObject(key, c.value);
        EXPECT_EQ(store.boolForKey(key), c.b) << c.name;
        EXPECT_EQ(store.integerForKey(key), c.i) << c.name;
        EXPECT_DOUBLE_EQ(store.doubleForKey(key), c.d) << c.name;
        EXPECT_EQ(store.stringForKey(key), c.s) << c.name;
        // An empty text is still a value: its row expects hasValue to be true, while the invalid
        // QVariant expects false.
        EXPECT_EQ(store.hasValue(key), c.value.isValid()) << c.name;
    }
    // The keys from here on are those the loop built, such as "pref" + "plain text". Data, arrays,
    // dictionaries and dates are not converted from other types: a mismatch gives no value instead
    // of an empty one.
    EXPECT_EQ(store.dataForKey(QStringLiteral("prefdata")), QByteArray("xy"));
    EXPECT_FALSE(store.dataForKey(QStringLiteral("prefplain text")).has_value());
    EXPECT_EQ(store.arrayForKey(QStringLiteral("prefarray")), (QVariantList{qint64(1)}));
    EXPECT_FALSE(store.arrayForKey(QStringLiteral("prefdictionary")).has_value());
    EXPECT_EQ(store.dictionaryForKey(QStringLiteral("prefdictionary"))->value(QStringLiteral("a")), QVariant(qint64(1)));
    EXPECT_FALSE(store.dictionaryForKey(QStringLiteral("prefarray")).has_value());
    EXPECT_FALSE(store.dateForKey(QStringLiteral("prefinteger")).has_value());
}

TEST_F(UserDefaultsTest, UserValuesSurviveAReopenWithTheirTypes)
{
    // The zone is given explicitly so that the instant does not depend on the local zone of the
    // machine.
    const QDateTime when(QDate(2025, 6, 1), QTime(8, 30, 0), QTimeZone::utc());
    {
        UserDefaults store(path());
        store.setBool(QStringLiteral("prefFlag"), true);
        store.setInteger(QStringLiteral("prefTag"), 202);
        store.setDouble(QStringLiteral("prefScale"), 1.25);
        store.setString(QStringLiteral("prefPath"), QStringLiteral("/media/card"));
        store.setObject(QStringLiteral("prefWhen"), when);
        store.setObject(QStringLiteral("prefList"), QStringList{QStringLiteral("DCIM")});
        // Set and then removed before the reopen, to show that a removal reaches the file as well
        // as a value does.
        store.setObject(QStringLiteral("prefGone"), 1);
        store.removeObjectForKey(QStringLiteral("prefGone"));
    }
    // The first store is gone by now, so what this one knows comes from the file.
    UserDefaults again(path());
    const QVariantMap user = again.userValues();
    // The type is checked by itself because boolForKey would also return true for a stored number
    // 1, hiding a flag that had lost its type.
    EXPECT_EQ(user.value(QStringLiteral("prefFlag")).typeId(), QMetaType::Bool);
    EXPECT_EQ(user.value(QStringLiteral("prefTag")).typeId(), QMetaType::LongLong);
    EXPECT_TRUE(again.boolForKey(QStringLiteral("prefFlag")));
    EXPECT_EQ(again.integerForKey(QStringLiteral("prefTag")), 202);
    EXPECT_DOUBLE_EQ(again.doubleForKey(QStringLiteral("prefScale")), 1.25);
    EXPECT_EQ(again.stringForKey(QStringLiteral("prefPath")), QStringLiteral("/media/card"));
    EXPECT_EQ(again.dateForKey(QStringLiteral("prefWhen")), when);
    // A QStringList goes in and a QVariantList of strings comes out; callers must not expect the
    // original list type back.
    EXPECT_EQ(again.arrayForKey(QStringLiteral("prefList")), (QVariantList{QStringLiteral("DCIM")}));
    EXPECT_FALSE(user.contains(QStringLiteral("prefGone")));

    // A value no property list can hold is refused and the old value kept.
    again.setObject(QStringLiteral("prefTag"), QPointF(1, 1));
    EXPECT_EQ(again.integerForKey(QStringLiteral("prefTag")), 202);
}

TEST_F(UserDefaultsTest, RemovingAUserValueShowsTheRegisteredOneAgain)
{
    UserDefaults store(path());
    // The int 200 is a registered value: it answers reads while no user value exists, is hidden by
    // 202 below, and shows again after the removal.
    store.registerDefaults({{QStringLiteral("prefMode"), 200}, {QStringLiteral("prefName"), QStringLiteral("x")}});
    EXPECT_EQ(store.integerForKey(QStringLiteral("prefMode")), 200);
    store.setInteger(QStringLiteral("prefMode"), 202);
    EXPECT_EQ(store.integerForKey(QStringLiteral("prefMode")), 202);
    store.removeObjectForKey(QStringLiteral("prefMode"));
    EXPECT_EQ(store.integerForKey(QStringLiteral("prefMode")), 200);
    // Registered values are never written to the file.
    store.setBool(QStringLiteral("prefOther"), true);
    const auto onDisk = PropertyList::readFile(path());
    ASSERT_TRUE(onDisk.has_value());
    // The exact key list rules out both registered keys, and also prefMode as a user value, since
    // that was removed before this save.
    EXPECT_EQ(onDisk->toMap().keys(), QStringList{QStringLiteral("prefOther")});
}

TEST_F(UserDefaultsTest, FactoryDefaultsResourceRegisters)
{
    UserDefaults store(path());
    // Checked apart from the registration, so that a resource not linked into the test binary can
    // be told from one that fails to register.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/FactoryDefaults.plist")));
    EXPECT_TRUE(store.registerFactoryDefaults());
}

TEST_F(UserDefaultsTest, PreferencesFileLocation)
{
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end for the tests that follow.
    const QByteArray old = qgetenv("PW_PREFERENCES_FILE");
    // The override has to be gone first, or the default location under XDG_CONFIG_HOME would not
    // be used.
    qunsetenv("PW_PREFERENCES_FILE");
    EXPECT_EQ(UserDefaults::preferencesFilePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.vandrel.orvo.pebblewax.plist"));
    qputenv("PW_PREFERENCES_FILE", "/tmp/elsewhere.plist");
    EXPECT_EQ(UserDefaults::preferencesFilePath(), QStringLiteral("/tmp/elsewhere.plist"));
    if (old.isEmpty())
        qunsetenv("PW_PREFERENCES_FILE");
    else
        qputenv("PW_PREFERENCES_FILE", old);
}

TEST_F(UserDefaultsTest, ObserversSeeOldAndNewValues)
{
    UserDefaults store(path());
    std::vector<Seen> seen;
    // The observer reads the store from inside its own call, so it also checks that the new value
    // is already in place when observers run.
    const auto token = store.addObserver(QStringLiteral("prefKey"), [&](const QString& k, const QVariant& o, const QVariant& n) {
        // Called outside the store's lock: reading the store here must not deadlock.
        EXPECT_EQ(store.objectForKey(k), n);
        seen.push_back({k, o, n});
    });
    // Watches a key that is not written here. Its calls would land in the same list, so one
    // delivered for the wrong key breaks the expected sequence.
    store.addObserver(QStringLiteral("prefOther"), [&](const QString& k, const QVariant& o, const QVariant& n) {
        seen.push_back({k, o, n});
    });

    store.registerDefaults({{QStringLiteral("prefKey"), 1}});         // registered value appears
    store.setInteger(QStringLiteral("prefKey"), 2);                   // user value hides it
    store.setInteger(QStringLiteral("prefKey"), 2);                   // no change: no call
    store.registerDefaults({{QStringLiteral("prefKey"), 5}});         // hidden by the user value: no call
    store.removeObjectForKey(QStringLiteral("prefKey"));              // registered value shows again
    store.removeObjectForKey(QStringLiteral("prefKey"));              // nothing to remove: no call
    store.setBool(QStringLiteral("prefKey"), true);                   // same number, other type: a change

    // The third entry goes from 2 to 5, not back to 1: registering 5 made no call while the user
    // value hid it, but it did replace the registered 1.
    const std::vector<Seen> expected = {
        {QStringLiteral("prefKey"), QVariant(), QVariant(qint64(1))},
        {QStringLiteral("prefKey"), QVariant(qint64(1)), QVariant(qint64(2))},
        {QStringLiteral("prefKey"), QVariant(qint64(2)), QVariant(qint64(5))},
        {QStringLiteral("prefKey"), QVariant(qint64(5)), QVariant(true)},
    };
    // Stops the test on a different length, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].key, expected[i].key) << i;
        // Types are compared as well as values, because QVariant may treat a number and a bool as
        // equal after conversion.
        EXPECT_EQ(seen[i].oldValue.typeId(), expected[i].oldValue.typeId()) << i;
        EXPECT_EQ(seen[i].oldValue, expected[i].oldValue) << i;
        EXPECT_EQ(seen[i].newValue.typeId(), expected[i].newValue.typeId()) << i;
        EXPECT_EQ(seen[i].newValue, expected[i].newValue) << i;
    }

    // The token names this one registration; after its removal, a write that does change the value
    // must bring no call.
    store.removeObserver(token);
    seen.clear();
    store.setInteger(QStringLiteral("prefKey"), 9);
    EXPECT_TRUE(seen.empty());
}

TEST_F(UserDefaultsTest, ObserverTiedToAnOwnerIsDroppedWhenTheOwnerDies)
{
    UserDefaults store(path());
    int calls = 0;
    // The owner is a plain QObject passed as the last argument, and its lifetime bounds the
    // observer's. No token is kept, so deleting it is the one way this test ends the observation.
    auto* owner = new QObject;
    store.addObserver(QStringLiteral("prefKey"), [&](const QString&, const QVariant&, const QVariant&) { ++calls; }, owner);
    store.setInteger(QStringLiteral("prefKey"), 1);
    EXPECT_EQ(calls, 1);
    delete owner;
    store.setInteger(QStringLiteral("prefKey"), 2);
    EXPECT_EQ(calls, 1);
}

TEST_F(UserDefaultsTest, ObserverRunsOnTheChangingThread)
{
    UserDefaults store(path());
    // A plain variable is enough: it is written on thread t and read after join(), which orders
    // the two.
    std::thread::id calledOn;
    store.addObserver(QStringLiteral("prefKey"),
                      [&](const QString&, const QVariant&, const QVariant&) { calledOn = std::this_thread::get_id(); });
    std::thread::id writer;
    std::thread t([&] {
        writer = std::this_thread::get_id();
        store.setInteger(QStringLiteral("prefKey"), 1);
    });
    t.join();
    EXPECT_EQ(calledOn, writer);
}

TEST_F(UserDefaultsTest, AFailedSaveLeavesTheGoodFileIntact)
{
    UserDefaults store(path());
    // Makes the file that must survive; its exact bytes are kept for the comparison.
    store.setString(QStringLiteral("prefKeep"), QStringLiteral("safe"));
    const QByteArray good = testutil::readFile(path());
    ASSERT_FALSE(good.isEmpty());

    // Let no file grow beyond a few bytes, so writing the new file fails halfway.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the store can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 4096 characters cannot fit in 64 bytes, so this save has to fail; setString returns nothing,
    // and the result is asked of synchronize().
    store.setString(QStringLiteral("prefBig"), QString(4096, QLatin1Char('x')));
    const bool syncOk = store.synchronize();
    // Limit and handler are restored before any check, because the limit holds for the whole
    // process, including the test framework's own output and later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(syncOk);
    EXPECT_EQ(testutil::readFile(path()), good);
    // Hidden files are listed too, so a half-written temporary file left beside the real one would
    // show up here.
    EXPECT_EQ(QDir(QFileInfo(path()).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("test.plist")});
    // The value stays in memory and is saved once writing works again.
    EXPECT_TRUE(store.synchronize());
    UserDefaults again(path());
    EXPECT_EQ(again.stringForKey(QStringLiteral("prefBig"))->size(), 4096);
    EXPECT_EQ(again.stringForKey(QStringLiteral("prefKeep")), QStringLiteral("safe"));
}

TEST_F(UserDefaultsTest, CorruptFileIsSetAsideAndTheStoreStartsEmpty)
{
    // Two ways to be unusable: text cut off in the middle of a key, and complete XML whose top
    // element is an array where the store needs a dictionary.
    for (const QByteArray& bad : {QByteArray("<plist><dict><key>half"), QByteArray("<plist><array/></plist>")}) {
        // A new folder for each case keeps the count of set-aside files at one.
        testutil::TempFolder folder;
        const QString file = folder.filePath(QStringLiteral("p.plist"));
        ASSERT_TRUE(testutil::writeFile(file, bad));
        UserDefaults store(file);
        EXPECT_TRUE(store.userValues().isEmpty());
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("p.plist.corrupt-*")}, QDir::Files);
        // ASSERT, because aside.first() below needs an entry. The name after "corrupt-" is left
        // open, and the bytes must be those of the bad file.
        ASSERT_EQ(aside.size(), 1) << bad.constData();
        EXPECT_EQ(testutil::readFile(folder.filePath(aside.first())), bad);
        store.setInteger(QStringLiteral("prefTag"), 1);
        // A second store opened on the same path proves that the value went to a new file there,
        // not just into memory.
        EXPECT_EQ(UserDefaults(file).integerForKey(QStringLiteral("prefTag")), 1);
    }
}

TEST_F(UserDefaultsTest, ReloadPicksUpTheFileAndTellsObservers)
{
    UserDefaults store(path());
    store.setInteger(QStringLiteral("prefTag"), 1);
    // Replaces the file without telling the store, which still holds 1 in memory until reload()
    // reads the 7.
    ASSERT_TRUE(PropertyList::writeXmlFile(path(), QVariantMap{{QStringLiteral("prefTag"), 7}}));
    std::vector<Seen> seen;
    // Added after the first write, so the list holds just what the reload reports: one change,
    // from 1 to 7.
    store.addObserver(QStringLiteral("prefTag"),
                      [&](const QString& k, const QVariant& o, const QVariant& n) { seen.push_back({k, o, n}); });
    EXPECT_TRUE(store.reload());
    EXPECT_EQ(store.integerForKey(QStringLiteral("prefTag")), 7);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].oldValue, QVariant(qint64(1)));

    // A file broken behind the store's back is set aside on reload, not lost.
    ASSERT_TRUE(testutil::writeFile(path(), "garbage"));
    // The reload fails and the 7 read before is dropped as well: the store does not go on with old
    // values when its file is unusable.
    EXPECT_FALSE(store.reload());
    EXPECT_FALSE(store.hasValue(QStringLiteral("prefTag")));
    const QStringList aside =
        QDir(QFileInfo(path()).path()).entryList({QStringLiteral("test.plist.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(testutil::readFile(QFileInfo(path()).path() + QLatin1Char('/') + aside.first()), QByteArray("garbage"));
}

TEST_F(UserDefaultsTest, ConcurrentReadersAndWritersKeepEveryValue)
{
    UserDefaults store(path());
    // With 0 registered, a reader that comes before the first write finds a number; afterwards it
    // finds a list of two. Any other shape would be a torn value.
    store.registerDefaults({{QStringLiteral("prefShared"), 0}});
    std::atomic<int> observed{0};
    store.addObserver(QStringLiteral("prefShared"), [&](const QString&, const QVariant&, const QVariant&) { ++observed; });
    // Four writers with 40 rounds each make 160 writes to the shared key and 40 to each writer's
    // own key.
    constexpr int kWriters = 4, kReaders = 3, kRounds = 40;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The writers go into the vector first, which the joins below rely on. Each takes w by value,
    // because the loop variable moves on while the threads run.
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 1; i <= kRounds; ++i) {
                store.setInteger(QStringLiteral("prefWriter%1").arg(w), i);
                store.setObject(QStringLiteral("prefShared"), QVariantList{w, i});
            }
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            while (!stop) {
                for (int w = 0; w < kWriters; ++w) {
                    const qint64 v = store.integerForKey(QStringLiteral("prefWriter%1").arg(w));
                    // A key not written yet reads as 0, and the rounds run from 1 to 40, so the
                    // readers may see 0 to 40.
                    EXPECT_TRUE(v >= 0 && v <= kRounds);
                }
                const QVariant shared = store.objectForKey(QStringLiteral("prefShared"));
                EXPECT_TRUE(shared.typeId() == QMetaType::LongLong || shared.toList().size() == 2);
                (void)store.userValues();
            }
        });
    // Just the first kWriters threads are joined here. The readers loop until stop is set, so
    // joining them earlier would wait forever, and setting stop earlier would end them while
    // writes still go on.
    for (int w = 0; w < kWriters; ++w)
        threads[static_cast<size_t>(w)].join();
    stop = true;
    for (size_t i = kWriters; i < threads.size(); ++i)
        threads[i].join();

    EXPECT_GT(observed.load(), 0);
    UserDefaults reopened(path());
    // Each key has a single writer, so its last round, 40, must be in the file; a lower number
    // means that a save overwrote a newer one.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(reopened.integerForKey(QStringLiteral("prefWriter%1").arg(w)), kRounds);
    // Which writer set the shared key last depends on scheduling, so the file is compared with the
    // store's memory instead of a fixed list.
    EXPECT_EQ(reopened.objectForKey(QStringLiteral("prefShared")), store.objectForKey(QStringLiteral("prefShared")));
}

TEST_F(UserDefaultsTest, TransientValuesShowButNeverReachTheFile)
{
    const QString key = QStringLiteral("prefEnableHotFolderMode");
    UserDefaults store(path());
    // The registered value is false and the user value true, so below a reading of true can be
    // told from the default.
    store.registerDefaults({{key, false}});
    store.setBool(key, true);
    std::vector<Seen> seen;
    store.addObserver(key, [&seen](const QString& k, const QVariant& o, const QVariant& n) { seen.push_back({k, o, n}); });

    // Held off: shown, observed, not saved; other writes save without it.
    store.setTransientObject(key, false);
    EXPECT_FALSE(store.boolForKey(key));
    EXPECT_TRUE(store.hasTransientObject(key));
    // storedObjectForKey and userValues look past the temporary value, while boolForKey shows it.
    EXPECT_EQ(store.storedObjectForKey(key), QVariant(true));
    EXPECT_EQ(store.userValues().value(key), QVariant(true));
    // Forces a save while the temporary false is in place; the file opened next must still hold
    // true for the key.
    store.setString(QStringLiteral("other"), QStringLiteral("saved"));
    {
        UserDefaults fromFile(path());
        EXPECT_EQ(fromFile.objectForKey(key), QVariant(true));
        EXPECT_EQ(fromFile.stringForKey(QStringLiteral("other")), QStringLiteral("saved"));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].oldValue, QVariant(true));
    EXPECT_EQ(seen[0].newValue, QVariant(false));

    // Dropped: the stored value shows again, and observers are told.
    store.removeTransientObject(key);
    EXPECT_TRUE(store.boolForKey(key));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].newValue, QVariant(true));

    // An ordinary write of the stored value itself ends the temporary one
    // and is observed, though the file does not change.
    store.setTransientObject(key, false);
    // The stored value is already true, so comparing with it alone would find no change. What
    // counts is the false shown until now: setting it was the third call, and ending it is the
    // fourth.
    store.setBool(key, true);
    EXPECT_FALSE(store.hasTransientObject(key));
    EXPECT_TRUE(store.boolForKey(key));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].newValue, QVariant(true));

    // Removing the user value ends it too; the registered value shows.
    store.setTransientObject(key, true);
    store.removeObjectForKey(key);
    EXPECT_FALSE(store.hasTransientObject(key));
    EXPECT_FALSE(store.boolForKey(key));
    UserDefaults fromFile(path());
    EXPECT_FALSE(fromFile.userValues().contains(key));
}

TEST_F(UserDefaultsTest, FilesThatCannotBeReadAreSetAsideOnceAndTheStoreStartsEmpty)
{
    QByteArray deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // The arrays are never closed. A parser that calls itself for each level could run out of
    // stack at this depth, so the store must give up without crashing.
    for (int i = 0; i < 200000; ++i)
        deep += "<array>";
    struct Case {
        const char* name;
        // Puts the troublesome item at the given path and tells whether that worked, so a failed
        // setup is not mistaken for a failure of the store.
        std::function<bool(const QString&)> make;
    };
    // Besides the deep file, these are items that cannot simply be read to their end: opening a
    // FIFO for reading normally waits for a writer, and /dev/zero delivers bytes without end. A
    // store that opened them like ordinary files would hang at start.
    const std::vector<Case> cases = {
        {"200,000 nested arrays", [&](const QString& f) { return testutil::writeFile(f, deep); }},
        {"a FIFO", [](const QString& f) { return ::mkfifo(QFile::encodeName(f).constData(), 0600) == 0; }},
        {"a link to /dev/zero",
         [](const QString& f) { return ::symlink("/dev/zero", QFile::encodeName(f).constData()) == 0; }},
    };
    for (const Case& c : cases) {
        testutil::TempFolder folder;
        const QString file = folder.filePath(QStringLiteral("p.plist"));
        ASSERT_TRUE(c.make(file)) << c.name;
        UserDefaults store(file);
        EXPECT_TRUE(store.userValues().isEmpty()) << c.name;
        // QDir::System is needed because QDir::Files alone leaves out FIFOs and other special
        // files.
        const QStringList aside =
            QDir(folder.path()).entryList({QStringLiteral("p.plist.corrupt-*")}, QDir::System | QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.name;
        // The application learns of it once, to tell the user once.
        EXPECT_EQ(store.takeSetAsidePath(), folder.filePath(aside.first())) << c.name;
        EXPECT_TRUE(store.takeSetAsidePath().isEmpty()) << c.name;
        // The next save makes a good regular file, which the next start reads.
        store.setInteger(QStringLiteral("prefTag"), 3);
        // The item kind shows that the save put a regular file at the path instead of writing into
        // the pipe or through the link.
        EXPECT_EQ(FileManager::itemKind(file), FileManager::ItemKind::File) << c.name;
        UserDefaults next(file);
        EXPECT_EQ(next.integerForKey(QStringLiteral("prefTag")), 3) << c.name;
        // The set-aside copy is still in the folder, but a start that reads a good file must not
        // report it again.
        EXPECT_TRUE(next.takeSetAsidePath().isEmpty()) << c.name;
    }
}

TEST_F(UserDefaultsTest, ALinkStaysALinkAndItsTargetIsWritten)
{
    // Link and target lie in sibling folders, so "../real/prefs.plist" leads to the target only
    // when it is resolved from the link's folder, not from the working directory.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("real"))));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("config"))));
    const QString target = tmp.filePath(QStringLiteral("real/prefs.plist"));
    ASSERT_TRUE(PropertyList::writeXmlFile(target, QVariantMap{{QStringLiteral("prefOld"), 1}}));
    struct Case {
        const char* name;
        QByteArray linkText;
    };
    for (const Case& c : {Case{"relative", "../real/prefs.plist"}, Case{"absolute", QFile::encodeName(target)}}) {
        const QString link = tmp.filePath(QStringLiteral("config/p.plist"));
        // Removes the link of the previous round, not its target; symlink() fails if the name is
        // already taken.
        QFile::remove(link);
        ASSERT_EQ(::symlink(c.linkText.constData(), QFile::encodeName(link).constData()), 0) << c.name;
        UserDefaults store(link);
        EXPECT_EQ(store.integerForKey(QStringLiteral("prefOld")), 1) << c.name;
        // The case name is the value, so the second round cannot pass on what the first one wrote
        // to the same target.
        store.setString(QStringLiteral("prefNew"), QLatin1String(c.name));
        EXPECT_TRUE(store.synchronize()) << c.name;
        // A save that renames a new file over the path would replace the link with a regular file,
        // and the target would keep its old contents.
        EXPECT_EQ(FileManager::itemKind(link), FileManager::ItemKind::Link) << c.name;
        EXPECT_EQ(PropertyList::readFile(target)->toMap().value(QStringLiteral("prefNew")),
                  QVariant(QString::fromLatin1(c.name)));
        // Nothing is left beside the link or the target.
        EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("config")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("p.plist")});
        // The target's folder is checked as well, since a temporary file for the save may be made
        // there.
        EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("real")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("prefs.plist")});
    }

    // A link to a file not made yet: the first save makes the target.
    const QString dangling = tmp.filePath(QStringLiteral("config/later.plist"));
    // The target does not exist yet, though its folder does; the store has to follow the link to
    // learn where to create the file.
    ASSERT_EQ(::symlink("../real/later.plist", QFile::encodeName(dangling).constData()), 0);
    UserDefaults store(dangling);
    store.setInteger(QStringLiteral("prefTag"), 9);
    EXPECT_EQ(FileManager::itemKind(dangling), FileManager::ItemKind::Link);
    EXPECT_EQ(UserDefaults(dangling).integerForKey(QStringLiteral("prefTag")), 9);
}

TEST_F(UserDefaultsTest, ASaveKeepsValuesChangedInTheFileBySomeoneElse)
{
    UserDefaults store(path());
    // All four keys start at 1 both in memory and in the file. That common state is what lets a
    // later save tell which side changed a key.
    store.setInteger(QStringLiteral("prefTheirs"), 1);
    store.setInteger(QStringLiteral("prefBoth"), 1);
    store.setInteger(QStringLiteral("prefGone"), 1);
    store.setInteger(QStringLiteral("prefMine"), 1);
    std::vector<Seen> seen;
    store.addObserver(QStringLiteral("prefTheirs"), [&](const QString& k, const QVariant& o, const QVariant& n) {
        seen.push_back({k, o, n});
    });

    // Edited by hand while the application runs: a key changed, one added,
    // one removed, and one the application changes too.
    ASSERT_TRUE(PropertyList::writeXmlFile(path(),
                                           QVariantMap{{QStringLiteral("prefTheirs"), 2},
                                                       {QStringLiteral("prefBoth"), 2},
                                                       {QStringLiteral("prefMine"), 1},
                                                       {QStringLiteral("prefAdded"), 2}}));
    // This save finds the file changed and merges. prefBoth was changed on both sides, and the
    // store's 3 wins over the file's 2. Keys the store left alone follow the file: prefTheirs
    // becomes 2, prefAdded appears and prefGone disappears.
    store.setInteger(QStringLiteral("prefBoth"), 3);
    store.setInteger(QStringLiteral("prefMine"), 3);

    const QVariantMap onDisk = PropertyList::readFile(path())->toMap();
    const QVariantMap expected{{QStringLiteral("prefTheirs"), qint64(2)},
                               {QStringLiteral("prefBoth"), qint64(3)},
                               {QStringLiteral("prefMine"), qint64(3)},
                               {QStringLiteral("prefAdded"), qint64(2)}};
    EXPECT_EQ(onDisk, expected);
    // The merge works in both directions: values taken from the file also replace those in memory.
    EXPECT_EQ(store.userValues(), expected);
    // Two writes followed the edit, but the observer is called once, by the save that took over
    // the 2.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].newValue, QVariant(qint64(2)));

    // A file not touched since is written from memory without being read again.
    store.setInteger(QStringLiteral("prefMine"), 4);
    EXPECT_EQ(PropertyList::readFile(path())->toMap().value(QStringLiteral("prefMine")), QVariant(qint64(4)));
}

TEST_F(UserDefaultsTest, ValuesKeptForLaterReachTheFileWithTheNextSave)
{
    const QString code = QStringLiteral("prefCode");
    const QString shown = QStringLiteral("prefShown");
    // Gives an empty map when the file cannot be read, so a comparison fails normally instead of
    // using an empty optional.
    const auto onDisk = [this] {
        const auto file = PropertyList::readFile(path());
        return file ? file->toMap() : QVariantMap();
    };
    UserDefaults store(path());
    store.setString(shown, QStringLiteral("/a.JPG"));
    std::vector<Seen> seen;
    store.addObserver(code, [&seen](const QString& k, const QVariant& o, const QVariant& n) { seen.push_back({k, o, n}); });
    EXPECT_FALSE(store.hasUnsavedChanges());

    // In memory and observed at once; the file keeps what it had, also for a
    // removal.
    store.setObject(code, QStringLiteral("111"), UserDefaults::Save::later);
    // An invalid QVariant stands for a removal, here one that is held back like a value.
    store.setObject(shown, QVariant(), UserDefaults::Save::later);
    EXPECT_EQ(store.stringForKey(code), QStringLiteral("111"));
    EXPECT_FALSE(store.stringForKey(shown).has_value());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].newValue, QVariant(QStringLiteral("111")));
    EXPECT_TRUE(store.hasUnsavedChanges());
    EXPECT_EQ(onDisk(), (QVariantMap{{shown, QStringLiteral("/a.JPG")}}));

    // The next write that saves takes them along.
    store.setObject(code, QStringLiteral("222"), UserDefaults::Save::later);
    store.setInteger(QStringLiteral("prefOther"), 5);
    EXPECT_FALSE(store.hasUnsavedChanges());
    // prefShown is missing from the expected map, because the removal held back earlier is carried
    // out by the same save.
    EXPECT_EQ(onDisk(), (QVariantMap{{code, QStringLiteral("222")}, {QStringLiteral("prefOther"), qint64(5)}}));

    // So does synchronize(); a store opened afterwards reads them.
    store.setObject(code, QStringLiteral("333"), UserDefaults::Save::later);
    EXPECT_EQ(onDisk().value(code), QVariant(QStringLiteral("222")));
    ASSERT_TRUE(store.synchronize());
    EXPECT_FALSE(store.hasUnsavedChanges());
    EXPECT_EQ(UserDefaults(path()).stringForKey(code), QStringLiteral("333"));

    // A value kept for later is one this store changed: a save keeps it over
    // the file's value for the same key, edited meanwhile by someone else.
    store.setObject(code, QStringLiteral("444"), UserDefaults::Save::later);
    ASSERT_TRUE(PropertyList::writeXmlFile(path(), QVariantMap{{code, QStringLiteral("theirs")},
                                                               {QStringLiteral("prefOther"), qint64(6)}}));
    // The two keys go different ways: prefCode has a waiting change, so "444" beats "theirs",
    // while prefOther was last saved as 5 and not touched since, so the file's 6 is taken.
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(onDisk(), (QVariantMap{{code, QStringLiteral("444")}, {QStringLiteral("prefOther"), qint64(6)}}));
}
