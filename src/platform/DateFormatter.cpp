/*
 * Turns instants into text and text into instants through ICU formatters that are built afresh in
 * each call and dropped at its end. The two format() overloads differ only in how they get their
 * formatter, from a pattern or from a date style, and then share formatWith(). Empty locale and
 * zone options are resolved during the call. Failures come back as an empty optional.
 */
#include "platform/DateFormatter.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

icu::UnicodeString toIcu(const QString& s)
{
    // Both sides hold UTF-16, so no conversion is needed and the length counts code units: a
    // character outside the BMP counts as 2.
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

QString fromIcu(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::Locale localeFor(const DateFormatter::Options& options)
{
    const QString id = options.localeId.isEmpty() ? DateFormatter::userLocaleId() : options.localeId;
    return icu::Locale(id.toUtf8().constData());
}

icu::TimeZone* zoneFor(const DateFormatter::Options& options)
{
    if (options.timeZoneId.isEmpty())
        return icu::TimeZone::createDefault();
    // ICU answers an unknown id with a zone that behaves like GMT, not with null, so a misspelled
    // id shifts the time instead of failing.
    return icu::TimeZone::createTimeZone(toIcu(options.timeZoneId));
}

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::Short:
        return icu::DateFormat::kShort;
    case DateFormatter::Style::Medium:
        return icu::DateFormat::kMedium;
    case DateFormatter::Style::Long:
        return icu::DateFormat::kLong;
    case DateFormatter::Style::Full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kShort;
}

QString formatWith(icu::DateFormat& fmt, const QDateTime& instant, const DateFormatter::Options& options)
{
    // The formatter takes ownership of the raw pointer from zoneFor(), so it must not be deleted
    // here.
    fmt.adoptTimeZone(zoneFor(options));
    icu::UnicodeString out;
    fmt.format(static_cast<UDate>(instant.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

} // namespace

QString DateFormatter::userLocaleId()
{
    const QString name = QLocale::system().name(); // "en_US", or "C"
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QStringLiteral("en_US_POSIX");
    return name;
}

std::optional<QString> DateFormatter::format(const QDateTime& instant, const QString& pattern, const Options& options)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(toIcu(pattern), localeFor(options), status);
    if (U_FAILURE(status))
        return std::nullopt;
    return formatWith(fmt, instant, options);
}

std::optional<QDateTime> DateFormatter::parse(const QString& text, const QString& pattern, const Options& options)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(toIcu(pattern), localeFor(options), status);
    if (U_FAILURE(status))
        return std::nullopt;
    fmt.adoptTimeZone(zoneFor(options));
    fmt.setLenient(false);
    const icu::UnicodeString input = toIcu(text);
    icu::ParsePosition position(0);
    const UDate date = fmt.parse(input, position);
    // ICU stops without an error at the first character it cannot use, so the end index must be
    // checked too: "2024-01-05x" read with "yyyy-MM-dd" stops at 10 of 11 and is rejected.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length() || input.isEmpty())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date), Qt::UTC);
}

std::optional<QString> DateFormatter::format(const QDateTime& instant, Style style, const Options& options)
{
    std::unique_ptr<icu::DateFormat> fmt(icu::DateFormat::createDateInstance(icuStyle(style), localeFor(options)));
    if (!fmt)
        return std::nullopt;
    return formatWith(*fmt, instant, options);
}

std::optional<QString> DateFormatter::patternForStyle(Style style, const Options& options)
{
    std::unique_ptr<icu::DateFormat> fmt(icu::DateFormat::createDateInstance(icuStyle(style), localeFor(options)));
    // The cast of a null pointer is null, so the one check below covers both a failed creation and
    // a formatter that has no pattern.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(fmt.get());
    if (!simple)
        return std::nullopt;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return fromIcu(pattern);
}
