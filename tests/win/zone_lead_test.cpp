// The zone trigger lead in the stand-in host with the real DLL: a car drives the straight road
// towards zone gates (trigger volumes with their locators, made through the host's AddTrigger),
// and the host's record says which requests carried a gate's own load list and names, when, with
// the car where, and what was resident when the car entered the gate. The gaps are the test's own,
// worked from the car's positions and the boxes.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";
// The straight road: the car at distance d stands at (0.6 d, 0.5, 0.8 d).
constexpr float kRoadX = 0.6f, kRoadZ = 0.8f;

struct Gate {
    float distance;    // along the road
    float height;      // the box's centre above the ground
    std::string load;  // names as the host writes them, without ".p3d"
    std::string extra = "";  // more of the gate's line
};

// A box across the road (20 m wide, 16 m high, 4 m deep), turned to the road's heading.
std::string GateLine(const Gate& g)
{
    char line[512];
    snprintf(line, sizeof line,
             "gate centre=%.3f,%.3f,%.3f axes=0.8,0,-0.6/0,1,0/0.6,0,0.8 half=10,8,2 load=%s dump=art\\l1z1 %s\n",
             kRoadX * g.distance, g.height, kRoadZ * g.distance, g.load.c_str(), g.extra.c_str());
    return line;
}

float Real(const rec::Event& e, const std::string& key)
{
    return static_cast<float>(atof(e.Get(key).c_str()));
}

// The horizontal gap of the car at (x, z) to a gate of the road: along the road, less the half depth.
float CarGap(const Gate& g, float x, float z)
{
    const float along = x * kRoadX + z * kRoadZ;
    return std::fabs(g.distance - along) - 2.0f;
}

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    std::vector<rec::Event> Tagged(const std::string& tag) const { return rec::WithTag(events, tag); }
    int LoggedStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    // The preloads of gate `gate`: requests that carried its own lists.
    std::vector<rec::Event> Preloads(int gate) const
    {
        std::vector<rec::Event> out;
        for (const rec::Event& e : Tagged("gate_request"))
            if (e.Get("gate") == std::to_string(gate) && e.Get("kind") == "lists") out.push_back(e);
        return out;
    }
    std::vector<rec::Event> OwnRequests() const
    {
        std::vector<rec::Event> out;
        for (const rec::Event& e : Tagged("request"))
            if (e.Get("own") == "1") out.push_back(e);
        return out;
    }
    // The index in the record of the first event of `tag` whose `key` is `value`; -1 for none.
    long IndexOf(const std::string& tag, const std::string& key, const std::string& value) const
    {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].tag == tag && events[i].Get(key) == value) return static_cast<long>(i);
        return -1;
    }
};

Session Play(const std::string& debug, const std::vector<Gate>& gates, const std::string& args,
             const std::vector<std::string>& files = {"l1z1", "l1z2", "l1r2", "l1z3", "l1z4"})
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\nresidency_prepare=0\n" + debug + harness::kNoDirect3DHooks));
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const std::string& f : files) EXPECT_TRUE(dir.Write("art\\" + f + ".p3d", "# a stand-in zone file\n")) << f;
    std::string text = "# the level's zone gates\n";
    for (const Gate& g : gates) text += GateLine(g);
    EXPECT_TRUE(dir.Write("gates.txt", text));
    Session s;
    // The level opens with a zone file of its own, as the game's level load does before anything
    // drives: the zone-file hook takes that first file for the level change.
    s.run = dir.RunHost(std::string("--no-window --quiet-steps --realtime --level-at 1 --zone-load 2:art\\") + files[0] +
                            " --gates \"" + dir.File("gates.txt") + "\" --wait \"log:" + kInstalled + "\" " + args,
                        120000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    const auto made = rec::First(s.events, "gates");
    EXPECT_TRUE(made && made->Num("made") == static_cast<double>(gates.size())) << "the gates went through AddTrigger";
    const auto fault = rec::First(s.events, "fault");
    EXPECT_FALSE(fault) << fault->line;
    return s;
}

// The car's largest gap to `g` between two record indices (its positions after each frame).
float MaxGapBetween(const Session& s, const Gate& g, long from, long to)
{
    float most = -1e9f;
    for (long i = from; i < to && i < static_cast<long>(s.events.size()); ++i)
        if (s.events[i].tag == "gates_car")
            most = std::max(most, CarGap(g, Real(s.events[i], "x"), Real(s.events[i], "z")));
    return most;
}

// Shell 40 at 30 m/s: the interior gate nearest the start is refused once and for good, the gate
// above the road is never preloaded, and the gate on the road is preloaded once, with its own
// offsets and names, while the car is still short of it: its files are resident when it enters.
// A zone file of the next level then closes the level with its count.
TEST(ZoneLead, TheApproachedGateIsPreloadedOnceAndNeitherAnInteriorNorAGateAbove)
{
    const Gate interior{50, 2, "art\\l1i2"}, above{75, 30, "art\\l1z3"}, road{110, 2, "art\\l1z2,art\\l1r2"};
    // A volume whose locator cannot be read is passed over: the scan goes on to the others.
    const Gate unreadable{90, 2, "art\\l1z4", "locator=bad"};
    const Session s = Play("zone_trigger_lead=40\nlevel_load_diag=1\n", {interior, above, road, unreadable},
                           "--car-path 0:30 --zone-load 290:art\\l2z1 --frames 300");
    ASSERT_TRUE(rec::First(s.events, "end"));

    const auto preloads = s.Preloads(2);
    ASSERT_EQ(preloads.size(), 1u);
    const float gap = CarGap(road, Real(preloads[0], "car_x"), Real(preloads[0], "car_z"));
    // The reference is the followed car, or the camera 6 m behind it: the car's own gap is within
    // the shell and short of the box.
    EXPECT_GT(gap, 0.0f);
    EXPECT_LE(gap, 40.5f);
    const long sent = s.IndexOf("gate_request", "kind", "lists");
    const long entered = s.IndexOf("gate_enter", "gate", "2");
    ASSERT_GE(entered, 0) << "the car reached the gate";
    EXPECT_LT(sent, entered);
    const long z2 = s.IndexOf("zoneload", "name", "art\\l1z2.p3d"), r2 = s.IndexOf("zoneload", "name", "art\\l1r2.p3d");
    EXPECT_GE(z2, 0);
    EXPECT_GE(r2, 0);
    EXPECT_LT(z2, entered) << "resident before the gate is entered";
    EXPECT_LT(r2, entered);

    // One own request, the road gate's two files; nothing for the interior or the gate above.
    const auto own = s.OwnRequests();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].Get("names"), "art\\l1z2.p3d,art\\l1r2.p3d");
    EXPECT_TRUE(s.Preloads(0).empty());
    EXPECT_TRUE(s.Preloads(1).empty());
    EXPECT_EQ(s.LoggedStarting("[zonelead] preload REFUSED: entry 0 of 1 is an interior ('art\\l1i2.p3d')."), 1);
    EXPECT_EQ(s.LoggedStarting("[zonelead] preload #"), 1);
    EXPECT_EQ(s.LoggedStarting("[zonelead] preload #1: 2 file(s) for the trigger at (66.0, 2.0, 88.0); player at ("), 1);
    EXPECT_TRUE(s.Logged("[zonelead] this level has 3 zone trigger volume(s); preload shell is 40 m around each, "
                         "nearest-approaching only."));
    // The next level's first zone file (the host's own trigger, past the gate) closes the level.
    EXPECT_EQ(s.LoggedStarting("[zonelead] previous level: "), 1);
    EXPECT_TRUE(s.Logged("[zonelead] previous level: 1 preload(s) issued."));
}

// Set alone (no diagnostics asking for the zone-file hook on their own), the lead still hears
// the level change: the next level's first zone file closes the level with its preloads.
TEST(ZoneLead, SetAloneTheNextLevelsFirstZoneFileClosesTheLevel)
{
    const Gate road{110, 2, "art\\l1z2,art\\l1r2"};
    const Session s = Play("zone_trigger_lead=40\n", {road}, "--car-path 0:30 --zone-load 290:art\\l2z1 --frames 300");
    ASSERT_TRUE(rec::First(s.events, "end"));
    const auto preloads = s.Preloads(0);
    ASSERT_EQ(preloads.size(), 1u);
    EXPECT_EQ(s.LoggedStarting("[zonelead] previous level: "), 1);
    EXPECT_TRUE(s.Logged("[zonelead] previous level: " + std::to_string(preloads.size()) + " preload(s) issued."));
}

// Standing 30 m short of a gate preloads nothing; backing away past shell + 15 m and driving in
// again preloads it; away once more and back, once more.
TEST(ZoneLead, StandingStillNothingAndEachNewApproachOnce)
{
    const Gate road{32, 2, "art\\l1z2"};
    // The gate made once the camera has settled behind the car (its first moves would read as an
    // approach); 150 steps standing 30 m short, 70 backing up at 30 m/s, then in to 10 m short; back out
    // again at 40 m/s, and in once more.
    const Session s = Play("zone_trigger_lead=40\n", {road}, "--gates-at 60 --car-path 0:0,150:-30,220:30,330:-40,420:30 --frames 520");
    ASSERT_TRUE(rec::First(s.events, "end"));
    const auto preloads = s.Preloads(0);
    std::string seen;
    for (const rec::Event& p : preloads) seen += p.line + "\n";
    ASSERT_EQ(preloads.size(), 2u) << "one per approach:\n" << seen;
    const long first = s.IndexOf("gate_request", "kind", "lists");
    // While standing (the first 150 steps) no preload: the first comes after the car backed out
    // beyond 55 m.
    EXPECT_GT(MaxGapBetween(s, road, 0, first), 55.0f);
    EXPECT_GT(preloads[0].Num("frame"), 150);
    for (const rec::Event& p : preloads) {
        const float gap = CarGap(road, Real(p, "car_x"), Real(p, "car_z"));
        EXPECT_GT(gap, 0.0f) << p.line;
        EXPECT_LE(gap, 40.5f) << p.line;
    }
    // Between the two preloads the car was beyond 55 m (re-armed).
    long second = -1;
    for (size_t i = static_cast<size_t>(first) + 1; i < s.events.size(); ++i)
        if (s.events[i].tag == "gate_request" && s.events[i].Get("kind") == "lists") second = static_cast<long>(i);
    EXPECT_GT(MaxGapBetween(s, road, first, second), 55.0f);
}

// A busy loader puts the scan off: a burst of queued files keeps it busy while the car crosses
// into the shell, and the preload comes once the queue has drained, still short of the gate.
TEST(ZoneLead, ABusyLoaderPostponesThePreload)
{
    const Gate road{110, 2, "art\\l1z2"};
    const Session s = Play("zone_trigger_lead=40\n", {road}, "--car-path 0:30 --queue-burst 80 --queue-burst-at 100 --frames 300");
    const auto preloads = s.Preloads(0);
    ASSERT_EQ(preloads.size(), 1u);
    // The burst's last file was loaded before the preload went.
    long lastBurst = -1;
    for (size_t i = 0; i < s.events.size(); ++i)
        if (s.events[i].tag == "zoneload" && s.events[i].Get("name").rfind("art\\qb", 0) == 0) lastBurst = static_cast<long>(i);
    ASSERT_GE(lastBurst, 0);
    EXPECT_GT(s.IndexOf("gate_request", "kind", "lists"), lastBurst);
    // Queued while the car was beyond the shell (gap > 40 at the burst), drained inside it.
    const float gap = CarGap(road, Real(preloads[0], "car_x"), Real(preloads[0], "car_z"));
    EXPECT_LT(gap, 30.0f) << "postponed well past the shell's edge";
    EXPECT_GT(gap, 0.0f);
}

// Without the enlarged load-list pool (the level load left out) the shell the settings ask for
// preloads nothing: a preload beside the outgoing zone would overrun the host's 7 slots.
TEST(ZoneLead, WithoutThePoolTheShellFromTheSettingsDoesNothing)
{
    const Gate road{110, 2, "art\\l1z2"};
    const Session s = Play("zone_trigger_lead=40\nhooks_off=LevelLoad\n", {road}, "--car-path 0:30 --frames 300");
    ASSERT_GE(s.IndexOf("gate_enter", "gate", "0"), 0) << "the car reached the gate";
    EXPECT_TRUE(s.Preloads(0).empty());
    EXPECT_TRUE(s.OwnRequests().empty());
    EXPECT_EQ(s.LoggedStarting("[zonelead] preload shell 40 m is not used: the dyna-load list pool was not enlarged"), 1);
}

}  // namespace
