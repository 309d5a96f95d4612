// The load boost on the host: SwitchTask's head jumps to LoadBoostSwitchTask, which pumps the
// loader as SwitchTask did and, while the LoadingManager is busy, runs the streaming file
// service and the loader again up to the set number of times.
#include "population/load_boost.h"

#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"

namespace {

// ---- host sites
// SwitchTask, stdcall (argument): mov ecx, [65EF20h]; mov eax, [ecx]; jmp [eax+38h] - a tail
// jump into the loader's slot 14, thiscall (loader; argument), ret 4.
constexpr uintptr_t kSwitchTask = 0x5732E0;
constexpr uint8_t kSwitchTaskBytes[10] = {0x8B, 0x0D, 0x20, 0xEF, 0x65, 0x00, 0x8B, 0x01, 0xFF, 0x60};
constexpr uintptr_t kSwitchTaskSlot = 0x5732EA;  // the slot's byte offset, 38h
constexpr uint8_t kSwitchTaskSlotByte = 0x38;
// The streaming file service: push ebx; call ...; xor ebx, ebx.
constexpr uintptr_t kFileService = 0x567DED;
struct AnchorByte {
    uintptr_t address;
    uint8_t value;
};
constexpr AnchorByte kFileServiceBytes[] = {{0x567DED, 0x53}, {0x567DEE, 0xE8}, {0x567DF3, 0x33}, {0x567DF4, 0xDB}};

// ---- host objects
constexpr uintptr_t kLoaderAt = 0x65EF20;
constexpr uint32_t kLoaderStepOffset = 14 * 4;
constexpr uintptr_t kLoadingManagerAt = 0x6C8FF4;
constexpr uint32_t kQueueHead = 29604, kQueueTail = 29608, kLoading = 29612;
constexpr uint32_t kEpisodeLineMs = 99;
constexpr uint32_t kMicrosPerIter = 30;

struct BoostState {
    uint32_t iters = 0;
    volatile uint32_t busyTick = 0;
    bool boosting = false;
    bool inEpisode = false;
    uint32_t episodeStart = 0;
    uint32_t episodeIters = 0;
};
BoostState g;

uint32_t CallLoaderStep(uint32_t fn, uint32_t loader, uint32_t argument)
{
    uint32_t r;
    __asm__ volatile("push %[a]\n\tcall *%[fn]"
                     : "=a"(r), "+c"(loader)
                     : [fn] "r"(fn), [a] "r"(argument)
                     : "edx", "memory", "cc");
    return r;
}

// The loader's slot 14 with (loader, argument), as SwitchTask itself does; 0 without a valid
// loader.
uint32_t PumpLoaderWith(uint32_t argument)
{
    const uint32_t loader = SafeReadDword(kLoaderAt);
    if (!IsPlausibleAboveImageBase(loader)) return 0;
    const uint32_t table = SafeReadDword(loader);
    if (!IsPlausibleAboveImageBase(table)) return 0;
    const uint32_t step = SafeReadDword(table + kLoaderStepOffset);
    if (!IsPlausibleAboveImageBase(step)) return 0;
    return CallLoaderStep(step, loader, argument);
}

bool AnchorsMatch()
{
    for (const AnchorByte& a : kFileServiceBytes) {
        uint8_t b;
        if (!SafeRead(a.address, &b, 1) || b != a.value) return false;
    }
    uint8_t slot;
    return SafeRead(kSwitchTaskSlot, &slot, 1) && slot == kSwitchTaskSlotByte &&
           BytesEqual(kSwitchTask, kSwitchTaskBytes, sizeof kSwitchTaskBytes);
}

}  // namespace

void PumpLoader()
{
    PumpLoaderWith(0);
}

bool IsHostLoaderBusy()
{
    const uint32_t m = SafeReadDword(kLoadingManagerAt);
    if (!IsPlausibleAboveImageBase(m)) return false;
    uint8_t loading = 0;
    uint32_t head = 0, tail = 0;
    if (!SafeRead(m + kLoading, &loading, 1) || !TryReadDword(m + kQueueHead, &head) || !TryReadDword(m + kQueueTail, &tail))
        return false;
    return loading != 0 || head != tail;
}

uint32_t GetLoaderBusyTick()
{
    return g.busyTick;
}

// SwitchTask's work and the boost (game thread, the engine's service point): the caller's own
// pump with its argument, and while streaming the extra file-service calls and pumps with 0.
extern "C" uint32_t __cdecl LoadBoostSwitchTaskBody(uint32_t argument)
{
    const uint32_t answer = PumpLoaderWith(argument);
    const bool busy = IsHostLoaderBusy();
    const uint32_t now = GetTickCount();
    if (busy) {
        g.busyTick = now ? now : 1;
        if (!g.inEpisode) {
            g.inEpisode = true;
            g.episodeStart = now;
            g.episodeIters = 0;
        }
        if (!g.boosting) {
            g.boosting = true;
            using ServiceFn = void(__cdecl*)();
            for (uint32_t i = 0; i < g.iters && IsHostLoaderBusy(); ++i) {
                reinterpret_cast<ServiceFn>(kFileService)();
                PumpLoader();
                ++g.episodeIters;
            }
            g.boosting = false;
        }
    } else if (g.inEpisode) {
        g.inEpisode = false;
        const uint32_t lasted = now - g.episodeStart;
        if (lasted > kEpisodeLineMs) Log("[loadboost] streaming episode: %u ms (%u boost iters)", lasted, g.episodeIters);
    }
    return answer;
}

// Jumped to from SwitchTask's head, which the host reaches by a call with one stack argument:
// the body with that argument, then ret 4 as the loader's method returned; its answer in EAX.
// EBX, ESI, EDI and EBP kept (cdecl); ECX and EDX were SwitchTask's and its method's to use.
extern "C" __attribute__((naked)) void LoadBoostSwitchTask()
{
    __asm__(".intel_syntax noprefix\n"
            "push dword ptr [esp+4]\n"
            "call _LoadBoostSwitchTaskBody\n"
            "add esp, 4\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

void InstallLoadBoost()
{
    if (!AnchorsMatch()) {
        Log("[loadboost] anchor sig mismatch - loader turbo unavailable.");
        return;
    }
    const int32_t iters = GetSettings()->debug_loader_boost_iters;
    if (iters <= 0) {
        Log("[loadboost] loader turbo off (loader_boost_iters=0) - stock loader path, no detour installed.");
        return;
    }
    g.iters = static_cast<uint32_t>(iters);
    uint8_t jump[kRel32Bytes];
    PutRel32(jump, kJumpRel32, kSwitchTask, &LoadBoostSwitchTask);
    const HostSite site = {kSwitchTask, kRel32Bytes, kSwitchTaskBytes, jump};
    if (ApplySites({&site, 1, true}).result != SitesResult::Applied) return;
    Log("[loadboost] loader turbo v3 at engine service point (SwitchTask@005732E0 replaced): +%u pump steps/frame while "
        "streaming (~%uus); episode telemetry on.",
        g.iters, g.iters * kMicrosPerIter);
}
