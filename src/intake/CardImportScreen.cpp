/*
 * Passes the run's messages to the delegate's callbacks on the main queue; a callback that is not
 * set is skipped. The queued closures hold copies of callback and arguments, so they do not depend
 * on the caller's variables still existing. Reports and stops are logged first, and so leave a
 * trace without a callback.
 */
#include "intake/CardImportScreen.h"

#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"

namespace cardimport {

const QString kImportRunName = QStringLiteral("processNewCard2");

void logStep(const QString& function, const QString& text)
{
    LogLine::writeFor(QStringLiteral("LoadCardViewController"), function, text);
}

void Screen::status(const QString& text) const
{
    if (d_.setStatus)
        onMainQueue([f = d_.setStatus, text] { f(text); });
}

void Screen::progress(const CardCopyProgress& p) const
{
    if (d_.setProgress)
        onMainQueue([f = d_.setProgress, p] { f(p); });
}

void Screen::dismiss() const
{
    if (d_.dismiss)
        onMainQueue(d_.dismiss);
}

void Screen::failed(const QString& message, const QString& informative, const QString& reason) const
{
    report({CardImportReport::Kind::failure, message, informative});
    stopped(reason);
}

void Screen::report(const CardImportReport& r) const
{
    // Both texts go in with one arg call, so a "%2" inside the message is not filled in.
    logStep(kImportRunName, QStringLiteral(".... TOLD: %1 - %2").arg(r.message, r.informative));
    if (d_.report)
        onMainQueue([f = d_.report, r] { f(r); });
}

// Called directly, not queued, because the caller needs the answer.
std::optional<QString> Screen::sourceFolder() const { return d_.sourceFolder ? d_.sourceFolder() : std::nullopt; }

void Screen::stopped(const QString& reason) const
{
    logStep(kImportRunName, QStringLiteral(".... STOPPED: ") + reason);
    if (d_.stopped)
        onMainQueue([f = d_.stopped, reason] { f(reason); });
}

} // namespace cardimport
