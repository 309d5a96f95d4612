// Blended primitive groups: two method slots of the host taken (tPrimGroupOptimised::Display
// and Vehicle::Display), the truck sign and car window brackets applied through the host
// engine's render context, and a car's blended groups held until its solid ones are drawn.
// The rules (tables, verdict cache, paint key, held list, texts) are in zwrite_core.
#include "render/fixes/zwrite.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/settings.h"
#include "core/stub.h"
#include "render/fixes/zwrite_core.h"
#include "sim/interp_camera.h"
#include "world/entcost.h"
#include "world/levelload.h"

namespace {

// ---- the host's slots, compared before they are written
// tPrimGroupOptimised's method table, slot 3: Display.
constexpr uintptr_t kPrimGroupSlot = 0x5FAFFC;
// Serves three purposes: the value the slot must hold before it is replaced, the address the
// detour calls to draw, and the value written back when the detour is taken out.
constexpr uint32_t kPrimGroupDisplay = 0x5967D0;
// Vehicle's method table: Display.
constexpr uintptr_t kVehicleSlot = 0x608338;
constexpr uint32_t kVehicleDisplay = 0x4EC5A0;
// The host's pddi render context pointer.
constexpr uintptr_t kPddiGlobal = 0x65EF5C;

// The context's methods by byte offset in its method table.
constexpr uint32_t kLoadMatrix = 0x38, kPushMatrix = 0x3C, kPopMatrix = 0x40, kGetMatrix = 0x48;
// Offsets are in bytes with four per method, so 0xF8 is slot 62. Each getter used here sits one
// slot after its setter.
constexpr uint32_t kSetCull = 0xD8, kGetCull = 0xDC, kEnableZ = 0xE8, kIsZOn = 0xEC, kSetZW = 0xF8, kGetZW = 0xFC;
// The group's shader; the shader's key, blended byte and pddiShader; the pddiShader's integer
// parameter setter (slot 6) and the parameter "ATST" (alpha test).
constexpr uint32_t kGroupShader = 8;
constexpr uint32_t kShaderKey = 8, kShaderBlended = 16, kShaderPddi = 0x14;
constexpr uint32_t kPddiSetInt = 0x18;
constexpr uint32_t kAlphaTestParam = 0x54535441;
// The car's name text.
constexpr uint32_t kCarName = 0xF8;

// The labels appear only in the log lines of ApplyZWriteSwitch.
constexpr const char* kTruckSignLabel = "glass truck sign (two-pass)";
constexpr const char* kCarWindowLabel = "car window depth (z-write off)";

// The side stack of the car draws in progress: where each one's return address stood and what
// it was. Nested cars (a trailer drawn in its car's draw) take one frame each.
constexpr int kSideDepth = 16;
// `at` is a stack address. The stack grows downwards, so a car drawn inside another has a lower
// `at`, and live frames run from high to low addresses as depth rises. Both the clean-up of
// abandoned frames and the matching of returns depend on this order.
struct CarFrame {
    uint32_t at, returnTo;
};

// `vtable` tells which method table the four addresses were read from; they hold good only while
// the context still has that table.
struct MatrixOps {
    uint32_t vtable, load, push, pop, get;
};

// Static storage starts it at zero: switches off, no frames, and drawThread 0 meaning that no
// drawing thread has been noted. `installed` says that the slot held the expected function,
// `slotIn` that the detour is in it now. The plain switches are what the draw obeys, and the
// Choice fields are what the player asked for; they part when a fault turns a switch off.
struct ZWriteState {
    bool installed, carGlassInstalled;
    volatile bool slotIn;
    uint32_t hostDisplay, hostVehicleDisplay;
    volatile bool truckSign, carWindow, trace, carGlass;
    volatile bool truckSignChoice, carWindowChoice, carGlassChoice;
    int probe;
    uint64_t rowKeys[kZWriteMaterialCount];
    uint64_t traceKeys[kZWriteTraceCount];
    long traceCounts[kZWriteTraceCount];
    uint32_t lastTraceLine;
    long rowDraws[kZWriteMaterialCount];
    long draws, matched, survived, overwritten;
    long vehicleDraws, held, full, paint;
    bool replay, affinePassed, resolveWritten;
    uint64_t paintKey;
    int depth;
    CarFrame frames[kSideDepth];
    uint32_t drawThread;
    long sideFull;
    MatrixOps ops;
    HeldGlassList heldList;
};

ZWriteState g;
VerdictCache g_cache;

}  // namespace

// A call into a host object's method that works whatever its convention: this in ECX, the
// two words pushed, the stack put back from the frame afterwards (a method that pops one word
// or none is called as well as one that pops both); EBX, ESI, EDI and EBP kept. cdecl
// (method, object, first, second); the method's EAX.
extern "C" uint32_t __cdecl ZWriteCallThis(uint32_t method, uint32_t object, uint32_t first, uint32_t second);
// After the frame is set up, the arguments are at EBP+8 (method), +12 (object), +16 (first) and
// +20 (second). The second word is pushed first so that the callee sees `first` as its first
// argument. The three saved registers end at EBP-12, so loading ESP from there discards whatever
// the callee left before they are popped.
__asm__(".intel_syntax noprefix\n"
        ".globl _ZWriteCallThis\n"
        "_ZWriteCallThis:\n"
        "push ebp\n"
        "mov ebp, esp\n"
        "push ebx\n"
        "push esi\n"
        "push edi\n"
        "push dword ptr [ebp+20]\n"
        "push dword ptr [ebp+16]\n"
        "mov ecx, dword ptr [ebp+12]\n"
        "call dword ptr [ebp+8]\n"
        "lea esp, [ebp-12]\n"
        "pop edi\n"
        "pop esi\n"
        "pop ebx\n"
        "pop ebp\n"
        "ret\n"
        ".att_syntax prefix\n");

namespace {

// Asks the system about the page and does not touch the address, so a stale pointer is refused
// without a fault. Guard pages are refused as well as inaccessible ones. It costs a system call
// for each plausible address, which is why the matrix methods are remembered after their first
// check.
bool IsExecutableCode(uint32_t address)
{
    if (!IsPlausibleHostPointer(address)) return false;
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(reinterpret_cast<const void*>(address), &mbi, sizeof mbi) != sizeof mbi) return false;
    if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    const DWORD exec = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (mbi.Protect & exec) != 0;
}

bool ReadWord(uint32_t at, uint32_t* out)
{
    // The plausibility test comes first, so a null or wild pointer never reaches the read.
    return IsPlausibleHostPointer(at) && SafeReadChecked(at, out, 4);
}

// The context and its method table, both plausible.
bool Context(uint32_t* context, uint32_t* vtable)
{
    // Follows the chain from the global to the context to its method table, and stops at the first
    // link that fails. It is walked anew on each call, so a replaced context is noticed.
    return ReadWord(kPddiGlobal, context) && IsPlausibleHostPointer(*context) && ReadWord(*context, vtable) &&
           IsPlausibleHostPointer(*vtable);
}

// The context's method at `offset` when it is executable code.
bool ContextMethod(uint32_t offset, uint32_t* context, uint32_t* method)
{
    uint32_t vtable = 0;
    return Context(context, &vtable) && ReadWord(vtable + offset, method) && IsExecutableCode(*method);
}

// Not guarded: the callers run these under their own guards.
bool PddiGet(uint32_t offset, int32_t* out)
{
    // A getter takes no arguments, so the two zero words pushed for it are ignored and dropped by
    // ZWriteCallThis. On failure *out keeps its old value.
    uint32_t context = 0, method = 0;
    if (!ContextMethod(offset, &context, &method)) return false;
    *out = static_cast<int32_t>(ZWriteCallThis(method, context, 0, 0));
    return true;
}

bool PddiSet(uint32_t offset, int32_t value)
{
    // True means that the method was found and called, not that the state took the value;
    // DrawWithZWriteOff reads it back after the draw for that reason.
    uint32_t context = 0, method = 0;
    if (!ContextMethod(offset, &context, &method)) return false;
    ZWriteCallThis(method, context, static_cast<uint32_t>(value), 0);
    return true;
}

uint32_t ShaderOf(uint32_t group)
{
    // 0 stands for no usable shader, and the callers test for it before they read any field.
    uint32_t shader = 0;
    if (!IsPlausibleHostPointer(group) || !ReadWord(group + kGroupShader, &shader) || !IsPlausibleHostPointer(shader))
        return 0;
    return shader;
}

uint32_t PddiShaderOf(uint32_t group)
{
    // The setter is checked here although it is not returned: DrawTwoPass fetches it again from
    // the same object and calls it without another check.
    const uint32_t shader = ShaderOf(group);
    uint32_t pddi = 0, vtable = 0, setter = 0;
    if (!shader || !ReadWord(shader + kShaderPddi, &pddi) || !IsPlausibleHostPointer(pddi) || !ReadWord(pddi, &vtable) ||
        !IsPlausibleHostPointer(vtable) || !ReadWord(vtable + kPddiSetInt, &setter) || !IsExecutableCode(setter))
        return 0;
    return pddi;
}

bool ReadShaderKey(uint32_t shader, uint64_t* key)
{
    // Does not test the pointer for plausibility, since it is handed shaders that have passed
    // ShaderOf. Its signature is also the one LookupVerdict takes as its reader.
    return SafeReadChecked(shader + kShaderKey, key, sizeof *key);
}

bool ReadBlended(uint32_t shader, uint8_t* blended)
{
    return SafeReadChecked(shader + kShaderBlended, blended, 1);
}

void CountLocked(long* counter)
{
    // Atomic because these counters are also read by the menu's readings and the report, which
    // load them atomically.
    __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

template <typename F>
bool Guarded(F& f)
{
    // The lambda captures nothing, so it converts to a plain function pointer, and the caller's
    // callable travels as the context pointer. Results come back through the callable's own
    // captures. After a fault these may be half set, so callers must reset them or ignore them
    // when this answers false.
    return GuardedCall([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// ---- slot ownership

bool WriteSlot(uint32_t value)
{
    return PatchImportSlot(kPrimGroupSlot, reinterpret_cast<const void*>(value));
}

bool SlotNeeded()
{
    // Looks at the live switches, so a changed switch must be stored before this is asked.
    return ZWriteSlotNeeded(g.truckSign, g.carWindow, g.trace, g.carGlass);
}

void ApplyZWriteSwitch(const char* label, bool on)
{
    // The detour goes in when the first switch needs it. Turning on a second switch finds slotIn
    // set and just logs.
    if (on && !g.slotIn) {
        if (!WriteSlot(reinterpret_cast<uint32_t>(&PrimGroupDisplayDetour))) {
            Log("[zwrite] could not write the vtable slot; %s staying vanilla.", label);
            return;
        }
        g.slotIn = true;
    }
    // The host's function goes back once no user of the slot is left. If that write fails, slotIn
    // stays true and the detour keeps passing draws on to the host.
    if (!SlotNeeded() && g.slotIn && WriteSlot(g.hostDisplay)) g.slotIn = false;
    Log("[zwrite] %s %s.", label, on ? "ON" : "off");
}

// A row's switch off for the rest of the run, after a fault in its bracket: the live switch
// only, so that the player's choice is what the option snapshot keeps writing.
void SwitchRowOffForRun(int row)
{
    // The switch belongs to the row's owner, so a fault on one material turns off every row with
    // the same owner. The early returns keep a second fault from writing the slot and the log line
    // again.
    if (kZWriteMaterials[row].owner == ZWriteSwitch::TruckSign) {
        if (!g.truckSign) return;
        g.truckSign = false;
        ApplyZWriteSwitch(kTruckSignLabel, false);
    } else {
        if (!g.carWindow) return;
        g.carWindow = false;
        ApplyZWriteSwitch(kCarWindowLabel, false);
    }
}

// ---- the draw

void HostDisplay(uint32_t group)
{
    // Calls the kept address and not the slot, which holds the detour and would recurse.
    reinterpret_cast<void(__thiscall*)(uint32_t)>(g.hostDisplay)(group);
}

bool ResolvePddiMatrixOps(uint32_t* context)
{
    uint32_t vtable = 0;
    if (!Context(context, &vtable)) return false;
    // A context with the same method table needs no new checks. The second test keeps the zeroed
    // initial state from counting as a match.
    if (vtable == g.ops.vtable && g.ops.vtable) return true;
    // Filled as a local copy, so a table that fails halfway leaves the earlier set intact.
    MatrixOps ops{vtable, 0, 0, 0, 0};
    if (!ReadWord(vtable + kLoadMatrix, &ops.load) || !ReadWord(vtable + kPushMatrix, &ops.push) ||
        !ReadWord(vtable + kPopMatrix, &ops.pop) || !ReadWord(vtable + kGetMatrix, &ops.get) ||
        !IsExecutableCode(ops.load) || !IsExecutableCode(ops.push) || !IsExecutableCode(ops.pop) ||
        !IsExecutableCode(ops.get))
        return false;
    g.ops = ops;
    return true;
}

bool HoldBlendedPrimGroup(uint32_t group)
{
    // Answering true means that the caller must not draw the group now; false at any step lets it
    // be drawn in place. So a failed read costs the ordering and never the group. Solid groups
    // leave here first.
    const uint32_t shader = ShaderOf(group);
    uint8_t blended = 0;
    if (!shader || !ReadBlended(shader, &blended) || blended == 0) return false;
    uint64_t key = 0;
    // The car's own paint may be blended too, and it must stay in place as part of the body. A
    // paintKey of 0 means that the name could not be read, and then no group is exempted.
    if (g.paintKey != 0 && ReadShaderKey(shader, &key) && key == g.paintKey) {
        g.paint += 1;
        return false;
    }
    // Beyond the cap the group is drawn at once, so it keeps the host's order.
    if (g.heldList.count >= kHeldGlassCap) {
        g.full += 1;
        return false;
    }
    uint32_t context = 0;
    if (!ResolvePddiMatrixOps(&context)) return false;
    // GetMatrix answers with an address. The 16 floats are read out now because the context's
    // matrix will have moved on by the time the group is replayed.
    const uint32_t at = ZWriteCallThis(g.ops.get, context, 0, 0);
    float m[16];
    if (!IsPlausibleHostPointer(at) || !SafeReadChecked(at, m, sizeof m)) return false;
    // Checked once per run, on the first group to be held. An affine matrix has 0, 0, 0, 1 in
    // elements 3, 7, 11 and 15; anything else suggests that the method is not the expected one, so
    // the feature ends before a group has been held.
    if (!g.affinePassed) {
        if (!IsAffineModelView(m)) {
            g.carGlass = false;
            Log("[carglass] GetMatrix(+%02X) did not return an affine matrix (%g %g %g %g in column 3). Car glass order fix "
                "turned OFF; nothing was held back.",
                kGetMatrix, static_cast<double>(m[3]), static_cast<double>(m[7]), static_cast<double>(m[11]),
                static_cast<double>(m[15]));
            return false;
        }
        g.affinePassed = true;
        Log("[carglass] first held primgroup %08X: modelview read ok (translation %.1f %.1f %.1f).", group,
            static_cast<double>(m[12]), static_cast<double>(m[13]), static_cast<double>(m[14]));
    }
    HoldGlass(g.heldList, group, m);
    g.held += 1;
    return true;
}

void TraceDraw(uint32_t group)
{
    const uint32_t shader = ShaderOf(group);
    uint64_t key = 0;
    // A zero key is not counted, so it can't match a table entry by accident.
    if (shader && ReadShaderKey(shader, &key) && key != 0)
        for (int i = 0; i < kZWriteTraceCount; ++i)
            if (g.traceKeys[i] == key) g.traceCounts[i] += 1;
    const uint32_t now = GetTickCount();
    // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFF00 to 0x00000100
    // it is 512, which is due.
    if (now - g.lastTraceLine < 500) return;
    g.lastTraceLine = now;
    float cam[3] = {0, 0, 0};
    if (!GetCameraPosition(cam)) cam[0] = cam[1] = cam[2] = 0;
    Log("[zwtrace] cam(%.1f,%.1f,%.1f)  WindsheildT=%ld  Windsheild=%ld  sign=%ld   (draws in the last 500 ms; 0 means NOT "
        "DRAWN)",
        static_cast<double>(cam[0]), static_cast<double>(cam[1]), static_cast<double>(cam[2]), g.traceCounts[0],
        g.traceCounts[1], g.traceCounts[2]);
    // Cleared after each line, so the next one counts just the draws since this one.
    for (long& c : g.traceCounts) c = 0;
}

int32_t MatchZWriteMaterial(uint32_t group)
{
    const uint32_t shader = ShaderOf(group);
    if (!shader) return -1;
    const int32_t level = GetCurrentLevel();
    // The cache is keyed by shader address, and another level may put a different shader at the
    // same address. The reset must come before the lookup, or an old verdict could be applied to
    // it.
    ResetVerdictCacheOnLevel(g_cache, level);
    const int32_t verdict = LookupVerdict(g_cache, shader, g.rowKeys, ReadShaderKey);
    if (verdict < 0) return -1;
    // Read at each matched draw and not cached with the verdict, so a shader whose blending
    // changes is judged by its present state.
    uint8_t blended = 0;
    if (!ReadBlended(shader, &blended)) return -1;
    return ZWriteDecision(verdict, blended, level, g.truckSign, g.carWindow);
}

void WriteResolveLine()
{
    struct Method {
        const char* label;
        uint32_t offset;
    };
    static const Method kMethods[] = {{"SetCull", kSetCull}, {"GetCull", kGetCull}, {"EnableZ", kEnableZ},
                                      {"IsZOn", kIsZOn},     {"SetZW", kSetZW},     {"GetZW", kGetZW}};
    uint32_t context = 0, vtable = 0;
    char list[kResolveListSize];
    // Stays "?" when the module that owns SetZW cannot be determined.
    char owner[MAX_PATH] = "?";
    // All the raw reads run inside one guard, so a dead pointer produces the FAULTED line below
    // and the draw continues.
    auto read = [&] {
        context = SafeReadDword(kPddiGlobal);
        uint32_t v = 0;
        memcpy(&v, reinterpret_cast<const void*>(context), 4);  // faults for a dead pointer: the line says so
        vtable = v;
        ResolveEntry entries[6];
        uint32_t setZW = 0;
        for (int i = 0; i < 6; ++i) {
            uint32_t m = 0;
            memcpy(&m, reinterpret_cast<const void*>(vtable + kMethods[i].offset), 4);
            // The last field marks a method whose address is not executable code, which lets the
            // line show the entry that failed.
            entries[i] = ResolveEntry{kMethods[i].label, kMethods[i].offset, m, !IsExecutableCode(m)};
            if (kMethods[i].offset == kSetZW) setZW = m;
        }
        BuildResolveList(entries, 6, list, sizeof list);
        MEMORY_BASIC_INFORMATION mbi;
        char path[MAX_PATH];
        // For code in a loaded module, the allocation base is the module's handle, so this names
        // the file that supplies SetZW.
        if (setZW && VirtualQuery(reinterpret_cast<const void*>(setZW), &mbi, sizeof mbi) == sizeof mbi &&
            mbi.AllocationBase &&
            GetModuleFileNameA(static_cast<HMODULE>(mbi.AllocationBase), path, sizeof path) > 0) {
            const char* name = strrchr(path, '\\');
            lstrcpynA(owner, name ? name + 1 : path, sizeof owner);
        }
    };
    if (!Guarded(read)) {
        Log("[zwrite] resolve: FAULTED reading pddi@%08X - the global is not a live object pointer at draw time.",
            static_cast<unsigned>(kPddiGlobal));
        return;
    }
    Log("[zwrite] resolve: pddi@%08X=%08X vtable=%08X owner=%s | %s", static_cast<unsigned>(kPddiGlobal), context, vtable,
        owner, list);
}

// Bracket 1: depth writes off around the draw, the saved value put back after it.
void DrawWithZWriteOff(uint32_t group, int row)
{
    int32_t saved = 0;
    bool due = false;
    // `due` becomes true only if the state was read, was on, and the call to turn it off was made.
    // If depth writes were off already, the group is drawn as it is, and neither counter moves.
    auto off = [&] { due = PddiGet(kGetZW, &saved) && saved != 0 && PddiSet(kSetZW, 0); };
    if (!Guarded(off)) due = false;
    // Outside the guards, so a fault in the host's own draw is not swallowed here.
    HostDisplay(group);
    if (!due) return;
    auto check = [&] {
        int32_t now = 0;
        if (!PddiGet(kGetZW, &now)) return;
        // Must run before the restore. With saved = 1 and 0 set for the draw, reading 1 afterwards
        // means that the draw wrote the state itself, while 0 means that the bracket held.
        CountLocked(now == saved ? &g.overwritten : &g.survived);
    };
    auto restore = [&] { PddiSet(kSetZW, saved); };
    // The saved value goes back even when the read before it faulted.
    const bool checked = Guarded(check);
    const bool restored = Guarded(restore);
    if (checked && restored) return;
    Log("[zwrite] FAILED to restore state %02X after '%s'. Disabling so the rest of the frame is not left modified.",
        kSetZW, kZWriteMaterials[row].name);
    // A single failure ends the switch, because a state left behind would affect whatever is drawn
    // next.
    SwitchRowOffForRun(row);
}

// Bracket 4: alpha-tested with depth writes, then blended without.
void DrawTwoPass(uint32_t group, int row)
{
    uint32_t pddi = 0;
    int32_t saved = 0;
    bool got = false;
    auto take = [&] {
        pddi = PddiShaderOf(group);
        got = pddi && PddiGet(kGetZW, &saved);
    };
    // Without both the pddiShader and the saved state, the group is drawn once, unbracketed, and
    // counted under `overwritten`.
    if (!Guarded(take) || !pddi || !got) {
        CountLocked(&g.overwritten);
        HostDisplay(group);
        return;
    }
    auto passes = [&] {
        const uint32_t setter = SafeReadDword(SafeReadDword(pddi) + kPddiSetInt);
        // The alpha-tested pass lets the texels that pass the test write depth. The second pass
        // blends the whole group over it with depth writes off, so its soft parts don't hide what
        // is drawn behind them later. The setter works on the shader and PddiSet on the context.
        ZWriteCallThis(setter, pddi, kAlphaTestParam, 1);
        PddiSet(kSetZW, 1);
        HostDisplay(group);
        ZWriteCallThis(setter, pddi, kAlphaTestParam, 0);
        PddiSet(kSetZW, 0);
        HostDisplay(group);
        CountLocked(&g.survived);
    };
    if (!Guarded(passes)) {
        Log("[zwrite] two-pass FAULTED on '%s'; disabling.", kZWriteMaterials[row].name);
        SwitchRowOffForRun(row);
    }
    // Runs after a fault as well as after success, since the passes leave depth writes at 1 or 0
    // whatever they were before.
    auto restore = [&] { PddiSet(kSetZW, saved); };
    Guarded(restore);
}

uint64_t CarPaintMaterialKey(uint32_t car)
{
    uint32_t name = 0;
    // A key of 0 means unknown, and HoldBlendedPrimGroup then treats no group as paint.
    if (!IsPlausibleHostPointer(car) || !ReadWord(car + kCarName, &name) || !IsPlausibleHostPointer(name)) return 0;
    char text[kCarNameRead];
    size_t n = 0;
    // Byte by byte: a short name may end just before memory that cannot be read.
    while (n < sizeof text) {
        if (!SafeReadChecked(name + n, &text[n], 1)) return 0;
        // The terminator is counted: "abc" leaves n at 4. A longer name stops at kCarNameRead
        // bytes without one.
        if (text[n++] == 0) break;
    }
    return CarPaintKeyOfName(text, n);
}

void ReplayHeldGlass()
{
    const int n = g.heldList.count;
    // Emptied before any work, so an early return or a fault can't leave groups to be drawn again
    // with the next car. The entries themselves stay readable, and nothing is added meanwhile
    // because `replay` stops holding.
    g.heldList.count = 0;
    if (n == 0) return;
    uint32_t context = 0;
    if (!ResolvePddiMatrixOps(&context)) return;
    g.replay = true;
    for (int i = 0; i < n; ++i) {
        HeldGlass& h = g.heldList.entries[i];
        // The push and pop put the host's matrix back around each group, so the caller finds it as
        // it was left.
        ZWriteCallThis(g.ops.push, context, 0, 0);
        ZWriteCallThis(g.ops.load, context, 0, reinterpret_cast<uint32_t>(h.modelView));
        // Goes through the detour and not straight to the host, so a held window still gets its
        // depth bracket and is counted. With `replay` set it is not held a second time.
        PrimGroupDisplayDetour(h.group);
        ZWriteCallThis(g.ops.pop, context, 0, 0);
    }
    g.replay = false;
}

// Frames of car draws the host left by an exception: their return addresses stood at or below
// the slot a call entered now has taken over. Their held groups are dropped with them.
void DropCarFramesAtOrBelow(uint32_t slot)
{
    bool dropped = false;
    // A car drawn inside a live one must have a lower slot. If a frame stands at 0x1000 and a new
    // call arrives at 0x1000 or 0x1040, that part of the stack has been reused and the frame will
    // never return.
    while (g.depth > 0 && g.frames[g.depth - 1].at <= slot) {
        g.depth -= 1;
        dropped = true;
    }
    // While an outer car is still being drawn, the list also contains its groups and has to be
    // kept.
    if (dropped && g.depth == 0) {
        g.heldList.count = 0;
        g.replay = false;
    }
}

}  // namespace

extern "C" void __thiscall PrimGroupDisplayDetour(uint32_t group)
{
    // Holding comes before the counting and tracing, so a held group is counted once, when it is
    // replayed. If the attempt faults, the group goes on to be drawn normally.
    if (g.carGlass && g.depth > 0 && !g.replay) {
        bool held = false;
        auto hold = [&] { held = HoldBlendedPrimGroup(group); };
        if (Guarded(hold) && held) return;
    }
    EntCostCountMesh(group);
    if (g.trace) {
        auto trace = [&] { TraceDraw(group); };
        Guarded(trace);
    }
    int32_t row = -1;
    // With both switches off, the lookup is skipped and the draw goes straight to the host.
    if (g.truckSign || g.carWindow) {
        auto match = [&] { row = MatchZWriteMaterial(group); };
        // A fault may have left `row` set, so it is put back to no match.
        if (!Guarded(match)) row = -1;
    }
    g.draws += 1;
    if (row < 0) {
        HostDisplay(group);
        return;
    }
    g.matched += 1;
    g.rowDraws[row] += 1;
    // Written at the first matched draw and not at install, because the render context is then in
    // use. The flag is set first, so the line is attempted once.
    if (!g.resolveWritten) {
        g.resolveWritten = true;
        WriteResolveLine();
    }
    // Any bracket other than the two-pass one is drawn with depth writes off.
    if (kZWriteMaterials[row].bracket == kBracketTwoPass) DrawTwoPass(group, row);
    else DrawWithZWriteOff(group, row);
}

// ---- Vehicle::Display

extern "C" {
void ZWriteVehicleAfterStub();
void __cdecl ZWriteVehicleEnterBody(StubRegs* regs);
void __cdecl ZWriteVehicleAfterBody(StubRegs* regs);
// Has C linkage because the stub's assembly refers to it by name, and starts with the host's
// address so that the stub has a valid target from the outset.
uint32_t g_zwriteHostVehicleDisplay = kVehicleDisplay;
}

// Entered through the Vehicle slot as the host called it (this-call, the car in ECX, its
// arguments on the stack): every register and the flags kept around the body, which may take
// the return address onto the side stack, then on into the host's Vehicle::Display.
VELTRA_PASS_THROUGH_STUB(VehicleDisplayDetour, ZWriteVehicleEnterBody, g_zwriteHostVehicleDisplay)

extern "C" void __cdecl ZWriteVehicleEnterBody(StubRegs* regs)
{
    const uint32_t thread = GetCurrentThreadId();
    // The first thread to draw a car becomes the owner of the side stack; cars drawn on another
    // thread pass through without a frame.
    if (!g.drawThread) g.drawThread = thread;
    if (thread != g.drawThread) return;  // the side stack is the drawing thread's
    // The saved ESP stands four bytes below the host's return address, so this is the address of
    // the slot to take over.
    const uint32_t slot = regs->esp + 4;
    // Must precede the depth test, or abandoned frames could fill the side stack and give the new
    // car a wrong depth.
    DropCarFramesAtOrBelow(slot);
    if (g.depth >= kSideDepth) {
        // The return address is left alone, so this car returns straight to the host. Groups held
        // during its draw wait for an outer car's return.
        g.sideFull += 1;
        return;
    }
    // The key is taken from the outermost car, and cars nested in its draw share it. It is set to
    // 0 when the feature is off or the name can't be read, so an earlier car's key is not carried
    // over.
    if (g.depth == 0) {
        uint64_t key = 0;
        if (g.carGlass) {
            auto paint = [&] { key = CarPaintMaterialKey(regs->ecx); };
            if (!Guarded(paint)) key = 0;
        }
        g.paintKey = key;
    }
    CarFrame& f = g.frames[g.depth++];
    f.at = slot;
    // The real return address must be saved before the landing address overwrites it, as there is
    // no other copy.
    memcpy(&f.returnTo, reinterpret_cast<const void*>(slot), 4);
    const uint32_t landing = reinterpret_cast<uint32_t>(&ZWriteVehicleAfterStub);
    memcpy(reinterpret_cast<void*>(slot), &landing, 4);
}

namespace {
// Below the body's registers: the FPU state, the flags and the caller's return address.
constexpr uint32_t kAfterReturnSlot = 108 + 4;
// 108 + 4 + 4 = 116 bytes above the saved ESP is where the stack stood when the host returned,
// with its arguments already popped.
constexpr uint32_t kAfterArrived = kAfterReturnSlot + 4;
}  // namespace

extern "C" void __cdecl ZWriteVehicleAfterBody(StubRegs* regs)
{
    const uint32_t arrived = regs->esp + kAfterArrived;
    CarFrame f{0, 0};
    bool found = false;
    // Returning lifts the stack above the slot: a frame at 0x1000 with one argument arrives at
    // 0x1008. Inner frames that never returned lie lower and are popped on the way, so the last
    // one taken is this car's. An enclosing car's slot is higher and stays.
    while (g.depth > 0 && g.frames[g.depth - 1].at < arrived) {
        f = g.frames[--g.depth];
        found = true;
    }
    // Only a frame of the side stack sends a return here.
    if (!found) __builtin_trap();
    // Fills the slot that the stub returns through, and comes before the early return because
    // nested cars need it too.
    memcpy(reinterpret_cast<void*>(regs->esp + kAfterReturnSlot), &f.returnTo, 4);
    // A nested car leaves its groups on the list, so they are drawn after the solid parts of the
    // whole vehicle.
    if (g.depth != 0) return;
    g.vehicleDraws += 1;
    auto replay = [] { ReplayHeldGlass(); };
    if (Guarded(replay)) return;
    // The fault skipped the normal end of the replay. Left set, this flag would keep later cars
    // from holding anything once the feature is turned on again.
    g.replay = false;
    g.heldList.count = 0;
    g.carGlass = false;
    Log("[carglass] FAULT replaying held glass. Car glass order fix turned OFF.");
}

// The host's Vehicle::Display returns here, its arguments popped: every general register, the
// flags and the FPU state kept around the body, which puts the caller's return address back.
extern "C" __attribute__((naked)) void ZWriteVehicleAfterStub()
{
    // Naked, so no prologue moves the stack or changes a register before the stub has saved them.
    __asm__(VELTRA_LANDING_STUB("ZWriteVehicleAfterBody"));
}

// ---- install, menu, report

void InstallZWriteFix()
{
    const Settings* s = GetSettings();
    // The keys are hashed before either slot is written, because a draw may arrive through the
    // detours immediately afterwards.
    for (int i = 0; i < kZWriteMaterialCount; ++i) g.rowKeys[i] = NameHash64(kZWriteMaterials[i].name);
    for (int i = 0; i < kZWriteTraceCount; ++i) g.traceKeys[i] = NameHash64(kZWriteTraceMaterials[i]);
    const bool trace = s->debug_zwrite_trace != 0;
    // Used for the name in the closing summary; it does not choose the bracket, which comes from
    // the material's row.
    g.probe = ZWriteProbeValue(s->gfx_blended_zwrite_probe);

    uint32_t held = 0;
    // Another value means a different function or an earlier hook. `installed` then stays false,
    // and the menu's setters do nothing.
    if (!TryReadDword(kPrimGroupSlot, &held) || held != kPrimGroupDisplay) {
        Log("[zwrite] tPrimGroupOptimised vtable slot %u at %08X holds %08X, expected %08X. NOT installed, staying vanilla.",
            3u, static_cast<unsigned>(kPrimGroupSlot), held, kPrimGroupDisplay);
        return;
    }
    g.hostDisplay = kPrimGroupDisplay;
    // Set even if all options are off, so that the menu can turn them on later in the run.
    g.installed = true;

    if (s->debug_car_cost) {
        Log("[carglass] car_cost is on and owns the Vehicle::Display slot; car glass order fix not available for this run.");
    } else {
        uint32_t car = 0;
        if (TryReadDword(kVehicleSlot, &car) && car == kVehicleDisplay) {
            g.hostVehicleDisplay = kVehicleDisplay;
            // The stub's target is stored before the slot is patched, since the next car drawn
            // will jump through it. The patch is made whatever the option says, which lets the
            // menu switch the feature on later.
            g_zwriteHostVehicleDisplay = kVehicleDisplay;
            if (PatchImportSlot(kVehicleSlot, reinterpret_cast<const void*>(&VehicleDisplayDetour)))
                g.carGlassInstalled = true;
            else
                Log("[carglass] could not write the Vehicle vtable slot; staying vanilla.");
        } else {
            Log("[carglass] Vehicle vtable slot at %08X holds %08X, expected %08X. NOT installed, staying vanilla.",
                static_cast<unsigned>(kVehicleSlot), car, kVehicleDisplay);
        }
    }

    // This concerns the primitive group slot, which is written later if a menu switch needs it.
    if (!s->gfx_blended_zwrite_fix && !s->gfx_car_window_depth_fix && !trace && !s->gfx_car_glass_order_fix) {
        Log("[zwrite] available but off (blended_zwrite_fix = 0). The vtable is untouched - this is byte-for-byte vanilla, "
            "not a bypass flag.");
        return;
    }
    if (!WriteSlot(reinterpret_cast<uint32_t>(&PrimGroupDisplayDetour))) return;
    // Set before the switches below, so their calls to ApplyZWriteSwitch find the detour in place
    // and just log.
    g.slotIn = true;
    g.trace = trace;
    if (trace)
        Log("[zwtrace] draw-order trace ON (zwrite_trace = 1) - OBSERVING ONLY, %d material(s) watched, nothing "
            "suppressed. Logs the primgroup draw sequence with the camera position twice a second. A stable sequence "
            "means fixed buffer order; a permutation means the translucent sort is reshuffling them.",
            kZWriteTraceCount);
    if (s->gfx_blended_zwrite_fix) {
        g.truckSign = true;
        g.truckSignChoice = true;
        ApplyZWriteSwitch(kTruckSignLabel, true);
    }
    if (s->gfx_car_window_depth_fix) {
        g.carWindow = true;
        g.carWindowChoice = true;
        ApplyZWriteSwitch(kCarWindowLabel, true);
    }
    // Needs both hooks: the Vehicle slot marks where a car begins and ends, and the group slot
    // does the holding.
    if (g.carGlassInstalled && s->gfx_car_glass_order_fix) {
        g.carGlass = true;
        g.carGlassChoice = true;
        Log("[carglass] car glass order fix ON: each vehicle's blended primgroups draw after its solid ones (up to %d held "
            "per car).",
            kHeldGlassCap);
    }
}

bool IsZWriteFixInstalled()
{
    return g.installed;
}

bool IsZWriteTruckSignEnabled()
{
    return g.truckSign;
}

void SetZWriteTruckSignEnabled(bool on)
{
    if (!g.installed) return;
    // Stored even if the live switch already agrees: after a fault has turned the fix off,
    // choosing off must still change what is saved.
    g.truckSignChoice = on;
    if (g.truckSign == on) return;
    g.truckSign = on;
    ApplyZWriteSwitch(kTruckSignLabel, on);
}

bool IsZWriteCarWindowEnabled()
{
    return g.carWindow;
}

void SetZWriteCarWindowEnabled(bool on)
{
    if (!g.installed) return;
    g.carWindowChoice = on;
    if (g.carWindow == on) return;
    g.carWindow = on;
    ApplyZWriteSwitch(kCarWindowLabel, on);
}

bool IsCarGlassOrderInstalled()
{
    return g.carGlassInstalled;
}

bool IsCarGlassOrderEnabled()
{
    return g.carGlass;
}

void SetCarGlassOrderEnabled(bool on)
{
    if (!g.carGlassInstalled) return;
    g.carGlassChoice = on;
    if (g.carGlass == on) return;
    // On the way in, the slot is written before the switch is set, so a failed write leaves the
    // feature off. On the way out the switch is cleared first, because SlotNeeded reads it.
    if (on && !g.slotIn) {
        if (!WriteSlot(reinterpret_cast<uint32_t>(&PrimGroupDisplayDetour))) {
            Log("[carglass] could not write the primgroup slot; car glass order staying vanilla.");
            return;
        }
        g.slotIn = true;
    }
    g.carGlass = on;
    if (!on && !SlotNeeded() && g.slotIn && WriteSlot(g.hostDisplay)) g.slotIn = false;
    Log("[carglass] car glass order fix %s.", on ? "ON" : "off");
}

bool GetZWriteTruckSignChoice()
{
    // The player's wish and not the live state, so a fault during this run does not alter the
    // stored option.
    return g.truckSignChoice;
}

bool GetZWriteCarWindowChoice()
{
    return g.carWindowChoice;
}

bool GetCarGlassOrderChoice()
{
    return g.carGlassChoice;
}

ZWriteReadings GetZWriteReadings()
{
    // The two bracket counters are loaded atomically and the rest plainly, so the figures may come
    // from slightly different moments of a frame.
    ZWriteReadings r{};
    r.installed = g.installed;
    r.slotIn = g.slotIn;
    r.carGlassInstalled = g.carGlassInstalled;
    r.draws = g.draws;
    r.matched = g.matched;
    r.survived = __atomic_load_n(&g.survived, __ATOMIC_SEQ_CST);
    r.overwritten = __atomic_load_n(&g.overwritten, __ATOMIC_SEQ_CST);
    r.vehicleDraws = g.vehicleDraws;
    r.held = g.held;
    r.full = g.full;
    r.paint = g.paint;
    r.hits = g_cache.hits;
    r.misses = g_cache.misses;
    for (int i = 0; i < kZWriteMaterialCount; ++i) r.rowDraws[i] = g.rowDraws[i];
    r.depth = g.depth;
    r.heldNow = g.heldList.count;
    return r;
}

void ReportZWriteFix()
{
    if (!g.installed) return;
    const long lookups = g_cache.hits + g_cache.misses;
    // Also keeps the percentage from dividing by zero.
    if (lookups > 0) {
        Log("[zwrite] verdict cache: %ld hits, %ld misses (%.2f%% hit) over %ld lookups, %d slots. A miss is the only path "
            "that dereferences the shader object; a hit is one compare.",
            g_cache.hits, g_cache.misses, 100.0 * static_cast<double>(g_cache.hits) / static_cast<double>(lookups), lookups,
            static_cast<int>(kVerdictSlots));
        // Waits for more than 10000 lookups so that the first misses of a short run don't raise
        // it. 9000 hits in 11000 lookups is about 82% and does.
        if (lookups > 10000 && static_cast<double>(g_cache.hits) / static_cast<double>(lookups) < 0.9)
            Log("[zwrite] HIT RATE BELOW 90%% - the cache is thrashing and is not buying what it was added for. Raise MC_N "
                "or rethink the key before trusting that this module is now cheap.");
    }
    if (g.carGlassInstalled)
        Log("[carglass] summary: %ld vehicle draw(s), %ld blended primgroup(s) held and drawn last, %ld drawn in place "
            "because the list was full (cap %d), %ld of a car's own paint material left where they were%s.",
            g.vehicleDraws, g.held, g.full, kHeldGlassCap, g.paint, g.carGlass ? "" : " - TURNED ITSELF OFF, see above");
    // Without a match no bracket ran, so the verdict on brackets and the table of rows would have
    // nothing to show.
    if (g.matched == 0) {
        Log("[zwrite] summary: 0 of %ld primgroup draw(s) matched. Either the material was never on screen, or the UID key "
            "is wrong - check a level that definitely has one before concluding anything.",
            g.draws);
        return;
    }
    Log("[zwrite] summary: %ld of %ld primgroup draw(s) bracketed with %s.", g.matched, g.draws, ZWriteProbeName(g.probe));
    const long survived = __atomic_load_n(&g.survived, __ATOMIC_SEQ_CST);
    const long overwritten = __atomic_load_n(&g.overwritten, __ATOMIC_SEQ_CST);
    // Both stay 0 if no bracket came into effect, for instance when depth writes were already off
    // at each matched draw.
    if (survived == 0 && overwritten == 0)
        Log("[zwrite] the bracket was NEVER APPLIED on any of those draws - PddiGet failed, or the state was already at the "
            "value we wanted. The probe did nothing, so its visual result means nothing. See the [zwrite] resolve line "
            "above for which hop failed.");
    else
        Log("[zwrite] bracket survived the draw %ld time(s), was OVERWRITTEN %ld time(s). %s", survived, overwritten,
            overwritten > survived
                ? "The engine is reapplying shader state inside the draw call, so bracketing from outside it CANNOT work - "
                  "every probe result so far is void and the state has to be changed on the shader, not the context."
                : "The bracket is holding, so the probe results stand.");
    for (int i = 0; i < kZWriteMaterialCount; ++i) Log("[zwrite]   %-20s x%ld", kZWriteMaterials[i].name, g.rowDraws[i]);
}
