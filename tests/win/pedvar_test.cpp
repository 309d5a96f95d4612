// Pedestrian variety in the stand-in host with the real DLL: the model-slot lift on the
// PedestrianManager's own code (its groups and counter in the program, the vacated bytes still
// poisoned, the lifted clear), the groups widened as the level's script closes them, the model
// table cleared at a zone change, the resident-model cap, and the host left as it came when any
// site differs. The stand-in records its model table, each group closed, each zone switch and
// every pedestrian who steps out.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::LevelAt;
using popsession::Play;
using popsession::Session;

// The pedestrian cap raise replaces the host's picker, which the lift needs.
const char kPeds[] = "ped_max=12\n";

struct Slot {
    int free;
    std::string name;
    long max, count;
};

std::vector<Slot> Models(const std::string& text)
{
    std::vector<Slot> out;
    std::stringstream in(text);
    std::string one;
    while (std::getline(in, one, ',')) {
        Slot s;
        std::stringstream f(one);
        std::string part;
        std::getline(f, part, ':');
        s.free = std::stoi(part);
        std::getline(f, s.name, ':');
        std::getline(f, part, ':');
        s.max = std::stol(part);
        std::getline(f, part, ':');
        s.count = std::stol(part);
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string one;
    while (std::getline(in, one, ',')) out.push_back(one);
    return out;
}

int CountLinesStarting(const Session& s, const std::string& prefix)
{
    return static_cast<int>(s.Starting(prefix).size());
}

TEST(PedVarLift, NoneTenAndTwentySlotsOnTheManagersOwnCode)
{
    const struct {
        const char* name;
        int slots;
        bool lifted;
    } cases[] = {{"none", 0, false}, {"proving run", 10, true}, {"twenty", 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({std::string(kPeds) + "ped_model_slots=" + std::to_string(c.slots) + "\n",
                                "--frames 300" + LevelAt(5) + " --flow 250:front"});
        ASSERT_EQ(s.Faults(), 0u);
        const int slots = c.lifted ? c.slots : 10;
        // The script's one group of six walkers, registered by SwitchModelGroup into the homes in force.
        const auto sw = s.Tagged("pswitch");
        ASSERT_FALSE(sw.empty());
        EXPECT_EQ(sw[0].Get("copy"), c.lifted ? "program" : "object");
        EXPECT_EQ(sw[0].Num("group_count"), 6u);
        EXPECT_EQ(sw[0].Num("counter"), 6u);
        const auto models = Models(sw[0].Get("models"));
        ASSERT_EQ(models.size(), static_cast<size_t>(slots)) << "the walks of mModels are bounded by the slots in force";
        for (int i = 0; i < slots; ++i) EXPECT_EQ(models[static_cast<size_t>(i)].free, i < 6 ? 0 : 1) << i;
        // The vacated bytes: poisoned when the lift is in, and still A5 at the level's end.
        const auto vacated = rec::First(s.events, "pvacated");
        ASSERT_TRUE(vacated);
        EXPECT_EQ(vacated->Num("bytes"), 8004u - 76u * static_cast<unsigned>(slots));
        EXPECT_EQ(vacated->Num("a5"), c.lifted ? vacated->Num("bytes") : 0u);
        // UnregisterAllModels at the level's end frees every slot in force and zeroes the counter.
        const auto cleared = rec::First(s.events, "punreg_all");
        ASSERT_TRUE(cleared);
        EXPECT_EQ(cleared->Num("slots"), static_cast<unsigned>(slots));
        EXPECT_EQ(cleared->Num("free"), static_cast<unsigned>(slots));
        EXPECT_EQ(cleared->Num("counter"), 0u);
        EXPECT_GT(s.Tagged("ped_out").size(), 6u) << "pedestrians walk";
        EXPECT_EQ(s.Logged("[pedvar] relocation PROVEN: the group array in the DLL is populated (count now 6), so the engine "
                           "is reading and writing the new homes."),
                  c.lifted);
        EXPECT_EQ(s.Logged("[pedvar] slot lift: all 20 sites read back exactly as emitted."), c.lifted);
        EXPECT_EQ(s.Logged("[pedvar] ...capacity is UNCHANGED at 10. This is the proving run: the relocation is live and the "
                           "tripwire covers every vacated byte, so a clean drive here means the site list is complete."),
                  c.slots == 10);
        EXPECT_EQ(CountLinesStarting(s, "[pedvar] TRIPWIRE"), 0);
        if (!c.lifted) {
            EXPECT_EQ(s.Site("end", "pl3"), s.Site("start", "pl3"));
        }
    }
}

TEST(PedVarLift, TwoHundredSlotsAreCappedAtTheStructuralMaximum)
{
    const Session s = Play({std::string(kPeds) + "ped_model_slots=200\n", "--frames 120" + LevelAt(5) + " --flow 100:front"});
    EXPECT_TRUE(s.Logged("[pedvar] ped_model_slots = 200 exceeds the structural maximum of 105 - mModels would run past "
                         "mCurrGroupID at +2368. Capped to 105."));
    const auto vacated = rec::First(s.events, "pvacated");
    ASSERT_TRUE(vacated);
    EXPECT_EQ(vacated->Num("slots"), 105u);
    EXPECT_EQ(vacated->Num("bytes"), 24u);
    EXPECT_EQ(vacated->Num("a5"), 24u);
    EXPECT_EQ(rec::First(s.events, "punreg_all")->Num("free"), 105u);
}

TEST(PedVarLift, AMissedSiteTripsTheWireOnce)
{
    const Session s = Play({std::string(kPeds) + "ped_model_slots=10\n", "--missed-site --frames 300" + LevelAt(5)});
    const auto trips = s.Starting("[pedvar] TRIPWIRE: vacated byte +071C holds ");
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_NE(trips[0].find(", not A5. Something still reaches mModelGroups or mNumRegisteredModels through the object"),
              std::string::npos);
}

TEST(PedVarLift, AnotherModRewritingTheConstructorIsSeenOnceAndRememberedInTheFile)
{
    const Session s = Play({std::string(kPeds) + "ped_model_slots=20\n",
                            "--frames 200" + LevelAt(5) + " --clobber-pedlift 60"});
    ASSERT_TRUE(rec::First(s.events, "clobber_pedlift"));
    EXPECT_EQ(CountLinesStarting(s, "[pedvar] SLOT SITE CLOBBERED"), 1);
    EXPECT_TRUE(s.Logged("[pedvar] SLOT SITE CLOBBERED \"ctor group array base\" @00502DA5 - another mod rewrote a pedestrian "
                         "constructor instruction we had patched. The stream is now neither theirs nor ours."));
    EXPECT_EQ(CountLinesStarting(s, "[pedvar] traffic_conflict_seen written"), 1);
    EXPECT_NE(s.ini.find("traffic_conflict_seen=1"), std::string::npos) << s.ini;
}

// One byte of another build at each kind of site: its mismatch line, and every lift site as it came.
TEST(PedVarLift, AnyDifferingSiteLeavesTheHostAsItCame)
{
    const struct {
        const char* name;
        const char* poke;
        const char* line;
    } cases[] = {
        {"ctor bound", "502D8C:0B",
         "[pedvar] slot lift: \"ctor mModels init bound\" @00502D8B does not match retail; NOTHING patched and MAX_MODELS stays "
         "10."},
        {"find bound", "5038C7:09",
         "[pedvar] slot lift: \"FindModelIndex bound\" @005038C5 does not match retail; NOTHING patched and MAX_MODELS stays "
         "10."},
        {"unregister all", "5036E9:02",
         "[pedvar] slot lift: UnregisterAllModels @005036E0 is not the forty-write unrolled clear this build expects; NOTHING "
         "patched."},
    };
    const char* const kLift[] = {"pl0",  "pl1",  "pl2",  "pl3",  "pl4",  "pl5",  "pl6",  "pl7",  "pl8",  "pl9", "pl10",
                                 "pl11", "pl12", "pl13", "pl14", "pl15", "pl16", "pl17", "pl18", "pl19", "unreg"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({std::string(kPeds) + "ped_model_slots=20\n",
                                std::string("--poke ") + c.poke + " --frames 150" + LevelAt(5) + " --flow 120:front"});
        EXPECT_TRUE(s.Logged(c.line));
        for (const char* site : kLift) EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
        EXPECT_EQ(rec::First(s.events, "pvacated")->Num("a5"), 0u) << "nothing poisoned";
        EXPECT_FALSE(s.Logged("[pedvar] slot lift: all 20 sites read back exactly as emitted."));
    }
}

TEST(PedVarInstall, AChangedAddPedCheckOrResidentCapIsRefusedWithItsLine)
{
    {
        const Session s = Play({std::string(kPeds) + "ped_model_slots=20\n", "--poke 453ECA:0B --frames 60" + LevelAt(5)});
        EXPECT_TRUE(s.Logged("[pedvar] AddPed cap check @00453EC8 is not 'cmp [ecx],0Ah'; MAX_MODELS unproven, variety NOT "
                             "installed."));
        EXPECT_EQ(s.Site("end", "closeped"), s.Site("start", "closeped"));
        EXPECT_EQ(s.Site("end", "pl3"), s.Site("start", "pl3"));
    }
    {
        // 30 C0 is xor al, al too, but not the bytes this build expects.
        const Session s = Play({std::string(kPeds) + "ped_models_in_use=5\n", "--poke 503FB1:30 --frames 60" + LevelAt(5)});
        EXPECT_TRUE(s.Logged("[pedvar] resident-cap site @00503FB1 is not 'xor al,al'; cap NOT lifted, staying at 4."));
        EXPECT_EQ(s.Site("end", "rescap"), "30C0");
    }
}

// The added names of the zone table's rows for the groups the stand-in's scripts close.
const std::map<int, std::vector<std::string>> kL1Added = {
    {0, {"fem2", "male5", "male2", "fem3", "olady1", "boy1", "girl2", "joger1"}},
    {1, {"male1", "male4", "fem2", "fem4", "olady3", "boy2", "girl1"}},
    {2, {"olady1", "olady2", "male3", "male5", "male6", "fem2", "fem3", "boy4"}},
    {3, {"boy1", "girl1", "fem2", "fem3", "fem4", "male2", "male3", "male5", "olady1"}},
    {4, {"olady3", "male3", "male4", "male5", "male6", "fem1", "joger1"}},
    {5, {"rednk2", "sail3", "const1", "olady2", "male1", "fem3"}},
    {6, {"joger2", "male1", "male3", "male4", "fem4", "olady1", "olady3", "girl2"}},
};

TEST(PedVarZones, EachGroupIsWidenedAtItsCloseAndAZoneChangeRegistersTheNewCast)
{
    // A zone target of five: the table holds what the switch registered, with no run-time top-up
    // (the cast by pavement, which would grow it to the tier's budget, off).
    const Session s = Play({std::string(kPeds) + "ped_model_slots=20\nped_group_models=5\nped_cast_by_path=0\n",
                            "--ped-level 1 --frames 400" + LevelAt(5) + " --ped-zone 200:3" +
                                popsession::FrontAt(380, "log:[pedvar] zone -> group 3: ")});
    ASSERT_EQ(s.Faults(), 0u);
    const auto groups = s.Tagged("pgroup");
    ASSERT_EQ(groups.size(), 7u);
    std::map<int, std::vector<std::string>> closed;
    for (const auto& g : groups) {
        const int id = static_cast<int>(g.Num("id"));
        SCOPED_TRACE(id);
        EXPECT_EQ(g.Num("built"), 4u);
        // M = S = 20: the script-time limit min(M, 5) is the target.
        ASSERT_EQ(g.Num("closed"), 5u);
        closed[id] = Split(g.Get("models"));
        const std::string added = closed[id][4];
        const auto& row = kL1Added.at(id);
        EXPECT_NE(std::find(row.begin(), row.end(), added), row.end()) << added << " is one of the zone's own additions";
        bool logged = false;
        const std::string head = "[pedvar] group " + std::to_string(id) + " [";
        for (const auto& l : s.Starting(head))
            logged = logged || l.find("]: 4 -> 5 models at script time, " + std::to_string(row.size()) + " to add in all (+" +
                                      added + ")") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    // The zone change: the table cleared, then the new zone's five registered from slot 0.
    const auto sw = s.Tagged("pswitch");
    ASSERT_EQ(sw.size(), 2u);
    EXPECT_EQ(sw[1].Num("id"), 3u);
    EXPECT_EQ(sw[1].Num("counter"), 5u);
    const auto models = Models(sw[1].Get("models"));
    for (size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(models[i].free, i < 5 ? 0 : 1) << i;
        if (i < 5) {
            EXPECT_EQ(models[i].name, closed[3][i]);
        }
    }
    EXPECT_TRUE(s.Logged("[pedvar] 7 groups seen, 7 widened (+7 models), 0 left solo (deliberate one-model zones), 0 halloween, "
                         "0 forced, 0 bad shape."));
    EXPECT_TRUE(s.Logged("[pedvar] model table cleared at 1 zone changes (each one is a zone that got its full cast instead of "
                         "only the names it shared with the last)."));
    std::string names;
    for (const auto& n : closed[3]) names += (names.empty() ? "" : " ") + n;
    EXPECT_TRUE(s.Logged("[pedvar] zone -> group 3: 5 registered (mNumRegisteredModels=5) [" + names + "]"))
        << testing::PrintToString(s.Starting("[pedvar] zone"));
}

TEST(PedVarZones, HalloweenZonesSharingASetMatchTheFirstRow)
{
    const Session s = Play({std::string(kPeds), "--ped-level 7 --frames 120" + LevelAt(5) + " --flow 100:front"});
    const auto groups = s.Tagged("pgroup");
    ASSERT_EQ(groups.size(), 4u);
    for (const auto& g : groups) EXPECT_EQ(g.Num("closed"), 5u) << g.Num("id");
    // Zones 2 and 3 close the same three models: both are the first row of that set.
    EXPECT_FALSE(s.Starting("[pedvar] group 2 [L7 main street]: 3 -> 5 models").empty());
    EXPECT_FALSE(s.Starting("[pedvar] group 3 [L7 main street]: 3 -> 5 models").empty());
    EXPECT_TRUE(s.Logged("[pedvar] 4 groups seen, 4 widened (+8 models), 0 left solo (deliberate one-model zones), 4 halloween, "
                         "0 forced, 0 bad shape."));
}

TEST(PedVarZones, VanillaLeavesTheGroupsAsAuthoredAndAForcedModelIsZoneZerosOnly)
{
    {
        const Session s = Play({std::string(kPeds) + "ped_variety=0\n",
                                "--ped-level 1 --frames 200" + LevelAt(5) + " --ped-zone 100:3 --flow 180:front"});
        for (const auto& g : s.Tagged("pgroup")) EXPECT_EQ(g.Num("closed"), 4u);
        const auto sw = s.Tagged("pswitch");
        ASSERT_EQ(sw.size(), 2u);
        EXPECT_GE(sw[1].Num("counter"), 4u) << "no clear: the outgoing zone's worn models stay";
        EXPECT_TRUE(s.Starting("[pedvar]").empty());
    }
    {
        const Session s = Play({std::string(kPeds) + "ped_force_model=male1\n",
                                "--ped-level 1 --frames 300" + LevelAt(5) + " --flow 280:front"});
        EXPECT_TRUE(s.Logged("[pedvar] group 0: roster REPLACED with \"male1\" x20 (ped_force_model). Other zones still deal "
                             "the real roster."));
        const auto groups = s.Tagged("pgroup");
        ASSERT_EQ(groups.size(), 7u);
        EXPECT_EQ(groups[0].Num("closed"), 1u);
        EXPECT_EQ(groups[0].Get("models"), "male1");
        for (size_t i = 1; i < groups.size(); ++i) EXPECT_EQ(groups[i].Num("closed"), 5u);
        const auto outs = s.Tagged("ped_out");
        ASSERT_FALSE(outs.empty());
        for (const auto& o : outs) EXPECT_EQ(o.Get("model"), "male1");
    }
}

TEST(PedVarZones, AnExclusionOfEveryAdditionLeavesThatZoneAsAuthored)
{
    const Session s = Play({std::string(kPeds) + "ped_exclude=fem2, male5 male2\tfem3,olady1,boy1,girl2,joger1\n",
                            "--ped-level 1 --frames 120" + LevelAt(5) + " --flow 100:front"});
    const auto groups = s.Tagged("pgroup");
    ASSERT_EQ(groups.size(), 7u);
    EXPECT_EQ(groups[0].Num("closed"), 4u);
    for (size_t i = 1; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].Num("closed"), 5u);
        const std::string added = Split(groups[i].Get("models"))[4];
        for (const char* x : {"fem2", "male5", "male2", "fem3", "olady1", "boy1", "girl2", "joger1"}) EXPECT_NE(added, x);
    }
}

// Most models with somebody wearing them in one frame of the record.
size_t MostWornAtOnce(const Session& s)
{
    size_t most = 0;
    for (const auto& e : s.Tagged("pmodels")) {
        size_t worn = 0;
        for (const auto& m : Models(e.Get("models"))) worn += m.free == 0 && m.count > 0;
        most = std::max(most, worn);
    }
    return most;
}

TEST(PedVarResidency, AtTheCapOfFourAFifthModelStaysOffTheStreetUntilTheCapIsLifted)
{
    {
        const Session s = Play({std::string(kPeds), "--resident-cap --ped-level 1 --frames 900" + LevelAt(5)});
        EXPECT_FALSE(s.Starting("[pedvar] residency table PROVEN at +236C (").empty());
        EXPECT_LE(MostWornAtOnce(s), 4u);
        const auto report = s.Starting("[pedvar] residency: proven, capped at 4. ");
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].find("[pedvar] residency: proven, capped at 4. 0 offers"), std::string::npos)
            << "offers of a fifth model were withheld: " << report[0];
    }
    {
        // The zones' five models and no run-time top-up: all five may walk at once.
        const Session s = Play({std::string(kPeds) + "ped_models_in_use=5\nped_group_models=5\n",
                                "--resident-cap --ped-level 1 --frames 900" +
                                                                                   LevelAt(5)});
        EXPECT_TRUE(s.Logged("[pedvar] resident-model cap LIFTED at 00503FB1 (xor al,al -> mov al,1). MAX_MODELS_IN_USE was a "
                             "PS2 memory budget; every registered model can now be on screen at once."));
        EXPECT_EQ(s.Site("end", "rescap"), "B001");
        EXPECT_EQ(MostWornAtOnce(s), 5u);
    }
}

// ---- the roster: the table topped up toward its target at run time, guests recast

// After the scripted frames the host plays on until the DLL has logged this.
std::string Until(const std::string& signal)
{
    return " --until \"" + signal + "\"";
}

// The table of one pmodels line, and which slots are registered.
std::vector<std::string> Registered(const std::vector<Slot>& models)
{
    std::vector<std::string> out;
    for (const auto& m : models)
        if (!m.free) out.push_back(m.name);
    return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A clock field of the record, always decimal.
uint32_t Clock(const rec::Event& e, const std::string& key)
{
    return static_cast<uint32_t>(std::stoul(e.Get(key)));
}

// Each registration the record shows after the level's first table: its frame, the host's clock
// as that frame began and ended, the slot and the model.
struct Registration {
    long frame;
    uint32_t startMs, endMs;  // the host's 32-bit clock
    size_t slot;
    Slot model;
};
std::vector<Registration> Registrations(const Session& s)
{
    std::vector<Registration> out;
    const auto tables = s.Tagged("pmodels");
    for (size_t k = 1; k < tables.size(); ++k) {
        const auto before = Models(tables[k - 1].Get("models")), after = Models(tables[k].Get("models"));
        if (tables[k].Num("curr") != tables[k - 1].Num("curr")) continue;  // a zone change
        for (size_t i = 0; i < after.size() && i < before.size(); ++i)
            if (before[i].free && !after[i].free)
                out.push_back({static_cast<long>(tables[k].Num("frame")), Clock(tables[k], "start_ms"), Clock(tables[k], "end_ms"), i,
                               after[i]});
    }
    return out;
}

// At most one model a frame: no table of the record gains more than one registered slot per
// frame since the one before.
void ExpectAModelAFrameAtMost(const Session& s)
{
    const auto tables = s.Tagged("pmodels");
    for (size_t k = 1; k < tables.size(); ++k) {
        if (tables[k].Num("curr") != tables[k - 1].Num("curr")) continue;
        const long gained = static_cast<long>(Registered(Models(tables[k].Get("models"))).size()) -
                            static_cast<long>(Registered(Models(tables[k - 1].Get("models"))).size());
        EXPECT_LE(gained, static_cast<long>(tables[k].Num("frame") - tables[k - 1].Num("frame")))
            << "frame " << tables[k].Num("frame");
    }
}

const std::vector<std::string>& Zone0Added()
{
    return kL1Added.at(0);
}

std::string LoadedZone0(int slots)
{
    std::string list;
    for (const auto& n : Zone0Added()) list += (list.empty() ? "" : ",") + n;
    return " --load-slots " + std::to_string(slots) + ":" + list;
}

TEST(PedVarRoster, LoadedModelsFillTheTableAModelAFrameAndWalkBeyondSlotNine)
{
    // Every addition of the zone streamed in already: each top-up is free, so nothing spaces them.
    const Session s = Play({std::string(kPeds) + "ped_model_slots=20\n",
                            "--ped-level 1 --frames 900" + LevelAt(5) + LoadedZone0(8) +
                                popsession::FrontAt(880, "logs:7:[pedvar] zone 0: +")});
    ASSERT_EQ(s.Faults(), 0u);
    const auto group0 = Split(s.Tagged("pgroup")[0].Get("models"));
    ASSERT_EQ(group0.size(), 5u);
    const auto regs = Registrations(s);
    ASSERT_EQ(regs.size(), 7u) << "the zone's cast is its 4 authored and 8 added models: 12 of T = 20";
    std::set<std::string> added;
    for (size_t k = 0; k < regs.size(); ++k) {
        const auto& r = regs[k];
        EXPECT_EQ(r.slot, 5 + k) << "the first free slot";
        EXPECT_TRUE(Contains(Zone0Added(), r.model.name)) << r.model.name;
        EXPECT_FALSE(Contains(group0, r.model.name)) << r.model.name;
        EXPECT_EQ(r.model.max, 1);
        added.insert(r.model.name);
        EXPECT_TRUE(s.Logged("[pedvar] zone 0: +\"" + r.model.name + "\" in slot " + std::to_string(r.slot) + " (" +
                             std::to_string(6 + k) + "/20 models) - already loaded, no streaming cost."))
            << r.model.name;
    }
    EXPECT_EQ(added.size(), 7u) << "no model twice";
    ExpectAModelAFrameAtMost(s);
    const auto last = s.Tagged("pmodels").back();
    EXPECT_EQ(last.Num("counter"), 12u);
    // Round-robin deals the models beyond slot 9 too.
    std::set<long> beyond;
    for (const auto& o : s.Tagged("ped_out"))
        if (o.Num("slot") >= 10) beyond.insert(static_cast<long>(o.Num("slot")));
    EXPECT_EQ(beyond, (std::set<long>{10, 11}));
    const auto report = s.Starting("[pedvar] residency: ");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find(" 7 slots topped up (7 of them models already loaded, so free), 0 guest slots recast."),
              std::string::npos)
        << report[0];
}

TEST(PedVarRoster, NewModelsCome1200MsApartAndTheStatusLinesCountThem)
{
    // Ten seconds at the front end with nobody asking for a model, then the level until its own
    // status line.
    const Session s = Play({std::string(kPeds) + "ped_model_slots=20\n",
                            "--ped-level 1 --realtime --frames 20" +
                                LevelAt(5, "log:[pedvar] 0 peds and ZERO spawn attempts in the last 10s - the engine is not "
                                           "asking for a model, so this area has no pedestrian paths in range. Not a roster "
                                           "problem.") +
                                Until("logs:3:[pedvar] zone 0: +") + Until("log: spawn attempts, zone has "),
                            "", false, 150000});
    ASSERT_EQ(s.Faults(), 0u);
    const auto regs = Registrations(s);
    ASSERT_GE(regs.size(), 2u);
    for (size_t k = 1; k < regs.size(); ++k) {
        // The k-th went in before its frame ended and the one before after its frame began.
        EXPECT_GE(static_cast<uint32_t>(regs[k].endMs - regs[k - 1].startMs), 1200u) << regs[k].model.name;
        EXPECT_GT(regs[k].frame, regs[k - 1].frame);
    }
    for (const auto& r : regs) EXPECT_TRUE(Contains(Zone0Added(), r.model.name)) << r.model.name;
    ExpectAModelAFrameAtMost(s);
    const auto status = s.Starting("[pedvar] ");
    std::vector<std::string> lines;
    for (const auto& l : status)
        if (l.find(" spawn attempts, zone has ") != std::string::npos) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    int peds = 0, models = 0, target = 0;
    unsigned attempts = 0, fills = 0, recasts = 0, defers = 0;
    ASSERT_EQ(sscanf(lines[0].c_str(),
                     "[pedvar] %d peds, %u spawn attempts, zone has %d/%d models (%u fills, %u recasts, %u loader defers) in "
                     "the last 10s.",
                     &peds, &attempts, &models, &target, &fills, &recasts, &defers),
              7)
        << lines[0];
    EXPECT_EQ(target, 20) << "M: the slots";
    EXPECT_GE(models, 5);
    EXPECT_LE(models, 12);
    EXPECT_GE(fills, 1u);
    EXPECT_LE(fills, regs.size());
    EXPECT_EQ(defers, 0u);
    EXPECT_GT(attempts, 0u);
}

TEST(PedVarRoster, AFullLoadBudgetHoldsNewModelsButRegistersLoadedOnes)
{
    // 36 of the 40 load slots taken before the level, two of the zone's additions among them.
    const Session s = Play({std::string(kPeds) + "ped_model_slots=20\n",
                            "--ped-level 1 --frames 900 --load-slots 36:fem3,olady1" + LevelAt(5) +
                                popsession::FrontAt(880, "log:[pedvar] holding new models: ")});
    ASSERT_EQ(s.Faults(), 0u);
    const auto held = s.Starting("[pedvar] holding new models: ");
    ASSERT_EQ(held.size(), 1u);
    int used = 0;
    ASSERT_EQ(sscanf(held[0].c_str(), "[pedvar] holding new models: %d of 40", &used), 1);
    EXPECT_GT(used, 35);
    const auto group0 = Split(s.Tagged("pgroup")[0].Get("models"));
    const auto regs = Registrations(s);
    // The loaded ones the widening did not take already go in; nothing else.
    size_t loadedLeft = 0;
    for (const char* m : {"fem3", "olady1"}) loadedLeft += !Contains(group0, m);
    EXPECT_EQ(regs.size(), loadedLeft);
    for (const auto& r : regs) {
        EXPECT_TRUE(r.model.name == "fem3" || r.model.name == "olady1") << r.model.name;
        EXPECT_TRUE(s.Logged("[pedvar] zone 0: +\"" + r.model.name + "\" in slot " + std::to_string(r.slot) + " (" +
                             std::to_string(r.slot + 1) + "/20 models) - already loaded, no streaming cost."));
    }
    const auto budget = s.Starting("[pedvar] load budget: ");
    ASSERT_EQ(budget.size(), 1u);
    EXPECT_EQ(budget[0].find("[pedvar] load budget: 0 tick(s)"), std::string::npos) << budget[0];
}

TEST(PedVarRoster, ABusyLoaderDefersANewModelForFourSecondsAtMost)
{
    const Session s = Play({std::string(kPeds) + "ped_model_slots=20\n",
                            "--ped-level 1 --realtime --frames 20 --ped-loader-busy 1:100000" + LevelAt(5) +
                                Until("log:[pedvar] zone 0: +"),
                            "", false, 120000});
    ASSERT_EQ(s.Faults(), 0u);
    const auto tables = s.Tagged("pmodels");
    ASSERT_FALSE(tables.empty());
    const auto regs = Registrations(s);
    ASSERT_FALSE(regs.empty());
    // The first deferral came after the level's first table began.
    EXPECT_GE(static_cast<uint32_t>(regs[0].endMs - Clock(tables[0], "start_ms")), 4000u);
    EXPECT_TRUE(Contains(Zone0Added(), regs[0].model.name));
}

TEST(PedVarRoster, AnIdleGuestSlotIsRecastEveryPeriod)
{
    // Ten slots, the zone's additions loaded: the table fills at once, then every second the
    // first guest nobody wears takes one of the two additions left out.
    // Four pedestrians for ten models: guests go unworn.
    const Session s = Play({"ped_max=4\nped_rotate_secs=1\n",
                            "--ped-level 1 --realtime --frames 20" + LevelAt(5) + LoadedZone0(8) +
                                Until("logs:2:[pedvar] zone 0: guest slot "),
                            "", false, 120000});
    ASSERT_EQ(s.Faults(), 0u);
    const auto group0 = Split(s.Tagged("pgroup")[0].Get("models"));
    const auto tables = s.Tagged("pmodels");
    int recasts = 0;
    std::vector<size_t> recastTables;
    for (size_t k = 1; k < tables.size(); ++k) {
        const auto before = Models(tables[k - 1].Get("models")), after = Models(tables[k].Get("models"));
        ASSERT_EQ(after.size(), 10u);
        for (size_t i = 0; i < after.size(); ++i) {
            if (before[i].free || after[i].free || before[i].name == after[i].name) continue;
            ++recasts;
            recastTables.push_back(k);
            SCOPED_TRACE(after[i].name);
            EXPECT_GE(i, 4u) << "never one of the four authored models";
            EXPECT_EQ(after[i].count, 0) << "nobody wears the new guest";
            EXPECT_TRUE(Contains(Zone0Added(), after[i].name));
            EXPECT_FALSE(Contains(Registered(before), after[i].name)) << "not registered already";
            EXPECT_EQ(after[i].max, 1);
            EXPECT_TRUE(s.Logged("[pedvar] zone 0: guest slot " + std::to_string(i) + " recast as \"" + after[i].name + "\"."));
        }
    }
    EXPECT_GE(recasts, 2);
    // One a period at most: the later went in before its frame ended, the earlier after its
    // frame began.
    for (size_t k = 1; k < recastTables.size(); ++k)
        EXPECT_GE(static_cast<uint32_t>(Clock(tables[recastTables[k]], "end_ms") -
                                        Clock(tables[recastTables[k - 1]], "start_ms")),
                  1000u);
    EXPECT_EQ(tables.back().Num("counter"), 10u) << "a recast keeps the count";
    const auto report = s.Starting("[pedvar] residency: ");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].find(" 0 guest slots recast."), std::string::npos) << report[0];
}

TEST(PedVarRoster, AZoneLeftShortOfItsInjectionLimitIsWarnedAbout)
{
    // Every addition of zone 0 excluded: it keeps its four authored models, one short of five.
    const Session s = Play({std::string(kPeds) + "ped_exclude=fem2,male5,male2,fem3,olady1,boy1,girl2,joger1\n",
                            "--ped-level 1 --frames 400" + LevelAt(5) +
                                popsession::FrontAt(380, "log:[pedvar] WARNING: group 0 ")});
    const auto group0 = Split(s.Tagged("pgroup")[0].Get("models"));
    ASSERT_EQ(group0.size(), 4u);
    std::string names;
    for (const auto& n : group0) names += (names.empty() ? "" : " ") + n;
    EXPECT_TRUE(s.Logged("[pedvar] zone -> group 0: 4 registered (mNumRegisteredModels=4) [" + names + "]"));
    EXPECT_TRUE(s.Logged("[pedvar] WARNING: group 0 registered only 4 of the 5 models it was given. mModels[10] holds the "
                         "outgoing zone too, so the shortfall is slots the previous zone still owns. Peds will thin out and "
                         "eventually stop."));
    EXPECT_TRUE(Registrations(s).empty()) << "nothing left to cast";
}

}  // namespace
