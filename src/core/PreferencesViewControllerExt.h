#pragma once
// Class-level services of the preferences window's controller that the
// photo-file core needs, free of any widget. The preferences window's
// controller inherits this struct.
#include <QSet>
#include <QString>

#include <optional>

struct PreferencesViewControllerExt {
    // The body serial numbers of the cameras whose photos arrive upside down,
    // from the comma-separated "prefCamerasToRotate180asString" (blanks around
    // entries and empty entries ignored); none when nothing is stored or the
    // list names no camera.
    static std::optional<QSet<QString>> getCamerasForUpsideDown();
};
