#pragma once
// What a batch of the hot folder's monitor starts. The application object owns
// the monitor; the work a batch schedules (the photo intake's hot-folder pass
// and what follows it) is registered by the program's start-up with
// AppDelegate::setHotFolderEvents().
//
// The monitor's block calls in without holding anything of the application
// object, and the work runs on queues of its own, so the application object
// may go away while a pass runs: the work never reaches back into it.
#include <QString>
#include <QStringList>

class HotFolderEvents {
public:
    virtual ~HotFolderEvents() = default;

    // One batch of events, on the monitor's queue. `hotFolderPath` is the
    // standardised path the monitor watches. Schedules and returns at once.
    virtual void hotFolderEvent(const QStringList& eventPaths, const QString& hotFolderPath) = 0;

    // The application is quitting (main thread): nothing new starts, a running
    // pass stops after the photo it is moving. Returns at once: the work
    // registers with RunsUnderWay, through which Quit waits for it.
    virtual void applicationWillTerminate() = 0;

    // The hot folder is watched from now on (start-up, or the mode switched
    // on): photos already coded in the source folder (a crash or a quit left
    // them) go on as after a pass, without waiting for the next photo.
    // Returns at once.
    virtual void watchingStarted() {}
};
