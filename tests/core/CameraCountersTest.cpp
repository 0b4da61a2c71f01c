// Telling one body's counter, which climbs, wraps or restarts once, from two
// bodies that share a camera key and whose counters interleave.
#include "core/CameraCounters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds each row's arrivals in order under one shared key and checks at which arrival, if any, the
// key is reported as mixed. The counters' state outlives a call, so it is cleared before each row
// and again at the end, or one row's arrivals would affect the next.
TEST(CameraCounters, OneBodyClimbsWrapsOrRestartsTwoBodiesRepeatAndFallBack)
{
    struct Arrival {
        qint64 counter;
        qint64 atSeconds;
    };
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        // Zero-based index into arrivals. In "two bodies one photo apart" the fall from 12 to 11
        // at index 2 is still tolerated; the fall from 13 to 12 at index 4 shows it.
        int mixedAt; // the arrival that shows it (-1: never)
    };
    const std::vector<Case> cases = {
        {"one body climbing", {{11, 0}, {12, 1}, {13, 2}, {20, 3}}, -1},
        {"a wrap from 9999 to 0001", {{9998, 0}, {9999, 0}, {1, 0}, {2, 1}}, -1},
        {"a counter set back once", {{41, 0}, {42, 1}, {43, 2}, {44, 3}, {7, 20}, {8, 21}, {9, 22}}, -1},
        {"a counter reset to 0001 for every subject", {{1, 0}, {2, 1}, {3, 2}, {1, 5}, {2, 6}, {1, 9}, {2, 10}}, -1},
        {"two bodies from 0001", {{1, 0}, {2, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {3, 4}, {5, 4}, {4, 5}}, 8},
        {"two bodies in step", {{11, 0}, {11, 0}, {12, 1}, {12, 1}}, 1},
        {"two bodies one photo apart", {{11, 0}, {12, 1}, {11, 1}, {13, 2}, {12, 2}}, 4},
        {"two restarts a minute and more apart", {{5, 0}, {1, 10}, {2, 11}, {9, 12}, {3, 80}}, -1},
        {"a repeat more than a minute later", {{7, 0}, {7, 61}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraCounters::forgetAll();
        const QString key = QStringLiteral("NIKONDSC");
        int mixedAt = -1;
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            // The table's seconds are passed as milliseconds, so 61 becomes 61000. True may come
            // back for one arrival per row at most.
            if (CameraCounters::arrived(key, c.arrivals[i].counter, c.arrivals[i].atSeconds * 1000)) {
                EXPECT_EQ(mixedAt, -1) << "told twice";
                mixedAt = static_cast<int>(i);
            }
        }
        EXPECT_EQ(mixedAt, c.mixedAt);
        EXPECT_EQ(CameraCounters::isMixed(key), c.mixedAt >= 0);
        EXPECT_FALSE(CameraCounters::isMixed(QStringLiteral("CANON4711"))) << "other keys stay apart";
    }
    CameraCounters::forgetAll();
}

} // namespace
