// The shock blur and the colour grade on Wine's real Direct3D 9 device, in this process: the
// frame's pixels read back after each EndScene against what was drawn and the rules' formulas,
// the Reset of a device no other hook covers, devices that change under the passes, a menu
// flipping both switches while frames draw, and device classes of our own (a real device given
// a method table of the test's) whose calls fail.
//
// The binary carries the host's layout, so the host's RenderManager pointer is at its fixed
// address in this image; each test runs in a process of its own.
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "render/effects/post.h"
#include "standin/host/post_picture.h"
#include "standin/host/readback9.h"
#include "ui/menu.h"
#include "ui/menu_core.h"

extern "C" {
extern uint32_t host_RenderManager;
}

namespace {

constexpr int kResetSlot = 16;
constexpr int kCreateTextureSlot = 23;
constexpr int kStretchRectSlot = 34;
constexpr int kDeviceSlots = 119;

// The grade's strengths per channel, red, green, blue: 0x12, 0x24, 0x39 over 255.
constexpr double kStrength[3] = {0x12 / 255.0, 0x24 / 255.0, 0x39 / 255.0};
double Graded(int value, int channel)
{
    const double t = value / 255.0;
    return 255.0 * (t - kStrength[channel] * t * (1.0 - t));
}

// The host's RenderManager with its shock strength at +0x6C.
struct RenderManager {
    uint8_t before[0x6C];
    float shock;
    uint8_t after[0x90];
};
static_assert(offsetof(RenderManager, shock) == 0x6C, "the host keeps the strength at +0x6C");

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

unsigned Channel(uint32_t pixel, int c)  // 0 red, 1 green, 2 blue, 3 alpha
{
    const int shift[4] = {16, 8, 0, 24};
    return (pixel >> shift[c]) & 0xFF;
}

// A real device with an A8R8G8B8 back buffer of the size asked, on a window of its own.
struct PostDevice {
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp{};

    PostDevice(UINT width, UINT height, D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE)
    {
        window = CreateWindowExA(0, "STATIC", "post", WS_OVERLAPPEDWINDOW, 0, 0, static_cast<int>(width),
                                 static_cast<int>(height), nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        HMODULE module = LoadLibraryA("d3d9.dll");
        auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9"))
                             : nullptr;
        d3d = create ? create(D3D_SDK_VERSION) : nullptr;
        if (!d3d) return;
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.MultiSampleType = samples;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                          &device);
    }
    ~PostDevice()
    {
        if (device) device->Release();
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
    }
    ULONG Refs() const
    {
        device->AddRef();
        return device->Release();
    }
    void** Table() const { return *reinterpret_cast<void***>(device); }
};

// What a frame draws, as rectangles of one colour each (Clear writes every channel, alpha too).
struct Band {
    RECT rect;
    D3DCOLOR colour;
};

struct FrameResult {
    HRESULT endScene = E_FAIL;
    std::vector<uint32_t> pixels;  // the resolved back buffer after EndScene, row by row
    UINT width = 0;
    int64_t before = 0, after = 0;  // the counter around the passes
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)]; }
};

// Set while a device class of our own (below) fails its calls; the test's own read-back passes.
std::atomic<bool> g_failCreateTexture, g_failStretchRect;

int64_t Now()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double Seconds(int64_t ticks)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

// One frame: the bands drawn, the two passes of the chain, EndScene, the frame read back.
FrameResult Frame(IDirect3DDevice9* d, const std::vector<Band>& bands)
{
    FrameResult r;
    d->BeginScene();
    for (const Band& b : bands) d->Clear(1, reinterpret_cast<const D3DRECT*>(&b.rect), D3DCLEAR_TARGET, b.colour, 1.0f, 0);
    r.before = Now();
    BlurEndScene(d);
    GradeEndScene(d);
    r.after = Now();
    r.endScene = d->EndScene();
    const bool failing = g_failStretchRect.exchange(false);
    D3DSURFACE_DESC desc{};
    ReadResolvedBackBuffer9(d, r.pixels, desc);
    g_failStretchRect = failing;
    r.width = desc.Width;
    return r;
}

std::vector<Band> Solid(UINT w, UINT h, D3DCOLOR c)
{
    return {{{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)}, c}};
}

// The stand-in host's band picture (post_picture.h): four rows (grey, red alone, green alone,
// blue alone) of 16 levels from 0 to 255, all at one alpha, 8 x 8 pixels each.
constexpr UINT kBandWidth = 8, kBandHeight = 8;
constexpr UINT kBandsWidth = 16 * kBandWidth, kBandsHeight = 4 * kBandHeight;
std::vector<Band> GradeBands()
{
    std::vector<Band> bands;
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < kPostLevelCount; ++i) {
            const PostRect r = PostBand(kBandsWidth, kBandsHeight, row, i);
            bands.push_back({{static_cast<LONG>(r.x0), static_cast<LONG>(r.y0), static_cast<LONG>(r.x1),
                              static_cast<LONG>(r.y1)},
                             PostBandColour(row, i)});
        }
    return bands;
}

// Each band's centre against the grade of what it drew: every channel within 2 of the curve, 0
// and 255 exactly, alpha as drawn (without `alphaAsDrawn`: after the blur's blend too).
void ExpectGraded(const FrameResult& f, const char* what, bool alphaAsDrawn = true)
{
    ASSERT_FALSE(f.pixels.empty()) << what;
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 16; ++i) {
            const uint32_t drawn = PostBandColour(row, i);
            const uint32_t got = f.At(i * kBandWidth + kBandWidth / 2, row * kBandHeight + kBandHeight / 2);
            for (int c = 0; c < 3; ++c) {
                const int v = static_cast<int>(Channel(drawn, c));
                const double want = Graded(v, c);
                const double g = static_cast<double>(Channel(got, c));
                // Under the blur the ends pass the blend's own arithmetic too.
                if ((v == 0 || v == 255) && alphaAsDrawn) {
                    EXPECT_EQ(g, v) << what << " row " << row << " level " << v << " channel " << c;
                } else {
                    // fed back through the blur, a still picture carries the blend's rounding
                    EXPECT_NEAR(g, want, alphaAsDrawn ? 2.0 : 4.0)
                        << what << " row " << row << " level " << v << " channel " << c;
                }
            }
            if (alphaAsDrawn) {
                EXPECT_EQ(Channel(got, 3), kPostAlpha) << what << " row " << row << " level " << kPostLevels[i];
            }
        }
}

void ExpectExactly(const FrameResult& f, const std::vector<Band>& drawn, const char* what)
{
    ASSERT_FALSE(f.pixels.empty()) << what;
    for (const Band& b : drawn) {
        const int x = (b.rect.left + b.rect.right) / 2, y = (b.rect.top + b.rect.bottom) / 2;
        EXPECT_EQ(f.At(x, y), b.colour) << what << " at " << x << "," << y;
    }
}

// The blend the rules give a frame dt seconds after the last: min(0.95, (a 0.55)^(dt 60)), dt
// held to 0.001..0.1; as the byte the vertex colour carries.
unsigned AlphaByteFor(double a, double dt)
{
    dt = std::clamp(dt, 0.001, 0.1);
    return static_cast<unsigned>(std::min(0.95, std::pow(a * 0.55, dt * 60.0)) * 255.0);
}

// The blur's frame after `previous`: each colour channel the blend of the previous result and
// the new colour, with the blend of some dt between the two frames' passes (the time the DLL
// measured lies between the shortest and the longest the test saw), 2 of slack.
void ExpectBlended(const FrameResult& previous, const FrameResult& now, uint32_t prevColour, uint32_t newColour,
                   double a, int x, int y, const char* what)
{
    const double shortest = Seconds(now.before - previous.after), longest = Seconds(now.after - previous.before);
    const unsigned high = AlphaByteFor(a, shortest), low = AlphaByteFor(a, longest);
    const uint32_t got = now.At(x, y);
    for (int c = 0; c < 3; ++c) {
        const double p = Channel(prevColour, c), n = Channel(newColour, c);
        const double w1 = (p * low + n * (255 - low)) / 255.0, w2 = (p * high + n * (255 - high)) / 255.0;
        const double g = Channel(got, c);
        EXPECT_GE(g, std::min(w1, w2) - 2.0) << what << " channel " << c << " blend " << low << ".." << high;
        EXPECT_LE(g, std::max(w1, w2) + 2.0) << what << " channel " << c << " blend " << low << ".." << high;
    }
}

// A device class of our own: the device is given a copy of its method table whose CreateTexture
// and StretchRect fail while the test asks, and lead to the real device otherwise.
void* g_realCreateTexture;
void* g_realStretchRect;
HRESULT __stdcall OwnCreateTexture(IDirect3DDevice9* d, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format,
                                   D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared)
{
    if (g_failCreateTexture) return D3DERR_OUTOFVIDEOMEMORY;
    using Fn = HRESULT(__stdcall*)(IDirect3DDevice9*, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**,
                                   HANDLE*);
    return reinterpret_cast<Fn>(g_realCreateTexture)(d, w, h, levels, usage, format, pool, out, shared);
}
HRESULT __stdcall OwnStretchRect(IDirect3DDevice9* d, IDirect3DSurface9* from, const RECT* fromRect,
                                 IDirect3DSurface9* to, const RECT* toRect, D3DTEXTUREFILTERTYPE filter)
{
    if (g_failStretchRect) return D3DERR_INVALIDCALL;
    using Fn = HRESULT(__stdcall*)(IDirect3DDevice9*, IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                                   D3DTEXTUREFILTERTYPE);
    return reinterpret_cast<Fn>(g_realStretchRect)(d, from, fromRect, to, toRect, filter);
}

struct OwnClass {
    IDirect3DDevice9* device;
    void** original;
    std::vector<void*> table;
    OwnClass(IDirect3DDevice9* d, bool failing) : device(d), original(*reinterpret_cast<void***>(d))
    {
        table.assign(original, original + kDeviceSlots);
        if (failing) {
            g_realCreateTexture = original[kCreateTextureSlot];
            g_realStretchRect = original[kStretchRectSlot];
            table[kCreateTextureSlot] = reinterpret_cast<void*>(OwnCreateTexture);
            table[kStretchRectSlot] = reinterpret_cast<void*>(OwnStretchRect);
        }
        *reinterpret_cast<void***>(d) = table.data();
    }
    ~OwnClass() { *reinterpret_cast<void***>(device) = original; }
};

size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

class PostTest : public testing::Test {
protected:
    void SetUp() override
    {
        manager_.shock = 0.0f;
        host_RenderManager = Addr(&manager_);
    }
    void TearDown() override { host_RenderManager = 0; }
    // Both switches as the installer reads them; `hooked`: as if the Reset code hook were in.
    void Install(bool blur, bool grade, bool hooked = false)
    {
        hostmem::LoadIni(std::string("[gfx]\nmotion_blur=") + (blur ? "1" : "0") +
                         "\nxbox_colour_grade=" + (grade ? "1" : "0") + "\n");
        InstallBlur();
        InstallGrade();
        if (hooked) GradeNoteResetCodeHook(true);
    }
    RenderManager manager_{};
};

// ---- the grade

struct GradeCase {
    const char* name;
    D3DMULTISAMPLE_TYPE samples;
};
class PostGrade : public PostTest, public testing::WithParamInterface<GradeCase> {};

TEST_P(PostGrade, EachBandFollowsTheCurveAndAlphaStaysAsDrawn)
{
    PostDevice d(kBandsWidth, kBandsHeight, GetParam().samples);
    if (!d.device && GetParam().samples) GTEST_SKIP() << "no multisampled A8R8G8B8 back buffer here";
    ASSERT_TRUE(d.device);
    hostmem::LogCapture log;
    Install(false, true, true);
    const FrameResult graded = Frame(d.device, GradeBands());
    EXPECT_EQ(graded.endScene, D3D_OK);
    ExpectGraded(graded, "graded");
    // the next frame grades the new picture, not the last result
    ExpectGraded(Frame(d.device, GradeBands()), "second frame");
    SetGradeEnabled(false);
    ExpectExactly(Frame(d.device, GradeBands()), GradeBands(), "off");
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[grade] copy target 128x32 fmt=21 created."), 1u);
    EXPECT_EQ(Count(lines, "[grade] Xbox colour grade active on 128x32 (fmt=21)."), 1u);
}

INSTANTIATE_TEST_SUITE_P(Samples, PostGrade,
                         testing::Values(GradeCase{"single", D3DMULTISAMPLE_NONE},
                                         GradeCase{"four", D3DMULTISAMPLE_4_SAMPLES}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the blur

TEST_F(PostTest, BlurSeedsTheFirstFrameAndBlendsTheNextOnesUntilTheShockEnds)
{
    constexpr UINT kW = 64, kH = 48;
    PostDevice d(kW, kH);
    ASSERT_TRUE(d.device);
    hostmem::LogCapture log;
    Install(true, false, true);
    const D3DCOLOR colours[] = {0xFF2080C0, 0xFFC04010, 0xFF10F060, 0xFF808080, 0xFFE0E0E0};
    // no shock: frames as drawn
    ExpectExactly(Frame(d.device, Solid(kW, kH, colours[0])), Solid(kW, kH, colours[0]), "no shock");
    manager_.shock = 3.0f;  // held at 1
    FrameResult last = Frame(d.device, Solid(kW, kH, colours[0]));
    ExpectExactly(last, Solid(kW, kH, colours[0]), "the shock's first frame only seeds");
    uint32_t shown = last.At(kW / 2, kH / 2);
    for (int i = 1; i < 5; ++i) {
        const FrameResult now = Frame(d.device, Solid(kW, kH, colours[i]));
        EXPECT_EQ(now.endScene, D3D_OK);
        ExpectBlended(last, now, shown, colours[i], 1.0, kW / 2, kH / 2, "frame in the shock");
        last = now;
        shown = now.At(kW / 2, kH / 2);
    }
    manager_.shock = 0.0f;
    ExpectExactly(Frame(d.device, Solid(kW, kH, colours[1])), Solid(kW, kH, colours[1]), "after the shock");
    // a second shock starts from its own first frame: no ghost of the first
    manager_.shock = 0.5f;
    ExpectExactly(Frame(d.device, Solid(kW, kH, colours[2])), Solid(kW, kH, colours[2]), "second shock's first");
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[blur] shock detected (alpha=1.000); seeding previous-frame feedback."), 1u);
    EXPECT_EQ(Count(lines, "[blur] shock ended after 5 rendered frame(s), peak alpha=1.000."), 1u);
    EXPECT_EQ(Count(lines, "[blur] shock detected (alpha=0.500)"), 1u);
    EXPECT_EQ(Count(lines, "[blur] D3D9 feedback target 64x48 fmt=21 created."), 1u) << "the texture outlives a shock";
    EXPECT_EQ(Count(lines, "[blur] Dravik D3D9 temporal feedback active (alpha=1.000, blend="), 1u);
}

// Strengths that are no shock leave every frame as drawn; no RenderManager is no shock either,
// and a freed one skips the frame with one line.
TEST_F(PostTest, BlurTakesNoShockFromBadStrengthsOrAMissingManager)
{
    constexpr UINT kW = 32, kH = 32;
    PostDevice d(kW, kH);
    ASSERT_TRUE(d.device);
    hostmem::LogCapture log;
    Install(true, false, true);
    const float bad[] = {NAN, INFINITY, -INFINITY, -1.0f, 0.001f, 0.0f};
    int i = 0;
    for (float a : bad) {
        manager_.shock = a;
        for (int k = 0; k < 2; ++k) {
            const D3DCOLOR c = D3DCOLOR_ARGB(0xFF, 40 * i + 10, 200 - 20 * k, 90);
            ExpectExactly(Frame(d.device, Solid(kW, kH, c)), Solid(kW, kH, c), "bad strength");
        }
        ++i;
    }
    manager_.shock = 1.0f;
    host_RenderManager = 0;
    for (int k = 0; k < 2; ++k)
        ExpectExactly(Frame(d.device, Solid(kW, kH, 0xFF00FF00 + k)), Solid(kW, kH, 0xFF00FF00 + k), "no manager");
    hostmem::UnreadableRegion freed(hostmem::Unreadable::Freed);
    host_RenderManager = static_cast<uint32_t>(freed.Address()) - 0x6C;
    for (int k = 0; k < 3; ++k)
        ExpectExactly(Frame(d.device, Solid(kW, kH, 0xFF0000F0 + k)), Solid(kW, kH, 0xFF0000F0 + k), "freed manager");
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[blur] shock detected"), 0u);
    EXPECT_EQ(Count(lines, "[blur] guarded D3D9 feedback pass faulted; frame skipped."), 1u);
}

// ---- both

// A still picture in a shock: every frame is the grade of the picture, never a grade of a grade.
// (The blur's blend writes alpha too.)
TEST_F(PostTest, BothOnGradeTheBlurredStillPictureOnce)
{
    PostDevice d(kBandsWidth, kBandsHeight);
    ASSERT_TRUE(d.device);
    Install(true, true, true);
    manager_.shock = 1.0f;
    for (int i = 0; i < 6; ++i) ExpectGraded(Frame(d.device, GradeBands()), "still picture in a shock", false);
}

// ---- Reset

// A device no other hook covers: the grade hooks its table's Reset, the blur asks the same, and
// the game's Reset mid-shock with both on answers D3D_OK; the next frames seed and grade again,
// at the new size.
TEST_F(PostTest, ResetOfADeviceNoOtherHookCoversSucceedsMidShock)
{
    PostDevice d(kBandsWidth, kBandsHeight);
    ASSERT_TRUE(d.device);
    hostmem::LogCapture log;
    Install(true, true);
    manager_.shock = 1.0f;
    for (int i = 0; i < 3; ++i) Frame(d.device, GradeBands());
    EXPECT_EQ(d.Table()[kResetSlot], reinterpret_cast<void*>(GradeResetVtableDetour));
    D3DPRESENT_PARAMETERS pp = d.pp;
    pp.BackBufferWidth = kBandsWidth * 2;
    pp.BackBufferHeight = kBandsHeight * 2;
    EXPECT_EQ(d.device->Reset(&pp), D3D_OK);
    // bands drawn at the top left of the larger frame
    ExpectGraded(Frame(d.device, GradeBands()), "after the Reset");
    ExpectGraded(Frame(d.device, GradeBands()), "second after the Reset", false);
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[grade] device Reset hooked through vtable "), 1u);
    EXPECT_EQ(Count(lines, " slot 16 (was "), 1u);
    EXPECT_EQ(Count(lines, "[grade] copy target 256x64 fmt=21 created."), 1u);
    EXPECT_EQ(Count(lines, "[blur] D3D9 feedback target 256x64 fmt=21 created."), 1u);
}

// The blur alone must not make its texture without the hook either.
TEST_F(PostTest, BlurAloneHooksResetBeforeItHoldsATexture)
{
    constexpr UINT kW = 32, kH = 32;
    PostDevice d(kW, kH);
    ASSERT_TRUE(d.device);
    Install(true, false);
    manager_.shock = 0.8f;
    for (int i = 0; i < 4; ++i) Frame(d.device, Solid(kW, kH, 0xFF406080 + static_cast<D3DCOLOR>(i) * 0x100));
    D3DPRESENT_PARAMETERS pp = d.pp;
    EXPECT_EQ(d.device->Reset(&pp), D3D_OK);
    ExpectExactly(Frame(d.device, Solid(kW, kH, 0xFF112233)), Solid(kW, kH, 0xFF112233), "the seed after the Reset");
}

// Four device classes take the grade's Reset hook; a fifth gets none, and neither pass draws on
// it: one line, the frame as drawn.
TEST_F(PostTest, AFifthDeviceClassIsNotApplied)
{
    PostDevice d(kBandsWidth, kBandsHeight);
    ASSERT_TRUE(d.device);
    hostmem::LogCapture log;
    Install(true, true);
    manager_.shock = 1.0f;
    for (int c = 0; c < 4; ++c) {
        OwnClass own(d.device, false);
        ExpectGraded(Frame(d.device, GradeBands()), "a hooked class", false);
        EXPECT_EQ(own.table[kResetSlot], reinterpret_cast<void*>(GradeResetVtableDetour));
        D3DPRESENT_PARAMETERS pp = d.pp;
        EXPECT_EQ(d.device->Reset(&pp), D3D_OK) << "class " << c;
    }
    OwnClass fifth(d.device, false);
    for (int i = 0; i < 3; ++i) ExpectExactly(Frame(d.device, GradeBands()), GradeBands(), "the fifth class");
    EXPECT_NE(fifth.table[kResetSlot], reinterpret_cast<void*>(GradeResetVtableDetour));
    D3DPRESENT_PARAMETERS pp = d.pp;
    EXPECT_EQ(d.device->Reset(&pp), D3D_OK) << "nothing of ours is held";
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[grade] not applied: no device Reset hook, and the copy target would block a Reset."), 1u);
    EXPECT_EQ(Count(lines, "[blur] not applied: no device Reset hook"), 1u);
    EXPECT_EQ(Count(lines, "[grade] device Reset hooked through vtable "), 4u);
}

// The grade's table detour for a device whose table it never hooked: INVALIDCALL, nothing called.
TEST_F(PostTest, TheGradesResetDetourRefusesATableItHoldsNoRecordOf)
{
    PostDevice d(32, 32);
    ASSERT_TRUE(d.device);
    D3DPRESENT_PARAMETERS pp = d.pp;
    EXPECT_EQ(GradeResetVtableDetour(d.device, &pp), D3DERR_INVALIDCALL);
}

// ---- failures

// Texture creation, then StretchRect, failing on a device class of our own: the first failure
// line only, the frame as drawn, and the passes back once the calls succeed.
TEST_F(PostTest, FailedDeviceCallsLeaveTheFrameAsDrawnAndRecover)
{
    PostDevice d(kBandsWidth, kBandsHeight);
    ASSERT_TRUE(d.device);
    hostmem::LogCapture log;
    Install(true, true);
    manager_.shock = 1.0f;
    OwnClass own(d.device, true);
    g_failCreateTexture = true;
    for (int i = 0; i < 3; ++i) ExpectExactly(Frame(d.device, GradeBands()), GradeBands(), "no texture");
    g_failCreateTexture = false;
    ExpectGraded(Frame(d.device, GradeBands()), "texture made");
    // a new shock, whose seed fails as the grade's copy does
    manager_.shock = 0.0f;
    Frame(d.device, GradeBands());
    manager_.shock = 1.0f;
    g_failStretchRect = true;
    for (int i = 0; i < 3; ++i) ExpectExactly(Frame(d.device, GradeBands()), GradeBands(), "no copy");
    g_failStretchRect = false;
    for (int i = 0; i < 3; ++i) ExpectGraded(Frame(d.device, GradeBands()), "copies again", false);
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[grade] copy texture creation failed hr=8876017C; grade skipped."), 1u);
    EXPECT_EQ(Count(lines, "[grade] back buffer copy failed"), 0u) << "only the first failure line";
    EXPECT_EQ(Count(lines, "[blur] D3D9 feedback texture creation failed hr=8876017C."), 1u);
    EXPECT_EQ(Count(lines, "[blur] D3D9 history seed failed"), 0u) << "only the first failure line";
}

// ---- devices and threads

// Two devices alternating through the passes mid-shock: neither is given the other's texture.
TEST_F(PostTest, TwoDevicesAlternatingEachKeepTheirOwnFrames)
{
    PostDevice a(kBandsWidth, kBandsHeight), b(kBandsWidth, kBandsHeight);
    ASSERT_TRUE(a.device && b.device);
    hostmem::LogCapture log;
    Install(true, true, true);
    manager_.shock = 1.0f;
    for (int i = 0; i < 6; ++i) {
        const FrameResult fa = Frame(a.device, GradeBands());
        EXPECT_EQ(fa.endScene, D3D_OK);
        ExpectGraded(fa, "device a");
        const FrameResult fb = Frame(b.device, GradeBands());
        EXPECT_EQ(fb.endScene, D3D_OK);
        ExpectGraded(fb, "device b");
    }
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "failed"), 0u);
    EXPECT_EQ(Count(lines, "faulted"), 0u);
}

// The menu flipping both switches thousands of times while shock frames draw: no fault, and
// one frame after both are off the device holds no more references than before either ran.
TEST_F(PostTest, TheMenuFlippingBothSwitchesLeavesTheDrawingThreadToRelease)
{
    constexpr UINT kW = 64, kH = 64;
    PostDevice d(kW, kH);
    ASSERT_TRUE(d.device);
    hostmem::LogCapture log;
    Install(false, false, true);
    manager_.shock = 1.0f;
    const ULONG before = d.Refs();
    std::atomic<bool> done{false};
    std::atomic<int> flips{0};
    std::thread menu([&] {
        for (int i = 0; !done || i < 4000; ++i) {
            SetBlurEnabled(i % 3 != 0);
            SetGradeEnabled(i % 5 != 0);
            flips = i;
        }
    });
    int frames = 0;
    while (flips < 4000 || frames < 20) {
        const FrameResult f = Frame(d.device, Solid(kW, kH, 0xFF000000 | static_cast<D3DCOLOR>(frames * 0x10305)));
        EXPECT_EQ(f.endScene, D3D_OK);
        ++frames;
    }
    done = true;
    menu.join();
    SetBlurEnabled(true);
    SetGradeEnabled(true);
    Frame(d.device, Solid(kW, kH, 0xFF204060));
    EXPECT_GT(d.Refs(), before) << "the effects hold their textures while on";
    SetBlurEnabled(false);
    SetGradeEnabled(false);
    ExpectExactly(Frame(d.device, Solid(kW, kH, 0xFF605040)), Solid(kW, kH, 0xFF605040), "both off");
    EXPECT_EQ(d.Refs(), before);
    EXPECT_EQ(Count(log.Lines(), "faulted"), 0u);
}

// The menu's two rows switch both mid-shock: off, the next frame is as drawn; on again, the
// shock starts over from a seed and the grade is back; each row's text says which.
TEST_F(PostTest, TheMenuRowsSwitchBothMidShock)
{
    PostDevice d(kBandsWidth, kBandsHeight);
    ASSERT_TRUE(d.device);
    Install(true, true, true);
    manager_.shock = 1.0f;
    const auto texts = [](int row) {
        char caption[64], value[64];
        MenuRowText(row, caption, sizeof caption, value, sizeof value);
        return std::string(caption) + "=" + value;
    };
    EXPECT_EQ(texts(kRowShockBlur), "Wasp Shock Blur=On");
    EXPECT_EQ(texts(kRowColourGrade), "Xbox Colour Grade=Xbox");
    for (int i = 0; i < 3; ++i) ExpectGraded(Frame(d.device, GradeBands()), "both on", i == 0);
    MenuToggleRow(kRowShockBlur);
    MenuToggleRow(kRowColourGrade);
    EXPECT_EQ(texts(kRowShockBlur), "Wasp Shock Blur=Off");
    EXPECT_EQ(texts(kRowColourGrade), "Xbox Colour Grade=PC");
    for (int i = 0; i < 2; ++i) ExpectExactly(Frame(d.device, GradeBands()), GradeBands(), "both off");
    MenuChangeRow(kRowShockBlur, +1);
    MenuChangeRow(kRowColourGrade, +1);
    EXPECT_EQ(texts(kRowShockBlur), "Wasp Shock Blur=On");
    EXPECT_EQ(texts(kRowColourGrade), "Xbox Colour Grade=Xbox");
    ExpectGraded(Frame(d.device, GradeBands()), "the seed of the shock, graded");
    MenuChangeRow(kRowColourGrade, -1);
    const FrameResult blurOnly = Frame(d.device, GradeBands());
    // the blur alone over a still picture: the picture, its alpha aside
    for (const Band& b : GradeBands()) {
        const uint32_t got = blurOnly.At((b.rect.left + b.rect.right) / 2, (b.rect.top + b.rect.bottom) / 2);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(Channel(got, c), Channel(b.colour, c), 2.0);
    }
}

}  // namespace
