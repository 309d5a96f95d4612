// The loading-screen Continue prompt in the stand-in host with the real DLL: a level load through
// the host's game flow (the loading context, its progress call, the switch to the level) and its
// loading screen (the "Loading" text and the bar). Without a Direct3D 9 picture the hold is given
// up at the first attempt past 2000 ms, the text shown again; with the outside launcher's
// Direct3D 9 renderer the picture is drawn and the level keeps waiting; switched off, or with
// the game-flow code hooked by another mod first, the level starts as shipped.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

// The stand-in's load: asked for before frame 2, done after 32 ms of frames (two progress calls
// of 16 ms), so the loading context asks for the level in frame 4.
constexpr char kLoad[] = "--realtime --frame-ms 16 --level-load 2 --load-ms 32 ";
constexpr int kAskFrame = 4;

int Num(const rec::Event& e, const char* key)
{
    return atoi(e.Get(key).c_str());
}

// The frame lines' start times, by frame.
double FrameMs(const std::vector<rec::Event>& events, int frame)
{
    for (const auto& e : rec::WithTag(events, "frame"))
        if (Num(e, "n") == frame) return atof(e.Get("t_ms").c_str());
    return -1;
}

std::vector<rec::Event> Switches(const game::Play& p, int from, int to)
{
    std::vector<rec::Event> out;
    for (const auto& e : p.Tagged("flow_switch"))
        if (Num(e, "from") == from && Num(e, "to") == to) out.push_back(e);
    return out;
}

// The loading context's frames after it asked for the level: while held its progress call is
// left out, its own step runs on.
void ExpectProgressHeldFrom(const game::Play& p, int askFrame)
{
    int progress = -1, steps = -1, held = 0;
    for (const auto& e : p.Tagged("loading")) {
        if (Num(e, "frame") <= askFrame) continue;
        if (progress < 0) {
            progress = Num(e, "progress");
        } else {
            EXPECT_EQ(Num(e, "progress"), progress) << e.line;
            EXPECT_GT(Num(e, "steps"), steps) << e.line;
        }
        steps = Num(e, "steps");
        ++held;
    }
    EXPECT_GT(held, 1);
}

TEST(LoadCont, WithoutAPictureTheLevelStartsAtTheFirstAttemptPast2000Ms)
{
    harness::GameDir dir;
    const game::Play p =
        // On the stand-in's clock, which the DLL's tick count follows: the 2000 ms hold lasts its
        // 125 frames of 16 ms however long a loaded machine takes over them.
        game::Run(dir, "", std::string(kLoad) + "--virtual-clock --frames 8 --until \"log:[loadcont] no prompt could be drawn\"");
    ASSERT_TRUE(p.Ended());
    ASSERT_EQ(Switches(p, 2, 8).size(), 1u);
    const auto started = Switches(p, 8, 9);
    ASSERT_EQ(started.size(), 1u);
    const int went = Num(started[0], "frame");
    // The hold began at the first attempt, in the frame after the ask; it went 2000 ms later
    // (GetTickCount moves in steps of up to 16 ms), and the frame before was still held.
    EXPECT_GE(atof(started[0].Get("t_ms").c_str()) - FrameMs(p.events, kAskFrame + 1), 2000.0 - 20);
    EXPECT_LT(FrameMs(p.events, went - 1) - FrameMs(p.events, kAskFrame + 1), 2000.0 + 50);
    ExpectProgressHeldFrom(p, kAskFrame);
    const auto level = rec::First(p.events, "level_context");
    ASSERT_TRUE(level);
    EXPECT_EQ(Num(*level, "context"), 9);
    EXPECT_GT(Num(*level, "held_frames"), 10);
    // The screen came up through our slot and on into the host's (ECX 2 as its code sets it).
    const auto screen = rec::First(p.events, "loading_screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->Get("ecx"), "2");
    // The text hidden at the hold's start, shown again when it was given up; the bar hidden
    // after each of the host's messages, and left so.
    std::vector<std::string> text;
    for (const auto& e : p.Tagged("loading_visible"))
        if (e.Get("what") == "text") text.push_back(e.Get("frame") + ":" + e.Get("show"));
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0], std::to_string(kAskFrame + 1) + ":0");
    EXPECT_EQ(text[1], std::to_string(went) + ":1");
    const auto end = rec::First(p.events, "loading_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Get("text"), "1");
    EXPECT_EQ(end->Get("bar1"), "0");
    EXPECT_EQ(end->Get("bar2"), "0");
    EXPECT_EQ(p.Count("[loadcont] level loaded - holding the loading screen for a Continue press (prompt style 1)."), 1);
    EXPECT_EQ(p.Count("[loadcont] \"Loading\" text hidden while the prompt shows."), 1);
    EXPECT_EQ(p.Count("[loadcont] no prompt could be drawn (no Direct3D 9 EndScene - Dravik' Direct3D 9 hack off?) - "
                      "the level starts without waiting."),
              1);
}

// The level as shipped: it starts at the first attempt, the text and the bar as the host left them.
void ExpectAsShipped(const game::Play& p)
{
    ASSERT_TRUE(p.Ended());
    const auto level = rec::First(p.events, "level_context");
    ASSERT_TRUE(level);
    EXPECT_EQ(Num(*level, "frame"), kAskFrame + 1);
    EXPECT_EQ(Num(*level, "held_frames"), 0);
    for (const auto& e : p.Tagged("loading_visible")) EXPECT_NE(e.Get("show"), "0") << e.line;
    EXPECT_EQ(p.CountStarting("[loadcont] level loaded"), 0);
}

TEST(LoadCont, SwitchedOffTheLevelStartsAtOnce)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\nloading_continue=0\n", std::string(kLoad) + "--frames 8");
    ExpectAsShipped(p);
    EXPECT_EQ(p.Count("[loadcont] installed at 00432E1C: a new level waits on its loading screen for a Continue press "
                      "(off; [gameplay] loading_continue, menu Loading)."),
              1);
}

TEST(LoadCont, TheGameFlowHookedByAnotherModFirstIsLeftAsItIs)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn("Hacks.dll"));
    const game::Play p = game::Run(dir, "", std::string(kLoad) + "--frames 8 --hacks-jump 432E1C:6");
    ExpectAsShipped(p);
    const auto hacks = rec::Parse(dir.Read("hacks_record.txt"));
    const auto jump = rec::First(hacks, "jump");
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->Get("ok"), "1") << "the other mod's hook went in first";
    const auto jumped = rec::First(hacks, "jumped");
    ASSERT_TRUE(jumped);
    EXPECT_GE(jumped->Num("calls"), 4u) << "the game flow ran through it every frame of the load";
    EXPECT_EQ(p.Count("[loadcont] GameFlow::OnTimerDone (00432E1C) or LoadingGameplayContext::OnUpdate (004314BD) does "
                      "not match retail - the loading-screen Continue prompt is unavailable."),
              1);
}

// The loading screen of another build: the level still waits (no picture here, so until the
// 2000 ms limit), but what the screen shows is left to the host, with the line saying so.
TEST(LoadCont, TheScreenHooksOfAnotherBuildLeaveTheTextAndTheBarShown)
{
    const struct {
        const char* bytes;
        const char* line;
        bool textHidden;
    } cases[] = {
        {"--host-bytes 46FB7B:21", "[loadcont] CGuiScreenLoading::HandleMessage does not match retail - the loading bar "
                                   "stays on screen during the Continue prompt.", true},
        {"--host-bytes 47002C:40", "[loadcont] CGuiScreenLoading does not match retail - the \"Loading\" text stays on "
                                   "screen during the Continue prompt.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", std::string(kLoad) + c.bytes +
                                                    " --frames 8 --until \"log:[loadcont] no prompt could be drawn\"");
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count(c.line), 1);
        EXPECT_EQ(Switches(p, 8, 9).size(), 1u);
        int barHidden = 0, textHidden = 0;
        for (const auto& e : p.Tagged("loading_visible")) {
            if (e.Get("show") != "0") continue;
            (e.Get("what") == "text" ? textHidden : barHidden) += 1;
        }
        EXPECT_EQ(barHidden, 0);
        EXPECT_EQ(textHidden, c.textHidden ? 1 : 0);
        EXPECT_EQ(p.Count("[loadcont] \"Loading\" text hidden while the prompt shows."), c.textHidden ? 1 : 0);
    }
}

// ---- with the outside launcher's Direct3D 9 renderer

struct Drawn {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    int Count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
    int CountStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// The picture drawn at the end of every scene: the level goes on waiting past the 2000 ms that
// end a hold without one, the "Loading" text hidden all the while.
TEST(LoadContGfx, APictureDrawnKeepsTheLevelWaitingPastTheNoDrawLimit)
{
    {
        harness::GameDir dir;
        dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kStartWithVeltra);
        const auto run = dir.RunHost(std::string("--wait-window \"log:[gfx] d3d8 set-state \" --wait-deadline-ms 60000 "
                                                 "--quiet-steps --render d3d9 ") +
                                         kLoad + "--frames 150 --until \"log:[loadcont] prompt drawn at \"",
                                     120000);
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.timedOut);
        Drawn d{rec::Parse(dir.HostRecord()), rec::LogTexts(dir.Read("veltra.log"))};
        ASSERT_TRUE(rec::First(d.events, "end"));
        // The Xbox picture (112 x 28 on 480 lines) in the stand-in's 320 x 240 frame: half of it.
        EXPECT_EQ(d.Count("[loadcont] prompt drawn at 56x14 on 320x240."), 1);
        EXPECT_EQ(d.CountStarting("[loadcont] no prompt could be drawn"), 0);
        EXPECT_EQ(d.CountStarting("[loadcont] prompt draw failed"), 0);
        EXPECT_EQ(d.CountStarting("[loadcont] prompt texture could not be made"), 0);
        EXPECT_EQ(d.CountStarting("[loadcont] guarded prompt draw faulted"), 0);
        int levels = 0, lastFrame = 0;
        for (const auto& e : rec::WithTag(d.events, "flow_switch")) levels += Num(e, "from") == 8;
        for (const auto& e : rec::WithTag(d.events, "frame")) lastFrame = std::max(lastFrame, Num(e, "n"));
        EXPECT_EQ(levels, 0) << "the level never started without a press";
        EXPECT_GT(FrameMs(d.events, lastFrame) - FrameMs(d.events, kAskFrame + 1), 2100.0);
        const auto end = rec::First(d.events, "loading_end");
        ASSERT_TRUE(end);
        EXPECT_EQ(end->Get("text"), "0");
    }
}

}  // namespace
