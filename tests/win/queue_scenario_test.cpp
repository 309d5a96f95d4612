// The command queue in the stand-in game: the real DLL, the stand-in's Direct3D 9 renderer
// through the Direct3D layer of ours (whose CreateDevice takes the early hook that makes the
// device multithreaded). What the player sees must not change: each frame read back after its
// EndScene hashes as in the same run with the queue off, across a Reset too.
#include <map>
#include <sstream>
#include <string>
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
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\nd3d_queue=") + (queue ? "1" : "0") + "\n");
    EXPECT_TRUE(d3dlayer::AddTo(dir));
    auto run = d3dlayer::RunHost(dir, "--render d3d9 " + args, 60000);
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
    const QueueRun off = Play(false, args);
    const QueueRun on = Play(true, args);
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
}

}  // namespace
