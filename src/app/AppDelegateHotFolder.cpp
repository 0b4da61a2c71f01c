// The application object's hot-folder set-up: a folder monitor runs on the
// hot folder while hot-folder mode is on, and follows every change of the
// mode and of the hot-folder path. What a batch of events does (the
// hot-folder pass) is registered by the photo intake through
// setHotFolderPassHandler().
#include "app/AlertService.h"
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/PreferencesViewController.h"
#include "core/Constants.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QPointer>

#include <mutex>

#include "utility/ZEPKIT_FileEvent.h"

namespace {

const QString kClass = QStringLiteral("AppDelegate");

std::mutex gHandlerMutex;
AppDelegate::HotFolderPassHandler gHandler;

AppDelegate::HotFolderPassHandler currentHandler()
{
    std::lock_guard lock(gHandlerMutex);
    return gHandler;
}

std::optional<bool> asBool(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toBool();
}

std::optional<QString> asText(const QVariant& v)
{
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

void postHotFolderNotSetUpAlert()
{
    AlertService::post(
        AlertRequest{AlertStyle::Critical, QStringLiteral("!!! HOT FOLDER NOT SETUP or Invalid !!!"),
                     QStringLiteral("Please check the hot folder setup...\n\n"),
                     {QStringLiteral("OK"), QStringLiteral("Open Pref...")}},
        [](int answer) {
            if (answer == kAlertSecondButtonReturn)
                NotificationCenter::defaultCenter().post(
                    QStringLiteral("myOpenPrefId"), QVariantMap{{QStringLiteral("command"), QStringLiteral("openpref")}});
        },
        0.2);
}

} // namespace

void AppDelegate::setHotFolderPassHandler(HotFolderPassHandler handler)
{
    std::lock_guard lock(gHandlerMutex);
    gHandler = std::move(handler);
}

bool AppDelegate::configureHotFolderStuff()
{
    PreferencesViewController::validateHotFolderStuff();
    if (!UserDefaults::standard().boolForKey(PrefKey::prefEnableHotFolderMode))
        return false;
    return createHotFolderStuff();
}

bool AppDelegate::createHotFolderStuff()
{
    UserDefaults& store = UserDefaults::standard();
    if (!store.boolForKey(PrefKey::prefEnableHotFolderMode)) {
        AppLog::print(QStringLiteral("inside createHotFolderStuff -> prefEnableHotFolderMode is NOT enabled yet..."));
        return false;
    }
    if (!PreferencesViewController::validateHotFolderStuff()) {
        postHotFolderNotSetUpAlert();
        return false;
    }
    const std::optional<QString> path = store.stringForKey(PrefKey::prefHotFolderPath);
    if (!path) {
        postHotFolderNotSetUpAlert();
        return false;
    }
    std::shared_ptr<ZEPKIT_FileEvent> monitor = ZEPKIT_FileEvent::initWithObservedPath(Paths::standardize(*path));
    if (!monitor) {
        postHotFolderNotSetUpAlert();
        return false;
    }
    // The block captures the path as stored. It reaches this object through
    // the life record, under its lock, so the object is never destroyed while
    // a batch is being handled.
    const QString captured = *path;
    std::weak_ptr<Life> life = life_;
    monitor->setEventBlock([life, captured](const QStringList& paths, const std::optional<ZEPKIT_FileEvent::Flags>&) {
        if (auto l = life.lock()) {
            std::lock_guard lock(l->mutex);
            if (l->app)
                l->app->hotFolderEvent(paths, captured);
        }
    });
    filemonitor = monitor;
    filemonitor->setRun(true);
    return true;
}

bool AppDelegate::destroyHotFolderStuff()
{
    if (filemonitor) {
        filemonitor->setRun(false);
        filemonitor.reset();
    }
    return true;
}

void AppDelegate::hotFolderEvent(const QStringList& paths, const QString& hotFolderPath)
{
    if (const HotFolderPassHandler handler = currentHandler())
        handler(*this, paths, hotFolderPath);
    else
        AppLog::line(kClass, QStringLiteral("hotFolderEvent"),
                     QStringLiteral("hot folder changed; no hot-folder pass registered yet"));
}

void AppDelegate::setupObservers()
{
    if (!observerTokens_.empty())
        return;
    UserDefaults& store = UserDefaults::standard();
    QPointer<AppDelegate> self(this);
    // Changes come on the thread that made them; the monitor is started and
    // stopped on the main queue only.
    auto observer = [self](const QString& key, const QVariant& oldValue, const QVariant& newValue) {
        DispatchQueue::main()->async([self, key, oldValue, newValue] {
            if (self)
                self->observeValue(key, oldValue, newValue);
        });
    };
    observerTokens_.push_back(store.addObserver(PrefKey::prefEnableHotFolderMode, observer, this));
    observerTokens_.push_back(store.addObserver(PrefKey::prefHotFolderPath, observer, this));
}

void AppDelegate::removeObservers()
{
    for (const auto token : observerTokens_)
        UserDefaults::standard().removeObserver(token);
    observerTokens_.clear();
}

void AppDelegate::observeValue(const QString& keyPath, const QVariant& oldValue, const QVariant& newValue)
{
    const QString fn = QStringLiteral("observeValue(forKeyPath:of:change:context:)");
    if (keyPath.compare(PrefKey::prefEnableHotFolderMode, Qt::CaseInsensitive) == 0) {
        AppLog::line(kClass, fn, QStringLiteral("foundkey prefEnableHotFolderMode"));
        AppLog::line(kClass, fn, QStringLiteral("handle key prefEnableHotFolderMode"));
        const std::optional<bool> newMode = asBool(newValue);
        const std::optional<bool> oldMode = asBool(oldValue);
        if (newMode == oldMode)
            return;
        if (newMode.value_or(false)) {
            if (filemonitor)
                filemonitor->setRun(true);
            else
                createHotFolderStuff();
        } else {
            destroyHotFolderStuff();
        }
        return;
    }
    if (keyPath.compare(PrefKey::prefHotFolderPath, Qt::CaseInsensitive) == 0) {
        if (asText(newValue) != asText(oldValue)) {
            destroyHotFolderStuff();
            createHotFolderStuff();
        }
    }
}
