// The traffic presets in the stand-in host with the real DLL: each preset's five distance cells,
// the on-foot cap and the out-of-sight time as the host's bytes show them after the level is
// built; the stored Off; the stand-down putting the game's cap and time back; and another
// build's bytes at each site the presets touch, which leaves that site as it came, says so, and
// lets the rest of the preset apply. The oracle is the record and worked numbers.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "population_session.h"

namespace {

using popsession::FrontAt;
using popsession::LevelAt;
using popsession::Play;
using popsession::Session;
using popsession::VanillaPlus;

// 32-bit little-endian values of a site's hex from the record.
uint32_t Dword(const std::string& hex, size_t byteOffset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v * 256 + std::stoul(hex.substr(2 * (byteOffset + static_cast<size_t>(i)), 2), nullptr, 16);
    return v;
}

float Cell(const std::string& cellsHex, int i)
{
    const uint32_t bits = Dword(cellsHex, static_cast<size_t>(4 * i));
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

std::string Le32(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return b;
}

// mov esi, cars (the compare after it is the spawn gate's call once the gate is in)
std::string OnFootBytes(uint32_t cars)
{
    return "BE" + Le32(cars);
}
std::string OnFoot(const Session& s, const char* stage, int frame = -1)
{
    return s.Site(stage, "onfoot", frame).substr(0, 10);
}

// cmp dword ptr [eax+0Ch], ms
std::string UnseenBytes(uint32_t ms)
{
    return "81780C" + Le32(ms);
}

std::string Dropped(const char* seconds)
{
    return std::string("[traffic] a traffic car out of sight is dropped after ") + seconds + " s (the original: 5.0).";
}

// Each preset, applied before the level is built: the cells by the rules' worked numbers (the
// radius scale x: second 65x, reach 75x, inner min(0.65 x 75x, 40x x 1.25), the fade start 30 m
// inside their sum with the time fade, else t = sqrt(s^2 + m^2 - s m)), the on-foot cap its cars,
// the out-of-sight time 5000 / x + 0.5 ms with the scale on. Vanilla after the lift's own Enhanced
// writes every cell back to the game's.
TEST(TrafficPresets, EachPresetWritesItsDistancesItsOnFootCapAndItsOutOfSightTime)
{
    const struct {
        const char* name;
        std::string debug;
        std::string wait;
        float cells[5];
        uint32_t onFoot, unseenMs;
        std::vector<std::string> unseenLines;  // the lift's Enhanced first, then the stored preset
        bool fade;
    } cases[] = {
        {"Vanilla", "traffic_preset=0\ntraffic_unseen_scale=1\n", "log:[traffic] preset -> Vanilla (active=5, radius x1.00).",
         {85, 40, 65, 75, 100}, 5, 5000, {Dropped("3.2"), Dropped("5.0")}, true},
        {"Vanilla+ of 12", "traffic_max=12\ntraffic_preset=1\ntraffic_unseen_scale=1\n", VanillaPlus(12),
         {117.875f, 63.375f, 84.5f, 97.5f, 130}, 12, 3846, {Dropped("3.2"), Dropped("3.8")}, true},
        {"Enhanced", "traffic_unseen_scale=1\n", "log:[traffic] preset -> Enhanced (active=10, radius x1.54).",
         {145.175f, 75.075f, 100.1f, 115.5f, 154}, 10, 3247, {Dropped("3.2")}, true},
        {"Enhanced without the time fade", "traffic_time_fade=0\n", "log:[traffic] preset -> Enhanced (active=10, radius x1.54).",
         {90.23f, 75.075f, 100.1f, 115.5f, 154}, 10, 5000, {}, false},
        {"Enhanced+", "traffic_preset=4\n", "log:[traffic] preset -> Enhanced+ (active=12, radius x1.54).",
         {145.175f, 75.075f, 100.1f, 115.5f, 154}, 12, 5000, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({c.debug, "--frames 30" + LevelAt(5, c.wait)});
        ASSERT_EQ(s.Faults(), 0u);
        const std::string cells = s.Site("end", "cells");
        ASSERT_EQ(cells.size(), 40u);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(Cell(cells, i), c.cells[i], 0.005) << "cell " << i;
        EXPECT_EQ(OnFoot(s, "end"), OnFootBytes(c.onFoot));
        EXPECT_EQ(s.Site("end", "unseen"), UnseenBytes(c.unseenMs));
        EXPECT_EQ(s.Starting("[traffic] a traffic car out of sight"), c.unseenLines);
        EXPECT_EQ(s.Site("end", "fade0") != s.Site("start", "fade0"), c.fade);
        EXPECT_EQ(s.Site("end", "fade1") != s.Site("start", "fade1"), c.fade);
        EXPECT_EQ(s.Peak("max"), static_cast<long>(c.onFoot)) << "the host's count is the preset's cars";
    }
}

// [debug] traffic_preset 3 is Off: the level's own SetMaxTraffic is answered with 0 and no car
// comes onto the road; the stored value stays.
TEST(TrafficPresets, AStoredThreeStartsWithTrafficOff)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=3\n",
                            "--frames 60" + LevelAt(5, "log:[traffic] preset -> Off (no traffic cars; cars on the road drive "
                                                       "off and are not replaced).")});
    ASSERT_EQ(s.Faults(), 0u);
    const auto level = s.Level(0);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->Num("max"), 0u) << "the level script's word while Off";
    EXPECT_EQ(s.Peak("max"), 0);
    EXPECT_EQ(s.Peak("cars"), 0);
    EXPECT_NE(s.ini.find("traffic_preset=3"), std::string::npos) << s.ini;
}

// Another mod rewriting a pool site reverts the lift: the on-foot cap goes back to the game's 10
// cars and the out-of-sight time to its 5 s, as the level after sees them.
TEST(TrafficPresets, TheStandDownPutsTheGamesOnFootCapAndOutOfSightTimeBack)
{
    const Session s = Play({"traffic_max=12\nped_max=7\ntraffic_preset=1\ntraffic_unseen_scale=1\n",
                            "--frames 260 --clobber 9@150" + LevelAt(5, VanillaPlus(12)) +
                                FrontAt(200, "log:[traffic] STOOD DOWN") + LevelAt(220)});
    ASSERT_EQ(s.Faults(), 0u);
    ASSERT_TRUE(s.Logged("[traffic] a traffic car out of sight is dropped after 3.8 s (the original: 5.0)."));
    EXPECT_EQ(OnFoot(s, "flow", 5), OnFootBytes(12)) << "the lift's";
    EXPECT_EQ(s.Site("flow", "unseen", 5), UnseenBytes(3846));
    EXPECT_EQ(OnFoot(s, "flow", 220), OnFootBytes(10)) << "the game's again";
    EXPECT_EQ(s.Site("flow", "unseen", 220), UnseenBytes(5000));
    EXPECT_EQ(OnFoot(s, "end"), OnFoot(s, "start"));
    EXPECT_EQ(s.Site("end", "unseen"), s.Site("start", "unseen"));
}

// Another mod's world with a pool of 20 of its own (the pool lift stays out): the presets drive
// the distances, the picker walks the map's whole pool, the launcher's per-model maxima are
// multiplied up to the count asked for, and the scripts' share is kept within that pool. The
// launcher's groups as the stand-in's library lays them: group 0 three models of 1 car, group 1
// two of 6 (12, not under 12), group 2 one model above 64 (left alone), group 3 a span that is
// no whole number of records, group 4 one model of 2 with a name longer than 15 characters.
TEST(TrafficPresets, InAMapModsPoolThePresetDrivesTheDistancesThePickerAndTheLaunchersMaxima)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
    const Session s = Play({"traffic_max=12\ntraffic_conflict_seen=1\ntraffic_preset=1\n",
                            "--frames 200 --map-pool 20 --mission 100-199 --script-traffic 120:2" +
                                LevelAt(5, "log:[traffic] map mod: preset -> Vanilla+ (up to 12 cars within the map's pool, "
                                           "radius x1.30).")},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    EXPECT_EQ(s.Starting("[traffic] map mod: preset"),
              (std::vector<std::string>{
                  "[traffic] map mod: preset -> Enhanced (up to 10 cars within the map's pool, radius x1.54).",
                  "[traffic] map mod: preset -> Vanilla+ (up to 12 cars within the map's pool, radius x1.30)."}));
    const std::string cells = s.Site("end", "cells");
    const float vanillaPlus[5] = {117.875f, 63.375f, 84.5f, 97.5f, 130};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(Cell(cells, i), vanillaPlus[i], 0.005) << "cell " << i;
    for (const char* l :
         {"[traffic] map mod: slot picker replaced - cars are taken from the map's whole pool (retail's offered 5 slots only).",
          "[traffic] map mod: per-model limit lifted in play - the map's pool can fill to the traffic cap.",
          "[traffic] map mod: the launcher's traffic groups found (this launcher's layout) - their per-model maxes follow the "
          "traffic count.",
          "[traffic] map mod: group 0's per-model counts total 3, under the 12 asked for - each x4: taxi 1->4 van 1->4 sedan "
          "1->4.",
          "[traffic] map mod: group 4's per-model counts total 2, under the 12 asked for - each x6: averyverylongca 2->12.",
          "[traffic] map mod: traffic cap 12 (the scripts' last word 5 of 5, our count 12; the map's pool 20).",
          "[traffic] map mod: traffic cap 5 (the scripts' last word 2 of 5, our count 12; the map's pool 20)."})
        EXPECT_TRUE(s.Logged(l)) << l << "\n" << testing::PrintToString(s.Starting("[traffic] map mod"));
    EXPECT_EQ(s.Starting("[traffic] map mod: group").size(), 2u) << "the groups raised once, the others left alone";
    const auto groups = rec::WithTag(rec::Parse(dir.Read("hacks_record.txt")), "groups");  // at the library's unload
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].Get("g0"), "4,4,4");
    EXPECT_EQ(groups[0].Get("g1"), "6,6");
    EXPECT_EQ(groups[0].Get("g2"), "65,1");
    EXPECT_EQ(groups[0].Get("g3"), "1");
    EXPECT_EQ(groups[0].Get("g4"), "12");
    const auto level = s.Level(0);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->Num("pool_count"), 20u) << "the map's pool";
    EXPECT_EQ(s.Peak("cars"), 12) << "our count within the map's pool";
    EXPECT_GT(s.Peak("beyond5"), 0) << "taken from beyond the 5 slots the game's picker offers";
    EXPECT_NE(s.Site("end", "getfree"), s.Site("start", "getfree"));
    // the mission's 2 of 5: the same share of our count, (2 x 12 + 2) / 5
    for (const auto& e : s.Tagged("pop")) {
        const long frame = static_cast<long>(e.Num("frame"));
        if (frame > 121 && frame < 199) {
            EXPECT_EQ(e.Num("max"), 5u) << "frame " << frame;
        } else if (frame > 60 && frame < 120) {
            EXPECT_EQ(e.Num("max"), 12u) << "frame " << frame;
        }
    }
}

// The same with another build of the map's GetFreeTrafficVehicle and another launcher build: the
// map's picker stays with the line that shows its bytes, the launcher's groups are left alone,
// and the count is still shared within the map's pool.
TEST(TrafficPresets, InAMapModsPoolAnotherPickerAndAnotherLauncherBuildAreLeftAlone)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn("Hacks_nowpm.dll", outside::kHacksModule));
    const Session s = Play({"traffic_max=12\ntraffic_conflict_seen=1\ntraffic_preset=1\n",
                            "--frames 120 --map-pool 20 --alter 501200" +
                                LevelAt(5, "log:[traffic] map mod: preset -> Vanilla+ (up to 12 cars within the map's pool, "
                                           "radius x1.30).")},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    const auto alter = s.Tagged("alter");
    ASSERT_EQ(alter.size(), 1u);
    ASSERT_EQ(alter[0].Get("ok"), "1");
    const std::string picker = s.Site("start", "getfree");
    auto at = [&](int i) { return static_cast<unsigned>(std::stoul(picker.substr(static_cast<size_t>(2 * i), 2), nullptr, 16)); };
    char line[320];
    // bytes 9 and 10 are the shipped mov ecx, 5 the other build keeps
    snprintf(line, sizeof line,
             "[traffic] map mod: GetFreeTrafficVehicle @00501200 is not retail's (%02X %02X %02X %02X ... B9 05) - the map's own "
             "picker stays (its per-model maxes are raised instead, below).",
             at(0), at(1), at(2), at(3));
    EXPECT_TRUE(s.Logged(line)) << line << "\n" << testing::PrintToString(s.Starting("[traffic] map mod"));
    EXPECT_TRUE(s.Logged("[traffic] map mod: the launcher's traffic groups not recognised (another launcher version) - their "
                         "per-model maxes are left alone."));
    EXPECT_TRUE(s.Starting("[traffic] map mod: group").empty());
    EXPECT_TRUE(s.Starting("[traffic] map mod: slot picker replaced").empty());
    EXPECT_EQ(s.Site("end", "getfree"), picker) << "the map's picker as it came";
    EXPECT_TRUE(s.Logged("[traffic] map mod: traffic cap 12 (the scripts' last word 5 of 5, our count 12; the map's pool 20)."));
    EXPECT_EQ(s.Peak("max"), 12);
}

// A stored Off in a map mod's pool selects the Vanilla row (map-mod mode has no Off): the preset
// is applied once, its distances are the game's and the count is Vanilla's 5, for seconds of play
// in which the stored value is not asked for again.
TEST(TrafficPresets, InAMapModsPoolAStoredOffIsVanillaOnce)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
    const Session s = Play({"traffic_max=12\ntraffic_conflict_seen=1\ntraffic_preset=3\n",
                            "--frames 240 --realtime --map-pool 20" +
                                LevelAt(5, "log:[traffic] map mod: preset -> Vanilla (up to 5 cars within the map's pool, "
                                           "radius x1.00).")},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    EXPECT_EQ(s.Starting("[traffic] map mod: preset"),
              (std::vector<std::string>{
                  "[traffic] map mod: preset -> Enhanced (up to 10 cars within the map's pool, radius x1.54).",
                  "[traffic] map mod: preset -> Vanilla (up to 5 cars within the map's pool, radius x1.00)."}));
    const std::string cells = s.Site("end", "cells");
    const float retail[5] = {85, 40, 65, 75, 100};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(Cell(cells, i), retail[i], 0.005) << "cell " << i;
    EXPECT_EQ(s.Peak("max"), 5);
    EXPECT_TRUE(s.Starting("[traffic] map mod: slot picker").empty()) << "5 cars need no more than the game's 5 slots";
    EXPECT_TRUE(s.Starting("[traffic] map mod: group").empty());
    EXPECT_NE(s.ini.find("traffic_preset=3"), std::string::npos) << "the stored value stays" << s.ini;
}

// ---- another build's bytes at a site of the presets or the spawn pieces
struct PresetMismatch {
    const char* name;
    const char* alter;                 // the host address the stand-in changes
    std::vector<const char*> sites;    // the sites left exactly as they came
    std::string (*line)(const Session&);
    int radii;                         // the radii every candidate read: 0 the game's own, 1 the preset's
};

void PrintTo(const PresetMismatch& c, std::ostream* os) { *os << c.name; }

std::string CellLine(const Session& s)
{
    char line[160];
    snprintf(line, sizeof line, "[traffic] radius cell 4 @00604A70 mismatch (%08X); radius control disabled.",
             static_cast<unsigned>(Dword(s.Site("start", "cells"), 16)));
    return line;
}

std::string OnFootLine(const Session& s)
{
    const std::string b = s.Site("start", "onfoot");
    auto at = [&](int i) { return static_cast<unsigned>(std::stoul(b.substr(static_cast<size_t>(2 * i), 2), nullptr, 16)); };
    char line[200];
    snprintf(line, sizeof line,
             "[traffic] on-foot cap site @00500024 is not retail's (%02X %02X .. %02X %02X %02X); on foot the game will still "
             "allow 10 traffic cars.",
             at(0), at(1), at(5), at(6), at(7));
    return line;
}

std::string UnseenLine(const Session&)
{
    return "[traffic] out-of-sight site @004FFC2C is not retail's; unseen cars keep the game's 5 s.";
}

std::string GateLine(const Session&)
{
    return "[traffic] traffic_adaptive_spawn: the Update sites (0x4FFDA8.., 0x4FFE23, 0x4FFE82, 0x500029, 0x5004AA) are not "
           "all retail's - NOT installed, nothing written.";
}

std::string FadeLine(const Session&)
{
    return "[traffic] adaptive spawn fade: the call at 00501415 is not retail's - the time fade is NOT installed (cars planted "
           "near will pop).";
}

class TrafficPresetMismatch : public testing::TestWithParam<PresetMismatch> {};

TEST_P(TrafficPresetMismatch, LeavesItsSiteAsItCameSaysSoAndTheRestOfThePresetApplies)
{
    const auto& c = GetParam();
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\ntraffic_unseen_scale=1\n",
                            std::string("--frames 60 --spawn-record --route-stop 0 --alter ") + c.alter +
                                LevelAt(5, VanillaPlus(12))});
    ASSERT_EQ(s.Faults(), 0u);
    const auto alter = s.Tagged("alter");
    ASSERT_EQ(alter.size(), 1u);
    ASSERT_EQ(alter[0].Get("ok"), "1");
    const std::string line = c.line(s);
    EXPECT_EQ(s.Starting(line.substr(0, 30)), std::vector<std::string>{line}) << testing::PrintToString(s.Starting("[traffic]"));
    for (const std::string site : c.sites) {
        // the on-foot cap's compare is the spawn gate's call once the gate is in
        const size_t n = site == "onfoot" ? 10 : std::string::npos;
        EXPECT_EQ(s.Site("end", site.c_str()).substr(0, n), s.Site("start", site.c_str()).substr(0, n)) << site << " as it came";
    }
    EXPECT_EQ(s.Peak("cars"), 12) << "the lift and the preset's count hold";
    // the sphere the host planted on: the game's own with the cells refused, else Vanilla+'s
    // (x1.30: inner 63.375, second 84.5)
    const double inner = c.radii == 0 ? 40 : 63.375, second = c.radii == 0 ? 65 : 84.5;
    size_t read = 0;
    for (const auto& e : s.Tagged("cand")) {
        ++read;
        EXPECT_NEAR(std::stod(e.Get("inner")), inner, 0.01) << "frame " << e.Get("frame");
        EXPECT_NEAR(std::stod(e.Get("second")), second, 0.01);
    }
    EXPECT_GT(read, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, TrafficPresetMismatch,
    testing::Values(PresetMismatch{"RadiusCell", "604A70", {"cells"}, CellLine, 0},
                    PresetMismatch{"OnFootCap", "500024", {"onfoot"}, OnFootLine, 1},
                    PresetMismatch{"OutOfSight", "4FFC2C", {"unseen"}, UnseenLine, 1},
                    PresetMismatch{"GateRead", "4FFE23", {"r0", "r1", "r2", "rfar", "rsecond", "gate", "skip"}, GateLine, 1},
                    PresetMismatch{"FadeCall", "501415", {"fade0", "fade1"}, FadeLine, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
