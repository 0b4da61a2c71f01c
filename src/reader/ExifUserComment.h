#pragma once
// The EXIF user comment of a JPEG held in memory: read it, or set it and get
// the JPEG back with the compressed image data left as it was.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

namespace ExifUserComment {

// The EXIF data of a JPEG lives in one segment of at most 64 KB, so a user
// comment (its 8-byte character code included) can take no more than this.
inline constexpr size_t kMaxCommentBytes = 65000;

// `jpeg` with its EXIF user comment set to `comment` (as ASCII when every
// character is ASCII, else as UTF-16, so every Unicode text survives; other
// metadata kept). The result is read back before it is handed out. None, with
// a log line, when `jpeg` is not a readable JPEG or the comment does not fit
// or does not read back as given.
std::optional<QByteArray> withComment(const QByteArray& jpeg, const QString& comment);
// The EXIF user comment of `jpeg`; none when it has none or is not readable.
std::optional<QString> comment(const QByteArray& jpeg);

} // namespace ExifUserComment
