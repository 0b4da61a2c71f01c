// The application object's hot-folder set-up: a folder monitor runs on the
// hot folder while hot-folder mode is on, and follows every change of the
// mode and of the hot-folder path. What a batch of events starts (the
// hot-folder pass and what follows it) is the photo intake's, registered by
// the program's start-up through setHotFolderEvents().
#include "core/AlertService.h"
#include "app/AppDelegate.h"
#include "core/HotFolderEvents.h"
#include "app/PreferencesViewController.h"
#include "core/CommandNotifications.h"
#include "core/WindowRequests.h"
#include "core/Constants.h"
#include "core/LogOwners.h"
#include "platform/DispatchQueue.h"
#include "platform/LogLine.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QPointer>

#include <mutex>

#include "utility/ZEPKIT_FileEvent.h"

namespace {

std::mutex gEventsMutex;
std::shared_ptr<HotFolderEvents> gEvents;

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
                NotificationCenter::defaultCenter().post(CommandName::myOpenPrefId,
                                                         CommandRequest{QStringLiteral("openpref")}.toUserInfo());
        },
        0.2);
}

} // namespace

void AppDelegate::setHotFolderEvents(std::shared_ptr<HotFolderEvents> events)
{
    std::lock_guard lock(gEventsMutex);
    gEvents = std::move(events);
}

std::shared_ptr<HotFolderEvents> AppDelegate::hotFolderEvents()
{
    std::lock_guard lock(gEventsMutex);
    return gEvents;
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
        LogLine::print(QStringLiteral("inside createHotFolderStuff -> prefEnableHotFolderMode is NOT enabled yet..."));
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
    // The monitor, the passes and the re-trigger stamp all use the one
    // standardised path ("~" expanded), so they work on the same folder.
    const QString watched = Paths::standardize(*path);
    std::shared_ptr<ZEPKIT_FileEvent> monitor = ZEPKIT_FileEvent::initWithObservedPath(watched);
    if (!monitor) {
        postHotFolderNotSetUpAlert();
        return false;
    }
    // The block holds nothing of this object: it hands the batch to the
    // registered work, which only schedules.
    monitor->setEventBlock([watched](const QStringList& paths, const std::optional<ZEPKIT_FileEvent::Flags>&) {
        if (const std::shared_ptr<HotFolderEvents> events = hotFolderEvents())
            events->hotFolderEvent(paths, watched);
        else
            LogLine::writeFor(LogOwner::appDelegate, QStringLiteral("hotFolderEvent"),
                           QStringLiteral("hot folder changed; no hot-folder pass registered"));
    });
    filemonitor = monitor;
    filemonitor->setRun(true);
    if (const std::shared_ptr<HotFolderEvents> events = hotFolderEvents())
        events->watchingStarted();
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

void AppDelegate::setupObservers()
{
    if (!observerTokens_.empty())
        return;
    UserDefaults& store = UserDefaults::standard();
    QPointer<AppDelegate> self(this);
    // Changes come on the thread that made them; the monitor is started and
    // stopped on the main queue only.
    auto observer = [self](const QString& key, const QVariant& oldValue, const QVariant& newValue) {
        onMainQueue(self, [self, key, oldValue, newValue] { self->observeValue(key, oldValue, newValue); });
    };
    observerTokens_.push_back(store.addObserver(PrefKey::prefEnableHotFolderMode, observer, this));
    observerTokens_.push_back(store.addObserver(PrefKey::prefHotFolderPath, observer, this));
    // The hot folder must lie apart from these: checked again when they change.
    for (const QString& key :
         {PrefKey::prefSourcePath, PrefKey::prefSourcePathForHotFolderMode, PrefKey::prefDestinationPath})
        observerTokens_.push_back(store.addObserver(key, observer, this));
}

void AppDelegate::removeObservers()
{
    for (const auto token : observerTokens_)
        UserDefaults::standard().removeObserver(token);
    observerTokens_.clear();
}

void AppDelegate::observeValue(const QString& keyPath, const QVariant& oldValue, const QVariant& newValue)
{
    assertMainThread("AppDelegate::observeValue");
    const QString fn = QStringLiteral("observeValue(forKeyPath:of:change:context:)");
    if (keyPath.compare(PrefKey::prefEnableHotFolderMode, Qt::CaseInsensitive) == 0) {
        LogLine::writeFor(LogOwner::appDelegate, fn, QStringLiteral("foundkey prefEnableHotFolderMode"));
        LogLine::writeFor(LogOwner::appDelegate, fn, QStringLiteral("handle key prefEnableHotFolderMode"));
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
        return;
    }
    // The source or destination folder moved: the hot folder may now overlap it.
    if (asText(newValue) != asText(oldValue)) {
        if (UserDefaults::standard().boolForKey(PrefKey::prefEnableHotFolderMode)) {
            destroyHotFolderStuff();
            createHotFolderStuff();
        } else {
            PreferencesViewController::validateHotFolderStuff();
        }
    }
}
