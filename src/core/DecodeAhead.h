#pragma once
// Decoding ahead: the photos of a run are read on the global queue's
// threads, a fixed number at a time, while the caller takes the results one
// by one in the run's order. Whatever the caller does with a result (renames,
// progress, log lines, an abort) stays on the caller's thread, in order, one
// photo at a time; only the reading runs ahead. The results are those of a
// serial run: the same function on the same paths.
//
//   DecodeAhead<std::optional<QList<DetectedBarcode>>> ahead(paths, &BarcodeDetector::detectBarcodes);
//   for (qsizetype i = 0; i < paths.size(); ++i) {
//       if (aborted) break;                       // what has not started is dropped
//       const auto barcodes = ahead.take(i);      // waits only for photo i
//       ...
//   }
//
// At most `inFlight` photos are being read (or waiting for a thread) at any
// time, counted from the photo the caller takes next, so the memory the reads
// hold stays bounded; a result that is ready waits until the caller takes it.
// Within that count the photo readers share one decode budget
// (reader/DecodeBudget.h): a read whose pictures would not fit beside those
// of the reads under way waits for them, whatever the photos' formats.
// With `inFlight` 0 nothing runs ahead: take() reads the photo itself, which
// is the serial run. A photo whose read has not started when the caller asks
// for it is read on the caller's thread, so a busy queue never holds the run
// up. Photos may be skipped (take() with a later index); their reads are
// dropped or their results thrown away.
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The number of photos read at once by default: one per core.
inline int decodeAheadWidth()
{
    return std::max(1, QThread::idealThreadCount());
}

template <typename Result>
class DecodeAhead {
public:
    using Read = std::function<Result(const QString& path)>;

    DecodeAhead(const QStringList& paths, Read read, int inFlight = decodeAheadWidth())
        : m_state(std::make_shared<State>())
    {
        m_state->paths = paths;
        m_state->read = std::move(read);
        m_state->inFlight = std::max(0, inFlight);
        m_state->entries.resize(size_t(paths.size()));
        std::lock_guard lock(m_state->mutex);
        fillLocked(m_state);
    }

    // Reads that have not started are dropped; those running are waited for
    // (the read function may use what the caller is about to destroy) and
    // their results thrown away.
    ~DecodeAhead()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->cancelled = true;
        m_state->changed.wait(lock, [this] { return m_state->running == 0; });
    }

    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    qsizetype size() const { return m_state->paths.size(); }

    // The result for paths[index]. Indices must grow from call to call; each
    // photo is taken once. An index out of range gives a default result.
    Result take(qsizetype index)
    {
        State& s = *m_state;
        if (index < 0 || index >= s.paths.size() || index < s.next)
            return Result{};
        std::unique_lock lock(s.mutex);
        // Photos skipped over are no longer wanted.
        for (qsizetype i = s.next; i < index; ++i)
            s.entries[size_t(i)].result.reset();
        s.next = index;
        fillLocked(m_state);
        Slot& slot = s.entries[size_t(index)];
        if (slot.phase == Phase::Waiting || slot.phase == Phase::Queued) {
            // Not started yet: read here rather than wait for a thread.
            slot.phase = Phase::Reading;
            lock.unlock();
            Result result = readGuarded(s, index);
            lock.lock();
            slot.phase = Phase::Done;
            slot.result = std::move(result);
        }
        s.changed.wait(lock, [&] { return slot.phase == Phase::Done; });
        Result result = std::move(*slot.result);
        slot.result.reset();
        s.next = index + 1;
        fillLocked(m_state);
        return result;
    }

private:
    enum class Phase { Waiting, Queued, Reading, Done };
    struct Slot {
        Phase phase = Phase::Waiting;
        std::optional<Result> result;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        QStringList paths;
        Read read;
        int inFlight = 0;
        std::vector<Slot> entries;
        qsizetype next = 0;      // the photo the caller takes next
        qsizetype submitted = 0; // photos before this one were handed to the queue (or skipped)
        int running = 0;         // reads running on the queue's threads
        bool cancelled = false;
    };

    static Result readGuarded(State& s, qsizetype index)
    {
        try {
            return s.read(s.paths.at(index));
        } catch (const std::exception& e) {
            LogLine::writeFor(QStringLiteral("DecodeAhead"), QStringLiteral("take"),
                           QStringLiteral(".... reading ") + s.paths.at(index) + QStringLiteral(" failed: ")
                               + QString::fromUtf8(e.what()));
        } catch (...) {
            LogLine::writeFor(QStringLiteral("DecodeAhead"), QStringLiteral("take"),
                           QStringLiteral(".... reading ") + s.paths.at(index) + QStringLiteral(" failed"));
        }
        return Result{};
    }

    // Hands the photos of the window [next, next + inFlight) to the queue.
    static void fillLocked(const std::shared_ptr<State>& state)
    {
        State& s = *state;
        if (s.submitted < s.next)
            s.submitted = s.next;
        const qsizetype end = std::min<qsizetype>(s.paths.size(), s.next + s.inFlight);
        for (; s.submitted < end; ++s.submitted) {
            const qsizetype index = s.submitted;
            if (s.entries[size_t(index)].phase != Phase::Waiting)
                continue;
            s.entries[size_t(index)].phase = Phase::Queued;
            DispatchQueue::global(DispatchQoS::UserInitiated)->async([state, index] { runQueued(state, index); });
        }
    }

    static void runQueued(const std::shared_ptr<State>& state, qsizetype index)
    {
        State& s = *state;
        {
            std::lock_guard lock(s.mutex);
            Slot& slot = s.entries[size_t(index)];
            // Dropped (the run ended, or the caller went past this photo), or
            // already read by the caller.
            if (s.cancelled || index < s.next || slot.phase != Phase::Queued) {
                if (slot.phase == Phase::Queued)
                    slot.phase = Phase::Waiting;
                return;
            }
            slot.phase = Phase::Reading;
            ++s.running;
        }
        Result result = readGuarded(s, index);
        std::lock_guard lock(s.mutex);
        --s.running;
        Slot& slot = s.entries[size_t(index)];
        slot.phase = Phase::Done;
        if (!s.cancelled && index >= s.next)
            slot.result = std::move(result);
        s.changed.notify_all();
    }

    std::shared_ptr<State> m_state;
};
