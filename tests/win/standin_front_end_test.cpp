// The stand-in host's game window size and front end, which the notices are placed, scaled and
// timed by: a window of the size asked for, and the host's GameFlow object behind 0x6C9014 in
// state 2 from the frame asked for.
#include <string>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

TEST(StandinFrontEnd, TheWindowHasItsSizeAndGameFlowReachesTheFrontEndAtItsFrame)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--frames 12 --window-size 1000,700 --front-end-at 8");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    const auto events = rec::Parse(dir.HostRecord());
    const auto size = rec::First(events, "window_size");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->Num("w"), 1000u);
    EXPECT_EQ(size->Num("h"), 700u);
    const auto flow = rec::WithTag(events, "gameflow");
    ASSERT_EQ(flow.size(), 2u);
    EXPECT_EQ(flow[0].Get("frame"), "1");
    EXPECT_EQ(flow[0].Get("state"), "1");
    EXPECT_EQ(flow[1].Get("frame"), "8");
    EXPECT_EQ(flow[1].Get("state"), "2");
    EXPECT_GE(flow[1].Num("at"), 0x00800000u) << "the object lives in the stand-in's own image";
    EXPECT_EQ(flow[0].Num("at"), flow[1].Num("at"));
}

TEST(StandinFrontEnd, WithoutTheOptionsTheWindowIsTheOldSizeAndThereIsNoGameFlow)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--frames 3");
    ASSERT_TRUE(run.started);
    const auto events = rec::Parse(dir.HostRecord());
    const auto size = rec::First(events, "window_size");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->Num("w"), 640u);
    EXPECT_EQ(size->Num("h"), 480u);
    EXPECT_TRUE(rec::WithTag(events, "gameflow").empty());
}

}  // namespace
