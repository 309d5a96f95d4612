// The NPC brake-light hold and the traffic colour diagnostic: each one host site, compared whole
// before it is written, a naked stub keeping the host's registers and flags, and a plain body
// over the rules of brakelights_core.
#include "population/brakelights.h"

#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "population/brakelights_core.h"
#include "sim/interp_state.h"

namespace {

// ---- host sites
// The traffic colour update reads the GeometryVehicle's brake light: mov al, [edi+1C8h]; test
// al, al; mov dword ptr [esp+14h], 2.5f. The 16 bytes are compared; the first 6 become a jump to
// the stub (and a nop), which returns to 0x4E038F with the light in AL.
constexpr uintptr_t kColourUpdateSite = 0x4E0389;
constexpr uintptr_t kColourUpdateBack = 0x4E038F;
const uint8_t kColourUpdateBytes[16] = {0x8A, 0x87, 0xC8, 0x01, 0x00, 0x00, 0x84, 0xC0,
                                        0xC7, 0x44, 0x24, 0x14, 0x00, 0x00, 0x20, 0x40};
// SetTrafficBodyColour (thiscall: the GeometryVehicle, the colour 0xRRGGBB) opens with mov eax,
// [ecx]; mov eax, [eax+0A4h]: the 8 bytes are compared and become a jump to the logger and three
// nops; the logger runs the two loads itself and goes on at 0x4E3188.
constexpr uintptr_t kSetTrafficBodyColour = 0x4E3180;
constexpr uintptr_t kSetTrafficBodyColourBack = 0x4E3188;
const uint8_t kSetTrafficBodyColourBytes[8] = {0x8B, 0x01, 0x8B, 0x80, 0xA4, 0x00, 0x00, 0x00};
// The host's colour swatches: 25 rows of red, green, blue (32-bit each).
constexpr uintptr_t kColourSwatchesAt = 0x64A700;

constexpr uint32_t kBrakeLightByte = 0x1C8;  // GeometryVehicle: 0 off, 1 on
constexpr uint32_t kVehicleGeometry = 0xB4;  // a Vehicle's GeometryVehicle

struct BrakeState {
    int32_t configured = 0;
    volatile int32_t live = 0;
    bool installed = false;
    BrakeTable table;
};
BrakeState g_brake;

struct ColourState {
    bool installed = false;
    CRITICAL_SECTION lock;
    ColourCensus census;
};
ColourState g_colour;

}  // namespace

extern "C" {
// Where the stubs go back into the host.
uintptr_t g_brakeLightBack = kColourUpdateBack;
uintptr_t g_trafColourBack = kSetTrafficBodyColourBack;
}

uint8_t BrakeLightFor(uint32_t geometry, uint8_t value)
{
    uint32_t player = 0;
    const uint32_t vehicle = GetCameraVehicle();
    if (IsPlausibleAboveImageBase(vehicle)) player = SafeReadDword(vehicle + kVehicleGeometry);
    return BrakeLightAnswer(g_brake.table, geometry, value, g_brake.live, player, GetTickCount());
}

// The colour update's body: the light the host reads, or the held one, into AL.
extern "C" void BrakeLightBody(StubRegs* r)
{
    const uint32_t object = r->edi;
    uint8_t value = 0;
    if (IsPlausibleAboveImageBase(object) && !SafeRead(object + kBrakeLightByte, &value, 1)) value = 0;
    if (g_brake.live > 0) value = BrakeLightFor(object, value);
    r->eax = (r->eax & 0xFFFFFF00u) | value;
}

// The colour update's stub, inside the host's function (EDI the GeometryVehicle): every register
// but AL and the flags kept, then on at 0x4E038F, the host's test of AL next.
VELTRA_PASS_THROUGH_STUB(BrakeLightStub, BrakeLightBody, g_brakeLightBack)

// The colour logger's body: the pick counted for the calling thread, its line among the first 80.
extern "C" void TrafColourBody(StubRegs* r)
{
    const uint32_t colour = SafeReadDword(r->esp + 8);
    uint32_t swatches[3 * kColourSwatches];
    const int swatch = SafeRead(kColourSwatchesAt, swatches, sizeof swatches) ? ColourSwatch(swatches, colour) : kColourSwatches;
    const DWORD tid = GetCurrentThreadId();
    uint32_t pick = 0;
    EnterCriticalSection(&g_colour.lock);
    const bool line = CountColourPick(g_colour.census, tid, swatch, &pick);
    LeaveCriticalSection(&g_colour.lock);
    if (line)
        Log("[trafcol] pick %u: tid %lu, swatch %d, colour %06X, GeometryVehicle %08X.", pick, static_cast<unsigned long>(tid),
            swatch, colour & 0xFFFFFFu, r->ecx);
}

// SetTrafficBodyColour's head, thiscall (ECX the GeometryVehicle, the colour at [ESP+4]): every
// register and the flags kept around the body, then the host's two loads and on at 0x4E3188.
extern "C" __attribute__((naked)) void TrafColourStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _TrafColourBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "mov eax, dword ptr [ecx]\n"
            "mov eax, dword ptr [eax+0xA4]\n"
            "jmp dword ptr [_g_trafColourBack]\n"
            ".att_syntax prefix\n");
}

void InstallBrakeLights()
{
    g_brake.configured = GetSettings()->gfx_npc_brake_light_hold_ms;
    g_brake.live = g_brake.configured;
    if (g_brake.configured <= 0) {
        g_brake.live = 0;
        Log("[brake] NPC brake-light hold off (npc_brake_light_hold_ms = 0); traffic keeps vanilla's bang-bang flicker.");
        return;
    }
    uint8_t jump[16];
    memcpy(jump, kColourUpdateBytes, sizeof jump);
    PutRel32(jump, 0xE9, kColourUpdateSite, BrakeLightStub);
    jump[5] = 0x90;
    const HostSite site = {kColourUpdateSite, sizeof jump, kColourUpdateBytes, jump};
    if (ApplySites({&site, 1, false}).result != SitesResult::Applied) {
        g_brake.live = 0;
        Log("[brake] colour-update signature mismatch at %08X - NPC brake-light hold OFF.",
            static_cast<unsigned>(kColourUpdateSite));
        return;
    }
    g_brake.installed = true;
    Log("[brake] NPC brake-light hold ON: %d ms minimum, player car excluded. TrafficAI toggles the light every tick as it "
        "re-decides stop-vs-go; this bridges the gaps without changing when braking ends.",
        g_brake.configured);
}

bool IsBrakeLightsEnabled()
{
    return g_brake.live > 0;
}

int32_t SetBrakeLightsEnabled(bool on)
{
    if (!g_brake.installed || g_brake.configured <= 0) return 0;
    g_brake.live = on ? g_brake.configured : 0;
    return g_brake.live;
}

void InstallTrafColour()
{
    if (!GetSettings()->debug_traffic_colour_diag) return;
    // All 8 bytes the jump covers are compared: the eighth is the last byte of the second load.
    if (!BytesEqual(kSetTrafficBodyColour, kSetTrafficBodyColourBytes, sizeof kSetTrafficBodyColourBytes)) {
        Log("[trafcol] SetTrafficBodyColour at %08lX does not match retail - diagnostic NOT installed.",
            static_cast<unsigned long>(kSetTrafficBodyColour));
        return;
    }
    InitializeCriticalSection(&g_colour.lock);
    uint8_t jump[8] = {0, 0, 0, 0, 0, 0x90, 0x90, 0x90};
    PutRel32(jump, 0xE9, kSetTrafficBodyColour, TrafColourStub);
    const HostSite site = {kSetTrafficBodyColour, sizeof jump, kSetTrafficBodyColourBytes, jump};
    if (ApplySites({&site, 1, false}).result != SitesResult::Applied) {
        Log("[trafcol] SetTrafficBodyColour at %08lX does not match retail - diagnostic NOT installed.",
            static_cast<unsigned long>(kSetTrafficBodyColour));
        return;
    }
    g_colour.installed = true;
    Log("[trafcol] diagnostic ON: logging traffic body colour picks (thread + swatch index).");
}

void ReportTrafColour()
{
    if (!g_colour.installed) return;
    EnterCriticalSection(&g_colour.lock);
    const ColourCensus c = g_colour.census;
    LeaveCriticalSection(&g_colour.lock);
    Log("[trafcol] session: %u colour pick(s) on %u thread(s).", c.total, c.threadCount);
    for (uint32_t i = 0; i < c.threadCount; ++i) {
        char counters[26 * 12];
        FormatColourCounters(c.threads[i], counters, sizeof counters);
        Log("[trafcol]   tid %lu: %u pick(s), %d distinct swatch(es). Per swatch 0-24 (+ non-swatch): %s",
            static_cast<unsigned long>(c.threads[i].id), c.threads[i].picks, DistinctSwatches(c.threads[i]), counters);
    }
}
