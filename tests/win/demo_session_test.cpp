// The demo's own session (scripts/demo/), played as scripts/demo.sh plays it with Veltra: no
// line of veltra.log reports a fault that is only the stand-in's, and the session shows what
// the demo says of it.
#include <windows.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_session.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The companion mod's hard car files: one for each car line of the built-in Hard table that
// differs from the game's retail car file.
size_t ModHardFiles()
{
    size_t n = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((harness::BinDir() + "models\\scripts\\cars\\Missions\\H\\*.con").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do ++n;
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return n;
}

long Peak(const std::vector<rec::Event>& events, const char* field)
{
    long peak = -1;
    for (const auto& e : rec::WithTag(events, "pop")) peak = std::max(peak, static_cast<long>(e.Num(field)));
    return peak;
}

TEST(DemoSession, LogsNoFaultOfTheStandInsAndShowsWhatTheDemoSays)
{
    // The game folder as scripts/demo.sh lays it out, a player's install: the retail car files too.
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyCarScriptsIn());
    ASSERT_TRUE(dir.Write("veltra.ini", kDemoIni));
    const auto run = dir.RunHost(std::string(kDemoSessionArgs) + " " + kDemoVeltraArgs + " --last-frame last_frame.png", 90000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::WaitedForTheDll(events));

    std::vector<std::string> faults, hard;
    for (const auto& line : Lines(dir.Read("veltra.log"))) {
        const auto text = line.size() > 15 ? line.substr(15) : line;  // past "[hh:mm:ss.mmm] "
        if (text.rfind("[hard] table ", 0) == 0) hard.push_back(text);
        for (const char* word : {"FAILED", "MISMATCH", "DISABLED", "not understood"})
            if (text.find(word) != std::string::npos) faults.push_back(text);
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
    // Every car line of the built-in table finds its retail car file: those the companion mod
    // has a hard file for are tuned.
    const size_t tuned = ModHardFiles();
    ASSERT_GT(tuned, 0u);
    ASSERT_EQ(hard.size(), 1u);
    const std::string tail = ", " + std::to_string(tuned) + " of 101 opponent car(s) tuned.";
    EXPECT_EQ(hard[0].rfind("[hard] table (the copy built into the DLL): ", 0), 0u) << hard[0];
    EXPECT_TRUE(hard[0].size() > tail.size() && hard[0].compare(hard[0].size() - tail.size(), tail.size(), tail) == 0)
        << hard[0];

    // What the demo's summary reads in the record: traffic and pedestrians above the game's own
    // caps, draws between two steps, the far plane moved out, the last frame saved.
    EXPECT_GT(Peak(events, "cars"), 5);
    EXPECT_GT(Peak(events, "peds"), 7);
    const auto end = rec::First(events, "end");
    ASSERT_TRUE(end);
    EXPECT_LT(end->Num("updates"), end->Num("frames")) << "fewer world steps than frames at 144 frames a second";
    int written = 0;
    for (const auto& d : rec::WithTag(events, "bdraw")) written += d.Get("written") == "1";
    EXPECT_GT(written, 0);
    const auto views = rec::WithTag(events, "view_frame");
    ASSERT_FALSE(views.empty());
    EXPECT_GT(atof(views.back().Get("far").c_str()), 200.0);
    const auto frame = rec::First(events, "last_frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Get("ok"), "1");
    EXPECT_EQ(dir.Read("last_frame.png").substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
}

}  // namespace
