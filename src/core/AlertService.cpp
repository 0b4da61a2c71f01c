#include "core/AlertService.h"

#include "platform/MainThread.h"
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"

#include <deque>
#include <map>

namespace {

struct Posted {
    AlertRequest request;
    QString key;
    AlertService::Completion completion;
};

struct State {
    std::mutex mutex;
    std::shared_ptr<AlertPresenter> presenter;
    // Alerts showing or waiting, by their content, with a count (runModal may
    // show an alert that a posted one already names).
    std::map<QString, int> pending;
    // Posted alerts due to show, oldest first; main thread only.
    std::deque<Posted> due;
    // An alert is showing (main thread only): a modal alert's event loop runs
    // the main queue, and the next alert waits until this one is answered
    // instead of showing on top of it.
    bool showing = false;
};

State& state()
{
    static State* s = new State; // lives for the process; alerts may be queued until exit
    return *s;
}

// What makes two alerts the same alert (an identical one is not queued twice).
QString identityOf(const AlertRequest& r)
{
    const QChar sep(0x1f);
    return QString::number(static_cast<int>(r.style)) + sep + r.messageText + sep + r.informativeText + sep
        + r.buttons.join(sep);
}

void release(const QString& key)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.pending.find(key);
    if (it != s.pending.end() && --it->second <= 0)
        s.pending.erase(it);
}

int presentNow(const AlertRequest& request)
{
    std::shared_ptr<AlertPresenter> p = AlertService::presenter();
    if (p)
        return p->present(request);
    LogLine::writeFor(QStringLiteral("AlertService"), QStringLiteral("present"),
                   QStringLiteral("no presenter; alert [") + request.messageText + QStringLiteral("] ")
                       + request.informativeText);
    return kAlertFirstButtonReturn;
}

// Shows the due alerts one at a time, oldest first (main thread).
void showDue()
{
    State& s = state();
    while (!s.showing && !s.due.empty()) {
        Posted next = std::move(s.due.front());
        s.due.pop_front();
        s.showing = true;
        const int answer = presentNow(next.request);
        s.showing = false;
        release(next.key);
        if (next.completion)
            next.completion(answer);
    }
}

} // namespace

bool AlertService::post(const AlertRequest& request, Completion completion, double delaySeconds)
{
    const QString key = identityOf(request);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (s.pending.count(key) != 0) {
            LogLine::writeFor(QStringLiteral("AlertService"), QStringLiteral("post"),
                           QStringLiteral("same alert already showing or waiting: ") + request.messageText);
            return false;
        }
        s.pending[key] = 1;
    }
    DispatchBlock block = [request, key, completion = std::move(completion)]() mutable {
        state().due.push_back(Posted{request, key, std::move(completion)});
        showDue();
    };
    if (delaySeconds > 0.0)
        onMainQueueAfter(delaySeconds, std::move(block));
    else
        onMainQueue(std::move(block));
    return true;
}

int AlertService::runModal(const AlertRequest& request)
{
    const QString key = identityOf(request);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        ++s.pending[key];
    }
    // Shown at once (the caller waits for the answer); posted alerts wait for it.
    State& s = state();
    const bool wasShowing = s.showing;
    s.showing = true;
    const int answer = presentNow(request);
    s.showing = wasShowing;
    release(key);
    if (!wasShowing && !s.due.empty())
        onMainQueue([] { showDue(); });
    return answer;
}

void AlertService::setPresenter(std::shared_ptr<AlertPresenter> presenter)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.presenter = std::move(presenter);
}

std::shared_ptr<AlertPresenter> AlertService::presenter()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.presenter;
}

void AlertService::setPresenterIfNone(std::shared_ptr<AlertPresenter> presenter)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.presenter)
        s.presenter = std::move(presenter);
}

int AlertService::pendingCount()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    int n = 0;
    for (const auto& [key, count] : s.pending)
        n += count;
    return n;
}

int RecordingAlertPresenter::present(const AlertRequest& request)
{
    std::function<void(const AlertRequest&)> hook;
    int answer = kAlertFirstButtonReturn;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        hook = onPresent_;
    }
    if (hook)
        hook(request);
    return answer;
}

std::vector<AlertRequest> RecordingAlertPresenter::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t RecordingAlertPresenter::count() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void RecordingAlertPresenter::clear()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
    answers_.clear();
}

void RecordingAlertPresenter::queueAnswer(int answer)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

void RecordingAlertPresenter::setOnPresent(std::function<void(const AlertRequest&)> hook)
{
    std::lock_guard lock(mutex_);
    onPresent_ = std::move(hook);
}
