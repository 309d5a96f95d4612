#pragma once
// The rules of foreign-world detection without Windows: where another mod's code would show,
// the comparison of host code with the executable's bytes, the verdict the settling read comes
// to, and the "[world]" line.
#include <cstddef>
#include <cstdint>

#include "core/hooks.h"

// The WorldScene constructor's store of the base far plane, 200.0, into mDrawDist: a map mod
// that changes the world's draw distance rewrites it.
constexpr uintptr_t kWorldSceneCtorSite = 0x49B4F0;
constexpr uint8_t kWorldSceneCtorRetail[7] = {0xC7, 0x46, 0x6C, 0x00, 0x00, 0x48, 0x43};

// Host code that other mods rewrite to change pedestrians and traffic. End exclusive.
struct ManagerCodeRange {
    const char* name;
    uintptr_t start, end;
    bool traffic;  // the traffic family; otherwise the pedestrian one
};
extern const ManagerCodeRange kManagerCodeRanges[3];

// The first address in [from, to) whose byte in `memory` differs from `file` (both hold the
// bytes from `from` on), leaving out every byte inside one of the `skip` spans; 0 when none.
uintptr_t FirstCodeDifference(uintptr_t from, uintptr_t to, const uint8_t* memory, const uint8_t* file,
                              const HostRange* skip, size_t skipCount);

// The start-up verdict: an outside world seen by the early probe, else the flag remembered
// from the last launch unless the probe cleared it.
bool StartupVerdict(uint8_t verdict, bool probeCleared, int32_t remembered);

// The "[world]" line for an answer; `declared` is a settled verdict from veltra.ini.
int FormatWorldLine(char* out, size_t size, bool answer, bool settled, bool declared);

// The settling read's decision, about 5 s after the draw-distance tick starts: from the
// declaration in veltra.ini, the constructor site as read then, the flag remembered from the
// last launch and what the early probe did.
struct SettleInputs {
    int32_t declaration = -1;  // [debug] foreign_world: -1 auto, 0 retail, 1 foreign
    bool siteRead = true;      // the seven bytes could be read
    uint8_t site[7] = {};
    int32_t remembered = 0;    // [debug] traffic_conflict_seen as read at start-up
    bool probeCleared = false;
    uint8_t verdict = 0;       // before settling
    bool vanillaLineLogged = false;
};
struct SettleOutcome {
    uint8_t verdict = 0;
    bool siteNotRetail = false;
    const char* writeRemembered = nullptr;  // "1" or "0" for [debug] traffic_conflict_seen; null: left alone
    bool installCtorHook = false;
    bool vanillaLineLogged = false;
    int lineCount = 0;
    char lines[3][640] = {};
};
SettleOutcome DecideSettle(const SettleInputs& in);
