// veltra.ini through the real profile functions: every read rule and tie rule as a table of
// cases, every ruled key around its documented bounds, the key rules on what the profile
// functions hand over, bad input, the shipped commented veltra.ini, the migration of an
// earlier release's file, and the foreign-world allow list.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_reference.h"
#include "settings_support.h"
#include "win_harness.h"

namespace {

// Full path of a file in the folder BuildDllPath works from. Here("") gives that folder with its
// trailing separator, which the migration cases rely on when they append a file name to it. The
// result is a std::string of its own, so the local buffer may go.
std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

// Puts the text in place as veltra.ini, then loads it through the real reader. What comes back
// refers to the record GetSettings() points at and is no copy, so a caller checks one result
// before it calls LoadFrom again.
const Settings& LoadFrom(const std::string& ini)
{
    harness::WriteFile(Here("veltra.ini"), ini);
    // The profile functions may keep a file cached; start each case from the disk.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, Here("veltra.ini").c_str());
    // Runs after the flush above; loading before it could read the previous case's text from the
    // cache.
    LoadSettings();
    return *GetSettings();
}

// One row: the text of a veltra.ini, the field to look at after loading it, and the number that
// field must then hold.
struct ReadCase {
    const char* name;
    std::string ini;
    // A double holds each 32-bit integer and each float exactly, so flags, integers, masks and
    // reals can share one table without loss.
    std::function<double(const Settings&)> field;
    double expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadRules : public testing::TestWithParam<ReadCase> {};

// Runs once for each row of kReadCases, as a test of its own, so one wrong rule fails under its
// own name and leaves the other rows to run.
TEST_P(ReadRules, GiveTheValueTheRuleSays)
{
    const auto& c = GetParam();
    SCOPED_TRACE(c.ini);
    EXPECT_DOUBLE_EQ(c.field(LoadFrom(c.ini)), c.expected);
}

// Wraps an expression in a lambda whose parameter is called s, so a row can write s.modeB_rate or
// a small sum over several fields. The result is converted to double whatever the field's type.
#define F(expr) [](const Settings& s) -> double { return (expr); }

const ReadCase kReadCases[] = {
    // flags: any non-zero value is 1, a word is 0
    {"FlagTwo", "[debug]\nlog=2\n", F(s.debug_log), 1},
    {"FlagMinusOne", "[debug]\nlog=-1\n", F(s.debug_log), 1},
    {"FlagWord", "[modeB]\nrate_fix=yes\n", F(s.modeB_rate_fix), 0},
    {"FlagAbsentDefault", "", F(s.modeB_rate_fix), 1},
    // integers with their rule, also after stray text
    {"Rate120", "[modeB]\nrate=120\n", F(s.modeB_rate), 240},
    {"Rate60", "[modeB]\nrate=60\n", F(s.modeB_rate), 60},
    {"Rate60StrayText", "[modeB]\nrate=60fps\n", F(s.modeB_rate), 60},
    {"RateWord", "[modeB]\nrate=fast\n", F(s.modeB_rate), 240},
    {"CamFixOutside", "[modeB]\ncam_fix=7\n", F(s.modeB_cam_fix), 2},
    {"CamFixInside", "[modeB]\ncam_fix=1\n", F(s.modeB_cam_fix), 1},
    {"SparkleLow", "[gameplay]\nsparkle_pool=10\n", F(s.gameplay_sparkle_pool), 150},
    {"SparkleHigh", "[gameplay]\nsparkle_pool=5000\n", F(s.gameplay_sparkle_pool), 2000},
    // reals: empty gives the default, then the rule
    {"RealEmpty", "[modeB]\nshadow_smooth_ms=\n", F(s.modeB_shadow_smooth_ms), 80},
    {"RealClamped", "[modeB]\nshadow_smooth_ms=900\n", F(s.modeB_shadow_smooth_ms), 500},
    {"RealStrayText", "[modeB]\nshadow_smooth_ms=12.5ms\n", F(s.modeB_shadow_smooth_ms), 12.5},
    {"RealWord", "[modeB]\nshadow_smooth_ms=slow\n", F(s.modeB_shadow_smooth_ms), 0},
    {"RealNan", "[modeB]\nshadow_smooth_ms=nan\n", F(s.modeB_shadow_smooth_ms), 80},
    {"RealInfinity", "[modeB]\nshadow_smooth_ms=1e999\n", F(s.modeB_shadow_smooth_ms), 80},
    // the mode
    {"ModeLowerA", "[mode]\nactive=a ; the lighter mode\n", F(s.mode_active), 1},
    {"ModeOff", "[mode]\nactive=OFF\n", F(s.mode_active), 0},
    {"ModeEmpty", "[mode]\nactive=\n", F(s.mode_active), 2},
    {"ModeAbsent", "", F(s.mode_active), 2},
    {"ModeOther", "[mode]\nactive=AB\n", F(s.mode_active), 2},
    // ties
    {"RateFixOffFoot", "[modeB]\nrate_fix=0\nfoot_fix=1\n", F(s.modeB_foot_fix), 0},
    {"RateFixOffCam", "[modeB]\nrate_fix=0\ncam_fix=1\n", F(s.modeB_cam_fix), 0},
    {"CollGridForcesSusp", "[modeB]\ncoll_grid=1\nsusp_grid=0\n", F(s.modeB_susp_grid), 1},
    {"CollGridForcesWheel", "[modeB]\ncoll_grid=1\nwheel_hold=0\n", F(s.modeB_wheel_hold), 1},
    {"NoCollGridKeepsSusp", "[modeB]\ncoll_grid=0\nsusp_grid=0\n", F(s.modeB_susp_grid), 0},
    {"ResidencyForcesLoadAll", "", F(s.debug_force_load_all), 1},
    {"ResidencyForcesGate", "", F(s.debug_draw_gate), 1},
    {"ResidencyAsWrittenDefault", "", F(s.residency_as_written), 0},
    {"ResidencyAsWritten", "[debug]\nforce_load_all=1\nkeep_all_zones=1\n", F(s.residency_as_written), 1},
    {"ResidencyOneOfTwo", "[debug]\nforce_load_all=1\n", F(s.residency_as_written), 0},
    {"DrawGateAsWritten", "[debug]\ndraw_gate=1\nresidency_prepare=0\n", F(s.draw_gate_as_written), 1},
    {"ResidencyOff", "[debug]\nresidency_prepare=0\n", F(s.debug_keep_all_zones), 0},
    {"BonusCarsOff", "[gameplay]\nbonus_cars=0\nrocket_car=1\n", F(s.gameplay_rocket_car), 0},
    {"BonusCarsOn", "[gameplay]\nbonus_cars=1\ntt_car=0\n", F(s.gameplay_tt_car), 0},
    // legacy fallbacks
    {"PropDistanceBothAbsent", "", F(s.drawdist_prop_distance), 2},
    {"PropDistanceSmallZero", "[drawdist]\nsmall_objects=0\n", F(s.drawdist_prop_distance), 0},
    {"PropDistanceSmallOther", "[drawdist]\nsmall_objects=5\n", F(s.drawdist_prop_distance), 3},
    {"PropDistanceWins", "[drawdist]\nprop_distance=1\nsmall_objects=0\n", F(s.drawdist_prop_distance), 1},
    {"PropDistanceClamped", "[drawdist]\nprop_distance=9\n", F(s.drawdist_prop_distance), 4},
    {"BoothBothAbsent", "", F(s.gameplay_booth_style), 1},
    {"BoothOldZero", "[gameplay]\nbooth_3d=0\n", F(s.gameplay_booth_style), 0},
    {"BoothOldOn", "[gameplay]\nbooth_3d=3\n", F(s.gameplay_booth_style), 2},
    {"BoothAtMostTwo", "[gameplay]\nbooth_style=5\nbooth_3d=0\n", F(s.gameplay_booth_style), 2},
    {"BoothZero", "[gameplay]\nbooth_style=0\n", F(s.gameplay_booth_style), 0},
    {"AutosaveAbsent", "", F(s.gameplay_autosave_enabled), 0},
    {"AutosaveFromDebug", "[debug]\nautosave_enabled=1\n", F(s.gameplay_autosave_enabled), 1},
    {"AutosaveGameplayWins", "[gameplay]\nautosave_enabled=0\n[debug]\nautosave_enabled=1\n", F(s.gameplay_autosave_enabled), 0},
    {"AutosaveFromMission", "[debug]\nautosave_on_mission_complete=1\n", F(s.gameplay_autosave_enabled), 1},
    {"AutosaveMissionNoted", "[debug]\nautosave_on_mission_complete=1\n", F(s.autosave_on_mission_complete), 1},
    {"AutosaveMissionNotAsked", "[debug]\nautosave_enabled=0\nautosave_on_mission_complete=1\n", F(s.autosave_on_mission_complete), 0},
    {"ProgressAbsent", "", F(s.gameplay_autosave_progress), 1},
    {"ProgressFromDebug", "[debug]\nautosave_progress=0\n", F(s.gameplay_autosave_progress), 0},
    {"OverlayGameplay", "[gameplay]\nautosave_overlay=0\n[debug]\nautosave_overlay=1\n", F(s.gameplay_autosave_overlay), 0},
    // the art switches
    {"ArtEmpty", "", F(s.art_mask), 0x1FFBFF},
    {"ArtDefaultOffOn", "[art]\ndovan_card_music=1\n", F(s.art_mask), 0x1FFFFF},
    {"ArtOneOff", "[art]\nsign_sets=0\n", F(s.art_mask), 0x1FFBFE},
    {"ArtWordIsOff", "[art]\nproto_icons=yes\nfence_fix=no\n", F(s.art_mask), 0x1FFBFD},
    // point sets
    {"PointsAllFive", "[debug]\nbench_ramp_spot=1 2.5 -3 4 5\n", F(s.debug_bench_ramp_spot.parsed * 100 + s.debug_bench_ramp_spot.v[1]), 102.5},
    {"PointsThree", "[debug]\nbench_ramp_spot=1 2 3\n", F(s.debug_bench_ramp_spot.parsed), 0},
    {"PointsAbsent", "", F(s.debug_bench_ramp_spot2.parsed), 0},
    // duplicates and missing sections
    {"DuplicateKeyFirstWins", "[modeB]\nrate=60\nrate=240\n", F(s.modeB_rate), 60},
    {"KeyOutsideItsSection", "[gfx]\nrate=60\n[modeB]\n", F(s.modeB_rate), 60},
    {"KeyInWrongSectionIgnored", "[debug]\nrate_fix=0\n", F(s.modeB_rate_fix), 1},
};

// Uses the row's name as the test's suffix in place of its index, so a test keeps its name when
// rows are added above it.
INSTANTIATE_TEST_SUITE_P(Cases, ReadRules, testing::ValuesIn(kReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The text counterpart of ReadCase. The field yields a pointer into the loaded record, so it has
// to be compared before the next load.
struct TextCase {
    const char* name;
    const char* ini;
    std::function<const char*(const Settings&)> field;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextRules : public testing::TestWithParam<TextCase> {};

TEST_P(TextRules, CutCommentsAndTrailingBlanks)
{
    const auto& c = GetParam();
    // Compares characters, not pointers. The pointer from field is still good here because
    // LoadFrom returns a reference to the lasting record, not to a temporary.
    EXPECT_STREQ(c.field(LoadFrom(c.ini)), c.expected);
}

// Like F, but for text fields: the array member decays to a pointer into the record passed in.
#define T(expr) [](const Settings& s) -> const char* { return (expr); }

// Most texts end at the first ';' or '#', and the blanks before it go too. The ped_pin row shows
// the exception: only '#' ends it, so "a b ; c  # note" keeps the semicolon and both blanks before
// the '#'.
const TextCase kTextCases[] = {
    {"SemicolonComment", "[debug]\nhooks_off=RateFix, DrawDist   ; for now\n", T(s.debug_hooks_off), "RateFix, DrawDist"},
    {"HashComment", "[debug]\nhooks_off=PedVar\t#x\n", T(s.debug_hooks_off), "PedVar"},
    {"Empty", "", T(s.debug_hooks_off), ""},
    {"PedPinKeepsBlanksAndSemicolons", "[debug]\nped_pin=a b ; c  # note\n", T(s.debug_ped_pin), "a b ; c  "},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextRules, testing::ValuesIn(kTextCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TextRules, AnOverLongTextIsCutToItsField)
{
    // Has to be longer than the field, or the length check below would measure the input and not
    // the cut.
    std::string value(500, 'x');
    const Settings& s = LoadFrom("[debug]\nforeign_allow=" + value + "\n");
    // One byte less than the field, as the last one holds the terminating zero.
    EXPECT_EQ(strlen(s.debug_foreign_allow), sizeof s.debug_foreign_allow - 1);
}

using settings_support::DifferingKeys;
// Compared with the list DifferingKeys returns, so a failure prints the keys that differ instead
// of a bare false.
const std::vector<std::string> kNone;

// Covers both ways of having no settings: a file without text, then no file at all.
TEST(Settings, AnEmptyOrMissingFileGivesEveryDefault)
{
    const Settings defaults = DefaultSettings();
    EXPECT_EQ(DifferingKeys(LoadFrom(""), defaults), kNone);
    // Stricter than the key comparison: the whole record must match byte for byte, including
    // fields that no key stores directly, and padding.
    EXPECT_EQ(memcmp(GetSettings(), &defaults, sizeof defaults), 0);
    DeleteFileA(Here("veltra.ini").c_str());
    // Called directly because LoadFrom would write the file again. The last check of this test
    // then shows that loading did not bring it back.
    LoadSettings();
    EXPECT_EQ(DifferingKeys(*GetSettings(), defaults), kNone);
    EXPECT_FALSE(harness::FileExists(Here("veltra.ini"))) << "reading never creates the file";
}

// Runs a group of rows inside one test. A failed row is reported under its name and the loop goes
// on, since EXPECT does not stop the test.
void ExpectReads(std::initializer_list<ReadCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.field(LoadFrom(c.ini)), c.expected);
    }
}

// The cases the file format itself names. Each load costs the profile functions a few hundred calls, so
// related cases share a process.
TEST(KeyRules, TheReferenceCases)
{
    // Shows the direction of each rounding. coin_pool goes down to a multiple of ten (537 to 530);
    // action_slots goes up to a multiple of eight (130 to 136) with a floor of 128, yet 0 stays 0.
    // anti_aliasing falls to the next lower permitted value: 6 to 4, 1 to 0, and -3 is raised to
    // -1.
    ExpectReads({
        {"ProtoIconsSetsBit21", "[art]\nproto_icons=1\n", F(s.art_mask), 0x1FFBFF | (1u << 21)},
        {"SignSetsClearsBit0", "[art]\nsign_sets=0\n", F(s.art_mask), 0x1FFBFE},
        {"FarBatchBelowItsClamp", "[drawdist]\nfar_batch_m=50\n", F(s.drawdist_far_batch_m), 100},
        {"CoinPool537", "[gameplay]\ncoin_pool=537\n", F(s.gameplay_coin_pool), 530},
        {"ActionSlots130", "[debug]\naction_slots=130\n", F(s.debug_action_slots), 136},
        {"ActionSlots100", "[debug]\naction_slots=100\n", F(s.debug_action_slots), 128},
        {"ActionSlots0", "[debug]\naction_slots=0\n", F(s.debug_action_slots), 0},
        {"AntiAliasing6", "[gfx]\nanti_aliasing=6\n", F(s.gfx_anti_aliasing), 4},
        {"AntiAliasingMinus3", "[gfx]\nanti_aliasing=-3\n", F(s.gfx_anti_aliasing), -1},
        {"AntiAliasing1", "[gfx]\nanti_aliasing=1\n", F(s.gfx_anti_aliasing), 0},
        {"MasterOffStored", "[art]\nmaster_off=1\n", F(s.art_master_off), 1},
        {"BonusCarsOffTt", "[gameplay]\nbonus_cars=0\n", F(s.gameplay_tt_car), 0},
    });
}

// Each rule on what the profile functions hand over: stray text, blanks, comments, names in
// another case, keys in any order.
TEST(KeyRules, HoldOnWhatTheProfileFunctionsRead)
{
    // RunShareAfterWalkShare puts the run key before the walk key on purpose: 90 must still become
    // 70, what 100 leaves beside a walk share of 30, so the rule cannot depend on the order of
    // lines. FovNearTheOldDefault expects a float literal because the stored float is widened to
    // double before the comparison.
    ExpectReads({
        {"StrayTextAfterAnInteger", "[gameplay]\ncoin_pool=537 coins\n", F(s.gameplay_coin_pool), 530},
        {"CommentAfterAnInteger", "[debug]\naction_slots=130 ; more\n", F(s.debug_action_slots), 136},
        {"BlanksAroundAnInteger", "[debug]\naction_slots =   130   \n", F(s.debug_action_slots), 136},
        {"CommentAfterAReal", "[drawdist]\nfar_batch_m=50 ; metres\n", F(s.drawdist_far_batch_m), 100},
        {"NamesInAnotherCase", "[GamePlay]\nCOIN_POOL=537\n", F(s.gameplay_coin_pool), 530},
        {"RunShareAfterWalkShare", "[debug]\nped_run_pct=90\nped_walk_pct=30\n", F(s.debug_ped_run_pct), 70},
        {"OpenRangeBound", "[drawdist]\nprop_radius=100\n", F(s.drawdist_prop_radius), 6},
        {"FovNearTheOldDefault", "[camera]\nfov=1.05\n", F(s.camera_fov), 1.0634779f},
        {"JunctionWaitAtZero", "[debug]\njunction_wait_s=0\n", F(s.debug_junction_wait_s), 0},
        {"TrialScaleBelowItsClamp", "[debug]\nped_trial_scale_a=0.2\n", F(s.debug_ped_trial_scale_a), 1},
        {"AcceptDelayNegative", "[gameplay]\ntutorial_accept_delay=-5\n", F(s.gameplay_tutorial_accept_delay), -1},
        {"GlassOpacityLow", "[gfx]\ncar_glass_opacity=100\n", F(s.gfx_car_glass_opacity), 146},
    });
}

// Bad input gets the default or the rule's value.
TEST(KeyRules, BadInputGetsTheDefaultOrTheRulesValue)
{
    // Two outcomes to keep apart. What is not a finite float gives the default 400: nan, -inf,
    // 1e39 (a float ends near 3.4e38) and a 5 with 200 zeros. What is a finite number goes on to
    // the clamp: 1e30 becomes 2000, and a word reads as 0 and so becomes 100.
    ExpectReads({
        {"RealNanGivesDefault", "[drawdist]\nfar_batch_m=nan\n", F(s.drawdist_far_batch_m), 400},
        {"RealMinusInfGivesDefault", "[drawdist]\nfar_batch_m=-inf\n", F(s.drawdist_far_batch_m), 400},
        {"RealBeyondFloatGivesDefault", "[drawdist]\nfar_batch_m=1e39\n", F(s.drawdist_far_batch_m), 400},
        {"RealHugeIsClamped", "[drawdist]\nfar_batch_m=1e30\n", F(s.drawdist_far_batch_m), 2000},
        {"RealOverLongText", "[drawdist]\nfar_batch_m=5" + std::string(200, '0') + "\n", F(s.drawdist_far_batch_m), 400},
        {"RealWordIsZeroThenClamped", "[drawdist]\nfar_batch_m=far\n", F(s.drawdist_far_batch_m), 100},
        {"DuplicateSectionFirstWins", "[gameplay]\ncoin_pool=300\n[gameplay]\ncoin_pool=700\n", F(s.gameplay_coin_pool), 300},
        {"MissingSection", "[debug]\nlog=1\n", F(s.gameplay_coin_pool), 500},
        {"PointSetWithNan", "[debug]\nbench_ramp_spot=1 2 nan 4 5\n", F(s.debug_bench_ramp_spot.parsed), 0},
    });
}

// Numbers beyond 32 bits, where a conversion may wrap or saturate: 4294967297 is 2^32 + 1,
// 18446744073709551621 is 2^64 + 5, and 2147483648 is one more than the largest int32. The checks
// therefore ask for a value the rule permits, not for one particular result.
TEST(KeyRules, HugeIntegersStillLandInsideTheirRule)
{
    for (const char* huge : {"99999999999", "-99999999999", "4294967297", "18446744073709551621", "2147483648"}) {
        SCOPED_TRACE(huge);
        const std::string v = huge;
        // Writes the same number under four keys in three sections, so one load covers four
        // different kinds of rule.
        const Settings& s = LoadFrom("[gameplay]\ncoin_pool=" + v + "\n[debug]\naction_slots=" + v +
                                     "\nlog=" + v + "\n[gfx]\nanti_aliasing=" + v + "\n");
        EXPECT_GE(s.gameplay_coin_pool, 200);
        EXPECT_LE(s.gameplay_coin_pool, 1000);
        EXPECT_EQ(s.gameplay_coin_pool % 10, 0);
        // Zero is a value of its own outside the range, so it is accepted beside 128 to 2048.
        EXPECT_TRUE(s.debug_action_slots == 0 || (s.debug_action_slots >= 128 && s.debug_action_slots <= 2048));
        EXPECT_EQ(s.debug_action_slots % 8, 0);
        EXPECT_LE(s.debug_log, 1);
        // The rule is a set and not a range; a value such as 3 would lie between the bounds and
        // still be wrong.
        EXPECT_TRUE(s.gfx_anti_aliasing == -1 || s.gfx_anti_aliasing == 0 || s.gfx_anti_aliasing == 2 ||
                    s.gfx_anti_aliasing == 4 || s.gfx_anti_aliasing == 8);
    }
}

// Every stored number with a rule, written at each value around the bounds its documented rule
// names, reads back through the profile functions as that rule says.
TEST(KeyRules, EveryRuledKeyReadsAsItsDocumentedRuleSays)
{
    // Many probes share a file, so the costly load runs once for a file and not once for a probe.
    const auto files = settings_support::RuleProbeFiles();
    // With an empty or very short list the loops below would pass without having checked much.
    ASSERT_GT(files.size(), 20u);
    std::set<std::string> failed;  // each key once
    for (const auto& file : files) {
        const Settings& s = LoadFrom(file.ini);
        for (const auto& p : file.probes) {
            const KeyRow* row = FindKey(p.doc->section, p.doc->key);
            // ASSERT and not EXPECT, as the row is dereferenced on the next line.
            ASSERT_NE(row, nullptr) << p.doc->Id();
            const double got = StoredNumber(s, *row);
            // The order of the two conditions matters: a key enters the set only when its value is
            // wrong, and insert().second is false when it was there already, so further wrong
            // probes of that key stay silent. The comparison is exact, with no tolerance.
            if (got == p.expected || !failed.insert(p.doc->Id()).second) continue;
            // The precision stays set for the rest of the message, so the value read and the value
            // expected both print with ten digits.
            ADD_FAILURE() << p.doc->Id() << " (\"" << p.doc->rule << "\") written as " << p.written << " reads as "
                          << std::setprecision(10) << got << ", not " << p.expected;
        }
    }
}

// A value of 3000 characters must neither overrun its own field nor swallow the next line:
// coin_pool=537 after it still reads as 530.
TEST(TextRules, OverLongTextsAreCutToTheirFieldAndKeysAfterThemCount)
{
    const Settings& s = LoadFrom("[gameplay]\nrespawn_props=" + std::string(3000, 'p') + "\ncoin_pool=537\n" +
                                 "[drawdist]\nsafe_levels=l1,l2,l3,l4,l5,l6,l7 ; all\n");
    EXPECT_EQ(strlen(s.gameplay_respawn_props), sizeof s.gameplay_respawn_props - 1);
    EXPECT_EQ(s.gameplay_coin_pool, 530);
    // Fifteen characters and the terminating zero. The cut is made by length, so it may fall
    // inside a list and leave a comma at the end.
    EXPECT_STREQ(s.drawdist_safe_levels, "l1,l2,l3,l4,l5,");
}

// The profile functions asked key by key, as the reader's own source does only for the keys
// its section listing shows.
class EveryKeyProfileIni : public IniSource {
public:
    // Takes a full path: given a bare file name, the profile functions would look in the Windows
    // directory. The string is kept as a member, so the c_str() handed out below stays good as
    // long as the object does.
    explicit EveryKeyProfileIni(std::string path) : path_(std::move(path)) {}
    int32_t ReadInt(const char* section, const char* key, int32_t def) override
    {
        // The function returns an unsigned number, so -1 in the file arrives as 4294967295; the
        // cast turns it back into -1.
        return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, path_.c_str()));
    }
    void ReadText(const char* section, const char* key, const char* def, char* out, size_t size) override
    {
        // A value too long for the buffer is cut to size - 1 characters and still ends in a zero.
        GetPrivateProfileStringA(section, key, def, out, static_cast<DWORD>(size), path_.c_str());
    }
    // Tells an absent key from one with an empty value. The default is a single \x01 character: if
    // it comes back, the key is absent, while "key=" gives an empty text and counts as present.
    bool HasKey(const char* section, const char* key) override
    {
        // Four bytes are enough, as only the first two are looked at; a longer value is cut and
        // still differs from the marker.
        char text[4];
        GetPrivateProfileStringA(section, key, "\x01", text, sizeof text, path_.c_str());
        return !(text[0] == '\x01' && text[1] == '\0');
    }

private:
    std::string path_;
};

// Loads each text in the normal way, then runs ReadSettings over the same file with a source that
// asks the profile functions for every key. The rules are the same on both sides, so a difference
// points to how the text was looked up.
TEST(Settings, ReadsWhatAskingEveryKeyOfTheFileReads)
{
    // Chosen for odd layout: blanks around names, a key without '=', an empty value, repeated
    // sections and keys, quotes, a line before any section and a line with no name before its '='.
    const std::string files[] = {
        "",
        "[GAMEPLAY]\n  Coin_Pool  =  537  \nbooth_3d\n[drawdist]\nsmall_objects=\n",
        "[debug]\n;log=1\nlog=1\nped_pin=  a ; b # c\n[debug]\nhooks_off=RateFix\n[modeB]\nrate=120\nrate=60\n",
        "[gameplay]\nbonus_cars=0\nautosave_enabled=-1\n[debug]\nautosave_on_mission_complete=0\n",
        "[art]\nSIGN_SETS=0\nproto_icons=1\nmaster_off=1\n[mode]\nactive=\"A\"\n[camera]\nfov=1.05\n",
        "no section\nlog=1\n[debug]\n=5\nlog\n[launcher]\nflare_async=0\n",
    };
    for (const std::string& text : files) {
        SCOPED_TRACE(text);
        const Settings& loaded = LoadFrom(text);
        EveryKeyProfileIni everyKey(Here("veltra.ini"));
        Settings expected;
        ReadSettings(everyKey, expected);
        EXPECT_EQ(DifferingKeys(loaded, expected), kNone);
    }
}

// The file in other encodings: UTF-16 either way round after its byte-order mark (the profile
// functions read those too, so a player's settings saved so still count), UTF-8 after its mark,
// and UTF-16 without a mark (no text at all). Each reads as asking the profile functions key by
// key reads it, also for the keys read at use and a value beyond plain ASCII.
std::string Utf16(const std::wstring& text, bool bigEndian, bool mark = true)
{
    // The two marks contain no zero byte, so they can be plain literals.
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    // A wchar_t is one UTF-16 unit on Windows, so each gives two bytes.
    for (wchar_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        // Built from two chars and not from a C string, because the high byte of an ASCII letter
        // is zero and would end the text. 'r' (0x0072) becomes 72 00, or 00 72 in big-endian
        // order.
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST(Settings, FilesInOtherEncodingsReadAsTheProfileFunctionsReadThem)
{
    // Holds one character from Latin-1 and one Cyrillic letter. What these become depends on the
    // system's ANSI code page, so ped_pin is compared with what the profile functions return and
    // not with a fixed text.
    const std::wstring text =
        L"[modeB]\r\nrate=60\r\n[debug]\r\nhooks_off=RateFix ; x\r\nped_pin=caf\u00E9 \u0416\r\n"
        L"[art]\r\nmaster_off=1\r\n[launch]\r\nstartup=vanilla\r\n";
    std::string utf8 = "\xEF\xBB\xBF";
    // Encodes one-byte and two-byte forms, which covers this text: U+0416 becomes D0 96.
    // Characters put into it must stay below 0x800, as larger ones match neither branch.
    for (wchar_t c : text) {
        if (c < 0x80) utf8 += static_cast<char>(c);
        else if (c < 0x800) utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    struct Case {
        const char* name;
        std::string bytes;
        bool read;  // the keys read as written
    } cases[] = {
        {"Utf16LittleEndian", Utf16(text, false), true},
        {"Utf16BigEndian", Utf16(text, true), true},
        {"Utf8", utf8, true},
        {"Utf16WithoutItsMark", Utf16(text, false, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings& loaded = LoadFrom(c.bytes);
        EveryKeyProfileIni everyKey(Here("veltra.ini"));
        Settings expected;
        ReadSettings(everyKey, expected);
        EXPECT_EQ(DifferingKeys(loaded, expected), kNone);
        EXPECT_EQ(loaded.modeB_rate, c.read ? 60 : DefaultSettings().modeB_rate);
        EXPECT_STREQ(loaded.debug_hooks_off, c.read ? "RateFix" : "");
        char theirs[64], mine[64];
        GetPrivateProfileStringA("debug", "ped_pin", "", theirs, sizeof theirs, Here("veltra.ini").c_str());
        // A second route to the same key: read straight from the file at the time of the call, not
        // from the loaded record. Both must agree with the profile functions.
        ReadSettingText("debug", "ped_pin", "", mine, sizeof mine);
        EXPECT_STREQ(mine, theirs);
        EXPECT_STREQ(loaded.debug_ped_pin, theirs);
        // The default "ask" differs from the value in the file, so the result shows whether the
        // key was found: "vanilla" when it was, "ask" for the file without its mark.
        GetPrivateProfileStringA("launch", "startup", "ask", theirs, sizeof theirs, Here("veltra.ini").c_str());
        ReadSettingText("launch", "startup", "ask", mine, sizeof mine);
        EXPECT_STREQ(mine, theirs);
        EXPECT_STREQ(mine, c.read ? "vanilla" : "ask");
        EXPECT_EQ(ReadSettingInt("art", "master_off", 0), c.read ? 1 : 0);
    }
}

// The veltra.ini shipped in dist/: as it stands it changes nothing, and a player who takes the
// ';' off every key gets the defaults too, so every default it shows reads back as itself.
TEST(ShippedIni, ChangesNothingCommentedOrUncommented)
{
    const Settings defaults = DefaultSettings();
    const std::string shipped = SettingsIniTemplate();
    EXPECT_EQ(DifferingKeys(LoadFrom(shipped), defaults), kNone);

    std::istringstream in(shipped);
    std::string line, section, uncommented;
    int keys = 0;
    while (std::getline(in, line)) {
        // Remembers the section, because the same key name may occur in more than one. For "[gfx]"
        // the ']' is at 4, so three characters from 1 are taken.
        if (!line.empty() && line[0] == '[') section = line.substr(1, line.find(']') - 1);
        size_t eq = line.find('=');
        // Finds out whether a comment line is a key in disguise: in ";log=0" the '=' is at 4 and
        // the three characters before it, after the ';', are looked up. A line of prose that
        // contains '=' gives no row and stays a comment.
        const KeyRow* row = line.size() > 1 && line[0] == ';' && eq != std::string::npos
                                ? FindKey(section.c_str(), line.substr(1, eq - 1).c_str())
                                : nullptr;
        // A legacy key has no default: written at all, it would decide its fallback.
        if (row && !row->defAbsent) {
            line = line.substr(1);
            ++keys;
        }
        uncommented += line + "\n";
    }
    // Shows that the loop really uncommented keys. If none were recognised, the check after it
    // would compare the shipped text with itself and pass.
    EXPECT_GT(keys, 380);
    EXPECT_EQ(DifferingKeys(LoadFrom(uncommented), defaults), kNone);
}

TEST(Settings, BinaryGarbageGivesTheDefaultsAndKeysAfterItStillCount)
{
    std::string junk;
    // As 7919 is odd, the products run through all 256 byte values again and again, line ends,
    // brackets and '=' among them. Zero is replaced by 1, so the junk has no zero byte.
    for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xFF ? (i * 7919) & 0xFF : 1));
    const Settings defaults = DefaultSettings();
    const Settings& s = LoadFrom(junk);
    EXPECT_EQ(s.mode_active, defaults.mode_active);
    EXPECT_EQ(s.modeB_rate, defaults.modeB_rate);
    // The line end before [debug] closes whatever line the junk stopped in; otherwise the header
    // would be part of that line.
    const Settings& t = LoadFrom(junk + "\n[debug]\nlog=1\n");
    EXPECT_EQ(t.debug_log, 1);
}

// Writing goes to the file alone: the record still says 60 after the write, while the profile
// function reads 240 from disk. The new value would reach the record with the next load.
TEST(Settings, WriteSettingWritesOneKeyAndLeavesTheRecord)
{
    LoadFrom("[modeB]\nrate=60\n");
    EXPECT_NE(WriteSetting("modeB", "rate", "240"), 0);
    EXPECT_EQ(GetSettings()->modeB_rate, 60);
    EXPECT_EQ(GetPrivateProfileIntA("modeB", "rate", 0, Here("veltra.ini").c_str()), 240u);
}

// "Ped" is the start of a listed name and must not match, "pedcap" differs in case and must. A
// null name is answered with false.
TEST(Settings, ForeignAllowNamesWholeTokensInAnyCase)
{
    LoadFrom("[debug]\nforeign_allow=PedCap,PoolSize\n");
    EXPECT_TRUE(IsForeignAllowed("PoolSize"));
    EXPECT_TRUE(IsForeignAllowed("pedcap"));
    EXPECT_FALSE(IsForeignAllowed("Ped"));
    EXPECT_FALSE(IsForeignAllowed("VcRing"));
    EXPECT_FALSE(IsForeignAllowed(nullptr));
    // Loading an empty file clears the list, so a name permitted a moment ago is refused.
    LoadFrom("");
    EXPECT_FALSE(IsForeignAllowed("PedCap"));
}

// ---- migration of the earlier release's kelfrim.ini: once per process, so one case a test
struct MigrationCase {
    // One starting state of the folder and what must follow from it. The old file and the new one
    // lie in the same folder, either beside the DLL or in the Veltra subfolder.
    const char* name;
    bool subFolder;         // a Veltra folder exists and holds the old file
    const char* oldText;    // null: no kelfrim.ini
    // the veltra.ini already there: none, one of the player's, the one we ship (every key
    // commented out), the one we ship with one key taken out of its comment, or one of
    // comments of either kind only
    enum { None, Players, Shipped, ShippedWithAKey, Comments } newFile;
    // True when the old file must be gone and veltra.ini must hold its text. Such a row needs
    // log=1 in oldText, as the test checks that value after loading.
    bool moved;
    const char* notePrefix;  // the note starts with this (empty: no note)
};

// Gives the veltra.ini for a kind; None falls through to the empty text at the end.
std::string NewFileText(int kind)
{
    std::string shipped = SettingsIniTemplate();
    switch (kind) {
    case MigrationCase::Players: return "[debug]\nlog=0\n";
    case MigrationCase::Comments: return "; mine\n[debug]\n#log=0\n  ;hitch_ms=50\n\t# load_profile=1\n[mode]\n";
    case MigrationCase::Shipped: return shipped;
    case MigrationCase::ShippedWithAKey: {
        const size_t at = shipped.find("\n;log=0\n");
        // Removes the one ';' after the line end, so ";log=0" becomes a live key. If the template
        // no longer has that line, the empty text makes the test stop at its ASSERT_FALSE instead
        // of running with the wrong file.
        return at == std::string::npos ? "" : shipped.erase(at + 1, 1);
    }
    }
    return "";
}

void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class Migration : public testing::TestWithParam<MigrationCase> {};

// Sets up the files, makes the first request for the path, and then checks the note and both
// files. A process migrates once, so these tests need a process each.
TEST_P(Migration, MovesOnlyOurOwnFileAndSaysWhatItDid)
{
    const auto& c = GetParam();
    std::string folder = c.subFolder ? Here("Veltra") + "\\" : Here("");
    if (c.subFolder) {
        ASSERT_TRUE(CreateDirectoryA(Here("Veltra").c_str(), nullptr));
    }
    std::string oldPath = folder + "kelfrim.ini", newPath = folder + "veltra.ini";
    if (c.oldText) {
        harness::WriteFile(oldPath, c.oldText);
        harness::MakeFileOld(oldPath);
    }
    const std::string newText = NewFileText(c.newFile);
    if (c.newFile != MigrationCase::None) {
        ASSERT_FALSE(newText.empty());
        harness::WriteFile(newPath, newText);
    }

    char path[MAX_PATH];
    // The first request is what performs the move, so both files must be in place before it.
    GetIniPath(path, sizeof path);
    EXPECT_EQ(std::string(path), newPath);

    std::string note = GetMigrationNote();
    // rfind with position 0 tests for a prefix. An empty prefix matches any note, which is why the
    // rows without a note get the stricter check below.
    EXPECT_EQ(note.rfind(c.notePrefix, 0), 0u) << note;
    if (!c.notePrefix[0]) {
        EXPECT_EQ(note, "");
    }
    if (c.oldText) {
        EXPECT_EQ(harness::FileExists(oldPath), !c.moved);
    }
    if (!c.moved && c.newFile != MigrationCase::None) {
        EXPECT_EQ(harness::ReadFile(newPath), newText) << "the veltra.ini there is kept";
    }
    if (c.moved) {
        EXPECT_EQ(harness::ReadFile(newPath), c.oldText);
        EXPECT_EQ(note, "renamed the old kelfrim.ini to " + newPath + " (your settings are kept).");
        LoadSettings();
        EXPECT_EQ(GetSettings()->debug_log, 1) << "the old file's values apply at once";
    }
    // A second request does not migrate again.
    GetIniPath(path, sizeof path);
    // A second move attempt would find the old file gone and could replace the note; the same text
    // shows that the first result stands.
    EXPECT_EQ(GetMigrationNote(), note);
}

// Beside the DLL the old files that move have a [drawdist] section, in any case of letters; in the
// Veltra subfolder they move without one. A veltra.ini with nothing but comments and headers gives
// way to the old file, while a single live key in it is enough to keep it.
const MigrationCase kMigrationCases[] = {
    {"NothingToMove", false, nullptr, MigrationCase::None, false, ""},
    {"NothingToMoveOverTheShippedFile", false, nullptr, MigrationCase::Shipped, false, ""},
    {"NewFileAlreadyThere", false, "[drawdist]\n[debug]\nlog=1\n", MigrationCase::Players, false, ""},
    {"BesideTheDllWithDrawdist", false, "[DrawDist]\nenabled=1\n[debug]\nlog=1\n", MigrationCase::None, true, "renamed"},
    {"InOurSubFolderWithoutDrawdist", true, "[debug]\nlog=1\n", MigrationCase::None, true, "renamed"},
    {"OverTheShippedFile", false, "[DrawDist]\nenabled=1\n[debug]\nlog=1\n", MigrationCase::Shipped, true, "renamed"},
    {"OverTheShippedFileInOurSubFolder", true, "[debug]\nlog=1\n", MigrationCase::Shipped, true, "renamed"},
    {"OverAFileOfCommentsOnly", false, "[drawdist]\n[debug]\nlog=1\n", MigrationCase::Comments, true, "renamed"},
    {"NotOverTheShippedFileWithAKeySet", false, "[drawdist]\n[debug]\nlog=1\n", MigrationCase::ShippedWithAKey, false,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Migration, testing::ValuesIn(kMigrationCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The file has the old name but no [drawdist] section and lies beside the DLL, so it stays where
// it is and the note gives its full path.
TEST(Migration, AForeignFileBesideTheDllIsNamedInTheNote)
{
    harness::WriteFile(Here("kelfrim.ini"), "[physics]\nx=1\n");
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    EXPECT_EQ(std::string(GetMigrationNote()),
              Here("kelfrim.ini") + " is not a Veltra settings file (the Physics Fix's?) - left as it is.");
    LoadSettings();
    EXPECT_EQ(GetSettings()->debug_log, 0) << "its values are not read";
}

TEST(Migration, AFailedMoveNamesTheErrorAndRunsOnDefaults)
{
    harness::WriteFile(Here("kelfrim.ini"), "[drawdist]\n[debug]\nlog=1\n");
    // Keeps the file open and shares it for reading but not for deletion. Windows needs delete
    // access to rename a file, so the move fails with error 32, a sharing violation, while reading
    // would still work.
    HANDLE held = CreateFileA(Here("kelfrim.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Also the first use of the path in this process, so the move is tried in here. The handle
    // must stay open until it returns.
    LoadSettings();
    CloseHandle(held);
    EXPECT_EQ(std::string(GetMigrationNote()),
              "could not rename " + Here("kelfrim.ini") + " to veltra.ini (error 32) - default settings.");
    // The old file says log=1; the 0 shows that a file which could not be moved is not read in its
    // old place either.
    EXPECT_EQ(GetSettings()->debug_log, 0);
}

}  // namespace
