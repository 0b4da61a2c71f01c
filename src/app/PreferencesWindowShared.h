#pragma once
// What the preferences window's source files share: the owner its log lines
// carry, the text shown where there is no folder, the property a control's
// tag is kept in, and the preferences store it reads and writes.
#include "platform/LogLine.h"
#include "platform/UserDefaults.h"

#include <QString>

namespace PrefsWindow {

inline const QString kLogClass = QStringLiteral("PreferencesViewController");
inline const QString kNone = QStringLiteral("(none)");
inline constexpr const char* kTagProperty = "tag";

inline void log(const QString& function, const QString& text = QStringLiteral("...."))
{
    LogLine::writeFor(kLogClass, function, text);
}

inline UserDefaults& store() { return UserDefaults::standard(); }

} // namespace PrefsWindow
