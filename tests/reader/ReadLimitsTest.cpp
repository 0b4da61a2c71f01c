// What keeps one read short whatever the photo shows: its CPU time, and the
// finder-like squares a QR reader is given to pair.
#include "reader/BarcodeRetry.h"
#include "reader/ReadLimits.h"

#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <cmath>

namespace {

// A task that computes for a long time without ending learns at its next
// look that its read ran out of time: the read is cut short then, not only
// once the task ends and its time is counted.
TEST(ReadLimits, ReadIsCutShortAtTheFirstLookAfterItsTimeRanOut)
{
    ReadLimits::Read read(0.05);
    const ReadLimits::Scope scope(&read);
    QElapsedTimer deadline;
    deadline.start();
    volatile double sink = 0;
    while (ReadLimits::goesOn() && deadline.elapsed() < 60000)
        for (int i = 0; i < 100000; ++i)
            sink = sink + std::sqrt(double(i));
    EXPECT_FALSE(ReadLimits::goesOn());
    EXPECT_TRUE(read.cutShort());
    EXPECT_TRUE(read.reason().contains(QStringLiteral("CPU time"))) << read.reason().toStdString();
}

// The second look gives each of its QR readers only a picture with no more
// finder-like squares than it pairs in a few milliseconds: zbar tries to
// decode every three squares it pairs (a tenth of a second for 25 squares),
// the library pairs them with a cost that grows with the cube of their
// number. A patch with more is passed over by that reader, and the read
// notes it.
TEST(ReadLimits, SecondLookGivesNoQrReaderMoreSquaresThanItPairsQuickly)
{
    const struct {
        const char* name;
        QImage patch;
        const char* passedOver;
    } cases[] = {
        // About 25 squares: the library reads it, zbar does not.
        {"25 squares", testphotos::finderTile(400, 400, 9, 8), "more than 12 finder-like squares"},
        // About 180 squares: the library does not read it either (its reads
        // come first, and the first reader passing a picture over is noted).
        {"180 squares", testphotos::finderTile(1000, 1000, 9, 8), "more than 64 finder-like squares"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage grey = c.patch.convertToFormat(QImage::Format_Grayscale8);
        ReadLimits::Read read;
        QList<DetectedBarcode> found;
        {
            const ReadLimits::Scope scope(&read);
            found = BarcodeRetry::readPatches(grey, {grey.rect()}, QStringLiteral("tile.jpg"));
        }
        EXPECT_TRUE(found.isEmpty());
        EXPECT_FALSE(read.cutShort());
        EXPECT_TRUE(read.passedOver().contains(QString::fromLatin1(c.passedOver))) << read.passedOver().toStdString();
    }
}

} // namespace
