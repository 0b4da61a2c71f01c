// Settings of the hub application, read from its Java preferences file
// (~/.java/.userPrefs/Valmora/prefs.xml: a <map> of <entry key=... value=.../>).
// The file is read afresh at every lookup and never written.
#include "core/AlertService.h"
#include "app/AppDelegate.h"
#include "core/FolderPreferences.h"
#include "app/PreferencesViewController.h"
#include "core/Constants.h"
#include "core/LogOwners.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QMap>
#include <QXmlStreamReader>

namespace {

// The hub's file holds a few settings; anything larger is not its file.
constexpr qint64 kMaxHubFileBytes = 1024 * 1024;

// The function argument is the name shown in the log, so lines written by readHubNode appear under
// the public method that asked for the lookup.
void logHub(const QString& function, const QString& text) { LogLine::writeFor(LogOwner::appDelegate, function, text); }

// The hub's node: setting name -> value (a null string for an entry that has
// no value). None when the file is missing, unreadable or holds no node.
std::optional<QMap<QString, QString>> readHubNode(const QString& function)
{
    const QString path = AppDelegate::valmoraPreferencesFilePath();
    logHub(function, QStringLiteral("pathtopref = ") + path);
    // Tested apart from the read so that a missing file gets its own log line; the caller receives
    // the same empty result as for an unreadable one.
    if (!FileManager::fileExists(path)) {
        logHub(function, QStringLiteral("BAD - cannot find the pref yet...."));
        return std::nullopt;
    }
    // Only a regular file of a sane size: never wait on a FIFO or read a device.
    QString why;
    const std::optional<QByteArray> bytes = FileManager::readRegularFile(path, kMaxHubFileBytes, &why);
    if (!bytes) {
        logHub(function, QStringLiteral("cannot read ") + path + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    QXmlStreamReader xml(*bytes);
    // Two flags, because the cases end differently: with no root element at all the result is none
    // at once, while a root of another name is logged as such first.
    bool sawRoot = false;
    bool rootIsMap = false;
    QMap<QString, QString> node;
    // atEnd() also turns true on a parse error, so a broken file ends the loop with the entries
    // read so far in node; the hasError() test below then drops them all.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!sawRoot) {
            sawRoot = true;
            rootIsMap = xml.name() == QLatin1String("map");
            // Leaves node empty and the rest of the file unread. For a root named prefs the log
            // then shows {} and the rootIsMap test below returns none.
            if (!rootIsMap)
                break;
            continue;
        }
        // Only the entries directly inside the map.
        if (xml.name() == QLatin1String("entry")) {
            const QXmlStreamAttributes attrs = xml.attributes();
            if (attrs.hasAttribute(QStringLiteral("key"))) {
                const QString key = attrs.value(QStringLiteral("key")).toString();
                // The first entry of a key wins. insert() alone would replace it, so a savepath
                // given as /a and then as /b stays /a.
                if (!node.contains(key))
                    node.insert(key, attrs.hasAttribute(QStringLiteral("value"))
                                         ? attrs.value(QStringLiteral("value")).toString()
                                         : QString());
            }
        }
        // Reads on to the end tag of this child, whatever its name, so the next StartElement is
        // again a direct child of the root. Without it an entry nested in another element would be
        // taken as a setting.
        xml.skipCurrentElement();
    }
    // A half-written or broken file reads as unreadable.
    if (xml.hasError() || !sawRoot)
        return std::nullopt;
    // Built for the log only. QMap runs in key order, so savepath /a followed in the file by
    // reversescan true shows as {reversescan = true; savepath = /a}.
    QStringList shown;
    for (auto it = node.constBegin(); it != node.constEnd(); ++it)
        shown << it.key() + QStringLiteral(" = ") + (it.value().isNull() ? QStringLiteral("<no value>") : it.value());
    const QString described = QStringLiteral("{") + shown.join(QStringLiteral("; ")) + QStringLiteral("}");
    logHub(function, QStringLiteral("prefdict = ") + described);
    if (!rootIsMap) {
        logHub(function, QStringLiteral("Valmora pref does NOT exist YET???"));
        return std::nullopt;
    }
    logHub(function, QStringLiteral("valmorasprefs is type: map"));
    logHub(function, QStringLiteral("Valmora prefs = ") + described);
    return node;
}

// Case does not matter, but nothing else is forgiven: True and TRUE count as true, while 1, yes,
// or true with a space beside it count as false.
bool isTrue(const QString& value) { return value.toLower() == QStringLiteral("true"); }

} // namespace

QString AppDelegate::valmoraPreferencesFilePath()
{
    return Paths::standardize(Paths::home() + QStringLiteral("/.java/.userPrefs/Valmora/prefs.xml"));
}

// Gives none alike for no key, an unreadable file, a key not in the file and an entry without a
// value, so callers cannot tell these apart and can only take none as "not stated by the hub".
// Keys match by exact case.
std::optional<QString> AppDelegate::getValmoraObjectForKey(const std::optional<QString>& key)
{
    const QString fn = QStringLiteral("getValmoraObjectForKey(_:)");
    if (!key)
        return std::nullopt;
    const auto node = readHubNode(fn);
    if (!node)
        return std::nullopt;
    std::optional<QString> result;
    const auto it = node->constFind(*key);
    if (it != node->constEnd() && !it->isNull()) {
        logHub(fn, QStringLiteral("Valmora[") + *key + QStringLiteral("] = ") + *it);
        result = *it;
    }
    // Reached also when the key was not found, and then logs nil; an unreadable file has already
    // returned without this line.
    logHub(fn, QStringLiteral("Valmora prefs as String = ")
                + (result ? QStringLiteral("Optional(\"") + *result + QStringLiteral("\")") : QStringLiteral("nil")));
    return result;
}

std::optional<QString> AppDelegate::getValmoraSavePath()
{
    const auto node = readHubNode(QStringLiteral("getValmoraSavePath()"));
    if (!node)
        return std::nullopt;
    // value() gives a null string for a key not in the map, the same mark readHubNode uses for an
    // entry without a value, so one isNull() test covers both.
    const QString value = node->value(QStringLiteral("savepath"));
    if (value.isNull())
        return std::nullopt;
    return value;
}

// Turns the hub's save path into a clean absolute folder path. None has two causes, no save path
// to use or a relative one, and only the second sets *refused. Callers that treat both alike may
// pass null.
std::optional<QString> AppDelegate::valmoraSaveFolder(const QString& function, bool* refused)
{
    // Cleared before any return, so a flag the caller has used before does not keep an old true.
    if (refused)
        *refused = false;
    const std::optional<QString> savePath = getValmoraSavePath();
    // An empty save path names no folder.
    if (!savePath || savePath->trimmed().isEmpty())
        return std::nullopt;
    // Expanded before the test below, since ~/in is not absolute as written and would be refused.
    const QString expanded = Paths::expandTilde(*savePath);
    if (!QDir::isAbsolutePath(expanded)) {
        // It would name a folder below whatever the working folder is.
        logHub(function,
            QStringLiteral("savepath from valmora = [") + *savePath
                + QStringLiteral("] is not an absolute path; refused"));
        if (refused)
            *refused = true;
        return std::nullopt;
    }
    // Removes doubled slashes and dot parts: /data//in/../raw/ becomes /data/raw. This works on
    // the text alone, without looking at the disk.
    return QDir::cleanPath(expanded);
}

void AppDelegate::postValmoraSavePathAlert()
{
    AlertService::post(AlertRequest{AlertStyle::Warning,
                                    QStringLiteral("!!! Unable to Get Source Path From Valmora !!!"),
                                    QStringLiteral("Please run and configure the Orvo Valmora app at leastt once!\n\n"),
                                    {QStringLiteral("OK")}});
}

void AppDelegate::applyEditionAndHubSettings()
{
    const QString fn = QStringLiteral("doInitializeStuff()");
    UserDefaults& store = UserDefaults::standard();
    const bool standalone = PreferencesViewController::isStandaloneApp();
    store.setBool(PrefKey::prefIsStandAloneApp, standalone);
    // Dropped on each run, so afterwards the key is present only if the hub states disablescan
    // below. prefValmoraReverseScan is not dropped and keeps its last value when the hub does not
    // state reversescan.
    store.removeObjectForKey(PrefKey::prefValmoraDisableScan);
    const QVariantMap info = BundleInfo::infoDictionary();
    // Returns before any hub lookup, but the edition flag and the removal above have already taken
    // effect.
    if (info.isEmpty())
        return;
    QStringList entries;
    for (auto it = info.constBegin(); it != info.constEnd(); ++it)
        entries << it.key() + QStringLiteral(" = ") + it.value().toString();
    logHub(fn, QStringLiteral("internalPrefs = {") + entries.join(QStringLiteral("; ")) + QStringLiteral("}"));
    if (standalone) {
        logHub(fn, QStringLiteral("This App is Standalone App...."));
        logHub(fn, QStringLiteral("DONT Care if Valmora is Decoding or NOT..."));
        store.setBool(PrefKey::prefIsStandAloneApp, true);
        return;
    }
    store.setBool(PrefKey::prefIsStandAloneApp, false);
    if (const auto reverse = getValmoraObjectForKey(QStringLiteral("reversescan"))) {
        if (isTrue(*reverse)) {
            logHub(fn, QStringLiteral("valmoraReverseScan is true..."));
            store.setBool(PrefKey::prefValmoraReverseScan, true);
        } else {
            logHub(fn, QStringLiteral("valmoraReverseScan is false..."));
            store.setBool(PrefKey::prefValmoraReverseScan, false);
        }
        // Lies inside the outer if, so prefReverseAssignBarcode follows the hub only when the hub
        // states reversescan; otherwise its stored value stays.
        store.setBool(PrefKey::prefReverseAssignBarcode, store.boolForKey(PrefKey::prefValmoraReverseScan));
    }
    if (const auto disable = getValmoraObjectForKey(QStringLiteral("disablescan"))) {
        if (isTrue(*disable)) {
            logHub(fn, QStringLiteral("valmoraDisableScan is true - Valmora will NOT decode..."));
            store.setBool(PrefKey::prefValmoraDisableScan, true);
        } else {
            logHub(fn, QStringLiteral("valmoraDisableScan is false = Valmora will Decode....."));
            store.setBool(PrefKey::prefValmoraDisableScan, false);
        }
    }
}

// A save path that is missing, blank or relative ends in the alert. The refused flag is not asked
// for, since these cases are handled alike here.
void AppDelegate::applySourceFolderFromHub()
{
    const QString fn = QStringLiteral("doInitializeStuff()");
    if (!UserDefaults::standard().boolForKey(PrefKey::prefAlwaysUseValmoraAsSourcePath))
        return;
    logHub(fn, QStringLiteral("alwaysUseValmoraPath is true..."));
    // The source folder is left as it was unless the hub names a usable one.
    if (const std::optional<QString> folder = valmoraSaveFolder(fn)) {
        logHub(fn, QStringLiteral("savepath from valmora = [") + *folder + QStringLiteral("]"));
        FolderPreferences::storeFolder(PrefKey::prefSourcePath, *folder, true);
        return;
    }
    logHub(fn, QStringLiteral("savepath is empty???"));
    postValmoraSavePathAlert();
}
