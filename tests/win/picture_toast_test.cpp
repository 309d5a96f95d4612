// Toasts as the player sees them: real layered windows over a game window of the test's own on
// the picture display, captured from the screen. Without a compositor Wine shows a layered
// window as its premultiplied pixels times the constant alpha over black, with its
// transparent pixels cut out: so a capture shows the panel's rectangle and round corners, the
// text rows by their colours (never by the glyphs' shapes: Wine has no Segoe UI) and the fade
// as brightness.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notice_bed.h"
#include "ui/notices.h"

namespace {

using bed::Grab;
using bed::Shot;

// The accent bar's red at full opacity: gold at 92 % over the panel, 235.
constexpr int kBarRed = 235;

struct ToastLook {
    RECT box{};    // the panel on the screen
    int bar = -1;  // the accent bar's red (its brightness), -1 when no panel shows
    uint64_t at = 0;
};

// The panel in the region at the game window's top-right corner, and its accent bar's
// brightness: the bar stands 16 pixels in from the panel's left at scale 1.
ToastLook LookAtToast(const RECT& game, int scaledBarX)
{
    const RECT region{std::max(game.left, game.right - 900), game.top, game.right, std::min(game.bottom, game.top + 400)};
    const Shot shot = Grab(region);
    ToastLook look;
    look.at = bed::Now();
    look.box = bed::Unlike(shot);
    if (bed::Empty(look.box)) return look;
    const int x = look.box.left + scaledBarX, y = (look.box.top + look.box.bottom) / 2;
    look.bar = shot.Inside(x, y) ? bed::Red(shot.At(x, y)) : -1;
    return look;
}

std::string Trace(const std::vector<ToastLook>& looks, uint64_t from)
{
    std::string out;
    char line[128];
    for (const auto& l : looks) {
        snprintf(line, sizeof line, "  %+5lld ms bar=%d box=%s\n", static_cast<long long>(l.at - from), l.bar,
                 bed::Describe(l.box).c_str());
        out += line;
    }
    return out;
}

using bed::Rows;
using bed::RowsOf;

class Toasts : public testing::Test {
protected:
    bed::PumpThread pump;
};

TEST_F(Toasts, FadeInHoldAndFadeOutTwentyFourPixelsInsideTheTopRightCorner)
{
    bed::GameWindow game(100, 60, 1200, 1080);
    ASSERT_TRUE(game.Painted());
    const RECT g = game.Rect();
    ASSERT_EQ(g.bottom - g.top, 1080);
    ShowToast("Anti-Aliasing", "Applies at the next launch", 0);
    const uint64_t asked = bed::Now();

    std::vector<ToastLook> looks;
    bool seen = false;
    while (bed::Now() - asked < 6000) {
        ToastLook l = LookAtToast(g, 17);
        seen = seen || !bed::Empty(l.box);
        looks.push_back(l);
        if (seen && bed::Empty(l.box)) break;
        Sleep(3);
    }
    ASSERT_TRUE(seen) << "no toast showed";
    const std::string trace = Trace(looks, asked);

    // The fade's exact values are the rules' (tested natively); on the screen, which shows a
    // window and its changes a little late, and later on a busy machine, the phases show as
    // brightness over their lengths: first sight (a new window may show only partway into its
    // fade in), full, last full, gone.
    auto firstSeen = std::find_if(looks.begin(), looks.end(), [](auto& l) { return !bed::Empty(l.box); });
    auto firstFull = std::find_if(looks.begin(), looks.end(), [](auto& l) { return l.bar >= kBarRed - 2; });
    auto lastFull = std::find_if(looks.rbegin(), looks.rend(), [](auto& l) { return l.bar >= kBarRed - 2; });
    ASSERT_TRUE(firstFull != looks.end()) << trace;
    ASSERT_TRUE(bed::Empty(looks.back().box)) << "it was still up after 6 s\n" << trace;
    int dimming = 0;
    for (auto it = firstSeen; it != firstFull; ++it) {
        EXPECT_LT(it->bar, kBarRed - 2) << trace;
        if (it != firstSeen) {
            EXPECT_GE(it->bar + 3, (it - 1)->bar) << "brightening\n" << trace;
        }
    }
    for (auto it = lastFull.base(); it != looks.end() && !bed::Empty(it->box); ++it) {
        EXPECT_LE(it->bar, (it - 1)->bar + 3) << "dimming\n" << trace;
        dimming += it->bar > 5 && it->bar < kBarRed - 5;
    }
    EXPECT_GE(dimming, 1) << "the fade out shows as brightness\n" << trace;
    // Each phase's change came between the look that saw it and the look before, however long
    // a loaded machine held this loop between two looks: a phase lasted at least from the look
    // after its start to the look before its end, and at most from the look before its start
    // to the look after its end. Each bound is held against the rules' length.
    auto at = [](std::vector<ToastLook>::const_iterator it) { return static_cast<long long>(it->at); };
    const auto seenIt = std::vector<ToastLook>::const_iterator(firstSeen);
    const auto fullIt = std::vector<ToastLook>::const_iterator(firstFull);
    const auto lastFullIt = std::vector<ToastLook>::const_iterator(std::prev(lastFull.base()));
    const auto goneIt = std::prev(looks.cend());
    const long long notYet = seenIt == looks.cbegin() ? static_cast<long long>(asked) : at(std::prev(seenIt));
    const long long inFullAtLeast = fullIt == seenIt ? 0 : at(std::prev(fullIt)) - at(seenIt);
    const long long heldAtLeast = at(lastFullIt) - at(fullIt);
    const long long heldAtMost = at(std::next(lastFullIt)) - (fullIt == seenIt ? notYet : at(std::prev(fullIt)));
    const long long outAtLeast = std::max(0LL, at(std::prev(goneIt)) - at(std::next(lastFullIt)));
    const long long outAtMost = at(goneIt) - at(lastFullIt);
    const long long lifeAtLeast = at(std::prev(goneIt)) - at(seenIt);
    const long long lifeAtMost = at(goneIt) - notYet;
    EXPECT_LE(inFullAtLeast, 160 + 200) << trace;
    EXPECT_GE(heldAtMost, 2500 - 250) << trace;
    EXPECT_LE(heldAtLeast, 2500 + 250) << trace;
    EXPECT_GE(outAtMost, 320 - 120) << trace;
    EXPECT_LE(outAtLeast, 320 + 250) << trace;
    EXPECT_GE(lifeAtMost, 160 + 2500 + 320 - 400) << trace;
    EXPECT_LE(lifeAtLeast, 160 + 2500 + 320 + 300) << trace;

    // The place: 24 pixels inside the top-right corner, every sample the same box.
    const RECT box = firstFull->box;
    EXPECT_EQ(box.right, g.right - 24) << bed::Describe(box);
    EXPECT_EQ(box.top, g.top + 24) << bed::Describe(box);
    for (auto it = firstSeen; it != looks.end() && !bed::Empty(it->box); ++it)
        EXPECT_TRUE(EqualRect(&it->box, &box)) << trace;
    // The size: two text lines and the pads (11 + 19 px title + 3 + 13 px text + 11, about 60).
    EXPECT_GE(box.bottom - box.top, 45) << bed::Describe(box);
    EXPECT_LE(box.bottom - box.top, 85) << bed::Describe(box);
    EXPECT_GE(box.right - box.left, 150) << bed::Describe(box);
    EXPECT_LE(box.right - box.left, 400) << bed::Describe(box);
}

TEST_F(Toasts, ShowTheirPanelCornersAndTextRows)
{
    bed::GameWindow game(100, 60, 1200, 1080);
    ASSERT_TRUE(game.Painted());
    const RECT g = game.Rect();
    ShowToast("Anti-Aliasing", "Applies at the next launch", 0);
    ToastLook full;
    ASSERT_TRUE(bed::WaitFor([&] { return (full = LookAtToast(g, 17)).bar >= kBarRed - 2; }, 15000));
    const RECT b = full.box;
    const Shot shot = Grab(b);
    // Round corners cut out: the very corner shows the game; 9 pixels in, the panel.
    EXPECT_TRUE(bed::IsGame(shot.At(b.left, b.top)));
    EXPECT_TRUE(bed::IsGame(shot.At(b.right - 1, b.bottom - 1)));
    EXPECT_FALSE(bed::IsGame(shot.At(b.left + 9, b.top + 9)));
    // Straight edges are whole: the top edge's middle is the panel with its gold border.
    const uint32_t edge = shot.At((b.left + b.right) / 2, b.top);
    EXPECT_GT(bed::Red(edge), 120) << std::hex << edge;
    EXPECT_LT(bed::Blue(edge), 30) << std::hex << edge;
    // The panel (12, 14, 20) at 210/255: (10, 12, 16).
    EXPECT_TRUE(bed::Near(shot.At(b.right - 6, (b.top + b.bottom) / 2), 10, 12, 16, 2))
        << std::hex << shot.At(b.right - 6, (b.top + b.bottom) / 2);
    // The bar: gold at 92 % over the panel, from 11 pixels below the top to 11 above the bottom.
    EXPECT_TRUE(bed::Near(shot.At(b.left + 17, b.top + 12), 235, 200, 1, 2));
    EXPECT_TRUE(bed::Near(shot.At(b.left + 17, b.bottom - 12), 235, 200, 1, 2));
    EXPECT_FALSE(bed::Near(shot.At(b.left + 17, b.top + 9), 235, 200, 1, 20));
    // Text rows: the white title above the grey-blue text, both right of the bar.
    const RECT inner{b.left + 28, b.top + 4, b.right - 4, b.bottom - 4};
    const Rows title = RowsOf(shot, inner, 255, 255, 255, 6), text = RowsOf(shot, inner, 169, 180, 199, 8);
    ASSERT_GE(title.first, 0) << "no title pixels";
    ASSERT_GE(text.first, 0) << "no text pixels";
    EXPECT_LT(title.last, text.first) << "the title's rows come before the text's";
    EXPECT_GE(title.last - title.first + 1, 8) << "title rows";
    EXPECT_GE(text.last - text.first + 1, 5) << "text rows";
    EXPECT_LE(text.last, b.bottom - 8);
}

// A toast's size follows the game window's height: twice as large at 2160 lines, and at 300
// lines the scale stops at 0.6. The text is the same; each new request replaces the toast.
TEST_F(Toasts, ScaleWithTheGameWindowHeight)
{
    bed::GameWindow game(100, 60, 1200, 1080);
    ASSERT_TRUE(game.Painted());
    struct Size {
        int w, h;
    };
    auto measure = [&](int height, float scale) {
        game.Place(100, 0, 1400, height);
        EXPECT_TRUE(game.Painted());
        const RECT g = game.Rect();
        EXPECT_EQ(g.bottom - g.top, height);
        ShowToast("Anti-Aliasing", "Applies at the next launch", 0);
        ToastLook full;
        const int barX = static_cast<int>(16 * scale + 0.5f) + 1;
        const bool up = bed::WaitFor(
            [&] {
                full = LookAtToast(g, barX);
                return full.bar >= kBarRed - 2 && full.box.right == g.right - 24;
            },
            3000);
        EXPECT_TRUE(up) << "at " << height << " lines: " << bed::Describe(full.box) << " bar " << full.bar;
        EXPECT_EQ(full.box.top, g.top + 24);
        return Size{full.box.right - full.box.left, full.box.bottom - full.box.top};
    };
    const Size one = measure(1080, 1.0f), two = measure(2160, 2.0f), small = measure(300, 0.6f);
    const double w2 = static_cast<double>(two.w) / one.w, h2 = static_cast<double>(two.h) / one.h;
    const double w6 = static_cast<double>(small.w) / one.w, h6 = static_cast<double>(small.h) / one.h;
    printf("toast %dx%d at 1080 lines, %dx%d at 2160, %dx%d at 300\n", one.w, one.h, two.w, two.h, small.w, small.h);
    EXPECT_NEAR(w2, 2.0, 0.12) << one.w << " -> " << two.w;
    EXPECT_NEAR(h2, 2.0, 0.12) << one.h << " -> " << two.h;
    EXPECT_NEAR(w6, 0.6, 0.08) << one.w << " -> " << small.w;
    EXPECT_NEAR(h6, 0.6, 0.08) << one.h << " -> " << small.h;
}

}  // namespace
