/*
 * Bounds a read by charging the CPU time of its threads to one shared Read. A Scope binds the
 * thread to a Read through thread-local state, and goesOn charges the time since the last count,
 * so long work must call it to notice a cut. Several threads may spend at once: the total is
 * atomic, and a mutex guards the two reason strings.
 */
#include "ReadLimits.h"

#include "platform/SystemInfo.h"
#include "reader/FinderPatterns.h"

namespace ReadLimits {

namespace {

thread_local Read* t_current = nullptr;
// Where the CPU time of the thread was last counted for t_current.
thread_local qint64 t_countedNs = 0;

qint64 threadCpuNs()
{
    return qint64(SystemInfo::threadCpuNanoseconds());
}

} // namespace

QString Read::reason() const
{
    std::lock_guard lock(m_mutex);
    return m_reason;
}

void Read::cut(const QString& reason)
{
    std::lock_guard lock(m_mutex);
    // Tested under the lock so that, when several threads run over together, the first reason
    // stays.
    if (m_cut.load())
        return;
    m_reason = reason;
    m_cut = true;
}

void Read::passOver(const QString& reason)
{
    std::lock_guard lock(m_mutex);
    if (m_passedOver.isEmpty())
        m_passedOver = reason;
}

QString Read::passedOver() const
{
    std::lock_guard lock(m_mutex);
    return m_passedOver;
}

void Read::spend(qint64 nanoseconds)
{
    // fetch_add returns the total before the addition: with a budget of 1.75 s, 1.70 s spent plus
    // 0.10 s cuts the read.
    if (m_spentNs.fetch_add(nanoseconds) + nanoseconds > m_budgetNs)
        cut(QStringLiteral("more than %1 s of CPU time").arg(double(m_budgetNs) / 1e9));
}

namespace {

// Counts the thread's CPU time since it was last counted for the read it
// works for, and makes it work for `read` from now on.
void workFor(Read* read)
{
    // One clock reading ends the old read's share and starts the new one's, so no time is lost or
    // counted twice.
    const qint64 now = threadCpuNs();
    if (t_current)
        t_current->spend(now - t_countedNs);
    t_current = read;
    t_countedNs = now;
}

} // namespace

Scope::Scope(Read* read) : m_previous(t_current), m_same(read == t_current)
{
    if (!m_same)
        workFor(read);
}

Scope::~Scope()
{
    if (!m_same)
        workFor(m_previous);
}

Read* current()
{
    return t_current;
}

bool goesOn()
{
    if (!t_current)
        return true;
    workFor(t_current);
    return !t_current->cutShort();
}

bool mayPairSquares(size_t squares, int most, int width, int height)
{
    if (!goesOn())
        return false;
    if (squares <= size_t(most))
        return true;
    if (t_current)
        t_current->passOver(
            QStringLiteral("more than %1 finder-like squares in a %2x%3 picture").arg(most).arg(width).arg(height));
    return false;
}

bool mayReadQr(const uchar* pixels, int width, int height, qsizetype stride, int most)
{
    // Asked before the search, so a read already cut does not pay for it.
    if (!goesOn())
        return false;
    return mayPairSquares(FinderPatterns::find(pixels, width, height, stride, size_t(most)).size(), most, width, height);
}

} // namespace ReadLimits
