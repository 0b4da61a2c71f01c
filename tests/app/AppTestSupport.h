#pragma once
// Shared set-up of the settings and start-up tests: an empty preferences
// store (factory values registered), a recording alert presenter in place of
// a person, and helpers to build folder preferences on disk.
#include "core/AlertService.h"
#include "app/AppDelegate.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include "TestEnv.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace apptest {

// Removes every user value, so each test starts from the factory values.
inline void clearUserValues()
{
    UserDefaults& store = UserDefaults::standard();
    const QVariantMap user = store.userValues();
    for (auto it = user.constBegin(); it != user.constEnd(); ++it)
        store.removeObjectForKey(it.key());
}

// Runs everything queued on the main queue so far.
inline void drainMainQueue()
{
    bool done = false;
    DispatchQueue::main()->async([&done] { done = true; });
    testutil::waitUntil([&done] { return done; }, testutil::kLoadedMachineMs);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearUserValues();
        UserDefaults::standard().registerFactoryDefaults();
        alerts = std::make_shared<RecordingAlertPresenter>();
        AlertService::setPresenter(alerts);
        BundleInfo::setExecutableName(QStringLiteral("pebblewax"));
    }

    void TearDown() override
    {
        drainMainQueue();
        AlertService::setPresenter(nullptr);
        clearUserValues();
        BundleInfo::setExecutableName(QStringLiteral("pebblewax"));
    }

    // The informative texts of the alerts shown so far.
    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest& r : alerts->requests())
            texts << r.informativeText;
        return texts;
    }

    std::shared_ptr<RecordingAlertPresenter> alerts;
    testutil::TempFolder temp;
};

// An application object whose machine-facing parts are recorded instead of
// done: the log file is not opened (standard error stays the test's), no key
// is held, beeps are counted.
struct RecordedEnvironment {
    QStringList steps;
    QStringList logFiles;
    int beeps = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;

    AppDelegate::Environment environment()
    {
        AppDelegate::Environment env;
        env.setLogFile = [this](const QString& path) {
            logFiles << path;
            return true;
        };
        env.keyboardModifiers = [this] { return modifiers; };
        env.beep = [this] { ++beeps; };
        env.stepObserver = [this](const QString& step) { steps << step; };
        return env;
    }
};

inline QString makeFolder(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace apptest
