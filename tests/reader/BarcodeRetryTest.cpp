// The second look at code-like patches: cards that a plain read of the whole
// photo misses (out of focus, faint, small) are read, marked as read on
// retry; photos of busy patterns without any code give no read at all.
#include "reader/BarcodeDetector.h"
#include "reader/BarcodeRetry.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using testphotos::Background;
using testphotos::CardCode;
using testphotos::PhotoRecipe;
using testphotos::Symbology;

namespace {

struct HardCard {
    const char* name;
    Symbology symbology;
    const char* text;
    int width, height;   // the photo
    double side;         // the code's side, px
    double turn;         // degrees
    double sigma;        // Gaussian blur, px
    double noise;
    int ink;             // grey level of the dark modules
    Background background;
    std::uint32_t seed;
    double sensorNoise = 0; // Gaussian, each colour its own
};

void PrintTo(const HardCard& c, std::ostream* os)
{
    *os << c.name;
}

PhotoRecipe recipeOf(const HardCard& c)
{
    PhotoRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.seed = c.seed;
    recipe.blurSigma = c.sigma;
    recipe.noise = c.noise;
    recipe.sensorNoise = c.sensorNoise;
    recipe.quality = 82;
    recipe.background = c.background;
    CardCode code;
    code.symbology = c.symbology;
    code.text = c.text;
    code.areaFraction = c.side * c.side / (double(c.width) * c.height);
    code.centerX = 0.4;
    code.centerY = 0.55;
    code.rotationDegrees = c.turn;
    code.inkLevel = c.ink;
    recipe.codes.push_back(code);
    return recipe;
}

class HardCards : public ::testing::TestWithParam<HardCard> {};

TEST_P(HardCards, ReadOnlyByTheSecondLook)
{
    const HardCard& c = GetParam();
    testutil::TempFolder dir;
    const QString path = dir.filePath(QStringLiteral("card.jpg"));
    QString error;
    ASSERT_TRUE(testphotos::writePhoto(path, recipeOf(c), &error)) << error.toStdString();

    // The card is one that the library's own read of the whole photo misses.
    const auto plain = BarcodeDetector::detectBarcodesAtScale(path, 1);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(plain->isEmpty()) << "the plain read should miss this card";

    // Where the look for code-like squares runs, it sees the blurred card.
    if (const auto look = BarcodeDetector::lookForCodes(path)) {
        EXPECT_TRUE(look->softSquare);
    }

    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).symbology, testphotos::symbologyName(c.symbology));
    EXPECT_EQ(found->at(0).payload, QString::fromLatin1(c.text));
    EXPECT_TRUE(found->at(0).readOnRetry);
}

// A 21-module QR code at 6 to 7 px a module blurred to a Gaussian of 4 px
// keeps no sharp edge; faint ink, busy backgrounds and small codes add to
// it. The larger photos pass the quick pass and the look for code-like
// squares first.
INSTANTIATE_TEST_SUITE_P(
    Cards, HardCards,
    ::testing::Values(
        HardCard{"BlurredLargePhoto", Symbology::QRCode, "P70001", 3000, 2000, 140, 20, 4.0, 3, 0, Background::Shapes, 23},
        HardCard{"BlurredOnCheckedCloth", Symbology::QRCode, "P70001", 3000, 2000, 140, -30, 4.0, 3, 0,
                 Background::CheckedCloth, 25},
        HardCard{"BlurredSmallPhoto", Symbology::QRCode, "P70001", 1000, 750, 140, 10, 4.0, 2, 0, Background::Shapes, 23},
        HardCard{"FaintAndSoft", Symbology::QRCode, "P70001", 3000, 2000, 160, 5, 2.5, 4, 170, Background::Weave, 23},
        HardCard{"FaintOnSmallPrint", Symbology::QRCode, "P70001", 3000, 2000, 140, 12, 3.5, 4, 110, Background::Text,
                 23},
        HardCard{"SmallAndSoft", Symbology::QRCode, "P70001", 1200, 900, 70, 35, 1.6, 2, 0, Background::Text, 23},
        HardCard{"SoftFaintAndGrainy", Symbology::QRCode, "P70001", 3000, 2000, 150, -25, 3.6, 0, 70, Background::Weave,
                 27, 4.0}),
    [](const ::testing::TestParamInfo<HardCard>& info) { return std::string(info.param.name); });

// Busy patterns without any code, sharp and blurred, small and large: no
// read at all, linear or matrix.
TEST(BarcodeRetry, BusyPhotosWithoutCodesGiveNoRead)
{
    testutil::TempFolder dir;
    struct Plain {
        const char* what;
        Background background;
        int width, height;
        double sigma, noise;
    };
    const Plain cases[] = {
        {"checked cloth", Background::CheckedCloth, 1600, 1100, 0, 3},
        {"checked cloth, soft", Background::CheckedCloth, 1600, 1100, 2.5, 4},
        {"small print", Background::Text, 1600, 1100, 0, 2},
        {"small print, soft", Background::Text, 1600, 1100, 1.5, 3},
        {"weave", Background::Weave, 1600, 1100, 0, 3},
        {"weave, small photo", Background::Weave, 1000, 750, 1.0, 0},
        {"shapes, blurred", Background::Shapes, 1600, 1100, 4.0, 6},
    };
    std::uint32_t seed = 60;
    for (const Plain& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoRecipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.seed = ++seed;
        recipe.background = c.background;
        recipe.blurSigma = c.sigma;
        recipe.noise = c.noise;
        const QString path = dir.filePath(QStringLiteral("plain-%1.jpg").arg(seed));
        ASSERT_TRUE(testphotos::writePhoto(path, recipe));
        const auto found = BarcodeDetector::detectBarcodes(path);
        ASSERT_TRUE(found.has_value());
        for (const DetectedBarcode& b : *found)
            ADD_FAILURE() << "read " << b.symbology.toStdString() << " " << b.payload.value_or(QString()).toStdString();
    }
}

// A card photographed small and soft is read by no reader, yet once
// sharpened its patch still shows the code's outline: a QR code's three
// corner marks with paper around them (modules of 3 px under a blur of
// 2.5 px), a Data Matrix symbol's solid L beside its blurred clock tracks
// (modules of 4 px under a blur of 3 px). The photo is a card whose code
// cannot be read, never a photo without a code.
TEST(BarcodeRetry, SmallSoftCardIsAnUnreadableCard)
{
    testutil::TempFolder dir;
    const struct {
        Symbology symbology;
        const char* name;
        double side; // px; the text makes 25 QR or 18 Data Matrix modules a side
        double sigma;
    } cards[] = {
        {Symbology::QRCode, "QRCode", 75, 2.5},
        {Symbology::DataMatrix, "DataMatrix", 72, 3.0},
    };
    for (const auto& card : cards)
        for (const double turn : {0.0, 12.0}) {
            SCOPED_TRACE(std::string(card.name) + (turn > 0 ? ", turned" : ""));
            PhotoRecipe recipe;
            recipe.width = 1600;
            recipe.height = 1200;
            recipe.seed = turn > 0 ? 12 : 11;
            recipe.blurSigma = card.sigma;
            recipe.quality = 90;
            CardCode code;
            code.symbology = card.symbology;
            code.text = "SOFT-CARD-0042";
            code.areaFraction = card.side * card.side / (1600.0 * 1200.0);
            code.centerX = 0.45;
            code.centerY = 0.5;
            code.rotationDegrees = turn;
            recipe.codes.push_back(code);
            const QString path = dir.filePath(QStringLiteral("soft.jpg"));
            ASSERT_TRUE(testphotos::writePhoto(path, recipe));
            const auto found = BarcodeDetector::detectBarcodes(path);
            ASSERT_TRUE(found.has_value());
            ASSERT_EQ(found->size(), 1);
            EXPECT_TRUE(found->at(0).unreadable);
            EXPECT_EQ(found->at(0).symbology, QString::fromLatin1(card.name));
            EXPECT_FALSE(found->at(0).payload.has_value());
        }
}

// A sharp card on checked cloth is read as its one code: the cloth adds no
// linear code beside it.
TEST(BarcodeRetry, CardOnCheckedClothIsOneCode)
{
    testutil::TempFolder dir;
    for (std::uint32_t seed : {3u, 8u, 21u}) {
        SCOPED_TRACE(seed);
        PhotoRecipe recipe;
        recipe.width = 3000;
        recipe.height = 2000;
        recipe.seed = seed;
        recipe.background = Background::CheckedCloth;
        recipe.noise = 3;
        CardCode code;
        code.text = "P80017";
        code.areaFraction = 300.0 * 300.0 / (3000.0 * 2000.0);
        code.centerX = 0.6;
        code.centerY = 0.4;
        code.rotationDegrees = 15;
        recipe.codes.push_back(code);
        const QString path = dir.filePath(QStringLiteral("cloth.jpg"));
        ASSERT_TRUE(testphotos::writePhoto(path, recipe));
        const auto found = BarcodeDetector::detectBarcodes(path);
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->size(), 1);
        EXPECT_EQ(found->at(0).payload, QStringLiteral("P80017"));
        EXPECT_FALSE(found->at(0).readOnRetry);
    }
}

// The soft-square gate on contrast maps made by hand: a window of 16 x 16
// blocks (the whole map when it is smaller) needs 60 % of its blocks above
// a contrast of 20, wherever it lies, the last rows and columns included.
TEST(BarcodeRetry, SoftSquareNeedsItsShareOfSoftBlocksInOneWindow)
{
    struct Case {
        const char* what;
        int columns, rows;
        int softBlocks;   // filled row by row from the map's last block backwards
        unsigned char range;
        bool codeLike;
    };
    const Case cases[] = {
        {"just enough, in the corner", 200, 150, 154, 30, true},
        {"one block short", 200, 150, 153, 30, false},
        {"contrast at the bound only", 200, 150, 256, 20, false},
        {"map smaller than the window", 10, 8, 48, 21, true},
        {"smaller map, one short", 10, 8, 47, 21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BarcodeRetry::ContrastMap map;
        map.columns = c.columns;
        map.rows = c.rows;
        map.range.assign(size_t(c.columns) * size_t(c.rows), 0);
        const int w = std::min(16, c.columns);
        for (int i = 0; i < c.softBlocks; ++i) {
            const int x = c.columns - 1 - i % w, y = c.rows - 1 - i / w;
            map.range[size_t(y) * size_t(c.columns) + size_t(x)] = c.range;
        }
        EXPECT_EQ(BarcodeRetry::hasCodeLikeSquare(map), c.codeLike);
    }
}

// Two blurred cards, each in its own code-like patch: the second look takes
// the read of the first attempt in its fixed order that reads a code, the
// same whether its attempts run in turn, last first or each on a thread of
// its own.
TEST(BarcodeRetry, ReadTakenDoesNotDependOnHowTheAttemptsRun)
{
    PhotoRecipe recipe;
    recipe.width = 1600;
    recipe.height = 1100;
    recipe.seed = 41;
    recipe.blurSigma = 3.0;
    recipe.sensorNoise = 2.0;
    for (const auto& [text, x, side] : {std::tuple{"P70011", 0.28, 150.0}, std::tuple{"P70012", 0.72, 190.0}}) {
        CardCode code;
        code.text = text;
        code.areaFraction = side * side / (1600.0 * 1100.0);
        code.centerX = x;
        code.centerY = 0.5;
        code.rotationDegrees = 12;
        recipe.codes.push_back(code);
    }
    const QImage grey = testphotos::renderPhoto(recipe).convertToFormat(QImage::Format_Grayscale8);
    BarcodeRetry::ContrastMap map;
    map.columns = grey.width() / BarcodeRetry::ContrastMap::kBlock;
    map.rows = grey.height() / BarcodeRetry::ContrastMap::kBlock;
    map.range.assign(size_t(map.columns) * size_t(map.rows), 0);
    BarcodeRetry::fillContrastRows(grey, 0, map.rows, map);
    const std::vector<QRect> patches = BarcodeRetry::codeLikePatches(map);
    ASSERT_GE(patches.size(), 2u) << "each card should be a code-like patch of its own";

    const QList<DetectedBarcode> inTurn = BarcodeRetry::readPatches(grey, patches, QStringLiteral("cards"));
    ASSERT_EQ(inTurn.size(), 1);
    EXPECT_TRUE(inTurn.at(0).readOnRetry);
    // The later patch alone reads the other card: a pick by the first read
    // in time would differ.
    const QList<DetectedBarcode> other = BarcodeRetry::readPatches(grey, {patches.begin() + 1, patches.end()},
                                                                   QStringLiteral("cards"));
    ASSERT_EQ(other.size(), 1);
    ASSERT_NE(other.at(0).payload, inTurn.at(0).payload);

    const BarcodeRetry::RunTasks lastFirst = [](std::vector<std::function<void()>> tasks) {
        std::reverse(tasks.begin(), tasks.end());
        for (const auto& task : tasks)
            task();
    };
    const BarcodeRetry::RunTasks threadEach = [](std::vector<std::function<void()>> tasks) {
        std::vector<std::thread> threads;
        for (auto& task : tasks)
            threads.emplace_back(task);
        for (auto& t : threads)
            t.join();
    };
    for (const auto& [how, run] : {std::pair{"last first", lastFirst}, std::pair{"a thread each", threadEach}}) {
        SCOPED_TRACE(how);
        const QList<DetectedBarcode> found = BarcodeRetry::readPatches(grey, patches, QStringLiteral("cards"), run);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.at(0).payload, inTurn.at(0).payload);
        EXPECT_TRUE(found.at(0).readOnRetry);
    }
}

} // namespace
