// The pedestrian cap raise and spawn decision in the stand-in host with the real DLL: the pool
// moved out of the PedestrianManager, the live cap the reach fitting sets, the collision areas
// that bound the crowd, the pace roll, and the host left as shipped when a site differs. The
// stand-in's record counts the pedestrians on its streets each frame and where their pool
// records are.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::FrontAt;
using popsession::kLifted;
using popsession::LevelAt;
using popsession::Play;
using popsession::Scenario;
using popsession::Session;


// Builds the ENHANCED log line expected for a raise to n, with a '|' standing where the pool
// address is printed, since that differs from run to run; HasEnhanced splits the text there. The
// defaults describe a raise in which each hook went in, so a caller names only the part it expects
// to differ. spacing is appended straight after "x4.00", as in "x4.00(spc FAIL)".
std::string Enhanced(int n, const std::string& spacing = "", const char* picker = "ok(sticky-success)",
                     const char* perPath = "on", const char* addPed = "ok", int mult = 2)
{
    // The radius grows with the square root of the crowd, so that people per area stay as with 7:
    // 14 gives 1.41 and 20 gives 1.69 in the two decimals printed.
    const double scale = std::sqrt(n / 7.0);
    char line[400];
    snprintf(line, sizeof line,
             "spacing=x4.00%s selection=round-robin. addped-hook=%s picker-hook=%s per-path-unique=%s.", spacing.c_str(), addPed,
             picker, perPath);
    char head[200];
    snprintf(head, sizeof head, "[peds] ENHANCED ON (F9 toggles enhanced<->vanilla). cap 7->%d pool@", n);
    char mid[80];
    snprintf(mid, sizeof mid, " radiusScale=%.2f model-mult=x%d ", scale, mult);
    return std::string(head) + "|" + mid + line;
}

// The ENHANCED line with its pool address left out.
bool HasEnhanced(const Session& s, const std::string& expected)
{
    // The expected text must hold a '|'. Only its first one is used, and it is not itself compared
    // with the log.
    const size_t bar = expected.find('|');
    const std::string head = expected.substr(0, bar), tail = expected.substr(bar + 1);
    // The address must be exactly eight characters. The length is compared before the substr,
    // which would throw on a line shorter than the head and those eight.
    for (const auto& l : s.log)
        if (l.rfind(head, 0) == 0 && l.size() == head.size() + 8 + tail.size() && l.substr(head.size() + 8) == tail) return true;
    return false;
}

// Names of the patch sites as Session::Site knows them, for comparing the bytes at the start of a
// run with those at its end. A site left out here goes unnoticed when a patch touches it in a run
// that should install nothing.
const char* const kPedSites[] = {"p0",     "p1",     "p2",     "p3",     "p4",    "p5",    "p6",    "p7",   "p8",
                                 "p9",     "p10",    "p11",    "p12",    "p13",   "setup", "addped", "picker", "commit",
                                 "pace0",  "pace1",  "pace2",  "pace3",  "pace4", "coll0", "coll1", "coll2", "band",
                                 "dist",   "spacing"};

TEST(PedCap, TwelveCarsAndFourteenPeopleInTheMovedPoolAgainstTheShippedFiveAndSeven)
{
    // Only whether wait is empty counts: any text makes the run pass VanillaPlus(12) to LevelAt.
    // moved tells which pool the records should be in, the manager's own or the one outside it.
    const struct {
        const char* name;
        const char* debug;
        const char* wait;
        long cars, peds;
        bool moved;
    } cases[] = {
        {"shipped", "traffic_max=5\nped_max=7\n", "", 5, 7, false},
        {"raised", "traffic_max=12\nped_max=14\ntraffic_preset=1\n", "lifted", 12, 14, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({c.debug, "--frames 600" + LevelAt(5, *c.wait ? popsession::VanillaPlus(12) : "")});
        EXPECT_EQ(s.Peak("cars"), c.cars);
        EXPECT_EQ(s.Peak("peds"), c.peds);
        EXPECT_EQ(s.Peak("elsewhere"), c.moved ? c.peds : 0) << "records outside the manager's pool";
        EXPECT_EQ(s.Peak("in_manager"), c.moved ? 0 : c.peds);
        // The total ever placed is compared with the peak: with 14 on the streets at once, 28 or
        // more placements over the 600 frames prove that places are freed and filled again.
        EXPECT_GE(s.Last("peds_placed"), 2 * c.peds) << "people leave and others step out";
        EXPECT_EQ(s.Faults(), 0u);
    }
}

// The ceiling is the character areas less one for the player and three in reserve: 18 - 1 - 3 =
// 14, and 24 - 1 - 3 = 20. The same ped_max=20 is run against both, so only the areas explain the
// difference.
TEST(PedCap, TheCharacterAreasHoldTheCrowdAtFourteenUntilPedCharAreasAddsThem)
{
    const char kCeiling[] =
        "[peds] ped_max = 20, but only 14 pedestrians fit in 18 character collision areas (less the player, less 3 held for "
        "story NPCs). The extra will never spawn - raise ped_char_areas to lift it.";
    {
        const Session s = Play({"ped_max=20\n", "--frames 300" + LevelAt(5)});
        EXPECT_TRUE(s.Logged(kCeiling));
        // The pool is still raised to 20 although just 14 can appear: the areas limit the
        // spawning, not the size of the pool.
        EXPECT_TRUE(HasEnhanced(s, Enhanced(20)));
        EXPECT_EQ(s.Peak("peds"), 14) << "the scarce-slot guard keeps three areas free";
        EXPECT_EQ(s.Level(0)->Num("characters"), 18u);
    }
    {
        const Session s = Play({"ped_max=20\nped_char_areas=24\n", "--frames 300" + LevelAt(5)});
        EXPECT_FALSE(s.Logged(kCeiling));
        // The ranges follow one another: 15 vehicles take 0..14, 24 characters 15..38 and the 4
        // cameras 39..42, which makes 43. The 4 mission vehicles are 15 - 10 ambient - 1 for the
        // player.
        EXPECT_TRUE(s.Logged(
            "[peds] collision areas: vehicles 15 -> 15, characters 18 -> 24, total 37 -> 43. Vehicles take 0..14, characters "
            "15..38, cameras 39..42. Ped ceiling is now 20 (characters - player - 3 reserved); a mission can spawn 4 vehicles "
            "beyond the 10 ambient cars and the player's."));
        const auto level = s.Level(0);
        EXPECT_EQ(level->Num("characters"), 24u);
        EXPECT_EQ(level->Num("areas_total"), 43u);
        EXPECT_EQ(level->Num("collision_total"), 43u) << "the CollisionManager built for the same split";
        EXPECT_EQ(level->Num("collision_max"), 128u);
        EXPECT_EQ(s.Peak("peds"), 20);
        EXPECT_TRUE(s.Tagged("area_beyond_collision").empty());
    }
}

// Two limits are kept apart here: ped_max=14 sizes the pool and ped_trial_count_a=10 sets the live
// cap, so the ENHANCED line says 14 while the crowd stops at 10.
TEST(PedCap, TheLiveCapIsTheLevelsCapWhichATrialCanSetBelowTheRaisedPool)
{
    const Session s = Play({"ped_max=14\nped_trial_count_a=10\n", "--frames 400" + LevelAt(5)});
    EXPECT_TRUE(s.Logged("[peds] TRIAL: Vanilla+ is up to x2.86 the distance, up to 10 pedestrians, crowding x1.00 (ped_trial_*)."));
    EXPECT_TRUE(HasEnhanced(s, Enhanced(14)));
    EXPECT_EQ(s.Peak("peds"), 10) << "the reach fitting's cap";
    EXPECT_EQ(s.Level(0)->Num("ped_max_each"), 4u);
    // the spawn distances follow the cap's reach: sqrt(10 / 7) times the shipped ones
    const std::string dist = s.Site("end", "dist");
    float nearest;
    // The site is given as hex text, two characters to a byte, and the float is bytes 4 to 7, from
    // character 8 on. They are stored lowest byte first, so the pairs are joined in reverse: 30.0
    // would read 0000F041 and become 41F00000.
    const unsigned long bits = std::stoul(dist.substr(14, 2) + dist.substr(12, 2) + dist.substr(10, 2) + dist.substr(8, 2), nullptr, 16);
    // Copying the bits keeps them as they are; a cast would convert the integer's value instead.
    // The expected result is 30 x sqrt(10 / 7), about 35.86.
    memcpy(&nearest, &bits, 4);
    EXPECT_NEAR(nearest, 30.0f * std::sqrt(10.0f / 7.0f), 1e-3);
}

TEST(PedCap, AboveTwentyTheOwnPoolHoldsTwentyRecordsWalkedToFifteenTwenty)
{
    // Thirty areas would allow 30 - 1 - 3 = 26 people, so neither they nor the 25 asked for is the
    // limit: the pool's 20 is.
    const Session s = Play({"ped_max=25\nped_char_areas=30\n", "--frames 300" + LevelAt(5)});
    EXPECT_TRUE(HasEnhanced(s, Enhanced(20)));
    // The operand is F0 05 00 00, lowest byte first: 0x5F0 = 1520 bytes, the end of 20 records of
    // 76. The count in p5 is 0x14 = 20; the two must agree, or a walk over the pool would stop
    // short or run past its end.
    EXPECT_EQ(s.Site("end", "p9"), "81FEF0050000") << "cmp esi, 20 x 76";
    EXPECT_EQ(s.Site("end", "p5"), "83FD14");
    const auto first = s.Tagged("pop");
    ASSERT_FALSE(first.empty());
    // Free and active records are added because some people may already be out when the first
    // record is written; the sum is the pool's size either way.
    EXPECT_EQ(first[0].Num("free") + first[0].Num("peds"), 20u) << "the set-up built twenty";
    EXPECT_EQ(s.Peak("peds"), 20);
}

// With ped_max at the shipped 7 the cap raise must write nothing. ped_char_areas=24 is set to show
// that the collision areas are a separate step which still runs, hence the coll and band sites are
// left out of the comparison.
TEST(PedCap, SevenPedestriansWithoutTheDiagnosticInstallNothing)
{
    const Session s = Play({"ped_max=7\nped_char_areas=24\ntraffic_max=5\n", "--frames 200" + LevelAt(5)});
    EXPECT_TRUE(s.Starting("[peds]").size() == 1u) << "only the collision areas, from their own step";
    for (const char* site : kPedSites)
        if (std::string(site) != "coll0" && std::string(site) != "coll1" && std::string(site) != "coll2" &&
            std::string(site) != "band") {
            EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
        }
    EXPECT_EQ(s.Peak("peds"), 7);
    EXPECT_EQ(s.Peak("elsewhere"), 0);
}

// The areas cannot be enlarged once the CollisionManager exists, so the request for 24 is refused
// and the crowd falls back to 18 - 1 - 3 = 14. The band site must stay as shipped too, or the
// split would no longer match the array already built.
TEST(PedCap, ACollisionManagerBuiltAlreadyKeepsEighteenCharacterAreas)
{
    const Session s = Play({"ped_max=20\nped_char_areas=24\n", "--frames 300 --collision-early" + LevelAt(5)});
    const auto collision = s.Tagged("collision_early");
    // A fatal check, because the element is indexed just below; on an empty list that would be
    // undefined behaviour.
    ASSERT_EQ(collision.size(), 1u);
    char exists[256];
    snprintf(exists, sizeof exists,
             "[peds] ped_char_areas: sim::CollisionManager already exists at %08X - its Area array is the retail size and "
             "resizing it is what crashed before. NOT patched, mMaxChars stays 18.",
             static_cast<unsigned>(collision[0].Num("collision")));
    // The whole list is compared, so order and repeats count: the refusal is expected twice. The
    // prefix "[peds] ped_" keeps the ENHANCED and pace roll lines out of it.
    EXPECT_EQ(s.Starting("[peds] ped_"),
              (std::vector<std::string>{exists, exists,
                                        "[peds] ped_max = 20, but only 14 pedestrians fit in 18 character collision areas (less "
                                        "the player, less 3 held for story NPCs). The extra will never spawn - raise "
                                        "ped_char_areas to lift it.",
                                        "[peds] ped_pin_walk: pinned characters always walk (the pace roll asks us first).",
                                        "[peds] ped_pin_walk: 0 pinned character(s) were set to a walk as they appeared."}));
    EXPECT_EQ(s.Site("end", "band"), s.Site("start", "band"));
    EXPECT_EQ(s.Level(0)->Num("characters"), 18u);
    EXPECT_EQ(s.Peak("peds"), 14);
}

// 40 + 30 + 4 = 74 is over the total of 66, and the characters give way, not the vehicles: 66 - 40
// - 4 = 22. From that follow a ceiling of 22 - 4 = 18 people and 40 - 10 - 1 = 29 mission
// vehicles.
TEST(PedCap, ThirtyCharactersAndFortyVehiclesAreTrimmedToTwentyTwoAndForty)
{
    const Session s = Play({"ped_char_areas=30\ntraffic_car_areas=40\nped_max=7\n", "--frames 30" + LevelAt(5)});
    EXPECT_EQ(s.Starting("[peds] collision areas"),
              (std::vector<std::string>{
                  "[peds] collision areas: 40 vehicles + 30 characters + 4 fixed exceeds the 66-area total this stays inside; "
                  "trimming.",
                  "[peds] collision areas: vehicles 15 -> 40, characters 18 -> 22, total 37 -> 66. Vehicles take 0..39, "
                  "characters 40..61, cameras 62..65. Ped ceiling is now 18 (characters - player - 3 reserved); a mission can "
                  "spawn 29 vehicles beyond the 10 ambient cars and the player's."}));
    const auto level = s.Level(0);
    EXPECT_EQ(level->Num("vehicles"), 40u);
    EXPECT_EQ(level->Num("characters"), 22u);
    EXPECT_EQ(level->Num("areas_total"), 66u);
}

TEST(PedCap, ThePaceRollIsOursUnlessItIsTheGamesOwnFortyAndTwenty)
{
    {
        const Session s = Play({"ped_max=14\n", "--frames 10" + LevelAt(5)});
        EXPECT_TRUE(s.Logged("[peds] pace roll: 45 in 100 walk, 40 stride, 15 run."));
        // The roll is out of 100 (0x64) and is compared with running totals: 0x2D = 45 ends the
        // walkers and 0x55 = 85 = 45 + 40 ends the striders. The 15 left over run, so no site
        // holds the run share itself.
        EXPECT_EQ(s.Site("end", "pace1"), "B964000000");
        EXPECT_EQ(s.Site("end", "pace2"), "83FA2D");
        EXPECT_EQ(s.Site("end", "pace3"), "83FA2D");
        EXPECT_EQ(s.Site("end", "pace4"), "83FA55");
        EXPECT_NE(s.Site("end", "pace0"), s.Site("start", "pace0")) << "the roll's call asks us first";
        // E8 is a relative call. Only the opcode is checked, since the offset after it depends on
        // where the target was loaded.
        EXPECT_EQ(s.Site("end", "pace0").substr(0, 2), "E8");
    }
    {
        // 40 and 20 are the shipped shares, so there is nothing to write. ped_pin_walk has to be
        // off as well, because it alone redirects the call at pace0.
        const Session s = Play({"ped_max=14\nped_walk_pct=40\nped_run_pct=20\nped_pin_walk=0\n", "--frames 10" + LevelAt(5)});
        EXPECT_TRUE(s.Starting("[peds] pace roll").empty());
        EXPECT_TRUE(s.Starting("[peds] ped_pin_walk").empty());
        for (const char* site : {"pace0", "pace1", "pace2", "pace3", "pace4"}) EXPECT_EQ(s.Site("end", site), s.Site("start", site));
    }
}

// The 15 characters are the 14 pedestrians and the player. Eleven of them count as npc because
// only slots 4..63 do: with slots 0..14 filled, 4..14 are eleven. Each count reads -1 while there
// is no manager.
TEST(PedCap, TheDiagnosticReadsTheHostsCountsAndTheCharacterTable)
{
    const Session s = Play({"ped_max=14\nped_diag=1\n",
                            "--frames 300" + LevelAt(5, "log:[peds] active=-1") +
                                FrontAt(250, "log:[peds] active=14 free=0 total=14 (peakActive=14) | chars=15/64 npc=11 "
                                             "(peakChars=15 peakNpc=11)")});
    EXPECT_TRUE(s.Logged("[peds] read-only diag ARMED. mInstance@006C8464 charMgr@006C8470 (free+0xF4 active+0x1F4 "
                         "mpChar+0xC0[64]). Watching ped active and character occupancy vs 64 (npc-range 4..63)."));
    EXPECT_TRUE(s.Logged("[peds] active=-1 free=-1 total=-1 (peakActive=-1) | chars=-1/64 npc=-1 (peakChars=-1 peakNpc=-1)"))
        << "before the level: no manager";
}

TEST(PedCap, WithPerPathVarietyTheExitReportSaysHowManySpawnsItSteered)
{
    const Session s = Play({"ped_max=14\n", "--frames 600" + LevelAt(5)});
    const auto report = s.Starting("[peds] per-path variety: ");
    ASSERT_EQ(report.size(), 1u);
    // The number steered is not fixed, so only the wording after it is looked for; that the report
    // comes exactly once is checked above.
    EXPECT_NE(report[0].find(" spawns steered to a different model, "), std::string::npos);
    EXPECT_TRUE(s.Logged("[peds] ped_pin_walk: 0 pinned character(s) were set to a walk as they appeared."));
}

// One site of a group as another build has it: each group says so with its own line and leaves
// its own sites as shipped.
struct PedMismatch {
    const char* name;
    // The address given to --alter, in hex without a prefix.
    const char* alter;
    // Further keys, added after ped_max=14; each must end its line with a newline.
    std::string debug;
    std::vector<std::string> lines;  // logged
    // Sites whose bytes must be the same at the end of the run as at its start.
    std::vector<const char*> untouched;
    long peds;  // the crowd's peak; -1 not checked
    std::string enhanced;  // the ENHANCED line, or empty when the raise did not go in
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise a
// failure would show the struct as raw bytes.
void PrintTo(const PedMismatch& c, std::ostream* os) { *os << c.name; }

class PedGroups : public testing::TestWithParam<PedMismatch> {};

// Each case alters one address, then checks three things: the group's own lines are logged, its
// sites keep their bytes, and the rest of the raise went in or stayed out as the case expects.
TEST_P(PedGroups, LeaveTheirSitesAsShippedWithTheirLine)
{
    const auto& c = GetParam();
    const Session s = Play({"ped_max=14\n" + c.debug, std::string("--frames 300 --alter ") + c.alter + LevelAt(5)});
    const auto alter = s.Tagged("alter");
    ASSERT_EQ(alter.size(), 1u);
    EXPECT_EQ(alter[0].Get("ok"), "1");
    for (const auto& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line << "\n" << testing::PrintToString(s.Starting("[peds]"));
    for (const char* site : c.untouched) EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
    if (c.peds >= 0) {
        EXPECT_EQ(s.Peak("peds"), c.peds);
    }
    // An empty string is a check of its own: no ENHANCED line may appear at all.
    if (c.enhanced.empty()) EXPECT_TRUE(s.Starting("[peds] ENHANCED").empty());
    else EXPECT_TRUE(HasEnhanced(s, c.enhanced)) << testing::PrintToString(s.Starting("[peds] ENHANCED"));
    EXPECT_EQ(s.Faults(), 0u);
}

// The sites that carry the pool's place and size. They are patched together or not at all, since a
// pool moved in some of them only would leave the code using two pools.
const std::vector<const char*> kPool = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11", "p12", "p13"};
const char kAbort[] = "[peds] cap-raise ABORT: site/const signature mismatch; staying vanilla (7).";

// Takes the list by value, so kPool itself stays unchanged for the other cases.
std::vector<const char*> With(std::vector<const char*> a, std::initializer_list<const char*> more)
{
    a.insert(a.end(), more);
    return a;
}

// Setup, PoolSite and SpawnDistance stop the whole raise and leave 7 people; the others lose their
// own part alone. Picker takes commit with it. PaceRoll loses the shares and the pinned walk,
// PaceRollCall the pinned walk only. CollisionAreas still reaches 14, because the shipped 18 areas
// hold that many. The lambda supplies the test names, so each name must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Groups, PedGroups,
    testing::Values(
        PedMismatch{"Setup", "502650", "", {"[peds] Init sig mismatch @00502650 (83 C4 EC); ped features disabled."},
                    With(kPool, {"addped", "picker", "commit", "pace0", "pace1", "dist"}), 7, ""},
        PedMismatch{"PoolSite", "5026EC", "", {kAbort}, With(kPool, {"addped", "picker", "dist"}), 7, ""},
        PedMismatch{"SpawnDistance", "604A18", "", {kAbort}, With(kPool, {"addped", "picker", "commit"}), 7, ""},
        // the models' counts as the script gave them: 6 of 2 each
        PedMismatch{"AddPed", "453EF2", "", {}, {"addped"}, 12, Enhanced(14, "", "ok(sticky-success)", "on", "FAIL(sig)")},
        PedMismatch{"Picker", "50336E", "", {}, {"picker", "commit"}, -1, Enhanced(14, "", "FAIL(sig)")},
        PedMismatch{"ActivatePedFrame", "5031FD", "", {}, {"apframe", "apcall"}, 14,
                    Enhanced(14, "", "ok(sticky-success)", "FAIL(ActivatePed frame sig)")},
        PedMismatch{"PaceRoll", "502386", "",
                    {"[peds] ped_walk_pct / ped_run_pct: the pace roll at 0x00502380 is not the code expected - left alone."},
                    {"pace0", "pace1", "pace2", "pace3", "pace4"}, 14, Enhanced(14)},
        PedMismatch{"PaceRollCall", "502380", "",
                    {"[peds] ped_pin_walk: the pace roll's call at 0x00502380 is not the code expected - pinned characters keep "
                     "the rolled pace.",
                     "[peds] pace roll: 45 in 100 walk, 40 stride, 15 run."},
                    {"pace0"}, 14, Enhanced(14)},
        PedMismatch{"Spacing", "6078B0", "", {}, {"spacing"}, 14, Enhanced(14, "(spc FAIL)")},
        PedMismatch{"CollisionAreas", "519412", "ped_char_areas=24\n",
                    {"[peds] ped_char_areas ABORT: CollisionManager ctor @00519412 or the WPM band block @004DC9FE does not "
                     "match retail. Nothing patched."},
                    {"coll0", "coll1", "coll2", "band"}, 14, Enhanced(14)}),
    [](const auto& p) { return std::string(p.param.name); });

// Makes the same change as the ActivatePedFrame case, but over the 600 frames in which the
// unaltered run does write its variety report, so a missing report is not due to a shorter run.
// The crowd must still fill to 14.
TEST(PedCap, WithoutThePathsFrameEveryDecisionSeesNoPositionAndNothingIsSteered)
{
    const Session s = Play({"ped_max=14\n", "--frames 600 --alter 5031FD" + LevelAt(5)});
    EXPECT_TRUE(s.Starting("[peds] per-path variety").empty()) << "not in force, and nothing steered";
    EXPECT_EQ(s.Peak("peds"), 14);
}

struct BadInput {
    const char* name;
    std::string debug;
    std::vector<std::string> lines;  // each a line of the log, or the start of one ending in '*'
    long perModel;  // the level's per-model maximum (AddPed's count of 2 times the multiplier); -1 not checked
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Each case gives keys outside their range and looks at the value that was used instead, as seen
// in the log and in the level's record.
class PedKeys : public testing::TestWithParam<BadInput> {};

TEST_P(PedKeys, OutOfRangeAreClampedToWhatTheInstallerCanUse)
{
    const auto& c = GetParam();
    const Session s = Play({c.debug, "--frames 20" + LevelAt(5)});
    for (const auto& line : c.lines) {
        // An entry must not be empty, since back() needs a character. With a '*' the rest is
        // searched for anywhere in a line, which is how "cap 7->20 pool@*" matches although the
        // line begins with other text.
        if (line.back() == '*') {
            bool found = false;
            for (const auto& l : s.log) found = found || l.find(line.substr(0, line.size() - 1)) != std::string::npos;
            EXPECT_TRUE(found) << line << "\n" << testing::PrintToString(s.Starting("[peds]"));
        } else {
            EXPECT_TRUE(s.Logged(line)) << line << "\n" << testing::PrintToString(s.Starting("[peds]"));
        }
    }
    // An empty list does not mean unchecked: the run must then log no [peds] line whatsoever.
    if (c.lines.empty()) {
        EXPECT_TRUE(s.Starting("[peds]").empty()) << testing::PrintToString(s.Starting("[peds]"));
    }
    if (c.perModel >= 0) {
        // Two per model times the multiplier: the default x2 gives 4, a multiplier of 0 is raised
        // to 1 and gives 2, and 50 is cut to 8 and gives 16. With ped_max=-5 the script's own 2
        // stays.
        EXPECT_EQ(static_cast<long>(s.Level(0)->Num("ped_max_each")), c.perModel);
    }
    EXPECT_EQ(s.Faults(), 0u);
}

// CharacterAreasHuge asks for the largest 32-bit int, to which adding the 15 and 4 in that type
// would overflow; it must still be trimmed to 66 - 15 - 4 = 47. In PacesAboveAHundred the walk
// share is cut to 100 first and leaves nothing of the 50 asked for running.
INSTANTIATE_TEST_SUITE_P(
    Keys, PedKeys,
    testing::Values(BadInput{"PedMaxHuge", "ped_max=1000\n", {"cap 7->20 pool@*"}, 4},
                    BadInput{"PedMaxNegative", "ped_max=-5\nped_pin_walk=0\n", {}, 2},
                    BadInput{"ModelMultZero", "ped_model_mult=0\n", {"model-mult=x1 *"}, 2},
                    BadInput{"ModelMultHuge", "ped_model_mult=50\n", {"model-mult=x8 *"}, 16},
                    BadInput{"SpacingTiny", "ped_spacing_mult=0.1\n", {"spacing=x1.00 selection*"}, -1},
                    BadInput{"SpacingHuge", "ped_spacing_mult=9\n", {"spacing=x4.00 selection*"}, -1},
                    BadInput{"CharacterAreasHuge",
                             "ped_char_areas=2147483647\nped_max=7\n",
                             {"[peds] collision areas: 15 vehicles + 2147483647 characters + 4 fixed exceeds the 66-area total "
                              "this stays inside; trimming.",
                              "[peds] collision areas: vehicles 15 -> 15, characters 18 -> 47, total 37 -> 66.*"},
                             -1},
                    BadInput{"VehicleAreasNegative", "traffic_car_areas=-100\nped_max=7\nped_pin_walk=0\n", {}, -1},
                    BadInput{"PacesAboveAHundred", "ped_walk_pct=150\nped_run_pct=50\n", {"[peds] pace roll: 100 in 100 walk, 0 stride, 0 run."}, -1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
