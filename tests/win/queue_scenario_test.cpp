// The command queue in the stand-in game: the real DLL, the stand-in's Direct3D 9 renderer
// through the Direct3D layer of ours (whose CreateDevice takes the early hook that makes the
// device multithreaded). What the player sees must not change: each frame read back after its
// EndScene hashes as in the same run with the queue off, across a Reset too.
#include <algorithm>
#include <map>
#include <set>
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
    std::vector<rec::Event> calls;  // the layer's call log, when asked for
    unsigned long exitCode = 99;
};

// Anisotropic filtering with a bias: the re-send writes every frame.
constexpr char kNoAntiAliasing[] = "anti_aliasing=0\n";

QueueRun Play(bool queue, const std::string& args, bool logCalls = false, const char* antiAliasing = kNoAntiAliasing)
{
    harness::GameDir dir;
    // The device is captured as it is made, before the game sets a state.
    dir.Write("veltra.ini", std::string("[gfx]\ntexture_filter=4\nlod_bias=-0.5\nwindowed_no_vsync=1\n") + antiAliasing +
                                "[debug]\nlog=1\nd3d_queue=" + (queue ? "1" : "0") + "\n" + harness::kStartWithVeltra);
    EXPECT_TRUE(d3dlayer::AddTo(dir));
    if (logCalls) {
        EXPECT_TRUE(d3dlayer::LogCalls(dir));
    }
    // The host opens its window once the dummy pass has hooked Direct3D 9's first device class,
    // as the capture scenarios wait for theirs: the pass's Direct3D start-up and the host's first
    // window and device do not race, and the game's device is captured as it is made. The
    // deadline is for a hang: 8 s idle, two of these side by side with six more render cases
    // beside them at ctest -j 40 took past 110 s (the case's own limit is 180 s).
    auto run = d3dlayer::RunHost(
        dir, "--render d3d9 --wait-window \"log:[gfx] d3d9 hooked \" --wait-deadline-ms 60000 " + args, 170000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    QueueRun out;
    out.exitCode = run.exitCode;
    out.events = rec::Parse(dir.HostRecord());
    std::istringstream log(dir.Read("veltra.log"));
    for (std::string line; std::getline(log, line);) out.log.push_back(line);
    if (logCalls) out.calls = d3dlayer::Calls(dir);
    return out;
}

size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

// The same game with the queue off and on, side by side (each waits seconds for the dummy
// pass): both end cleanly, and only the second runs the queue.
struct Runs {
    QueueRun off, on;
};
Runs PlayBoth(const std::string& args, bool logCalls = false, const char* antiAliasing = kNoAntiAliasing)
{
    Runs r;
    std::thread first([&] { r.off = Play(false, args, logCalls, antiAliasing); });
    r.on = Play(true, args, logCalls, antiAliasing);
    first.join();
    EXPECT_EQ(r.off.exitCode, 0u);
    EXPECT_EQ(r.on.exitCode, 0u);
    EXPECT_EQ(Count(r.off.log, "[cmdq]"), 0u);
    EXPECT_EQ(Count(r.on.log, "[cmdq] ON: render thread "), 1u);
    EXPECT_EQ(Count(r.on.log, "REFUSED"), 0u);
    return r;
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
    const auto [off, on] = PlayBoth(args);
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

// A host whose start-up hold ended before the DLL's installs were in made its device without
// the hooks: it was not made multithreaded, and the queue refuses it (the render thread and the
// worker cannot share it). The device the game makes again later passes the CreateDevice hook
// and is the queue's: the first refusal does not keep the queue off for the rest of the session,
// and the frames drawn on the new device look as without the queue.
TEST(QueueScenario, ADeviceMadeBeforeTheHooksIsRefusedAndTheOneMadeAfterThemQueued)
{
    const std::string args = "--device-before-startup --device-again 12 --frames 30 --readback 5,14,20,30 "
                             "--texture-every 5";
    QueueRun off, on;
    std::thread first([&] { off = Play(false, args); });
    on = Play(true, args);
    first.join();
    for (const auto* r : {&off, &on}) {
        EXPECT_EQ(r->exitCode, 0u);
        EXPECT_EQ(rec::WithTag(r->events, "device_again").size(), 1u);
        // Both devices made, the first before the start-up call and so before any hook.
        const auto made = rec::WithTag(r->events, "d3d");
        ASSERT_EQ(made.size(), 2u);
        for (const auto& d : made) EXPECT_EQ(d.Get("create"), "OK") << d.line;
    }
    EXPECT_EQ(Count(off.log, "[cmdq]"), 0u);
    EXPECT_EQ(Count(on.log, "made without D3DCREATE_MULTITHREADED"), 1u);
    EXPECT_EQ(Count(on.log, "[cmdq] ON: render thread "), 1u);
    // The queue came on for the device made again, not the one before it.
    const auto again = std::find_if(on.log.begin(), on.log.end(), [](const std::string& l) {
        return l.find("[gfx] d3d9 GAME DEVICE created") != std::string::npos;
    });
    ASSERT_NE(again, on.log.end());
    EXPECT_NE(std::find_if(again, on.log.end(),
                           [](const std::string& l) { return l.find("[cmdq] ON: render thread ") != std::string::npos; }),
              on.log.end());
    const auto want = Hashes(off);
    ASSERT_EQ(want.size(), 4u);
    EXPECT_EQ(Hashes(on), want);
    EXPECT_NE(want.at(14), want.at(20));
}

// The methods the queue records, as the busy frame makes them.
const std::set<std::string> kRecorded = {"SetRenderState", "SetTransform", "SetTexture", "SetStreamSource",
                                         "SetIndices",     "SetFVF",       "DrawIndexedPrimitive", "BeginScene",
                                         "EndScene",       "Present"};

// The threads the layer saw each recorded method come from: every call's thread, in order.
std::vector<unsigned long long> RecordedThreads(const QueueRun& r)
{
    std::vector<unsigned long long> out;
    for (const auto& c : r.calls)
        if (kRecorded.count(c.Get("method"))) out.push_back(c.Num("tid"));
    return out;
}

// The game's textures as the device made them for it (levels and usage, the chain the texture
// hook gave each), in the order the game made them.
std::vector<std::string> TexturesMade(const QueueRun& r)
{
    std::vector<std::string> out;
    for (const auto& t : rec::WithTag(r.events, "texture"))
        out.push_back(t.Get("n") + " " + t.Get("kind") + " fmt=" + t.Get("fmt") + " hr=" + t.Get("hr") +
                      " levels=" + t.Get("got_levels") + " usage=" + t.Get("got_usage"));
    return out;
}

// The busy frame, many small calls a frame: with the queue its recorded calls reach the device
// from one thread of the queue's own, and every frame read back looks as without the queue,
// after a texture released right after its draw on the main thread and on another, after the
// ring's wrap (the frame's uploads alone pass the ring's 32 MB by frame 18), and after a Reset
// (frame 20), whose default-pool buffers and queries the frame makes again.
TEST(QueueScenario, BusyFramesLookAsWithoutTheQueueAndReachTheDeviceFromOneOtherThread)
{
    const std::string args = "--scene busy --draws 150 --frames 40 --readback 1,12,19,21,22,30,40 --texture-every 5 "
                             "--release-at 12 --upload-kb 1920 --reset-at 20";
    const auto [off, on] = PlayBoth(args, true);
    // The queue's own start-up makes no texture of the game's differently.
    EXPECT_EQ(TexturesMade(on), TexturesMade(off));
    const auto want = Hashes(off);
    ASSERT_EQ(want.size(), 7u);
    EXPECT_EQ(Hashes(on), want);
    EXPECT_NE(want.at(1), want.at(12));
    EXPECT_NE(want.at(21), want.at(22));
    EXPECT_NE(want.at(30), want.at(40));
    for (const auto* r : {&off, &on}) {
        const auto resets = rec::WithTag(r->events, "reset");
        ASSERT_EQ(resets.size(), 1u);
        EXPECT_EQ(resets[0].Num("hr"), 0u) << resets[0].line;
        const auto remade = rec::WithTag(r->events, "busy_reset");
        ASSERT_EQ(remade.size(), 1u);
        EXPECT_EQ(remade[0].Num("dynamic"), 0u) << remade[0].line;
        EXPECT_EQ(remade[0].Num("query"), 0u) << remade[0].line;
    }

    const auto busyOn = rec::WithTag(on.events, "busy");
    ASSERT_EQ(busyOn.size(), 40u);
    EXPECT_LT(busyOn[11].Num("uploaded_kb"), 32u * 1024) << busyOn[11].line;
    EXPECT_GT(busyOn[18].Num("uploaded_kb"), 32u * 1024) << "frame 19 follows the ring's wrap: " << busyOn[18].line;
    for (const auto* r : {&off, &on}) {
        for (const auto& b : rec::WithTag(r->events, "busy")) {
            EXPECT_EQ(b.Num("gets_ok"), b.Num("gets")) << b.line;
            EXPECT_EQ(b.Num("query"), 0u) << b.line;
        }
        const auto released = rec::WithTag(r->events, "busy_release");
        ASSERT_EQ(released.size(), 2u);
        EXPECT_EQ(released[1].Num("ended"), 1u) << released[1].line;
        for (const auto& s : rec::WithTag(r->events, "scene"))
            for (const char* step : {"clear", "begin", "draw", "end", "present"}) EXPECT_EQ(s.Num(step), 0u) << s.line;
    }

    // Without the queue every recorded call comes from the main thread; with it, from the time
    // its first call reaches the device from elsewhere, from one thread that is not the main one.
    const unsigned long long mainOff = rec::WithTag(off.events, "busy").at(0).Num("tid");
    const unsigned long long mainOn = busyOn[0].Num("tid");
    const auto threadsOff = RecordedThreads(off), threadsOn = RecordedThreads(on);
    ASSERT_FALSE(threadsOff.empty());
    EXPECT_EQ(std::set<unsigned long long>(threadsOff.begin(), threadsOff.end()),
              std::set<unsigned long long>{mainOff});
    size_t start = 0;
    while (start < threadsOn.size() && threadsOn[start] == mainOn) ++start;
    ASSERT_LT(start, threadsOn.size()) << "no recorded call came from another thread";
    EXPECT_EQ(std::set<unsigned long long>(threadsOn.begin() + static_cast<long>(start), threadsOn.end()),
              std::set<unsigned long long>{threadsOn[start]});
    // The queue runs from the first frames on: all but a couple of frames' calls are its own.
    EXPECT_GT(threadsOn.size() - start, threadsOn.size() * 9 / 10);
}

// The busy frame at a few sizes, each reset at frame 20, the queue on against off: every frame
// read back before and after the Reset hashes the same, and the game's textures are made as
// without the queue. (The queue's own throw-away textures at its start once went through the
// texture hook and armed the texture features before the game's first texture, which then got
// a chain built on the CPU where without the queue the driver builds it; after a Reset the two
// chains sample differently, which the frames showed once they drew enough of that texture.)
class QueueBusyReset : public testing::TestWithParam<int> {};

TEST_P(QueueBusyReset, FramesLookAsWithoutTheQueueBeforeAndAfterTheReset)
{
    const int draws = GetParam();
    const std::string args = "--scene busy --draws " + std::to_string(draws) +
                             " --frames 26 --readback 2,19,21,22,26 --texture-every 5 --reset-at 20";
    const auto [off, on] = PlayBoth(args);
    EXPECT_EQ(TexturesMade(on), TexturesMade(off));
    const auto want = Hashes(off);
    ASSERT_EQ(want.size(), 5u);
    EXPECT_EQ(Hashes(on), want);
    // The frames themselves differ, before and after the Reset: equal hashes of one picture
    // would prove nothing.
    EXPECT_NE(want.at(19), want.at(21));
    EXPECT_NE(want.at(21), want.at(22));
    for (const auto* r : {&off, &on}) {
        const auto resets = rec::WithTag(r->events, "reset");
        ASSERT_EQ(resets.size(), 1u);
        EXPECT_EQ(resets[0].Num("hr"), 0u) << resets[0].line;
        EXPECT_EQ(rec::WithTag(r->events, "busy").size(), 26u);
    }
}

INSTANTIATE_TEST_SUITE_P(Draws, QueueBusyReset, testing::Values(20, 40, 60),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Draws"; });

// The anti-aliasing lines of a run, without their times, and without what the hook line says
// the device's Reset slot held (with the queue, the queue's own Reset in front of the device's).
std::vector<std::string> AaLines(const QueueRun& r)
{
    std::vector<std::string> out;
    for (const auto& l : r.log) {
        const size_t at = l.find("[aa] ");
        if (at == std::string::npos) continue;
        std::string line = l.substr(at);
        line = line.substr(0, line.find(" (Reset keeps its code hook at "));
        out.push_back(line);
    }
    return out;
}

// The frames whose Present the game was told failed ("device lost").
std::vector<unsigned long long> LostFrames(const QueueRun& r)
{
    std::vector<unsigned long long> out;
    for (const auto& s : rec::WithTag(r.events, "scene"))
        if (s.Num("present") == 0x88760868u) out.push_back(s.Num("n"));
    return out;
}

// Anti-aliasing at its default, on a card that offers less than it asks for: the back-buffer
// check asks for one live change, the game is told its device is lost, and its own lost-device
// path resets it with the level forced again. With the queue the change takes the same course
// (the lost Present may come a frame later: the check runs where the worker replays the frame's
// end), the device runs with the same level afterwards, and the frames after it look the same.
TEST(QueueScenario, AnAntiAliasingChangeTakesTheGamesResetAsWithoutTheQueue)
{
    const std::string args = "--scene busy --draws 40 --frames 130 --readback 60,115,125 --texture-every 5";
    const auto [off, on] = PlayBoth(args, false, "");
    const auto created = rec::WithTag(off.events, "multisample");
    ASSERT_FALSE(created.empty());
    if (created[0].Num("swapchain") == 8) GTEST_SKIP() << "the card offers 8x: no live change is asked for";
    ASSERT_GE(created[0].Num("swapchain"), 2u) << created[0].line;

    EXPECT_EQ(AaLines(on), AaLines(off));
    const auto aa = AaLines(on);
    EXPECT_EQ(std::count_if(aa.begin(), aa.end(),
                            [](const std::string& l) {
                                return l.rfind("[aa] the game reset its display (1 Reset; 1 Present and 1 device "
                                               "check(s) answered 'lost').", 0) == 0;
                            }),
              1);
    const auto lostOff = LostFrames(off), lostOn = LostFrames(on);
    ASSERT_EQ(lostOff.size(), 1u);
    ASSERT_EQ(lostOn.size(), 1u);
    EXPECT_GE(lostOn[0], lostOff[0]);
    EXPECT_LE(lostOn[0], lostOff[0] + 1);
    for (const auto* r : {&off, &on}) {
        const unsigned long long lost = LostFrames(*r).at(0);
        const auto checks = rec::WithTag(r->events, "coop");
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].Num("n"), lost + 1);
        EXPECT_EQ(checks[0].Num("hr"), 0x88760869u) << checks[0].line;
        const auto resets = rec::WithTag(r->events, "reset");
        ASSERT_EQ(resets.size(), 1u);
        EXPECT_EQ(resets[0].Get("cause"), "lost");
        EXPECT_EQ(resets[0].Num("hr"), 0u) << resets[0].line;
        EXPECT_EQ(resets[0].Num("n"), lost + 1);
        for (const auto& s : rec::WithTag(r->events, "scene"))
            if (s.Num("n") != lost) {
                EXPECT_EQ(s.Num("present"), 0u) << s.line;
            }
        for (const auto& b : rec::WithTag(r->events, "busy")) {
            EXPECT_EQ(b.Num("gets_ok"), b.Num("gets")) << b.line;
        }
    }
    // The level the device runs with, at creation and after the game's Reset.
    const auto levels = [](const QueueRun& r) {
        std::vector<std::string> out;
        for (const auto& m : rec::WithTag(r.events, "multisample"))
            out.push_back(m.Get("when") + " " + m.Get("swapchain") + " " + m.Get("backbuffer") + " " + m.Get("chain_hr"));
        return out;
    };
    EXPECT_EQ(levels(on), levels(off));
    EXPECT_EQ(levels(off).size(), 2u);
    const auto want = Hashes(off);
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(Hashes(on), want);
    EXPECT_NE(want.at(115), want.at(125));
}

// The game device's table as the stand-in found it when it closed the device: the slots that
// no longer hold what the table's module shipped, in slot order, and the modules they lead to.
struct TableChanges {
    std::vector<int> slots;
    std::string modules;
};
TableChanges ChangedAtClose(const QueueRun& r)
{
    TableChanges out;
    for (const auto& e : rec::WithTag(r.events, "device_table")) {
        if (e.Get("when") != "close") continue;
        out.modules = e.Get("modules");
        std::istringstream list(e.Get("changed"));
        for (std::string slot; std::getline(list, slot, ',');)
            if (slot != "-") out.slots.push_back(std::stoi(slot));
    }
    return out;
}

// With [debug] d3d_queue 0 no slot the queue takes when it runs leads anywhere but to the
// method the device's module shipped in it: the slots that lead elsewhere are the other
// features' own (anti-aliasing's TestCooperativeLevel and Present, the filter's set-state, the
// alpha-mip check's SetTexture, DrawPrimitive and DrawIndexedPrimitive). The same game with the
// queue on shows every one of the queue's slots changed.
TEST(QueueScenario, WithTheQueueOffEverySlotItWouldTakeHoldsTheDevicesOwnMethod)
{
    const std::string args = "--scene busy --draws 20 --frames 30 --reset-at 10";
    const auto [off, on] = PlayBoth(args);
    // The slots the queue leaves to the device (its Release it takes, to give its reference back
    // when the game lets the device go), and those other features take.
    const std::set<int> direct = {0, 1, 3, 4, 6, 7, 8, 9, 12, 13, 14, 15, 18, 23, 24, 25, 28, 29, 36, 86, 91, 106, 118};
    const std::set<int> others = {3, 17, 65, 69, 81, 82};
    std::vector<int> withQueue;
    for (int slot = 0; slot < 119; ++slot)
        if (!direct.count(slot) || others.count(slot)) withQueue.push_back(slot);
    const TableChanges changedOff = ChangedAtClose(off), changedOn = ChangedAtClose(on);
    EXPECT_EQ(changedOff.slots, std::vector<int>(others.begin(), others.end()));
    EXPECT_EQ(changedOff.modules, "binkw32.dll");
    EXPECT_EQ(changedOn.slots, withQueue);
    EXPECT_EQ(changedOn.modules, "binkw32.dll");
    ASSERT_EQ(rec::WithTag(off.events, "reset").size(), 1u);
    EXPECT_EQ(rec::WithTag(off.events, "reset")[0].Num("hr"), 0u);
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
