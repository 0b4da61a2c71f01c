/*
 * Runs a command line in a shell and turns its raw output into text. runCommandOutput starts the
 * process and hands over the bytes; runCommand cuts them at a NUL or at the size limit and decodes
 * what is left strictly, so one malformed sequence costs the whole result. shellQuote is applied
 * by callers to each outside word before they build the command line.
 */
#include "utility/RunCommand.h"

#include "platform/Process.h"

#include <QByteArray>
#include <QStringDecoder>

namespace {

// Length of `bytes` without an incomplete UTF-8 sequence at its end.
qsizetype withoutTrailingPartialSequence(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    // Walk back over at most three continuation bytes to the lead byte.
    qsizetype i = n;
    int continuation = 0;
    while (i > 0 && continuation < 4) {
        const auto b = static_cast<unsigned char>(bytes.at(i - 1));
        if ((b & 0xC0) != 0x80)
            break;
        --i;
        ++continuation;
    }
    if (i == 0)
        return n;
    const auto lead = static_cast<unsigned char>(bytes.at(i - 1));
    int expected = 0;
    if ((lead & 0x80) == 0)
        return n; // ASCII: nothing pending
    if ((lead & 0xE0) == 0xC0)
        expected = 1;
    else if ((lead & 0xF0) == 0xE0)
        expected = 2;
    else if ((lead & 0xF8) == 0xF0)
        expected = 3;
    else
        return n; // not a lead byte: leave it to the validation
    // Too few continuation bytes means the last character was cut. For a buffer ending in E2 82,
    // the lead E2 expects 2 but continuation is 1, so both bytes go; with E2 82 AC the count is
    // met and n is returned.
    return continuation < expected ? i - 1 : n;
}

} // namespace

std::optional<QByteArray> runCommandOutput(const QString& commandLine, qsizetype maxBytes)
{
    std::optional<Process::Result> result =
        Process::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, maxBytes);
    if (!result)
        return std::nullopt;
    return std::move(result->output);
}

std::optional<QString> runCommand(const QString& commandLine)
{
    std::optional<QByteArray> output = runCommandOutput(commandLine, kRunCommandMaxOutput);
    if (!output || output->isEmpty())
        return std::nullopt;
    QByteArray& buffer = *output;
    const qsizetype nul = buffer.indexOf('\0');
    // Text that ends at a NUL lies wholly before the size cut, so only the other case needs the
    // partial sequence removed. Output that begins with NUL gives an empty text, not none.
    if (nul >= 0)
        buffer.truncate(nul);
    else if (buffer.size() == kRunCommandMaxOutput)
        buffer.truncate(withoutTrailingPartialSequence(buffer));

    // Stateless makes an incomplete sequence at the end count as an error instead of being held
    // for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(buffer);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString shellQuote(const QString& text)
{
    QString quoted = text;
    // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
