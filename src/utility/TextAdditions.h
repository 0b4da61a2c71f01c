#pragma once
// Additions for dates, strings and raw bytes used across the library.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// stringWithUTSFormat: -- `date` written with a UTS #35 date pattern in the
// user's locale and time zone; none for an invalid date or pattern.
std::optional<QString> stringWithUTSFormat(const QDateTime& date, const QString& format);

// myLocalizedCompare: -- compares the file names of two paths, without their
// extensions, ignoring case: negative, 0 or positive.
int myLocalizedCompare(const QString& left, const QString& right);
// numericalCaseInsensitiveCompare: -- ignoring case, with runs of digits
// compared by their value ("photo9" before "photo10").
int numericalCaseInsensitiveCompare(const QString& left, const QString& right);

// Text encodings of stringWithCString.
enum class TextEncoding { ASCII, UTF8, Latin1, UTF16, UTF16BigEndian, UTF16LittleEndian, UTF32, UTF32BigEndian, UTF32LittleEndian };

// stringWithCString:maxLength:encoding: -- the text in `bytes` up to the first
// zero character, reading at most `maxLength` bytes (0: no limit; then `bytes`
// must hold a zero character). UTF-8 text may begin with a byte-order mark,
// which is skipped. UTF-16 and UTF-32 text without a byte-order mark is read
// big-endian; a mark sets the byte order. None for a limit shorter than one
// character or bytes that are not text in the encoding.
std::optional<QString> stringWithCString(const char* bytes, std::size_t maxLength, TextEncoding encoding);

// stringByDeletingCharactersInSet: -- `text` without the characters for which
// `inSet` holds.
QString stringByDeletingCharactersInSet(const QString& text, const std::function<bool(QChar)>& inSet);

// stringByReplacingSubStrings:withValues:options:range: -- inside
// [start, start + length) of `text`, every occurrence of searches[i] replaced
// by values[i] (the empty string where values run out), searches taken in
// order; the text outside the range stays as it is.
QString stringByReplacingSubStrings(const QString& text, const QStringList& searches, const QStringList& values,
                                    Qt::CaseSensitivity caseSensitivity, qsizetype start, qsizetype length);

// pathToSelf -- the running executable's path.
std::optional<QString> pathToSelf();

// One hex-dump row of up to 16 bytes of `data` from `offset`:
// "%.8x  " offset, "%.2x " per byte (three blanks for a missing one), an extra
// blank after the eighth column, " |", one character per byte ("." where not
// printable), "|".
QString hexDumpRow(const QByteArray& data, qsizetype offset);
// hexdump: -- the rows of data[start, start + length), one per line, a run of
// equal rows (of 16 bytes) folded into "* last line repeated N times".
QString hexdump(const QByteArray& data, qsizetype start, qsizetype length);
