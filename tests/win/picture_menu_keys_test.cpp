// The menu keyboard filter with real key presses, on the picture display (nothing else takes its
// keys or the foreground there): the stand-in host with the real DLL and a window, reading its
// own DirectInput 8 keyboard every frame as the game does, while the service thread walks the
// menu. Each key without a line of its own is seen by the service thread before the next goes
// down: the dump key's line shows a pass that read it down, and one that read it up. What the
// game got is the stand-in's record of every record its reads returned.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kMenu = 0x9A, kDump = 0x9B;
constexpr int kDikW = 0x11, kDikEnter = 0x1C, kDikEsc = 0x01, kDikLeft = 0xCB, kDikRight = 0xCD;
constexpr char kOff[] = "[master] whole mod -> OFF (full vanilla)";
constexpr char kOn[] = "[master] whole mod -> ON (settings restored)";

struct Keys {
    std::string args;
    void Add(const char* format, int vk, int frame)
    {
        char a[160];
        snprintf(a, sizeof a, format, vk, frame);
        args += a;
    }
    void Seen(int frame) { Add(" --hold-key \"0x%X@%d=HOTKEY dump:\"", kDump, frame); }
    // A key down, seen, up, seen.
    void Tap(int vk, int frame)
    {
        Add(" --key-down 0x%X@%d", vk, frame);
        Seen(frame);
        Add(" --key-up 0x%X@%d", vk, frame);
        Seen(frame);
    }
    void Until(int vk, int frame, const char* line)
    {
        char a[200];
        snprintf(a, sizeof a, " --hold-key \"0x%X@%d=%s\"", vk, frame, line);
        args += a;
    }
};

// W (the accelerator) held from frame 10 to 40 across the menu; the menu opened at 20 and
// closed at 42; Right pressed at 50 with the menu closed.
Keys Around(const Keys& inside)
{
    Keys k;
    k.args = " --key-held 0x57@10-40";
    k.Add(" --key-down 0x%X@%d", kMenu, 20);
    k.Seen(20);
    k.args += inside.args;
    k.Add(" --key-down 0x%X@%d", kMenu, 42);
    k.Seen(42);
    k.Tap(0x27, 50);
    return k;
}

struct Session {
    game::Play play;
    std::vector<rec::Event> keys;  // what the game's reads returned
};

// What the game read and what the service thread did, for a failed case.
void Show(const Session& s)
{
    for (const auto& e : s.play.events)
        if (e.tag == "key" || e.tag == "dinput_key" || e.tag == "dinput" || e.tag.rfind("focus", 0) == 0 ||
            e.tag == "pause_screen")
            printf("record: %s\n", e.line.c_str());
    for (const auto& l : s.play.log)
        if (l.find("[master]") != std::string::npos || l.find("[menuinput]") != std::string::npos ||
            l.find("[hooks]") != std::string::npos)
            printf("log: %s\n", l.c_str());
}

// `debug`: more keys of the one [debug] section; `hotkeys`: of [hotkeys].
Session Play(const std::string& debug, const std::string& hotkeys, const Keys& keys, const std::string& more = "")
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\nhotkey_dump=155\n" + debug + "\n[hotkeys]\nmenu=154\n" + hotkeys +
                                            "\n" + harness::kNoDirect3DHooks));
    Session s;
    s.play.run = dir.RunHost(std::string("--quiet-steps --wait \"log:") + game::kInstalled + "\" --dinput-keyboard --frames 60" +
                                 keys.args + more,
                             90000);
    EXPECT_TRUE(s.play.run.started);
    EXPECT_FALSE(s.play.run.timedOut);
    s.play.events = rec::Parse(dir.HostRecord());
    s.play.log = rec::LogTexts(dir.Read("veltra.log"));
    s.keys = s.play.Tagged("dinput_key");
    return s;
}

void ExpectSetUp(const Session& s)
{
    ASSERT_TRUE(s.play.Ended());
    auto ok = rec::First(s.play.events, "dinput");
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ(ok->Get("ok"), "1") << ok->line;
    for (const auto& k : s.play.Tagged("key")) {
        if (k.Has("timeout")) {
            EXPECT_EQ(k.Get("timeout"), "0") << k.line;
        }
    }
}

// The frames at which the game read key `dik` going down (or up).
std::vector<int> Reads(const Session& s, int dik, bool down)
{
    std::vector<int> frames;
    for (const auto& e : s.keys)
        if (std::stoi(e.Get("key"), nullptr, 16) == dik && e.Get("down") == (down ? "1" : "0"))
            frames.push_back(std::stoi(e.Get("frame")));
    return frames;
}

int PressesBetween(const Session& s, int from, int to)
{
    int n = 0;
    for (const auto& e : s.keys) {
        const int f = std::stoi(e.Get("frame"));
        n += f >= from && f <= to && e.Get("down") == "1";
    }
    return n;
}

// Into "Graphics" (Down, Down, Right), Esc, then Up, Up to "Mod: All Features", whose Left and
// Enter show in the log: only when Esc popped the page back to the first one.
TEST(MenuKeys, WhileTheMenuIsOpenTheGameGetsNoPressEscPopsThePageAndHeldKeysReleaseNormally)
{
    Keys inside;
    inside.Until(0x25, 22, kOff);
    inside.Until(0x0D, 24, kOn);
    inside.Tap(0x28, 26);
    inside.Tap(0x28, 26);
    inside.Tap(0x27, 26);
    inside.Tap(0x1B, 28);
    inside.Tap(0x26, 30);
    inside.Tap(0x26, 30);
    inside.Until(0x25, 30, kOff);
    inside.Until(0x0D, 32, kOn);
    const Session s = Play("", "menu_blocks_game=1\n", Around(inside));
    ExpectSetUp(s);
    EXPECT_EQ(s.play.Count(kOff), 2) << "Esc went back to the first page";
    EXPECT_EQ(s.play.Count(kOn), 2);
    // W was pressed before the menu opened and let go in it: the game gets both.
    const std::vector<int> wDown = Reads(s, kDikW, true), wUp = Reads(s, kDikW, false);
    ASSERT_EQ(wDown.size(), 1u);
    EXPECT_LT(wDown[0], 20);
    ASSERT_EQ(wUp.size(), 1u);
    EXPECT_GE(wUp[0], 40);
    EXPECT_LE(wUp[0], 42);
    // Nothing pressed in the menu reached the game: no steering, no pause screen.
    EXPECT_EQ(PressesBetween(s, 21, 41), 0);
    EXPECT_TRUE(Reads(s, kDikEnter, true).empty());
    EXPECT_TRUE(Reads(s, kDikEsc, true).empty());
    EXPECT_TRUE(Reads(s, kDikLeft, true).empty());
    EXPECT_TRUE(s.play.Tagged("pause_screen").empty());
    // The releases of the menu's keys came through.
    EXPECT_FALSE(Reads(s, kDikEnter, false).empty());
    EXPECT_FALSE(Reads(s, kDikEsc, false).empty());
    // After the menu closed, Right steers again.
    const std::vector<int> right = Reads(s, kDikRight, true);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_GE(right[0], 50);
    ASSERT_EQ(s.play.Tagged("steer").size(), 1u);
    int closed = 0;
    const std::regex line(R"(\[menuinput\] menu closed: ([0-9]+) key press\(es\) kept from the game, ([0-9]+) release\(s\) passed \([0-9]+ reads\)\.)");
    for (const auto& l : s.play.log) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        ++closed;
        EXPECT_GE(std::stoi(m[1]), 10) << l;  // Left, Enter, Down, Down, Right, Esc, Up, Up, Left, Enter at least
        EXPECT_GE(std::stoi(m[2]), 11) << l;  // their releases and W's
    }
    EXPECT_EQ(closed, 1);
    if (HasFailure()) Show(s);
}

struct PassCase {
    const char* name;
    const char* debug;
    const char* hotkeys;
    bool installed;
};

class MenuKeysPass : public testing::TestWithParam<PassCase> {};

// With the filter not keeping keys, everything reaches the game and Esc is not Back: the menu
// stays on its first page, where Left and Enter act again.
TEST_P(MenuKeysPass, EverythingReachesTheGameAndEscIsNoBack)
{
    const PassCase& c = GetParam();
    Keys inside;
    inside.Until(0x25, 22, kOff);
    inside.Until(0x0D, 24, kOn);
    inside.Tap(0x1B, 26);
    inside.Until(0x25, 28, kOff);
    inside.Until(0x0D, 30, kOn);
    const Session s = Play(c.debug, c.hotkeys, Around(inside));
    ExpectSetUp(s);
    EXPECT_EQ(s.play.Count(kOff), 2) << "Esc left the menu open";
    EXPECT_EQ(Reads(s, kDikLeft, true).size(), 2u);
    EXPECT_EQ(Reads(s, kDikEnter, true).size(), 2u);
    EXPECT_EQ(Reads(s, kDikEsc, true).size(), 1u);
    EXPECT_EQ(s.play.Tagged("pause_screen").size(), 1u) << "Esc belongs to the game";
    EXPECT_EQ(s.play.Tagged("steer").size(), 3u);  // Left twice in the menu, Right after it
    EXPECT_EQ(s.play.CountStarting("[menuinput] menu closed:"), 0);
    EXPECT_EQ(s.play.CountStarting("[menuinput] installed:"), c.installed ? 1 : 0);
    EXPECT_EQ(s.play.Count("[hooks] SKIPPED MenuInput (hooks_off)"), c.installed ? 0 : 1);
    if (HasFailure()) Show(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuKeysPass,
                         testing::Values(PassCase{"MenuDoesNotBlockTheGame", "", "menu_blocks_game=0\n", true},
                                         PassCase{"FilterLeftOut", "hooks_off=MenuInput\n", "", false}),
                         [](const testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

// W held, focus away while it goes up, focus back. Wine's DirectInput drops the release of a
// foreground keyboard that lost the foreground, as Windows does: without the filter the game
// keeps holding W; with it the game gets W's release once, after focus came back, and the log
// names the key as DirectInput's GetObjectInfo does.
TEST(MenuKeys, AKeyLetGoWhileFocusWasAwayIsReleasedInTheGameOnlyByTheRepair)
{
    for (const bool filter : {true, false}) {
        SCOPED_TRACE(filter ? "repaired" : "filter left out");
        Keys k;
        k.args = " --key-held 0x57@10-30";
        const Session s = Play(filter ? "" : "hooks_off=MenuInput\n", "", k, " --focus-away 30:300");
        ExpectSetUp(s);
        auto back = rec::First(s.play.events, "focus_back");
        ASSERT_TRUE(back.has_value());
        const std::vector<int> wDown = Reads(s, kDikW, true), wUp = Reads(s, kDikW, false);
        ASSERT_EQ(wDown.size(), 1u);
        EXPECT_LT(wDown[0], 30);
        std::string name;
        for (const auto& e : s.keys)
            if (std::stoi(e.Get("key"), nullptr, 16) == kDikW) name = e.Get("name");
        std::string logged;
        int repaired = 0;
        for (const auto& l : s.play.log) {
            if (l.rfind("[menuinput] \"", 0) != 0) continue;
            ++repaired;
            logged = l.substr(13, l.find('"', 13) - 13);
            EXPECT_EQ(l, "[menuinput] \"" + logged + "\" was still held in the game after it was let go (its release "
                         "never arrived - focus left the game while it was down?) - released it (1 so far).");
        }
        for (char& ch : logged)
            if (ch == ' ') ch = '_';
        if (filter) {
            ASSERT_EQ(wUp.size(), 1u) << "the game got W's release once";
            EXPECT_GE(wUp[0], 30);
            EXPECT_EQ(repaired, 1);
            EXPECT_EQ(logged, name);
            EXPECT_FALSE(name.empty());
        } else {
            EXPECT_TRUE(wUp.empty()) << "the release was lost: the game still holds W";
            EXPECT_EQ(repaired, 0);
        }
        if (HasFailure()) Show(s);
    }
}

}  // namespace
