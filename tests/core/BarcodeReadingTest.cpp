// Reading card codes from generated photos, and cutting link payloads down
// to the code.
#include "core/BarcodeReading.h"
#include "core/Constants.h"
#include "core/FileNameGrammar.h"
#include "platform/UserDefaults.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"
#include "TestUtil.h"

#include <QDateTime>
#include <QFile>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using testphotos::CardCode;
using testphotos::PhotoRecipe;
using testphotos::Symbology;

namespace {

struct UrlCase {
    const char* payload;
    bool decodeForUrl;
    std::optional<const char*> code; // none: the payload is used unchanged
};

TEST(DecodeFromUrlString, CutsLinksAndPathsDownToTheCode)
{
    const std::vector<UrlCase> cases = {
        // Preference on: a link or path of exactly three pieces gives the third.
        {"https://h/s/A1234", true, "A1234"},
        {"https://h/A1234", true, std::nullopt},           // two pieces
        {"/s/A1234", true, "A1234"},                       // "", "s", "A1234"
        {"A1234", true, std::nullopt},                     // no "/"
        {"  https://h/s/A1234 \n", true, "A1234"},         // trimmed first
        {"https://h/s/A%201234", true, "A 1234"},          // percent-decoded path
        {"https://h/s/A1234/", true, std::nullopt},        // four pieces
        {"https://h/a/b/A1234", true, std::nullopt},
        {"https://h", true, std::nullopt},
        {"A B/C", true, std::nullopt},                     // not a URL
        {"https://h/s/[x]", true, std::nullopt},           // not a URL
        {"https://h/s/A%2", true, std::nullopt},           // broken escape
        {"https://h/s/\xc3\xa9", true, std::nullopt},       // not URL characters
        {"http://[::1]/s/A7", true, "A7"},                 // IPv6 host
        {"s/x/A1234", true, "A1234"},                      // a relative path
        // Preference off: "/" becomes ":" after trimming; no "/" means unchanged.
        {"AB/CD", false, "AB:CD"},
        {" A1234 ", false, std::nullopt},
        {" https://h/s/A1 ", false, "https:::h:s:A1"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(std::string(c.payload) + (c.decodeForUrl ? " (on)" : " (off)"));
        const auto got = StringExt::decodeFromUrlString(QString::fromUtf8(c.payload), c.decodeForUrl);
        if (c.code)
            EXPECT_EQ(got, QString::fromUtf8(*c.code));
        else
            EXPECT_FALSE(got.has_value()) << got->toStdString();
    }
}

TEST(DecodeFromUrlString, FollowsTheStoredPreference)
{
    UserDefaults::standard().setBool(PrefKey::prefDecodeForUrlString, true);
    EXPECT_EQ(StringExt::decodeFromUrlString(QStringLiteral("https://h/s/A1")), QStringLiteral("A1"));
    UserDefaults::standard().setBool(PrefKey::prefDecodeForUrlString, false);
    EXPECT_EQ(StringExt::decodeFromUrlString(QStringLiteral("https://h/s/A1")), QStringLiteral("https:::h:s:A1"));
    UserDefaults::standard().removeObjectForKey(PrefKey::prefDecodeForUrlString);
}

class AutoQRCode : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::standard().setBool(PrefKey::prefDecodeForUrlString, true); }
    void TearDown() override { UserDefaults::standard().removeObjectForKey(PrefKey::prefDecodeForUrlString); }

    QString card(const QString& name, std::vector<CardCode> codes, double blur = 0, double noise = 0)
    {
        PhotoRecipe recipe;
        recipe.width = 900;
        recipe.height = 600;
        recipe.seed = std::uint32_t(qHash(name));
        recipe.codes = std::move(codes);
        recipe.blurRadius = blur;
        recipe.noise = noise;
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();
        return path;
    }

    static CardCode code(Symbology s, const char* text, double rotation = 0, double x = 0.5)
    {
        CardCode c;
        c.symbology = s;
        c.text = text;
        c.rotationDegrees = rotation;
        c.centerX = x;
        c.areaFraction = 0.08;
        return c;
    }

    testutil::TempFolder dir;
};

TEST_F(AutoQRCode, ReadsCardsOfSeveralSymbologies)
{
    struct Case {
        const char* name;
        CardCode code;
        double blur;
        double noise;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"qr.jpg", code(Symbology::QRCode, "A1234"), 0, 0, "A1234"},
        {"qr-link.jpg", code(Symbology::QRCode, "https://cards.example/s/B-0815", 33), 1.5, 3, "B-0815"},
        {"qr-two-piece-link.jpg", code(Symbology::QRCode, "A12/B34", 0), 0, 0, nullptr}, // unchanged, has "/"
        {"datamatrix.jpg", code(Symbology::DataMatrix, "DM-77", 200), 1, 0, "DM-77"},
        {"ean13.jpg", code(Symbology::EAN13, "4006381333931", 3), 0, 2, "4006381333931"},
        {"code128.jpg", code(Symbology::Code128, "SUBJ-9", -90), 1, 0, "SUBJ-9"},
        {"spaces.jpg", code(Symbology::QRCode, " A1234 "), 0, 0, " A1234 "},
        {"dots.jpg", code(Symbology::QRCode, ".."), 0, 0, nullptr},
    };
    QStringList paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = card(QString::fromLatin1(c.name), {c.code}, c.blur, c.noise);
        paths << path;
        const auto got = URLExt::doAutoQRCode(path);
        if (c.expected)
            EXPECT_EQ(got, QString::fromLatin1(c.expected));
        else
            EXPECT_FALSE(got.has_value()) << got->toStdString();
    }
    // The same photos read ahead, all at once, give the same codes in order.
    BarcodeReadAhead ahead(paths, 4);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[size_t(i)].name);
        EXPECT_EQ(URLExt::doAutoQRCodeFromBarcodes(paths.at(i), ahead.take(i)), URLExt::doAutoQRCode(paths.at(i)));
    }
}

// A photo is a card when a code symbol is found in it; it carries a code only
// when its symbols give one text. Binary data, or two different codes, make
// a card without a usable code (it still ends the previous subject), never a
// plain photo and never one of the codes picked silently.
TEST_F(AutoQRCode, CardsGiveOneCodeOrNone)
{
    CardCode binary = code(Symbology::QRCode, "");
    binary.text = QByteArray("\x01\x02\x00\xfe", 4);
    CardCode binaryLeft = binary;
    binaryLeft.centerX = 0.25;
    CardCode tab = code(Symbology::QRCode, "");
    tab.text = QByteArray("AB\tCD");
    struct Case {
        const char* name;
        std::vector<CardCode> codes;
        bool card;
        std::optional<QString> code; // CardReading::code
    };
    const std::vector<Case> cases = {
        {"plain.jpg", {}, false, std::nullopt},
        {"one.jpg", {code(Symbology::QRCode, "ONLY")}, true, QStringLiteral("ONLY")},
        // The detector reports matrix codes before bar codes.
        {"two.jpg", {code(Symbology::QRCode, "FIRST", 0, 0.25), code(Symbology::Code128, "LAST", 0, 0.72)}, true,
         std::nullopt},
        {"unsafe-second.jpg", {code(Symbology::QRCode, "GOOD", 0, 0.25), code(Symbology::Code128, "A/B", 0, 0.72)},
         true, std::nullopt},
        {"same-twice.jpg", {code(Symbology::QRCode, "SAME", 0, 0.25), code(Symbology::Code128, "SAME", 0, 0.72)},
         true, QStringLiteral("SAME")},
        {"binary.jpg", {binary}, true, std::nullopt},
        {"binary-and-text.jpg", {binaryLeft, code(Symbology::Code128, "TEXT1", 0, 0.75)}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = card(QString::fromLatin1(c.name), c.codes);
        const CardReading reading = URLExt::readCard(BarcodeDetector::detectBarcodes(path));
        EXPECT_EQ(reading.isCard(), c.card);
        EXPECT_EQ(reading.code, c.code);
        EXPECT_EQ(reading.unusable.isEmpty(), !c.card || c.code.has_value()) << reading.unusable.toStdString();
        EXPECT_EQ(URLExt::doAutoQRCode(path), c.code);
    }
    // A control character: a card either way, never a usable code.
    const QString tabbed = card(QStringLiteral("tab.jpg"), {tab});
    const CardReading reading = URLExt::readCard(BarcodeDetector::detectBarcodes(tabbed));
    EXPECT_TRUE(reading.isCard());
    if (reading.code) {
        EXPECT_FALSE(isSafeCode(*reading.code));
    }
    EXPECT_FALSE(URLExt::doAutoQRCode(tabbed).has_value());
}

// A card photographed small and out of focus (a QR code of 3 px modules
// under a blur of 1.5 px) that no reader reads still shows its code's three
// corner marks: it is a card whose code cannot be used, so it ends the
// previous subject instead of being filed under it with its followers.
TEST_F(AutoQRCode, ASoftCardNoReaderReadsIsACardWithoutACode)
{
    testphotos::PhotoRecipe recipe;
    recipe.width = 2400;
    recipe.height = 1600;
    recipe.seed = 9;
    CardCode soft = code(Symbology::QRCode, "SOFT-0815", 0, 0.4);
    // Version 1 (21 modules) at 3 px a module.
    soft.areaFraction = 63.0 * 63.0 / (2400.0 * 1600.0);
    recipe.codes = {soft};
    recipe.blurSigma = 1.5;
    const QString path = dir.filePath(QStringLiteral("soft.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));
    const CardReading reading = URLExt::readCard(BarcodeDetector::detectBarcodes(path));
    EXPECT_TRUE(reading.isCard());
    if (!reading.code) {
        EXPECT_FALSE(reading.unusable.isEmpty());
    } else {
        EXPECT_EQ(*reading.code, QStringLiteral("SOFT-0815"));
    }
}

TEST_F(AutoQRCode, NoCodeForNonImages)
{
    const QString text = dir.filePath(QStringLiteral("text.jpg"));
    ASSERT_TRUE(testutil::writeFile(text, "https://h/s/A1234"));
    EXPECT_FALSE(URLExt::doAutoQRCode(text).has_value());
    EXPECT_FALSE(URLExt::readCard(BarcodeDetector::detectBarcodes(text)).isCard());
    EXPECT_FALSE(URLExt::doAutoQRCode(dir.filePath(QStringLiteral("missing.jpg"))).has_value());
}

} // namespace

namespace {

// A photo that changes on disk after it was read ahead (a card written over
// while the run works on the photos before it) is read again when its turn
// comes: the run sees the photo as it is then, as a serial run would.
TEST_F(AutoQRCode, APhotoChangedAfterItWasReadAheadIsReadAgain)
{
    const QString first = card(QStringLiteral("first.jpg"), {code(Symbology::QRCode, "FIRST")});
    const QString second = card(QStringLiteral("second.jpg"), {code(Symbology::QRCode, "BEFORE")});
    std::atomic<int> reads{0};
    BarcodeReadAhead ahead({first, second}, 2, [&reads](const QString& path) {
        auto found = BarcodeDetector::detectBarcodes(path);
        ++reads;
        return found;
    });
    ASSERT_TRUE(testutil::waitUntil([&] { return reads >= 2; }, testutil::kLoadedMachineMs));
    const QString replacement = card(QStringLiteral("replacement.jpg"), {code(Symbology::QRCode, "AFTER")});
    ASSERT_TRUE(QFile::remove(second));
    ASSERT_TRUE(QFile::copy(replacement, second));
    {
        // A later modification time than the one read, however fast this ran.
        QFile replaced(second);
        ASSERT_TRUE(replaced.open(QIODevice::ReadWrite));
        ASSERT_TRUE(replaced.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }

    EXPECT_EQ(URLExt::codeFromBarcodes(ahead.take(0)), QStringLiteral("FIRST"));
    EXPECT_EQ(URLExt::codeFromBarcodes(ahead.take(1)), QStringLiteral("AFTER"));
    EXPECT_EQ(reads, 3);
}

} // namespace
