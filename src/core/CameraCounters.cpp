#include "core/CameraCounters.h"

#include <QHash>
#include <QSet>

#include <deque>
#include <mutex>

namespace {

struct Arrival {
    qint64 counter = 0;
    qint64 atMs = 0;
};

struct KeyHistory {
    std::optional<Arrival> last;
    std::deque<qint64> fallsAtMs; // falls of the counter within the window
};

struct Table {
    std::mutex mutex;
    QHash<QString, KeyHistory> keys;
    QSet<QString> mixed;
};

Table& table()
{
    static Table t;
    return t;
}

// A fall from the 9000s to below 1000 is a counter that wrapped; a fall to
// the first number (0001) is a counter that was reset, or a new card with the
// numbering starting anew.
bool wrappedOrReset(qint64 from, qint64 to) { return (from >= 9000 && from < 10000 && to < 1000) || to <= 1; }

} // namespace

namespace CameraCounters {

bool arrived(const QString& cameraKey, const std::optional<qint64>& counter, const std::optional<qint64>& arrivalMs)
{
    if (!counter || !arrivalMs)
        return false;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (t.mixed.contains(cameraKey))
        return false;
    KeyHistory& history = t.keys[cameraKey];
    while (!history.fallsAtMs.empty() && *arrivalMs - history.fallsAtMs.front() > kWindowMs)
        history.fallsAtMs.pop_front();
    bool mixed = false;
    if (history.last && *arrivalMs - history.last->atMs <= kWindowMs) {
        const qint64 before = history.last->counter;
        if (*counter == before) {
            mixed = true;
        } else if (*counter < before && !wrappedOrReset(before, *counter)) {
            history.fallsAtMs.push_back(*arrivalMs);
            mixed = history.fallsAtMs.size() >= 2;
        }
    }
    history.last = Arrival{*counter, *arrivalMs};
    if (mixed) {
        t.mixed.insert(cameraKey);
        t.keys.remove(cameraKey);
    }
    return mixed;
}

bool isMixed(const QString& cameraKey)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.mixed.contains(cameraKey);
}

void forgetAll()
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.keys.clear();
    t.mixed.clear();
}

} // namespace CameraCounters
