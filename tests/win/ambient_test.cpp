// The ambient characters in the stand-in host with the real DLL: the town is level 2 (its level
// load asks for art\l2z1 once its managers are built, and the level-load hooks hear it), the
// host's two script handlers stand at their addresses, and the placed character's model streams
// in soon, only after the watch gave up, or the handler faults (population.cpp, --ambient). The
// oracle is the record (each handler call and its arguments, when the model streamed in, the
// zone files loaded) and the Part's lines.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::FrontAt;
using popsession::LevelAt;
using popsession::Play;
using popsession::Session;

constexpr char kReady[] = "[ambient] ready: 1 placement(s) defined, handlers validated at 00453AC0 / 00453CE0.";
constexpr char kPlacing[] = "[ambient] placing bozwel at m5_dunvik_sd - Bozwel outside Bozwel Burger (20m from the marker)";
constexpr char kFailed[] =
    "[ambient] FAILED: bozwel never loaded in 20 s. The call returned without error, so the likeliest cause is that "
    "locator \"m5_dunvik_sd\" does not exist right now - check it is in level.p3d, which free roam loads, and not in a "
    "mission-only p3d.";
// The level-load hooks hear the zone files (the level's digit) with a streaming key on.
constexpr char kIni[] = "ambient_extra=1\nlevel_load_diag=1\n";

// The level's heaps from frame 1, the town's managers from frame 5, whose level load asks for
// art\lNz1 (N from --town-level, 2 unless `more` says otherwise).
Session PlayTown(const std::string& args, const std::string& ini = kIni, unsigned timeoutMs = 120000,
                 const std::string& levelWaitsFor = "")
{
    harness::GameDir dir;
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    EXPECT_TRUE(dir.Write("art\\l1z1.p3d", ""));
    EXPECT_TRUE(dir.Write("art\\l2z1.p3d", ""));
    const bool ownLevels = args.find("--town-level") != std::string::npos;
    return Play({ini, "--level-at 1 --realtime " + std::string(ownLevels ? "" : "--town-level 2 ") + args + LevelAt(5, levelWaitsFor), "", false,
                 timeoutMs},
                &dir);
}

std::vector<rec::Event> Calls(const Session& s)
{
    return s.Tagged("ambient_call");
}

constexpr size_t kNever = static_cast<size_t>(-1);
// Where in the record the nth event of the tag (holding `text`) stands; kNever when nowhere.
size_t At(const Session& s, const std::string& tag, const std::string& text = "", size_t nth = 0)
{
    size_t seen = 0;
    for (size_t i = 0; i < s.events.size(); ++i)
        if (s.events[i].tag == tag && s.events[i].line.find(text) != std::string::npos && seen++ == nth) return i;
    return kNever;
}

// Placed on level 2 once its zone file loaded and the manager runs, through AddAmbientCharacter
// as the interpreter calls it (argc 4: the command's name, the character, the locator, "0"); the
// model streams in 30 frames later and a check confirms it.
TEST(Ambient, PlacedOnLevelTwoAndConfirmedOnceTheModelStreamsIn)
{
    const Session s = PlayTown("--frames 20 --ambient load:30 --until \"log:[ambient] CONFIRMED\"");
    ASSERT_EQ(s.Faults(), 0u);
    EXPECT_TRUE(s.Logged(kReady));
    const auto town = rec::First(s.events, "town_level");
    ASSERT_TRUE(town.has_value());
    EXPECT_EQ(town->Num("asked"), 1u);
    EXPECT_EQ(town->Num("index"), 1u) << "the level manager's index of level 2";
    const size_t zoneAt = At(s, "zoneload", "l2z1");
    ASSERT_NE(zoneAt, kNever) << "the host loaded level 2's zone file";

    const auto calls = Calls(s);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Get("cmd"), "AddAmbientCharacter");
    EXPECT_EQ(calls[0].Num("argc"), 4u);
    EXPECT_EQ(calls[0].Get("name"), "bozwel");
    EXPECT_EQ(calls[0].Get("locator"), "m5_dunvik_sd");
    EXPECT_EQ(calls[0].Get("fourth"), "0");
    EXPECT_EQ(calls[0].Num("manager"), 1u) << "the handler read the running PedestrianManager";
    EXPECT_GT(At(s, "ambient_call"), zoneAt) << "not before level 2 is current";
    const auto loaded = s.Tagged("ambient_loaded");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].Num("frame"), calls[0].Num("frame") + 30);

    EXPECT_TRUE(s.Logged(kPlacing));
    EXPECT_EQ(s.Starting("[ambient] level 2: 1 call(s) made, ").size(), 1u);
    const auto confirmed = s.Starting("[ambient] CONFIRMED bozwel is loaded (");
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_NE(confirmed[0].find(" ms after the call). The placement took."), std::string::npos);
    EXPECT_TRUE(s.Starting("[ambient] FAILED").empty());
    EXPECT_TRUE(s.Logged("[ambient] 1 call(s) made, 0 confirmed failure(s) this session."));
}

// The model streams in only once the watch has given up at 20 s: the failure is reported, and 90
// frames (well over a check's second) with the model there confirm nothing.
TEST(Ambient, AModelLaterThanTwentySecondsIsAFailureAndNeverConfirmed)
{
    const Session s =
        PlayTown("--frames 20 --ambient late --until \"log:[ambient] FAILED\" --until ambient_loaded:90", kIni, 240000);
    ASSERT_EQ(s.Faults(), 0u);
    ASSERT_EQ(Calls(s).size(), 1u);
    const auto loaded = s.Tagged("ambient_loaded");
    ASSERT_EQ(loaded.size(), 1u) << "the model came, after the watch";
    EXPECT_TRUE(s.Logged(kFailed));
    EXPECT_TRUE(s.Starting("[ambient] CONFIRMED").empty());
    EXPECT_TRUE(s.Logged("[ambient] 1 call(s) made, 1 confirmed failure(s) this session."));
}

// A handler that faults: its line, the host plays on, and the level is not tried again. With the
// 40 load slots taken (36 or more) the level is skipped without a call, for the whole level.
TEST(Ambient, AFaultingHandlerIsCaughtAndNotRetriedAndThirtySixLoadSlotsSkipTheLevel)
{
    const Session fault = PlayTown("--frames 20 --ambient fault --until \"log:[ambient] FAULT\" --until ambient:60");
    ASSERT_EQ(Calls(fault).size(), 1u) << "not retried";
    EXPECT_TRUE(rec::First(fault.events, "end").has_value()) << "the host played on";
    EXPECT_TRUE(fault.Logged("[ambient] FAULT inside AddAmbientCharacter(\"bozwel\",\"m5_dunvik_sd\") - placement abandoned."));
    EXPECT_TRUE(fault.Starting("[ambient] level 2: ").empty());
    EXPECT_TRUE(fault.Logged("[ambient] 0 call(s) made, 1 confirmed failure(s) this session."));

    // The SKIP comes at most 2.5 s after the zone file (some 160 frames of at least 16 ms): the
    // frames up to 420 would show a second try.
    const Session full = PlayTown("--frames 20 --load-slots 40 --until \"log:[ambient] SKIP\" --until frame:420");
    ASSERT_EQ(full.Faults(), 0u);
    const auto models = full.Tagged("pmodels");
    ASSERT_FALSE(models.empty());
    EXPECT_EQ(models.back().Num("loads"), 40u);
    EXPECT_TRUE(Calls(full).empty());
    EXPECT_EQ(full.Starting("[ambient] SKIP ").size(), 1u);
    EXPECT_TRUE(full.Logged("[ambient] SKIP bozwel: 40/40 character load slots already used."));
    EXPECT_FALSE(full.Logged(kPlacing));
    EXPECT_TRUE(full.Logged("[ambient] 0 call(s) made, 1 confirmed failure(s) this session."));
}

// Level 2, then level 1 (nobody to place there), then level 2 again: a new visit places again.
TEST(Ambient, ANewVisitToLevelTwoPlacesAgain)
{
    const Session s = PlayTown("--town-level 2,1,2 --frames 20 --ambient load:10"
                               " --flow-on \"log:[ambient] CONFIRMED>front\" --flow-on \"frame:0>level\""
                               " --flow-on \"log:file='art\\l1z1.p3d'>front\" --flow-on \"frame:0>level\""
                               " --until \"logs:2:[ambient] CONFIRMED\"",
                               kIni, 180000);
    ASSERT_EQ(s.Faults(), 0u);
    ASSERT_EQ(s.Tagged("level_built").size(), 3u);
    const size_t levelOne = At(s, "zoneload", "l1z1"), again = At(s, "zoneload", "l2z1", 1);
    ASSERT_NE(levelOne, kNever);
    ASSERT_NE(again, kNever);
    ASSERT_GT(again, levelOne);
    ASSERT_EQ(Calls(s).size(), 2u);
    EXPECT_LT(At(s, "ambient_call"), levelOne);
    EXPECT_GT(At(s, "ambient_call", "", 1), again) << "placed again on the new visit, and not on level 1";
    EXPECT_EQ(s.Starting("[ambient] CONFIRMED bozwel is loaded (").size(), 2u);
    EXPECT_TRUE(s.Logged("[ambient] 2 call(s) made, 0 confirmed failure(s) this session."));
}

// The "drivers" lines' cars of a model and their drivers ("-" none), at each frame.
std::vector<std::string> DriversOf(const rec::Event& drivers, const std::string& model)
{
    std::vector<std::string> out;
    const std::string cars = drivers.Get("cars");
    size_t at = 0;
    while (at < cars.size()) {
        size_t end = cars.find(',', at);
        if (end == std::string::npos) end = cars.size();
        const std::string car = cars.substr(at, end - at);  // slot:model:driver
        const size_t a = car.find(':'), b = car.find(':', a + 1);
        if (a != std::string::npos && b != std::string::npos && car.substr(a + 1, b - a - 1) == model)
            out.push_back(car.substr(b + 1));
        at = end + 1;
    }
    return out;
}

// Bozwel's own car in traffic: the sweep seats him in it until the placement puts him at the
// burger bar; from then his car gets no named driver, and the one seated is taken away.
TEST(Ambient, BozwelsCarGetsNoNamedDriverWhileHeIsPlaced)
{
    // The level is built once the lifted pool's preset is in, as the drivers need it.
    const Session s = PlayTown("--frames 20 --traffic-models bozwe_v --drivers --ambient load:30"
                               " --until \"log:[driver] bozwe_v: removed doubled NPC.\" --until ambient:60",
                               std::string(kIni) + "traffic_max=12\ntraffic_preset=1\nvc_ring_cap=0\ntraffic_variety=1\ntraffic_diag=1\n",
                               120000, popsession::VanillaPlus(12));
    ASSERT_EQ(s.Faults(), 0u);
    const size_t call = At(s, "ambient_call");
    ASSERT_NE(call, kNever);
    bool drivenBefore = false;
    for (size_t i = 0; i < call; ++i)
        if (s.events[i].tag == "setup_driver" && s.events[i].Get("name") == "bozwel") drivenBefore = true;
    EXPECT_TRUE(drivenBefore) << "before the placement the sweep gives bozwe_v its own driver";
    for (size_t i = call; i < s.events.size(); ++i) {
        if (s.events[i].tag == "setup_driver") {
            EXPECT_NE(s.events[i].Get("name"), "bozwel") << s.events[i].line;
        }
    }
    const auto drivers = s.Tagged("drivers");
    ASSERT_FALSE(drivers.empty());
    for (const std::string& d : DriversOf(drivers.back(), "bozwe_v")) {
        EXPECT_NE(d, "bozwel");
    }
    EXPECT_TRUE(s.Logged("[driver] bozwe_v: removed doubled NPC."));
}

// Another build's byte in either handler's opening: its line, no ready line, no call; and the
// feature off installs nothing and reports nothing.
TEST(Ambient, AHandlerWhoseOpeningBytesDifferDisablesTheFeature)
{
    const struct {
        const char* poke;
        const char* line;
    } cases[] = {
        {"453AC6:8B", "[ambient] AddAmbientCharacter @00453AC0 does not match its expected prologue; disabled."},
        {"453CE9:05", "[ambient] AddAmbientNPCWaypoint @00453CE0 does not match its expected prologue; disabled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poke);
        const Session s = PlayTown(std::string("--frames 20 --until frame:300 --poke ") + c.poke);
        EXPECT_TRUE(s.Logged(c.line));
        EXPECT_FALSE(s.Logged(kReady));
        EXPECT_TRUE(Calls(s).empty());
        EXPECT_EQ(s.Starting("[ambient] ").size(), 1u) << "only its line, and no report";
    }
    const Session off = PlayTown("--frames 20 --until frame:300", "ambient_extra=0\nlevel_load_diag=1\n");
    EXPECT_TRUE(Calls(off).empty());
    EXPECT_TRUE(off.Starting("[ambient] ").empty());
}

}  // namespace
