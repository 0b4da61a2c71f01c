// The file-name grammar: the two original tests, the original name, the three
// reverts on real files, the card code, the unknown prefix and safe codes.
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "core/ViewControllerExt.h"

#include "CoreTestUtil.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

namespace {

using coretest::namesIn;
using coretest::PrefScope;
using coretest::touch;

// Each name goes through the forms that read the tag from the store and then through the pure
// forms that are handed the tag. Both must give the same answers.
TEST(FileNameGrammar, OriginalTestsAndOriginalName)
{
    // Tags 0, 1 and 2 mean camera names of one, two and three parts separated by "_". exact asks
    // for just that number of parts, atMost also accepts fewer, and original is the name without
    // folder, card code or "-qrcode".
    struct Case {
        qint64 tag;
        const char* name;
        bool exact;
        bool atMost;
        const char* original;
    };
    // With tag 1 the last two parts stay, so "A1234_DSC_0042" gives "DSC_0042". "-qrcode" goes
    // only if the base ends with it, but then wherever it occurs: "C_X-qrcodeY_Z-qrcode" gives
    // "XY_Z", while "X-qrcode_Y" stays whole. Underscores in folder names do not count.
    const Case cases[] = {
        // two-part camera names (DSC_0042)
        {1, "A1234_DSC_0042.JPG", false, false, "DSC_0042.JPG"},
        {1, "A1234_DSC_0041-qrcode.JPG", false, false, "DSC_0041.JPG"},
        {1, "DSC_0042.JPG", true, true, "DSC_0042.JPG"},
        {1, "DSC0042.JPG", false, true, "DSC0042.JPG"},
        {1, "A__.JPG", false, true, "_.JPG"},
        {1, "C_X-qrcodeY_Z-qrcode.JPG", false, false, "XY_Z.JPG"},
        {1, "C_D_DSC-QRCODE.JPG", false, false, "D_DSC-QRCODE.JPG"},
        {1, "C_D_X-qrcode_Y.JPG", false, false, "X-qrcode_Y.JPG"},
        {1, "A1234_DSC_0042", false, false, "DSC_0042"},
        {1, "A1234_DSC_0042.", false, false, "DSC_0042."},
        {1, "/Volumes/Shoot_Day/A1234_DSC_0042.JPG", false, false, "DSC_0042.JPG"},
        {1, " _DSC_0042.JPG", true, true, " _DSC_0042.JPG"},
        // one-part camera names
        {0, "A1234_B5_DSC0042.JPG", false, false, "DSC0042.JPG"},
        {0, "DSC0042.JPG", true, true, "DSC0042.JPG"},
        {0, "A_-qrcode.JPG", false, false, "A_-qrcode.JPG"}, // would leave only ".JPG"
        // three-part camera names
        {2, "A_B_C_D.JPG", false, false, "B_C_D.JPG"},
        {2, "A_B.JPG", false, true, "A_B.JPG"},
        {2, "B_C_D.JPG", true, true, "B_C_D.JPG"},
        // a revert that would leave a hidden name keeps the name
        {1, "X_.Y_P1010002.JPG", false, false, "X_.Y_P1010002.JPG"},
        {0, "A_B_.x.JPG", false, false, "A_B_.x.JPG"},
        // stored values outside 0-2 read as the factory value 1: codes never stack
        {7, "A1234_DSC_0042.JPG", false, false, "DSC_0042.JPG"},
        {-1, "A1234_DSC_0042.JPG", false, false, "DSC_0042.JPG"},
        {std::numeric_limits<qint64>::max(), "A1234_DSC_0042.JPG", false, false, "DSC_0042.JPG"},
        {std::numeric_limits<qint64>::min(), "DSC_0042.JPG", true, true, "DSC_0042.JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " tag " + std::to_string(c.tag));
        PrefScope prefs;
        // The tag has to be in the store before the calls below, which take no tag and look it up
        // themselves.
        prefs.set(cPrefOriginalNameFormatTag, c.tag);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(StringExt::isExactlyOriginalName(name), c.exact);
        EXPECT_EQ(ViewControllerExt{}.hasAtMostOriginalParts(name), c.atMost);
        EXPECT_EQ(StringExt::getOriginalName(name), QString::fromUtf8(c.original));
        // The pure forms take the tag the store gives.
        const qint64 tag = StringExt::originalNameTag();
        // originalName and revertedName are compared on the bare file name, since the expected
        // text has no folder. isOriginal is given the whole path, so it has to ignore the folder
        // itself.
        const QString last = name.section(QLatin1Char('/'), -1);
        EXPECT_EQ(FileNameGrammar::isOriginal(name, tag), c.exact);
        EXPECT_EQ(FileNameGrammar::originalName(last, tag), QString::fromUtf8(c.original));
        // revertedName gives no value when the name should stay as it is, so the fallback is the
        // name itself.
        EXPECT_EQ(FileNameGrammar::revertedName(last, tag).value_or(last), QString::fromUtf8(c.original));
    }
    // Given a tag outside 0-2, the pure forms keep every part (N = 0).
    EXPECT_EQ(FileNameGrammar::partsInOriginal(7), 0);
    EXPECT_EQ(FileNameGrammar::originalName(QStringLiteral("A1_DSC_0042.JPG"), 7), QStringLiteral("A1_DSC_0042.JPG"));
    // revertedName also accepts a path and keeps its folder; only the file name changes.
    EXPECT_EQ(FileNameGrammar::revertedName(QStringLiteral("/p/A1_DSC_0042.JPG"), 1),
              QStringLiteral("/p/DSC_0042.JPG"));
}

// Numbers outside 0 to 2 fall back to two parts. The text "x" is different: it reads as the number
// 0, which is a valid tag, and so gives one part.
TEST(FileNameGrammar, NumberOfParts)
{
    // Stored values outside 0-2 read as the factory value 1.
    const std::pair<QVariant, int> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {-1, 2}, {QStringLiteral("x"), 1}};
    for (const auto& [stored, n] : cases) {
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, stored);
        EXPECT_EQ(StringExt::numberOfPartsInOriginal(), n) << stored.toString().toStdString();
        EXPECT_EQ(ViewControllerExt{}.numberOfPartsInOriginal(), n);
    }
}

enum class Form { String, Url, ViewController };

// Sends one path through the chosen entry point, so that a single table can compare all three on
// real files.
std::optional<QString> revert(Form form, const QString& path)
{
    switch (form) {
    case Form::String:
        return StringExt::revertItemToOriginal(path);
    case Form::Url:
        return URLExt::revertItemToOriginal(path);
    case Form::ViewController:
        return ViewControllerExt{}.revertItemToOriginal(path);
    }
    // Reached only for a value that is not one of the three enumerators; the function needs a
    // result on that path too.
    return std::nullopt;
}

// A successful revert moves the file within its folder and returns the new path. When the name is
// already original, the new name is taken, or nothing usable would remain, the result is empty and
// the folder stays unchanged.
TEST(FileNameGrammar, RevertRenamesInPlaceAndNeverReplaces)
{
    struct Case {
        Form form;
        qint64 tag;
        QStringList before;   // files in the folder; the first is reverted
        const char* result;   // new name, or nullptr for none
        QStringList after;    // files afterwards
    };
    // The entry points differ for "A__.JPG": the String form uses the exact test, which fails, and
    // renames the file to "_.JPG", while the ViewController form uses the at-most test, which
    // passes, and leaves it. In the rows with two files the second one already holds the camera
    // name.
    const Case cases[] = {
        {Form::Url, 1, {"A1234_DSC_0042.JPG"}, "DSC_0042.JPG", {"DSC_0042.JPG"}},
        {Form::String, 1, {"A1234_DSC_0041-qrcode.JPG"}, "DSC_0041.JPG", {"DSC_0041.JPG"}},
        {Form::ViewController, 1, {"A1234_DSC_0041-qrcode.JPG"}, "DSC_0041.JPG", {"DSC_0041.JPG"}},
        {Form::Url, 1, {"DSC_0042.JPG"}, nullptr, {"DSC_0042.JPG"}},
        {Form::String, 1, {"DSC0042.JPG"}, nullptr, {"DSC0042.JPG"}},
        {Form::ViewController, 1, {"DSC0042.JPG"}, nullptr, {"DSC0042.JPG"}},
        {Form::Url, 0, {"A1234_B5_DSC0042.JPG"}, "DSC0042.JPG", {"DSC0042.JPG"}},
        // the exact test fails, the at-most test passes
        {Form::String, 1, {"A__.JPG"}, "_.JPG", {"_.JPG"}},
        {Form::ViewController, 1, {"A__.JPG"}, nullptr, {"A__.JPG"}},
        // no extension: no trailing "."
        {Form::Url, 1, {"A1234_DSC_0042"}, "DSC_0042", {"DSC_0042"}},
        // nothing would remain but ".JPG": left alone
        {Form::Url, 0, {"A_-qrcode.JPG"}, nullptr, {"A_-qrcode.JPG"}},
        {Form::ViewController, 0, {"A_-qrcode.JPG"}, nullptr, {"A_-qrcode.JPG"}},
        // the camera name is taken: nothing is replaced
        {Form::Url, 1, {"A1234_DSC_0042.JPG", "DSC_0042.JPG"}, nullptr, {"A1234_DSC_0042.JPG", "DSC_0042.JPG"}},
        {Form::ViewController, 1, {"B7_DSC_0042.JPG", "DSC_0042.JPG"}, nullptr, {"B7_DSC_0042.JPG", "DSC_0042.JPG"}},
        // tag outside 0-2: read as the factory value 1
        {Form::String, 5, {"A1234_DSC_0042.JPG"}, "DSC_0042.JPG", {"DSC_0042.JPG"}},
        {Form::ViewController, 5, {"A1234_DSC_0042.JPG"}, "DSC_0042.JPG", {"DSC_0042.JPG"}},
        // the kept name would be hidden: left alone
        {Form::Url, 1, {"X_.Y_P1010002.JPG"}, nullptr, {"X_.Y_P1010002.JPG"}},
        {Form::ViewController, 1, {"X_.Y_P1010002.JPG"}, nullptr, {"X_.Y_P1010002.JPG"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index++));
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, c.tag);
        testutil::TempFolder tmp;
        for (const QString& name : c.before)
            touch(tmp, name, name.toUtf8()); // each file holds its first name
        const QString path = tmp.filePath(c.before.first());
        const auto result = revert(c.form, path);
        if (c.result) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, tmp.filePath(QString::fromUtf8(c.result)));
            // The content is the name the file started with, so this proves that the photo itself
            // was moved and not that some other file sits at the new path.
            EXPECT_EQ(testutil::readFile(*result), c.before.first().toUtf8());
        } else {
            EXPECT_FALSE(result.has_value()) << result.value_or(QString()).toStdString();
        }
        // namesIn returns sorted names, so a sorted copy of the expected list is compared.
        QStringList after = c.after;
        after.sort();
        EXPECT_EQ(namesIn(tmp.path()), after);
        // Files whose names survive must also keep their content. With "A1234_DSC_0042.JPG" beside
        // "DSC_0042.JPG", an overwritten or swapped file would have the right name but the wrong
        // bytes.
        for (const QString& name : c.before)
            if (after.contains(name)) {
                EXPECT_EQ(testutil::readFile(tmp.filePath(name)), name.toUtf8()) << name.toStdString();
            }
    }
}

// revertedPath answers where a revert would put the photo without touching the disk. It follows
// the same rules as the revert, including no value for a name that should stay.
TEST(FileNameGrammar, RevertedPathIsWhereTheRevertWouldMoveTheFile)
{
    const struct {
        qint64 tag;
        const char* name;
        const char* reverted; // nullptr: the revert leaves the photo as it is
    } cases[] = {
        {1, "A1234_DSC_0041-qrcode.JPG", "DSC_0041.JPG"},
        {1, "A1234_DSC_0042.JPG", "DSC_0042.JPG"},
        {1, "DSC_0042.JPG", nullptr},
        {1, "A__.JPG", nullptr},
        {0, "A1234_B5_DSC0042.JPG", "DSC0042.JPG"},
        {0, "A_-qrcode.JPG", nullptr},
        {2, "388_A_B_C.JPG", "A_B_C.JPG"},
        {5, "A1234_DSC_0042.JPG", "DSC_0042.JPG"}, // a tag outside 0-2 reads as the factory value 1
        {1, "X_.Y_P1010002.JPG", nullptr},           // the kept name would be hidden
    };
    for (const auto& c : cases) {
        PrefScope prefs;
        prefs.set(cPrefOriginalNameFormatTag, c.tag);
        testutil::TempFolder tmp;
        const QString path = touch(tmp, c.name);
        // The path goes in as a file URL and the expected answer is a plain path, so the
        // conversion is part of what is checked.
        const auto reverted = ViewControllerExt{}.revertedPath(QUrl::fromLocalFile(path).toString());
        EXPECT_EQ(reverted, c.reverted ? std::optional<QString>(tmp.filePath(QString::fromUtf8(c.reverted)))
                                       : std::nullopt)
            << c.name;
        EXPECT_EQ(namesIn(tmp.path()), QStringList{QString::fromUtf8(c.name)}); // nothing moved
    }
}

TEST(FileNameGrammar, ViewControllerRevertTakesAFileUrlAndItsReceiversRules)
{
    PrefScope prefs;
    prefs.set(cPrefOriginalNameFormatTag, 1);
    testutil::TempFolder tmp;
    // The card code contains a space, so the URL has to be turned back into the exact name on disk
    // before the rename can find the file.
    const QString path = touch(tmp, "A 1_DSC_0042.JPG");
    const auto result = ViewControllerExt{}.revertItemToOriginal(QUrl::fromLocalFile(path).toString());
    EXPECT_EQ(result, tmp.filePath("DSC_0042.JPG"));

    // A controller with its own rule: every name counts as original.
    struct KeepAll : ViewControllerExt {
        // The revert has to ask this overridable method. With it always true no name needs
        // reverting, so the call gives no value although the stored tag alone would shorten the
        // name.
        bool hasAtMostOriginalParts(const QString&) const override { return true; }
    };
    const QString coded = touch(tmp, "B2_DSC_0043.JPG");
    EXPECT_FALSE(KeepAll{}.revertItemToOriginal(coded).has_value());
    // The file must still be there, because the next controller reverts the same one.
    EXPECT_TRUE(QFile::exists(coded));

    // ... and one whose camera names have one part.
    struct OnePart : ViewControllerExt {
        int numberOfPartsInOriginal() const override { return 1; }
    };
    // One part leaves only "0043" of "B2_DSC_0043". The stored tag 1 would have kept "DSC_0043",
    // so the override wins over the store.
    EXPECT_EQ(OnePart{}.revertItemToOriginal(coded), tmp.filePath("0043.JPG"));
}

// A code is read only from a base name that ends in "-qrcode" in exactly that case, and it is the
// text before the first "_". Without any "_" the whole base is returned, so "A1234-qrcode.JPG"
// gives "A1234-qrcode". A suffix such as ".bak" or a folder with that ending does not count.
TEST(FileNameGrammar, CardCode)
{
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"/Volumes/Shoot_Day/A1234_DSC_0041-qrcode.JPG", QStringLiteral("A1234")},
        {"A1234_DSC_0041-qrcode.jpg", QStringLiteral("A1234")},
        {"/x/A1234_DSC_0041-qrcode", QStringLiteral("A1234")},
        {"A1234-qrcode.JPG", QStringLiteral("A1234-qrcode")},
        {"A1234_DSC_0041.JPG", std::nullopt},
        {"A1234_DSC_0041-QRCODE.JPG", std::nullopt},
        {"A1234_DSC_0041-qrcode.JPG.bak", std::nullopt},
        {"/x-qrcode/DSC_0041.JPG", std::nullopt},
    };
    for (const auto& [path, code] : cases)
        EXPECT_EQ(URLExt::doGetQRCodeFromFileName(QString::fromUtf8(path)), code) << path;
}

// The prefix is the text before the first "_" of the file name when it starts with "unknown" in
// any letter case or with "?". It is returned as written, so "Unknown_X.JPG" gives "Unknown". A
// folder called "unknown_dir" does not count.
TEST(FileNameGrammar, UnknownPrefixAndItemTests)
{
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {QStringLiteral("/p/unknownperson_DSC_0042.JPG"), QStringLiteral("unknownperson")},
        {QStringLiteral("Unknown_X.JPG"), QStringLiteral("Unknown")},
        {QStringLiteral("UNKNOWN_DSC_0042.JPG"), QStringLiteral("UNKNOWN")},
        {QStringLiteral("?_DSC_0042.JPG"), QStringLiteral("?")},
        {QStringLiteral("?abc_DSC_0042.JPG"), QStringLiteral("?abc")},
        {QStringLiteral("A1234_DSC_0042.JPG"), std::nullopt},
        {QStringLiteral("/unknown_dir/A_B.JPG"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [path, prefix] : cases)
        EXPECT_EQ(ViewControllerExt::checkIfIsUnknown(path), prefix) << path.value_or("none").toStdString();

    EXPECT_TRUE(URLExt::checkIfUnknownItem("/p/UnKnown_DSC.JPG"));
    // This test is narrower than checkIfIsUnknown above: a "?" prefix is not an unknown item here.
    EXPECT_FALSE(URLExt::checkIfUnknownItem("/p/?_DSC.JPG"));
}

TEST(FileNameGrammar, SafeCodes)
{
    // A code becomes the first part of a file name. A slash would change the folder, a leading dot
    // would hide the photo, and "_" would make the code read back shorter than it was written.
    // Inner and outer spaces are accepted as long as something visible remains. The NUL row is
    // built from a QChar because a plain literal would end there.
    const std::pair<QString, bool> cases[] = {
        {"A1234", true},
        {"A 1234", true},
        {"é-ü-1", true},
        {":", true},
        {"é-ü_1", false},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {QString(QChar(0)) + "a", false},
        {"a\nb", false},
        {"a\tb", false},
        {QString("a") + QChar(0x7f), false},
        {QString("a") + QChar(0x85), false},
        {"...", false},
        {".hidden", false},
        {"a.b", true},
        {"a.", true},
        // blank codes (a link's "%20%20" among them) and the part separator
        {"   ", false},
        {"\t ", false},
        {"A_B_C", false},
        {"_", false},
        {" A1 ", true},
        // invisible or direction-changing characters (Cf, Zl, Zp)
        {QString("A") + QChar(0x202E) + "1", false},
        {QString("A") + QChar(0x2028), false},
        {QString("A") + QChar(0x2029), false},
        {QString(QChar(0x200B)) + "A1", false},
        {QString("A") + QChar(0x200D) + "1", false},
        {QString(QChar(0xFEFF)) + "A", false},
        {QString("A") + QChar(0x00AD), false},
    };
    for (const auto& [code, safe] : cases) {
        EXPECT_EQ(isSafeCode(code), safe) << code.toStdString();
        // The reason is empty exactly when the code is safe, so callers may use either function
        // and reach the same decision.
        EXPECT_EQ(unsafeCodeReason(code).isEmpty(), safe);
    }
}

// A card's code must leave room for the card's whole name: code "_" camera
// name "-qrcode" and the extension, at most 255 bytes as stored.
TEST(FileNameGrammar, CardCodesThatFitTheCardsName)
{
    PrefScope prefs;
    // Tag 1 makes "DSC_0001" the camera name, so a code already in front of it, as in
    // "Z99999_DSC_0001", is left out of the count.
    prefs.set(cPrefOriginalNameFormatTag, 1);
    // "_DSC_0001-qrcode.JPG" is 20 bytes; "é" takes two.
    const struct {
        const char* what;
        QString path;
        QString code;
        bool usable;
    } cases[] = {
        {"235 bytes fit", "/p/DSC_0001.JPG", QString(235, QLatin1Char('A')), true},
        {"236 bytes do not", "/p/DSC_0001.JPG", QString(236, QLatin1Char('A')), false},
        {"counted in bytes, not characters", "/p/DSC_0001.JPG", QString(118, QChar(0xE9)), false},
        {"117 two-byte letters fit", "/p/DSC_0001.JPG", QString(117, QChar(0xE9)), true},
        {"the camera name counts, not the code the photo carries", "/p/Z99999_DSC_0001.JPG",
         QString(235, QLatin1Char('A')), true},
        {"a short unsafe code", "/p/DSC_0001.JPG", "a/b", false},
        {"a short safe code", "/p/DSC_0001.JPG", "A1", true},
    };
    // 235 letters and the 20 fixed bytes make exactly 255. For the two-byte letter, 117 give 234 +
    // 20 = 254, while 118 give 236 + 20 = 256 and are refused. Had "Z99999_" been counted, its 7
    // bytes would have pushed the 235-letter code over the limit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same function reports unsafe codes, so "a/b" is refused although it is short.
        EXPECT_EQ(unusableCardCodeReason(c.path, c.code).isEmpty(), c.usable);
    }
    // Only the part after the last slash is measured, and 255 bytes is the largest length that
    // fits.
    EXPECT_TRUE(FileNameGrammar::fitsInFileName("/far/" + QString(255, QLatin1Char('x'))));
    EXPECT_FALSE(FileNameGrammar::fitsInFileName("/far/" + QString(256, QLatin1Char('x'))));
}

// The card name every rename writes is the one every reader takes for a card
// and reads the code back from; a card ending in another letter case is no
// card photo.
TEST(FileNameGrammar, CardPhotoNamesReadBackAsCards)
{
    // The camera parts are folder, base and extension. An empty folder adds no leading slash, and
    // a missing extension adds no trailing dot.
    const struct {
        QString code;
        FileNameGrammar::NameParts camera;
        QString name;
    } made[] = {
        {"A1", {"/p", "DSC_0001", QStringLiteral("JPG")}, "/p/A1_DSC_0001-qrcode.JPG"},
        {"A1", {"", "DSC_0001", QStringLiteral("jpg")}, "A1_DSC_0001-qrcode.jpg"},
        {"A1", {"/p", "DSC_0001", std::nullopt}, "/p/A1_DSC_0001-qrcode"},
        {"UNKNOWN", {"/p", "DSC.0001", QStringLiteral("JPG")}, "/p/UNKNOWN_DSC.0001-qrcode.JPG"},
    };
    for (const auto& c : made) {
        SCOPED_TRACE(c.name.toStdString());
        const QString name = FileNameGrammar::cardPhotoName(c.code, c.camera);
        EXPECT_EQ(name, c.name);
        // Splitting has to undo the joining. In "DSC.0001-qrcode.JPG" only the last dot starts the
        // extension, so the base keeps its own dot.
        EXPECT_EQ(FileNameGrammar::splitName(name).base, FileNameGrammar::cardBase(c.code, c.camera.base));
        EXPECT_TRUE(FileNameGrammar::isCardPhoto(name));
        // Reading the code back works because a safe code holds no "_", so the first one in the
        // name is always the separator after the code.
        EXPECT_EQ(URLExt::doGetQRCodeFromFileName(name), c.code);
    }

    const std::pair<const char*, bool> named[] = {
        {"/p/A1_DSC_0001-qrcode.JPG", true},
        {"A1_DSC_0001-qrcode", true},
        {"A1_DSC_0001-QRCODE.JPG", false},
        {"A1_DSC_0001-qrcode.JPG.bak", false},
        {"A1_DSC_0001-qrcode2.JPG", false},
        {"/x-qrcode/DSC_0001.JPG", false},
        {"A1_DSC_0001.JPG", false},
        {"A_DSC-QRCODE.JPG", false}, // only the exact ending the card renames write
        {"A_DSC.JPG", false},
    };
    for (const auto& [path, card] : named)
        EXPECT_EQ(FileNameGrammar::isCardPhoto(QString::fromUtf8(path)), card) << path;
}

// The whole card name must fit, extension included: "_DSC_0001-qrcode" is 16
// bytes, ".JPG" 4 more.
TEST(FileNameGrammar, CardCodeRefusalCountsTheWholeName)
{
    // The two differ only in the extension, which moves the longest permitted code by the 4 bytes
    // of ".JPG".
    const FileNameGrammar::NameParts withExtension{"/p", "DSC_0001", QStringLiteral("JPG")};
    const FileNameGrammar::NameParts without{"/p", "DSC_0001", std::nullopt};
    const struct {
        const char* what;
        QString code;
        FileNameGrammar::NameParts camera;
        bool usable;
    } cases[] = {
        {"235 bytes and an extension fit", QString(235, QLatin1Char('A')), withExtension, true},
        {"236 bytes and an extension do not", QString(236, QLatin1Char('A')), withExtension, false},
        {"239 bytes fit without an extension", QString(239, QLatin1Char('A')), without, true},
        {"240 bytes do not", QString(240, QLatin1Char('A')), without, false},
        {"the folder does not count", QString(235, QLatin1Char('A')),
         {QString(300, QLatin1Char('f')), "DSC_0001", QStringLiteral("JPG")}, true},
        {"an unsafe code", "A_1", withExtension, false},
    };
    // 235 + 16 + 4 and 239 + 16 both come to 255 and fit; one more letter in either case is
    // refused. The folder of 300 letters changes nothing, because the limit applies to the file
    // name alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This form is handed the name parts directly, so no tag is stored for the test. An empty
        // reason means that the code may be used.
        const QString reason = FileNameGrammar::cardCodeRefusal(c.code, c.camera);
        EXPECT_EQ(reason.isEmpty(), c.usable) << reason.toStdString();
    }
}

TEST(FileNameGrammar, HasPrefixInArray)
{
    // Letter case is ignored on both sides, but the match must be at the start, so "VENNIKON"
    // fails.
    const QStringList cameras{"nikon", "canon"};
    EXPECT_TRUE(StringExt::hasPrefixInArray("NIKON3001234", cameras));
    EXPECT_TRUE(StringExt::hasPrefixInArray("CanonXYZ", cameras));
    EXPECT_FALSE(StringExt::hasPrefixInArray("SONY12", cameras));
    EXPECT_FALSE(StringExt::hasPrefixInArray("VENNIKON", cameras));
    EXPECT_FALSE(StringExt::hasPrefixInArray("NIKON", {}));
    // An empty entry in the list is a prefix of any text and therefore matches everything, while
    // an empty list matches nothing.
    EXPECT_TRUE(StringExt::hasPrefixInArray("anything", {"zz", ""}));
    EXPECT_TRUE(StringExt::hasPrefixInArray("nikon", {"NIKON"}));
}

// A rename puts the code before the camera name and "-qrcode" after it, within the same folder. An
// unsafe code or an occupied card name gives no result and leaves the files as they were.
TEST(FileNameGrammar, CardRenameInPlaceNeverReplacesAndRefusesUnsafeCodes)
{
    struct Case {
        QStringList before;   // files in the folder; the first is renamed
        QString code;
        const char* result;   // new name, or nullptr for none
        QStringList after;
    };
    const Case cases[] = {
        {{"DSC_0041.JPG"}, "A1234", "A1234_DSC_0041-qrcode.JPG", {"A1234_DSC_0041-qrcode.JPG"}},
        {{"DSC_0041.jpeg"}, "A 1", "A 1_DSC_0041-qrcode.jpeg", {"A 1_DSC_0041-qrcode.jpeg"}},
        {{"DSC0041"}, "B2", "B2_DSC0041-qrcode", {"B2_DSC0041-qrcode"}},
        // the card name is taken: nothing is replaced
        {{"DSC_0041.JPG", "A1_DSC_0041-qrcode.JPG"}, "A1", nullptr, {"A1_DSC_0041-qrcode.JPG", "DSC_0041.JPG"}},
        // codes that would change where the photo goes, or break its name
        {{"DSC_0041.JPG"}, "", nullptr, {"DSC_0041.JPG"}},
        {{"DSC_0041.JPG"}, "..", nullptr, {"DSC_0041.JPG"}},
        {{"DSC_0041.JPG"}, "../x", nullptr, {"DSC_0041.JPG"}},
        {{"DSC_0041.JPG"}, "a\nb", nullptr, {"DSC_0041.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.first().toStdString() + " / " + c.code.toStdString());
        testutil::TempFolder tmp;
        // Each file holds its own first name, so the later checks can tell which photo ended up
        // under which name.
        for (const QString& name : c.before)
            touch(tmp, name, name.toUtf8());
        const auto result = URLExt::renameWithQRCode(tmp.filePath(c.before.first()), c.code);
        if (c.result) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, tmp.filePath(QString::fromUtf8(c.result)));
            EXPECT_EQ(testutil::readFile(*result), c.before.first().toUtf8());
        } else {
            EXPECT_FALSE(result.has_value());
        }
        QStringList after = c.after;
        after.sort();
        EXPECT_EQ(namesIn(tmp.path()), after);
        for (const QString& name : c.before)
            if (after.contains(name)) {
                // In the row where the card name is taken, both files keep their names; their
                // content shows that neither was written over the other.
                EXPECT_EQ(testutil::readFile(tmp.filePath(name)), name.toUtf8());
            }
    }
    // A photo that is gone: none, nothing made.
    testutil::TempFolder tmp;
    // With no photo at the path the rename has nothing to move. It must not leave an empty file
    // under the card name either.
    EXPECT_FALSE(URLExt::renameWithQRCode(tmp.filePath("DSC_0001.JPG"), "A1").has_value());
    EXPECT_TRUE(namesIn(tmp.path()).isEmpty());
}

TEST(FileNameGrammar, DateWithUTSFormatReadsGmt)
{
    // Turns the result into whole seconds since 1970 so that plain numbers can be compared; -1
    // stands for no date and equals none of the valid times used here.
    const auto at = [](const char* text, const char* format) {
        const auto date = StringExt::dateWithUTSFormat(QString::fromUtf8(text), QString::fromUtf8(format));
        return date ? date->toMSecsSinceEpoch() / 1000 : -1;
    };
    // 2019-03-05 14:07:09 GMT, whatever the zone of the machine
    EXPECT_EQ(at("2019:03:05 14:07:09", "yyyy:MM:dd HH:mm:ss"), 1551794829);
    // A date without a time means midnight GMT. The full time above is 14 h 7 min 9 s later, which
    // is 50829 seconds: 1551744000 + 50829 = 1551794829.
    EXPECT_EQ(at("20190305", "yyyyMMdd"), 1551744000);
    // The text must fill the whole format: a missing time is not taken as midnight, and month 13
    // is refused instead of rolling into the next year.
    EXPECT_EQ(at("2019:03:05", "yyyy:MM:dd HH:mm:ss"), -1);
    EXPECT_EQ(at("2019:13:05 14:07:09", "yyyy:MM:dd HH:mm:ss"), -1);
}

} // namespace
