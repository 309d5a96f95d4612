// The notices' Windows side in this process, without looking at the screen: the bitmaps GDI
// draws and the per-pixel pass makes of them (what is pushed to the layered windows), texts in
// code page 1252, too long or null, the game window the pump takes, and the in-frame icon on
// a device that faults.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "host_memory.h"
#include "notice_bed.h"
#include "ui/notices.h"
#include "ui/notices_core.h"
#include "ui/own_windows.h"

namespace {

uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

struct Surface : DibSurface {
    Surface() : DibSurface{} {}
    ~Surface() { FreeDibSurface(*this); }
    uint32_t At(int x, int y) const { return pixels[y * width + x]; }
};

// Whether every pixel is premultiplied (no channel above its alpha).
testing::AssertionResult Premultiplied(const Surface& s)
{
    for (int i = 0; i < s.width * s.height; ++i) {
        const uint32_t p = s.pixels[i], a = p >> 24;
        if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a)
            return testing::AssertionFailure() << "pixel " << i << " is " << std::hex << p;
    }
    return testing::AssertionSuccess();
}

struct Rows {
    int first, last;
};
// The first and last rows with pixels near a text colour as shown over black; -1 when none.
Rows TextRows(const Surface& s, int left, Rgb c, int tolerance)
{
    int first = -1, last = -1;
    for (int y = 0; y < s.height; ++y)
        for (int x = left; x < s.width; ++x) {
            const uint32_t p = s.At(x, y);
            if (bed::Near(p, c.r, c.g, c.b, tolerance)) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    return {first, last};
}

TEST(NoticeBitmaps, TheToastIsThePanelTheBarTheTextsAndRoundCornersPremultiplied)
{
    Surface s;
    ASSERT_TRUE(RenderToast("Anti-Aliasing", "Applies at the next launch", 0, 1.0f, s));
    ASSERT_GT(s.width, 100);
    ASSERT_GT(s.height, 40);
    EXPECT_TRUE(Premultiplied(s));
    const int mid = s.height / 2;
    EXPECT_EQ(s.At(s.width - 8, mid), Argb(210, 10, 12, 16)) << "the panel at 210/255";
    EXPECT_EQ(s.At(17, mid), Argb(251, 235, 200, 1)) << "the bar, gold at 92 %";
    EXPECT_EQ(s.At(17, 11), Argb(251, 235, 200, 1)) << "from the vertical pad down";
    EXPECT_NE(s.At(17, 10), Argb(251, 235, 200, 1));
    EXPECT_EQ(s.At(0, 0), 0u) << "a round corner";
    EXPECT_EQ(s.At(s.width - 1, 0), 0u);
    const auto title = TextRows(s, 30, kToastTitleColour, 4), text = TextRows(s, 30, kToastTextColour, 6);
    ASSERT_GE(title.first, 0);
    ASSERT_GE(text.first, 0);
    EXPECT_LT(title.last, text.first) << "the title above the text";
}

TEST(NoticeBitmaps, TheNoticeBoxIsThePanelTheBorderAndThreeTextRows)
{
    Surface s;
    ASSERT_TRUE(RenderNoticeBox("Autosave Unavailable", "All 8 save slots are in use", 1.0f, s));
    EXPECT_TRUE(Premultiplied(s));
    const int mid = s.height / 2;
    EXPECT_EQ(s.At(8, mid), Argb(232, 11, 13, 18)) << "the panel at 232/255";
    EXPECT_EQ(s.At(0, mid), Argb(252, 218, 186, 3)) << "the gold border at 85 %";
    EXPECT_EQ(s.At(0, 0), 0u);
    const auto title = TextRows(s, 4, kGold, 6), text = TextRows(s, 4, kNoticeTextColour, 8),
               hint = TextRows(s, 4, kNoticeHintColour, 8);
    ASSERT_GE(title.first, 0);
    ASSERT_GE(text.first, 0);
    ASSERT_GE(hint.first, 0);
    EXPECT_LT(title.last, text.first);
    EXPECT_LT(text.last, hint.first);
    // Without a text the box is shorter by the text and its gap.
    Surface bare;
    ASSERT_TRUE(RenderNoticeBox("Autosave Unavailable", "", 1.0f, bare));
    EXPECT_LT(bare.height, s.height - 12);
    EXPECT_EQ(TextRows(bare, 4, kNoticeTextColour, 8).first, -1);
}

TEST(NoticeBitmaps, ScaleWithTheirScale)
{
    Surface one, two, small;
    ASSERT_TRUE(RenderToast("Anti-Aliasing", "Applies at the next launch", 0, 1.0f, one));
    ASSERT_TRUE(RenderToast("Anti-Aliasing", "Applies at the next launch", 0, 2.0f, two));
    ASSERT_TRUE(RenderToast("Anti-Aliasing", "Applies at the next launch", 0, 0.6f, small));
    EXPECT_NEAR(static_cast<double>(two.width) / one.width, 2.0, 0.12);
    EXPECT_NEAR(static_cast<double>(two.height) / one.height, 2.0, 0.12);
    EXPECT_NEAR(static_cast<double>(small.width) / one.width, 0.6, 0.08);
    EXPECT_EQ(two.At(2 * 16 + 3, two.height / 2), Argb(251, 235, 200, 1)) << "the bar at 32..38";
    Surface box, box2;
    ASSERT_TRUE(RenderNoticeBox("Saved", "A longer text that wraps around the box's width at every scale there is", 1.0f, box));
    ASSERT_TRUE(RenderNoticeBox("Saved", "A longer text that wraps around the box's width at every scale there is", 2.0f, box2));
    EXPECT_NEAR(static_cast<double>(box2.width) / box.width, 2.0, 0.15);
}

TEST(NoticeTexts, CodePage1252BecomesItsUnicodeCharacters)
{
    wchar_t out[16];
    EXPECT_EQ(WideFrom1252("\x80\x93\xE9\x9F", out, 16), 4);
    EXPECT_EQ(out[0], 0x20AC);  // euro sign
    EXPECT_EQ(out[1], 0x201C);  // left double quotation mark
    EXPECT_EQ(out[2], 0x00E9);
    EXPECT_EQ(out[3], 0x0178);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(WideFrom1252(nullptr, out, 16), 0);
    EXPECT_EQ(out[0], 0);
    const std::string longer(400, 'w');
    wchar_t big[512];
    EXPECT_EQ(WideFrom1252(longer.c_str(), big, 512), 255) << "at most 255 characters";
    EXPECT_EQ(WideFrom1252(longer.c_str(), out, 16), 0) << "what does not fit is not half converted";
    EXPECT_EQ(out[0], 0);
}

TEST(NoticeTexts, TooLongNullAndCodePage1252TextsAreDrawn)
{
    Surface s;
    const std::string longTitle(200, 'T'), longText = std::string(300, 'x') + " end";
    ASSERT_TRUE(RenderNoticeBox(longTitle.c_str(), longText.c_str(), 1.0f, s));
    ASSERT_TRUE(RenderNoticeBox(nullptr, nullptr, 1.0f, s));
    ASSERT_TRUE(RenderNoticeBox("Caf\xE9 \x93quoted\x94 \x80 5", "\xC0\xFF\x85", 1.0f, s));
    ASSERT_TRUE(RenderToast(nullptr, nullptr, 0, 1.0f, s));
    ASSERT_TRUE(RenderToast("\x80\x80\x80", "\xE9\xE9", 0, 0.6f, s));
    EXPECT_TRUE(Premultiplied(s));
    // Through the requests: 63 characters of a toast's title survive, and the pump draws it.
    bed::GameWindow game(10, 10, 320, 240);
    const std::string huge(5000, 'W');
    ShowToast(huge.c_str(), nullptr, 0);
    PumpOverlay();
    EXPECT_TRUE(bed::Shown(kToastClass));
    Surface alone;
    ASSERT_TRUE(RenderToast(std::string(63, 'W').c_str(), nullptr, 0, OverlayScale(240), alone));
    EXPECT_EQ(bed::WindowRectOf(kToastClass).right - bed::WindowRectOf(kToastClass).left, alone.width);
}

TEST(SaveIconBitmap, NeedsAKindAndAtLeastEightPixels)
{
    Surface s;
    EXPECT_FALSE(RenderSaveIconToast(0, 64, s));
    EXPECT_FALSE(RenderSaveIconToast(1, 7, s));
    ASSERT_TRUE(RenderSaveIconToast(1, 64, s));
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.At(32, 32), Argb(255, 104, 120, 248));
    EXPECT_EQ(s.At(0, 0), 0u);
    EXPECT_TRUE(Premultiplied(s));
}

TEST(GameWindowSearch, TakesTheLargestVisibleUnownedWindowOfThisProcess)
{
    EXPECT_EQ(FindGameWindow(), nullptr);
    EXPECT_EQ(GameWindowHeight(nullptr), 1080);
    bed::GameWindow small(0, 0, 200, 100), large(0, 0, 400, 300), hidden(0, 0, 900, 900, false);
    EXPECT_EQ(FindGameWindow(), large.Handle());
    EXPECT_EQ(GameWindowHeight(FindGameWindow()), 300);
    HWND owned = CreateWindowExA(WS_EX_NOACTIVATE, "STATIC", "owned", WS_POPUP, 0, 0, 800, 800, small.Handle(), nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ShowWindow(owned, SW_SHOWNOACTIVATE);
    EXPECT_EQ(FindGameWindow(), large.Handle()) << "an owned window is not the game's";
    DestroyWindow(owned);
    hidden.Show(true);
    EXPECT_EQ(FindGameWindow(), hidden.Handle());
}

// The per-pass callers' cache: the window found stays the game's while it is there and shown,
// though a larger one came (searched again at the recheck look, not before); one that is
// hidden or gone is replaced at the next look; a window of ours is never the game's.
TEST(GameWindowSearch, TheCacheKeepsItsWindowUntilItGoesOrTheRecheckLook)
{
    bed::GameWindow first(0, 0, 200, 100);
    ASSERT_EQ(GameWindow(true), first.Handle());
    const uint32_t searches = GameWindowSearches();
    bed::GameWindow larger(0, 0, 400, 300);
    ASSERT_EQ(FindGameWindow(), larger.Handle());
    uint32_t looks = 0;
    while (looks < 2 * kGameWindowRecheckPasses && GameWindow() == first.Handle()) ++looks;
    EXPECT_EQ(looks + 1, kGameWindowRecheckPasses) << "the larger window is taken at the recheck look";
    EXPECT_EQ(GameWindow(), larger.Handle());
    EXPECT_EQ(GameWindowSearches(), searches + 1) << "one search for all those looks";

    larger.Show(false);
    EXPECT_EQ(GameWindow(), first.Handle()) << "a hidden game window is searched again at once";
    {
        bed::GameWindow gone(0, 0, 600, 500);
        EXPECT_EQ(GameWindow(true), gone.Handle());
    }
    EXPECT_EQ(GameWindow(), first.Handle()) << "and one that is gone";

    // A window of ours, larger than the game's.
    bed::GameWindow panel(0, 0, 800, 700);
    SetOwnWindow(OwnWindow::Notice, panel.Handle());
    EXPECT_TRUE(IsOwnWindow(panel.Handle()));
    EXPECT_EQ(FindGameWindow(), first.Handle());
    EXPECT_EQ(GameWindow(), first.Handle());
    SetOwnWindow(OwnWindow::Notice, nullptr);
    EXPECT_EQ(GameWindow(), panel.Handle()) << "no longer ours: the change is a new search";
}

// A device whose every method faults: the guard takes the fault, says so once, and the
// in-frame icon is off from then on, so a save shows as the icon toast.
TEST(InFrameIconGuard, AFaultIsSwallowedLoggedOnceAndASaveThenShowsTheIconToast)
{
    EXPECT_EQ(DrawSaveIconInFrame(nullptr), 0);
    hostmem::LogCapture log;
    struct Broken {
        void* const* vtable;
    };
    static void* const kNoMethods[128] = {};
    Broken device{kNoMethods};
    auto* d = reinterpret_cast<IDirect3DDevice9*>(&device);
    EXPECT_EQ(DrawSaveIconInFrame(d), 0);
    EXPECT_EQ(DrawSaveIconInFrame(d), 0);
    bed::GameWindow game(10, 10, 320, 240);
    ShowSaveIcon(1);
    PumpOverlay();
    EXPECT_TRUE(bed::Shown(kToastClass)) << "the save shows as the icon toast";
    const RECT w = bed::WindowRectOf(kToastClass);
    EXPECT_EQ(w.right - w.left, 40) << "64 at 1080 lines, at least 40";
    const auto lines = log.Lines();
    int faults = 0;
    for (const auto& l : lines) faults += l == "[overlay] guarded save icon draw faulted; skipped.";
    EXPECT_EQ(faults, 1);
}

}  // namespace
