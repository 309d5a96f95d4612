// The on-foot fix in the stand-in's on-foot world with the real DLL: a second of play at 60 Hz
// and at 240 Hz, the character's jump, running jump, air control and walk, its surf and get-in
// counters and a traffic car's kick, against the stand-in's rules at 60 Hz (foot.cpp); what the
// callers saw around each site; the host as it came when a site differs.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ratefix_session.h"

namespace {

struct Row {
    unsigned n, ms, t, state;
    std::map<std::string, double> v;
};

struct Foot {
    std::vector<Row> rows;
    std::map<std::string, std::string> bytes;
    std::vector<rec::Event> sites;
    rec::Event tally;
    std::vector<std::string> log, lines;
};

Foot Play(const std::string& modeB, const std::string& args, const std::string& more = "")
{
    const rfw::Session s = rfw::Play(modeB, "--rf-quiet --foot-world " + args, more);
    Foot f;
    f.log = s.log;
    for (const auto& e : s.events) {
        if (e.tag == "foot") {
            Row r{static_cast<unsigned>(e.Num("n")), static_cast<unsigned>(e.Num("ms")),
                  static_cast<unsigned>(e.Num("t")), static_cast<unsigned>(strtoul(e.Get("state").c_str(), nullptr, 16)), {}};
            for (const auto& kv : e.fields) r.v[kv.first] = strtod(kv.second.c_str(), nullptr);
            f.rows.push_back(r);
            f.lines.push_back(e.line);
        } else if (e.tag == "footsite") {
            f.sites.push_back(e);
        } else if (e.tag == "footbytes") {
            f.bytes[e.Get("site")] = e.Get("bytes");
        } else if (e.tag == "foottally") {
            f.tally = e;
        }
    }
    return f;
}

// Every caller saw what the host's own instructions leave.
void ExpectSitesClean(const Foot& f)
{
    EXPECT_FALSE(f.sites.empty());
    for (const auto& e : f.sites) EXPECT_EQ(e.Get("bad"), "0") << e.line;
}

const std::string k60 = "rate=60\n", k240 = "rate=240\n", k240Off = "rate=240\nfoot_fix=0\n";

// A value after the step that ends at each 50 ms boundary (a step boundary at both rates).
std::vector<double> AtBoundaries(const Foot& f, const char* key)
{
    std::vector<double> out;
    for (const Row& r : f.rows)
        if ((r.t + r.ms) % 50 == 0) out.push_back(r.v.at(key));
    return out;
}

struct Arc {
    double apex = 0, airtime = 0, distance = 0;
};
// The flight from the step starting at `from`: the highest height, and when and how far the
// height crosses 0, between the last step above it and the landing step.
Arc Flight(const Foot& f, unsigned from)
{
    Arc a;
    double lastY = 0, lastX = 0, lastEnd = from;
    for (const Row& r : f.rows) {
        if (r.t < from) continue;
        const double y = r.v.at("y"), x = r.v.at("x"), end = r.t + r.ms;
        a.apex = std::max(a.apex, y);
        if (r.v.at("landed") != 0) {
            const double k = lastY / (lastY - y);
            a.airtime = (lastEnd - from + k * (end - lastEnd)) / 1000.0;
            a.distance = lastX + k * (x - lastX);
            return a;
        }
        lastY = y, lastX = x, lastEnd = end;
    }
    return a;
}

TEST(FootFix, AStandingJumpsApexAndAirtimeAsAt60Hz)
{
    const Foot sixty = Play(k60, "--foot-jump 100"), fixed = Play(k240, "--foot-jump 100"),
               off = Play(k240Off, "--foot-jump 100");
    for (const Foot* f : {&sixty, &fixed, &off}) ExpectSitesClean(*f);
    const Arc a = Flight(sixty, 100), b = Flight(fixed, 100), c = Flight(off, 100);
    ASSERT_GT(a.airtime, 0.3);
    EXPECT_NEAR(b.apex, a.apex, a.apex * 0.01);
    EXPECT_NEAR(b.airtime, a.airtime, a.airtime * 0.01);
    EXPECT_GT(std::fabs(c.apex - a.apex), a.apex * 0.02) << "inert would pass";
    EXPECT_GT(std::fabs(c.airtime - a.airtime), a.airtime * 0.02) << "inert would pass";
    // The air control's heading and the facing's blend at every 50 ms boundary of the flight.
    const auto h60 = AtBoundaries(sixty, "heading"), h240 = AtBoundaries(fixed, "heading"),
               hOff = AtBoundaries(off, "heading");
    const auto f60 = AtBoundaries(sixty, "facing"), f240 = AtBoundaries(fixed, "facing"), fOff = AtBoundaries(off, "facing");
    ASSERT_EQ(h60.size(), h240.size());
    int airborne = 0, apart = 0, facingApart = 0;
    for (size_t i = 0; i < h60.size() && i < 10; ++i) {
        SCOPED_TRACE(i);
        if (h60[i] == 0 || i > 9) continue;
        airborne += 1;
        EXPECT_NEAR(h240[i], h60[i], h60[i] * 0.01);
        EXPECT_NEAR(f240[i], f60[i], std::fabs(f60[i]) * 0.01);
        apart += std::fabs(hOff[i] - h60[i]) > h60[i] * 0.02;
        // The facing nears its target: what is left of the way tells the blends apart.
        facingApart += std::fabs(fOff[i] - f60[i]) > (1 - f60[i]) * 0.02;
    }
    EXPECT_GE(airborne, 6);
    EXPECT_EQ(apart, airborne);
    EXPECT_GE(facingApart, 4);
    // The report counts the corrected steps of the flight.
    bool reported = false;
    for (const auto& l : fixed.log)
        reported |= l.rfind("[footfix] this session: ", 0) == 0 && l.find(" jump steps and 0 take-off") != std::string::npos &&
                    l.find("this session: 0 ") == std::string::npos;
    EXPECT_TRUE(reported);
}

// The stand-in's rule over 1/60 s steps: the running jump's take-off gives 400/60, then the
// flight at 5 m/s.
Arc RunningJumpBySixtieths()
{
    const double h = 1 / 60.0;
    double vy = 400 * h, y = 0, x = 0;
    for (;;) {
        const double ny = y + vy * h, nx = x + 5 * h;
        vy += -20 * h;
        if (ny <= 0) return {0, 0, x + (nx - x) * y / (y - ny)};
        y = ny, x = nx;
    }
}

TEST(FootFix, ARunningJumpsTakeoffAndDistanceAsOverA60HzStep)
{
    const Foot fixed = Play(k240, "--foot-run-jump 100"), off = Play(k240Off, "--foot-run-jump 100");
    ExpectSitesClean(fixed);
    const Row* takeoff = nullptr;
    for (const Row& r : fixed.rows)
        if (r.t == 100) takeoff = &r;
    ASSERT_NE(takeoff, nullptr);
    EXPECT_NEAR(takeoff->v.at("vy"), 400 / 60.0, 400 / 60.0 * 0.01);
    const double expected = RunningJumpBySixtieths().distance;
    EXPECT_NEAR(Flight(fixed, 104).distance, expected, expected * 0.01);
    EXPECT_LT(Flight(off, 104).distance, expected * 0.5);
}

TEST(FootFix, TheWalksBlendsAsAt60Hz)
{
    const Foot sixty = Play(k60, ""), fixed = Play(k240, ""), off = Play(k240Off, "");
    for (const auto& [key, target] : {std::pair<const char*, double>{"wspeed", 5}, {"wfacing", 2}}) {
        SCOPED_TRACE(key);
        const auto a = AtBoundaries(sixty, key), b = AtBoundaries(fixed, key), c = AtBoundaries(off, key);
        ASSERT_EQ(a.size(), 20u);
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(b[i], a[i], a[i] * 0.01) << i;
            // What is left of the way tells the blends apart.
            EXPECT_GT(std::fabs(c[i] - a[i]), (target - a[i]) * 0.02) << i;
        }
    }
}

unsigned WindowOf(const Row& r)
{
    return rfw::WindowOf(r.t);
}

TEST(FootFix, TheSurfAndGetInCountersMoveOncePerWindowOnTheBeat)
{
    const std::string args = "--foot-surf 100:400 --foot-get-in 100";
    const Foot sixty = Play(k60, args), fixed = Play(k240, args), off = Play(k240Off, args);
    for (const Foot* f : {&sixty, &fixed}) ExpectSitesClean(*f);
    for (const char* key : {"surf", "getin"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(AtBoundaries(fixed, key), AtBoundaries(sixty, key));
        EXPECT_NE(AtBoundaries(off, key), AtBoundaries(sixty, key));
    }
    // Each moves on the first step of a window only; the get-in counter keeps the other bits.
    unsigned lastWindow = ~0u;
    double surf = 0, getIn = 0;
    int surfMoves = 0;
    for (const Row& r : fixed.rows) {
        const bool beat = WindowOf(r) != lastWindow;
        lastWindow = WindowOf(r);
        if (r.v.at("surf") != surf && r.v.at("surf") != 0) {
            EXPECT_TRUE(beat) << r.n;
            EXPECT_EQ(r.v.at("surf"), surf + 1) << r.n;
            surfMoves += 1;
        }
        if (r.v.at("getin") != getIn && r.t != 100) {
            EXPECT_TRUE(beat) << r.n;
        }
        surf = r.v.at("surf"), getIn = r.v.at("getin");
        EXPECT_EQ(r.v.at("high"), 0x18) << r.n;
    }
    EXPECT_EQ(surfMoves, 18);  // windows 6 to 23
}

TEST(FootFix, AKickBetweenBeatsIsHeldNotQueued)
{
    struct Case {
        const char* name;
        std::string args;
        unsigned kicks60, kicks240, held240, kicksOff;
    } const cases[] = {
        // Steps 104 and 108 at 240 Hz: between beats, and the touch is over by the next.
        {"a short touch", "--foot-touch 104:8", 0, 0, 2, 2},
        // 60 Hz steps at 100 and 117: two kicks; at 240 Hz the beats at 100 and 120.
        {"a long touch", "--foot-touch 100:30", 2, 2, 6, 8},
        {"state 1", "--foot-touch 100:30 --foot-state 1", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Foot sixty = Play(k60, c.args), fixed = Play(k240, c.args), off = Play(k240Off, c.args);
        // The flags the host's jne reads: a compare with 2, or an unequal one for a held kick.
        for (const Foot* f : {&sixty, &fixed, &off}) ExpectSitesClean(*f);
        EXPECT_EQ(sixty.tally.Num("kicks"), c.kicks60);
        EXPECT_EQ(fixed.tally.Num("kicks"), c.kicks240);
        EXPECT_EQ(fixed.tally.Num("held"), c.held240);
        EXPECT_EQ(off.tally.Num("kicks"), c.kicksOff);
    }
}

TEST(FootFix, At60HzAndInModeOffTheCharacterRunsAsWithoutTheFix)
{
    const std::string args = "--foot-jump 100 --foot-surf 100:400 --foot-get-in 100 --foot-touch 100:30";
    struct Case {
        const char* name;
        std::string modeB, more;
    } const cases[] = {{"60 Hz", k60, ""}, {"mode off", k240, "[mode]\nactive=off\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Foot with = Play(c.modeB, args, c.more), without = Play(c.modeB + "foot_fix=0\n", args, c.more);
        ASSERT_EQ(with.rows.size(), 60u);
        EXPECT_EQ(with.lines, without.lines);
        EXPECT_EQ(rec::Starting(without.log, "[footfix]"), std::vector<std::string>{"[footfix] off ([modeB] foot_fix = 0)"});
    }
}

TEST(FootFix, LeftOutByItsNameAndOffWithTheRateFix)
{
    struct Case {
        const char* name;
        std::string modeB, more;
        std::vector<std::string> lines;
    } const cases[] = {
        // The stomp sound, which keeps whichever of the two functions it finds, left out: the slot
        // is the foot fix's own to leave.
        {"hooks_off", k240, "hooks_off=FootFix,StompSound\n", {}},
        {"rate_fix 0", k240 + "rate_fix=0\nfoot_fix=1\n", "hooks_off=StompSound\n", {"[footfix] off ([modeB] foot_fix = 0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Foot f = Play(c.modeB, "--foot-surf 100:400", c.more);
        EXPECT_EQ(rec::Starting(f.log, "[footfix]"), c.lines);
        EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "[hooks] SKIPPED FootFix (hooks_off)"), c.lines.empty() ? 1 : 0);
        EXPECT_EQ(f.bytes.at("slot"), "F0CE4000");
    }
}

// ---- hosts that differ

const std::map<std::string, std::string> kAsShipped = {
    {"surf", "FF4724EB07"}, {"getin", "4833C183E007"}, {"slot", "F0CE4000"},
    {"kick", "83B9A400000002"}, {"surf_reset", "C7472400000000"},
};
const char kInstalled[] =
    "[footfix] installed: air control and turn rates scaled to the step (006C83D8/DC/AC/EC), jump arc and running-jump "
    "take-off as at 60 Hz (0x40CEF0 via 0x6161A4), surf and get-in counters on the 60 Hz beat (0x40E0BB, 0x4092F5). "
    "Inert at 60 Hz and in vanilla.";

TEST(FootFixSites, AnyOfTheElevenSitesOrTheSlotDifferingLeavesTheHostAsItCame)
{
    struct Case {
        const char* change;
        const char* line;
    } const cases[] = {
        {"40CEFC:40", "[footfix] site 0x40CEF0 not as expected - on-foot fixes OFF"},
        {"40CF70:DC", "[footfix] site 0x40CF6E not as expected - on-foot fixes OFF"},
        {"40D1B0:D8", "[footfix] site 0x40D1AE not as expected - on-foot fixes OFF"},
        {"40ADDC:B0", "[footfix] site 0x40ADDA not as expected - on-foot fixes OFF"},
        {"40ADE4:B0", "[footfix] site 0x40ADE2 not as expected - on-foot fixes OFF"},
        {"40D14A:30", "[footfix] site 0x40D148 not as expected - on-foot fixes OFF"},
        {"40D15B:B0", "[footfix] site 0x40D159 not as expected - on-foot fixes OFF"},
        {"40D16D:C3", "[footfix] site 0x40D16D not as expected - on-foot fixes OFF"},
        {"40D184:C3", "[footfix] site 0x40D184 not as expected - on-foot fixes OFF"},
        {"40E0C3:01", "[footfix] site 0x40E0B9 not as expected - on-foot fixes OFF"},
        {"4092FA:03", "[footfix] site 0x4092F3 not as expected - on-foot fixes OFF"},
        // Two differ: the first in the table's order is named.
        {"4092FA:03 --host-bytes 40CF70:DC", "[footfix] site 0x40CF6E not as expected - on-foot fixes OFF"},
        {"6161A4:6DD14000",
         "[footfix] JumpAction vtable slot 0x6161A4 holds 0040D16D, not 0x40CEF0 - on-foot fixes OFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // The stomp sound left out: it would take the slot the foot fix left.
        const Foot f = Play(k240, std::string("--foot-surf 100:400 --host-bytes ") + c.change, "hooks_off=StompSound\n");
        EXPECT_EQ(rec::Starting(f.log, "[footfix]"), std::vector<std::string>{c.line});
        for (const auto& kv : kAsShipped) {
            if (kv.first == "slot" && std::string(c.change).rfind("6161A4", 0) == 0) continue;
            if (kv.first == "surf_reset" && std::string(c.change).rfind("40E0C3", 0) == 0) continue;
            if (kv.first == "getin" && std::string(c.change).rfind("4092FA", 0) == 0) continue;
            EXPECT_EQ(f.bytes.at(kv.first), kv.second) << kv.first;
        }
        // Uncorrected: the surf counter counts every step.
        double most = 0;
        for (const Row& r : f.rows) most = std::max(most, r.v.at("surf"));
        EXPECT_GT(most, 60);
    }
}

TEST(FootFixSites, AnOptionalSiteDifferingLeavesThatOneOffAndTheRestCorrecting)
{
    struct Case {
        const char* change;
        const char* offLine;
        const char* kept;  // the optional site that still goes in
        const char* keptLine;
    } const cases[] = {
        {"4F576F:03", "[footfix] traffic-hit site 0x4F5769 not as expected - that one fix is OFF", "surf_reset",
         "[footfix] surf counter reset on the 60 Hz beat (0x40E0C0)."},
        {"40E0C6:01", "[footfix] surf reset site 0x40E0C0 not as expected - that one fix is OFF", "kick",
         "[footfix] traffic-hit kick on the 60 Hz beat (0x4F5769)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const Foot f = Play(k240, std::string("--foot-surf 100:400 --host-bytes ") + c.change);
        const auto lines = rec::Starting(f.log, "[footfix]");
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(std::count(lines.begin(), lines.end(), c.offLine));
        EXPECT_TRUE(std::count(lines.begin(), lines.end(), c.keptLine));
        EXPECT_TRUE(std::count(lines.begin(), lines.end(), kInstalled));
        EXPECT_NE(f.bytes.at(c.kept), kAsShipped.at(c.kept));
        // The rest corrects: the surf counter moves once a window.
        double before = 0, last = 0;
        for (const Row& r : f.rows) {
            if (r.t < 100) before = r.v.at("surf");
            if (r.t < 400) last = r.v.at("surf");
        }
        EXPECT_EQ(last - before, 18);
        // The host's own reset where ours is not in: its changed byte is what it writes.
        EXPECT_EQ(f.rows.back().v.at("surf"), std::string(c.change).rfind("40E0C6", 0) == 0 ? 0x01000000 : 0);
        if (std::string(c.change).rfind("4F576F", 0) == 0) {
            EXPECT_EQ(f.bytes.at("kick"), "83B9A400000003");
            EXPECT_NE(lines.back().find("held for the 60 Hz beat (site not installed)."), std::string::npos);
        }
    }
}

}  // namespace
