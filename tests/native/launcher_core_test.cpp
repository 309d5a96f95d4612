// The launcher window's rules: its size, what a point is over, which frame shows, and what
// keys, clicks and pads do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/launcher_core.h"

namespace {

// Checks the launcher's window rules from tables whose rows hold both the input and the wanted
// outcome. Keys, clicks, hovering and pad ticks change a LauncherState, whose selection, remember
// flag and result are then compared; the frame to show is worked out from the same kind of state.
// Window size and hit testing need no state, just numbers. The order of inputs matters, since
// Enter or the pad's A answers with the card selected at that moment.
struct SizeCase {
    // Also becomes the end of the test's name in GoogleTest, so it must be unique within the suite
    // and free of spaces and punctuation.
    const char* name;
    unsigned dpi;
    int workWidth, workHeight;
    double scale;
    int width, height;
    bool fits;
};

// GoogleTest finds this by its name and argument type; without it a failing row would be shown as
// raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LauncherSizing : public testing::TestWithParam<SizeCase> {};

TEST_P(LauncherSizing, FollowsTheDpiAndTheWorkArea)
{
    const auto& c = GetParam();
    const LauncherSize size = LauncherWindowSize(c.dpi, c.workWidth, c.workHeight);
    EXPECT_DOUBLE_EQ(size.scale, c.scale);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_EQ(size.fits, c.fits);
}

// The rows fit the smallest of three scales, capped at 1: dpi / 192, (width - 40) / 1320 and
// (height - 40) / 1056. For 144 dpi on 700 x 1000 these are 0.75, 0.5 and 0.91, so the window is
// 660 x 528. In the last row the width is 159 / 1056 * 1320 = 198.75, rounded to 199, and the
// window no longer fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherSizing,
    testing::Values(SizeCase{"At96Dpi", 96, 800, 600, 0.5, 660, 528, true},
                    // 0.75 would be 990 x 792: the height leaves 560 of 600, so 560 / 1056
                    SizeCase{"At144DpiOnTheSameArea", 144, 800, 600, 560.0 / 1056, 700, 560, true},
                    SizeCase{"UnknownDpiIs96", 0, 800, 600, 0.5, 660, 528, true},
                    SizeCase{"ALargeScreen", 96, 1920, 1080, 0.5, 660, 528, true},
                    SizeCase{"NeverAboveTheDesignSize", 288, 3840, 2160, 1.0, 1320, 1056, true},
                    SizeCase{"ANarrowAreaLimitsTheWidth", 144, 700, 1000, 660.0 / 1320, 660, 528, true},
                    SizeCase{"JustBigEnough", 96, 1000, 200, 160.0 / 1056, 200, 160, true},
                    SizeCase{"TooSmall", 96, 1000, 199, 159.0 / 1056, 199, 159, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct PointCase {
    double x, y;
    bool updateShown;
    LauncherArea area;
    // Asked separately from the area: a point in the top strip is nowhere and caption at once,
    // while the close box inside that strip is not caption.
    bool caption;
};

void PrintTo(const PointCase& c, std::ostream* os) { *os << c.x << ", " << c.y << (c.updateShown ? " with the banner" : ""); }

class LauncherPoints : public testing::TestWithParam<PointCase> {};

TEST_P(LauncherPoints, AreOverTheirArea)
{
    const auto& c = GetParam();
    EXPECT_EQ(LauncherAreaAt(c.x, c.y, c.updateShown), c.area) << c.x << ", " << c.y;
    EXPECT_EQ(LauncherIsCaption(c.x, c.y), c.caption) << c.x << ", " << c.y;
}

// Left and top edges belong to an area, right and bottom edges don't: the first card takes x = 56
// and 1263.9 but not 1264, y = 504 but not 672. Neither function is given a scale, so the points
// are in units of the full 1320 x 1056 design. The banner counts as an area only while an update
// is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherPoints,
    testing::Values(PointCase{56, 504, false, kLauncherFirstCard, false}, PointCase{1263.9, 671.9, false, kLauncherFirstCard, false},
                    PointCase{1264, 600, false, kLauncherNowhere, false}, PointCase{600, 672, false, kLauncherNowhere, false},
                    PointCase{56, 696, false, kLauncherSecondCard, false}, PointCase{55.9, 700, false, kLauncherNowhere, false},
                    PointCase{385.9, 951.9, false, kLauncherRemember, false}, PointCase{386, 920, false, kLauncherNowhere, false},
                    PointCase{1244, 16, false, kLauncherClose, false}, PointCase{1303.9, 75.9, false, kLauncherClose, false},
                    PointCase{1304, 40, false, kLauncherNowhere, true}, PointCase{1243.9, 40, false, kLauncherNowhere, true},
                    PointCase{10, 10, false, kLauncherNowhere, true}, PointCase{600, 379.9, false, kLauncherNowhere, true},
                    PointCase{600, 380, false, kLauncherNowhere, false},
                    PointCase{4, 980, true, kLauncherBannerArea, false}, PointCase{4, 980, false, kLauncherNowhere, false},
                    PointCase{1315.9, 1051.9, true, kLauncherBannerArea, false}, PointCase{1316, 1000, true, kLauncherNowhere, false}));

TEST(LauncherFrames, EachStateHasItsOwnFrame)
{
    std::vector<int> seen(8, 0);
    for (int selection : {0, 1})
        for (bool remember : {false, true})
            for (bool hover : {false, true}) {
                LauncherState s;
                s.selection = selection;
                s.remember = remember;
                s.closeHover = hover;
                const int index = LauncherFrameIndex(s);
                // The range checks have to end the test on failure, because the index is used on
                // `seen` below and a value outside 0 to 7 would write beyond the vector.
                ASSERT_GE(index, 0);
                ASSERT_LT(index, 8);
                ++seen[static_cast<size_t>(index)];
                // Selection, remember and hover act as three binary digits: second card, not
                // remembered, close box hovered gives 4 + 0 + 1 = 5.
                EXPECT_EQ(index, selection * 4 + remember * 2 + hover);
            }
    EXPECT_EQ(seen, std::vector<int>(8, 1));
}

struct KeysCase {
    const char* name;
    bool updateShown;
    std::vector<unsigned> keys;
    int result, selection;
    bool remember;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class LauncherKeys : public testing::TestWithParam<KeysCase> {};

TEST_P(LauncherKeys, AnswerAsThePlayerMeant)
{
    const auto& c = GetParam();
    LauncherState s;
    s.updateShown = c.updateShown;
    for (unsigned k : c.keys) LauncherKey(s, k);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.selection, c.selection);
    EXPECT_EQ(s.remember, c.remember);
}

// Tab goes to the other card and wraps, so two of them return to the first. In DownSpaceEnter,
// Down selects card 1, Space sets the remember flag and Enter answers with that card. Esc clears
// the flag as it quits, and U answers only while an update is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherKeys,
    testing::Values(KeysCase{"EnterAtOnce", false, {kLauncherKeyEnter}, kLauncherVeltra, 0, false},
                    KeysCase{"DownSpaceEnter", false, {kLauncherKeyDown, kLauncherKeySpace, kLauncherKeyEnter}, kLauncherOriginal, 1, true},
                    KeysCase{"TabEnter", false, {kLauncherKeyTab, kLauncherKeyEnter}, kLauncherOriginal, 1, false},
                    KeysCase{"TabTwiceEnter", false, {kLauncherKeyTab, kLauncherKeyTab, kLauncherKeyEnter}, kLauncherVeltra, 0, false},
                    KeysCase{"RightThenUp", false, {kLauncherKeyRight, kLauncherKeyUp}, kLauncherOpen, 0, false},
                    KeysCase{"DownThenLeft", false, {kLauncherKeyDown, kLauncherKeyLeft}, kLauncherOpen, 0, false},
                    KeysCase{"RTwice", false, {kLauncherKeyR, kLauncherKeyR}, kLauncherOpen, 0, false},
                    KeysCase{"EscForgetsRemember", false, {kLauncherKeySpace, kLauncherKeyEsc}, kLauncherQuit, 0, false},
                    KeysCase{"UWithoutAnUpdate", false, {kLauncherKeyU}, kLauncherOpen, 0, false},
                    KeysCase{"UWithAnUpdate", true, {kLauncherKeyU}, kLauncherUpdate, 0, false},
                    KeysCase{"OtherKeys", false, {'A', 0x70, 0x10}, kLauncherOpen, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LauncherMouse, ClicksAndHoverActOnTheirArea)
{
    struct Case {
        std::vector<LauncherArea> clicks;
        bool updateShown;
        int result, selection;
        bool remember;
    };
    // A click on a card selects and answers in one go. A click on the remember box leaves the
    // window open, and a second click takes the first back; closing drops the flag.
    const Case cases[] = {
        {{kLauncherFirstCard}, false, kLauncherVeltra, 0, false},
        {{kLauncherRemember, kLauncherSecondCard}, false, kLauncherOriginal, 1, true},
        {{kLauncherRemember, kLauncherRemember}, false, kLauncherOpen, 0, false},
        {{kLauncherRemember, kLauncherClose}, false, kLauncherQuit, 0, false},
        {{kLauncherBannerArea}, false, kLauncherOpen, 0, false},
        {{kLauncherBannerArea}, true, kLauncherUpdate, 0, false},
        {{kLauncherNowhere}, true, kLauncherOpen, 0, false},
    };
    for (const auto& c : cases) {
        LauncherState s;
        s.updateShown = c.updateShown;
        for (auto a : c.clicks) LauncherClick(s, a);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.selection, c.selection);
        EXPECT_EQ(s.remember, c.remember);
    }
    LauncherState s;
    // Hovering moves the same selection that the keys use, so a later Enter acts on the card last
    // pointed at.
    LauncherHover(s, kLauncherSecondCard);
    EXPECT_EQ(s.selection, 1);
    LauncherHover(s, kLauncherClose);
    EXPECT_TRUE(s.closeHover);
    EXPECT_EQ(s.selection, 1) << "the close box selects nothing";
    LauncherHover(s, kLauncherNowhere);
    EXPECT_FALSE(s.closeHover);
    LauncherHover(s, kLauncherFirstCard);
    EXPECT_EQ(s.selection, 0);
    EXPECT_EQ(s.result, kLauncherOpen) << "hovering answers nothing";
}

// One pad tick: the buttons held and the stick's y.
struct Tick {
    uint16_t buttons;
    // Up is positive. A direction counts beyond 16000 either way, so exactly 16000 or -16000 does
    // nothing.
    int16_t stickY;
};

struct PadCase {
    const char* name;
    uint16_t heldAtOpen;
    bool updateShown;
    std::vector<Tick> ticks;
    int result, selection;
    bool remember;
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class LauncherPads : public testing::TestWithParam<PadCase> {};

TEST_P(LauncherPads, ActOnEdgesOnly)
{
    const auto& c = GetParam();
    LauncherState s;
    s.updateShown = c.updateShown;
    // Stands for the buttons seen on the previous tick, so one already down when the window opens
    // is no new press. It must be let go first: the ticks A, nothing, A answer on the third.
    s.padButtons = c.heldAtOpen;
    for (const auto& t : c.ticks) LauncherPad(s, t.buttons, LauncherStickUp(t.stickY), LauncherStickDown(t.stickY));
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.selection, c.selection);
    EXPECT_EQ(s.remember, c.remember);
}

// In HeldDownDoesNotRepeat the stick selects card 1, the Up button then selects card 0 with the
// stick still down, and the third tick changes nothing because down was already held. XHeldThenA
// flips the flag once over its three ticks, and A still counts as a new press while X is held.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherPads,
    testing::Values(PadCase{"AHeldAtOpenIsIgnored", kPadA, false, {{kPadA, 0}, {kPadA, 0}}, kLauncherOpen, 0, false},
                    PadCase{"AHeldAtOpenActsWhenPressedAgain", kPadA, false, {{kPadA, 0}, {0, 0}, {kPadA, 0}}, kLauncherVeltra, 0, false},
                    PadCase{"DownAndA", 0, false, {{kPadDown, 0}, {kPadA, 0}}, kLauncherOriginal, 1, false},
                    PadCase{"StickAtTheDownThreshold", 0, false, {{0, -16000}}, kLauncherOpen, 0, false},
                    PadCase{"StickPastTheDownThreshold", 0, false, {{0, -16001}}, kLauncherOpen, 1, false},
                    PadCase{"StickAtTheUpThreshold", 0, false, {{kPadDown, 0}, {0, 16000}}, kLauncherOpen, 1, false},
                    PadCase{"StickPastTheUpThreshold", 0, false, {{kPadDown, 0}, {0, 16001}}, kLauncherOpen, 0, false},
                    // a stick held down from one card to the other and back: no repeat
                    PadCase{"HeldDownDoesNotRepeat", 0, false, {{0, -20000}, {kPadUp, -20000}, {0, -20000}}, kLauncherOpen, 0, false},
                    PadCase{"XThenY", 0, false, {{kPadX, 0}, {0, 0}, {kPadY, 0}}, kLauncherOpen, 0, false},
                    PadCase{"XHeldThenA", 0, false, {{kPadX, 0}, {kPadX, 0}, {kPadX | kPadA, 0}}, kLauncherVeltra, 0, true},
                    PadCase{"BForgetsRemember", 0, false, {{kPadY, 0}, {kPadB, 0}}, kLauncherQuit, 0, false},
                    PadCase{"BackWithoutAnUpdate", 0, false, {{kPadBack, 0}}, kLauncherOpen, 0, false},
                    PadCase{"BackWithAnUpdate", 0, true, {{kPadBack, 0}}, kLauncherUpdate, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
