// The stored enumerations and the factory values that ship with the program.
#include "core/Constants.h"

#include "TestEnv.h"
#include "core/CommandNotifications.h"
#include "core/LogOwners.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

// Each row feeds a raw number to fromRawValue and compares the optional it gives. Where a mode
// comes back, rawValue must return the same number, so a stored value survives being read and
// written again.
TEST(ReassignMode, RawValuesRoundTripAndOthersGiveNone)
{
    struct Case {
        qint64 raw;
        std::optional<ReassignMode> mode;
    };
    // 199 and 203 lie just outside the accepted range 200 to 202. 0 and 1 show that a mode's
    // position is not taken for its raw value, and -200 that the sign counts.
    const Case cases[] = {
        {200, ReassignMode::defaultmode}, {201, ReassignMode::mode201}, {202, ReassignMode::mode202},
        {199, std::nullopt},              {203, std::nullopt},          {0, std::nullopt},
        {-200, std::nullopt},             {1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto mode = ReassignModeExt::fromRawValue(c.raw);
        EXPECT_EQ(mode, c.mode);
        // Only the accepted numbers go further, because an empty optional must not be
        // dereferenced. The hash is the distance from 200, so 202 hashes to 2.
        if (mode) {
            EXPECT_EQ(ReassignModeExt::rawValue(*mode), c.raw);
            EXPECT_EQ(ReassignModeExt::hashValue(*mode), static_cast<std::size_t>(c.raw - 200));
        }
    }
    // Two equal modes and one other go in. A size of 2 shows that hashing and equality agree, so a
    // duplicate is dropped and different modes stay apart.
    std::unordered_set<ReassignMode> set{ReassignMode::mode202, ReassignMode::mode202, ReassignMode::defaultmode};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PrefMoveUnasignedPhotoMethodTag, OnlyTwoCases)
{
    using E = prefMoveUnasignedPhotoMethodTag;
    EXPECT_EQ(PrefMoveUnasignedPhotoMethodTagExt::fromRawValue(200), E::defaultmode);
    EXPECT_EQ(PrefMoveUnasignedPhotoMethodTagExt::fromRawValue(201), E::mode201);
    // 202 is a valid ReassignMode but has no case in this enumeration, so the two ranges must not
    // be shared.
    EXPECT_EQ(PrefMoveUnasignedPhotoMethodTagExt::fromRawValue(202), std::nullopt);
    EXPECT_EQ(PrefMoveUnasignedPhotoMethodTagExt::fromRawValue(1), std::nullopt);
}

// Reads the top-level dictionary of the factory values: key -> the element name
// of its value ("string", "integer", "dict", ...), plus the text of string values.
struct FactoryEntry {
    QString type;
    QString text;
};

// Streams through the plist and records only what sits at depth 3. A missing resource or malformed
// XML is reported through error, which is left untouched on success, so the caller must pass in an
// empty string. After a parse error the entries read so far are still returned.
QMap<QString, FactoryEntry> readFactoryTopLevel(QString* error)
{
    QMap<QString, FactoryEntry> out;
    QFile f(QStringLiteral(":/FactoryDefaults.plist"));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("resource missing");
        return out;
    }
    QXmlStreamReader xml(&f);
    int depth = 0;
    QString pendingKey;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            // plist (1) > dict (2) > key/value (3)
            if (depth == 3) {
                if (xml.name() == QLatin1String("key")) {
                    // readElementText also consumes the closing tag, so the end-element branch
                    // below never sees it. The depth is therefore lowered by hand; otherwise the
                    // value after this key would be counted at depth 4 and missed.
                    pendingKey = xml.readElementText();
                    --depth;
                } else {
                    const QString type = xml.name().toString();
                    QString text;
                    // Only these three kinds have their text read. A dict or array stays open, its
                    // children count as depth 4 or deeper and are passed over, and its own closing
                    // tag brings the depth back to 2. Booleans are empty elements whose type name
                    // is the value.
                    if (type == QLatin1String("string") || type == QLatin1String("integer")
                        || type == QLatin1String("real")) {
                        text = xml.readElementText();
                        --depth;
                    }
                    // A key that appears twice keeps its last value, since insert replaces the
                    // earlier entry.
                    out.insert(pendingKey, {type, text});
                }
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // A parse error also makes atEnd() true, so the loop ends in both cases and only this check
    // tells them apart.
    if (xml.hasError())
        *error = xml.errorString();
    return out;
}

TEST(FactoryDefaults, EveryKeyBelongsToTheStoreAndHasAUsableValue)
{
    QString error;
    const auto entries = readFactoryTopLevel(&error);
    // These two checks stop the test early. With an empty map the loop over unknown keys would
    // pass without having looked at anything.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_FALSE(entries.isEmpty());

    const QSet<QString> known(allPreferenceKeys().begin(), allPreferenceKeys().end());
    for (auto it = entries.begin(); it != entries.end(); ++it)
        EXPECT_TRUE(known.contains(it.key())) << "unknown key " << it.key().toStdString();

    // Keys that the code removes to mean "none": a factory value would come
    // back the moment the code removes them.
    for (const QString& removed : {PrefKey::prefDailyFolderDateFormat, PrefKey::prefValmoraDisableScan,
                                   PrefKey::prefLastUserInfo, PrefKey::prefReassignImageViewPath,
                                   PrefKey::prefTempMountVolume})
        EXPECT_FALSE(entries.contains(removed)) << removed.toStdString();

    struct Expect {
        QString key;
        QString type;
        QString text; // empty: not checked
    };
    const Expect expected[] = {
        {PrefKey::prefOriginalNameFormatTag, "integer", "1"}, // DSC_0001: two parts
        {PrefKey::prefDateFormatterTag, "integer", "1"},      // "MM-dd-yyyy"
        {PrefKey::prefMoveUnasignedPhotoMethodTag, "integer", "1"},
        {PrefKey::prefRadioSet1SelectedTag, "integer", "200"},
        {PrefKey::prefCameraCardFolderNames, "string", "DCIM"},
        {PrefKey::prefDelayToWaitForValidPhotoInSeconds, "real", ""},
        {PrefKey::prefFolderParams, "dict", ""},
        {PrefKey::prefInputFolderSortKeyList, "array", ""},
        {PrefKey::prefInputFolderSortOrderKeyList, "array", ""},
        {PrefKey::prefReassignPromptDict, "dict", ""},
        {PrefKey::prefEnableHotFolderMode, "false", ""},
        {PrefKey::prefDoUnassignedProcess, "true", ""},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key.toStdString());
        // Looking up an absent key in the const map gives an empty entry, so presence is asserted
        // first and a missing key is reported as missing, not as a wrong type.
        ASSERT_TRUE(entries.contains(e.key));
        EXPECT_EQ(entries[e.key].type, e.type);
        if (!e.text.isEmpty()) {
            EXPECT_EQ(entries[e.key].text, e.text);
        }
    }

    // Factory folders live under the user's Pictures folder, written with "~"
    // so that they do not name one particular home folder.
    for (const QString& key : {PrefKey::prefSourcePathFactory, PrefKey::prefDestinationPathFactory,
                               PrefKey::prefHotFolderPathFactory}) {
        ASSERT_TRUE(entries.contains(key));
        EXPECT_TRUE(entries[key].text.startsWith(QLatin1String("~/Pictures/"))) << key.toStdString();
    }
}

// Names that files, other programs and log readers rely on keep the values
// they were written with, whatever the constants that spell them are called.
TEST(StoredNames, APreferencesFileAndANotificationWrittenEarlierAreUnderstood)
{
    testutil::TempFolder tmp;
    const QString path = tmp.filePath(QStringLiteral("com.vandrel.orvo.pebblewax.plist"));
    ASSERT_TRUE(testutil::writeFile(path, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>prefReassignedBarcodeString</key>
	<string>505</string>
	<key>prefCurIndexString</key>
	<string>4</string>
	<key>prefReassignImageViewPath</key>
	<string>/photos/DSC_0105.JPG</string>
	<key>prefReassignWindowFrame</key>
	<string>{{0, 0}, {700, 560}}</string>
	<key>prefOriginalNameFormatTag</key>
	<integer>2</integer>
	<key>prefRadioSet1SelectedTag</key>
	<integer>202</integer>
	<key>prefEnableHotFolderMode</key>
	<true/>
</dict>
</plist>
)"));
    // The store is opened on the temporary file, not the standard one. The keys in that file are
    // spelled out by hand while the reads use the constants, so a constant whose text changes no
    // longer finds its value.
    const UserDefaults store(path);
    EXPECT_EQ(store.stringForKey(PrefKey::prefReassignedBarcodeString), QStringLiteral("505"));
    EXPECT_EQ(store.stringForKey(PrefKey::prefCurIndexString), QStringLiteral("4"));
    EXPECT_EQ(store.stringForKey(PrefKey::prefReassignImageViewPath), QStringLiteral("/photos/DSC_0105.JPG"));
    EXPECT_EQ(store.stringForKey(PrefKey::prefReassignWindowFrame), QStringLiteral("{{0, 0}, {700, 560}}"));
    // The stored 2 and 202 differ from the factory values 1 and 200, so a fallback to those could
    // not pass for a successful read.
    EXPECT_EQ(store.integerForKey(cPrefOriginalNameFormatTag), 2);
    EXPECT_EQ(store.integerForKey(cPrefRadioSet1SelectedTag), 202);
    EXPECT_TRUE(store.boolForKey(PrefKey::prefEnableHotFolderMode));

    // A notification posted under the name the reassign sheet has always used
    // reaches today's observer.
    int received = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        CommandName::applyCardCodesAfterRename, [&received](const Notification&) { ++received; });
    // The name is written as a literal while the observer registers through the constant; the
    // count of 1 proves that they match. The count is read right after posting, so delivery has to
    // happen within post().
    NotificationCenter::defaultCenter().post(QStringLiteral("myAutoDecodeProcess3"), QVariantMap());
    // The centre outlives this test and the lambda holds a reference to the local counter, so the
    // observer has to go before the function returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(received, 1);

    // The owners that log lines carry.
    EXPECT_EQ(LogOwner::appDelegate, QStringLiteral("AppDelegate"));
    EXPECT_EQ(LogOwner::viewController, QStringLiteral("ViewController"));
}

} // namespace
