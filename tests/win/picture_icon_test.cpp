// The save icon as the player sees it, on the picture display: as an icon toast (no frames of
// the game's Direct3D 9 device presented) 64 pixels large at 1080 lines in the game window's
// bottom-right corner, hopping every 620 ms; drawn into a real Direct3D 9 device's frame and
// read back from it, fading and hopping, and made again for a new device; and, after the
// in-frame icon failed, as the icon toast again.
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/settings.h"
#include "hotpatch_method.h"
#include "notice_bed.h"
#include "render/device/capture.h"
#include "render/effects/filtering.h"
#include "ui/notices.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The hop by the rules: a half-sine every 620 ms, 8 pixels high at 1080 lines.
int Hop(uint32_t age)
{
    return -static_cast<int>(std::sin(kPi * (age % 620) / 620.0) * 8 + 0.5);
}

// The disk's extent inside its 64-pixel square: the rounded square of edge 55.04 turned by
// 7 degrees reaches 29.7 pixels from the centre, so pixels 2 to 61 carry it.
constexpr int kDiskFirst = 2, kDiskLast = 61;

TEST(IconToast, SixtyFourPixelsInTheBottomRightCornerHoppingEvery620Ms)
{
    bed::GameWindow game(100, 60, 1200, 1080);
    ASSERT_TRUE(game.Painted());
    bed::PumpThread pump;
    const RECT g = game.Rect();
    ShowSaveIcon(1);
    const uint64_t asked = bed::Now();
    struct Sample {
        uint64_t at;
        RECT window;
    };
    std::vector<Sample> samples;
    bool seen = false;
    uint32_t blue = 0;
    // The last look that did not see it yet and the first that saw it gone: the toast came and
    // went between those and the samples, however long a loaded machine held this loop.
    uint64_t notYet = asked, gone = 0;
    while (bed::Now() - asked < 4000) {
        const uint64_t looked = bed::Now();
        const bool shown = bed::Shown(kToastClass);
        if (shown) samples.push_back({bed::Now(), bed::WindowRectOf(kToastClass)});
        if (!seen && !shown) notYet = looked;
        if (seen && !shown) {
            gone = bed::Now();
            break;
        }
        seen = seen || shown;
        const uint64_t age = samples.empty() ? 0 : bed::Now() - samples.front().at;
        if (!blue && age > 600 && age < 1400) {
            // At full opacity: the disk's blue body at the icon's middle.
            const RECT w = bed::WindowRectOf(kToastClass);
            const bed::Shot shot = bed::Grab(w);
            blue = shot.At((w.left + w.right) / 2, (w.top + w.bottom) / 2);
            const RECT disk = bed::Unlike(shot);
            EXPECT_EQ(disk.left - w.left, kDiskFirst) << bed::Describe(disk) << " in " << bed::Describe(w);
            EXPECT_EQ(disk.right - w.left, kDiskLast + 1) << bed::Describe(disk) << " in " << bed::Describe(w);
        }
        Sleep(3);
    }
    ASSERT_TRUE(seen) << "no icon toast showed";
    ASSERT_FALSE(bed::Shown(kToastClass)) << "still up after 4 s";
    EXPECT_TRUE(bed::Near(blue, 104, 120, 248, 3)) << std::hex << blue;

    // Its life lies between the first and last samples' span and the span from the look before
    // the first to the look after the last.
    const uint64_t lifeAtLeast = samples.back().at - samples.front().at, lifeAtMost = gone - notYet;
    EXPECT_GE(lifeAtMost, 2000u - 200) << "160 ms in, 1520 held, 320 out; seen for " << lifeAtLeast << " ms";
    EXPECT_LE(lifeAtLeast, 2000u + 300) << "up to " << lifeAtMost << " ms";
    // 64 x 64, a 40-pixel margin from the right and the bottom, raised by the hop.
    int lowest = 0, highest = -100;
    // The hop's tops: runs of samples standing 7 or 8 pixels up, by their middles. A run's ends
    // are known only to the samples either side of it: a top's time is good to half of each of
    // those gaps (a few ms, more where the screen was grabbed or a loaded machine held the loop).
    struct Peak {
        uint64_t at, slack;
    };
    std::vector<Peak> peaks;
    uint64_t runStart = 0, runEnd = 0;
    size_t first = 0, last = 0;
    auto endRun = [&] {
        if (runStart) {
            const uint64_t before = first > 0 ? samples[first].at - samples[first - 1].at : 0;
            const uint64_t after = last + 1 < samples.size() ? samples[last + 1].at - samples[last].at : 0;
            peaks.push_back({(runStart + runEnd) / 2, (before + after + 1) / 2});
        }
        runStart = 0;
    };
    for (size_t k = 0; k < samples.size(); ++k) {
        const Sample& s = samples[k];
        ASSERT_EQ(s.window.right - s.window.left, 64);
        ASSERT_EQ(s.window.bottom - s.window.top, 64);
        ASSERT_EQ(s.window.right, g.right - 40);
        const int offset = s.window.bottom - (g.bottom - 40);
        ASSERT_LE(offset, 0);
        ASSERT_GE(offset, -8);
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
        if (offset > -7) continue;
        if (runStart && s.at - runEnd > 100) endRun();
        if (!runStart) runStart = s.at, first = k;
        runEnd = s.at, last = k;
    }
    endRun();
    EXPECT_EQ(lowest, -8);
    EXPECT_EQ(highest, 0);
    ASSERT_GE(peaks.size(), 3u) << "2 s of hops every 620 ms";
    for (size_t i = 1; i < peaks.size(); ++i) {
        const uint64_t apart = peaks[i].at - peaks[i - 1].at, sampled = peaks[i].slack + peaks[i - 1].slack;
        EXPECT_GE(apart + sampled, 620u - 90) << i << ": the tops known to within " << sampled << " ms";
        EXPECT_LE(apart, 620u + 90 + sampled) << i << ": the tops known to within " << sampled << " ms";
    }
}

constexpr int kFrameW = 480, kFrameH = 1080;
// The icon's square in the frame: x from 480 - 64 - 40 = 376, y from 1080 - 64 - 40 = 976.
constexpr int kIconLeft = 376, kIconTop = 976;
constexpr int kCornerLeft = kIconLeft - 40, kCornerTop = kIconTop - 40;

// A real Direct3D 9 device drawing frames of the game window's colour into a back buffer of
// 480 x 1080, read back after the save icon's step of the end-of-scene chain.
class Frames {
public:
    Frames(HWND window, int width, int height) : width_(width), height_(height)
    {
        HMODULE module = LoadLibraryA("d3d9.dll");
        auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9"))
                             : nullptr;
        d3d_ = create ? create(D3D_SDK_VERSION) : nullptr;
        if (!d3d_) return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = static_cast<UINT>(width);
        pp.BackBufferHeight = static_cast<UINT>(height);
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;  // the corner is read back where it was drawn
        d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_);
    }
    ~Frames()
    {
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
    }
    bool Ok() const { return device_ != nullptr; }
    IDirect3DDevice9* Device() const { return device_; }
    // One frame; with `out`, the frame's bottom-right corner as drawn, where the icon goes
    // (0x00RRGGBB, top row first, the rest of the frame left as the clear colour).
    void Draw(std::vector<uint32_t>* out)
    {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(40, 160, 90), 1.0f, 0);
        device_->BeginScene();
        DrawSaveIconInFrame(device_);
        device_->EndScene();
        if (out) ReadCorner(out);
        device_->Present(nullptr, nullptr, nullptr, nullptr);
    }
    void ReadCorner(std::vector<uint32_t>* out)
    {
        out->assign(static_cast<size_t>(width_ * height_), 0x28A05A);
        IDirect3DSurface9* target = nullptr;
        device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target);
        if (!target) return;
        const RECT corner{kCornerLeft, kCornerTop, width_, height_};
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(target->LockRect(&locked, &corner, D3DLOCK_READONLY))) {
            for (int y = corner.top; y < height_; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                                    (y - corner.top) * locked.Pitch);
                for (int x = corner.left; x < width_; ++x)
                    (*out)[static_cast<size_t>(y * width_ + x)] = row[x - corner.left] & 0xFFFFFF;
            }
            target->UnlockRect();
        }
        target->Release();
    }

private:
    int width_, height_;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

struct FrameLook {
    uint32_t age;        // when the frame began
    uint32_t drawnBy;    // when it was drawn: the icon was drawn at an age between the two
    RECT disk{};     // the pixels unlike the clear colour
    int blue = -1;   // blue at the disk's middle
};

FrameLook LookAtFrame(const std::vector<uint32_t>& px, uint32_t age, uint32_t drawnBy)
{
    FrameLook look{age, drawnBy};
    RECT box{kFrameW, kFrameH, 0, 0};
    for (int y = kCornerTop; y < kFrameH; ++y)
        for (int x = kCornerLeft; x < kFrameW; ++x)
            if (!bed::IsGame(px[static_cast<size_t>(y * kFrameW + x)])) {
                box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    if (bed::Empty(box)) return look;
    look.disk = box;
    look.blue = bed::Blue(px[static_cast<size_t>(((box.top + box.bottom) / 2) * kFrameW + (box.left + box.right) / 2)]);
    return look;
}

// Idle frames, so that the icon's texture is made, then a save and frames until one begins
// after the icon's 2 s.
std::vector<FrameLook> PlaySave(Frames& frames)
{
    std::vector<uint32_t> px;
    for (int i = 0; i < 5; ++i) frames.Draw(nullptr);
    ShowSaveIcon(1);
    const uint32_t asked = GetTickCount();
    std::vector<FrameLook> looks;
    for (;;) {
        const uint32_t age = GetTickCount() - asked;
        frames.Draw(&px);
        looks.push_back(LookAtFrame(px, age, GetTickCount() - asked));
        if (age > 2100) break;  // up to a frame begun after the icon's 2 s
    }
    return looks;
}

std::string Trace(const std::vector<FrameLook>& looks)
{
    std::string out;
    char line[128];
    for (const auto& l : looks) {
        snprintf(line, sizeof line, "  age %4u..%4u blue %3d disk %s\n", l.age, l.drawnBy, l.blue,
                 bed::Describe(l.disk).c_str());
        out += line;
    }
    return out;
}

// The icon's opacity by the rules at `age` ms.
double Opacity(double age)
{
    if (age < 160) return age / 160;
    if (age <= 1680) return 1;
    return age >= 2000 ? 0 : (2000 - age) / 320;
}

// Whether the blue body over the clear colour's blue 90 is at the opacity the rules give at
// some age the frame was drawn at (the tick count moves in steps of up to 16 ms).
testing::AssertionResult BlueAtAge(int blue, const FrameLook& l)
{
    const uint32_t age = l.age;
    double lo = 255, hi = 0;
    for (uint32_t a = age; a <= l.drawnBy + 17; ++a) {
        const double b = 90 + (248 - 90) * Opacity(a);
        lo = std::min(lo, b), hi = std::max(hi, b);
    }
    if (blue >= lo - 2 && blue <= hi + 2) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "blue " << blue << " at age " << age << ", not within " << lo << ".." << hi;
}

testing::AssertionResult HopAtAge(int top, const FrameLook& l)
{
    for (uint32_t a = l.age; a <= l.drawnBy + 17; ++a)
        if (top == kIconTop + kDiskFirst + Hop(a)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the disk's top at " << top << " at ages " << l.age << ".." << l.drawnBy
                                       << ", the hop says " << kIconTop + kDiskFirst + Hop(l.age) << ".."
                                       << kIconTop + kDiskFirst + Hop(l.drawnBy + 17);
}

TEST(InFrameIcon, IsDrawnIntoTheFrameFadingAndHoppingAndMadeAgainForANewDevice)
{
    OpenLog(true);
    bed::GameWindow game(100, 60, kFrameW, kFrameH);
    bed::PumpThread pump;
    auto first = std::make_unique<Frames>(game.Handle(), kFrameW, kFrameH);
    ASSERT_TRUE(first->Ok());
    // Every frame drawn is held to the rules at its age; a loaded machine draws fewer of them in
    // the icon's 2 s, so the save is played again (at most five saves) until enough frames of
    // each phase were looked at.
    std::vector<FrameLook> looks;
    int full = 0, fadingOut = 0, gone = 0, saves = 0;
    while (saves < 5 && (saves == 0 || full < 10 || fadingOut < 1 || gone < 1)) {
        const std::vector<FrameLook> more = PlaySave(*first);
        ++saves;
        const std::string trace = Trace(more);
        for (const FrameLook& l : more) {
            // Frames with their age a few ms either side of a bound say little.
            if (l.drawnBy < 150) {
                if (l.blue < 0) continue;
                EXPECT_TRUE(BlueAtAge(l.blue, l)) << "fading in\n" << trace;
            } else if (l.age >= 160 && l.drawnBy <= 1660) {
                ++full;
                EXPECT_NEAR(l.blue, 248, 2) << trace;
                EXPECT_EQ(l.disk.left, kIconLeft + kDiskFirst) << trace;
                EXPECT_EQ(l.disk.right, kIconLeft + kDiskLast + 1) << trace;
                EXPECT_TRUE(HopAtAge(l.disk.top, l)) << "hopping\n" << trace;
                EXPECT_EQ(l.disk.bottom - l.disk.top, kDiskLast + 1 - kDiskFirst) << trace;
            } else if (l.age >= 1670 && l.drawnBy <= 1990) {
                if (l.blue < 0) continue;
                ++fadingOut;
                EXPECT_TRUE(BlueAtAge(l.blue, l)) << "fading out\n" << trace;
            } else if (l.age >= 2010) {
                ++gone;
                EXPECT_TRUE(bed::Empty(l.disk)) << "2 s after the save\n" << trace;
            }
        }
        looks.insert(looks.end(), more.begin(), more.end());
    }
    const std::string trace = Trace(looks);
    // A busy machine may draw no frame in the 160 ms of the fade in; the fade out is longer.
    EXPECT_GE(full, 10) << saves << " saves\n" << trace;
    EXPECT_GE(fadingOut, 1) << saves << " saves\n" << trace;
    EXPECT_GE(gone, 1) << saves << " saves\n" << trace;
    EXPECT_FALSE(bed::Shown(kToastClass)) << "with frames presented there is no icon toast";
    EXPECT_EQ(bed::LogCount("[overlay] save icon drawn in the game's frame (64px on 480x1080, hr=00000000)."), 1);

    // The game's device replaced: the next idle frame makes the texture on the new one.
    first.reset();
    Frames second(game.Handle(), kFrameW, kFrameH);
    ASSERT_TRUE(second.Ok());
    std::vector<FrameLook> again;
    int drawn = 0;
    for (int save = 0; save < 5 && drawn < 10; ++save) {
        const std::vector<FrameLook> more = PlaySave(second);
        for (const FrameLook& l : more)
            if (l.age >= 200 && l.drawnBy <= 1600) {
                ++drawn;
                EXPECT_NEAR(l.blue, 248, 2) << Trace(more);
            }
        again.insert(again.end(), more.begin(), more.end());
    }
    EXPECT_GE(drawn, 10) << Trace(again);
}

extern "C" {
void* g_wineEndScene;
}
VELTRA_HOTPATCH_METHOD(HotPatchEndScene, g_wineEndScene)

// The game's frames as the game draws them, through its EndScene: with the capture's hooks in,
// the end-of-scene chain draws the icon into them.
TEST(InFrameIcon, TheEndOfSceneChainDrawsItIntoTheGamesFrame)
{
    bed::UseIni("[debug]\nlog=1\n");
    OpenLog(true);
    bed::GameWindow game(100, 60, kFrameW, kFrameH);
    Frames frames(game.Handle(), kFrameW, kFrameH);
    ASSERT_TRUE(frames.Ok());
    // Wine's EndScene takes no code hook; a method with the hot-patch prologue leads to it.
    constexpr int kEndScene = 42;
    g_wineEndScene = bed::SwapSlot(*reinterpret_cast<void***>(frames.Device()), kEndScene,
                                   reinterpret_cast<void*>(HotPatchEndScene));
    InstallGfxEarlyHooks();
    InstallFiltering();
    InstallGfx();
    PollGfxDummyPass();
    ASSERT_TRUE(bed::LogHas("[gfx] d3d9 EndScene code hook installed at ")) << "the chain is in";

    IDirect3DDevice9* d = frames.Device();
    std::vector<uint32_t> px;
    auto frame = [&](bool read) {
        d->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(40, 160, 90), 1.0f, 0);
        d->BeginScene();
        d->EndScene();  // the game's own call; the chain runs in it
        if (read) frames.ReadCorner(&px);
        d->Present(nullptr, nullptr, nullptr, nullptr);
    };
    int drawn = 0;
    std::vector<FrameLook> looks;
    // The icon is at its full colour from 200 ms to 1600 ms of its life: frames are drawn and
    // looked at until its end, as many as the machine draws in that time, and on a machine that
    // drew too few of them the save is played again (at most five saves).
    for (int save = 0; save < 5 && drawn < 5; ++save) {
        for (int i = 0; i < 5; ++i) frame(false);
        ShowSaveIcon(1);
        const uint32_t asked = GetTickCount();
        std::vector<FrameLook> more;
        while (GetTickCount() - asked < 1600) {
            const uint32_t age = GetTickCount() - asked;
            frame(true);
            more.push_back(LookAtFrame(px, age, GetTickCount() - asked));
        }
        const std::string trace = Trace(more);
        for (const FrameLook& look : more) {
            if (look.age < 200 || look.drawnBy > 1600) continue;
            EXPECT_NEAR(look.blue, 248, 2) << trace;
            // The game device's filter rewrite (anisotropic by default) also takes the icon's
            // point sampling: an edge may take a pixel more.
            EXPECT_NEAR(look.disk.left, kIconLeft + kDiskFirst, 1);
            EXPECT_NEAR(look.disk.right, kIconLeft + kDiskLast + 1, 1);
            ++drawn;
        }
        // The rest of its life, so that the next save begins a new one.
        while (GetTickCount() - asked < 2100) frame(false);
        looks.insert(looks.end(), more.begin(), more.end());
    }
    EXPECT_GE(drawn, 5);
    if (!drawn)
        for (const auto& l : bed::LogLines()) printf("log: %s\n", l.c_str());
    EXPECT_EQ(bed::LogCount("[overlay] save icon drawn in the game's frame (64px on 480x1080, hr=00000000)."), 1);
}

HRESULT __stdcall FailingCreateTexture(IDirect3DDevice9*, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                       IDirect3DTexture9**, HANDLE*)
{
    return D3DERR_OUTOFVIDEOMEMORY;
}

// After the in-frame icon failed (here: the device makes no texture) a save is still shown,
// as the icon toast, while the game's frames go on being presented.
TEST(InFrameIcon, AfterItFailedASaveShowsTheIconToast)
{
    OpenLog(true);
    bed::GameWindow game(100, 60, kFrameW, kFrameH);
    bed::PumpThread pump;
    Frames frames(game.Handle(), kFrameW, kFrameH);
    ASSERT_TRUE(frames.Ok());
    void** table = *reinterpret_cast<void***>(frames.Device());
    constexpr int kCreateTexture = 23;
    void* real = bed::SwapSlot(table, kCreateTexture, reinterpret_cast<void*>(FailingCreateTexture));
    frames.Draw(nullptr);
    bed::SwapSlot(table, kCreateTexture, real);
    EXPECT_EQ(bed::LogCount("[overlay] save icon texture could not be made."), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread render([&] {
        while (!stop) frames.Draw(nullptr), ++drawn;
    });
    // Frames are being presented when the save comes.
    ASSERT_TRUE(bed::WaitFor([&] { return drawn >= 3; }, 15000));
    ShowSaveIcon(1);
    const bool shown = bed::WaitFor([] { return bed::Shown(kToastClass); }, 15000);
    stop = true;
    render.join();
    ASSERT_TRUE(shown) << "no icon at all after the in-frame icon failed";
    const RECT g = game.Rect(), w = bed::WindowRectOf(kToastClass);
    EXPECT_EQ(w.right, g.right - 40);
    EXPECT_EQ(w.right - w.left, 64);
    EXPECT_EQ(bed::LogCount("[overlay] save icon texture could not be made."), 1) << "tried once";
}

}  // namespace
