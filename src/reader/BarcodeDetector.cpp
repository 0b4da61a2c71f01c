#include "BarcodeDetector.h"

#include "reader/BarcodeRetry.h"
#include "reader/DecodeBudget.h"
#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "reader/FinderPatterns.h"
#include "reader/ImageIO.h"
#include "reader/JpegLayout.h"
#include "platform/LogLine.h"
#include "reader/ReadLimits.h"
#include "reader/ZxingResults.h"

#include <ZXing/Quadrilateral.h>
#include <ZXing/ReadBarcode.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace BarcodeDetector {

namespace {

// Enough for a 200-megapixel photo decoded by Qt at 4 bytes a pixel.
constexpr int kFullSizeAllocationLimitMB = 1024;
// The largest picture decoded at all (grey, one byte a pixel).
constexpr qint64 kMaxPixels = ImageIO::kMaxDecodedPixels;
// The quick pass: the most reduced DCT scale whose long side stays this long.
constexpr int kQuickMinLongSide = 700;
// The library's reduced layers: each a third of the one before, made while
// the long side is above 500 px (its defaults).
constexpr int kLayerFactor = 3;
constexpr int kLayerThreshold = 500;
// Tiles of the full-size matrix read: neighbours overlap by this much, so
// that any code up to about 1,000 px a side, turned any way, lies whole in
// one tile; no tile side is longer than kMaxTileSide unless the overlap
// needs it. Tile corners sit on multiples of 8, the library's binarizer block.
// The square read for Aztec codes reaches as far from the centre.
constexpr int kTileOverlap = 1408;
constexpr int kMaxTileSide = 4096;

void logDetector(const char* function, const QString& text)
{
    LogLine::writeFor(QStringLiteral("BarcodeDetector"), QString::fromUtf8(function), QStringLiteral(".... ") + text);
}

// ---------------------------------------------------------------------------
// Tasks side by side: the calling thread works through the list together with
// helpers on the global queue and returns when every task has run. The caller
// never waits for a task that no thread has started, so a busy queue only
// means that the caller runs more of the tasks itself; while it waits for the
// tasks that helpers still run, it gives its own place on the global queue
// back (a group wait), so that photos read side by side keep every core busy.

class TaskRun {
public:
    explicit TaskRun(std::vector<std::function<void()>> tasks) : m_tasks(std::move(tasks)) {}

    static void runAll(std::vector<std::function<void()>> tasks)
    {
        if (tasks.empty())
            return;
        auto run = std::make_shared<TaskRun>(std::move(tasks));
        run->m_read = ReadLimits::current();
        const int helpers = int(std::min<size_t>(run->m_tasks.size() - 1, size_t(std::max(0, QThread::idealThreadCount() - 1))));
        for (int i = 0; i < helpers; ++i)
            DispatchQueue::global(DispatchQoS::UserInitiated)->async([run] { run->work(); });
        run->work();
        // Every task has been claimed: wait for those still running.
        run->m_running.wait();
    }

private:
    void work()
    {
        for (;;) {
            size_t i;
            {
                // Claimed and counted as running in one step, so the wait
                // above never misses a task that is about to start.
                std::lock_guard lock(m_mutex);
                if (m_next >= m_tasks.size())
                    return;
                i = m_next++;
                m_running.enter();
            }
            {
                // The task works for the read of the thread that handed it
                // out: under its limits, its CPU time counted for it. The
                // read lives until every claimed task has left (runAll
                // waits for them), not a moment longer: a helper that
                // starts after all tasks were claimed never touches it.
                const ReadLimits::Scope scope(m_read);
                // A read cut short runs none of its tasks still to come.
                if (ReadLimits::goesOn())
                    m_tasks[i]();
            }
            m_running.leave();
        }
    }

    std::vector<std::function<void()>> m_tasks;
    ReadLimits::Read* m_read = nullptr;
    std::mutex m_mutex;
    size_t m_next = 0;
    DispatchGroup m_running;
};

// ---------------------------------------------------------------------------
// Memory for a photo's bytes and decoded pictures. Memory fresh from the
// system is mapped page by page as it is first written, which costs a trip
// into the kernel for every few kilobytes: for a camera's photo thousands of
// them, and many times more when several photos are read side by side (their
// faults queue on the one address space). A block, once done with, is kept
// for the next one of about its size while any read goes on, so that photos
// read side by side on every core reuse the memory of those read before;
// when the last read ends, all of it goes back (an idle reader keeps
// nothing), and never is more kept than kMostKept.

class KeptMemory {
public:
    struct Block {
        uchar* data = nullptr;
        size_t bytes = 0; // what the block holds, at least what was asked for
    };

    // One read under way: kept blocks stay kept while any read lives.
    class Reading {
    public:
        Reading()
        {
            KeptMemory& memory = instance();
            std::lock_guard lock(memory.m_mutex);
            ++memory.m_reads;
        }
        ~Reading()
        {
            KeptMemory& memory = instance();
            std::vector<Block> free;
            {
                std::lock_guard lock(memory.m_mutex);
                if (--memory.m_reads == 0)
                    free = memory.dropLocked(0);
            }
            release(free);
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
    };

    // A block of at least `bytes`: the smallest kept block that holds them
    // and is at most twice as large, else fresh memory; data null when no
    // memory is left.
    static Block take(size_t bytes)
    {
        KeptMemory& memory = instance();
        Block block;
        {
            std::lock_guard lock(memory.m_mutex);
            auto best = memory.m_kept.end();
            for (auto b = memory.m_kept.begin(); b != memory.m_kept.end(); ++b) {
                const bool fits = b->bytes >= bytes && b->bytes <= 2 * bytes + kGrain;
                if (fits && (best == memory.m_kept.end() || b->bytes < best->bytes))
                    best = b;
            }
            if (best != memory.m_kept.end()) {
                block = *best;
                memory.m_keptBytes -= best->bytes;
                memory.m_kept.erase(best);
                return block;
            }
        }
        // Rounded up, so that the next photo of about this size fits.
        block.bytes = (bytes + kGrain - 1) / kGrain * kGrain;
        block.data = static_cast<uchar*>(std::malloc(std::max<size_t>(1, block.bytes)));
        return block;
    }

    // The block taken is done with.
    static void give(const Block& block)
    {
        if (!block.data)
            return;
        KeptMemory& memory = instance();
        std::vector<Block> free;
        {
            std::lock_guard lock(memory.m_mutex);
            memory.m_kept.push_back(block);
            memory.m_keptBytes += block.bytes;
            free = memory.dropLocked(memory.m_reads > 0 ? kMostKept : 0);
        }
        release(free);
    }

    // A grey picture of the size on a block; null when no memory is left.
    static QImage grey(int width, int height)
    {
        const qsizetype stride = (qsizetype(width) + 3) / 4 * 4;
        const Block block = take(size_t(stride) * size_t(height));
        if (!block.data)
            return {};
        auto* info = new Block(block);
        QImage image(block.data, width, height, stride, QImage::Format_Grayscale8, &KeptMemory::pictureDone, info);
        if (image.isNull())
            pictureDone(info);
        return image;
    }

private:
    static constexpr size_t kGrain = size_t(1) << 16;
    // Enough for the pictures and bytes of a photo per core.
    static constexpr size_t kMostKept = size_t(256) << 20;

    static KeptMemory& instance()
    {
        // Lives for the process: pictures may outlive any other owner.
        static KeptMemory* memory = new KeptMemory;
        return *memory;
    }

    static void pictureDone(void* info)
    {
        const std::unique_ptr<Block> block(static_cast<Block*>(info));
        give(*block);
    }

    // Takes the oldest kept blocks out until no more than `most` bytes are
    // kept; the caller frees them outside the lock.
    std::vector<Block> dropLocked(size_t most)
    {
        std::vector<Block> free;
        while (!m_kept.empty() && m_keptBytes > most) {
            free.push_back(m_kept.front());
            m_keptBytes -= m_kept.front().bytes;
            m_kept.erase(m_kept.begin());
        }
        return free;
    }

    static void release(const std::vector<Block>& blocks)
    {
        for (const Block& b : blocks)
            std::free(b.data);
    }

    std::mutex m_mutex;
    std::vector<Block> m_kept;
    size_t m_keptBytes = 0;
    int m_reads = 0;
};

// A file's bytes read into a kept block; empty when they cannot be read.
// The bytes are a view of the block, which `holder` gives back when it goes:
// no copy of them may outlive it.
QByteArray readKept(QIODevice& file, qint64 bytes, std::shared_ptr<void>& holder)
{
    const KeptMemory::Block block = KeptMemory::take(size_t(std::max<qint64>(0, bytes)));
    if (!block.data)
        return {};
    const qint64 read = file.read(reinterpret_cast<char*>(block.data), bytes);
    if (read <= 0) {
        KeptMemory::give(block);
        return {};
    }
    holder = std::shared_ptr<void>(block.data, [block](void*) { KeptMemory::give(block); });
    return QByteArray::fromRawData(reinterpret_cast<const char*>(block.data), read);
}

// ---------------------------------------------------------------------------
// Grey decoding.

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr)
{
    // Warnings (a truncated file, a corrupt segment) are not errors: the
    // decoder goes on, as Qt's does, and the picture is read as far as it goes.
}

bool looksLikeJpeg(const QByteArray& bytes)
{
    return bytes.size() > 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}

// What libjpeg read from a JPEG's header: the declared picture, the picture
// it puts out at the scale asked for, and what sets the decoder's own memory.
struct JpegFrame {
    int width = 0, height = 0;
    int outWidth = 0, outHeight = 0;
    bool multiScan = false;
    int components = 0;
    int horizontal[4] = {1, 1, 1, 1};
    int vertical[4] = {1, 1, 1, 1};
};

// Hands out the rows for the picture of `frame` and its row length, and
// caps libjpeg's own memory; null refuses the picture.
using JpegAllocate = std::function<uchar*(const JpegFrame& frame, qsizetype* stride, long* decoderMemory)>;

// libjpeg's part, kept free of C++ objects with destructors because the
// decoder's errors leave it through longjmp. Decodes into the rows that
// `allocate` hands out once the header is read and returns true on success;
// nothing is allocated for the picture (nor the decoder's whole-picture
// buffers) before `allocate` has seen the declared size.
bool decodeJpegInto(const uchar* data, size_t size, int denominator, const std::atomic<bool>* abort,
                    const JpegAllocate& allocate)
{
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegQuiet;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    JpegFrame frame;
    frame.width = int(info.image_width);
    frame.height = int(info.image_height);
    frame.multiScan = jpeg_has_multiple_scans(&info);
    frame.components = info.num_components;
    for (int i = 0; i < std::min(info.num_components, 4); ++i) {
        frame.horizontal[i] = info.comp_info[i].h_samp_factor;
        frame.vertical[i] = info.comp_info[i].v_samp_factor;
    }
    info.out_color_space = JCS_GRAYSCALE;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(std::max(1, denominator));
    info.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&info);
    frame.outWidth = int(info.output_width);
    frame.outHeight = int(info.output_height);
    qsizetype stride = 0;
    long decoderMemory = 0;
    uchar* out = allocate(frame, &stride, &decoderMemory);
    if (!out) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Beyond this libjpeg fails rather than allocate (it keeps no buffers on disk).
    info.mem->max_memory_to_use = decoderMemory;
    jpeg_start_decompress(&info);
    if (int(info.output_width) != frame.outWidth || int(info.output_height) != frame.outHeight
        || info.output_components != 1) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        if (abort && abort->load(std::memory_order_relaxed)) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        JSAMPROW rows[16];
        const unsigned count = std::min(16u, info.output_height - info.output_scanline);
        for (unsigned i = 0; i < count; ++i)
            rows[i] = out + qsizetype(info.output_scanline + i) * stride;
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

JpegLayout layoutOf(const JpegFrame& frame)
{
    JpegLayout layout;
    layout.width = frame.width;
    layout.height = frame.height;
    layout.multiScan = frame.multiScan;
    for (int i = 0; i < std::min(frame.components, 4); ++i)
        layout.components.push_back({frame.horizontal[i], frame.vertical[i]});
    return layout;
}

QString declaredText(int width, int height)
{
    return QStringLiteral("the picture declares ") + QString::number(width) + QLatin1Char('x')
         + QString::number(height) + QStringLiteral(" pixels");
}

// Whether a JPEG's declared picture may be decoded at all: no more pixels
// than any camera makes, at most four components. Logs why not.
bool jpegDecodable(const QString& path, int width, int height, int components)
{
    if (qint64(width) * height > kMaxPixels) {
        logDetector("detectBarcodes", path + QStringLiteral(": ") + declaredText(width, height)
                                          + QStringLiteral(", more than any camera makes: not read"));
        return false;
    }
    if (components < 1 || components > 4) {
        logDetector("detectBarcodes", path + QStringLiteral(": ") + QString::number(components)
                                          + QStringLiteral(" colour components: not read"));
        return false;
    }
    return true;
}

// The JPEG bytes decoded to grey at 1/denominator; a null image on failure,
// on refusal (a log line says why) or when `abort` was raised meanwhile. The
// caller has reserved `allowance` bytes of the decode budget for this
// decode (readJpegPhoto); a picture that needs more is refused.
QImage decodeJpegGrey(const QByteArray& bytes, int denominator, const QString& path, const std::atomic<bool>* abort,
                      qint64 allowance)
{
    QImage image;
    const auto allocate = [&](const JpegFrame& frame, qsizetype* stride, long* decoderMemory) -> uchar* {
        if (!jpegDecodable(path, frame.width, frame.height, frame.components))
            return nullptr;
        if (frame.outWidth <= 0 || frame.outHeight <= 0)
            return nullptr;
        const qint64 cost = JpegLayouts::decodeBytes(layoutOf(frame), denominator, 1);
        if (cost > allowance) {
            logDetector("detectBarcodes", path + QStringLiteral(": ") + declaredText(frame.width, frame.height)
                                              + QStringLiteral(", needing ") + QString::number(cost >> 20)
                                              + QStringLiteral(" MB to decode, more than was reserved: not read"));
            return nullptr;
        }
        image = KeptMemory::grey(frame.outWidth, frame.outHeight);
        if (image.isNull())
            return nullptr;
        *stride = image.bytesPerLine();
        *decoderMemory = long(std::min<qint64>(cost, std::numeric_limits<long>::max()));
        return image.bits();
    };
    if (!decodeJpegInto(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()), denominator, abort,
                        allocate))
        return {};
    return image;
}

// Any format Qt reads, and HEIF/HEIC through libheif, decoded to grey at
// 1/denominator; null on failure or refusal. The picture keeps its share of
// the decode budget while it lives.
QImage decodeQtGrey(const QString& path, int denominator)
{
    if (ImageIO::isHeif(path))
        return ImageIO::decodeHeifGrey(path, denominator);
    // Qt refuses to decode images above 128 MB by default, which the full-size
    // decode of any photo over 33 megapixels passes (4 bytes a pixel); the
    // declared size and the decode budget bound every read below.
    static std::once_flag raiseLimit;
    std::call_once(raiseLimit, [] {
        if (QImageReader::allocationLimit() < kFullSizeAllocationLimitMB)
            QImageReader::setAllocationLimit(kFullSizeAllocationLimitMB);
    });
    const auto file = FileManager::openForReading(path);
    if (!file)
        return {};
    ImageIO::BoundedRead how;
    how.denominator = denominator;
    how.grey = true;
    how.holdsBudget = true;
    return ImageIO::readBounded(file.get(), how, path, "detectBarcodes");
}

// A JPEG photo read for its codes: its bytes (the file's, or the largest
// JPEG preview inside a camera raw file) and one reservation of the decode
// budget that covers them, the decode asked for and the quick pass's
// picture averaged down from it. Empty
// bytes for any other file; `refused` when it is a JPEG that is not read (a
// log line says why).
struct JpegPhoto {
    std::shared_ptr<void> bytesMemory; // where the file's bytes lie (KeptMemory)
    QByteArray bytes;
    std::optional<DecodeBudget::Grant> grant;
    QSize declared;
    bool refused = false;
};

int quickDenominator(const QSize& size);

// The bytes of a picture of `size` averaged down by `denominator`.
qint64 averagedBytes(const QSize& size, int denominator)
{
    const qint64 width = size.width() / denominator, height = size.height() / denominator;
    return ((width + 3) & ~qint64(3)) * height;
}

// The JPEG photo at `path`, reserved for its decode at the given denominator;
// `quickPass` adds the quick pass's picture averaged down from it.
JpegPhoto readJpegPhoto(const QString& path, int denominator, bool quickPass)
{
    JpegPhoto photo;
    const auto file = FileManager::openForReading(path);
    if (!file)
        return photo;
    qint64 fileBytes = 0;
    std::optional<DecodeBudget::Grant> previewGrant;
    std::optional<JpegLayout> layout;
    if (looksLikeJpeg(file->peek(4))) {
        fileBytes = file->size();
        if (fileBytes > ImageIO::kMaxWholeReadBytes) {
            logDetector("detectBarcodes", path + QStringLiteral(": larger than ")
                                              + QString::number(ImageIO::kMaxWholeReadBytes)
                                              + QStringLiteral(" bytes, no camera photo: not read"));
            photo.refused = true;
            return photo;
        }
        layout = JpegLayouts::read(*file);
        if (!file->seek(0))
            return photo;
    } else {
        // The preview's bytes come under a reservation of their own until the
        // one below covers them.
        photo.bytes = ImageIO::largestEmbeddedJpeg(path, &previewGrant);
        if (photo.bytes.isEmpty())
            return photo;
        fileBytes = photo.bytes.size();
        QBuffer buffer(&photo.bytes);
        buffer.open(QIODevice::ReadOnly);
        layout = JpegLayouts::read(buffer);
    }
    if (!layout) {
        logDetector("detectBarcodes", path + QStringLiteral(": no JPEG frame header before the picture data: not read"));
        photo.refused = true;
        return photo;
    }
    if (!jpegDecodable(path, layout->width, layout->height, int(layout->components.size()))) {
        photo.refused = true;
        return photo;
    }
    photo.declared = QSize(layout->width, layout->height);
    qint64 cost = fileBytes + JpegLayouts::decodeBytes(*layout, denominator, 1);
    if (const int quick = quickPass ? quickDenominator(photo.declared) : 0; quick > 0)
        cost += averagedBytes(photo.declared / denominator, quick);
    photo.grant = DecodeBudget::reserve(cost);
    if (!photo.grant) {
        logDetector("detectBarcodes", path + QStringLiteral(": ") + declaredText(layout->width, layout->height)
                                          + QStringLiteral(", needing ") + QString::number(cost >> 20)
                                          + QStringLiteral(" MB to read, more than the decode budget: not read"));
        photo.refused = true;
        photo.bytes.clear();
        return photo;
    }
    previewGrant.reset();
    if (fileBytes > 0 && photo.bytes.isEmpty()) {
        // Never mapped, as a photo still being written may shrink; what the
        // file grew by since its size was taken is not read.
        photo.bytes = readKept(*file, fileBytes, photo.bytesMemory);
    }
    return photo;
}

// The photo at 1/denominator in grey: libjpeg for JPEG bytes, else Qt (also
// when libjpeg cannot decode the file, a CMYK JPEG for one); null when it
// cannot be decoded or is refused.
QImage decodeGrey(const QString& path, int denominator)
{
    JpegPhoto photo = readJpegPhoto(path, denominator, false);
    if (photo.refused)
        return {};
    if (!photo.bytes.isEmpty()) {
        QImage grey = decodeJpegGrey(photo.bytes, denominator, path, nullptr, photo.grant->bytes());
        if (!grey.isNull()) {
            photo.grant->keepOnly(qint64(grey.sizeInBytes()));
            return DecodeBudget::withGrant(std::move(grey), std::move(*photo.grant));
        }
    }
    photo = JpegPhoto();
    return decodeQtGrey(path, denominator);
}

// ---------------------------------------------------------------------------
// Library passes.

ZXing::ImageView viewOf(const QImage& grey, int x = 0, int y = 0, int width = -1, int height = -1)
{
    if (width < 0)
        width = grey.width() - x;
    if (height < 0)
        height = grey.height() - y;
    return ZXing::ImageView(grey.constBits() + qsizetype(y) * grey.bytesPerLine() + x, width, height,
                            ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
}

// The symbologies a card is printed with, and no others: the matrix codes
// whose checksums guard every symbol, and the bar codes with a check digit
// or a strict structure. Codabar (no check digit, every run of a few wide and
// narrow stripes a character) reads out of random blocks and fabric; MaxiCode
// and the DataBar family carry no card codes; Micro QR's reader fails an
// assertion (aborting the process) on some checked cloth.
const ZXing::BarcodeFormats kMatrixFormats = ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::DataMatrix
    | ZXing::BarcodeFormat::Aztec | ZXing::BarcodeFormat::PDF417;
const ZXing::BarcodeFormats kLinearFormats = ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39
    | ZXing::BarcodeFormat::Code93 | ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::EAN8
    | ZXing::BarcodeFormat::UPCA | ZXing::BarcodeFormat::UPCE | ZXing::BarcodeFormat::ITF;

// Matrix codes (QR, Data Matrix, Aztec, PDF417): every symbol. A picture
// with more finder-like squares than the QR reader can pair in bounded time
// is not read (ReadLimits::mayReadQr).
ZXing::Results readMatrix(const ZXing::ImageView& view, bool libraryLayers, ZXing::BarcodeFormats formats = kMatrixFormats)
{
    if (!ReadLimits::goesOn())
        return {};
    if (formats.testFlag(ZXing::BarcodeFormat::QRCode)
        && !ReadLimits::mayReadQr(view.data(0, 0), view.width(), view.height(), view.rowStride()))
        return {};
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(libraryLayers);
    return ZXing::ReadBarcodes(view, hints);
}

// A linear code counts only when this many scanned rows read it alike. The
// stripes of checked cloth can pass a bar code's checksum on two neighbouring
// rows (an EAN-13 beside the card's QR code, which would then outvote it);
// a printed bar code is read on many more.
constexpr int kMinLinearLines = 3;

// Linear codes: the first symbol only. The library's de-duplication of a bar
// code seen on several rows aborts the process (a failed assertion) when it
// meets the same code twice; a single-symbol read never compares two results.
ZXing::Results readLinear(const ZXing::ImageView& view, bool libraryLayers)
{
    if (!ReadLimits::goesOn())
        return {};
    ZXing::DecodeHints hints;
    hints.setFormats(kLinearFormats);
    hints.setMinLineCount(kMinLinearLines);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(libraryLayers);
    hints.setMaxNumberOfSymbols(1);
    return ZXing::ReadBarcodes(view, hints);
}

// One plain pass over a whole picture, the library's results with their
// positions; none when the library fails.
std::optional<ZXing::Results> plainPassResults(const QImage& grey, const QString& path)
{
    try {
        const ZXing::ImageView view = viewOf(grey);
        ZXing::Results found = readMatrix(view, true);
        const ZXing::Results linear = readLinear(view, true);
        found.insert(found.end(), linear.begin(), linear.end());
        return found;
    } catch (const std::exception& e) {
        logDetector("detectBarcodes", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// The library's results as detected barcodes; none for none.
std::optional<QList<DetectedBarcode>> detected(const std::optional<ZXing::Results>& results)
{
    if (!results)
        return std::nullopt;
    QList<DetectedBarcode> found;
    ZxingResults::append(*results, found);
    return found;
}

std::optional<QList<DetectedBarcode>> plainPass(const QImage& grey, const QString& path)
{
    return detected(plainPassResults(grey, path));
}

// The box average of `source` over squares of `denominator` pixels, rounded
// as the library rounds, the remainder rows and columns dropped: the
// library's next reduced layer (3), and what the JPEG decoder's DCT scaling
// gives at that scale (2, 4, 8).
QImage averaged(const QImage& source, int denominator)
{
    const int width = source.width() / denominator, height = source.height() / denominator;
    QImage out(width, height, QImage::Format_Grayscale8);
    if (out.isNull())
        return out;
    const int area = denominator * denominator;
    // Each output row: the source rows summed column by column first (which
    // the compiler turns into wide adds), then every `denominator` columns.
    const int used = width * denominator;
    std::vector<int> columns(size_t(used), 0);
    for (int y = 0; y < height; ++y) {
        std::fill(columns.begin(), columns.end(), 0);
        for (int dy = 0; dy < denominator; ++dy) {
            const uchar* row = source.constScanLine(y * denominator + dy);
            for (int x = 0; x < used; ++x)
                columns[size_t(x)] += row[x];
        }
        uchar* line = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            int sum = area / 2;
            for (int dx = 0; dx < denominator; ++dx)
                sum += columns[size_t(x * denominator + dx)];
            line[x] = uchar(sum / area);
        }
    }
    return out;
}

// Splits one side into tiles: starts (multiples of 8) and lengths.
std::vector<std::pair<int, int>> tileSpans(int length)
{
    if (length <= kMaxTileSide)
        return {{0, length}};
    const int count = (length - kTileOverlap + (kMaxTileSide - kTileOverlap) - 1) / (kMaxTileSide - kTileOverlap);
    const int step = ((length - kTileOverlap) / count + 7) / 8 * 8;
    std::vector<std::pair<int, int>> spans;
    for (int i = 0; i < count; ++i) {
        const int start = i * step;
        const int end = (i == count - 1) ? length : std::min(length, start + step + kTileOverlap);
        spans.emplace_back(start, end - start);
    }
    return spans;
}

// The span of one side that keeps the picture's middle (length / 2, as the
// library computes it) in its own middle: `reach` on either side of it, the
// start on a multiple of 8.
std::pair<int, int> middleSpan(int length, int reach)
{
    int start = std::max(0, length / 2 - reach) / 8 * 8;
    while (start > 0 && (length - 2 * start) / 2 + start != length / 2)
        start -= 8;
    return {start, length - 2 * start};
}

// One part of the full-size matrix read: some symbologies on one area.
struct MatrixPart {
    ZXing::BarcodeFormats formats;
    int x, y, width, height;
};

// How the full-size matrix read is split. The library's readers differ in
// where they look: QR codes and PDF417 symbols are searched
// for everywhere, so they are read on overlapping tiles; Data Matrix symbols
// only along the picture's middle row and column, so they are read on the
// whole picture; Aztec
// symbols only at the picture's centre, so they are read on a square around
// the centre that keeps the centre where it is. Every part finds what the
// library's reading of the whole picture finds in it.
std::vector<MatrixPart> matrixParts(int width, int height)
{
    using F = ZXing::BarcodeFormat;
    std::vector<MatrixPart> parts;
    for (const auto& [y, h] : tileSpans(height))
        for (const auto& [x, w] : tileSpans(width))
            parts.push_back({F::QRCode | F::PDF417, x, y, w, h});
    parts.push_back({F::DataMatrix, 0, 0, width, height});
    const auto [ax, aw] = middleSpan(width, kTileOverlap);
    const auto [ay, ah] = middleSpan(height, kTileOverlap);
    parts.push_back({F::Aztec, ax, ay, aw, ah});
    return parts;
}

// What one task of the full-size read found (positions in full-size pixels).
struct TaskResult {
    ZXing::Results results;
    bool failed = false;
};

ZXing::Results moved(ZXing::Results results, int dx, int dy, int factor)
{
    for (ZXing::Result& r : results) {
        ZXing::Position p = r.position();
        for (auto& corner : p)
            corner = factor * corner + ZXing::PointI(dx, dy);
        r.setPosition(p);
    }
    return results;
}

bool sameSymbol(const ZXing::Result& a, const ZXing::Result& b)
{
    if (a.format() != b.format() || a.bytes() != b.bytes())
        return false;
    // A bar code's position is the scan lines that read it, which differ
    // from read to read: the same code is the same symbol.
    if (ZxingResults::isLinear(a.format()))
        return true;
    return ZXing::IsInside(ZXing::Center(b.position()), a.position())
        || ZXing::IsInside(ZXing::Center(a.position()), b.position());
}

void appendUnique(ZXing::Results& into, const ZXing::Results& results)
{
    for (const ZXing::Result& r : results) {
        if (!r.isValid())
            continue;
        if (std::none_of(into.begin(), into.end(), [&](const ZXing::Result& o) { return sameSymbol(o, r); }))
            into.push_back(r);
    }
}

// The library's symbology order within one picture (its readers' order).
constexpr int kRanks = 5;
int formatRank(ZXing::BarcodeFormat format)
{
    using F = ZXing::BarcodeFormat;
    switch (format) {
    case F::QRCode: return 0;
    case F::DataMatrix: return 1;
    case F::Aztec: return 2;
    case F::PDF417: return 3;
    default: return 4;
    }
}

// What the tasks of the full-size read found: per matrix part, the linear
// read of the whole picture, and per reduced layer (1, 2, ...) its matrix and
// linear reads.
struct FullSizeFinds {
    std::vector<TaskResult> parts;
    TaskResult fullLinear;
    std::vector<TaskResult> layerMatrix, layerLinear;
};

// Runs one read into `into`; a failing read is logged and marks it failed.
void guardedRead(const QString& path, TaskResult& into, const std::function<ZXing::Results()>& read)
{
    try {
        into.results = read();
    } catch (const std::exception& e) {
        logDetector("detectBarcodes", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        into.failed = true;
    }
}

// One task per matrix part, the longest parts first, so that the last task
// to start is a short one.
void addMatrixPartTasks(const QImage& grey, const std::vector<MatrixPart>& parts, const QString& path,
                        FullSizeFinds& finds, std::vector<std::function<void()>>& tasks)
{
    std::vector<size_t> order(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return qint64(parts[a].width) * parts[a].height > qint64(parts[b].width) * parts[b].height;
    });
    for (size_t i : order) {
        tasks.push_back([&grey, &path, part = &parts[i], into = &finds.parts[i]] {
            guardedRead(path, *into, [&] {
                return moved(
                    readMatrix(viewOf(grey, part->x, part->y, part->width, part->height), false, part->formats),
                    part->x, part->y, 1);
            });
        });
    }
}

// The number of the library's reduced layers of a picture.
int reducedLayerCount(const QImage& grey)
{
    int layers = 0;
    for (int w = grey.width(), h = grey.height(); std::max(w, h) > kLayerThreshold; w /= kLayerFactor, h /= kLayerFactor)
        ++layers;
    return layers;
}

// The library's reduced layers, made once, and their passes, one after the
// other in one task.
void addLayerTask(const QImage& grey, int layers, const QString& path, FullSizeFinds& finds,
                  std::vector<std::function<void()>>& tasks)
{
    tasks.push_back([&grey, layers, &path, &finds] {
        QImage layer = grey;
        for (int k = 0; k < layers; ++k) {
            layer = averaged(layer, kLayerFactor);
            if (layer.isNull() || layer.width() == 0 || layer.height() == 0)
                break;
            // The library scales positions by the whole ratio of the widths.
            const int scale = grey.width() / layer.width();
            guardedRead(path, finds.layerMatrix[size_t(k)],
                        [&] { return moved(readMatrix(viewOf(layer), false), 0, 0, scale); });
            guardedRead(path, finds.layerLinear[size_t(k)],
                        [&] { return moved(readLinear(viewOf(layer), false), 0, 0, scale); });
        }
    });
}

bool anyReadFailed(const FullSizeFinds& finds)
{
    const auto anyFailed = [](const std::vector<TaskResult>& v) {
        return std::any_of(v.begin(), v.end(), [](const TaskResult& t) { return t.failed; });
    };
    return finds.fullLinear.failed || anyFailed(finds.parts) || anyFailed(finds.layerMatrix)
        || anyFailed(finds.layerLinear);
}

// The matrix codes: full size first (by symbology, then part by part), then
// each reduced layer, every symbol once.
ZXing::Results matrixFinds(const FullSizeFinds& finds)
{
    ZXing::Results matrix;
    for (int rank = 0; rank < kRanks; ++rank) {
        for (const TaskResult& part : finds.parts) {
            ZXing::Results ofRank;
            for (const ZXing::Result& r : part.results)
                if (formatRank(r.format()) == rank)
                    ofRank.push_back(r);
            appendUnique(matrix, ofRank);
        }
    }
    for (const TaskResult& layer : finds.layerMatrix)
        appendUnique(matrix, layer.results);
    return matrix;
}

// The first linear code, full size first, then layer by layer.
ZXing::Results firstLinearFind(const FullSizeFinds& finds)
{
    ZXing::Results linear;
    std::vector<const ZXing::Results*> linearOrder{&finds.fullLinear.results};
    for (const TaskResult& layer : finds.layerLinear)
        linearOrder.push_back(&layer.results);
    for (const ZXing::Results* results : linearOrder)
        for (const ZXing::Result& r : *results)
            if (r.isValid() && linear.empty())
                linear.push_back(r);
    return linear;
}

// The area a symbol covers in the picture, grown by `margin` of its size on
// every side (at least 16 px), within the picture.
QRect areaOf(const ZXing::Result& r, const QSize& picture, double margin)
{
    const ZXing::Position& p = r.position();
    int left = p[0].x, right = p[0].x, top = p[0].y, bottom = p[0].y;
    for (const auto& corner : p) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        top = std::min(top, corner.y);
        bottom = std::max(bottom, corner.y);
    }
    const int grow = std::max(16, int(margin * std::max(right - left, bottom - top)));
    return QRect(QPoint(left - grow, top - grow), QPoint(right + grow, bottom + grow)).intersected(QRect(QPoint(0, 0), picture));
}

// A bar code read is only the first one found (readLinear). Whether the
// picture holds another, different one: the bar code found is painted over
// with paper and the picture read again, a few times at most while the same
// code turns up again (the bars above or below the rows that read it). The
// different code found, if any.
ZXing::Results anotherLinearCode(const QImage& grey, const ZXing::Result& first, const QString& path)
{
    constexpr int kMostRereads = 3;
    QImage painted;
    ZXing::Result seen = first;
    for (int i = 0; i < kMostRereads && ReadLimits::goesOn(); ++i) {
        // Bars stand across the scan lines: the area is grown by half the
        // code's length, which covers the bars of any usual height.
        const QRect cover = areaOf(seen, grey.size(), 0.5);
        if (cover.isEmpty())
            return {};
        if (painted.isNull())
            painted = grey.copy();
        if (painted.isNull())
            return {};
        for (int y = cover.top(); y <= cover.bottom(); ++y)
            std::memset(painted.scanLine(y) + cover.left(), 0xFF, size_t(cover.width()));
        TaskResult again;
        guardedRead(path, again, [&] { return readLinear(viewOf(painted), false); });
        if (again.results.empty() || !again.results.front().isValid())
            return {};
        if (again.results.front().bytes() != first.bytes())
            return again.results;
        seen = again.results.front();
    }
    return {};
}

// The full-size read of a grey picture, split across threads, as the
// library's results. Matrix codes: full size first (by symbology, then part
// by part), then each reduced layer, every symbol once; then the first
// linear code, full size first, and a second, different one where the
// picture holds one.
std::optional<ZXing::Results> fullSizeResults(const QImage& grey, const QString& path)
{
    const std::vector<MatrixPart> parts = matrixParts(grey.width(), grey.height());
    FullSizeFinds finds;
    finds.parts.resize(parts.size());
    std::vector<std::function<void()>> tasks;
    addMatrixPartTasks(grey, parts, path, finds, tasks);
    tasks.push_back([&] { guardedRead(path, finds.fullLinear, [&] { return readLinear(viewOf(grey), false); }); });
    // The number of layers is known beforehand.
    const int layers = reducedLayerCount(grey);
    finds.layerMatrix.resize(size_t(layers));
    finds.layerLinear.resize(size_t(layers));
    if (layers > 0)
        addLayerTask(grey, layers, path, finds, tasks);
    TaskRun::runAll(std::move(tasks));

    if (anyReadFailed(finds))
        return std::nullopt;
    ZXing::Results found = matrixFinds(finds);
    const ZXing::Results linear = firstLinearFind(finds);
    if (!linear.empty()) {
        found.push_back(linear.front());
        const ZXing::Results other = anotherLinearCode(grey, linear.front(), path);
        found.insert(found.end(), other.begin(), other.end());
    }
    return found;
}

std::optional<QList<DetectedBarcode>> fullSizeRead(const QImage& grey, const QString& path)
{
    return detected(fullSizeResults(grey, path));
}

// ---------------------------------------------------------------------------
// The look for anything code-like. Every symbology the library reads is made
// of sharp dark-light edges packed closely together: its binarizer tells ink
// from paper only inside 8 x 8 blocks whose grey levels span more than 24 (a
// block with less contrast is taken as all light, or as its neighbours'
// shade), so a code it can read leaves a dense patch of such "edge blocks".
// The background of a photo (skin, sky, walls, anything out of focus)
// leaves single lines of them along its outlines. A photo in which no window
// of 16 x 16 blocks (128 px, smaller than the smallest readable code with
// its quiet zone) is dense with edge blocks holds nothing the full-size read
// could find, and is spared it; a photo with such a window is read at full
// size as before, so a busy photo costs the look on top. Codes so large that
// their edges lie sparse at full size are read by the quick pass. A block's
// contrast is that of its 2 x 2 pixel means (BarcodeRetry::ContrastMap),
// which smooth away sensor noise while the modules of any readable code (two
// pixels or more) keep theirs. A photo without a dense window of edge blocks
// but with a square dense with softer contrast (a card out of focus) is
// given the second look of BarcodeRetry.h instead of the full-size read.

// The library's block size and the contrast up to which it sees no edge in a
// block.
constexpr int kEdgeBlock = 8;
constexpr int kEdgeRange = 24;
static_assert(kEdgeBlock == BarcodeRetry::ContrastMap::kBlock);
// The window, in blocks, and the share of edge blocks that makes it
// code-like. On generated photos the backgrounds stay below 0.2 and the codes
// that only the full-size read finds lie above 0.6 (the largest ones, which
// the quick pass reads, from 0.35).
constexpr int kLookWindow = 16;
constexpr double kCodeLikeShare = 0.25;

// A code, however busy its modules, is an island: the paper of its card (its
// quiet zone at the least) parts it from anything else with contrast, so its
// blocks of contrast, joined to their eight neighbours, form a patch of at
// most a code's size. A busy backdrop (cloth, knitwear, foliage, a page of
// random blocks) joins its blocks into one patch far larger than any code
// that only the full-size read finds (those read by the quick pass aside, up
// to about 1,000 px a side with their card around them). On generated
// photos every card, blurred and noisy on cloth, weave or print, lies in a
// patch of at most 1,100 px a side, and the busy backdrops without one
// spread over the whole frame.
constexpr int kMostIslandBlocks = 256; // 2,048 px
// The contrast that makes a block count as a soft code's (BarcodeRetry.h).
constexpr int kSoftEdgeRange = 20;

// The map with every block of contrast above `range` that belongs to a patch
// wider or taller than kMostIslandBlocks taken out (set to no contrast).
BarcodeRetry::ContrastMap islandsOnly(const BarcodeRetry::ContrastMap& map, int range)
{
    const int columns = map.columns, rows = map.rows;
    BarcodeRetry::ContrastMap islands = map;
    std::vector<unsigned char> seen(map.range.size(), 0);
    std::vector<int> patch, stack;
    for (int start = 0; start < columns * rows; ++start) {
        if (seen[size_t(start)] || map.range[size_t(start)] <= range)
            continue;
        patch.clear();
        stack.assign(1, start);
        seen[size_t(start)] = 1;
        int left = start % columns, right = left, top = start / columns, bottom = top;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            patch.push_back(at);
            const int x = at % columns, y = at / columns;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(columns - 1, x + 1); ++nx) {
                    const int next = ny * columns + nx;
                    if (!seen[size_t(next)] && map.range[size_t(next)] > range) {
                        seen[size_t(next)] = 1;
                        stack.push_back(next);
                    }
                }
        }
        if (right - left >= kMostIslandBlocks || bottom - top >= kMostIslandBlocks)
            for (int at : patch)
                islands.range[size_t(at)] = 0;
    }
    return islands;
}

// The largest share of blocks whose contrast passes kEdgeRange in any window
// of `window` x `window` blocks (the whole picture when it is smaller).
double densestWindow(const BarcodeRetry::ContrastMap& map, int window)
{
    const int columns = map.columns, rows = map.rows;
    const int wx = std::min(window, columns), wy = std::min(window, rows);
    if (wx <= 0 || wy <= 0)
        return 0;
    // Summed-area table.
    std::vector<int> sums(size_t(columns + 1) * size_t(rows + 1), 0);
    const auto at = [&](int x, int y) -> int& { return sums[size_t(y) * size_t(columns + 1) + size_t(x)]; };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            at(x + 1, y + 1) = (map.at(x, y) > kEdgeRange ? 1 : 0) + at(x, y + 1) + at(x + 1, y) - at(x, y);
    int best = 0;
    for (int y = 0; y + wy <= rows; ++y)
        for (int x = 0; x + wx <= columns; ++x)
            best = std::max(best, at(x + wx, y + wy) - at(x, y + wy) - at(x + wx, y) + at(x, y));
    return double(best) / double(wx * wy);
}

// The contrast of the full-size picture block by block (the rows of blocks
// split across threads).
BarcodeRetry::ContrastMap contrastMap(const QImage& grey)
{
    BarcodeRetry::ContrastMap map;
    map.columns = grey.width() / kEdgeBlock;
    map.rows = grey.height() / kEdgeBlock;
    map.range.assign(size_t(map.columns) * size_t(map.rows), 0);
    std::vector<std::function<void()>> tasks;
    constexpr int kStripe = 64; // block rows a task
    for (int first = 0; first < map.rows; first += kStripe) {
        const int end = std::min(map.rows, first + kStripe);
        tasks.push_back([&grey, &map, first, end] { BarcodeRetry::fillContrastRows(grey, first, end, map); });
    }
    TaskRun::runAll(std::move(tasks));
    return map;
}

// The second look at the most code-like patches of a photo in which the
// plain reads found nothing.
QList<DetectedBarcode> secondLook(const QImage& grey, const BarcodeRetry::ContrastMap& map, const QString& path)
{
    const std::vector<QRect> patches = BarcodeRetry::codeLikePatches(map);
    if (patches.empty())
        return {};
    return BarcodeRetry::readPatches(grey, patches, path,
                                     [](std::vector<std::function<void()>> tasks) { TaskRun::runAll(std::move(tasks)); });
}

// Where no reader reads a code: a QR code's three corner marks in a code's
// geometry in the full-size picture still make the photo a card, one whose
// code cannot be read (small and out of focus, say). Reported as a QR code
// without text, marked unreadable; nothing when the picture shows no such
// marks, or so many finder-like squares that their geometry means nothing.
QList<DetectedBarcode> unreadableCode(const QImage& grey, const QString& path)
{
    constexpr size_t kMostSquares = 40;
    if (!ReadLimits::goesOn())
        return {};
    const auto squares = FinderPatterns::find(grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine(),
                                              kMostSquares, FinderPatterns::Ink::Closely);
    const auto corners = FinderPatterns::codeCorners(squares, kMostSquares);
    if (!corners || !FinderPatterns::hasQuietZone(grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine(), *corners))
        return {};
    logDetector("detectBarcodes", path + QStringLiteral(": the corner marks of a QR code at %1,%2 that no reader reads")
                                             .arg(qRound(corners->corner.x))
                                             .arg(qRound(corners->corner.y)));
    DetectedBarcode b;
    b.symbology = QStringLiteral("QRCode");
    b.unreadable = true;
    return {b};
}

// The full-size read, followed by the second look when it finds nothing.
std::optional<QList<DetectedBarcode>> fullSizeReadThenRetry(const QImage& grey, const QString& path,
                                                            const BarcodeRetry::ContrastMap* known = nullptr)
{
    auto found = fullSizeRead(grey, path);
    if (!found || !found->isEmpty())
        return found;
    QList<DetectedBarcode> second = known ? secondLook(grey, *known, path) : secondLook(grey, contrastMap(grey), path);
    if (second.isEmpty())
        return unreadableCode(grey, path);
    return second;
}

// The DCT scale of the quick pass for a picture of this size; 0 for none.
int quickDenominator(const QSize& size)
{
    const int longSide = std::max(size.width(), size.height());
    for (int denominator : {8, 4, 2})
        if (longSide / denominator >= kQuickMinLongSide)
            return denominator;
    return 0;
}

} // namespace

namespace {

// What the quick pass found, with the other codes the full-size picture
// holds: a card must not be taken for the first code seen when the photo
// shows two different ones (a small second code in the background, a sheet
// of codes). The areas of the codes found are taken out of the look for
// anything code-like; where something code-like is left, the full-size read
// follows and what it finds is added, every symbol once.
std::optional<QList<DetectedBarcode>> quickFindAndTheRest(const ZXing::Results& quick, int denominator,
                                                          const QImage& grey, const QString& path)
{
    ZXing::Results found = moved(quick, 0, 0, denominator);
    if (!grey.isNull() && ReadLimits::goesOn()) {
        BarcodeRetry::ContrastMap map = contrastMap(grey);
        for (const ZXing::Result& r : found) {
            const QRect area = areaOf(r, grey.size(), 0.25);
            for (int by = area.top() / kEdgeBlock; by <= area.bottom() / kEdgeBlock && by < map.rows; ++by)
                for (int bx = area.left() / kEdgeBlock; bx <= area.right() / kEdgeBlock && bx < map.columns; ++bx)
                    map.range[size_t(by) * size_t(map.columns) + size_t(bx)] = 0;
        }
        if (densestWindow(map, kLookWindow) >= kCodeLikeShare) {
            const auto more = fullSizeResults(grey, path);
            if (!more)
                return std::nullopt;
            appendUnique(found, *more);
        }
    }
    QList<DetectedBarcode> list;
    ZxingResults::append(found, list);
    return list;
}

// Past a quick pass that found nothing: a photo without anything code-like
// is spared the full-size read, and one whose code-like squares are all soft
// (out of focus) goes straight to the second look, as the plain reads cannot
// read what has no sharp edges.
std::optional<QList<DetectedBarcode>> pastAnEmptyQuickPass(const QImage& grey, const QString& path)
{
    const BarcodeRetry::ContrastMap map = contrastMap(grey);
    if (densestWindow(map, kLookWindow) < kCodeLikeShare) {
        QList<DetectedBarcode> second = BarcodeRetry::hasCodeLikeSquare(map) ? secondLook(grey, map, path)
                                                                            : QList<DetectedBarcode>{};
        if (second.isEmpty())
            return unreadableCode(grey, path);
        return second;
    }
    if (densestWindow(islandsOnly(map, kEdgeRange), kLookWindow) >= kCodeLikeShare)
        return fullSizeReadThenRetry(grey, path, &map);
    // Dense with edges, yet only in patches larger than any code: a busy
    // backdrop. What a code could still be is a soft island in it (a card
    // out of focus), which the second look reads; nothing else is.
    const BarcodeRetry::ContrastMap soft = islandsOnly(map, kSoftEdgeRange);
    if (!BarcodeRetry::hasCodeLikeSquare(soft))
        return QList<DetectedBarcode>{};
    return secondLook(grey, soft, path);
}

// A grey picture, decoded from a photo file or given in memory, is read the
// same way: the quick pass on the picture averaged down (what the decoder's
// DCT scaling would give), then what follows it.
std::optional<QList<DetectedBarcode>> readPicture(const QImage& grey, const QString& name)
{
    const int quick = quickDenominator(grey.size());
    if (quick == 0)
        return fullSizeReadThenRetry(grey, name);
    const QImage reduced = averaged(grey, quick);
    if (reduced.isNull()) {
        logDetector("detectBarcodes", name + QStringLiteral(": no memory for the reduced picture"));
        return std::nullopt;
    }
    const std::optional<ZXing::Results> found = plainPassResults(reduced, name);
    if (found && std::any_of(found->begin(), found->end(), [](const ZXing::Result& r) { return r.isValid(); }))
        return quickFindAndTheRest(*found, quick, grey, name);
    return pastAnEmptyQuickPass(grey, name);
}

std::optional<QList<DetectedBarcode>> readWithinLimits(const QString& path)
{
    JpegPhoto photo = readJpegPhoto(path, 1, true);
    if (photo.refused)
        return std::nullopt;
    const QByteArray& bytes = photo.bytes;
    if (bytes.isEmpty()) {
        const QImage grey = decodeQtGrey(path, 1);
        if (grey.isNull()) {
            logDetector("detectBarcodes", QStringLiteral("cannot decode ") + path);
            return std::nullopt;
        }
        return fullSizeReadThenRetry(grey, path);
    }

    // One decode, at full size: the quick pass reads the picture averaged
    // down, which is what the decoder's DCT scaling would give, without a
    // second pass over the file's data.
    QImage grey = decodeJpegGrey(bytes, 1, path, nullptr, photo.grant->bytes());
    photo.bytes.clear();
    photo.bytesMemory.reset();
    if (!grey.isNull()) {
        const int quick = quickDenominator(grey.size());
        photo.grant->keepOnly(qint64(grey.sizeInBytes()) + (quick > 0 ? averagedBytes(grey.size(), quick) : 0));
        return readPicture(grey, path);
    }
    photo.grant.reset();
    grey = decodeQtGrey(path, 1);
    if (grey.isNull()) {
        logDetector("detectBarcodes", QStringLiteral("cannot decode ") + path);
        return std::nullopt;
    }
    return fullSizeReadThenRetry(grey, path);
}

// A read under the limits of one read: a read cut short is a photo without
// a code, and a log line says why; so does one that passed a picture over.
std::optional<QList<DetectedBarcode>> limitedRead(const QString& path,
                                                  const std::function<std::optional<QList<DetectedBarcode>>()>& read)
{
    ReadLimits::Read limits;
    std::optional<QList<DetectedBarcode>> found;
    {
        const KeptMemory::Reading reading;
        const ReadLimits::Scope scope(&limits);
        found = read();
    }
    if (limits.cutShort()) {
        logDetector("detectBarcodes", path + QStringLiteral(": read cut short (") + limits.reason()
                                          + QStringLiteral("): taken as a photo without a code"));
        return QList<DetectedBarcode>{};
    }
    const QString passedOver = limits.passedOver();
    if (!passedOver.isEmpty())
        logDetector("detectBarcodes", path + QStringLiteral(": read cut short where the QR reader would not end (")
                                          + passedOver + QStringLiteral("); the rest of the photo read"));
    return found;
}

} // namespace

std::optional<QList<DetectedBarcode>> detectBarcodes(const QString& path)
{
    if (!FileManager::isRegularFile(path))
        return std::nullopt;
    return limitedRead(path, [&] { return readWithinLimits(path); });
}

std::optional<QList<DetectedBarcode>> detectBarcodesInPicture(const GreyView& picture, const ReadOptions& options)
{
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width
        || qint64(picture.width) * picture.height > kMaxPixels) {
        logDetector("detectBarcodes", options.name + QStringLiteral(": ") + declaredText(picture.width, picture.height)
                                          + QStringLiteral(", stride ") + QString::number(picture.stride)
                                          + QStringLiteral(": not read"));
        return std::nullopt;
    }
    // Read in place: nothing writes to the picture (Qt would copy it first).
    const QImage grey(picture.pixels, picture.width, picture.height, picture.stride, QImage::Format_Grayscale8);
    return limitedRead(options.name, [&] { return readPicture(grey, options.name); });
}

std::optional<CodeLook> lookForCodes(const QString& path)
{
    if (!FileManager::isRegularFile(path))
        return std::nullopt;
    const JpegPhoto photo = readJpegPhoto(path, 1, false);
    if (photo.refused || photo.bytes.isEmpty() || quickDenominator(photo.declared) == 0)
        return std::nullopt;
    const QImage grey = decodeJpegGrey(photo.bytes, 1, path, nullptr, photo.grant->bytes());
    if (grey.isNull())
        return std::nullopt;
    const BarcodeRetry::ContrastMap map = contrastMap(grey);
    const double densest = densestWindow(map, kLookWindow);
    if (densest < kCodeLikeShare)
        return CodeLook{densest, false, BarcodeRetry::hasCodeLikeSquare(map)};
    const double island = densestWindow(islandsOnly(map, kEdgeRange), kLookWindow);
    return CodeLook{densest, island >= kCodeLikeShare,
                    BarcodeRetry::hasCodeLikeSquare(islandsOnly(map, kSoftEdgeRange))};
}

std::optional<QList<DetectedBarcode>> detectBarcodesAtScale(const QString& path, int denominator)
{
    if (!FileManager::isRegularFile(path))
        return std::nullopt;
    return limitedRead(path, [&]() -> std::optional<QList<DetectedBarcode>> {
        const QImage grey = decodeGrey(path, qMax(1, denominator));
        if (grey.isNull())
            return std::nullopt;
        return plainPass(grey, path);
    });
}

} // namespace BarcodeDetector
