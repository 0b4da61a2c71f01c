#pragma once
// What a card import shows while it runs: the calls of the sheet's delegate,
// queued on the main queue in the order the run makes them, and the log
// lines of the run.
#include "intake/CardCopyEngine.h"

#include <QString>

#include <optional>

namespace cardimport {

// The name the import's log lines carry.
extern const QString kImportRunName;

// A log line of the import, under the sheet's name.
void logStep(const QString& function, const QString& text);

class Screen {
public:
    explicit Screen(const CardCopyEngine::Delegate& delegate) : d_(delegate) {}

    void status(const QString& text) const;
    void progress(const CardCopyProgress& p) const;
    void dismiss() const;
    // A failure that stopped the run: the report, then the stop.
    void failed(const QString& message, const QString& informative, const QString& reason) const;
    void report(const CardImportReport& r) const;
    std::optional<QString> sourceFolder() const;
    void stopped(const QString& reason) const;

private:
    CardCopyEngine::Delegate d_;
};

} // namespace cardimport
