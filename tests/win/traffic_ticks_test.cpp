// The traffic ticks' diagnostics in the stand-in host with the real DLL: the census of the
// host's shared 30-entry active vehicle list, the "[contact]" line of a car a mission script
// tells to pull over, the flow recorder's rows twice a second, mode A (none of TickTraffic's
// work, the post-frame tick's still) and the two reports' lines in their order. The oracle is
// the stand-in's record (the cars it put in VehicleCentral, where and how they head) and worked
// numbers.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::LevelAt;
using popsession::Play;
using popsession::Session;
using popsession::VanillaPlus;

constexpr char kLevelTwo[] = "traffic_max=12\ntraffic_preset=1\n";

std::vector<std::string> Contacts(const Session& s)
{
    std::vector<std::string> out;
    for (const auto& l : s.Starting("[contact] "))
        if (l.rfind("[contact] session: ", 0) != 0) out.push_back(l);
    return out;
}

std::string CensusLine(int peak, int traffic, int level, const std::string& nearFull, const std::string& samples)
{
    return "[traffic] active vehicle list (the game's fixed 30, shared by traffic, the player, mission cars, parked cars and "
           "wrecks): peak " +
           std::to_string(peak) + " in use (" + std::to_string(traffic) + " of them traffic) on level " + std::to_string(level) +
           "; within 4 of full in " + nearFull + " of " + samples + " samples.";
}

// The census line's two counts: within 4 of full, and the samples.
bool CensusCounts(const Session& s, unsigned long* nearFull, unsigned long* samples)
{
    const auto lines = s.Starting("[traffic] active vehicle list ");
    if (lines.size() != 1) return false;
    return sscanf(lines[0].c_str() + lines[0].find("; within 4 of full in "), "; within 4 of full in %lu of %lu samples.", nearFull,
                  samples) == 2;
}

// The player's taxi at the origin, the ambulance at (10, 20) heading 90 degrees (forward +x,
// right -z), the zebra car at (14, 17) heading 150 (forward (0.5, 0, -0.866), right (-0.866, 0,
// -0.5)), a mission car 36 m off. Frame 60 the ambulance is told to pull over. Its nearest is
// the zebra car, 5 m away at (+4, -3): 4 m ahead and 3 m right of the ambulance; the ambulance
// at (-4, +3) from it: -2 - 2.598 = -4.6 ahead, 3.464 - 1.5 = +2.0 right; cos 90/150 = 0.50. The
// reaches are the reach table's: ambul +2.31 / -3.19, zeb_v +2.79 / -2.57. In the active list
// 4 in use, 2 traffic: never within 4 of full.
TEST(TrafficContacts, APullOverGivesOneLineThatFrameWithTheNearestCarsPlaceAndTheCensusCountsTheList)
{
    const Session s = Play({std::string(kLevelTwo) + "traffic_contacts=1\n",
                            "--frames 120 --realtime --traffic-group 2 "
                            "--central player:TAXIA@0:0:0,traffic:ambul@10:20:90,traffic:zeb_v@14:17:150,mission:pizza@40:40:0 "
                            "--pull-over 60:1" +
                                LevelAt(5, VanillaPlus(12))});
    ASSERT_EQ(s.Faults(), 0u);
    ASSERT_EQ(s.Tagged("pull_over").size(), 1u);
    const auto lines = Contacts(s);
    ASSERT_EQ(lines.size(), 1u) << "one line, in the frame the mode changed";
    EXPECT_EQ(lines[0],
              "[contact] ambul left traffic driving at (10, 0, 20). Nearest: zeb_v (type 2, driving mode 1) 5.0 m away. It sits "
              "+4.0 m ahead / +3.0 m right of the ambul (reach +2.3 / -3.2); the zeb_v sits -4.6 m ahead / +2.0 m right of it "
              "(reach +2.8 / -2.6). Headings differ by cos 0.50.");
    EXPECT_TRUE(s.Logged("[contact] session: 1 traffic cars left traffic driving (first 400 logged)."));
    unsigned long nearFull = 0, samples = 0;
    ASSERT_TRUE(CensusCounts(s, &nearFull, &samples));
    EXPECT_GE(samples, 1u);
    EXPECT_TRUE(s.Logged(CensusLine(4, 2, 2, "0", std::to_string(samples))));
}

// 27 cars in the list (the player's and 26 traffic cars, car i at (20 i + i^2, 300)): every
// sample within 4 of full; a pull-over later leaves the peak's traffic count as the first sample
// found it. A car alone in the list that pulls over has no other car.
TEST(TrafficContacts, AFullerListIsWithinFourOfFullInEverySampleAndACarAloneHasNoNeighbour)
{
    std::string cars = "player:TAXIA@0:0:0";
    for (int i = 0; i < 26; ++i) cars += ",traffic:car" + std::to_string(i) + "@" + std::to_string(20 * i + i * i) + ":300:0";
    const Session full = Play({std::string(kLevelTwo) + "traffic_contacts=1\n",
                               "--frames 120 --realtime --traffic-group 2 --central " + cars + " --pull-over 60:3" +
                                   LevelAt(5, VanillaPlus(12))});
    ASSERT_EQ(full.Faults(), 0u);
    unsigned long nearFull = 0, samples = 0;
    ASSERT_TRUE(CensusCounts(full, &nearFull, &samples));
    EXPECT_GE(samples, 1u);
    EXPECT_TRUE(full.Logged(CensusLine(27, 26, 2, std::to_string(samples), std::to_string(samples))));
    const auto lines = Contacts(full);
    ASSERT_EQ(lines.size(), 1u);
    // Entry 3 is car2 at (44, 300) heading 0 (forward +z, right +x); car1 at (21, 300) is 23 m off
    // to its left, car3 at (69, 300) 25 m to its right.
    EXPECT_EQ(lines[0], "[contact] unlisted left traffic driving at (44, 0, 300). Nearest: unlisted (type 2, driving mode 1) "
                        "23.0 m away. It sits +0.0 m ahead / -23.0 m right of the unlisted (reach +2.5 / -2.5); the unlisted "
                        "sits +0.0 m ahead / +23.0 m right of it (reach +2.5 / -2.5). Headings differ by cos 1.00.");

    const Session alone = Play({std::string(kLevelTwo) + "traffic_contacts=1\n",
                                "--frames 120 --realtime --traffic-group 2 --central traffic:zeb_v@-7:12:0 --pull-over 60:0" +
                                    LevelAt(5, VanillaPlus(12))});
    ASSERT_EQ(alone.Faults(), 0u);
    const auto one = Contacts(alone);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], "[contact] zeb_v left traffic driving at (-7, 0, 12); no other car active.");
}

struct FlowRow {
    unsigned long t;
    int slot;
    std::string model;
    double x, z, speed;
    std::string line;
};

std::vector<FlowRow> FlowRows(const std::string& csv, std::string* header)
{
    std::vector<FlowRow> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, *header);
    if (!header->empty() && header->back() == '\r') header->pop_back();
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, ',');) f.push_back(c);
        EXPECT_EQ(f.size(), 19u) << line;
        if (f.size() != 19) continue;
        rows.push_back({std::stoul(f[0]), std::stoi(f[8]), f[9], std::stod(f[10]), std::stod(f[11]), std::stod(f[12]), line});
    }
    return rows;
}

// The recorder with the cars driving on at 10 m/s: a sample at least every 500 ms, one "-" row
// a sample while no car drives yet, then one row per car; each car's first row in its slot has
// speed -1, later ones the distance since its previous row over the time between them.
TEST(TrafficFlow, RowsComeEachHalfSecondWithSpeedsFromTheCarsOwnPositionsAndADashRowWithNoCar)
{
    harness::GameDir dir;
    const Session s = Play({std::string(kLevelTwo) + "traffic_flow=1\n",
                            "--frames 260 --realtime --traffic-group 2 --traffic-drive 10 --spawn-from 90" +
                                LevelAt(5, VanillaPlus(12))},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    ASSERT_TRUE(s.Logged("[trafficflow] recorder ON: " + dir.File("veltra_traffic.csv") +
                         " (2 samples a second, one row per active traffic car)."));
    std::string header;
    const auto rows = FlowRows(dir.Read("veltra_traffic.csv"), &header);
    EXPECT_EQ(header, "t_ms,level,roam,onfoot,px,pz,cap,num,slot,model,x,z,speed,oos,lane,fx,fz,loco,zone");
    ASSERT_FALSE(rows.empty());
    std::map<unsigned long, std::vector<const FlowRow*>> samples;
    for (const auto& r : rows) samples[r.t].push_back(&r);
    ASSERT_GE(samples.size(), 3u);
    unsigned long last = 0;
    bool first = true;
    size_t dashes = 0, cars = 0, speeds = 0;
    std::map<int, const FlowRow*> previous;
    for (const auto& [t, in] : samples) {
        if (!first) {
            EXPECT_GE(t - last, 500u) << "samples 500 ms apart";
        }
        first = false, last = t;
        bool dash = false;
        for (const FlowRow* r : in) {
            if (r->slot < 0) {
                dash = true;
                ++dashes;
                EXPECT_EQ(r->model, "-");
                EXPECT_NE(r->line.find(",-1,-,0.0,0.0,0.00,0,00000000,0.00,0.00,0,"), std::string::npos) << r->line;
                continue;
            }
            ++cars;
            auto p = previous.find(r->slot);
            if (p == previous.end()) {
                EXPECT_DOUBLE_EQ(r->speed, -1.0) << r->line;
            } else {
                const double d = std::hypot(r->x - p->second->x, r->z - p->second->z);
                const double expected = d / ((static_cast<double>(r->t) - static_cast<double>(p->second->t)) / 1000.0);
                EXPECT_NEAR(r->speed, expected, 0.3) << r->line;
                EXPECT_GT(r->speed, 0.5) << "the cars drive on: " << r->line;
                ++speeds;
            }
            previous[r->slot] = r;
        }
        if (dash) {
            EXPECT_EQ(in.size(), 1u) << "a dash row is the sample's only one";
        }
    }
    EXPECT_GE(dashes, 1u) << "samples before the first car";
    EXPECT_GE(cars, 2u);
    EXPECT_GE(speeds, 1u);
}

// Mode A: no fixed step, so none of TickTraffic's work runs (no recorder file, no census sample,
// no contact line) while the post-frame tick's spawn census still counts every car faded in.
TEST(TrafficTicks, InModeANoneOfTheFixedStepTicksWorkRunsButThePostFrameTickDoes)
{
    harness::GameDir dir;
    const Session s = Play({"traffic_max=10\ntraffic_spawn_diag=1\ntraffic_flow=1\ntraffic_contacts=1\n",
                            "--frames 150 --realtime --spawn-from 12 --central traffic:ambul@10:20:90,traffic:zeb_v@14:17:150 "
                            "--pull-over 60:0" +
                                LevelAt(5, "log:[traffic] preset -> Enhanced (active=10, radius x1.54)."),
                            "[mode]\nactive=A\n"},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    ASSERT_EQ(s.Tagged("pull_over").size(), 1u);
    EXPECT_FALSE(dir.Exists("veltra_traffic.csv"));
    EXPECT_TRUE(s.Starting("[trafficflow] ").empty());
    EXPECT_TRUE(Contacts(s).empty());
    EXPECT_TRUE(s.Logged(CensusLine(0, 0, 0, "0", "0")));
    EXPECT_TRUE(s.Logged("[contact] session: 0 traffic cars left traffic driving (first 400 logged)."));
    EXPECT_EQ(s.Starting("[spawn] census: ").size(), 1u) << "the post-frame tick's spawn census ran";
}

// Both reports' lines in their order, as far as this session's features write them.
TEST(TrafficReports, BothReportsWriteTheirLinesInTheirOrder)
{
    const Session s = Play({std::string(kLevelTwo) + "traffic_contacts=1\n",
                            "--frames 120 --realtime --traffic-group 2 --central traffic:ambul@10:20:90" +
                                LevelAt(5, VanillaPlus(12))});
    ASSERT_EQ(s.Faults(), 0u);
    const struct {
        const char* prefix;
        bool always;  // this session writes it
    } order[] = {
        {"[sndwd] session: ", true},
        {"[traffic] session: ", false},
        {"[vcring] session: ", true},
        {"[driver] kept drivers ", true},
        {"[driver] slots that changed car between sweeps: ", true},
        {"[spawn] census: ", false},
        {"[traffic] weighted spawns on level ", false},
        {"[driver] census: ", false},
        {"[traffic] active vehicle list ", true},
        {"[traffic] staggered spawn, ", false},
        {"[traffic] near top-up ", false},
        {"[traffic] turn hold: ", false},
        {"[traffic] adaptive spawn: ", false},
        {"[traffic] free-roam requests made on a skipped first stage's behalf: ", true},
        {"[junction] short road ", true},
        {"[junction] tie-break ", true},
        {"[traffic] mission scripts set the traffic cap ", true},
        {"[traffic] the cap was moved ", true},
        {"[contact] session: ", true},
        {"[traffic] follow_length session: ", true},
    };
    size_t at = 0;
    for (const auto& o : order) {
        size_t found = s.log.size();
        for (size_t i = 0; i < s.log.size(); ++i)
            if (s.log[i].rfind(o.prefix, 0) == 0) {
                found = i;
                break;
            }
        if (found == s.log.size()) {
            EXPECT_FALSE(o.always) << o.prefix << " missing";
            continue;
        }
        EXPECT_GE(found, at) << o.prefix << " out of order";
        at = found;
    }
}

}  // namespace
