// The command queue in the stand-in game: the real DLL, the stand-in's Direct3D 9 renderer
// through the Direct3D layer of ours (whose CreateDevice takes the early hook that makes the
// device multithreaded). What the player sees must not change: each frame read back after its
// EndScene hashes as in the same run with the queue off, across a Reset too.
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "win_harness.h"

namespace {

struct QueueRun {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    unsigned long exitCode = 99;
};

QueueRun Play(bool queue, const std::string& args)
{
    harness::GameDir dir;
    // Anisotropic filtering with a bias: the re-send writes every frame. The device is captured as
    // it is made, before the game sets a state.
    dir.Write("veltra.ini", std::string("[gfx]\ntexture_filter=4\nlod_bias=-0.5\nwindowed_no_vsync=1\nanti_aliasing=0\n[debug]\nlog=1\nd3d_queue=") +
                                (queue ? "1" : "0") + "\n" + harness::kStartWithVeltra);
    EXPECT_TRUE(d3dlayer::AddTo(dir));
    // The host opens its window once the dummy pass has hooked Direct3D 9's first device class,
    // as the capture scenarios wait for theirs: the pass's Direct3D start-up and the host's first
    // window and device do not race, and the game's device is captured as it is made.
    auto run = d3dlayer::RunHost(
        dir, "--render d3d9 --wait-window \"log:[gfx] d3d9 hooked \" --wait-deadline-ms 60000 " + args, 110000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    QueueRun out;
    out.exitCode = run.exitCode;
    out.events = rec::Parse(dir.HostRecord());
    std::istringstream log(dir.Read("veltra.log"));
    for (std::string line; std::getline(log, line);) out.log.push_back(line);
    return out;
}

size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

std::map<unsigned, unsigned long long> Hashes(const QueueRun& r)
{
    std::map<unsigned, unsigned long long> out;
    for (const auto& e : rec::WithTag(r.events, "readback")) {
        EXPECT_EQ(e.Num("hr"), 0u) << e.line;
        out[static_cast<unsigned>(e.Num("n"))] = e.Num("hash");
    }
    return out;
}

TEST(QueueScenario, FramesLookAsWithoutTheQueueAcrossAReset)
{
    const std::string args = "--frames 40 --readback 1,2,19,21,30,40 --reset-at 20 --texture-every 5";
    // The two runs side by side: each waits seconds for the dummy pass.
    QueueRun off, on;
    std::thread first([&] { off = Play(false, args); });
    on = Play(true, args);
    first.join();
    EXPECT_EQ(off.exitCode, 0u);
    EXPECT_EQ(on.exitCode, 0u);
    EXPECT_EQ(Count(off.log, "[cmdq]"), 0u);
    EXPECT_EQ(Count(on.log, "[cmdq] ON: render thread "), 1u);
    EXPECT_EQ(Count(on.log, "REFUSED"), 0u);
    const auto want = Hashes(off);
    const auto got = Hashes(on);
    ASSERT_EQ(want.size(), 6u);
    EXPECT_EQ(got, want);
    // The frames themselves differ: a hash that stays the same would prove nothing.
    EXPECT_NE(want.at(1), want.at(2));
    for (const auto* r : {&off, &on})
        for (const auto& scene : rec::WithTag(r->events, "scene")) {
            EXPECT_EQ(scene.Num("end"), 0u) << scene.line;
            EXPECT_EQ(scene.Num("present"), 0u) << scene.line;
        }
    EXPECT_EQ(rec::WithTag(on.events, "scene").size(), 40u);
    // The filters the device holds, read back after each frame's writes, are the ones the game
    // and the per-frame re-send gave it without the queue (from the third frame: the settings
    // reach the filters while the first frames are drawn).
    const auto statesOff = rec::WithTag(off.events, "states"), statesOn = rec::WithTag(on.events, "states");
    ASSERT_EQ(statesOn.size(), statesOff.size());
    ASSERT_FALSE(statesOn.empty());
    for (size_t i = 0; i < statesOn.size(); ++i) {
        if (statesOn[i].Num("n") < 3) continue;
        for (const char* key : {"got_min", "got_mag", "got_mip", "got_aniso", "got_bias", "get_hr"})
            EXPECT_EQ(statesOn[i].Num(key), statesOff[i].Num(key)) << key << ": " << statesOn[i].line;
    }
}

// A game that quits with calls still queued ends as it would without the queue: exit code 0,
// and the log's closing line written at the detach.
TEST(QueueScenario, AnExitWithCallsQueuedEndsCleanly)
{
    const QueueRun on = Play(true, "--frames 10 --exit-pending 5000");
    EXPECT_EQ(on.exitCode, 0u);
    EXPECT_EQ(Count(on.log, "[cmdq] ON: render thread "), 1u);
    ASSERT_EQ(rec::WithTag(on.events, "exit_pending").size(), 1u);
    EXPECT_TRUE(rec::WithTag(on.events, "end").empty()) << "ended at the queued calls";
    ASSERT_FALSE(on.log.empty());
    EXPECT_NE(on.log.back().find("=== Veltra log closed ==="), std::string::npos) << on.log.back();
}

}  // namespace
