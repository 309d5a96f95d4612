// The glass sort fix's Windows side: the hook after SetRank, the object reads and the rank
// write, the type-information walk of the rank trace and its line.
#include "sim/glass_sort.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "sim/glass_sort_core.h"
#include "sim/interp_camera.h"

namespace {

// SetRank, thiscall on a drawable with two stack arguments (ret 8), which it makes the rank at
// +20 of: sub esp, 1Ch; push esi; mov esi, ecx.
constexpr uintptr_t kSetRank = 0x4A00D0;
constexpr uint8_t kSetRankBytes[] = {0x83, 0xEC, 0x1C, 0x56, 0x8B, 0xF1};
constexpr int kSetRankSteal = 6;

// The drawable: its name hash (two dwords, low first), its rank, its position.
constexpr uint32_t kObjectNameHash = 8;
constexpr uint32_t kObjectRank = 20;
constexpr uint32_t kObjectPosition = 40;
// The type information behind a method table: its complete-object locator in the slot before
// it, the locator's type descriptor, the descriptor's decorated name.
constexpr uint32_t kLocatorDescriptor = 12;
constexpr uint32_t kDescriptorName = 8;
constexpr size_t kDecoratedRead = 63;

struct GlassSortState {
    bool hooked = false;
    bool active = false;
    bool trace = false;
    GlassLists lists{};
    GlassTrace batch;
};

GlassSortState g;

bool InImage(uint32_t p)
{
    return p >= kPlausibleImageFirst && p <= kPlausibleImageLast;
}

// The object's class from the host's type information, each pointer taken only inside the
// host's image; empty when any is not.
void ClassNameOf(uint32_t object, char out[24])
{
    out[0] = 0;
    const uint32_t vtable = static_cast<uint32_t>(SafeReadPtr(object));
    if (!InImage(vtable)) return;
    const uint32_t locator = static_cast<uint32_t>(SafeReadPtr(vtable - 4));
    if (!InImage(locator)) return;
    const uint32_t descriptor = static_cast<uint32_t>(SafeReadPtr(locator + kLocatorDescriptor));
    if (!InImage(descriptor)) return;
    char name[kDecoratedRead + 1] = {};
    // The name may end within fewer bytes than are asked for: read what can be read.
    size_t got = 0;
    while (got < kDecoratedRead) {
        char c;
        if (!SafeReadChecked(descriptor + kDescriptorName + got, &c, 1) || !c) break;
        name[got++] = c;
    }
    TrimGlassClassName(name, out);
}

void Trace(uint32_t object)
{
    const uint32_t now = GetTickCount();
    if (!GlassTraceWants(g.batch, now)) return;
    float rank = 0;
    SafeReadChecked(object + kObjectRank, &rank, sizeof rank);
    char name[24];
    ClassNameOf(object, name);
    if (!GlassTraceAdd(g.batch, object, rank, name)) return;
    float camera[3] = {0, 0, 0};
    if (!GetCameraPosition(camera)) camera[0] = camera[1] = camera[2] = 0;
    char line[kGlassTraceLineChars + 96];
    GlassTraceLine(g.batch, camera, now, line, sizeof line);
    Log("%s", line);
}

void Override(uint32_t object)
{
    uint64_t hash = 0;
    if (!SafeReadChecked(object + kObjectNameHash, &hash, sizeof hash)) return;
    const GlassMatch match = MatchGlass(g.lists, hash);
    if (match == GlassMatch::None) return;
    if (match == GlassMatch::Church) {
        float position[3];
        if (!SafeReadChecked(object + kObjectPosition, position, sizeof position) ||
            !InGlassChurchBox(position[0], position[2]))
            return;
    }
    const uint32_t front = kGlassFrontRankBits;
    SafeWriteChecked(object + kObjectRank, &front, sizeof front);
}

}  // namespace

extern "C" {
void* g_glassSetRankTrampoline;
}

// After the host's SetRank: the trace sees the rank the host gave, then the override.
extern "C" __attribute__((used)) void GlassSortAfterSetRank(uint32_t object)
{
    if (g.trace && object) Trace(object);
    if (g.active && object) Override(object);
}

// Entered by the jump at SetRank (thiscall, two stack arguments it pops): the host's SetRank runs
// first with the same object and both arguments, through the trampoline; then the body, with
// every register and the flags the host function left kept around it; then back to the caller,
// popping the two arguments as SetRank does.
extern "C" __attribute__((naked)) void GlassSortSetRankDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push ecx\n"                  // the object, for the body
        "push dword ptr [esp+12]\n"   // the second argument
        "push dword ptr [esp+12]\n"   // the first
        "call dword ptr [_g_glassSetRankTrampoline]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push dword ptr [esp+36]\n"   // the object, above the registers and the flags
        "call _GlassSortAfterSetRank\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "lea esp, [esp+4]\n"          // the object's slot; lea leaves the flags
        "ret 8\n"
        ".att_syntax prefix\n");
}

bool InstallGlassSort()
{
    const Settings* s = GetSettings();
    BuildGlassLists(g.lists);
    g.trace = s->debug_zwrite_trace != 0;
    g.hooked = InstallInlineHook(kSetRank, reinterpret_cast<void*>(&GlassSortSetRankDetour), kSetRankSteal, kSetRankBytes,
                                 sizeof kSetRankBytes, &g_glassSetRankTrampoline);
    g.active = g.hooked && s->gfx_glass_sort_fix != 0;
    Log("glass translucent-sort fix: %s (SetRank=%s), %d exact L1/L4 Bozwel pane UIDs + %d church stained-glass UIDs "
        "(position-gated to the church)",
        s->gfx_glass_sort_fix ? "enabled" : "disabled", g.hooked ? "ok" : "FAIL", kGlassPaneCount, g.lists.churchCount);
    return g.hooked;
}

bool IsGlassSortFixActive()
{
    return g.active;
}

void SetGlassSortFixActive(bool on)
{
    if (g.hooked) g.active = on;
}
