/*
 * Makes bookmarks of real folders, changes the file system behind them, and checks what
 * MyBookmarkDataKit then resolves, stores, says about volumes and logs. Many out parameters are
 * preset on purpose: to the opposite of the expected value where a call has to write them, and to
 * a marker text where a failed call has to leave them alone. User defaults outlast a single test,
 * so the test that fills them removes its key at the end.
 */
#include "utility/MyBookmarkDataKit.h"

#include "platform/BookmarkData.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include "TestEnv.h"

#include "StdErrToFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// A change both acts and returns the path to expect, which keeps the two together. The stale field
// is compared only when that path is not empty; for an unresolved bookmark the test expects false.
struct ResolveCase {
    const char* name;
    // Changes the world after the bookmark was made; returns the path the
    // bookmark should resolve to (empty: it must not resolve).
    std::function<QString(const QString& folder, const QString& root)> change;
    bool stale;
};

TEST(MyBookmarkDataKit, ResolvesAfterChanges)
{
    const ResolveCase cases[] = {
        {"unchanged", [](const QString& f, const QString&) { return f; }, false},
        {"renamed within its parent",
         [](const QString& f, const QString& root) {
             const QString to = root + QStringLiteral("/Renamed");
             // If the rename fails, the text returned is no real path, so the comparison with the
             // resolved path fails and the case cannot pass by accident.
             return QDir().rename(f, to) ? to : QStringLiteral("rename failed");
         },
         true},
        {"deleted",
         [](const QString& f, const QString&) {
             QDir(f).removeRecursively();
             return QString();
         },
         false},
        {"moved to another folder",
         [](const QString& f, const QString& root) {
             // Unlike the rename within the parent, a move to another folder is not followed, even
             // though the folder still exists.
             QDir().mkpath(root + QStringLiteral("/elsewhere"));
             QDir().rename(f, root + QStringLiteral("/elsewhere/Hot"));
             return QString();
         },
         false},
        {"deleted and created again at the same path",
         [](const QString& f, const QString&) {
             // The path is the same but the folder is a new one, so the bookmark resolves and is
             // marked stale.
             QDir(f).removeRecursively();
             QDir().mkpath(f);
             return f;
         },
         true},
        {"replaced by a file of the same name",
         [](const QString& f, const QString&) {
             // Something exists at the old path again, but a file does not satisfy a bookmark that
             // was made for a folder.
             QDir(f).removeRecursively();
             testutil::writeFile(f, "x");
             return QString();
         },
         false},
        {"moved to the Trash",
         [](const QString& f, const QString&) {
             // The home Trash lies inside the data home, so that folder is made before the move.
             QDir().mkpath(Paths::dataHome());
             QString trashed;
             if (!QFile::moveToTrash(f, &trashed))
                 return QStringLiteral("trash failed");
             return QString();
         },
         false},
        {"renamed to a name holding .trash",
         [](const QString& f, const QString& root) {
             // The folder stays in the same parent, where the rename to "Renamed" is followed, so
             // it is the new name that rules it out. The mixed capitals show that .trash is
             // matched without regard to case.
             QDir().rename(f, root + QStringLiteral("/My.TrAsH"));
             return QString();
         },
         false},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempFolder dir;
        const QString folder = dir.filePath(QStringLiteral("Hot"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const std::optional<QByteArray> data = MyBookmarkDataKit::bookmarkForURL(folder);
        ASSERT_TRUE(data.has_value());
        const QString expected = c.change(folder, dir.path());

        // A failed call must treat the two presets differently: the path stays "untouched", while
        // stale is set to false.
        QString resolved = QStringLiteral("untouched");
        bool stale = true;
        const bool ok = MyBookmarkDataKit::resolveAliasFromData(*data, &resolved, stale);
        if (expected.isEmpty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(resolved, QStringLiteral("untouched"));
            EXPECT_FALSE(stale);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(resolved, expected);
            EXPECT_EQ(stale, c.stale);
        }
    }
}

// Repeats a rename and a failure through the instance methods, which must give the same path,
// stale flag and untouched output as the class methods.
TEST(MyBookmarkDataKit, InstanceMethodsAnswerAsTheClassMethods)
{
    testutil::TempFolder dir;
    const QString folder = dir.filePath(QStringLiteral("Hot"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::optional<QByteArray> data = MyBookmarkDataKit::bookmarkForURL(folder);
    ASSERT_TRUE(data.has_value());
    const QString renamed = dir.filePath(QStringLiteral("Renamed"));
    ASSERT_TRUE(QDir().rename(folder, renamed));

    const MyBookmarkDataKit kit;
    bool stale = false;
    // The method returns an optional path, so an unresolved bookmark would compare unequal to the
    // new name and fail here.
    EXPECT_EQ(kit.urlForBookmarkIsStale(*data, stale), renamed);
    EXPECT_TRUE(stale);
    QString resolved;
    stale = false;
    EXPECT_TRUE(kit.resolveAliasFromDataResolvedPathIsStale(*data, &resolved, stale));
    EXPECT_EQ(resolved, renamed);
    EXPECT_TRUE(stale);

    // Preset to true to show that the failure writes false.
    stale = true;
    EXPECT_FALSE(kit.urlForBookmarkIsStale(QByteArray("not bookmark data"), stale).has_value());
    EXPECT_FALSE(stale);
    resolved = QStringLiteral("untouched");
    EXPECT_FALSE(kit.resolveAliasFromDataResolvedPathIsStale(QByteArray("not bookmark data"), &resolved, stale));
    EXPECT_EQ(resolved, QStringLiteral("untouched"));
}

// The folder has not changed since the bookmark was made; lying in the Trash is enough to refuse
// it. The call also shows that a null pointer may be passed for the resolved path.
TEST(MyBookmarkDataKit, FolderInsideTheTrashDoesNotResolve)
{
    const QString inTrash = Paths::dataHome() + QStringLiteral("/Trash/files/Hot");
    ASSERT_TRUE(QDir().mkpath(inTrash));
    const std::optional<QByteArray> data = MyBookmarkDataKit::bookmarkForURL(inTrash);
    ASSERT_TRUE(data.has_value());
    bool stale = false;
    EXPECT_FALSE(MyBookmarkDataKit::resolveAliasFromData(*data, nullptr, stale));
    // Removes the whole Trash under the data home and not just Hot, so the tests need a data home
    // of their own.
    QDir(Paths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
}

TEST(MyBookmarkDataKit, SavePathStoresFreshDataUnderTheKey)
{
    testutil::TempFolder dir;
    UserDefaults& defaults = UserDefaults::standard();
    const QString key = QStringLiteral("prefTestPathAliasData");
    defaults.setObject(key, QByteArray("older value"));

    // An empty path and a missing folder both fail without storing anything, so the older value
    // must still be there afterwards.
    EXPECT_FALSE(MyBookmarkDataKit::savePath(QString(), key));
    EXPECT_FALSE(MyBookmarkDataKit::savePath(dir.filePath(QStringLiteral("missing")), key));
    EXPECT_EQ(defaults.dataForKey(key), QByteArray("older value"));

    // The folder exists, so fresh data replaces the older value and must resolve back to the same
    // path without being stale.
    ASSERT_TRUE(MyBookmarkDataKit::savePath(dir.path(), key));
    const std::optional<QByteArray> stored = defaults.dataForKey(key);
    ASSERT_TRUE(stored.has_value());
    QString resolved;
    bool stale = true;
    EXPECT_TRUE(MyBookmarkDataKit::resolveAliasFromData(*stored, &resolved, stale));
    EXPECT_EQ(resolved, dir.path());
    EXPECT_FALSE(stale);
    defaults.removeObjectForKey(key);
}

// Bookmark data whose recorded volume is replaced by `volume`.
QByteArray withVolume(const QString& path, const QJsonObject& volume)
{
    // The path must exist, since the bookmark made from it is dereferenced at once.
    QJsonObject o = QJsonDocument::fromJson(*BookmarkData::create(path)).object();
    QJsonObject v = o.value(QStringLiteral("volume")).toObject();
    // Replaces the given keys and keeps the other recorded ones. v is a copy, so it has to be put
    // back into o below.
    for (auto it = volume.begin(); it != volume.end(); ++it)
        v.insert(it.key(), it.value());
    o.insert(QStringLiteral("volume"), v);
    return QJsonDocument(o).toJson();
}

TEST(MyBookmarkDataKit, VolumeQuestions)
{
    testutil::TempFolder dir;
    const struct {
        const char* name;
        QJsonObject volume;
        bool localAnswered, local, remoteAnswered, smb, afp;
    } cases[] = {
        {"local disk", {{"isLocal", true}, {"remountURL", ""}}, true, true, false, false, false},
        {"samba share", {{"isLocal", false}, {"remountURL", "SMB://nas/photos"}}, true, false, true, true, false},
        {"afp share", {{"isLocal", false}, {"remountURL", "afp://mac/Share"}}, true, false, true, false, true},
        {"nfs share", {{"isLocal", false}, {"remountURL", "nfs://srv/x"}}, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = withVolume(dir.path(), c.volume);
        // Starts as the opposite of the expected answer, so a call that leaves the flag alone
        // fails the check.
        bool flag = !c.local;
        EXPECT_EQ(MyBookmarkDataKit::isLocal(flag, data), c.localAnswered);
        EXPECT_EQ(flag, c.local);
        flag = true;
        EXPECT_EQ(MyBookmarkDataKit::isSMB(flag, data), c.remoteAnswered);
        EXPECT_EQ(flag, c.smb);
        flag = true;
        EXPECT_EQ(MyBookmarkDataKit::isAFP(flag, data), c.remoteAnswered);
        EXPECT_EQ(flag, c.afp);
    }

    // Data that cannot be read gives no answer, and the flags must still be cleared from true to
    // false.
    const QByteArray junk("not bookmark data");
    bool flag = true;
    EXPECT_FALSE(MyBookmarkDataKit::isLocal(flag, junk));
    EXPECT_FALSE(flag);
    QString resolved;
    bool stale = true;
    EXPECT_FALSE(MyBookmarkDataKit::resolveAliasFromData(junk, &resolved, stale));
    EXPECT_FALSE(stale);
    // Pins the number of keys, so adding or removing one has to be matched here.
    EXPECT_EQ(MyBookmarkDataKit::resourceKeys().size(), 16);
    EXPECT_FALSE(MyBookmarkDataKit::getResourceObjectForKey(BookmarkData::kNameKey, junk).isValid());
}

// What the calls made inside `body` wrote to standard error, line by line.
QStringList stderrLinesOf(const std::function<void()>& body)
{
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("stderr.txt"));
    {
        // The block ends the capture before the file is read.
        testutil::StdErrToFile capture(path);
        body();
    }
    QString text = QString::fromUtf8(testutil::readFile(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // A body that writes nothing yields one empty string and not an empty list, because split
    // returns that for empty text.
    return text.split(QLatin1Char('\n'));
}

TEST(MyBookmarkDataKit, FailuresLogTheirLines)
{
    const QString key = QStringLiteral("prefTestPathAliasData");
    // A null path is printed as (null), and the message about it follows the entry line.
    EXPECT_EQ(stderrLinesOf([&] { MyBookmarkDataKit::savePath(QString(), key); }),
              (QStringList{QStringLiteral("Inside MyBookmarkDataKit => savePath...as BookmarkData withPath=[(null)] "
                                          "forKey=[prefTestPathAliasData]"),
                           QStringLiteral("path is NIL??????....")}));

    // The four lines follow the call chain: resolveAliasFromData is entered, urlForBookmark runs,
    // the error is reported, and resolving is given up.
    const QStringList unresolved = stderrLinesOf([] {
        bool stale = false;
        MyBookmarkDataKit::resolveAliasFromData(QByteArray("not bookmark data"), nullptr, stale);
    });
    ASSERT_EQ(unresolved.size(), 4);
    EXPECT_EQ(unresolved[0], QStringLiteral("Inside MyBookmarkDataKit => resolveAliasFromData...class method"));
    EXPECT_EQ(unresolved[1], QStringLiteral("MyBookmarkDataKit->urlForBookmark...bookmarkURL[(null)]"));
    // Just the fixed start is compared, which leaves the wording of the error itself open.
    EXPECT_TRUE(unresolved[2].startsWith(QStringLiteral("==> ERROR occurred = ")));
    EXPECT_EQ(unresolved[3],
              QStringLiteral("MyBookmarkDataKit->resolveAliasFromData...Unable to resolve as bookmark data...."));
}

} // namespace
