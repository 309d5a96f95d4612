// Device capture and the Direct3D 9 hooks in this process, on Wine's real Direct3D 9 and on
// device classes of our own: what a hooked device answers, mip chains from the CreateTexture
// hook, the end-of-scene chain once per EndScene, the limit of six device classes, calls that
// arrive while a hook goes in, and the options saved for the next start.
//
// Each test runs in a process of its own (the test binary's isolated copy): capture keeps its
// state for the life of the process, as it does in the game.
//
// Wine's CreateTexture and some of its other implementations start with a prologue that is
// none of the four a code hook takes. Where a test needs a hook there, the device class's slot
// is led through a method of this file that starts with the hot-patch prologue Windows' own
// Direct3D is built with, and goes on to Wine's implementation.
#include <windows.h>

#include <d3d9.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alphamip_reference.h"
#include "core/paths.h"
#include "core/settings.h"
#include "device9.h"
#include "host_memory.h"
#include "render/effects/alphamips.h"
#include "render/fixes/art_fixes.h"
#include "render/device/capture.h"
#include "render/device/next_start.h"
#include "render/effects/filtering.h"
#include "render/effects/glass_opacity.h"
#include "render/device/table_slots.h"
#include "win_harness.h"

namespace {
std::atomic<long> g_endSceneCalls;
std::atomic<long> g_fakeSetStateCalls;
void* g_wineEndScene;
}  // namespace

extern "C" HRESULT __stdcall CountingEndScene(IDirect3DDevice9* device)
{
    g_endSceneCalls += 1;
    return reinterpret_cast<HRESULT(__stdcall*)(IDirect3DDevice9*)>(g_wineEndScene)(device);
}
extern "C" HRESULT __stdcall FakeSetState(void*, DWORD, DWORD, DWORD)
{
    g_fakeSetStateCalls += 1;
    return D3D_OK;
}
extern "C" HRESULT __stdcall FakeEndScene(void*)
{
    g_endSceneCalls += 1;
    return D3D_OK;
}
// The end-of-scene chain's save icon asks for render target 0: these devices have none.
extern "C" HRESULT __stdcall FakeGetRenderTarget(void*, DWORD, void** target)
{
    *target = nullptr;
    return D3DERR_NOTFOUND;
}
extern "C" {
void* g_createTextureGoesTo;
void* g_endSceneGoesTo = reinterpret_cast<void*>(CountingEndScene);
void* g_fakeSetStateGoesTo = reinterpret_cast<void*>(FakeSetState);
void* g_fakeEndSceneGoesTo = reinterpret_cast<void*>(FakeEndScene);
}
VELTRA_HOTPATCH_METHOD(HotPatchCreateTexture, g_createTextureGoesTo)
VELTRA_HOTPATCH_METHOD(HotPatchEndScene, g_endSceneGoesTo)
VELTRA_HOTPATCH_METHOD(HotPatchFakeSetState, g_fakeSetStateGoesTo)
VELTRA_HOTPATCH_METHOD(HotPatchFakeEndScene, g_fakeEndSceneGoesTo)

namespace {

using namespace d3dtest;

// ---- [gfx] d3d_hooks

struct HooksCase {
    const char* name;
    bool on;
};
void PrintTo(const HooksCase& c, std::ostream* os)
{
    *os << c.name;
}
class D3dHooksSwitch : public testing::TestWithParam<HooksCase> {};

// With d3d_hooks 0 no Direct3D is loaded, no device of the game is captured and its filters
// reach it as written; with 1 the first set-state call captures the device and its filter is
// rewritten, the mode's anisotropy written for the stage first.
TEST_P(D3dHooksSwitch, DecidesWhetherTheGameDeviceIsCaptured)
{
    const bool on = GetParam().on;
    LoadIni(std::string("[gfx]\nd3d_hooks=") + (on ? "1" : "0") + "\n");
    hostmem::LogCapture log;
    InstallAndPass();
    PollGfxDummyPass();
    EXPECT_EQ(GetModuleHandleA("d3d9.dll") != nullptr, on) << "the install and the dummy pass load Direct3D";
    EXPECT_EQ(GetModuleHandleA("d3d8.dll") != nullptr, on);

    Device9 d;
    ASSERT_NE(d.device, nullptr);
    EXPECT_FALSE(HasGameDevice9());
    ASSERT_EQ(d.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(HasGameDevice9(), on);
    EXPECT_EQ(d.Sampler(D3DSAMP_MINFILTER), on ? DWORD{D3DTEXF_ANISOTROPIC} : DWORD{D3DTEXF_POINT});
    EXPECT_EQ(d.Sampler(D3DSAMP_MAXANISOTROPY), on ? 16u : 1u);
    ASSERT_EQ(d.device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(d.Sampler(D3DSAMP_MAGFILTER, 1), on ? DWORD{D3DTEXF_LINEAR} : DWORD{D3DTEXF_POINT});
    EXPECT_EQ(d.Sampler(D3DSAMP_MAXANISOTROPY, 1), 1u) << "a magnification write brings no anisotropy";

    auto lines = log.Lines();
    if (!on) {
        EXPECT_TRUE(Contains(lines, "[gfx] Direct3D hooks OFF ([gfx] d3d_hooks = 0)"));
        EXPECT_FALSE(Contains(lines, "InstallInlineHook"));
        EXPECT_EQ(CountStarting(lines, "[gfx] d3d9"), 0u);
        EXPECT_EQ(CountStarting(lines, "[gfx] d3d8"), 0u);
    } else {
        EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 GAME DEVICE captured via vtable "), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, D3dHooksSwitch, testing::Values(HooksCase{"Off", false}, HooksCase{"On", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- mip chains

struct TextureKind {
    const char* kind;
    UINT levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    bool chain;
};
const TextureKind kKinds[] = {
    {"managed X8R8G8B8", 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, true},
    {"managed A8R8G8B8", 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, true},
    {"managed R5G6B5", 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, true},
    {"managed A4R4G4B4", 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, true},
    {"full chain asked", 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, false},
    {"two levels", 2, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, false},
    {"render target", 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, false},
    {"dynamic", 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, false},
    {"default pool", 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, false},
    {"system memory", 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, false},
};

// The usage a texture's top level was made with, and its level count.
struct Made {
    HRESULT hr;
    DWORD usage;
    DWORD levels;
};
Made MakeTexture(IDirect3DDevice9* device, const TextureKind& k)
{
    IDirect3DTexture9* t = nullptr;
    Made m{device->CreateTexture(64, 64, k.levels, k.usage, k.format, k.pool, &t, nullptr), 0, 0};
    if (FAILED(m.hr) || !t) return m;
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    m.usage = desc.Usage;
    m.levels = t->GetLevelCount();
    t->Release();
    return m;
}

// Through the CreateTexture hook a single-level managed art texture is made with a chain the
// device generates; every other kind exactly as asked. Switched off, nothing gets a chain.
TEST(GfxMipChains, ManagedSingleLevelTexturesGetAGeneratedChainAndNothingElse)
{
    LoadIni("[debug]\ngfx_diag=1\n");
    hostmem::LogCapture log;
    Device9 d;
    ASSERT_NE(d.device, nullptr);
    g_createTextureGoesTo = SwapSlot(d.Table(), kCreateTextureSlot, reinterpret_cast<void*>(HotPatchCreateTexture));
    InstallAndPass();
    // The hook goes in when the game's device is captured.
    d.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    ASSERT_TRUE(HasGameDevice9());

    const uint32_t before = GetCreateTextureCount();
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.kind);
        const Made m = MakeTexture(d.device, k);
        ASSERT_EQ(m.hr, D3D_OK);
        EXPECT_EQ((m.usage & D3DUSAGE_AUTOGENMIPMAP) != 0, k.chain);
        EXPECT_EQ(m.usage & ~DWORD{D3DUSAGE_AUTOGENMIPMAP}, k.usage);
        // A generated chain counts as one level; one asked for in full has all seven.
        EXPECT_EQ(m.levels, k.chain ? 1u : k.levels ? k.levels : 7u);
    }
    EXPECT_EQ(GetCreateTextureCount() - before, std::size(kKinds));

    SetMipmapsEnabled(false);
    const Made off = MakeTexture(d.device, kKinds[1]);
    EXPECT_EQ(off.usage, 0u);
    EXPECT_EQ(off.levels, 1u);

    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 CreateTexture code hook installed at "), 1u);
    // The diagnostics name each chain made: 64x64, the format, the result and one level.
    EXPECT_TRUE(Contains(lines, "[gfxdiag] mipgen 64x64 fmt=21 hr=00000000 levels=1"));
    EXPECT_EQ(CountStarting(lines, "[gfxdiag] mipgen "), 4u);
}

// ---- chains built from the upload, on Wine's Direct3D 9

// A texture's level, packed, as the device reads it back.
std::vector<uint8_t> ReadLevel(IDirect3DTexture9* t, UINT level, size_t bpp)
{
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT locked{};
    std::vector<uint8_t> out;
    if (FAILED(t->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return out;
    for (UINT y = 0; y < desc.Height; ++y) {
        const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * static_cast<size_t>(locked.Pitch);
        out.insert(out.end(), row, row + desc.Width * bpp);
    }
    t->UnlockRect(level);
    return out;
}

HRESULT UploadLevel0(IDirect3DTexture9* t, const std::vector<uint8_t>& packed, UINT w, UINT h, size_t bpp)
{
    D3DLOCKED_RECT locked{};
    HRESULT hr = t->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    for (UINT y = 0; y < h; ++y)
        memcpy(static_cast<uint8_t*>(locked.pBits) + y * static_cast<size_t>(locked.Pitch), &packed[y * w * bpp], w * bpp);
    return t->UnlockRect(0);
}

// Through the CreateTexture hook on a real device: the first texture made arms the cut-out
// chains and keeps the device's chain; from then on a managed single-level texture of an alpha
// format is made with its full chain, which the game's upload of level 0 fills with the rules'
// levels, as the device reads them back (A8R8G8B8 byte for byte; the 16-bit formats in their
// own bits). A side above 4096 is left to the device. Car glass uploaded there has alpha 200
// at every level.
TEST(GfxAlphaMips, TheUploadFillsTheChainTheHookMadeWithTheRulesLevels)
{
    LoadIni("[gfx]\ncar_glass_opacity=200\n");
    hostmem::LogCapture log;
    Device9 d;
    ASSERT_NE(d.device, nullptr);
    g_createTextureGoesTo = SwapSlot(d.Table(), kCreateTextureSlot, reinterpret_cast<void*>(HotPatchCreateTexture));
    InstallGlassOpacity();
    InstallAlphaMips();
    InstallAndPass();
    d.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    ASSERT_TRUE(HasGameDevice9());

    const Made first = MakeTexture(d.device, kKinds[1]);
    EXPECT_EQ(first.usage, DWORD{D3DUSAGE_AUTOGENMIPMAP}) << "the texture that arms is not claimed";

    using alphamipref::Pattern;
    const struct {
        const char* name;
        Pattern pattern;
        D3DFORMAT format;
        UINT w, h;
    } cases[] = {
        {"strands", Pattern::Strands, D3DFMT_A8R8G8B8, 64, 64},
        {"strands 37x19", Pattern::Strands, D3DFMT_A8R8G8B8, 37, 19},
        {"strands 1x64", Pattern::Strands, D3DFMT_A8R8G8B8, 1, 64},
        {"gradient", Pattern::Gradient, D3DFMT_A8R8G8B8, 64, 64},
        {"strands A4R4G4B4", Pattern::Strands, D3DFMT_A4R4G4B4, 37, 19},
        {"gradient A4R4G4B4", Pattern::Gradient, D3DFMT_A4R4G4B4, 64, 64},
        {"strands A1R5G5B5", Pattern::Strands, D3DFMT_A1R5G5B5, 64, 64},
        {"opaque", Pattern::Opaque, D3DFMT_A8R8G8B8, 32, 32},
    };
    long cutout = 0, soft = 0, boosted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(d.device->CreateTexture(c.w, c.h, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        UINT levels = 1;
        for (UINT side = c.w > c.h ? c.w : c.h; side > 1; side /= 2) ++levels;
        EXPECT_EQ(t->GetLevelCount(), levels) << "the full chain";
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Usage, 0u) << "no generated chain";
        const size_t bpp = c.format == D3DFMT_A8R8G8B8 ? 4 : 2;
        const auto level0 = alphamipref::PatternLevel(c.pattern, static_cast<uint32_t>(c.format), c.w, c.h);
        ASSERT_EQ(UploadLevel0(t, level0, c.w, c.h, bpp), D3D_OK);
        const auto want =
            alphamipref::Build(static_cast<uint32_t>(c.format), c.w, c.h, levels, level0.data(), c.w * bpp, -1);
        (want.kind == alphamipref::kCutout ? cutout : soft) += 1;
        boosted += want.boosted;
        for (UINT l = 1; l < levels; ++l) EXPECT_EQ(ReadLevel(t, l, bpp), want.levels[l - 1].bytes) << "level " << l;
        t->Release();
    }

    // Glass: level 0 rewritten before the chain is built from it.
    IDirect3DTexture9* glass = nullptr;
    ASSERT_EQ(d.device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &glass, nullptr), D3D_OK);
    std::vector<uint8_t> pane(32 * 32 * 4);
    for (size_t i = 0; i < pane.size(); i += 4) pane[i] = 30, pane[i + 1] = 40, pane[i + 2] = 50, pane[i + 3] = 145;
    ASSERT_EQ(UploadLevel0(glass, pane, 32, 32, 4), D3D_OK);
    for (UINT l = 0; l < glass->GetLevelCount(); ++l) {
        const auto bytes = ReadLevel(glass, l, 4);
        ASSERT_FALSE(bytes.empty());
        size_t other = 0;
        for (size_t i = 3; i < bytes.size(); i += 4) other += bytes[i] != 200;
        EXPECT_EQ(other, 0u) << "level " << l;
    }
    glass->Release();
    // Uniform 200 is soft; reading level 0 back unlocked it again, and every unlock of level 0
    // builds the chain (the same one) anew.
    soft += 2;

    IDirect3DTexture9* wide = nullptr;
    ASSERT_EQ(d.device->CreateTexture(4097, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &wide, nullptr), D3D_OK);
    D3DSURFACE_DESC desc{};
    wide->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Usage, DWORD{D3DUSAGE_AUTOGENMIPMAP}) << "a side the builder refuses: the device's chain";
    wide->Release();

    ReportAlphaMips();
    ReportGlassOpacity();
    auto lines = log.Lines();
    char summary[300];
    snprintf(summary, sizeof summary,
             "[alphamips] summary: %ld cut-out chain build(s) (%ld needed alpha boosted to keep their coverage), %ld "
             "soft (plain box filter), 0 blend, 0 failed.",
             cutout, boosted, soft);
    EXPECT_EQ(CountStarting(lines, summary), 1u) << summary;
    // The opaque 32 x 32 upload was inspected too.
    EXPECT_EQ(CountStarting(lines, "[glass] summary: 1 texture(s) rewritten to alpha 200, of 2 32x32 alpha-format "
                                   "upload(s) inspected."),
              1u);
}

// What a player sees: a cut-out of thin strands (one opaque column in four: a quarter of its
// texels pass the alpha test) drawn alpha-tested and trilinear, once at its full size and once
// at one eighth, where the device samples level 3. A driver's box filter averages each strand
// to a quarter of its alpha there, and the far patch goes nearly blank; the chain built here
// keeps the far patch at least as covered as the near one. The fraction of lit pixels of each
// patch is read back from the render target.
struct DrawnCase {
    const char* name;
    bool cutouts;  // [gfx] mip_cutouts
};
void PrintTo(const DrawnCase& c, std::ostream* os)
{
    *os << c.name;
}
class GfxAlphaMipsDrawn : public testing::TestWithParam<DrawnCase> {};

TEST_P(GfxAlphaMipsDrawn, TheFarCutOutKeepsItsCoverageWhereTheChainIsBuiltHere)
{
    constexpr UINT kTarget = 256, kSide = 128, kFar = kSide / 8;
    LoadIni(std::string("[gfx]\ntexture_filter=0\nmip_cutouts=") + (GetParam().cutouts ? "1" : "0") + "\n");
    Device9 d(kTarget);
    ASSERT_NE(d.device, nullptr);
    g_createTextureGoesTo = SwapSlot(d.Table(), kCreateTextureSlot, reinterpret_cast<void*>(HotPatchCreateTexture));
    InstallAlphaMips();
    InstallAndPass();
    d.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    ASSERT_TRUE(HasGameDevice9());
    MakeTexture(d.device, kKinds[1]);  // the first texture through the hook arms

    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(d.device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    std::vector<uint8_t> strands(kSide * kSide * 4);
    for (UINT i = 0; i < kSide * kSide; ++i) {
        const bool strand = (i % kSide) % 4 == 0;
        strands[i * 4] = strands[i * 4 + 1] = strands[i * 4 + 2] = 255;
        strands[i * 4 + 3] = strand ? 255 : 0;
    }
    ASSERT_EQ(UploadLevel0(t, strands, kSide, kSide, 4), D3D_OK);

    IDirect3DDevice9* dev = d.device;
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAREF, 128);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    dev->SetTexture(0, t);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    // Pixel centres on texel centres: the quads start half a pixel up and left.
    const auto quad = [&](float x, float y, float size) {
        const float l = x - 0.5f, tp = y - 0.5f, r = l + size, b = tp + size;
        const Vertex v[4] = {{l, tp, 0, 1, 0, 0}, {r, tp, 0, 1, 1, 0}, {l, b, 0, 1, 0, 1}, {r, b, 0, 1, 1, 1}};
        return dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    };
    constexpr UINT kFarX = 192, kFarY = 64;
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    EXPECT_EQ(quad(0, 0, kSide), D3D_OK);
    EXPECT_EQ(quad(kFarX, kFarY, kFar), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);

    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(dev->GetRenderTarget(0, &target), D3D_OK);
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    ASSERT_EQ(desc.Format, D3DFMT_X8R8G8B8) << "the desktop's format";
    const auto lit = [&](UINT x0, UINT y0, UINT size) {
        size_t n = 0;
        for (UINT y = y0; y < y0 + size; ++y)
            for (UINT x = x0; x < x0 + size; ++x)
                n += static_cast<const uint8_t*>(locked.pBits)[y * static_cast<size_t>(locked.Pitch) + x * 4 + 1] > 127;
        return static_cast<double>(n) / (size * size);
    };
    const double nearShare = lit(0, 0, kSide), farShare = lit(kFarX, kFarY, kFar);
    copy->UnlockRect();
    copy->Release();
    target->Release();
    t->Release();
    EXPECT_NEAR(nearShare, 0.25, 0.02) << "one column in four";
    if (GetParam().cutouts) {
        EXPECT_GE(farShare, 0.9 * nearShare) << "near " << nearShare << ", far " << farShare;
    } else {
        EXPECT_LT(farShare, 0.5 * nearShare) << "near " << nearShare << ", far " << farShare;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GfxAlphaMipsDrawn,
                         testing::Values(DrawnCase{"ChainBuiltHere", true}, DrawnCase{"DeviceChain", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the end-of-scene chain

// A device first seen at its EndScene is captured by the chain before its EndScene runs; the
// device's own EndScene runs exactly once per call, and its answer is the chain's.
TEST(GfxEndSceneChain, CapturesANewDeviceAndRunsEndSceneOncePerCall)
{
    LoadIni("");
    hostmem::LogCapture log;
    Device9 d;
    ASSERT_NE(d.device, nullptr);
    g_wineEndScene = SwapSlot(d.Table(), kEndSceneSlot, reinterpret_cast<void*>(HotPatchEndScene));
    InstallAndPass();
    EXPECT_FALSE(HasGameDevice9());

    // Without BeginScene, EndScene is refused; the chain passes the refusal on.
    g_endSceneCalls = 0;
    EXPECT_EQ(d.device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(g_endSceneCalls, 1);
    EXPECT_TRUE(HasGameDevice9());
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_EQ(d.device->BeginScene(), D3D_OK);
        EXPECT_EQ(d.device->EndScene(), D3D_OK);
        EXPECT_EQ(g_endSceneCalls, frame + 2);
    }
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 EndScene code hook installed at "), 1u);
    char captured[96];
    snprintf(captured, sizeof captured, "[gfx] d3d9 GAME DEVICE captured via EndScene dev=%p vt=",
             static_cast<void*>(d.device));
    EXPECT_EQ(CountStarting(lines, captured), 1u);
}

// ---- device classes of our own

// A device class laid out as Direct3D 9's: 119 methods, set-state, EndScene and GetRenderTarget
// where the device's are, the rest harmless.
struct FakeClass {
    void* table[kDeviceSlots];
    struct Object {
        void** vtable;
    } device;
    FakeClass(void* setState, void* endScene)
    {
        for (auto& slot : table) slot = reinterpret_cast<void*>(FakeEndScene);
        table[kGetRenderTargetSlot] = reinterpret_cast<void*>(FakeGetRenderTarget);
        table[kSetSamplerStateSlot] = setState;
        table[kEndSceneSlot] = endScene;
        device.vtable = table;
    }
    d3d::Object* Device() { return &device; }
    HRESULT SetState(DWORD state, DWORD value)
    {
        return reinterpret_cast<d3d::SetStateFn>(__atomic_load_n(&table[kSetSamplerStateSlot], __ATOMIC_ACQUIRE))(
            &device, 0, state, value);
    }
    HRESULT EndScene() { return reinterpret_cast<d3d::SceneFn>(table[kEndSceneSlot])(&device); }
};

// Six device classes per API are recorded; a seventh is not, and a device of that class seen
// at EndScene draws one warning however often it ends a scene, while its EndScene still runs.
TEST(GfxDeviceClasses, ASeventhClassIsNotRecordedAndItsDeviceWarnsOnce)
{
    LoadIni("");
    InstallFiltering();
    InstallGfx();
    hostmem::LogCapture log;
    std::vector<std::unique_ptr<FakeClass>> classes;
    for (int i = 0; i < 7; ++i)
        classes.push_back(std::make_unique<FakeClass>(reinterpret_cast<void*>(FakeSetState),
                                                      reinterpret_cast<void*>(HotPatchFakeEndScene)));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(GfxHarvestVtable(GfxContext9(), classes[i]->Device(), "test"), i < kMaxDeviceVtables) << i;
    EXPECT_EQ(GfxContext9().vtableCount, kMaxDeviceVtables);
    EXPECT_EQ(classes[6]->table[kSetSamplerStateSlot], reinterpret_cast<void*>(FakeSetState)) << "left as it was";

    g_endSceneCalls = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(classes[6]->EndScene(), D3D_OK);
    EXPECT_EQ(g_endSceneCalls, 3);
    EXPECT_FALSE(HasGameDevice9());
    EXPECT_EQ(classes[2]->EndScene(), D3D_OK);
    EXPECT_TRUE(HasGameDevice9());
    EXPECT_EQ(GfxContext9().gameDevice, classes[2]->Device());

    auto lines = log.Lines();
    char warning[200];
    snprintf(warning, sizeof warning,
             "[gfx] WARNING: d3d9 EndScene saw device %p but its set-state slot could not be hooked - texture "
             "filtering, mipmaps and d3d_filter stay INACTIVE on this device.",
             static_cast<void*>(classes[6]->Device()));
    EXPECT_EQ(CountStarting(lines, warning), 1u);
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 GAME DEVICE captured via EndScene "), 1u);
}

// Calls that arrive through a device class's table, or straight at its set-state code, while
// our hooks go in: each reaches the device's own set-state exactly once. (A table slot that
// carried the detour before its pair was recorded let such calls vanish as successes; a code
// hook entered before its trampoline was stored would have called null.)
TEST(GfxDeviceClasses, CallsArrivingWhileTheHooksGoInAllReachTheDevice)
{
    LoadIni("[debug]\ngfx_diag=1\n");
    InstallFiltering();
    InstallGfx();
    hostmem::LogCapture log;
    std::vector<std::unique_ptr<FakeClass>> classes;
    for (int i = 0; i < kMaxDeviceVtables; ++i)
        classes.push_back(std::make_unique<FakeClass>(reinterpret_cast<void*>(HotPatchFakeSetState),
                                                      reinterpret_cast<void*>(HotPatchFakeEndScene)));
    std::atomic<bool> stop{false};
    std::atomic<long> made{0}, failed{0};
    g_fakeSetStateCalls = 0;
    // One caller through each class's table, one straight at the implementation.
    std::vector<std::thread> callers;
    for (int i = 0; i < kMaxDeviceVtables; ++i) {
        callers.emplace_back([&, i] {
            while (!stop) {
                // D3DSAMP_ADDRESSU: a state the filter passes as it is, so one call is one arrival.
                if (classes[i]->SetState(D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP) != D3D_OK) failed += 1;
                made += 1;
            }
        });
    }
    callers.emplace_back([&] {
        while (!stop) {
            reinterpret_cast<d3d::SetStateFn>(HotPatchFakeSetState)(classes[0]->Device(), 0, D3DSAMP_ADDRESSU, 1);
            made += 1;
        }
    });
    while (made < 10000) SwitchToThread();
    for (auto& c : classes) {
        ASSERT_TRUE(GfxHarvestVtable(GfxContext9(), c->Device(), "test"));
        Sleep(1);
    }
    GfxCodeHookSetState(GfxContext9(), GfxSetState9CodeDetour);
    Sleep(20);
    stop = true;
    for (auto& t : callers) t.join();

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(g_fakeSetStateCalls.load(), made.load());
    EXPECT_EQ(GfxContext9().codeHookCount, 1) << "the classes share one implementation";
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 set-state code hook installed at "), 1u);
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 hooked test vtable heap@"), static_cast<size_t>(kMaxDeviceVtables));
}

// A thread already inside the implementation's first instructions as its code hook goes in runs
// on through the implementation's own bytes: one stopped just past mov edi,edi, one past push
// ebp, each with the stack that point has. (A jump written over the prologue sends it into the
// middle of the jump's displacement: an illegal instruction or worse.) The thread is stopped
// there by setting its context, not left to chance.
extern "C" {
void* g_midwayGoesTo = reinterpret_cast<void*>(FakeSetState);
void* g_midwayTrampoline;
}
VELTRA_HOTPATCH_METHOD(HotPatchMidway, g_midwayGoesTo)
std::atomic<long> g_midwayDetourCalls;
extern "C" HRESULT __stdcall MidwayDetour(void* device, DWORD sampler, DWORD state, DWORD value)
{
    g_midwayDetourCalls += 1;
    return reinterpret_cast<d3d::SetStateFn>(g_midwayTrampoline)(static_cast<d3d::Object*>(device), sampler, state,
                                                                  value);
}
std::atomic<bool> g_spinning;
DWORD WINAPI Spin(void*)
{
    g_spinning = true;
    for (;;) YieldProcessor();
}
// Entered by the implementation's return (`ret 16`), with the stack as a call would leave it.
DWORD WINAPI LeaveTheThread(void*)
{
    ExitThread(7);
}

TEST(GfxCodeHooks, AThreadInsideThePrologueAsTheHookGoesInRunsOn)
{
    struct Case {
        const char* name;
        uint32_t offset;  // an instruction boundary inside the 5 bytes a jump would take
    };
    const Case cases[] = {{"past mov edi,edi", 2}, {"past push ebp", 3}};
    LoadIni("");
    hostmem::LogCapture log;
    const auto fn = reinterpret_cast<uintptr_t>(HotPatchMidway);
    std::vector<HANDLE> threads;
    for (const auto& c : cases) {
        g_spinning = false;
        HANDLE thread = CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr);
        ASSERT_TRUE(thread);
        while (!g_spinning) SwitchToThread();
        ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1)) << c.name;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        ASSERT_TRUE(GetThreadContext(thread, &context)) << c.name;
        // The stack of a set-state call at that point: after push ebp the saved ebp lies on top.
        auto* stack = reinterpret_cast<uint32_t*>((context.Esp - 512) & ~uintptr_t{15});
        uint32_t* top = stack;
        if (c.offset == 3) *top++ = context.Ebp;
        *top++ = reinterpret_cast<uint32_t>(LeaveTheThread);
        *top++ = 0x1000;  // the device
        *top++ = 0;
        *top++ = D3DSAMP_ADDRESSU;
        *top++ = D3DTADDRESS_WRAP;
        *top++ = 0;  // LeaveTheThread's return address and argument
        *top++ = 0;
        context.Esp = reinterpret_cast<uint32_t>(stack);
        context.Eip = static_cast<uint32_t>(fn + c.offset);
        ASSERT_TRUE(SetThreadContext(thread, &context)) << c.name;
        threads.push_back(thread);
    }
    g_fakeSetStateCalls = 0;
    ASSERT_TRUE(GfxCodeHook("d3d9", "set-state", reinterpret_cast<void*>(HotPatchMidway),
                            reinterpret_cast<void*>(MidwayDetour), &g_midwayTrampoline));
    EXPECT_EQ(reinterpret_cast<d3d::SetStateFn>(HotPatchMidway)(nullptr, 0, D3DSAMP_ADDRESSU, 1), D3D_OK);
    EXPECT_EQ(g_midwayDetourCalls, 1) << "a call from the start goes through the detour";
    EXPECT_EQ(g_fakeSetStateCalls, 1);
    for (size_t i = 0; i < threads.size(); ++i) {
        ResumeThread(threads[i]);
        ASSERT_EQ(WaitForSingleObject(threads[i], INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(threads[i], &code);
        EXPECT_EQ(code, 7u) << cases[i].name << ": it returned from the implementation";
        CloseHandle(threads[i]);
    }
    EXPECT_EQ(g_fakeSetStateCalls, 3) << "each stopped thread reached the implementation's own code";
    EXPECT_EQ(g_midwayDetourCalls, 1) << "and not the detour: it was past the start";
    EXPECT_EQ(CountStarting(log.Lines(), "[gfx] d3d9 set-state code hook installed at "), 1u);
}

// A set-state call that comes through a class's table the moment its slot leads to the detour
// (here from the slot helper's test hook, right after the write and before the protection is put
// back, as another thread's call could come then) finds the class's pair already counted, and
// reaches the device's own set-state. Made every run at that moment, not left to chance.
FakeClass* g_racing;
long g_callsInTheWindow;
void CallAsTheSlotChanges(SlotSwapPoint point, void** table)
{
    if (point != SlotSwapPoint::kWritten || !g_racing || table != g_racing->table) return;
    ++g_callsInTheWindow;
    g_racing->SetState(D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
}

TEST(GfxDeviceClasses, ACallTheMomentTheSlotChangesFindsItsPair)
{
    LoadIni("");
    InstallFiltering();
    InstallGfx();
    hostmem::LogCapture log;
    FakeClass fake(reinterpret_cast<void*>(FakeSetState), reinterpret_cast<void*>(FakeEndScene));
    g_racing = &fake;
    g_fakeSetStateCalls = 0;
    SetSlotSwapHookForTests(CallAsTheSlotChanges);
    const bool hooked = GfxHarvestVtable(GfxContext9(), fake.Device(), "test");
    SetSlotSwapHookForTests(nullptr);
    g_racing = nullptr;
    ASSERT_TRUE(hooked);
    ASSERT_EQ(g_callsInTheWindow, 1) << "the call was made while the slot changed";
    EXPECT_EQ(g_fakeSetStateCalls, 1) << "the call arriving through the new slot was lost";
    EXPECT_TRUE(HasGameDevice9()) << "and it captured the device";
    EXPECT_EQ(GfxContext9().gameDevice, fake.Device());
}

// The first Direct3D 9 class's CreateTexture is noted before a set-state call can come through
// the class's table: a call arriving in the middle of the harvest (here at the moment harvest
// reads the CreateTexture slot, which a guard page on that part of the table lets the test
// choose, as another thread's call could arrive then) must not use up capture's one attempt at
// hooking CreateTexture with nothing known to hook.
struct GuardedClass {
    static constexpr size_t kPage = 4096;
    static constexpr int kSlotsOnFirstPage = 64;  // CreateTexture on the first page, set-state on the second
    uint8_t* pages;
    void** table;
    struct Object {
        void** vtable;
    } device;
    GuardedClass()
    {
        pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        table = reinterpret_cast<void**>(pages + kPage) - kSlotsOnFirstPage;
        for (int i = 0; i < kDeviceSlots; ++i) table[i] = reinterpret_cast<void*>(FakeEndScene);
        table[kSetSamplerStateSlot] = reinterpret_cast<void*>(FakeSetState);
        table[kCreateTextureSlot] = reinterpret_cast<void*>(HotPatchCreateTexture);
        device.vtable = table;
    }
    ~GuardedClass() { VirtualFree(pages, 0, MEM_RELEASE); }
    HRESULT SetState()
    {
        return reinterpret_cast<d3d::SetStateFn>(__atomic_load_n(&table[kSetSamplerStateSlot], __ATOMIC_ACQUIRE))(
            &device, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    }
};
GuardedClass* g_guarded;
long g_callsAtGuard;

LONG CALLBACK SetStateAtTheGuard(EXCEPTION_POINTERS* e)
{
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    const auto at = static_cast<uintptr_t>(r->ExceptionInformation[1]);
    const auto page = reinterpret_cast<uintptr_t>(g_guarded->pages);
    if (r->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || at < page || at >= page + GuardedClass::kPage)
        return EXCEPTION_CONTINUE_SEARCH;
    ++g_callsAtGuard;
    g_guarded->SetState();
    return EXCEPTION_CONTINUE_EXECUTION;  // the guard is gone: the read is made again
}

TEST(GfxDeviceClasses, ASetStateCallDuringTheFirstHarvestLeavesCreateTextureToBeHooked)
{
    LoadIni("");
    InstallFiltering();
    InstallGfx();
    hostmem::LogCapture log;
    GuardedClass guarded;
    g_guarded = &guarded;
    DWORD old;
    ASSERT_TRUE(VirtualProtect(guarded.pages, GuardedClass::kPage, PAGE_READWRITE | PAGE_GUARD, &old));
    void* handler = AddVectoredExceptionHandler(1, SetStateAtTheGuard);
    ASSERT_NE(handler, nullptr);
    const bool hooked = GfxHarvestVtable(GfxContext9(), reinterpret_cast<d3d::Object*>(&guarded.device), "test");
    RemoveVectoredExceptionHandler(handler);
    ASSERT_TRUE(hooked);
    EXPECT_EQ(g_callsAtGuard, 1) << "the call arrived while the class was harvested";

    // The game's next call captures the device, and capture hooks CreateTexture.
    g_fakeSetStateCalls = 0;
    EXPECT_EQ(guarded.SetState(), D3D_OK);
    EXPECT_EQ(g_fakeSetStateCalls, 1);
    EXPECT_TRUE(HasGameDevice9());
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 CreateTexture code hook installed at "), 1u);
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 CreateTexture impl unknown"), 0u);
    // Hot patched: the short jump back into the padding, and the long jump there.
    const auto code = hostmem::BytesAt(reinterpret_cast<uintptr_t>(HotPatchCreateTexture) - 5, 7);
    EXPECT_EQ(code[0], 0xE9);
    EXPECT_EQ(code[5], 0xEB);
    EXPECT_EQ(code[6], 0xF9);
}

// A game device whose class could not be hooked leaves no CreateTexture to hook: capture says
// so, once.
TEST(GfxDeviceClasses, ADeviceOfAClassThatCouldNotBeHookedSaysMipgenIsUnavailable)
{
    LoadIni("");
    InstallFiltering();
    InstallGfx();
    hostmem::LogCapture log;
    hostmem::ReadOnlyView table;  // zeros: no set-state in the slot, and no way to write one
    struct {
        uintptr_t vtable;
    } device{table.Address()};
    for (int i = 0; i < 2; ++i) {
        d3d::Object* made = &device;
        GfxOnGameDeviceCreated(GfxContext9(), 0x40, &made, "CreateDevice");
    }
    EXPECT_FALSE(HasGameDevice9());
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 GAME DEVICE created (CreateDevice) behaviour=00000040 HWVP dev="), 2u);
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 CreateTexture impl unknown - mipgen unavailable"), 1u);
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 hooked "), 0u);
}

// A game device released after its capture gets no more filter writes: before each re-send the
// device must still carry the table it was captured with. Its memory may have gone back to
// the heap (the table pointer overwritten) or been unmapped.
TEST(GfxResend, AReleasedDeviceIsDroppedBeforeAnyWriteReachesIt)
{
    LoadIni("[gfx]\ntexture_filter=5\n");
    InstallFiltering();
    InstallGfx();
    hostmem::LogCapture log;
    FakeClass fake(reinterpret_cast<void*>(FakeSetState), reinterpret_cast<void*>(FakeEndScene));
    ASSERT_TRUE(GfxHarvestVtable(GfxContext9(), fake.Device(), "test"));
    const auto setState = reinterpret_cast<d3d::SetStateFn>(fake.table[kSetSamplerStateSlot]);
    struct Case {
        const char* name;
        bool unmap;
    } const cases[] = {{"reused by the heap", false}, {"unmapped", true}};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = static_cast<void***>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(page, nullptr);
        *page = fake.table;
        auto* device = reinterpret_cast<d3d::Object*>(page);
        ASSERT_EQ(setState(device, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP), D3D_OK);
        ASSERT_TRUE(HasGameDevice9());
        g_fakeSetStateCalls = 0;
        TickGfx();
        EXPECT_EQ(g_fakeSetStateCalls, 16) << "AF 16x: minification, mip filter, anisotropy and bias on stages 0 to 3";

        void* heapLink = nullptr;
        if (c.unmap) {
            VirtualFree(page, 0, MEM_RELEASE);
        } else {
            *page = reinterpret_cast<void**>(&heapLink);
        }
        g_fakeSetStateCalls = 0;
        TickGfx();
        TickGfx();
        EXPECT_EQ(g_fakeSetStateCalls, 0);
        EXPECT_FALSE(HasGameDevice9());
        char line[200];
        snprintf(line, sizeof line,
                 "[gfx] d3d9 game device %p released (its method table is now %p) - no filter re-send until a device "
                 "is captured again",
                 static_cast<void*>(device), c.unmap ? nullptr : static_cast<void*>(&heapLink));
        expected.push_back(line);
        if (!c.unmap) VirtualFree(page, 0, MEM_RELEASE);
    }
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 game device "), expected.size()) << "one line a release";
    for (const auto& line : expected) EXPECT_EQ(CountStarting(lines, line), 1u) << line;
}

// ---- options for the next start

TEST(NextStartOptions, SettersKeepTheirRulesAndD3dHooksIsWrittenAtOnce)
{
    LoadIni("[gfx]\nhud_gold=1\nhud_light_bar=2\nhd_fonts=0\n[art]\nhd_world_icons=7\nmaster_off=1\n");
    hostmem::LogCapture log;
    InstallFiltering();
    InstallGfx();
    EXPECT_EQ(GetHudGold(), 1);
    EXPECT_EQ(GetHudLightBar(), 2);
    EXPECT_EQ(GetHdFonts(), 0);
    EXPECT_EQ(GetHdMenuArt(), 1);
    EXPECT_EQ(GetHdWorldIcons(), 1);
    // The master switch holds for one run: it is written back off at once.
    char ini[MAX_PATH];
    GetIniPath(ini, sizeof ini);
    EXPECT_EQ(GetPrivateProfileIntA("art", "master_off", -1, ini), 0);

    const struct {
        void (*set)(int32_t);
        int32_t (*get)();
        int32_t in, out;
    } rules[] = {
        {SetHudGold, GetHudGold, 3, 1},         {SetHudGold, GetHudGold, 2, 2},
        {SetHudLightBar, GetHudLightBar, 0, 1}, {SetHudLightBar, GetHudLightBar, 2, 2},
        {SetHdFonts, GetHdFonts, 5, 1},         {SetHdFonts, GetHdFonts, -1, 0},
        {SetHdMenuArt, GetHdMenuArt, 0, 0},     {SetHdMenuArt, GetHdMenuArt, 1, 1},
    };
    for (const auto& r : rules) {
        r.set(r.in);
        EXPECT_EQ(r.get(), r.out) << r.in;
    }
    SetHdWorldIcons(0);
    EXPECT_EQ(GetHdWorldIcons(), 0);

    // The running value first; setting it again writes and logs nothing.
    EXPECT_TRUE(GetD3dHooksNext());
    const std::string before = IniText();
    SetD3dHooksNext(true);
    EXPECT_EQ(IniText(), before);
    SetD3dHooksNext(false);
    EXPECT_FALSE(GetD3dHooksNext());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini);
    EXPECT_EQ(GetPrivateProfileIntA("gfx", "d3d_hooks", -1, ini), 0);
    SetD3dHooksNext(false);
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d_hooks -> "), 1u);
    EXPECT_TRUE(Contains(lines, "[gfx] d3d_hooks -> 0 (applies at the next game start; running 1)."));
}

// Where veltra.ini cannot be written, the next start keeps what the file says: the setter says
// it failed, the old value stays, and the log says so instead of the value's taking effect.
TEST(NextStartOptions, AD3dHooksThatCannotBeWrittenKeepsTheOldValue)
{
    LoadIni("[gfx]\nd3d_hooks=1\n");
    hostmem::LogCapture log;
    InstallFiltering();
    InstallGfx();
    char ini[MAX_PATH];
    GetIniPath(ini, sizeof ini);
    // Held open without sharing, as another program could hold it.
    HANDLE held = CreateFileA(ini, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool stored = SetD3dHooksNext(false);
    const bool next = GetD3dHooksNext();
    CloseHandle(held);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(next);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini);
    EXPECT_EQ(GetPrivateProfileIntA("gfx", "d3d_hooks", -1, ini), 1);
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d_hooks -> "), 1u);
    EXPECT_TRUE(
        Contains(lines, "[gfx] d3d_hooks -> 0 FAILED: veltra.ini could not be written; the next game start keeps 1."));

    // Once the file can be written, the same change goes through.
    EXPECT_TRUE(SetD3dHooksNext(false));
    EXPECT_FALSE(GetD3dHooksNext());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini);
    EXPECT_EQ(GetPrivateProfileIntA("gfx", "d3d_hooks", -1, ini), 0);
}

// The live filter values take the settings through their clamps, as the menu's setters do.
TEST(FilterSettings, InstallTakesTheClampedValues)
{
    LoadIni("[gfx]\ntexture_filter=9\nlod_bias=0.0005\nmipmaps=0\n[art]\nsign_sets=0\nproto_icons=1\ndovan_card_music=5\n");
    hostmem::LogCapture log;
    InstallFiltering();
    InstallGfx();
    EXPECT_EQ(GetTextureFilter(), 5);
    EXPECT_EQ(GetLodBias(), 0.0f);
    EXPECT_FALSE(IsMipmapsEnabled());
    EXPECT_EQ(GetArtFixMask(), (0x1FFBFFu & ~1u) | (1u << 21) | (1u << 10));
    SetTextureFilter(-2);
    EXPECT_EQ(GetTextureFilter(), 0);
    SetLodBias(-9.0f);
    EXPECT_EQ(GetLodBias(), -2.0f);
    EXPECT_EQ(GetTextureFilterModeCount(), 6);
    EXPECT_STREQ(GetTextureFilterModeName(2), "AF 2x");
    EXPECT_STREQ(GetTextureFilterModeName(6), "");
    EXPECT_TRUE(Contains(log.Lines(), "[gfx] armed, mode=AF 16x (dummy-device init deferred to input thread)"));
}

// ---- a machine without Direct3D 8

// Where d3d8.dll cannot be loaded (here a file of that name beside us that is no library,
// which the loader finds first), every pass counts a failed attempt; the 101st ends the pass
// with its line, and Direct3D 9, ready from the first pass, stays hooked.
TEST(GfxDummyPass, WithoutDirect3D8TheHundredAndFirstFailedPassGivesItUp)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "d3d8.dll");
    ASSERT_TRUE(harness::WriteFile(path, "not a library"));
    LoadIni("");
    hostmem::LogCapture log;
    InstallAndPass();
    EXPECT_EQ(GfxContext9().vtableCount, 1);
    EXPECT_EQ(GfxContext8().vtableCount, 0);
    for (int pass = 2; pass <= 100; ++pass) PollGfxDummyPass();
    auto early = log.Lines();
    EXPECT_FALSE(Contains(early, "hook unavailable")) << "100 failed attempts are still retried";
    hostmem::LogCapture more;
    PollGfxDummyPass();
    PollGfxDummyPass();
    auto lines = more.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d8 hook unavailable"), 1u);
    EXPECT_EQ(CountStarting(lines, "[gfx] d3d9 hook unavailable"), 0u);
    EXPECT_TRUE(Contains(early, "[present] early CreateDevice hooks in place (d9=ok d8=no)"));
    EXPECT_EQ(CountStarting(early, "[gfx] d3d9 hooked swvp vtable d3d9.dll+"), 1u);
    EXPECT_EQ(CountStarting(early, "[gfx] d3d8"), 0u);
}

// ---- the diagnostics and the per-frame re-send on a real device

// With [debug] gfx_diag each filter write is noted once, as the game wrote it, up to 24 notes;
// other states and the LOD bias are not noted.
TEST(GfxDiag, NotesEachFilterWriteOnceAsTheGameWroteIt)
{
    LoadIni("[debug]\ngfx_diag=1\n");
    hostmem::LogCapture log;
    InstallAndPass();
    Device9 d;
    ASSERT_NE(d.device, nullptr);
    for (int twice = 0; twice < 2; ++twice) {
        d.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d.device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        d.device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0x3F000000);
    }
    // Thirty more distinct writes: anisotropy 1 to 30.
    for (DWORD v = 1; v <= 30; ++v) d.device->SetSamplerState(2, D3DSAMP_MAXANISOTROPY, v);
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[gfxdiag] d3d9 set sampler=0 type=6 val=2"), 1u) << "LINEAR as written";
    EXPECT_EQ(CountStarting(lines, "[gfxdiag] d3d9 set sampler=1 type=5 val=1"), 1u);
    EXPECT_EQ(CountStarting(lines, "[gfxdiag] d3d9 set sampler=0 type=1 "), 0u);
    EXPECT_EQ(CountStarting(lines, "[gfxdiag] d3d9 set sampler=0 type=8 "), 0u);
    EXPECT_EQ(CountStarting(lines, "[gfxdiag] "), 24u);
}

// The re-send writes stages 0 to 3 each frame; in Vanilla mode a bias taken back to 0 is sent
// once more and then the re-send stops. A fault inside it drops the captured device until its
// next set-state call captures it again.
TEST(GfxResend, AZeroBiasIsSentOnceMoreAndAFaultDropsTheDevice)
{
    LoadIni("[gfx]\ntexture_filter=0\nlod_bias=0.5\n");
    InstallAndPass();
    Device9 d;
    ASSERT_NE(d.device, nullptr);
    d.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    ASSERT_TRUE(HasGameDevice9());
    TickGfx();
    EXPECT_EQ(d.Sampler(D3DSAMP_MIPMAPLODBIAS, 3), 0x3F000000u);
    EXPECT_EQ(d.Sampler(D3DSAMP_MINFILTER, 3), DWORD{D3DTEXF_POINT}) << "Vanilla sends no filter";
    SetLodBias(0.0f);
    TickGfx();
    EXPECT_EQ(d.Sampler(D3DSAMP_MIPMAPLODBIAS, 3), 0u);
    d.device->SetSamplerState(3, D3DSAMP_MIPMAPLODBIAS, 0x3E800000);
    TickGfx();
    EXPECT_EQ(d.Sampler(D3DSAMP_MIPMAPLODBIAS, 3), 0x3E800000u) << "the re-send has stopped";

    // A device whose set-state faults from now on.
    SetTextureFilter(5);
    DeviceHookContext& c = GfxContext9();
    void* const saved = c.gameSetState;
    c.gameSetState = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10));
    TickGfx();
    EXPECT_FALSE(HasGameDevice9());
    EXPECT_EQ(c.gameSetState, nullptr);
    ASSERT_NE(saved, nullptr);
    d.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    EXPECT_TRUE(HasGameDevice9()) << "captured again";
    TickGfx();
    EXPECT_EQ(d.Sampler(D3DSAMP_MINFILTER, 3), DWORD{D3DTEXF_ANISOTROPIC});
    EXPECT_EQ(d.Sampler(D3DSAMP_MAXANISOTROPY, 3), 16u);
}

// Implementations outside image memory get no hooks: the end of the scene and CreateTexture
// each say so, and their code is left alone.
TEST(GfxDeviceClasses, ImplementationsOutsideImageMemoryGetNoHooks)
{
    LoadIni("");
    InstallFiltering();
    InstallGfx();
    hostmem::LogCapture log;
    hostmem::CodeBlock heap;
    // mov edi,edi; push ebp; mov ebp,esp; pop ebp; xor eax,eax; ret 4: a hookable shape, on the heap.
    const hostmem::Bytes method = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0x31, 0xC0, 0xC2, 0x04, 0x00};
    void* endScene = reinterpret_cast<void*>(heap.Put(0, method));
    void* createTexture = reinterpret_cast<void*>(heap.Put(64, method));
    FakeClass fake(reinterpret_cast<void*>(FakeSetState), endScene);
    fake.table[kCreateTextureSlot] = createTexture;
    ASSERT_TRUE(GfxHarvestVtable(GfxContext9(), fake.Device(), "test"));
    EXPECT_EQ(fake.SetState(D3DSAMP_ADDRESSU, 1), D3D_OK);
    EXPECT_TRUE(HasGameDevice9());
    EXPECT_TRUE(hostmem::SameBytes(heap.Read(0, method.size()), method));
    EXPECT_TRUE(hostmem::SameBytes(heap.Read(64, method.size()), method));
    auto lines = log.Lines();
    char line[160];
    snprintf(line, sizeof line, "[phase] d3d9 EndScene impl %p not image memory - hook unavailable", endScene);
    EXPECT_EQ(CountStarting(lines, line), 1u);
    snprintf(line, sizeof line, "[gfx] d3d9 CreateTexture impl %p not image memory - mipgen unavailable", createTexture);
    EXPECT_EQ(CountStarting(lines, line), 1u);
    EXPECT_EQ(CountStarting(lines, "[blur] "), 0u) << "the API gets no scene hooks at all";
}

}  // namespace
