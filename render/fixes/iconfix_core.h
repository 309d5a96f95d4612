#pragma once
// The eye-blink and icon glow fixes and the animation audit, without Windows: the blink pass and
// its set of controllers already advanced, the icon stamp rule, the host's conversion of an
// icon's milliseconds, the audit table with its caller tallies, the controller's name and the
// exit report's lines. Host memory reaches the name finder through a reader the caller gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- eye blinks: one pass of the host's blinker updates, recognised by rising addresses

struct BlinkPass {
    static constexpr size_t kSet = 64;
    uint32_t last = 0;          // the blinker that last started an update
    uint32_t set[kSet] = {};    // the controllers this pass has advanced
    size_t count = 0;
    long passes = 0, advances = 0, skipped = 0;
};

// A blinker starts its update: one at or below the last one's address begins a new pass.
void BlinkUpdateStarts(BlinkPass& p, uint32_t blinker);
// The blinker's controller is about to be advanced: whether it may be (always with the switch
// off; once per pass with it on, the 65th distinct controller and after advanced unremembered).
bool BlinkMayAdvance(BlinkPass& p, bool on, uint32_t controller);

// ---- icon glows: a shadow controller stamped with the frame it last advanced in

enum class IconAdvance {
    Stamped,    // advance by the rate fix's elapsed time, the stamp written
    Duplicate,  // advanced in this frame already: skipped
    AsShipped,  // advance by the host's own milliseconds
};
struct IconCounts {
    long advances = 0, skipped = 0;
};
// The rule for one icon's shadow advance; counts it.
IconAdvance DecideIconAdvance(IconCounts& c, bool on, bool haveFrameCounter, uint32_t stamp, uint32_t frame);
// The host's float of an icon's elapsed ms: read as signed, `twoTo32` added when negative.
float HostIconMs(uint32_t ms, float twoTo32);

// ---- the animation audit

struct CallerTally {
    static constexpr size_t kSlots = 4;
    uint32_t key[kSlots] = {};
    uint32_t count[kSlots] = {};
};
// A key already there counts once more; otherwise it takes the first free slot with 1; with
// all four taken it is dropped.
void TallyCaller(CallerTally& t, uint32_t key);

struct AuditEntry {
    uint32_t controller;  // 0: free
    uint32_t frame;       // of its last advance
    uint32_t inFrame;     // advances in that frame
    uint32_t maxPerFrame;
    uint32_t dupFrames;   // frames with more than one advance
    uint64_t total;
    CallerTally callers;
    uint32_t lastCaller;
    CallerTally dupCallers;
};

struct AuditTable {
    static constexpr size_t kEntries = 4096;
    static constexpr size_t kProbes = 64;
    AuditEntry entries[kEntries] = {};
    uint32_t tracked = 0;
    uint64_t untracked = 0;
};

size_t AuditHomeSlot(uint32_t controller);
// One advance of `controller` by `caller` in `frame`.
void AuditAdvance(AuditTable& t, uint32_t controller, uint32_t caller, uint32_t frame);
// The entries with a frame of duplicates.
uint32_t AuditControllersWithDuplicates(const AuditTable& t);

// Reads `count` bytes of host memory at `address`; false when they cannot be read.
using HostReader = bool (*)(uint32_t address, void* out, size_t count);
// The controller's name: the first of its words +8, +12, +16 that names 3 to 63 printable
// characters ended by a zero, else "ctrl@%08X [%08X %08X %08X]".
std::string ControllerName(uint32_t controller, HostReader read);

// The exit report's lines: the session line, then for up to 25 entries, the one with the most
// frames of duplicates first (table order among equals), its two lines; each listed entry's
// count of such frames is set to 0.
std::vector<std::string> AuditReportLines(AuditTable& t, HostReader read);
std::string BlinkSessionLine(const BlinkPass& p);
std::string IconSessionLine(const IconCounts& c);
