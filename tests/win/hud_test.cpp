// The widescreen HUD in the stand-in host with the real DLL: the stand-in's record of each
// group's place, the coin's x and the radar's views after the HUD Update, at 4:3 and wider, and
// the HUD left exactly as the host laid it out when its code differs or the feature is off.
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hud_expected.h"
#include "record.h"
#include "win_harness.h"

namespace {

using namespace hudrules;

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    int lastFrame = 0;
    int clientW = 0, clientH = 0;
    std::map<std::string, std::pair<int, int>> GroupsAt(int frame) const
    {
        std::map<std::string, std::pair<int, int>> out;
        for (const auto& e : rec::WithTag(events, "hud_group"))
            if (atoi(e.Get("n").c_str()) == frame)
                out[e.Get("name")] = {atoi(e.Get("x").c_str()), atoi(e.Get("y").c_str())};
        return out;
    }
    std::optional<rec::Event> At(const char* tag, int frame) const
    {
        for (const auto& e : rec::WithTag(events, tag))
            if (atoi(e.Get("n").c_str()) == frame) return e;
        return std::nullopt;
    }
    size_t LogCount(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& l : log) n += l.find(text) != std::string::npos;
        return n;
    }
};

// The host at a client area of w x h; its frames begin once `signal` is in the log.
Session Play(int w, int h, const std::string& ini, const std::string& args, const std::string& signal)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini + harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--hud --window-client --window-size " + std::to_string(w) + "," + std::to_string(h) +
                               " --wait \"" + signal + "\" " + args,
                           60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    for (const auto& e : rec::WithTag(s.events, "wait")) EXPECT_EQ(e.Get("timeout"), "0") << e.line;
    for (const auto& e : rec::WithTag(s.events, "hud_frame")) s.lastFrame = atoi(e.Get("n").c_str());
    if (auto c = rec::First(s.events, "window_client")) {
        s.clientW = atoi(c->Get("w").c_str());
        s.clientH = atoi(c->Get("h").c_str());
    }
    return s;
}

std::string ClientSignal(int w, int h)
{
    return "log:[hud] client " + std::to_string(w) + "x" + std::to_string(h) + " ";
}

// Each group where the rules put it at frame `frame`, the coin and the radar with them.
void ExpectLayout(const Session& s, int frame, const Wide& e, const std::string& what)
{
    SCOPED_TRACE(what + " frame " + std::to_string(frame));
    const auto groups = s.GroupsAt(frame);
    ASSERT_EQ(groups.size(), sizeof kGroups / sizeof kGroups[0]);
    for (const GroupRow& g : kGroups) {
        const auto it = groups.find(g.name);
        ASSERT_NE(it, groups.end()) << g.name;
        EXPECT_EQ(it->second.first, g.x + OffsetOf(g.move, e)) << g.name;
        EXPECT_EQ(it->second.second, g.y) << g.name;
    }
    const auto coin = s.At("hud_coin", frame);
    ASSERT_TRUE(coin);
    EXPECT_EQ(atoi(coin->Get("hud_x").c_str()), e.coinX);
    EXPECT_EQ(coin->Get("drawn"), "1");
    const auto radar = s.At("hud_radar", frame);
    ASSERT_TRUE(radar);
    EXPECT_EQ(atoi(radar->Get("x3d").c_str()), e.radarX);
    EXPECT_EQ(atoi(radar->Get("xhole").c_str()), e.radarX);
    EXPECT_EQ(radar->Get("y3d"), "0");
}

// What the host's frame found after the Update: its argument popped, the registers it keeps and
// the Update's own EAX and flags.
void ExpectUpdateContract(const Session& s)
{
    const auto frames = rec::WithTag(s.events, "hud_frame");
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
        EXPECT_EQ(f.Get("stack"), "0") << f.line;
        EXPECT_EQ(f.Get("esi_kept"), "1") << f.line;
        EXPECT_EQ(f.Get("ebp"), "00001234") << f.line;
        EXPECT_EQ(f.Get("ebx"), "0B0B0B0B") << f.line;
        EXPECT_EQ(f.Get("edi"), "0D0D0D0D") << f.line;
        EXPECT_EQ(f.Get("eax"), "000A11CE") << f.line;
        EXPECT_EQ(f.Get("flags"), "8D5") << f.line;
    }
}

struct SizeCase {
    int w, h;
};

class HudLayout : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HudLayout, EdgeGroupsCoinAndRadarFollowTheWindowsEdges)
{
    const SizeCase c = GetParam();
    const Session s = Play(c.w, c.h, "", "--frames 3", ClientSignal(c.w, c.h));
    ASSERT_EQ(s.clientW, c.w);
    ASSERT_EQ(s.clientH, c.h);
    ASSERT_EQ(s.lastFrame, 3);
    const Wide e = Expected(c.w, c.h);
    if (c.w * 3 == c.h * 4) EXPECT_EQ(e.edge, 0);
    else EXPECT_GT(e.edge, 0);
    ExpectLayout(s, 3, e, "steady");
    ExpectUpdateContract(s);
    EXPECT_EQ(s.LogCount("[hud] gameplay widescreen anchors applied to 15 edge groups."), 1u);
    EXPECT_EQ(s.LogCount("[hud] HUD coin reach extended (CoinManager::HUDRender x bound)."), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HudLayout, ::testing::Values(SizeCase{640, 480}, SizeCase{1280, 720}, SizeCase{1260, 540}),
                         [](const auto& p) { return std::to_string(p.param.w) + "x" + std::to_string(p.param.h); });

TEST(HudLayoutReset, AGroupTheHostPutsBackGetsItsWholeOffsetAgainAndTheRebaseIsLoggedOnce)
{
    const Session s = Play(1280, 720, "", "--frames 6 --hud-reset-at 3", ClientSignal(1280, 720));
    ASSERT_EQ(s.lastFrame, 6);
    ASSERT_TRUE(rec::First(s.events, "hud_retail"));
    EXPECT_EQ(rec::WithTag(s.events, "hud_retail").size(), 2u);
    const Wide e = Expected(1280, 720);
    for (int frame : {2, 3, 6}) ExpectLayout(s, frame, e, "reset");
    EXPECT_EQ(s.LogCount("[hud] target damage           origin was reset -83->24; rebased with desired offset -107 -> -83."),
              1u);
}

// The HUD exactly as the host laid it out, at a wide window: every group, the coin, the radar.
void ExpectRetail(const Session& s)
{
    ASSERT_GE(s.lastFrame, 3);
    Wide retail{};
    retail.coinX = kRetailCoinX;
    ExpectLayout(s, s.lastFrame, retail, "retail");
    EXPECT_EQ(s.LogCount("[hud] client"), 0u);
    EXPECT_EQ(s.LogCount("[hud] target"), 0u);
}

struct MismatchCase {
    const char* name;
    const char* bytes;      // --host-bytes ADDR:HEX of a build that does the same
    const char* verified;   // the verification line's field, BAD; empty when the hook refuses
};

class HudMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(HudMismatch, LeavesTheHudRetailWithItsLine)
{
    const MismatchCase c = GetParam();
    const bool hookRefused = !*c.verified;
    const std::string line = hookRefused ? "[hud] gameplay widescreen hook NOT installed (signature/build mismatch)."
                                         : "[hud] gameplay widescreen NOT installed: retail HUD layout verification failed.";
    const Session s = Play(1280, 720, "", std::string("--frames 3 --host-bytes ") + c.bytes, "log:" + line);
    ExpectRetail(s);
    EXPECT_EQ(s.LogCount(line), 1u);
    const auto verification = rec::Starting(s.log, "[hud] retail verification: ");
    ASSERT_EQ(verification.size(), 1u);
    if (hookRefused) {
        EXPECT_EQ(verification[0].find("BAD"), std::string::npos) << verification[0];
    } else {
        EXPECT_NE(verification[0].find(c.verified), std::string::npos) << verification[0];
        // that one check failed, every other passed
        size_t bad = 0;
        for (size_t at = verification[0].find("BAD"); at != std::string::npos; at = verification[0].find("BAD", at + 1))
            ++bad;
        EXPECT_EQ(bad, 1u) << verification[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HudMismatch,
    ::testing::Values(
        // code and tables the host's HUD frame does not run through: the viewport's left read from
        // +7Dh, the thunks' jumps elsewhere, the view's translate and the Drawable's get elsewhere
        MismatchCase{"Viewport", "53D3AD:D9467D", "viewport=0053D3AD(BAD)"},
        MismatchCase{"TranslateThunk", "53C9C3:E9B9", "translate=0053C9C0(ok/BAD)"},
        MismatchCase{"DisplayThunk", "53D554:E7", "displayThunk=0053D550(BAD)"},
        MismatchCase{"ViewTable", "5F4B38:A1C95300", "translate=0053C9C0(BAD/ok)"},
        MismatchCase{"DrawableTable", "5F53D0:D10B5400", "get=00540BD1 set=00540CC0(BAD)"},
        // the Update keeps its spare stack slot with push eax: the same function, not ours to hook
        MismatchCase{"Update", "4804F0:50", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HudHooksOff, TheFeatureOffLeavesTheHudRetail)
{
    const Session s = Play(1280, 720, "hooks_off=HudWidescreen\n", "--frames 3", "log:[hooks] SKIPPED HudWidescreen");
    ExpectRetail(s);
    EXPECT_EQ(s.LogCount("[hud] retail verification"), 0u);
}

}  // namespace
