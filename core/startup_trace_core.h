#pragma once
// The start-up trace without Windows: what the install did while the host waited, entry by
// entry in the order the entries were opened, each at its depth (0 a row of the install order,
// 1 a step inside a row, ...) with its time, and the one line of text they make. The times are
// the caller's; nothing here reads a clock.
#include <cstddef>

struct StartupTraceEntry {
    const char* name;
    double ms;  // negative while the entry is open
    int depth;
};

constexpr size_t kStartupTraceCapacity = 160;

struct StartupTrace {
    StartupTraceEntry entries[kStartupTraceCapacity];
    size_t count;
    size_t first;  // the first entry the next line holds
    int depth;     // entries open now
    bool closed;  // the line was written: nothing more is taken
};

// Opens an entry one level below the entries open now; its index, or -1 when the trace is full
// or closed (the entry is then not traced, and closing -1 does nothing).
int StartupTraceOpen(StartupTrace& trace, const char* name);
void StartupTraceClose(StartupTrace& trace, int index, double ms);

// The entries from `first` that are closed, as one text, each "name ms" with one decimal, the parts of an entry in
// brackets after it: "RateFix 0.3, InstallGfxEarlyHooks 512.0 (d3d9 object 300.5, d3d8 object
// 210.1), InstallGfx 0.2". An entry still open (the row that writes the line) is left out, and
// so are its parts. A text longer than `size` - 1 ends in "..." instead. Returns its length.
size_t FormatStartupTrace(const StartupTrace& trace, char* out, size_t size);
// The time of those closed rows (depth 0).
double StartupTraceTotal(const StartupTrace& trace);
// Once a line is written: the next one starts with the entries opened from now on.
void StartupTraceMark(StartupTrace& trace);
