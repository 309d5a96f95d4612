// Pedestrian paths in the stand-in town with the real DLL: the town's pavements from the same
// veltra_ped_paths.txt the DLL reads as its loose copy, the player standing at the town's
// centre, pedestrians stepping out at points on the pavements around him. The oracle is the
// file (each path's points and areas), the stand-in's record (each pedestrian's path, point and
// model, when he leaves, the spawn distance every frame) and the Parts' rules and tables.
#include <windows.h>

#include <cmath>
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

struct Point {
    float x, z;
    int area;
};
using Town = std::map<int, std::vector<Point>>;  // one level's paths by index

Town ReadTown(const harness::GameDir& dir, int level)
{
    Town town;
    std::stringstream in(dir.Read("veltra_ped_paths.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream words(line);
        std::string word;
        int lv = 0, index = 0;
        if (!(words >> word) || word != "path" || !(words >> lv >> index) || lv != level) continue;
        std::vector<Point>& points = town[index];
        while (words >> word) {
            Point p{};
            if (sscanf(word.c_str(), "%f,%f,%d", &p.x, &p.z, &p.area) == 3) points.push_back(p);
        }
    }
    return town;
}

// The game folder with the town's table as the DLL's loose copy.
void TownIn(const harness::GameDir& dir)
{
    ASSERT_TRUE(dir.CopyIn("town\\veltra_ped_paths.txt", "veltra_ped_paths.txt"));
}

// The level's zone file loaded at frame 8 (the DLL's current level from then on, which needs the
// zone-file hook: level_load_diag), the player standing still at the centre, pedestrians on the
// level's pavements from frame 40.
std::string TownArgs(int level, int frames, const std::string& levelWaits = "")
{
    return "--frames " + std::to_string(frames) + " --cam-speed 0 --town " + std::to_string(level) + "@40 --ped-level " +
           std::to_string(level) + " --level-at 1 --zone-load 8:art\\l" + std::to_string(level) + "z1" + LevelAt(5, levelWaits);
}
// Ped Density Enhanced is in force once the stored level has been applied.
const char kEnhanced[] = "log:[peds] level -> Enhanced";
// A town session of 3000 frames: a minute at rest on a loaded machine, several at ctest -j 40
// beside a second suite (the host's deadline is for a hang, never a measure).
constexpr unsigned kLongSession = 200000;
const char kTownIni[] = "ped_max=12\nloose_data=1\nlevel_load_diag=1\n";

// A flow change that changes nothing (the level stays) at frame F, held until SIGNAL is seen.
std::string HoldAt(int frame, const std::string& signal)
{
    return " --flow " + std::to_string(frame) + ":level --flow-wait \"" + std::to_string(frame) + ":" + signal + "\"";
}

// After the frames, play on until the signal is seen (the DLL's per-frame work goes on).
std::string Until(const std::string& signal)
{
    return " --until \"" + signal + "\"";
}

// From the first frame whose spawn distance is `nearest`, every later frame's: the fitted value
// stayed. Answers how many frames held it.
int FramesHolding(const Session& s, float nearest)
{
    int held = 0;
    for (const auto& e : s.Tagged("pop")) {
        const float at = std::stof(e.Get("nearest"));
        if (!held && std::fabs(at - nearest) > 0.01f) continue;
        ++held;
        EXPECT_NEAR(at, nearest, 0.01f) << e.line;
    }
    return held;
}

const char kFitted[] = "log:[peds] level 4: the spawn distance and the cap follow the pavement around the player";

struct Out {
    int frame;
    std::string model;
    int path;
    float x, z;
};
std::vector<Out> PedOuts(const Session& s, int from = 0)
{
    std::vector<Out> out;
    for (const auto& e : s.Tagged("ped_out")) {
        if (!e.Has("path") || static_cast<int>(e.Num("frame")) < from) continue;
        out.push_back({static_cast<int>(e.Num("frame")), e.Get("model"), static_cast<int>(e.Num("path")),
                       std::stof(e.Get("x")), std::stof(e.Get("z"))});
    }
    return out;
}

// The Part's pavement classes of level 4's zones 0..6 (the pedvar_zones table) and its limit
// rows of level 4.
const int kL4Class[8] = {1, 2, 2, 1, 1, 1, 1, 0};
int L4LimitRow(int path)
{
    return path == 31 || path == 32 || path == 28 || path == 29 || path == 18 ? 0 : path == 44 || path == 50 ? 3 : -1;
}

// The reach fitting as the rule reads, from the file: every segment of a path within 225 m
// (by its box) in its 9.375 m band of the midpoint's distance, weighted by its limit row or its
// first point's area class (Enhanced), the walk over the bands from 7 on.
void ExpectedFit(const Town& town, float px, float pz, float d, int c, float k, bool enhanced, float* reach, int* cap)
{
    double weighted[24] = {}, nearBands[8] = {};
    for (const auto& path : town) {
        const std::vector<Point>& p = path.second;
        if (p.empty()) continue;
        float minX = p[0].x, maxX = p[0].x, minZ = p[0].z, maxZ = p[0].z;
        for (const Point& q : p) minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minZ = std::min(minZ, q.z), maxZ = std::max(maxZ, q.z);
        if (px < minX - 225 || px > maxX + 225 || pz < minZ - 225 || pz > maxZ + 225) continue;
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            const double length = std::hypot(p[i + 1].x - p[i].x, p[i + 1].z - p[i].z);
            const double mid = std::hypot((p[i].x + p[i + 1].x) / 2 - px, (p[i].z + p[i + 1].z) / 2 - pz);
            const int band = static_cast<int>(mid / 9.375);
            if (band >= 24) continue;
            const int row = L4LimitRow(path.first), cls = kL4Class[p[i].area];
            const int v = row >= 0 ? row : (cls == 1 || cls == 2 ? cls : 3);
            const double w = !enhanced ? 1 : v == 0 ? 0 : v == 1 ? 0.45 : v == 2 ? 0.75 : 1;
            weighted[band] += w * length;
            if (band < 8) nearBands[band] += length;
        }
    }
    double nearSum = 0;
    for (double n : nearBands) nearSum += n;
    const double nearLength = std::max(150.0, nearSum);
    *reach = 1;
    *cap = 7;
    double sum = 0;
    for (int band = 0; band < 24; ++band) {
        sum += weighted[band];
        if (band < 7) continue;
        const int f = band + 1;
        if (f * 0.125 > d + 0.01) break;
        const long g = std::lround(sum / nearLength * 7 * k);
        if (g > c) {
            if (band >= 8) break;
            *cap = c;
            continue;
        }
        *reach = static_cast<float>(f * 0.125);
        *cap = static_cast<int>(std::max(2L, g));
    }
}

TEST(PedPavement, TheSpawnDistanceAndCapFollowThePavementAroundThePlayer)
{
    harness::GameDir dir;
    TownIn(dir);
    // In real time: the fitting acts every 250 ms of the game's clock.
    const Session s = Play({std::string(kTownIni) + "ped_level=2\n", TownArgs(4, 200, kEnhanced) + " --realtime" + Until(kFitted)}, &dir);
    ASSERT_EQ(s.Faults(), 0u);
    // Enhanced with ped_max 12: D 2.86, C 12, K 1 (the Ped Density row, its cap cut to the pool).
    float reach = 0;
    int cap = 0;
    ExpectedFit(ReadTown(dir, 4), 0, 0, 2.86f, 12, 1.0f, true, &reach, &cap);
    ASSERT_GT(reach, 1.0f) << "the fixture must move the distance";
    EXPECT_GT(FramesHolding(s, 30.0f * reach), 0) << "the host's nearest spawn distance, 30 m as shipped, x" << reach;
    EXPECT_LE(s.Peak("peds"), cap);
    // At Vanilla+ every segment weighs 1: another reach or cap from the same pavement.
    float reach1 = 0;
    int cap1 = 0;
    ExpectedFit(ReadTown(dir, 4), 0, 0, 2.86f, 12, 1.0f, false, &reach1, &cap1);
    EXPECT_TRUE(reach1 != reach || cap1 != cap);
}

// Pedestrians alive on each path, in the record's order; `limit` says how many a path may hold
// (3: no limit).
template <class Limit>
void ExpectPathLimits(const Session& s, Limit limit, std::map<int, int>* outs)
{
    std::map<int, int> alive;
    for (const auto& e : s.events) {
        if ((e.tag != "ped_out" && e.tag != "ped_gone") || !e.Has("path")) continue;
        const int path = static_cast<int>(e.Num("path"));
        if (e.tag == "ped_gone") {
            --alive[path];
            continue;
        }
        if (limit(path) < 3) {
            EXPECT_LT(alive[path], limit(path)) << e.line;
        }
        ++alive[path];
        ++(*outs)[path];
    }
}

TEST(PedPavement, InEnhancedAClassOnePavementHoldsOneAtATimeAndPathThirtyOneNone)
{
    harness::GameDir dir;
    TownIn(dir);
    const Session s = Play({std::string(kTownIni) + "ped_level=2\n", TownArgs(4, 3000, kEnhanced), "", false, kLongSession}, &dir);
    ASSERT_EQ(s.Faults(), 0u);
    const Town town = ReadTown(dir, 4);
    std::map<int, int> outs;
    ExpectPathLimits(
        s,
        [&](int path) {
            const int row = L4LimitRow(path);
            if (row >= 0) return row;
            const int cls = kL4Class[town.at(path)[0].area];
            return cls == 1 || cls == 2 ? cls : 3;
        },
        &outs);
    EXPECT_EQ(outs[31], 0);
    EXPECT_EQ(outs[18], 0);
    // the class-1 pavements (areas 0, 4, 3) and the others were walked
    EXPECT_GT(outs[5] + outs[7] + outs[23], 3);
    EXPECT_GT(outs[9], 0);
}

TEST(PedPavement, AtVanillaPlusThePavementsHaveNoLimit)
{
    harness::GameDir dir;
    TownIn(dir);
    const Session s = Play({std::string(kTownIni) + "ped_level=1\n", TownArgs(4, 3000), "", false, kLongSession}, &dir);
    int most31 = 0, alive31 = 0;
    for (const auto& e : s.events) {
        if (!e.Has("path") || e.Num("path") != 31) continue;
        if (e.tag == "ped_out") most31 = std::max(most31, ++alive31);
        if (e.tag == "ped_gone") --alive31;
    }
    EXPECT_GT(most31, 0) << "path 31 is walked outside Enhanced";
}

// The Part's zone rows of level 4: each area's people (authored and added).
const std::map<int, std::set<std::string>> kL4Cast = {
    {0, {"joger1", "fem1", "fem2", "male5", "male1", "male2", "male4", "male6", "fem4"}},
    {1, {"olady3", "olady2", "male3", "male5", "male1", "male4", "male6", "fem1", "bum"}},
    {2, {"busw1", "olady1", "girl4", "male3", "male2", "male5", "male6", "fem2", "fem4"}},
    {3, {"boy1", "boy4", "girl1", "girl4", "fem2", "fem3", "fem4", "male2", "male3", "male5"}},
    {4, {"fem4", "male2", "busw1", "male6", "busm1", "busm2", "male3", "male4", "male5", "fem1"}},
    {5, {"farmr1", "sail3", "bum", "hooker", "rednk1", "rednk2", "const1", "sail4", "male1"}},
    {6, {"joger2", "girl2", "male1", "fem4", "male2", "male3", "male4", "male5", "fem2"}},
};

TEST(PedPavement, EachPedestrianIsCastFromTheAreaOfHisPavement)
{
    harness::GameDir dir;
    TownIn(dir);
    // Every area's people are streamed in already: the zone's table takes them one a frame,
    // without the 1200 ms between models that cost a load.
    std::set<std::string> everyone;
    for (const auto& area : kL4Cast) everyone.insert(area.second.begin(), area.second.end());
    std::string loaded;
    for (const std::string& m : everyone) loaded += (loaded.empty() ? "" : ",") + m;
    const Session s = Play({std::string(kTownIni) + "ped_level=1\nped_model_slots=20\n",
                            "--load-slots " + std::to_string(everyone.size()) + ":" + loaded + " " + TownArgs(4, 3000), "", false, kLongSession},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    const Town town = ReadTown(dir, 4);
    int checked = 0, foreign = 0;
    for (const Out& o : PedOuts(s, 40)) {
        const int area = town.at(o.path)[0].area;  // a spoke lies in one area
        const auto cast = kL4Cast.find(area);
        if (cast == kL4Cast.end()) continue;  // area 7 has no zone row: the game's way
        ++checked;
        EXPECT_TRUE(cast->second.count(o.model)) << o.model << " on path " << o.path << " (area " << area << ")";
        if (!kL4Cast.at(0).count(o.model)) ++foreign;
    }
    EXPECT_GT(checked, 10);
    EXPECT_GT(foreign, 0) << "the neighbouring areas' people, registered into the player's zone";
}

TEST(PedPavement, WithoutTheCastByPavementThePlayersZoneCastsEverySpot)
{
    harness::GameDir dir;
    TownIn(dir);
    const Session s =
        Play({std::string(kTownIni) + "ped_level=1\nped_model_slots=20\nped_cast_by_path=0\n", TownArgs(4, 3000), "", false, kLongSession}, &dir);
    const Town town = ReadTown(dir, 4);
    int outOfArea = 0;
    for (const Out& o : PedOuts(s, 40)) {
        const auto cast = kL4Cast.find(town.at(o.path)[0].area);
        if (cast != kL4Cast.end() && !cast->second.count(o.model)) ++outOfArea;
    }
    EXPECT_GT(outOfArea, 0);
}

bool IsChild(const std::string& model)
{
    return model.rfind("boy", 0) == 0 || model.rfind("girl", 0) == 0;
}

TEST(PedSchool, InTheAllChildrenZoneChildrenWalkOnlyTheSchoolPavementsAndAdultsOnlyOffThem)
{
    harness::GameDir dir;
    TownIn(dir);
    // Level 1's zone 3 (boy2 boy3 girl2 girl3) from frame 10; school pavements 21 and 18, and 40
    // of the same area off the school grounds. The zone's additions are streamed in already, so
    // the roster takes them one a frame: left to the 1200 ms between loads, a session this short
    // gets one script-time pick and one top-up, both drawn at random, and both may be the row's
    // two children - then no adult is registered at all.
    const Session s = Play({std::string(kTownIni) + "ped_level=1\nped_model_slots=20\n",
                            "--load-slots 9:boy1,girl1,fem2,fem3,fem4,male2,male3,male5,olady1 " + TownArgs(1, 3000) +
                                " --ped-zone 10:3",
                            "", false, kLongSession},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    int children = 0, adults = 0;
    for (const Out& o : PedOuts(s, 40)) {
        if (o.path == 21 || o.path == 18) {
            EXPECT_TRUE(IsChild(o.model)) << o.model << " on school path " << o.path;
            ++children;
        } else if (o.path == 40) {
            EXPECT_FALSE(IsChild(o.model)) << o.model << " on path 40";
            ++adults;
        }
    }
    EXPECT_GT(children, 0);
    EXPECT_GT(adults, 0);
}

TEST(PedFlow, TheTraceHasOneRowPerLivePedestrianWithHisPathsArea)
{
    harness::GameDir dir;
    TownIn(dir);
    // Real time: two samples a second.
    const Session s = Play({std::string(kTownIni) + "ped_level=1\nped_flow=1\n", TownArgs(4, 160) + " --realtime"}, &dir);
    ASSERT_EQ(s.Faults(), 0u);
    std::stringstream csv(dir.Read("veltra_peds.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(line, "t_ms,level,pgroup,cap,reach,px,pz,slot,model,x,z,path,ptgroup,incast,dlevel");
    const Town town = ReadTown(dir, 4);
    int rows = 0, walkers = 0;
    while (std::getline(csv, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) f.push_back(cell);
        if (line.back() == ',') f.push_back("");
        ASSERT_EQ(f.size(), 15u) << line;
        ++rows;
        EXPECT_EQ(f[1], "4") << line;
        EXPECT_EQ(f[14], "1") << line;
        if (f[7] == "-1") continue;
        ++walkers;
        const unsigned key = static_cast<unsigned>(std::stoul(f[11], nullptr, 16));
        ASSERT_GE(key, 0x10000u) << line;
        const int path = static_cast<int>(key - 0x10000u);
        ASSERT_TRUE(town.count(path)) << line;
        EXPECT_EQ(std::stoi(f[12]), town.at(path)[0].area) << line;
    }
    EXPECT_GT(walkers, 0);
    EXPECT_TRUE(s.Logged("[pedflow] " + std::to_string(rows) + " rows written."));
}

// ---- pins

// The pin's pedestrians in the record: each dealt one checked by `check`, and none while
// another of him is out. Answers how many were dealt.
template <class Check>
int PinDeals(const Session& s, const std::string& model, Check check)
{
    int dealt = 0, alive = 0;
    for (const auto& e : s.events) {
        if ((e.tag != "ped_out" && e.tag != "ped_gone") || e.Get("model") != model) continue;
        if (e.tag == "ped_gone") {
            --alive;
            continue;
        }
        ++dealt;
        EXPECT_EQ(alive, 0) << "one of him at a time: " << e.line;
        ++alive;
        check(e);
    }
    return dealt;
}

TEST(PedPins, APinIsDealtOnlyOnHisPathsRightEndAndOneAtATime)
{
    harness::GameDir dir;
    TownIn(dir);
    // Path 6 runs from (-21.2, 21.2) out to (-134.4, 134.4); only where x < -60 is his.
    // 4000 frames on the stand-in's clock, which the DLL's tick counts follow: 64 s of the
    // game's time however long the machine takes over them, and the pool's rotation, timed by
    // those counts, deals him more than once in them.
    const Session s = Play({std::string(kTownIni) + "ped_level=1\nped_model_slots=20\nped_pin=4:teen:6:8@x<-60\n",
                            TownArgs(4, 4000) + " --virtual-clock", "", false, 200000},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[pedvar] pin \"teen\" on L4 path 6 appears only where x < -60.0."));
    EXPECT_TRUE(s.Logged("[pedvar] pin 1: \"teen\" on L4 path 6 (17 points, within 8m of it)."));
    const auto pinned = s.Starting("[pedvar] zone 0: pinned \"teen\" into slot ");
    ASSERT_FALSE(pinned.empty());
    for (const std::string& line : pinned)
        EXPECT_NE(line.find(" (maxCount 1), on L4 path 6. Held while the player is within "), std::string::npos) << line;
    const int dealt = PinDeals(s, "teen", [](const rec::Event& e) {
        EXPECT_EQ(e.Num("path"), 6u) << e.line;
        EXPECT_LT(std::stof(e.Get("x")), -60.0f) << e.line;
    });
    EXPECT_GT(dealt, 1);
    // Spawns on his path short of x = -60 went to somebody else.
    int others = 0;
    for (const Out& o : PedOuts(s, 40))
        if (o.path == 6 && o.x > -60.0f) others += o.model != "teen";
    EXPECT_GT(others, 0);
}

TEST(PedPins, APinIsNeverDealtDuringHisMission)
{
    harness::GameDir dir;
    TownIn(dir);
    // In real time, a frame at least 16 ms: the mission (frames 250 to 850) is read within 250 ms,
    // 16 frames, of its start. A pool of 20 walks the pavements.
    const Session s = Play({"ped_max=20\nloose_data=1\nlevel_load_diag=1\nped_level=1\nped_model_slots=20\nped_pin=4:teen:6!pinmiss,other\n",
                            TownArgs(4, 900) + " --realtime --mission-object 250-850:pinmiss", "", false, 200000},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[pedvar] mission now \"pinmiss\" (was \"\")."));
    int before = 0;
    PinDeals(s, "teen", [&](const rec::Event& e) {
        const int frame = static_cast<int>(e.Num("frame"));
        EXPECT_FALSE(frame >= 266 && frame <= 850) << "during his mission: " << e.line;
        before += frame < 250;
    });
    EXPECT_GT(before, 0);
}

TEST(PedPins, HisSlotIsHandedBackOnceThePlayerIsOutOfRangeAndNobodyWearsHim)
{
    harness::GameDir dir;
    TownIn(dir);
    // The player drives off at 40 m/s along (0.6, 0.8), away from path 6 (at 135 degrees).
    std::string args = TownArgs(4, 1500);
    args.replace(args.find("--cam-speed 0"), 13, "--cam-speed 40");
    const Session s =
        Play({std::string(kTownIni) + "ped_level=1\nped_model_slots=20\nped_pin=4:teen:6\n", args}, &dir);
    ASSERT_EQ(s.Faults(), 0u);
    ASSERT_FALSE(s.Starting("[pedvar] zone 0: pinned \"teen\" into slot ").empty());
    const auto released = s.Starting("[pedvar] pin \"teen\": slot ");
    ASSERT_EQ(released.size(), 1u) << "handed back once, and not taken again while the player is away";
    EXPECT_NE(released[0].find(" released - out of range, the zone gets a crowd model back."), std::string::npos);
    // The first model table without him after one with him comes while nobody of him is out, and
    // nobody of him steps out after it.
    bool had = false, freed = false;
    int alive = 0;
    for (const auto& e : s.events) {
        if (e.Get("model") == "teen") alive += e.tag == "ped_out" ? 1 : e.tag == "ped_gone" ? -1 : 0;
        if (e.tag == "pmodels") {
            const bool holds = e.Get("models").find(":teen:") != std::string::npos;
            had = had || holds;
            if (had && !holds && !freed) {
                EXPECT_EQ(alive, 0) << "handed back while worn: " << e.line;
            }
            freed = freed || (had && !holds);
        }
        if (freed && e.tag == "ped_out") {
            EXPECT_NE(e.Get("model"), "teen") << e.line;
        }
    }
    EXPECT_TRUE(freed);
}

TEST(PedPins, ThePinStandsDownWhileTheGameHasPlacedHisOwnCopy)
{
    harness::GameDir dir;
    TownIn(dir);
    const Session s = Play({std::string(kTownIni) + "ped_level=1\nped_model_slots=20\nped_pin=4:teen:6\n",
                            TownArgs(4, 1600) + " --placed-as 600-1000:teen:3" +
                                HoldAt(601, "log:[pedvar] pin \\\"teen\\\" stands down: the game has placed its own copy") +
                                HoldAt(1002, "log:[pedvar] pin \\\"teen\\\" is back: the game's own copy of him is gone.")},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    const auto down = s.Starting("[pedvar] pin \"teen\" stands down: the game has placed its own copy of him (role 3); ");
    ASSERT_EQ(down.size(), 1u);
    for (const Out& o : PedOuts(s, 602))
        EXPECT_FALSE(o.model == "teen" && o.frame <= 1000) << "dealt while the game's own copy stands: " << o.frame;

}

TEST(PedPins, AtThirtyEightLoadSlotsThePinWaitsWithOneLine)
{
    harness::GameDir dir;
    TownIn(dir);
    const Session s = Play({std::string(kTownIni) + "ped_level=1\nped_model_slots=20\nped_pin=4:teen:6\n",
                            "--load-slots 38 " + TownArgs(4, 1500)},
                           &dir);
    ASSERT_EQ(s.Faults(), 0u);
    const auto waiting = s.Starting("[pedvar] pin \"teen\" waiting: ");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_NE(waiting[0].find(" of 40 character-load slots in use, no room to stream him yet."), std::string::npos);
    EXPECT_TRUE(s.Starting("[pedvar] zone 0: pinned \"teen\"").empty());
    for (const Out& o : PedOuts(s)) EXPECT_NE(o.model, "teen");
}

// ---- bad input and the built-in table

TEST(PedPaths, TheEmptyBuiltInTableAnswersAsIfNoPavementWereNear)
{
    // No loose copy: the built-in table has no rows.
    const Session s = Play({"ped_max=12\nlevel_load_diag=1\nped_level=2\nped_model_slots=20\n"
                            "ped_pin=4:teen:6;1:boy1;9:x:1;4:teen:6@q>1\n",
                            "--frames 100 --realtime --cam-speed 0 --ped-level 4 --level-at 1 --zone-load 8:art\\l4z1" +
                                LevelAt(5) +
                                Until("log:[peds] the path table has no rows for level 4: the spawn distance follows the cap "
                                      "alone") +
                                Until("log:[peds] level -> Enhanced")});
    ASSERT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[pedvar] ped_pin \"4:teen:6\": level 4 has no path 6. Skipped - run tools/ped_paths.py 4 --list for "
                         "the real indices."));
    EXPECT_TRUE(s.Logged("[pedvar] ped_pin \"1:boy1\" is malformed; expected level:model:path[:tolerance]. Skipped."));
    EXPECT_TRUE(s.Logged("[pedvar] ped_pin \"9:x:1\": level must be 1-7, model non-empty, path >= 0, tolerance > 0. Skipped."));
    EXPECT_TRUE(s.Logged("[pedvar] ped_pin \"4:teen:6@q>1\": \"@q>1\" is not x>N, x<N, z>N or z<N - he may appear anywhere on "
                         "the path."));
    EXPECT_TRUE(s.Starting("[pedvar] school grounds").empty()) << "no school paths";
    EXPECT_TRUE(s.Starting("[pedvar] pins:").empty()) << "no pin kept";
    EXPECT_TRUE(s.Starting("[pedvar] ped paths:").empty()) << "the built-in copy is quiet";
    // Without the town the stand-in's pedestrians walk its four paths round the origin, each dealt
    // as the game deals them; the distance keeps the path-free fit: for the cap of 12 against 7,
    // sqrt(12 / 7) = 1.309 of the 30 m. The stored Ped Density, applied once the options are read
    // (before or after the first fit), starts from the shipped 30 m until the next fit, a quarter
    // of a second on: the session's last frames hold the fit, and no frame any other distance.
    EXPECT_FALSE(s.Tagged("ped_out").empty());
    const float fit = 30.0f * std::sqrt(12.0f / 7.0f);
    const auto pops = s.Tagged("pop");
    ASSERT_GT(pops.size(), 10u);
    for (size_t i = 0; i < pops.size(); ++i) {
        const float at = std::stof(pops[i].Get("nearest"));
        if (i + 10 >= pops.size()) {
            EXPECT_NEAR(at, fit, 0.01f) << pops[i].line;
        } else {
            EXPECT_TRUE(std::fabs(at - fit) < 0.01f || std::fabs(at - 30.0f) < 0.01f) << pops[i].line;
        }
    }
}

}  // namespace
