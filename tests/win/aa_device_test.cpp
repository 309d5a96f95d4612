// Anti-aliasing in this process: live changes on Wine's real Direct3D 9 device played as a game
// plays it (its lost-device path resets it), a Present slot another layer took, and the edges
// where Direct3D or the parameters misbehave: a table no record holds, a level check that
// faults, a Reset whose forcing faults part-way, a creation that refuses the forced level.
//
// Each test runs in a process of its own (the test binary's isolated copy): the live change
// keeps its state for the life of the process, as it does in the game.
#include <windows.h>

#include <d3d9.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/player_side.h"
#include "device9.h"
#include "host_memory.h"
#include "render/device/capture.h"
#include "render/effects/aa.h"
#include "ui/notices.h"

namespace {
void* g_wineEndScene;
void* g_wineCreateDevice;
std::vector<D3DPRESENT_PARAMETERS> g_createAsked;
}  // namespace

extern "C" HRESULT __stdcall PassEndScene(IDirect3DDevice9* device)
{
    return reinterpret_cast<HRESULT(__stdcall*)(IDirect3DDevice9*)>(g_wineEndScene)(device);
}
// A Direct3D whose creation refuses any multisampled back buffer (as a card does a level it
// does not offer), and makes every other device as Wine does.
extern "C" HRESULT __stdcall RefusingCreateDevice(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus,
                                                  DWORD behaviour, D3DPRESENT_PARAMETERS* pp,
                                                  IDirect3DDevice9** device)
{
    g_createAsked.push_back(*pp);
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
    using Fn = HRESULT(__stdcall*)(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                   IDirect3DDevice9**);
    return reinterpret_cast<Fn>(g_wineCreateDevice)(d3d, adapter, type, focus, behaviour, pp, device);
}
extern "C" {
void* g_passEndSceneGoesTo = reinterpret_cast<void*>(PassEndScene);
void* g_refusingCreateDeviceGoesTo = reinterpret_cast<void*>(RefusingCreateDevice);
}
VELTRA_HOTPATCH_METHOD(HotPatchPassEndScene, g_passEndSceneGoesTo)
VELTRA_HOTPATCH_METHOD(HotPatchRefusingCreateDevice, g_refusingCreateDeviceGoesTo)

namespace {

using namespace d3dtest;

constexpr int kCreateDeviceSlot = 16;  // IDirect3D9's
// A bound for a busy machine, not a time anything is expected to take.
constexpr DWORD kDeadlineMs = 60000;

// The highest level from `wanted` down, halving, that the adapter offers a windowed back buffer
// of the desktop's format: the card's own answers.
int OfferedLevel(IDirect3D9* d3d, int wanted)
{
    D3DDISPLAYMODE mode{};
    d3d->GetAdapterDisplayMode(0, &mode);
    for (int l = wanted; l >= 2; l /= 2)
        if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, TRUE,
                                                      static_cast<D3DMULTISAMPLE_TYPE>(l), nullptr)))
            return l;
    return 0;
}

unsigned RunsWith(IDirect3DDevice9* device)
{
    IDirect3DSwapChain9* chain = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    if (FAILED(device->GetSwapChain(0, &chain)) || !chain) return 0xFFFF;
    chain->GetPresentParameters(&pp);
    chain->Release();
    return pp.MultiSampleType;
}

// A game's frame on the device, with the lost-device path a game has: once Present said
// "lost" it asks TestCooperativeLevel every frame, resets with its own parameters when told to,
// and draws again when the device is back.
struct Game {
    Device9& d;
    hostmem::LogCapture& log;
    unsigned presentsLost = 0, checksNotReset = 0, resets = 0;
    bool lost = false;

    D3DPRESENT_PARAMETERS Own() const
    {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 64;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = d.window;
        pp.Windowed = TRUE;
        return pp;
    }
    void Frame()
    {
        if (lost) {
            HRESULT hr = d.device->TestCooperativeLevel();
            if (hr == D3DERR_DEVICENOTRESET) {
                ++checksNotReset;
                D3DPRESENT_PARAMETERS pp = Own();
                hr = d.device->Reset(&pp);
                ++resets;
            }
            if (SUCCEEDED(hr)) lost = false;
            if (lost) return;
        }
        d.device->BeginScene();
        d.device->EndScene();
        if (d.device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) {
            lost = true;
            ++presentsLost;
        }
    }
    size_t Count(const std::string& prefix) { return CountStarting(log.Peek(), prefix); }
    // Frames until the log holds `n` lines starting with `prefix`.
    bool PlayUntil(const std::string& prefix, size_t n)
    {
        const DWORD start = GetTickCount();
        while (Count(prefix) < n) {
            if (GetTickCount() - start > kDeadlineMs) {
                for (const auto& l : log.Peek()) ADD_FAILURE() << "log: " << l;
                return false;
            }
            for (int i = 0; i < 10; ++i) Frame();
        }
        return true;
    }
};

// The install on a real device whose EndScene carries the code hook (so the end-of-scene chain
// runs at its every EndScene), captured at its first frame.
struct Captured {
    hostmem::LogCapture log;
    Device9 d;
    explicit Captured(const char* ini)
    {
        LoadIni(ini);
        if (!d.device) return;
        g_wineEndScene = SwapSlot(d.Table(), kEndSceneSlot, reinterpret_cast<void*>(HotPatchPassEndScene));
        InstallAndPass();
    }
};

const char kCompleted[] = "[aa] the game reset its display (1 Reset; 1 Present and 1 device check(s) answered 'lost').";

// The menu's level reaches the device through the game's own Reset each time: the first
// back-buffer check raises the game's 0x to the setting's 4x, then 0, 4 and -1 (the game's
// own 0x again); every change is one lost Present, one "needs a reset" and one Reset.
TEST(AaLiveChange, EachMenuLevelReachesTheDeviceThroughTheGamesReset)
{
    Captured c("[gfx]\nanti_aliasing=4\n");
    ASSERT_NE(c.d.device, nullptr);
    const int four = OfferedLevel(c.d.d3d, 4);
    if (four != 4) GTEST_SKIP() << "the adapter does not offer 4x";
    Game game{c.d, c.log};
    ASSERT_EQ(RunsWith(c.d.device), 0u) << "made by the game before the install, with its own level";
    ASSERT_TRUE(game.PlayUntil(kCompleted, 1));
    EXPECT_EQ(RunsWith(c.d.device), 4u);
    EXPECT_EQ(GetAntiAliasing(), 4);
    EXPECT_EQ(game.Count("[aa] reporting the device lost once, so the game resets it, for level 4."), 1u);

    struct Step {
        int asked;
        int live;
        unsigned runs;
        const char* reporting;
    };
    const Step steps[] = {
        {0, 0, 0, "[aa] reporting the device lost once, so the game resets it, for level 0."},
        {5, 4, 4, "[aa] reporting the device lost once, so the game resets it, for level 4."},
        {-7, -1, 0, "[aa] reporting the device lost once, so the game resets it, for the launcher's level, -1."},
    };
    size_t done = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.reporting);
        const size_t reported = game.Count(s.reporting);
        SetAntiAliasing(s.asked);
        EXPECT_EQ(GetAntiAliasing(), s.live);
        ASSERT_TRUE(game.PlayUntil(kCompleted, ++done));
        EXPECT_EQ(RunsWith(c.d.device), s.runs);
        EXPECT_EQ(game.Count(s.reporting), reported + 1);
    }
    EXPECT_EQ(game.presentsLost, 4u);
    EXPECT_EQ(game.checksNotReset, 4u);
    EXPECT_EQ(game.resets, 4u);
}

// Another layer that took the Present slot after ours: the first change gives up at once, with
// the device never answering "lost", the notice that it applies at the next start, and the
// setting kept for it.
extern "C" HRESULT __stdcall OtherLayerPresent(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
void* g_otherLayerGoesTo;
unsigned g_otherLayerPresents;
}  // namespace

extern "C" HRESULT __stdcall OtherLayerPresent(IDirect3DDevice9* device, const RECT* s, const RECT* d, HWND w,
                                               const RGNDATA* r)
{
    ++g_otherLayerPresents;
    using Fn = HRESULT(__stdcall*)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
    return reinterpret_cast<Fn>(g_otherLayerGoesTo)(device, s, d, w, r);
}

namespace {

// This process's toast window (other tests' processes share the desktop).
HWND OwnToast()
{
    for (HWND w = FindWindowExA(nullptr, nullptr, kToastClass, nullptr); w;
         w = FindWindowExA(nullptr, w, kToastClass, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

TEST(AaLiveChange, APresentSlotAnotherLayerTookGivesUpAtOnce)
{
    Captured c("[gfx]\nanti_aliasing=4\n");
    ASSERT_NE(c.d.device, nullptr);
    // The notices, as the install order connects them for the features.
    ConnectPlayerSide();
    Game game{c.d, c.log};
    ShowWindow(c.d.window, SW_SHOWNOACTIVATE);
    PumpOverlay();
    EXPECT_EQ(OwnToast(), nullptr) << "no notice before";
    ShowWindow(c.d.window, SW_HIDE);
    // Its table leads Present and TestCooperativeLevel (and Reset, without the code hook) to ours.
    ASSERT_TRUE(game.PlayUntil("[aa] device ", 1));
    g_otherLayerGoesTo = SwapSlot(c.d.Table(), kPresentSlot, reinterpret_cast<void*>(OtherLayerPresent));
    ASSERT_EQ(g_otherLayerGoesTo, reinterpret_cast<void*>(AaPresentDetour));
    SetAntiAliasing(0);
    ASSERT_TRUE(game.PlayUntil("[aa] the device's Present is not ours to answer - the level applies at the next launch.",
                               1));
    EXPECT_GT(g_otherLayerPresents, 0u);
    // The notice goes up over the game's window at the next pass of the notices' pump.
    ShowWindow(c.d.window, SW_SHOWNOACTIVATE);
    PumpOverlay();
    const HWND toast = OwnToast();
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(IsWindowVisible(toast));
    EXPECT_EQ(game.presentsLost, 0u);
    EXPECT_EQ(game.resets, 0u);
    EXPECT_EQ(game.Count("[aa] reporting"), 0u);
    EXPECT_EQ(GetAntiAliasing(), 0);
    SwapSlot(c.d.Table(), kPresentSlot, g_otherLayerGoesTo);
}

// ---- objects of our own

unsigned g_resetCalls;
std::vector<D3DPRESENT_PARAMETERS> g_resetSaw;
HRESULT g_resetAnswer;

HRESULT __stdcall RecordingReset(d3d::Object*, void* parameters)
{
    ++g_resetCalls;
    g_resetSaw.push_back(*static_cast<D3DPRESENT_PARAMETERS*>(parameters));
    return g_resetAnswer;
}
HRESULT __stdcall Harmless(void*)
{
    return D3D_OK;
}
// A method that faults on a read, as one of an object gone from under us does.
volatile uintptr_t g_nowhere = 16;
ULONG __stdcall Faulting(void*)
{
    return *reinterpret_cast<volatile ULONG*>(g_nowhere);
}
HRESULT __stdcall FaultingCheck(void*, UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*)
{
    return static_cast<HRESULT>(*reinterpret_cast<volatile ULONG*>(g_nowhere));
}
HRESULT __stdcall OffersAll(void*, UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*)
{
    return D3D_OK;
}

// A COM object whose table holds `slots` harmless methods until told otherwise.
template <int kSlots>
struct Fake {
    void* table[kSlots];
    struct {
        void** vtable;
    } object;
    Fake()
    {
        for (auto& s : table) s = reinterpret_cast<void*>(Harmless);
        object.vtable = table;
    }
    d3d::Object* Get() { return &object; }
};

Fake<17> g_fakeD3d;
HRESULT __stdcall GivesFakeD3d(void*, void** out)
{
    *out = g_fakeD3d.Get();
    return D3D_OK;
}
HRESULT __stdcall CreatedOnHal(void*, D3DDEVICE_CREATION_PARAMETERS* p)
{
    *p = {};
    p->DeviceType = D3DDEVTYPE_HAL;
    return D3D_OK;
}

D3DPRESENT_PARAMETERS GamesParameters()
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.MultiSampleQuality = 3;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    return pp;
}

bool SameParameters(const D3DPRESENT_PARAMETERS& a, const D3DPRESENT_PARAMETERS& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// A device whose table no ring record holds: the vtable Reset answers INVALIDCALL and calls
// nothing.
TEST(AaResetVtable, ATableNoRecordHoldsAnswersInvalidCall)
{
    LoadIni("");
    InstallAntiAliasing();
    Fake<kDeviceSlots> device;
    device.table[16] = reinterpret_cast<void*>(RecordingReset);
    D3DPRESENT_PARAMETERS pp = GamesParameters();
    g_resetCalls = 0;
    EXPECT_EQ(AaResetVtableDetour(device.Get(), &pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(g_resetCalls, 0u);
    EXPECT_TRUE(SameParameters(pp, GamesParameters()));
}

// Two device classes of our own, each with a SetRenderState that notes its class and the device
// it was given.
struct GateCall {
    int cls;
    const void* device;
    DWORD state, value;
};
std::vector<GateCall> g_gateCalls;
template <int C>
HRESULT __stdcall ClassSetRenderState(void* device, DWORD state, DWORD value)
{
    g_gateCalls.push_back({C, device, state, value});
    return D3D_OK;
}
HRESULT CallSlot57(Fake<kDeviceSlots>& d, DWORD state, DWORD value)
{
    return reinterpret_cast<HRESULT(__stdcall*)(void*, DWORD, DWORD)>(d.table[57])(d.Get(), state, value);
}

// The transparency gate in the SetRenderState slot of two device classes, the second gated after
// the first: a call through either class's table ends in that class's own SetRenderState, with
// the device it came with. (One saved method for all sent the first class's calls to the second
// class's code.)
TEST(AaTransparencyGate, EachClassesCallEndsInItsOwnSetRenderState)
{
    LoadIni("");
    InstallAntiAliasing();
    hostmem::LogCapture log;
    Fake<kDeviceSlots> first, second;
    first.table[57] = reinterpret_cast<void*>(ClassSetRenderState<1>);
    second.table[57] = reinterpret_cast<void*>(ClassSetRenderState<2>);
    ASSERT_TRUE(GfxGateSetRenderState(first.Get()));
    ASSERT_TRUE(GfxGateSetRenderState(second.Get()));
    ASSERT_EQ(first.table[57], reinterpret_cast<void*>(AaSetRenderStateGate));
    ASSERT_EQ(second.table[57], reinterpret_cast<void*>(AaSetRenderStateGate));
    g_gateCalls.clear();
    EXPECT_EQ(CallSlot57(first, D3DRS_ZENABLE, 1), D3D_OK);
    EXPECT_EQ(CallSlot57(second, D3DRS_CULLMODE, 2), D3D_OK);
    // A second device of the first class, gated in its turn.
    Fake<kDeviceSlots> again;
    again.object.vtable = first.table;
    ASSERT_TRUE(GfxGateSetRenderState(again.Get()));
    EXPECT_EQ(reinterpret_cast<HRESULT(__stdcall*)(void*, DWORD, DWORD)>(first.table[57])(again.Get(), D3DRS_FOGENABLE, 3),
              D3D_OK);
    ASSERT_EQ(g_gateCalls.size(), 3u);
    EXPECT_EQ(g_gateCalls[0].cls, 1);
    EXPECT_EQ(g_gateCalls[0].device, first.Get());
    EXPECT_EQ(g_gateCalls[0].value, 1u);
    EXPECT_EQ(g_gateCalls[1].cls, 2);
    EXPECT_EQ(g_gateCalls[1].device, second.Get());
    EXPECT_EQ(g_gateCalls[2].cls, 1);
    EXPECT_EQ(g_gateCalls[2].device, again.Get());
    EXPECT_EQ(CountStarting(log.Lines(), "[gfx] transparency AA: SetRenderState gated on dev="), 2u)
        << "each class gated once";
}

// The card's check faulting while forcing: the parameters stay as the game gave them, the line
// says so, and the caller knows nothing was forced.
TEST(AaPick, ALevelCheckThatFaultsLeavesTheParametersAsTheyCame)
{
    LoadIni("");
    InstallAntiAliasing();
    hostmem::LogCapture log;
    Fake<17> d3d;
    d3d.table[11] = reinterpret_cast<void*>(FaultingCheck);
    D3DPRESENT_PARAMETERS pp = GamesParameters();
    EXPECT_FALSE(AaPickMultisample(d3d.Get(), 0, D3DDEVTYPE_HAL, &pp, "CreateDevice"));
    EXPECT_TRUE(SameParameters(pp, GamesParameters()));
    EXPECT_EQ(CountStarting(log.Lines(), "[aa] CreateDevice: the level check faulted - parameters left as they came."),
              1u);
    // A check that answers forces the level, the swap effect and the flags.
    d3d.table[11] = reinterpret_cast<void*>(OffersAll);
    ASSERT_TRUE(AaPickMultisample(d3d.Get(), 0, D3DDEVTYPE_HAL, &pp, "CreateDevice"));
    EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_8_SAMPLES);
    EXPECT_EQ(pp.MultiSampleQuality, 0u);
    EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(pp.Flags, 0u);
}

// A fault after the level went into the parameters (here the interface's Release): the game's
// Reset gets its own parameters back, whole, and a refusal of them is not retried.
struct ResetFaultCase {
    const char* name;
    HRESULT answer;
};
class AaResetFault : public testing::TestWithParam<ResetFaultCase> {};

TEST_P(AaResetFault, PutsTheFourFieldsBackBeforeTheGamesReset)
{
    LoadIni("");
    InstallAntiAliasing();
    hostmem::LogCapture log;
    g_fakeD3d.table[11] = reinterpret_cast<void*>(OffersAll);
    g_fakeD3d.table[2] = reinterpret_cast<void*>(Faulting);
    Fake<kDeviceSlots> device;
    device.table[6] = reinterpret_cast<void*>(GivesFakeD3d);
    device.table[9] = reinterpret_cast<void*>(CreatedOnHal);
    GfxContext9().gameDevice = device.Get();
    D3DPRESENT_PARAMETERS pp = GamesParameters();
    g_resetCalls = 0;
    g_resetSaw.clear();
    g_resetAnswer = GetParam().answer;
    EXPECT_EQ(AaResetDevice(device.Get(), &pp, RecordingReset), GetParam().answer);
    GfxContext9().gameDevice = nullptr;
    ASSERT_EQ(g_resetCalls, 1u);
    EXPECT_TRUE(SameParameters(g_resetSaw[0], GamesParameters()))
        << "type " << g_resetSaw[0].MultiSampleType << " quality " << g_resetSaw[0].MultiSampleQuality << " swap "
        << g_resetSaw[0].SwapEffect << " flags " << g_resetSaw[0].Flags;
    EXPECT_EQ(CountStarting(log.Lines(), "[aa] Reset refused the forced level"), 0u);
    EXPECT_EQ(CountStarting(log.Lines(), "[aa] Reset FAILED"), FAILED(GetParam().answer) ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, AaResetFault,
                         testing::Values(ResetFaultCase{"Succeeds", D3D_OK},
                                         ResetFaultCase{"Refuses", D3DERR_INVALIDCALL}),
                         [](const testing::TestParamInfo<ResetFaultCase>& i) { return std::string(i.param.name); });

// A creation refused with the forced level is made once more with the parameters as the game
// gave them, and the device is made.
TEST(AaCreation, RefusedWithTheForcedLevelItIsMadeAsTheGameAsked)
{
    LoadIni("[gfx]\nanti_aliasing=8\n");
    hostmem::LogCapture log;
    Device9 first;  // Direct3D 9 loaded, its interface's table at hand
    ASSERT_NE(first.d3d, nullptr);
    const int offered = OfferedLevel(first.d3d, 8);
    if (offered < 2) GTEST_SKIP() << "the adapter offers no multisampling";
    void** interfaceTable = *reinterpret_cast<void***>(first.d3d);
    g_wineCreateDevice =
        SwapSlot(interfaceTable, kCreateDeviceSlot, reinterpret_cast<void*>(HotPatchRefusingCreateDevice));
    InstallGfxEarlyHooks();
    InstallAntiAliasing();
    ASSERT_EQ(CountStarting(log.Peek(), "[gfx] d3d9 CreateDevice(early) code hook installed at "), 1u);

    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 64;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = first.window;
    pp.Windowed = TRUE;
    const D3DPRESENT_PARAMETERS asked = pp;
    IDirect3DDevice9* device = nullptr;
    g_createAsked.clear();
    ASSERT_EQ(first.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, first.window,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(RunsWith(device), 0u);
    device->Release();
    SwapSlot(interfaceTable, kCreateDeviceSlot, g_wineCreateDevice);
    ASSERT_EQ(g_createAsked.size(), 2u);
    EXPECT_EQ(g_createAsked[0].MultiSampleType, static_cast<D3DMULTISAMPLE_TYPE>(offered));
    EXPECT_EQ(g_createAsked[0].SwapEffect, D3DSWAPEFFECT_DISCARD);
    // Made again with the four fields as the game gave them.
    EXPECT_EQ(g_createAsked[1].MultiSampleType, asked.MultiSampleType);
    EXPECT_EQ(g_createAsked[1].MultiSampleQuality, asked.MultiSampleQuality);
    EXPECT_EQ(g_createAsked[1].SwapEffect, asked.SwapEffect);
    EXPECT_EQ(g_createAsked[1].Flags, asked.Flags);
    const auto lines = log.Lines();
    char refused[160];
    snprintf(refused, sizeof refused,
             "[aa] CreateDevice refused the forced level (hr=%08lX) - retrying with the parameters as they came.",
             static_cast<unsigned long>(D3DERR_NOTAVAILABLE));
    EXPECT_EQ(CountStarting(lines, refused), 1u);
}

}  // namespace
