#pragma once
// One photo of the browser's list as the folder model keeps it: its file, its
// name when it was listed, its section code, and the modification time seen by
// the listing (it tells a rewritten file's thumbnail from the old one).
// The thumbnail itself is made later, off the main thread, only for the photos
// that come on screen.
#include <QString>

#include <optional>

struct PhotoEntry {
    QString fileurl;                 // absolute path of the photo file
    QString fileName;                // last path component when listed
    std::optional<QString> basecode; // section code, set by the folder model
    qint64 modifiedMs = 0;           // modification time when listed (ms since the epoch)
    quint64 device = 0;              // the file when listed: a rename keeps these two
    quint64 inode = 0;

    // The key under which the photo's thumbnail is cached.
    QString thumbnailKey() const { return fileurl + QLatin1Char('\n') + QString::number(modifiedMs); }
    // The same file as `other` (known when both were listed).
    bool sameFileAs(const PhotoEntry& other) const
    {
        return inode != 0 && inode == other.inode && device == other.device;
    }
};
