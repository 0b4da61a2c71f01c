/*
 * Decides a type from the file name and asks the disk only whether an item exists and is a folder.
 * The lookups share one table, built on first use: an extension leads to an identifier, and parent
 * links lead from there up to a root without a parent. Listing the extensions of a type runs that
 * climb for each known extension.
 */
#include "platform/UTType.h"

#include "platform/FileManager.h"

#include <QFileInfo>
#include <QHash>

namespace {

struct Table {
    QHash<QString, QString> byExtension; // lower-case extension -> identifier
    QHash<QString, QString> parent;      // identifier -> identifier it conforms to
    // Kept beside the hash because QHash has no stable order; results follow the order of the add
    // calls, "jpg" first.
    QStringList extensionsInOrder;
};

const Table& table()
{
    // C++ lets concurrent first callers wait for this build; afterwards the table is only read, so
    // it needs no lock.
    static const Table t = [] {
        Table t;
        const auto add = [&t](const QString& type, std::initializer_list<const char*> exts) {
            for (const char* e : exts) {
                t.byExtension.insert(QString::fromLatin1(e), type);
                t.extensionsInOrder << QString::fromLatin1(e);
            }
        };
        add(UTType::jpeg, {"jpg", "jpeg", "jpe"});
        add(UTType::png, {"png"});
        add(UTType::gif, {"gif"});
        add(UTType::bmp, {"bmp"});
        add(UTType::tiff, {"tif", "tiff"});
        add(UTType::heic, {"heic"});
        add(UTType::heif, {"heif"});
        add(UTType::webp, {"webp"});
        add(UTType::cameraRawImage, {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf",
                                     "rw2", "pef", "srw", "x3f"});
        for (const QString& type : {UTType::jpeg, UTType::png, UTType::gif, UTType::bmp, UTType::tiff,
                                    UTType::heic, UTType::heif, UTType::webp, UTType::cameraRawImage})
            t.parent.insert(type, UTType::image);
        t.parent.insert(UTType::image, UTType::data);
        t.parent.insert(UTType::data, UTType::item);
        t.parent.insert(UTType::folder, UTType::item);
        return t;
    }();
    return t;
}

} // namespace

std::optional<QString> UTType::typeIdentifierForExtension(const QString& extension)
{
    const auto it = table().byExtension.constFind(extension.toLower());
    if (it == table().byExtension.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> UTType::typeIdentifierForPath(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    // "a.tar.gz" is looked up as "gz"; a name ending in a dot gives an empty extension, which
    // finds nothing.
    return typeIdentifierForExtension(name.mid(dot + 1));
}

std::optional<QString> UTType::typeIdentifierOfItem(const QString& path)
{
    bool isDir = false;
    if (!FileManager::fileExists(path, &isDir))
        return std::nullopt;
    if (isDir)
        return folder;
    if (auto type = typeIdentifierForPath(path))
        return type;
    return data;
}

bool UTType::conformsTo(const QString& type, const QString& parent)
{
    QString t = type;
    // Starts at the type itself, so jpeg against data takes three rounds: jpeg, image, data. Past
    // the root t turns empty and ends the loop; the guard would stop a cycle.
    for (int guard = 0; guard < 16 && !t.isEmpty(); ++guard) {
        if (t == parent)
            return true;
        t = table().parent.value(t);
    }
    return false;
}

QStringList UTType::extensionsConformingTo(const QString& type)
{
    QStringList out;
    for (const QString& e : table().extensionsInOrder)
        if (conformsTo(table().byExtension.value(e), type))
            out << e;
    return out;
}
