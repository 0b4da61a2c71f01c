#pragma once
// Where the program keeps its files on Linux, and the main bundle's
// information dictionary.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace Paths {

QString home();                    // $HOME
QString libraryLogs();             // $XDG_STATE_HOME, default ~/.local/state
QString diagnosticReports();       // libraryLogs() + "/DiagnosticReports"
QString userTemporary();           // $XDG_CACHE_HOME, default ~/.cache
QString configHome();              // $XDG_CONFIG_HOME, default ~/.config
QString dataHome();                // $XDG_DATA_HOME, default ~/.local/share
QString pictures();                // the user's Pictures folder (~/Pictures)
QString desktop();                 // the user's Desktop folder (~/Desktop)
// The folders that stand for "/Volumes": $PW_MEDIA_ROOTS (colon-separated) when
// set, else /media/$USER, /run/media/$USER and /media.
QStringList mediaRoots();
// `path` with a leading "~" (alone or before "/") replaced by home().
QString expandTilde(const QString& path);
// Standardizes a path: "~" expanded, "." and ".." removed, no trailing "/".
QString standardize(const QString& path);
// Whether `path` is `folder` itself or lies anywhere below it, compared as
// text, component by component: "/a/bc" is not inside "/a/b", and a trailing
// "/" on either side changes nothing. Links, "." and ".." are not resolved
// here: callers compare standardized or canonical paths. Empty paths are
// inside nothing, and nothing is inside them.
bool isInside(const QString& path, const QString& folder);
// Whether two folders overlap: one is the other or lies inside it (isInside()
// either way round).
bool overlap(const QString& a, const QString& b);

} // namespace Paths

namespace BundleInfo {

// "CFBundleName", "CFBundleIdentifier", "CFBundleExecutable",
// "CFBundleShortVersionString", "DTXcode", "DTSDKName".
QVariantMap infoDictionary();
QString bundleIdentifier();
QString bundleName();
QString executableName();
// Set once from argv[0] at start (the last path component is kept).
void setExecutableName(const QString& argv0);

} // namespace BundleInfo
