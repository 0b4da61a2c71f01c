#pragma once
// Camera keys that stand for more than one body. Two bodies of one model with
// no serial number in their photos and the same file-name prefix share one
// camera key (PhotoMetadata.h): their photos cannot be told apart, and the
// card codes of one may be given to the photos of the other. Their file
// counters show it: as the photos arrive, one body's counter only climbs
// (it may wrap from the 9000s to below 1000, or restart once), while two
// bodies shooting at once repeat and fall back again and again.
//
// A key counts as mixed once, within one minute of arrivals, a photo repeats
// the counter of the photo that arrived just before it, or the counter falls
// back for the second time. A wrap, and a fall to 0001 (a counter reset, or a
// new card whose numbering starts anew), are no such fall; a single other
// fall is taken for a counter set back by hand. Once mixed, a key stays mixed
// until the program ends.
//
// Process-wide and safe to use from any thread.
#include <QString>

#include <optional>

namespace CameraCounters {

// How long the arrivals that are compared may lie apart.
inline constexpr qint64 kWindowMs = 60 * 1000;

// A photo of `cameraKey` with file counter `counter` arrived at `arrivalMs`
// (the photos of one key are noted in the order they arrived). True only for
// the photo that shows for the first time that the key is mixed. Photos
// without a counter or an arrival are passed over.
bool arrived(const QString& cameraKey, const std::optional<qint64>& counter, const std::optional<qint64>& arrivalMs);
// Whether `cameraKey` was found to stand for more than one body.
bool isMixed(const QString& cameraKey);
// Forgets everything (a new session of tests).
void forgetAll();

} // namespace CameraCounters
