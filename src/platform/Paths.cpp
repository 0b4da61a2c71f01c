/*
 * Works out folders from the environment anew at each call, so a changed variable shows in the
 * next answer. The base folders fall back to places under home(). The path helpers work on text
 * alone: they resolve no links and don't check that anything exists. Bundle details come from
 * build macros, except the executable name, which is set at run time and shared under a mutex.
 */
#include "platform/Paths.h"

#include "BundleInfoGenerated.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

namespace {

QString envOr(const char* name, const QString& fallback)
{
    const QString v = qEnvironmentVariable(name);
    // XDG base folders given as relative paths are to be ignored.
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    return fallback;
}

} // namespace

namespace Paths {

QString home()
{
    const QString h = qEnvironmentVariable("HOME");
    return h.isEmpty() ? QDir::homePath() : QDir::cleanPath(h);
}

QString libraryLogs() { return envOr("XDG_STATE_HOME", home() + QStringLiteral("/.local/state")); }
QString diagnosticReports() { return libraryLogs() + QStringLiteral("/DiagnosticReports"); }
QString userTemporary() { return envOr("XDG_CACHE_HOME", home() + QStringLiteral("/.cache")); }
QString configHome() { return envOr("XDG_CONFIG_HOME", home() + QStringLiteral("/.config")); }
QString dataHome() { return envOr("XDG_DATA_HOME", home() + QStringLiteral("/.local/share")); }

QString pictures() { return home() + QStringLiteral("/Pictures"); }
QString desktop() { return home() + QStringLiteral("/Desktop"); }

QStringList mediaRoots()
{
    const QString over = qEnvironmentVariable("PW_MEDIA_ROOTS");
    // The override replaces the whole built-in list, and its entries are taken as written. Empty
    // parts are dropped: "/a::/b" gives two roots, and ":" alone gives none.
    if (!over.isEmpty())
        return over.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString user = qEnvironmentVariable("USER");
    QStringList roots;
    if (!user.isEmpty()) {
        roots << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    }
    roots << QStringLiteral("/media");
    return roots;
}

QString expandTilde(const QString& path)
{
    if (path == QStringLiteral("~"))
        return home();
    // mid(1) keeps the slash, so "~/x" becomes home() + "/x". A form such as "~name/x" matches
    // neither test and is returned unchanged.
    if (path.startsWith(QStringLiteral("~/")))
        return home() + path.mid(1);
    return path;
}

QString standardize(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(expandTilde(path));
}

bool isInside(const QString& path, const QString& folder)
{
    const auto withoutTrailingSlashes = [](QString p) {
        // Stopping at one character keeps "/" itself from shrinking to an empty string.
        while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    };
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString p = withoutTrailingSlashes(path);
    const QString f = withoutTrailingSlashes(folder);
    if (p == f)
        return true;
    // The root already ends in the slash that the last test looks for after the folder: for "/a"
    // that test would find "a" at index 1 and answer false.
    if (f == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    // The slash must follow the folder's text, or "/a/bc" would count as inside "/a/b". The index
    // is in range because p starts with f and is not equal to it, so it is longer.
    return p.startsWith(f) && p.at(f.size()) == QLatin1Char('/');
}

bool overlap(const QString& a, const QString& b) { return isInside(a, b) || isInside(b, a); }

} // namespace Paths

namespace BundleInfo {

namespace {
QMutex gMutex;
QString gExecutable;
} // namespace

void setExecutableName(const QString& argv0)
{
    QMutexLocker lock(&gMutex);
    gExecutable = QFileInfo(argv0).fileName();
}

QString executableName()
{
    QMutexLocker lock(&gMutex);
    // The fallback serves until a name is set, and also when the given path had no file name part,
    // such as one ending in a slash.
    return gExecutable.isEmpty() ? QStringLiteral("pebblewax") : gExecutable;
}

QString bundleIdentifier() { return QStringLiteral(PW_BUNDLE_IDENTIFIER); }
QString bundleName() { return QStringLiteral(PW_BUNDLE_NAME); }

QVariantMap infoDictionary()
{
    // executableName() takes the mutex itself, so this must not run with gMutex held: the mutex is
    // not recursive and the thread would block on itself.
    return QVariantMap{
        {QStringLiteral("CFBundleName"), bundleName()},
        {QStringLiteral("CFBundleIdentifier"), bundleIdentifier()},
        {QStringLiteral("CFBundleExecutable"), executableName()},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(PW_BUNDLE_VERSION)},
        {QStringLiteral("DTXcode"), QStringLiteral(PW_COMPILER_VERSION)},
        {QStringLiteral("DTSDKName"), QStringLiteral(PW_QT_VERSION)},
    };
}

} // namespace BundleInfo
