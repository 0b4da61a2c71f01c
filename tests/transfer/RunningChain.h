#pragma once
// The unattended chain as the application runs it: the transfer sheets, the
// source folder's coordinator, the main window following it, and the
// application's hot-folder set-up. Ended in that order's reverse when it
// goes, with any sheet still open closed.
#include "../app/AppTestSupport.h"
#include "AppHome.h"
#include "TestUtil.h"

#include "app/AppDelegate.h"
#include "browser/ViewController.h"
#include "browser/WindowController.h"
#include "chain/SourceFolderCoordinator.h"
#include "chain/WorkingQueue.h"
#include "core/Constants.h"
#include "core/RunsUnderWay.h"
#include "platform/UserDefaults.h"
#include "transfer/TransferSheets.h"

#include <QDialog>
#include <QMainWindow>

#include <memory>

class RunningChain {
public:
    RunningChain()
    {
        registerTransferSheets();
        coordinator_ = std::make_shared<SourceFolderCoordinator>();
        AppDelegate::setHotFolderEvents(coordinator_);
        ViewController::setSourceFolderCoordinator(coordinator_.get());
        window_.reset(WindowController::createMainWindow());
        window_->show();
        app_ = std::make_unique<AppDelegate>(rec_.environment());
        UserDefaults::standard().removeObjectForKey(PrefKey::prefDateOfLastProcessedHotFolder);
        watching_ = app_->configureHotFolderStuff();
    }
    ~RunningChain()
    {
        app_->destroyHotFolderStuff();
        coordinator_->applicationWillTerminate();
        testutil::waitUntil([] { return RunsUnderWay::running().isEmpty(); }, testutil::kLoadedMachineMs);
        AppDelegate::setHotFolderEvents(nullptr);
        WorkingQueue::shared()->sync([] {});
        for (auto* sheet : window_->findChildren<QDialog*>())
            sheet->close();
        testutil::waitUntil([this] { return window_->findChildren<QDialog*>().isEmpty(); }, 5000);
    }
    RunningChain(const RunningChain&) = delete;
    RunningChain& operator=(const RunningChain&) = delete;

    // Whether the hot folder is watched.
    bool watching() const { return watching_; }
    // Waits for the pass that the start of watching brings (every pass
    // stores its date): photos dropped after it come as batches of their own.
    static bool startsOwnPassHasRun()
    {
        return testutil::waitUntil(
            [] { return UserDefaults::standard().hasValue(PrefKey::prefDateOfLastProcessedHotFolder); });
    }
    SourceFolderCoordinator& coordinator() { return *coordinator_; }
    QMainWindow& window() { return *window_; }
    ViewController* browser() const { return window_->findChild<ViewController*>(); }

private:
    std::shared_ptr<SourceFolderCoordinator> coordinator_;
    std::unique_ptr<QMainWindow> window_;
    apptest::RecordedEnvironment rec_;
    std::unique_ptr<AppDelegate> app_;
    bool watching_ = false;
};
