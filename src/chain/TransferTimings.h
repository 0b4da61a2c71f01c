#pragma once
// The timed steps of the transfer sheet, in one table. The values are the
// product's; tests and benchmarks may shorten them here.
struct TransferTimings {
    static inline double pauseBeforeListing = 0.1; // seconds: start of a move run -> listing the source folder
    static inline double pausePerPhoto = 0.1;      // seconds: after every photo of a move run
    static inline double closeDelay = 0.1;         // seconds: "close" -> the sheet goes away
    static inline double summaryAutoClose = 5.0;   // seconds: the summary closes itself
    static inline double summaryAutoCloseHotFolder = 1.0; // ... in hot-folder mode
};
