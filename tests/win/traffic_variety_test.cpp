// Traffic car variety in the stand-in host with the real DLL: the level's script builds its
// traffic group through the host's commands, CloseTrafficGroup (ours) builds the roster of the
// car mode and loads its extra model files, InitRandomVehicle gives every pool slot its model
// in slot order through our pick, and the free-slot picker sends the slots onto the road. The
// oracle is the stand-in's record (each command and its arguments, each slot's model, each car
// planted and the cars on the road) against the car modes' lists and rules.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::FrontAt;
using popsession::LevelAt;
using popsession::Play;
using popsession::Session;
using popsession::VanillaPlus;
using Names = std::vector<std::string>;

// ---- the car modes' lists
const Names kOwn[7] = {{"minivanA", "glastruc", "schoolbu", "pickupA"}, {"taxiA", "sedanB", "sportsA", "pizza"},
                       {"compactA", "pickupA", "sportsA", "fishtruc"},  {"compactA", "SUVA", "garbage", "nuctruck"},
                       {"sportsB", "SUVA", "ambul", "votetruc"},        {"compactA", "pickupA", "vaxelarm", "IStruck"},
                       {"coffin", "hallo", "ship", "witchcar"}};
const Names kEnhancedPlus = {"minivanA", "glastruc", "schoolbu", "pickupA", "taxiA", "sedanB", "sportsA", "pizza", "compactA", "fishtruc", "SUVA", "garbage", "nuctruck", "sportsB", "ambul", "votetruc", "vaxelarm", "IStruck", "sedanA", "wagonA", "cBone", "cCube", "cMilk", "cNonup", "cBlkesh", "cCellA", "cVan", "cFuzzbrau", "cSedan", "cFire_v", "dunvi_v", "cNerd", "cDonut", "cCurator", "cCola", "hallo"};
const Names kEnhancedAdditions = {"cLimo", "bookb_v", "cKlimo", "cArmor"};
const Names kExtremeAdditions = {"zapek_v", "wspn_v", "famil_v", "lanwi_v", "pell_v", "scorp_v", "elect_v", "oldwn_v", "rumb_v", "dalqu_v", "dovan_v", "krell_v", "kesh_v", "honor_v", "lorek_v", "cardov_v", "zeb_v", "tovia_v", "snowb_v", "bozwe_v", "mrdri_v", "vaxel_v", "greli_v"};
const Names kExperimental = {"ambul", "zeb_v", "atv_v", "kesh_v", "wspn_v", "bookb_v", "vaxel_v", "vaxelarm", "cardov_v", "cArmor", "cBlkesh", "cBone", "cCellA", "cCellB", "cCellC", "cCellD", "cCola", "cCube", "cCurator", "cDonut", "cFuzzbrau", "cFire_v", "cHears", "cKlimo", "dunvi_v", "cLimo", "cMilk", "cNerd", "cNonup", "coffin", "lorek_v", "compactA", "cPolice", "cSedan", "cVan", "dune_v", "elect_v", "famil_v", "fishtruc", "fone_v", "zapek_v", "garbage", "glastruc", "oldwn_v", "oldwR_v", "hallo", "hbike_v", "dovan_v", "honor_v", "hype_v", "icecream", "IStruck", "knigh_v", "bozwe_v", "pell_v", "tovia_v", "minivanA", "obb_v", "mono_v", "mrdri_v", "nuctruck", "oblit_v", "rumb_v", "pickupA", "pizza", "snowb_v", "redbrick", "rocke_v", "schoolbu", "scorp_v", "sedanA", "sedanB", "ship", "dalqu_v", "lanwi_v", "krell_v", "sportsA", "sportsB", "SUVA", "taxiA", "tt", "votetruc", "wagonA", "brann_v", "greli_v", "witchcar", "zombi_v"};
struct Row {
    const char* id;
    double weight;
};
const std::vector<Row> kVanillaPlus[7] = {
    {{"minivanA", 100}, {"glastruc", 100}, {"schoolbu", 100}, {"pickupA", 100}, {"compactA", 100}, {"SUVA", 100}, {"wagonA", 100}, {"sedanA", 100}, {"cMilk", 35}, {"rumb_v", 10}, {"garbage", 15}},  // level 1
    {{"taxiA", 200}, {"sedanB", 100}, {"sportsA", 100}, {"pizza", 100}, {"compactA", 100}, {"pickupA", 100}, {"cCube", 100}, {"cBone", 15}, {"ambul", 20}, {"cLimo", 5}, {"votetruc", 20}, {"glastruc", 15}},  // level 2
    {{"compactA", 100}, {"pickupA", 100}, {"sportsA", 100}, {"fishtruc", 100}, {"cFuzzbrau", 50}, {"IStruck", 20}, {"vaxelarm", 20}, {"taxiA", 20}, {"wagonA", 100}},  // level 3
    {{"compactA", 100}, {"SUVA", 100}, {"garbage", 100}, {"nuctruck", 100}, {"wagonA", 100}, {"pickupA", 100}, {"cCube", 50}, {"sedanA", 50}},  // level 4
    {{"sportsB", 100}, {"SUVA", 100}, {"ambul", 100}, {"votetruc", 100}, {"sedanA", 100}, {"cCube", 50}, {"taxiA", 50}, {"cVan", 25}, {"sportsA", 100}},  // level 5
    {{"compactA", 100}, {"pickupA", 100}, {"vaxelarm", 50}, {"IStruck", 50}, {"cFuzzbrau", 50}, {"fishtruc", 20}, {"sportsB", 100}, {"SUVA", 100}, {"cCube", 20}, {"cCola", 30}},  // level 6
    {{"coffin", 200}, {"hallo", 100}, {"ship", 100}, {"witchcar", 100}},  // level 7
};

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}
bool In(const Names& list, const std::string& id)
{
    for (const auto& n : list)
        if (Lower(n) == Lower(id)) return true;
    return false;
}

// What a level's load is as the record tells it: the commands from the end of the previous
// level's script to this one's CloseTrafficGroup, the slots' models, the cars planted and on the
// road while it lasted.
struct Load {
    Names loaded;                     // p3d: the models whose files were asked for, in order
    std::vector<rec::Event> p3d, ctg, atm;
    bool closed = false;              // the script reader's group closed, as the host's command does
    Names picks;                      // slot i's model
    bool kept = true;                 // the registers came through InitRandomVehicle's sites
    std::vector<unsigned long long> edi;
    Names planted;                    // each car put on the road, its model
    std::set<std::string> road;       // every model seen on the road
};

std::vector<Load> Loads(const Session& s)
{
    std::vector<Load> out(1);
    bool inLevel = false;
    for (const auto& e : s.events) {
        Load& l = out.back();
        if (e.tag == "p3d") l.p3d.push_back(e), l.loaded.push_back(e.Get("model"));
        else if (e.tag == "ctg") l.ctg.push_back(e);
        else if (e.tag == "atm") l.atm.push_back(e);
        else if (e.tag == "close") l.closed = e.Num("closed") == 0;
        else if (e.tag == "pick") {
            l.picks.push_back(e.Get("name"));
            l.kept = l.kept && e.Num("kept") == 1;
            l.edi.push_back(e.Num("edi"));
        } else if (e.tag == "level_built") inLevel = true;
        else if (e.tag == "plant" && inLevel) l.planted.push_back(e.Get("model"));
        else if (e.tag == "road" && inLevel && e.Get("cars") != "-") {
            std::string cars = e.Get("cars");
            size_t at = 0;
            while (at < cars.size()) {
                size_t comma = cars.find(',', at);
                if (comma == std::string::npos) comma = cars.size();
                const std::string one = cars.substr(at, comma - at);
                l.road.insert(one.substr(one.find(':') + 1));
                at = comma + 1;
            }
        } else if (e.tag == "level_end") {
            inLevel = false;
            out.emplace_back();
        }
    }
    if (out.back().picks.empty()) out.pop_back();
    return out;
}

// The Experimental walk from `start`: the level's own, then the 87 in turn while the roster
// holds at most 64, the 3 dearest never; the next load's start after the last that joined.
Names ExperimentalRoster(int level, int& start)
{
    Names roster = kOwn[level - 1];
    int last = -1;
    bool left = false;
    for (int i = 0; i < 87; ++i) {
        const int at = (start + i) % 87;
        const std::string& id = kExperimental[static_cast<size_t>(at)];
        if (In(roster, id) || id == "zapek_v" || id == "snowb_v" || id == "zombi_v") continue;
        if (roster.size() <= 64) roster.push_back(id), last = at;
        else left = true;
    }
    if (left) start = (last + 1) % 87;
    return roster;
}

Names Roster(int mode, int level, int& experimentalStart)
{
    if (mode == 1) {
        Names r;
        for (const Row& row : kVanillaPlus[level - 1]) r.push_back(row.id);
        return r;
    }
    if (mode == 2) return ExperimentalRoster(level, experimentalStart);
    Names r = kOwn[level - 1];
    std::vector<const Names*> lists = {&kEnhancedPlus, &kEnhancedAdditions};
    if (mode == 4) lists.push_back(&kExtremeAdditions);
    for (const Names* l : lists)
        for (const auto& id : *l)
            if (!In(r, id)) r.push_back(id);
    return r;
}

// The files a roster loads: not the level's own; the hearse's only off level 7, the police
// car's only on it.
Names Loaded(const Names& roster, int level)
{
    Names out;
    for (const auto& id : roster) {
        if (In(kOwn[level - 1], id)) continue;
        if (id == "cHears" && level == 7) continue;
        if (id == "cPolice" && level != 7) continue;
        out.push_back(id);
    }
    return out;
}

// Seven level loads, one of each level's group, the lift in before the first.
std::string SevenLevels(int framesEach)
{
    std::string a = "--traffic-group 1,2,3,4,5,6,7 --car-record" + LevelAt(5, VanillaPlus(12));
    for (int k = 1; k < 7; ++k) a += FrontAt(5 + framesEach * k - 5) + LevelAt(5 + framesEach * k);
    return " --frames " + std::to_string(5 + framesEach * 7) + " " + a;
}

struct ModeCase {
    const char* name;
    int mode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
class TrafficCarMode : public testing::TestWithParam<ModeCase> {};

TEST_P(TrafficCarMode, EachLevelLoadsItsRostersFilesAndTheSlotsDriveOnlyRosterModels)
{
    const ModeCase& c = GetParam();
    // A pool of 29 (the construction ring left as shipped): fewer slots than every roster here.
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\nvc_ring_cap=0\ntraffic_variety=" + std::to_string(c.mode) + "\n",
                            SevenLevels(25)});
    EXPECT_EQ(s.Faults(), 0u);
    const std::vector<Load> loads = Loads(s);
    ASSERT_EQ(loads.size(), 7u);
    int start = 0;
    for (int level = 1; level <= 7; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Load& l = loads[static_cast<size_t>(level - 1)];
        const Names roster = Roster(c.mode, level, start);
        EXPECT_TRUE(l.closed) << "the host's own effect of CloseTrafficGroup";
        EXPECT_EQ(l.loaded, Loaded(roster, level));
        for (const auto& e : l.p3d) {
            EXPECT_EQ(e.Num("argc"), 2u);
            EXPECT_EQ(e.Get("a0"), "kelfrim");
            EXPECT_EQ(e.Get("path"), "art\\cars\\" + e.Get("model") + ".p3d");
        }
        ASSERT_EQ(l.picks.size(), 29u) << "every slot of the lifted pool";
        EXPECT_TRUE(l.kept);
        for (const auto& p : l.picks) EXPECT_TRUE(In(roster, p)) << p;
        for (const auto& m : l.road) EXPECT_TRUE(In(l.picks, m)) << m << " drives without a slot of its own";
        for (const auto& m : l.planted) EXPECT_TRUE(In(roster, m)) << m;
        EXPECT_GE(l.planted.size(), 12u);
        if (c.mode == 1) {
            // unshuffled: the picks deal the rows in turn
            const size_t n = roster.size();
            size_t first = 0;
            while (first < n && roster[first] != l.picks[0]) ++first;
            ASSERT_LT(first, n);
            for (size_t i = 0; i < l.picks.size(); ++i) EXPECT_EQ(l.picks[i], roster[(first + i) % n]) << i;
            char line[160];
            snprintf(line, sizeof line, "[traffic] cars: level %d Vanilla+ list = %d models (%d beyond the level's own).",
                     level, static_cast<int>(n), static_cast<int>(n >= 5 ? n - 4 : 0));
            EXPECT_TRUE(s.Logged(line)) << line;
        } else {
            // shuffled: 29 consecutive entries of a roster of more than 29 are 29 models
            EXPECT_EQ(std::set<std::string>(l.picks.begin(), l.picks.end()).size(), 29u);
            char line[200];
            snprintf(line, sizeof line, "[traffic] cars: level %d %s - %d cars shuffled in (%d dealt 1:1, rest of pool unused).",
                     level, c.name, static_cast<int>(roster.size()), static_cast<int>(std::min<size_t>(roster.size(), 65)));
            EXPECT_TRUE(s.Logged(line)) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TrafficCarMode,
                         testing::Values(ModeCase{"Vanilla+", 1}, ModeCase{"Experimental", 2}, ModeCase{"Extreme", 4}));

std::vector<std::string> Tokens(const std::string& text, char by)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t next = text.find(by, at);
        if (next == std::string::npos) next = text.size();
        if (next > at) out.push_back(text.substr(at, next - at));
        at = next + 1;
    }
    return out;
}

TEST(TrafficPicker, LevelSevenExperimentalDealsTheSlotsTheDiagsRosterInOrderWithTheHearseUnloaded)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\ntraffic_variety=2\ntraffic_diag=1\n",
                            "--frames 40 --traffic-group 7" + LevelAt(5, VanillaPlus(12)) +
                                FrontAt(30, "log:[traffic] picker(")});
    const std::vector<Load> loads = Loads(s);
    ASSERT_EQ(loads.size(), 1u);
    const Load& l = loads[0];
    EXPECT_TRUE(In(l.loaded, "cPolice"));
    EXPECT_FALSE(In(l.loaded, "cHears"));
    const auto lines = s.Starting("[traffic] picker(65): ");
    ASSERT_FALSE(lines.empty());
    Names shown = Tokens(lines[0].substr(strlen("[traffic] picker(65): ")), ' ');
    shown.pop_back();  // the line is cut at 440 characters
    ASSERT_GE(shown.size(), 20u);
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string name = shown[i].substr(0, shown[i].rfind(':'));
        const std::string live = shown[i].substr(shown[i].rfind(':') + 1);
        if (i < l.picks.size()) {
            EXPECT_EQ(name, l.picks[i]) << "slot " << i << " gets roster entry " << i;
            EXPECT_EQ(live, "1") << name << " holds one slot";
        } else {
            EXPECT_EQ(live, "0") << name << " holds no slot of a pool of 29";
        }
    }
    // the roster is the level's own and the walk's 61, whatever the shuffle made of them
    int start = 0;
    const Names roster = ExperimentalRoster(7, start);
    for (const auto& p : l.picks) EXPECT_TRUE(In(roster, p)) << p;
    EXPECT_TRUE(In(roster, "cHears"));
}

// The Vanilla+ spawn weights of level 2 over a long level: every model's share of the cars
// planted against its weight's share of the rows' sum (875), within the bounds the per-model
// cap and the slots each model holds leave.
TEST(TrafficWeights, LevelTwosCarsFollowTheirWeightsAndEveryOfferHoldsTheCarOffered)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                            "--frames 1300 --frame-ms 200 --traffic-group 2 --car-record" + LevelAt(5, VanillaPlus(12)) +
                                FrontAt(1250) + LevelAt(1260)});
    const std::vector<Load> loads = Loads(s);
    ASSERT_EQ(loads.size(), 2u);
    const Load& l = loads[0];
    std::map<std::string, int> planted;
    for (const auto& m : l.planted) ++planted[m];
    const double total = static_cast<double>(l.planted.size());
    ASSERT_GE(total, 400) << "cars leave after 5 s: about two a frame of 200 ms";
    // stride scheduling keeps each model within a few cars of its share; the cap of 2 on the
    // road (4 for weight 200) and the 2 or 3 slots of each model only ever delay one by a car
    std::string offered;
    for (const Row& row : kVanillaPlus[1]) {
        const double share = total * row.weight / 875.0;
        EXPECT_NEAR(planted[row.id], share, 4.0) << row.id << " of weight " << row.weight;
        char one[64];
        snprintf(one, sizeof one, "%s%s %d (weight %g)", offered.empty() ? "" : ", ", row.id, planted[row.id], row.weight);
        offered += one;
    }
    EXPECT_GT(planted["taxiA"], 2 * planted["pizza"] - 6);
    EXPECT_GE(planted["cLimo"], 1) << "rare, not never";
    // the report at the next level's load counts what the record planted, each offer read back
    char line[1200];
    snprintf(line, sizeof line, "[traffic] weighted spawns on level 2, at the next level's load: %d offered - %s.",
             static_cast<int>(total), offered.c_str());
    EXPECT_TRUE(s.Logged(line)) << line;
    snprintf(line, sizeof line,
             "[traffic] weights: %d offer(s) read back, 0 held a different car from the one offered (should be 0).",
             static_cast<int>(total));
    EXPECT_TRUE(s.Logged(line)) << line;
    EXPECT_TRUE(s.Starting("[traffic] weights: slot").empty());
    // each car planted is its slot's model
    for (const auto& e : s.Tagged("plant")) {
        const size_t slot = e.Num("slot");
        if (e.Num("frame") < 1250) {
            ASSERT_LT(slot, l.picks.size());
            EXPECT_EQ(e.Get("model"), l.picks[slot]);
        }
    }
}

// A slot whose model the player drives, or a mission car, stays off the road; a traffic car of
// the same model in VehicleCentral holds nothing back.
TEST(TrafficHeldBack, ThePlayersAndAMissionCarsModelsAreNeverOffered)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                            "--frames 300 --frame-ms 200 --traffic-group 2 --central player:TAXIA,mission:sedanB,traffic:pizza" +
                                LevelAt(5, VanillaPlus(12))});
    const std::vector<Load> loads = Loads(s);
    ASSERT_EQ(loads.size(), 1u);
    const Load& l = loads[0];
    EXPECT_GE(l.planted.size(), 50u);
    for (const auto& m : l.planted) {
        EXPECT_NE(m, "taxiA");
        EXPECT_NE(m, "sedanB");
    }
    EXPECT_TRUE(In(l.planted, "pizza"));
    const auto held = s.Starting("[traffic] slot=");
    std::set<std::string> slots;
    for (size_t i = 0; i < l.picks.size(); ++i) {
        char player[96], mission[96];
        snprintf(player, sizeof player, "[traffic] slot=%u (taxiA) held back - model in use by the player", static_cast<unsigned>(i));
        snprintf(mission, sizeof mission, "[traffic] slot=%u (sedanB) held back - model in use by a mission/AI car",
                 static_cast<unsigned>(i));
        const int seen = static_cast<int>(std::count(held.begin(), held.end(), std::string(player)) +
                                          std::count(held.begin(), held.end(), std::string(mission)));
        if (l.picks[i] == "taxiA" || l.picks[i] == "sedanB") EXPECT_GE(seen, 1) << "slot " << i;
        else EXPECT_EQ(seen, 0) << "slot " << i;
    }
}

// The level's own four and the fifth model in turn: the host's pick with the deal in place of
// its random number.
void ExpectDealt(const Names& picks, const Names& group)
{
    ASSERT_FALSE(picks.empty());
    size_t first = 0;
    while (first < group.size() && group[first] != picks[0]) ++first;
    ASSERT_LT(first, group.size()) << picks[0];
    for (size_t i = 0; i < picks.size(); ++i) EXPECT_EQ(picks[i], group[(first + i) % group.size()]) << "slot " << i;
}

TEST(TrafficLegacy, WithoutThePickerLevelOneGetsItsFifthModelAndTheDealReplacesTheRandomNumber)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                            "--frames 40 --alter 500E97 --traffic-group 1 --car-record" + LevelAt(5, VanillaPlus(12))});
    EXPECT_TRUE(s.Logged("[traffic] InitRandomVehicle pick-site sig mismatch @00500E97; picker NOT overridden."));
    EXPECT_TRUE(s.Logged("[traffic] model round-robin installed (rand -> sequential deal @00500E72)."));
    EXPECT_TRUE(s.Logged("[traffic] cars(legacy): level 1, extra \"compactA\" (5th slot)."));
    EXPECT_NE(s.Site("end", "randcall"), "E8D36C0C00");
    EXPECT_EQ(s.Site("end", "groupcount"), "8BBC18E4010000") << "the guard goes in only with the picker";
    const std::vector<Load> loads = Loads(s);
    ASSERT_EQ(loads.size(), 1u);
    const Load& l = loads[0];
    EXPECT_EQ(l.loaded, (Names{"compactA"}));
    ASSERT_EQ(l.atm.size(), 5u);
    EXPECT_EQ(l.atm[4].Get("a0"), "kelfrim");
    EXPECT_EQ(l.atm[4].Get("id"), "compactA");
    EXPECT_EQ(l.atm[4].Get("a2"), "1");
    EXPECT_EQ(l.atm[4].Get("a3"), "1");
    EXPECT_EQ(l.atm[4].Num("argc"), 4u);
    ExpectDealt(l.picks, {"minivanA", "glastruc", "schoolbu", "pickupA", "compactA"});
    for (unsigned long long edi : l.edi) EXPECT_EQ(edi, 5u);
    EXPECT_TRUE(l.kept);
    EXPECT_TRUE(In(l.planted, "compactA"));
}

TEST(TrafficLegacy, WithoutThePickerAForcedLevelIsAGroupOfItsOwnAndNoSpreadKeepsTheRandomNumber)
{
    {
        const Session s = Play({"traffic_max=12\ntraffic_preset=1\ntraffic_set=5\n",
                                "--frames 40 --alter 500E97 --traffic-group 1" + LevelAt(5, VanillaPlus(12))});
        EXPECT_TRUE(s.Logged("[traffic] variety installed (car mode = Level 5)."));
        EXPECT_TRUE(s.Logged("[traffic] cars(legacy): level 1 group -> Level 5 roster."));
        const std::vector<Load> loads = Loads(s);
        ASSERT_EQ(loads.size(), 1u);
        const Load& l = loads[0];
        EXPECT_EQ(l.loaded, kOwn[4]);
        ASSERT_EQ(l.ctg.size(), 2u) << "the script's, then ours";
        EXPECT_EQ(l.ctg[1].Get("a0"), "kelfrim");
        EXPECT_EQ(l.ctg[1].Get("a1"), "0");
        EXPECT_EQ(l.ctg[1].Num("argc"), 2u);
        ASSERT_EQ(l.atm.size(), 8u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(l.atm[4 + i].Get("id"), kOwn[4][i]);
            EXPECT_EQ(l.atm[4 + i].Get("a2"), i == 0 ? "2" : "1");
            EXPECT_EQ(l.atm[4 + i].Get("a3"), "1");
        }
        ExpectDealt(l.picks, kOwn[4]);
    }
    {
        const Session s = Play({"traffic_max=12\ntraffic_preset=1\ntraffic_model_spread=0\n",
                                "--frames 30 --alter 500E97 --traffic-group 1" + LevelAt(5, VanillaPlus(12))});
        EXPECT_TRUE(s.Starting("[traffic] model round-robin").empty());
        EXPECT_EQ(s.Site("end", "randcall"), "E8D36C0C00");
        const std::vector<Load> loads = Loads(s);
        ASSERT_EQ(loads.size(), 1u);
        for (const auto& p : loads[0].picks) EXPECT_TRUE(In({"minivanA", "glastruc", "schoolbu", "pickupA", "compactA"}, p)) << p;
    }
}

TEST(TrafficEmptyGroup, AMapModsEmptyGroupInExtremeIsFilledFromTheRosterAndWithoutTheGuardGetsNoCars)
{
    {
        // a pool of 29 (the construction ring left as shipped)
        const Session s = Play({"traffic_max=12\ntraffic_preset=1\nvc_ring_cap=0\ntraffic_variety=4\n",
                                "--frames 60 --traffic-group empty --car-record" + LevelAt(5, VanillaPlus(12))});
        EXPECT_EQ(s.Faults(), 0u);
        EXPECT_EQ(s.run.exitCode, 0u);
        EXPECT_TRUE(s.Logged("[traffic] cars: level 0 Extreme - 63 cars shuffled in (63 dealt 1:1, rest of pool unused)."));
        const std::vector<Load> loads = Loads(s);
        ASSERT_EQ(loads.size(), 1u);
        const Load& l = loads[0];
        Names roster;
        for (const Names* list : {&kEnhancedPlus, &kEnhancedAdditions, &kExtremeAdditions})
            for (const auto& id : *list) roster.push_back(id);
        EXPECT_EQ(l.loaded, roster) << "no level's own: every file";
        ASSERT_EQ(l.picks.size(), 29u);
        for (const auto& p : l.picks) EXPECT_TRUE(In(roster, p)) << p;
        for (unsigned long long edi : l.edi) EXPECT_EQ(edi, 1u) << "the empty group's count made 1";
        EXPECT_TRUE(l.kept);
        EXPECT_GE(l.planted.size(), 12u);
        for (const auto& m : l.planted) EXPECT_TRUE(In(roster, m)) << m;
    }
    {
        const Session s = Play({"traffic_max=12\ntraffic_preset=1\ntraffic_variety=4\n",
                                "--frames 40 --alter 500E6B --traffic-group empty" + LevelAt(5, VanillaPlus(12))});
        EXPECT_TRUE(s.Logged("[traffic] InitRandomVehicle group-count site mismatch @00500E6B; empty-group guard NOT installed."));
        EXPECT_EQ(s.Faults(), 0u);
        const std::vector<Load> loads = Loads(s);
        ASSERT_EQ(loads.size(), 1u);
        for (const auto& p : loads[0].picks) EXPECT_EQ(p, "-") << "the host's own refusal of an empty group";
        EXPECT_TRUE(loads[0].planted.empty());
    }
}

struct MismatchCase {
    const char* name;
    const char* alters;
    const char* line;
    std::vector<const char*> untouched;  // sites that stay as the host came
    std::vector<const char*> changed;    // sites ours at the end
    bool installed;
};
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }
class TrafficVarietyMismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(TrafficVarietyMismatch, LeavesItsPartAsTheHostCameWithThePartsLine)
{
    const MismatchCase& c = GetParam();
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n", std::string("--frames 30 ") + c.alters +
                                                                         " --traffic-group 2" + LevelAt(5, VanillaPlus(12))});
    std::string line = c.line;
    if (line.find("%s") != std::string::npos) {
        // the bytes another build's call holds, as the record shows them after its change
        std::string bytes;
        for (const auto& e : s.Tagged("alter"))
            if (e.Get("at") == "00500E72") bytes = e.Get("after");
        ASSERT_EQ(bytes.size(), 10u);
        std::string spaced;
        for (size_t i = 0; i < 10; i += 2) spaced += (i ? " " : "") + bytes.substr(i, 2);
        line.replace(line.find("%s"), 2, spaced);
    }
    EXPECT_TRUE(s.Logged(line)) << line;
    EXPECT_EQ(s.Logged("[traffic] variety installed (car mode = Vanilla+)."), c.installed);
    for (const char* site : c.untouched) EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
    for (const char* site : c.changed) EXPECT_NE(s.Site("end", site), s.Site("start", site)) << site;
    const std::vector<Load> loads = Loads(s);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(loads[0].closed);
    EXPECT_EQ(s.Faults(), 0u);
    if (!c.installed) {
        EXPECT_TRUE(loads[0].loaded.empty()) << "no roster's files";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, TrafficVarietyMismatch,
    testing::Values(
        MismatchCase{"CloseTrafficGroup", "--alter 454420",
                     "[traffic] CloseTrafficGroup sig mismatch @00454420; variety NOT installed.",
                     {"closegroup", "pick", "groupcount"}, {"randcall"}, false},
        MismatchCase{"AddModel", "--alter 454370",
                     "[traffic] variety handler sig mismatch (ATM 81 CTG 8B LP3 55); NOT installed.",
                     {"closegroup", "pick", "groupcount"}, {"randcall"}, false},
        MismatchCase{"CreateGroup", "--alter 454340",
                     "[traffic] variety handler sig mismatch (ATM 83 CTG FF LP3 55); NOT installed.",
                     {"closegroup", "pick", "groupcount"}, {"randcall"}, false},
        MismatchCase{"ModelFile", "--alter 4531B0",
                     "[traffic] variety handler sig mismatch (ATM 83 CTG 8B LP3 FF); NOT installed.",
                     {"closegroup", "pick", "groupcount"}, {"randcall"}, false},
        MismatchCase{"PickSite", "--alter 500E97",
                     "[traffic] InitRandomVehicle pick-site sig mismatch @00500E97; picker NOT overridden.",
                     {"pick", "groupcount"}, {"closegroup", "randcall"}, true},
        MismatchCase{"GroupCount", "--alter 500E6B",
                     "[traffic] InitRandomVehicle group-count site mismatch @00500E6B; empty-group guard NOT installed.",
                     {"groupcount", "randcall"}, {"closegroup", "pick"}, true},
        MismatchCase{"RandCall", "--alter 500E97 --alter 500E72",
                     "[traffic] InitRandomVehicle rand-call sig mismatch @00500E72 (%s); model spread NOT installed.",
                     {"pick", "groupcount", "randcall"}, {"closegroup"}, true}));

TEST(TrafficVariety, HooksOffTrafficLeavesItAllOut)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\nhooks_off=Traffic\n", "--frames 20 --traffic-group 2" + LevelAt(5)});
    // only the following distance, the script watch and the wheel offset, which InstallTrafficFixes
    // puts in whatever hooks_off names, and the active list census the traffic ticks keep
    for (const auto& l : s.Starting("[traffic] ")) {
        EXPECT_TRUE(l.rfind("[traffic] wheel offset: ", 0) == 0 || l.rfind("[traffic] follow_length ", 0) == 0 ||
                    l.rfind("[traffic] freeroam_traffic_on_load ", 0) == 0 ||
                    l.rfind("[traffic] active vehicle list ", 0) == 0 ||
                    l.rfind("[traffic] free-roam requests made on a skipped first stage's behalf: ", 0) == 0)
            << l;
    }
    for (const char* site : {"closegroup", "pick", "groupcount", "randcall"}) EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
    const std::vector<Load> loads = Loads(s);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(loads[0].closed);
    EXPECT_TRUE(loads[0].loaded.empty());
    ASSERT_EQ(loads[0].picks.size(), 5u) << "the host's own pool";
    for (const auto& p : loads[0].picks) EXPECT_TRUE(In(kOwn[1], p)) << p;
}

}  // namespace
