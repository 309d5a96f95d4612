// Respawning props and rotating signs in the stand-in host with the real DLL: zone files whose
// breakable props load through the host's AnimDynaPhysLoader (their values from the host's
// persistence code over the character sheet's presence bits), the player breaking one, the same
// level again and another level; the rotating signs picking their messages from the host's
// generator, seeded by the host with its fixed seed; and the host's code as another build has it.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

struct Zone {
    const char* name;
    const char* text;
};

game::Play Session(const std::string& ini, const std::string& args, const std::vector<Zone>& zones)
{
    harness::GameDir dir;
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const Zone& z : zones) EXPECT_TRUE(dir.Write(std::string("art\\") + z.name + ".p3d", z.text));
    return game::Run(dir, "[gameplay]\n" + ini, "--in-progress --level-at 1 " + args);
}

// One prop as the stand-in's loader saw it.
struct Seen {
    int load;
    std::string type;
    int sector, index;
    std::string value;
    int created, present;
};

std::vector<Seen> Props(const game::Play& p)
{
    std::vector<Seen> out;
    for (const auto& e : p.Tagged("prop"))
        out.push_back({static_cast<int>(e.Num("load")), e.Get("type"), static_cast<int>(e.Num("sector")),
                       static_cast<int>(e.Num("index")), e.Get("value"), static_cast<int>(e.Num("created")),
                       static_cast<int>(e.Num("present"))});
    return out;
}

const Seen* Find(const std::vector<Seen>& props, int load, const std::string& type, int sector, int index)
{
    for (const Seen& s : props)
        if (s.load == load && s.type == type && s.sector == sector && s.index == index) return &s;
    return nullptr;
}

std::string BackLine(const char* type, int sector, int index)
{
    return std::string("[respawn] ") + type + " (sector " + std::to_string(sector) + ", #" + std::to_string(index) +
           "): smashed in the save - back for this level load.";
}

// Level 1's first zone: a listed lemonade stand smashed in the save and one standing, a crate of
// the second list, an unlisted bench, a post without persistence and the phone stop, all in
// sector 3. Level 2's: a lemonade stand smashed in sector 20.
constexpr char kL1z1[] =
    "prop l1_lemonade_Shape 3 5\n"
    "prop l1_crate_Shape 3 6\n"
    "prop l1_bench_Shape 3 7\n"
    "prop l1_lemonade_Shape 3 9\n"
    "prop l1_post_Shape -1 0\n"
    "prop phonestop_Shape 3 8\n";
constexpr char kL2z1[] = "prop l1_lemonade_Shape 20 1\n";
const std::vector<Zone> kZones = {{"l1z1", kL1z1}, {"l2z1", kL2z1}};
constexpr char kSmashed[] = "--smashed 3:5,3:6,3:7,3:8,20:1 ";

struct Expected {
    const char* type;
    int sector, index;
    const char* value;
    int created;
};

void ExpectLoad(const std::vector<Seen>& props, int load, const std::vector<Expected>& want)
{
    for (const Expected& w : want) {
        SCOPED_TRACE(testing::Message() << "load " << load << " " << w.type << " " << w.sector << ":" << w.index);
        const Seen* s = Find(props, load, w.type, w.sector, w.index);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->value, w.value);
        EXPECT_EQ(s->created, w.created);
        // a prop brought back stands in the save from then on
        if (w.created && strcmp(w.value, "FFFF") != 0) {
            EXPECT_EQ(s->present, 1);
        }
    }
}

// The level's first load, the player breaking the stand that came back, the same level again
// (no load start was told: the bitmap stays), another level, and the first level again.
TEST(RespawnProps, AListedSmashedPropComesBackOnceEachLoadAndTheOthersStayAsShipped)
{
    const game::Play p = Session("", std::string(kSmashed) +
                                         "--frames 14 --zone-load 2:art\\l1z1 --smash 5:3:5 --reload 6 "
                                         "--zone-load 8:art\\l2z1 --zone-load 11:art\\l1z1",
                                 kZones);
    ASSERT_TRUE(p.Ended());
    const auto props = Props(p);
    ASSERT_EQ(p.Tagged("props").size(), 4u);
    // 1: the listed stand back (sector 3, #5: 0x0305); the crate's list is off, the bench is not
    // listed; the standing stand, the post and the phone stop as shipped
    ExpectLoad(props, 1,
               {{"l1_lemonade_Shape", 3, 5, "0305", 1},
                {"l1_crate_Shape", 3, 6, "FFFE", 0},
                {"l1_bench_Shape", 3, 7, "FFFE", 0},
                {"l1_lemonade_Shape", 3, 9, "0309", 1},
                {"l1_post_Shape", -1, 0, "FFFF", 1},
                {"phonestop_Shape", 3, 8, "FFFF", 1}});
    // 2: smashed again in this load, it stays so (the same level, no load start told)
    ExpectLoad(props, 2, {{"l1_lemonade_Shape", 3, 5, "FFFE", 0}, {"l1_lemonade_Shape", 3, 9, "0309", 1}});
    // 3: another level: its stand back
    ExpectLoad(props, 3, {{"l1_lemonade_Shape", 20, 1, "1401", 1}});
    // 4: the first level again: back once more
    ExpectLoad(props, 4, {{"l1_lemonade_Shape", 3, 5, "0305", 1}, {"l1_crate_Shape", 3, 6, "FFFE", 0}});
    EXPECT_EQ(p.Count(BackLine("l1_lemonade_Shape", 3, 5)), 2);
    EXPECT_EQ(p.Count(BackLine("l1_lemonade_Shape", 20, 1)), 1);
    EXPECT_EQ(p.CountStarting("[respawn] l1_crate_Shape"), 0);
    EXPECT_TRUE(p.Logged("[respawn] ARMED respawn_props (on) - smashed ones come back on each level load: "
                         "l1_lemonade_Shape"));
    EXPECT_TRUE(p.Logged("[respawn] ARMED respawn_props_common (off) - smashed ones come back on each level load: "
                         "*_crate_Shape, *_vending_Shape"));
    EXPECT_TRUE(p.Logged("[respawn] session: 3 listed prop(s) brought back from a smashed save state over 3 level "
                         "load(s)."));
    EXPECT_TRUE(p.Tagged("prop_hash").empty());
}

// The second list only with its switch; the first one's switch off leaves its stand smashed; a
// lone "*" takes every prop with persistence.
TEST(RespawnProps, EachListFollowsItsOwnSwitch)
{
    const struct {
        const char* what;
        const char* ini;
        std::vector<Expected> want;
        int lines;
    } kCases[] = {
        {"crates on", "respawn_common=1\n",
         {{"l1_lemonade_Shape", 3, 5, "0305", 1}, {"l1_crate_Shape", 3, 6, "0306", 1}, {"l1_bench_Shape", 3, 7, "FFFE", 0}},
         2},
        {"props off", "respawn_enabled=0\nrespawn_common=1\n",
         {{"l1_lemonade_Shape", 3, 5, "FFFE", 0}, {"l1_crate_Shape", 3, 6, "0306", 1}},
         1},
        {"every prop", "respawn_props=*\nrespawn_props_common=\n",
         {{"l1_lemonade_Shape", 3, 5, "0305", 1},
          {"l1_crate_Shape", 3, 6, "0306", 1},
          {"l1_bench_Shape", 3, 7, "0307", 1},
          {"l1_post_Shape", -1, 0, "FFFF", 1},
          {"phonestop_Shape", 3, 8, "FFFF", 1}},
         3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const game::Play p = Session(c.ini, std::string(kSmashed) + "--frames 5 --zone-load 2:art\\l1z1", kZones);
        ASSERT_TRUE(p.Ended());
        ExpectLoad(Props(p), 1, c.want);
        EXPECT_EQ(p.CountStarting("[respawn] l1_"), c.lines);
    }
}

// Another build's persistence getter, or the lists empty: the loader as shipped.
TEST(RespawnProps, AnotherBuildsLoaderOrEmptyListsLeaveTheSmashedPropsSmashed)
{
    const struct {
        const char* what;
        const char* ini;
        const char* args;
        const char* line;
    } kCases[] = {
        {"another build", "", "--alt-prop-site ",
         "[respawn] AnimDynaPhysLoader persistence site does not match retail - NOT installed; smashed props stay "
         "smashed."},
        {"empty lists", "respawn_props=\nrespawn_props_common=\n", "",
         "[respawn] respawn_props and respawn_props_common are empty - off; smashed props stay smashed as retail."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const game::Play p =
            Session(c.ini, std::string(kSmashed) + c.args + "--frames 5 --zone-load 2:art\\l1z1", kZones);
        ASSERT_TRUE(p.Ended());
        ExpectLoad(Props(p), 1,
                   {{"l1_lemonade_Shape", 3, 5, "FFFE", 0},
                    {"l1_lemonade_Shape", 3, 9, "0309", 1},
                    {"l1_post_Shape", -1, 0, "FFFF", 1}});
        EXPECT_TRUE(p.Logged(c.line));
        EXPECT_EQ(p.CountStarting("[respawn] ARMED"), 0);
    }
}

// ---- the rotating signs

constexpr char kSigns[] = "sign board_a 16\nsign board_b 7\nsign board_c 100\nsign board_d 1000\n";
// The stand-in's fixed seed (the push at 0x5EED30) and its pick: the generator's next number, x's
// low half above y's, modulo the sign's count (standin/host/props.cpp).
constexpr uint32_t kFixedSeed = 0x2F6B1C35;

struct Pick {
    uint32_t x, y;
    unsigned pick;
};

std::vector<Pick> PicksFrom(uint32_t x, uint32_t y, const std::vector<unsigned>& counts)
{
    std::vector<Pick> out;
    for (unsigned count : counts) {
        Pick p{x, y, 0};
        x = (x & 0xFFFF) * 36969u + (x >> 16);
        y = (y & 0xFFFF) * 18000u + (y >> 16);
        p.pick = ((x << 16) + (y & 0xFFFF)) % count;
        out.push_back(p);
    }
    return out;
}

std::vector<Pick> Picks(const game::Play& p)
{
    std::vector<Pick> out;
    for (const auto& e : p.Tagged("sign")) {
        const std::string state = e.Get("state");
        out.push_back({static_cast<uint32_t>(strtoul(state.c_str(), nullptr, 16)),
                       static_cast<uint32_t>(strtoul(state.c_str() + state.find(',') + 1, nullptr, 16)),
                       static_cast<unsigned>(e.Num("pick"))});
    }
    return out;
}

void ExpectPicks(const std::vector<Pick>& got, const std::vector<Pick>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
        EXPECT_EQ(got[i].pick, want[i].pick) << i;
    }
}

const std::vector<unsigned> kCounts = {16, 7, 100, 1000, 16, 7, 100, 1000};
constexpr char kSignArgs[] = "--frames 6 --zone-load 2:art\\l1z1 --reload 4 ";
constexpr char kReseeded[] = "[respawn] rotating signs: set loader reseeded from the clock (";

TEST(RespawnSigns, SwitchedOffOrAnotherBuildsRandomiserTheSignsFollowTheFixedSequence)
{
    const struct {
        const char* what;
        const char* ini;
        const char* args;
        const char* line;
    } kCases[] = {
        {"switched off", "random_sign_seed=0\n", "",
         "[respawn] random_sign_seed = 0 - rotating signs follow retail's fixed sequence."},
        {"another build", "", "--alt-sign-site ",
         "[respawn] set loader randomiser does not match retail - rotating signs keep retail's fixed sequence."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const game::Play p = Session(c.ini, std::string(kSignArgs) + c.args, {{"l1z1", kSigns}});
        ASSERT_TRUE(p.Ended());
        ExpectPicks(Picks(p), PicksFrom(kFixedSeed & 0x55555555u, kFixedSeed & 0xAAAAAAAAu, kCounts));
        EXPECT_TRUE(p.Logged(c.line));
        EXPECT_EQ(p.CountStarting(kReseeded), 0);
    }
}

TEST(RespawnSigns, EachLaunchReseedsOnceAfterTheHostsSeedingAndPicksOtherMessages)
{
    std::vector<std::vector<Pick>> runs;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const game::Play p =
            Session("", std::string(kSignArgs) + "--sign-wait \"rotating signs: set loader reseeded\"", {{"l1z1", kSigns}});
        ASSERT_TRUE(p.Ended());
        // the host seeded first (its fixed state), then the wait saw the line
        const auto seeded = rec::First(p.events, "sign_seeded");
        ASSERT_TRUE(seeded.has_value());
        char fixedX[16];
        snprintf(fixedX, sizeof fixedX, "%08X", kFixedSeed & 0x55555555u);
        EXPECT_EQ(seeded->Get("x"), fixedX);
        const auto wait = rec::First(p.events, "sign_wait");
        ASSERT_TRUE(wait.has_value());
        EXPECT_EQ(wait->Get("seen"), "1");
        ASSERT_EQ(p.CountStarting(kReseeded), 1);
        uint32_t mix = 0;
        for (const auto& l : p.log)
            if (l.rfind(kReseeded, 0) == 0) mix = static_cast<uint32_t>(strtoul(l.c_str() + strlen(kReseeded), nullptr, 16));
        // the state the signs met: the mix seeded as the host seeds it, stepped twice by its step
        uint32_t x = mix & 0x55555555u, y = mix & 0xAAAAAAAAu;
        for (int i = 0; i < 2; ++i) {
            x = (x & 0xFFFF) * 36969u + (x >> 16);
            y = (y & 0xFFFF) * 18000u + (y >> 16);
        }
        const auto picks = Picks(p);
        ExpectPicks(picks, PicksFrom(x, y, kCounts));
        ASSERT_FALSE(picks.empty());
        EXPECT_NE(picks[0].x, kFixedSeed & 0x55555555u);
        runs.push_back(picks);
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0][0].x != runs[1][0].x || runs[0][0].y != runs[1][0].y) << "two launches, two states";
}

}  // namespace
