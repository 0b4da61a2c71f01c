// The one memory budget that decodes running side by side share.
#include "reader/DecodeBudget.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The budget: a reservation larger than the whole budget is refused; one
// that does not fit beside another thread's waits until that is given back;
// a thread that already holds a reservation never waits (it could be waiting
// for itself); a picture carrying a reservation gives it back when its last
// copy goes, on whatever thread.
TEST(DecodeBudget, ReservationsWaitForRoomAndComeBackWithTheirPictures)
{
    ASSERT_EQ(DecodeBudget::reservedBytes(), 0);
    EXPECT_FALSE(DecodeBudget::reserve(DecodeBudget::kTotalBytes + 1).has_value());
    EXPECT_FALSE(DecodeBudget::reserve(-1).has_value());

    const qint64 most = DecodeBudget::kTotalBytes * 3 / 4;
    auto held = DecodeBudget::reserve(most);
    ASSERT_TRUE(held.has_value());
    // The same thread goes beyond the budget rather than wait for itself.
    {
        auto again = DecodeBudget::reserve(most);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(DecodeBudget::reservedBytes(), 2 * most);
    }
    EXPECT_EQ(DecodeBudget::reservedBytes(), most);

    std::mutex mutex;
    std::condition_variable changed;
    bool granted = false;
    std::thread other([&] {
        auto grant = DecodeBudget::reserve(most);
        ASSERT_TRUE(grant.has_value());
        std::lock_guard lock(mutex);
        granted = true;
        changed.notify_all();
    });
    // The other thread waits while this one holds its reservation; a part
    // given back is not enough.
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return granted; }));
    }
    held->keepOnly(most / 2);
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return granted; }));
    }
    // Carried by a picture that is let go on a third thread.
    QImage picture(64, 64, QImage::Format_Grayscale8);
    picture.fill(7);
    QImage carried = DecodeBudget::withGrant(std::move(picture), std::move(*held));
    held.reset();
    ASSERT_FALSE(carried.isNull());
    EXPECT_EQ(carried.pixelColor(10, 10), QColor(7, 7, 7));
    QImage copy = carried;
    carried = QImage();
    std::thread([image = std::move(copy)]() mutable { image = QImage(); }).join();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return granted; }));
    }
    other.join();
    EXPECT_EQ(DecodeBudget::reservedBytes(), 0);
}

} // namespace
