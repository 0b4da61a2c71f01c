#pragma once
// The timed steps of the reassign window, in one table. The values are the
// product's; tests may shorten them here.
struct ReassignTimings {
    static inline int stepPauseMs = 100;         // a step: the move -> the code field back
    static inline int invalidBeepGapMs = 200;    // between the three beeps of a refused entry
    static inline int promptRepostDelayMs = 100; // mode chosen -> the parked request posted again
    static inline int resizeSettleMs = 300;      // no resize for this long ends a live resize
    static inline int errorSoundRepeats = 3;     // times the error sound is heard
};
