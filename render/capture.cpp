/*
 * Puts detours between the game and Direct3D 8 and 9 and works out which device is the game's own.
 * PollGfxDummyPass makes throw-away devices, whose method tables GfxHarvestVtable records and
 * patches. The game's device is then recognised at its creation, at a set-state call or at
 * EndScene. Each API has one DeviceHookContext and one scene row; table entries are appended under
 * g_harvestLock, while the detours read them without it and rely on a count raised after the entry
 * is filled. InstallGfxEarlyHooks has to run before the game creates its device, and InstallGfx
 * arms the pass that polling later carries out.
 */
#include "render/capture.h"

#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "diag/thread_census.h"
#include "diag/timing.h"
#include "render/aa.h"
#include "render/art_fixes.h"
#include "render/capture_core.h"
#include "render/filtering_core.h"
#include "render/post.h"
#include "render/table_slots.h"

using d3d::Object;

namespace {
// Declared ahead because the context table below takes their addresses.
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

// kApi9 and kApi8 index both g_deviceHookContext and g_sceneHookTable, so they must follow the
// order of the entries in the context table.
constexpr int kApi9 = 0;
constexpr DWORD kCreateMultithreaded = d3d::kCreateMultithreaded;
constexpr int kApi8 = 1;

int ApiIndex(const DeviceHookContext& c)
{
    // Told apart by address: a context that is not the Direct3D 9 one counts as Direct3D 8.
    return &c == &GfxContext9() ? kApi9 : kApi8;
}
bool IsApi9(const DeviceHookContext& c)
{
    return ApiIndex(c) == kApi9;
}

// SceneHookTable: the scene methods of each API's first harvested device class, and the
// trampolines of their code hooks (null where none could be placed).
struct SceneHookRow {
    void* present;     // only harvested with [debug] frame_phase
    void* beginScene;  // only with [debug] frame_phase
    void* endScene;
    void* reset;       // Direct3D 9 only
    void* resetTrampoline;
    void* presentTrampoline;
    void* beginSceneTrampoline;
    void* endSceneTrampoline;
    // Set by the first attempt to place the hooks, whether or not they go in, so there is no
    // second attempt.
    uint8_t installed;
};
SceneHookRow g_sceneHookTable[2];

// InstallGfx sets armed, and done ends the polling for good. threadId is nonzero only while a
// dummy device is being created; the creation detours compare it with their own thread to leave
// such devices alone.
struct DummyPassState {
    uint8_t armed;
    uint8_t done;
    int32_t failedAttempts;
    DWORD threadId;
};
DummyPassState g_dummyPass;
constexpr int32_t kDummyPassRetries = 100;

// Null until CreateDeviceEx is hooked. The early hooks and the dummy pass both test it, so the
// second of them does not hook the same code again.
void* g_createDeviceExTrampoline;
// Taken from the first Direct3D 9 class harvested, and handed on once, when the first game device
// is captured or created.
void* g_createTextureImpl;
uint8_t g_createTextureHookAttempted;
// The last device whose set-state could not be found. It keeps EndScene from harvesting and
// warning again on each frame of that device.
Object* g_lastWarnedDevice;
uint8_t g_intervalLogged[2];

// Harvests come from the service thread (dummy devices) and the main thread (a game device
// seen at creation or at EndScene); the pairs and code hooks they append are taken in turn.
SRWLOCK g_harvestLock = SRWLOCK_INIT;

// Next-start options.
int32_t g_hdFonts = 1;
int32_t g_hdMenuArt = 1;
int32_t g_hudLightBar = 1;
int32_t g_hudGold = 2;
uint8_t g_hdWorldIcons = 1;
int32_t g_d3dHooksNext = -1;  // -1 until the menu sets it

const Settings& S()
{
    return *GetSettings();
}

bool FramePhaseOn()
{
    return S().debug_frame_phase != 0;
}

// True for the one caller that sets the flag.
bool FirstTime(uint8_t* flag)
{
    // The plain load comes first so that later calls on hot paths skip the locked exchange. If two
    // threads both load 0, the exchange still gives 0 to just one of them, and only that one gets
    // true.
    return !__atomic_load_n(flag, __ATOMIC_ACQUIRE) && !__atomic_exchange_n(flag, 1, __ATOMIC_ACQ_REL);
}

int32_t LoadCount(const int32_t* count)
{
    // The acquire pairs with the release store that raises a count: entries below the number read
    // here are completely filled in.
    return __atomic_load_n(count, __ATOMIC_ACQUIRE);
}

void** ReadVtable(Object* device)
{
    // A guarded read of the object's first word, for devices that do not come from a call through
    // their own table.
    return reinterpret_cast<void**>(SafeReadPtr(reinterpret_cast<uintptr_t>(device)));
}

// Returned by value, so Describe(x).text stays valid until the end of the full expression, which
// is long enough for a Log argument. Do not keep the pointer beyond that.
struct Described {
    char text[MAX_PATH + 32];
};
Described Describe(const void* address)
{
    Described d;
    DescribeAddress(address, d.text, sizeof d.text);
    return d;
}

// ---- set-state detours

// The saved set-state of the device's class; the device is the one the call came through, so
// its table is read as it is.
void* SavedSetStateOf(const DeviceHookContext& c, Object* device)
{
    void** vtable = d3d::VtableOf(device);
    // No lock is taken on this path, which each set-state call through a patched slot goes down;
    // the count alone bounds what may be read.
    const int32_t n = LoadCount(&c.vtableCount);
    for (int32_t i = 0; i < n; ++i)
        if (c.vtables[i].vtable == vtable) return c.vtables[i].savedSetState;
    return nullptr;
}

// The threads that call each detour, for the thread census.
uint32_t g_setStateVtableThread, g_setStateCodeThread, g_beginScene9Thread, g_present9Thread, g_endScene9Thread;

HRESULT GfxSetStateVtableDetour(DeviceHookContext& c, Object* device, DWORD stage, DWORD state, DWORD value)
{
    ThreadCensusNoteD3DThread("SetState(vtable)", &g_setStateVtableThread);
    auto fn = reinterpret_cast<d3d::SetStateFn>(SavedSetStateOf(c, device));
    // A device class not recorded: there is no function to pass the call to.
    if (!fn) return 0;
    // A dummy device can reach this detour through its patched class table, and it must not be
    // recorded as the game's.
    if (device != c.dummyDevice) GfxCaptureGameDevice(c, device, reinterpret_cast<void*>(fn), "vtable");
    // The chain answers the value to send in place of the game's own; device, stage and state go
    // on unchanged.
    return fn(device, stage, state, GfxGameStateChain(c, reinterpret_cast<void*>(fn), device, stage, state, value));
}

// Reached through a jump placed in the implementation's code, so it also sees calls that bypass
// the patched table slot. A call through the slot can pass both detours, as the saved set-state
// leads to the same code.
HRESULT GfxSetStateCodeDetour(DeviceHookContext& c, int index, Object* device, DWORD stage, DWORD state, DWORD value)
{
    ThreadCensusNoteD3DThread("SetState", &g_setStateCodeThread);
    auto fn = WaitForTrampoline<d3d::SetStateFn>(&c.codeHooks[index].trampoline);
    // Here the trampoline is recorded as the device's set-state, so a call through it does not
    // come back into this detour.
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

// A code-hooked function does not tell its detour which implementation was entered. Each hook
// index therefore gets its own instance, with the index compiled in, and so finds the right
// trampoline.
template <int Api, int Index>
HRESULT __stdcall GfxSetStateCodeDetourAt(Object* device, DWORD stage, DWORD state, DWORD value)
{
    return GfxSetStateCodeDetour(g_deviceHookContext[Api], Index, device, stage, state, value);
}

}  // namespace

// The position in the list must equal the template index, because GfxCodeHookSetState pairs
// detours[index] with codeHooks[index].
void* const GfxSetState9CodeDetour[kMaxSetStateCodeHooks] = {
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 0>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 1>),
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 2>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi9, 3>)};
void* const GfxSetState8CodeDetour[kMaxSetStateCodeHooks] = {
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 0>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 1>),
    reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 2>), reinterpret_cast<void*>(GfxSetStateCodeDetourAt<kApi8, 3>)};

// Places one code hook for each distinct set-state implementation among the recorded classes.
// Several classes may share one function, and hooking it twice would put one detour on top of
// another. It takes g_harvestLock, so it must not be called with that lock held.
void GfxCodeHookSetState(DeviceHookContext& c, void* const detours[kMaxSetStateCodeHooks])
{
    AcquireSRWLockExclusive(&g_harvestLock);
    for (int32_t i = 0; i < c.vtableCount && c.codeHookCount < kMaxSetStateCodeHooks; ++i) {
        void* fn = c.vtables[i].savedSetState;
        bool handled = false;
        // An earlier class with the same function has been dealt with in this pass, even if its
        // hook failed; the next line covers functions hooked by an earlier call.
        for (int32_t j = 0; j < i && !handled; ++j) handled = c.vtables[j].savedSetState == fn;
        for (int32_t j = 0; j < c.codeHookCount && !handled; ++j) handled = c.codeHooks[j].implementation == fn;
        if (handled) continue;
        const int32_t index = c.codeHookCount;
        // On failure the count stays as it is, so the next implementation uses the same index and
        // detour.
        if (!GfxCodeHook(c.name, "set-state", fn, detours[index], &c.codeHooks[index].trampoline)) continue;
        c.codeHooks[index].implementation = fn;
        // Raised only once the entry's trampoline and implementation are in place.
        __atomic_store_n(&c.codeHookCount, index + 1, __ATOMIC_RELEASE);
    }
    ReleaseSRWLockExclusive(&g_harvestLock);
}

namespace {

// ---- device creation

// The dummy pass's throw-away devices are left as they are: the one line this logs is then the
// game's device's.
void NoteDeviceToBeMade(DeviceHookContext& c, void* parameters)
{
    if (!S().gfx_windowed_no_vsync || !parameters || GetCurrentThreadId() == g_dummyPass.threadId) return;
    BOOL windowed;
    UINT* interval;
    // The two APIs lay out their parameters differently, so the field is reached through the
    // matching structure and then changed through one pointer.
    if (IsApi9(c)) {
        auto* pp = static_cast<d3d::PresentParameters9*>(parameters);
        windowed = pp->Windowed;
        interval = &pp->PresentationInterval;
    } else {
        auto* pp = static_cast<d3d::PresentParameters8*>(parameters);
        windowed = pp->Windowed;
        interval = &pp->FullScreen_PresentationInterval;
    }
    if (!ForcesImmediateInterval(IsApi9(c) ? 9 : 8, windowed != 0, *interval)) return;
    // This changes the caller's own structure, which is what the creation call is then given. The
    // old value is kept only for the log.
    const UINT old = *interval;
    *interval = kPresentIntervalImmediate;
    if (FirstTime(&g_intervalLogged[ApiIndex(c)])) {
        Log("[present] %s windowed device: presentation interval %08lX -> IMMEDIATE. That interval is the 15-17ms "
            "(60Hz) frame spike; fullscreen already ran this way.",
            c.name, static_cast<unsigned long>(old));
    }
}

// With the command queue asked for, a game's Direct3D 9 device is made multithreaded: the render
// thread goes on calling it while the queue's worker replays.
DWORD GameDeviceBehaviour(const DeviceHookContext& c, DWORD behaviour)
{
    if (!IsApi9(c) || !S().debug_d3d_queue || GetCurrentThreadId() == g_dummyPass.threadId) return behaviour;
    return behaviour | kCreateMultithreaded;
}

// A Direct3D 9 device of the game is made with the anti-aliasing level forced into its
// parameters; refused with it, it is made once more with the parameters as they came. The dummy
// pass's throw-away devices are made as asked.
template <class Create>
HRESULT CreateWithForcedLevel(Object* iface, UINT adapter, UINT type, void* parameters, const char* label,
                              Create create)
{
    // Without parameters there is nowhere to force a level. The cast below fits Direct3D 9 only,
    // so callers must not send Direct3D 8 parameters through here.
    if (!parameters || GetCurrentThreadId() == GfxDummyPassThreadId()) return create();
    auto* pp = static_cast<d3d::PresentParameters9*>(parameters);
    // Must come before AaPickMultisample changes the structure, as the second attempt needs the
    // values as they came.
    const AaKeptFields kept = AaKeep(*pp);
    const bool forced = AaPickMultisample(iface, adapter, type, pp, label);
    return AaCallWithRetry(label, forced, pp, kept, create);
}

// The common path of both CreateDevice detours. Interval and behaviour are settled first, then the
// device is made through the call-through, and with gfx_windowed_no_vsync on it is recorded at
// once. With that setting off, the device is recognised later, at a set-state call or at EndScene.
HRESULT GfxCreateDeviceDetour(DeviceHookContext& c, Object* iface, UINT adapter, UINT type, HWND focus,
                              DWORD behaviour, void* parameters, Object** device)
{
    NoteDeviceToBeMade(c, parameters);
    behaviour = GameDeviceBehaviour(c, behaviour);
    auto fn = WaitForTrampoline<d3d::CreateDeviceFn>(&c.createDeviceCallThrough);
    // A lambda because the anti-aliasing path may have to make the call a second time. It captures
    // by reference, so it sees the adjusted behaviour and whatever the parameters hold at that
    // moment.
    const auto create = [&] { return fn(iface, adapter, type, focus, behaviour, parameters, device); };
    HRESULT hr = IsApi9(c) ? CreateWithForcedLevel(iface, adapter, type, parameters, "CreateDevice", create) : create();
    if (SUCCEEDED(hr) && S().gfx_windowed_no_vsync) GfxOnGameDeviceCreated(c, behaviour, device, "CreateDevice");
    return hr;
}

HRESULT __stdcall GfxCreateDevice8Detour(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                         void* parameters, Object** device)
{
    return GfxCreateDeviceDetour(GfxContext8(), iface, adapter, type, focus, behaviour, parameters, device);
}

}  // namespace

HRESULT __stdcall GfxCreateDevice9Detour(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                         void* parameters, Object** device)
{
    return GfxCreateDeviceDetour(GfxContext9(), iface, adapter, type, focus, behaviour, parameters, device);
}

HRESULT __stdcall GfxCreateDeviceExDetour(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                          void* parameters, void* fullscreenMode, Object** device)
{
    auto fn = WaitForTrampoline<d3d::CreateDeviceExFn>(&g_createDeviceExTrampoline);
    behaviour = GameDeviceBehaviour(GfxContext9(), behaviour);
    // This detour is reached only through the Ex interface of Direct3D 9, so the forced level
    // applies without asking which API it is.
    HRESULT hr = CreateWithForcedLevel(iface, adapter, type, parameters, "CreateDeviceEx", [&] {
        return fn(iface, adapter, type, focus, behaviour, parameters, fullscreenMode, device);
    });
    if (SUCCEEDED(hr) && S().gfx_windowed_no_vsync)
        GfxOnGameDeviceCreated(GfxContext9(), behaviour, device, "CreateDeviceEx");
    return hr;
}

namespace {

// The interface's CreateDevice slot leads here once the dummy pass has taken it over, and on
// to the implementation it held.
HRESULT __stdcall GfxCreateDevice9Passthrough(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                              void* parameters, Object** device)
{
    // Goes to the implementation and not to the trampoline: where that code is hooked, the call
    // runs on into the CreateDevice detour, which does the actual work.
    auto fn = WaitForTrampoline<d3d::CreateDeviceFn>(&GfxContext9().createDeviceImpl);
    return fn(iface, adapter, type, focus, behaviour, parameters, device);
}
HRESULT __stdcall GfxCreateDevice8Passthrough(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                              void* parameters, Object** device)
{
    auto fn = WaitForTrampoline<d3d::CreateDeviceFn>(&GfxContext8().createDeviceImpl);
    return fn(iface, adapter, type, focus, behaviour, parameters, device);
}

// Code-hooks an interface's CreateDevice implementation; the call-through is the trampoline,
// or the implementation itself when no hook could be placed.
void HookCreateDevice(DeviceHookContext& c, void* implementation, const char* label)
{
    void* detour = IsApi9(c) ? reinterpret_cast<void*>(GfxCreateDevice9Detour) : reinterpret_cast<void*>(GfxCreateDevice8Detour);
    // The call-through is filled in either way, so code that waits for it or calls through it has
    // a function to use.
    if (!GfxCodeHook(c.name, label, implementation, detour, &c.createDeviceCallThrough))
        __atomic_store_n(&c.createDeviceCallThrough, implementation, __ATOMIC_RELEASE);
}

// There is no fallback as for CreateDevice, since GfxCreateDeviceExDetour is entered only when
// this hook went in.
void HookCreateDeviceEx(Object* ex, const char* label)
{
    GfxCodeHook("d3d9", label, d3d::VtableOf(ex)[d3d::kCreateDeviceEx], reinterpret_cast<void*>(GfxCreateDeviceExDetour),
                &g_createDeviceExTrampoline);
}

// ---- scene hooks and the end-of-scene chain

}  // namespace

// Catches a Direct3D 9 device that neither creation nor a set-state call has brought in, such as
// one whose class has a method table not yet patched. For the known game device it ends at the
// first comparison, so it costs little per frame.
void GfxEndSceneCapture(Object* device, HRESULT*)
{
    DeviceHookContext& c = GfxContext9();
    if (!device || device == c.gameDevice || device == c.dummyDevice) return;
    if (GetCurrentThreadId() == g_dummyPass.threadId || device == g_lastWarnedDevice) return;
    // The outcome is not tested here, because the lookup that follows succeeds both for a class
    // just added and for one already known.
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

// The original EndScene, called through the trampoline so that it does not re-enter the detour.
// The result goes out through the pointer, which gives it the same signature as
// GfxEndSceneCapture.
void GfxCallEndScene9(Object* device, HRESULT* result)
{
    *result = WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi9].endSceneTrampoline)(device);
}

void GfxCallEndScene8(Object* device, HRESULT* result)
{
    *result = WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi8].endSceneTrampoline)(device);
}

namespace {

// Does no work of its own beyond the census: the original call is made by GfxCallEndScene9, not
// here.
HRESULT __stdcall GfxEndScene9Detour(Object* device)
{
    ThreadCensusNoteD3DThread("EndScene", &g_endScene9Thread);
    return GfxEndSceneChain9(device);
}
HRESULT __stdcall GfxEndScene8Detour(Object* device)
{
    return GfxEndSceneChain8(device);
}

// The device objects of the post-effects are released here before the device resets; the
// filters the reset takes away are sent again by the next frame's re-send. The game device
// resets with the anti-aliasing level forced.
HRESULT __stdcall GfxReset9Detour(Object* device, void* parameters)
{
    // Direct3D 9 refuses a reset while default-pool resources are still held, so the releases must
    // come before the call.
    BlurRelease();
    GradeRelease();
    return AaResetDevice(device, parameters, WaitForTrampoline<d3d::ResetFn>(&g_sceneHookTable[kApi9].resetTrampoline));
}

HRESULT __stdcall GfxPresent9Detour(Object* device, const RECT* source, const RECT* dest, HWND window,
                                    const RGNDATA* dirty)
{
    ThreadCensusNoteD3DThread("Present", &g_present9Thread);
    // The two frame-phase calls have to enclose the original Present and nothing else, as the time
    // between them is what is measured.
    FramePhaseBeforePresent();
    const HRESULT r = WaitForTrampoline<d3d::PresentFn>(&g_sceneHookTable[kApi9].presentTrampoline)(device, source, dest,
                                                                                                   window, dirty);
    FramePhaseAfterPresent();
    return r;
}
HRESULT __stdcall GfxPresent8Detour(Object* device, const RECT* source, const RECT* dest, HWND window,
                                    const RGNDATA* dirty)
{
    FramePhaseBeforePresent();
    const HRESULT r = WaitForTrampoline<d3d::PresentFn>(&g_sceneHookTable[kApi8].presentTrampoline)(device, source, dest,
                                                                                                   window, dirty);
    FramePhaseAfterPresent();
    return r;
}
HRESULT __stdcall GfxBeginScene9Detour(Object* device)
{
    ThreadCensusNoteD3DThread("BeginScene", &g_beginScene9Thread);
    FramePhaseAtBeginScene();
    return WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi9].beginSceneTrampoline)(device);
}
HRESULT __stdcall GfxBeginScene8Detour(Object* device)
{
    FramePhaseAtBeginScene();
    return WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi8].beginSceneTrampoline)(device);
}

// Takes an API's scene methods from the first class harvested, while none are known.
void HarvestSceneMethods(DeviceHookContext& c, void** vtable)
{
    SceneHookRow& row = g_sceneHookTable[ApiIndex(c)];
    // Direct3D 8 is of interest only for the frame-phase timing. A known endScene means the row is
    // already filled, and the methods of later classes are not taken.
    if (!(IsApi9(c) || FramePhaseOn()) || __atomic_load_n(&row.endScene, __ATOMIC_ACQUIRE)) return;
    const bool nine = IsApi9(c);
    if (FramePhaseOn()) {
        row.present = vtable[nine ? d3d::kPresent9 : d3d::kPresent8];
        row.beginScene = vtable[nine ? d3d::kBeginScene9 : d3d::kBeginScene8];
    }
    if (nine) row.reset = vtable[d3d::kReset9];
    // Written last, with release: GfxInstallSceneHooks takes a nonnull endScene as the sign that
    // the other methods of the row can be read.
    __atomic_store_n(&row.endScene, vtable[nine ? d3d::kEndScene9 : d3d::kEndScene8], __ATOMIC_RELEASE);
    Log("[phase] %s impls harvested: Present=%p BeginScene=%p EndScene=%p", c.name, row.present, row.beginScene,
        row.endScene);
}

// ---- dummy pass

void GfxMakeDummyDevice(DeviceHookContext& c, Object* iface, int createSlot, HWND window, DWORD behaviour,
                        void* parameters, const char* label)
{
    Object* device = nullptr;
    // With an early hook in place this creation runs through our own detours. The thread id makes
    // them leave the parameters alone and not record the device as the game's.
    __atomic_store_n(&g_dummyPass.threadId, GetCurrentThreadId(), __ATOMIC_RELEASE);
    HRESULT hr = d3d::Slot<d3d::CreateDeviceFn>(iface, createSlot)(iface, d3d::kAdapterDefault, d3d::kDevTypeHal,
                                                                   window, behaviour, parameters, &device);
    __atomic_store_n(&g_dummyPass.threadId, 0, __ATOMIC_RELEASE);
    if (FAILED(hr) || !device) {
        Log("[gfx] %s %s dummy failed (hr=%08X)", c.name, label, static_cast<unsigned>(hr));
        return;
    }
    // Set before the harvest patches the class, so that a set-state call on this device is not
    // taken for the game's from the first moment.
    c.dummyDevice = device;
    GfxHarvestVtable(c, device, label);
    d3d::Release(device);
    // Cleared only after the release, which may still call into the device. Left set, it would
    // hide a game device later created at the same address.
    c.dummyDevice = nullptr;
}

// The interface's own CreateDevice, when no early hook took it: its slot is led through our
// passthrough and the implementation code-hooked.
void TakeCreateDeviceFromInterface(DeviceHookContext& c, Object* iface, int slot, void* passthrough)
{
    // A value here means the early hooks have already seen to CreateDevice, and the interface's
    // slot then stays untouched.
    if (c.createDeviceImpl) return;
    void** vtable = d3d::VtableOf(iface);
    Log("[gfx] %s iface vt=%p CreateDevice impl %s", c.name, static_cast<void*>(vtable), Describe(vtable[slot]).text);
    // The swap stores the old function in createDeviceImpl, which the passthrough waits for. From
    // here a call through the slot goes to the passthrough, on to the implementation, and through
    // its code hook into the detour.
    if (!SwapTableSlot(vtable, slot, passthrough, &c.createDeviceImpl) || !c.createDeviceImpl) return;
    HookCreateDevice(c, c.createDeviceImpl, "CreateDevice");
}

HMODULE LoadApiModule(const char* module, const char* name)
{
    // The reference is never given back: the hooks lie in this module's code, so it has to stay
    // loaded.
    HMODULE m = LoadLibraryA(module);
    if (!m) return nullptr;
    char path[MAX_PATH] = "";
    GetModuleFileNameA(m, path, sizeof path);
    Log("[gfx] %s.dll = %s (base %p)", name, path, static_cast<void*>(m));
    return m;
}

bool GfxDummyPass9(HWND window)
{
    DeviceHookContext& c = GfxContext9();
    HMODULE m = LoadApiModule("d3d9.dll", "d3d9");
    auto create = m ? reinterpret_cast<d3d::Create9Fn>(GetProcAddress(m, "Direct3DCreate9")) : nullptr;
    Object* iface = create ? create(d3d::kSdkVersion9) : nullptr;
    // No module, no entry point and no interface all end here; PollGfxDummyPass decides whether to
    // try again.
    if (!iface) return false;

    // Asked for the log only; the answer changes nothing in the pass.
    HRESULT autogen = d3d::Slot<d3d::CheckDeviceFormatFn>(iface, d3d::kCheckDeviceFormat)(
        iface, d3d::kAdapterDefault, d3d::kDevTypeHal, d3d::kFormatX8R8G8B8, d3d::kUsageAutoGenMipMap,
        d3d::kResourceTexture, d3d::kFormatA8R8G8B8);
    Log("[gfx] d3d9 autogen-mip support (A8R8G8B8): hr=%08lX %s", static_cast<unsigned long>(autogen),
        autogen == 0 ? "OK" : autogen == d3d::kNoAutoGen ? "NOAUTOGEN" : "?");

    struct Dummy {
        const char* label;
        DWORD behaviour;
    };
    // Software, hardware and mixed vertex processing, and hardware with FPU preservation and
    // driver management off: every device class a game may be given.
    const Dummy dummies[] = {{"swvp", 0x22}, {"hwvp", 0x42}, {"mixed", 0x82}, {"pure", 0x142}};
    for (const auto& d : dummies) {
        d3d::PresentParameters9 pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 1;
        // For a windowed device, Direct3D 9 takes the unknown format to mean the desktop's current
        // one.
        pp.BackBufferFormat = d3d::kFormatUnknown;
        pp.SwapEffect = d3d::kSwapEffectDiscard;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        GfxMakeDummyDevice(c, iface, d3d::kCreateDevice9, window, d.behaviour, &pp, d.label);
    }
    // Comes after the loop so that the classes of all four behaviours are known and shared
    // implementations are hooked once.
    GfxCodeHookSetState(c, GfxSetState9CodeDetour);
    TakeCreateDeviceFromInterface(c, iface, d3d::kCreateDevice9, reinterpret_cast<void*>(GfxCreateDevice9Passthrough));
    d3d::Release(iface);

    // The early hooks may have done this already. The module handle is good here, since the
    // interface above came from it; Direct3DCreate9Ex itself may be absent and is then passed
    // over.
    if (!__atomic_load_n(&g_createDeviceExTrampoline, __ATOMIC_ACQUIRE)) {
        auto createEx = reinterpret_cast<d3d::Create9ExFn>(GetProcAddress(m, "Direct3DCreate9Ex"));
        Object* ex = nullptr;
        if (createEx && SUCCEEDED(createEx(d3d::kSdkVersion9, &ex)) && ex) {
            HookCreateDeviceEx(ex, "CreateDeviceEx");
            d3d::Release(ex);
        }
    }
    // One harvested class is enough for success, even if other behaviours were refused.
    return LoadCount(&c.vtableCount) > 0;
}

bool GfxDummyPass8(HWND window)
{
    DeviceHookContext& c = GfxContext8();
    HMODULE m = LoadApiModule("d3d8.dll", "d3d8");
    auto create = m ? reinterpret_cast<d3d::Create8Fn>(GetProcAddress(m, "Direct3DCreate8")) : nullptr;
    Object* iface = create ? create(d3d::kSdkVersion8) : nullptr;
    if (!iface) return false;

    struct Dummy {
        const char* label;
        DWORD behaviour;
    };
    // The same four behaviours as in the Direct3D 9 pass, for the same reason.
    const Dummy dummies[] = {{"swvp", 0x22}, {"hwvp", 0x42}, {"mixed", 0x82}, {"pure", 0x142}};
    for (const auto& d : dummies) {
        d3d::PresentParameters8 pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 1;
        // A definite format is given here, unlike in the Direct3D 9 pass, which leaves it unknown.
        pp.BackBufferFormat = d3d::kFormatX8R8G8B8;
        pp.SwapEffect = d3d::kSwapEffectDiscard;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        GfxMakeDummyDevice(c, iface, d3d::kCreateDevice8, window, d.behaviour, &pp, d.label);
    }
    GfxCodeHookSetState(c, GfxSetState8CodeDetour);
    TakeCreateDeviceFromInterface(c, iface, d3d::kCreateDevice8, reinterpret_cast<void*>(GfxCreateDevice8Passthrough));
    d3d::Release(iface);
    return LoadCount(&c.vtableCount) > 0;
}

}  // namespace

// ---- code hooks and addresses

namespace {

// Turns an address into text a log reader can compare between runs. An address 1234 hex bytes into
// d3d9.dll becomes "d3d9.dll+1234", wherever the module was loaded; null or an address that cannot
// be queried becomes "?".
void DescribeMemory(const void* address, char* text, size_t capacity, bool namesHeap)
{
    MEMORY_BASIC_INFORMATION info;
    if (!address || !VirtualQuery(address, &info, sizeof info)) {
        FormatString(text, capacity, "?");
        return;
    }
    if (info.Type == MEM_IMAGE) {
        char path[MAX_PATH] = "";
        // For image memory the allocation base is the module's base, which is also its HMODULE.
        GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), path, sizeof path);
        const char* file = strrchr(path, '\\');
        FormatString(text, capacity, "%s+%X", file ? file + 1 : path,
                     static_cast<unsigned>(static_cast<const char*>(address) - static_cast<const char*>(info.AllocationBase)));
        return;
    }
    // Private memory is called heap only when the caller wants that word; other memory outside a
    // module is nonimage.
    FormatString(text, capacity, "%s@%p", namesHeap && info.Type == MEM_PRIVATE ? "heap" : "nonimage", address);
}

}  // namespace

void DescribeAddress(const void* address, char* text, size_t capacity)
{
    DescribeMemory(address, text, capacity, true);
}

void DescribeCodeAddress(const void* address, char* text, size_t capacity)
{
    DescribeMemory(address, text, capacity, false);
}

// True only for committed memory that belongs to a loaded module; null gives false.
bool IsImageMemory(const void* address)
{
    MEMORY_BASIC_INFORMATION info;
    return address && VirtualQuery(address, &info, sizeof info) && info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
}

// Places an inline hook and answers the trampoline, or null with the reason logged. A detour that
// waits for its trampoline needs `publish` to point at the variable it reads, because the hook can
// be entered before this function returns.
void* GfxCodeHook(const char* api, const char* label, void* implementation, void* detour, void** publish)
{
    const Described where = Describe(implementation);
    uint8_t first[kPrologueBytesShown];
    // The guarded read turns a bad address into a logged failure before anything is written there.
    if (!implementation || !SafeRead(reinterpret_cast<uintptr_t>(implementation), first, sizeof first)) {
        Log("[gfx] %s %s code hook FAILED at %s", api, label, where.text);
        return nullptr;
    }
    const int steal = PrologueStealLength(first);
    // Zero means the opening bytes could not be split into whole instructions we know. The code is
    // then left untouched, and the bytes are logged so that the case can be recognised.
    if (!steal) {
        char prefix[MAX_PATH + 96];
        FormatString(prefix, sizeof prefix, "[gfx] %s %s impl %s prologue unexpected:", api, label, where.text);
        Log("%s %02X %02X %02X %02X %02X %02X %02X %02X", prefix, first[0], first[1], first[2], first[3], first[4],
            first[5], first[6], first[7]);
        return nullptr;
    }
    void* local = nullptr;
    // Without a `publish` the trampoline goes to a local and reaches the caller as the return
    // value only.
    void** out = publish ? publish : &local;
    if (!InstallInlineHook(reinterpret_cast<uintptr_t>(implementation), detour, steal, first, steal, out)) {
        Log("[gfx] %s %s code hook FAILED at %s", api, label, where.text);
        return nullptr;
    }
    Log("[gfx] %s %s code hook installed at %s (steal %d)", api, label, where.text, steal);
    return *out;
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

// Carries the context and the entry index through the void pointer that the swap's publish step
// takes.
struct PairToCount {
    DeviceHookContext* c;
    int32_t index;
};
// Runs once the pair's saved set-state is stored and before its slot leads to the detour.
void CountPair(void* context)
{
    auto* p = static_cast<PairToCount*>(context);
    // The release makes the table pointer and the saved function visible to a detour that reads
    // the new count.
    __atomic_store_n(&p->c->vtableCount, p->index + 1, __ATOMIC_RELEASE);
}

}  // namespace

// Records a device's class and leads its set-state slot to the detour. True means the class is
// recorded, now or before; an unreadable table, an empty slot, a full list or a failed swap gives
// false. The lock is held to the end and is not recursive, so nothing called from here may take
// it.
bool GfxHarvestVtable(DeviceHookContext& c, Object* device, const char* label)
{
    void** vtable = ReadVtable(device);
    if (!vtable) return false;
    AcquireSRWLockExclusive(&g_harvestLock);
    bool known = false;
    // Checked under the lock, so two threads bringing the same class cannot both add it. A second
    // swap would save our own detour as the original, and the detour would then call itself.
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
    // Filled before the count goes up; until then no reader looks at this entry.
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
    // The scene methods have to be noted first, since the installer does nothing while endScene is
    // null.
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

// Called from both set-state detours and from GfxEndSceneCapture. setState is the function to
// reach this device's set-state with: the class's saved one from a table call or from EndScene,
// the trampoline from a code hook.
void GfxCaptureGameDevice(DeviceHookContext& c, Object* device, void* setState, const char* label)
{
    // The device calls through its own table here, so the table is read as it is.
    c.gameVtable = d3d::VtableOf(device);
    c.gameSetState = setState;
    // Written after the table and the function that belong to it, as the device pointer is what
    // others test for presence.
    c.gameDevice = device;
    // This runs on every set-state call of the game: after the first, each step below is one
    // plain load.
    if (IsApi9(c) && FirstTime(&g_createTextureHookAttempted)) GfxGameDevice9Chain(CreateTextureImpl());
    // Tried here too, for the case where the scene methods were harvested but their hooks are not
    // yet placed.
    GfxInstallSceneHooks(c);
    if (IsApi9(c)) GfxGameDevice9Captured(device);
    if (FirstTime(&c.announced))
        Log("[gfx] %s GAME DEVICE captured via %s dev=%p vt=%s", c.name, label, static_cast<void*>(device),
            Describe(ReadVtable(device)).text);
}

// Records a device as soon as it is created, without waiting for its first set-state call. Its
// class may be one the dummy pass never met, so it is harvested here before the lookup.
void GfxOnGameDeviceCreated(DeviceHookContext& c, DWORD behaviour, Object** out, const char* label)
{
    // Drops devices made by the dummy pass, which come through the same detours, and calls that
    // gave no device back.
    if (GetCurrentThreadId() == g_dummyPass.threadId || !out || !*out) return;
    Object* device = *out;
    const BehaviourWords words = DescribeBehaviour(behaviour);
    Log("[gfx] %s GAME DEVICE created (%s) behaviour=%08lX%s%s%s%s dev=%p vt=%s", c.name, label,
        static_cast<unsigned long>(behaviour), words.word[0], words.word[1], words.word[2], words.word[3],
        static_cast<void*>(device), Describe(ReadVtable(device)).text);
    GfxHarvestVtable(c, device, "game-created");
    // The device becomes the game's only when its set-state is known; otherwise the capture fields
    // keep what they had.
    if (void* fn = GfxFindSetStateForDevice(c, device)) {
        c.gameVtable = ReadVtable(device);
        c.gameSetState = fn;
        c.gameDevice = device;
        // Keeps GfxCaptureGameDevice from announcing the same device a second time.
        __atomic_store_n(&c.announced, 1, __ATOMIC_RELEASE);
    }
    // Shares its flag with GfxCaptureGameDevice, so the chain is started once, by whichever comes
    // first.
    if (IsApi9(c) && FirstTime(&g_createTextureHookAttempted)) GfxGameDevice9Chain(CreateTextureImpl());
    GfxInstallSceneHooks(c);
    // The comparison leaves out a device that the lookup above did not accept.
    if (IsApi9(c) && c.gameDevice == device) GfxGameDevice9Captured(device);
}

bool HasGameDevice9()
{
    return __atomic_load_n(&GfxContext9().gameDevice, __ATOMIC_ACQUIRE) != nullptr;
}

bool GfxHasResetCodeHook()
{
    return __atomic_load_n(&g_sceneHookTable[kApi9].resetTrampoline, __ATOMIC_ACQUIRE) != nullptr;
}

// Zero when no dummy device is being created. No running thread has the id 0, so the comparison
// then fails for all of them.
DWORD GfxDummyPassThreadId()
{
    return __atomic_load_n(&g_dummyPass.threadId, __ATOMIC_ACQUIRE);
}

// Hooks the scene methods noted for an API, once. It runs both under g_harvestLock, from the
// harvest, and without it, from a capture, so the exchange on `installed` and not the lock decides
// which thread does the work.
void GfxInstallSceneHooks(DeviceHookContext& c)
{
    const bool nine = IsApi9(c);
    if (!nine && !FramePhaseOn()) return;
    SceneHookRow& row = g_sceneHookTable[ApiIndex(c)];
    // The cheap way out for the set-state path: after the first attempt, one load ends the call.
    if (__atomic_load_n(&row.installed, __ATOMIC_ACQUIRE) || !__atomic_load_n(&row.endScene, __ATOMIC_ACQUIRE)) return;
    if (__atomic_exchange_n(&row.installed, 1, __ATOMIC_ACQ_REL)) return;
    // Only code in a loaded module is patched. The row stays marked as installed, so the warning
    // appears once.
    if (!IsImageMemory(row.endScene)) {
        Log("[phase] %s EndScene impl %p not image memory - hook unavailable", c.name, row.endScene);
        return;
    }
    if (FramePhaseOn()) {
        GfxCodeHook(c.name, "Present", row.present,
                    nine ? reinterpret_cast<void*>(GfxPresent9Detour) : reinterpret_cast<void*>(GfxPresent8Detour),
                    &row.presentTrampoline);
        GfxCodeHook(c.name, "BeginScene", row.beginScene,
                    nine ? reinterpret_cast<void*>(GfxBeginScene9Detour) : reinterpret_cast<void*>(GfxBeginScene8Detour),
                    &row.beginSceneTrampoline);
    }
    GfxCodeHook(c.name, "EndScene", row.endScene,
                nine ? reinterpret_cast<void*>(GfxEndScene9Detour) : reinterpret_cast<void*>(GfxEndScene8Detour),
                &row.endSceneTrampoline);
    // Reset is taken only when EndScene is ours.
    if (nine && row.endSceneTrampoline && row.reset)
        GfxCodeHook(c.name, "Reset", row.reset, reinterpret_cast<void*>(GfxReset9Detour), &row.resetTrampoline);
    // Reported in both cases, so the colour grade also learns that no reset hook exists.
    if (nine) GradeNoteResetCodeHook(__atomic_load_n(&row.resetTrampoline, __ATOMIC_ACQUIRE) != nullptr);
    if (FramePhaseOn()) {
        if (row.presentTrampoline && row.beginSceneTrampoline && row.endSceneTrampoline)
            Log("[phase] %s frame-phase split live", c.name);
        else
            Log("[phase] %s INCOMPLETE (present=%d begin=%d end=%d) - phase columns will be unreliable", c.name,
                row.presentTrampoline ? 1 : 0, row.beginSceneTrampoline ? 1 : 0, row.endSceneTrampoline ? 1 : 0);
    } else {
        Log("[blur] %s EndScene host hook %s", c.name, row.endSceneTrampoline ? "live" : "FAILED");
    }
}

// ---- installers and the dummy pass

void InstallGfxEarlyHooks()
{
    const Settings& s = S();
    if (!s.gfx_d3d_hooks || !(s.gfx_windowed_no_vsync || s.gfx_anti_aliasing >= 0 || s.debug_d3d_queue)) return;
    DeviceHookContext& c9 = GfxContext9();
    if (!c9.createDeviceImpl) {
        HMODULE m = LoadLibraryA("d3d9.dll");
        auto create = m ? reinterpret_cast<d3d::Create9Fn>(GetProcAddress(m, "Direct3DCreate9")) : nullptr;
        if (Object* iface = create ? create(d3d::kSdkVersion9) : nullptr) {
            void* impl = d3d::VtableOf(iface)[d3d::kCreateDevice9];
            // Stored without touching the interface's slot. The nonnull value later tells the
            // dummy pass that CreateDevice has been taken.
            __atomic_store_n(&c9.createDeviceImpl, impl, __ATOMIC_RELEASE);
            HookCreateDevice(c9, impl, "CreateDevice(early)");
            // Only the code is hooked, not this object, so the interface can go.
            d3d::Release(iface);
        }
        auto createEx = m ? reinterpret_cast<d3d::Create9ExFn>(GetProcAddress(m, "Direct3DCreate9Ex")) : nullptr;
        Object* ex = nullptr;
        if (!g_createDeviceExTrampoline && createEx && SUCCEEDED(createEx(d3d::kSdkVersion9, &ex)) && ex) {
            HookCreateDeviceEx(ex, "CreateDeviceEx(early)");
            d3d::Release(ex);
        }
    }
    DeviceHookContext& c8 = GfxContext8();
    // The same steps for Direct3D 8, which has no Ex interface; a missing d3d8.dll just leaves the
    // pointers null.
    if (!c8.createDeviceImpl) {
        HMODULE m = LoadLibraryA("d3d8.dll");
        auto create = m ? reinterpret_cast<d3d::Create8Fn>(GetProcAddress(m, "Direct3DCreate8")) : nullptr;
        if (Object* iface = create ? create(d3d::kSdkVersion8) : nullptr) {
            void* impl = d3d::VtableOf(iface)[d3d::kCreateDevice8];
            __atomic_store_n(&c8.createDeviceImpl, impl, __ATOMIC_RELEASE);
            HookCreateDevice(c8, impl, "CreateDevice(early)");
            d3d::Release(iface);
        }
    }
    Log("[present] early CreateDevice hooks in place (d9=%s d8=%s) - the windowed vsync fix only works if this beats "
        "the game to it.",
        c9.createDeviceCallThrough ? "ok" : "no", c8.createDeviceCallThrough ? "ok" : "no");
}

void ClearMasterSwitchForNextStart()
{
    // The next start is with the extension again.
    if (ReadSettingInt("art", "master_off", 0) != 0) WriteSetting("art", "master_off", "0");
}

void InstallGfx()
{
    const Settings& s = S();
    SetArtFixMask(s.art_mask);
    // Copied from the settings of this start; the setters further down change only these copies.
    g_hdFonts = s.gfx_hd_fonts;
    g_hdMenuArt = s.gfx_hd_menu_art;
    g_hudLightBar = s.gfx_hud_light_bar;
    g_hudGold = s.gfx_hud_gold;
    g_hdWorldIcons = s.art_hd_world_icons != 0;

    ClearMasterSwitchForNextStart();

    if (s.gfx_d3d_hooks) {
        // Arms only. Creating devices is left to the thread that calls PollGfxDummyPass.
        g_dummyPass.armed = 1;
        Log("[gfx] armed, mode=%s (dummy-device init deferred to input thread)", TextureFilterModeName(ClampTextureFilter(s.gfx_texture_filter)));
    } else {
        Log("[gfx] Direct3D hooks OFF ([gfx] d3d_hooks = 0): no dummy devices, no CreateDevice hooks; filtering, "
            "mipmaps, anti-aliasing, motion blur and colour grade are unavailable.");
    }
}

// Polled until both APIs are hooked or the attempts run out. The window exists only to give the
// dummy devices something to attach to; it is never shown and goes away at the end of each
// attempt.
void PollGfxDummyPass()
{
    if (!g_dummyPass.armed || g_dummyPass.done) return;
    HWND window = CreateWindowExA(0, "STATIC", "pf", 0, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window) {
        // Both kinds of failure share one counter, and here as below the 101st failure ends the
        // polling.
        if (++g_dummyPass.failedAttempts > kDummyPassRetries) g_dummyPass.done = 1;
        return;
    }
    // An API with a recorded class is not run again, so a retry repeats only the one that failed.
    // A class harvested from a game device counts as well.
    const bool ready9 = LoadCount(&GfxContext9().vtableCount) > 0 || GfxDummyPass9(window);
    const bool ready8 = LoadCount(&GfxContext8().vtableCount) > 0 || GfxDummyPass8(window);
    DestroyWindow(window);
    // With one API missing, the first 100 failures return here and wait for the next poll; the
    // 101st falls through and logs which one is unavailable.
    if (!(ready9 && ready8) && ++g_dummyPass.failedAttempts <= kDummyPassRetries) return;
    g_dummyPass.done = 1;
    if (!ready9) Log("[gfx] d3d9 hook unavailable");
    if (!ready8) Log("[gfx] d3d8 hook unavailable");
}

// ---- next-start options

int32_t GetHdFonts()
{
    return g_hdFonts;
}
int32_t GetHdMenuArt()
{
    return g_hdMenuArt;
}
int32_t GetHudLightBar()
{
    return g_hudLightBar;
}
int32_t GetHudGold()
{
    return g_hudGold;
}
uint8_t GetHdWorldIcons()
{
    return g_hdWorldIcons;
}
void SetHdFonts(int32_t value)
{
    g_hdFonts = value > 0 ? 1 : 0;
}
void SetHdMenuArt(int32_t value)
{
    g_hdMenuArt = value > 0 ? 1 : 0;
}
void SetHudLightBar(int32_t value)
{
    // Only 2 is kept; 0, 3 or a negative value becomes 1. SetHudGold follows the same rule.
    g_hudLightBar = value == 2 ? 2 : 1;
}
void SetHudGold(int32_t value)
{
    g_hudGold = value == 2 ? 2 : 1;
}
void SetHdWorldIcons(uint8_t value)
{
    g_hdWorldIcons = value;
}

bool GetD3dHooksNext()
{
    // -1 means no change has been made in this session, so the next start has the setting this one
    // was started with.
    return g_d3dHooksNext >= 0 ? g_d3dHooksNext != 0 : S().gfx_d3d_hooks != 0;
}

bool SetD3dHooksNext(bool on)
{
    // Asking for what the next start will have anyway succeeds without touching the file.
    if (on == GetD3dHooksNext()) return true;
    // The value is the next start's only once veltra.ini says so.
    if (!WriteSetting("gfx", "d3d_hooks", on ? "1" : "0")) {
        // `on` differs from the current choice here, so the value kept is simply its opposite.
        Log("[gfx] d3d_hooks -> %d FAILED: veltra.ini could not be written; the next game start keeps %d.", on ? 1 : 0,
            on ? 0 : 1);
        return false;
    }
    g_d3dHooksNext = on ? 1 : 0;
    // The running value comes from the settings of this start, which the change does not touch.
    Log("[gfx] d3d_hooks -> %d (applies at the next game start; running %d).", on ? 1 : 0, S().gfx_d3d_hooks ? 1 : 0);
    return true;
}
