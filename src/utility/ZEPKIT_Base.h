#pragma once
// The library's root class: facts about the machine, private temporary files,
// and writers of JPEG files that can carry a property list in their EXIF user
// comment. The class methods need no instance; the JPEG writers are instance
// methods and use no state.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class ZEPKIT_Base {
public:
    // The folder kinds of firstFoundDirectoryType:inDomain:.
    enum class DirectoryKind : unsigned {
        Applications = 1,
        Documents = 9,
        Desktop = 12,
        Caches = 13,
        ApplicationSupport = 14,
        Downloads = 15,
        Movies = 17,
        Music = 18,
        Pictures = 19,
    };
    // Domain masks; 0 stands for every domain.
    static constexpr unsigned kUserDomainMask = 1;
    static constexpr unsigned kLocalDomainMask = 2;
    static constexpr unsigned kAllDomainsMask = 0xFFFF;

    // firstFoundDirectoryType:inDomain: -- the first folder of that kind in the
    // domains asked for, "~" not expanded for the user's folders; none when no
    // domain asked for has such a folder.
    static std::optional<QString> firstFoundDirectoryType(unsigned kind, unsigned domainMask);
    // vmStats -- {"freePages", "freeBytes", "freeMB"}; none when the memory
    // statistics cannot be read.
    static std::optional<QVariantMap> vmStats();
    // hostModelAndArch -- "<hardware model> (<architecture>)".
    static std::optional<QString> hostModelAndArch();
    // systemVersionInfo -- the operating system, memory, Qt version, processors
    // and hardware in two lines.
    static QString systemVersionInfo();
    // startupInfo -- a line of 80 carets, "<process> starting up" and
    // systemVersionInfo.
    static QString startupInfo();
    // safeTempFile: -- a new private file in $TMPDIR (else the system's
    // temporary folder). Its open descriptor goes to `fd` when given (the caller
    // closes it), else it is closed. None, -1 in `fd` and a log line on failure.
    static std::optional<QString> safeTempFile(int* fd);

    // embedObjects:inJPEGData:writeToPath:error: -- writes `jpeg` to `path`
    // atomically, with `object` embedded as a property list in its EXIF user
    // comment when given. False without data or path, when embedding fails
    // (nothing written) or when writing fails (`error` says why).
    bool embedObjects(const QVariant& object, const QByteArray& jpeg, const QString& path, QString* error) const;
    // writeImage:asJpegImageToPath:embeddingDict: -- `image` as JPEG (quality
    // 90) at `path` with its extension replaced by "jpg".
    bool writeImage(const QImage& image, const QString& path, const QVariant& object) const;
    // imageAtPath:resizeToMaxDimension:writeJpegToPath:embeddingDict: -- the
    // image at `path`, scaled down (never up) so that its larger side is at
    // most `maxDimension`, written by writeImage.
    bool imageAtPath(const QString& path, std::optional<double> maxDimension, const QString& outputPath,
                     const QVariant& object) const;

protected:
    // safeTempFile with its failure line written by `log`.
    static std::optional<QString> safeTempFileLoggingTo(int* fd, const std::function<void(const QString&)>& log);
};
