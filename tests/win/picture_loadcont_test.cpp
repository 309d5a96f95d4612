// The loading-screen Continue prompt as the player meets it, on the picture display: real key,
// mouse and pad input (the stand-in pad) during a hold, and the picture drawn into a real
// Direct3D 9 device's frame and read back: its place and size by the rules for the frame, its
// colour, its opacity within the pulse, and its texture made again for a new device.
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/player_services.h"
#include "gameplay/loadcont.h"
#include "notice_bed.h"
#include "standin/host/readback9.h"

namespace {

bool g_menuOpen;
HWND g_game;
bool MenuOpen()
{
    return g_menuOpen;
}

// The game window in front, the menu closed and the switch on; a load begun.
struct Bed {
    bed::GameWindow game{100, 60, 640, 480};
    explicit Bed(const std::string& ini = "")
    {
        bed::UseIni("[debug]\nlog=1\n" + ini);
        OpenLog(true);
        ConnectPlayerServices({nullptr, nullptr, nullptr, MenuOpen});
        g_menuOpen = false;
        bed::ParkPointer();
        SetForegroundWindow(game.Handle());
        bed::WaitFor([&] { return GetForegroundWindow() == game.Handle(); }, 5000);
        SetLoadContEnabled(true);
        g_game = game.Handle();
    }
    ~Bed() { bed::ParkPointer(); }
};

// One switch attempt from the loading context to the level: true while it is held.
bool Held()
{
    return LoadContShouldHold(8, 9) != 0;
}

// The left button over the game window (the pointer over no window of ours is not seen down).
void Mouse(bool down)
{
    if (down) {
        RECT r{};
        GetWindowRect(g_game, &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
    if (!down) bed::ParkPointer();
}

struct Input {
    const char* name;
    void (*press)(bool down);
};
const Input kInputs[] = {
    {"Enter", [](bool down) { bed::Key(VK_RETURN, down); }},
    {"Space", [](bool down) { bed::Key(VK_SPACE, down); }},
    {"left button", Mouse},
    {"pad A", [](bool down) { bed::PadHolds(down ? "A" : ""); }},
    {"pad Start", [](bool down) { bed::PadHolds(down ? "Start" : ""); }},
};

// Attempts while `ms` pass: true when every one of them was held.
bool HeldFor(unsigned ms)
{
    const uint64_t until = bed::Now() + ms;
    bool held = true;
    while (bed::Now() < until) {
        held = held && Held();
        Sleep(5);
    }
    return held;
}

// Attempts until one goes (false at the deadline).
bool GoesWithin(unsigned ms)
{
    return bed::WaitFor([] { return !Held(); }, ms, 5);
}

TEST(ContinueInputs, EachInputStartsTheLevelOnceArmedAndOneHeldFromBeforeMustBeLetGoFirst)
{
    Bed b;
    bed::UseStandinPad();
    for (const Input& input : kInputs) {
        SCOPED_TRACE(input.name);
        LoadContShouldHold(2, 8);
        // Down before the hold begins, and kept down: never armed, so never taken for a press.
        input.press(true);
        ASSERT_TRUE(Held()) << "the hold begins";
        EXPECT_TRUE(HeldFor(700));
        // Let go for a moment past 400 ms into the hold: armed; the next press goes.
        input.press(false);
        EXPECT_TRUE(HeldFor(100));
        const int before = bed::LogCount("[loadcont] Continue pressed after ");
        input.press(true);
        EXPECT_TRUE(GoesWithin(3000));
        input.press(false);
        // The go is the press's: after the hold's first 400 ms.
        std::string line;
        for (const auto& l : bed::LogLines())
            if (l.rfind("[loadcont] Continue pressed after ", 0) == 0) line = l;
        EXPECT_EQ(bed::LogCount("[loadcont] Continue pressed after "), before + 1);
        EXPECT_GT(atoi(line.c_str() + strlen("[loadcont] Continue pressed after ")), 400) << line;
        LoadContShouldHold(9, 2);  // back to the front end for the next load
    }
}

TEST(ContinueInputs, PressesWhileTheMenuIsOpenAreIgnored)
{
    Bed b;
    bed::UseStandinPad();
    LoadContShouldHold(2, 8);
    ASSERT_TRUE(Held());
    EXPECT_TRUE(HeldFor(500)) << "armed";
    g_menuOpen = true;
    bed::Key(VK_RETURN, true);
    bed::PadHolds("A");
    EXPECT_TRUE(HeldFor(300)) << "keys and pads both ignored with the menu open";
    g_menuOpen = false;
    EXPECT_TRUE(GoesWithin(3000)) << "the same press counts once the menu is closed";
    bed::Key(VK_RETURN, false);
    bed::PadHolds("");
}

TEST(ContinueInputs, AnotherButtonIsNoContinue)
{
    Bed b;
    bed::UseStandinPad();
    LoadContShouldHold(2, 8);
    ASSERT_TRUE(Held());
    EXPECT_TRUE(HeldFor(500));
    bed::PadHolds("B");
    bed::Key(VK_ESCAPE, true);
    EXPECT_TRUE(HeldFor(300));
    bed::Key(VK_ESCAPE, false);
    bed::PadHolds("");
}

// ---- the picture

constexpr D3DCOLOR kClear = D3DCOLOR_XRGB(20, 20, 60);

// A real Direct3D 9 device on the window, drawing frames of the clear colour with the prompt's
// step before its EndScene, read back afterwards.
class Frames {
public:
    Frames(HWND window, UINT width, UINT height)
    {
        HMODULE module = LoadLibraryA("d3d9.dll");
        auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9"))
                             : nullptr;
        d3d_ = create ? create(D3D_SDK_VERSION) : nullptr;
        if (!d3d_) return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_);
    }
    ~Frames()
    {
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
    }
    bool Ok() const { return device_ != nullptr; }
    // One frame, read back: 0x00RRGGBB by rows.
    std::vector<uint32_t> Draw(D3DSURFACE_DESC* desc)
    {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
        device_->BeginScene();
        LoadContDrawPrompt(device_);
        device_->EndScene();
        std::vector<uint32_t> px;
        ReadResolvedBackBuffer9(device_, px, *desc);
        for (uint32_t& p : px) p &= 0xFFFFFF;
        device_->Present(nullptr, nullptr, nullptr, nullptr);
        return px;
    }

private:
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

struct Look {
    RECT box{};       // every pixel unlike the clear colour
    int reddest = 0;  // the most red of them: a yellow texel of the picture at full coverage
    int yellow = 0;   // pixels where red and green stand well above blue
};

Look LookAt(const std::vector<uint32_t>& px, const D3DSURFACE_DESC& d)
{
    Look l;
    l.box = {static_cast<LONG>(d.Width), static_cast<LONG>(d.Height), 0, 0};
    for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x) {
            const uint32_t p = px[y * d.Width + x];
            if (p == (kClear & 0xFFFFFF)) continue;
            l.box.left = std::min<LONG>(l.box.left, x), l.box.top = std::min<LONG>(l.box.top, y);
            l.box.right = std::max<LONG>(l.box.right, x + 1), l.box.bottom = std::max<LONG>(l.box.bottom, y + 1);
            l.reddest = std::max(l.reddest, bed::Red(p));
            if (bed::Red(p) > bed::Blue(p) + 60 && bed::Green(p) > bed::Blue(p) + 40) ++l.yellow;
        }
    return l;
}

// The pulse by the rules t ms into the hold.
double Pulse(double t)
{
    return std::sin(t / 1200.0 * 2 * 3.14159265358979) * 0.175 + 0.825;
}

TEST(ContinuePicture, TheKeyboardPictureAt1080LinesSitsCentredAboveTheBottomAndPulses)
{
    Bed b("[gameplay]\ntutorial_voice=0\n");
    Frames frames(b.game.Handle(), 1920, 1080);
    ASSERT_TRUE(frames.Ok());
    D3DSURFACE_DESC d{};
    // No hold: nothing drawn.
    EXPECT_TRUE(bed::Empty(LookAt(frames.Draw(&d), d).box));
    LoadContShouldHold(2, 8);
    const DWORD start = GetTickCount();
    ASSERT_TRUE(Held());
    // The box by the rules: 153 x 24 at 2.25 a line is 344.25 x 54, centred, 31.5 above the
    // bottom; the quad from floor(x) - 0.5, floor(y) - 0.5 covers pixels 787..1130, 994..1047.
    const RECT rule{787, 994, 787 + 344, 994 + 54};
    int looked = 0;
    double lowest = 1, highest = 0;
    while (looked < 40 || GetTickCount() - start < 1300) {
        const DWORD before = GetTickCount() - start;
        const Look l = LookAt(frames.Draw(&d), d);
        const DWORD after = GetTickCount() - start;
        ++looked;
        SCOPED_TRACE(testing::Message() << "frame at " << before << ".." << after << " ms: " << bed::Describe(l.box));
        ASSERT_EQ(d.Height, 1080u);
        EXPECT_GE(l.box.left, rule.left);
        EXPECT_GE(l.box.top, rule.top);
        EXPECT_LE(l.box.right, rule.right);
        EXPECT_LE(l.box.bottom, rule.bottom);
        // The drawn part of the picture fills most of its box.
        EXPECT_GE(l.box.right - l.box.left, 300);
        EXPECT_GE(l.box.bottom - l.box.top, 44);
        EXPECT_GT(l.yellow, 2000) << "the picture's yellow capitals";
        // Yellow (255 red) over the clear colour's red 20, at the pulse's opacity.
        const double a = (l.reddest - 20) / 235.0;
        double lo = 1, hi = 0;
        for (DWORD t = before > 17 ? before - 17 : 0; t <= after + 17; ++t) lo = std::min(lo, Pulse(t)), hi = std::max(hi, Pulse(t));
        EXPECT_GE(a, lo - 0.02);
        EXPECT_LE(a, hi + 0.02);
        lowest = std::min(lowest, a), highest = std::max(highest, a);
        if (HasFailure()) break;
    }
    EXPECT_LT(lowest, 0.72) << "the pulse came near 0.65";
    EXPECT_GT(highest, 0.93) << "and near 1.0";
    EXPECT_EQ(bed::LogCount("[loadcont] prompt drawn at 344x54 on 1920x1080."), 1);
}

TEST(ContinuePicture, TheStyleFollowsTheKeyAndANewDeviceMakesItsTextureAgain)
{
    // Style 2 (PS2): 115 x 28 on a 480-line frame, its dark button and blue cross at the left.
    Bed b("[gameplay]\ntutorial_voice=2\n");
    LoadContShouldHold(2, 8);
    ASSERT_TRUE(Held());
    const RECT rule{262, 438, 262 + 115, 438 + 28};
    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE(device);
        Frames frames(b.game.Handle(), 640, 480);
        ASSERT_TRUE(frames.Ok());
        D3DSURFACE_DESC d{};
        std::vector<uint32_t> px = frames.Draw(&d);
        const Look l = LookAt(px, d);
        EXPECT_GE(l.box.left, rule.left) << bed::Describe(l.box);
        EXPECT_LE(l.box.right, rule.right) << bed::Describe(l.box);
        EXPECT_GE(l.box.top, rule.top) << bed::Describe(l.box);
        EXPECT_LE(l.box.bottom, rule.bottom) << bed::Describe(l.box);
        int blue = 0;
        for (LONG y = l.box.top; y < l.box.bottom; ++y)
            for (LONG x = l.box.left; x < l.box.left + 28; ++x) {
                const uint32_t p = px[static_cast<size_t>(y) * d.Width + static_cast<size_t>(x)];
                if (bed::Blue(p) > bed::Red(p) + 80) ++blue;
            }
        EXPECT_GT(blue, 20) << "the cross's blue in the button";
    }
    EXPECT_EQ(bed::LogCount("[loadcont] prompt drawn at 115x28 on 640x480."), 1) << "the first draw of the run";
    EXPECT_EQ(bed::LogCount("[loadcont] prompt texture could not be made."), 0);
}

}  // namespace
