/*
 * Reads and writes the EXIF user comment of a JPEG in memory through Exiv2. withComment() encodes
 * the text, puts it into a copy of the EXIF data, has Exiv2 rewrite the JPEG and then passes the
 * result through the same openJpeg() and readComment() that comment() uses, to confirm that the
 * text survived. Standard exceptions raised on the way end in the two public functions as a log
 * line and an empty result.
 */
#include "reader/ExifUserComment.h"

#include "reader/Exiv2Support.h"
#include "platform/LogLine.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <exception>
#include <string>

namespace {

const char* const kUserCommentKey = "Exif.Photo.UserComment";

// The 8-byte character codes that open an EXIF user comment.
const std::string kAsciiCode("ASCII\0\0\0", 8);
// The explicit length keeps the NUL, at which a conversion from a plain C string would stop.
const std::string kUnicodeCode("UNICODE\0", 8);

// Gives an empty pointer for a picture of another type, while data that Exiv2 cannot open at all
// throws, so callers need both the null test and a catch.
Exiv2::Image::AutoPtr openJpeg(const QByteArray& jpeg)
{
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), jpeg.size());
    if (image.get() == nullptr || image->imageType() != Exiv2::ImageType::jpeg)
        return Exiv2::Image::AutoPtr();
    image->readMetadata();
    return image;
}

bool isAscii(const QString& text)
{
    // Also true for an empty text, which is therefore stored as the bare 8-byte ASCII code.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// The raw value of a user comment holding `text`: ASCII when every character
// is, else UTF-16 in `order` (characters beyond the Basic Multilingual Plane as
// surrogate pairs, which a plain UCS-2 conversion would lose).
std::string encodeComment(const QString& text, Exiv2::ByteOrder order)
{
    if (isAscii(text))
        return kAsciiCode + text.toStdString();
    QStringEncoder encoder(order == Exiv2::bigEndian ? QStringEncoder::Utf16BE : QStringEncoder::Utf16LE);
    // No byte-order mark is written, so reading back depends on `order`. A UTF-16 unit takes two
    // bytes: "é" gives 8 + 2 = 10 bytes in all, a surrogate pair 8 + 4 = 12.
    const QByteArray units = encoder.encode(text);
    return kUnicodeCode + std::string(units.constData(), static_cast<size_t>(units.size()));
}

// The text of a Unicode user comment: UTF-16 in the byte order it was read
// with, unless a byte-order mark says otherwise; trailing NUL padding dropped.
QString decodeUnicode(const std::string& raw, Exiv2::ByteOrder order)
{
    // A value of 8 bytes or fewer has nothing after its character code and decodes to an empty
    // text.
    std::string units = raw.size() > 8 ? raw.substr(8) : std::string();
    bool bigEndian = order == Exiv2::bigEndian;
    if (units.size() >= 2 && static_cast<unsigned char>(units[0]) == 0xFE && static_cast<unsigned char>(units[1]) == 0xFF) {
        bigEndian = true;
        units.erase(0, 2);
    } else if (units.size() >= 2 && static_cast<unsigned char>(units[0]) == 0xFF
               && static_cast<unsigned char>(units[1]) == 0xFE) {
        bigEndian = false;
        units.erase(0, 2);
    }
    QStringDecoder decoder(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                           QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArray(units.data(), static_cast<qsizetype>(units.size())));
    // Because of this, withComment() turns down a non-ASCII text that ends in NUL: it would read
    // back shorter than given.
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

std::optional<QString> readComment(const Exiv2::Image& image)
{
    const Exiv2::ExifData& exif = image.exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(kUserCommentKey));
    if (it == exif.end())
        return std::nullopt;
    if (const auto* value = dynamic_cast<const Exiv2::CommentValue*>(&it->value())) {
        // Unicode text is decoded here from the raw bytes, in the byte order the value carries;
        // other character codes go through Exiv2's comment(), whose result is taken as UTF-8.
        if (value->charsetId() == Exiv2::CommentValue::unicode)
            return decodeUnicode(value->value_, value->byteOrder_);
        return QString::fromStdString(value->comment());
    }
    return QString::fromStdString(it->toString());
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
        // The encoded text, the value and the image must share one byte order; if they differed,
        // "é" (00E9) could read back as E900. Little-endian is the choice when the image reports
        // none.
        Exiv2::ByteOrder order = image->byteOrder();
        if (order == Exiv2::invalidByteOrder)
            order = Exiv2::littleEndian;
        const std::string raw = encodeComment(comment, order);
        // The 8-byte code counts too, so 64992 ASCII characters or 32496 UTF-16 units just fit.
        if (raw.size() > kMaxCommentBytes) {
            LogLine::write(QStringLiteral("ExifUserComment: a comment of %1 characters takes %2 bytes, more than the "
                                          "%3 that fit into the EXIF data of a JPEG; not stored")
                               .arg(comment.size())
                               .arg(raw.size())
                               .arg(kMaxCommentBytes));
            return std::nullopt;
        }
        Exiv2::CommentValue value;
        value.read(reinterpret_cast<const Exiv2::byte*>(raw.data()), static_cast<long>(raw.size()), order);
        // A copy is edited and handed back whole, which keeps the other tags; the [] below adds
        // the key when it is missing and otherwise replaces its value.
        Exiv2::ExifData exif = image->exifData();
        exif[kUserCommentKey] = value;
        image->setByteOrder(order);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // Reading starts at the current position, so go back to the beginning to get the whole
        // rewritten JPEG.
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
        QByteArray written(reinterpret_cast<const char*>(data.pData_), data.size_);
        // exiv2 leaves out tags that do not fit and says nothing: only what
        // reads back as it was given counts as stored.
        Exiv2::Image::AutoPtr check = openJpeg(written);
        const std::optional<QString> back = check.get() ? readComment(*check) : std::nullopt;
        if (!back || *back != comment) {
            LogLine::write(QStringLiteral("ExifUserComment: the comment of %1 characters did not read back as written "
                                          "(%2); not stored")
                               .arg(comment.size())
                               .arg(back ? QStringLiteral("it differs") : QStringLiteral("it is missing")));
            return std::nullopt;
        }
        return written;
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
        // None means that the tag is absent; a comment that is present but empty comes back as an
        // empty string.
        return readComment(*image);
    } catch (const std::exception& e) {
        LogLine::write(QStringLiteral("ExifUserComment: cannot read the user comment: ") + QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
}

} // namespace ExifUserComment
