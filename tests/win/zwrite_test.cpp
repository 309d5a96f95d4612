// The blended primitive-group fixes in the stand-in host with the real DLL. Every frame one car
// draws through the host's Vehicle slot, and its five groups through the primitive-group slot,
// each with its own model-view loaded into the render context: body, windshield (blended), its
// own paint (blended), seats, rear window (blended). The record says what the host's Display
// drew, in which order, with which depth write and model-view.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"

namespace {

constexpr int kFrames = 3;

struct Draw {
    std::string id, zw, x;
    bool operator==(const Draw& o) const { return id == o.id && zw == o.zw && x == o.x; }
};

std::vector<Draw> FrameDraws(const fixes::Session& s, int frame)
{
    std::vector<Draw> out;
    for (const auto& e : s.Matching("grp", {{"f", std::to_string(frame)}})) out.push_back({e.Get("id"), e.Get("zw"), e.Get("x")});
    return out;
}

std::vector<std::string> Ids(const std::vector<Draw>& draws)
{
    std::vector<std::string> out;
    for (const Draw& d : draws) out.push_back(d.id);
    return out;
}

// The model-view each group is authored with: its x.
const char* AuthoredX(const std::string& id)
{
    if (id == "body") return "1";
    if (id == "windshield") return "2";
    if (id == "paint") return "3";
    if (id == "seats") return "4";
    return "5";
}

void ExpectEveryFrame(const fixes::Session& s, const std::vector<std::string>& order, const char* windowZw)
{
    for (int f = 1; f <= kFrames; ++f) {
        const auto draws = FrameDraws(s, f);
        EXPECT_EQ(Ids(draws), order) << "frame " << f;
        for (const Draw& d : draws) {
            EXPECT_EQ(d.x, AuthoredX(d.id)) << d.id << " drawn with another model-view, frame " << f;
            const bool window = d.id == "windshield" || d.id == "rear";
            EXPECT_EQ(d.zw, window ? windowZw : "1") << d.id << ", frame " << f;
        }
    }
    const auto end = s.Tagged("grp_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].Get("stack"), "0") << "every push popped";
}

const std::vector<std::string> kShipped = {"body", "windshield", "paint", "seats", "rear"};

TEST(ZWriteScenario, CarGlassOnByDefaultDrawsTheWindowsAfterTheSeatsAndTheReportAddsUp)
{
    const auto s = fixes::Play("", "", "log:[carglass] car glass order fix ON", "--groups", kFrames);
    ExpectEveryFrame(s, {"body", "paint", "seats", "windshield", "rear"}, "1");
    const auto end = s.Tagged("grp_end");
    ASSERT_EQ(end.size(), 1u);
    const int cars = std::stoi(end[0].Get("cars"));
    EXPECT_GE(cars, kFrames);
    // Two windows held a car draw, the paint left in place once a draw; figures from the record.
    char want[320];
    snprintf(want, sizeof want,
             "[carglass] summary: %d vehicle draw(s), %d blended primgroup(s) held and drawn last, 0 drawn in place because "
             "the list was full (cap 48), %d of a car's own paint material left where they were.",
             cars, 2 * cars, cars);
    EXPECT_TRUE(s.Logged(want)) << want;
}

// All four users off: the primitive-group slot keeps the host's Display, and the host draws as
// it does with the feature left out.
TEST(ZWriteScenario, AllUsersOffDrawAsTheFeatureLeftOut)
{
    const auto off = fixes::Play("car_glass_order_fix=0\n", "", "log:[zwrite] available but off", "--groups", kFrames);
    const auto left = fixes::Play("", "hooks_off=ZWriteFix\n", "log:[hooks] SKIPPED ZWriteFix (hooks_off)", "--groups", kFrames);
    ExpectEveryFrame(off, kShipped, "1");
    for (int f = 1; f <= kFrames; ++f) EXPECT_EQ(FrameDraws(off, f), FrameDraws(left, f)) << "frame " << f;
    EXPECT_TRUE(off.Starting("[carglass] summary:").size() == 1u);
    EXPECT_TRUE(left.Starting("[zwrite]").empty());
}

TEST(ZWriteScenario, CarWindowsDrawWithoutDepthWritesAndTheDepthWriteComesBack)
{
    const auto s = fixes::Play("car_window_depth_fix=1\ncar_glass_order_fix=0\n", "",
                               "log:[zwrite] car window depth (z-write off) ON.", "--groups", kFrames);
    ExpectEveryFrame(s, kShipped, "0");
    EXPECT_EQ(s.Starting("[zwrite] resolve: pddi@0065EF5C=").size(), 1u);
    // One matched draw of each window a car draw, counted from the record.
    const auto end = s.Tagged("grp_end");
    ASSERT_EQ(end.size(), 1u);
    const int cars = std::stoi(end[0].Get("cars"));
    for (const char* name : {"WindsheildT_m", "Windsheild_m"}) {
        char want[64];
        snprintf(want, sizeof want, "[zwrite]   %-20s x%d", name, cars);
        EXPECT_EQ(s.Count(want), 1u) << want;
    }
}

}  // namespace
