#pragma once
// The owner names that log lines carry (LogLine::writeFor). People and tools
// that read the log know the lines by these names, so they stay as they are
// wherever the code that writes them lives now.
#include <QString>

namespace LogOwner {
inline const QString appDelegate = QStringLiteral("AppDelegate");
inline const QString viewController = QStringLiteral("ViewController");
} // namespace LogOwner
