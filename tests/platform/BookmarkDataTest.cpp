/*
 * Checks the records that keep track of a folder across renames, deletions and changes of disk.
 * create() turns an existing path into JSON bytes, and decode(), resolve() and resourceValues()
 * read those bytes back. Several tests edit the JSON between the two steps to get records that
 * could not be made on one machine, such as one from another disk. Resolving gives a path and a
 * stale flag, which is set when the folder had to be found again and did not simply match its
 * record.
 */
#include "platform/BookmarkData.h"
#include "platform/NativePath.h"
#include "platform/Paths.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>

namespace {

TEST(BookmarkData, RemountURLOfNetworkShares)
{
    // An empty URL means that the volume cannot be mounted again from an address. The source is
    // rewritten by type: for NFS the colon after the server goes, the afpfs source loses
    // everything up to its "#", and the sshfs source "me@host:pics" gets a slash in place of the
    // colon.
    const struct {
        const char* fsType;
        const char* source;
        const char* url;
    } cases[] = {
        {"cifs", "//nas/photos", "smb://nas/photos"},
        {"smb3", "//nas.local/share/sub", "smb://nas.local/share/sub"},
        {"nfs4", "server:/export/pics", "nfs://server/export/pics"},
        {"fuse.afpfs", "afpfs#afp://mac/Share", "afp://mac/Share"},
        {"fuse.sshfs", "me@host:pics", "sftp://me@host/pics"},
        {"ext4", "/dev/sda1", ""},
        {"tmpfs", "tmpfs", ""},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookmarkData::remountURLFor(QLatin1String(c.fsType), QLatin1String(c.source)),
                  QLatin1String(c.url))
            << c.fsType;
}

TEST(BookmarkData, RecordsTheItemAndItsVolume)
{
    testutil::TempFolder dir;
    const QString folder = dir.filePath(QStringLiteral("Hot Folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The path is given with "/./" at its end and has to be recorded without it, or the same
    // folder would be kept under two spellings.
    const std::optional<QByteArray> data = BookmarkData::create(folder + QStringLiteral("/./"));
    ASSERT_TRUE(data.has_value());
    const std::optional<BookmarkData::Record> r = BookmarkData::decode(*data);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->path, folder);
    EXPECT_TRUE(r->isDirectory);
    EXPECT_NE(r->inode, 0u);
    EXPECT_FALSE(r->volume.mountPoint.isEmpty());
    EXPECT_FALSE(r->volume.fsType.isEmpty());

    const QVariantMap values = BookmarkData::resourceValues(*data);
    EXPECT_EQ(values.value(BookmarkData::kNameKey).toString(), QStringLiteral("Hot Folder"));
    EXPECT_EQ(values.value(BookmarkData::kIsDirectoryKey).toBool(), true);
    EXPECT_EQ(values.value(BookmarkData::kParentDirectoryURLKey).toUrl(), QUrl::fromLocalFile(dir.path()));
    // Looks at the type and not the value, so a key that is absent fails here while either answer
    // passes.
    EXPECT_EQ(values.value(BookmarkData::kVolumeIsLocalKey).typeId(), QMetaType::Bool);
    // A temporary folder is on a local file system: no remount URL.
    EXPECT_FALSE(values.contains(BookmarkData::kVolumeURLForRemountingKey));

    // A record can be made of an existing item only; neither a path with nothing there nor an
    // empty one gives data.
    EXPECT_FALSE(BookmarkData::create(dir.filePath(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(BookmarkData::create(QString()).has_value());
}

TEST(BookmarkData, RefusesDataThatIsNotARecord)
{
    testutil::TempFolder dir;
    // Starts from a valid record and spoils one field at a time: first the version, then, with the
    // version set back to 1, the path. Each record is thus refused for one reason alone.
    QJsonObject o = QJsonDocument::fromJson(*BookmarkData::create(dir.path())).object();
    o.insert(QStringLiteral("version"), 99);
    const QByteArray newer = QJsonDocument(o).toJson();
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("path"), QStringLiteral("relative/path"));
    const QByteArray relative = QJsonDocument(o).toJson();
    // The second entry has a zero byte inside and needs its length of 9 to be whole. "{}" and
    // "[1,2]" are valid JSON, so parsing alone is not enough to accept a record.
    const QByteArray cases[] = {QByteArray(), QByteArray("book\0mark", 9), QByteArray("{}"), QByteArray("[1,2]"),
                                newer, relative};
    for (const QByteArray& data : cases) {
        EXPECT_FALSE(BookmarkData::decode(data).has_value()) << data.constData();
        EXPECT_FALSE(BookmarkData::resolve(data).has_value());
        EXPECT_TRUE(BookmarkData::resourceValues(data).isEmpty());
    }
}

TEST(BookmarkData, TrashFolders)
{
    // The rows for dataHome mark the boundary: the Trash folder itself counts as trash, but
    // "Trashy" does not, so the comparison has to respect whole folder names and not just a common
    // beginning.
    const struct {
        QString path;
        bool inTrash;
    } cases[] = {
        {QStringLiteral("/home/me/Pictures/Hot"), false},
        {QStringLiteral("/media/me/CARD/.Trash-1000/files/Hot"), true},
        {QStringLiteral("/media/me/CARD/.Trash/1000/files/Hot"), true},
        {QStringLiteral("/home/me/old.TRASH/Hot"), true},
        {Paths::dataHome() + QStringLiteral("/Trash/files/Hot"), true},
        {Paths::dataHome() + QStringLiteral("/Trash"), true},
        {Paths::dataHome() + QStringLiteral("/Trashy/Hot"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookmarkData::isInTrash(c.path), c.inTrash) << c.path.toStdString();
}

} // namespace

// A folder made again at the recorded path counts only on the recorded
// volume: with a disk unplugged, the folder at its path is another folder.
TEST(BookmarkData, AFolderAtTheRecordedPathCountsOnlyOnTheRecordedVolume)
{
    testutil::TempFolder tmp;
    const QString folder = tmp.filePath(QStringLiteral("Destination"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray data = *BookmarkData::create(folder);
    // The same record, as if made on another disk without a file-system UUID.
    QJsonObject o = QJsonDocument::fromJson(data).object();
    // The device number is kept as text in the JSON, so it is converted, raised by one and stored
    // as text again. That makes it differ from the device the folder is really on.
    o.insert(QStringLiteral("device"), QString::number(o.value(QStringLiteral("device")).toString().toULongLong() + 1));
    QJsonObject volume = o.value(QStringLiteral("volume")).toObject();
    // With the UUID left in, the volume could still be matched by it in spite of the other device
    // number.
    volume.insert(QStringLiteral("uuid"), QString());
    o.insert(QStringLiteral("volume"), volume);
    const QByteArray otherDisk = QJsonDocument(o).toJson(QJsonDocument::Compact);

    // The folder deleted and made again: found (stale) on its own volume only.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The new folder has the old path but is another item on disk, so it can be found by its path
    // and not as the folder that was recorded.
    ASSERT_TRUE(QDir().mkpath(folder));
    QString error;
    const auto same = BookmarkData::resolve(data, &error);
    ASSERT_TRUE(same) << error.toStdString();
    EXPECT_EQ(same->path, folder);
    EXPECT_TRUE(same->stale);
    EXPECT_FALSE(BookmarkData::resolve(otherDisk, &error));

    // A missing folder may be made again only on the recorded volume.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    struct Case {
        QString path;
        const QByteArray* data;
        bool expected;
    };
    // At this point neither the folder nor "deeper" exists, so the answer has to come from what is
    // left of the path above them. A relative or empty path is refused even with the right record.
    const Case cases[] = {
        {folder, &data, true},       {folder + QStringLiteral("/deeper/still"), &data, true},
        {folder, &otherDisk, false}, {QStringLiteral("relative/Destination"), &data, false},
        {QString(), &data, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BookmarkData::liesOnRecordedVolume(*c.data, c.path), c.expected) << c.path.toStdString();
    EXPECT_FALSE(BookmarkData::liesOnRecordedVolume(QByteArray("not a bookmark"), folder));
}

// A folder renamed to a name that is not UTF-8 is found under its new name.
TEST(BookmarkData, AFolderRenamedToALatin1NameIsFound)
{
    testutil::TempFolder tmp;
    const QString folder = tmp.filePath(QStringLiteral("Shoot"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray data = *BookmarkData::create(folder);
    // The byte f6 is "ö" in Latin-1 and does not form valid UTF-8 with the "t" after it. The name
    // is built from bytes, as a QString made in the usual way could not carry it unchanged.
    const QByteArray renamed = NativePath::toNative(tmp.path()) + "/Sh\xf6t";
    // Calls the C function with the raw bytes, so that Qt does not encode the name on its way to
    // the disk.
    ASSERT_EQ(::rename(NativePath::toNative(folder).constData(), renamed.constData()), 0);
    QString error;
    const auto found = BookmarkData::resolve(data, &error);
    ASSERT_TRUE(found) << error.toStdString();
    EXPECT_TRUE(found->stale);
    // Compared as native bytes, which shows that the path returned leads to the real name when it
    // is converted back.
    EXPECT_EQ(NativePath::toNative(found->path), renamed);
}
