/*
 * Works out the folder that photos are filed into: a destination from the stored preferences, with
 * an optional level below it named after the day. Destination settings pass through storedText()
 * and storedFolder(), which turn unusable values into nothing; dailyFolderName() makes the day's
 * name and joinPath() puts the two together. A missing destination ends the lookup, while a
 * missing day name only drops that level. ibClickOnDateFormatter() writes the pattern that these
 * lookups read back. Apart from getDestinationPathForUnknown(), the lookups make no folder on
 * disk.
 */
#include "core/DestinationPaths.h"

#include "core/Constants.h"
#include "core/LogOwners.h"
#include "core/PreferencesViewControllerExt.h"
#include "core/ViewControllerExt.h"
#include "platform/BookmarkData.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>

namespace {

const QString kPreferences = QStringLiteral("PreferencesViewController");
const QString kNil = QStringLiteral("nil");

// A stored text value; anything else counts as absent.
std::optional<QString> storedText(const QString& key)
{
    // The type is tested because toString() would also turn a stored number into text, which would
    // then pass for a path or a pattern.
    const QVariant v = UserDefaults::standard().objectForKey(key);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// A stored folder path with a leading "~" expanded (factory folders are kept
// that way); otherwise exactly as stored. A path that is not absolute (empty
// or relative) counts as none: it would name a folder below whatever the
// working folder is.
std::optional<QString> storedFolder(const QString& key)
{
    auto path = storedText(key);
    // Only the user's own "~" is expanded: of "~/Pictures", mid(1) keeps "/Pictures" to go behind
    // the home path. A form such as "~name/x" stays as it is and is refused by the test for a
    // leading "/".
    if (path && (*path == QLatin1String("~") || path->startsWith(QLatin1String("~/"))))
        path = Paths::home() + path->mid(1);
    if (path && !path->startsWith(QLatin1Char('/'))) {
        LogLine::write(QStringLiteral("stored folder of ") + key + QStringLiteral(" is not an absolute path: [") + *path
                       + QStringLiteral("]; none used"));
        return std::nullopt;
    }
    return path;
}

// Without a key the main daily folder pattern is used. A pattern that is not stored gives no name,
// which the callers take as no daily level.
std::optional<QString> dailyFolderNameForKey(const std::optional<QString>& formatKey)
{
    return ViewControllerExt::performDateFormatString(storedText(formatKey.value_or(cPrefDailyFolderDateFormat)));
}

} // namespace

// ---------------------------------------------------------------------------

QDateTime DestinationPaths::filingMoment(const QDateTime& now)
{
    // Going three hours back moves the change of day: 02:59 on 5 May becomes 23:59 on 4 May, and
    // 03:00 becomes 00:00 on 5 May.
    return now.addSecs(-10800);
}

std::optional<QString> DestinationPaths::dailyFolderName(const QString& pattern, const QDateTime& now,
                                                         const DateFormatter::Options& options)
{
    auto name = DateFormatter::format(filingMoment(now), pattern, options);
    if (!name)
        return std::nullopt;
    // A "/" would split the name into nested folders; the pattern "yyyy/MM/dd" gives the single
    // level "2024:05:04" instead. The swap comes after formatting, so slashes that the formatter
    // itself puts in are caught too.
    name->replace(QLatin1Char('/'), QLatin1Char(':'));
    // "." or ".." would make the "daily folder" the destination itself or its
    // parent, a leading "." a hidden folder, a control character a name no
    // one can read or type: no daily folder level then.
    if (name->startsWith(QLatin1Char('.')))
        return std::nullopt;
    for (const QChar c : std::as_const(*name))
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    // An empty name can come out here; joinPath() then gives the destination without a daily
    // level.
    return name;
}

QString DestinationPaths::numberedName(const QString& path, int n)
{
    // A dot starts an extension only when it lies past the first character of the last component.
    // "/p/DSC.JPG" with 2 gives "/p/DSC-2.JPG". In "/p.x/DSC" the dot is before the slash and in
    // "/p/.name" it comes first, so there the number goes at the end. Without a slash the index is
    // -1 and the same comparison holds.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > slash + 1;
    const QString base = hasExtension ? path.left(dot) : path;
    const QString extension = hasExtension ? path.mid(dot) : QString();
    return base + QLatin1Char('-') + QString::number(n) + extension;
}

QString DestinationPaths::joinPath(const QString& folder, const QString& name)
{
    const auto normalise = [](QString path) {
        path.replace(QRegularExpression(QStringLiteral("/{2,}")), QStringLiteral("/"));
        // The size test keeps the root "/" from being cut down to an empty path.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    };
    if (name.isEmpty())
        return normalise(folder);
    // An empty folder must not put a "/" in front, which would turn a relative name into one at
    // the root.
    if (folder.isEmpty())
        return name;
    return normalise(folder + QLatin1Char('/') + name);
}

// ---------------------------------------------------------------------------

std::optional<QString> ViewControllerExt::performDateFormatString(const std::optional<QString>& pattern)
{
    // This is how tag 0 of ibClickOnDateFormatter() switches the daily level off: it removes the
    // stored pattern.
    if (!pattern)
        return std::nullopt;
    return DestinationPaths::dailyFolderName(*pattern, QDateTime::currentDateTime());
}

std::optional<QString> ViewControllerExt::getDailyFolderName(const std::optional<QString>& formatKey)
{
    return dailyFolderNameForKey(formatKey);
}

// Nothing is created here, the path is only worked out: "/p/" and "05-04-2024" give
// "/p/05-04-2024". When no day name can be made, the folder is returned as storedFolder() gave it,
// without the tidying of joinPath().
std::optional<QString> ViewControllerExt::getDuplicateFolderPath(const QString& pathKey,
                                                                 const std::optional<QString>& formatKey)
{
    const QString fn = QStringLiteral("getDuplicateFolderPath(_:withDateFormat:)");
    LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("...."));
    const auto folder = storedFolder(pathKey);
    if (!folder) {
        LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....destFolderPath is NIL??????"));
        return std::nullopt;
    }
    const auto name = dailyFolderNameForKey(formatKey);
    const QString result = name ? DestinationPaths::joinPath(*folder, *name) : *folder;
    LogLine::write(QStringLiteral("Final destFolderPath = ") + result);
    return result;
}

std::optional<QString> ViewControllerExt::formPathToImageInsideMainImagesFolder(const QString& prefix)
{
    const QString fn = QStringLiteral("formPathToImageInsideMainImagesFolder(_:)");
    LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("...."));
    const auto folder = getDuplicateFolderPath(cPrefDestinationPath, cPrefDailyFolderDateFormat);
    if (!folder) {
        LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....oops...desired folder path is NIL!!!!"));
        return std::nullopt;
    }
    // A prefix goes in front of the whole absolute folder: "/mnt/a" and "/p/day" give
    // "/mnt/a/p/day", with joinPath() removing the doubled slash. Without a prefix, the empty name
    // is passed only to have the folder normalised.
    const QString result = prefix.isEmpty() ? DestinationPaths::joinPath(*folder, QString())
                                            : DestinationPaths::joinPath(prefix, *folder);
    LogLine::write(QStringLiteral("result = ") + result);
    return result;
}

// Unlike the other lookups this one makes its folder, and the day's level sits below the
// unassigned folder. The result is empty when the preference is off, no destination is stored, the
// recorded volume is absent or the creation fails, so a caller must not take an empty result for
// an error alone.
std::optional<QString> ViewControllerExt::getDestinationPathForUnknown()
{
    const QString fn = QStringLiteral("getDestinationPathForUnknown()");
    LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("...."));
    if (!UserDefaults::standard().boolForKey(cPrefDoUnassignedProcess)) {
        LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral(".... NOT allowing prefDoUnassignedProcess"));
        return std::nullopt;
    }
    const auto destination = storedFolder(cPrefDestinationPath);
    const auto pattern = storedText(cPrefDailyFolderDateFormat);
    std::optional<QString> folder;
    if (destination) {
        const QString base = DestinationPaths::joinPath(*destination, cStringForUNASSIGNED_PHOTOS);
        const auto name = performDateFormatString(pattern);
        folder = name ? DestinationPaths::joinPath(base, *name) : base;
    }
    LogLine::write(QStringLiteral("destFolderPath = ") + folder.value_or(kNil) + QStringLiteral(" ..."));
    if (!folder)
        return std::nullopt;
    // Nothing is made under the empty mount point of an unplugged drive: the
    // destination must lie on the volume its bookmark data recorded.
    const QVariant bookmark = UserDefaults::standard().objectForKey(PrefKey::prefDestinationPathAliasData);
    // The volume is tested only when bookmark data is stored and decodes; otherwise the folder is
    // made without this test. It must come before createDirectory(), as afterwards the folders
    // would already exist.
    if (bookmark.typeId() == QMetaType::QByteArray && BookmarkData::decode(bookmark.toByteArray())
        && !BookmarkData::liesOnRecordedVolume(bookmark.toByteArray(), *folder)) {
        LogLine::writeFor(LogOwner::viewController, fn,
                       QStringLiteral("....NOT creating ") + *folder
                           + QStringLiteral(": the destination's volume is not there (drive unplugged?)"));
        return std::nullopt;
    }
    QString error;
    if (!FileManager::createDirectory(*folder, true, &error)) {
        LogLine::writeFor(LogOwner::viewController, fn, QStringLiteral("....Found Error = ") + error);
        return std::nullopt;
    }
    LogLine::write(QStringLiteral("createDirectoryAtURL = file://") + *folder);
    return folder;
}

// ---------------------------------------------------------------------------

std::optional<QString> PreferencesViewControllerExt::getHotFolderPath()
{
    LogLine::print(QStringLiteral("inside getHotFolderPath() ...."));
    const QVariant value = UserDefaults::standard().objectForKey(PrefKey::prefHotFolderPath);
    // The text is returned as stored: unlike in storedFolder(), a "~" is not expanded and a
    // relative path is not refused.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    LogLine::write(QStringLiteral("getHotFolderPath() pathAt[prefHotFolderPath] is nil?????"));
    return std::nullopt;
}

std::optional<QString> PreferencesViewControllerExt::getDailyFolderNameC(const std::optional<QString>& formatKey)
{
    return dailyFolderNameForKey(formatKey);
}

// Follows the same steps to the same path as ViewControllerExt::getDuplicateFolderPath(); only the
// log lines differ.
std::optional<QString> PreferencesViewControllerExt::getDuplicateFolderPathC(const QString& pathKey,
                                                                             const std::optional<QString>& formatKey)
{
    const auto folder = storedFolder(pathKey);
    std::optional<QString> result;
    if (folder) {
        const auto name = dailyFolderNameForKey(formatKey);
        result = name ? DestinationPaths::joinPath(*folder, *name) : *folder;
    }
    LogLine::write(QStringLiteral("Final destFolderPath = ") + result.value_or(kNil));
    return result;
}

void PreferencesViewControllerExt::ibClickOnDateFormatter(std::optional<qint64> senderTag,
                                                          const DateFormatter::Options& options,
                                                          const std::optional<QDateTime>& at)
{
    UserDefaults& prefs = UserDefaults::standard();
    const QString fn = QStringLiteral("ibClickOnDateFormatter(_:)");
    LogLine::writeFor(kPreferences, fn, QStringLiteral("...."));

    // Starting value for choices that bring no pattern of their own: a style without one, or an
    // unknown tag, writes back what was stored.
    QString pattern = storedText(cPrefDailyFolderDateFormat).value_or(QStringLiteral("MM-dd-yyyy"));
    LogLine::write(QStringLiteral("dateformatstring = ") + pattern);
    // Set before the switch because tag 6 turns it off again; the other tags leave it on.
    prefs.setBool(PrefKey::prefEnableUserDefinedDateFormatter, true);

    const qint64 tag = senderTag ? *senderTag : prefs.integerForKey(cPrefDateFormatterTag);
    // The example is the folder Finish files into now, whose day turns at 03:00.
    const QDateTime now = DestinationPaths::filingMoment(at.value_or(QDateTime::currentDateTime()));
    QString example;
    const auto styleExample = [&](DateFormatter::Style style) {
        // The pattern is kept for later folder names, while the example is formatted from the
        // style itself.
        if (const auto p = DateFormatter::patternForStyle(style, options))
            pattern = *p;
        example = DateFormatter::format(now, style, options).value_or(QString());
    };
    switch (tag) {
    case 1:
        // At 02:00 on 5 May 2024 the example reads "05-04-2024", since `now` already lies three
        // hours back.
        pattern = QStringLiteral("MM-dd-yyyy");
        example = DateFormatter::format(now, pattern, options).value_or(QString());
        break;
    case 2:
        styleExample(DateFormatter::Style::Short);
        break;
    case 3:
        styleExample(DateFormatter::Style::Medium);
        break;
    case 4:
        styleExample(DateFormatter::Style::Long);
        break;
    case 5:
        styleExample(DateFormatter::Style::Full);
        break;
    case 6: {
        prefs.setBool(PrefKey::prefEnableUserDefinedDateFormatter, false);
        const QString user = storedText(PrefKey::prefUserDefinedDateFormatter).value_or(QString()).trimmed();
        // A blank user pattern gives no usable day name, so a fixed one takes its place.
        pattern = user.isEmpty() ? QStringLiteral("yyyyMMdd") : user;
        example = DateFormatter::format(now, pattern, options).value_or(QString());
        break;
    }
    default:
        break; // 0 and unknown tags give the formatter nothing
    }
    LogLine::write(QStringLiteral("example = [") + example + QStringLiteral("]"));

    // Tag 0 removes the pattern rather than storing an empty one, so that dailyFolderNameForKey()
    // finds none. An unknown tag takes the other branch and stores an empty example beside the
    // former pattern.
    if (tag == 0) {
        prefs.setString(PrefKey::prefDailyFolderDateFormatExample, DestinationPaths::notCreatingSubFolderExample);
        prefs.removeObjectForKey(cPrefDailyFolderDateFormat);
    } else {
        prefs.setString(PrefKey::prefDailyFolderDateFormatExample, example);
        prefs.setString(cPrefDailyFolderDateFormat, pattern);
    }
}
