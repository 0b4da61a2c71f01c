/*
 * Exercises the delivery rules of NotificationCenter. Observers append to local lists or raise
 * counters when a name is posted, and the tests compare what was called and in which order. The
 * later tests cover the harder rules: observers that change the center while a post is under way,
 * owners whose death removes their observers, and removal that has to wait for a call running on
 * another thread. Handlers capture locals by reference, so each must be gone, or the center must
 * be, before those locals die.
 */
#include "platform/NotificationCenter.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("myRefreshId");

} // namespace

// Observers of one name are called in the order they were added. A notification carries its
// dictionary as an optional, which keeps "no dictionary" apart from "an empty dictionary".
TEST(NotificationCenterTest, DeliversToObserversOfTheNameInOrderWithTheDictionary)
{
    NotificationCenter center;
    std::vector<std::pair<int, Notification>> got;
    for (int i = 0; i < 3; ++i)
        center.addObserver(kName, [&, i](const Notification& n) { got.emplace_back(i, n); });
    center.addObserver(QStringLiteral("other"), [&](const Notification& n) { got.emplace_back(9, n); });

    QVariantMap info{{QStringLiteral("command"), QStringLiteral("refresh")},
                     {QStringLiteral("srcpath"), QVariant()}};
    center.post(kName, info);
    // Three entries, not four, also show that the observer of "other" stayed silent; its call
    // would have been recorded as 9.
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].first, i);
        EXPECT_EQ(got[i].second.name, kName);
        ASSERT_TRUE(got[i].second.userInfo.has_value());
        EXPECT_EQ(*got[i].second.userInfo, info);
        // A key with a null value must survive delivery as a present key, not be dropped as if it
        // had never been set.
        EXPECT_TRUE(got[i].second.userInfo->contains(QStringLiteral("srcpath")));
        EXPECT_TRUE(got[i].second.userInfo->value(QStringLiteral("srcpath")).isNull());
    }

    got.clear();
    center.post(kName); // without a dictionary
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].second.userInfo.has_value());

    got.clear();
    center.post(kName, QVariantMap{}); // an empty dictionary is not "none"
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].second.userInfo.has_value());

    got.clear();
    center.post(QStringLiteral("nobody"));
    EXPECT_TRUE(got.empty());
}

TEST(NotificationCenterTest, ChangesDuringAPost)
{
    // Observers a, b, c, d are added in that order; `during` runs inside a's
    // call of the first post. Listed: who is called in that post, then in the next.
    struct Case {
        const char* name;
        // The hook gets the tokens in the order a, b, c, d, so t[2] is c, and it gets the call
        // list so that an added observer can record itself.
        std::function<void(NotificationCenter&, std::vector<NotificationCenter::Token>&,
                           std::vector<char>&)> during;
        std::string firstPost;
        std::string secondPost;
    };
    const std::vector<Case> cases = {
        {"an observer removes itself",
         [](NotificationCenter& c, auto& t, auto&) { c.removeObserver(t[0]); }, "abcd", "bcd"},
        {"an observer removes a later one",
         [](NotificationCenter& c, auto& t, auto&) { c.removeObserver(t[2]); }, "abd", "abd"},
        {"an observer removes an earlier one and a later one",
         [](NotificationCenter& c, auto& t, auto&) {
             // Neither b nor d has had its turn when a removes them, so both are skipped in the
             // post already under way and the result is "ac".
             c.removeObserver(t[1]);
             c.removeObserver(t[3]);
         },
         "ac", "ac"},
        {"an observer adds one",
         [](NotificationCenter& c, auto&, auto& calls) {
             // An observer added during a post waits for the next one: "abcd" first, then "abcde".
             c.addObserver(kName, [&calls](const Notification&) { calls.push_back('e'); });
         },
         "abcd", "abcde"},
        {"an observer removes every observer",
         [](NotificationCenter& c, auto& t, auto&) {
             // This includes a, whose own handler is still running at that moment; its captures
             // are used until the hook returns.
             for (auto token : t)
                 c.removeObserver(token);
         },
         "a", ""},
    };

    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        NotificationCenter center;
        std::vector<NotificationCenter::Token> tokens;
        std::vector<char> calls;
        // Limits the change to the first post, so the second post shows only its lasting effect.
        bool first = true;
        // The handler sees the token list by reference. It runs only after the loop below has
        // filled in b, c and d, so every index used by the hooks is valid.
        tokens.push_back(center.addObserver(kName, [&](const Notification&) {
            calls.push_back('a');
            if (first) {
                first = false;
                cs.during(center, tokens, calls);
            }
        }));
        for (char who : {'b', 'c', 'd'})
            tokens.push_back(center.addObserver(kName, [&calls, who](const Notification&) { calls.push_back(who); }));

        center.post(kName);
        EXPECT_EQ(std::string(calls.begin(), calls.end()), cs.firstPost);
        calls.clear();
        center.post(kName);
        EXPECT_EQ(std::string(calls.begin(), calls.end()), cs.secondPost);
    }
}

TEST(NotificationCenterTest, ObserversMayPostAndRemovingTwiceIsHarmless)
{
    NotificationCenter center;
    std::vector<QString> seen;
    // This handler posts from inside a delivery on the same thread, so the center may not hold a
    // lock across the call that a nested post would block on.
    center.addObserver(kName, [&](const Notification&) {
        seen.push_back(kName);
        center.post(QStringLiteral("inner"), QVariantMap{{QStringLiteral("k"), 1}});
    });
    const auto inner = center.addObserver(QStringLiteral("inner"), [&](const Notification& n) {
        seen.push_back(n.name + QString::number(n.userInfo->value(QStringLiteral("k")).toInt()));
    });
    center.post(kName);
    // The inner post is delivered before the outer one returns. The number 1 from the dictionary
    // is appended to the name, giving "inner1".
    EXPECT_EQ(seen, (std::vector<QString>{kName, QStringLiteral("inner1")}));
    center.removeObserver(inner);
    center.removeObserver(inner);
    // A token this test was never given must be ignored just like one already removed; the post
    // below shows that the outer observer is still in place.
    center.removeObserver(12345);
    seen.clear();
    center.post(kName);
    EXPECT_EQ(seen, (std::vector<QString>{kName}));
}

TEST(NotificationCenterTest, OwnerDestructionDropsItsObservers)
{
    NotificationCenter center;
    std::vector<int> calls;
    auto* owner = new QObject;
    QObject keeper;
    // The third argument ties an observer to a QObject. One owner may hold several observers, and
    // its destruction drops them all while those of other owners stay.
    center.addObserver(kName, [&](const Notification&) { calls.push_back(1); }, owner);
    center.addObserver(kName, [&](const Notification&) { calls.push_back(2); }, owner);
    center.addObserver(kName, [&](const Notification&) { calls.push_back(3); }, &keeper);
    center.post(kName);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

    delete owner;
    calls.clear();
    center.post(kName);
    EXPECT_EQ(calls, (std::vector<int>{3}));

    // Removal by owner works while the owner is alive too, without any token.
    center.removeObservers(&keeper);
    calls.clear();
    center.post(kName);
    EXPECT_TRUE(calls.empty());

    // An owner destroyed on another thread, where it lived.
    std::atomic<int> remoteCalls{0};
    std::thread t([&] {
        QObject remoteOwner;
        center.addObserver(kName, [&](const Notification&) { ++remoteCalls; }, &remoteOwner);
        center.post(kName);
    });
    // The owner dies when the thread's function ends, so after the join its observer must be gone
    // and the next post leaves the count at 1.
    t.join();
    center.post(kName);
    EXPECT_EQ(remoteCalls.load(), 1);

    // An owner that dies inside its own observer's call.
    auto* selfDeleting = new QObject;
    int selfCalls = 0;
    center.addObserver(kName, [&](const Notification&) {
        ++selfCalls;
        // The removal set off here runs inside the very call it concerns, so it must not wait for
        // that call to end. If the observer stayed registered, the second post would delete the
        // object again.
        delete selfDeleting;
    }, selfDeleting);
    center.post(kName);
    center.post(kName);
    EXPECT_EQ(selfCalls, 1);
}

// Once removeObserver returns on another thread, the handler is no longer running, so the caller
// may free what it captured. The test holds the handler open and checks that removal does not
// return early.
TEST(NotificationCenterTest, RemovalFromAnotherThreadWaitsForTheCallUnderWay)
{
    NotificationCenter center;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false;
    bool mayReturn = false;
    std::atomic<bool> returned{false};
    std::atomic<int> calls{0};
    const auto token = center.addObserver(kName, [&](const Notification&) {
        ++calls;
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return mayReturn; });
        returned = true;
    });

    std::thread poster([&] { center.post(kName); });
    {
        std::unique_lock lock(m);
        // Removal may start only when the handler is known to be inside its call. Otherwise it
        // could win the race, the handler would never run, and nothing would be tested.
        cv.wait(lock, [&] { return inside; });
    }
    std::atomic<pid_t> removerThread{0};
    std::thread remover([&] {
        // The kernel's thread id lets the main thread see when this thread has gone to sleep in
        // the removal.
        removerThread = static_cast<pid_t>(::syscall(SYS_gettid));
        center.removeObserver(token);
        EXPECT_TRUE(returned.load()) << "removal returned while the observer still ran";
    });
    // The observer may return once the removal waits for it.
    EXPECT_TRUE(testutil::waitUntil([&] { return testutil::threadWaitsOnAFutex(removerThread.load()); }));
    {
        std::lock_guard lock(m);
        // The flag changes under the mutex, so the handler cannot miss the wake-up between testing
        // the flag and going to sleep.
        mayReturn = true;
        cv.notify_all();
    }
    remover.join();
    poster.join();
    center.post(kName);
    EXPECT_EQ(calls.load(), 1);
}

// Threads 0 to 3 post without pause while threads 4 to 6 add and remove observers, 300 rounds
// each. The shared center outlives the test, so every observer added here has to be removed before
// the locals go.
TEST(NotificationCenterTest, ConcurrentPostsAddsAndRemovals)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
    const QString name = QStringLiteral("stress");
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    const auto steady = center.addObserver(name, [&](const Notification&) { ++delivered; });

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!stop)
                center.post(name, QVariantMap{{QStringLiteral("x"), 1}});
        });
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 300; ++n) {
                // Each handler owns a share of this value and reads it, so a call into a handler
                // already destroyed would touch freed memory.
                auto captured = std::make_shared<int>(n);
                const auto t = center.addObserver(name, [captured](const Notification&) { (void)*captured; });
                // The owner dies at the end of each round and takes the second observer with it,
                // while the first is removed by token; both ways of removal thus race with the
                // posts.
                QObject owner;
                center.addObserver(name, [captured](const Notification&) { (void)*captured; }, &owner);
                center.removeObserver(t);
            }
        });
    // The adding threads are joined before the posters are told to stop, so posts go on for as
    // long as observers come and go.
    for (size_t i = 4; i < threads.size(); ++i)
        threads[i].join();
    stop = true;
    for (int i = 0; i < 4; ++i)
        threads[i].join();
    center.removeObserver(steady);
    // With the posters joined and the observer removed, this count is final. The check for more
    // than zero rules out a run in which nothing was delivered.
    const long before = delivered;
    center.post(name);
    EXPECT_EQ(delivered.load(), before);
    EXPECT_GT(before, 0);
}
