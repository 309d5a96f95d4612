// The NPC frame-count sync with the real DLL in the stand-in, whose Game counts drawn frames and
// whose world serves NPC i in each step where that count mod 4 is i mod 4 (npcs.cpp): at 30 to
// 240 frames/s with 60 and 240 Hz steps, each step sees the 60 Hz tick of simulated time plus one
// offset (the Game's count on the first live frame, worked from the rules), the host's own count
// outside the steps, every NPC served alike; a pause and the master switch off and on re-base
// once; modes off and A leave the count alone.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

constexpr uint32_t kStartCount = 5000;
constexpr int kNpcs = 8;

struct Step {
    uint32_t count;
    unsigned long long beforeMs, afterMs;
    uint32_t served;
    int frame;  // the drawn frame it belongs to
};
struct FrameSeen {
    int frame;
    uint32_t count, own;
};
struct Session {
    game::Play play;
    std::vector<Step> steps;
    std::vector<FrameSeen> frames;
};

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

Session Play(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    Session s;
    s.play = game::Run(dir, ini, Fmt("--game-at 1 --game-count %u --npcs %d ", kStartCount, kNpcs) + args);
    std::vector<size_t> open;
    for (const auto& e : s.play.events) {
        if (e.tag == "npcstep") {
            s.steps.push_back({static_cast<uint32_t>(e.Num("count")), e.Num("before_ms"), e.Num("after_ms"),
                               static_cast<uint32_t>(e.Num("served")), 0});
            open.push_back(s.steps.size() - 1);
        } else if (e.tag == "npcframe") {
            const int f = static_cast<int>(e.Num("frame"));
            for (size_t i : open) s.steps[i].frame = f;
            open.clear();
            s.frames.push_back({f, static_cast<uint32_t>(e.Num("count")), static_cast<uint32_t>(e.Num("own"))});
        }
    }
    return s;
}

// The 60 Hz tick of simulated time, as the rules take it.
uint32_t Tick(unsigned long long ms)
{
    return static_cast<uint32_t>(static_cast<double>(ms) * 0.06 + 0.000001);
}

std::string Report(unsigned n)
{
    return Fmt("[npcsync] the substitute counter was re-based on the real frame count %u time(s) (once at start, then "
               "once per Off -> On or pause; thousands would mean the fix is being undone).",
               n);
}

// Outside the steps the host finds its own count, which moves on by one per drawn frame.
void ExpectOwnCountsKept(const Session& s)
{
    ASSERT_FALSE(s.frames.empty());
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const FrameSeen& f = s.frames[i];
        EXPECT_EQ(f.count, f.own) << "after frame " << f.frame;
        if (i) {
            EXPECT_GE(f.own, s.frames[i - 1].own + 1) << "frame " << f.frame;
        }
    }
}

// For each simulated second: in how many distinct 60 Hz ticks each NPC was served.
std::vector<std::vector<int>> ServedTicksPerSecond(const std::vector<Step>& steps)
{
    std::map<unsigned long long, std::map<int, std::vector<uint32_t>>> ticks;
    for (const Step& st : steps)
        for (int i = 0; i < kNpcs; ++i)
            if (st.served & (1u << i)) {
                auto& v = ticks[st.beforeMs / 1000][i];
                if (std::find(v.begin(), v.end(), Tick(st.beforeMs)) == v.end()) v.push_back(Tick(st.beforeMs));
            }
    std::vector<std::vector<int>> out;
    for (auto& second : ticks) {
        std::vector<int> row;
        for (int i = 0; i < kNpcs; ++i) row.push_back(static_cast<int>(second.second[i].size()));
        out.push_back(row);
    }
    return out;
}

struct RateCase {
    const char* name;
    int fps;
    int rate;
};

class NpcSyncRates : public testing::TestWithParam<RateCase> {};

TEST_P(NpcSyncRates, EachStepSeesItsTickPlusOneOffsetAndEveryNpcIsServedAlike)
{
    const RateCase& c = GetParam();
    // Two whole simulated seconds and a little.
    const int frames = c.fps * 2 + c.fps / 10;
    const Session s = Play(Fmt("[modeB]\nrate=%d\n", c.rate), Fmt("--fps %d --frames %d", c.fps, frames));
    ASSERT_TRUE(s.play.Ended());
    EXPECT_TRUE(s.play.Logged("[npcsync] armed: will read Game* from baked spInstance slot 006C8FC8 once the game "
                              "creates it."));
    EXPECT_EQ(s.play.CountStarting("[npcsync] Game* = "), 1);
    EXPECT_EQ(s.play.CountStarting("[npcsync] substitution live: Game* "), 1);
    ASSERT_GE(s.steps.size(), static_cast<size_t>(120 * c.rate / 60));

    // The first live frame's count (5000) is above its tick (0): the first step sees it exactly,
    // and every later step its own tick plus that offset, never going back.
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        ASSERT_EQ(st.count, kStartCount + Tick(st.beforeMs)) << "step " << i << " of frame " << st.frame;
        if (i) {
            ASSERT_GE(st.count, s.steps[i - 1].count);
        }
    }
    ExpectOwnCountsKept(s);

    // Each NPC gets its turn in every fourth tick of each simulated second.
    const auto perSecond = ServedTicksPerSecond(s.steps);
    ASSERT_GE(perSecond.size(), 2u);
    for (size_t sec = 0; sec < 2; ++sec) {
        const auto& row = perSecond[sec];
        const auto [lo, hi] = std::minmax_element(row.begin(), row.end());
        EXPECT_LE(*hi - *lo, 1) << "second " << sec;
        EXPECT_GE(*lo, 14) << "second " << sec;
    }
    EXPECT_TRUE(s.play.Logged(Report(1)));
}

INSTANTIATE_TEST_SUITE_P(Table, NpcSyncRates,
                         testing::Values(RateCase{"Fps30", 30, 60}, RateCase{"Fps60", 60, 60},
                                         RateCase{"Fps144", 144, 60}, RateCase{"Fps240", 240, 60},
                                         RateCase{"Fps144Steps240", 144, 240}, RateCase{"Fps240Steps240", 240, 240}),
                         [](const testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

TEST(NpcSync, OffAtHighFrameRatesOneNpcInFourGetsTheWork)
{
    const Session s = Play("npc_sync=0\n", "--fps 240 --frames 500");
    ASSERT_TRUE(s.play.Ended());
    EXPECT_EQ(s.play.CountStarting("[npcsync] substitution live"), 0);
    ASSERT_GE(s.steps.size(), 100u);
    // The steps see the host's own count: four frames go by per 60 Hz step.
    for (const Step& st : s.steps) {
        const auto f = std::find_if(s.frames.begin(), s.frames.end(), [&](const FrameSeen& x) { return x.frame == st.frame; });
        ASSERT_NE(f, s.frames.end());
        ASSERT_EQ(st.count, f->own);
    }
    std::vector<int> served(4, 0);
    for (const Step& st : s.steps) served[st.count % 4] += 1;
    const int most = *std::max_element(served.begin(), served.end());
    // Synced, each gets a quarter; here the frames' whole milliseconds drift the count's phase
    // against the steps only slowly.
    EXPECT_GE(most * 2, static_cast<int>(s.steps.size())) << "one NPC in four gets half the work or more";
    EXPECT_TRUE(s.play.Logged(Report(0)));
}

TEST(NpcSync, APauseReBasesOnceOnTheRealCount)
{
    // 30 frames/s: two ticks a frame, so only a jump of the count re-bases. At frame 45 the count
    // jumps by 500.
    const Session s = Play("", "--fps 30 --frames 90 --count-jump 45:500");
    ASSERT_TRUE(s.play.Ended());
    const uint32_t real45 = kStartCount + 44 + 500;
    bool first = true;
    int32_t offset = 0;
    for (const Step& st : s.steps) {
        if (st.frame < 45) {
            ASSERT_EQ(st.count, kStartCount + Tick(st.beforeMs));
        } else if (first) {
            first = false;
            EXPECT_EQ(st.count, real45) << "re-based on the real count";
            offset = static_cast<int32_t>(st.count - Tick(st.beforeMs));
        } else {
            ASSERT_EQ(st.count, Tick(st.beforeMs) + static_cast<uint32_t>(offset));
        }
    }
    EXPECT_FALSE(first);
    ExpectOwnCountsKept(s);
    EXPECT_TRUE(s.play.Logged(Report(2)));
}

TEST(NpcSync, TheMasterSwitchOffThenOnReBasesOnce)
{
    constexpr int kMenuKey = 0x9A;
    const std::string ini = "[hotkeys]\nmenu=" + std::to_string(kMenuKey) + "\n";
    const Session s = Play(ini, Fmt("--fps 240 --frames 400 --key-down %d@100 "
                                    "--hold-key \"0x25@100=[master] whole mod -> OFF (full vanilla)\" "
                                    "--hold-key \"0x27@120=[master] whole mod -> ON (settings restored)\"",
                                    kMenuKey));
    ASSERT_TRUE(s.play.Ended());
    ASSERT_TRUE(s.play.Logged("[master] whole mod -> ON (settings restored)"));
    // Off, the host steps once a frame as shipped and its steps see its own count. On again, the
    // first fixed step sees the real count, and later ones go on from it by the ticks of the
    // fixed steps' own simulated time, which leaves out the host's single steps of the frames off.
    bool rebased = false;
    int32_t offset = 0;
    size_t vanilla = 0;
    unsigned long long singleMs = 0;
    for (const Step& st : s.steps) {
        if (st.frame < 100) {
            ASSERT_EQ(st.count, kStartCount + Tick(st.beforeMs));
            continue;
        }
        const auto f = std::find_if(s.frames.begin(), s.frames.end(), [&](const FrameSeen& x) { return x.frame == st.frame; });
        ASSERT_NE(f, s.frames.end());
        const bool single = st.afterMs - st.beforeMs < 16;  // the frame's 4 or 5 ms, not a 60 Hz step
        if (single) {
            EXPECT_FALSE(rebased) << "frame " << st.frame;
            EXPECT_EQ(st.count, f->own) << "off: frame " << st.frame;
            singleMs += st.afterMs - st.beforeMs;
            ++vanilla;
        } else if (st.frame < 120) {
            ADD_FAILURE() << "a fixed step while off, frame " << st.frame;
        } else if (!rebased) {
            rebased = true;
            EXPECT_EQ(st.count, f->own) << "re-based on the real count, frame " << st.frame;
            offset = static_cast<int32_t>(st.count - Tick(st.beforeMs - singleMs));
        } else {
            ASSERT_EQ(st.count, Tick(st.beforeMs - singleMs) + static_cast<uint32_t>(offset)) << "frame " << st.frame;
        }
    }
    EXPECT_GT(vanilla, 0u);
    EXPECT_TRUE(rebased);
    ExpectOwnCountsKept(s);
    EXPECT_TRUE(s.play.Logged(Report(2)));
}

TEST(NpcSync, ModesWithoutFixedStepsLeaveTheCountAlone)
{
    for (const char* mode : {"off", "A"}) {
        SCOPED_TRACE(mode);
        const Session s = Play(std::string("[mode]\nactive=") + mode + "\n", "--fps 240 --frames 60");
        ASSERT_TRUE(s.play.Ended());
        ASSERT_FALSE(s.steps.empty());
        for (const Step& st : s.steps) {
            const auto f = std::find_if(s.frames.begin(), s.frames.end(), [&](const FrameSeen& x) { return x.frame == st.frame; });
            ASSERT_NE(f, s.frames.end());
            ASSERT_EQ(st.count, f->own) << "frame " << st.frame;
        }
        ExpectOwnCountsKept(s);
        EXPECT_EQ(s.play.CountStarting("[npcsync] Game* = "), 0) << "the search never ran";
        EXPECT_TRUE(s.play.Logged(Report(0)));
    }
}

}  // namespace
