// The host fixes a larger traffic pool leans on, in the stand-in host with the real DLL:
// VehicleCentral's construction ring under a burst of new cars, the sound carriers' getters for
// a carrier without a car, and the traffic wheels' rest height. Each with the host's bytes as
// shipped, and as another build has them (the host then runs as it came).
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::LevelAt;
using popsession::Play;
using popsession::Session;
using popsession::VanillaPlus;

constexpr char kRingCut[] =
    "[traffic] pool 65 -> 29: the under-construction ring holds 30 and the extension is not installed, so a bigger burst "
    "would wrap it and the .con scripts would write through a NULL slot (the 31-car crash @0x4D9E23). 29 slots still means "
    "up to 29 distinct traffic models against vanilla's 5.";

std::string RingInstalled(int cap)
{
    char line[160];
    snprintf(line, sizeof line,
             "[vcring] under-construction ring extension installed (retail cap %d, queue +64 => burst limit %d).", cap,
             cap + 64);
    return line;
}

// A burst of 40 new cars once the lifted level is built: the scripts take one a frame.
TEST(VehicleRing, ABurstOfFortyFillsTheRingUpToTheCapAndEveryCarReachesTheScriptsInOrder)
{
    const struct {
        const char* name;
        const char* key;
        int cap;
    } cases[] = {{"default cap", "", 24}, {"cap above 28", "vc_ring_cap=40\n", 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({std::string("traffic_max=12\ntraffic_preset=1\n") + c.key,
                                "--frames 60 --vc-burst 8:40" + LevelAt(5, VanillaPlus(12))});
        EXPECT_EQ(s.run.exitCode, 0u);
        EXPECT_EQ(s.Faults(), 0u) << "no write through an empty slot at 0x4D9E23";
        EXPECT_TRUE(s.Logged(RingInstalled(c.cap)));
        EXPECT_FALSE(s.Logged(kRingCut));
        ASSERT_TRUE(s.Level(0));
        EXPECT_EQ(s.Level(0)->Num("pool_count"), 65u) << "the lift keeps its 65 slots with the ring extended";
        const auto pushes = s.Tagged("vcring_push");
        ASSERT_EQ(pushes.size(), 40u);
        long occupancy = 0;
        for (const auto& p : pushes) {
            EXPECT_EQ(p.Get("ring_kept"), "1") << p.line;
            EXPECT_EQ(p.Get("vehicle_kept"), "1") << p.line;
            occupancy = std::max(occupancy, static_cast<long>(p.Num("occupancy")));
        }
        EXPECT_EQ(occupancy, c.cap) << "the ring fills to the cap and no further";
        const auto pops = s.Tagged("vcring_pop");
        ASSERT_EQ(pops.size(), 40u);
        for (size_t i = 0; i < pops.size(); ++i) {
            EXPECT_EQ(pops[i].Get("serial"), std::to_string(i + 1)) << "taken in the order asked for";
            EXPECT_LE(static_cast<long>(pops[i].Num("occupancy")), c.cap);
        }
        EXPECT_EQ(pops.back().Num("occupancy"), 0u);
        const int queued = 40 - c.cap;
        EXPECT_EQ(s.Starting("[vcring] DEFERRED ").size(), static_cast<size_t>(std::min(queued, 8)));
        EXPECT_EQ(s.Starting("[vcring] burst drained: "),
                  std::vector<std::string>{"[vcring] burst drained: " + std::to_string(queued) + " deferred total, peak queue " +
                                           std::to_string(queued)});
        // the exit report: every car the burst deferred, none left behind
        EXPECT_EQ(s.Starting("[vcring] session: "),
                  std::vector<std::string>{"[vcring] session: " + std::to_string(queued) + " vehicle(s) deferred in total, peak "
                                           "queue " + std::to_string(queued) + " of 64, 0 still queued at exit. Zero deferrals "
                                           "means the extension never altered the ring and cannot be the cause of a NULL slot "
                                           "at head - and ONLY a zero means that, so read this number before clearing the "
                                           "module."});
    }
}

// Another build's push site: no extension, the pool cut to 29, and the host's own ring wraps
// under the same burst: the 31st car the scripts take is an empty slot, the crash at 0x4D9E23.
TEST(VehicleRing, WithThePushSiteNotRetailTheLiftCutsTheBurstWrapsTheRingAndTheScriptFaults)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                            "--frames 60 --vc-burst 8:40 --alter 4DAF23" + LevelAt(5, VanillaPlus(12))});
    // one byte earlier, the site reads 8B 80 00 .. where retail has 8B 8B 80 ..: index 1 differs
    EXPECT_EQ(s.Site("start", "vcpush").substr(0, 6), "8B8000");
    EXPECT_TRUE(s.Logged("[vcring] push-site byte 1 mismatch; ring extension disabled."));
    EXPECT_TRUE(s.Logged(kRingCut));
    EXPECT_TRUE(s.Starting("[vcring] under-construction").empty());
    ASSERT_TRUE(s.Level(0));
    EXPECT_EQ(s.Level(0)->Num("pool_count"), 29u);
    EXPECT_EQ(s.Site("start", "vcpop"), "89567C5EC20400") << "the pop site untouched";
    const auto pops = s.Tagged("vcring_pop");
    ASSERT_EQ(pops.size(), 31u);
    EXPECT_EQ(pops[29].Get("serial"), "30");
    EXPECT_EQ(pops[30].Get("serial"), "-1") << "the ring wrapped: its slot is empty";
    const auto faults = s.Tagged("fault");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].Num("address"), 0x4D9E23u);
}

// On another mod's world the extension goes in only when foreign_allow names VcRing.
TEST(VehicleRing, OnAForeignWorldTheExtensionNeedsVcRingInForeignAllow)
{
    const struct {
        const char* allow;
        bool ring;
        unsigned long pool;
    } cases[] = {{"PoolSize", false, 29}, {"PoolSize,VcRing", true, 65}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allow);
        const Session s = Play({std::string("traffic_max=12\nforeign_world=0\ntraffic_conflict_seen=1\ntraffic_preset=1\n"
                                            "foreign_allow=") + c.allow + "\n",
                                "--frames 30" + LevelAt(5, VanillaPlus(12))});
        EXPECT_EQ(s.Logged("[vcring] not installed: another mod owns the vehicle pool. This is the piece that faulted at "
                           "0x004D9E23; add VcRing to [debug] foreign_allow only to re-test it."),
                  !c.ring);
        EXPECT_EQ(s.Logged(RingInstalled(24)), c.ring);
        EXPECT_EQ(s.Logged(kRingCut), !c.ring);
        ASSERT_TRUE(s.Level(0));
        EXPECT_EQ(s.Level(0)->Num("pool_count"), c.pool);
        EXPECT_EQ(s.Site("end", "vcpush") == s.Site("start", "vcpush"), !c.ring);
    }
}

TEST(VehicleRing, ThePopSiteNotRetailLeavesBothSitesAsShipped)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n", "--frames 30 --alter 4DBB77" + LevelAt(5, VanillaPlus(12))});
    EXPECT_TRUE(s.Logged("[vcring] pop-site byte 0 mismatch; ring extension disabled."));
    EXPECT_EQ(s.run.exitCode, 0u);
    EXPECT_TRUE(s.Starting("[vcring] session").empty()) << "no report for an extension never installed";
    EXPECT_EQ(s.Site("end", "vcpush"), s.Site("start", "vcpush"));
    EXPECT_EQ(s.Site("end", "vcpop"), s.Site("start", "vcpop"));
    EXPECT_EQ(s.Level(0)->Num("pool_count"), 29u);
}

// A sound carrier without a car: a zero vector from both getters, where the host's own code
// reads through the null.
TEST(SoundGuards, ACarrierWithoutACarGetsZeroVectorsAndOneWithACarItsCarsValues)
{
    const Session s = Play({"", "--frames 6 --sound-carriers car,null"});
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[traffic] vehicle sound-carrier NULL guard installed (GetPosition/GetVelocity)."));
    const auto gets = s.Tagged("sound_get");
    ASSERT_EQ(gets.size(), 10u) << "two carriers on frames 2..6";
    for (const auto& g : gets) {
        // the stand-in's car for carrier 0 stands at (10, 2, -5) and moves at (3, 0.5, -4)
        if (g.Get("carrier") == "0") {
            EXPECT_EQ(g.Get("pos"), "10.00,2.00,-5.00") << g.line;
            EXPECT_EQ(g.Get("vel"), "3.00,0.50,-4.00") << g.line;
        } else {
            EXPECT_EQ(g.Get("pos"), "0.00,0.00,0.00") << g.line;
            EXPECT_EQ(g.Get("vel"), "0.00,0.00,0.00") << g.line;
        }
    }
}

TEST(SoundGuards, AGetterNotRetailIsLeftAsShippedWithItsLineAndNeitherGuardGoesIn)
{
    const struct {
        const char* alter;
        const char* line;
    } cases[] = {{"4D6950", "[traffic] sound GetPosition sig mismatch; NULL guard NOT installed."},
                 {"4D6980", "[traffic] sound GetVelocity sig mismatch; NULL guard NOT installed."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alter);
        const Session s = Play({"", std::string("--frames 4 --sound-carriers car --alter ") + c.alter});
        EXPECT_TRUE(s.Logged(c.line));
        EXPECT_TRUE(s.Starting("[traffic] vehicle sound-carrier NULL guard installed").empty());
        EXPECT_EQ(s.Site("end", "sndpos"), s.Site("start", "sndpos"));
        EXPECT_EQ(s.Site("end", "sndvel"), s.Site("start", "sndvel"));
        const auto gets = s.Tagged("sound_get");
        ASSERT_FALSE(gets.empty());
        EXPECT_EQ(gets.back().Get("pos"), "10.00,2.00,-5.00") << "the host's own getter still answers";
        EXPECT_EQ(s.Faults(), 0u);
    }
}

// A traffic car with a suspension offset sits on its wheels: 0.1 + the offset; a locomotion
// without a car keeps the 0.1.
TEST(WheelOffset, ATrafficCarsWheelsFollowItsSuspensionOffset)
{
    const char kInstalled[] =
        "[traffic] wheel offset: traffic cars' wheels follow the car's suspension Y offset, as when driven (0x4E7799) - Rumb's "
        "bus and the character cars no longer float in traffic.";
    const char kRefused[] =
        "[traffic] wheel offset: TrafficLocomotion::PreUpdate (0x4E7799) is not retail's - NOT installed (cars with a "
        "suspension offset keep floating in traffic).";
    const struct {
        const char* name;
        const char* args;
        const char* line;
        const char* withCar;
        const char* withoutCar;
    } cases[] = {
        {"retail", "", kInstalled, "0.3500", "0.1000"},
        {"site not retail", " --alter 4E7799", kRefused, "0.1000", "0.1000"},
        // 0.1 one step up: the host's constant, not the shipped one
        {"constant not retail", " --poke 604B68:CE", kRefused, "0.1000", "0.1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({"", std::string("--frames 4 --wheel-cars 0.25") + c.args});
        EXPECT_TRUE(s.Logged(c.line));
        const auto wheels = s.Tagged("wheels");
        ASSERT_EQ(wheels.size(), 3u);
        for (const auto& w : wheels) {
            EXPECT_EQ(w.Get("with_car"), c.withCar) << w.line;
            EXPECT_EQ(w.Get("without_car"), c.withoutCar) << w.line;
            EXPECT_EQ(w.Get("ebx_kept"), "1") << w.line;
        }
        if (std::string(c.line) == kRefused) {
            EXPECT_EQ(s.Site("end", "wheel"), s.Site("start", "wheel"));
        }
        EXPECT_EQ(s.Faults(), 0u);
    }
}

// The engine's service point calls SwitchTask (argument 42) once a frame; the LoadingManager
// streams from frame 4 for 6 frames, the last one lasting until 150 ms have passed since the
// first (an episode long enough for its line).
TEST(LoadBoost, WhileTheHostStreamsTheLoaderStepsEachFrameRiseByTheIterationsWithTheEpisodeLine)
{
    const char kOff[] = "[loadboost] loader turbo off (loader_boost_iters=0) - stock loader path, no detour installed.";
    const char kMismatch[] = "[loadboost] anchor sig mismatch - loader turbo unavailable.";
    const struct {
        const char* name;
        const char* key;
        const char* args;
        const char* line;
        unsigned iters;  // the extra pumps a streaming frame gets
    } cases[] = {
        {"six", "loader_boost_iters=6\n", "",
         "[loadboost] loader turbo v3 at engine service point (SwitchTask@005732E0 replaced): +6 pump steps/frame while "
         "streaming (~180us); episode telemetry on.",
         6},
        {"off", "", "", kOff, 0},
        // the file service's xor ebx, ebx as xor ebx, eax: another build
        {"file service not retail", "loader_boost_iters=6\n", " --poke 567DF4:D8", kMismatch, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({c.key, std::string("--frames 16 --stream 4:6") + c.args});
        EXPECT_EQ(s.Faults(), 0u);
        EXPECT_TRUE(s.Logged(c.line)) << testing::PrintToString(s.Starting("[loadboost]"));
        const auto frames = s.Tagged("loadstep");
        ASSERT_EQ(frames.size(), 15u) << "frames 2..16";
        unsigned streamed = 0, calls = 0;
        for (const auto& f : frames) {
            ++calls;
            const bool streaming = f.Get("streaming") == "1";
            streamed += streaming;
            EXPECT_EQ(f.Num("steps"), 1u + (streaming ? c.iters : 0u)) << f.line;
            EXPECT_EQ(f.Num("service"), streaming ? c.iters : 0u) << f.line;
            EXPECT_EQ(f.Num("nonzero"), calls) << "only the caller's own pump passes its argument: " << f.line;
            EXPECT_EQ(f.Get("arg"), streaming && c.iters ? "0" : "42") << f.line;
        }
        EXPECT_EQ(streamed, 6u);
        const auto episodes = s.Starting("[loadboost] streaming episode: ");
        if (c.iters) {
            ASSERT_EQ(episodes.size(), 1u);
            const std::string tail = " ms (" + std::to_string(c.iters * streamed) + " boost iters)";
            EXPECT_EQ(episodes[0].substr(episodes[0].size() - tail.size()), tail) << episodes[0];
        } else {
            EXPECT_TRUE(episodes.empty());
        }
        if (std::string(c.line) == kMismatch) {
            EXPECT_EQ(s.Site("end", "switchtask"), s.Site("start", "switchtask"));
        }
    }
}

// ---- the script watch
// A mission script read at frame 20 on a level of car group 3 (a lifted cap of 12): its stages,
// then its close. The level manager makes the mission current from frame 30.
struct WatchCase {
    const char* name;
    const char* key;     // freeroam_traffic_on_load
    const char* script;  // the mission script
    const char* more;    // the stand-in's further options
    long after;          // maxTraffic from the frame the mission is current
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

constexpr char kFreeRoamSkipped[] =
    "SelectMission l3_sd2\nAddStage\nSetMaxTraffic 2\nAddStage\nRESET_TO_HERE\nAddStage\nCloseMission\n";
constexpr char kMissionSkipped[] =
    "SelectMission l3_m2\nAddStage\nSetMaxTraffic 2\nAddStage\nRESET_TO_HERE\nAddStage\nCloseMission\n";
constexpr char kFreeRoamNotSkipped[] =
    "SelectMission l3_sd2\nAddStage\nRESET_TO_HERE\nSetMaxTraffic 2\nAddStage\nCloseMission\n";

class ScriptWatch : public testing::TestWithParam<WatchCase> {};

TEST_P(ScriptWatch, ASkippedFreeRoamRequestIsMadeOnceItsMissionIsCurrentOnAListedLevel)
{
    const WatchCase& c = GetParam();
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("script.txt", c.script));
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                            std::string("--frames 45 --traffic-group 3 --mission-script 20:script.txt --current-mission 30 ") +
                                c.more + LevelAt(5, VanillaPlus(12)),
                            std::string("[gameplay]\nfreeroam_traffic_on_load=") + c.key + "\n"},
                           &dir);
    EXPECT_EQ(s.Faults(), 0u);
    // every command reached its handler, which read the reader as the host's does
    const auto commands = s.Tagged("command");
    size_t lines = 0;
    for (const char* p = c.script; *p; ++p) lines += *p == '\n';
    ASSERT_EQ(commands.size(), lines);
    for (const auto& e : commands) {
        EXPECT_EQ(e.Get("ok"), "1") << e.line;
    }
    long before = -1, last = -1;
    for (const auto& e : s.Tagged("pop")) {
        const long frame = static_cast<long>(e.Num("frame"));
        if (frame >= 10 && frame < 30) {
            // free roam at the lifted cap until the mission is current
            EXPECT_EQ(static_cast<long>(e.Num("max")), 12) << e.line;
            before = 12;
        }
        if (frame >= 33) {
            EXPECT_EQ(static_cast<long>(e.Num("max")), c.after) << e.line;
        }
        last = static_cast<long>(e.Num("max"));
    }
    EXPECT_EQ(before, 12);
    EXPECT_EQ(last, c.after);
    const bool asked = c.after != 12;
    EXPECT_EQ(s.Starting("[traffic] free roam \"l3_sd2\": its first stage asks for 2 of 5").size(), asked ? 1u : 0u);
    EXPECT_TRUE(s.Logged(std::string("[traffic] free-roam requests made on a skipped first stage's behalf: ") +
                         (asked ? "1" : "0") + " (1 script(s) read with a request)."))
        << testing::PrintToString(s.Starting("[traffic] free-roam"));
    if (std::string(c.more).find("--foreign-head") != std::string::npos) {
        const auto foreign = s.Tagged("foreign_head");
        ASSERT_EQ(foreign.size(), 1u);
        EXPECT_EQ(foreign[0].Num("calls"), 1u) << "theirs runs once for the one RESET_TO_HERE";
        for (const auto& e : commands) {
            if (e.Get("name") == "RESET_TO_HERE") {
                EXPECT_EQ(e.Num("foreign"), 1u) << "theirs ran before the handler's body";
            }
        }
        EXPECT_EQ(s.Starting("[traffic] freeroam_traffic_on_load: handler @00451F90 belongs to another module (jmp ").size(), 1u);
    }
}

// (2 x 12 + 2) / 5 = 5: the share of 2 of 5 in free roam at a cap of 12
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptWatch,
    testing::Values(WatchCase{"listed", "3", kFreeRoamSkipped, "", 5}, WatchCase{"listed among others", "137", kFreeRoamSkipped, "", 5},
                    WatchCase{"unlisted level", "1", kFreeRoamSkipped, "", 12}, WatchCase{"key off", "0", kFreeRoamSkipped, "", 12},
                    WatchCase{"not free roam", "3", kMissionSkipped, "", 12},
                    WatchCase{"restart before the request", "3", kFreeRoamNotSkipped, "", 12},
                    WatchCase{"chained over another module", "3", kFreeRoamSkipped, "--foreign-head RESET_TO_HERE ", 5}),
    [](const testing::TestParamInfo<WatchCase>& i) {
        std::string n;
        for (const char* p = i.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// A handler head another build encodes differently: nothing of the watch is written, the host's
// handlers run as they came, and the request is never made.
TEST(ScriptWatch, AHeadThatIsNotRetailsLeavesEveryHandlerAsItCame)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("script.txt", kFreeRoamSkipped));
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n",
                            "--frames 45 --traffic-group 3 --mission-script 20:script.txt --current-mission 30 --alter 450990" +
                                LevelAt(5, VanillaPlus(12)),
                            "[gameplay]\nfreeroam_traffic_on_load=3\n"},
                           &dir);
    EXPECT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged("[traffic] freeroam_traffic_on_load: script handler @00450990 is not retail's - NOT installed."));
    EXPECT_TRUE(s.Starting("[traffic] freeroam_traffic_on_load ON").empty());
    const auto sites = s.Tagged("watch_sites");
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[1].Get("SetMaxTraffic").substr(0, 10), "A190896C00");
    EXPECT_EQ(sites[1].Get("RESET_TO_HERE").substr(0, 10), "A190896C00");
    EXPECT_EQ(sites[1].Get("CloseMission").substr(0, 12), "8B0590896C00");
    EXPECT_EQ(s.Tagged("command").size(), 7u);
    EXPECT_EQ(s.Last("max"), 12);
}

}  // namespace
