// The draw census in the stand-in host with the real DLL: the host draws its world through the
// entity cost dispatch each frame from a placed camera of a set view factor into a window of a
// set client width, and records each frame's view and every object drawn with its sphere. The
// test sorts every recorded draw into its rows by the rules (on-screen diameter radius / d x
// view factor x width, 1e9 px with the camera inside, distance d) and reads the report at exit.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::vector<std::string> framesCsv;  // veltra_costframes.csv, its header first

    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

Session Play(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\nent_cost=1\n" + ini + harness::kNoDirect3DHooks));
    Session s;
    s.run = dir.RunHost("--quiet-steps --wait \"log:Mode B WPM::Update detour installed\" --camera-place 0,0,0 "
                        "--window-size 800,600 --window-client " +
                            args,
                        120000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    s.framesCsv = rec::Lines(dir.Read("veltra_costframes.csv"));
    EXPECT_TRUE(rec::First(s.events, "end")) << "the host played to its end";
    return s;
}

// The rows' edges: a value below an edge is in the row before it, one at it in the row after.
const double kSizeEdges[] = {1, 2, 4, 8, 16, 32, 64, 128};
const double kDistanceEdges[] = {25, 50, 100, 200, 400, 800};
const char* const kSizeNames[] = {"<1 px", "1-2 px", "2-4 px", "4-8 px", "8-16 px", "16-32 px", "32-64 px", "64-128 px", ">=128 px"};
const char* const kDistanceNames[] = {"<25 m", "25-50 m", "50-100 m", "100-200 m", "200-400 m", "400-800 m", ">=800 m"};

template <size_t N>
int Row(const double (&edges)[N], double value)
{
    int row = 0;
    while (row < static_cast<int>(N) && value >= edges[row]) ++row;
    return row;
}

constexpr int kFast = 0, kSlow = 1;
// A row of the report, per set (fast, slow): draws and us per frame, and for the size rows the
// cumulative shares of draws and of time (-1: not found).
struct CensusRow {
    double draws[2] = {-1, -1}, us[2] = {-1, -1}, cumDraws[2] = {-1, -1}, cumUs[2] = {-1, -1};
    double fastDraws = -1, slowDraws = -1;
};
CensusRow ReadRow(const Session& s, const char* name)
{
    CensusRow r;
    char prefix[64];
    snprintf(prefix, sizeof prefix, "[drawcensus]   %-9s  fast ", name);
    for (const std::string& l : s.log) {
        if (l.rfind(prefix, 0) != 0) continue;
        const char* at = l.c_str() + strlen(prefix);
        const char* slow = strstr(at, "|  slow ");
        for (int set = 0; set < 2; ++set) {
            const char* from = set == kFast ? at : slow ? slow + 8 : nullptr;
            if (!from) continue;
            sscanf(from, "%lf draws %lf us (cum %lf%% / %lf%%)", &r.draws[set], &r.us[set], &r.cumDraws[set], &r.cumUs[set]);
        }
    }
    r.fastDraws = r.draws[kFast], r.slowDraws = r.draws[kSlow];
    return r;
}

// The sets' frames, by the slow-frame report's line.
bool ReadSets(const Session& s, unsigned long long frames[2])
{
    const auto sets = s.Starting("[slowframes] threshold ");
    if (sets.size() != 1) return false;
    return sscanf(sets[0].c_str() + sets[0].find("): ") + 3, "%llu slow frame(s)", &frames[kSlow]) == 1 &&
           sscanf(sets[0].c_str() + sets[0].find(") vs ") + 5, "%llu fast", &frames[kFast]) == 1;
}

// What the record says a frame drew, in the census's rows from the frame's own view: draws, and
// the host's times of them (in its draws' own code; from the draw before to the draw after).
struct FrameRows {
    double size[9] = {}, distance[7] = {};
    double sizeIn[9] = {}, sizeSpan[9] = {}, distanceIn[7] = {}, distanceSpan[7] = {};
    unsigned noSphere = 0, inside = 0;
    // the view the census needs: a camera, a view factor it takes, a shown window's width
    bool viewKnown = false;
};
// `stillMovers`: the vehicles and characters sorted by their first frame's sphere (what a census
// that kept their first sphere would count).
std::map<int, FrameRows> RecordRows(const Session& s, bool stillMovers = false)
{
    std::map<int, FrameRows> out;
    auto draws = rec::WithTag(s.events, "census_draw");
    if (stillMovers) {
        std::map<std::string, rec::Event> first;
        for (const auto& d : draws)
            if (!first.count(d.Get("i"))) first[d.Get("i")] = d;
        for (auto& d : draws) {
            if (d.Get("cls") != "vehicle" && d.Get("cls") != "character") continue;
            for (const char* k : {"x", "y", "z"}) d.fields[k] = first[d.Get("i")].Get(k);
        }
    }
    for (const auto& v : rec::WithTag(s.events, "census_view")) {
        FrameRows& f = out[static_cast<int>(v.Num("frame"))];
        const double cx = std::stod(v.Get("x")), cy = std::stod(v.Get("y")), cz = std::stod(v.Get("z"));
        const double factor = std::stod(v.Get("factor")), width = std::stod(v.Get("width"));
        f.viewKnown = std::isfinite(cx + cy + cz) && factor > 0.05 && factor < 50 && width > 0 && v.Get("visible") == "1";
        for (const auto& d : draws) {
            if (d.Get("frame") != v.Get("frame")) continue;
            const double r = std::stod(d.Get("r")), n = static_cast<double>(d.Num("draws"));
            if (r < 0) {
                f.noSphere += static_cast<unsigned>(n);
                continue;
            }
            const double dist = std::sqrt(std::pow(std::stod(d.Get("x")) - cx, 2) + std::pow(std::stod(d.Get("y")) - cy, 2) +
                                          std::pow(std::stod(d.Get("z")) - cz, 2));
            const bool in = r + 0.01 >= dist;
            f.inside += in ? static_cast<unsigned>(n) : 0;
            const int size = Row(kSizeEdges, in ? 1e9 : r / dist * factor * width), away = Row(kDistanceEdges, dist);
            const double inUs = std::stod(d.Get("in_us")), spanUs = std::stod(d.Get("span_us"));
            f.size[size] += n, f.distance[away] += n;
            f.sizeIn[size] += inUs, f.sizeSpan[size] += spanUs;
            f.distanceIn[away] += inUs, f.distanceSpan[away] += spanUs;
        }
    }
    return out;
}

// Which of the DLL's sets each frame's draws fell in, by the DLL's own time of the frame: the
// frames file's row of the frame after it, written at that frame's tick, holds the length of the
// frame before, whose draws the census sorted at the same tick. Fast up to the threshold, slow
// above it, neither from 250 ms on or without a row (the last frame: no tick closes it). The
// sets are the DLL's call, the draws in them the record's; and each time is held to what the
// record bounds it by. The frame's tick comes after the frame began ("frame" t_ms) and before its
// draws ("census_clock" start), and the next frame's tick closes them, so the DLL's frame lasts at
// least this frame's draws and at most from this frame's start to the next one's draws.
struct FrameSets {
    std::map<int, int> of;
};
FrameSets TimedSets(const Session& s, double slowMs)
{
    const std::map<int, double> timed = rec::CostFrameMs(s.framesCsv);
    EXPECT_EQ(timed.size() + 1, s.framesCsv.size()) << "a row of too few fields";
    std::map<int, double> begun, start, end;
    for (const auto& f : rec::WithTag(s.events, "frame")) begun[static_cast<int>(f.Num("n"))] = std::stod(f.Get("t_ms"));
    for (const auto& c : rec::WithTag(s.events, "census_clock")) {
        start[static_cast<int>(c.Num("frame"))] = std::stod(c.Get("start_us")) / 1000.0;
        end[static_cast<int>(c.Num("frame"))] = std::stod(c.Get("end_us")) / 1000.0;
    }
    FrameSets out;
    for (const auto& [n, from] : start) {
        const auto row = timed.find(n + 1);
        if (row == timed.end()) {
            out.of[n] = -1;
            continue;
        }
        const double ms = row->second;
        const auto next = start.find(n + 1);
        if (next != start.end() && begun.count(n)) {
            // the file's three decimals
            EXPECT_GE(ms, end[n] - from - 0.001) << "frame " << n << ": the DLL's time of it is under its draws'";
            EXPECT_LE(ms, next->second - begun[n] + 0.001) << "frame " << n << ": the DLL's time of it is past its bounds";
        }
        out.of[n] = !(ms < 250.0) ? -1 : ms > slowMs ? kSlow : kFast;
    }
    return out;
}

// Each set's draws per frame by row, as the record and the sets say: the draws of the frames of
// the set whose view the census knew, over all the set's frames.
struct Expected {
    double size[2][9] = {}, distance[2][7] = {};
    unsigned long long frames[2] = {};
};
Expected ExpectedRows(const std::map<int, FrameRows>& rows, const FrameSets& sets)
{
    Expected e;
    for (const auto& [n, set] : sets.of) {
        if (set < 0) continue;
        e.frames[set] += 1;
        const auto f = rows.find(n);
        if (f == rows.end() || !f->second.viewKnown) continue;
        for (int i = 0; i < 9; ++i) e.size[set][i] += f->second.size[i];
        for (int i = 0; i < 7; ++i) e.distance[set][i] += f->second.distance[i];
    }
    for (int set = 0; set < 2; ++set) {
        const double frames = e.frames[set] ? static_cast<double>(e.frames[set]) : 1.0;
        for (double& v : e.size[set]) v /= frames;
        for (double& v : e.distance[set]) v /= frames;
    }
    return e;
}

// The report's draws per frame of every row and set against the expected, and the cumulative
// shares of draws from the first size row.
void ExpectRows(const Session& s, const Expected& e)
{
    for (int set = 0; set < 2; ++set) {
        double all = 0, cum = 0;
        for (int i = 0; i < 9; ++i) all += e.size[set][i];
        for (int i = 0; i < 9; ++i) {
            const CensusRow row = ReadRow(s, kSizeNames[i]);
            cum += e.size[set][i];
            EXPECT_NEAR(row.draws[set], e.size[set][i], 0.051) << kSizeNames[i] << " set " << set;
            EXPECT_NEAR(row.cumDraws[set], all > 0 ? 100.0 * cum / all : 0.0, 0.051) << kSizeNames[i] << " set " << set;
        }
        for (int i = 0; i < 7; ++i) {
            EXPECT_NEAR(ReadRow(s, kDistanceNames[i]).draws[set], e.distance[set][i], 0.051) << kDistanceNames[i] << " set "
                                                                                           << set;
        }
    }
}

// The objects (statics at 0, 4, 8 and 12, of which 0 and 12 are also in the translucent pass;
// every other one's radius out of range, so drawn without a readable sphere): 4 at 100 m with
// radius 1 at a view factor of 2.4 on 800 px, the worked 19.2 px; 0 around the camera; 8 at
// 30 m, 4.48 px; 12 at 900 m, 85.3 px.
constexpr char kScene[] =
    "--draw-objects 13 --census-record --view-factor 2.4 --sphere 4:100,0,0,1 --sphere 0:0,1,1,5 --sphere 8:0,0,30,0.07 "
    "--sphere 12:0,900,0,40 --sphere 1:0,0,0,-1 --sphere 2:0,0,0,-1 --sphere 3:0,0,0,-1 --sphere 5:0,0,0,-1 --sphere 6:0,0,0,-1 "
    "--sphere 7:0,0,0,-1 --sphere 9:0,0,0,-1 --sphere 10:0,0,0,-1 --sphere 11:0,0,0,-1 ";

TEST(DrawCensusSession, EachRowsDrawsPerFrameAreTheRecordsAndTheWorkedCaseIsInItsRows)
{
    constexpr int kFrames = 60;
    const Session s = Play("", std::string(kScene) + "--frames " + std::to_string(kFrames));
    const auto views = rec::WithTag(s.events, "census_view");
    ASSERT_EQ(views.size(), static_cast<size_t>(kFrames));
    // What the record says each frame drew, in rows, from the frame's own view.
    double size[9] = {}, distance[7] = {};
    unsigned noSphere = 0, inside = 0;
    int frames = 0;
    for (const auto& v : views) {
        const double cx = std::stod(v.Get("x")), cy = std::stod(v.Get("y")), cz = std::stod(v.Get("z"));
        const double factor = std::stod(v.Get("factor")), width = std::stod(v.Get("width"));
        EXPECT_NEAR(factor, 2.4, 1e-5);
        EXPECT_EQ(width, 800.0);
        // The first frame is drawn before the camera's first step placed it: from its place
        // before then (the census sorts that frame's draws from there too).
        if (v.Num("frame") > 1) {
            EXPECT_EQ(cx * cx + cy * cy + cz * cz, 0.0) << "frame " << v.Get("frame");
        }
        frames += 1;
        for (const auto& d : rec::WithTag(s.events, "census_draw")) {
            if (d.Get("frame") != v.Get("frame")) continue;
            const double r = std::stod(d.Get("r")), n = static_cast<double>(d.Num("draws"));
            if (r < 0) {
                noSphere += static_cast<unsigned>(n);
                continue;
            }
            const double dist = std::sqrt(std::pow(std::stod(d.Get("x")) - cx, 2) + std::pow(std::stod(d.Get("y")) - cy, 2) +
                                          std::pow(std::stod(d.Get("z")) - cz, 2));
            const bool in = r + 0.01 >= dist;
            inside += in ? static_cast<unsigned>(n) : 0;
            size[Row(kSizeEdges, in ? 1e9 : r / dist * factor * width)] += n;
            distance[Row(kDistanceEdges, dist)] += n;
        }
    }
    ASSERT_GT(noSphere, 0u);
    ASSERT_GT(inside, 0u);
    const auto head = s.Starting("[drawcensus] every drawn object by on-screen size (bounding-sphere diameter, px at the "
                                 "game's 800 px width) and distance.");
    ASSERT_EQ(head.size(), 1u);
    // The sets' frames, by the slow-frame report's line.
    const std::string threshold = "[slowframes] threshold ";
    const auto sets = s.Starting(threshold);
    ASSERT_EQ(sets.size(), 1u);
    unsigned long long slowFrames = 0, fastFrames = 0;
    ASSERT_EQ(sscanf(sets[0].c_str() + sets[0].find("): ") + 3, "%llu slow frame(s)", &slowFrames), 1) << sets[0];
    ASSERT_EQ(sscanf(sets[0].c_str() + sets[0].find(") vs ") + 5, "%llu fast", &fastFrames), 1) << sets[0];
    ASSERT_GT(slowFrames + fastFrames, 0u);
    // Every frame draws the same: each set's draws per frame are the record's per frame.
    const auto drawsOf = [&](const char* name) {
        const CensusRow row = ReadRow(s, name);
        return slowFrames >= fastFrames ? row.slowDraws : row.fastDraws;
    };
    for (int i = 0; i < 9; ++i) {
        const CensusRow row = ReadRow(s, kSizeNames[i]);
        if (fastFrames) {
            EXPECT_NEAR(row.fastDraws, size[i] / frames, 0.051) << kSizeNames[i];
        }
        if (slowFrames) {
            EXPECT_NEAR(row.slowDraws, size[i] / frames, 0.051) << kSizeNames[i];
        }
    }
    for (int i = 0; i < 7; ++i) {
        const CensusRow row = ReadRow(s, kDistanceNames[i]);
        if (fastFrames) {
            EXPECT_NEAR(row.fastDraws, distance[i] / frames, 0.051) << kDistanceNames[i];
        }
        if (slowFrames) {
            EXPECT_NEAR(row.slowDraws, distance[i] / frames, 0.051) << kDistanceNames[i];
        }
    }
    // The worked case, alone in its rows.
    EXPECT_EQ(drawsOf("16-32 px"), 1.0);
    EXPECT_EQ(drawsOf("100-200 m"), 1.0);
    // The camera inside the static around it, drawn in both passes.
    EXPECT_EQ(drawsOf(">=128 px"), 2.0);
    // Both counts are the record's: the view is known from the first rendered frame on.
    char counts[160];
    snprintf(counts, sizeof counts, " %u draws had no readable sphere, %u were drawn with the camera inside their sphere",
             noSphere, inside);
    EXPECT_NE(head[0].find(counts), std::string::npos) << head[0] << "\n" << counts;
}

// The self-check on the statics' spheres against their mPosn: five of the six statics a metre
// off switch the census off at the fifth (the loops walk the scene from its end: the good one,
// the last, is tested first), and no report; four off among the 64 checked pass.
TEST(DrawCensusSession, FiveStaticsOffTheirPositionSwitchItOffAndFourPassAtSixtyFour)
{
    const Session off = Play("", "--draw-objects 24 --view-factor 2.4 --bad-spheres 5 --frames 20");
    EXPECT_EQ(off.Starting("[drawcensus] OFF: 5 of 6 static objects' GetBoundingSphere (vtable slot 6) centres disagree "
                           "with mPosn (+0x28) - the slot is not what it was taken to be. No census this session.")
                  .size(),
              1u);
    EXPECT_EQ(off.Starting("[drawcensus] every drawn object").size(), 0u);
    EXPECT_EQ(off.Starting("[drawcensus] self-check passed").size(), 0u);

    const Session pass = Play("", "--draw-objects 256 --view-factor 2.4 --bad-spheres 4 --frames 20");
    EXPECT_EQ(pass.Starting("[drawcensus] self-check passed: 64 static objects, sphere centre matches mPosn on 60.").size(), 1u);
    EXPECT_EQ(pass.Starting("[drawcensus] OFF:").size(), 0u);
    EXPECT_EQ(pass.Starting("[drawcensus] every drawn object").size(), 1u);
}

// The width is read again every 600th frame: a resize at frame 10 is the report's width.
TEST(DrawCensusSession, AResizedWindowIsTheWidthWithinSixHundredFrames)
{
    const Session s = Play("", "--draw-objects 4 --view-factor 2.4 --resize-at 10:1000 --frames 620");
    const auto resized = rec::First(s.events, "window_resize");
    ASSERT_TRUE(resized);
    ASSERT_EQ(resized->Get("client_w"), "1000");
    EXPECT_EQ(s.Starting("[drawcensus] every drawn object by on-screen size (bounding-sphere diameter, px at the game's "
                         "1000 px width)")
                  .size(),
              1u);
}

// Each size class drawn for a set time (the worked lamp 400 us, the static around the camera
// 150 us a draw in both passes, a static at 4.48 px 250 us): each row's us per frame lies between
// what the host spent in those draws' own code and what it spent from the draw before each to
// the draw after it, through the timer's tolerance; the cumulative shares of draws are the
// record's, those of time within what the same bounds allow. The frames after the first (which
// waits 300 ms, and so is in no set) draw alike, so any set of them has their per-frame figures.
TEST(DrawCensusSession, EachRowsMicrosecondsPerFrameAreWhatTheHostSpentDrawingItsObjects)
{
    // the frames slow at the default threshold (2.5 ms), fast at 50 ms
    for (const char* ini : {"", "ent_cost_slow_ms=50\n"}) {
        SCOPED_TRACE(ini);
        const Session s =
            Play(ini, std::string(kScene) + "--draw-us 16:400 --draw-us 128:150 --draw-us 4:250 --span-slow 1 --frames 40");
        const auto rows = RecordRows(s);
        ASSERT_EQ(rows.size(), 40u);
        unsigned long long frames[2] = {};
        ASSERT_TRUE(ReadSets(s, frames));
        ASSERT_GT(frames[kFast] + frames[kSlow], 0u);
        // Per frame: the least the host spent in a row's draws, and all it spent around them.
        double sizeLow[9], sizeHigh[9] = {}, distanceLow[7], distanceHigh[7] = {};
        std::fill(std::begin(sizeLow), std::end(sizeLow), 1e300);
        std::fill(std::begin(distanceLow), std::end(distanceLow), 1e300);
        for (const auto& [n, f] : rows) {
            if (n == 1) continue;  // waits 300 ms: in no set
            for (int i = 0; i < 9; ++i) sizeLow[i] = std::min(sizeLow[i], f.sizeIn[i]), sizeHigh[i] += f.sizeSpan[i];
            for (int i = 0; i < 7; ++i)
                distanceLow[i] = std::min(distanceLow[i], f.distanceIn[i]), distanceHigh[i] += f.distanceSpan[i];
        }
        // The set times are in the record's own measure: the test's bounds hold them.
        EXPECT_GE(sizeLow[5], 400.0);
        EXPECT_GE(sizeLow[8], 2 * 150.0);
        EXPECT_GE(sizeLow[3], 250.0);
        // The DLL times draws by the time-stamp counter calibrated against the performance counter
        // over 100 ms: a percent either way, and the report's rounding to whole microseconds.
        constexpr double kTolerance = 0.01, kRounding = 0.5;
        const auto within = [&](double us, double low, double high, const std::string& what) {
            EXPECT_GE(us, low * (1 - kTolerance) - kRounding) << what;
            EXPECT_LE(us, high * (1 + kTolerance) + kRounding) << what;
        };
        for (int set = 0; set < 2; ++set) {
            if (!frames[set]) continue;
            const double n = static_cast<double>(frames[set]);
            double low = 0, high = 0;  // all rows'
            for (int i = 0; i < 9; ++i) low += sizeLow[i], high += sizeHigh[i] / n;
            double cumLow = 0, cumHigh = 0;
            for (int i = 0; i < 9; ++i) {
                const CensusRow row = ReadRow(s, kSizeNames[i]);
                within(row.us[set], sizeLow[i], sizeHigh[i] / n, std::string(kSizeNames[i]) + " set " + std::to_string(set));
                // the share of time from the first row through this one: least when these rows took
                // the least and the rest the most
                cumLow += sizeLow[i], cumHigh += sizeHigh[i] / n;
                const double shareLow = 100.0 * cumLow * (1 - kTolerance) / (cumLow + (high - cumHigh) * (1 + kTolerance));
                const double shareHigh =
                    std::min(100.0, 100.0 * cumHigh * (1 + kTolerance) / (cumHigh + (low - cumLow) * (1 - kTolerance)));
                EXPECT_GE(row.cumUs[set], shareLow - 0.05) << kSizeNames[i] << " set " << set;
                EXPECT_LE(row.cumUs[set], shareHigh + 0.05) << kSizeNames[i] << " set " << set;
            }
            for (int i = 0; i < 7; ++i) {
                within(ReadRow(s, kDistanceNames[i]).us[set], distanceLow[i], distanceHigh[i] / n,
                       std::string(kDistanceNames[i]) + " set " + std::to_string(set));
            }
        }
        // The draws per frame and their shares: every frame's, whichever frames each set holds.
        Expected e;
        const FrameRows& any = rows.at(2);
        for (int set = 0; set < 2; ++set) {
            if (!frames[set]) continue;
            for (int i = 0; i < 9; ++i) e.size[set][i] = any.size[i];
            for (int i = 0; i < 7; ++i) e.distance[set][i] = any.distance[i];
        }
        ExpectRows(s, e);

    }
}

// Every frame is fast (the threshold at its highest, 50 ms) but the first, which waits 300 ms in
// its systems and so adds nothing: it is drawn while the camera is still where the first world
// step placed it.
constexpr double kSlowMs = 50;
constexpr char kSlowIni[] = "ent_cost_slow_ms=50\n";

// A session with the frames' sets by the DLL's times of them and the sets' frames by the report.
struct Censused {
    Session s;
    unsigned long long frames[2] = {};
    FrameSets sets;
    bool read = false;
};
Censused PlayCensused(const std::string& args)
{
    Censused c;
    c.s = Play(kSlowIni, args);
    c.read = ReadSets(c.s, c.frames);
    c.sets = TimedSets(c.s, kSlowMs);
    return c;
}

// Five vehicles and characters moving each frame, their positions 2 m off their spheres'
// centres: the census sorts each draw by the frame's position of it, and none of them is a
// static of the self-check.
TEST(DrawCensusSession, VehiclesAndCharactersAreSortedByEachFramesPositionAndAreNotSelfChecked)
{
    const std::string movers =
        "--draw-objects 10 --census-record --view-factor 2.4 --span-slow 1 --frames 40 "
        "--sphere 0:0,0,70,1 --sphere 4:100,0,0,1 --sphere 8:0,0,30,0.0875 --sphere 7:0,0,0,-1 --sphere 9:0,0,0,-1 "
        "--sphere 1:0,0,10,2 --mover 1:vehicle:0,0,9 --sphere 2:30,0,0,0.5 --mover 2:character:4,0,0 "
        "--sphere 3:0,0,-5,3 --mover 3:vehicle:0,0,-1 --sphere 5:0,50,0,1 --mover 5:vehicle:0,20,0 "
        "--sphere 6:0,0,700,0.8 --mover 6:character:0,0,10 ";
    const Censused c = PlayCensused(movers);
    const Session& s = c.s;
    const auto rows = RecordRows(s);
    ASSERT_EQ(rows.size(), 40u);
    ASSERT_TRUE(c.read);
    const FrameSets& sets = c.sets;
    const unsigned long long* frames = c.frames;
    EXPECT_EQ(sets.of.at(1), -1) << "the first frame waits 300 ms";
    const Expected e = ExpectedRows(rows, sets);
    EXPECT_EQ(frames[kFast], e.frames[kFast]);
    EXPECT_EQ(frames[kSlow], e.frames[kSlow]);
    unsigned moving = 0;
    for (const auto& d : rec::WithTag(s.events, "census_draw"))
        moving += d.Get("cls") == "vehicle" || d.Get("cls") == "character";
    EXPECT_EQ(moving, 5u * 40u);
    ExpectRows(s, e);
    // The scene is one whose rows show where the movers were: sorted by where they stood in the
    // first frame, some row would be another.
    const Expected still = ExpectedRows(RecordRows(s, true), sets);
    double apart = 0;
    for (int i = 0; i < 9; ++i) apart = std::max(apart, std::fabs(still.size[kFast][i] - e.size[kFast][i]));
    for (int i = 0; i < 7; ++i) apart = std::max(apart, std::fabs(still.distance[kFast][i] - e.distance[kFast][i]));
    EXPECT_GT(apart, 0.5);
    EXPECT_EQ(s.Starting("[drawcensus] OFF:").size(), 0u) << "vehicles off their mPosn are not statics";
    EXPECT_EQ(s.Starting("[drawcensus] every drawn object").size(), 1u);
}

// The camera (with its view factor) or the game window comes up at frame 12: the census counts
// only the frames drawn once all three are known; the frames before stay in their set's count.
TEST(DrawCensusSession, NothingIsCountedBeforeTheCameraItsViewFactorAndTheWidthAreKnown)
{
    struct Case {
        const char* what;
        const char* option;
    };
    const Case cases[] = {
        {"the camera and its view factor", "--camera-at 12 "},
        {"the window's width", "--show-window-at 12 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Censused played = PlayCensused(std::string("--draw-objects 6 --census-record --view-factor 2.4 --span-slow 1 "
                                                         "--frames 30 --sphere 0:0,0,70,1 --sphere 4:100,0,0,1 --sphere "
                                                         "1:0,0,0,-1 --sphere 2:0,0,0,-1 --sphere 3:0,0,0,-1 --sphere 5:0,0,0,-1 ") +
                                             c.option);
        const Session& s = played.s;
        const auto rows = RecordRows(s);
        ASSERT_EQ(rows.size(), 30u);
        unsigned known = 0;
        for (const auto& [n, f] : rows) {
            known += f.viewKnown;
            EXPECT_EQ(f.viewKnown, n >= 12) << "frame " << n;
        }
        ASSERT_EQ(known, 19u);
        ASSERT_TRUE(played.read);
        const FrameSets& sets = played.sets;
        const unsigned long long* frames = played.frames;
        const Expected e = ExpectedRows(rows, sets);
        EXPECT_EQ(frames[kFast], e.frames[kFast]);
        ExpectRows(s, e);
        // the worked lamp, drawn once a frame: counted in the 18 closed frames from the 12th on
        if (!frames[kSlow]) {
            EXPECT_EQ(ReadRow(s, "100-200 m").draws[kFast], std::round(10.0 * 18 / static_cast<double>(frames[kFast])) / 10);
        }
        EXPECT_GT(ReadRow(s, "100-200 m").draws[kFast], 0.0);
    }
}

// Three far objects drawn in frame 14 alone, one of them for 300 ms: that frame adds nothing to
// either set, and the frames around it are counted as ever.
TEST(DrawCensusSession, AFrameOf250MsOrMoreAddsNothing)
{
    const Censused c = PlayCensused("--draw-objects 11 --census-record --view-factor 2.4 --frames 24 --span-slow 1 "
                                    "--draw-work E0C0000000000006:300000 "
                                    "--sphere 0:0,0,70,1 --sphere 4:100,0,0,1 --sphere 5:0,0,900,2 --sphere 7:0,0,-900,2 "
                                    "--sphere 10:900,0,0,2 --only-frame 5:14 --only-frame 7:14 --only-frame 10:14 "
                                    "--sphere 1:0,0,0,-1 --sphere 2:0,0,0,-1 --sphere 3:0,0,0,-1 --sphere 6:0,0,0,-1 "
                                    "--sphere 8:0,0,0,-1 --sphere 9:0,0,0,-1 ");
    const Session& s = c.s;
    const auto rows = RecordRows(s);
    ASSERT_EQ(rows.size(), 24u);
    ASSERT_EQ(rows.at(14).distance[6], 3.0) << "the far objects drawn in frame 14";
    for (const auto& [n, f] : rows) {
        if (n != 14) {
            EXPECT_EQ(f.distance[6], 0.0) << "frame " << n;
        }
    }
    ASSERT_TRUE(c.read);
    const FrameSets& sets = c.sets;
    const unsigned long long* frames = c.frames;
    EXPECT_EQ(sets.of.at(14), -1);
    const Expected e = ExpectedRows(rows, sets);
    EXPECT_EQ(frames[kFast], e.frames[kFast]);
    EXPECT_EQ(frames[kSlow], e.frames[kSlow]);
    ExpectRows(s, e);
    const CensusRow farRow = ReadRow(s, ">=800 m");
    EXPECT_EQ(farRow.draws[kSlow], 0.0);
    EXPECT_EQ(farRow.draws[kFast], 0.0);
    EXPECT_EQ(ReadRow(s, "100-200 m").draws[kFast], 1.0) << "the frames around it counted";
}

}  // namespace
