#pragma once
// Alerts for the operator, reachable from any thread without any widget.
//
// post() queues the alert on the main queue and returns at once; the alert is
// then shown modally by the installed presenter. Posted alerts show one at a
// time, in the order they were posted: one posted while another is showing
// (the modal alert's event loop keeps running the main queue) waits until that
// one is answered. An alert identical to one already showing or waiting is not
// queued a second time. runModal() shows an alert at once and waits for the
// answer (main thread only); posted alerts wait for it too.
//
// The presenter is replaceable: the application installs one that shows real
// message boxes; tests install a RecordingAlertPresenter, which records what
// would have been shown and answers as scripted. Without any presenter an
// alert is written to the log and answered with its first button.
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

enum class AlertStyle { Warning, Informational, Critical };

// Answer codes: the first button answers 1000, the second 1001, and so on,
// whatever role the toolkit gives the buttons.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;

struct AlertRequest {
    AlertStyle style = AlertStyle::Critical;
    QString messageText;
    QString informativeText;
    QStringList buttons{QStringLiteral("OK")};

    bool operator==(const AlertRequest& other) const = default;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert modally and returns the answer code. Main thread only.
    virtual int present(const AlertRequest& request) = 0;
};

class AlertService {
public:
    using Completion = std::function<void(int answer)>;

    AlertService() = delete;

    // Queues the alert on the main queue (after `delaySeconds`) and returns at
    // once; `completion` gets the answer on the main queue. Returns false, and
    // queues nothing, when an identical alert is already showing or waiting.
    static bool post(const AlertRequest& request, Completion completion = {}, double delaySeconds = 0.0);
    // Shows the alert now and returns the answer. Main thread only.
    static int runModal(const AlertRequest& request);

    static void setPresenter(std::shared_ptr<AlertPresenter> presenter);
    static std::shared_ptr<AlertPresenter> presenter();
    // Installs `presenter` only when none is installed yet.
    static void setPresenterIfNone(std::shared_ptr<AlertPresenter> presenter);

    // Number of alerts showing or waiting now.
    static int pendingCount();
};

// A presenter for tests: records each alert it is asked to show and answers
// with the next scripted answer, or with the first button when none is left.
class RecordingAlertPresenter : public AlertPresenter {
public:
    int present(const AlertRequest& request) override;

    std::vector<AlertRequest> requests() const;
    std::size_t count() const;
    void clear();
    void queueAnswer(int answer);
    // Called inside present(), before it returns (for tests that look at what
    // else is queued while an alert is showing).
    void setOnPresent(std::function<void(const AlertRequest&)> hook);

private:
    mutable std::mutex mutex_;
    std::vector<AlertRequest> requests_;
    std::deque<int> answers_;
    std::function<void(const AlertRequest&)> onPresent_;
};
