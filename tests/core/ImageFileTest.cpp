// The photo record: name and URL fixed at creation, a bounded upright
// thumbnail, and the settable section code.
#include "core/ImageFile.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <QFile>

using testphotos::PhotoRecipe;

namespace {

// Top half black, bottom half white in the stored pixels.
QImage topDark(int w, int h)
{
    // Format_RGB32 has no alpha channel, so what reaches the photo writer is plain black and
    // white.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    // Integer division sets the boundary: a height of 90 blackens rows 0 to 44, and with an odd
    // height the white half gets the extra row.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

TEST(ImageFile, ThumbnailIsBoundedUprightAndPrefersTheEmbeddedOne)
{
    // With both dark flags false the dark half is expected at the top. The two flags exclude each
    // other, because the checks below look at darkOnLeft first.
    struct Case {
        const char* what;
        QSize stored;
        int orientation;       // 0 = no tag
        bool embedded;
        std::optional<QColor> embeddedFill;
        QSize expected;
        bool darkOnLeft;       // after orientation 6/8 the dark half is at a side
        bool darkOnRight;
    };
    // The longer side is capped at 160 and the other follows: 1600 * 160 / 2400 is 106.67, hence
    // 107. Tag 6 turns the stored rows clockwise, so the black top ends up on the right. Tag 8
    // turns them the other way and it ends up on the left.
    const std::vector<Case> cases = {
        {"large landscape, no tag", QSize(2400, 1600), 0, false, std::nullopt, QSize(160, 107), false, false},
        {"portrait by tag 6", QSize(1200, 800), 6, false, std::nullopt, QSize(107, 160), false, true},
        {"portrait by tag 8, embedded thumbnail", QSize(1200, 800), 8, true, std::nullopt, QSize(107, 160), true, false},
        {"small photo is not enlarged", QSize(120, 90), 1, false, std::nullopt, QSize(120, 90), false, false},
    };
    testutil::TempFolder dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoRecipe recipe;
        if (c.orientation)
            recipe.orientation = c.orientation;
        recipe.embedThumbnail = c.embedded;
        const QString path = dir.filePath(QStringLiteral("P%1.JPG").arg(n++));
        ASSERT_TRUE(testphotos::writePhoto(path, topDark(c.stored.width(), c.stored.height()), recipe));
        const ImageFile file(path);
        ASSERT_TRUE(file.thumbnail().has_value());
        const QImage& t = *file.thumbnail();
        // One pixel of slack lets 106.67 come out as 106 or 107.
        EXPECT_LE(std::abs(t.width() - c.expected.width()), 1) << t.width();
        EXPECT_LE(std::abs(t.height() - c.expected.height()), 1) << t.height();
        // Samples sit a tenth in from the edges, at x = 10 and x = 96 for a width of 107, well
        // away from the blurred black and white boundary. The limits 60 and 200 leave room for
        // JPEG loss.
        const int left = qGray(t.pixel(t.width() / 10, t.height() / 2));
        const int right = qGray(t.pixel(t.width() * 9 / 10, t.height() / 2));
        const int top = qGray(t.pixel(t.width() / 2, t.height() / 10));
        if (c.darkOnLeft) {
            EXPECT_LT(left, 60);
            EXPECT_GT(right, 200);
        } else if (c.darkOnRight) {
            EXPECT_LT(right, 60);
            EXPECT_GT(left, 200);
        } else {
            // Only the top counts here, since the left and right samples lie at half height, right
            // on the boundary of an unturned picture.
            EXPECT_LT(top, 60);
        }
    }

    // The embedded thumbnail is used as it is (here: a plain red one).
    PhotoRecipe red;
    red.thumbnailFill = QColor(220, 0, 0);
    const QString path = dir.filePath(QStringLiteral("red.JPG"));
    ASSERT_TRUE(testphotos::writePhoto(path, topDark(1200, 800), red));
    const ImageFile file(path);
    ASSERT_TRUE(file.thumbnail().has_value());
    // The main picture is black in this corner, so a strong red can only come from the embedded
    // thumbnail.
    EXPECT_GT(qRed(file.thumbnail()->pixel(5, 5)), 180);
}

TEST(ImageFile, NameAndUrlAreFixedAndNonImagesHaveNoThumbnail)
{
    testutil::TempFolder dir;
    // The name looks like a photo but the content is text, so the missing thumbnail must follow
    // from the content.
    const QString text = dir.filePath(QStringLiteral("DSC_0001.JPG"));
    ASSERT_TRUE(testutil::writeFile(text, "this is no photo"));
    const ImageFile notImage(text);
    EXPECT_EQ(notImage.fileName(), QStringLiteral("DSC_0001.JPG"));
    EXPECT_EQ(notImage.fileurl(), text);
    EXPECT_FALSE(notImage.thumbnail().has_value());
    EXPECT_FALSE(notImage.basecode().has_value());

    const ImageFile missing(dir.filePath(QStringLiteral("gone.JPG")));
    EXPECT_EQ(missing.fileName(), QStringLiteral("gone.JPG"));
    EXPECT_FALSE(missing.thumbnail().has_value());

    const QString photo = dir.filePath(QStringLiteral("DSC_0002.JPG"));
    ASSERT_TRUE(testphotos::writePhoto(photo, PhotoRecipe{}));
    auto record = std::make_shared<ImageFile>(photo);
    // After the rename nothing is left at the path the record was built with, so both the name and
    // the thumbnail below must come from the record itself.
    ASSERT_TRUE(QFile::rename(photo, dir.filePath(QStringLiteral("A1_DSC_0002.JPG"))));
    EXPECT_EQ(record->fileName(), QStringLiteral("DSC_0002.JPG"));
    EXPECT_TRUE(record->thumbnail().has_value());
    record->setBasecode(QStringLiteral("A1"));
    const ImageFilePtr shared = record;
    EXPECT_EQ(shared->basecode(), QStringLiteral("A1"));
    // Passing nullopt clears the code, and the change shows through the second pointer because
    // both share one object.
    record->setBasecode(std::nullopt);
    EXPECT_FALSE(shared->basecode().has_value());
}

} // namespace
