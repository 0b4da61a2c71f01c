// The reassign window's picture: a photo decoded to fit the view, upright,
// and nothing for files that declare pictures no camera makes.
#include "reassign/ReassignImageView.h"

#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

namespace {

TEST(ReassignImageView, PhotosFitTheViewUprightAndBombsShowNothing)
{
    testutil::TempFolder dir;
    // Stored landscape, shown portrait (EXIF orientation 6): the box is
    // filled by the upright picture.
    testphotos::PhotoRecipe turned;
    turned.width = 1200;
    turned.height = 800;
    turned.orientation = 6;
    const QString photo = dir.filePath(QStringLiteral("turned.jpg"));
    ASSERT_TRUE(testphotos::writePhoto(photo, turned));
    const QImage shown = ReassignImageView::decodeForDisplay(photo, QSize(300, 400));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.height(), 400);
    EXPECT_NEAR(shown.width(), 267, 1);
    // A small photo is never enlarged.
    EXPECT_EQ(ReassignImageView::decodeForDisplay(photo, QSize(4000, 4000)).size(), QSize(800, 1200));

    const QString bomb = dir.filePath(QStringLiteral("bomb.jpg"));
    ASSERT_TRUE(testutil::writeFile(bomb, testphotos::jpegDeclaring(65500, 65500, true)));
    EXPECT_TRUE(ReassignImageView::decodeForDisplay(bomb, QSize(300, 400)).isNull());
}

} // namespace
