// The animation feature's Windows side: the throttle's two bytes, the two hooks that count what
// the host's animation and particle clocks do, and the service thread's window lines. The tables
// and the window rules are in animfx_core.cpp.
#include "sim/animfx.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/animfx_core.h"

namespace {

// AnimEntityDSG::Update's decision for a set piece beyond TestPosInFrustrumOfPlayer's far plane:
// xor cl, cl; jmp $+4; mov cl, 1. The frames that advance it jump to the mov; the others fall
// into the xor. mov cl, 1 over the xor makes every frame advance it.
constexpr uintptr_t kThrottle = 0x4A6DC4;
constexpr uint8_t kThrottleBytes[] = {0x32, 0xC9, 0xEB, 0x02, 0xB1, 0x01};
constexpr uint8_t kThrottleRemoved[] = {0xB1, 0x01};

// AnimEntityDSG::Update, this-call (step in seconds, a float); ret 4. Stolen: sub esp, 28h;
// push ebx; mov ebx, ecx.
constexpr uintptr_t kAnimEntityUpdate = 0x4A6D50;
constexpr uint8_t kAnimEntityUpdateBytes[] = {0x83, 0xEC, 0x28, 0x53, 0x8B, 0xD9, 0x8B, 0x03,
                                              0x56, 0x8D, 0x4C, 0x24, 0x08, 0x51, 0x8B, 0xCB};
constexpr int kAnimEntityUpdateStolen = 6;

// tParticleSystem::Advance, this-call (step in ms, a float); ret 4. Stolen: mov dl, [ecx+14h];
// xor eax, eax.
constexpr uintptr_t kParticleAdvance = 0x58B460;
constexpr uint8_t kParticleAdvanceBytes[] = {0x8A, 0x51, 0x14, 0x33, 0xC0, 0x3A, 0xD0, 0x74,
                                             0x21, 0x8B, 0x41, 0x10, 0xD9, 0x40, 0x18, 0xD9};
constexpr int kParticleAdvanceStolen = 5;

// The host objects' fields the census reads.
constexpr uint32_t kEntityUid = 0x08, kEntityIdx = 0x104, kEntityAdvance = 0x100, kEntityFlags = 0xE0,
                   kEntityParticleBox = 0xF8;
constexpr uint32_t kSystemUid = 0x08, kSystemFactory = 0x10, kFactoryUid = 0x08, kSystemCarried = 0x28;

AnimCensus g_census;
// Set once at install, before either hook goes in.
bool g_censusOn;

// The first stack argument of a this-call the pass-through stub stopped in front of: the flags
// it pushed, then the return address, then the argument.
float StepArgument(const StubRegs* r)
{
    float step = 0;
    memcpy(&step, reinterpret_cast<const void*>(static_cast<uintptr_t>(r->esp) + 8), sizeof step);
    return step;
}

}  // namespace

extern "C" {
void* g_animEntityTrampoline;
void* g_particleAdvanceTrampoline;
void __cdecl AnimEntityCensusBody(StubRegs* r);
void __cdecl ParticleAdvanceCensusBody(StubRegs* r);
}

void __cdecl AnimEntityCensusBody(StubRegs* r)
{
    const uint32_t entity = r->ecx;
    if (!g_censusOn || entity == 0) return;
    bool isNew = false;
    AnimEntityEntry* e = AnimFindEntity(g_census, entity, &isNew);
    if (!e) return;
    if (isNew) {
        e->uid = SafeReadDword(entity + kEntityUid);
        e->idx = SafeReadDword(entity + kEntityIdx);
        AnimPublishEntity(*e, entity);
    }
    AnimEntityReading read;
    read.advanceRead = SafeReadChecked(entity + kEntityAdvance, &read.advance, sizeof read.advance);
    uint32_t flags = 0;
    if (TryReadDword(entity + kEntityFlags, &flags)) read.flags = static_cast<uint8_t>(flags & 0xFF);
    const uintptr_t box = SafeReadPtr(entity + kEntityParticleBox);
    read.hasParticleBox = box != 0;
    if (box) read.boxRead = SafeReadChecked(box, read.box, sizeof read.box);
    AnimCountEntityCall(*e, StepArgument(r), read);
}

void __cdecl ParticleAdvanceCensusBody(StubRegs* r)
{
    const uint32_t system = r->ecx;
    if (!g_censusOn || system == 0) return;
    bool isNew = false;
    ParticleSystemEntry* e = AnimFindSystem(g_census, system, &isNew);
    if (!e) return;
    if (isNew) {
        e->uid = SafeReadDword(system + kSystemUid);
        const uintptr_t factory = SafeReadPtr(system + kSystemFactory);
        e->fac = factory ? SafeReadDword(factory + kFactoryUid) : 0;
        AnimPublishSystem(*e, system);
    }
    float carried = 0;
    const bool read = SafeReadChecked(system + kSystemCarried, &carried, sizeof carried);
    AnimCountSystemCall(*e, StepArgument(r), read && carried != 0);
}

// Both hooks look before the host's function and go on into it: every register, the flags and
// the stack as the host's caller left them.
VELTRA_PASS_THROUGH_STUB(AnimEntityUpdateDetour, AnimEntityCensusBody, g_animEntityTrampoline)
VELTRA_PASS_THROUGH_STUB(ParticleAdvanceDetour, ParticleAdvanceCensusBody, g_particleAdvanceTrampoline)

void InstallAnimFx()
{
    const Settings* s = GetSettings();
    const bool updateAll = s->debug_anim_update_all != 0;
    const bool census = s->debug_anim_diag != 0;
    if (!updateAll && !census) return;

    if (updateAll) {
        const HostSite site{kThrottle, sizeof kThrottleRemoved, kThrottleBytes, kThrottleRemoved};
        const bool removed = BytesEqual(kThrottle, kThrottleBytes, sizeof kThrottleBytes) &&
                             ApplySites(SiteGroup{&site, 1, false}).result == SitesResult::Applied;
        Log("[anim] 1-in-7 animation throttle %s. Set pieces beyond the 250 m TestPosInFrustrumOfPlayer far plane now "
            "advance EVERY frame instead of one frame in seven.",
            removed ? "REMOVED (0x4A6DC4 xor cl,cl -> mov cl,1)" : "NOT removed (signature mismatch)");
    }

    if (!census) return;
    g_censusOn = true;
    const InlineHookSite entityHook{kAnimEntityUpdate,      kAnimEntityUpdateStolen, kAnimEntityUpdateBytes,
                                    sizeof kAnimEntityUpdateBytes, AnimEntityUpdateDetour, &g_animEntityTrampoline};
    if (InstallInlineHook(entityHook))
        Log("[anim] census ARMED on AnimEntityDSG::Update (0x%08X). Reports every 2 s: calls, how many of them actually "
            "advanced the animation, mean dt, and the particle-box magnitude.",
            static_cast<unsigned>(kAnimEntityUpdate));
    else
        Log("[anim] AnimEntityDSG::Update signature mismatch - that half of the census is OFF.");
    const InlineHookSite systemHook{kParticleAdvance,      kParticleAdvanceStolen, kParticleAdvanceBytes,
                                    sizeof kParticleAdvanceBytes, ParticleAdvanceDetour, &g_particleAdvanceTrampoline};
    if (InstallInlineHook(systemHook))
        Log("[ps] clock probe ARMED on tParticleSystem::Advance (0x%08X) - every particle system in the game. Watch for "
            "uid/fac 6C681F58 (ufo_ps) and 0814B827 (ufo_fx_ps).",
            static_cast<unsigned>(kParticleAdvance));
    else
        Log("[ps] tParticleSystem::Advance signature mismatch - probe OFF.");
}

void PollAnimFxCensus()
{
    if (!g_censusOn) return;
    std::vector<std::string> lines;
    if (!AnimCensusPoll(g_census, GetTickCount(), &lines)) return;
    for (const std::string& line : lines) Log("%s", line.c_str());
}
