#pragma once
// Makes the grid's thumbnails off the main thread and keeps the recent ones.
//
// The grid tells the loader which photos it wants, most urgent first (the
// cells on screen, then those just beyond); every such call replaces the
// waiting list, so work for cells that scrolled far away is dropped before it
// starts. A few workers on the platform's shared pool take photos from the front of the
// list; each finished thumbnail goes into a cache bounded in bytes and is
// announced on the main thread with thumbnailReady().
#include "browser/PhotoEntry.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class ThumbnailLoader : public QObject {
    Q_OBJECT

public:
    // Makes the thumbnail of one photo file, at most `maxPixelSize` pixels on
    // its long side; runs on a worker thread.
    using Maker = std::function<QImage(const QString& path, int maxPixelSize)>;

    // The default maker: the photo upright, from its embedded thumbnail when
    // that is large enough, else decoded at the reduced size.
    static QImage makeThumbnail(const QString& path, int maxPixelSize);

    // The long side thumbnails are made at, in device pixels (so they stay
    // sharp on a screen of any pixel ratio). A new size forgets the
    // thumbnails made at the old one. Main thread.
    void setPixelSize(int pixels);
    int pixelSize() const { return pixelSize_.load(); }

    explicit ThumbnailLoader(QObject* parent = nullptr, Maker maker = &ThumbnailLoader::makeThumbnail,
                             int maxThreads = 0, qint64 cacheBytes = 160LL * 1024 * 1024);
    ~ThumbnailLoader() override;

    // The cached thumbnail of a photo, or a null image. Main thread.
    QImage cached(const PhotoEntry& photo);
    // Whether a thumbnail was made for the photo and is still cached (also
    // when the photo yielded no image). Main thread.
    bool isDone(const PhotoEntry& photo) const;
    // Replaces the waiting list with these photos, in this order. Photos
    // already cached or being made are skipped. Main thread.
    void setWanted(const QList<PhotoEntry>& photos);
    // Drops every waiting photo and forgets the cache.
    void clear();
    // Forgets the cached thumbnails of photos that are not among `keys`
    // (PhotoEntry::thumbnailKey): photos that left the folder or changed
    // must not hold memory for the rest of a long day. Main thread.
    void keepOnly(const QSet<QString>& keys);

    int pendingCount() const;
    // Waits until no worker runs (tests and shutdown).
    void waitForIdle();

signals:
    void thumbnailReady(const QString& key);

private:
    struct Shared;
    void startWorkers();
    void deliver(const QString& key, const QImage& image);
    // A thumbnail finished at a size no longer wanted: made again first.
    void remake(const PhotoEntry& photo);

    Maker maker_;
    std::atomic<int> pixelSize_{160};
    std::shared_ptr<Shared> shared_;
    // Cost in kilobytes; a photo without image costs 1.
    QCache<QString, QImage> cache_;
};
