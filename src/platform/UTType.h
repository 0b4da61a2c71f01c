#pragma once
// Uniform type identifiers on Linux: a file's type is decided by its extension
// (in any letter case) through a fixed table, and the identifiers form a small
// conformance tree: every image type conforms to "public.image", which conforms
// to "public.data", which conforms to "public.item".
#include <QString>
#include <QStringList>

#include <optional>

namespace UTType {

inline const QString item = QStringLiteral("public.item");
inline const QString data = QStringLiteral("public.data");
inline const QString folder = QStringLiteral("public.folder");
inline const QString image = QStringLiteral("public.image");
inline const QString jpeg = QStringLiteral("public.jpeg");
inline const QString png = QStringLiteral("public.png");
inline const QString gif = QStringLiteral("com.compuserve.gif");
inline const QString bmp = QStringLiteral("com.microsoft.bmp");
inline const QString tiff = QStringLiteral("public.tiff");
inline const QString heic = QStringLiteral("public.heic");
inline const QString heif = QStringLiteral("public.heif");
inline const QString webp = QStringLiteral("org.webmproject.webp");
inline const QString cameraRawImage = QStringLiteral("public.camera-raw-image");

// The identifier of a file-name extension (without the dot, any case); none
// for an extension that is not in the table.
std::optional<QString> typeIdentifierForExtension(const QString& extension);
// The identifier of the item at `path`: "public.folder" for a folder, the
// extension's identifier for a file, "public.data" for a file whose extension
// is not in the table; none when nothing exists at the path.
std::optional<QString> typeIdentifierOfItem(const QString& path);
// The identifier that a path's name implies (no file-system access); none when
// the name has no known extension.
std::optional<QString> typeIdentifierForPath(const QString& path);
// Whether `type` is `parent` or lies below it in the conformance tree.
bool conformsTo(const QString& type, const QString& parent);
// The extensions (lower case) whose identifier conforms to `type`.
QStringList extensionsConformingTo(const QString& type);

} // namespace UTType
