#pragma once
// Date formatting with Unicode date-format patterns (UTS #35, as in
// "MM-dd-yyyy" or "EEEE, d MMMM y") and the locale's date styles, on ICU.
// Qt's own date formats are a different language and are not used for this.
//
// Every call makes its own formatter, so any thread may call. By default the
// user's locale (the LC_TIME / LANG settings) and time zone (TZ or the system
// zone) are used; tests may name both.
#include <QDateTime>
#include <QString>

#include <optional>

namespace DateFormatter {

enum class Style { Short, Medium, Long, Full };

struct Options {
    QString localeId;   // ICU locale id ("en_US", "de_DE"); empty: the user's locale
    QString timeZoneId; // IANA zone ("Europe/Berlin"); empty: the user's time zone
};

// `instant` formatted with `pattern`; none when ICU rejects the pattern.
std::optional<QString> format(const QDateTime& instant, const QString& pattern, const Options& options = {});
// `instant` formatted with the locale's date style (no time).
std::optional<QString> format(const QDateTime& instant, Style style, const Options& options = {});
// The pattern that the locale uses for a date style, e.g. "M/d/yy" for the
// short style in "en_US".
std::optional<QString> patternForStyle(Style style, const Options& options = {});
// The instant that `text` names when read with `pattern` (UTS #35). Strict:
// every character of the text must be used and every field must be in range
// (no "February 30" rolled into March). None when the text does not match or
// ICU rejects the pattern. Fields the pattern lacks take their start values
// (1970-01-01 00:00:00 in the zone).
std::optional<QDateTime> parse(const QString& text, const QString& pattern, const Options& options = {});
// The ICU locale id of the user's locale.
QString userLocaleId();

} // namespace DateFormatter
