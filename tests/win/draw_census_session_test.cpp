// The draw census in the stand-in host with the real DLL: the host draws its world through the
// entity cost dispatch each frame from a placed camera of a set view factor into a window of a
// set client width, and records each frame's view and every object drawn with its sphere. The
// test sorts every recorded draw into its rows by the rules (on-screen diameter radius / d x
// view factor x width, 1e9 px with the camera inside, distance d) and reads the report at exit.
#include <windows.h>

#include <cmath>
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

struct CensusRow {
    double fastDraws = -1, slowDraws = -1;
};
CensusRow ReadRow(const Session& s, const char* name)
{
    CensusRow r;
    char prefix[64];
    snprintf(prefix, sizeof prefix, "[drawcensus]   %-9s  fast ", name);
    for (const std::string& l : s.log) {
        if (l.rfind(prefix, 0) != 0) continue;
        sscanf(l.c_str() + strlen(prefix), "%lf draws", &r.fastDraws);
        const char* slow = strstr(l.c_str(), "|  slow ");
        if (slow) sscanf(slow + 8, "%lf draws", &r.slowDraws);
    }
    return r;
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

}  // namespace
