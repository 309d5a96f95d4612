// Voiced tutorial tips in the stand-in game with the real DLL: the host queues a tip, its queue
// asks the coordinator (through the installed patch) to play the tip's conversation, which the
// stand-in plays for --tip-line-ms and then reports done to the tutorial manager; the tip
// screen's Accept is recorded each time it shows or hides.
#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

std::string Hex(int32_t key)
{
    char text[16];
    snprintf(text, sizeof text, "%08X", static_cast<unsigned>(key));
    return text;
}

int32_t Key(const std::string& text)
{
    uint32_t h = 0;
    for (char c : text) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(c));
    return static_cast<int32_t>(h);
}

struct Case {
    const char* what;
    const char* delay;
    unsigned lineMs;
    bool playingWhenShown;  // Accept shows while the line still plays
    unsigned atLeastMs;     // after the line began
};

// Delay 2 s with a long line: Accept at 2 s while Kesh still talks. Delay -1 with a short line:
// Accept at the line's end, by the host's own clear.
TEST(TutorialVoiceSession, AcceptShowsAtTheDelayOrAtTheLinesEnd)
{
    const Case cases[] = {
        {"2 s, a long line", "2", 60000, true, 2000},
        {"-1, a short line", "-1", 600, false, 600},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, std::string("[gameplay]\ntutorial_accept_delay=") + c.delay + "\n",
                                       "--frames 3 --frame-ms 16 --realtime --dialog 1:231 --tips 2:2 --tip-line-ms " +
                                           std::to_string(c.lineMs) + " --until tutorial:accept:1");
        ASSERT_TRUE(p.Ended()) << c.what;
        const auto plays = p.Tagged("tip_play");
        ASSERT_EQ(plays.size(), 1u) << c.what;
        EXPECT_EQ(plays[0].Get("tip"), "2");
        EXPECT_EQ(plays[0].Get("key"), Hex(Key("startxbx"))) << "row 2 by the Xbox key";
        const auto accepts = p.Tagged("tip_accept");
        ASSERT_EQ(accepts.size(), 2u) << c.what;
        EXPECT_EQ(accepts[0].Get("shown"), "0") << "hidden while the line plays";
        EXPECT_EQ(accepts[1].Get("shown"), "1");
        EXPECT_EQ(accepts[1].Get("playing"), c.playingWhenShown ? "1" : "0") << c.what;
        EXPECT_GE(accepts[1].Num("since_play_ms"), c.atLeastMs) << c.what;
        EXPECT_EQ(p.Tagged("tip_end").size(), c.playingWhenShown ? 0u : 1u) << c.what;
        const auto queue = p.Tagged("tip_queue");
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0].Get("regs_kept"), "1");
        EXPECT_EQ(p.CountStarting("[tutorialvoice] ARMED - "), 1) << c.what;
        EXPECT_EQ(p.CountStarting("[tutorialvoice] session: 1 tip(s) voiced, "), 1) << c.what;
    }
}

// A coordinator that faults on event 213: the voice off for the session and the tip's Accept
// shown at once by the host's own clear; the next tip is text only.
TEST(TutorialVoiceSession, AFaultTurnsTheVoiceOffForThisRun)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\ntutorial_voice=1\n",
                                   "--frames 6 --dialog 1:231 --tips 2:5,5:3 --dialog-fault 213 --until tutorial:shown:2");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[tutorialvoice] DialogCoordinator::HandleEvent faulted on tip 5 - tutorial voice switched off for "
                      "this session."),
              1);
    EXPECT_TRUE(p.Tagged("tip_play").empty());
    const auto accepts = p.Tagged("tip_accept");
    ASSERT_GE(accepts.size(), 2u);
    for (const auto& a : accepts) EXPECT_EQ(a.Get("shown"), "1") << a.line;
}

}  // namespace
