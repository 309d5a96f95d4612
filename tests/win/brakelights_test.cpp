// The NPC brake-light hold and the traffic colour diagnostic with the real DLL in the stand-in:
// each car's GeometryVehicle has its brake light set by the AI's pattern every step and drawn
// through the host's traffic colour update (bodies.cpp, --brakes), whose record shows the light
// as set and as drawn with the host's tick; SetTrafficBodyColour is called from two threads
// (population.cpp, --colour-picks). The oracle is the record and the hold's rule: a car's light
// stays lit until the hold after the host last set it on; the player's car as the host has it.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

struct Brake {
    unsigned n;
    int id;
    bool camera;
    unsigned long tick0, tick;  // the host's tick count before and after the update
    int host, drawn, kept;
};

std::vector<Brake> Brakes(const game::Play& p)
{
    std::vector<Brake> out;
    for (const auto& e : p.Tagged("brake"))
        out.push_back({static_cast<unsigned>(e.Num("n")), static_cast<int>(e.Num("id")), e.Num("camera") != 0,
                       std::stoul(e.Get("tick0")), std::stoul(e.Get("tick")),
                       static_cast<int>(e.Num("host")),
                       static_cast<int>(e.Num("drawn")), static_cast<int>(e.Num("kept"))});
    return out;
}

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

// The AI's stop-go: on, off, on in three steps (33 ms), then off for 57 steps (the frames in real
// time: a step of 16.7 ms at least, so that the off part outlasts the hold). With the default
// 250 ms hold every car but the player's stays lit from its first on until 250 ms after the
// second, then goes out; the player's car (the camera's, "10": the host's flicker every step)
// is drawn as the host set it. The DLL reads the tick count inside the update, between the
// record's two readings (Wine's tick count moves in steps of several milliseconds): an age that
// may lie on either side of the hold is left out.
TEST(BrakeLights, OnOffOnStaysLitGoesOutTheHoldAfterTheLastOnAndThePlayersCarFlickers)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", "--bodies --vehfx --fps 144 --realtime --frames 300 --brakes 1010" + Repeat('0', 56));
    ASSERT_TRUE(p.Ended());
    ASSERT_TRUE(p.Logged("[brake] NPC brake-light hold ON: 250 ms minimum, player car excluded. TrafficAI toggles the light "
                         "every tick as it re-decides stop-vs-go; this bridges the gaps without changing when braking ends."));
    const auto brakes = Brakes(p);
    ASSERT_FALSE(brakes.empty());
    std::map<int, std::pair<unsigned long, unsigned long>> lastOn;
    size_t held = 0, out = 0, cameraOff = 0, cameraRecords = 0, notKept = 0;
    for (const Brake& b : brakes) {
        notKept += b.kept != 1;
        if (b.camera) {
            ++cameraRecords;
            EXPECT_EQ(b.drawn, b.host) << "the player's car, step " << b.n;
            cameraOff += b.host == 0;
            continue;
        }
        if (b.host == 1) {
            EXPECT_EQ(b.drawn, 1) << "car " << b.id << " step " << b.n;
            lastOn[b.id] = {b.tick0, b.tick};
            continue;
        }
        const auto on = lastOn.find(b.id);
        if (on == lastOn.end()) {
            EXPECT_EQ(b.drawn, 0) << "car " << b.id << " never on, step " << b.n;
            continue;
        }
        const unsigned long youngest = b.tick0 - on->second.second, oldest = b.tick - on->second.first;
        if (oldest < 250) {
            EXPECT_EQ(b.drawn, 1) << "car " << b.id << " step " << b.n << ": at most " << oldest << " ms after its last on";
            ++held;
        } else if (youngest >= 250) {
            EXPECT_EQ(b.drawn, 0) << "car " << b.id << " step " << b.n << ": at least " << youngest << " ms after its last on";
            ++out;
        }
    }
    EXPECT_EQ(notKept, 0u) << "the site kept the registers, the flags and the frame the host's code needs";
    EXPECT_GE(lastOn.size(), 2u) << "several cars drawn";
    EXPECT_GT(held, 10u);
    EXPECT_GT(out, 10u);
    EXPECT_GT(cameraRecords, 20u) << "the player's car is drawn too";
    EXPECT_GT(cameraOff, 10u);
}

// 65 cars and a 2 s hold. Car 0 is on first (step 1), cars 1..63 one step later, then off and
// held; car 64 comes on at step 4 and takes the entry of the car whose light was on longest ago,
// car 0's. At step 11 only car 0 (off) and car 64 (off) are drawn: car 0 has lost its entry and
// goes out 10 steps after its on, well inside the hold; car 64 keeps its light.
TEST(BrakeLights, ASixtyFifthCarTakesTheEntryOfTheCarWhoseLightWasOnLongestAgo)
{
    constexpr size_t kCycle = 40;
    const std::string car0 = "1" + Repeat('-', 9) + "0" + Repeat('-', kCycle - 11);
    const std::string others = "-1" + Repeat('0', 7) + Repeat('-', kCycle - 9);
    const std::string car64 = "---1" + Repeat('0', 7) + Repeat('-', kCycle - 11);
    std::string patterns = car0;
    for (int i = 1; i < 64; ++i) patterns += "," + others;
    patterns += "," + car64;
    // The eviction is seen only inside the hold, whose longest is 2 s of the host's tick: a
    // machine that took longer over car 0's ten steps (2.1 s seen at six times its cores' load)
    // plays the scenario again, three times at most, and then fails on the hold.
    std::vector<int> ids;
    std::map<int, std::vector<Brake>> byCar;
    unsigned long took = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "[gfx]\nnpc_brake_light_hold_ms=2000\n",
                                       "--bodies --vehfx --objects 65 --kinds car --quiet-bodies --fps 144 --frames 80 "
                                       "--brake-camera - --brakes " +
                                           patterns);
        ASSERT_TRUE(p.Ended());
        // The cars in the order they were made: the k-th id takes the k-th pattern.
        ids.clear();
        byCar.clear();
        for (const Brake& b : Brakes(p)) {
            if (b.camera || b.n > kCycle) continue;
            if (!byCar.count(b.id)) ids.push_back(b.id);
            byCar[b.id].push_back(b);
            EXPECT_EQ(b.kept, 1);
        }
        ASSERT_EQ(ids.size(), 65u);
        std::sort(ids.begin(), ids.end());
        const auto& first = byCar[ids[0]];
        ASSERT_EQ(first.size(), 2u);
        ASSERT_EQ(first[0].host, 1);
        ASSERT_EQ(first[1].n, 11u);
        took = first[1].tick - first[0].tick0;
        if (took < 2000u) break;
    }
    const auto& first = byCar[ids[0]];
    ASSERT_LT(took, 2000u) << "the scenario ran inside the hold (three plays)";
    EXPECT_EQ(first[1].drawn, 0) << "car 0 lost its entry to car 64: out 10 steps after its on";
    const auto& last = byCar[ids[64]];
    ASSERT_EQ(last.size(), 8u);
    for (const Brake& b : last) EXPECT_EQ(b.drawn, 1) << "car 64 step " << b.n;
    for (int k = 1; k < 64; ++k)
        for (const Brake& b : byCar[ids[static_cast<size_t>(k)]]) EXPECT_EQ(b.drawn, 1) << "car " << k << " step " << b.n;
}

// The colour picks of two threads, 100 each: every ninth of no swatch. The report's counters per
// thread are the record's, the non-swatch ones in the last; the first 80 picks have a line.
TEST(TrafColour, PicksAreCountedByThreadAndSwatchAndTheFirstEightyLogged)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "traffic_colour_diag=1\n", "--frames 20 --colour-picks 5:100");
    ASSERT_TRUE(p.Ended());
    ASSERT_TRUE(p.Logged("[trafcol] diagnostic ON: logging traffic body colour picks (thread + swatch index)."));
    const auto picks = p.Tagged("colour_pick");
    ASSERT_EQ(picks.size(), 200u);
    std::map<std::string, std::vector<unsigned>> counters;
    for (const auto& e : picks) {
        EXPECT_EQ(e.Num("loads"), 1u) << "the two loads of the function's head ran";
        auto& c = counters[e.Get("tid")];
        c.resize(26);
        ++c[e.Num("swatch")];
    }
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_TRUE(p.Logged("[trafcol] session: 200 colour pick(s) on 2 thread(s)."));
    for (const auto& [tid, c] : counters) {
        EXPECT_EQ(c[25], 11u) << "every ninth of 100";
        std::string text;
        int distinct = 0;
        for (size_t i = 0; i < 26; ++i) {
            text += (i ? " " : "") + std::to_string(c[i]);
            distinct += i < 25 && c[i] != 0;
        }
        EXPECT_TRUE(p.Logged("[trafcol]   tid " + tid + ": 100 pick(s), " + std::to_string(distinct) +
                             " distinct swatch(es). Per swatch 0-24 (+ non-swatch): " + text))
            << tid << ": " << text;
    }
    // Each line is one of the record's picks; the 80 lines are picks 1 to 80.
    std::multiset<std::string> recorded;
    for (const auto& e : picks)
        recorded.insert("tid " + e.Get("tid") + ", swatch " + e.Get("swatch") + ", colour " + e.Get("colour") +
                        ", GeometryVehicle " + e.Get("object") + ".");
    std::set<int> numbers;
    for (const auto& l : p.log) {
        if (l.rfind("[trafcol] pick ", 0) != 0) continue;
        const size_t colon = l.find(": ");
        ASSERT_NE(colon, std::string::npos) << l;
        numbers.insert(std::stoi(l.substr(15, colon - 15)));
        EXPECT_GE(recorded.count(l.substr(colon + 2)), 1u) << l;
    }
    EXPECT_EQ(numbers.size(), 80u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 80);
}

// Another build's byte at either site, or another mod's jump at its head: that feature's line,
// its bytes as they came; the other feature goes in. The eighth byte of SetTrafficBodyColour is
// compared too: the jump covers it.
TEST(BrakeLightsSites, ABuildOrModWhoseBytesDifferLeavesThatSiteAsItCame)
{
    const char kBrakeOff[] = "[brake] colour-update signature mismatch at 004E0389 - NPC brake-light hold OFF.";
    const char kColourOff[] = "[trafcol] SetTrafficBodyColour at 004E3180 does not match retail - diagnostic NOT installed.";
    const char kBrakeOn[] = "[brake] NPC brake-light hold ON: 250 ms minimum";
    const char kColourOn[] = "[trafcol] diagnostic ON: logging traffic body colour picks (thread + swatch index).";
    const struct {
        const char* name;
        const char* poke;
        bool brakeIn, colourIn;
        const char* brakeBytes;
        const char* colourBytes;
    } cases[] = {
        {"colour's eighth byte", "4E3187:01", true, false, nullptr, "8B018B80A4000001"},
        {"a jump at the colour head", "4E3180:E9", true, false, nullptr, "E9018B80A4000000"},
        {"the brake read's last byte", "4E0398:41", false, true, "8A87C801000084C0C744241400002041", nullptr},
        {"a jump at the brake read", "4E0389:E9", false, true, "E987C801000084C0C744241400002040", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "traffic_colour_diag=1\n", std::string("--frames 10 --poke ") + c.poke);
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Logged(kBrakeOff), !c.brakeIn);
        EXPECT_EQ(p.Logged(kColourOff), !c.colourIn);
        EXPECT_EQ(p.CountStarting(kBrakeOn), c.brakeIn ? 1 : 0);
        EXPECT_EQ(p.Logged(kColourOn), c.colourIn);
        std::string brake, colour;
        for (const auto& e : p.Tagged("pop_sites"))
            if (e.Get("stage") == "end") brake = e.Get("brakelight"), colour = e.Get("bodycolour");
        if (c.brakeBytes) {
            EXPECT_EQ(brake, c.brakeBytes);
        } else {
            EXPECT_EQ(brake.substr(0, 2) + brake.substr(10), "E99084C0C744241400002040") << "the hold went in";
        }
        if (c.colourBytes) {
            EXPECT_EQ(colour, c.colourBytes);
        } else {
            EXPECT_EQ(colour.substr(0, 2) + colour.substr(10), "E9909090") << "the diagnostic went in";
        }
    }
}

}  // namespace
