#pragma once
// The blocking-call probe's rules without Windows: which function prologues it can hook and how
// many bytes it takes, the per-call-site tables of main-thread waits and of memory commits and
// frees, the ordering and zeroing of the periodic table, and the text of its lines.
#include <cstddef>
#include <cstdint>

#include "core/hot_patch.h"

// ---- prologues

// Bytes taken by a hook on a function that begins with `code` (at least 16 bytes), 0 when the
// prologue is none of the shapes the probe knows (mov edi,edi; push ebp; mov ebp,esp = 5;
// push ebp; mov ebp,esp; sub esp,imm8 = 6; push imm8; mov eax/push imm32 = 7; push ebp;
// mov ebp,esp; sub esp,imm32 = 9).
int BlockProbePrologueSteal(const uint8_t* code);
// True when `code` begins with FF 25 (jmp dword ptr [slot]); *slot gets the slot's address.
bool IsImportThunk(const uint8_t* code, uint32_t* slot);

// ---- the main-thread wait table

constexpr uint32_t kBlockThresholdUs = 400;
constexpr int kBlockSiteRows = 64;
constexpr int kVaSiteRows = 48;
constexpr int kBlockReportRows = 6;

// The threshold in counter ticks at `frequency` ticks per second.
int64_t BlockThresholdTicks(int64_t frequency);
// A wait of `elapsedTicks`, in microseconds when it reaches the threshold (in ticks first, then in
// microseconds), else 0.
uint32_t BlockWaitUs(int64_t elapsedTicks, int64_t thresholdTicks, int64_t frequency);

struct BlockSiteRow {
    const char* api;  // the identity of the name text
    uint32_t site;
    uint32_t count, totalUs, maxUs;
};
struct BlockSiteTable {
    BlockSiteRow rows[kBlockSiteRows];
    int used;
};
// One wait of `us` at (api, site); a new site finding every row taken is dropped.
void RecordBlockSite(BlockSiteTable& table, const char* api, uint32_t site, uint32_t us);

struct VaSiteRow {
    const char* kind;  // "commit", "decommit" or "release"
    uint32_t site;
    bool otherThread;
    uint32_t count, kb;
};
struct VaSiteTable {
    VaSiteRow rows[kVaSiteRows];
    int used;
};
// One commit, decommit or release of `bytes` at (kind, site, thread flag).
void RecordVaSite(VaSiteTable& table, const char* kind, uint32_t site, bool otherThread, uint32_t bytes);

// Copies out the (up to) 6 rows of the largest totals, largest first (ties in order of first
// sight), and zeroes every row's figures; the rows stay. Answers how many were copied.
int TakeTopBlockSites(BlockSiteTable& table, BlockSiteRow* out);
int TakeTopVaSites(VaSiteTable& table, VaSiteRow* out);

// ---- lines

// A call site: "<file name after the last backslash>+<offset>" inside a module, else the
// address as %p would print it.
void FormatBlockCallSite(char* out, size_t size, const char* modulePath, uint32_t moduleBase, uint32_t address);
void FormatBlockSiteLine(char* out, size_t size, const BlockSiteRow& row, const char* site);
void FormatVaSiteLine(char* out, size_t size, const VaSiteRow& row, const char* site);

struct BlockArmedFlags {
    bool sleep, wfso, wfmo, ecs, read, sleepEx, wfsoEx, msgWait;
};
void FormatBlockArmedLine(char* out, size_t size, const BlockArmedFlags& f);
