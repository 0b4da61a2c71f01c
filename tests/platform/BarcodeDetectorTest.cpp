// Barcode detection on generated card photos: several symbologies, turned,
// seen at an angle, blurred and noisy, read through the reduced-scale pass
// and the full-size fallback.
#include "platform/BarcodeDetector.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

using testphotos::CardCode;
using testphotos::PhotoRecipe;
using testphotos::Symbology;

namespace {

// One row of the table below: what is printed on the card and how the photo of it is spoiled. The
// name becomes part of the test's name.
struct DecodeCase {
    const char* name;
    Symbology symbology;
    const char* text;
    double rotation;
    double perspective;
    double blur;
    double noise;
};

// GoogleTest finds this by overload and uses it in its messages; without it a failing case would
// be shown as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CardDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CardDecoding, ReadsThePrintedPayload)
{
    const DecodeCase& c = GetParam();
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.width = 1000;
    recipe.height = 750;
    // A fixed seed and size keep the generated photo the same from run to run, so a case does not
    // pass or fail by chance.
    recipe.seed = 11;
    CardCode code;
    code.symbology = c.symbology;
    code.text = c.text;
    code.areaFraction = 0.10;
    code.rotationDegrees = c.rotation;
    code.perspective = c.perspective;
    code.centerX = 0.45;
    code.centerY = 0.55;
    recipe.codes.push_back(code);
    recipe.blurRadius = c.blur;
    recipe.noise = c.noise;
    const QString path = dir.filePath(QStringLiteral("card.jpg"));
    QString error;
    ASSERT_TRUE(testphotos::writePhoto(path, recipe, &error)) << error.toStdString();

    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    // Exactly one result: noise or blur must not produce a second reading of the same code.
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).symbology, testphotos::symbologyName(c.symbology));
    ASSERT_TRUE(found->at(0).payload.has_value());
    EXPECT_EQ(*found->at(0).payload, QString::fromLatin1(c.text));
}

// The four numbers are rotation in degrees, perspective, blur and noise, so "QrUrlTurnedBlurred"
// is turned by 27, not slanted, blurred by 1.5 and given noise of 4. The EAN-13 text includes its
// check digit: 20 from the odd places and 3 times 23 from the even ones make 89, and 1 brings that
// to 90. Names are letters and digits only, as GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Symbologies, CardDecoding,
    ::testing::Values(DecodeCase{"QrHeadOn", Symbology::QRCode, "A1234", 0, 0, 0, 0},
                      DecodeCase{"QrUrlTurnedBlurred", Symbology::QRCode, "https://h.example/s/A1234", 27, 0, 1.5, 4},
                      DecodeCase{"QrUpsideDownPerspective", Symbology::QRCode, "B-77", 180, 0.25, 0, 0},
                      DecodeCase{"DataMatrixTurned", Symbology::DataMatrix, "SUBJ0042", 12, 0, 1, 0},
                      DecodeCase{"AztecNoisy", Symbology::Aztec, "AZ-19", 0, 0, 0, 6},
                      DecodeCase{"Code128Sideways", Symbology::Code128, "C128-551", 90, 0, 0, 0},
                      DecodeCase{"Code128Tilted", Symbology::Code128, "TILT7", 4, 0.1, 1, 3},
                      DecodeCase{"Ean13", Symbology::EAN13, "4006381333931", 0, 0, 1, 0},
                      DecodeCase{"Code39", Symbology::Code39, "CODE39", 0, 0, 0, 0},
                      DecodeCase{"Pdf417", Symbology::PDF417, "PDF-0815", 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(BarcodeDetector, ReportsEveryCodeOfAPhotoAndNothingForAPlainPhoto)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.width = 1200;
    recipe.height = 800;
    CardCode left;
    left.text = "LEFT1";
    left.centerX = 0.25;
    left.areaFraction = 0.06;
    // Copied from the left code, so size and every other setting agree; text, position and
    // symbology are then changed.
    CardCode right = left;
    right.text = "RIGHT2";
    right.centerX = 0.75;
    right.symbology = Symbology::DataMatrix;
    recipe.codes = {left, right};
    const QString two = dir.filePath(QStringLiteral("two.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(two, recipe));
    const auto found = BarcodeDetector::detectBarcodes(two);
    ASSERT_TRUE(found.has_value());
    QStringList payloads;
    for (const auto& b : *found)
        payloads << b.payload.value_or(QString());
    // Sorted because the order in which the codes are found is not part of what is tested.
    payloads.sort();
    EXPECT_EQ(payloads, (QStringList{QStringLiteral("LEFT1"), QStringLiteral("RIGHT2")}));

    PhotoRecipe plain;
    const QString none = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(none, plain));
    const auto empty = BarcodeDetector::detectBarcodes(none);
    // A readable photo without a code gives an empty list, which callers can tell from the missing
    // value returned for a file that cannot be read.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(BarcodeDetector, BinaryPayloadsAreReportedWithoutText)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    CardCode code;
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    code.text = QByteArray("\x00\x01\x02\x9f\xff\x10", 6);
    code.areaFraction = 0.1;
    recipe.codes.push_back(code);
    const QString path = dir.filePath(QStringLiteral("binary.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));
    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).symbology, QStringLiteral("QRCode"));
    // The code itself is still reported with its symbology, and the payload is left without a
    // value instead of holding garbled text.
    EXPECT_FALSE(found->at(0).payload.has_value());
}

TEST(BarcodeDetector, FailsForFilesThatAreNoImages)
{
    testutil::TempFolder dir;
    // The name ends in .jpg, so the content and not the extension has to decide. A path that does
    // not exist and a folder have to fail in the same way.
    const QString text = dir.filePath(QStringLiteral("notes.jpg"));
    ASSERT_TRUE(testutil::writeFile(text, "this is not a photo"));
    EXPECT_FALSE(BarcodeDetector::detectBarcodes(text).has_value());
    EXPECT_FALSE(BarcodeDetector::detectBarcodes(dir.filePath(QStringLiteral("missing.jpg"))).has_value());
    EXPECT_FALSE(BarcodeDetector::detectBarcodes(dir.path()).has_value());
}

// A large photo is read at reduced scale; a code too small to survive the
// reduction is still found by the full-size fallback.
TEST(BarcodeDetector, FallsBackToFullSizeWhenTheReducedPassFindsNothing)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.width = 4800;
    recipe.height = 3200;
    CardCode small;
    small.text = "https://example.org/x/TINY-CODE-0001-WITH-MANY-MODULES";
    // Of 4800 by 3200 pixels, 0.0009 is about 13,800, a square of some 118 pixels a side. At a
    // quarter of the size about 29 are left, too few for the modules of so long a text.
    small.areaFraction = 0.0009;
    recipe.codes.push_back(small);
    const QString path = dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));

    // Checks the premise first: if the code could be read at this scale, the test would say
    // nothing about the fallback.
    const auto reduced = BarcodeDetector::detectBarcodesAtScale(path, 4);
    ASSERT_TRUE(reduced.has_value());
    EXPECT_TRUE(reduced->isEmpty()) << "the code should be too small at a quarter of the size";
    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).payload, QString::fromLatin1(small.text));

    // The counter-check on the same photo: with the fallback off nothing is found, so the hit
    // above came from the full-size pass.
    BarcodeDetector::ScalePlan reducedOnly;
    reducedOnly.fullSizeFallback = false;
    const auto without = BarcodeDetector::detectBarcodes(path, reducedOnly);
    ASSERT_TRUE(without.has_value());
    EXPECT_TRUE(without->isEmpty());
}

} // namespace
