#pragma once
// The patch watch's and the character-table census's rules without Windows: which launcher
// writes touch the host image and which named range they fall in, the one log budget, the page
// table with its overflow, the attach machine over a clock the caller passes, the census's
// count of used slots, and the text of every line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/late_attach.h"

// ---- what a launcher write touches

// The host's code ranges this system also rewrites, in the order they are named.
struct WatchedRange {
    uint32_t start, end;  // [start, end)
    const char* name;
};
constexpr int kWatchedRanges = 4;
extern const WatchedRange kWatchedRangeTable[kWatchedRanges];

// The host image as the watch counts it: a write touches it when its start is at most 0x7FFFFF
// and its end (start + size, without wrapping) lies above 0x401000.
constexpr uint32_t kHostImageFirst = 0x401000;
constexpr uint32_t kHostImageLast = 0x7FFFFF;
bool TouchesHostImage(uint32_t address, uint32_t size);
// The first watched range the write overlaps; failing that, with `all` and a write inside the
// image ("exe"); otherwise null.
const char* GetWatchedRangeName(uint32_t address, uint32_t size, bool all);

// The caller as its offset inside Hacks.dll, FFFFFFFF outside [base, end).
uint32_t HacksCallerOffset(uint32_t returnAddress, uint32_t base, uint32_t end);

// Up to 12 bytes as "%02X " each, or "(unreadable)" when they could not be read.
constexpr int kPatchBytesShown = 12;
void FormatPatchBytes(char* out, size_t size, const uint8_t* bytes, uint32_t count, bool readable);

// ---- the log budget (the watch's lines and the census's together)

constexpr long kPatchBudget = 400;
constexpr long kPatchBudgetAll = 3000;
long PatchBudgetFor(bool all);
// Whether the request numbered `asked` (from 1; every request counts) may be logged.
inline bool WithinPatchBudget(long asked, long budget)
{
    return asked <= budget;
}

// ---- the page table

constexpr int kPatchPages = 256;
struct PatchPageTable {
    uint32_t page[kPatchPages];
    long touches[kPatchPages];
    int used;
    long overflow;
};
// One touch of the page holding `address`: its row + 1, a new row while there is room, else the
// overflow + 1.
void NotePatchPageIn(PatchPageTable& table, uint32_t address);
// The report's page lines: "%08X x%ld  " per row, gathered into "[patchwatch]   pages: %s"
// lines, each written once its text passes 780 characters and after the last row; then the
// overflow line when there is one.
std::vector<std::string> PatchPageLines(const PatchPageTable& table);

// ---- waiting for Hacks.dll

// Looked for at install and then every 250 ms of tick count from the fixed-step frame until
// settled; without Hacks.dll the watch gives up once more than 119,999 ms have passed since the
// first look.
constexpr uint32_t kPatchRetryMs = 250;
constexpr uint32_t kPatchGiveUpMs = 120000;
// kGiveUp: not loaded for 120 s, settled, its line; kAttach: loaded, settled, go on with the
// slots.
using PatchAttachState = LateAttachState;
using PatchLook = LateAttachStep;
bool PatchLookDue(const PatchAttachState& s, uint32_t now);
PatchLook PatchLookAt(PatchAttachState& s, uint32_t now, bool hacksLoaded);

// ---- the character table

constexpr int kCharacterSlots = 64;
constexpr int kCharacterNearFull = kCharacterSlots - 12;
int CountUsedCharacterSlots(const uint32_t slots[kCharacterSlots]);

// ---- lines

void FormatPatchVirtualProtectLine(char* out, size_t size, uint32_t address, uint32_t bytes, uint32_t protect,
                                   uint32_t oldProtect, uint32_t caller, const char* range, const char* now);
void FormatPatchWriteLine(char* out, size_t size, uint32_t address, uint32_t bytes, uint32_t caller, const char* range,
                          const char* now, const char* written);
void FormatPatchFlushLine(char* out, size_t size, uint32_t address, uint32_t bytes, uint32_t caller, const char* range,
                          const char* now);
void FormatCharacterAddLine(char* out, size_t size, long add, int used, uint32_t type, uint32_t character,
                            uint32_t vtable, uint32_t caller, bool inHacks);
void FormatPatchAttachLine(char* out, size_t size, uint32_t base, bool all);
void FormatCharacterSessionLine(char* out, size_t size, long adds, long peak, long nearFull, long full);
struct PatchCounts {
    long virtualProtect, writeProcessMemory, flushInstructionCache, watched, asked;
};
void FormatPatchSessionLine(char* out, size_t size, const PatchCounts& c, long budget);
