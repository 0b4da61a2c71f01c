/*
 * Answers what kind of image a file holds, which properties it carries and how it looks in small,
 * and changes its orientation tag. Reading tries several decoders in turn: Qt, libheif for HEIF
 * pictures, and exiv2 for metadata and for the previews inside camera raw files. Exiv2 values pass
 * through one conversion to QVariant, and the later type checks depend on the types it yields.
 * Exiv2's exceptions are caught here, so callers see an empty result or false, with a log line as
 * the trace. The orientation is written to a hidden copy, which takes the photo's name only as the
 * last step.
 */
#include "ImageIO.h"

#include "Exiv2Support.h"
#include "platform/FileManager.h"
#include "platform/LogLine.h"
#include "platform/NativePath.h"
#include "platform/WriteAll.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include <libheif/heif.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageIO {

namespace {

void logLine(const char* function, const QString& text)
{
    LogLine::house(QStringLiteral("ImageIO"), QString::fromUtf8(function), QStringLiteral(".... ") + text);
}

// Converts by the stored type of the value, not by its tag. A single integer becomes a LongLong
// and a single fraction or float a double, while several values become a list of these;
// orientationOf and copyProperties test for exactly LongLong, so another integer type here would
// make them ignore the tag.
QVariant toVariant(const Exiv2::Value& v)
{
    switch (v.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::xmpText:
    case Exiv2::langAlt: {
        std::string s = v.toString();
        // EXIF text fields are NUL-terminated (and sometimes NUL-padded).
        const auto nul = s.find('\0');
        if (nul != std::string::npos)
            s.resize(nul);
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd: {
        // One value stands alone, any other count makes a list: 8 gives 8, "8 8 8" gives a list of
        // three, and no value at all gives an empty list.
        if (v.count() == 1)
            return QVariant(qint64(v.toLong(0)));
        QVariantList list;
        for (long i = 0; i < v.count(); ++i)
            list.append(qint64(v.toLong(i)));
        return list;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
        if (v.count() == 1)
            return QVariant(double(v.toFloat(0)));
        QVariantList list;
        for (long i = 0; i < v.count(); ++i)
            list.append(double(v.toFloat(i)));
        return list;
    }
    default: {
        // Types without a case of their own are passed on as their raw bytes; an empty value gives
        // an empty array and skips the copy.
        QByteArray bytes(int(v.size()), Qt::Uninitialized);
        if (!bytes.isEmpty())
            v.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::invalidByteOrder);
        return bytes;
    }
    }
}

// The maker-note tags that carry the camera body's serial number.
const char* const kMakerNoteSerialKeys[] = {
    "Exif.Nikon3.SerialNumber",  "Exif.Canon.SerialNumber",    "Exif.OlympusEq.SerialNumber",
    "Exif.Pentax.SerialNumber",  "Exif.PentaxDng.SerialNumber", "Exif.Fujifilm.SerialNumber",
    "Exif.Sigma.SerialNumber",   "Exif.Samsung2.SerialNumber",  "Exif.Sony1.SerialNumber",
    "Exif.Sony2.SerialNumber",
};

// Nothing is returned both for a tag the photo lacks and for a key name that exiv2 rejects by
// throwing, so a caller can try a list of keys without handling errors.
std::optional<QVariant> findExif(const Exiv2::ExifData& exif, const char* key)
{
    try {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end())
            return toVariant(it->value());
    } catch (const std::exception&) {
        // A key this exiv2 build does not know: treat as absent.
    }
    return std::nullopt;
}

// An empty format stays an empty string, which imageSourceType takes as the sign to go on with the
// other decoders. A format without a line of its own is still named, so "ICO" becomes
// "public.image.ico".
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

// Returns an image whose metadata has already been read, or null after logging why exiv2 failed.
// The function argument is the name the log line carries, so that a failure is listed under the
// caller's operation.
std::unique_ptr<Exiv2::Image> openImage(const QString& path, const char* function)
{
    pwexiv2::initialize();
    try {
        // Ownership moves from exiv2's own smart pointer to a unique_ptr, which can be returned
        // and tested like the other pointers here.
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(NativePath::toNative(path).toStdString()).release());
        if (!image)
            return nullptr;
        image->readMetadata();
        return image;
    } catch (const std::exception& e) {
        logLine(function, QStringLiteral("cannot read metadata of ") + path + QStringLiteral(": ")
                              + QString::fromUtf8(e.what()));
    }
    return nullptr;
}

bool looksLikeHeif(const QString& path)
{
    const auto file = FileManager::openForReading(path);
    if (!file)
        return false;
    // Twelve bytes hold the start of the file's first box: its length, the "ftyp" mark and the
    // main brand. That is what libheif needs to judge the type, so a shorter file is turned down
    // beforehand.
    const QByteArray head = file->read(12);
    if (head.size() < 12)
        return false;
    // Only a clear yes counts. A brand that libheif finds merely possible or unsupported is left
    // to the other decoders.
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()))
           == heif_filetype_yes_supported;
}

// Falls back to 1, which means upright, when the tag is missing or is not a single integer. The
// number is not checked for its range, because applyOrientation returns the picture unchanged for
// values it does not know.
int orientationOf(const Exiv2::ExifData& exif)
{
    const auto v = findExif(exif, "Exif.Image.Orientation");
    if (v && v->typeId() == QMetaType::LongLong)
        return int(v->toLongLong());
    return 1;
}

} // namespace

std::optional<QString> imageSourceType(const QString& path)
{
    // Not a regular file (a FIFO would hold every reader below): no image.
    const auto file = FileManager::openForReading(path);
    if (!file)
        return std::nullopt;
    // The reader is given the open file and told to go by content, so a PNG named "a.jpg" is
    // reported as PNG.
    QImageReader reader(file.get());
    reader.setDecideFormatFromContent(true);
    const QString type = typeForFormat(reader.format());
    if (!type.isEmpty())
        return type;
    // Formats Qt does not read, whose thumbnails come from libheif or from
    // the preview a camera stored in its raw file.
    if (looksLikeHeif(path))
        return QStringLiteral("public.heic");
    pwexiv2::initialize();
    try {
        // Exiv2 is asked last because it also knows the ordinary formats; asked earlier, it would
        // have a JPEG reported as a camera raw image.
        if (Exiv2::ImageFactory::getType(NativePath::toNative(path).toStdString()) != Exiv2::ImageType::none)
            return QStringLiteral("public.camera-raw-image");
    } catch (const std::exception& e) {
        logLine("imageSourceType", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// Returns nothing when the file is not regular or exiv2 cannot read it. Otherwise the map holds
// only what was found: a dictionary without entries is left out, and so is an unknown pixel size.
std::optional<QVariantMap> copyProperties(const QString& path)
{
    if (!FileManager::isRegularFile(path))
        return std::nullopt;
    const auto opened = openImage(path, "copyProperties");
    if (!opened)
        return std::nullopt;
    Exiv2::Image& image = *opened;
    try {
        QVariantMap props;
        QVariantMap tiff, exifDict, aux;
        const Exiv2::ExifData& exif = image.exifData();
        for (const Exiv2::Exifdatum& d : exif) {
            // "Image" is the group of the main image directory and "Photo" that of the Exif
            // directory; other groups, maker notes among them, are passed over here. When a tag
            // occurs twice in a group, the later value replaces the earlier one.
            const std::string group = d.groupName();
            if (group == "Image")
                tiff.insert(QString::fromStdString(d.tagName()), toVariant(d.value()));
            else if (group == "Photo")
                exifDict.insert(QString::fromStdString(d.tagName()), toVariant(d.value()));
        }
        bool hasAux = false;
        const Exiv2::XmpData& xmp = image.xmpData();
        for (const Exiv2::Xmpdatum& d : xmp) {
            if (d.groupName() != "aux")
                continue;
            hasAux = true;
            const QString name = QString::fromStdString(d.tagName());
            // Two tags are stored under the keys ImageProperty gives them, the rest under their
            // own names. The serial number must go under that key, since the search through the
            // maker notes below is skipped only when it is present.
            if (name == QLatin1String("SerialNumber"))
                aux.insert(ImageProperty::ExifAuxSerialNumber, toVariant(d.value()));
            else if (name == QLatin1String("Lens"))
                aux.insert(ImageProperty::ExifAuxLensModel, toVariant(d.value()));
            else
                aux.insert(name, toVariant(d.value()));
        }
        // The maker notes are consulted only when the XMP data named no serial number. The keys
        // are tried in the order of the table and the first usable value ends the search.
        if (!aux.contains(ImageProperty::ExifAuxSerialNumber)) {
            for (const char* key : kMakerNoteSerialKeys) {
                if (auto v = findExif(exif, key)) {
                    // Some makers (Canon) store the body's serial number as an
                    // integer; the auxiliary set names it as text, in decimal.
                    if (v->typeId() == QMetaType::LongLong)
                        *v = QString::number(v->toLongLong());
                    // By now a single integer has become text, so what is dropped here are lists,
                    // fractions and raw bytes; the next key is tried instead.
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
        // The orientation is repeated at the top level, but only as a single integer. A value of
        // another type stays in the TIFF dictionary alone.
        if (auto o = tiff.value(ImageProperty::Orientation); o.typeId() == QMetaType::LongLong)
            props.insert(ImageProperty::Orientation, o);

        qint64 w = image.pixelWidth(), h = image.pixelHeight();
        // When exiv2 reports no size, Qt reads it from the image header without decoding the
        // picture. A size Qt cannot tell comes back as -1 by -1, and the test below then leaves
        // out both entries.
        if (w <= 0 || h <= 0) {
            const auto file = FileManager::openForReading(path);
            QImageReader reader(file.get());
            const QSize size = reader.size();
            w = size.width();
            h = size.height();
        }
        if (w > 0 && h > 0) {
            props.insert(ImageProperty::PixelWidth, w);
            props.insert(ImageProperty::PixelHeight, h);
        }
        return props;
    } catch (const std::exception& e) {
        logLine("copyProperties", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// Turns the stored pixels upright for an EXIF orientation from 1 to 8. Positive angles turn
// clockwise: with 6, a picture of 400 by 300 becomes 300 by 400, and its stored top left corner
// ends up at the top right. For 1, and for numbers outside the range, the picture is returned as
// it is.
QImage applyOrientation(const QImage& image, int orientation)
{
    QTransform t;
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: t.rotate(180); break;
    case 4: return image.mirrored(false, true);
    // The mirroring comes before the turn, and the order matters. For 5, the pixel in column x and
    // row y must end up in column y and row x; turning first and mirroring afterwards would give
    // the result for 7.
    case 5: return image.mirrored(true, false).transformed(QTransform().rotate(270));
    case 6: t.rotate(90); break;
    case 7: return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8: t.rotate(270); break;
    default: return image;
    }
    return image.transformed(t);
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
        // The largest preview is the starting choice and stays so if none is big enough. With
        // longest sides of 160, 1620 and 6000, a request for 512 takes 1620 and a request for 8000
        // takes 6000.
        const Exiv2::PreviewProperties* chosen = &list.back();
        for (const Exiv2::PreviewProperties& p : list) {
            if (std::max<std::uint32_t>(p.width_, p.height_) >= std::uint32_t(maxPixelSize)) {
                chosen = &p;
                break;
            }
        }
        const Exiv2::PreviewImage preview = manager.getPreviewImage(*chosen);
        // Decoded at a reduced size where the format allows (JPEG previews do).
        QByteArray bytes(reinterpret_cast<const char*>(preview.pData()), qsizetype(preview.size()));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        // Scales down only, never up. A preview of 6000 by 4000 asked for at 512 is decoded as 512
        // by 341. A strip of 10000 by 5 asked for at 100 would come to a height of 0, which the
        // lower bound raises to 1.
        if (size.isValid() && (size.width() > maxPixelSize || size.height() > maxPixelSize))
            reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        return reader.read();
    } catch (const std::exception& e) {
        logLine("createThumbnail", path + QStringLiteral(": no preview: ") + QString::fromUtf8(e.what()));
    }
    return {};
}

// A HEIF/HEIC picture decoded with libheif: the stored thumbnail when it is
// big enough, else the primary image; libheif turns it upright itself.
QImage decodeHeif(const QString& path, int maxPixelSize)
{
    // Owns the libheif objects so that every return below frees them. Pointers that were never
    // filled stay null and are skipped, and the context is freed last, after the image and the
    // handles taken from it.
    struct Context {
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* primary = nullptr;
        heif_image_handle* thumb = nullptr;
        heif_image* image = nullptr;
        ~Context()
        {
            if (image)
                heif_image_release(image);
            if (thumb)
                heif_image_handle_release(thumb);
            if (primary)
                heif_image_handle_release(primary);
            heif_context_free(ctx);
        }
    } c;
    const QByteArray native = NativePath::toNative(path);
    heif_error err = heif_context_read_from_file(c.ctx, native.constData(), nullptr);
    if (err.code == heif_error_Ok)
        err = heif_context_get_primary_image_handle(c.ctx, &c.primary);
    if (err.code != heif_error_Ok) {
        logLine("createThumbnail", path + QStringLiteral(": ") + QString::fromUtf8(err.message));
        return {};
    }
    heif_image_handle* source = c.primary;
    heif_item_id thumbId = 0;
    // At most one thumbnail is asked for, and it is used only if its longer side reaches the
    // wanted size: one of 320 by 240 serves a request for 256 but not one for 512. A thumbnail
    // that is too small remains in the context object, which releases its handle.
    if (heif_image_handle_get_list_of_thumbnail_IDs(c.primary, &thumbId, 1) == 1
        && heif_image_handle_get_thumbnail(c.primary, thumbId, &c.thumb).code == heif_error_Ok
        && std::max(heif_image_handle_get_width(c.thumb), heif_image_handle_get_height(c.thumb)) >= maxPixelSize)
        source = c.thumb;
    // The interleaved RGBA layout asked for here must match the QImage format used at the end;
    // changing one without the other would mix up the colours or misread the rows.
    err = heif_decode_image(source, &c.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (err.code != heif_error_Ok) {
        logLine("createThumbnail", path + QStringLiteral(": ") + QString::fromUtf8(err.message));
        return {};
    }
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(c.image, heif_channel_interleaved);
    const int h = heif_image_get_height(c.image, heif_channel_interleaved);
    if (!data || w <= 0 || h <= 0)
        return {};
    // The inner QImage only points at libheif's memory, which is released when this function
    // returns, so the deep copy is required. The stride is passed along because rows may be padded
    // beyond four bytes for each pixel.
    return QImage(data, w, h, stride, QImage::Format_RGBA8888).copy();
}

} // namespace

// Tries the cheapest source first: the thumbnail in the EXIF data, then a raw file's preview, then
// a decode of the picture itself; HEIF files take a path of their own. The longer side of the
// result is at most maxPixelSize, and a smaller source is not enlarged. A size of zero or less
// yields nothing, which also keeps the unsigned comparison in embeddedPreview valid.
std::optional<QImage> createThumbnail(const QString& path, int maxPixelSize)
{
    if (maxPixelSize <= 0 || !FileManager::isRegularFile(path))
        return std::nullopt;
    if (looksLikeHeif(path)) {
        QImage picture = decodeHeif(path, maxPixelSize);
        if (picture.isNull())
            return std::nullopt;
        // The HEIF path returns without applyOrientation, because libheif has already turned the
        // picture and a second turn would tip it over again.
        if (picture.width() > maxPixelSize || picture.height() > maxPixelSize)
            picture = picture.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return picture;
    }
    int orientation = 1;
    QImage thumb;
    // Unreadable metadata does not end the attempt: the orientation stays 1 and Qt decodes the
    // picture below.
    if (const auto opened = openImage(path, "createThumbnail")) {
        try {
            const Exiv2::ExifData& exif = opened->exifData();
            // Read before the thumbnail is extracted, so that the turn is still known if the
            // extraction throws and the picture is decoded another way.
            orientation = orientationOf(exif);
            Exiv2::ExifThumbC embedded(exif);
            Exiv2::DataBuf buf = embedded.copy();
            // The thumbnail's own format is known ("jpg" or "tif"); naming it
            // spares the decoder a probe of every image plugin.
            const std::string ext = embedded.extension();
            const char* format = ext == ".tif" ? "TIFF" : "JPEG";
            // An empty buffer means that the photo carries no thumbnail. One that is present but
            // cannot be decoded leaves the image null, which leads on to the next source in the
            // same manner.
            if (buf.size_ > 0)
                thumb = QImage::fromData(reinterpret_cast<const uchar*>(buf.pData_), int(buf.size_), format);
        } catch (const std::exception& e) {
            logLine("createThumbnail", path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        // Camera raw files: the preview the camera stored in them. A JPEG
        // without an EXIF thumbnail is decoded below instead.
        if (thumb.isNull() && opened->mimeType() != "image/jpeg")
            thumb = embeddedPreview(*opened, maxPixelSize, path);
    }
    if (thumb.isNull()) {
        const auto file = FileManager::openForReading(path);
        QImageReader reader(file.get());
        reader.setDecideFormatFromContent(true);
        // Qt must not turn the picture itself, because applyOrientation does so below for all the
        // sources that reach it; with both at work, a photo with orientation 6 would be turned by
        // 180 degrees instead of 90.
        reader.setAutoTransform(false);
        const QSize size = reader.size();
        // The limit is the same for width and height, so scaling before the turn is sound: a
        // quarter turn swaps the sides and the picture still fits.
        if (size.isValid() && (size.width() > maxPixelSize || size.height() > maxPixelSize))
            reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        thumb = reader.read();
        if (thumb.isNull())
            return std::nullopt;
    }
    thumb = applyOrientation(thumb, orientation);
    // Still needed after the scaled decodes above, since an embedded thumbnail is taken at its
    // stored size and may exceed a small limit.
    if (thumb.width() > maxPixelSize || thumb.height() > maxPixelSize)
        thumb = thumb.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return thumb;
}

// Changes the orientation tag and leaves the picture data as it is. The photo itself is only read
// until the final rename, so a failure at an earlier step leaves it in place, and once the hidden
// copy exists, failures go through discard, which removes it. On false, error holds the reason if
// the caller passed a pointer.
bool writeOrientation(const QString& path, int orientation, QString* error)
{
    auto fail = [&](const QString& why) {
        logLine("writeOrientation", path + QStringLiteral(": ") + why);
        if (error)
            *error = why;
        return false;
    };
    if (orientation < 1 || orientation > 8)
        return fail(QStringLiteral("orientation out of range"));
    const QByteArray native = NativePath::toNative(path);
    struct stat st {};
    // The status is that of the name itself, so a link is refused; the rename at the end would
    // otherwise put a regular file in the link's place. The same status later supplies the
    // expected length, the permissions, the times and the identity to compare with.
    if (::lstat(native.constData(), &st) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    // A photo without its owner's write bit counts as locked, also for root.
    if (!(st.st_mode & S_IWUSR))
        return fail(QStringLiteral("the photo is locked"));
    // Asked explicitly because the rename would not notice: replacing a name needs write
    // permission on the folder, not on the file.
    if (::access(native.constData(), W_OK) != 0)
        return fail(QStringLiteral("the photo is not writable: ") + QString::fromLocal8Bit(std::strerror(errno)));

    const auto source = FileManager::openForReading(path);
    if (!source)
        return fail(QStringLiteral("cannot open the photo"));
    const QByteArray original = source->readAll();
    // The length is compared with the status taken before the file was opened, so a photo that
    // grew or shrank in between is refused as well.
    const bool readWhole = source->error() == QFileDevice::NoError && original.size() == st.st_size;
    source->close();
    // A short read (an I/O error, or a photo still being written) would put a
    // cut-off photo in place of the whole one.
    if (!readWhole)
        return fail(QStringLiteral("the photo could not be read whole"));

    // The rewritten photo is prepared under a hidden name next to the photo.
    const QFileInfo info(path);
    // The copy lies in the photo's own folder because a rename cannot cross file systems. For
    // "/a/b.jpg" the template is "/a/.b.jpg.pw-XXXXXX"; the leading dot also keeps a walk by
    // FolderWalk from listing it.
    QByteArray tmpl = NativePath::toNative(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                           + QStringLiteral(".pw-XXXXXX"));
    // The call replaces the six X in the buffer with the characters it chose, so from here on tmpl
    // is the real name of the copy. The file is created anew and never opened over an existing
    // one.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("cannot create a temporary file: ") + QString::fromLocal8Bit(std::strerror(errno)));
    // To be used from here on in place of fail, since there is now a copy to remove.
    auto discard = [&](const QString& why) {
        ::unlink(tmpl.constData());
        return fail(why);
    };
    if (!PosixIO::writeAll(fd, original)) {
        // The reason is taken before the close, which may set errno anew.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return discard(QStringLiteral("cannot write the temporary file: ") + why);
    }
    ::close(fd);

    pwexiv2::initialize();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(tmpl.toStdString());
        if (!image.get())
            return discard(QStringLiteral("not an image"));
        // The existing metadata must be loaded before the change, because writeMetadata stores the
        // set held in memory; without this the other tags would be lost.
        image->readMetadata();
        // The EXIF tag is created when the photo has none, as a 16-bit number, the type the EXIF
        // standard gives it. The XMP counterpart is updated only where it already exists, so that
        // the two do not contradict each other.
        image->exifData()["Exif.Image.Orientation"] = std::uint16_t(orientation);
        Exiv2::XmpData& xmp = image->xmpData();
        const auto xo = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (xo != xmp.end())
            xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
        image->writeMetadata();
    } catch (const std::exception& e) {
        return discard(QStringLiteral("exiv2: ") + QString::fromUtf8(e.what()));
    }

    // Opened by name once exiv2 has finished, so that the permissions and the sync apply to the
    // file that now bears the name.
    const int tfd = ::open(tmpl.constData(), O_RDONLY | O_CLOEXEC);
    if (tfd < 0)
        return discard(QString::fromLocal8Bit(std::strerror(errno)));
    // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644. The sync
    // comes before the rename, so that the photo's name is not given to data that has yet to reach
    // the disk.
    const bool synced = ::fchmod(tfd, st.st_mode & 07777) == 0 && ::fsync(tfd) == 0;
    // Kept before the close, which could overwrite it; it has meaning only when one of the two
    // calls failed.
    const int syncErr = errno;
    ::close(tfd);
    if (!synced)
        return discard(QString::fromLocal8Bit(std::strerror(syncErr)));
    // Set after the last write, which would otherwise leave the present time on the copy. The
    // photo thus keeps its old modification time although its tag has changed.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, tmpl.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return discard(QString::fromLocal8Bit(std::strerror(errno)));
    // The rewrite took a while: when another file now holds the name (the
    // photo was renamed meanwhile) or the photo changed, putting the copy in
    // its place would lose that file or that change.
    struct stat now {};
    if (::lstat(native.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino
        || now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return discard(QStringLiteral("the photo was renamed or changed while it was rewritten"));
    // The rename swaps the name in a single step, so another program opening the photo finds
    // either the old file or the new one, each whole. Once it succeeds the hidden name is gone and
    // nothing is left to remove.
    if (::rename(tmpl.constData(), native.constData()) != 0)
        return discard(QStringLiteral("cannot replace the photo: ") + QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

} // namespace ImageIO
