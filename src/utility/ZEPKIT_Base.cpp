/*
 * Reports facts about the host, creates temporary files and writes images as JPEG files that may
 * carry a property list. The image methods form a chain: imageAtPath decodes and shrinks,
 * writeImage encodes in memory, and embedObjects adds the object and writes the file, so a failure
 * further down comes back as false from the first call. The text reports nest too: startupInfo
 * wraps systemVersionInfo, which draws on vmStats and hostModelAndArch.
 */
#include "utility/ZEPKIT_Base.h"

#include "platform/FileManager.h"
#include "reader/ImageIO.h"
#include "platform/LogLine.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "utility/ZEPKIT_XMLinEXIF.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// The user's folder of each kind, and the machine-wide one where there is one.
struct KindFolders {
    std::optional<QStandardPaths::StandardLocation> user;
    // Empty for a kind without a machine-wide folder; a lookup limited to the local domain then
    // finds nothing.
    QString local;
};

std::optional<KindFolders> foldersOfKind(unsigned kind)
{
    using K = ZEPKIT_Base::DirectoryKind;
    // The enum has a fixed underlying type, so casting any number is defined; one without an
    // enumerator, such as 2, matches no case and ends at the nullopt below.
    switch (static_cast<K>(kind)) {
    case K::Applications:
        return KindFolders{QStandardPaths::ApplicationsLocation, QStringLiteral("/usr/share/applications")};
    case K::Documents:
        return KindFolders{QStandardPaths::DocumentsLocation, {}};
    case K::Desktop:
        return KindFolders{QStandardPaths::DesktopLocation, {}};
    case K::Caches:
        // The generic cache and data locations are shared between applications; the plain ones
        // would add the application's own name to the path.
        return KindFolders{QStandardPaths::GenericCacheLocation, QStringLiteral("/var/cache")};
    case K::ApplicationSupport:
        return KindFolders{QStandardPaths::GenericDataLocation, QStringLiteral("/usr/local/share")};
    case K::Downloads:
        return KindFolders{QStandardPaths::DownloadLocation, {}};
    case K::Movies:
        return KindFolders{QStandardPaths::MoviesLocation, {}};
    case K::Music:
        return KindFolders{QStandardPaths::MusicLocation, {}};
    case K::Pictures:
        return KindFolders{QStandardPaths::PicturesLocation, {}};
    }
    return std::nullopt;
}

// `path` with the home folder written as "~".
QString abbreviatingHome(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    // The added slash keeps siblings out: with home /home/u, "/home/u/x" becomes "~/x" but
    // "/home/u2/x" stays whole.
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace

std::optional<QString> ZEPKIT_Base::firstFoundDirectoryType(unsigned kind, unsigned domainMask)
{
    // Zero becomes 0xFFFF, which has both domain bits. A mask such as 4 has neither and gives none
    // even for a known kind.
    const unsigned mask = domainMask == 0 ? kAllDomainsMask : domainMask;
    const std::optional<KindFolders> folders = foldersOfKind(kind);
    if (!folders)
        return std::nullopt;
    // The user's folder wins when both domains are asked for: kind 13 gives the user's cache
    // folder for mask 3 and /var/cache for mask 2. An empty location falls through to the
    // machine-wide folder. Neither path is checked for existence here.
    if ((mask & kUserDomainMask) && folders->user) {
        const QString path = QStandardPaths::writableLocation(*folders->user);
        if (!path.isEmpty())
            return abbreviatingHome(path);
    }
    if ((mask & kLocalDomainMask) && !folders->local.isEmpty())
        return folders->local;
    return std::nullopt;
}

std::optional<QVariantMap> ZEPKIT_Base::vmStats()
{
    const std::uint64_t pageSize = SystemInfo::pageSize().value_or(4096);
    const std::optional<std::uint64_t> freePages = SystemInfo::freePages();
    if (!freePages)
        return std::nullopt;
    // The shift below divides by 1048576 and rounds down: 1000 pages of 4096 bytes are 4096000
    // bytes, reported as 3 MB.
    const std::uint64_t freeBytes = *freePages * pageSize;
    return QVariantMap{
        {QStringLiteral("freePages"), QVariant::fromValue<qulonglong>(*freePages)},
        {QStringLiteral("freeBytes"), QVariant::fromValue<qulonglong>(freeBytes)},
        {QStringLiteral("freeMB"), QVariant::fromValue<qulonglong>(freeBytes >> 20)},
    };
}

std::optional<QString> ZEPKIT_Base::hostModelAndArch()
{
    // arg() binds before the plus, so it fills the literal alone and a "%" in the hardware model
    // is not taken for a place marker.
    return SystemInfo::hardwareModel() + QStringLiteral(" (%1)").arg(SystemInfo::machineArchitecture());
}

QString ZEPKIT_Base::systemVersionInfo()
{
    // An unreadable memory size is printed as 0MB instead of failing the whole report; free memory
    // below is treated the same way.
    const qulonglong physicalMB = SystemInfo::physicalMemory().value_or(0) >> 20;
    qulonglong freeMB = 0;
    if (const std::optional<QVariantMap> stats = vmStats())
        freeMB = stats->value(QStringLiteral("freeMB")).toULongLong();
    // One pass over the pattern: a "%" in the system's own texts stays as it is.
    return QStringLiteral("%1 Qt (%2);\n%3MB (%4MB free); %5 CPU; %6 (%7-bit); %8")
        .arg(SystemInfo::operatingSystemVersion(), QString::fromLatin1(qVersion()), QString::number(physicalMB),
             QString::number(freeMB), QString::number(SystemInfo::activeProcessorCount()),
             Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? QStringLiteral("LittleEndian") : QStringLiteral("BigEndian"),
             QString::number(QT_POINTER_SIZE * 8), hostModelAndArch().value_or(QString()));
}

QString ZEPKIT_Base::startupInfo()
{
    return QString(80, QLatin1Char('^')) + QStringLiteral("\n%1 starting up\n%2").arg(SystemInfo::processName(), systemVersionInfo());
}

std::optional<QString> ZEPKIT_Base::safeTempFile(int* fd)
{
    return safeTempFileLoggingTo(fd, [](const QString& line) { LogLine::write(line); });
}

std::optional<QString> ZEPKIT_Base::safeTempFileLoggingTo(int* fd, const std::function<void(const QString&)>& log)
{
    // An unset and an empty variable both read as an empty string, so both lead to the default
    // folder.
    QString folder = qEnvironmentVariable("TMPDIR");
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString templatePath = folder + QStringLiteral("/XXXXXXXXXXXXXXXX");
    const std::optional<SystemInfo::TempFile> file = SystemInfo::makeTempFile(templatePath);
    if (!file) {
        // Saved before the message is built, because string work and logging may overwrite errno.
        const int error = errno;
        log(QStringLiteral("ERROR: failed to create temporary file %1 (Error %2: %3)")
                .arg(templatePath, QString::number(error), QString::fromLocal8Bit(std::strerror(error))));
        if (fd)
            *fd = -1;
        return std::nullopt;
    }
    if (fd)
        *fd = file->fd;
    else
        SystemInfo::closeFile(file->fd);
    return file->path;
}

// `error` is handed to the file writer alone, so a false for empty input or failed embedding
// leaves it untouched.
bool ZEPKIT_Base::embedObjects(const QVariant& object, const QByteArray& jpeg, const QString& path, QString* error) const
{
    LogLine::write(QStringLiteral("Inside ZEPKIT_Base => embedObjects:inJPEGData:writeToPath:error:..."));
    if (jpeg.isEmpty() || path.isEmpty())
        return false;
    QByteArray data = jpeg;
    // An invalid QVariant means there is nothing to embed, and the JPEG bytes are written
    // unchanged.
    if (object.isValid()) {
        const std::optional<QByteArray> embedded = ZEPKIT_XMLinEXIF::jpegDataWithPropertyListObject(object, jpeg);
        if (!embedded)
            return false;
        data = *embedded;
    }
    return FileManager::writeFileAtomically(path, data, error);
}

bool ZEPKIT_Base::writeImage(const QImage& image, const QString& path, const QVariant& object) const
{
    if (image.isNull())
        return false;
    QByteArray jpeg;
    // The buffer writes through a pointer into `jpeg`, so the array must outlive it.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!writer.write(image))
        return false;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // The extra 1 removes the dot: "a/b.png" has 7 characters and a suffix of 3, so left(3) gives
    // "a/b" and the result is "a/b.jpg". Just the last suffix goes: "x.tar.gz" becomes
    // "x.tar.jpg".
    const QString jpgPath = (suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1)) + QStringLiteral(".jpg");
    return embedObjects(object, jpeg, jpgPath, nullptr);
}

bool ZEPKIT_Base::imageAtPath(const QString& path, std::optional<double> maxDimension, const QString& outputPath,
                              const QVariant& object) const
{
    // Opened by its name without loss, and only when it is a regular file.
    const std::unique_ptr<QFile> file = FileManager::openForReading(Paths::standardize(path));
    if (!file)
        return false;
    // Read within the bounds on declared size and memory of every photo reader.
    const QImage image = ImageIO::readBounded(file.get(), ImageIO::BoundedRead{}, path, "imageAtPath");
    // A missing bound is a failure, not a request for full size. Rejecting a null image here also
    // keeps the division below from a zero side.
    if (image.isNull() || !maxDimension || outputPath.isEmpty())
        return false;
    const int larger = std::max(image.width(), image.height());
    // For 4000 by 3000 and a bound of 1000 the factor is 0.25, giving 1000 by 750. A negative
    // bound counts by its magnitude, and a factor of 1 or more leaves the image as it is.
    const double factor = std::abs(*maxDimension / larger);
    QImage result = image;
    if (factor < 1.0) {
        // A thin image could round to a zero side: 4000 by 1 at 0.25 gives a height of 0, raised
        // to 1. A zero side would make a null image, which writeImage refuses.
        const int width = std::max(1, int(std::lround(image.width() * factor)));
        const int height = std::max(1, int(std::lround(image.height() * factor)));
        result = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    LogLine::write(QStringLiteral("2011-09-21pallo passing dict to writeImage:asJpegImageToPath:embeddingDict: = %1")
                       .arg(object.isValid() ? object.toString() : QStringLiteral("(null)")));
    return writeImage(result, outputPath, object);
}
