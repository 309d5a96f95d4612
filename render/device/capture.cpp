// Device capture: the two APIs' contexts, the set-state detours every recorded device class
// leads to, the harvest of a class's method table and the capture of a game device.
#include "render/device/capture.h"

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/device/capture_core.h"
#include "render/device/capture_internal.h"
#include "render/device/chains.h"
#include "render/device/table_slots.h"

using d3d::Object;
using namespace capture_detail;

namespace {
HRESULT __stdcall GfxSetState9VtableDetour(Object* device, DWORD stage, DWORD state, DWORD value);
HRESULT __stdcall GfxSetState8VtableDetour(Object* device, DWORD stage, DWORD state, DWORD value);
}  // namespace

// The detour each API's method tables are given is fixed from the start: a game device made
// before the dummy pass may be harvested first.
DeviceHookContext g_deviceHookContext[2] = {
    {.setStateSlot = d3d::kSetSamplerState9,
     .vtableDetour = reinterpret_cast<void*>(GfxSetState9VtableDetour),
     // D3DSAMP_MAGFILTER, MINFILTER, MIPFILTER, MAXANISOTROPY, MIPMAPLODBIAS
     .stateIds = {5, 6, 7, 10, 8},
     .name = "d3d9"},
    {.setStateSlot = d3d::kSetTextureStageState8,
     .vtableDetour = reinterpret_cast<void*>(GfxSetState8VtableDetour),
     // D3DTSS_MAGFILTER, MINFILTER, MIPFILTER, MAXANISOTROPY, MIPMAPLODBIAS
     .stateIds = {16, 17, 18, 21, 19},
     .name = "d3d8"},
};

namespace {

void* g_createTextureImpl;
uint8_t g_createTextureHookAttempted;

// Harvests come from the service thread (dummy devices) and the main thread (a game device
// seen at creation or at EndScene); the pairs and code hooks they append are taken in turn.
SRWLOCK g_harvestLock = SRWLOCK_INIT;

// ---- set-state detours

// The saved set-state of the device's class; the device is the one the call came through, so
// its table is read as it is.
void* SavedSetStateOf(const DeviceHookContext& c, Object* device)
{
    void** vtable = d3d::VtableOf(device);
    const int32_t n = LoadCount(&c.vtableCount);
    for (int32_t i = 0; i < n; ++i)
        if (c.vtables[i].vtable == vtable) return c.vtables[i].savedSetState;
    return nullptr;
}

HRESULT GfxSetStateVtableDetour(DeviceHookContext& c, Object* device, DWORD stage, DWORD state, DWORD value)
{
    GfxSetStateCallChain(true);
    auto fn = reinterpret_cast<d3d::SetStateFn>(SavedSetStateOf(c, device));
    // A device class not recorded: there is no function to pass the call to.
    if (!fn) return 0;
    if (device != c.dummyDevice) GfxCaptureGameDevice(c, device, reinterpret_cast<void*>(fn), "vtable");
    return fn(device, stage, state, GfxGameStateChain(c, reinterpret_cast<void*>(fn), device, stage, state, value));
}

HRESULT GfxSetStateCodeDetour(DeviceHookContext& c, int index, Object* device, DWORD stage, DWORD state, DWORD value)
{
    GfxSetStateCallChain(false);
    auto fn = WaitForTrampoline<d3d::SetStateFn>(&c.codeHooks[index].trampoline);
    if (device != c.dummyDevice) GfxCaptureGameDevice(c, device, reinterpret_cast<void*>(fn), "code-hook");
    return fn(device, stage, state, GfxGameStateChain(c, reinterpret_cast<void*>(fn), device, stage, state, value));
}

HRESULT __stdcall GfxSetState9VtableDetour(Object* device, DWORD stage, DWORD state, DWORD value)
{
    return GfxSetStateVtableDetour(GfxContext9(), device, stage, state, value);
}
HRESULT __stdcall GfxSetState8VtableDetour(Object* device, DWORD stage, DWORD state, DWORD value)
{
    return GfxSetStateVtableDetour(GfxContext8(), device, stage, state, value);
}

template <int Api, int Index>
HRESULT __stdcall GfxSetStateCodeDetourAt(Object* device, DWORD stage, DWORD state, DWORD value)
{
    return GfxSetStateCodeDetour(g_deviceHookContext[Api], Index, device, stage, state, value);
}

}  // namespace

void* const GfxSetState9CodeDetour[kMaxSetStateCodeHooks] = {
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 0>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 1>),
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 2>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 3>)};
void* const GfxSetState8CodeDetour[kMaxSetStateCodeHooks] = {
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 0>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 1>),
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 2>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 3>)};

void GfxCodeHookSetState(DeviceHookContext& c, void* const detours[kMaxSetStateCodeHooks])
{
    AcquireSRWLockExclusive(&g_harvestLock);
    for (int32_t i = 0; i < c.vtableCount && c.codeHookCount < kMaxSetStateCodeHooks; ++i) {
        void* fn = c.vtables[i].savedSetState;
        bool handled = false;
        for (int32_t j = 0; j < i && !handled; ++j) handled = c.vtables[j].savedSetState == fn;
        for (int32_t j = 0; j < c.codeHookCount && !handled; ++j) handled = c.codeHooks[j].implementation == fn;
        if (handled) continue;
        const int32_t index = c.codeHookCount;
        if (!GfxCodeHook(c.name, "set-state", fn, detours[index], &c.codeHooks[index].trampoline)) continue;
        c.codeHooks[index].implementation = fn;
        __atomic_store_n(&c.codeHookCount, index + 1, __ATOMIC_RELEASE);
    }
    ReleaseSRWLockExclusive(&g_harvestLock);
}

namespace {

// ---- capture at the end of a scene

Object* g_lastWarnedDevice;

}  // namespace

void GfxEndSceneCapture(Object* device, HRESULT*)
{
    DeviceHookContext& c = GfxContext9();
    if (!device || device == c.gameDevice || device == c.dummyDevice) return;
    if (GetCurrentThreadId() == GfxDummyPassThreadId() || device == g_lastWarnedDevice) return;
    GfxHarvestVtable(c, device, "endscene");
    if (void* fn = GfxFindSetStateForDevice(c, device)) {
        GfxCaptureGameDevice(c, device, fn, "EndScene");
        return;
    }
    g_lastWarnedDevice = device;
    Log("[gfx] WARNING: d3d9 EndScene saw device %p but its set-state slot could not be hooked - texture filtering, "
        "mipmaps and d3d_filter stay INACTIVE on this device.",
        static_cast<void*>(device));
}

// ---- harvest and capture

void* GfxFindSetStateForDevice(const DeviceHookContext& c, Object* device)
{
    void** vtable = ReadVtable(device);
    if (!vtable) return nullptr;
    const int32_t n = LoadCount(&c.vtableCount);
    for (int32_t i = 0; i < n; ++i)
        if (c.vtables[i].vtable == vtable) return c.vtables[i].savedSetState;
    return nullptr;
}

namespace {

struct PairToCount {
    DeviceHookContext* c;
    int32_t index;
};
// Runs once the pair's saved set-state is stored and before its slot leads to the detour.
void CountPair(void* context)
{
    auto* p = static_cast<PairToCount*>(context);
    __atomic_store_n(&p->c->vtableCount, p->index + 1, __ATOMIC_RELEASE);
}

}  // namespace

bool GfxHarvestVtable(DeviceHookContext& c, Object* device, const char* label)
{
    void** vtable = ReadVtable(device);
    if (!vtable) return false;
    AcquireSRWLockExclusive(&g_harvestLock);
    bool known = false;
    for (int32_t i = 0; i < c.vtableCount && !known; ++i) known = c.vtables[i].vtable == vtable;
    if (known || c.vtableCount >= kMaxDeviceVtables) {
        ReleaseSRWLockExclusive(&g_harvestLock);
        return known;
    }
    void* old = vtable[c.setStateSlot];
    if (!old) {
        ReleaseSRWLockExclusive(&g_harvestLock);
        return false;
    }
    // The class's CreateTexture is noted before its pair is counted and its slot carries the
    // detour: the first set-state call that arrives through the slot may capture a game device
    // at once, and capture hooks CreateTexture only once.
    const bool firstCreateTexture = IsApi9(c) && !g_createTextureImpl;
    if (firstCreateTexture) __atomic_store_n(&g_createTextureImpl, vtable[d3d::kCreateTexture9], __ATOMIC_RELEASE);
    // The pair is counted (the swap's publish step) once its saved set-state is stored and
    // before the slot carries the detour: a set-state call that arrives through the slot at once
    // must find the function to pass the call to.
    const int32_t index = c.vtableCount;
    c.vtables[index].vtable = vtable;
    PairToCount pair{&c, index};
    const SlotSwap swap{c.setStateSlot, c.vtableDetour, &c.vtables[index].savedSetState};
    if (!SwapTableSlots(vtable, &swap, 1, CountPair, &pair)) {
        // No call came through the slot, so nothing has seen the pair or the note.
        __atomic_store_n(&c.vtableCount, index, __ATOMIC_RELEASE);
        if (firstCreateTexture) __atomic_store_n(&g_createTextureImpl, nullptr, __ATOMIC_RELEASE);
        ReleaseSRWLockExclusive(&g_harvestLock);
        return false;
    }
    if (firstCreateTexture) Log("[gfx] d3d9 CreateTexture impl harvested: %s", Describe(g_createTextureImpl).text);
    HarvestSceneMethods(c, vtable);
    GfxInstallSceneHooks(c);
    Log("[gfx] %s hooked %s vtable %s impl %s", c.name, label, Describe(vtable).text,
        Describe(c.vtables[index].savedSetState).text);
    ReleaseSRWLockExclusive(&g_harvestLock);
    return true;
}

namespace {

void* CreateTextureImpl()
{
    return __atomic_load_n(&g_createTextureImpl, __ATOMIC_ACQUIRE);
}

}  // namespace

void GfxCaptureGameDevice(DeviceHookContext& c, Object* device, void* setState, const char* label)
{
    // The device calls through its own table here, so the table is read as it is.
    c.gameVtable = d3d::VtableOf(device);
    c.gameSetState = setState;
    c.gameDevice = device;
    // This runs on every set-state call of the game: after the first, each step below is one
    // plain load.
    if (IsApi9(c) && FirstTime(&g_createTextureHookAttempted)) GfxGameDevice9Chain(CreateTextureImpl());
    GfxInstallSceneHooks(c);
    if (IsApi9(c)) {
        GfxGameDevice9Captured(device);
        GfxGameDevice9CapturedBySetState(device);
    }
    if (FirstTime(&c.announced))
        Log("[gfx] %s GAME DEVICE captured via %s dev=%p vt=%s", c.name, label, static_cast<void*>(device),
            Describe(ReadVtable(device)).text);
}

void GfxOnGameDeviceCreated(DeviceHookContext& c, DWORD behaviour, Object** out, const char* label)
{
    if (GetCurrentThreadId() == GfxDummyPassThreadId() || !out || !*out) return;
    Object* device = *out;
    const BehaviourWords words = DescribeBehaviour(behaviour);
    Log("[gfx] %s GAME DEVICE created (%s) behaviour=%08lX%s%s%s%s dev=%p vt=%s", c.name, label,
        static_cast<unsigned long>(behaviour), words.word[0], words.word[1], words.word[2], words.word[3],
        static_cast<void*>(device), Describe(ReadVtable(device)).text);
    GfxHarvestVtable(c, device, "game-created");
    if (void* fn = GfxFindSetStateForDevice(c, device)) {
        c.gameVtable = ReadVtable(device);
        c.gameSetState = fn;
        c.gameDevice = device;
        __atomic_store_n(&c.announced, 1, __ATOMIC_RELEASE);
    }
    if (IsApi9(c) && FirstTime(&g_createTextureHookAttempted)) GfxGameDevice9Chain(CreateTextureImpl());
    GfxInstallSceneHooks(c);
    if (IsApi9(c) && c.gameDevice == device) GfxGameDevice9Captured(device);
}

bool HasGameDevice9()
{
    return __atomic_load_n(&GfxContext9().gameDevice, __ATOMIC_ACQUIRE) != nullptr;
}
