#pragma once
// One memory budget for every picture being decoded in the process. The
// readers of codes and the thumbnails decode several photos side by side (the
// read-ahead of a run, the quick pass next to the full-size read, the grid's
// thumbnails); each decode first reserves what it will allocate (the decoded
// picture and the decoder's own buffers, from the size the file declares)
// and waits while the decodes under way leave too little room. A decode that
// alone needs more than the whole budget is refused. The reservation is
// given back when the decode ends, or with the decoded picture when that
// outlives it (withGrant).
//
// A thread that already holds a reservation is never made to wait for
// another one: it could be waiting for itself. Its second reservation is
// counted all the same.
#include <QImage>

#include <QtGlobal>

#include <optional>
#include <thread>

namespace DecodeBudget {

// What the decodes in flight may hold together: a full-size picture of the
// largest cameras (about 150 megapixels in grey, with the decoder's buffers)
// fits, and several ordinary photos side by side.
inline constexpr qint64 kTotalBytes = 1024LL * 1024 * 1024;

// Bytes reserved from the budget, given back when it is destroyed.
class Grant {
public:
    Grant() = default;
    Grant(Grant&& other) noexcept;
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    ~Grant();

    qint64 bytes() const { return m_bytes; }
    // Gives the bytes back now.
    void release();
    // Gives back all but `bytes` (a decode that keeps less than it needed
    // while it ran).
    void keepOnly(qint64 bytes);

private:
    friend std::optional<Grant> reserve(qint64 bytes);
    Grant(qint64 bytes, std::thread::id owner) : m_bytes(bytes), m_owner(owner) {}
    qint64 m_bytes = 0;
    std::thread::id m_owner;
};

// Reserves `bytes`, waiting until they fit beside the reservations held by
// other threads. None when `bytes` is negative or more than kTotalBytes.
std::optional<Grant> reserve(qint64 bytes);

// The bytes reserved at this moment, by every thread.
qint64 reservedBytes();

// The picture with the grant attached to its pixels: the bytes go back to the
// budget when the last copy of the picture (a QImage shares its pixels) is
// let go, on whatever thread. A null picture gives the grant back at once.
QImage withGrant(QImage image, Grant grant);

} // namespace DecodeBudget
