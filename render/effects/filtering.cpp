/*
 * Holds the texture filter, LOD bias and mipmap switch as live values and applies them to the
 * game's Direct3D devices along three paths. A filter write by the game goes through
 * GfxFilterState, which may replace its value; TickFiltering sends filters and bias again to the
 * devices recorded in the Direct3D 9 and 8 contexts; and a CreateTexture detour asks for full mip
 * chains. The choices are made by the stateless functions of filtering_core, while the device
 * calls, atomics and logging are done here.
 */
#include "render/effects/filtering.h"

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "diag/thread_census.h"
#include "render/device/chains.h"
#include "render/device/queue.h"
#include "render/effects/filtering_core.h"

using d3d::Object;

namespace {

// Live values: the menu writes them on the service thread, the detours read them on the
// thread that draws.
int32_t g_textureFilter = 5;
float g_lodBias = 0.0f;
uint8_t g_mipmaps = 1;
uint8_t g_gfxDiag = 0;

uint32_t g_createTextureCount;
void* g_createTextureTrampoline;

// Once 24 different notes are held, further ones are neither stored nor logged.
constexpr int kDiagNoteCapacity = 24;
constexpr int kMipgenLinesLogged = 20;
uint32_t g_diagNotes[kDiagNoteCapacity];
int g_diagNoteCount;
int g_mipgenLines;

constexpr DWORD kStagesResent = 4;

// The two APIs number their states differently, so the number is compared with the ids of the
// context it came from.
FilterRole RoleOf(const DeviceHookContext& c, DWORD state)
{
    if (static_cast<int32_t>(state) == c.stateIds[kGfxMinFilter]) return FilterRole::Min;
    if (static_cast<int32_t>(state) == c.stateIds[kGfxMipFilter]) return FilterRole::Mip;
    if (static_cast<int32_t>(state) == c.stateIds[kGfxMagFilter]) return FilterRole::Mag;
    return FilterRole::Other;
}

struct Resend {
    DeviceHookContext* c;
    FilterResend plan;
};

void ResendStages(void* context)
{
    auto* r = static_cast<Resend*>(context);
    const DeviceHookContext& c = *r->c;
    Object* device = c.gameDevice;
    // While the command queue runs, the worker alone calls the device's set-state: the re-send
    // goes through the device's table, where the queue records it.
    auto fn = &c == &GfxContext9() && IsCommandQueueOn() ? d3d::Slot<d3d::SetStateFn>(device, c.setStateSlot)
                                                          : reinterpret_cast<d3d::SetStateFn>(c.gameSetState);
    const auto id = [&](int which) { return static_cast<DWORD>(c.stateIds[which]); };
    for (DWORD stage = 0; stage < kStagesResent; ++stage) {
        // Mode 0 with a bias sends the bias alone and leaves the game's filters as they are.
        if (r->plan.filters) {
            fn(device, stage, id(kGfxMinFilter), r->plan.minFilter);
            fn(device, stage, id(kGfxMipFilter), r->plan.mipFilter);
            if (r->plan.anisotropy) fn(device, stage, id(kGfxMaxAnisotropy), r->plan.anisotropy);
        }
        // Sent even when it is 0: that is how an earlier bias is taken back.
        fn(device, stage, id(kGfxLodBias), r->plan.biasBits);
    }
}

}  // namespace

// Only a minification write in an AF mode sets anisotropyFirst. In mode 4 (AF 8x), a linear
// minification filter makes this write a maximum anisotropy of 8 to the stage first, then return
// the anisotropic filter for the caller to pass on.
uint32_t GfxFilterState(DeviceHookContext& c, void* setState, Object* device, DWORD stage, DWORD state, DWORD value)
{
    const FilterRewrite rewrite = RewriteFilterState(__atomic_load_n(&g_textureFilter, __ATOMIC_RELAXED), RoleOf(c, state), value);
    if (rewrite.anisotropyFirst)
        reinterpret_cast<d3d::SetStateFn>(setState)(device, stage, static_cast<DWORD>(c.stateIds[kGfxMaxAnisotropy]),
                                                    rewrite.anisotropyFirst);
    return rewrite.value;
}

// Logs each distinct filter write once. The stage is not part of the key, so the same state and
// value on a second stage adds no line.
void GfxDiagNoteSetState(const DeviceHookContext& c, DWORD stage, DWORD state, DWORD value)
{
    const auto is = [&](int which) { return static_cast<int32_t>(state) == c.stateIds[which]; };
    if (!(is(kGfxMagFilter) || is(kGfxMinFilter) || is(kGfxMipFilter) || is(kGfxMaxAnisotropy))) return;
    const uint32_t key = GfxDiagKey(value, state, static_cast<uint32_t>(c.stateIds[kGfxMagFilter]));
    for (int i = 0; i < g_diagNoteCount; ++i)
        if (g_diagNotes[i] == key) return;
    if (g_diagNoteCount >= kDiagNoteCapacity) return;
    g_diagNotes[g_diagNoteCount++] = key;
    Log("[gfxdiag] %s set sampler=%lu type=%lu val=%lu", c.name, static_cast<unsigned long>(stage),
        static_cast<unsigned long>(state), static_cast<unsigned long>(value));
}

namespace {

// With both pointers null, GfxReapplyFilter returns at its first check until they are filled
// again.
void DropGameDevice(DeviceHookContext& c)
{
    c.gameDevice = nullptr;
    c.gameSetState = nullptr;
}

}  // namespace

void GfxReapplyFilter(DeviceHookContext& c)
{
    if (!c.gameDevice || !c.gameSetState) return;
    // Read once, so the bias sent and the bias remembered are the same even if the menu changes it
    // meanwhile.
    const float bias = g_lodBias;
    Resend r{&c, PlanFilterResend(__atomic_load_n(&g_textureFilter, __ATOMIC_RELAXED), bias, c.lastLodBias)};
    if (!r.plan.send) return;
    // A device the game has released no longer carries the table it was captured with (its
    // memory is freed, or another object's): the writes would go to whatever lives there now.
    void** vtable = reinterpret_cast<void**>(SafeReadPtr(reinterpret_cast<uintptr_t>(c.gameDevice)));
    if (vtable != c.gameVtable) {
        Log("[gfx] %s game device %p released (its method table is now %p) - no filter re-send until a device is "
            "captured again",
            c.name, static_cast<void*>(c.gameDevice), static_cast<void*>(vtable));
        DropGameDevice(c);
        return;
    }
    if (!GuardedCall(ResendStages, &r)) {
        // A device gone from under us: it is captured again at its next set-state call.
        DropGameDevice(c);
        return;
    }
    // Stored only after a send that went through. In mode 0, a bias going from 1.5 to 0 is sent
    // once more as 0; after that both values are 0 and the re-send stops.
    c.lastLodBias = bias;
}

void TickFiltering()
{
    GfxReapplyFilter(GfxContext9());
    GfxReapplyFilter(GfxContext8());
}

void GfxHookCreateTexture(void* implementation)
{
    if (!implementation) {
        Log("[gfx] d3d9 CreateTexture impl unknown - mipgen unavailable");
        return;
    }
    if (!IsImageMemory(implementation)) {
        Log("[gfx] d3d9 CreateTexture impl %p not image memory - mipgen unavailable", implementation);
        return;
    }
    GfxCodeHook("d3d9", "CreateTexture", implementation, reinterpret_cast<void*>(GfxCreateTextureDetour),
                &g_createTextureTrampoline);
}

// Tries the planned mip chain first and falls back to the game's own arguments if the device
// refuses it. A texture that was made is handed to GfxTextureMadeChain before the game receives
// it, so the steps there run before the game's first lock.
HRESULT __stdcall GfxCreateTextureDetour(Object* device, UINT width, UINT height, UINT levels, DWORD usage, UINT format,
                                         UINT pool, Object** texture, HANDLE* shared)
{
    auto fn = WaitForTrampoline<d3d::CreateTexture9Fn>(&g_createTextureTrampoline);
    // The command queue's throw-away textures, made as it starts: as they are asked for, seen
    // by no texture feature.
    if (IsCommandQueueProbing()) return fn(device, width, height, levels, usage, format, pool, texture, shared);
    static uint32_t lastThread;
    ThreadCensusNoteD3DThread("CreateTexture", &lastThread);
    __atomic_add_fetch(&g_createTextureCount, 1, __ATOMIC_RELAXED);
    const MipChainPlan plan = PlanMipChain(IsMipmapsEnabled(), GfxTextureChainClaimed(format, width, height),
                                           TextureAsk{levels, usage, format, pool});
    if (plan.chain) {
        HRESULT hr = fn(device, width, height, plan.levels, plan.usage, format, pool, texture, shared);
        if (SUCCEEDED(hr)) {
            Object* made = texture ? *texture : nullptr;
            if (IsGfxDiagOn() && g_mipgenLines < kMipgenLinesLogged) {
                ++g_mipgenLines;
                // Direct3D 9 reports one level for a texture with automatically generated mipmaps,
                // so levels=1 in the log does not mean that the chain is missing.
                const DWORD got = made ? d3d::Slot<d3d::GetLevelCountFn>(made, d3d::kGetLevelCount9)(made) : 0;
                Log("[gfxdiag] mipgen %ux%u fmt=%lu hr=%08lX levels=%lu", width, height, static_cast<unsigned long>(format),
                    static_cast<unsigned long>(hr), static_cast<unsigned long>(got));
            }
            GfxTextureMadeChain(made);
            return hr;
        }
    }
    // As the game asked, also when the device refused the chain.
    HRESULT hr = fn(device, width, height, levels, usage, format, pool, texture, shared);
    if (SUCCEEDED(hr)) GfxTextureMadeChain(texture ? *texture : nullptr);
    return hr;
}

uint32_t GetCreateTextureCount()
{
    return __atomic_load_n(&g_createTextureCount, __ATOMIC_RELAXED);
}

void InstallFiltering()
{
    const Settings& s = *GetSettings();
    GfxTakeFilterSettings(s.gfx_texture_filter, s.gfx_lod_bias, s.gfx_mipmaps != 0, s.debug_gfx_diag != 0);
}

// Goes through the setters, so values from the settings record are clamped like those from the
// menu. The diagnostics switch has no setter and changes only here.
void GfxTakeFilterSettings(int32_t mode, float lodBias, bool mipmaps, bool diagnostics)
{
    SetTextureFilter(mode);
    SetLodBias(lodBias);
    SetMipmapsEnabled(mipmaps);
    g_gfxDiag = diagnostics;
}

bool IsGfxDiagOn()
{
    return g_gfxDiag != 0;
}

int32_t GetTextureFilter()
{
    return __atomic_load_n(&g_textureFilter, __ATOMIC_RELAXED);
}

// Clamped before it is stored: 9 becomes 5 and -1 becomes 0, so a reader finds a valid mode.
void SetTextureFilter(int32_t mode)
{
    __atomic_store_n(&g_textureFilter, ClampTextureFilter(mode), __ATOMIC_RELAXED);
}

int32_t GetTextureFilterModeCount()
{
    return kTextureFilterModeCount;
}

const char* GetTextureFilterModeName(int32_t mode)
{
    return TextureFilterModeName(mode);
}

float GetLodBias()
{
    return g_lodBias;
}

void SetLodBias(float bias)
{
    g_lodBias = ClampLodBias(bias);
}

bool IsMipmapsEnabled()
{
    return __atomic_load_n(&g_mipmaps, __ATOMIC_RELAXED) != 0;
}

void SetMipmapsEnabled(bool on)
{
    __atomic_store_n(&g_mipmaps, static_cast<uint8_t>(on), __ATOMIC_RELAXED);
}
