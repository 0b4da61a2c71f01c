#pragma once
// The timed steps of the photo browser, in one table. The values are the
// product's; tests may shorten them here.
struct BrowserTimings {
    static inline double initializeViewDelay = 0.2; // seconds: view loaded -> start-up of the view
    static inline double openPrefsDelay = 2.0;      // seconds: no photo folder -> ask for the preferences
    static inline double lightGrayDelay = 0.1;      // seconds: hot-folder mode off -> light gray background

    // Commands and their sheets, in seconds.
    static inline double scrollAfterRefreshDelay = 0.2; // refresh request -> scroll to the last photo
    static inline double finishAfterScrollDelay = 1.0;  // scroll -> finish, in the unattended chain
    static inline double transferRequestDelay = 0.5;    // transfer sheet opened -> "mycopytomainfolder"
    static inline double decodeRequestDelay = 0.1;      // transfer sheet opened -> "doqrtest" / "doqrtest3"
    static inline double reloadLoopDelay = 0.1;         // "myRefreshIdDecodeLoop" -> reload
    static inline double noSelectionSleep = 5.0;        // the no-selection alert's worker rests this long
    static inline double placeholderSheetSeconds = 1.5; // a segue without its sheet shows an empty one this long

    // View feedback, in milliseconds.
    static inline int shakeStepMs = 60; // one of the four moves of a shake
    static inline int fadeOutMs = 200;
    static inline int fadeInMs = 150;
    // The frame interval of that fade (25 frames a second).
    static inline int flashFrameMs = 40;
    static inline int spinTurnMs = 2000; // one full turn
    static inline int spinTurns = 5;
};
