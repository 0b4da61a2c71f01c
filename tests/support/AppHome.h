#pragma once
// The application started as a process of its own by a test or a benchmark,
// in a throw-away home, and the settings of the unattended chain it runs.
#include "core/Constants.h"
#include "platform/UserDefaults.h"

#include <QProcessEnvironment>
#include <QString>
#include <QVariantMap>

namespace testutil {

// The environment of an application whose home, settings, state and caches
// all lie below `home`; its preferences file is the one in that home.
inline QProcessEnvironment applicationEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.remove(QStringLiteral("PW_PREFERENCES_FILE"));
    // No session bus: a connection fails at once. Without an address the
    // bus library forks to start a bus of its own (Qt asks for one on X11);
    // in a sanitized build such a child can hang on a lock held at the fork
    // by another thread, and the application waits for it.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/.no-session-bus"));
    return env;
}

// Hot-folder mode on; photos settle for `settleSeconds` before they are taken;
// daily folders named month-day-year; photos without a code go to the
// unassigned folder.
inline QVariantMap hotFolderChainSettings(const QString& hot, const QString& source, const QString& destination,
                                          double settleSeconds)
{
    return {{PrefKey::prefEnableHotFolderMode, true},
            {PrefKey::prefHotFolderPath, hot},
            {PrefKey::prefSourcePath, source},
            {PrefKey::prefDestinationPath, destination},
            {PrefKey::prefDailyFolderDateFormat, QStringLiteral("MM-dd-yyyy")},
            {PrefKey::prefDoUnassignedProcess, true},
            {PrefKey::prefMoveUnasignedPhotoMethodTag, 1},
            {PrefKey::prefDoDelayToWaitForValidPhoto, true},
            {PrefKey::prefDelayToWaitForValidPhotoInSeconds, settleSeconds}};
}

// Stores the settings, hot-folder mode last, so that whatever watches the
// mode finds the folders it needs already stored.
inline void storeSettings(UserDefaults& store, const QVariantMap& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        if (it.key() != PrefKey::prefEnableHotFolderMode)
            store.setObject(it.key(), it.value());
    if (settings.contains(PrefKey::prefEnableHotFolderMode))
        store.setObject(PrefKey::prefEnableHotFolderMode, settings.value(PrefKey::prefEnableHotFolderMode));
}

} // namespace testutil
