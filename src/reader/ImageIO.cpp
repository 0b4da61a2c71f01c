/*
 * Reads the type, metadata, thumbnail and grey picture of a photo through exiv2, Qt's image reader
 * and libheif, and writes an EXIF orientation back. Content decides the path: HEIF files go to
 * libheif, others give their metadata through exiv2 and their pixels through readBounded, and
 * camera raw files are served by the preview stored in them. Declared file, picture and preview
 * sizes are compared with fixed limits before the costly step they would cause. Pixel decoding
 * also reserves its estimated memory from DecodeBudget first, and the grant can travel on with the
 * result. Refusals and library errors come back as an empty result, mostly with a line in the log.
 */
#include "ImageIO.h"

#include "Exiv2Support.h"

#include <exiv2/webpimage.hpp>
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/UTType.h"
#include "reader/DecodeBudget.h"
#include "reader/JpegLayout.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <string>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <libheif/heif.h>

namespace ImageIO {

namespace {

void logImageIO(const char* function, const QString& text)
{
    LogLine::writeFor(QStringLiteral("ImageIO"), QString::fromUtf8(function), QStringLiteral(".... ") + text);
}

// One metadata value as a property. A tag keeps at most kMaxValuesPerTag
// numbers and kMaxBytesPerTag bytes: a file may declare a tag of millions of
// values, which as a list of variants would cost gigabytes.
QVariant exifValueToVariant(const Exiv2::Value& v)
{
    // Computed once for the number lists below: it bounds both the reserve and the loops, so the
    // count that a file declares sizes no allocation by itself.
    const long kept = long(std::min<qint64>(v.count(), kMaxValuesPerTag));
    switch (v.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::xmpText:
    case Exiv2::langAlt: {
        std::string s = v.toString();
        // EXIF text fields are NUL-terminated (and sometimes NUL-padded).
        const auto nul = s.find('\0');
        // Cut at the first NUL, not just at trailing ones: the bytes "D70\0\0" give the three
        // characters "D70".
        if (nul != std::string::npos)
            s.resize(nul);
        // The limit counts bytes of UTF-8, not characters, and applies after the cut at the NUL.
        if (s.size() > size_t(kMaxBytesPerTag))
            s.resize(size_t(kMaxBytesPerTag));
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd: {
        // A single number becomes a plain qint64 and several become a list. orientationOf and
        // propertiesFrom rely on this: they test for LongLong to tell one number from a list. A
        // tag with no values gives an empty list.
        if (v.count() == 1)
            return QVariant(qint64(v.toLong(0)));
        QVariantList list;
        list.reserve(kept);
        for (long i = 0; i < kept; ++i)
            list.append(qint64(v.toLong(i)));
        return list;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
        // Rationals come out divided: 1/125 is kept as about 0.008, passing through single
        // precision before it is widened to double.
        if (v.count() == 1)
            return QVariant(double(v.toFloat(0)));
        QVariantList list;
        list.reserve(kept);
        for (long i = 0; i < kept; ++i)
            list.append(double(v.toFloat(i)));
        return list;
    }
    default: {
        const long size = v.size();
        if (size <= 0)
            return QByteArray();
        // The array has exactly v.size() bytes, the number that copy writes, so it needs no
        // clearing first.
        if (size <= kMaxBytesPerTag) {
            QByteArray bytes(qsizetype(size), Qt::Uninitialized);
            v.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::invalidByteOrder);
            return bytes;
        }
        // Only the first bytes of an oversized value are kept.
        Exiv2::DataBuf buf(size);
        // copy writes the whole value and takes no limit, so the buffer must have the full size
        // even though just the first kMaxBytesPerTag bytes go into the result.
        v.copy(buf.pData_, Exiv2::invalidByteOrder);
        return QByteArray(reinterpret_cast<const char*>(buf.pData_), qsizetype(kMaxBytesPerTag));
    }
    }
}

// The maker-note tags that carry the camera body's serial number.
const char* const kMakerNoteSerialKeys[] = {
    "Exif.Nikon3.SerialNumber",  "Exif.Canon.SerialNumber",    "Exif.OlympusEq.SerialNumber",
    "Exif.Pentax.SerialNumber",  "Exif.PentaxDng.SerialNumber", "Exif.Fujifilm.SerialNumber",
    "Exif.Sigma.SerialNumber",   "Exif.Samsung2.SerialNumber",  "Exif.Sony1.SerialNumber",
    "Exif.Sony2.SerialNumber",   "Exif.Nikon3.SerialNO",
};

// Looks up one tag by its exiv2 key. The try covers the conversion of the value as well as the
// lookup, so a failure in either reads as an absent tag and the loop over the maker-note keys goes
// on to its next key.
std::optional<QVariant> findExif(const Exiv2::ExifData& exif, const char* key)
{
    try {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end())
            return exifValueToVariant(it->value());
    } catch (const std::exception&) {
        // A key this exiv2 build does not know: treat as absent.
    }
    return std::nullopt;
}

// Maps Qt's format name to a type identifier. An empty name gives an empty string, which
// imageSourceType takes as "Qt does not read this" before it tries HEIF and raw; a format without
// a case of its own keeps its name, so "ico" becomes "public.image.ico".
QString typeForFormat(const QByteArray& format)
{
    const QByteArray f = format.toLower();
    if (f == "jpeg" || f == "jpg")
        return QStringLiteral("public.jpeg");
    if (f == "png")
        return QStringLiteral("public.png");
    if (f == "tif" || f == "tiff")
        return QStringLiteral("public.tiff");
    if (f == "gif")
        return QStringLiteral("com.compuserve.gif");
    if (f == "bmp")
        return QStringLiteral("com.microsoft.bmp");
    if (f == "webp")
        return QStringLiteral("org.webmproject.webp");
    if (f == "heic" || f == "heif")
        return QStringLiteral("public.heic");
    if (f.isEmpty())
        return {};
    return QStringLiteral("public.image.") + QString::fromLatin1(f);
}

// The formats handed to exiv2: still images whose metadata it reads. Its
// readers of movies and other containers are never used on a photo (one of
// them loops on crafted files).
bool isStillImageType(int type)
{
    namespace T = Exiv2::ImageType;
    switch (type) {
    case T::jpeg:
    case T::tiff:
    case T::png:
    case T::webp:
    case T::gif:
    case T::bmp:
    case T::cr2:
    case T::crw:
    case T::mrw:
    case T::orf:
    case T::raf:
    case T::rw2:
        return true;
    // The value none, which exiv2TypeOf returns on failure, lands here too, so openImage needs no
    // separate test for it.
    default:
        return false;
    }
}

// The raw formats that only exiv2 reads (TIFF-based raw files such as NEF,
// ARW or DNG are told by their name).
bool isRawOnlyType(int type)
{
    namespace T = Exiv2::ImageType;
    // These types must also stand in isStillImageType: openImage refuses what is missing there,
    // and then no preview could be taken from such a file.
    return type == T::cr2 || type == T::crw || type == T::mrw || type == T::orf || type == T::raf || type == T::rw2;
}

// A photo opened once, regular files only and at most kMaxPhotoFileBytes.
// Libraries that take a file name are given the name of this open file, so
// they read the very file that was checked, whatever the path holds meanwhile.
struct OpenedFile {
    // Held beside the name so that the file stays open while a library reads through that name;
    // whoever keeps the name must keep this too.
    std::unique_ptr<QFile> file;
    std::string name;
};

// Opens the path and applies the size limit before a library sees the file. A file of exactly
// kMaxPhotoFileBytes is still accepted. A path that cannot be opened gives none without a log line
// from here.
std::optional<OpenedFile> openChecked(const QString& path, const char* function)
{
    auto file = FileManager::openForReading(path);
    if (!file)
        return std::nullopt;
    if (file->size() > kMaxPhotoFileBytes) {
        logImageIO(function, path + QStringLiteral(": larger than ") + QString::number(kMaxPhotoFileBytes)
                              + QStringLiteral(" bytes, not read"));
        return std::nullopt;
    }
    // Taken before the file is moved into the result: members are initialised in order, so after
    // the move the local pointer would be null.
    std::string name = FileManager::openFileName(*file);
    return OpenedFile{std::move(file), std::move(name)};
}

// exiv2's type of the opened file; none on failure.
int exiv2TypeOf(const OpenedFile& opened, const QString& path, const char* function)
{
    // Called ahead of the first exiv2 call on this path; openImage depends on it as well, since it
    // asks for the type before it opens the image.
    pwexiv2::initialize();
    try {
        return Exiv2::ImageFactory::getType(opened.name);
    } catch (const std::exception& e) {
        logImageIO(function, path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return Exiv2::ImageType::none;
}

// A photo's metadata read by exiv2; the file stays open as long as the image.
struct ExifImage {
    // Declared before the image, so it is destroyed after it: exiv2's image goes while the file it
    // was opened from is still open.
    OpenedFile opened;
    std::unique_ptr<Exiv2::Image> image;
    Exiv2::Image* operator->() const { return image.get(); }
    Exiv2::Image& operator*() const { return *image; }
};

// The longest JPEG picture that the TIFF structure of a file (a camera raw
// file, most of them) declares in its image directories, in bytes: what
// exiv2 copies out of the file when it reads the metadata. 0 for a file that
// is no TIFF structure or declares none. The walk is bounded: a few dozen
// directories of at most a thousand entries, each read once.
qint64 largestDeclaredJpeg(QFile& file)
{
    // The walk starts at the directory named in the header, follows the chain of directories and
    // the sub-directories that entries point to, and keeps the largest length it meets. Nothing in
    // the file is trusted as a count or an offset until it has been compared with a bound or with
    // the bytes really read.
    const qint64 size = file.size();
    if (!file.seek(0))
        return 0;
    const QByteArray header = file.read(8);
    if (header.size() < 8)
        return 0;
    // Only the byte-order mark is tested, not the number after it, so raw files that use the TIFF
    // layout with another number there are walked too. A JPEG or PNG starts differently and gives
    // 0.
    const bool little = header.startsWith("II");
    if (!little && !header.startsWith("MM"))
        return 0;
    // Reads an unsigned number of 2 or 4 bytes in the file's byte order. In a little-endian file
    // the bytes 10 02 are taken last first, giving 0x0210. It does not check the range: the caller
    // must have read enough bytes.
    const auto number = [little](const QByteArray& b, int at, int bytes) {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint32 byte = uchar(b[at + (little ? bytes - 1 - i : i)]);
            v = (v << 8) | byte;
        }
        return v;
    };
    constexpr int kMostDirectories = 32;
    constexpr quint32 kMostEntries = 1024;
    // Offsets of directories still to visit, used as a stack; the first comes from bytes 4 to 7 of
    // the header.
    std::vector<quint32> pending{number(header, 4, 4)};
    std::vector<quint32> seen;
    qint64 largest = 0;
    // The bound counts directories visited, not offsets waiting, so a file that lists thousands of
    // offsets still costs at most 32 directory reads.
    while (!pending.empty() && int(seen.size()) < kMostDirectories) {
        const quint32 at = pending.back();
        pending.pop_back();
        // Drops offsets inside the 8-byte header, among them the 0 that ends a chain, offsets past
        // the end of the file, and directories already visited, which keeps a chain that points
        // back to itself from looping. The sum is made in 64 bits because an offset near 2^32
        // would wrap.
        if (at < 8 || qint64(at) + 2 > size || std::find(seen.begin(), seen.end(), at) != seen.end())
            continue;
        seen.push_back(at);
        if (!file.seek(at))
            break;
        const QByteArray countBytes = file.read(2);
        if (countBytes.size() < 2)
            continue;
        const quint32 count = number(countBytes, 0, 2);
        if (count == 0 || count > kMostEntries)
            continue;
        // Twelve bytes an entry and four for the offset of the next directory: 10 entries take 124
        // bytes. A directory cut short by the end of the file is passed over as a whole.
        const QByteArray entries = file.read(qint64(count) * 12 + 4);
        if (entries.size() < qint64(count) * 12 + 4)
            continue;
        for (quint32 i = 0; i < count; ++i) {
            const int e = int(i) * 12;
            const quint32 tag = number(entries, e, 2), type = number(entries, e + 2, 2), n = number(entries, e + 4, 4);
            // A two-byte value fills the first half of the four-byte field. In a big-endian file
            // the field 00 10 00 00 is 16 when read as two bytes but 1048576 when read as four.
            const quint32 value = type == 3 ? number(entries, e + 8, 2) : number(entries, e + 8, 4);
            // An entry with tag 0x0202 gives a length to compare; those with 0x8769 or 0x014A give
            // offsets of further directories, which join the stack and meet the same tests as the
            // first one.
            if (tag == 0x0202 && n == 1 && (type == 3 || type == 4))
                largest = std::max<qint64>(largest, value);
            else if ((tag == 0x8769 || (tag == 0x014A && n == 1)) && (type == 4 || type == 13))
                pending.push_back(value);
            else if (tag == 0x014A && n > 1 && n <= 16 && (type == 4 || type == 13)) {
                // With more than one offset the field holds the place of a list instead of a
                // directory: n = 3 means 12 bytes to read there. Lists of more than 16 are
                // ignored, so one entry adds at most 16 offsets.
                const qint64 back = file.pos();
                if (file.seek(value)) {
                    // A list cut short by the end of the file gives fewer bytes, and the loop
                    // takes just the whole four-byte groups.
                    const QByteArray offsets = file.read(qint64(n) * 4);
                    for (int k = 0; k + 4 <= offsets.size(); k += 4)
                        pending.push_back(number(offsets, k, 4));
                }
                file.seek(back);
            }
        }
        // The chain's next directory follows the last entry; a 0 here is discarded when it is
        // popped.
        pending.push_back(number(entries, int(count) * 12, 4));
    }
    return largest;
}

// Opens a photo for exiv2 and reads its metadata. The order matters: file size, then the declared
// size of embedded pictures, then the type, and only then exiv2's own reader, because readMetadata
// is the step whose memory use the earlier tests bound.
std::optional<ExifImage> openImage(const QString& path, const char* function)
{
    auto opened = openChecked(path, function);
    if (!opened)
        return std::nullopt;
    // exiv2 copies the JPEG pictures a raw file embeds while it reads the
    // metadata: their declared size is checked first.
    const qint64 declared = largestDeclaredJpeg(*opened->file);
    // A single length above the limit refuses the whole file, so its metadata is not read either.
    if (declared > kMaxWholeReadBytes) {
        logImageIO(function, path + QStringLiteral(": the embedded preview declares ") + QString::number(declared >> 20)
                              + QStringLiteral(" MB, more than any camera photo: not read"));
        return std::nullopt;
    }
    // The type is settled before ImageFactory::open, so that a container outside the list never
    // gets a reader.
    const int type = exiv2TypeOf(*opened, path, function);
    if (!isStillImageType(type))
        return std::nullopt;
    try {
        // exiv2 hands out a std::auto_ptr; release passes its pointer on to the unique_ptr, which
        // then owns the image.
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(opened->name).release());
        // Tested again on the image itself, since open works out the type anew.
        if (!image || !isStillImageType(image->imageType()))
            return std::nullopt;
        // Until this call the image's EXIF and XMP sets are empty.
        image->readMetadata();
        return ExifImage{std::move(*opened), std::move(image)};
    } catch (const std::exception& e) {
        logImageIO(function, QStringLiteral("cannot read metadata of ") + path + QStringLiteral(": ")
                              + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// Tells HEIF by the first 12 bytes, whatever the file's name. Only a clear "supported" from
// libheif counts; an unsupported brand or a "maybe" is treated as not HEIF and left to the other
// readers.
bool looksLikeHeif(const QString& path)
{
    const auto file = FileManager::openForReading(path);
    if (!file)
        return false;
    const QByteArray head = file->read(12);
    if (head.size() < 12)
        return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()))
           == heif_filetype_yes_supported;
}

// Gives 1 when the tag is absent or holds anything but a single number. The number is not checked
// for range here; applyOrientation returns the picture unchanged for values outside 2 to 8.
int orientationOf(const Exiv2::ExifData& exif)
{
    const auto v = findExif(exif, "Exif.Image.Orientation");
    if (v && v->typeId() == QMetaType::LongLong)
        return int(v->toLongLong());
    return 1;
}

} // namespace

// Names the type by content, in order of Qt, HEIF and raw. The first match wins, so a file that Qt
// recognises is not tested for being raw.
std::optional<QString> imageSourceType(const QString& path)
{
    // Not a regular file (a FIFO would hold every reader below): no image.
    const auto file = FileManager::openForReading(path);
    if (!file)
        return std::nullopt;
    QImageReader reader(file.get());
    // Without this Qt would let the file's name or a preset format guide it; with it a PNG named
    // .jpg is reported as PNG.
    reader.setDecideFormatFromContent(true);
    const QString type = typeForFormat(reader.format());
    if (!type.isEmpty())
        return type;
    // Formats Qt does not read, whose thumbnails come from libheif or from
    // the preview a camera stored in its raw file.
    if (looksLikeHeif(path))
        return QStringLiteral("public.heic");
    if (const auto opened = openChecked(path, "imageSourceType"); opened && isRawOnlyType(exiv2TypeOf(*opened, path, "imageSourceType")))
        return QStringLiteral("public.camera-raw-image");
    return std::nullopt;
}

namespace {

// The property dictionaries of a photo's EXIF and XMP metadata (without its
// pixel size).
QVariantMap propertiesFrom(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp)
{
    // Sorts the tags into three dictionaries and leaves out the empty ones, so a caller can take a
    // missing dictionary to mean that the photo had nothing for it.
    QVariantMap props;
    QVariantMap tiff, exifDict, aux;
    for (const Exiv2::Exifdatum& d : exif) {
        // Just two EXIF groups are kept; GPS, thumbnail and maker-note groups are skipped here.
        // Where a tag occurs twice in a group, the later value replaces the earlier one.
        const std::string group = d.groupName();
        if (group == "Image")
            tiff.insert(QString::fromStdString(d.tagName()), exifValueToVariant(d.value()));
        else if (group == "Photo")
            exifDict.insert(QString::fromStdString(d.tagName()), exifValueToVariant(d.value()));
    }
    bool hasAux = false;
    for (const Exiv2::Xmpdatum& d : xmp) {
        if (d.groupName() != "aux")
            continue;
        hasAux = true;
        // Two names are changed to the keys that callers use; the other tags of the group keep
        // their XMP name.
        const QString name = QString::fromStdString(d.tagName());
        if (name == QLatin1String("SerialNumber"))
            aux.insert(ImageProperty::ExifAuxSerialNumber, exifValueToVariant(d.value()));
        else if (name == QLatin1String("Lens"))
            aux.insert(ImageProperty::ExifAuxLensModel, exifValueToVariant(d.value()));
        else
            aux.insert(name, exifValueToVariant(d.value()));
    }
    // The XMP serial number takes precedence; the maker notes are searched only when it is
    // missing, and the first key that yields text ends the search.
    if (!aux.contains(ImageProperty::ExifAuxSerialNumber)) {
        for (const char* key : kMakerNoteSerialKeys) {
            if (auto v = findExif(exif, key)) {
                // Some makers (Canon) store the body's serial number as an
                // integer; the auxiliary set names it as text, in decimal.
                if (v->typeId() == QMetaType::LongLong)
                    *v = QString::number(v->toLongLong());
                // Tested after the conversion above, so whole numbers pass. A list or raw bytes is
                // passed over and the next key gets its turn.
                if (v->typeId() != QMetaType::QString)
                    continue;
                aux.insert(ImageProperty::ExifAuxSerialNumber, *v);
                hasAux = true;
                break;
            }
        }
    }
    if (!tiff.isEmpty())
        props.insert(ImageProperty::TIFFDictionary, tiff);
    if (!exifDict.isEmpty())
        props.insert(ImageProperty::ExifDictionary, exifDict);
    if (hasAux)
        props.insert(ImageProperty::ExifAuxDictionary, aux);
    // Repeats the orientation at the top level when it is a single number. The TIFF dictionary is
    // keyed by exiv2's tag names, so the constant must be spelled as exiv2 spells the tag. Whoever
    // drops the orientation must drop it in both places, as heifProperties does.
    if (auto o = tiff.value(ImageProperty::Orientation); o.typeId() == QMetaType::LongLong)
        props.insert(ImageProperty::Orientation, o);
    return props;
}

// Declared ahead because copyProperties calls it, while its definition further down needs HeifFile
// and openHeif.
std::optional<QVariantMap> heifProperties(const QString& path);

} // namespace

// Collects a photo's dictionaries and pixel size. For files read by exiv2 the size is that of the
// stored picture and the orientation is given beside it; for HEIF the size is already upright and
// no orientation is given.
std::optional<QVariantMap> copyProperties(const QString& path)
{
    if (!FileManager::isRegularFile(path))
        return std::nullopt;
    if (looksLikeHeif(path))
        return heifProperties(path);
    const auto opened = openImage(path, "copyProperties");
    if (!opened)
        return std::nullopt;
    Exiv2::Image& image = **opened;
    try {
        QVariantMap props = propertiesFrom(image.exifData(), image.xmpData());
        qint64 w = image.pixelWidth(), h = image.pixelHeight();
        // exiv2 may not know the size of a format, so Qt is asked then.
        if (w <= 0 || h <= 0) {
            const auto file = FileManager::openForReading(path);
            QImageReader reader(file.get());
            const QSize size = reader.size();
            w = size.width();
            h = size.height();
        }
        // Qt answers -1 x -1 when it cannot tell; both keys are then left out, not stored as
        // negative numbers.
        if (w > 0 && h > 0) {
            props.insert(ImageProperty::PixelWidth, w);
            props.insert(ImageProperty::PixelHeight, h);
        }
        return props;
    } catch (const std::exception& e) {
        logImageIO("copyProperties", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

QImage applyOrientation(const QImage& image, int orientation)
{
    // Qt's angles turn clockwise. In case 5 the mirror takes (x, y) to (w-1-x, y) and the turn by
    // 270 takes that to (y, x), so rows and columns change places; case 7 does the same about the
    // other diagonal. Cases 5 to 8 swap the sides: 4000 x 3000 becomes 3000 x 4000.
    QTransform t;
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: t.rotate(180); break;
    case 4: return image.mirrored(false, true);
    case 5: return image.mirrored(true, false).transformed(QTransform().rotate(270));
    case 6: t.rotate(90); break;
    case 7: return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8: t.rotate(270); break;
    // Covers 1, which needs no change, and numbers outside the range that a file may hold.
    default: return image;
    }
    return image.transformed(t);
}

namespace {

QString sizeText(const QSize& size)
{
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

qint64 pictureBytes(const QSize& size, int bytesPerPixel)
{
    // Rows are padded to a multiple of four bytes as in a QImage: 5 grey pixels take 8 bytes, so 5
    // x 10 takes 80. The product is made in 64 bits.
    return ((qint64(size.width()) * bytesPerPixel + 3) / 4 * 4) * size.height();
}

// The size a picture of `size` is read at; `turned` when the reader turns
// it a quarter as it is read (the box is then turned with it, as the reader
// scales before it turns).
QSize readSize(const QSize& size, const BoundedRead& how, bool turned)
{
    // The first limit that is set wins: the box, then maxPixelSize, then the denominator. None of
    // them enlarges a picture.
    if (how.box.isValid() && !how.box.isEmpty()) {
        // A stored 4000 x 3000 picture that will be turned, with a box of 600 x 800, is scaled
        // into 800 x 600 and comes out as 600 x 800 after the turn.
        const QSize box = turned ? how.box.transposed() : how.box;
        if (size.width() <= box.width() && size.height() <= box.height())
            return size;
        // Keeps a very narrow picture from vanishing: 10000 x 1 fitted into 100 x 100 would get a
        // height of 0, and is read as 100 x 1 instead.
        return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    if (how.maxPixelSize > 0) {
        if (size.width() <= how.maxPixelSize && size.height() <= how.maxPixelSize)
            return size;
        return size.scaled(how.maxPixelSize, how.maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    // Whole-number division rounds down, so 4001 halved is 2000, and a side shorter than the
    // denominator stays at 1.
    if (how.denominator > 1)
        return QSize(qMax(1, size.width() / how.denominator), qMax(1, size.height() / how.denominator));
    return size;
}

// What reading costs in memory: what the decoder holds, the picture read
// and, in grey, its grey copy.
qint64 boundedReadBytes(const QSize& size, const QSize& out, const std::optional<JpegLayout>& layout,
                        QImage::Format decoded, bool grey)
{
    qint64 bytes = 0;
    if (layout) {
        // Qt's JPEG reader shrinks by libjpeg's scaling (1/2, 1/4, 1/8) as
        // far as the size asked for allows, then scales the rest.
        int denominator = 1;
        // The strongest reduction is tried first, and the reduced picture must still cover the
        // output. For 4000 x 3000 read at 1000 x 750, 8 gives 500 x 375 and fails, while 4 gives
        // 1000 x 750 and is taken; for 1100 x 825 it falls to 2.
        for (int d : {8, 4, 2}) {
            if (size.width() / d >= out.width() && size.height() / d >= out.height()) {
                denominator = d;
                break;
            }
        }
        // The decoder's own memory at that reduction plus the finished picture at four bytes a
        // pixel.
        bytes = JpegLayouts::decodeBytes(*layout, denominator, 4) + pictureBytes(out, 4);
    } else {
        // Other formats are counted as decoded in full, with a scaled copy beside them. An unknown
        // format counts as 32 bits, and shallower ones are raised to four bytes a pixel: 4000 x
        // 3000 costs 48,000,000 bytes, and a 400 x 300 copy adds 480,000.
        const int depth = decoded == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(decoded).bitsPerPixel();
        const int bytesPerPixel = std::max(4, (depth + 7) / 8);
        bytes = pictureBytes(size, bytesPerPixel) + (out != size ? pictureBytes(out, bytesPerPixel) : 0);
    }
    // The grey copy is made while the colour picture is still held, so both count.
    if (grey)
        bytes += pictureBytes(out, 1);
    return bytes;
}

} // namespace

// The common way to pixels for files, embedded thumbnails and previews. It learns format and size
// from headers, refuses what is too large, reserves the memory and only then decodes, so a new
// check belongs before reader.read(). A null image means refused or failed; the reason is logged
// where a limit was the cause.
QImage readBounded(QIODevice* device, const BoundedRead& how, const QString& path, const char* function)
{
    if (!device || !device->isReadable())
        return {};
    if (device->size() > kMaxPhotoFileBytes) {
        logImageIO(function, path + QStringLiteral(": larger than ") + QString::number(kMaxPhotoFileBytes)
                              + QStringLiteral(" bytes, not read"));
        return {};
    }
    // A JPEG's frame header first, stepped to without decoding anything.
    const qint64 start = device->pos();
    const std::optional<JpegLayout> layout = JpegLayouts::read(*device);
    if (!device->seek(start))
        return {};
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(how.upright);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        return {};
    const bool jpeg = format == "jpeg";
    // The size and cost of a JPEG are worked out from its layout; without one there is nothing to
    // check against the limits.
    if (jpeg && !layout) {
        logImageIO(function, path + QStringLiteral(": no JPEG frame header before the picture data: not read"));
        return {};
    }
    // For a JPEG the size comes from the same header that the cost is worked out from, so the
    // limits and the estimate speak of one picture.
    const QSize size = jpeg ? QSize(layout->width, layout->height) : reader.size();
    if (!size.isValid() || size.isEmpty()) {
        logImageIO(function, path + QStringLiteral(": the picture declares no size: not read"));
        return {};
    }
    // Applies to the declared picture however small the output is to be. The product needs 64
    // bits: 60000 x 60000 is 3.6 billion, beyond a 32-bit int.
    if (qint64(size.width()) * size.height() > kMaxDecodedPixels) {
        logImageIO(function, path + QStringLiteral(": the picture declares ") + sizeText(size)
                              + QStringLiteral(" pixels, more than any camera makes: not read"));
        return {};
    }
    // JPEGs are exempt because their decoder can shrink while it reads; the other formats are
    // counted as decoded at full size even for a small thumbnail.
    if (how.maxPixelSize > 0 && !jpeg && qint64(size.width()) * size.height() > kMaxThumbnailSourcePixels) {
        logImageIO(function, path + QStringLiteral(": the picture declares ") + sizeText(size)
                              + QStringLiteral(" pixels: no thumbnail made"));
        return {};
    }
    // The flag tested is part of each transformation that turns by 90 or 270 degrees, mirrored or
    // not, so one test finds all the cases in which the sides change places.
    const QSize out =
        readSize(size, how, how.upright && (reader.transformation() & QImageIOHandler::TransformationRotate90));
    const qint64 cost = boundedReadBytes(size, out, jpeg ? layout : std::nullopt, reader.imageFormat(), how.grey);
    // Taken before the decode and held until the function ends, or handed on with the picture
    // below.
    std::optional<DecodeBudget::Grant> grant = DecodeBudget::reserve(cost);
    if (!grant) {
        logImageIO(function, path + QStringLiteral(": decoding its ") + sizeText(size) + QStringLiteral(" pixels needs ")
                              + QString::number(cost >> 20) + QStringLiteral(" MB, more than the decode budget: not read"));
        return {};
    }
    // Must be set before read, which is when the scaling takes place.
    if (out != size)
        reader.setScaledSize(out);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (how.grey && image.format() != QImage::Format_Grayscale8)
        image.convertTo(QImage::Format_Grayscale8);
    // Without holdsBudget the grant ends here, and the picture that the caller keeps no longer
    // counts against the budget.
    if (!how.holdsBudget)
        return image;
    // The reserve covered the decoder's working memory too; once that is gone, it shrinks to the
    // bytes of the finished picture.
    grant->keepOnly(qint64(image.sizeInBytes()));
    return DecodeBudget::withGrant(std::move(image), std::move(*grant));
}

namespace {

// The preview image a camera stores inside its raw file (exiv2's preview
// manager lists them, smallest first): the smallest one that covers the
// thumbnail's size, else the largest one.
QImage embeddedPreview(Exiv2::Image& image, int maxPixelSize, const QString& path)
{
    try {
        Exiv2::PreviewManager manager(image);
        const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
        if (list.empty())
            return {};
        // The list runs from small to large, so its last entry is the fallback when none is big
        // enough.
        const Exiv2::PreviewProperties* chosen = &list.back();
        for (const Exiv2::PreviewProperties& p : list) {
            // The longer side is compared. With previews of 160 x 120, 1620 x 1080 and 6000 x
            // 4000, a request for 512 takes the second and a request for 8000 takes the last.
            if (std::max<std::uint32_t>(p.width_, p.height_) >= std::uint32_t(maxPixelSize)) {
                chosen = &p;
                break;
            }
        }
        const Exiv2::PreviewImage preview = manager.getPreviewImage(*chosen);
        // Decoded at a reduced size where the format allows (JPEG previews do).
        QByteArray bytes(reinterpret_cast<const char*>(preview.pData()), qsizetype(preview.size()));
        // The buffer reads from bytes without a copy of its own, so bytes must outlive it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        BoundedRead how;
        how.maxPixelSize = maxPixelSize;
        // An embedded preview passes the same limits and budget as a file, as its header may
        // declare any size.
        return readBounded(&buffer, how, path, "createThumbnail");
    } catch (const std::exception& e) {
        logImageIO("createThumbnail", path + QStringLiteral(": no preview: ") + QString::fromUtf8(e.what()));
    }
    return {};
}

// A HEIF/HEIC file read with libheif: the context and its primary image.
struct HeifFile {
    // Members are destroyed after the destructor's body, so the file stays open until libheif has
    // let go of the handle and the context.
    OpenedFile opened;
    heif_context* ctx = nullptr;
    heif_image_handle* primary = nullptr;
    HeifFile() = default;
    // A copy would release the same handle and context a second time.
    HeifFile(const HeifFile&) = delete;
    HeifFile& operator=(const HeifFile&) = delete;
    ~HeifFile()
    {
        // The handle goes before the context it came from. Each is tested because openHeif can
        // fail with no handle yet.
        if (primary)
            heif_image_handle_release(primary);
        if (ctx)
            heif_context_free(ctx);
    }
};

std::unique_ptr<HeifFile> openHeif(const QString& path, const char* function)
{
    auto opened = openChecked(path, function);
    if (!opened)
        return nullptr;
    // Made before the context, so that the early return below frees whatever has been set up by
    // then.
    auto heif = std::make_unique<HeifFile>();
    heif->opened = std::move(*opened);
    heif->ctx = heif_context_alloc();
    heif_error err = heif_context_read_from_file(heif->ctx, heif->opened.name.c_str(), nullptr);
    // The second call runs only if the first succeeded, so err holds the first failure and one
    // test below serves both.
    if (err.code == heif_error_Ok)
        err = heif_context_get_primary_image_handle(heif->ctx, &heif->primary);
    if (err.code != heif_error_Ok) {
        logImageIO(function, path + QStringLiteral(": ") + QString::fromUtf8(err.message));
        return nullptr;
    }
    return heif;
}

qint64 declaredPixels(const heif_image_handle* handle)
{
    // Clamping each side first keeps two negative numbers from multiplying into a positive count;
    // the product is made in 64 bits.
    return qint64(std::max(0, heif_image_handle_get_width(handle)))
           * qint64(std::max(0, heif_image_handle_get_height(handle)));
}

// Ties a decoded picture to the memory reserved for it. The destructor's body releases the picture
// before the grant member is destroyed, so the budget is not given back while the pixels still
// exist.
struct HeifImage {
    heif_image* image = nullptr;
    std::optional<DecodeBudget::Grant> grant;
    HeifImage() = default;
    // The source is left with a null pointer, so its destructor does not release the picture that
    // has moved.
    HeifImage(HeifImage&& o) noexcept : image(std::exchange(o.image, nullptr)), grant(std::move(o.grant)) {}
    HeifImage& operator=(HeifImage&&) = delete;
    ~HeifImage()
    {
        if (image)
            heif_image_release(image);
    }
};

// What a decoded picture holds in the coded colour space: at most three
// full planes (4:4:4), of one byte a sample up to 8 bits, two above.
qint64 heifDecodeBytes(const heif_image_handle* handle)
{
    const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle),
                              heif_image_handle_get_chroma_bits_per_pixel(handle));
    // For 4000 x 3000 this reserves 36,000,000 bytes at 8 bits and 72,000,000 at 10, an upper
    // figure that also covers 4:2:0.
    return declaredPixels(handle) * 3 * (bits > 8 ? 2 : 1);
}

// The picture of `handle` decoded in the coded colour space (no conversion,
// so at most 1.5 bytes a pixel for the usual 4:2:0 pictures), upright. The
// caller has checked the declared size.
HeifImage decodeNative(const heif_image_handle* handle, const QString& path, const char* function)
{
    HeifImage decoded;
    // Reserved before the decode. If the budget refuses, the image pointer stays null, which is
    // what callers test.
    decoded.grant = DecodeBudget::reserve(heifDecodeBytes(handle));
    if (!decoded.grant) {
        logImageIO(function, path + QStringLiteral(": decoding it needs more memory than the decode budget allows"));
        return decoded;
    }
    const heif_error err =
        heif_decode_image(handle, &decoded.image, heif_colorspace_undefined, heif_chroma_undefined, nullptr);
    if (err.code != heif_error_Ok) {
        logImageIO(function, path + QStringLiteral(": ") + QString::fromUtf8(err.message));
        if (decoded.image)
            heif_image_release(decoded.image);
        // Cleared after the release so that the destructor does not release it again.
        decoded.image = nullptr;
    }
    return decoded;
}

// One plane of a decoded picture, averaged over boxes of the output grid:
// row by row, so that only one output row of sums is held at a time.
class PlaneSampler {
public:
    PlaneSampler(const heif_image* image, heif_channel channel, int outWidth, int outHeight)
        : m_outWidth(outWidth), m_outHeight(outHeight)
    {
        // A missing channel leaves m_data null, so valid() is false; callers must ask it before
        // they call row.
        if (!heif_image_has_channel(image, channel))
            return;
        m_width = heif_image_get_width(image, channel);
        m_height = heif_image_get_height(image, channel);
        // The bits that carry the value, not those of the storage: a 10-bit sample kept in two
        // bytes gives 10, and row shifts by that.
        m_bits = heif_image_get_bits_per_pixel_range(image, channel);
        m_data = heif_image_get_plane_readonly(image, channel, &m_stride);
        if (!m_data || m_width <= 0 || m_height <= 0 || m_bits <= 0 || m_bits > 16) {
            m_data = nullptr;
            return;
        }
        m_columns.resize(size_t(m_width));
        // Fixed once for the plane: the output column that each source column adds to. A plane 4
        // wide sampled to 2 gives 0, 0, 1, 1; a chroma plane 2 wide sampled to 4 gives 0, 2 and
        // leaves columns 1 and 3 without a source.
        for (int x = 0; x < m_width; ++x)
            m_columns[size_t(x)] = int(qint64(x) * outWidth / m_width);
        m_sums.resize(size_t(outWidth));
        m_counts.assign(size_t(outWidth), 0);
        // The number of source columns behind each output column, the divisor of the averages.
        for (int x = 0; x < m_width; ++x)
            m_counts[size_t(m_columns[size_t(x)])] += 1;
    }

    bool valid() const { return m_data != nullptr; }

    // The averages of output row `row`, scaled to 0..255.
    const std::vector<int>& row(int row)
    {
        // The sums start afresh for each output row. The returned reference points at m_values,
        // which the next call overwrites, so its contents must be used before then.
        std::fill(m_sums.begin(), m_sums.end(), 0);
        const int first = int(qint64(row) * m_height / m_outHeight);
        // At least one source row is taken, even when the plane is lower than the output. 3000
        // rows sampled to 750 take four at a time; 100 rows sampled to 200 use each row twice.
        const int last = std::min(m_height, std::max(first + 1, int(qint64(row + 1) * m_height / m_outHeight)));
        quint64* sums = m_sums.data();
        const int* columns = m_columns.data();
        // Brings deeper samples to 8 bits: at 10 bits the shift is 2, and 1023 becomes 255.
        const int shift = m_bits > 8 ? m_bits - 8 : 0;
        for (int y = first; y < last; ++y) {
            const uint8_t* line = m_data + qsizetype(y) * m_stride;
            if (m_bits <= 8) {
                for (int x = 0; x < m_width; ++x)
                    sums[columns[x]] += line[x];
            } else {
                // Samples deeper than 8 bits take two bytes each, while m_stride stays in bytes;
                // hence the row is found first and cast afterwards.
                const uint16_t* wide = reinterpret_cast<const uint16_t*>(line);
                for (int x = 0; x < m_width; ++x)
                    sums[columns[x]] += quint64(wide[x] >> shift);
            }
        }
        const quint64 rows = quint64(std::max(1, last - first));
        m_values.resize(size_t(m_outWidth));
        // Source column 0 falls into output column 0, so the first output column has a real
        // average and this 0 is not what gets repeated.
        int previous = 0;
        for (size_t x = 0; x < m_values.size(); ++x) {
            // An output column wider than the plane repeats its neighbour.
            const quint64 count = quint64(m_counts[x]) * rows;
            previous = count ? int(m_sums[x] / count) : previous;
            m_values[x] = previous;
        }
        return m_values;
    }

private:
    int m_outWidth, m_outHeight;
    int m_width = 0, m_height = 0, m_bits = 0, m_stride = 0;
    const uint8_t* m_data = nullptr;
    std::vector<int> m_columns;
    std::vector<quint64> m_sums;
    std::vector<quint32> m_counts;
    std::vector<int> m_values;
};

// The weights of the colour matrix that the picture names (BT.601 unless it
// names BT.709 or BT.2020) and whether its samples use the full range.
struct YCbCrMatrix {
    // The weight of green is not stored, as the three add up to 1. These defaults stand when the
    // picture carries no colour description or names a matrix without a case below.
    double kr = 0.299, kb = 0.114;
    bool fullRange = true;
};

YCbCrMatrix matrixOf(const heif_image* image)
{
    YCbCrMatrix m;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &nclx).code == heif_error_Ok && nclx) {
        switch (nclx->matrix_coefficients) {
        case heif_matrix_coefficients_ITU_R_BT_709_5: m.kr = 0.2126; m.kb = 0.0722; break;
        case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
        case heif_matrix_coefficients_ITU_R_BT_2020_2_constant_luminance: m.kr = 0.2627; m.kb = 0.0593; break;
        default: break;
        }
        m.fullRange = nclx->full_range_flag != 0;
        // libheif allocates the description for the caller, who must free it.
        heif_nclx_color_profile_free(nclx);
    }
    return m;
}

// A decoded picture reduced to width x height: grey (Format_Grayscale8) or
// colour (Format_RGB32). Null when its layout is not one we know.
QImage sampled(const heif_image* image, int width, int height, bool grey)
{
    // There are two ways through: interleaved RGB goes to Qt's scaler, and separate planes are
    // averaged by PlaneSampler and converted here pixel by pixel.
    const heif_colorspace space = heif_image_get_colorspace(image);
    QImage out(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (out.isNull())
        return {};
    if (space == heif_colorspace_RGB && heif_image_has_channel(image, heif_channel_interleaved)) {
        // Interleaved 8-bit RGB(A), as some decoders give it.
        const heif_chroma chroma = heif_image_get_chroma_format(image);
        if (chroma != heif_chroma_interleaved_RGB && chroma != heif_chroma_interleaved_RGBA)
            return {};
        const int channels = chroma == heif_chroma_interleaved_RGB ? 3 : 4;
        int stride = 0;
        const uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(image, heif_channel_interleaved);
        const int h = heif_image_get_height(image, heif_channel_interleaved);
        if (!data || w <= 0 || h <= 0)
            return {};
        // The view borrows the decoder's memory, so it must not outlive the decoded image.
        const QImage view(data, w, h, stride, channels == 3 ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
        QImage scaled = view.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The target format differs from both view formats, so this conversion gives the result
        // memory of its own even where the scaling had nothing to do.
        return scaled.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    }
    const bool rgb = space == heif_colorspace_RGB;
    PlaneSampler first(image, rgb ? heif_channel_R : heif_channel_Y, width, height);
    PlaneSampler second(image, rgb ? heif_channel_G : heif_channel_Cb, width, height);
    PlaneSampler third(image, rgb ? heif_channel_B : heif_channel_Cr, width, height);
    // Only the first plane is required; a picture with luma alone is sampled without colour.
    if (!first.valid())
        return {};
    const bool colour = second.valid() && third.valid();
    const YCbCrMatrix m = matrixOf(image);
    // 0.587 with the BT.601 weights.
    const double kg = 1.0 - m.kr - m.kb;
    const auto clamp8 = [](double v) { return int(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (int y = 0; y < height; ++y) {
        // Each sampler has a result row of its own, so the three references stay valid side by
        // side until the next y.
        const std::vector<int>& a = first.row(y);
        const std::vector<int>* b = colour ? &second.row(y) : nullptr;
        const std::vector<int>* c = colour ? &third.row(y) : nullptr;
        uchar* line = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            int r, g, bl;
            if (rgb && colour) {
                r = a[size_t(x)];
                g = (*b)[size_t(x)];
                bl = (*c)[size_t(x)];
            } else {
                double luma = a[size_t(x)];
                // Chroma is stored around 128, which stands for no colour.
                double cb = colour ? (*b)[size_t(x)] - 128.0 : 0.0;
                double cr = colour ? (*c)[size_t(x)] - 128.0 : 0.0;
                // Limited range puts black at 16 and white at 235: luma 235 becomes 219 * 255 /
                // 219 = 255 and 16 becomes 0. Chroma spans 224 steps and is widened in the same
                // way.
                if (!m.fullRange) {
                    luma = (luma - 16.0) * 255.0 / 219.0;
                    cb *= 255.0 / 224.0;
                    cr *= 255.0 / 224.0;
                }
                r = clamp8(luma + 2.0 * (1.0 - m.kr) * cr);
                bl = clamp8(luma + 2.0 * (1.0 - m.kb) * cb);
                // Solves luma = kr*r + kg*g + kb*b for green. With luma 100 and no chroma, r and
                // bl are 100 and g comes out as 100 too.
                g = clamp8((luma - m.kr * r - m.kb * bl) / kg);
                if (grey) {
                    // The luma itself is the grey value, so the trip through RGB is not used for
                    // it.
                    line[x] = uchar(clamp8(luma));
                    continue;
                }
            }
            if (grey)
                line[x] = uchar((r * 299 + g * 587 + bl * 114 + 500) / 1000);
            else
                reinterpret_cast<QRgb*>(line)[x] = qRgb(r, g, bl);
        }
    }
    return out;
}

QSize boundedSize(int width, int height, int maxPixelSize)
{
    const QSize size(width, height);
    // The picture is not enlarged; 4032 x 3024 with a limit of 512 becomes 512 x 384.
    if (width <= maxPixelSize && height <= maxPixelSize)
        return size;
    return size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// A HEIF/HEIC thumbnail: the stored thumbnail when it covers the size asked
// for (or when the picture itself is too large to make a thumbnail from),
// else the picture decoded and reduced; libheif turns it upright itself.
QImage decodeHeif(const QString& path, int maxPixelSize)
{
    const auto heif = openHeif(path, "createThumbnail");
    if (!heif)
        return {};
    const bool tooLarge = declaredPixels(heif->primary) > kMaxThumbnailSourcePixels;
    heif_image_handle* thumb = nullptr;
    heif_item_id thumbId = 0;
    // One ID is asked for, so just the first stored thumbnail is considered even if the file holds
    // several.
    if (heif_image_handle_get_list_of_thumbnail_IDs(heif->primary, &thumbId, 1) == 1)
        heif_image_handle_get_thumbnail(heif->primary, thumbId, &thumb);
    // Frees the handle on each way out. A unique_ptr does not call its deleter for null, so a file
    // without a thumbnail needs no special case.
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> thumbHolder(thumb, heif_image_handle_release);
    const heif_image_handle* source = heif->primary;
    // With 512 asked for, a stored 320 x 240 thumbnail is passed over and the picture is decoded,
    // unless the picture is too large; then the small thumbnail is used all the same. A thumbnail
    // that is itself over the limit is not taken.
    if (thumb && declaredPixels(thumb) <= kMaxThumbnailSourcePixels
        && (tooLarge
            || std::max(heif_image_handle_get_width(thumb), heif_image_handle_get_height(thumb)) >= maxPixelSize))
        source = thumb;
    else if (tooLarge) {
        logImageIO("createThumbnail", path + QStringLiteral(": the picture declares ")
                                       + QString::number(heif_image_handle_get_width(heif->primary)) + QLatin1Char('x')
                                       + QString::number(heif_image_handle_get_height(heif->primary))
                                       + QStringLiteral(" pixels and no stored thumbnail: none made"));
        return {};
    }
    const HeifImage image = decodeNative(source, path, "createThumbnail");
    if (!image.image)
        return {};
    // Picks a channel that has the picture's full size; chroma planes may be smaller and would
    // give the wrong one.
    const heif_channel main = heif_image_has_channel(image.image, heif_channel_interleaved) ? heif_channel_interleaved
                              : heif_image_has_channel(image.image, heif_channel_Y)       ? heif_channel_Y
                                                                                          : heif_channel_R;
    const int w = heif_image_get_width(image.image, main), h = heif_image_get_height(image.image, main);
    if (w <= 0 || h <= 0)
        return {};
    const QSize size = boundedSize(w, h, maxPixelSize);
    return sampled(image.image, size.width(), size.height(), false);
}

// The largest EXIF block read from a HEIF file.
constexpr qint64 kMaxHeifExifBytes = 4 * 1024 * 1024;

// The properties of a HEIF/HEIC photo: its pixel size (upright, as libheif
// hands the picture out) and the dictionaries of its EXIF block. The EXIF
// orientation is left out: libheif has already turned the picture upright.
std::optional<QVariantMap> heifProperties(const QString& path)
{
    const auto heif = openHeif(path, "copyProperties");
    if (!heif)
        return std::nullopt;
    QVariantMap props;
    heif_item_id exifId = 0;
    // The first EXIF block is read and others are ignored. A file without one still gets its pixel
    // size below.
    if (heif_image_handle_get_list_of_metadata_block_IDs(heif->primary, "Exif", &exifId, 1) == 1) {
        const size_t size = heif_image_handle_get_metadata_size(heif->primary, exifId);
        // Four bytes hold the offset alone, so a block must be longer to contain any EXIF; the
        // upper limit is tested before the vector is allocated.
        if (size > 4 && qint64(size) <= kMaxHeifExifBytes) {
            std::vector<uint8_t> block(size);
            if (heif_image_handle_get_metadata(heif->primary, exifId, block.data()).code == heif_error_Ok) {
                // The block starts with the offset of the TIFF header.
                const size_t skip = 4 + ((size_t(block[0]) << 24) | (size_t(block[1]) << 16) | (size_t(block[2]) << 8)
                                         | size_t(block[3]));
                // An offset of 6, as with the usual "Exif" and two NULs before the header, gives
                // skip = 10. An offset that reaches the end of the block or beyond leaves the EXIF
                // out.
                if (skip < size) {
                    // This path does not go through openImage, so exiv2 is prepared here.
                    pwexiv2::initialize();
                    try {
                        Exiv2::ExifData exif;
                        Exiv2::ExifParser::decode(exif, block.data() + skip, uint32_t(size - skip));
                        // No XMP is passed, so the serial number can come from the maker notes
                        // alone.
                        props = propertiesFrom(exif, Exiv2::XmpData());
                    } catch (const std::exception& e) {
                        logImageIO("copyProperties", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
                    }
                }
            }
        }
    }
    // propertiesFrom put the orientation in two places, and both must go: a reader of either would
    // turn the upright picture once more.
    props.remove(ImageProperty::Orientation);
    if (props.contains(ImageProperty::TIFFDictionary)) {
        // toMap returns a copy, so the changed dictionary has to be inserted again.
        QVariantMap tiff = props.value(ImageProperty::TIFFDictionary).toMap();
        tiff.remove(ImageProperty::Orientation);
        props.insert(ImageProperty::TIFFDictionary, tiff);
    }
    const int w = heif_image_handle_get_width(heif->primary), h = heif_image_handle_get_height(heif->primary);
    if (w > 0 && h > 0) {
        props.insert(ImageProperty::PixelWidth, qint64(w));
        props.insert(ImageProperty::PixelHeight, qint64(h));
    }
    return props;
}

} // namespace

bool isHeif(const QString& path)
{
    return looksLikeHeif(path);
}

QImage decodeHeifGrey(const QString& path, int denominator)
{
    if (!looksLikeHeif(path))
        return {};
    const auto heif = openHeif(path, "decodeHeifGrey");
    if (!heif)
        return {};
    // The declared size is tested here because decodeNative leaves that to its caller.
    if (declaredPixels(heif->primary) > kMaxDecodedPixels) {
        logImageIO("decodeHeifGrey", path + QStringLiteral(": the picture declares ")
                                      + QString::number(heif_image_handle_get_width(heif->primary)) + QLatin1Char('x')
                                      + QString::number(heif_image_handle_get_height(heif->primary))
                                      + QStringLiteral(" pixels, more than we decode"));
        return {};
    }
    // Kept on the heap because its ownership may pass to the QImage returned below, which outlives
    // this function.
    auto decoded = std::make_unique<HeifImage>(decodeNative(heif->primary, path, "decodeHeifGrey"));
    heif_image* image = decoded->image;
    if (!image)
        return {};
    // Zero and negative values count as full size, which also keeps the divisions below from
    // dividing by zero.
    denominator = std::max(1, denominator);
    // At full size an 8-bit luma plane is the grey picture itself: it is
    // handed out as it is and released with the image.
    if (denominator == 1 && heif_image_has_channel(image, heif_channel_Y)
        && heif_image_get_bits_per_pixel_range(image, heif_channel_Y) == 8) {
        int stride = 0;
        const uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_Y, &stride);
        const int w = heif_image_get_width(image, heif_channel_Y), h = heif_image_get_height(image, heif_channel_Y);
        if (data && w > 0 && h > 0) {
            // From here the QImage owns the decoded picture: its clean-up function deletes the
            // HeifImage when the last copy sharing the pixels goes, which frees the plane and then
            // the grant. Until then the luma plane counts against the budget.
            HeifImage* owner = decoded.release();
            return QImage(
                data, w, h, stride, QImage::Format_Grayscale8, [](void* p) { delete static_cast<HeifImage*>(p); }, owner);
        }
    }
    const heif_channel main = heif_image_has_channel(image, heif_channel_interleaved) ? heif_channel_interleaved
                              : heif_image_has_channel(image, heif_channel_Y)       ? heif_channel_Y
                                                                                    : heif_channel_R;
    const int w = heif_image_get_width(image, main), h = heif_image_get_height(image, main);
    if (w <= 0 || h <= 0)
        return {};
    // The reduced picture has its own memory, so the decoded one and its grant are released on
    // return. 4032 x 3024 with a denominator of 2 gives 2016 x 1512.
    return sampled(image, std::max(1, w / denominator), std::max(1, h / denominator), true);
}

bool isCameraRaw(const QString& path)
{
    // The name is tried first, since TIFF-based raw files look like plain TIFF to exiv2; the
    // content is looked at only when the name does not say raw.
    const auto type = UTType::typeIdentifierForPath(path);
    if (type && UTType::conformsTo(*type, UTType::cameraRawImage))
        return FileManager::isRegularFile(path);
    const auto opened = openChecked(path, "isCameraRaw");
    return opened && isRawOnlyType(exiv2TypeOf(*opened, path, "isCameraRaw"));
}

// Copies out the JPEG preview with the most pixels. Empty when the file is no camera raw, has no
// JPEG preview or breaks a limit.
QByteArray largestEmbeddedJpeg(const QString& path, std::optional<DecodeBudget::Grant>* hold)
{
    if (!isCameraRaw(path))
        return {};
    const auto opened = openImage(path, "largestEmbeddedJpeg");
    if (!opened)
        return {};
    try {
        Exiv2::PreviewManager manager(**opened);
        const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
        const Exiv2::PreviewProperties* largest = nullptr;
        for (const Exiv2::PreviewProperties& p : list) {
            if (p.mimeType_ != "image/jpeg")
                continue;
            // Compared by area in 64 bits. Among previews of equal area the first stays chosen.
            if (!largest || quint64(p.width_) * p.height_ > quint64(largest->width_) * largest->height_)
                largest = &p;
        }
        if (!largest)
            return {};
        const qint64 declared = qint64(largest->size_);
        if (declared > kMaxWholeReadBytes) {
            logImageIO("largestEmbeddedJpeg", path + QStringLiteral(": the embedded preview declares ")
                                                  + QString::number(declared >> 20)
                                                  + QStringLiteral(" MB, more than any camera photo: not read"));
            return {};
        }
        // The library's copy and ours live side by side for a moment.
        auto grant = DecodeBudget::reserve(2 * declared);
        if (!grant) {
            logImageIO("largestEmbeddedJpeg", path + QStringLiteral(": the embedded preview declares ")
                                                  + QString::number(declared >> 20)
                                                  + QStringLiteral(" MB, more than the decode budget: not read"));
            return {};
        }
        // Declared outside the inner block, whose end destroys exiv2's copy; by the time the grant
        // is reduced, one copy is left.
        QByteArray bytes;
        {
            const Exiv2::PreviewImage preview = manager.getPreviewImage(*largest);
            // The reserve was made for the declared size, so data longer than that is refused.
            if (qint64(preview.size()) > declared)
                return {};
            bytes = QByteArray(reinterpret_cast<const char*>(preview.pData()), qsizetype(preview.size()));
        }
        // A preview declared at 10 MB reserves 20 MB while both copies exist and keeps 10 MB
        // afterwards.
        grant->keepOnly(bytes.size());
        // A caller that passes hold keeps the bytes counted for as long as it keeps the grant;
        // without it the reserve ends on return.
        if (hold)
            *hold = std::move(grant);
        return bytes;
    } catch (const std::exception& e) {
        logImageIO("largestEmbeddedJpeg", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return {};
}

// Tries the cheapest source first: the EXIF thumbnail, then for files other than JPEG an embedded
// preview, then the photo itself. HEIF takes its own way and returns early, because libheif's
// picture is already upright and must not be turned again.
std::optional<QImage> createThumbnail(const QString& path, int maxPixelSize)
{
    if (maxPixelSize <= 0 || !FileManager::isRegularFile(path))
        return std::nullopt;
    if (looksLikeHeif(path)) {
        QImage picture = decodeHeif(path, maxPixelSize);
        if (picture.isNull())
            return std::nullopt;
        if (picture.width() > maxPixelSize || picture.height() > maxPixelSize)
            picture = picture.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return picture;
    }
    int orientation = 1;
    QImage thumb;
    // A failure here is not the end: without metadata the orientation stays 1 and the photo is
    // decoded directly below.
    if (const auto opened = openImage(path, "createThumbnail")) {
        try {
            const Exiv2::ExifData& exif = (*opened)->exifData();
            orientation = orientationOf(exif);
            Exiv2::ExifThumbC embedded(exif);
            Exiv2::DataBuf buf = embedded.copy();
            // Read within the same bounds as the photo itself: a stored
            // thumbnail of a few bytes may declare a huge picture.
            if (buf.size_ > 0) {
                // fromRawData does not copy, so buf must stay alive until the thumbnail has been
                // decoded.
                QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(buf.pData_), qsizetype(buf.size_));
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::ReadOnly);
                BoundedRead how;
                how.maxPixelSize = maxPixelSize;
                thumb = readBounded(&buffer, how, path, "createThumbnail");
            }
        } catch (const std::exception& e) {
            logImageIO("createThumbnail", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        // An embedded thumbnail smaller than asked for would show blurred:
        // the picture is decoded at the size asked for instead.
        if (!thumb.isNull() && std::max(thumb.width(), thumb.height()) < maxPixelSize) {
            const qint64 longSide = std::max<qint64>((*opened)->pixelWidth(), (*opened)->pixelHeight());
            // The small thumbnail is dropped only if the photo has more to offer. With 512 asked
            // for, a 160 x 120 thumbnail of a 6000-pixel photo goes, while that of a photo 160
            // pixels long stays.
            if (longSide > std::max(thumb.width(), thumb.height()))
                thumb = QImage();
        }
        // Camera raw files: the preview the camera stored in them. A JPEG
        // without an EXIF thumbnail is decoded below instead.
        if (thumb.isNull() && (*opened)->mimeType() != "image/jpeg")
            thumb = embeddedPreview(**opened, maxPixelSize, path);
    }
    // Reached when no stored picture would do; the file is opened afresh, so reading starts at its
    // beginning.
    if (thumb.isNull()) {
        const auto file = FileManager::openForReading(path);
        if (!file)
            return std::nullopt;
        BoundedRead how;
        how.maxPixelSize = maxPixelSize;
        thumb = readBounded(file.get(), how, path, "createThumbnail");
        if (thumb.isNull())
            return std::nullopt;
    }
    // Whichever source gave the picture, it is turned here by the orientation in the photo's own
    // EXIF. The limit below is the same for both sides, so a quarter turn does not break it.
    thumb = applyOrientation(thumb, orientation);
    if (thumb.width() > maxPixelSize || thumb.height() > maxPixelSize)
        thumb = thumb.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return thumb;
}

namespace {

// Sets the orientation in the copy's EXIF, and in its XMP where that holds one.
std::optional<QString> setOrientationInCopy(const QByteArray& copyName, int orientation)
{
    // Works on the copy that rewriteInPlace names. Mind the sense of the result: none means
    // success, and a text is the reason for failure.
    pwexiv2::initialize();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(copyName.toStdString());
        if (!image.get() || !isStillImageType(image->imageType()))
            return QStringLiteral("not an image");
        // Must come before the change: writeMetadata stores what the image object holds, and
        // without this the tags already in the file would be missing from it.
        image->readMetadata();
        // The cast chooses the tag's type: a 16-bit value is stored as an unsigned short, the type
        // EXIF gives to the orientation.
        image->exifData()["Exif.Image.Orientation"] = std::uint16_t(orientation);
        Exiv2::XmpData& xmp = image->xmpData();
        const auto xo = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        // An XMP orientation is updated to agree with the EXIF one but not added where there was
        // none.
        if (xo != xmp.end())
            xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
        image->writeMetadata();
    } catch (const std::exception& e) {
        return QStringLiteral("exiv2: ") + QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

} // namespace

bool writeOrientation(const QString& path, int orientation, QString* error)
{
    // Logs the reason, hands it to the caller if a string was given, and returns false, so each
    // failure below is a single return.
    auto fail = [&](const QString& why) {
        logImageIO("writeOrientation", path + QStringLiteral(": ") + why);
        if (error)
            *error = why;
        return false;
    };
    // EXIF defines 1 to 8; the test comes before the file is touched.
    if (orientation < 1 || orientation > 8)
        return fail(QStringLiteral("orientation out of range"));
    QString why;
    const auto setOrientation = [orientation](const QByteArray& copyName) {
        return setOrientationInCopy(copyName, orientation);
    };
    // The change is made through the callback, on the file name that rewriteInPlace passes to it;
    // its refusal text arrives in why like the function's own.
    if (!FileManager::rewriteInPlace(path, kMaxPhotoFileBytes, setOrientation, &why))
        return fail(why);
    return true;
}
} // namespace ImageIO
