// What the photo readers refuse before they allocate: files made to look
// like photos that declare pictures far larger than any camera makes, or that
// are far larger than any camera photo.
#include "reader/BarcodeDetector.h"

#include "reader/DecodeBudget.h"
#include "reader/ImageIO.h"

#include "StdErrToFile.h"
#include "TestEnv.h"
#include "TestPhotos.h"

#include <gtest/gtest.h>

#include <QImageWriter>

#include <QPainter>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

constexpr qint64 kSparseBytes = 1536LL * 1024 * 1024;

struct HostileFile {
    const char* name;
    // Writes the file; false when it could not.
    std::function<bool(const QString& path)> write;
    qint64 largestOnDisk; // bytes the file takes at most (a sparse file takes few)
};

std::vector<HostileFile> hostileFiles()
{
    const auto jpeg = [](int side, bool progressive) {
        return [side, progressive](const QString& path) {
            const QByteArray bytes = testphotos::jpegDeclaring(side, side, progressive);
            return !bytes.isEmpty() && testutil::writeFile(path, bytes);
        };
    };
    return {
        {"progressive.jpg", jpeg(65500, true), 4096},
        {"baseline.jpg", jpeg(16384, false), 4096},
        {"zeros.png", [](const QString& path) { return testphotos::writeZeroPng(path, 16000, 16000); }, 2 << 20},
        // A card photo made 1.5 GB long by a hole after its own bytes.
        {"sparse.jpg",
         [](const QString& path) {
             return testphotos::writePhoto(path, testphotos::cardPhoto("SPARSE-CARD")) &&
                    ::truncate(QFile::encodeName(path).constData(), kSparseBytes) == 0;
         },
         1 << 20},
    };
}

// Each hostile file is refused with a log line naming it, by the code reader
// and by the thumbnail maker alike, before anything is decoded: the reader
// counts it as a photo without a code, and no share of the decode budget is
// left behind. The run under the address sanitizer would fail on the
// gigabytes that decoding any of them used to take.
TEST(PhotoReaderBounds, HostileFilesAreRefusedBeforeAnythingIsDecoded)
{
    testutil::TempFolder dir;
    for (const HostileFile& hostile : hostileFiles()) {
        SCOPED_TRACE(hostile.name);
        const QString path = dir.filePath(QString::fromLatin1(hostile.name));
        ASSERT_TRUE(hostile.write(path));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        ASSERT_LE(qint64(st.st_blocks) * 512, hostile.largestOnDisk);

        const QString logPath = dir.filePath(QStringLiteral("%1.log").arg(QString::fromLatin1(hostile.name)));
        std::optional<QList<DetectedBarcode>> found;
        std::optional<QImage> thumbnail;
        {
            testutil::StdErrToFile capture(logPath);
            found = BarcodeDetector::detectBarcodes(path);
            thumbnail = ImageIO::createThumbnail(path, 160);
        }
        EXPECT_FALSE(found.has_value());
        EXPECT_FALSE(thumbnail.has_value());
        const QString log = QString::fromUtf8(testutil::readFile(logPath));
        EXPECT_GE(log.count(path + QStringLiteral(": ")), 2) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("not read"))) << log.toStdString();
        EXPECT_EQ(DecodeBudget::reservedBytes(), 0);
    }
}

// Photos within the bounds are still read, also those whose decoder must
// hold every coefficient of the picture (progressive JPEG): the cap on
// libjpeg's own memory leaves them room. The grey picture and the thumbnail
// give their share of the budget back.
TEST(PhotoReaderBounds, ProgressiveAndLargePhotosWithinTheBoundsAreStillRead)
{
    testutil::TempFolder dir;
    const QImage card = testphotos::renderPhoto(testphotos::cardPhoto("PROGRESSIVE-1", 3000, 2000));
    const QString progressive = dir.filePath(QStringLiteral("progressive.jpg"));
    {
        QImageWriter writer(progressive, "JPEG");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(card));
    }
    for (int denominator : {1, 2, 8}) {
        SCOPED_TRACE(denominator);
        const auto found = BarcodeDetector::detectBarcodesAtScale(progressive, denominator);
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->size(), 1);
        EXPECT_EQ(found->at(0).payload, QStringLiteral("PROGRESSIVE-1"));
    }
    const auto found = BarcodeDetector::detectBarcodes(progressive);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1);
    const auto thumb = ImageIO::createThumbnail(progressive, 160);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->size(), QSize(160, 106));
    EXPECT_EQ(DecodeBudget::reservedBytes(), 0);

    // A picture just inside the bound on declared pixels is decoded.
    const QString tall = dir.filePath(QStringLiteral("tall.jpg"));
    ASSERT_TRUE(testutil::writeFile(tall, testphotos::jpegDeclaring(2000, 60000, false)));
    const auto plain = BarcodeDetector::detectBarcodes(tall);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->isEmpty());
    EXPECT_EQ(DecodeBudget::reservedBytes(), 0);
}

// The code read of `path` on a thread of its own, waited for up to a generous
// deadline. None when it did not end by then: the thread is left to run, as
// nothing can stop it.
std::optional<std::optional<QList<DetectedBarcode>>> readWithDeadline(const QString& path)
{
    auto done = std::make_shared<std::promise<std::optional<QList<DetectedBarcode>>>>();
    auto result = done->get_future();
    std::thread([done, path] { done->set_value(BarcodeDetector::detectBarcodes(path)); }).detach();
    if (result.wait_for(std::chrono::seconds(180)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

// Every read ends, whatever the photo shows. Pictures tiled with squares like
// a QR code's corner marks kept the library's QR reader pairing them for
// hours (its work grows with the cube of their number); such a photo is read
// as far as bounds allow, the read is cut short with a log line, and the
// photo counts as one without a code.
TEST(PhotoReaderBounds, ReadsOfPicturesFullOfFinderLikeSquaresEndCutShort)
{
    testutil::TempFolder dir;
    const QImage dense = testphotos::finderTile(900, 900, 3, 0);
    QImage patched = testphotos::renderPhoto([] {
        testphotos::PhotoRecipe r;
        r.width = 3000;
        r.height = 2000;
        r.seed = 5;
        return r;
    }());
    QPainter(&patched).drawImage(QPoint(1200, 600), dense);
    const struct {
        const char* name;
        QImage picture;
    } cases[] = {
        {"tile-5px.jpg", testphotos::finderTile(1600, 1200, 5, 0)},
        {"tile-9px-turned.jpg", testphotos::finderTile(3000, 2000, 9, 8)},
        {"dense-patch.jpg", patched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(testphotos::writePhoto(path, c.picture, testphotos::PhotoRecipe{}));
        const QString logPath = path + QStringLiteral(".log");
        std::optional<std::optional<QList<DetectedBarcode>>> read;
        {
            testutil::StdErrToFile capture(logPath);
            read = readWithDeadline(path);
        }
        ASSERT_TRUE(read.has_value()) << "the read did not end";
        ASSERT_TRUE(read->has_value());
        EXPECT_TRUE((*read)->isEmpty());
        const QString log = QString::fromUtf8(testutil::readFile(logPath));
        EXPECT_TRUE(log.contains(path + QStringLiteral(": read cut short"))) << log.toStdString();
        EXPECT_EQ(DecodeBudget::reservedBytes(), 0);
    }
}

// The peak resident memory of the process in kB (VmHWM), and its reset.
qint64 peakResidentKb()
{
    const QByteArray status = testutil::readFile(QStringLiteral("/proc/self/status"));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Raw files whose embedded preview declares 450 MB (sparse files, under the
// cap on a photo file's size): the preview's declared size is checked before
// a byte of it is copied, so reading eight of them side by side, as the
// read-ahead does, leaves the process's memory as it was; each is a photo
// without a code, with a log line naming it.
TEST(PhotoReaderBounds, RawPreviewsDeclaringHugeSizesAreRefusedBeforeTheyAreCopied)
{
    testutil::TempFolder dir;
    const QImage preview = testphotos::renderPhoto(testphotos::cardPhoto("RAW-HUGE-1", 640, 480));
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        const QString path = dir.filePath(QStringLiteral("DSC_40%1.%2").arg(10 + i).arg(i % 2 ? "NEF" : "ARW"));
        QString error;
        ASSERT_TRUE(testphotos::writeRawWithPreview(path, preview, Qt::white, &error, 450LL << 20))
            << error.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        ASSERT_GT(qint64(st.st_size), 450LL << 20);
        ASSERT_LT(qint64(st.st_blocks) * 512, 1LL << 20);
        paths << path;
    }
    const QString logPath = dir.filePath(QStringLiteral("raw.log"));
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    ASSERT_EQ(clear.write("5"), 1);
    clear.close();
    const qint64 before = peakResidentKb();
    std::vector<std::optional<QList<DetectedBarcode>>> found(size_t(paths.size()));
    {
        testutil::StdErrToFile capture(logPath);
        std::vector<std::thread> threads;
        for (qsizetype i = 0; i < paths.size(); ++i)
            threads.emplace_back([&, i] { found[size_t(i)] = BarcodeDetector::detectBarcodes(paths.at(i)); });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_LT(peakResidentKb() - before, 200 * 1024);
    const QString log = QString::fromUtf8(testutil::readFile(logPath));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths.at(i).toStdString());
        EXPECT_TRUE(!found[size_t(i)] || found[size_t(i)]->isEmpty());
        EXPECT_TRUE(log.contains(paths.at(i) + QStringLiteral(": the embedded preview declares"))) << log.toStdString();
    }
    EXPECT_EQ(DecodeBudget::reservedBytes(), 0);
}

} // namespace
