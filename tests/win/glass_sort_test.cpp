// The glass sort fix with the real DLL in the stand-in, whose translucent draw ranks each glass
// object through the host's SetRank and draws them in rank order (glass.cpp): the listed panes,
// and the church's stained glass inside the church, are drawn first with the front rank; every
// other object, and all of them with the fix off, as the host ranked them (depth + bias, from the
// record); the rank trace names the stand-in's classes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

constexpr uint32_t kFront = 0xFF7FC99E;

// The fix's lists, as the rules name them.
const std::set<std::string> kPanes = {"l1_bozwelglass_1", "l1_bozwelglass_2", "l1_bozwelglass_3",
                                      "l1_bozwelglass_4", "l1_bozwelglass_5", "l4_bozwelglass_1",
                                      "l4_bozwelglass_2", "l4_bozwelglass_3", "l1_bozwelglass_Shape",
                                      "l4_bozwelglass_Shape"};
const std::set<std::string> kChurch = {"common_gens24Shape_013", "common_gens24Shape_004", "common_gens35Shape_012",
                                       "common_gens20Shape_005"};

struct Object {
    int id;
    std::string name, cls;
    uint32_t address;
    float x, z, depth, bias;
};

uint32_t Bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

struct Session {
    game::Play play;
    std::vector<Object> objects;
    std::vector<rec::Event> draws;
};

Session Play(const std::string& ini, int frames)
{
    harness::GameDir dir;
    Session s;
    s.play = game::Run(dir, ini, "--glass --fps 60 --frames " + std::to_string(frames));
    for (const auto& e : s.play.Tagged("globj"))
        s.objects.push_back({static_cast<int>(e.Num("id")), e.Get("name"), e.Get("class"),
                             static_cast<uint32_t>(std::stoul(e.Get("address"), nullptr, 16)), std::stof(e.Get("x")),
                             std::stof(e.Get("z")), std::stof(e.Get("depth")), std::stof(e.Get("bias"))});
    s.draws = s.play.Tagged("glassdraw");
    return s;
}

bool Front(const Object& o)
{
    if (kPanes.count(o.name)) return true;
    return kChurch.count(o.name) && o.x > 170 && o.x < 225 && o.z > -635 && o.z < -590;
}

// The draw order the host's translucent sort makes of these ranks: the lowest first, equal
// ranks in the objects' order.
void ExpectDraws(const Session& s, bool fixOn)
{
    ASSERT_TRUE(s.play.Ended());
    ASSERT_EQ(s.objects.size(), 9u);
    std::vector<std::pair<float, int>> sorted;
    std::map<int, uint32_t> bits;
    int fronts = 0;
    for (const Object& o : s.objects) {
        const bool front = fixOn && Front(o);
        fronts += front;
        float rank;
        const uint32_t b = front ? kFront : Bits(o.depth + o.bias);
        memcpy(&rank, &b, 4);
        bits[o.id] = b;
        sorted.push_back({rank, o.id});
    }
    if (fixOn) {
        EXPECT_EQ(fronts, 4) << "the stand-in holds two panes and two church objects in the church";
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string order, ranks;
    for (size_t i = 0; i < sorted.size(); ++i) {
        order += (i ? "," : "") + std::to_string(sorted[i].second);
        char hex[12];
        snprintf(hex, sizeof hex, "%s%08X", i ? "," : "", bits[sorted[i].second]);
        ranks += hex;
    }
    ASSERT_FALSE(s.draws.empty());
    for (const auto& d : s.draws) {
        EXPECT_EQ(d.Get("order"), order) << "frame " << d.Get("frame");
        EXPECT_EQ(d.Get("ranks"), ranks) << "frame " << d.Get("frame");
        EXPECT_EQ(d.Num("regs"), 1u) << "frame " << d.Get("frame");
    }
}

TEST(GlassSort, ListedGlassIsDrawnFirstAndTheRestAsTheHostRankedIt)
{
    const Session s = Play("", 30);
    ExpectDraws(s, true);
    EXPECT_EQ(s.draws.size(), 30u);
    EXPECT_TRUE(s.play.Logged("glass translucent-sort fix: enabled (SetRank=ok), 10 exact L1/L4 Bozwel pane UIDs + 4 "
                              "church stained-glass UIDs (position-gated to the church)"));
}

TEST(GlassSort, TheSettingOffLeavesEveryRankAsTheHosts)
{
    const Session s = Play("[gfx]\nglass_sort_fix=0\n", 20);
    ExpectDraws(s, false);
    EXPECT_TRUE(s.play.Logged("glass translucent-sort fix: disabled (SetRank=ok), 10 exact L1/L4 Bozwel pane UIDs + 4 "
                              "church stained-glass UIDs (position-gated to the church)"));
}

TEST(GlassSort, TheRankTraceNamesTheStandInsClasses)
{
    // Nine objects a frame: the first batch of sixteen fills in the second frame.
    const Session s = Play("zwrite_trace=1\n", 40);
    ExpectDraws(s, true);
    std::map<uint32_t, const Object*> at;
    for (const Object& o : s.objects) at[o.address] = &o;
    const auto lines = rec::Starting(s.play.log, "[ranktrace] cam(");
    ASSERT_GE(lines.size(), 1u);
    // 40 frames at 60 frames/s play in well under the 2 s a new batch waits for, at any load
    // a line comes at most every 2 s of its own: the record's clock bounds how many.
    const auto first = rec::First(s.play.events, "frame");
    const auto frames = s.play.Tagged("frame");
    const double playedMs = std::stod(frames.back().Get("t_ms")) - std::stod(first->Get("t_ms"));
    EXPECT_LE(lines.size(), 1u + static_cast<size_t>(playedMs / 2000)) << playedMs << " ms played";
    for (const auto& l : lines) {
        const size_t close = l.find(") ");
        ASSERT_NE(close, std::string::npos) << l;
        std::vector<std::string> entries;
        std::string rest = l.substr(close + 2);
        for (size_t from = 0;;) {
            const size_t gap = rest.find("  ", from);
            entries.push_back(rest.substr(from, gap - from));
            if (gap == std::string::npos) break;
            from = gap + 2;
        }
        EXPECT_EQ(entries.size(), 16u) << l;
        for (const auto& e : entries) {
            unsigned address = 0;
            char cls[32] = {};
            float rank = 0;
            ASSERT_EQ(sscanf(e.c_str(), "%8X/%31[^:]:%f", &address, cls, &rank), 3) << e;
            ASSERT_TRUE(at.count(address)) << e;
            const Object& o = *at[address];
            EXPECT_EQ(cls, o.cls) << e;
            char hostRank[32];
            snprintf(hostRank, sizeof hostRank, "%.1f", static_cast<double>(o.depth + o.bias));
            EXPECT_EQ(e.substr(e.find(':') + 1), hostRank) << "the trace sees the host's rank: " << e;
        }
    }
}

}  // namespace
