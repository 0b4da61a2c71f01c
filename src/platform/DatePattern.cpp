/*
 * Formats a date with a pattern in ICU's default locale and the host's time zone, giving an empty
 * string on failure.
 */
#include "DatePattern.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

namespace DatePattern {

QString format(const QDateTime& date, const QString& pattern)
{
    if (!date.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString icuPattern(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()));
    icu::SimpleDateFormat formatter(icuPattern, icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "DatePattern -> format.... ICU refused the pattern %s: %s\n",
                     pattern.toUtf8().constData(), u_errorName(status));
        return {};
    }
    // Detection asks the host on each call, whereas ICU's default zone is cached, so a zone
    // changed while the program runs is picked up.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    // setTimeZone() copies the zone, so the unique_ptr still owns and frees its own.
    if (zone)
        formatter.setTimeZone(*zone);
    icu::UnicodeString out;
    formatter.format(UDate(date.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace DatePattern
