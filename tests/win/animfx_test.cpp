// The animation throttle and census with the real DLL in the stand-in, whose four set pieces (two
// beyond the far plane) and two particle systems are updated every frame (anim.cpp): the far
// ones advance one frame in seven as shipped and every frame with anim_update_all; the census's
// lines every 2 s hold the calls, advances, steps and carried fractions of the stand-in's record;
// each site whose bytes differ is left as it came, with its line, and the others go in. The keys
// follow the [debug] section game::Run opens.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

constexpr char kThrottleRemoved[] =
    "[anim] 1-in-7 animation throttle REMOVED (0x4A6DC4 xor cl,cl -> mov cl,1). Set pieces beyond the 250 m "
    "TestPosInFrustrumOfPlayer far plane now advance EVERY frame instead of one frame in seven.";
constexpr char kThrottleKept[] =
    "[anim] 1-in-7 animation throttle NOT removed (signature mismatch). Set pieces beyond the 250 m "
    "TestPosInFrustrumOfPlayer far plane now advance EVERY frame instead of one frame in seven.";
constexpr char kCensusArmed[] =
    "[anim] census ARMED on AnimEntityDSG::Update (0x004A6D50). Reports every 2 s: calls, how many of them actually "
    "advanced the animation, mean dt, and the particle-box magnitude.";
constexpr char kCensusOff[] = "[anim] AnimEntityDSG::Update signature mismatch - that half of the census is OFF.";
constexpr char kProbeArmed[] =
    "[ps] clock probe ARMED on tParticleSystem::Advance (0x0058B460) - every particle system in the game. Watch for "
    "uid/fac 6C681F58 (ufo_ps) and 0814B827 (ufo_fx_ps).";
constexpr char kProbeOff[] = "[ps] tParticleSystem::Advance signature mismatch - probe OFF.";
constexpr char kSummary[] =
    "[anim] 4 anim entities this window, 2 of them advancing on fewer than half their calls (i.e. throttled).";

// The shipped bytes at the three sites, and what the other build has there.
constexpr char kThrottleBytes[] = "32C9EB02B101";
constexpr char kUpdateBytes[] = "83EC28538BD98B03568D4C2408518BCB";
constexpr char kAdvanceBytes[] = "8A511433C03AD074218B4110D94018D9";

struct Call {
    unsigned stepMs;
    bool seen;      // +0x100 (an entity) or +0x28 (a system) not 0 when it was called
    bool advanced;  // the entity's update advanced it
};

struct Session {
    game::Play play;
    std::map<std::string, std::vector<Call>> calls;  // by uid
    rec::Event end, sites;
};

Session Play(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    Session s;
    s.play = game::Run(dir, ini, "--anim " + args);
    for (const auto& e : s.play.events) {
        if (e.tag == "anim")
            s.calls[e.Get("uid")].push_back({static_cast<unsigned>(e.Num("step_ms")), e.Num("seen") != 0,
                                             e.Num("advanced") != 0});
        else if (e.tag == "ps")
            s.calls[e.Get("uid")].push_back({static_cast<unsigned>(e.Num("step_ms")), e.Num("carried") != 0, false});
    }
    if (auto e = rec::First(s.play.events, "animend")) s.end = *e;
    if (auto e = rec::First(s.play.events, "animsites")) s.sites = *e;
    return s;
}

int Advances(const std::vector<Call>& calls)
{
    int n = 0;
    for (const Call& c : calls) n += c.advanced ? 1 : 0;
    return n;
}

// The far set pieces advance on every seventh update, as the host's own counter has it.
void ExpectOneInSeven(const std::vector<Call>& calls)
{
    ASSERT_GE(calls.size(), 14u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].advanced, i % 7 == 6) << "update " << i + 1;
}

void ExpectCallersKept(const Session& s)
{
    EXPECT_GT(s.end.Num("checks"), 0u);
    EXPECT_EQ(s.end.Num("bad"), 0u) << s.end.Get("first");
}

struct ThrottleCase {
    const char* name;
    const char* ini;
    const char* args;
    bool everyFrame;
    const char* line;  // the throttle line, or none
    const char* throttleBytes;
};

class AnimThrottle : public testing::TestWithParam<ThrottleCase> {};

TEST_P(AnimThrottle, FarSetPiecesAdvanceOneFrameInSevenUnlessTheThrottleIsRemoved)
{
    const ThrottleCase& c = GetParam();
    const Session s = Play(c.ini, std::string("--frames 70 ") + c.args);
    ASSERT_TRUE(s.play.Ended());
    ExpectCallersKept(s);
    for (const char* inside : {"A0000001", "A0000004"}) {
        ASSERT_EQ(s.calls.at(inside).size(), 70u);
        EXPECT_EQ(Advances(s.calls.at(inside)), 70) << inside;
    }
    for (const char* beyond : {"A0000002", "A0000003"}) {
        SCOPED_TRACE(beyond);
        if (c.everyFrame)
            EXPECT_EQ(Advances(s.calls.at(beyond)), 70);
        else
            ExpectOneInSeven(s.calls.at(beyond));
    }
    if (c.line) {
        EXPECT_TRUE(s.play.Logged(c.line));
    }
    EXPECT_EQ(s.play.CountStarting("[anim] 1-in-7"), c.line ? 1 : 0);
    // Only the throttle was asked for: no census, no probe, nothing hooked.
    EXPECT_EQ(s.play.CountStarting("[anim] census") + s.play.CountStarting("[anim] AnimEntityDSG") +
                  s.play.CountStarting("[ps]"),
              0);
    EXPECT_EQ(s.sites.Get("throttle"), c.throttleBytes);
    EXPECT_EQ(s.sites.Get("update"), kUpdateBytes);
    EXPECT_EQ(s.sites.Get("advance"), kAdvanceBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnimThrottle,
    testing::Values(ThrottleCase{"Shipped", "", "", false, nullptr, kThrottleBytes},
                    ThrottleCase{"Removed", "anim_update_all=1\n",
                                 "--wait \"log:[anim] 1-in-7 animation throttle\"", true, kThrottleRemoved,
                                 "B101EB02B101"},
                    ThrottleCase{"OtherBuild", "anim_update_all=1\n",
                                 "--anim-foreign throttle --wait \"log:[anim] 1-in-7 animation throttle\"", false,
                                 kThrottleKept, "30C9EB02B101"}),
    [](const testing::TestParamInfo<ThrottleCase>& i) { return std::string(i.param.name); });

// One window's line of an entity or a particle system, as its numbers.
struct Line {
    std::string uid;
    unsigned calls = 0, advanced = 0, carried = 0;
    double mean = 0, perSecond = 0, min = 0, max = 0, pbox = 0;
    int vis = -1, play = -1;
    unsigned idx = 0;
    std::string fac;
};

std::vector<Line> EntityLines(const game::Play& p, const std::string& uid)
{
    std::vector<Line> out;
    for (const std::string& text : p.log) {
        char u[16] = {};
        Line l;
        double pct = 0;
        if (sscanf(text.c_str(),
                   "[anim] uid=%8s idx=%u  calls=%u advanced=%u (%lf%%)  mean dt=%lf ms  vis=%d play=%d  pbox|max|=%lf",
                   u, &l.idx, &l.calls, &l.advanced, &pct, &l.mean, &l.vis, &l.play, &l.pbox) == 9 &&
            uid == u) {
            l.uid = u;
            out.push_back(l);
        }
    }
    return out;
}

std::vector<Line> SystemLines(const game::Play& p, const std::string& uid)
{
    std::vector<Line> out;
    for (const std::string& text : p.log) {
        char u[16] = {}, f[16] = {};
        Line l;
        double pct = 0;
        if (sscanf(text.c_str(), "[ps] uid=%8s fac=%8s  %lf/s  dt mean=%lf min=%lf max=%lf ms  carried=%u (%lf%%)", u, f,
                   &l.perSecond, &l.mean, &l.min, &l.max, &l.carried, &pct) == 8 &&
            uid == u) {
            l.uid = u;
            l.fac = f;
            out.push_back(l);
        }
    }
    return out;
}

// The windows, one after the other, hold the calls of the record from the first on: the calls of
// each window are taken exactly, an advance or a step of the call in flight at a window's end may
// fall into the next one.
void ExpectWindowsMatchTheRecord(const std::vector<Line>& lines, size_t windows, const std::vector<Call>& calls)
{
    size_t taken = 0;
    long loggedAdvances = 0, recordAdvances = 0;
    double loggedMs = 0, recordMs = 0;
    for (size_t k = 0; k < windows; ++k) {
        SCOPED_TRACE("window " + std::to_string(k + 1));
        ASSERT_LE(taken + lines[k].calls, calls.size());
        for (size_t i = taken; i < taken + lines[k].calls; ++i) {
            recordAdvances += calls[i].seen ? 1 : 0;
            recordMs += calls[i].stepMs;
        }
        taken += lines[k].calls;
        loggedAdvances += lines[k].advanced;
        loggedMs += lines[k].mean * lines[k].calls;
        EXPECT_LE(loggedAdvances, recordAdvances);
        EXPECT_GE(loggedAdvances, recordAdvances - 1);
        EXPECT_NEAR(loggedMs, recordMs, 17 + 0.01 * static_cast<double>(taken));
    }
}

TEST(AnimCensus, EveryTwoSecondsTheLinesHoldTheStandInsCallsAdvancesAndSteps)
{
    // On the stand-in's clock: its frames follow at 60 a second of that clock, and so do the
    // census's two-second windows, however long the machine holds the host up (on the real clock
    // a window it held still had no calls of some set piece, and no line for it).
    const Session s = Play("anim_diag=1\n", std::string("--virtual-clock --paced --fps 60 --frames 10 --wait \"log:") +
                                                         kProbeArmed + "\" --until \"logs:3:" + kSummary + "\"");
    ASSERT_TRUE(s.play.Ended());
    ExpectCallersKept(s);
    EXPECT_TRUE(s.play.Logged(kCensusArmed));
    EXPECT_TRUE(s.play.Logged(kProbeArmed));
    EXPECT_EQ(s.play.CountStarting("[anim] 1-in-7"), 0) << "the throttle was not asked for";
    ASSERT_GE(s.play.Count(kSummary), 3);
    EXPECT_EQ(s.sites.Get("throttle"), kThrottleBytes);
    EXPECT_EQ(s.sites.Get("update").substr(0, 2), "E9");
    EXPECT_EQ(s.sites.Get("advance").substr(0, 2), "E9");
    ExpectOneInSeven(s.calls.at("A0000002"));

    // The two set pieces with a particle box have lines; the two without one none. The process
    // may end inside a window's lines: the windows compared are those every line of which is in.
    const std::vector<Line> nearBox = EntityLines(s.play, "A0000001");
    const std::vector<Line> farBox = EntityLines(s.play, "A0000002");
    const std::vector<Line> active = SystemLines(s.play, "5E000001");
    const std::vector<Line> idle = SystemLines(s.play, "5E000002");
    size_t windows = static_cast<size_t>(s.play.Count(kSummary));
    for (size_t n : {nearBox.size(), farBox.size(), active.size(), idle.size()}) {
        EXPECT_GE(n + 1, windows);
        EXPECT_LE(n, windows + 1);
        windows = std::min(windows, n);
    }
    ASSERT_GE(windows, 3u);
    EXPECT_TRUE(EntityLines(s.play, "A0000003").empty());
    EXPECT_TRUE(EntityLines(s.play, "A0000004").empty());
    for (const Line& l : nearBox) {
        EXPECT_EQ(l.idx, 10u);
        EXPECT_EQ(l.vis, 1);
        EXPECT_EQ(l.play, 1);
        EXPECT_EQ(l.pbox, 40);
    }
    for (const Line& l : farBox) {
        EXPECT_EQ(l.idx, 11u);
        EXPECT_EQ(l.vis, 0);
        EXPECT_EQ(l.play, 1);
        EXPECT_EQ(l.pbox, 123);
        EXPECT_LT(l.advanced * 2, l.calls);
    }
    {
        SCOPED_TRACE("near");
        ExpectWindowsMatchTheRecord(nearBox, windows, s.calls.at("A0000001"));
    }
    {
        SCOPED_TRACE("far");
        ExpectWindowsMatchTheRecord(farBox, windows, s.calls.at("A0000002"));
    }

    // The particle systems, updated in the same frames as the set pieces: a window's calls are the
    // near set piece's, give or take the one frame a window's end may split.
    const std::vector<Call>& activeCalls = s.calls.at("5E000001");
    const std::vector<Call>& idleCalls = s.calls.at("5E000002");
    size_t taken = 0;
    long logged = 0, record = 0;
    double loggedMs = 0, recordMs = 0;
    for (size_t k = 0; k < windows; ++k) {
        SCOPED_TRACE("window " + std::to_string(k + 1));
        const unsigned calls = nearBox[k].calls;
        EXPECT_EQ(active[k].fac, "FAC00001");
        EXPECT_EQ(idle[k].fac, "00000000") << "no factory";
        EXPECT_EQ(idle[k].carried, 0u);
        // Frames of 16 and 17 ms, but for the first, which starts the clock.
        const int least = k == 0 ? static_cast<int>(std::min(16u, activeCalls.front().stepMs)) : 16;
        EXPECT_EQ(active[k].min, least);
        EXPECT_EQ(active[k].max, 17);
        EXPECT_EQ(idle[k].min, least);
        EXPECT_EQ(idle[k].max, 17);
        // A window is at least 2 s long.
        EXPECT_GT(active[k].perSecond, 0);
        EXPECT_LE(active[k].perSecond, (calls + 1) / 2.0 + 0.5);
        ASSERT_LE(taken + calls, activeCalls.size());
        for (size_t i = taken; i < taken + calls; ++i) {
            record += activeCalls[i].seen ? 1 : 0;
            recordMs += activeCalls[i].stepMs;
        }
        taken += calls;
        logged += active[k].carried;
        loggedMs += active[k].mean * calls;
        EXPECT_NEAR(static_cast<double>(logged), static_cast<double>(record), 2);
        EXPECT_NEAR(loggedMs, recordMs, 51 + 0.01 * static_cast<double>(taken));
    }
    ASSERT_FALSE(idleCalls.empty());
    for (const Call& c : idleCalls) EXPECT_FALSE(c.seen) << "an idle system carries nothing";
    // The active system carries a fraction on most calls: 0.05 particles per ms.
    EXPECT_GT(record, static_cast<long>(taken / 2));
}

struct OtherBuildCase {
    const char* name;
    const char* site;
    std::vector<const char*> lines;
    const char* update;   // the bytes the update site ends with: its own, or null for a hook
    const char* advance;
};

class AnimOtherBuild : public testing::TestWithParam<OtherBuildCase> {};

TEST_P(AnimOtherBuild, ASiteWhoseBytesDifferIsLeftAsItCameAndTheOthersGoIn)
{
    const OtherBuildCase& c = GetParam();
    const Session s = Play("anim_diag=1\nanim_update_all=1\n",
                           std::string("--frames 21 --anim-foreign ") + c.site + " --wait \"log:[ps] \"");
    ASSERT_TRUE(s.play.Ended());
    ExpectCallersKept(s);
    for (const char* line : c.lines) EXPECT_TRUE(s.play.Logged(line)) << line;
    EXPECT_EQ(s.play.CountStarting("[anim] census ARMED") + s.play.CountStarting("[anim] AnimEntityDSG"), 1);
    // The probe's verdict once; its window reports (every 2 s of a session the machine drew
    // slowly) are not verdicts.
    EXPECT_EQ(s.play.CountStarting("[ps] clock probe ARMED") + s.play.CountStarting("[ps] tParticleSystem::Advance"), 1);
    if (c.update)
        EXPECT_EQ(s.sites.Get("update"), c.update);
    else
        EXPECT_EQ(s.sites.Get("update").substr(0, 2), "E9");
    if (c.advance)
        EXPECT_EQ(s.sites.Get("advance"), c.advance);
    else
        EXPECT_EQ(s.sites.Get("advance").substr(0, 2), "E9");
    // The set pieces advance as the throttle's line says, however the hooks went.
    const bool removed = s.play.Logged(kThrottleRemoved);
    EXPECT_EQ(s.sites.Get("throttle"), removed ? "B101EB02B101" : "30C9EB02B101");
    if (removed)
        EXPECT_EQ(Advances(s.calls.at("A0000002")), 21);
    else
        ExpectOneInSeven(s.calls.at("A0000002"));
    EXPECT_EQ(Advances(s.calls.at("A0000001")), 21);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, AnimOtherBuild,
    testing::Values(OtherBuildCase{"Throttle", "throttle", {kThrottleKept, kCensusArmed, kProbeArmed}, nullptr, nullptr},
                    OtherBuildCase{"Update", "update", {kThrottleRemoved, kCensusOff, kProbeArmed},
                                   "83EC285389CB8B03568D4C2408518BCB", nullptr},
                    OtherBuildCase{"Advance", "advance", {kThrottleRemoved, kCensusArmed, kProbeOff}, nullptr,
                                   "8A511431C03AD074218B4110D94018D9"}),
    [](const testing::TestParamInfo<OtherBuildCase>& i) { return std::string(i.param.name); });

}  // namespace
