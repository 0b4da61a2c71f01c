// Reading a run's photos ahead: results in the run's order, as a serial run
// gives them, with a bounded number of reads under way.
#include "core/DecodeAhead.h"

#include "TestUtil.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

namespace {

// A read that takes a varying time, so reads finish out of order, and keeps
// count of how many run at once and how far ahead of the caller they get.
struct CountingRead {
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> started{0};
    std::atomic<int> taken{0};
    std::atomic<int> mostAhead{0};

    QString operator()(const QString& path)
    {
        const int now = ++running;
        int seen = mostRunning;
        while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
        }
        const int ahead = ++started - taken;
        seen = mostAhead;
        while (ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead)) {
        }
        QThread::usleep(static_cast<unsigned long>(200 + (qHash(path) % 7) * 700));
        --running;
        return path.toUpper();
    }
};

QStringList photoPaths(int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QStringLiteral("/shoot/dsc_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    return paths;
}

TEST(DecodeAhead, GivesTheResultsInOrderWithABoundedNumberOfReadsAhead)
{
    const QStringList paths = photoPaths(40);
    for (int inFlight : {0, 1, 3, 8, 100}) {
        SCOPED_TRACE(inFlight);
        CountingRead counter;
        DecodeAhead<QString> ahead(paths, [&counter](const QString& p) { return counter(p); }, inFlight);
        ASSERT_EQ(ahead.size(), paths.size());
        for (qsizetype i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(ahead.take(i), paths.at(i).toUpper());
            ++counter.taken;
        }
        EXPECT_EQ(counter.started, paths.size()); // every photo read exactly once
        EXPECT_LE(counter.mostRunning, std::max(1, inFlight));
        // Reads started but not yet taken: the window, plus the one taken now.
        EXPECT_LE(counter.mostAhead, std::max(1, inFlight) + 1);
        if (inFlight == 0) {
            EXPECT_EQ(counter.mostRunning, 1);
        }
    }
}

TEST(DecodeAhead, AnAbortedRunDropsWhatHasNotStartedAndWaitsForWhatRuns)
{
    const QStringList paths = photoPaths(50);
    CountingRead counter;
    // Rides along in the read function, which the reader's state keeps, as
    // does every read handed to the queue.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> stateAlive = token;
    {
        DecodeAhead<QString> ahead(paths, [&counter, token](const QString& p) { return counter(p); }, 4);
        token.reset();
        EXPECT_EQ(ahead.take(0), paths.at(0).toUpper());
        EXPECT_EQ(ahead.take(1), paths.at(1).toUpper());
    }
    EXPECT_EQ(counter.running, 0); // nothing runs once the reader is gone
    EXPECT_LE(counter.started, 2 + 4 + 1);
    const int startedAtEnd = counter.started;
    // Gone once the last read handed to the queue has had its turn.
    ASSERT_TRUE(testutil::waitUntil([&] { return stateAlive.expired(); }));
    EXPECT_EQ(counter.started, startedAtEnd);
}

TEST(DecodeAhead, SkippedPhotosAndFailingReads)
{
    const QStringList paths = photoPaths(12);
    std::mutex mutex;
    QStringList read;
    DecodeAhead<QString> ahead(paths, [&](const QString& p) -> QString {
        {
            std::lock_guard lock(mutex);
            read << p;
        }
        if (p.endsWith(QLatin1String("0007.jpg")))
            throw std::runtime_error("unreadable");
        return p.toUpper();
    }, 2);
    EXPECT_EQ(ahead.take(0), paths.at(0).toUpper());
    EXPECT_EQ(ahead.take(5), paths.at(5).toUpper()); // 1 to 4 skipped
    EXPECT_EQ(ahead.take(7), QString());             // the read failed: a default result
    EXPECT_EQ(ahead.take(8), paths.at(8).toUpper());
    EXPECT_EQ(ahead.take(8), QString());             // taken already
    EXPECT_EQ(ahead.take(99), QString());            // out of range
}

} // namespace
