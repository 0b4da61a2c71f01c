// Photos under names that are not valid UTF-8, and a FIFO in a photo's
// place, against the reader of codes.
#include "reader/BarcodeDetector.h"

#include "platform/NativePath.h"

#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

namespace {

// A card under a Latin-1 name is read itself, never the photo whose UTF-8
// name Qt would have made of it (here a photo without a code); a FIFO where
// a photo was expected is refused at once, nothing waits for a writer.
TEST(PhotoNames, CardsUnderNamesThatAreNotUtf8AreReadThemselves)
{
    testutil::TempFolder tmp;
    const QByteArray folder = NativePath::toNative(tmp.path());
    testphotos::PhotoRecipe plain;
    plain.seed = 7;
    ASSERT_TRUE(testphotos::writePhoto(tmp.filePath(QStringLiteral("card.jpg")), testphotos::cardPhoto("A1234")));
    ASSERT_TRUE(testphotos::writePhoto(tmp.filePath(QStringLiteral("plain.jpg")), plain));
    ASSERT_EQ(std::rename((folder + "/card.jpg").constData(), (folder + "/x\xff.JPG").constData()), 0);
    ASSERT_EQ(std::rename((folder + "/plain.jpg").constData(), (folder + "/x\xef\xbf\xbd.JPG").constData()), 0);

    const auto codes = BarcodeDetector::detectBarcodes(NativePath::fromNative(folder + "/x\xff.JPG"));
    ASSERT_TRUE(codes && !codes->isEmpty());
    EXPECT_EQ(codes->first().payload, QStringLiteral("A1234"));

    const QByteArray fifo = folder + "/P1010009.JPG";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_FALSE(BarcodeDetector::detectBarcodes(NativePath::fromNative(fifo)).has_value());
}

} // namespace
