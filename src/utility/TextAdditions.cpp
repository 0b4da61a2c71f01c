/*
 * Formats dates, compares and edits strings, decodes raw character buffers and prints bytes as
 * hex. The functions keep no state between calls and can be used in any order. Decoding runs in
 * stages: unitSize gives the width of a code unit, textLength finds the terminator by that width,
 * and decode converts strictly. For dumps, hexdump selects the range and folds repeats, while
 * hexDumpRow lays out each printed row.
 */
#include "utility/TextAdditions.h"

#include "platform/DateFormatter.h"
#include "platform/LogLine.h"
#include "platform/SystemInfo.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

std::optional<QString> stringWithUTSFormat(const QDateTime& date, const QString& format)
{
    if (!date.isValid())
        return std::nullopt;
    return DateFormatter::format(date, format);
}

// Folders are ignored and only the last extension is dropped: "x/a.jpg" and "y/A.png" compare
// equal, while "a.tar.gz" is compared as "a.tar". A result of 0 therefore does not mean the same
// file.
int myLocalizedCompare(const QString& left, const QString& right)
{
    return QFileInfo(left).completeBaseName().compare(QFileInfo(right).completeBaseName(), Qt::CaseInsensitive);
}

int numericalCaseInsensitiveCompare(const QString& left, const QString& right)
{
    // Walks both texts, comparing runs of digits by value and everything else
    // character by character ignoring case. The same in every locale.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        // Runs are compared by value only when both sides stand at a digit; a digit against a
        // letter falls through to the character comparison.
        if (left.at(i).isDigit() && right.at(j).isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < left.size() && left.at(ei).isDigit())
                ++ei;
            while (ej < right.size() && right.at(ej).isDigit())
                ++ej;
            // Leading zeros do not change a value.
            qsizetype si = i;
            qsizetype sj = j;
            // Stopping one short of the run's end keeps its last digit, so "000" is reduced to "0"
            // and not to nothing.
            while (si + 1 < ei && left.at(si).digitValue() == 0)
                ++si;
            while (sj + 1 < ej && right.at(sj).digitValue() == 0)
                ++sj;
            // Without leading zeros the longer run is the larger number: "9" against "10" is 1
            // digit against 2, giving -1. Numbers are never converted to an integer type, so runs
            // of any length cannot overflow.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k) {
                const int a = left.at(si + k).digitValue();
                const int b = right.at(sj + k).digitValue();
                if (a != b)
                    return a < b ? -1 : 1;
            }
            // Equal values move each side past its own run, whose lengths can differ: "a01" and
            // "a1" end up equal.
            i = ei;
            j = ej;
            continue;
        }
        const QChar a = left.at(i).toCaseFolded();
        const QChar b = right.at(j).toCaseFolded();
        if (a != b)
            return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up and all before matched, so the text with something left sorts later: "a"
    // comes before "a1".
    if (i < left.size())
        return 1;
    return j < right.size() ? -1 : 0;
}

namespace {

int unitSize(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::ASCII:
    case TextEncoding::UTF8:
    case TextEncoding::Latin1:
        return 1;
    case TextEncoding::UTF16:
    case TextEncoding::UTF16BigEndian:
    case TextEncoding::UTF16LittleEndian:
        return 2;
    case TextEncoding::UTF32:
    case TextEncoding::UTF32BigEndian:
    case TextEncoding::UTF32LittleEndian:
        return 4;
    }
    // Reached only for a value outside the enumeration; stringWithCString refuses a unit size of
    // 0.
    return 0;
}

// Length in bytes of the text before the first all-zero unit, reading at most
// `limit` bytes (no limit when 0).
std::size_t textLength(const char* bytes, std::size_t limit, int unit)
{
    std::size_t n = 0;
    // A unit that would pass the limit is not read: with a limit of 5 and units of 2, reading
    // stops after 4 bytes.
    while (limit == 0 || n + std::size_t(unit) <= limit) {
        // Every byte of the unit has to be zero. Big-endian UTF-16 "A" is 00 41, so a single zero
        // byte must not end the text.
        bool zero = true;
        for (int i = 0; i < unit; ++i)
            zero = zero && bytes[n + std::size_t(i)] == 0;
        if (zero)
            return n;
        n += std::size_t(unit);
    }
    return n;
}

std::optional<QString> decode(const QByteArray& bytes, QStringConverter::Encoding encoding)
{
    // Stateless makes a sequence that is incomplete at the end an error, so the text is refused
    // rather than shortened.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> stringWithCString(const char* bytes, std::size_t maxLength, TextEncoding encoding)
{
    const int unit = unitSize(encoding);
    // A limit of 0 means no limit, so only other values are tested against the unit size.
    if (bytes == nullptr || unit == 0 || (maxLength != 0 && maxLength < std::size_t(unit)))
        return std::nullopt;
    if (unit == 1) {
        std::size_t skip = 0;
        // Byte by byte, so that the check stops at a zero byte.
        const auto* u = reinterpret_cast<const unsigned char*>(bytes);
        // The limit has to be above 3: with exactly 3, taking off the mark would leave 0, which
        // textLength reads as no limit, and it would run past the buffer.
        if (encoding == TextEncoding::UTF8 && (maxLength == 0 || maxLength > 3) && u[0] == 0xEF && u[1] == 0xBB
            && u[2] == 0xBF)
            skip = 3;
        const std::size_t limit = maxLength == 0 ? 0 : maxLength - skip;
        const QByteArray text(bytes + skip, qsizetype(textLength(bytes + skip, limit, 1)));
        // Empty input is a valid empty text, distinct from none.
        if (text.isEmpty())
            return QString();
        switch (encoding) {
        case TextEncoding::ASCII:
            // fromLatin1 accepts every byte, so bytes above 0x7F must be refused before it.
            if (std::any_of(text.cbegin(), text.cend(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
                return std::nullopt;
            return QString::fromLatin1(text);
        case TextEncoding::Latin1:
            return QString::fromLatin1(text);
        default:
            return decode(text, QStringConverter::Utf8);
        }
    }
    const QByteArray text(bytes, qsizetype(textLength(bytes, maxLength, unit)));
    if (text.isEmpty())
        return QString();
    const auto starts = [&](const char* mark, int size) { return text.size() >= size && std::memcmp(text.constData(), mark, size) == 0; };
    if (unit == 2) {
        // A mark outranks the requested byte order, even when the caller named one explicitly, and
        // is left out of the text.
        if (starts("\xFF\xFE", 2))
            return decode(text.mid(2), QStringConverter::Utf16LE);
        if (starts("\xFE\xFF", 2))
            return decode(text.mid(2), QStringConverter::Utf16BE);
        // Plain UTF16 without a mark ends up big-endian here, since only the explicit
        // little-endian value selects the other order.
        return decode(text, encoding == TextEncoding::UTF16LittleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    }
    // The size is passed separately because the mark contains zero bytes. textLength does not stop
    // on it either, as the 4-byte unit is not zero throughout.
    if (starts("\xFF\xFE\x00\x00", 4))
        return decode(text.mid(4), QStringConverter::Utf32LE);
    if (starts("\x00\x00\xFE\xFF", 4))
        return decode(text.mid(4), QStringConverter::Utf32BE);
    return decode(text, encoding == TextEncoding::UTF32LittleEndian ? QStringConverter::Utf32LE : QStringConverter::Utf32BE);
}

QString stringByDeletingCharactersInSet(const QString& text, const std::function<bool(QChar)>& inSet)
{
    QString result;
    result.reserve(text.size());
    // The test sees UTF-16 code units, so a character outside the basic plane is offered as two
    // separate halves.
    for (const QChar c : text) {
        if (!inSet(c))
            result.append(c);
    }
    return result;
}

QString stringByReplacingSubStrings(const QString& text, const QStringList& searches, const QStringList& values,
                                    Qt::CaseSensitivity caseSensitivity, qsizetype start, qsizetype length)
{
    // A negative start moves to 0 without shortening the length: -2 with length 5 covers the first
    // five characters. Limiting the length by what remains avoids adding start and length, which
    // could overflow.
    const qsizetype from = std::clamp<qsizetype>(start, 0, text.size());
    const qsizetype count = std::clamp<qsizetype>(length, 0, text.size() - from);
    QString inside = text.mid(from, count);
    for (qsizetype i = 0; i < searches.size(); ++i) {
        // An empty search text would match between all characters, so it is skipped together with
        // its value.
        if (searches.at(i).isEmpty())
            continue;
        // Each search works on the result of those before it: with "a" to "b" and then "b" to "c",
        // an "a" ends as "c". Matches that cross the edge of the range are not seen.
        inside.replace(searches.at(i), i < values.size() ? values.at(i) : QString(), caseSensitivity);
    }
    return text.left(from) + inside + text.mid(from + count);
}

std::optional<QString> pathToSelf()
{
    const std::optional<QString> path = SystemInfo::executablePath();
    LogLine::write(QStringLiteral("2010-04-23pallo pathToSelf will return: %1").arg(path.value_or(QStringLiteral("(null)"))));
    return path;
}

QString hexDumpRow(const QByteArray& data, qsizetype offset)
{
    static const char hex[] = "0123456789abcdef";
    QString line = QStringLiteral("%1  ").arg(static_cast<qulonglong>(offset), 8, 16, QLatin1Char('0'));
    QString text;
    // The offset must not be negative, as only the upper end is checked. Missing bytes are padded
    // in the hex part so the text column stays aligned; the text itself is not padded.
    for (int col = 0; col < 16; ++col) {
        const qsizetype i = offset + col;
        if (i < data.size()) {
            const auto b = static_cast<unsigned char>(data.at(i));
            // The high half comes first: byte 0x4A adds "4", then "a", and "J" to the text.
            line += QLatin1Char(hex[b >> 4]);
            line += QLatin1Char(hex[b & 0xF]);
            line += QLatin1Char(' ');
            text += (b >= 0x20 && b <= 0x7E) ? QLatin1Char(static_cast<char>(b)) : QLatin1Char('.');
        } else {
            line += QStringLiteral("   ");
        }
        if (col == 7)
            line += QLatin1Char(' ');
    }
    return line + QStringLiteral(" |") + text + QLatin1Char('|');
}

QString hexdump(const QByteArray& data, qsizetype start, qsizetype length)
{
    const qsizetype from = std::clamp<qsizetype>(start, 0, data.size());
    const QByteArray bytes = data.mid(from, std::clamp<qsizetype>(length, 0, data.size() - from));
    QString result;
    QByteArray previous;
    unsigned repeated = 0;
    const auto flush = [&] {
        if (repeated > 0)
            result += QStringLiteral("* last line repeated %1 times\n").arg(repeated);
        repeated = 0;
    };
    for (qsizetype row = 0; row < bytes.size(); row += 16) {
        const QByteArray current = bytes.mid(row, 16);
        // The first row is always printed, and so is a short last row. With 48 zero bytes, row 0
        // is printed and the next two are counted, giving "* last line repeated 2 times".
        if (row > 0 && current.size() == 16 && current == previous) {
            ++repeated;
            continue;
        }
        // The count must be written before the new row, so that it stands under the row it refers
        // to.
        flush();
        // Offsets count from the start of the data.
        QString line = hexDumpRow(bytes, row);
        // hexDumpRow counted from the start of the slice. For a start of 32, the second row has
        // from + row = 48 and shows 00000030.
        line.replace(0, 8, QStringLiteral("%1").arg(static_cast<qulonglong>(from + row), 8, 16, QLatin1Char('0')));
        result += line + QLatin1Char('\n');
        previous = current;
    }
    // A run that reaches the end of the data has no later row to write its count.
    flush();
    return result;
}
