#pragma once
// The timed steps of the photo browser, in one table. The values are the
// product's; tests may shorten them here.
struct BrowserTimings {
    static inline double initializeViewDelay = 0.2; // seconds: view loaded -> start-up of the view
    static inline double openPrefsDelay = 2.0;      // seconds: no photo folder -> ask for the preferences
    static inline double lightGrayDelay = 0.1;      // seconds: hot-folder mode off -> light gray background

    // View feedback, in milliseconds.
    static inline int shakeStepMs = 60; // one of the four moves of a shake
    static inline int fadeOutMs = 200;
    static inline int fadeInMs = 150;
    static inline int spinTurnMs = 2000; // one full turn
    static inline int spinTurns = 5;
};
