/*
 * Counts the bytes reserved for decoding in one process-wide ledger guarded by a mutex. reserve()
 * waits on that ledger and hands out a Grant, whose release or destruction subtracts the bytes and
 * wakes the waiters. withGrant() ties a Grant to a picture's pixels, so that letting go of the
 * last copy triggers the release.
 */
#include "DecodeBudget.h"

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace DecodeBudget {

namespace {

struct Ledger {
    std::mutex mutex;
    std::condition_variable freed;
    qint64 reserved = 0;
    // Reservations held, per thread that made them.
    std::map<std::thread::id, int> holders;
};

Ledger& ledger()
{
    static Ledger l;
    return l;
}

// `owner` is the thread that reserved, not necessarily the one calling.
void giveBack(qint64 bytes, std::thread::id owner)
{
    Ledger& l = ledger();
    {
        std::lock_guard lock(l.mutex);
        l.reserved -= bytes;
        const auto it = l.holders.find(owner);
        if (it != l.holders.end() && --it->second == 0)
            l.holders.erase(it);
    }
    // Waiters want different amounts, so all of them recheck.
    l.freed.notify_all();
}

} // namespace

// The source is left with an empty owner id, the mark of a Grant holding nothing, so its
// destructor gives nothing back.
Grant::Grant(Grant&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, 0)), m_owner(std::exchange(other.m_owner, std::thread::id()))
{
}

Grant& Grant::operator=(Grant&& other) noexcept
{
    if (this != &other) {
        release();
        m_bytes = std::exchange(other.m_bytes, 0);
        m_owner = std::exchange(other.m_owner, std::thread::id());
    }
    return *this;
}

Grant::~Grant()
{
    release();
}

void Grant::keepOnly(qint64 bytes)
{
    if (m_owner == std::thread::id() || bytes < 0 || bytes >= m_bytes)
        return;
    Ledger& l = ledger();
    {
        std::lock_guard lock(l.mutex);
        // The count in `holders` stays: a Grant cut down to 0 bytes still marks its thread as a
        // holder.
        l.reserved -= m_bytes - bytes;
    }
    m_bytes = bytes;
    l.freed.notify_all();
}

void Grant::release()
{
    if (m_owner == std::thread::id())
        return;
    giveBack(m_bytes, m_owner);
    m_bytes = 0;
    m_owner = std::thread::id();
}

std::optional<Grant> reserve(qint64 bytes)
{
    if (bytes < 0 || bytes > kTotalBytes)
        return std::nullopt;
    Ledger& l = ledger();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(l.mutex);
    // A holder skips the wait, so the sum may pass kTotalBytes: a thread holding 700 MiB that asks
    // for 400 more brings it to 1100, where another thread would wait.
    if (!l.holders.contains(self))
        l.freed.wait(lock, [&] { return l.reserved + bytes <= kTotalBytes; });
    l.reserved += bytes;
    ++l.holders[self];
    return Grant(bytes, self);
}

qint64 reservedBytes()
{
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    return l.reserved;
}

namespace {

struct GrantedPixels {
    QImage image;
    Grant grant;
};

void releaseGrantedPixels(void* info)
{
    delete static_cast<GrantedPixels*>(info);
}

} // namespace

QImage withGrant(QImage image, Grant grant)
{
    if (image.isNull())
        return {};
    auto* held = new GrantedPixels{std::move(image), std::move(grant)};
    QImage& pixels = held->image;
    // bits() does not copy: `held` is the pixels' only owner.
    return QImage(pixels.bits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), pixels.format(),
                  releaseGrantedPixels, held);
}

} // namespace DecodeBudget
