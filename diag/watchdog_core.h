#pragma once
// The stall watchdog's rules without Windows: the poll's states over the time, the frame count,
// whether the counter is there and whether the loader is busy; the load watch and its lines;
// the once-a-second scan; the dialog boxes already reported and the text of a box's controls;
// the [sndmem] line's thresholds; the dword dumps; and the exit report's line.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kWatchdogSampledStalls = 3;  // the unexplained stalls that get a dump
constexpr uint32_t kLoadLineFirstMs = 12000;
constexpr uint32_t kLoadLineEveryMs = 10000;
constexpr uint32_t kLoadLineLimit = 6;
constexpr uint32_t kDialogScanMs = 1000;
constexpr int kRememberedDialogs = 8;
constexpr size_t kDialogTextBytes = 512;
constexpr size_t kDialogTextRoom = 508;
constexpr uint32_t kSndMemFreeMove = 0x20000;
constexpr uint32_t kSndMemAllocMove = 4;
constexpr uint32_t kSndMemLineLimit = 400;

struct WatchdogState {
    uint32_t lastCount;
    uint32_t lastChange;
    bool started;  // the first poll took its time
    bool armed;
    bool stalled;
    uint32_t frames;
    uint32_t unexplained;
    uint32_t loaderStalls;
    uint32_t worst;
    uint32_t loaderBusySince;
    bool loaderBusy;  // seen busy in this spell
    uint32_t lastLoadLine;
    uint32_t loadLines;
    bool scanned;
    uint32_t lastScan;
    uintptr_t dialogsSeen[kRememberedDialogs];
    int dialogCount;
    uint32_t sndmemLastFree, sndmemLastAllocs;
    uint32_t sndmemLines;
};
void ResetWatchdog(WatchdogState& s);

// What one poll found about the frames.
struct WatchdogWatch {
    bool resumed;        // log RESUMED after `resumedMs`
    uint32_t resumedMs;
    bool stalled;        // a stall reached the limit now
    bool loader;         // ... while the loader was busy (parked)
    bool sample;         // ... unexplained, and among the first three: suspend and read the main thread
    uint32_t stallMs;
};
// One poll's frame watch. Without a counter (`counterPresent` false: the object is missing or
// implausible, or its count could not be read) the last change is now and nothing else happens.
// A count of 0 reads as 1. A stall's length is folded into `worst` when it is first reported and
// again when it ends.
WatchdogWatch WatchdogWatchFrames(WatchdogState& s, uint32_t now, uint32_t limit, bool counterPresent, uint32_t count,
                                  bool loaderBusy);

// The load watch of one poll: whether a "LOAD NOT FINISHING" line is due (with the busy
// seconds), and whether the sound-load dump follows it (the first two lines only; the caller
// checks the queue's head).
struct LoadWatch {
    bool line;
    unsigned long busySeconds;
    bool soundDumpAllowed;
};
LoadWatch WatchdogWatchLoad(WatchdogState& s, uint32_t now, bool loaderBusy);
// Whether the loading queue's text says its head request is a sound file.
bool QueueHeadIsSound(const char* queueText);

// Whether the once-a-second work is due; takes the time when it is.
bool WatchdogScanDue(WatchdogState& s, uint32_t now);

// Whether a dialog box is reported at this scan: not when already remembered; a new one is
// remembered while fewer than eight are (so a ninth is reported at every scan it stays open).
bool WatchdogDialogIsNew(WatchdogState& s, uintptr_t window);

// The text of a box's controls: "[Class] text" items, a blank before all but the first, only of
// class Static or Button (any case) and non-empty text, line breaks turned into blanks, while
// the text is shorter than 508 of its 512 characters.
struct DialogText {
    char text[kDialogTextBytes];
    size_t used;
};
void ResetDialogText(DialogText& t);
void AddDialogControl(DialogText& t, const char* className, const char* text);

// Whether the [sndmem] line is written for these readings (and, when it is, they are kept).
bool SndMemLineDue(WatchdogState& s, uint32_t freeBytes, uint32_t allocations);

// "%08X " per dword while room for another remains (used + 10 < size); a dword that cannot be
// read appends "<unreadable>" (when it fits) and ends the dump. Returns the characters used.
using DwordReader = bool (*)(uintptr_t address, uint32_t* out);
size_t FormatDwords(char* out, size_t size, uintptr_t address, size_t count, DwordReader read);

// The exit report's line.
void FormatWatchdogReport(char* out, size_t size, const WatchdogState& s, int32_t limit);
