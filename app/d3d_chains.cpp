// The Direct3D chains (render/device/chains.h): every Direct3D event a feature hangs on, each
// one table or one short list in its order. The device layer's hooks call these; they call the
// features. The end-of-scene chain is the one place where per-drawn-frame work runs.
#include <initializer_list>

#include "core/settings.h"
#include "diag/thread_census.h"
#include "diag/timing.h"
#include "gameplay/loadcont.h"
#include "render/device/call_census.h"
#include "render/device/capture.h"
#include "render/device/chains.h"
#include "render/device/next_start.h"
#include "render/device/queue.h"
#include "render/device/state_filter.h"
#include "render/effects/aa.h"
#include "render/effects/alphamips.h"
#include "render/effects/filtering.h"
#include "render/effects/filtering_core.h"
#include "render/effects/glass_opacity.h"
#include "render/effects/post.h"
#include "render/fixes/art_fixes.h"
#include "render/fixes/flarefix.h"
#include "ui/notices.h"

using d3d::Object;

namespace {

// Each step gets the device whose scene method is running and decides itself whether to act
// on it; the work that draws into the scene comes before the device's own EndScene, the work
// that follows the closed scene after it. The chain's answer is the method's.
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

// The thread census's note of the threads that call each detour.
uint32_t g_endScene9Thread, g_beginScene9Thread, g_present9Thread, g_setStateVtableThread, g_setStateCodeThread;

const SceneStep kEndSceneChain9[] = {
    [](Object*, HRESULT*) { ThreadCensusNoteD3DThread("EndScene", &g_endScene9Thread); },  // the thread census
    GfxEndSceneCapture,  // a device not seen before
    // the game device's lost-device answers in its table (and its Reset, without the code hook)
    [](Object* device, HRESULT*) { AaHookResetAtEndScene(device); },
    [](Object* device, HRESULT*) { BlurEndScene(device); },   // the shock blur over the frame
    [](Object* device, HRESULT*) { GradeEndScene(device); },  // the colour grade of all of it
    // the loading screen's Continue prompt, over the graded frame
    [](Object* device, HRESULT*) { LoadContDrawPrompt(static_cast<IDirect3DDevice9*>(device)); },
    SaveIconStep,      // the save icon, drawn into the frame
    // the lens-flare fix's frame count; with the queue on, its frame callback counts instead
    [](Object*, HRESULT*) {
        if (!IsCommandQueueOn()) FlareFixFrameTick();
    },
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

// BeginScene and Present are hooked only for the frame-phase timers.
const SceneStep kBeginSceneChain9[] = {
    [](Object*, HRESULT*) { ThreadCensusNoteD3DThread("BeginScene", &g_beginScene9Thread); },
    [](Object*, HRESULT*) { FramePhaseAtBeginScene(); },
    GfxCallBeginScene9,
};
const SceneStep kBeginSceneChain8[] = {
    [](Object*, HRESULT*) { FramePhaseAtBeginScene(); },
    GfxCallBeginScene8,
};

using PresentStep = void (*)(GfxPresentCall& call);
const PresentStep kPresentChain9[] = {
    [](GfxPresentCall&) { ThreadCensusNoteD3DThread("Present", &g_present9Thread); },
    [](GfxPresentCall&) { FramePhaseBeforePresent(); },
    GfxCallPresent9,  // the hooked Present itself
    [](GfxPresentCall&) { FramePhaseAfterPresent(); },
};
const PresentStep kPresentChain8[] = {
    [](GfxPresentCall&) { FramePhaseBeforePresent(); },
    GfxCallPresent8,
    [](GfxPresentCall&) { FramePhaseAfterPresent(); },
};

template <size_t N>
HRESULT RunChain(const SceneStep (&chain)[N], Object* device)
{
    HRESULT result = 0;
    for (SceneStep step : chain) step(device, &result);
    return result;
}

template <size_t N>
HRESULT RunChain(const PresentStep (&chain)[N], GfxPresentCall& call)
{
    for (PresentStep step : chain) step(call);
    return call.result;
}

// The command queue's drain cause for a Reset: the device's Reset slot.
constexpr int kResetSlot = 16;

// What a Reset releases, in this order, on the thread that resets the device.
const std::initializer_list<void (*)()> kResetReleases = {
    BlurRelease,   // the shock blur's feedback texture
    GradeRelease,  // the colour grade's copy texture
    FlareFixReleaseQueries,  // the lens-flare fix's held queries
    // The command queue's wait: nothing recorded before the Reset is still to be replayed when
    // the device resets (each release above also waits before it lets its texture go).
    [] { QueueDrainIfRenderThread(kResetSlot); },
};

}  // namespace

HRESULT GfxEndSceneChain9(Object* device)
{
    return RunChain(kEndSceneChain9, device);
}

HRESULT GfxEndSceneChain8(Object* device)
{
    return RunChain(kEndSceneChain8, device);
}

HRESULT GfxBeginSceneChain9(Object* device)
{
    return RunChain(kBeginSceneChain9, device);
}

HRESULT GfxBeginSceneChain8(Object* device)
{
    return RunChain(kBeginSceneChain8, device);
}

HRESULT GfxPresentChain9(GfxPresentCall& call)
{
    return RunChain(kPresentChain9, call);
}

HRESULT GfxPresentChain8(GfxPresentCall& call)
{
    return RunChain(kPresentChain8, call);
}

void GfxResetReleaseChain()
{
    for (auto release : kResetReleases) release();
}

HRESULT GfxResetChain9(Object* device, void* parameters, d3d::ResetFn reset)
{
    GfxResetReleaseChain();
    // The game device resets with the anti-aliasing level forced.
    return AaResetDevice(device, parameters, reset);
}

void GfxResetHookChain(bool covered)
{
    // The post-effects draw only on a device whose Reset releases what they hold.
    GradeNoteResetCodeHook(covered);
}

HRESULT GfxCreateDevice9Chain(Object* d3d9, UINT adapter, UINT type, void* parameters, const char* label,
                              HRESULT (*create)(void* context), void* context)
{
    // The anti-aliasing level forced into the parameters, and the device made again as they came
    // when it is refused with it.
    return AaCreateDevice(d3d9, adapter, type, parameters, label, create, context);
}

void GfxSetStateCallChain(bool throughTable)
{
    if (throughTable) ThreadCensusNoteD3DThread("SetState(vtable)", &g_setStateVtableThread);
    else ThreadCensusNoteD3DThread("SetState", &g_setStateCodeThread);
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
    // The lens-flare fix's frame tick, as the queue's frame callback, before the queue starts.
    SetQueueFrameCallback(FlareFixFrameTick);
    InstallCommandQueue(device);
    InstallCallCensus(device);
    InstallStateFilter(device);
}

void GfxGameDevice9CapturedBySetState(Object* device)
{
    // The lens-flare fix's set-up, once: after the state filter, as the game's own call found it.
    FlareFixOnDevice(device);
}

bool GfxTextureChainClaimed(uint32_t format, uint32_t width, uint32_t height)
{
    return AlphaMipsClaimsFormat(format, width, height);
}

void GfxTextureMadeChain(Object* texture)
{
    // Each patches the texture class once, from the first texture made through the hook on.
    AlphaMipsArm(texture);
    GlassOpacityArm(texture);
}

void TickGfx()
{
    static const std::initializer_list<void (*)()> kGfxTicks = {
        TickFiltering,          // the filters and the bias re-sent to both APIs' game devices
        GfxTickTransparencyAa,  // transparency anti-aliasing
        // the draw-time check's patch of the game device, and the rebuilds it queued written here,
        // on the thread that draws
        TickAlphaMips,
    };
    for (auto tick : kGfxTicks) tick();
}

void InstallGfx()
{
    const Settings& s = *GetSettings();
    SetArtFixMask(s.art_mask);
    TakeNextStartOptions();
    ArmGfxHooks(TextureFilterModeName(ClampTextureFilter(s.gfx_texture_filter)));
}
