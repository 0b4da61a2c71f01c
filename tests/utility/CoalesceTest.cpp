/*
 * Checks which calls of a burst run, and when, if calls sharing a key are coalesced.
 * CoalescingMachine takes its scheduler from outside, so most of the tests drive it with a clock
 * moved by hand and need no real waiting. The blocks still run on a real serial queue, which the
 * tests empty with a sync before looking at the results. The last test goes through the public
 * ZEPKIT_Coalesce call in real time, and so checks the wait by a lower bound.
 */
#include "utility/ZEPKIT_Coalesce.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>

#include <deque>
#include <map>
#include <mutex>

namespace {

// Steps on a clock that moves only when the test says so.
class ManualClock : public CoalescingMachine::Scheduler {
public:
    // Even a step due now is stored, not run: it waits for the next advanceTo(), which may be
    // called with the same time again.
    void async(DispatchBlock step) override { timed_.emplace(now_, std::move(step)); }
    void asyncAfter(double seconds, DispatchBlock step) override { timed_.emplace(now_ + seconds, std::move(step)); }

    // Runs every step due up to `t`, in time order, and sets the clock to `t`.
    void advanceTo(double t)
    {
        // The tolerance absorbs rounding: a due time summed as 0.9 + 1.0 may differ in its last
        // bit from the 19 / 10.0 the test advances to, and must still fall in that tick.
        while (!timed_.empty() && timed_.begin()->first <= t + 1e-9) {
            // The step leaves the map before it runs, because it may schedule further steps. The
            // loop then reads the front again, so a new step due by `t` runs in this same call.
            auto node = timed_.extract(timed_.begin());
            // While a step runs the clock shows its due time, so a wait it asks for counts from
            // there and not from `t`.
            now_ = std::max(now_, node.key());
            node.mapped()();
        }
        now_ = t;
    }

private:
    double now_ = 0.0;
    std::multimap<double, DispatchBlock> timed_; // equal times keep submission order
};

// A call to make: `atTenths` is its tick in tenths of a second, `wait` is in seconds, and `when`
// is the edge to run on.
struct Call {
    int atTenths;
    std::int64_t when;
    double wait;
    QString key;
    QString label;
};
struct BlockRun {
    QString label;
    int atTenths;
    bool operator==(const BlockRun&) const = default;
};
std::ostream& operator<<(std::ostream& os, const BlockRun& r)
{
    return os << r.label.toStdString() << "@" << r.atTenths / 10.0;
}

struct DebounceCase {
    const char* name;
    std::vector<Call> calls;
    std::vector<BlockRun> expected;
};

constexpr auto L = ZEPKIT_Coalesce::kLeading;
constexpr auto T = ZEPKIT_Coalesce::kTrailing;
constexpr auto B = ZEPKIT_Coalesce::kBoth;
const QString K = QStringLiteral("refresh.identifier");
const QString K2 = QStringLiteral("other.key");

TEST(ZEPKITCoalesce, DebounceOnAControlledClock)
{
    // Call and run times are ticks of 0.1 s, waits are seconds. Trailing calls at 0, 5 and 9 with
    // a wait of 1.0 leave one run, c at 9 + 10 = 19. With different waits, "long" ends at 0 + 20 =
    // 20 and "short" at 2 + 5 = 7; the later end wins, so "long" runs although "short" was called
    // last.
    const DebounceCase cases[] = {
        {"trailing: only the last call of a burst, its wait after it",
         {{0, T, 1.0, K, "a"}, {5, T, 1.0, K, "b"}, {9, T, 1.0, K, "c"}},
         {{"c", 19}}},
        {"trailing: calls further apart than the wait both run",
         {{0, T, 1.0, K, "a"}, {15, T, 1.0, K, "b"}},
         {{"a", 10}, {"b", 25}}},
        {"trailing: a wait of zero runs at once",
         {{3, T, 0.0, K, "a"}},
         {{"a", 3}}},
        {"leading: the first call at once, the burst dropped, a later call at once",
         {{0, L, 1.0, K, "a"}, {5, L, 1.0, K, "b"}, {9, L, 1.0, K, "c"}, {20, L, 1.0, K, "d"}},
         {{"a", 0}, {"d", 20}}},
        {"both edges: a single call runs twice",
         {{0, B, 1.0, K, "a"}},
         {{"a", 0}, {"a", 10}}},
        {"both edges: first at once, last after its wait",
         {{0, B, 1.0, K, "a"}, {3, B, 1.0, K, "b"}, {6, B, 1.0, K, "c"}},
         {{"a", 0}, {"c", 16}}},
        {"separate keys never affect each other",
         {{0, T, 1.0, K, "a"}, {5, T, 1.0, K2, "x"}, {8, T, 1.0, K2, "y"}},
         {{"a", 10}, {"y", 18}}},
        {"a leading call inside a trailing burst of its key runs on neither edge",
         {{0, T, 1.0, K, "a"}, {3, L, 1.0, K, "b"}},
         {}},
        {"separate keys: a leading call is not swallowed by another key's burst",
         {{0, T, 1.0, K, "a"}, {2, L, 1.0, K2, "x"}},
         {{"x", 2}, {"a", 10}}},
        {"different waits: the call whose wait ends last runs",
         {{0, T, 2.0, K, "long"}, {2, T, 0.5, K, "short"}},
         {{"long", 20}}},
    };
    for (const DebounceCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ManualClock>();
        CoalescingMachine machine(clock);
        const DispatchQueuePtr target = DispatchQueue::createSerial(QStringLiteral("com.test.target"));
        std::mutex m;
        QStringList ranNow;
        std::vector<BlockRun> runs;
        // The latest expected run is at tick 25; the ticks after it would catch a stray late one.
        const int lastTick = 40;
        for (int tick = 0; tick <= lastTick; ++tick) {
            // Steps that fell due run before this tick's calls are made, and the clock then shows
            // the time of those calls.
            clock->advanceTo(tick / 10.0);
            for (const Call& call : c.calls) {
                if (call.atTenths == tick)
                    machine.runOnceForKey(call.key, target, call.wait, call.when, [&m, &ranNow, label = call.label] {
                        std::lock_guard l(m);
                        ranNow << label;
                    });
            }
            clock->advanceTo(tick / 10.0); // the steps of the calls just made
            target->sync([] {});          // and the blocks they submitted
            std::lock_guard l(m);
            // Since the queue was emptied in this tick, the tick is also the time at which the
            // block was submitted.
            for (const QString& label : ranNow)
                runs.push_back({label, tick});
            ranNow.clear();
        }
        EXPECT_EQ(runs, c.expected);
    }
}

// A block replaced by a later call of its key must be destroyed, not kept, or whatever it captured
// would live on.
TEST(ZEPKITCoalesce, DroppedBlocksAreReleased)
{
    auto clock = std::make_shared<ManualClock>();
    CoalescingMachine machine(clock);
    const DispatchQueuePtr target = DispatchQueue::createSerial();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    machine.runOnceForKey(K, target, 1.0, T, [token] {});
    // Leaves the first block as the sole owner of the token; with the test's own reference still
    // there, `watch` could not expire.
    token.reset();
    machine.runOnceForKey(K, target, 1.0, T, [] {});
    clock->advanceTo(2.0);
    target->sync([] {});
    EXPECT_TRUE(watch.expired());
}

TEST(ZEPKITCoalesce, RealTimeTrailingEdgeOnTheMainQueue)
{
    QElapsedTimer timer;
    timer.start();
    QStringList ran;
    qint64 ranAtMs = -1;
    const QString key = QStringLiteral("test.realtime");
    // The blocks run on the main queue, hence on this thread inside waitUntil(), so the captured
    // locals need no lock.
    ZEPKIT_Coalesce::runOnceForKeyAfterWaiting(key, nullptr, 0.2, [&] { ran << QStringLiteral("first"); });
    const qint64 secondAt = timer.elapsed();
    ZEPKIT_Coalesce::runOnceForKeyAfterWaiting(key, nullptr, 0.2, [&] {
        ran << QStringLiteral("second");
        ranAtMs = timer.elapsed();
    });
    // Due no earlier than the second block and handed to the main queue after
    // it: once it has run, so has everything the first two calls left.
    bool markerRan = false;
    ZEPKIT_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("test.realtime.marker"), nullptr, 0.2,
                                               [&markerRan] { markerRan = true; });
    ASSERT_TRUE(testutil::waitUntil([&] { return markerRan; }, testutil::kLoadedMachineMs));
    EXPECT_EQ(ran, QStringList{QStringLiteral("second")});
    // Tolerates firing 10 ms short of the 200 ms wait. There is no upper bound, as a loaded
    // machine may run the block much later.
    EXPECT_GE(ranAtMs - secondAt, 190);
}

} // namespace
