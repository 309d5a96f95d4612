#pragma once
// The launcher's module-handle cache without Windows: which names the cache may answer, the
// driver module's header triple that stands for "still the same module" (read through the
// import walk's reader), the execute test of a slot's memory, the attach machine with the time
// passed in, and the report's text.
#include <cstddef>
#include <cstdint>

#include "core/import_slot.h"
#include "core/late_attach.h"

// True for "pddidx8r.dll" in any case of A-Z and exactly 12 characters; null is no name. Only
// the text counts: a buffer the caller reuses for another module must not be answered with the
// driver's handle because its address once named the driver.
bool IsDriverModuleName(const wchar_t* name);

// The three values read from a module that say it is still the one cached: e_lfanew (+0x3C),
// the PE header's TimeDateStamp (e_lfanew + 8) and SizeOfImage (e_lfanew + 0x50).
struct ModuleStamp {
    uint32_t lfanew = 0;
    uint32_t timeDateStamp = 0;
    uint32_t sizeOfImage = 0;
    bool operator==(const ModuleStamp&) const = default;
};

// The triple of the module at `base`; false when any of the three reads fails.
bool ReadModuleStamp(uintptr_t base, MemoryReader read, void* context, ModuleStamp* out);

// Whether memory of this state and protection holds code: committed (0x1000) and one of the
// execute protections 0x10, 0x20, 0x40, 0x80 (guard and no-cache bits aside).
bool IsExecutableProtection(uint32_t state, uint32_t protect);

// The attach machine. An attempt is made at install and then at most once every 1000 ms from
// the fixed-step frame until settled; without Hacks.dll it gives up 120000 ms after its first
// miss.
constexpr uint32_t kAttachRetryMs = 1000;
constexpr uint32_t kAttachGiveUpMs = 120000;
// kGiveUp: Hacks.dll not loaded for 120 s, settled, its line; kAttach: loaded, settled, go on
// with the redirect.
using LaunchAttachState = LateAttachState;
using AttachStep = LateAttachStep;
// Whether the tick may make an attempt now (settled or within 1000 ms of the last: no).
bool AttachAttemptDue(const LaunchAttachState& s, uint32_t now);
// One attempt at `now` with `hacksLoaded` as found.
AttachStep AttachAttempt(LaunchAttachState& s, uint32_t now, bool hacksLoaded);

// The session line, null-terminated in `out`; its length or -1 when cut.
int FormatLaunchFixReport(char* out, size_t size, long fromCache, long passed, long failures);
