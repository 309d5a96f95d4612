// The spawn gate in the stand-in host with the real DLL: the host's TrafficManager update offers
// its candidate points on a sphere ahead of the player and records each (the point, the player
// and the camera as the frame began, the radii it read, whether a car went there, whether its
// registers came through the gate); the tests count from that record which cars stood inside
// the bands' circles, which points lay behind, ahead or in a turn, and how each new car's alpha
// rose. The oracle is the record and the rules, never the DLL's log.
//
// The DLL times its sampler, its holds and its steps in seconds of its tick count, so every
// session plays on the stand-in's clock (--virtual-clock): each frame lasts its own length there
// however long a loaded machine holds it, and the level's start, which waits for the traffic
// preset's line some seconds of the DLL's own after its first poll, lets that clock run as a
// loading screen does. On the real clock a loaded machine's slow frames spaced the samples
// seconds apart: a turn of 180 degrees a second came round to where it was (no turn seen), and
// the steps moved on before the first point was offered.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::LevelAt;
using popsession::Play;
using popsession::Session;

double D(const rec::Event& e, const char* key)
{
    return std::stod(e.Get(key));
}

// One candidate point of the record.
struct Candidate {
    int frame;
    double x, z;          // the point
    double px, pz;        // the player as the host placed the sphere
    double hx, hz;        // the way he looked then
    double fx, fz;        // the player as the frame began (what the DLL sampled)
    double lx, lz;        // the camera's direction then (camera to player)
    int esi, num;         // the cap compared, the count before the point
    double inner, second, farReach;
    bool taken;
    int slot;
    int kept;
    unsigned long tick;
};

std::vector<Candidate> Candidates(const Session& s)
{
    std::vector<Candidate> out;
    for (const auto& e : s.Tagged("cand"))
        out.push_back({static_cast<int>(D(e, "frame")), D(e, "x"), D(e, "z"), D(e, "px"), D(e, "pz"), D(e, "hx"), D(e, "hz"),
                       D(e, "fx"), D(e, "fz"), D(e, "lx"), D(e, "lz"),
                       static_cast<int>(D(e, "esi")), static_cast<int>(D(e, "num")), D(e, "inner"), D(e, "second"),
                       D(e, "far"), e.Get("taken") == "1", static_cast<int>(D(e, "slot")), static_cast<int>(D(e, "kept")),
                       std::stoul(e.Get("tick"))});
    return out;
}

struct Plant {
    int frame, slot;
    double x, z;
    unsigned long tick;
};

std::vector<Plant> Plants(const Session& s)
{
    std::vector<Plant> out;
    for (const auto& e : s.Tagged("plant"))
        out.push_back({static_cast<int>(D(e, "frame")), static_cast<int>(D(e, "slot")), D(e, "x"), D(e, "z"),
                       std::stoul(e.Get("tick"))});
    return out;
}

// Along and |lateral| of a point from the player by a direction.
struct AlongLat {
    double along, lateral;
};
AlongLat Project(double x, double z, double px, double pz, double dx, double dz)
{
    return {dx * (x - px) + dz * (z - pz), std::fabs(dx * (z - pz) - dz * (x - px))};
}

bool Near(double a, double b)
{
    return std::fabs(a - b) < 0.01;
}

// The radii the bands plant on: the middle ring's sphere, and Enhanced's base (the cells of a
// radius scale of 1.54: inner 75.075, second 100.1).
bool OnMiddle(const Candidate& c)
{
    return Near(c.inner, 63.375) && Near(c.second, 84.5);
}
bool OnBase(const Candidate& c)
{
    return Near(c.inner, 75.075) && Near(c.second, 100.1);
}

// Every point the gate let through kept the host's registers, flags, stack and x87 stack.
void ExpectKept(const std::vector<Candidate>& cands)
{
    size_t judged = 0;
    for (const auto& c : cands) {
        if (c.kept < 0) continue;
        ++judged;
        ASSERT_EQ(c.kept, 1) << "frame " << c.frame << ": the gate changed what the host's code after it finds";
    }
    EXPECT_GT(judged, 0u);
}

const char kEnhanced[] = "log:[traffic] preset -> Enhanced (active=10, radius x1.54).";

// Enhanced, 10 cars, the player standing in his car: while fewer than 5 cars stand inside the
// middle circle (96.5 m round a point 63.375 m ahead) the cars go onto the 63.375 / 84.5 sphere,
// then onto the base sphere. Counted from the record: the cars stand where they were planted
// and none leaves in the 4 s of the level (they leave after 5 s out of sight). Each new car
// fades in over 700 ms, and the census says so of every one. In mode A no fixed step runs: the
// sampler is idle and every point is on the base sphere.
TEST(TrafficSpawn, TheMiddleRingFillsToFiveCarsBeforeTheBaseSphereAndEveryNewCarFadesIn)
{
    const struct {
        const char* name;
        const char* more;
        bool bands;
    } cases[] = {{"fixed steps", "", true}, {"mode A", "[mode]\nactive=A\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({"traffic_max=10\ntraffic_spawn_diag=1\n",
                                "--frames 250 --realtime --virtual-clock --spawn-record --route-stop 0 --spawn-from 12" + LevelAt(5, kEnhanced), c.more});
        ASSERT_EQ(s.Faults(), 0u);
        const auto cands = Candidates(s);
        ASSERT_FALSE(cands.empty());
        ExpectKept(cands);
        std::vector<Plant> plants = Plants(s);
        // the cars standing, by slot, as the record planted them
        std::map<int, std::pair<double, double>> standing;
        size_t middle = 0, base = 0, plantIndex = 0;
        for (const auto& cand : cands) {
            if (!cand.taken || cand.slot < 0) continue;
            int inside = 0;
            for (const auto& [slot, at] : standing)
                inside += [&] {
                    const AlongLat a = Project(at.first, at.second, cand.fx, cand.fz, cand.lx, cand.lz);
                    const double d = a.along - 63.375;
                    return d * d + a.lateral * a.lateral <= 9312.25;
                }();
            if (c.bands) {
                EXPECT_TRUE(OnMiddle(cand) || OnBase(cand)) << "frame " << cand.frame << " inner " << cand.inner;
                if (OnMiddle(cand)) {
                    ++middle;
                    EXPECT_LT(inside, 5) << "frame " << cand.frame << ": the middle ring while fewer than 5 are inside";
                } else {
                    ++base;
                    EXPECT_GE(inside, 5) << "frame " << cand.frame << ": the base sphere once 5 are inside";
                }
            } else {
                EXPECT_TRUE(OnBase(cand)) << "frame " << cand.frame << " inner " << cand.inner;
                ++base;
            }
            // the point it was planted at lies on the sphere it read
            const double cx = cand.px + cand.hx * cand.inner, cz = cand.pz + cand.hz * cand.inner;
            EXPECT_NEAR(std::hypot(cand.x - cx, cand.z - cz), cand.second, 0.05);
            ASSERT_LT(plantIndex, plants.size());
            standing[cand.slot] = {cand.x, cand.z};
            ++plantIndex;
        }
        if (c.bands) {
            EXPECT_GE(middle, 5u) << "the middle ring filled first";
        }
        // the exit report's row counts the points the gate let through on each ring
        const auto staggered = s.Starting("[traffic] staggered spawn, ");
        if (c.bands) {
            ASSERT_EQ(staggered.size(), 1u);
            EXPECT_EQ(staggered[0].rfind("[traffic] staggered spawn, Enhanced row (inner 0.00 / middle 0.50 of the count), ", 0), 0u)
                << staggered[0];
            const std::string taken = "Spawn points taken on each: 0 / " + std::to_string(middle) + " / " + std::to_string(base) +
                                      " (0 of the inner ones with the count already full; ";
            EXPECT_NE(staggered[0].find(taken), std::string::npos) << staggered[0] << "\n" << taken;
        } else {
            EXPECT_TRUE(staggered.empty()) << "no band decision without the fixed steps";
        }
        EXPECT_GE(base, 1u);
        EXPECT_EQ(standing.size(), 10u) << "10 cars in all";
        EXPECT_EQ(s.Peak("cars"), 10);
        EXPECT_EQ(s.Tagged("level_end").size(), 0u);

        // the fade: at most age x 255 / 700 for 700 ms, the age measured from before the slot was
        // asked for to after the frame's last alpha pass
        std::map<int, unsigned long> plantedAt;
        size_t young = 0, grown = 0;
        size_t next = 0;
        for (const auto& f : s.Tagged("fade")) {
            const int frame = static_cast<int>(D(f, "frame"));
            while (next < plants.size() && plants[next].frame <= frame) plantedAt[plants[next].slot] = plants[next].tick, ++next;
            const unsigned long tick = std::stoul(f.Get("tick"));
            const std::string cars = f.Get("cars");
            if (cars == "-") continue;
            size_t at = 0;
            while (at < cars.size()) {
                size_t end = cars.find(',', at);
                if (end == std::string::npos) end = cars.size();
                const std::string car = cars.substr(at, end - at);
                at = end + 1;
                const int slot = std::stoi(car);
                const int alpha = std::stoi(car.substr(car.find(':') + 1));
                ASSERT_TRUE(plantedAt.count(slot)) << car;
                const unsigned long age = tick - plantedAt[slot];
                if (age < 700) {
                    ++young;
                    EXPECT_LE(alpha, static_cast<long>(age * 255 / 700)) << "frame " << frame << " car " << car;
                } else if (alpha == 255) {
                    ++grown;
                }
            }
        }
        EXPECT_GT(young, 0u);
        EXPECT_GT(grown, 0u) << "and in full view after it";
        const auto fadesIn = s.Starting("[spawn] car_");
        size_t fading = 0;
        for (const auto& l : fadesIn) fading += l.find("  fades in") != std::string::npos;
        EXPECT_EQ(fading, plants.size()) << "the census saw each new car fade in";
        EXPECT_EQ(fading, fadesIn.size());
        EXPECT_TRUE(s.Logged("[spawn] census: " + std::to_string(plants.size()) +
                             " faded in, 0 POPPED (alpha>=250), 0 unreadable. 0 skipped as not-resident."));
    }
}

// The side camera looks across the road (from +x at the car): the host's sphere lies that way,
// and half of its points behind the way the player drives. On the bands' middle ring a point
// more than 35 m behind is passed over at any speed; ahead ones are taken.
TEST(TrafficSpawn, PointsBehindThePlayerArePassedOverOnTheMiddleRing)
{
    const Session s = Play({"traffic_max=10\n", "--frames 240 --realtime --virtual-clock --spawn-record --cam-speed 20 --cam-switch-at 1 "
                                                 "--spawn-from 40" +
                                                     LevelAt(5, kEnhanced)});
    ASSERT_EQ(s.Faults(), 0u);
    const auto cands = Candidates(s);
    ExpectKept(cands);
    size_t behind = 0, ahead = 0;
    for (const auto& c : cands) {
        if (!OnMiddle(c)) continue;
        // the way the player drives: the straight road's (0.6, 0.8)
        const AlongLat a = Project(c.x, c.z, c.fx, c.fz, 0.6, 0.8);
        if (a.along < -35.5 && c.num < c.esi) {
            ++behind;
            EXPECT_FALSE(c.taken) << "frame " << c.frame << ": " << a.along << " m behind";
        }
        if (a.along > 0 && c.taken) ++ahead;
    }
    EXPECT_GT(behind, 0u) << "points behind were offered while the count had room";
    EXPECT_GT(ahead, 0u) << "and points ahead taken";
}

// With the adaptive steps, while no car is ahead the spawn distance steps down every 600 ms from
// the full one to the host's own (step 3, the 40 m inner radius); a jump of 200 m is no speed, so
// the distance is the base for a moment; the scripts' cars planted ahead restart it at the full
// distance. The inner radius each point read, in order, says it.
TEST(TrafficSpawn, TheAdaptiveStepsReachTheHostsSphereWithNoCarAheadAndACarAheadRestartsThem)
{
    // The steps follow the DLL's clock over the player's speed on it: the car moves by that
    // clock's time, so that a long frame does not read as the player slowing down (which starts
    // the steps again, as it should in a game that slowed). The level's frame lasts 400 ms, as a
    // loaded machine's may: the first speed the sampler measures is then already a driving one,
    // and the steps still begin at the full distance.
    const Session s = Play({"traffic_max=10\ntraffic_adaptive_spawn=1\n",
                            "--frames 420 --realtime --virtual-clock --spawn-record --cam-speed 20 --script-traffic 6:0 --spawn-from 7 --route-jump 160 "
                            "--route-real-time --stall-at 5 --stall-ms 400 "
                            "--script-traffic 300:5" +
                                LevelAt(5, kEnhanced)});
    ASSERT_EQ(s.Faults(), 0u);
    const auto cands = Candidates(s);
    ExpectKept(cands);
    // the step of each point's inner radius: 110.175, 82.105, 57.544, 40 for steps 0..3; -1 the base
    auto stepOf = [](double inner) {
        const double steps[4] = {110.175, 82.105, 57.544, 40.0};
        for (int i = 0; i < 4; ++i)
            if (std::fabs(inner - steps[i]) < 0.01) return i;
        return std::fabs(inner - 75.075) < 0.01 ? -1 : -2;
    };
    // The jump comes at a world step, which a slow frame's many steps bring before the same
    // frame number: the frame it came in, from the record.
    int jumpFrame = -1, frame = 0;
    for (const auto& e : s.events) {
        if (e.tag == "frame") frame = static_cast<int>(e.Num("n"));
        if (e.tag == "route_jump" && jumpFrame < 0) jumpFrame = frame;
    }
    ASSERT_GT(jumpFrame, 20);
    ASSERT_LT(jumpFrame, 300);
    int firstAt[4] = {-1, -1, -1, -1};
    int jumpBase = -1, restartAfterJump = -1, firstPlant = -1, restartAfterPlant = -1;
    for (size_t i = 0; i < cands.size(); ++i) {
        const Candidate& c = cands[i];
        const int step = stepOf(c.inner);
        ASSERT_NE(step, -2) << "frame " << c.frame << " inner " << c.inner;
        if (c.frame < jumpFrame) {
            if (step >= 0 && firstAt[step] < 0) firstAt[step] = c.frame;
            if (c.frame < jumpFrame - 10) {
                EXPECT_FALSE(c.taken) << "no car while the scripts want none";
            }
        } else if (c.frame < 300) {
            if (step == -1 && jumpBase < 0) jumpBase = c.frame;
            if (jumpBase >= 0 && step == 0 && restartAfterJump < 0) restartAfterJump = c.frame;
        } else {
            if (c.taken && firstPlant < 0) firstPlant = c.frame;
            if (firstPlant >= 0 && c.frame > firstPlant && step == 0 && restartAfterPlant < 0) restartAfterPlant = c.frame;
        }
    }
    // Where the steps went: each point before the jump, by frame and the DLL's tick, with the
    // player's speed over real time since the point before (the steps follow that clock).
    std::string trace;
    for (size_t i = 0; i < cands.size() && cands[i].frame < jumpFrame; ++i) {
        const Candidate& c = cands[i];
        char line[160];
        const double ms = i ? static_cast<double>(c.tick - cands[i - 1].tick) : 0;
        const double speed = ms > 0 ? std::hypot(c.fx - cands[i - 1].fx, c.fz - cands[i - 1].fz) * 1000.0 / ms : 0;
        snprintf(line, sizeof line, "  frame %3d tick %lu step %d speed %.1f m/s\n", c.frame, c.tick, stepOf(c.inner), speed);
        trace += line;
    }
    // With the traffic's and the level's lines of veltra.log: a failure says what the DLL made of
    // the session.
    for (const auto& l : s.log)
        if (l.find("[traffic]") != std::string::npos || l.find("[level") != std::string::npos) trace += l + "\n";
    for (int i = 0; i < 4; ++i) ASSERT_GE(firstAt[i], 0) << "step " << i << " was read\n" << trace;
    EXPECT_LT(firstAt[0], firstAt[1]);
    EXPECT_LT(firstAt[1], firstAt[2]);
    EXPECT_LT(firstAt[2], firstAt[3]) << "the host's own sphere last";
    EXPECT_GE(jumpBase, jumpFrame) << "the jump: the base distance";
    EXPECT_GT(restartAfterJump, jumpBase) << "then the full distance again";
    EXPECT_GE(firstPlant, 300);
    EXPECT_GT(restartAfterPlant, firstPlant) << "a car ahead restarts the full distance";
}

// The turn hold: while the player drives round in circles (180 degrees a second), points within
// 110 m just ahead of the camera are passed over; others are taken. The points are offered from
// 3 s into the turn, onto an empty road, on the host's own sphere (Vanilla+'s ten cars at a
// radius scale of 1: its second multiplier 1 / 1.3), where the points near ahead are.
TEST(TrafficSpawn, WhileThePlayerTurnsThePointsJustAheadArePassedOver)
{
    const Session s = Play({"traffic_max=10\ntraffic_turn_hold=1\ntraffic_preset=1\ntraffic_radius_mult=0.7692\n",
                            "--frames 420 --realtime --virtual-clock --spawn-record --cam-speed 40 --route-turn 45:7200:40000 "
                            "--spawn-from 235" +
                                LevelAt(5, "log:[traffic] preset -> Vanilla+ (active=10, radius x1.00).")});
    ASSERT_EQ(s.Faults(), 0u);
    const auto cands = Candidates(s);
    ExpectKept(cands);
    size_t held = 0, takenElsewhere = 0;
    for (const auto& c : cands) {
        // from 3 s of turning on (every frame lasts at least its 16 ms)
        if (c.frame < 45 + 190) continue;
        const double dx = c.x - c.fx, dz = c.z - c.fz;
        const AlongLat a = Project(c.x, c.z, c.fx, c.fz, c.lx, c.lz);
        const bool justAhead = dx * dx + dz * dz < 12100 && a.along > 0 && a.lateral <= 0.7 * a.along + 8;
        if (justAhead && c.num < c.esi) {
            ++held;
            EXPECT_FALSE(c.taken) << "frame " << c.frame;
        }
        if (!justAhead && c.taken) ++takenElsewhere;
    }
    EXPECT_GT(held, 0u) << "points just ahead were offered while the count had room";
    EXPECT_GT(takenElsewhere, 0u);
}

// The near top-up: two cars (the scripts' 1 of 5) planted, then the player turns round and the
// road ahead is empty; after a second of it one more car goes onto the host's own sphere (40 m
// inner), far ahead on the road, past the full count.
TEST(TrafficSpawn, AfterASecondOfEmptyRoadTheTopUpPlantsOneCarFarAheadOnTheHostsSphere)
{
    const Session s = Play({"traffic_max=10\ntraffic_topup_s=1\ntraffic_bands=0\n",
                            "--frames 300 --realtime --virtual-clock --spawn-record --cam-speed 20 --script-traffic 6:1 --spawn-from 7 "
                            "--route-turn 60:180:400" +
                                LevelAt(5, kEnhanced)});
    ASSERT_EQ(s.Faults(), 0u);
    const auto cands = Candidates(s);
    ExpectKept(cands);
    size_t topUps = 0;
    for (const auto& c : cands) {
        if (!c.taken || !Near(c.inner, 40.0) || !Near(c.second, 65.0)) continue;
        ++topUps;
        EXPECT_GE(c.num, 2) << "frame " << c.frame << ": past the scripts' two";
        if (c.frame < 60 + 40) continue;  // the way driven is the new one once the turn is done
        const AlongLat a = Project(c.x, c.z, c.fx, c.fz, c.lx, c.lz);
        EXPECT_GE(a.along, 59.0) << "frame " << c.frame;
        EXPECT_LE(a.lateral, std::max(15.0, 0.25 * a.along) + 1.0) << "frame " << c.frame;
    }
    EXPECT_GE(topUps, 1u);
    EXPECT_EQ(s.Last("max"), 2) << "the scripts' share of the count";
    EXPECT_GE(s.Peak("cars"), 3) << "one past it";
}

}  // namespace
