/*
 * Reads or sets the EXIF user comment of a JPEG without touching the disk. Both entry points set
 * Exiv2 up, have openJpeg() parse the bytes, and turn a thrown std::exception into a log line and
 * an empty result.
 */
#include "platform/ExifUserComment.h"

#include "platform/Exiv2Support.h"
#include "platform/LogLine.h"

#include <exception>

namespace {

const char* const kUserCommentKey = "Exif.Photo.UserComment";

// Null for an image of another type; what Exiv2 throws on bytes it cannot parse goes through to
// the caller's catch.
Exiv2::Image::AutoPtr openJpeg(const QByteArray& jpeg)
{
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), jpeg.size());
    if (image.get() == nullptr || image->imageType() != Exiv2::ImageType::jpeg)
        return Exiv2::Image::AutoPtr();
    image->readMetadata();
    return image;
}

} // namespace

namespace ExifUserComment {

std::optional<QByteArray> withComment(const QByteArray& jpeg, const QString& comment)
{
    pwexiv2::initialize();
    try {
        Exiv2::Image::AutoPtr image = openJpeg(jpeg);
        if (image.get() == nullptr)
            return std::nullopt;
        Exiv2::ExifData exif = image->exifData();
        // The charset prefix is Exiv2 syntax that selects the encoding; it does not become part of
        // the comment's text.
        exif[kUserCommentKey] = std::string("charset=Unicode ") + comment.toStdString();
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // read() starts at the current position, so go back to the start to copy the whole
        // rewritten JPEG.
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
        return QByteArray(reinterpret_cast<const char*>(data.pData_), data.size_);
    } catch (const std::exception& e) {
        LogLine::write(QStringLiteral("ExifUserComment: cannot set the user comment: ") + QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
}

std::optional<QString> comment(const QByteArray& jpeg)
{
    pwexiv2::initialize();
    try {
        Exiv2::Image::AutoPtr image = openJpeg(jpeg);
        if (image.get() == nullptr)
            return std::nullopt;
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey(kUserCommentKey));
        if (it == exif.end())
            return std::nullopt;
        // CommentValue::comment() gives the text alone, whereas toString() would put the charset
        // prefix in front of it.
        if (const auto* value = dynamic_cast<const Exiv2::CommentValue*>(&it->value()))
            return QString::fromStdString(value->comment());
        return QString::fromStdString(it->toString());
    } catch (const std::exception& e) {
        LogLine::write(QStringLiteral("ExifUserComment: cannot read the user comment: ") + QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
}

} // namespace ExifUserComment
