#include "BarcodeReading.h"

#include "core/Constants.h"
#include "core/CoreLog.h"
#include "core/FileNameGrammar.h"
#include "platform/BarcodeDetector.h"
#include "platform/UserDefaults.h"

#include <QUrl>

namespace StringExt {

std::optional<QString> decodeFromUrlString(const QString& payload, bool decodeForUrlString)
{
    if (!decodeForUrlString) {
        if (!payload.contains(QLatin1Char('/')))
            return std::nullopt;
        QString code = payload.trimmed();
        code.replace(QLatin1Char('/'), QLatin1Char(':'));
        return code;
    }

    corelog::log(QStringLiteral("String"), QStringLiteral("decodeFromUrlString()"), QStringLiteral("...."));
    const QString text = payload.trimmed();
    if (!text.contains(QLatin1Char('/')))
        return std::nullopt;
    // Only text that is a well-formed URL (absolute, or a bare path) counts.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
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
    corelog::printLine(QStringLiteral("components = [") + pieces.join(QStringLiteral(", ")) + QLatin1Char(']'));
    if (pieces.size() != 3)
        return std::nullopt;
    const QString code = pieces.at(2);
    corelog::printLine(QStringLiteral("found embedded code [") + code + QStringLiteral("] inside url.."));
    return code;
}

std::optional<QString> decodeFromUrlString(const QString& payload)
{
    return decodeFromUrlString(payload, UserDefaults::standard().boolForKey(PrefKey::prefDecodeForUrlString));
}

} // namespace StringExt

namespace URLExt {

std::optional<QString> doAutoQRCode(const QString& path)
{
    corelog::log(QStringLiteral("URL"), QStringLiteral("doAutoQRCode()"), QStringLiteral("...."));
    const auto barcodes = BarcodeDetector::detectBarcodes(path);
    if (!barcodes)
        return std::nullopt;
    std::optional<QString> holder;
    for (const DetectedBarcode& barcode : *barcodes) {
        if (!barcode.payload)
            continue;
        corelog::printLine(QStringLiteral("Payload: ") + *barcode.payload);
        holder = *barcode.payload;
        if (auto code = StringExt::decodeFromUrlString(*barcode.payload)) {
            corelog::printLine(QStringLiteral("Found embeddedcode = ") + *code + QStringLiteral("..."));
            holder = *code;
        }
    }
    if (holder && !isSafeCode(*holder)) {
        corelog::log(QStringLiteral("URL"), QStringLiteral("doAutoQRCode()"),
                     QStringLiteral(".... ignoring the code of ") + path + QStringLiteral(": ") + unsafeCodeReason(*holder));
        return std::nullopt;
    }
    return holder;
}

} // namespace URLExt
