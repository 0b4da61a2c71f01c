// Barcode detection on generated card photos: several symbologies, turned,
// seen at an angle, blurred and noisy, read through the reduced-scale pass
// and the full-size fallback.
#include "reader/BarcodeDetector.h"
#include "reader/ZbarReader.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testphotos::CardCode;
using testphotos::PhotoRecipe;
using testphotos::Symbology;

namespace {

struct DecodeCase {
    const char* name;
    Symbology symbology;
    const char* text;
    double rotation;
    double perspective;
    double blur;
    double noise;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// A code of `side` px (its long side for a bar code) centred at (x, y) px in
// a frame of `frame` px, turned by `turn` degrees.
CardCode codeAt(Symbology s, const char* text, double side, double x, double y, double turn, QSizeF frame)
{
    CardCode c;
    c.symbology = s;
    c.text = text;
    const double aspect = s == Symbology::Code128 ? c.linearAspect : 1.0;
    c.areaFraction = side * side * aspect / (frame.width() * frame.height());
    c.centerX = x / frame.width();
    c.centerY = y / frame.height();
    c.rotationDegrees = turn;
    return c;
}

class CardDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CardDecoding, ReadsThePrintedPayload)
{
    const DecodeCase& c = GetParam();
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.width = 1000;
    recipe.height = 750;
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
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).symbology, testphotos::symbologyName(c.symbology));
    ASSERT_TRUE(found->at(0).payload.has_value());
    EXPECT_EQ(*found->at(0).payload, QString::fromLatin1(c.text));
}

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
    payloads.sort();
    EXPECT_EQ(payloads, (QStringList{QStringLiteral("LEFT1"), QStringLiteral("RIGHT2")}));

    PhotoRecipe plain;
    const QString none = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(none, plain));
    const auto empty = BarcodeDetector::detectBarcodes(none);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(BarcodeDetector, BinaryPayloadsAreReportedWithoutText)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    CardCode code;
    code.text = QByteArray("\x00\x01\x02\x9f\xff\x10", 6);
    code.areaFraction = 0.1;
    recipe.codes.push_back(code);
    const QString path = dir.filePath(QStringLiteral("binary.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));
    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).symbology, QStringLiteral("QRCode"));
    EXPECT_FALSE(found->at(0).payload.has_value());
}

TEST(BarcodeDetector, FailsForFilesThatAreNoImages)
{
    testutil::TempFolder dir;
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
    small.areaFraction = 0.0009;
    recipe.codes.push_back(small);
    const QString path = dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));

    const auto reduced = BarcodeDetector::detectBarcodesAtScale(path, 4);
    ASSERT_TRUE(reduced.has_value());
    EXPECT_TRUE(reduced->isEmpty()) << "the code should be too small at a quarter of the size";
    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).payload, QString::fromLatin1(small.text));
}

} // namespace

namespace {

// A card photo of a 70-megapixel camera decodes to more than Qt's default
// image size limit; its full-size pass must still read it.
TEST(BarcodeDetector, FullSizePassReadsPhotosOfVeryLargeCameras)
{
    testutil::TempFolder dir;
    QImage picture(10000, 7000, QImage::Format_RGB32);
    picture.fill(Qt::lightGray);
    const QImage card = testphotos::renderPhoto(testphotos::cardPhoto("LARGE-CAMERA-01", 1200, 900));
    QPainter(&picture).drawImage(QPoint(4000, 3000), card);
    const QString path = dir.filePath(QStringLiteral("large.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, picture, PhotoRecipe{}));

    for (const auto& found : {BarcodeDetector::detectBarcodesAtScale(path, 1), BarcodeDetector::detectBarcodes(path)}) {
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->size(), 1);
        EXPECT_EQ(found->at(0).payload, QStringLiteral("LARGE-CAMERA-01"));
    }
}

} // namespace

namespace {

// Small codes that only the full-size read sees, placed where the split
// full-size read could lose them: on the seam between two tiles, near a
// corner, a Data Matrix symbol across the picture's middle row away from the
// centre, an Aztec symbol at the centre, a PDF417 symbol on the seam and one
// bar code. The detector reports every one, as the library's own reading of
// the whole picture does.
TEST(BarcodeDetector, SplitFullSizeReadFindsWhatTheWholePictureReadFinds)
{
    testutil::TempFolder dir;
    PhotoRecipe recipe;
    recipe.width = 6000;
    recipe.height = 4000;
    recipe.seed = 23;
    recipe.noise = 3;
    const auto code = [](Symbology s, const char* text, double side, double x, double y, double turn) {
        return codeAt(s, text, side, x, y, turn, QSizeF(6000, 4000));
    };
    recipe.codes = {
        code(Symbology::QRCode, "SEAM-QR-1", 180, 3000, 1100, 30),
        code(Symbology::QRCode, "CORNER-QR-2", 170, 5860, 3860, -10),
        code(Symbology::DataMatrix, "DM-MIDDLE-3", 190, 1200, 2000, 8),
        code(Symbology::Aztec, "AZ-CENTRE-4", 260, 3000, 2000, 0),
        code(Symbology::PDF417, "PDF-SEAM-5", 420, 2900, 3300, 0),
        code(Symbology::Code128, "BAR-6", 380, 900, 600, 2),
    };
    const QString path = dir.filePath(QStringLiteral("seams.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));

    const auto payloads = [](const std::optional<QList<DetectedBarcode>>& found) {
        QStringList list;
        for (const DetectedBarcode& b : *found)
            list << b.payload.value_or(QString());
        list.sort();
        return list;
    };
    const auto whole = BarcodeDetector::detectBarcodesAtScale(path, 1);
    ASSERT_TRUE(whole.has_value());
    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(payloads(found), payloads(whole));
    EXPECT_EQ(payloads(found),
              (QStringList{QStringLiteral("AZ-CENTRE-4"), QStringLiteral("BAR-6"), QStringLiteral("CORNER-QR-2"),
                           QStringLiteral("DM-MIDDLE-3"), QStringLiteral("PDF-SEAM-5"), QStringLiteral("SEAM-QR-1")}));

    // The split read puts its results together in a fixed order, whatever
    // the timing of its threads: several readers at once agree.
    std::vector<std::optional<QList<DetectedBarcode>>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &path] { r = BarcodeDetector::detectBarcodes(path); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->size(), found->size());
        for (qsizetype i = 0; i < r->size(); ++i)
            EXPECT_EQ(r->at(i).payload, found->at(i).payload);
    }
}

// A photo the quick pass finds nothing in is read at full size only when the
// look finds something code-like in it: every small code the quick pass
// misses is still seen as code-like and read, and a photo of smooth shapes,
// noise and blur is spared the full-size read and reports no code.
TEST(BarcodeDetector, OnlyPhotosWithSomethingCodeLikeAreReadAtFullSize)
{
    testutil::TempFolder dir;
    struct Case {
        const char* what;
        std::optional<Symbology> symbology; // none: no code
        const char* text;
        double side; // px
        double turn; // degrees
        double blur, noise;
        int ink;
    };
    const Case cases[] = {
        {"small QR code", Symbology::QRCode, "https://cards.example/s/P70021", 150, 12, 0, 0, 0},
        {"small QR code, low ink", Symbology::QRCode, "P70023", 200, -20, 0, 3, 120},
        {"small Data Matrix", Symbology::DataMatrix, "DM50011", 260, 8, 0, 0, 0},
        {"bar code", Symbology::Code128, "SUBJ-1017", 260, 2, 1.0, 4, 0},
        {"plain, noisy", std::nullopt, "", 0, 0, 0, 8, 0},
        {"plain, blurred and noisy", std::nullopt, "", 0, 0, 3.5, 5, 0},
    };
    int seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoRecipe recipe;
        recipe.width = 3200;
        recipe.height = 2400;
        recipe.seed = std::uint32_t(++seed);
        recipe.blurRadius = c.blur;
        recipe.noise = c.noise;
        if (c.symbology) {
            CardCode code;
            code.symbology = *c.symbology;
            code.text = c.text;
            const double aspect = *c.symbology == Symbology::Code128 ? code.linearAspect : 1.0;
            code.areaFraction = c.side * c.side * aspect / (3200.0 * 2400.0);
            // The library looks for these two only about the picture's middle.
            const bool middle = *c.symbology == Symbology::DataMatrix || *c.symbology == Symbology::Aztec;
            code.centerX = middle ? 0.5 : 0.3;
            code.centerY = middle ? 0.5 : 0.6;
            code.rotationDegrees = c.turn;
            code.inkLevel = c.ink;
            recipe.codes.push_back(code);
        }
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        ASSERT_TRUE(testphotos::writePhoto(path, recipe));

        const auto look = BarcodeDetector::lookForCodes(path);
        ASSERT_TRUE(look.has_value());
        EXPECT_EQ(look->codeLike, c.symbology.has_value()) << look->densest;
        // Nor does a plain photo, blurred or noisy, hold a soft code-like square.
        if (!c.symbology) {
            EXPECT_FALSE(look->softSquare);
        }
        const auto found = BarcodeDetector::detectBarcodes(path);
        ASSERT_TRUE(found.has_value());
        if (c.symbology) {
            ASSERT_EQ(found->size(), 1);
            EXPECT_EQ(found->at(0).payload, QString::fromLatin1(c.text));
        } else {
            EXPECT_TRUE(found->isEmpty());
        }
    }
    EXPECT_FALSE(BarcodeDetector::lookForCodes(dir.filePath(QStringLiteral("missing.jpg"))).has_value());
}

// Other formats than JPEG are decoded by Qt; a file that only begins like a
// JPEG, a cut-off JPEG, a FIFO or symbolic link where a photo was expected and
// a name that is not valid UTF-8 are handled without a hang or a crash.
TEST(BarcodeDetector, ReadsOtherFormatsAndSurvivesBrokenFiles)
{
    testutil::TempFolder dir;
    const QImage card = testphotos::renderPhoto(testphotos::cardPhoto("PNG-CARD-7", 900, 700));
    const QString png = dir.filePath(QStringLiteral("card.png"));
    ASSERT_TRUE(card.save(png, "PNG"));
    auto found = BarcodeDetector::detectBarcodes(png);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).payload, QStringLiteral("PNG-CARD-7"));

    const QString jpeg = dir.filePath(QStringLiteral("card.jpg"));
    PhotoRecipe recipe = testphotos::cardPhoto("JPEG-CARD-8", 2400, 1600);
    recipe.codes.front().centerY = 0.25;
    ASSERT_TRUE(testphotos::writePhoto(jpeg, recipe));
    const QByteArray bytes = testutil::readFile(jpeg);

    // Cut off after the top half of the picture: the code is still read.
    const QString cut = dir.filePath(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(testutil::writeFile(cut, bytes.left(bytes.size() * 3 / 4)));
    found = BarcodeDetector::detectBarcodes(cut);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).payload, QStringLiteral("JPEG-CARD-8"));

    const QString fake = dir.filePath(QStringLiteral("fake.jpg"));
    ASSERT_TRUE(testutil::writeFile(fake, QByteArray("\xFF\xD8\xFF\xE0 not really a photo", 24)));
    EXPECT_FALSE(BarcodeDetector::detectBarcodes(fake).has_value());
    const QString headerOnly = dir.filePath(QStringLiteral("header.jpg"));
    ASSERT_TRUE(testutil::writeFile(headerOnly, bytes.left(600)));
    EXPECT_NO_FATAL_FAILURE((void)BarcodeDetector::detectBarcodes(headerOnly));

    const QString fifo = dir.filePath(QStringLiteral("fifo.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(BarcodeDetector::detectBarcodes(fifo).has_value());

    const QString link = dir.filePath(QStringLiteral("link.jpg"));
    ASSERT_EQ(::symlink(QFile::encodeName(jpeg).constData(), QFile::encodeName(link).constData()), 0);
    found = BarcodeDetector::detectBarcodes(link);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);

    // A name that is not valid UTF-8.
    const QString odd = dir.filePath(QFile::decodeName(QByteArray("card-\xff\xfe.jpg")));
    ASSERT_TRUE(QFile::copy(jpeg, odd));
    found = BarcodeDetector::detectBarcodes(odd);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->at(0).payload, QStringLiteral("JPEG-CARD-8"));
}

// HEIC photos are read through libheif; camera raw files through the largest
// JPEG preview they hold (their tiny first image carries no code).
TEST(BarcodeDetector, ReadsHeicPhotosAndThePreviewsOfRawFiles)
{
    testutil::TempFolder dir;
    const QImage card = testphotos::renderPhoto(testphotos::cardPhoto("HEIC-CARD-1", 1600, 1200));
    const QImage rawCard = testphotos::renderPhoto(testphotos::cardPhoto("RAW-CARD-2", 1600, 1200));
    const QString heic = dir.filePath(QStringLiteral("IMG_0001.HEIC"));
    QString error;
    ASSERT_TRUE(testphotos::writeHeic(heic, card, &error)) << error.toStdString();
    const QString nef = dir.filePath(QStringLiteral("DSC_0002.NEF"));
    ASSERT_TRUE(testphotos::writeRawWithPreview(nef, rawCard, Qt::white, &error)) << error.toStdString();
    // An Olympus header: a raw file told by its content, not its name.
    QByteArray orf = testutil::readFile(nef);
    orf[2] = 'R';
    orf[3] = 'O';
    const QString olympus = dir.filePath(QStringLiteral("P0003"));
    ASSERT_TRUE(testutil::writeFile(olympus, orf));

    const struct {
        QString path;
        const char* payload;
    } cases[] = {{heic, "HEIC-CARD-1"}, {nef, "RAW-CARD-2"}, {olympus, "RAW-CARD-2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto found = BarcodeDetector::detectBarcodes(c.path);
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->size(), 1);
        EXPECT_EQ(found->at(0).payload, QString::fromLatin1(c.payload));
    }

    // A HEIC grid that declares a picture beyond the decoder's limit is not
    // decoded: it counts as a photo that cannot be read.
    const QString bomb = dir.filePath(QStringLiteral("bomb.heic"));
    ASSERT_TRUE(testphotos::writeHeicGrid(bomb, 256, 96, 96, Qt::white, true, &error)) << error.toStdString();
    EXPECT_FALSE(BarcodeDetector::detectBarcodes(bomb).has_value());
}

} // namespace

namespace {

QStringList payloadsOf(const std::optional<QList<DetectedBarcode>>& found)
{
    QStringList list;
    for (const DetectedBarcode& b : *found)
        list << b.symbology + QLatin1Char(':') + b.payload.value_or(QStringLiteral("<binary>"));
    list.sort();
    return list;
}

// A photo that is not a card never becomes one: busy pictures of every kind
// (random blocks, checkerboards, halftone print, cloth, weave, pages of
// print) read as no code. Random 3 px blocks once read as a Codabar code,
// which would have made the subject's photo a card and filed the next
// subject's photos under it.
TEST(BarcodeDetector, BusyPicturesWithoutCodesReadAsNoCode)
{
    testutil::TempFolder dir;
    struct Busy {
        QString name;
        QImage picture;
    };
    std::vector<Busy> set;
    set.push_back({QStringLiteral("blocks-3px-codabar"), testphotos::randomBlocks(1500, 1000, 3, 2)});
    for (testphotos::Busy kind : testphotos::kBusyKinds)
        for (std::uint32_t seed : {1u, 2u, 3u})
            set.push_back({QStringLiteral("%1-%2").arg(QString::fromLatin1(testphotos::busyName(kind))).arg(seed),
                           testphotos::busyPicture(kind, 1200, 900, seed)});
    for (const Busy& busy : set) {
        SCOPED_TRACE(busy.name.toStdString());
        const QString path = dir.filePath(busy.name + QStringLiteral(".jpg"));
        ASSERT_TRUE(testphotos::writePhoto(path, busy.picture, PhotoRecipe{}));
        const auto found = BarcodeDetector::detectBarcodes(path);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(payloadsOf(found), QStringList{});
    }
}

// A busy backdrop (random blocks, a weave) fills the frame with sharp edges
// as densely as a code does, yet in one patch far larger than any code: it
// is not taken for anything code-like and costs no full-size read. A small
// card on the same backdrop, parted from it by the card's paper, still is
// code-like and is read: too small for the reduced picture, it is read at
// full size.
TEST(BarcodeDetector, BusyBackdropsAreNotCodeLikeButCardsOnThemAre)
{
    testutil::TempFolder dir;
    constexpr int kWidth = 3200, kHeight = 2400;
    const QSizeF frame(kWidth, kHeight);
    const CardCode card = codeAt(Symbology::QRCode, "BUSY-7731", 96, 1900, 1100, 9, frame);
    // The backdrops: random 3 px blocks, and the generated photo's weave.
    const auto blocks = [] { return testphotos::randomBlocks(kWidth, kHeight, 3, 5); };
    const auto weave = [](std::optional<CardCode> code) {
        PhotoRecipe recipe;
        recipe.width = kWidth;
        recipe.height = kHeight;
        recipe.seed = 12;
        recipe.background = testphotos::Background::Weave;
        if (code)
            recipe.codes.push_back(*code);
        return testphotos::renderPhoto(recipe);
    };
    // The card on the blocks: a white card of 180 px, the code and its quiet
    // zone cut out of a photo of it laid on the card where it lay.
    const auto cardOnBlocks = [&] {
        PhotoRecipe recipe;
        recipe.width = kWidth;
        recipe.height = kHeight;
        recipe.codes.push_back(card);
        const QImage photo = testphotos::renderPhoto(recipe);
        const QRect codeArea(1900 - 64, 1100 - 64, 128, 128);
        QImage picture = blocks();
        QPainter painter(&picture);
        painter.fillRect(QRect(1900 - 90, 1100 - 90, 180, 180), Qt::white);
        painter.drawImage(codeArea.topLeft(), photo.copy(codeArea));
        return picture;
    };
    const struct {
        const char* what;
        QImage picture;
        bool card;
    } cases[] = {
        {"random blocks", blocks(), false},
        {"weave", weave(std::nullopt), false},
        {"a card on random blocks", cardOnBlocks(), true},
        {"a card on a weave", weave(card), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("busy.jpg"));
        ASSERT_TRUE(testphotos::writePhoto(path, c.picture, PhotoRecipe{}));
        const auto look = BarcodeDetector::lookForCodes(path);
        ASSERT_TRUE(look.has_value());
        // Dense with sharp edges either way.
        EXPECT_GE(look->densest, 0.25);
        EXPECT_EQ(look->codeLike, c.card);
        if (c.card) {
            const auto reduced = BarcodeDetector::detectBarcodesAtScale(path, 4);
            ASSERT_TRUE(reduced.has_value());
            EXPECT_TRUE(reduced->isEmpty()) << "the card should be too small for the reduced picture";
        }
        const auto found = BarcodeDetector::detectBarcodes(path);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(payloadsOf(found), c.card ? QStringList{QStringLiteral("QRCode:BUSY-7731")} : QStringList{});
    }
}

// Two different codes in one photo are both reported (a card is then one
// with an unusable code), also where the quick pass on the reduced picture
// sees only the first: a small second code in the background, and a second
// bar code, which the one-symbol read of bar codes used to leave unread.
TEST(BarcodeDetector, EveryDifferentCodeOfAPhotoIsReported)
{
    testutil::TempFolder dir;
    const auto code = [](Symbology s, const char* text, double side, double x, double y) {
        return codeAt(s, text, side, x, y, 0, QSizeF(4800, 3200));
    };
    const struct {
        const char* name;
        std::vector<CardCode> codes;
        QStringList expected;
    } cases[] = {
        {"a card and a small code behind it",
         {code(Symbology::QRCode, "CARD-A1", 900, 1400, 1500), code(Symbology::QRCode, "OTHER-B2", 100, 3900, 700)},
         {QStringLiteral("QRCode:CARD-A1"), QStringLiteral("QRCode:OTHER-B2")}},
        {"two bar codes",
         {code(Symbology::Code128, "BAR-ONE-1", 1400, 1300, 900), code(Symbology::Code128, "BAR-TWO-2", 1400, 3300, 2400)},
         {QStringLiteral("Code128:BAR-ONE-1"), QStringLiteral("Code128:BAR-TWO-2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoRecipe recipe;
        recipe.width = 4800;
        recipe.height = 3200;
        recipe.seed = 31;
        recipe.codes = c.codes;
        const QString path = dir.filePath(QStringLiteral("two.jpg"));
        ASSERT_TRUE(testphotos::writePhoto(path, recipe));
        const auto found = BarcodeDetector::detectBarcodes(path);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(payloadsOf(found), c.expected);
    }
}

// A card's text is exactly the text encoded: UTF-8 Chinese in a QR code
// without a declared character set is read as UTF-8 by both readers, where
// zbar guessed Shift_JIS and made up a code nobody printed ("\u8C41\uFF63\u87B3...").
TEST(BarcodeDetector, CardTextIsExactlyTheEncodedText)
{
    testutil::TempFolder dir;
    const QString text = QStringLiteral("\u6B63\u5B97\u94C1\u677F\u70E7-042");
    PhotoRecipe recipe = testphotos::cardPhoto(text.toUtf8(), 1000, 750);
    recipe.codes.front().areaFraction = 0.12;
    const QString path = dir.filePath(QStringLiteral("utf8.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(path, recipe));
    const auto found = BarcodeDetector::detectBarcodes(path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(payloadsOf(found), QStringList{QStringLiteral("QRCode:") + text});

    const QImage grey = testphotos::renderPhoto(recipe).convertToFormat(QImage::Format_Grayscale8);
    const QList<DetectedBarcode> zbar = ZbarReader::readQrCodes(grey);
    ASSERT_EQ(zbar.size(), 1);
    EXPECT_EQ(zbar.front().payload, text);
}

// A grey picture in memory reads as its photo file does: the quick pass on
// the picture averaged down, the second code the quick pass misses, a card
// too small for the quick pass on a busy backdrop, nothing on a plain photo;
// rows may be padded. A view that does not describe a picture is refused
// before a pixel is read.
TEST(BarcodeDetector, AGreyPictureInMemoryReadsAsItsPhotoFileDoes)
{
    testutil::TempFolder dir;
    const QSizeF frame(4800, 3200);
    const auto photoOf = [&](std::vector<CardCode> codes, testphotos::Background background) {
        PhotoRecipe recipe;
        recipe.width = int(frame.width());
        recipe.height = int(frame.height());
        recipe.seed = 31;
        recipe.background = background;
        recipe.codes = std::move(codes);
        return testphotos::renderPhoto(recipe);
    };
    const struct {
        const char* what;
        QImage picture;
        QStringList expected;
    } cases[] = {
        {"a card", photoOf({codeAt(Symbology::QRCode, "VIEW-CARD-1", 900, 2400, 1600, 0, frame)}, {}),
         {QStringLiteral("QRCode:VIEW-CARD-1")}},
        {"a card and a small code behind it",
         photoOf({codeAt(Symbology::QRCode, "CARD-A1", 900, 1400, 1500, 0, frame),
                  codeAt(Symbology::QRCode, "OTHER-B2", 100, 3900, 700, 0, frame)},
                 {}),
         {QStringLiteral("QRCode:CARD-A1"), QStringLiteral("QRCode:OTHER-B2")}},
        {"a small card on a weave",
         photoOf({codeAt(Symbology::QRCode, "BUSY-7731", 96, 1900, 1100, 9, frame)}, testphotos::Background::Weave),
         {QStringLiteral("QRCode:BUSY-7731")}},
        {"a weave", photoOf({}, testphotos::Background::Weave), {}},
        {"a plain photo", photoOf({}, {}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage grey = c.picture.convertToFormat(QImage::Format_Grayscale8);
        // Rows padded past the picture's width, the padding black.
        const int stride = grey.width() + 13;
        QByteArray padded(qsizetype(stride) * grey.height(), '\0');
        for (int y = 0; y < grey.height(); ++y)
            std::memcpy(padded.data() + qsizetype(y) * stride, grey.constScanLine(y), size_t(grey.width()));
        const BarcodeDetector::GreyView view{reinterpret_cast<const uchar*>(padded.constData()), grey.width(),
                                             grey.height(), stride};
        const auto found = BarcodeDetector::detectBarcodesInPicture(view, {QStringLiteral("view")});
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(payloadsOf(found), c.expected);
        // The same picture written as a photo file reads the same.
        const QString path = dir.filePath(QStringLiteral("view.jpg"));
        ASSERT_TRUE(testphotos::writePhoto(path, c.picture, PhotoRecipe{}));
        EXPECT_EQ(payloadsOf(BarcodeDetector::detectBarcodes(path)), c.expected);
    }

    const uchar pixels[16] = {};
    const struct {
        const char* what;
        BarcodeDetector::GreyView view;
    } refused[] = {
        {"no pixels", {nullptr, 4, 4, 4}},
        {"no width", {pixels, 0, 4, 4}},
        {"no height", {pixels, 4, 0, 4}},
        {"a stride shorter than a row", {pixels, 4, 4, 3}},
        {"more pixels than any camera makes", {pixels, 1 << 20, 1 << 20, 1 << 20}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(BarcodeDetector::detectBarcodesInPicture(r.view, {}).has_value());
    }
}

} // namespace
