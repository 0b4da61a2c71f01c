#pragma once
// The EXIF user comment of a JPEG held in memory: read it, or set it and get
// the JPEG back with the compressed image data left as it was.
#include <QByteArray>
#include <QString>

#include <optional>

namespace ExifUserComment {

// `jpeg` with its EXIF user comment set to `comment` (stored as Unicode text,
// other metadata kept). None when `jpeg` is not a readable JPEG.
std::optional<QByteArray> withComment(const QByteArray& jpeg, const QString& comment);
// The EXIF user comment of `jpeg`; none when it has none or is not readable.
std::optional<QString> comment(const QByteArray& jpeg);

} // namespace ExifUserComment
