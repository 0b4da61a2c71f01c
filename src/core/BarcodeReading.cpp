/*
 * Turns the barcodes detected in a photo into at most one code. The detector's result, fresh or
 * from BarcodeReadAhead, goes to readCard(), which cuts links and paths down through
 * decodeFromUrlString() and yields either one code or the reason there is none. safeCode() then
 * drops a code unfit for a file name; readCodeFromBarcodes() and codeFromBarcodes() stop before
 * that check. BarcodeReadAhead compares file stamps around the detection and again at the take, so
 * that a changed photo is detected anew.
 */
#include "BarcodeReading.h"

#include "core/Constants.h"
#include "platform/LogLine.h"
#include "core/FileNameGrammar.h"
#include "reader/BarcodeDetector.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QUrl>

#include <cctype>

namespace {

// Whether the text is written as a URL reference by the URI syntax (RFC 3986):
// only its characters, every "%" followed by two hex digits, and "[" "]" only
// around an IPv6 host. QUrl alone is more lenient than that.
bool isWellFormedUrlText(const QString& text)
{
    static const QString allowed = QStringLiteral("-._~:/?#[]@!$&'()*+,;=%");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // Tested by ASCII range, so accented letters and other scripts are refused unless
        // percent-encoded.
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!alnum && !allowed.contains(c))
            return false;
        if (c == QLatin1Char('%')) {
            // The length test comes first: in "/a%4" the "%" is at 2 and 2 + 2 reaches the size 4,
            // so nothing past the end is read.
            if (i + 2 >= text.size() || !isxdigit(text.at(i + 1).toLatin1()) || !isxdigit(text.at(i + 2).toLatin1()))
                return false;
        }
    }
    qsizetype afterAuthority = 0;
    const qsizetype scheme = text.indexOf(QStringLiteral("//"));
    if (scheme >= 0 && (scheme == 0 || text.at(scheme - 1) == QLatin1Char(':'))) {
        afterAuthority = scheme + 2;
        while (afterAuthority < text.size() && !QStringLiteral("/?#").contains(text.at(afterAuthority)))
            ++afterAuthority;
    }
    const QString rest = text.mid(afterAuthority);
    if (rest.contains(QLatin1Char('[')) || rest.contains(QLatin1Char(']')))
        return false;
    return QUrl(text, QUrl::StrictMode).isValid();
}

} // namespace

namespace {

std::optional<BarcodeReadAhead::FileStamp> stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // The metadata change time can reveal a rewrite that kept both size and modification time.
    return BarcodeReadAhead::FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch(),
                                       info.metadataChangeTime().toMSecsSinceEpoch()};
}

} // namespace

BarcodeReadAhead::BarcodeReadAhead(const QStringList& paths, int inFlight, const DetectBarcodesFunction& detect)
    : m_paths(paths)
    , m_detect(detect)
    , m_ahead(paths,
              [detect](const QString& path) {
                  // Stamped before and after detection: a write in between makes the two differ,
                  // and dropping the stamp forces take() to detect again.
                  const auto before = stampOf(path);
                  Stamped read{detect(path), before};
                  if (stampOf(path) != before)
                      read.stamp.reset();
                  return read;
              },
              inFlight)
{
}

DetectedBarcodes BarcodeReadAhead::take(qsizetype index)
{
    Stamped read = m_ahead.take(index);
    if (index < 0 || index >= m_paths.size())
        return read.barcodes;
    // No stamp means the file was missing or changed during the read. Detection then runs here, on
    // the caller's thread.
    if (!read.stamp || stampOf(m_paths.at(index)) != read.stamp)
        return m_detect(m_paths.at(index));
    return read.barcodes;
}

namespace StringExt {

std::optional<QString> decodeFromUrlString(const QString& payload, bool decodeForUrlString)
{
    // With the preference off nothing is parsed: " x/A1 " becomes "x:A1", and a payload without a
    // slash gives none, so the caller keeps it untrimmed.
    if (!decodeForUrlString) {
        if (!payload.contains(QLatin1Char('/')))
            return std::nullopt;
        QString code = payload.trimmed();
        code.replace(QLatin1Char('/'), QLatin1Char(':'));
        return code;
    }

    LogLine::writeFor(QStringLiteral("String"), QStringLiteral("decodeFromUrlString()"), QStringLiteral("...."));
    const QString text = payload.trimmed();
    if (!text.contains(QLatin1Char('/')))
        return std::nullopt;
    // Only text that is a well-formed URL (absolute, or a bare path) counts.
    if (!isWellFormedUrlText(text))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    QString joined = url.path(QUrl::FullyDecoded);
    const QString host = url.host(QUrl::FullyDecoded);
    if (!host.isEmpty()) {
        // Host and path joined as path components: "h" and "/x/A1234" give "h/x/A1234".
        QString rest = joined;
        while (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        joined = rest.isEmpty() ? host : host + QLatin1Char('/') + rest;
    }
    const QStringList pieces = joined.split(QLatin1Char('/'));
    LogLine::print(QStringLiteral("components = [") + pieces.join(QStringLiteral(", ")) + QLatin1Char(']'));
    // Exactly three pieces are accepted, the last being the code. "h/x/A1" qualifies, and so does
    // the bare path "/x/A1", whose first piece is empty; "x/A1" has two and gives none.
    if (pieces.size() != 3)
        return std::nullopt;
    const QString code = pieces.at(2);
    LogLine::print(QStringLiteral("found embedded code [") + code + QStringLiteral("] inside url.."));
    return code;
}

std::optional<QString> decodeFromUrlString(const QString& payload)
{
    // The preference is read anew for each payload, so a change applies from the next one.
    return decodeFromUrlString(payload, UserDefaults::standard().boolForKey(PrefKey::prefDecodeForUrlString));
}

} // namespace StringExt

namespace URLExt {

std::optional<QString> readCodeFromBarcodes(const QString& path)
{
    return codeFromBarcodes(BarcodeDetector::detectBarcodes(path));
}

CardReading readCard(const DetectedBarcodes& barcodes)
{
    CardReading reading;
    // Neither code nor reason is set, so isCard() is false; an empty list ends the same way.
    if (!barcodes)
        return reading;
    QStringList codes; // the different codes, in the detector's order
    bool withoutText = false;
    bool unreadable = false;
    for (const DetectedBarcode& barcode : *barcodes) {
        if (barcode.unreadable) {
            unreadable = true;
            continue;
        }
        if (!barcode.payload) {
            withoutText = true;
            continue;
        }
        LogLine::print(QStringLiteral("Payload: ") + *barcode.payload);
        QString code = *barcode.payload;
        if (auto embedded = StringExt::decodeFromUrlString(*barcode.payload)) {
            LogLine::print(QStringLiteral("Found embeddedcode = ") + *embedded + QStringLiteral("..."));
            code = *embedded;
        }
        // Compared after the cut, so a symbol holding "A1" and another holding a link that ends in
        // A1 can count as one code.
        if (!codes.contains(code))
            codes << code;
    }
    // The order of these cases matters. An unreadable symbol is overlooked beside a text code:
    // with "A1" the code is still A1. A binary symbol is not: with "A1" the card is unusable. The
    // second case catches an empty list, so codes.first() in the third always has an element.
    if (unreadable && !withoutText && codes.isEmpty())
        reading.unusable = QStringLiteral("a code symbol is seen that no reader reads");
    else if (withoutText && codes.isEmpty())
        reading.unusable = QStringLiteral("a code symbol holds binary data, no text");
    else if (withoutText)
        reading.unusable = QStringLiteral("besides the code \u201C%1\u201D a code symbol holds binary data").arg(codes.first());
    else if (codes.size() > 1)
        reading.unusable = QStringLiteral("the photo holds %1 different codes").arg(codes.size());
    else if (codes.size() == 1)
        reading.code = codes.first();
    if (!reading.unusable.isEmpty())
        LogLine::writeFor(QStringLiteral("URL"), QStringLiteral("readCard()"),
                       QStringLiteral(".... a card without a usable code: ") + reading.unusable);
    return reading;
}

std::optional<QString> codeFromBarcodes(const DetectedBarcodes& barcodes)
{
    return readCard(barcodes).code;
}

namespace {

// A code that is not safe in a file name counts as no code.
std::optional<QString> safeCode(const QString& path, const std::optional<QString>& holder)
{
    // None passes through without a log line; only a code that was read and refused is logged.
    if (holder && !isSafeCode(*holder)) {
        LogLine::writeFor(QStringLiteral("URL"), QStringLiteral("doAutoQRCode()"),
                     QStringLiteral(".... ignoring the code of ") + path + QStringLiteral(": ") + unsafeCodeReason(*holder));
        return std::nullopt;
    }
    return holder;
}

} // namespace

std::optional<QString> doAutoQRCode(const QString& path)
{
    // Logged before the detection starts, so this line precedes the payload lines that readCard()
    // prints.
    LogLine::writeFor(QStringLiteral("URL"), QStringLiteral("doAutoQRCode()"), QStringLiteral("...."));
    return safeCode(path, readCodeFromBarcodes(path));
}

std::optional<QString> doAutoQRCodeFromBarcodes(const QString& path, const DetectedBarcodes& barcodes)
{
    LogLine::writeFor(QStringLiteral("URL"), QStringLiteral("doAutoQRCode()"), QStringLiteral("...."));
    return safeCode(path, codeFromBarcodes(barcodes));
}

} // namespace URLExt
