// EmitGuard: the tBaseEmitter destructor detoured, its four sub-object slots read with
// own-process reads and each release's method checked against the page it lies on.
#include "world/emitguard.h"

#include <windows.h>

#include <cstring>

#include "core/hooks.h"
#include "core/log.h"
#include "core/own_process.h"
#include "core/settings.h"
#include "core/stub.h"
#include "world/guards_core.h"

namespace {

// ---- the host site
// tBaseEmitter::~tBaseEmitter 0x590380, thiscall (the emitter in ECX): it opens with its
// structured-exception frame, push -1; push 0x5DFE68 (the frame's handler), the 7 bytes stolen.
constexpr uintptr_t kEmitterDtor = 0x590380;
const uint8_t kEmitterDtorBytes[] = {0x6A, 0xFF, 0x68, 0x68, 0xFE, 0x5D, 0x00};
constexpr uintptr_t kImageBase = 0x400000;

struct State {
    bool installed = false;
    bool disarmed = false;
    long emitters = 0, live = 0, dead = 0;
    LineBudget lines{kEmitLinesLogged, 0};
    char firstDead[kTypeNameChars] = {};
} g;

bool ReadOwn(void*, uint32_t at, void* out, size_t count)
{
    return ReadOwnProcess(at, out, count);
}
const HostReader kOwnReader{ReadOwn, nullptr};

SubObjectImage ReadSubObject(uint32_t object)
{
    SubObjectImage s{};
    s.object = object;
    s.vtableRead = IsPlausibleHostPointer(object) && ReadOwnProcessDword(object, &s.vtable);
    s.entryRead = s.vtableRead && IsPlausibleHostPointer(s.vtable) && ReadOwnProcessDword(s.vtable + 4, &s.entry);
    MEMORY_BASIC_INFORMATION m{};
    if (s.entryRead && VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(s.entry)), &m, sizeof m)) {
        s.entryCommitted = m.State == MEM_COMMIT;
        s.entryProtect = m.Protect;
    }
    return s;
}

// The slot nulled, so that the destructor does not release through it.
void Unhook(uint32_t slot)
{
    DWORD old = 0;
    const bool opened = VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(slot)), 4, PAGE_READWRITE, &old);
    const uint32_t none = 0;
    WriteOwnProcess(slot, &none, 4);
    if (opened) VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(slot)), 4, old, &old);
}

}  // namespace

extern "C" {
void* g_emitGuardTrampoline;

// The check on the emitter being destroyed (the host's ECX).
void __cdecl EmitGuardBody(StubRegs* r)
{
    const uint32_t emitter = r->ecx;
    if (g.disarmed || !IsPlausibleHostPointer(emitter)) return;
    g.emitters += 1;
    for (uint32_t offset : kEmitterSlots) {
        uint32_t object = 0;
        if (!ReadOwnProcessDword(emitter + offset, &object) || object == 0) continue;
        const SubObjectImage s = ReadSubObject(object);
        if (IsLiveSubObject(s)) {
            g.live += 1;
            continue;
        }
        g.dead += 1;
        char name[kTypeNameChars] = {};
        const bool named = s.vtableRead && ReadTypeName(kOwnReader, s.vtable, name);
        if (named && !g.firstDead[0]) memcpy(g.firstDead, name, sizeof name);
        if (TakeLine(g.lines))
            Log("[emitguard] tBaseEmitter %08X: sub-object at +%02X is dead (ptr %08X, vtable %08X) - release "
                "skipped. %s",
                emitter, offset, object, s.vtable, named ? name : "(no rtti)");
        Unhook(emitter + offset);
    }
    if (ShouldDisarmEmitGuard(g.emitters, g.dead, g.live)) {
        g.disarmed = true;
        Log("[emitguard] DISARMED: %ld of %ld sub-objects across %ld emitters looked dead. That is implausible - the "
            "liveness test is wrong, not the game. Releasing normally from here; expect the original crash back rather "
            "than a silent leak.",
            g.dead, g.dead + g.live, g.emitters);
    }
}
}

// Entered by the hook's jump from the destructor's first instruction, thiscall: every register
// and the flags kept around the check, then on into the destructor through the stolen pushes.
VELTRA_PASS_THROUGH_STUB(EmitGuardStub, EmitGuardBody, g_emitGuardTrampoline)

void InstallEmitGuard()
{
    if (!GetSettings()->debug_emit_guard) return;
    if (reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)) != kImageBase) {
        Log("[emitguard] image base != 0x400000; guard disabled.");
        return;
    }
    const InlineHookSite site{kEmitterDtor, 7, kEmitterDtorBytes, 7, EmitGuardStub, &g_emitGuardTrampoline};
    PreparedInlineHook hook;
    if (!PrepareInlineHook(site, &hook)) {
        Log("[emitguard] tBaseEmitter dtor sig mismatch @%08X; guard NOT installed.", static_cast<unsigned>(kEmitterDtor));
        return;
    }
    if (!CommitInlineHookGroup(&hook, 1)) {
        Log("[emitguard] tBaseEmitter destructor at %08X could not be written; guard NOT installed.",
            static_cast<unsigned>(kEmitterDtor));
        return;
    }
    g.installed = true;
    Log("[emitguard] tBaseEmitter teardown guard installed at %08X. A sub-object whose vtable is not executable is "
        "unhooked instead of being released through. CONTAINMENT - what frees it is still open.",
        static_cast<unsigned>(kEmitterDtor));
}

void ReportEmitGuard()
{
    if (!g.installed) return;
    Log("[emitguard] %ld emitter(s) destroyed, %ld live sub-objects released, %ld DEAD skipped%s%s.", g.emitters, g.live,
        g.dead, g.firstDead[0] ? ", first was " : "", g.firstDead);
    if (g.dead == 0)
        Log("[emitguard] zero dead sub-objects this session - the Clamquay crash did not recur, and nothing was "
            "suppressed to achieve that.");
    else
        Log("[emitguard] NON-ZERO. This is the number to compare across runs: if it tracks ped_variety then "
            "character-model churn is what exposes the free, not the particle code itself.");
}
