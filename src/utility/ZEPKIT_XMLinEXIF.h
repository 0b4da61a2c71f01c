#pragma once
// A property list kept inside a JPEG's EXIF user comment, as XML text.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

class ZEPKIT_XMLinEXIF {
public:
    // jpegDataWithPropertyListObject:embeddedInExifDataForJpegData: -- `jpeg`
    // with `object` stored as an XML property list in its EXIF user comment.
    // The compressed image data is kept as it is. None when `object` is not a
    // property-list value or `jpeg` is not a readable JPEG.
    static std::optional<QByteArray> jpegDataWithPropertyListObject(const QVariant& object, const QByteArray& jpeg);
    // ...embeddedInExifDataForJpegAtPath: -- the same for the JPEG file at `path`.
    static std::optional<QByteArray> jpegDataWithPropertyListObjectAtPath(const QVariant& object, const QString& path);
    // propertyListObjectForJpegData: -- the property list in the user comment;
    // none without data, comment or readable JPEG, or when the comment is not
    // a property list.
    static std::optional<QVariant> propertyListObjectForJpegData(const QByteArray& jpeg);
    // propertyListObjectForJpegAtPath:
    static std::optional<QVariant> propertyListObjectForJpegAtPath(const QString& path);
};
