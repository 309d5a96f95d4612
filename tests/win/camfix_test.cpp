// The camera rate corrections in the stand-in's smoothing world with the real DLL: a second of
// play at 60 Hz and at 240 Hz, every smoothed value at each 50 ms boundary, the zoom and the
// zeroed filter, the wall push, the ease-in clock, the walker camera's fall test and stick turn,
// against the stand-in's rules at 60 Hz (smoothing.cpp); what the callers saw around each site;
// the host as it came when a site differs; the aim file.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

struct Row {
    unsigned n, ms, t;
    std::map<std::string, double> v;
};

struct Cams {
    std::vector<Row> rows;
    std::vector<std::string> lines;  // the "smooth" lines as recorded
    std::map<std::string, std::string> bytes;
    std::vector<rec::Event> sites;
    rec::Event tally;
    std::vector<std::string> log;
    std::string aim;
    bool aimFound = false;
};

Cams Play(const std::string& modeB, const std::string& args = "", const std::string& more = "")
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + more + harness::kNoDirect3DHooks + "[modeB]\n" + modeB));
    // Every installer is in before the first frame: the summary is the install order's last line.
    const auto run = dir.RunHost(" --no-window --wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\" "
                                 "--frames 60 --frame-ms 17,17,16 --smooth-world " + args,
                                 120000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Cams c;
    for (const auto& e : rec::Parse(dir.HostRecord())) {
        if (e.tag == "smooth") {
            Row r{static_cast<unsigned>(e.Num("n")), static_cast<unsigned>(e.Num("ms")),
                  static_cast<unsigned>(e.Num("t")), {}};
            for (const auto& kv : e.fields) r.v[kv.first] = strtod(kv.second.c_str(), nullptr);
            c.rows.push_back(r);
            c.lines.push_back(e.line);
        } else if (e.tag == "smoothsite" || e.tag == "smoothcall") {
            c.sites.push_back(e);
        } else if (e.tag == "smoothbytes") {
            c.bytes[e.Get("site")] = e.Get("bytes");
        } else if (e.tag == "smoothtally") {
            c.tally = e;
        } else if (e.tag == "wait") {
            EXPECT_EQ(e.Get("timeout"), "0") << "every installer was in before the first frame";
        }
    }
    c.log = rec::LogTexts(dir.Read("veltra.log"));
    c.aim = dir.Read("veltra_aim.csv", &c.aimFound);
    return c;
}

// Every caller saw what the host's own code leaves: around each of the 37 calls of the smoothing
// routine (the 35 listed callers' and the two filters') and each other site, every step.
void ExpectSitesClean(const Cams& c)
{
    std::vector<std::string> calls;
    size_t sites = 0;
    for (const auto& e : c.sites) {
        EXPECT_EQ(e.Get("bad"), "0") << e.line;
        EXPECT_EQ(e.Num("checks"), c.rows.size()) << e.line;
        if (e.tag == "smoothcall") calls.push_back(e.Get("site"));
        else sites += 1;
    }
    EXPECT_EQ(calls.size(), 37u);
    EXPECT_EQ(sites, 5u);
    EXPECT_TRUE(std::count(calls.begin(), calls.end(), "4277C8"));
    EXPECT_TRUE(std::count(calls.begin(), calls.end(), "42C2ED"));
    EXPECT_EQ(c.tally.Get("head_bad"), "0");
}

const std::string k60 = "rate=60\n", k240 = "rate=240\n", k240Off = "rate=240\ncam_fix=0\n";

// A value after the step that ends at each 50 ms boundary (a step boundary at both rates).
std::vector<double> AtBoundaries(const Cams& c, const std::string& key)
{
    std::vector<double> out;
    for (const Row& r : c.rows)
        if ((r.t + r.ms) % 50 == 0) out.push_back(r.v.at(key));
    return out;
}

// The largest difference between two runs' values at the 50 ms boundaries from `fromMs` on.
double MostApart(const Cams& a, const Cams& b, const std::string& key, unsigned fromMs = 50)
{
    const auto x = AtBoundaries(a, key), y = AtBoundaries(b, key);
    EXPECT_EQ(x.size(), 20u) << key;
    EXPECT_EQ(y.size(), 20u) << key;
    double most = 0;
    for (size_t i = fromMs / 50 - 1; i < x.size() && i < y.size(); ++i) most = std::max(most, std::fabs(x[i] - y[i]));
    return most;
}

// How far each value moves in the second: the desired values of smoothing.cpp.
constexpr int kAimed[5] = {9, 10, 11, 27, 29};
double Move(int i)
{
    if (std::count(std::begin(kAimed), std::end(kAimed), i)) return (10 + i) * 0.15;
    if (i == 35) return 2;
    if (i == 36) return 3;
    return 1.5 * (1 + 0.1 * i);
}

// Within 2 % of the value's move of the 60 Hz run with the fix, and at least twice that away
// without it, so that no value passes inert.
void ExpectAsAt60(const Cams& sixty, const Cams& fixed, const Cams& off, const std::string& key, double move,
                  unsigned fromMs = 50)
{
    const double tolerance = 0.02 * move;
    EXPECT_LE(MostApart(sixty, fixed, key, fromMs), tolerance) << key;
    EXPECT_GE(MostApart(sixty, off, key, fromMs), 2 * tolerance) << key;
}

const char kInstalled[] =
    "[camfix] installed: at 240 Hz the camera smoothing (SuperCam::MotionCubic, 0x420450) takes the matching fraction "
    "of a 60 Hz step. Inert at 60 Hz and in vanilla.";
const char kLevelTwo[] =
    "[camfix] level 2 ON: zoom/FOV filters, camera hand-overs and twist follow the 60 Hz step's own cubic; wall push "
    "(0x422900, 0x42C6BF) and ease-in clock (0x427528) corrected. Inert at 60 Hz and in vanilla.";
const char kCubicOff[] =
    "[camfix] SuperCam::MotionCubic at 0x420450 or one of its listed callers not as expected - camera fix OFF";
const char kLevelOne[] =
    "[camfix] level 2: a site at 0x4228FA / 0x42C6B9 / 0x427522 is not as expected - staying at level 1 (position / "
    "target / angle smoothing only)";
const char kFallOn[] =
    "[camfix] cam_fall_lag ON: at 240 Hz the walker camera's \"is the target falling\" test reads the drop over the "
    "last 60 Hz window, not one step (0x42AF31). Inert at 60 Hz and in vanilla.";
const char kStickOn[] =
    "[camfix] cam_stick_turn ON: at 240 Hz the walker camera turns with the stick as fast as at 60 Hz (0x42BEC7; the "
    "turn each step aims at is scaled to match the smoothing). Inert at 60 Hz and in vanilla.";

const std::map<std::string, std::string> kAsShipped = {
    {"cubic", "D944240CD84C240C"}, {"fall", "D9442464D81D007C6100"}, {"stick", "D88C24E8000000"},
    {"wall_a", "D9C0D8C9D9C0"},     {"wall_b", "D9C0D8C9D9C0"},        {"ease", "E83F1E1A00"},
};

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line) > 0;
}

// ---- the second of play

class CamFixPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sixty_ = new Cams(Play(k60));
        fixed_ = new Cams(Play(k240));
        off_ = new Cams(Play(k240Off));
    }
    static void TearDownTestSuite()
    {
        delete sixty_;
        delete fixed_;
        delete off_;
    }
    static Cams *sixty_, *fixed_, *off_;
};
Cams *CamFixPlay::sixty_, *CamFixPlay::fixed_, *CamFixPlay::off_;

TEST_F(CamFixPlay, EveryListedCallersValueAtEvery50msAsAt60Hz)
{
    ASSERT_EQ(fixed_->rows.size(), 240u);
    for (int i = 0; i < 35; ++i) {
        if (i == 32) continue;  // the walker's turn: its own test below
        ExpectAsAt60(*sixty_, *fixed_, *off_, "v" + std::to_string(i), Move(i));
    }
    for (const Cams* c : {sixty_, fixed_, off_}) ExpectSitesClean(*c);
    const auto lines = rec::Starting(fixed_->log, "[camfix]");
    EXPECT_TRUE(Has(lines, kInstalled));
    EXPECT_TRUE(Has(lines, kLevelTwo));
    EXPECT_TRUE(Has(lines, kFallOn));
    EXPECT_TRUE(Has(lines, kStickOn));
    for (const auto& kv : kAsShipped) EXPECT_NE(fixed_->bytes.at(kv.first), kv.second) << kv.first;
}

// The first line of `lines` beginning with `start`, or "".
std::string Starting(const std::vector<std::string>& lines, const std::string& start)
{
    for (const auto& l : lines)
        if (l.rfind(start, 0) == 0) return l;
    return "";
}

TEST_F(CamFixPlay, TheExitReportCountsWhatTheHostCalled)
{
    const auto lines = rec::Starting(fixed_->log, "[camfix]");
    const size_t steps = fixed_->rows.size();
    // Every listed call of every step replaced, none held (no lag past 0.618), none left.
    const std::string session = Starting(lines, "[camfix] this session: ");
    EXPECT_EQ(session.rfind("[camfix] this session: " + std::to_string(35 * steps) + " camera smoothing calls replaced (", 0), 0u)
        << session;
    EXPECT_NE(session.find(" aimed ahead, 0 held for the 60 Hz beat), 0 left to the game."), std::string::npos) << session;
    EXPECT_EQ(session.find("(0 aimed ahead"), std::string::npos) << session;
    // The two filters each step, the one whose velocity the host zeroes on the reset formula from
    // its third step; both wall pushes and the ease-in every step.
    EXPECT_EQ(Starting(lines, "[camfix] level 2: "),
              "[camfix] level 2: " + std::to_string(steps + 2) + " FOV / hand-over / twist calls on the window cubic, 0 "
              "re-seeded rod steps, " + std::to_string(2 * steps) + " wall-push lags, " + std::to_string(steps) +
              " ease-in clock steps.");
    EXPECT_EQ(Starting(lines, "[camfix] audit: "),
              "[camfix] audit: " + std::to_string(steps - 2) + " steps of a filter whose rate is zeroed every step "
              "(cam_fov_reset), 0 smoothing calls with a lag past 0.618 taken whole on the beat (cam_big_lag).");
    EXPECT_EQ(Starting(lines, "[camfix] cam_fall_lag: " + std::to_string(steps) + " walker camera steps at 240 Hz, ").empty(), false);
    EXPECT_EQ(Starting(lines, "[camfix] cam_stick_turn: " + std::to_string(steps) + " fast steps; walker lag 0.200, ").empty(),
              false);
}

TEST(CamFix, LeftOutByItsNameOffWithTheRateFixAndByLevelAndSubFix)
{
    struct Case {
        const char* name;
        std::string modeB, more;
        std::vector<std::string> lines;       // the [camfix] lines at start-up, when given
        std::vector<std::string> asShipped;   // the sites left as shipped
    } const cases[] = {
        {"hooks_off", k240, "hooks_off=CamFix\n", {}, {"cubic", "fall", "stick", "wall_a", "wall_b", "ease"}},
        {"rate_fix 0", k240 + "rate_fix=0\ncam_fix=2\n", "", {"[camfix] off ([modeB] cam_fix = 0)"},
         {"cubic", "fall", "stick", "wall_a", "wall_b", "ease"}},
        {"level 1", k240 + "cam_fix=1\n", "", {kInstalled, kFallOn, kStickOn}, {"wall_a", "wall_b", "ease"}},
        {"no sub-fixes", k240 + "cam_fall_lag=0\ncam_stick_turn=0\n", "", {kInstalled, kLevelTwo}, {"fall", "stick"}},
    };
    const Cams bare = Play(k240Off);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cams f = Play(c.modeB, "", c.more);
        auto lines = rec::Starting(f.log, "[camfix]");
        lines.resize(std::min(lines.size(), c.lines.size()));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "[hooks] SKIPPED CamFix (hooks_off)"), c.name == std::string("hooks_off") ? 1 : 0);
        for (const auto& kv : kAsShipped) {
            const bool shipped = std::count(c.asShipped.begin(), c.asShipped.end(), kv.first) > 0;
            if (shipped) EXPECT_EQ(f.bytes.at(kv.first), kv.second) << kv.first;
            else EXPECT_NE(f.bytes.at(kv.first), kv.second) << kv.first;
        }
        ExpectSitesClean(f);
        if (c.name == std::string("level 1")) {
            // The filters of no listed caller, the wall push and the ease-in are the host's own.
            for (const char* key : {"v35", "v36", "wall_a", "wall_b", "ease"}) EXPECT_EQ(MostApart(f, bare, key), 0) << key;
            EXPECT_NE(Starting(rec::Starting(f.log, "[camfix]"), "[camfix] this session: ")
                          .find(", " + std::to_string(2 * f.rows.size()) + " left to the game."),
                      std::string::npos);
        }
    }
}

TEST_F(CamFixPlay, TheZoomAndAZeroedFilterFollowOneCubicPerWindow)
{
    ExpectAsAt60(*sixty_, *fixed_, *off_, "v35", Move(35));
    // The zeroed filter from its jump at 300 ms, long after the host's zeroing was seen (two
    // steps): until then the window cubic takes its steps.
    ExpectAsAt60(*sixty_, *fixed_, *off_, "v36", Move(36), 350);
}

TEST_F(CamFixPlay, TheWallPushPerWindowAsAt60Hz)
{
    // From 5 towards 1: the move is 4.
    ExpectAsAt60(*sixty_, *fixed_, *off_, "wall_a", 4);
    ExpectAsAt60(*sixty_, *fixed_, *off_, "wall_b", 4);
}

TEST_F(CamFixPlay, TheEaseInClocksMsPerSecondAsAt60Hz)
{
    const double sixty = sixty_->rows.back().v.at("ease"), fixed = fixed_->rows.back().v.at("ease"),
                 off = off_->rows.back().v.at("ease");
    // The 60 Hz clock: 16 x 1.02, 16 x 1.02, 16 x 0.96 truncated, 20 times.
    EXPECT_EQ(sixty, 20 * (16 + 16 + 15));
    EXPECT_NEAR(fixed, sixty, 0.02 * sixty);
    EXPECT_GT(std::fabs(off - sixty), 0.04 * sixty);
}

TEST_F(CamFixPlay, TheFallVerdictsPerSecondAsAt60HzOnABumpyDescent)
{
    // The ms of steps the target was seen falling.
    const auto fallingMs = [](const Cams& c) {
        double ms = 0;
        for (const Row& r : c.rows) ms += r.v.at("falling") * r.ms;
        return ms;
    };
    const double sixty = fallingMs(*sixty_), fixed = fallingMs(*fixed_), off = fallingMs(*off_);
    // The 200 ms fall, and none of the bumps.
    EXPECT_NEAR(sixty, 200, 20);
    EXPECT_NEAR(fixed, sixty, 20);
    EXPECT_GT(std::fabs(off - sixty), 40);
    const auto lines = rec::Starting(fixed_->log, "[camfix]");
    const auto fall = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("[camfix] cam_fall_lag: 240 walker camera steps", 0) == 0; });
    EXPECT_NE(fall, lines.end());
}

TEST_F(CamFixPlay, TheWalkerTurnsWithTheStickAsFastAsAt60Hz)
{
    // The steady turn over the second half of the second.
    const auto rate = [](const Cams& c) {
        const auto v = AtBoundaries(c, "v32");
        return (v.back() - v[9]) / 0.5;
    };
    const double sixty = rate(*sixty_), fixed = rate(*fixed_), off = rate(*off_);
    EXPECT_GT(sixty, 0);
    EXPECT_NEAR(fixed, sixty, 0.02 * sixty);
    EXPECT_GT(std::fabs(off - sixty), 0.04 * sixty);
}

TEST(CamFix, At60HzAndInModeOffTheCamerasRunAsWithoutTheFix)
{
    struct Case {
        const char* name;
        std::string modeB, more;
    } const cases[] = {{"60 Hz", k60, ""}, {"mode off", k240, "[mode]\nactive=off\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cams with = Play(c.modeB, "", c.more), without = Play(c.modeB + "cam_fix=0\n", "", c.more);
        ASSERT_EQ(with.rows.size(), 60u);
        EXPECT_EQ(with.lines, without.lines);
        EXPECT_EQ(rec::Starting(without.log, "[camfix]"), std::vector<std::string>{"[camfix] off ([modeB] cam_fix = 0)"});
        ExpectSitesClean(with);
    }
}

// ---- the aim file

TEST(CamFixAim, AHostExitingMidRecordingLeavesARowForEveryAimedCall)
{
    const Cams c = Play(k240, "", "cam_aim_csv=1\n");
    ASSERT_TRUE(c.aimFound);
    std::vector<std::string> rows;
    size_t at = 0;
    while (at < c.aim.size()) {
        const size_t end = c.aim.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line whole";
        rows.push_back(c.aim.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "step,beat,p,rem,site,desired,aim,s,pos_in,rate_in,pos_out,rate_out");
    // Every step of the 240 Hz second is corrected: one row for each call of the five callers.
    EXPECT_EQ(rows.size() - 1, static_cast<size_t>(c.tally.Num("aim_calls")));
    std::map<std::string, int> sites;
    for (size_t i = 1; i < rows.size(); ++i) {
        unsigned long step;
        int beat, used = 0;
        char site[8];
        double p, rem, f[7];
        ASSERT_EQ(sscanf(rows[i].c_str(), "%lu,%d,%lf,%lf,%6[0-9A-F],%lf,%lf,%lf,%lf,%lf,%lf,%lf%n", &step, &beat, &p,
                         &rem, site, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &used),
                  12)
            << rows[i];
        EXPECT_EQ(static_cast<size_t>(used), rows[i].size()) << rows[i];
        EXPECT_TRUE(p == 0.24 || p == 0.3) << rows[i];
        sites[site] += 1;
    }
    const std::map<std::string, int> expected = {{"4234B6", 240}, {"4234D1", 240}, {"4234E8", 240},
                                                 {"42AF93", 240}, {"42AFBF", 240}};
    EXPECT_EQ(sites, expected);
}

// ---- hosts that differ

// A caller calling the routine through another build's thunk at 0x4204B8: the call still runs.
std::string ThroughThunk(uint32_t site)
{
    const uint32_t rel = 0x4204B8 - (site + 5);
    char change[40];
    snprintf(change, sizeof change, "%X:%02X%02X%02X%02X", site + 1, rel & 0xFF, rel >> 8 & 0xFF, rel >> 16 & 0xFF,
             rel >> 24);
    return change;
}

constexpr uint32_t kCallers[35] = {
    0x42072B, 0x420743, 0x42075B, 0x4207B7, 0x4207CF, 0x4207E7, 0x42334D, 0x423365, 0x423383,
    0x4234B6, 0x4234D1, 0x4234E8, 0x424780, 0x42479C, 0x4247B4, 0x42480C, 0x424828, 0x424840,
    0x426257, 0x42626F, 0x426287, 0x4262F1, 0x426309, 0x426321, 0x426CCE, 0x426CE6, 0x426CFE,
    0x42AF93, 0x42AFAB, 0x42AFBF, 0x42BFB1, 0x42C160, 0x42C2ED, 0x42C305, 0x42C31D,
};

// The whole fix off: the one line, every site as shipped, and the cameras as a run without the
// fix on the same host.
void ExpectWholeFixOff(const std::vector<std::string>& changes, const std::map<std::string, std::string>& changed = {})
{
    std::string args;
    for (const auto& c : changes) args += " --host-bytes " + c;
    const Cams f = Play(k240, args), bare = Play(k240Off, args);
    EXPECT_EQ(rec::Starting(f.log, "[camfix]"), std::vector<std::string>{kCubicOff});
    for (const auto& kv : kAsShipped) {
        const auto host = changed.find(kv.first);
        EXPECT_EQ(f.bytes.at(kv.first), host == changed.end() ? kv.second : host->second) << kv.first;
    }
    EXPECT_EQ(f.lines, bare.lines);
    ExpectSitesClean(f);
}

TEST(CamFixSites, TheRoutinesHeadOrEndDifferingLeavesTheHostAsItCame)
{
    // fmul st, st(0) and a two-byte NOP for the second load of the lag; a short jump to the end
    // one further on.
    ExpectWholeFixOff({"420454:D8C86690"}, {{"cubic", "D944240CD8C86690"}});
    ExpectWholeFixOff({"4204AC:EB02"});
}

class CamFixCaller : public ::testing::TestWithParam<int> {};

TEST_P(CamFixCaller, AListedCallerDifferingLeavesTheHostAsItCame)
{
    // Seven callers per case, one at a time.
    for (int i = GetParam(); i < GetParam() + 7; ++i) {
        SCOPED_TRACE(kCallers[i]);
        ExpectWholeFixOff({ThroughThunk(kCallers[i])});
    }
}
INSTANTIATE_TEST_SUITE_P(Callers, CamFixCaller, ::testing::Values(0, 7, 14, 21, 28));

TEST(CamFixSites, ASubFixsSiteDifferingLeavesThatOneOffAndTheRestCorrecting)
{
    const uint32_t easeRel = 0x5C93A0 - 0x42752D;
    char ease[40];
    snprintf(ease, sizeof ease, "427529:%02X%02X%02X%02X", easeRel & 0xFF, easeRel >> 8 & 0xFF, easeRel >> 16 & 0xFF,
             easeRel >> 24);
    char easeBytes[16];
    snprintf(easeBytes, sizeof easeBytes, "E8%s", ease + 7);
    struct Case {
        std::string change;
        const char* offLine;
        std::map<std::string, std::string> unwritten;  // the sites left as the host has them
    } const cases[] = {
        // The fall limit -0.999 instead of -1.0.
        {"617C00:77BE7FBF", "[camfix] cam_fall_lag: WalkerCam::Update 0x42AF31 not as expected - OFF",
         {{"fall", kAsShipped.at("fall")}}},
        // and edx, 7FFFFFFEh: the same EDX for the stand-in's value.
        {"42BEC3:FE", "[camfix] cam_stick_turn: WalkerCam::UpdatePositionNormal 0x42BEB1 not as expected - OFF",
         {{"stick", kAsShipped.at("stick")}}},
        // The second fld st(0) of a wall push becoming fld st(1); the ease-in's call through a thunk.
        {"422905:C1", kLevelOne, {{"wall_a", "D9C0D8C9D9C1"}, {"wall_b", kAsShipped.at("wall_b")}, {"ease", kAsShipped.at("ease")}}},
        {"42C6C4:C1", kLevelOne, {{"wall_a", kAsShipped.at("wall_a")}, {"wall_b", "D9C0D8C9D9C1"}, {"ease", kAsShipped.at("ease")}}},
        {ease, kLevelOne, {{"wall_a", kAsShipped.at("wall_a")}, {"wall_b", kAsShipped.at("wall_b")}, {"ease", easeBytes}}},
    };
    const Cams sixty = Play(k60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const Cams f = Play(k240, "--host-bytes " + c.change);
        const auto lines = rec::Starting(f.log, "[camfix]");
        EXPECT_TRUE(Has(lines, kInstalled));
        EXPECT_TRUE(Has(lines, c.offLine));
        for (const auto& kv : kAsShipped) {
            const auto left = c.unwritten.find(kv.first);
            if (left != c.unwritten.end()) EXPECT_EQ(f.bytes.at(kv.first), left->second) << kv.first;
            else EXPECT_NE(f.bytes.at(kv.first), kv.second) << kv.first;
        }
        // The rest still corrects: the listed callers as at 60 Hz.
        for (int i : {0, 3, 9, 31}) EXPECT_LE(MostApart(sixty, f, "v" + std::to_string(i)), 0.02 * Move(i)) << i;
        ExpectSitesClean(f);
    }
}

}  // namespace
