/*
 * Stores a property list in a JPEG as XML text in the EXIF user comment and reads it back. Writing
 * turns the object into XML bytes, then into a string, and hands it to ExifUserComment; reading
 * goes the other way. The variants that take a path load the file whole and pass the bytes on; the
 * changed JPEG is returned, not written to the file.
 */
#include "utility/ZEPKIT_XMLinEXIF.h"

#include "reader/ExifUserComment.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "utility/ZEPKIT_Log.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// The largest JPEG read whole into memory here.
constexpr qint64 kMaxJpegBytes = qint64(256) * 1024 * 1024;

// A regular file only (never a FIFO), opened by its name without loss.
std::optional<QByteArray> readWholeFile(const QString& path)
{
    const std::unique_ptr<QFile> file = FileManager::openForReading(path);
    // The size is checked before reading, to refuse a huge file without loading it, and again
    // afterwards: asking for one byte over the limit catches a file that grew in between. An empty
    // file yields empty bytes, which the data methods refuse.
    if (!file || file->size() > kMaxJpegBytes)
        return std::nullopt;
    QByteArray bytes = file->read(kMaxJpegBytes + 1);
    if (file->error() != QFileDevice::NoError || bytes.size() > kMaxJpegBytes)
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<QByteArray> ZEPKIT_XMLinEXIF::jpegDataWithPropertyListObject(const QVariant& object, const QByteArray& jpeg)
{
    ZEPKIT_Log::debug(QStringLiteral("Inside ZEPKIT_XMLinEXIF => jpegDataWithPropertyListObject:embeddedInExifDataForJpegData:..."));
    if (!object.isValid() || jpeg.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> xml = PropertyList::toXml(object);
    if (!xml) {
        ZEPKIT_Log::debug(QStringLiteral("unable to create XML data for object:%1").arg(object.toString()));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*xml);
    // Asked only after the text has been made, because decode() does its work during the
    // conversion to QString. Stateless makes a sequence cut off at the end count as an error
    // instead of being held for more input.
    if (decoder.hasError()) {
        ZEPKIT_Log::debug(QStringLiteral("unable to create string from XML data"));
        return std::nullopt;
    }
    ZEPKIT_Log::debug(QStringLiteral("2011-09-21pallo about to embedDictionary: %1").arg(text));
    return ExifUserComment::withComment(jpeg, text);
}

std::optional<QByteArray> ZEPKIT_XMLinEXIF::jpegDataWithPropertyListObjectAtPath(const QVariant& object, const QString& path)
{
    const std::optional<QByteArray> jpeg = readWholeFile(path);
    if (!jpeg)
        return std::nullopt;
    return jpegDataWithPropertyListObject(object, *jpeg);
}

std::optional<QVariant> ZEPKIT_XMLinEXIF::propertyListObjectForJpegData(const QByteArray& jpeg)
{
    ZEPKIT_Log::debug(QStringLiteral("Inside ZEPKIT_XMLinEXIF => propertyListObjectForJpegData:..."));
    if (jpeg.isEmpty())
        return std::nullopt;
    const std::optional<QString> comment = ExifUserComment::comment(jpeg);
    if (!comment)
        return std::nullopt;
    if (std::optional<QVariant> object = PropertyList::fromData(comment->toUtf8()))
        return object;
    return std::nullopt;
}

std::optional<QVariant> ZEPKIT_XMLinEXIF::propertyListObjectForJpegAtPath(const QString& path)
{
    const std::optional<QByteArray> jpeg = readWholeFile(path);
    if (!jpeg)
        return std::nullopt;
    return propertyListObjectForJpegData(*jpeg);
}
