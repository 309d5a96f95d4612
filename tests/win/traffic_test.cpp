// The traffic pool lift in the stand-in host with the real DLL: at the front end, 6 s after the
// service thread starts, the lift goes in; the level built next carries the lifted pool and
// cap, and the stand-in's record counts the cars on its road each frame. Another mod's change to
// a site before the lift leaves the host as shipped; one after it reverts the lift.
#include <windows.h>

#include <cstdio>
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
using popsession::VanillaPlus;

// The lift's own preset (Enhanced), then the stored one (Vanilla+, the lift's cap), the pieces
// the first preset installs between them.
std::vector<std::string> Presets(int cars)
{
    // Only the cap in the last line follows the argument. The first preset is pinned at active=10
    // whatever the key says, so Presets(12) goes from active=10 to active=12, and the callers
    // compare the lines in this order.
    return {"[traffic] spawn gate installed (0x4FFDA8/B2/C0, 0x4FFE23, 0x4FFE82, 0x500029): staggered circles ON, near "
            "top-up after 0.0 s of empty road (0 = off), turn hold off, stepping rings off.",
            "[traffic] adaptive spawn fade ON: a new traffic car fades in over 700 ms from the moment it is planted; the "
            "distance fade covers only the last 30 m before the far edge (0x5013F5, 0x501415).",
            "[traffic] preset -> Enhanced (active=10, radius x1.54).",
            "[traffic] preset -> Vanilla+ (active=" + std::to_string(cars) + ", radius x1.30)."};
}

// Belongs to a lift without the extended ring: the PoolSize-only session expects it right before
// the pool=29 line, and the session with the key at 20 checks that it is absent. 29 is one less
// than the 30 slots of the ring.
constexpr char kRingCut[] =
    "[traffic] pool 65 -> 29: the under-construction ring holds 30 and the extension is not installed, so a bigger burst "
    "would wrap it and the .con scripts would write through a NULL slot (the 31-car crash @0x4D9E23). 29 slots still means "
    "up to 29 distinct traffic models against vanilla's 5.";

// The pool is 65 with the construction ring extended (the stand-in's ring sites are retail's),
// 29 without it.
std::string Installed(int cap, int pool = 65)
{
    // snprintf cuts anything longer than the buffer without an error, so a longer log text needs a
    // bigger buffer or the comparison fails on the missing end.
    char line[256];
    // The byte count is 40 per vehicle plus 4: 65 vehicles give 2604 and 29 give 1164. The
    // PoolAllocation clobber case expects the same 2604 as the value the lift wrote.
    snprintf(line, sizeof line,
             "[traffic] pool/cap installed: pool=%d vehicles (%d bytes), active cap %d, 13 loop bounds patched, "
             "GetFree(ring)+SetMax replaced, model-cap bypassed.",
             pool, pool * 40 + 4, cap);
    return line;
}

// The car variety's lines: its install, before the lift's, and its word at each level's group
// (the stand-in's four models are no level's).
const std::vector<std::string> kVariety = {
    "[traffic] variety installed (car mode = Vanilla+).",
    "[traffic] picker record override installed (5-model group limit lifted).",
    "[traffic] empty-group guard installed @00500E6B (a map mod's empty traffic group is filled from our roster instead of "
    "dividing by zero)."};
// The fixes installed around the lift: the wheels before the car variety, the sound guards after it.
constexpr char kWheelOffset[] =
    "[traffic] wheel offset: traffic cars' wheels follow the car's suspension Y offset, as when driven (0x4E7799) - Rumb's "
    "bus and the character cars no longer float in traffic.";
// Comes second among the install lines, after kFollowOn and before kWheelOffset. The tests that
// compare the whole log depend on that order.
constexpr char kScriptWatch[] =
    "[traffic] freeroam_traffic_on_load ON: mission scripts are watched as they are read (SetMaxTraffic, RESET_TO_HERE, "
    "CloseMission); a free-roam script's skipped first-stage request is made on its behalf.";
// The active list census of a session without VehicleCentral: it never sampled.
constexpr char kNoCensus[] =
    "[traffic] active vehicle list (the game's fixed 30, shared by traffic, the player, mission cars, parked cars and "
    "wrecks): peak 0 in use (0 of them traffic) on level 0; within 4 of full in 0 of 0 samples.";
// The zeros are part of the match: a session in which such a request was made would fail the
// whole-log comparisons.
constexpr char kScriptWatchReport[] =
    "[traffic] free-roam requests made on a skipped first stage's behalf: 0 (0 script(s) read with a request).";
constexpr char kSoundGuards[] = "[traffic] vehicle sound-carrier NULL guard installed (GetPosition/GetVelocity).";
// Expected once per level built. The clobber test lists it twice, the second time after the
// stand-down, because it goes on to a second level.
constexpr char kUnrecognised[] = "[traffic] cars: unrecognized group; picker falls back to it.";
// The following distance's lines: installed with the traffic fixes before the lift, its session
// line the last of the exit reports' traffic lines.
constexpr char kFollowOn[] =
    "[traffic] follow_length ON: a traffic car brakes for the real length of itself and the car ahead, and for its own "
    "real front at a pedestrian or the end of the road (88 cars measured; ordinary cars keep the original allowances) "
    "(0x40FFCA, 0x40FFE9, 0x40FFF5).";
constexpr char kFollowSession[] =
    "[traffic] follow_length session: 0 braking calls for a vehicle ahead, 0 with a pair longer than the original 5.0 m "
    "allowance (largest 0.0 m).";

// t0 to t12 are the cap sites in row order, so row 9 of a case is t9; the last three are the two
// replaced functions and the cap test. The tests loop over this list to prove the host is as
// shipped, so a site left out here goes unchecked. The two ring sites, vcpush and vcpop, are not
// in it and are checked by name.
const char* const kTrafficSites[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12",
                                     "getfree", "setmax", "captest"};

// Runs the same host twice, once with the shipped count and once lifted. The pool the host built,
// the cap and the cars on the road are checked separately, because a bigger pool alone would not
// show that the added slots get used.
TEST(TrafficPool, TheLiftedPoolAndCapPutTwelveCarsOnTheRoadAgainstTheShippedFive)
{
    const struct {
        const char* name;
        const char* debug;
        // Empty means the level has no log line to wait for, "Enhanced+" selects that preset's
        // line, and any other text, such as "lifted", selects VanillaPlus(12).
        const char* wait;
        long cars, poolCount, maxTraffic;
    } cases[] = {
        {"shipped", "traffic_max=5\nped_max=7\n", "", 5, 5, 5},
        {"lifted", "traffic_max=12\nped_max=7\ntraffic_preset=1\n", "lifted", 12, 65, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // !*c.wait looks at the first character, so it is true for the empty text. A lifted run
        // must not build its level before the preset line, or the host would size the pool while
        // it is still the shipped one.
        const Session s = Play({c.debug, "--frames 700" + LevelAt(5, !*c.wait                          ? ""
                                                      : std::string(c.wait) == "Enhanced+"
                                                          ? "log:[traffic] preset -> Enhanced+ (active=12, radius x1.54)."
                                                          : VanillaPlus(12))});
        EXPECT_EQ(s.run.exitCode, 0u);
        const auto level = s.Level(0);
        // Stops the test before the record is dereferenced when no level was built. The rows after
        // this one are then not run.
        ASSERT_TRUE(level);
        EXPECT_EQ(static_cast<long>(level->Num("pool_count")), c.poolCount) << "the pool the host built";
        EXPECT_EQ(static_cast<long>(level->Num("max")), c.maxTraffic);
        EXPECT_EQ(s.Peak("cars"), c.cars);
        EXPECT_EQ(s.Peak("max"), c.maxTraffic) << "the level's script asked for its 5 of 5";
        // the cars leave after 5 s out of sight and others take their place
        EXPECT_GE(s.Last("cars_placed"), 2 * c.cars);
        // Compares two truths, so it checks both directions: with a pool of 5 no car may appear
        // beyond the fifth slot, and with 65 at least one must.
        EXPECT_EQ(s.Peak("beyond5") > 0, c.poolCount > 5) << "cars in the slots the lift added";
        EXPECT_EQ(s.Faults(), 0u);
    }
}

// A key of 20 gives a cap of 15 in the install line, in the level's max and in the peak of cars,
// while the pool is still 65. A key of 5 asks for no more than the host ships with, so nothing is
// patched.
TEST(TrafficPool, AKeyAboveFifteenIsUsedAsFifteenAndNoneAboveFiveArmsNothing)
{
    {
        const Session s = Play({"traffic_max=20\ntraffic_preset=1\n", "--frames 60" + LevelAt(5, VanillaPlus(15))});
        EXPECT_FALSE(s.Logged(kRingCut)) << "the ring is extended: no cut";
        EXPECT_TRUE(s.Logged(Installed(15)));
        EXPECT_EQ(s.Level(0)->Num("max"), 15u);
        EXPECT_EQ(s.Peak("cars"), 15);
    }
    {
        // the diagnostic's line comes at every 64th poll: the 5th is well past the 6 s
        const Session s = Play({"traffic_max=5\ntraffic_diag=1\n",
                                "--frames 60" + LevelAt(5, "logs:5:[traffic] mInstance=00000000 (no TrafficManager yet).")});
        // The prefix covers the installed, waiting, not-applied and ring-cut lines at once, since
        // they all begin this way.
        EXPECT_TRUE(s.Starting("[traffic] pool").empty());
        // Site gives a site's bytes as recorded at the named point of the run. Equal bytes at
        // start and end mean the lift left nothing behind.
        for (const char* site : kTrafficSites) EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
        EXPECT_EQ(s.Peak("cars"), 5);
    }
}

// The first level loads at frame 2, before the lift is due. The return to the front end waits for
// the waiting line and the second level waits for the preset line, so the steps keep their order
// however fast the machine is.
TEST(TrafficPool, ALevelLoadedWhenTheSixSecondsPassKeepsTheLiftWaitingUntilTheFrontEnd)
{
    const Session s = Play({"traffic_max=12\ntraffic_preset=1\n", "--frames 120" + LevelAt(2) +
                                                                       FrontAt(40, "log:[traffic] pool/cap waiting") +
                                                                       LevelAt(60, VanillaPlus(12))});
    // Levels are numbered in the order they were built, and the same index picks the level in
    // Peak.
    const auto first = s.Level(0), second = s.Level(1);
    ASSERT_TRUE(first && second);
    // The stand-in's level is context 9, the level a finished load switches to.
    char waiting[256];
    // The manager's address differs from run to run, so the expected line is built from the one
    // the first level recorded.
    snprintf(waiting, sizeof waiting,
             "[traffic] pool/cap waiting: a level is already loaded (context 9, TrafficManager %08X) - the pool is sized when "
             "that manager is built, so traffic stays vanilla until the main menu.",
             static_cast<unsigned>(first->Num("tm")));
    // Comparing the whole list also checks that the waiting line is written once and not again at
    // each poll, and that no not-applied line comes with it.
    EXPECT_EQ(s.Starting("[traffic] pool/cap"),
              (std::vector<std::string>{waiting, "[traffic] pool/cap: back at the main menu (context 2) - installing now.",
                                        Installed(12)}));
    // The host sizes the pool when it builds the manager, so the first level keeps 5 even though
    // the lift goes in later. The second level is the first one built with 65.
    EXPECT_EQ(first->Num("pool_count"), 5u);
    EXPECT_EQ(s.Peak("cars", 0), 5);
    EXPECT_EQ(second->Num("pool_count"), 65u);
    EXPECT_EQ(s.Peak("cars", 1), 12);
}

// A script's word n of 5 becomes (n x cap + 2) / 5 in whole numbers, where the + 2 rounds to the
// nearest car. With a cap of 12, a word of 5 gives 62 / 5 = 12 and a word of 0 gives 2 / 5 = 0, so
// a script that turns traffic off still does.
TEST(TrafficPool, TheScriptsWordIsTheSameShareOfTheLiftedCap)
{
    const struct {
        const char* name;
        // A row that needs a [gameplay] key opens that section and ends by reopening [debug], so
        // that anything written after it is back in the section it expects.
        const char* debug;
        const char* wait;
        // The caps expected after the script's words 2, 0 and 5 inside a mission and 2 in free
        // roam. Each of the two scale keys, set to 0, lifts the word 2 to the full 12 on its own
        // side only, and a word of 0 stays 0 in both.
        long mission2, mission0, mission5, freeRoam2;
    } cases[] = {
        {"lifted", "traffic_max=12\ntraffic_preset=1\n", "lifted", 5, 0, 12, 5},  // (2 x 12 + 2) / 5
        {"free roam always full", "traffic_max=12\ntraffic_preset=1\n[gameplay]\nfreeroam_traffic_scale=0\n[debug]\n", "lifted", 5, 0,
         12, 12},
        {"missions always full", "traffic_max=12\ntraffic_preset=1\n[gameplay]\nmission_traffic_scale=0\n[debug]\n", "lifted", 12, 0,
         12, 5},
        {"shipped", "traffic_max=5\n", "", 2, 0, 5, 2},
        {"Enhanced+", "traffic_preset=4\n", "Enhanced+", 5, 0, 12, 5},  // (2 x 12 + 2) / 5
        {"Enhanced+, missions always full", "traffic_preset=4\n[gameplay]\nmission_traffic_scale=0\n[debug]\n", "Enhanced+", 12, 0,
         12, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mission lasts from frame 20 to 100, so the words at 30, 50 and 70 fall inside it and
        // the one at 110 counts as free roam. Moving a frame across either edge changes which
        // scale key applies.
        const Session s = Play({c.debug, "--frames 130 --mission 20-100 --script-traffic 30:2 --script-traffic 50:0 "
                                         "--script-traffic 70:5 --script-traffic 110:2" +
                                             LevelAt(5, !*c.wait                          ? ""
                                                      : std::string(c.wait) == "Enhanced+"
                                                          ? "log:[traffic] preset -> Enhanced+ (active=12, radius x1.54)."
                                                          : VanillaPlus(12))});
        // One record per script word, in the order given. The comparison below therefore also
        // fails if a word is missing or recorded twice.
        std::vector<long> max;
        for (const auto& e : s.Tagged("script_traffic")) max.push_back(static_cast<long>(e.Num("max")));
        EXPECT_EQ(max, (std::vector<long>{c.mission2, c.mission0, c.mission5, c.freeRoam2}));
    }
}

// One site of a group as another build has it: the lift compares every site first and leaves
// the host exactly as shipped, with the line that names the site.
struct MismatchCase {
    const char* name;
    const char* alter;  // the host address the stand-in changes
    const char* site;   // its name in the record
    int row;            // the cap site's row; -1 for the other groups
    // Empty for the cap rows, whose line the test builds from its tables. It may hold two %02X,
    // which the test fills with the first two bytes of the altered site.
    std::string line;   // for the other groups
    // Keys added after traffic_max and ped_max; empty when the case needs none.
    std::string debug;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure;
// without it, it would dump the raw bytes of the struct.
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

// Reads a little-endian number of width bytes from a site's hex text, two digits per byte,
// starting at the highest byte. From "81FE20030000", offset 2 and width 4 take the bytes 20 03 00
// 00, which is 0x320 or 800.
unsigned long Operand(const std::string& hex, int offset, int width)
{
    unsigned long v = 0;
    // The text must cover offset + width bytes, or substr or stoul throws. Width may be at most 4,
    // because unsigned long has 32 bits on Windows.
    for (int i = width - 1; i >= 0; --i) v = v * 256 + std::stoul(hex.substr(static_cast<size_t>(2 * (offset + i)), 2), nullptr, 16);
    return v;
}

class TrafficMismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(TrafficMismatch, LeavesTheHostAsShippedWithTheLineThatNamesTheSite)
{
    const auto& c = GetParam();
    // Row -2 allows ModelCap alone, so its mismatch is reported by the lone bypass and the level
    // waits for that line. The other rows try the lift and wait for the not-applied line.
    const Session s = Play({"traffic_max=12\nped_max=7\n" + c.debug,
                            std::string("--frames 60 --alter ") + c.alter +
                                LevelAt(5, c.row == -2 ? "log:[traffic] model-cap bypass" : "log:[traffic] pool/cap not applied")});
    const auto alter = s.Tagged("alter");
    ASSERT_EQ(alter.size(), 1u);
    // The change must have taken hold in the host, otherwise the session would be an ordinary lift
    // and say nothing about a mismatch.
    EXPECT_EQ(alter[0].Get("ok"), "1");
    // The start record already holds the altered bytes. They supply the values for the expected
    // line, and "as shipped" below means that the altered site, too, is left as it was found.
    const std::string altered = s.Site("start", c.site);
    std::string line = c.line;
    if (c.row >= 0) {
        // Where the number sits inside each cap site's instruction, by row. The three tables and
        // the names t0 to t12 share one index, so a new row has to go into all of them at the same
        // place.
        static const int kOffset[] = {2, 1, 2, 1, 2, 2, 2, 2, 2, 1, 1, 2, 3};
        // Rows 8 and 10 hold a single byte and the others four. Reading four bytes at those two
        // would mix the next instruction into the expected number.
        static const int kWidth[] = {4, 4, 4, 4, 4, 4, 4, 4, 1, 4, 1, 4, 4};
        // These are the addresses of the instructions, not of their numbers, and they are not in
        // ascending order: row 9 lies below row 8.
        static const unsigned kAddress[] = {0x4FFB68, 0x4FFBDA, 0x4FFC42, 0x50063C, 0x500759, 0x500856, 0x5009FF,
                                            0x500F82, 0x5012AE, 0x500BF0, 0x500C16, 0x500C1E, 0x500C40};
        char text[160];
        snprintf(text, sizeof text, "[traffic] cap site %d @%08X mismatch (op %02lX imm %lX); count NOT raised.", c.row,
                 kAddress[c.row], Operand(altered, 0, 1), Operand(altered, kOffset[c.row], kWidth[c.row]));
        line = text;
    } else if (line.find("%02X") != std::string::npos) {
        char text[320];
        // The case's own text serves as the format, so it must contain exactly these two %02X and
        // no other percent sign.
        snprintf(text, sizeof text, line.c_str(), static_cast<unsigned>(Operand(altered, 0, 1)),
                 static_cast<unsigned>(Operand(altered, 1, 1)));
        line = text;
    }
    EXPECT_TRUE(s.Logged(line)) << line << "\n" << testing::PrintToString(s.Starting("[traffic]"));
    for (const char* site : kTrafficSites) EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site << " as shipped";
    EXPECT_EQ(s.Level(0)->Num("pool_count"), 5u);
    // An upper bound only: with one of its sites altered, the host is not required to reach five
    // cars, just not to exceed them.
    EXPECT_LE(s.Peak("cars"), 5);
    EXPECT_EQ(s.Faults(), 0u);
}

// Follows the line that names the site. Most cases only wait for its beginning; the test after the
// cases checks it in full.
const char kNotApplied[] =
    "[traffic] pool/cap not applied (deferred check): the engine's traffic loops are not the retail ones. Another mod owns "
    "them, so traffic stays vanilla rather than walking a ring with a bound we do not control.";

// Each cap row's address, site name and row number must agree with the tables in the test. CapTest
// and CapTestAlone alter the same site and differ in the keys and the line, since one refuses the
// whole lift and the other just the bypass. The names become test names, so they have to be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Groups, TrafficMismatch,
    testing::Values(MismatchCase{"FirstCapSite", "4FFB68", "t0", 0, "", ""}, MismatchCase{"PoolCount", "5012AE", "t8", 8, "", ""},
                    MismatchCase{"PoolAllocation", "500BF0", "t9", 9, "", ""},
                    MismatchCase{"ActiveCap", "500C40", "t12", 12, "", ""},
                    MismatchCase{"GetFree", "501200", "getfree", -1,
                                 "[traffic] GetFreeTrafficVehicle sig mismatch @00501200; count NOT raised.", ""},
                    MismatchCase{"SetMax", "500B10", "setmax", -1, "[traffic] SetMaxTraffic sig mismatch @00500B10; count NOT raised.",
                                 ""},
                    MismatchCase{"CapTest", "500EA0", "captest", -1,
                                 "[traffic] InitRandomVehicle cap-test sig mismatch @00500EA0 (%02X %02X); count NOT raised.", ""},
                    MismatchCase{"CapTestAlone", "500EA0", "captest", -2,
                                 "[traffic] model-cap bypass NOT installed: cap-test sig mismatch @00500EA0 (%02X %02X) - somebody "
                                 "else owns this site, so it is left exactly as found.",
                                 "foreign_world=0\ntraffic_conflict_seen=1\nforeign_allow=ModelCap\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Alters row 4 and expects two lines: one for the site and one for the lift as a whole.
TEST(TrafficPool, EveryCapSiteMismatchAlsoSaysTheLiftIsNotApplied)
{
    const Session s = Play({"traffic_max=12\n", "--frames 20 --alter 500759" + LevelAt(5, "log:[traffic] pool/cap not applied")});
    EXPECT_TRUE(s.Logged(kNotApplied));
    EXPECT_EQ(s.Starting("[traffic] cap site").size(), 1u) << "the first mismatch ends the check";
}

// Another mod rewrites one of the lifted sites a while into the level.
struct ClobberCase {
    const char* name;
    int row;
    const char* site;
    // Address of the number inside the instruction, which is what the clobber line prints: row 9
    // starts at 0x500BF0 with its number at offset 1, hence 0x500BF1.
    unsigned operand;
    // The number the lift put there and the one found later, as the line prints them in decimal.
    unsigned wrote, theirs;
    const char* kind;
    std::string theirBytes;  // the site as the other mod left it
};

void PrintTo(const ClobberCase& c, std::ostream* os) { *os << c.name; }

class TrafficClobber : public testing::TestWithParam<ClobberCase> {};

// The lift goes in and a level is built with it, then the site is rewritten at frame 150. The
// front end waits for the stand-down line, so the flow record at 200 shows the host after the
// revert, and the level at 220 shows which pool is built from then on.
TEST_P(TrafficClobber, RevertsTheLiftKeepsTheirSiteAndRemembersTheConflict)
{
    const auto& c = GetParam();
    harness::GameDir dir;
    const Session s = Play({"traffic_max=12\nped_max=7\ntraffic_preset=1\n",
                            "--frames 400 --clobber " + std::to_string(c.row) + "@150" + LevelAt(5, VanillaPlus(12)) +
                                FrontAt(200, "log:[traffic] STOOD DOWN") + LevelAt(220)},
                           &dir);
    EXPECT_EQ(s.run.exitCode, 0u) << "the host plays on";
    EXPECT_EQ(s.Faults(), 0u);
    const auto clobber = s.Tagged("clobber");
    ASSERT_EQ(clobber.size(), 1u);
    EXPECT_EQ(clobber[0].Num("value"), c.theirs);
    char clobbered[320];
    snprintf(clobbered, sizeof clobbered,
             "[traffic] CAP SITE CLOBBERED @%08X: wrote %u, now reads %u (%s). Another mod has rewritten this site since we "
             "patched it - the pool and the code walking it no longer agree.",
             c.operand, c.wrote, c.theirs, c.kind);
    // The complete traffic log in order: fixes, car variety, sound guards, lift, presets, first
    // level, conflict, stand-down, second level, exit reports. A new [traffic] line in the DLL has
    // to be added here and in the PoolSize session, which is compared the same way.
    std::vector<std::string> lines = {kFollowOn, kScriptWatch, kWheelOffset};
    lines.insert(lines.end(), kVariety.begin(), kVariety.end());
    lines.push_back(kSoundGuards);
    lines.push_back(Installed(12));
    for (const auto& l : Presets(12)) lines.push_back(l);
    lines.push_back(kUnrecognised);
    // The script's 5 of 5 scaled to the lifted cap: (5 x 12 + 2) / 5 = 12.
    lines.push_back("[traffic] traffic cap 12 of 12 (free roam: the same share of our count; the scripts' last word was 5 of 5).");
    lines.push_back(clobbered);
    for (const char* l :
         {"[traffic] 1 of 13 cap site(s) are no longer what we wrote.",
                  "[traffic] traffic_conflict_seen written to veltra.ini - the NEXT launch will not install any traffic patch "
                  "at all. This launch cannot be saved: the fleet was pre-created before the conflict was visible.",
                  "[traffic] STOOD DOWN: another mod owns the traffic pool, so our pool lift, GetFree/SetMax replacements and "
                  "cap bypass have all been reverted. Ambient traffic is now whatever that mod configures. This is deliberate "
                  "- we cannot share a resized vehicle array with anyone.",
                  kUnrecognised, kNoCensus, kScriptWatchReport, kFollowSession})
        lines.push_back(l);
    EXPECT_EQ(s.Starting("[traffic] "), lines);
    // within the poll that saw it: the functions and every site still ours are as shipped
    for (const char* site : kTrafficSites) {
        // The last argument is the frame of the scripted step, here the front end at 200.
        const std::string now = s.Site("flow", site, 200);
        // The revert must pass over the rewritten site: putting the shipped bytes back there would
        // destroy the other mod's change.
        if (std::string(site) == c.site) EXPECT_EQ(now, c.theirBytes) << "their site stays theirs";
        else EXPECT_EQ(now, s.Site("start", site)) << site;
    }
    // the construction ring's extension goes with the lift: both its sites as shipped again
    EXPECT_TRUE(s.Logged("[vcring] ring extension reverted; the engine's own 30-slot push and pop are back. Our shim "
                         "hardcodes a divisor of 30, which is only true of retail."));
    // The first check proves the extension was in during the first level; without it the second
    // would also pass if the ring had never been extended.
    for (const char* site : {"vcpush", "vcpop"}) {
        EXPECT_NE(s.Site("start", site), s.Site("flow", site, 5)) << site << " was ours in the first level";
        EXPECT_EQ(s.Site("flow", site, 200), s.Site("start", site)) << site;
    }
    EXPECT_NE(s.ini.find("traffic_conflict_seen=1"), std::string::npos) << s.ini;
    const auto second = s.Level(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Num("pool_count"), 5u) << "the next pool is the host's own";
    EXPECT_EQ(second->Num("max"), 5u);
    EXPECT_EQ(s.Peak("max", 1), 5);
}

// Both rewrites are a pool of 20 vehicles: 20 x 40 = 800 for the pool end and 804 for the
// allocation, against the 2600 and 2604 written for 65. The bytes agree with the numbers: 24 03 00
// 00 after the first byte is 0x324, or 804.
INSTANTIATE_TEST_SUITE_P(Rows, TrafficClobber,
                         testing::Values(ClobberCase{"PoolAllocation", 9, "t9", 0x500BF1, 2604, 804, "loop bound", "6824030000"},
                                         ClobberCase{"PoolEnd", 0, "t0", 0x4FFB6A, 2600, 800, "pool end", "81FE20030000"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Read-only, and held by another program that lets nobody write it (under Wine a test that runs
// as root writes read-only files all the same).
TEST(TrafficPool, ASettingsFileThatCannotBeWrittenAtTheStandDownIsSaidAndTheStandDownCompletes)
{
    const Session s = Play({"traffic_max=12\n", "--frames 300 --clobber 9@100 --lock-file 6:veltra.ini" + LevelAt(5, kLifted) +
                                                    FrontAt(200, "log:[traffic] STOOD DOWN"),
                            "", true});
    const auto lock = s.Tagged("lock_file");
    ASSERT_EQ(lock.size(), 1u);
    // The lock must really be held; otherwise the write could succeed and the session would test
    // the ordinary stand-down.
    EXPECT_EQ(lock[0].Get("ok"), "1");
    const auto lines = s.Starting("[traffic] traffic_conflict_seen");
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 is a starts-with test. The error number after the bracket is left
    // open, so the test does not depend on which error the system reports.
    EXPECT_EQ(lines[0].rfind("[traffic] traffic_conflict_seen could NOT be written to veltra.ini (error ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("the next launch does not know of this conflict"), std::string::npos);
    EXPECT_EQ(s.ini.find("traffic_conflict_seen"), std::string::npos) << "the file as it was";
    // The failed write must not cut the stand-down short: both replaced functions are the host's
    // own again.
    EXPECT_EQ(s.Site("flow", "getfree", 200), s.Site("start", "getfree"));
    EXPECT_EQ(s.Site("flow", "setmax", 200), s.Site("start", "setmax"));
    EXPECT_EQ(s.Faults(), 0u);
}

TEST(TrafficPool, TheRememberedConflictKeepsTheNextLaunchOffTheHostWhileTheStartupVerdictUsesIt)
{
    // Both launches use this one directory, so the second starts from the settings file the first
    // left behind.
    harness::GameDir dir;
    Play({"traffic_max=12\nped_max=7\n", "--frames 300 --clobber 9@100" + LevelAt(5, kLifted) +
                                             FrontAt(200, "log:[traffic] STOOD DOWN")},
         &dir);
    // The second launch has no meaning without the flag, so the test ends here if it was not
    // written.
    ASSERT_NE(dir.Read("veltra.ini").find("traffic_conflict_seen=1"), std::string::npos);
    // the next launch: with foreign_world declared, the remembered flag is the start-up verdict
    std::string ini = dir.Read("veltra.ini");
    // Replaces the seven characters of the section header with the header and two keys, which puts
    // them inside that section. traffic_diag supplies the line the next level waits for. If the
    // header were absent, replace would throw.
    ini.replace(ini.find("[debug]"), 7, "[debug]\nforeign_world=0\ntraffic_diag=1");
    ASSERT_TRUE(dir.Write("veltra.ini", ini));
    // The fifth diagnostic line comes well after the lift would be due, so untouched sites mean it
    // was kept out and not merely late.
    const Session next = Play({"", "--frames 40" + LevelAt(5, "logs:5:[traffic] mInstance=")}, &dir);
    EXPECT_TRUE(next.Logged(
        "[traffic] another mod owns the world (remembered flag or startup probe), so it owns the vehicle pool, so the pool "
        "lift, active-cap and under-construction ring extension are NOT installed this session. Car variety, NPC drivers and "
        "the sound guards still are - they do not care how big the pool is. Set the key to 0 in veltra.ini if you have "
        "removed that mod, or add PoolSize to [debug] foreign_allow to keep just this. For the injected car roster WITHOUT the "
        "pool resize, use ModelCap."));
    for (const char* site : kTrafficSites) EXPECT_EQ(next.Site("end", site), next.Site("start", site)) << site;
    EXPECT_EQ(next.Level(0)->Num("pool_count"), 5u);
    EXPECT_TRUE(next.Starting("[traffic] pool/cap").empty());
}

// The same remembered conflict with two different exceptions: PoolSize brings the lift with a
// smaller pool, ModelCap brings one patched site and leaves the pool as shipped.
TEST(TrafficPool, AnotherModsWorldKeepsThePoolUnlessForeignAllowLetsItThrough)
{
    const std::string foreign = "traffic_max=12\nforeign_world=0\ntraffic_conflict_seen=1\n";
    {
        const Session s =
            Play({foreign + "foreign_allow=PoolSize\ntraffic_preset=1\n", "--frames 40" + LevelAt(5, VanillaPlus(12))});
        std::vector<std::string> lines{
                      "[traffic] pool lift ALLOWED by foreign_allow=PoolSize on a foreign world. The ring extension is NOT "
                      "included - that is VcRing, and it is what faulted at 0x004D9E23 on 2026-08-28. VerifyCapSites still "
                      "watches all 13 sites every tick and will stand down if another mod rewrites one.",
                      "[traffic] traffic_conflict_seen = 1, but foreign_allow lets the pool lift through. Only the "
                      "under-construction ring extension stays out - that is VcRing, and ApplyTrafficCap clamps the pool below "
                      "the ring's capacity so a burst cannot wrap it."};
        // These inserts go to the front, so they are made in reverse: the wheels, the script watch
        // and, further down, kFollowOn. The finished list starts with follow, watch, wheels.
        lines.insert(lines.begin(), kWheelOffset);
        lines.insert(lines.begin(), kScriptWatch);
        for (const auto& l : kVariety) lines.push_back(l);
        lines.push_back(kSoundGuards);
        lines.push_back(kRingCut);
        // PoolSize does not include the ring extension, so the pool is 29 and its size 29 x 40 + 4
        // = 1164 bytes. The cap of 12 still fits.
        lines.push_back(Installed(12, 29));
        for (const auto& l : Presets(12)) lines.push_back(l);
        lines.push_back(kUnrecognised);
        lines.push_back(
            "[traffic] traffic cap 12 of 12 (free roam: the same share of our count; the scripts' last word was 5 of 5).");
        lines.push_back(kNoCensus);
        lines.push_back(kScriptWatchReport);
        // The one level's script spoke once and asked for 5 of 5, hence "full 1". The clobber
        // session's list has neither of these two reports.
        for (const char* l : {"[traffic] mission scripts set the traffic cap 1 time(s): off 0, 1 of 5 0, 2 0, 3 0, 4 0, full 1.",
                              "[traffic] the cap was moved 0 time(s) between the full count (free roam) and a mission's share.",
                              kFollowSession})
            lines.push_back(l);
        lines.insert(lines.begin(), kFollowOn);
        EXPECT_EQ(s.Starting("[traffic] "), lines);
        EXPECT_EQ(s.Peak("cars"), 12);
    }
    {
        const Session s = Play({foreign + "foreign_allow=ModelCap\n", "--frames 30" + LevelAt(5)});
        EXPECT_TRUE(s.Logged(
            "[traffic] model-cap bypass installed ALONE (foreign_allow=ModelCap): one byte at 00500EA0, no pool resize and no "
            "loop bounds touched. Extras carry maxCount 1, so without this only the level's own four models can respawn and "
            "the injected roster never reaches the road."));
        EXPECT_TRUE(s.Logged("[traffic] map mod: the pool stays the map's, but spawn distance and the stop-junction wait will "
                             "still follow the Traffic setting (applied ~6 s in, radii checked first)."));
        // The patched bytes of the cap test. This is the one listed site that may differ, so the
        // loop below skips it and holds the other fifteen to their starting bytes.
        EXPECT_EQ(s.Site("end", "captest"), "EB0D");
        for (const char* site : kTrafficSites)
            if (std::string(site) != "captest") {
                EXPECT_EQ(s.Site("end", site), s.Site("start", site)) << site;
            }
    }
}

// Both allowed: the model-cap bypass goes in alone at start-up, and the lift later takes that
// byte as its own instead of reading it as another mod's.
TEST(TrafficPool, WithPoolSizeAndModelCapAllowedTheForeignWorldGetsTheLiftedCars)
{
    const Session s =
        Play({"traffic_max=12\nforeign_world=0\ntraffic_conflict_seen=1\nforeign_allow=PoolSize,ModelCap\ntraffic_preset=1\n",
              "--frames 700" + LevelAt(5, VanillaPlus(12))});
    EXPECT_TRUE(s.Logged(
        "[traffic] model-cap bypass installed ALONE (foreign_allow=ModelCap): one byte at 00500EA0, no pool resize and no "
        "loop bounds touched. Extras carry maxCount 1, so without this only the level's own four models can respawn and "
        "the injected roster never reaches the road."));
    EXPECT_TRUE(s.Logged(Installed(12, 29))) << "VcRing not named: no ring extension, so 29";
    // Had the lift taken the bypass byte for a foreign change, it would have logged the mismatch
    // and refused, so both lines must be absent.
    EXPECT_TRUE(s.Starting("[traffic] InitRandomVehicle cap-test sig mismatch").empty());
    EXPECT_TRUE(s.Starting("[traffic] pool/cap not applied").empty());
    const auto level = s.Level(0);
    ASSERT_TRUE(level);
    EXPECT_EQ(static_cast<long>(level->Num("pool_count")), 29) << "the pool the host built";
    EXPECT_EQ(s.Peak("cars"), 12);
    // 29 slots are enough to show the lift at work: with 12 cars out, some have to stand beyond
    // the fifth slot.
    EXPECT_GT(s.Peak("beyond5"), 0) << "cars in the slots the lift added";
    EXPECT_EQ(s.Site("end", "captest"), "EB0D");
    EXPECT_EQ(s.Faults(), 0u);
}

TEST(TrafficPool, TheDiagnosticReadsTheHostsManagerAndItsGroup)
{
    // The front end waits for a diagnostic line with twelve cars, so the level is not left before
    // the state checked below has been logged.
    const Session s = Play({"traffic_max=12\ntraffic_diag=1\ntraffic_preset=1\n",
                            "--frames 200" + LevelAt(5, VanillaPlus(12)) + FrontAt(150, "log:numTraffic=12 activeSlots=12")});
    // The stride 0x28 is 40, the same size per vehicle that Installed counts with.
    EXPECT_TRUE(s.Logged("[traffic] read-only diag ARMED. mInstance@006C8468 (max+0xC num+0x10 pool+0x14, stride 0x28, "
                         "active@+0x1C). MAX_TRAFFIC=5; engine ceiling 30 vehicles."));
    const auto level = s.Level(0);
    char line[160];
    // The addresses come from the level's own record, which ties the line to the manager and pool
    // the host really built. All 65 slots have a car, but only 12 are active.
    snprintf(line, sizeof line, "[traffic] tm=%08X mVehicles=%08X | maxTraffic=12 numTraffic=12 activeSlots=12 slotsWithCar=65",
             static_cast<unsigned>(level->Num("tm")), static_cast<unsigned>(level->Num("pool")));
    EXPECT_TRUE(s.Logged(line)) << line;
    bool group = false;
    // The figure after "car_a:" is left open. The prefix and the piece from "/2" to "car_b:" are
    // matched separately, and one line has to contain both.
    for (const auto& l : s.Starting("[traffic] group0 (4 models): car_a:")) group = group || l.find("/2  car_b:") != std::string::npos;
    EXPECT_TRUE(group);
}

}  // namespace
