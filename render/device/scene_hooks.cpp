// The scene hooks: code hooks on the EndScene, Reset, Present and BeginScene implementations of
// each API's first harvested device class. Each detour hands its call to its chain (chains.h);
// the chain's step that calls the implementation itself is offered here. Present and BeginScene
// are hooked only for the frame-phase timers ([debug] frame_phase); on Direct3D 8 only
// EndScene, and only with that key.
#include "render/device/capture.h"

#include "core/log.h"
#include "render/device/capture_internal.h"
#include "render/device/chains.h"

using d3d::Object;
using namespace capture_detail;

namespace {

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
    uint8_t installed;
};
SceneHookRow g_sceneHookTable[2];

HRESULT __stdcall GfxEndScene9Detour(Object* device)
{
    return GfxEndSceneChain9(device);
}
HRESULT __stdcall GfxEndScene8Detour(Object* device)
{
    return GfxEndSceneChain8(device);
}

// A Reset passes the Reset chain: what it releases first, then the Reset with the parameters the
// features force. The filters the reset takes away are sent again by the next frame's re-send.
HRESULT __stdcall GfxReset9Detour(Object* device, void* parameters)
{
    return GfxResetChain9(device, parameters, WaitForTrampoline<d3d::ResetFn>(&g_sceneHookTable[kApi9].resetTrampoline));
}

HRESULT __stdcall GfxPresent9Detour(Object* device, const RECT* source, const RECT* dest, HWND window,
                                    const RGNDATA* dirty)
{
    GfxPresentCall call{device, source, dest, window, dirty, 0};
    return GfxPresentChain9(call);
}
HRESULT __stdcall GfxPresent8Detour(Object* device, const RECT* source, const RECT* dest, HWND window,
                                    const RGNDATA* dirty)
{
    GfxPresentCall call{device, source, dest, window, dirty, 0};
    return GfxPresentChain8(call);
}
HRESULT __stdcall GfxBeginScene9Detour(Object* device)
{
    return GfxBeginSceneChain9(device);
}
HRESULT __stdcall GfxBeginScene8Detour(Object* device)
{
    return GfxBeginSceneChain8(device);
}

}  // namespace

void GfxCallEndScene9(Object* device, HRESULT* result)
{
    *result = WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi9].endSceneTrampoline)(device);
}

void GfxCallEndScene8(Object* device, HRESULT* result)
{
    *result = WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi8].endSceneTrampoline)(device);
}

void GfxCallBeginScene9(Object* device, HRESULT* result)
{
    *result = WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi9].beginSceneTrampoline)(device);
}

void GfxCallBeginScene8(Object* device, HRESULT* result)
{
    *result = WaitForTrampoline<d3d::SceneFn>(&g_sceneHookTable[kApi8].beginSceneTrampoline)(device);
}

void GfxCallPresent9(GfxPresentCall& p)
{
    p.result = WaitForTrampoline<d3d::PresentFn>(&g_sceneHookTable[kApi9].presentTrampoline)(p.device, p.source, p.dest,
                                                                                             p.window, p.dirty);
}

void GfxCallPresent8(GfxPresentCall& p)
{
    p.result = WaitForTrampoline<d3d::PresentFn>(&g_sceneHookTable[kApi8].presentTrampoline)(p.device, p.source, p.dest,
                                                                                             p.window, p.dirty);
}

namespace capture_detail {

// Takes an API's scene methods from the first class harvested, while none are known.
void HarvestSceneMethods(DeviceHookContext& c, void** vtable)
{
    SceneHookRow& row = g_sceneHookTable[ApiIndex(c)];
    if (!(IsApi9(c) || FramePhaseOn()) || __atomic_load_n(&row.endScene, __ATOMIC_ACQUIRE)) return;
    const bool nine = IsApi9(c);
    if (FramePhaseOn()) {
        row.present = vtable[nine ? d3d::kPresent9 : d3d::kPresent8];
        row.beginScene = vtable[nine ? d3d::kBeginScene9 : d3d::kBeginScene8];
    }
    if (nine) row.reset = vtable[d3d::kReset9];
    __atomic_store_n(&row.endScene, vtable[nine ? d3d::kEndScene9 : d3d::kEndScene8], __ATOMIC_RELEASE);
    Log("[phase] %s impls harvested: Present=%p BeginScene=%p EndScene=%p", c.name, row.present, row.beginScene,
        row.endScene);
}

}  // namespace capture_detail

bool GfxHasResetCodeHook()
{
    return __atomic_load_n(&g_sceneHookTable[kApi9].resetTrampoline, __ATOMIC_ACQUIRE) != nullptr;
}

void GfxInstallSceneHooks(DeviceHookContext& c)
{
    const bool nine = IsApi9(c);
    if (!nine && !FramePhaseOn()) return;
    SceneHookRow& row = g_sceneHookTable[ApiIndex(c)];
    if (__atomic_load_n(&row.installed, __ATOMIC_ACQUIRE) || !__atomic_load_n(&row.endScene, __ATOMIC_ACQUIRE)) return;
    if (__atomic_exchange_n(&row.installed, 1, __ATOMIC_ACQ_REL)) return;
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
    if (nine && row.endSceneTrampoline && row.reset)
        GfxCodeHook(c.name, "Reset", row.reset, reinterpret_cast<void*>(GfxReset9Detour), &row.resetTrampoline);
    if (nine) GfxResetHookChain(__atomic_load_n(&row.resetTrampoline, __ATOMIC_ACQUIRE) != nullptr);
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

