// The stand-in's busy frame (--scene busy) through the Direct3D layer's call log, with our
// Direct3D hooks off: what the frame says it called is what reached the device, call for call,
// and the layer's injected failure reaches the frame as the device's answer.
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kDraws = 40;
constexpr int kFrames = 6;

struct BusyRun {
    std::vector<rec::Event> events;
    std::vector<rec::Event> calls;
    unsigned long exitCode = 99;
};

BusyRun PlayBusy(const std::string& args, const std::string& fail = "")
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    EXPECT_TRUE(d3dlayer::AddTo(dir));
    EXPECT_TRUE(d3dlayer::LogCalls(dir, fail));
    // A deadline for a session that hangs, not a measure: a busy session of 9 s alone took over
    // 60 s beside a whole suite at -j 40 (seven drawing sessions at once on llvmpipe).
    auto run = d3dlayer::RunHost(dir, "--render d3d9 --scene busy " + args, 150000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    BusyRun out;
    out.exitCode = run.exitCode;
    out.events = rec::Parse(dir.HostRecord());
    out.calls = d3dlayer::Calls(dir);
    return out;
}

// The device methods the busy line counts.
const char* const kDeviceKinds[] = {"Clear",          "BeginScene",   "EndScene",   "Present",
                                    "SetRenderState", "SetTransform", "SetTexture", "SetStreamSource",
                                    "SetIndices",     "SetFVF",       "DrawIndexedPrimitive", "GetRenderState",
                                    "GetTransform",   "GetTexture",   "GetStreamSource", "GetIndices",
                                    "GetFVF"};

TEST(BusyFrame, CountsWhatReachesTheDeviceCallForCall)
{
    const BusyRun r = PlayBusy("--frames 6 --draws 40 --readback 3");
    EXPECT_EQ(r.exitCode, 0u);
    const auto busy = rec::WithTag(r.events, "busy");
    ASSERT_EQ(busy.size(), static_cast<size_t>(kFrames));
    const auto setup = rec::First(r.events, "busy_setup");
    ASSERT_TRUE(setup.has_value());
    for (const char* k : {"vb", "ib", "dynamic", "query"}) EXPECT_EQ(setup->Num(k), 0u) << setup->line;
    const unsigned long long tid = busy[0].Num("tid");
    // Per draw: three render states, the world transform, a texture, a stream, the indices, the
    // vertex format; every fourth draw from the dynamic buffer, one lock and unlock each. Per
    // frame: view and projection, three render states, the full clear and the rectangle, six Gets
    // answered as set, the query issued once and answered.
    const std::map<std::string, unsigned> want = {
        {"Clear", 2},          {"BeginScene", 1},       {"EndScene", 1},      {"Present", 1},
        {"SetRenderState", 3 * kDraws + 3}, {"SetTransform", kDraws + 2}, {"SetTexture", kDraws},
        {"SetStreamSource", kDraws}, {"SetIndices", kDraws}, {"SetFVF", kDraws},
        {"DrawIndexedPrimitive", kDraws}, {"GetRenderState", 1}, {"GetTransform", 1}, {"GetTexture", 1},
        {"GetStreamSource", 1}, {"GetIndices", 1},  {"GetFVF", 1},
        {"Lock", kDraws / 4}, {"Unlock", kDraws / 4}, {"Issue", 1}};
    for (const auto& b : busy) {
        SCOPED_TRACE(b.line);
        EXPECT_EQ(b.Num("tid"), tid);
        EXPECT_EQ(b.Num("draws"), static_cast<unsigned>(kDraws));
        for (const auto& [kind, n] : want) EXPECT_EQ(b.Num(kind), n) << kind;
        EXPECT_EQ(b.Num("gets"), 6u);
        EXPECT_EQ(b.Num("gets_ok"), 6u);
        EXPECT_EQ(b.Num("query"), 0u);
        EXPECT_GE(b.Num("polls"), 1u);
        EXPECT_EQ(b.Num("GetData"), b.Num("polls"));
        // The Gets' references given back.
        EXPECT_EQ(b.Num("Release"), 3u);
    }
    for (const auto& s : rec::WithTag(r.events, "scene"))
        for (const char* step : {"clear", "begin", "draw", "end", "present"}) EXPECT_EQ(s.Num(step), 0u) << s.line;

    // The layer saw each of those device calls, on the frame's thread, in the frame's Present.
    const auto frames = d3dlayer::FramesOf(r.calls, tid);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        for (const char* kind : kDeviceKinds) {
            const auto it = frames[f].find(kind);
            EXPECT_EQ(it == frames[f].end() ? 0u : it->second, busy[f].Num(kind)) << kind;
        }
    }
    // Its lines are numbered in order, and the blocks the frame passes are hashed with their sizes.
    std::set<std::string> blocks;
    for (size_t i = 0; i < r.calls.size(); ++i) {
        ASSERT_EQ(r.calls[i].Num("seq"), i + 1) << r.calls[i].line;
        const std::string m = r.calls[i].Get("method");
        if (m == "SetTransform") {
            EXPECT_EQ(r.calls[i].Get("bytes"), "64") << r.calls[i].line;
            blocks.insert(r.calls[i].Get("block"));
        }
        if (m == "Clear" && r.calls[i].Get("args").substr(0, 8) == "00000001") {
            EXPECT_EQ(r.calls[i].Get("bytes"), "16") << r.calls[i].line;
        }
    }
    // Each draw's place is a matrix of its own, and the frames move them.
    EXPECT_GT(blocks.size(), static_cast<size_t>(kDraws));
}

// What the benchmark plays: the frame without the stream and index Gets and without the filter
// read-back, and the frame's period from Present to Present, game work included.
TEST(BusyFrame, LeavesOutTheDrainingGetsWhenAskedAndTimesTheWholePeriod)
{
    const struct {
        const char* args;
        bool drainGets, readStates;
        unsigned workUs;
    } cases[] = {{"", true, true, 0}, {"--drain-gets 0 --read-states 0 --work-us 3000", false, false, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const BusyRun r = PlayBusy(std::string("--frames 4 --draws 12 ") + c.args);
        EXPECT_EQ(r.exitCode, 0u);
        const auto busy = rec::WithTag(r.events, "busy");
        ASSERT_EQ(busy.size(), 4u);
        const auto frames = d3dlayer::FramesOf(r.calls, busy[0].Num("tid"));
        ASSERT_EQ(frames.size(), 4u);
        const unsigned gets = c.drainGets ? 6 : 4;
        for (size_t f = 0; f < busy.size(); ++f) {
            const auto& b = busy[f];
            SCOPED_TRACE(b.line);
            for (const char* kind : {"GetStreamSource", "GetIndices"}) {
                EXPECT_EQ(b.Num(kind), c.drainGets ? 1u : 0u) << kind;
                const auto it = frames[f].find(kind);
                EXPECT_EQ(it == frames[f].end() ? 0u : it->second, c.drainGets ? 1u : 0u) << kind;
            }
            EXPECT_EQ(b.Num("gets"), gets);
            EXPECT_EQ(b.Num("gets_ok"), gets);
            EXPECT_EQ(b.Num("Release"), gets - 3);
            // Four stages of five filter states read back each frame, or none.
            const auto states = frames[f].find("GetSamplerState");
            EXPECT_EQ(states == frames[f].end() ? 0u : states->second, c.readStates ? 20u : 0u);
            EXPECT_TRUE(b.Has("clock_us"));
            const double frameUs = strtod(b.Get("frame_us").c_str(), nullptr);
            const double periodUs = strtod(b.Get("period_us").c_str(), nullptr);
            EXPECT_GE(frameUs, c.workUs);
            if (f == 0) {
                EXPECT_EQ(periodUs, 0.0);
            } else {
                // From the frame before's Present: the frame's own time and what came before it.
                EXPECT_GT(periodUs, frameUs);
            }
        }
        EXPECT_EQ(rec::WithTag(r.events, "states").size(), c.readStates ? 4u * 4u : 0u);
    }
}

// The injected failure is the device's answer to that one call, and the calls around it reach
// the device as before.
TEST(BusyFrame, TheInjectedFailureIsTheDevicesAnswer)
{
    // Draw 5 of frame 2.
    const BusyRun r = PlayBusy("--frames 3 --draws 40", "DrawIndexedPrimitive:45:8876086C");
    EXPECT_EQ(r.exitCode, 0u);
    const auto scenes = rec::WithTag(r.events, "scene");
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(scenes[0].Num("draw"), 0u) << scenes[0].line;
    EXPECT_EQ(scenes[1].Num("draw"), 0x8876086Cu) << scenes[1].line;
    EXPECT_EQ(scenes[2].Num("draw"), 0u) << scenes[2].line;
    unsigned draws = 0, failed = 0;
    for (const auto& c : r.calls) {
        if (c.Get("method") != "DrawIndexedPrimitive") continue;
        ++draws;
        if (c.Has("failed")) {
            ++failed;
            EXPECT_EQ(draws, 45u) << c.line;
            EXPECT_EQ(c.Num("failed"), 0x8876086Cu) << c.line;
        }
    }
    EXPECT_EQ(draws, 3u * kDraws);
    EXPECT_EQ(failed, 1u);
}

// The texture released right after its draw, on the main thread and on one of its own, was the
// device's last reference once the draw was done.
TEST(BusyFrame, ReleasesTexturesRightAfterTheirDraw)
{
    const BusyRun r = PlayBusy("--frames 4 --draws 40 --release-at 3");
    EXPECT_EQ(r.exitCode, 0u);
    const auto released = rec::WithTag(r.events, "busy_release");
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].Get("thread"), "main");
    EXPECT_EQ(released[0].Num("refs"), 0u) << released[0].line;
    EXPECT_EQ(released[1].Get("thread"), "other");
    EXPECT_EQ(released[1].Num("ended"), 1u) << released[1].line;
    EXPECT_EQ(released[1].Num("refs"), 0u) << released[1].line;
    const auto busy = rec::WithTag(r.events, "busy");
    ASSERT_EQ(busy.size(), 4u);
    // Two draws more in that frame, each with its texture set and the frame's first set again.
    EXPECT_EQ(busy[2].Num("DrawIndexedPrimitive"), kDraws + 2u);
    EXPECT_EQ(busy[2].Num("SetTexture"), kDraws + 4u);
    EXPECT_EQ(busy[1].Num("DrawIndexedPrimitive"), static_cast<unsigned>(kDraws));
}

}  // namespace
