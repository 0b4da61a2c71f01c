#pragma once
// Registers this window subsystem's sheets with the browser's sheet registry.
// Called once by main() before the main window is made.
void registerReassignSheets();
