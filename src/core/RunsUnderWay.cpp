/*
 * Tracks work under way in one process-wide table and fires waiting callbacks when the table
 * empties. Starting a run inserts an entry and hands back a token whose shared state removes it
 * again, through finish(), which also releases the waiters. One mutex guards the table, the
 * waiters, the id counter and the stop flag. Stop functions and waiting callbacks are called with
 * that mutex released, so they may call back into this namespace.
 */
#include "core/RunsUnderWay.h"

#include "platform/LogLine.h"
#include "platform/UserDefaults.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace RunsUnderWay {

namespace {

// Where the notes of a quit wait for the next start.
const QString kLeftUndoneKey = QStringLiteral("pwLeftUndoneAtQuit");

struct Run {
    QString what;
    std::function<void()> stop;
};

std::mutex gMutex;
bool gStopRequested = false;
quint64 gNextId = 0;
// Ids only grow and the map is ordered by id, so walking it gives the oldest run first.
std::map<quint64, Run>& runs()
{
    static std::map<quint64, Run> table;
    return table;
}
std::vector<std::function<void()>>& waiters()
{
    static std::vector<std::function<void()>> list;
    return list;
}

// The waiters are swapped out under the lock, so each fires once even if more runs start and end
// later. They are called after the lock is released because std::mutex is not recursive: a
// callback asking for running() would otherwise deadlock.
void finish(quint64 id)
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(gMutex);
        runs().erase(id);
        if (runs().empty())
            ready.swap(waiters());
    }
    for (const auto& done : ready)
        done();
}

} // namespace

// Ends its run once: at end() or when the last token copy goes.
struct Token::State {
    explicit State(quint64 runId) : id(runId) {}
    ~State() { end(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    void end()
    {
        // exchange() returns the previous value, so when end() is called on several copies or
        // threads, and again by the destructor, just the first call reaches finish().
        if (!ended.exchange(true))
            finish(id);
    }
    const quint64 id;
    std::atomic<bool> ended{false};
};

Token begin(const QString& what, std::function<void()> stop)
{
    quint64 id = 0;
    bool stopNow = false;
    {
        std::lock_guard lock(gMutex);
        id = ++gNextId;
        runs().emplace(id, Run{what, stop});
        // Read under the same lock as the insertion. A concurrent requestStop() either finds this
        // run in the table or has already set the flag seen here, so the run cannot slip between
        // the two.
        stopNow = gStopRequested;
    }
    if (stopNow && stop)
        stop();
    return Token(std::make_shared<Token::State>(id));
}

Token beginAlone(const QString& what)
{
    quint64 id = 0;
    {
        std::lock_guard lock(gMutex);
        if (gStopRequested)
            return Token();
        // The search and the insertion share one lock, so two threads with the same description
        // cannot both pass.
        for (const auto& [other, run] : runs())
            if (run.what == what)
                return Token();
        id = ++gNextId;
        runs().emplace(id, Run{what, {}});
    }
    return Token(std::make_shared<Token::State>(id));
}

void Token::end() const
{
    if (state_)
        state_->end();
}

void requestStop()
{
    // Works on a copy because a stop function may end its run at once, which takes the mutex and
    // erases from the table being walked.
    std::vector<Run> asked;
    {
        std::lock_guard lock(gMutex);
        gStopRequested = true;
        for (const auto& [id, run] : runs())
            asked.push_back(run);
    }
    for (const Run& run : asked) {
        LogLine::writeFor(QStringLiteral("RunsUnderWay"), QStringLiteral("requestStop"),
                       QStringLiteral("....asking to stop: ") + run.what);
        if (run.stop)
            run.stop();
    }
}

bool stopRequested()
{
    std::lock_guard lock(gMutex);
    return gStopRequested;
}

QStringList running()
{
    std::lock_guard lock(gMutex);
    QStringList out;
    for (const auto& [id, run] : runs())
        out << run.what;
    return out;
}

void whenNoneRunning(std::function<void()> done)
{
    {
        std::lock_guard lock(gMutex);
        // Testing and queueing under one lock matters: if the last run ended in between, the
        // callback would be left waiting for another run to end.
        if (!runs().empty()) {
            waiters().push_back(std::move(done));
            return;
        }
    }
    done();
}

void noteLeftUndone(const QString& text)
{
    LogLine::writeFor(QStringLiteral("RunsUnderWay"), QStringLiteral("noteLeftUndone"), QStringLiteral("....") + text);
    // Held across read, append and write, so two runs adding notes at once do not overwrite each
    // other. Notes "a" and "b" are stored as two lines.
    std::lock_guard lock(gMutex);
    UserDefaults& store = UserDefaults::standard();
    QStringList notes = store.stringForKey(kLeftUndoneKey).value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    notes << text;
    store.setString(kLeftUndoneKey, notes.join(QLatin1Char('\n')));
}

std::optional<QString> takeLeftUndone()
{
    UserDefaults& store = UserDefaults::standard();
    const std::optional<QString> notes = store.stringForKey(kLeftUndoneKey);
    store.removeObjectForKey(kLeftUndoneKey);
    if (!notes || notes->isEmpty())
        return std::nullopt;
    return notes;
}

void resetForTesting()
{
    std::lock_guard lock(gMutex);
    gStopRequested = false;
}

} // namespace RunsUnderWay
