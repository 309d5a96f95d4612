// The vehicle effects clock's Windows side: the detour on GeometryVehicle::Update (the object in
// ESI, the time on the stack), the lists it fills, and the render stage's updates.
#include "sim/vehfx.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/stub.h"
#include "diag/carcost.h"
#include "sim/interp_state.h"
#include "sim/vehfx_core.h"

namespace {

// GeometryVehicle::Update: push -1; push 5E1BA8h (its exception handler); mov eax, fs:[0];
// push eax. The object in ESI, one float argument (seconds) it pops.
constexpr uintptr_t kGeometryUpdate = 0x4E3050;
constexpr uint8_t kGeometryUpdateBytes[] = {0x6A, 0xFF, 0x68, 0xA8, 0x1B, 0x5E, 0x00,
                                            0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x50};
constexpr int kGeometryUpdateSteal = 7;

// A Vehicle's GeometryVehicle; a GeometryVehicle's Vehicle and its particle system.
constexpr uint32_t kVehicleGeometry = 0xB4;
constexpr uint32_t kGeometryVehicle = 0;
constexpr uint32_t kGeometryParticles = 0xDC;
constexpr uint32_t kVehicleVtable = 0x60832C;

struct VehFxState {
    bool active = false;
    bool allCars = true;
    bool fixedSteps = false;  // the frame in progress runs fixed steps
    uint32_t player = 0;      // the player's GeometryVehicle, as the last render stage found it
    uint32_t vehicleVtable = 0;
    VehFxLists lists;
    bool liveLogged = false;
};

VehFxState g;

}  // namespace

extern "C" {
void* g_vehFxTrampoline;
}

// What the step's update is given: the time at `time` becomes 0 where the render stage is to
// advance the car instead.
extern "C" __attribute__((used)) void VehFxDecide(uint32_t geometry, float* time)
{
    if (!g.active) return;
    if (!g.fixedSteps) {
        // The fixed steps are off (the menu): the host's time passes and nothing is left listed
        // for a render stage that does not run.
        VehFxListDrop(g.lists);
        return;
    }
    if (g.allCars) VehFxListAdd(g.lists, geometry);
    *time = VehFxStepTime(true, g.allCars, geometry, g.player, *time);
}

// The car cost profiler's timing of the host's update: asked before it, the counter read around
// it. The detour runs on the host's main thread and never inside itself, so one start suffices.
namespace {
int64_t g_costStart;
uint32_t g_costGeometry;

int64_t CounterNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}
}  // namespace

// cdecl, the object as the first argument: true when the update is to be timed.
extern "C" __attribute__((used)) bool VehFxCostBegin(uint32_t geometry)
{
    if (!IsCarCostArmed()) return false;
    g_costGeometry = geometry;
    g_costStart = CounterNow();
    return true;
}

extern "C" __attribute__((used)) void VehFxCostEnd()
{
    CarCostAddUpdateTime(g_costGeometry, CounterNow() - g_costStart);
}

// Entered by the jump at GeometryVehicle::Update as the host called it (the object in ESI, the
// time on the stack): every register and the flags kept around the body, which may zero the
// time in its slot; then the host's update through the trampoline with the same ESI and that
// time, and back to the caller popping the argument, with what the host function left.
extern "C" __attribute__((naked)) void VehFxUpdateDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "lea eax, [esp+40]\n"         // the time, above the registers, the flags and the return
        "push eax\n"
        "push esi\n"
        "call _VehFxDecide\n"
        "add esp, 8\n"
        "push esi\n"
        "call _VehFxCostBegin\n"
        "add esp, 4\n"
        "test al, al\n"              // popad keeps the flags this sets
        "popad\n"
        "jz 1f\n"
        "popfd\n"
        "push dword ptr [esp+4]\n"
        "call dword ptr [_g_vehFxTrampoline]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "call _VehFxCostEnd\n"
        "popad\n"
        "popfd\n"
        "ret 4\n"
        "1:\n"
        "popfd\n"
        "push dword ptr [esp+4]\n"
        "call dword ptr [_g_vehFxTrampoline]\n"
        "ret 4\n"
        ".att_syntax prefix\n");
}

// The host's update of the object by the time, as its steps call it: ESI the object, the time
// on the stack, popped by the host.
extern "C" __attribute__((naked)) void VehFxCallHost(uint32_t /*geometry*/, float /*seconds*/)
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push esi\n"
        "push ebx\n"
        "push edi\n"
        "push ebp\n"
        "mov esi, dword ptr [esp+20]\n"
        "push dword ptr [esp+24]\n"
        "call dword ptr [_g_vehFxTrampoline]\n"
        "pop ebp\n"
        "pop edi\n"
        "pop ebx\n"
        "pop esi\n"
        "ret\n"
        ".att_syntax prefix\n");
}

void CallGeometryVehicleUpdate(uint32_t geometry, float seconds)
{
    if (!g_vehFxTrampoline) return;
    if (!VehFxCostBegin(geometry)) {
        VehFxCallHost(geometry, seconds);
        return;
    }
    VehFxCallHost(geometry, seconds);
    VehFxCostEnd();
}

bool InstallVehFx(bool fixedStepsAtStart)
{
    const Settings* s = GetSettings();
    g.active = fixedStepsAtStart && s->modeB_interpolate_vehicle_fx;
    g.allCars = s->modeB_vehicle_fx_all_cars != 0;
    if (!g.active) {
        Log("[vehfx] render-clock vehicle FX off; GeometryVehicle::Update untouched.");
        return false;
    }
    const bool hooked = InstallInlineHook(kGeometryUpdate, reinterpret_cast<void*>(&VehFxUpdateDetour),
                                          kGeometryUpdateSteal, kGeometryUpdateBytes, sizeof kGeometryUpdateBytes,
                                          &g_vehFxTrampoline);
    if (!hooked) {
        g.active = false;
        Log("[vehfx] GeometryVehicle::Update signature mismatch - feature OFF.");
        return false;
    }
    Log("[vehfx] armed: %s vehicle cosmetics (anim controllers + velocity particle emission) move from the 60 Hz step to "
        "the render frame.",
        g.allCars ? "ALL" : "player");
    return true;
}

void VehFxFrameBegin(bool fixedSteps)
{
    g.fixedSteps = fixedSteps;
    if (!fixedSteps) VehFxListDrop(g.lists);
}

void VehFxEndSteps()
{
    if (!g.active || !g.allCars) return;
    VehFxListTake(g.lists, GetTickCount());
}

namespace {

// The player's GeometryVehicle: the camera's vehicle's +0xB4, when it points back at the vehicle.
uint32_t PlayerGeometry(uint32_t vehicle)
{
    if (!vehicle) return 0;
    const uint32_t geometry = static_cast<uint32_t>(SafeReadPtr(vehicle + kVehicleGeometry));
    if (!geometry || SafeReadPtr(geometry + kGeometryVehicle) != vehicle) return 0;
    return geometry;
}

// A listed object is updated only while its Vehicle is one and still holds it.
bool StillACar(uint32_t geometry, uint32_t vtable)
{
    const uint32_t vehicle = static_cast<uint32_t>(SafeReadPtr(geometry + kGeometryVehicle));
    return vehicle && SafeReadPtr(vehicle) == vtable && SafeReadPtr(vehicle + kVehicleGeometry) == geometry;
}

}  // namespace

void TickVehFx(uint32_t ms)
{
    if (!g.active || !g_vehFxTrampoline) return;
    VehFxListExpire(g.lists, GetTickCount());
    const uint32_t vehicle = GetCameraVehicle();
    g.player = PlayerGeometry(vehicle);
    if (g.player && !g.vehicleVtable) g.vehicleVtable = static_cast<uint32_t>(SafeReadPtr(vehicle));
    if (ms && (g.allCars || g.player)) {
        const float seconds = VehFxFrameSeconds(ms);
        if (!g.allCars) {
            CallGeometryVehicleUpdate(g.player, seconds);
        } else {
            const uint32_t vtable = g.vehicleVtable ? g.vehicleVtable : kVehicleVtable;
            for (int i = 0; i < g.lists.renderCount; ++i)
                if (StillACar(g.lists.render[i], vtable)) CallGeometryVehicleUpdate(g.lists.render[i], seconds);
        }
    }
    if (g.player && !g.liveLogged) {
        g.liveLogged = true;
        Log("[vehfx] LIVE: vehicle %08X -> GeometryVehicle %08X, particle system %08X. Cosmetic clock now advances %u ms per "
            "rendered frame instead of 16.67 ms per physics step.",
            vehicle, g.player, static_cast<uint32_t>(SafeReadPtr(g.player + kGeometryParticles)), ms);
    }
}
