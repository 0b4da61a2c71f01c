#pragma once
// What bounds one read of a photo for its codes, whatever the photo shows.
// A read runs in stages (the quick pass, the full-size read, the second
// look), each split into tasks that may run on several threads. Every task
// runs under the read's limits (a Scope on each thread that works for it):
// the CPU time all of them have spent together, and the pictures the
// library's QR reader is given, none with more finder-like squares than it
// can pair in bounded time (FinderPatterns.h). A read that runs out of CPU
// time is cut short: the stages still to come are skipped, and the photo
// counts as one without a code. A picture with too many squares is not given
// to the QR reader (the read is cut short there), while the read's other
// pictures are read as usual.
#include <QString>

#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace ReadLimits {

// The CPU time after which a read is cut short, in an optimised build: a
// read ends within 2 s, and the readers' calls under way when it is cut
// (none of them can be stopped; each takes a fraction of a second) end in
// the quarter second left. Builds without optimisation (and with the
// sanitizers) run the program's own loops many times slower and on a loaded
// machine: they are given far more, and their reads are bounded by the
// finder-square limit below.
#if defined(__OPTIMIZE__)
inline constexpr double kCpuSeconds = 1.75;
#else
inline constexpr double kCpuSeconds = 120.0;
#endif
// The most finder-like squares in a picture given to the library's QR
// reader: with as many as this its pairing of them stays within about a
// fifth of a second (its work grows with the cube of their number).
inline constexpr int kMostFinderSquares = 200;
// The same for the second look's pictures (a patch of at most a megapixel,
// read up to six times over): with as many as this each read pairs them
// within about 10 ms.
inline constexpr int kMostRetrySquares = 64;
// The same for zbar's QR reader, which tries to decode every three squares
// it pairs: 25 squares keep it busy for a tenth of a second, 50 for
// almost half a second; 12 for about 10 ms.
inline constexpr int kMostZbarSquares = 12;

// The state of one read.
class Read {
public:
    explicit Read(double cpuSeconds = kCpuSeconds) : m_budgetNs(qint64(cpuSeconds * 1e9)) {}
    // Whether the read was cut short, and why.
    bool cutShort() const { return m_cut.load(); }
    QString reason() const;
    void cut(const QString& reason);
    // Counts CPU time spent for the read; cuts it short past its budget.
    void spend(qint64 nanoseconds);
    // Notes a picture the QR reader was not given, and why; empty for none.
    void passOver(const QString& reason);
    QString passedOver() const;

private:
    const qint64 m_budgetNs;
    std::atomic<qint64> m_spentNs{0};
    std::atomic<bool> m_cut{false};
    mutable std::mutex m_mutex;
    QString m_reason;
    QString m_passedOver;
};

// The read the calling thread works for while the scope lives; its CPU time
// in the scope is counted for the read (once, also when scopes of one read
// nest).
class Scope {
public:
    explicit Scope(Read* read);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Read* m_previous;
    bool m_same; // the thread already works for this read
};

// The read the calling thread works for; null outside any.
Read* current();

// Whether the calling thread's read goes on: false once it was cut short
// (or its CPU time ran out). True outside any read. The thread's CPU time
// so far is counted for its read first, so that a read is cut short at the
// first look after its time ran out, not only once its tasks end.
bool goesOn();

// Whether a grey picture may be given to a QR reader that pairs at most
// `most` finder-like squares in bounded time; when it shows more, the
// current read notes it as passed over and false is returned. False too
// when the read was cut short.
bool mayReadQr(const uchar* pixels, int width, int height, qsizetype stride, int most = kMostFinderSquares);

// The same for a picture whose squares were counted already (up to more
// than `most` of them).
bool mayPairSquares(size_t squares, int most, int width, int height);

} // namespace ReadLimits
