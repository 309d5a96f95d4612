// The notice box as the player sees it and closes it, on the picture display: centred over a
// game window of the test's own, its text rows by their colours, closed by a real Enter press
// (not one held since before it opened, none in its first 250 ms), a click, or a pad's A, B or
// Start (the stand-in xinput1_4.dll, since Wine here never sees a pad); a request not shown
// within 2 s is never shown. The pump is a thread like the service thread's, whose passes the
// tests count.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "notice_bed.h"
#include "ui/notices.h"
#include "win_harness.h"

namespace {

using bed::Grab;
using bed::Shot;

using bed::Rows;
using bed::RowsOf;

// Parks the pointer before any window is made (see ParkPointer).
struct Parked {
    Parked() { bed::ParkPointer(); }
};

class NoticeBox : public testing::Test {
protected:
    void ShowAndWait(const char* title = "Autosave Unavailable", const char* text = "All 8 save slots are in use")
    {
        ASSERT_TRUE(game.Painted());
        ShowNotice(title, text);
        ASSERT_TRUE(bed::WaitFor([] { return bed::Shown(kNoticeClass); }, 15000)) << "the box never showed";
        shownAt = bed::Now();
    }
    // Past the first 250 ms, with a pass or two after them.
    void WaitOutTheGuard()
    {
        ASSERT_TRUE(bed::WaitFor([&] { return bed::Now() >= shownAt + 250; }, 1000));
        ASSERT_TRUE(pump.WaitPasses(2));
    }
    bool ClosesWithin(unsigned ms)
    {
        return bed::WaitFor([] { return !bed::Shown(kNoticeClass) && !IsNoticeUp(); }, ms);
    }
    void Press(int vk)
    {
        bed::Key(vk, true);
        pump.WaitPasses(2);
        bed::Key(vk, false);
    }
    // Closes what an attempt left up, however its keys fell.
    bool CloseLeftOver()
    {
        for (int i = 0; i < 5 && bed::Shown(kNoticeClass); ++i) {
            pump.WaitPasses(2);
            Press(VK_SPACE);
            if (ClosesWithin(1000)) return true;
        }
        return !bed::Shown(kNoticeClass);
    }

    Parked parked;
    bed::GameWindow game{200, 100, 1200, 900};
    bed::PumpThread pump;
    uint64_t shownAt = 0;
};

TEST_F(NoticeBox, IsCentredOnTheGameWindowWithItsTextRowsAndAClickClosesIt)
{
    ShowAndWait();
    const RECT g = game.Rect();
    Shot shot;
    ASSERT_TRUE(bed::GrabSettled(g, &shot)) << "nothing drawn";
    const RECT b = bed::Unlike(shot);
    EXPECT_NEAR((b.left + b.right) / 2.0, (g.left + g.right) / 2.0, 1.0) << bed::Describe(b);
    EXPECT_NEAR((b.top + b.bottom) / 2.0, (g.top + g.bottom) / 2.0, 1.0) << bed::Describe(b);
    const RECT window = bed::WindowRectOf(kNoticeClass);
    EXPECT_TRUE(EqualRect(&b, &window)) << "the window is the panel: " << bed::Describe(window);
    // Round corners (radius 12) cut out; the gold border (85 %) along the edges; the panel
    // (12, 14, 20) at 232/255 inside.
    EXPECT_TRUE(bed::IsGame(shot.At(b.left, b.top)));
    EXPECT_TRUE(bed::IsGame(shot.At(b.right - 1, b.top)));
    EXPECT_FALSE(bed::IsGame(shot.At(b.left + 12, b.top + 12)));
    EXPECT_TRUE(bed::Near(shot.At(b.left, (b.top + b.bottom) / 2), 218, 186, 3, 2));
    EXPECT_TRUE(bed::Near(shot.At(b.left + 8, (b.top + b.bottom) / 2), 11, 13, 18, 2));
    // Rows: the gold title, the text below it, the hint last.
    const RECT inner{b.left + 6, b.top + 6, b.right - 6, b.bottom - 6};
    const Rows title = RowsOf(shot, inner, 255, 216, 0, 10), text = RowsOf(shot, inner, 244, 244, 230, 10),
               hint = RowsOf(shot, inner, 150, 165, 190, 10);
    ASSERT_GE(title.first, 0);
    ASSERT_GE(text.first, 0);
    ASSERT_GE(hint.first, 0);
    EXPECT_LT(title.last, text.first);
    EXPECT_LT(text.last, hint.first);
    EXPECT_GE(title.first - b.top, 18) << "the top pad";
    EXPECT_GE(b.bottom - hint.last, 18) << "the bottom pad";

    bed::ClickAt((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    bed::ParkPointer();
    ASSERT_TRUE(ClosesWithin(1000)) << "a click closes it";
    EXPECT_TRUE(bed::WaitFor([&] { return bed::Empty(bed::Unlike(Grab(g))); }, 2000)) << "nothing over the game any more";
}

// A key held since before the box opened does not close it, however long it is held; let go
// and pressed again, it does. (When the test bed lets go of the key on its own, the attempt
// proves nothing and is made again.)
TEST_F(NoticeBox, AKeyHeldSinceBeforeItOpenedNeedsLettingGoFirst)
{
    bool held = false;
    for (int attempt = 0; attempt < 4 && !held; ++attempt) {
        if (attempt) {
            printf("attempt %d: the test bed let go of Enter\n", attempt);
            ASSERT_TRUE(CloseLeftOver()) << "the previous attempt's box";
        }
        bed::Key(VK_RETURN, true);
        ShowAndWait();
        WaitOutTheGuard();
        ASSERT_TRUE(pump.WaitPasses(8));
        held = bed::KeyHeld(VK_RETURN);
        if (!held) bed::Key(VK_RETURN, false);
    }
    ASSERT_TRUE(held) << "the test bed let go of Enter every time";
    EXPECT_TRUE(bed::Shown(kNoticeClass)) << "Enter held from before never closes it";
    bed::Key(VK_RETURN, false);
    ASSERT_TRUE(pump.WaitPasses(3));
    EXPECT_TRUE(bed::Shown(kNoticeClass)) << "letting go is no press";
    bed::Key(VK_RETURN, true);
    EXPECT_TRUE(ClosesWithin(2000)) << "a fresh press closes it";
    bed::Key(VK_RETURN, false);
}

// A press entirely within the first 250 ms after the box shows is ignored, also one that
// starts after passes that saw no key. When the machine is too slow to keep it inside the
// 250 ms, the attempt says so and is made again.
TEST_F(NoticeBox, APressInItsFirst250MsIsIgnored)
{
    bool inside = false;
    for (int attempt = 0; attempt < 6 && !inside; ++attempt) {
        ASSERT_TRUE(CloseLeftOver()) << "the previous attempt's box";
        // The box's 250 ms start when the pump shows it, which is after the request: a press
        // over within 240 ms of the request is surely inside them.
        const uint64_t asked = bed::Now();
        ShowNotice("Saved", "");
        ASSERT_TRUE(bed::WaitFor([] { return bed::Shown(kNoticeClass); }, 15000, 0));
        // Two passes with nothing pressed first (so the press is no key held from before),
        // then a press held for two passes.
        pump.WaitPasses(2);
        bed::Key(VK_RETURN, true);
        pump.WaitPasses(2);
        const bool held = bed::KeyHeld(VK_RETURN);
        bed::Key(VK_RETURN, false);
        ASSERT_TRUE(held) << "the test bed let go of Enter";
        // Inside only when the system, too, has the key up again before the 250 ms are over.
        ASSERT_TRUE(bed::WaitFor([] { return !bed::KeyHeld(VK_RETURN); }, 2000));
        inside = bed::Now() - asked < 240;
        if (!inside) {
            printf("attempt %d: the press lasted until %llu ms after the request\n", attempt,
                   static_cast<unsigned long long>(bed::Now() - asked));
            continue;
        }
        const uint64_t shown = bed::Now();
        ASSERT_TRUE(bed::WaitFor([&] { return bed::Now() >= shown + 250; }, 1000));
        ASSERT_TRUE(pump.WaitPasses(4));
        EXPECT_TRUE(bed::Shown(kNoticeClass)) << "the press in the first 250 ms closed it";
        Press(VK_RETURN);
        EXPECT_TRUE(ClosesWithin(2000)) << "a press after them does";
    }
    EXPECT_TRUE(inside) << "no attempt kept its press inside the first 250 ms";
}

TEST_F(NoticeBox, EnterSpaceOrEscCloseIt)
{
    for (int vk : {VK_RETURN, VK_SPACE, VK_ESCAPE}) {
        ShowAndWait();
        WaitOutTheGuard();
        ASSERT_TRUE(pump.WaitPasses(2));
        EXPECT_TRUE(bed::Shown(kNoticeClass));
        Press(vk);
        EXPECT_TRUE(ClosesWithin(2000)) << "key " << vk;
    }
}

// The pad: the stand-in xinput1_4.dll in the binary's folder takes Wine's place
// (WINEDLLOVERRIDES=xinput1_4=n,b); xinput_pad.txt beside it names the buttons held.
TEST_F(NoticeBox, APadsAOrBOrStartClosesIt)
{
    bed::UseStandinPad();
    for (const char* button : {"A", "B", "Start"}) {
        ShowAndWait();
        WaitOutTheGuard();
        ASSERT_TRUE(pump.WaitPasses(2));
        EXPECT_TRUE(bed::Shown(kNoticeClass));
        bed::PadHolds(button);
        EXPECT_TRUE(ClosesWithin(2000)) << button;
        bed::PadHolds("");
        ASSERT_TRUE(pump.WaitPasses(2));
    }
    char loaded[MAX_PATH] = "";
    GetModuleFileNameA(GetModuleHandleA("xinput1_4.dll"), loaded, MAX_PATH);
    EXPECT_EQ(std::string(loaded), bed::Beside("xinput1_4.dll")) << "the stand-in pad was the one asked";
}

// Without a game window a request waits; once it is older than 2 s it is dropped, and a game
// window that comes later never shows it. One that comes within the 2 s does.
TEST_F(NoticeBox, ARequestNotShownWithinTwoSecondsIsNeverShown)
{
    game.Show(false);
    ASSERT_TRUE(pump.WaitPasses(1));
    ShowNotice("Late", "This box comes too late");
    const uint64_t asked = bed::Now();
    ASSERT_TRUE(IsNoticeUp());
    ASSERT_TRUE(bed::WaitFor([] { return !IsNoticeUp(); }, 5000)) << "the request was never dropped";
    EXPECT_GE(bed::Now() - asked, 2000u);
    EXPECT_LE(bed::Now() - asked, 2000u + 200) << "dropped once older than 2 s";
    game.Show(true);
    ASSERT_TRUE(pump.WaitPasses(5));
    EXPECT_EQ(bed::OwnWindow(kNoticeClass), nullptr) << "no box was ever made";
    // Once the screen shows the game window, it shows nothing over it.
    EXPECT_TRUE(bed::WaitFor([&] { return bed::Empty(bed::Unlike(Grab(game.Rect()))); }, 2000));

    game.Show(false);
    ShowNotice("In time", "This box comes within the two seconds");
    const uint64_t again = bed::Now();
    ASSERT_TRUE(bed::WaitFor([&] { return bed::Now() >= again + 1000; }, 2000));
    game.Show(true);
    EXPECT_TRUE(bed::WaitFor([] { return bed::Shown(kNoticeClass); }, 1500)) << "shown 1 s late";
}

}  // namespace
