// The Direct3D chains: the end-of-scene chain, the one place where per-drawn-frame work runs,
// and what capture hands the features that hang on it (each state the game sets, a game
// device made known). Capture calls these; they call the features in their order.
#include "core/settings.h"
#include "diag/timing.h"
#include "render/effects/aa.h"
#include "render/device/call_census.h"
#include "render/device/capture.h"
#include "render/effects/filtering.h"
#include "render/effects/post.h"
#include "render/device/queue.h"
#include "render/device/state_filter.h"
#include "ui/notices.h"

using d3d::Object;

namespace {

// Each step gets the device whose EndScene is running and decides itself whether to act on
// it; the work that draws into the scene comes before the device's own EndScene, the work that
// follows the closed scene after it. The chain's answer is EndScene's.
using SceneStep = void (*)(Object* device, HRESULT* result);
void SaveIconStep(Object* device, HRESULT*)
{
    DrawSaveIconInFrame(static_cast<IDirect3DDevice9*>(device));
}

// The frame-phase stamp once the device's EndScene has returned: the scene's end.
void StampSceneEnd(Object*, HRESULT*)
{
    if (GetSettings()->debug_frame_phase) FramePhaseAtEndScene();
}

const SceneStep kEndSceneChain9[] = {
    GfxEndSceneCapture,  // a device not seen before
    // the game device's lost-device answers in its table (and its Reset, without the code hook)
    [](Object* device, HRESULT*) { AaHookResetAtEndScene(device); },
    [](Object* device, HRESULT*) { BlurEndScene(device); },   // the shock blur over the frame
    [](Object* device, HRESULT*) { GradeEndScene(device); },  // the colour grade of all of it
    SaveIconStep,      // the save icon, drawn into the frame
    GfxCallEndScene9,  // the hooked EndScene itself
    // the back-buffer check and the live anti-aliasing change
    [](Object* device, HRESULT*) { AaTickLiveChange(device); },
    StampSceneEnd,  // the frame-phase timers
};
// Direct3D 8's EndScene is hooked only for the frame-phase timers.
const SceneStep kEndSceneChain8[] = {
    GfxCallEndScene8,
    StampSceneEnd,
};

template <size_t N>
HRESULT RunChain(const SceneStep (&chain)[N], Object* device)
{
    HRESULT result = 0;
    for (SceneStep step : chain) step(device, &result);
    return result;
}

}  // namespace

HRESULT GfxEndSceneChain9(Object* device)
{
    return RunChain(kEndSceneChain9, device);
}

HRESULT GfxEndSceneChain8(Object* device)
{
    return RunChain(kEndSceneChain8, device);
}

uint32_t GfxGameStateChain(DeviceHookContext& c, void* setState, Object* device, DWORD stage, DWORD state, DWORD value)
{
    if (IsGfxDiagOn()) GfxDiagNoteSetState(c, stage, state, value);
    return GfxFilterState(c, setState, device, stage, state, value);
}

void GfxGameDevice9Chain(void* createTextureImpl)
{
    GfxHookCreateTexture(createTextureImpl);
}

void GfxGameDevice9Captured(Object* device)
{
    // The lens-flare fix's frame tick joins here, as the queue's frame callback, before the queue.
    InstallCommandQueue(device);
    InstallCallCensus(device);
    InstallStateFilter(device);
}
