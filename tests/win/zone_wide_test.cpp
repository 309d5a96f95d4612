// Zone-gate widening in the stand-in host with the real DLL: zone gates along the straight road
// (trigger volumes with their locators, made through the host's AddTrigger), a car that waits
// until the DLL says the gates are widened and then drives through them, and the host's record
// of the load and dump lists it reads off each gate's locator when it fires it, and of the files
// resident. The widened sets are the test's own, worked from the gates' lists by the rules.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";
constexpr float kRoadX = 0.6f, kRoadZ = 0.8f;

struct Gate {
    float distance;  // along the road; far away (5000) for a gate the car never reaches
    std::string load, dump;
    std::string extra = "";
};

std::string GateLine(const Gate& g)
{
    char line[2048];
    snprintf(line, sizeof line,
             "gate centre=%.3f,2,%.3f axes=0.8,0,-0.6/0,1,0/0.6,0,0.8 half=10,8,2 load=%s%s%s %s\n", kRoadX * g.distance,
             kRoadZ * g.distance, g.load.c_str(), g.dump.empty() ? "" : " dump=", g.dump.c_str(), g.extra.c_str());
    return line;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const size_t next = text.find(',', at);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return out;
}

// The key of a name as the rules take it: the file part without ".p3d", lower-cased.
std::string Key(std::string name)
{
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".p3d") == 0) name.resize(name.size() - 4);
    for (char& c : name) c = static_cast<char>(tolower(c));
    return name;
}

std::set<std::string> Keys(const std::string& list)
{
    std::set<std::string> out;
    if (list == "-") return out;
    for (const std::string& n : Split(list)) out.insert(Key(n));
    return out;
}

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    int Logged(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    long LogIndex(const std::string& prefix) const
    {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    }
    std::vector<rec::Event> Entered(int gate) const
    {
        std::vector<rec::Event> out;
        for (const rec::Event& e : rec::WithTag(events, "gate_enter"))
            if (e.Get("gate") == std::to_string(gate)) out.push_back(e);
        return out;
    }
    long IndexOf(const std::string& tag, const std::string& key, const std::string& value) const
    {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].tag == tag && events[i].Get(key) == value) return static_cast<long>(i);
        return -1;
    }
    // The files resident when the record reached index `at`.
    std::set<std::string> ResidentAt(long at) const
    {
        std::set<std::string> out;
        for (long i = 0; i < at && i < static_cast<long>(events.size()); ++i)
            if (events[static_cast<size_t>(i)].tag == "gates_resident") out = Keys(events[static_cast<size_t>(i)].Get("names"));
        return out;
    }
};

Session Play(const std::string& debug, const std::string& gates, const std::string& args,
             const std::vector<std::string>& files, const std::string& sections = "")
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini",
                          "[debug]\nlog=1\nresidency_prepare=0\n" + debug + harness::kNoDirect3DHooks + sections));
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const std::string& f : files) EXPECT_TRUE(dir.Write("art\\" + f + ".p3d", "# a stand-in zone file\n")) << f;
    EXPECT_TRUE(dir.Write("gates.txt", "# the level's zone gates\n" + gates));
    Session s;
    s.run = dir.RunHost(std::string("--no-window --quiet-steps --realtime --level-at 1 --gates \"") + dir.File("gates.txt") +
                            "\" --wait \"log:" + kInstalled + "\" " + args,
                        150000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_TRUE(rec::First(s.events, "gates")) << "the gates were made";
    const auto fault = rec::First(s.events, "fault");
    EXPECT_FALSE(fault) << fault->line;
    return s;
}

std::string Lines(const std::vector<Gate>& gates)
{
    std::string text;
    for (const Gate& g : gates) text += GateLine(g);
    return text;
}

const std::vector<std::string> kFiles = {"l1z1", "l1z2", "l1z3", "l1z4", "l1r1", "l2z1", "l2z2", "l2z3"};

// A-B-C along the road: A {z1, r1}, B {z1, z2}, C {z2, z3}; three load-sets, so each is the
// others' neighbour. At radius 1 the host reads, at every gate, the union of the three load
// lists and a dump list without any of it; B's dump list named r1 and z3, whose offsets it
// reuses; the files resident when the car reaches each gate hold the whole union. A zone file of
// level 1 loads first, as a level starts, so that the first gate files are not a new level.
TEST(ZoneWide, AtRadiusOneEachGateOfAChainLoadsItsNeighboursAndDumpsNoneOfThem)
{
    const std::vector<Gate> gates = {{40, "art\\l1z1,art\\l1r1", "art\\l1z3"},
                                     {80, "art\\l1z1,art\\l1z2", "art\\l1r1,art\\l1z3,art\\l1z4"},
                                     {120, "art\\l1z2,art\\l1z3", "art\\l1r1"}};
    const Session s = Play("zone_gate_widen=1\nlevel_load_diag=1\n", Lines(gates),
                           "--zone-load 2:art\\l1z4 --car-wait \"log:[zonewide] 3 of 3 gate(s) widened.\" --car-path 0:30 "
                           "--frames 420",
                           kFiles);
    ASSERT_TRUE(rec::First(s.events, "car_released")) << "the DLL said the gates were widened";
    std::set<std::string> all;
    for (const Gate& g : gates)
        for (const std::string& k : Keys(g.load)) all.insert(k);
    for (int i = 0; i < 3; ++i) {
        const auto entered = s.Entered(i);
        ASSERT_EQ(entered.size(), 1u) << "gate " << i;
        EXPECT_EQ(Keys(entered[0].Get("load")), all) << entered[0].line;
        std::set<std::string> dumps;
        for (const std::string& k : Keys(gates[static_cast<size_t>(i)].dump))
            if (!all.count(k)) dumps.insert(k);
        EXPECT_EQ(Keys(entered[0].Get("dump")), dumps) << entered[0].line;
    }
    // B's widened list: its own two, then r1 and z3 under the names its dump list gave them.
    EXPECT_EQ(s.Entered(1)[0].Get("load"), "art\\l1z1.p3d,art\\l1z2.p3d,art\\l1r1.p3d,art\\l1z3.p3d");
    // A named z3 in its dump list and lacked z2: z2 appended as its file part.
    EXPECT_EQ(s.Entered(0)[0].Get("load"), "art\\l1z1.p3d,art\\l1r1.p3d,l1z2.p3d,art\\l1z3.p3d");
    // By B and by C every widened file is resident (vanilla has only A's two at B).
    for (int i = 1; i < 3; ++i) {
        const std::set<std::string> resident = s.ResidentAt(s.IndexOf("gate_enter", "gate", std::to_string(i)));
        for (const std::string& k : all) EXPECT_TRUE(resident.count(k)) << k << " at gate " << i;
    }
    EXPECT_EQ(s.Logged("[zonewide] radius 1: 3 gate(s), 3 distinct load-set(s), 4 zone file(s). Resident per gate: 4-4 "
                       "widened against 2-2 vanilla."),
              1);
    EXPECT_EQ(s.Logged("[zonewide]   set 0   l1z1 l1r1 "), 1);
    EXPECT_EQ(s.Logged("[zonewide] UseArray probe on gate "), 1);
    EXPECT_GE(s.Logged("[zonewide] resident["), 1);
}

// A gate whose dump list holds 25 entries is left as it is, with its line (its dump list taken
// as empty it would never dump again): entering it, the host dumps all 25, and two of them were
// resident. The other gate is widened.
TEST(ZoneWide, AGateWithTwentyFiveDumpsIsLeftVanillaAndStillDumps)
{
    std::string dumps;
    for (int i = 0; i < 25; ++i) dumps += (dumps.empty() ? "" : ",") + std::string("art\\l1z") + std::to_string(10 + i);
    const std::vector<Gate> gates = {{40, "art\\l1z1", dumps}, {5000, "art\\l1z2", ""}};
    const Session s = Play("zone_gate_widen=1\n", Lines(gates),
                           "--zone-load 2:art\\l1z10,art\\l1z11 --car-wait \"log:[zonewide] 1 of 2 gate(s) widened\" "
                           "--car-path 0:30 --frames 240",
                           {"l1z1", "l1z2", "l1z10", "l1z11"});
    ASSERT_TRUE(rec::First(s.events, "car_released"));
    const auto entered = s.Entered(0);
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(Keys(entered[0].Get("load")), Keys("art\\l1z1"));
    EXPECT_EQ(Split(entered[0].Get("dump")).size(), 25u) << entered[0].line;
    int dumped = 0;
    for (const rec::Event& d : rec::WithTag(s.events, "dump"))
        dumped += d.Get("found") == "1" && (Key(d.Get("name")) == "l1z10" || Key(d.Get("name")) == "l1z11");
    EXPECT_EQ(dumped, 2);
    EXPECT_EQ(s.Logged("[zonewide] gate "), 1);
    EXPECT_EQ(s.Logged("[zonewide] 1 of 2 gate(s) widened (some refused - see above)."), 1);
    bool line = false;
    for (const auto& l : s.log)
        line = line || l.find(": dump list holds 25 entries, more than the 24 we carry - left vanilla rather than emptied.") !=
                           std::string::npos;
    EXPECT_TRUE(line);
}

// Gates that outlive their level (--keep-triggers): at the level change ours are put back
// ("level changed") before the next level's gates take their records, so that entering an old
// gate afterwards the host reads its own lists, not the next level's.
TEST(ZoneWide, ALevelChangeGivesAGateThatOutlivesItsLevelItsOwnListsBack)
{
    const std::vector<Gate> first = {{40, "art\\l1z1,art\\l1r1", "art\\l1z3"},
                                     {5000, "art\\l1z1,art\\l1z2", "art\\l1r1"},
                                     {5040, "art\\l1z2,art\\l1z3", ""}};
    const std::vector<Gate> next = {{6000, "art\\l2z1", ""}, {6040, "art\\l2z2", ""}, {6080, "art\\l2z3", ""}};
    // The next level starts at frame 200: its first zone file, and its gates in the tracker.
    const Session s = Play("zone_gate_widen=1\n", Lines(first) + "then 200\n" + Lines(next),
                           "--keep-triggers --zone-load 2:art\\l1z1 --zone-load 200:art\\l2z1 "
                           "--car-wait \"logs:2:[zonewide] 3 of 3 gate(s) widened.\" --car-path 0:30 --frames 360",
                           kFiles);
    ASSERT_TRUE(rec::First(s.events, "gates_next"));
    ASSERT_TRUE(rec::First(s.events, "car_released"));
    const long widened = s.LogIndex("[zonewide] 3 of 3 gate(s) widened."), restored =
        s.LogIndex("[zonewide] restored 3 gate(s) to vanilla (level changed).");
    ASSERT_GE(widened, 0);
    ASSERT_GT(restored, widened) << "the first level's gates were widened before it ended";
    EXPECT_GT(s.LogIndex("[zonewide] previous level: 3 gate(s) were widened."), restored);
    const auto entered = s.Entered(0);
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_GT(entered[0].Num("frame"), 200u);
    EXPECT_EQ(entered[0].Get("load"), "art\\l1z1.p3d,art\\l1r1.p3d");
    EXPECT_EQ(entered[0].Get("dump"), "art\\l1z3.p3d");
}

// What stands the widening down or refuses a level, each in a session of its own: the line
// that says so, and no gate widened (the gates' lists as the stand-in made them).
TEST(ZoneWide, ObservedOnlyOrRefusedNothingIsWidened)
{
    const std::string three = Lines({{5000, "art\\l1z1", ""}, {5040, "art\\l1z2", ""}, {5080, "art\\l1z3", ""}});
    std::string many;
    for (int i = 0; i < 11; ++i) {
        std::string load;
        for (int k = 0; k < 3; ++k) load += (load.empty() ? "" : ",") + std::string("art\\l5z") + std::to_string(3 * i + k);
        many += GateLine({5000.0f + 40.0f * static_cast<float>(i), load, ""});
    }
    // A tracker past retail's 500: the trigger guard, which refuses volumes beyond them, left out.
    const std::string unguarded = "[gameplay]\ntrigger_volume_guard=0\n";
    struct Case {
        const char* name;
        std::string debug, gates, line;
        bool widens;
        std::string sections = "";
    } cases[] = {
        {"no pool", "zone_gate_widen=1\nlevel_load_diag=1\nhooks_off=LevelLoad\n", three,
         "[zonewide] OBSERVING ONLY (dyna-load pool not enlarged; needs a restart): 3 gate(s), 3 load-set(s), 3 zone "
         "file(s), 1-1 resident per gate as VANILLA streams them. No locator is modified.",
         false},
        {"foreign world", "zone_gate_widen=2\nlevel_load_diag=1\nforeign_world=1\ntraffic_conflict_seen=1\n", three,
         "[zonewide] OBSERVING ONLY (another mod owns this world): 3 gate(s)", false},
        {"radius 0", "level_load_diag=1\n", three, "[zonewide] OBSERVING ONLY (radius 0): 3 gate(s)", false},
        {"33 files", "zone_gate_widen=1\n", many,
         "[zonewide] more than 32 distinct zone files on this level - REFUSING to widen. Report this.", false},
        {"4097 volumes", "zone_gate_widen=1\n", three + "volumes 4094\n",
         "[zonewide] trigger tracker reports 4097 volumes, beyond the 4096 sanity ceiling - that is not a raised limit, "
         "it is a count we do not believe. The gate scan STANDS DOWN; nothing is widened.",
         false, unguarded},
        {"600 volumes", "zone_gate_widen=1\n", three + "volumes 597\n",
         "[zonewide] trigger tracker holds 600 volumes against retail's 500 - another mod raised [Triggers] VolumeLimit. "
         "Scanning it anyway: we read the live count and index the live array, so a bigger tracker is only more gates "
         "to find.",
         true, unguarded},
    };
    for (const Case& c : cases) {
        const std::string until = c.widens ? "[zonewide] 3 of 3 gate(s) widened." : c.line;
        const Session s = Play(c.debug, c.gates, "--frames 30 --until \"log:" + until + "\"", {}, c.sections);
        EXPECT_EQ(s.Logged(c.line), 1) << c.name;
        EXPECT_EQ(s.Logged("[zonewide] 3 of 3 gate(s) widened."), c.widens ? 1 : 0) << c.name;
        if (!c.widens) {
            EXPECT_EQ(s.Logged("[zonewide] radius"), 0) << c.name;
        }
    }
}

}  // namespace
