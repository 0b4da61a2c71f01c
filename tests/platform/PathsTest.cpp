/*
 * Checks how Paths derives folders from environment variables and how it cleans and compares
 * paths, and which entries BundleInfo reports. The tests change variables of the running process
 * and expect the next call to follow the change, so the order of setting, checking and clearing
 * matters.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>

TEST(Paths, FollowXdgVariablesAndIgnoreRelativeOnes)
{
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/pw-state");
    EXPECT_EQ(Paths::libraryLogs(), QStringLiteral("/tmp/pw-state"));
    EXPECT_EQ(Paths::diagnosticReports(), QStringLiteral("/tmp/pw-state/DiagnosticReports"));
    // A relative value counts as not set, so the result falls back to the default folder under the
    // home folder.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(Paths::libraryLogs(), Paths::home() + QStringLiteral("/.local/state"));
    qputenv("XDG_STATE_HOME", oldState);
}

TEST(Paths, StandardizeExpandsHomeAndCleans)
{
    // The "~" becomes the home folder, "." vanishes, "b/.." cancels out and the trailing slash
    // goes, which leaves "/a/c" behind the home folder.
    EXPECT_EQ(Paths::standardize(QStringLiteral("~/a/./b/../c/")), Paths::home() + QStringLiteral("/a/c"));
    EXPECT_EQ(Paths::standardize(QStringLiteral("~")), Paths::home());
    EXPECT_EQ(Paths::standardize(QString()), QString());
}

TEST(Paths, IsInsideComparesWholeComponents)
{
    // A plain prefix test would accept "/a/bc" for "/a/b"; the match has to end at a slash or at
    // the end of the path. Trailing slashes on either side do not matter, and an empty path or
    // folder never matches.
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b/c.jpg", "/a/b", true},
        {"/a/b/c/d", "/a/b", true},
        {"/a/bc", "/a/b", false},
        {"/a/bc/d", "/a/b", false},
        {"/a", "/a/b", false},
        {"/a/b/", "/a/b", true},
        {"/a/b", "/a/b/", true},
        {"/a/b/c", "/a/b//", true},
        {"/a/bc", "/a/b/", false},
        {"/anything", "/", true},
        {"/", "/", true},
        {"relative/b", "/", false},
        {"", "/a", false},
        {"/a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Paths::isInside(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.inside)
            << c.path << " in " << c.folder;
}

TEST(Paths, MediaRootsOverride)
{
    qputenv("PW_MEDIA_ROOTS", "/x/one:/x/two");
    EXPECT_EQ(Paths::mediaRoots(), (QStringList{QStringLiteral("/x/one"), QStringLiteral("/x/two")}));
    qunsetenv("PW_MEDIA_ROOTS");
    EXPECT_TRUE(Paths::mediaRoots().contains(QStringLiteral("/media")));
}

TEST(BundleInfo, InfoDictionaryCarriesTheBundleEntries)
{
    // A full path is passed in, but the dictionary is expected to carry only its last part.
    BundleInfo::setExecutableName(QStringLiteral("/usr/bin/orvo-pebblewax"));
    const QVariantMap info = BundleInfo::infoDictionary();
    EXPECT_EQ(info.value(QStringLiteral("CFBundleName")).toString(), QStringLiteral("Pebblewax"));
    EXPECT_EQ(info.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.vandrel.orvo.pebblewax"));
    EXPECT_EQ(info.value(QStringLiteral("CFBundleExecutable")).toString(), QStringLiteral("orvo-pebblewax"));
    EXPECT_FALSE(info.value(QStringLiteral("CFBundleShortVersionString")).toString().isEmpty());
    EXPECT_TRUE(info.value(QStringLiteral("DTSDKName")).toString().startsWith(QStringLiteral("Qt 6")));
}
