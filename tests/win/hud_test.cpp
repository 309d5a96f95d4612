// The widescreen HUD in the stand-in host with the real DLL: the stand-in's record of each
// group's place, the coin's x and the radar's views after the HUD Update, at 4:3 and wider, and
// the HUD left exactly as the host laid it out when its code differs or the feature is off.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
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

void ExpectFields(const rec::Event& e, std::initializer_list<std::pair<const char*, const char*>> want)
{
    for (const auto& [key, value] : want) EXPECT_EQ(e.Get(key), value) << key << ": " << e.line;
}

// What the host's frame found after the Update: its argument popped, the registers it keeps and
// the Update's own EAX and flags.
void ExpectUpdateContract(const Session& s)
{
    const auto frames = rec::WithTag(s.events, "hud_frame");
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames)
        ExpectFields(f, {{"stack", "0"}, {"esi_kept", "1"}, {"ebp", "00001234"}, {"ebx", "0B0B0B0B"}, {"edi", "0D0D0D0D"},
                         {"eax", "000A11CE"}, {"flags", "8D5"}});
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

void ExpectViewsRetail(const Session& s, bool sparkleServed);

// The HUD exactly as the host laid it out, at a wide window: every group, the coin, the radar and
// its views. With the viewport hook in place (the Update hook refused) the card sparkle's view
// is still served, which measures the window.
void ExpectRetail(const Session& s, bool sparkleServed = false)
{
    ASSERT_GE(s.lastFrame, 3);
    Wide retail{};
    retail.coinX = kRetailCoinX;
    ExpectLayout(s, s.lastFrame, retail, "retail");
    EXPECT_EQ(s.LogCount("[hud] client"), sparkleServed ? 1u : 0u);
    EXPECT_EQ(s.LogCount("[hud] target"), 0u);
    ExpectViewsRetail(s, sparkleServed);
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
    const Session s = Play(1280, 720, "",
                           std::string("--frames 5 --host-bytes ") + c.bytes +
                               (hookRefused ? " --wait \"" + ClientSignal(1280, 720) + "\"" + SparkleWait(3) : ""),
                           "log:" + line);
    ExpectRetail(s, hookRefused);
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
        // the viewport's left loaded the other way round (fld [esi+0C0h]; fadd [esi+7Ch]: the same
        // sum); code and tables the host's HUD frame does not run through: the thunks' jumps
        // elsewhere, the view's translate and the Drawable's get elsewhere
        MismatchCase{"Viewport", "53D3AD:D986C0000000D8467C", "viewport=0053D3AD(BAD)"},
        MismatchCase{"TranslateThunk", "53C9C3:E9B9", "translate=0053C9C0(ok/BAD)"},
        MismatchCase{"DisplayThunk", "53D554:E7", "displayThunk=0053D550(BAD)"},
        MismatchCase{"ViewTable", "5F4B38:A1C95300", "translate=0053C9C0(BAD/ok)"},
        MismatchCase{"DrawableTable", "5F53D0:D10B5400", "get=00540BD1 set=00540CC0(BAD)"},
        // the Update keeps its spare stack slot with push eax: the same function, not ours to
        // hook; the viewport hook placed before it stays and serves the card sparkle
        MismatchCase{"Update", "4804F0:50", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HudHooksOff, TheFeatureOffLeavesTheHudRetail)
{
    const Session s = Play(1280, 720, "hooks_off=HudWidescreen\n", "--frames 3", "log:[hooks] SKIPPED HudWidescreen");
    ExpectRetail(s);
    EXPECT_EQ(s.LogCount("[hud] retail verification"), 0u);
}

// ---- the radar's and the card sparkle's viewports

std::vector<rec::Event> ViewsAt(const Session& s, int frame)
{
    std::vector<rec::Event> out;
    for (const auto& e : rec::WithTag(s.events, "hud_view"))
        if (atoi(e.Get("n").c_str()) == frame) out.push_back(e);
    return out;
}

void ExpectView(const Session& s, int frame, const char* name, const ViewRule& r, const std::string& what)
{
    SCOPED_TRACE(what + " " + name + " frame " + std::to_string(frame));
    std::optional<rec::Event> view;
    for (const auto& e : ViewsAt(s, frame))
        if (e.Get("name") == name) view = e;
    ASSERT_TRUE(view);
    EXPECT_NEAR(atof(view->Get("left").c_str()), r.left, 2e-6) << view->line;
    EXPECT_NEAR(atof(view->Get("width").c_str()), r.width, 2e-6) << view->line;
    EXPECT_NEAR(atof(view->Get("vertical").c_str()), r.vertical, 2e-6) << view->line;
}

// What the set-up kept around the load of its view's left, hook or no hook: its three views each
// frame, the stack as it was, one value more on the x87 stack and the one below it intact, every
// register, and the flags with the direction flag set.
void ExpectViewportContract(const Session& s)
{
    ASSERT_GE(s.lastFrame, 1);
    for (int frame = 1; frame <= s.lastFrame; ++frame) EXPECT_EQ(ViewsAt(s, frame).size(), 3u) << frame;
    for (const auto& v : rec::WithTag(s.events, "hud_view"))
        ExpectFields(v, {{"stack", "0"}, {"x87", "1"}, {"below", "77"}, {"eax", "0A0A0A0A"}, {"ebx", "0B0B0B0B"},
                         {"ecx", "0C0C0C0C"}, {"edx", "0D0D0D0D"}, {"edi", "0E0E0E0E"}, {"ebp", "0F0F0F0F"},
                         {"flags", "CD5"}});
}

// The sparkle's line, read back into its figures and checked against the rules.
void ExpectSparkleLine(const Session& s, const ViewCase& c)
{
    const auto lines = rec::Starting(s.log, "[hud] card sparkle view: ");
    ASSERT_EQ(lines.size(), 1u) << "once for the one scale";
    double hostLeft, hostWidth, scale, left, width, nx, ny;
    int mode, w, h;
    ASSERT_EQ(sscanf(lines[0].c_str(),
                     "[hud] card sparkle view: the game gave left %lf width %lf (of the screen's width); "
                     "card_sparkle_fix %d, scale %lf -> left %lf width %lf, nudge x %lf y %lf. Window %dx%d.",
                     &hostLeft, &hostWidth, &mode, &scale, &left, &width, &nx, &ny, &w, &h),
              10)
        << lines[0];
    const SparkleRule r = Sparkle(c);
    EXPECT_NEAR(hostLeft, kSparkleRetail.left, 1e-4);
    EXPECT_NEAR(hostWidth, kSparkleRetail.width, 1e-4);
    EXPECT_EQ(mode, c.mode);
    EXPECT_NEAR(scale, r.scale, 1e-4);
    EXPECT_NEAR(left, r.view.left, 1e-4);
    EXPECT_NEAR(width, r.view.width, 1e-4);
    EXPECT_NEAR(nx, r.nudgeX, 1e-4);
    EXPECT_NEAR(ny, r.view.vertical, 1e-4);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
}

// The views as the host has them, the sparkle's corrected by the rules when the viewport hook
// serves it (from the frame its line was waited for).
void ExpectViewsRetail(const Session& s, bool sparkleServed)
{
    ExpectViewportContract(s);
    for (int frame = 1; frame <= s.lastFrame; ++frame) {
        ExpectView(s, frame, "map-3d", kMap3dRetail, "retail");
        ExpectView(s, frame, "map-hole", kHoleRetail, "retail");
        if (!sparkleServed) ExpectView(s, frame, "sparkle", kSparkleRetail, "retail");
    }
    if (!sparkleServed) {
        EXPECT_EQ(s.LogCount("[hud] card sparkle view"), 0u);
        return;
    }
    const auto wait = rec::First(s.events, "hud_wait");
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->Get("timeout"), "0");
    ViewCase c{s.clientW, s.clientH};
    for (int frame = atoi(wait->Get("frame").c_str()); frame <= s.lastFrame; ++frame)
        ExpectView(s, frame, "sparkle", Sparkle(c).view, "served");
    ExpectSparkleLine(s, c);
}

class HudViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(HudViews, RadarFollowsTheMapNarrowedAndTheSparkleIsCorrectedByItsMode)
{
    const ViewCase c = GetParam();
    std::string ini = "[hud]\ncard_sparkle_fix=" + std::to_string(c.mode) + "\nradar_min_scale=" +
                      std::to_string(c.minScale) + "\ngameplay_widescreen=" + (c.on ? "1" : "0") + "\n";
    const Session s = Play(c.w, c.h, ini, "--frames 6" + SparkleWait(4), ClientSignal(c.w, c.h));
    ASSERT_EQ(s.clientW, c.w);
    ASSERT_EQ(s.clientH, c.h);
    ASSERT_EQ(s.lastFrame, 6);
    EXPECT_EQ(s.LogCount("[hud] gameplay widescreen Update + dynamic radar viewport hooks installed (ESI ABI, initial=" +
                         std::string(c.on ? "On" : "Off") + ")."),
              1u);
    ExpectViewportContract(s);
    const auto wait = rec::First(s.events, "hud_wait");
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->Get("timeout"), "0");
    // The radar from the first frame (the layout's own pass), the sparkle once its line is out.
    const RadarRule radar = Radar(c);
    for (int frame = 1; frame <= 6; ++frame) {
        ExpectView(s, frame, "map-3d", RadarView(c, kMap3dPlace), "radar");
        ExpectView(s, frame, "map-hole", RadarView(c, kHolePlace), "radar");
        const auto r = s.At("hud_radar", frame);
        ASSERT_TRUE(r);
        EXPECT_EQ(atoi(r->Get("x3d").c_str()), radar.viewX);
    }
    for (int frame = 4; frame <= 6; ++frame) ExpectView(s, frame, "sparkle", Sparkle(c).view, "sparkle");
    ExpectSparkleLine(s, c);
    if (c.on) {
        const Wide e = Expected(c.w, c.h);
        const int shift = radar.viewX - e.mapRight;
        char line[160];
        snprintf(line, sizeof line, "[hud] 3D radar viewport aligned: frame=%+d width=100 scale=%.4f shift=%+d viewX=%+d ",
                 e.mapRight, radar.scale, shift, radar.viewX);
        EXPECT_EQ(s.LogCount(line), 1u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HudViews,
                         ::testing::Values(ViewCase{640, 480}, ViewCase{1280, 720}, ViewCase{1260, 540},
                                           ViewCase{1280, 720, 0}, ViewCase{1280, 720, 2}, ViewCase{1280, 720, 3},
                                           // 21:9 with a least scale below its aspect: 0.5714, not 0.5
                                           ViewCase{1260, 540, 1, 0.5}, ViewCase{1260, 540, 3, 0.5},
                                           // the layout off: views as the host has them, no nudge
                                           ViewCase{1280, 720, 1, 0.75, false}),
                         [](const auto& p) {
                             return std::to_string(p.param.w) + "x" + std::to_string(p.param.h) + "_fix" +
                                    std::to_string(p.param.mode) + "_min" +
                                    std::to_string(static_cast<int>(p.param.minScale * 100)) +
                                    (p.param.on ? "" : "_off");
                         });

}  // namespace
