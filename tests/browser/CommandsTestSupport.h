/*
 * Gives command tests a ready fixture and a log of what a command set off. A test calls start() to
 * build a controller on a temporary folder, runs a command, and then asks the recorder which
 * sheets were presented and which notifications were posted, both kept as Event entries in one
 * time-ordered list. The registry, notification center, alert presenter, preferences and timings
 * used here are shared by the whole process, so SetUp installs the test values and TearDown takes
 * them out again. start() has to run before the helpers that use the controller, such as refresh()
 * and selectPaths().
 */
#pragma once
// Helpers for the tests of the main window's commands: sheets that record when
// they were presented and what was posted to them, scripted alert answers, and
// a content controller that shows a real folder.
#include "BrowserTestSupport.h"
#include "TestUtil.h"
#include "core/AlertService.h"
#include "browser/BrowserTimings.h"
#include "browser/SheetRegistry.h"
#include "browser/ViewController.h"
#include "core/CommandNotifications.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <memory>
#include <mutex>
#include <vector>

namespace commandstest {

// One thing that happened: a segue ("segue:<id>") or a post (its name).
struct Event {
    QString what;
    qint64 ms = 0; // since the recorder started
    QVariantMap info;
    // Tells a post without user info from one that carried an empty map; info is empty in both
    // cases.
    bool hadInfo = false;
};

// Registers a small sheet for every segue and records every post meant for a
// sheet, with the time it arrived (posts come from any thread).
class SheetRecorder {
public:
    SheetRecorder()
    {
        // Started before the first registration, so an event cannot arrive while the clock is
        // still invalid.
        clock_.start();
        for (const QString& id : {SegueId::reassignSheet, SegueId::preferencesWindow, SegueId::loadCardSheet,
                                  SegueId::reassignModePrompt, SegueId::transferSheet}) {
            // The factory captures this, so the registry must be cleared before the recorder dies;
            // the destructor does that.
            SheetRegistry::registerFactory(id, [this, id](ViewController& presenter) -> QWidget* {
                add(QStringLiteral("segue:") + id, std::nullopt);
                auto* sheet = new QDialog(presenter.window());
                sheet->setObjectName(id);
                // Closing a sheet also deletes it, so the close() calls in TearDown are enough to
                // free it.
                sheet->setAttribute(Qt::WA_DeleteOnClose);
                sheet->setWindowModality(Qt::WindowModal);
                sheet->show();
                return sheet;
            });
        }
        for (const QString& name : {CommandName::mycopytomainfolder, CommandName::doqrtest, CommandName::doqrtest3,
                                    CommandName::myReassignId, CommandName::myOpenPrefId, CommandName::myCustomId}) {
            // owner_ is the key under which the observers are registered, so that one
            // removeObservers call finds them again.
            NotificationCenter::defaultCenter().addObserver(
                name, [this](const Notification& n) { add(n.name, n.userInfo); }, &owner_);
        }
    }
    ~SheetRecorder()
    {
        NotificationCenter::defaultCenter().removeObservers(&owner_);
        SheetRegistry::clear();
    }

    // Returns a copy made under the lock, so callers can loop over it while other threads go on
    // posting.
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    QStringList names() const
    {
        QStringList out;
        for (const Event& e : events())
            out << e.what;
        return out;
    }
    std::optional<Event> first(const QString& what) const
    {
        for (const Event& e : events()) {
            if (e.what == what)
                return e;
        }
        return std::nullopt;
    }
    int count(const QString& what) const { return static_cast<int>(names().count(what)); }
    // Also succeeds at once for an event that was recorded before the call.
    bool waitFor(const QString& what, int timeoutMs = testutil::kLoadedMachineMs) const
    {
        return testutil::waitUntil([&] { return first(what).has_value(); }, timeoutMs);
    }
    qint64 now() const { return clock_.elapsed(); }

private:
    void add(const QString& what, const std::optional<QVariantMap>& info)
    {
        // The time is read while the lock is held, so the times in events_ never run backwards,
        // even with posts from several threads.
        std::lock_guard lock(mutex_);
        events_.push_back(Event{what, clock_.elapsed(), info.value_or(QVariantMap{}), info.has_value()});
    }

    QObject owner_;
    QElapsedTimer clock_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The general reset comes first; the two preferences set further down would otherwise be
        // lost again.
        browsertest::resetPreferences();
        browsertest::sortByNameAscending();
        UserDefaults& d = UserDefaults::standard();
        for (const QString& key : ownKeys())
            d.removeObjectForKey(key);
        d.setInteger(PrefKey::prefOriginalNameFormatTag, 1);
        d.setBool(PrefKey::prefCanSupportVisionFramework, true);
        alerts = std::make_shared<RecordingAlertPresenter>();
        AlertService::setPresenter(alerts);
        // Shortens a wait that TearDown puts back to 5.0, so tests do not sit through it.
        BrowserTimings::noSelectionSleep = 0.05;
        recorder = std::make_unique<SheetRecorder>();
    }

    void TearDown() override
    {
        // The controller goes first, while the recorder and the alert presenter are still there to
        // take what its last steps send.
        vc.reset();
        // Let queued steps and delayed posts run out before the next test.
        browsertest::settle(BrowserTimings::transferRequestDelay);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w))
                w->close();
        }
        // Goes after the wait and the closing of dialogs, since late posts and segues still call
        // into it.
        recorder.reset();
        AlertService::setPresenter(nullptr);
        for (const QString& key : ownKeys())
            UserDefaults::standard().removeObjectForKey(key);
        BrowserTimings::noSelectionSleep = 5.0;
    }

    static QStringList ownKeys()
    {
        // Removed both before and after each test, so a value left by an aborted test or set by
        // this one does not reach the next.
        return {PrefKey::prefOriginalNameFormatTag, PrefKey::prefCanSupportVisionFramework,
                PrefKey::prefAlwaysPromptForReassignmentMode, PrefKey::prefValmoraDisableScan,
                PrefKey::prefLastUserInfo, PrefKey::prefDestinationPath, PrefKey::prefDestinationPathAliasData,
                PrefKey::prefDestinationPathIsValid, PrefKey::prefSourcePath, PrefKey::prefSourcePathAliasData,
                PrefKey::prefSourcePathIsValid, PrefKey::prefEnableHotFolderMode};
    }

    // A content controller whose start-up has run and that shows `path`.
    ViewController& start(const QString& path)
    {
        vc = std::make_unique<ViewController>();
        vc->resize(1000, 900);
        vc->show();
        vc->beep = [this] { ++beeps; };
        // Start-up brings a refresh of its own. It is awaited before the folder is set, so that it
        // cannot be mistaken for the refresh that shows the folder.
        QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
        EXPECT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
        vc->pathtophotos = path;
        refresh();
        return *vc;
    }
    void refresh()
    {
        // The spy exists before the refresh is asked for, so a signal sent during the call counts
        // too.
        QSignalSpy refreshed(vc.get(), &ViewController::refreshed);
        vc->refreshAllSections();
        EXPECT_TRUE(testutil::waitUntil([&] { return refreshed.count() >= 1; }, testutil::kLoadedMachineMs));
    }
    // Waits until the grid was refreshed `n` more times.
    bool waitForRefreshes(QSignalSpy& spy, int n = 1, int timeoutMs = testutil::kLoadedMachineMs)
    {
        // The count runs from the creation of the spy, not from this call, so create the spy
        // before the action that refreshes.
        return testutil::waitUntil([&] { return spy.count() >= n; }, timeoutMs);
    }
    QStringList names() const
    {
        // Reads the disk, not the grid. QDir::System brings in pipes and broken links, which a
        // listing of plain files leaves out.
        QStringList out = QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
        return out;
    }
    QString file(const QString& name) const { return folder.filePath(name); }
    void selectPaths(const QList<IndexPath>& paths)
    {
        vc->collectionView->deselectAll();
        vc->collectionView->selectItems(QSet<IndexPath>(paths.begin(), paths.end()));
    }
    std::vector<QString> alertMessages() const
    {
        std::vector<QString> out;
        for (const AlertRequest& r : alerts->requests())
            out.push_back(r.messageText);
        return out;
    }

    // Declared first and so destroyed last: the folder outlives the controller that shows it.
    testutil::TempFolder folder;
    std::shared_ptr<RecordingAlertPresenter> alerts;
    std::unique_ptr<SheetRecorder> recorder;
    std::unique_ptr<ViewController> vc;
    int beeps = 0;
};

} // namespace commandstest
