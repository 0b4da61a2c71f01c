#pragma once
// The preferences window's controller. Its class-level services (validated
// folder paths, reassign mode, edition, hot-folder check...) come from
// PreferencesViewControllerServices and need neither an instance nor a
// widget, so any component and any thread may call them, e.g.
// PreferencesViewController::getValidatedPathToSourcePath().
//
// The window itself (tabs, folder choosers, bindings) joins this class later.
#include "app/PreferencesViewControllerServices.h"

class PreferencesViewController : public PreferencesViewControllerServices {
};
