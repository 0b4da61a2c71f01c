/*
 * Makes thumbnails on pool workers and keeps them in a cache limited by cost. setWanted replaces
 * the waiting list under the shared mutex and starts workers, which take photos from its front
 * until it is empty. Each image is then handed to the loader's thread, where deliver caches it and
 * emits thumbnailReady, or remake queues the photo again if the pixel size changed meanwhile. A
 * key stays in flight until that hand-over, so setWanted does not queue it twice.
 */
#include "browser/ThumbnailLoader.h"

#include "platform/DispatchQueue.h"
#include "reader/ImageIO.h"
#include "platform/MainThread.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>

// Each worker holds a shared_ptr to this, so the mutex lives on while the last one unlocks it.
struct ThumbnailLoader::Shared {
    std::mutex mutex;
    std::condition_variable idle; // a worker has ended
    std::deque<PhotoEntry> waiting;
    QSet<QString> inFlight;
    int runningWorkers = 0;
    int maxWorkers = 1;
    // The calling thread waits until no worker runs.
    void waitForWorkers()
    {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return runningWorkers == 0; });
    }
};

QImage ThumbnailLoader::makeThumbnail(const QString& path, int maxPixelSize)
{
    return ImageIO::createThumbnail(path, maxPixelSize).value_or(QImage());
}

void ThumbnailLoader::setPixelSize(int pixels)
{
    pixels = std::max(1, pixels);
    // The new size is stored before the cache is emptied; an image still being made at the old
    // size fails the size check on arrival and is made again.
    if (pixelSize_.exchange(pixels) == pixels)
        return;
    clear();
}

ThumbnailLoader::ThumbnailLoader(QObject* parent, Maker maker, int maxThreads, qint64 cacheBytes)
    : QObject(parent), maker_(std::move(maker)), shared_(std::make_shared<Shared>())
{
    if (maxThreads <= 0)
        maxThreads = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    shared_->maxWorkers = maxThreads;
    cache_.setMaxCost(static_cast<qsizetype>(std::max<qint64>(1, cacheBytes / 1024)));
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard lock(shared_->mutex);
        // Emptied first, so that each worker ends after the photo it is on instead of working
        // through the list.
        shared_->waiting.clear();
    }
    shared_->waitForWorkers();
}

QImage ThumbnailLoader::cached(const PhotoEntry& photo)
{
    if (QImage* image = cache_.object(photo.thumbnailKey()))
        return *image;
    return {};
}

bool ThumbnailLoader::isDone(const PhotoEntry& photo) const
{
    return cache_.contains(photo.thumbnailKey());
}

void ThumbnailLoader::setWanted(const QList<PhotoEntry>& photos)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->waiting.clear();
        QSet<QString> seen;
        for (const PhotoEntry& photo : photos) {
            const QString key = photo.thumbnailKey();
            if (cache_.contains(key) || shared_->inFlight.contains(key) || seen.contains(key))
                continue;
            seen.insert(key);
            shared_->waiting.push_back(photo);
        }
    }
    startWorkers();
}

void ThumbnailLoader::clear()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->waiting.clear();
    }
    cache_.clear();
}

void ThumbnailLoader::keepOnly(const QSet<QString>& keys)
{
    const QList<QString> cached = cache_.keys();
    for (const QString& key : cached)
        if (!keys.contains(key))
            cache_.remove(key);
}

int ThumbnailLoader::pendingCount() const
{
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->waiting.size()) + static_cast<int>(shared_->inFlight.size());
}

// On return no worker runs, but finished images may still be queued for delivery, so pendingCount
// can be above zero.
void ThumbnailLoader::waitForIdle()
{
    shared_->waitForWorkers();
}

void ThumbnailLoader::startWorkers()
{
    std::unique_lock lock(shared_->mutex);
    // With a limit of 4, 3 photos waiting and 1 worker running, 2 more start.
    const int wanted = std::min<int>(shared_->maxWorkers, static_cast<int>(shared_->waiting.size()));
    while (shared_->runningWorkers < wanted) {
        shared_->runningWorkers += 1;
        std::shared_ptr<Shared> shared = shared_;
        Maker maker = maker_;
        // Workers run on the platform's shared pool; the loader waits for
        // them before it goes away.
        DispatchQueue::global(DispatchQoS::Utility)->async([shared, maker, this] {
            for (;;) {
                PhotoEntry photo;
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->waiting.empty()) {
                        // Counted down under the same lock that found the list empty, so a photo
                        // added later meets the lower count and gets a new worker.
                        shared->runningWorkers -= 1;
                        shared->idle.notify_all();
                        return;
                    }
                    photo = std::move(shared->waiting.front());
                    shared->waiting.pop_front();
                    shared->inFlight.insert(photo.thumbnailKey());
                }
                const int pixels = pixelSize_.load();
                QImage image = maker(photo.fileurl, pixels);
                // The loader waits for its workers before it goes away, so
                // `this` is alive here; the delivery runs on its thread. A
                // thumbnail made at a size no longer wanted is not kept.
                onMainQueue(this, [this, photo, pixels, image = std::move(image)] {
                    if (pixels == pixelSize_.load())
                        deliver(photo.thumbnailKey(), image);
                    else
                        remake(photo);
                });
            }
        });
    }
}

void ThumbnailLoader::remake(const PhotoEntry& photo)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->inFlight.remove(photo.thumbnailKey());
        shared_->waiting.push_front(photo);
    }
    startWorkers();
}

void ThumbnailLoader::deliver(const QString& key, const QImage& image)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->inFlight.remove(key);
    }
    // Costs are in KiB, like the limit set in the constructor: a 200 by 200 image at 4 bytes a
    // pixel costs 156. A null image is stored too, at cost 1, so isDone turns true and setWanted
    // does not ask for it again while it stays cached.
    const qint64 cost = image.isNull() ? 1 : std::max<qint64>(1, image.sizeInBytes() / 1024);
    cache_.insert(key, new QImage(image), static_cast<qsizetype>(cost));
    emit thumbnailReady(key);
}
