#include "ui/options_core.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "core/settings_schema.h"

namespace {

struct Recorder {
    std::vector<std::string> writes;  // "[section] key=text"
    std::string failKey;              // a key whose writes fail

    static bool Write(const OptionKeyWrite& w, void* context)
    {
        auto* r = static_cast<Recorder*>(context);
        if (r->failKey == w.key) return false;
        r->writes.push_back(std::string("[") + w.section + "] " + w.key + "=" + w.text);
        return true;
    }
};

OptionSnapshot Defaults()
{
    OptionSnapshot s;
    return GetDefaultOptions(s);
}

struct WriteCase {
    const char* name;
    std::function<void(OptionSnapshot&)> before, after;
    std::vector<std::string> writes;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class OptionWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(OptionWrites, WriteTheChangedFieldsKeysOnly)
{
    const WriteCase& c = GetParam();
    OptionSnapshot saved = Defaults(), now;
    if (c.before) c.before(saved);
    now = saved;
    c.after(now);
    Recorder r;
    const OptionWriteResult result = WriteChangedOptions(saved, now, Recorder::Write, &r);
    EXPECT_EQ(r.writes, c.writes);
    EXPECT_EQ(result.written, static_cast<int>(c.writes.size()));
    EXPECT_EQ(result.failed, 0);
    // What was written is what the file holds now: a second pass writes nothing.
    Recorder again;
    WriteChangedOptions(result.saved, now, Recorder::Write, &again);
    if (!std::isnan(now.lodBias)) {
        EXPECT_TRUE(again.writes.empty());
    }
}

const WriteCase kWriteCases[] = {
    {"PhysicsOnToBoostedWritesOnlyTheRate", nullptr, [](OptionSnapshot& s) { s.physicsMode = 1; },
     {"[modeB] rate=240"}},
    {"PhysicsOffToOnWritesModeBAndTheRate", [](OptionSnapshot& s) { s.physicsMode = 0; },
     [](OptionSnapshot& s) { s.physicsMode = 2; }, {"[mode] active=B", "[modeB] rate=60"}},
    {"PhysicsOffToBoosted", [](OptionSnapshot& s) { s.physicsMode = 0; }, [](OptionSnapshot& s) { s.physicsMode = 1; },
     {"[mode] active=B", "[modeB] rate=240"}},
    {"PhysicsOffWritesOnlyOff", nullptr, [](OptionSnapshot& s) { s.physicsMode = 0; }, {"[mode] active=off"}},
    {"MultiplierTwoDecimals", nullptr, [](OptionSnapshot& s) { s.drawDistMult = 15.0f; },
     {"[drawdist] multiplier=15.00"}},
    {"LodBiasTwoDecimals", nullptr, [](OptionSnapshot& s) { s.lodBias = -0.25f; }, {"[gfx] lod_bias=-0.25"}},
    {"NanAlwaysCounts", [](OptionSnapshot& s) { s.lodBias = NAN; }, [](OptionSnapshot&) {}, {"[gfx] lod_bias=nan"}},
    {"CameraFovSevenDecimals", nullptr, [](OptionSnapshot& s) { s.cameraFov = 1.1f; }, {"[camera] fov=1.1000000"}},
    {"CameraDistanceAndHeightTwoDecimals", nullptr,
     [](OptionSnapshot& s) {
         s.cameraDistance = 1.6f;
         s.cameraHeight = 0.7f;
     },
     {"[camera] distance=1.60", "[camera] height=0.70"}},
    // The preload shell in whole metres: 59.6 + 0.5 truncates to 60, 40.4 to 40.
    {"ZoneLeadShellWholeMetres", nullptr, [](OptionSnapshot& s) { s.zoneLeadShell = 59.6f; },
     {"[debug] zone_trigger_lead=60"}},
    {"ZoneLeadShellRoundsDown", nullptr, [](OptionSnapshot& s) { s.zoneLeadShell = 40.4f; },
     {"[debug] zone_trigger_lead=40"}},
    {"DrawDistanceFlag", nullptr, [](OptionSnapshot& s) { s.drawDistOn = 0; }, {"[drawdist] enabled=0"}},
    {"MenuArtAnyNonZeroIsOne", [](OptionSnapshot& s) { s.hdMenuArt = 0; }, [](OptionSnapshot& s) { s.hdMenuArt = 5; },
     {"[gfx] hd_menu_art=1"}},
    {"LightBarNotTwoIsOne", nullptr, [](OptionSnapshot& s) { s.hudLightBar = 0; }, {"[gfx] hud_light_bar=1"}},
    {"FrameStyleTwo", [](OptionSnapshot& s) { s.hudGold = 1; }, [](OptionSnapshot& s) { s.hudGold = 2; },
     {"[gfx] hud_gold=2"}},
    {"FilterPropPedsDecimal", nullptr,
     [](OptionSnapshot& s) {
         s.textureFilter = 3;
         s.propDistLevel = 4;
         s.pedLevel = 0;
     },
     // in the option table's order, which is ApplyOptions'
     {"[debug] ped_level=0", "[drawdist] prop_distance=4", "[gfx] texture_filter=3"}},
    {"FontsAndWorldIcons", nullptr,
     [](OptionSnapshot& s) {
         s.hdFonts = 0;
         s.hdWorldIcons = 0;
     },
     {"[gfx] hd_fonts=0", "[art] hd_world_icons=0"}},
    {"ArtMaskOneKeyPerBit", nullptr, [](OptionSnapshot& s) { s.artMask ^= (1u << 10) | (1u << 0) | (1u << 23); },
     {"[art] sign_sets=0", "[art] dovan_card_music=1", "[art] vroomaloo_jingle=1"}},
    // the two respawn switches after the art mask's keys and before the difficulty's
    {"RespawnSwitchesBetweenArtMaskAndDifficulty", nullptr,
     [](OptionSnapshot& s) {
         s.hardMode = 1;
         s.respawnCrates = 1;
         s.respawnProps = 0;
         s.artMask ^= 1u << 0;
     },
     {"[art] sign_sets=0", "[gameplay] respawn_enabled=0", "[gameplay] respawn_common=1", "[gameplay] difficulty=1"}},
    {"AutosaveSwitchesAndDifficulty", nullptr,
     [](OptionSnapshot& s) {
         s.autosave = 0;
         s.autosaveNotice = 0;
         s.hardMode = 1;
     },
     {"[gameplay] autosave_progress=0", "[gameplay] autosave_overlay=0", "[gameplay] difficulty=1"}},
    {"AntiAliasingDecimal", nullptr,
     [](OptionSnapshot& s) {
         s.transparencyAa = 0;
         s.antiAliasing = -1;
     },
     {"[gfx] transparency_aa=0", "[gfx] anti_aliasing=-1"}},
    {"ShockBlurAndColourGradeFlags", nullptr,
     [](OptionSnapshot& s) {
         s.motionBlur = 0;
         s.colourGrade = 1;
     },
     {"[gfx] motion_blur=0", "[gfx] xbox_colour_grade=1"}},
    {"FixSwitchesFlags", nullptr,
     [](OptionSnapshot& s) {
         s.camCut = 0;
         s.seamBackdrop = 0;
         s.seamCutout = 0;
         s.alphaMips = 0;
         s.glassSort = 0;
         s.billboardZ = 0;
     },
     // the glass sort fix's key right after the cut-out mipmaps', as ApplyOptions calls their setters
     {"[gfx] intro_cam_fix=0", "[gfx] backdrop_seam_fix=0", "[gfx] cutout_conform_fix=0", "[gfx] mip_cutouts=0",
      "[gfx] glass_sort_fix=0", "[gfx] billboard_depth_fix=0"}},
    {"NpcSyncFlag", nullptr, [](OptionSnapshot& s) { s.npcSync = 0; }, {"[debug] npc_sync=0"}},
    // the particle timing's key before the NPC frame sync's, as ApplyOptions calls their setters
    {"ParticleTimingBeforeNpcSync", nullptr,
     [](OptionSnapshot& s) {
         s.particleTiming = 0;
         s.npcSync = 0;
     },
     {"[gameplay] particle_timing=0", "[debug] npc_sync=0"}},
    // the bonus replay's key after the loader share's and before the particle timing's
    {"BonusReplayBetweenLoaderShareAndParticleTiming", nullptr,
     [](OptionSnapshot& s) {
         s.particleTiming = 0;
         s.bonusReplay = 0;
         s.loaderYieldPct = 50;
     },
     {"[debug] loader_yield_pct=50", "[gameplay] bonus_replay=0", "[gameplay] particle_timing=0"}},
    // the two music keeps' keys, the mission's first, right before the bonus replay's
    {"RaceMusicKeysBeforeTheBonusReplay", nullptr,
     [](OptionSnapshot& s) {
         s.bonusReplay = 0;
         s.raceMusicL7Scary = 0;
         s.raceMusicL1M7 = 0;
     },
     {"[gameplay] l1m7_music=0", "[gameplay] l7_scary_music=0", "[gameplay] bonus_replay=0"}},
    // the car variants' key right before the mission music keep's; the steering animation's
    // between the intro camera fix's and the solid roof's
    {"CellVariantsBeforeTheMissionMusic", nullptr,
     [](OptionSnapshot& s) {
         s.raceMusicL1M7 = 0;
         s.cellVariants = 0;
     },
     {"[gameplay] cell_variants=0", "[gameplay] l1m7_music=0"}},
    {"SteeringAnimBetweenIntroCameraAndSolidRoof", nullptr,
     [](OptionSnapshot& s) {
         s.solidRoof = 1;
         s.steeringAnim = 0;
         s.camCut = 0;
     },
     {"[gfx] intro_cam_fix=0", "[gameplay] steering_anim=0", "[gameplay] solid_roof=1"}},
    // the stomp's and the busted sound's keys right after the bonus replay's, before the particle timing's
    {"SoundSwitchesAfterTheBonusReplay", nullptr,
     [](OptionSnapshot& s) {
         s.particleTiming = 0;
         s.bustedSound = 0;
         s.stompSound = 0;
         s.bonusReplay = 0;
     },
     {"[gameplay] bonus_replay=0", "[gameplay] dovan_stomp=0", "[gameplay] busted_halloween=0",
      "[gameplay] particle_timing=0"}},
    // the voice lines' keys after the bonus replay's and before the particle timing's
    {"WaspLinesAfterTheBonusReplay", nullptr,
     [](OptionSnapshot& s) {
         s.particleTiming = 0;
         s.waspDialog = 0;
         s.bonusReplay = 0;
     },
     {"[gameplay] bonus_replay=0", "[gameplay] wasp_dialog=0", "[gameplay] particle_timing=0"}},
    {"VoiceLineKeysInMemberOrder", nullptr,
     [](OptionSnapshot& s) {
         s.trafficLines = 0;
         s.wreckLines = 0;
         s.nearMissLines = 0;
         s.waspDialog = 0;
     },
     {"[gameplay] wasp_dialog=0", "[gameplay] near_miss_lines=0", "[gameplay] destroy_lines=0",
      "[gameplay] traffic_lines=0"}},
    // the reward cars' one key right after the answering machines', before the particle timing's
    {"BonusCarsAfterTheAnsweringMachines", nullptr,
     [](OptionSnapshot& s) {
         s.particleTiming = 0;
         s.bonusCars = 0;
         s.answerMachine = 1;
     },
     {"[gameplay] answer_machine=1", "[gameplay] bonus_cars=0", "[gameplay] particle_timing=0"}},
    {"BonusCarsBackOn", [](OptionSnapshot& s) { s.bonusCars = 0; }, [](OptionSnapshot& s) { s.bonusCars = 1; },
     {"[gameplay] bonus_cars=1"}},
    // the booth cars' style, one digit, right after the reward cars' key
    {"BoothStyleAfterTheBonusCars", nullptr,
     [](OptionSnapshot& s) {
         s.particleTiming = 0;
         s.boothStyle = 2;
         s.bonusCars = 0;
     },
     {"[gameplay] bonus_cars=0", "[gameplay] booth_style=2", "[gameplay] particle_timing=0"}},
    {"BoothStyleVanilla", nullptr, [](OptionSnapshot& s) { s.boothStyle = 0; }, {"[gameplay] booth_style=0"}},
    {"RoofMusicAlone", nullptr, [](OptionSnapshot& s) { s.raceMusicL7Scary = 0; }, {"[gameplay] l7_scary_music=0"}},
    {"SolidRoofFlag", nullptr, [](OptionSnapshot& s) { s.solidRoof = 1; }, {"[gameplay] solid_roof=1"}},
    {"HudWidescreenFlag", nullptr, [](OptionSnapshot& s) { s.hudWidescreen = 0; }, {"[hud] gameplay_widescreen=0"}},
    {"ZoneGateRadiusDecimal", nullptr, [](OptionSnapshot& s) { s.zoneGateRadius = 2; }, {"[debug] zone_gate_widen=2"}},
    // the Traffic row's choice (0 Off, 1..4 the rows) stored as the preset value: Off is 3
    {"TrafficOffIsStoredAsThree", nullptr, [](OptionSnapshot& s) { s.trafficChoice = 0; }, {"[debug] traffic_preset=3"}},
    {"TrafficVanillaIsStoredAsZero", nullptr, [](OptionSnapshot& s) { s.trafficChoice = 1; }, {"[debug] traffic_preset=0"}},
    {"TrafficEnhancedPlusIsStoredAsFour", nullptr, [](OptionSnapshot& s) { s.trafficChoice = 4; },
     {"[debug] traffic_preset=4"}},
    {"TrafficEnhancedFromOffIsStoredAsTwo", [](OptionSnapshot& s) { s.trafficChoice = 0; },
     [](OptionSnapshot& s) { s.trafficChoice = 3; }, {"[debug] traffic_preset=2"}},
    // the car mode: below 5 the variety with no forced level, a Level N mode as the set it is
    {"TrafficCarModeExtremeClearsTheSet", nullptr, [](OptionSnapshot& s) { s.trafficCarMode = 4; },
     {"[debug] traffic_variety=4", "[debug] traffic_set=0"}},
    {"TrafficCarModeLevelFiveIsTheSet", nullptr, [](OptionSnapshot& s) { s.trafficCarMode = 9; },
     {"[debug] traffic_variety=1", "[debug] traffic_set=5"}},
    {"TrafficCarModeVanilla", nullptr, [](OptionSnapshot& s) { s.trafficCarMode = 0; },
     {"[debug] traffic_variety=0", "[debug] traffic_set=0"}},
    {"GlassOpacityOnWritesItsOpacity", nullptr, [](OptionSnapshot& s) { s.glassOpacity = 200; },
     {"[gfx] car_glass_opacity=200"}},
    // the blended-group fixes around the glass opacity, as ApplyOptions calls their setters
    {"BlendedGroupFixesFlags", nullptr,
     [](OptionSnapshot& s) {
         s.truckSignTwoPass = 0;
         s.carGlassOrder = 0;
         s.carWindowDepth = 1;
         s.glassOpacity = 200;
     },
     {"[gfx] car_window_depth_fix=1", "[gfx] car_glass_order_fix=0", "[gfx] car_glass_opacity=200",
      "[gfx] blended_zwrite_fix=0"}},
    {"GlassOpacityOffWritesZero", [](OptionSnapshot& s) { s.glassOpacity = 180; },
     [](OptionSnapshot& s) { s.glassOpacity = 0; }, {"[gfx] car_glass_opacity=0"}},
    {"ChangedAndChangedBackWritesNothing", nullptr,
     [](OptionSnapshot& s) {
         s.textureFilter = 1;
         s.textureFilter = 5;
     },
     {}},
};
INSTANTIATE_TEST_SUITE_P(Table, OptionWrites, testing::ValuesIn(kWriteCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Every field's key is one the settings table knows: read from the option table itself, and
// from what a change of every field writes (the physics rate and the [art] bits have no row of
// their own there).
TEST(OptionKeys, EveryKeyAFieldWritesIsInTheSettingsTable)
{
    struct Row {
        const char *field, *section, *key;
        bool bits;  // the [art] mask: one key per bit
    };
    const Row kRows[] = {
#define OPTION(type, field, text, section, key, def, off, get, set) {#field, section, key, #text == std::string("ArtMask")},
#include "ui/option_fields.inc"
#undef OPTION
    };
    for (const Row& r : kRows) {
        if (r.bits) continue;
        EXPECT_NE(FindKey(r.section, r.key), nullptr) << r.field << ": [" << r.section << "] " << r.key;
    }

    // From nothing to everything: every field differs (a NaN for the reals, every bit of the mask).
    OptionSnapshot none, all;
    std::memset(&none, 0, sizeof none);
    std::memset(&all, 0xFF, sizeof all);
    Recorder r;
    const OptionWriteResult result = WriteChangedOptions(none, all, Recorder::Write, &r);
    EXPECT_EQ(result.failed, 0);
    size_t artKeys = 0;
    for (const std::string& w : r.writes) {
        const size_t close = w.find("] "), eq = w.find('=');
        ASSERT_TRUE(close != std::string::npos && eq != std::string::npos) << w;
        const std::string section = w.substr(1, close - 1), key = w.substr(close + 2, eq - close - 2);
        const KeyRow* row = FindKey(section.c_str(), key.c_str());
        EXPECT_NE(row, nullptr) << w;
        if (row && row->kind == KeyKind::ArtBit) ++artKeys;
    }
    EXPECT_EQ(artKeys, 24u) << "one [art] key for each bit of the mask";
    // Each field wrote: the physics mode two keys, the car mode two, the residency choice two
    // (force_load_all and keep_all_zones), the draw-gate choice two (draw_gate and
    // draw_gate_files), the mask 24, every other field one.
    EXPECT_EQ(r.writes.size(), std::size(kRows) - 5 + 2 + 2 + 2 + 2 + 24);
    EXPECT_NE(std::find(r.writes.begin(), r.writes.end(), "[debug] keep_all_zones=-1"), r.writes.end());
}

// The draw-gate choice writes the gate's switch and its files: "all" for every zone file, else
// empty (a choice of 1 gates what the hide list names, never a file list of its own).
TEST(OptionWrites, TheDrawGateChoiceWritesTheGateAndItsFiles)
{
    const struct {
        int32_t from, to;
        std::vector<std::string> writes;
    } cases[] = {
        {1, 0, {"[debug] draw_gate=0", "[debug] draw_gate_files="}},
        {0, 1, {"[debug] draw_gate=1", "[debug] draw_gate_files="}},
        {1, 2, {"[debug] draw_gate=1", "[debug] draw_gate_files=all"}},
        {2, 7, {"[debug] draw_gate=1", "[debug] draw_gate_files=all"}},
        {2, 1, {"[debug] draw_gate=1", "[debug] draw_gate_files="}},
        {2, 2, {}},
    };
    for (const auto& c : cases) {
        OptionSnapshot saved = Defaults(), now;
        saved.drawGateChoice = c.from;
        now = saved;
        now.drawGateChoice = c.to;
        Recorder r;
        const OptionWriteResult result = WriteChangedOptions(saved, now, Recorder::Write, &r);
        EXPECT_EQ(r.writes, c.writes) << c.from << " -> " << c.to;
        EXPECT_EQ(result.saved.drawGateChoice, c.to);
    }
    EXPECT_EQ(Defaults().drawGateChoice, 1);
    EXPECT_EQ(AllOffOptions().drawGateChoice, 0);
}

TEST(OptionDefaults, TheBonusCarsAreOnAndTheMasterSwitchTurnsThemOff)
{
    EXPECT_EQ(Defaults().bonusCars, 1);
    EXPECT_EQ(AllOffOptions().bonusCars, 0);
}

TEST(OptionDefaults, TheBoothShowsHdPicturesAndTheMasterSwitchTheGamesOwn)
{
    EXPECT_EQ(Defaults().boothStyle, 1);
    EXPECT_EQ(AllOffOptions().boothStyle, 0);
}

TEST(OptionWrites, AFailedWriteStaysUnsavedAndIsTriedAgain)
{
    const OptionSnapshot saved = Defaults();
    OptionSnapshot now = saved;
    now.textureFilter = 2;
    now.mipmaps = 0;
    now.artMask &= ~(1u << 5);
    Recorder failing;
    failing.failKey = "texture_filter";
    OptionWriteResult r = WriteChangedOptions(saved, now, Recorder::Write, &failing);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.saved.textureFilter, saved.textureFilter);
    EXPECT_EQ(r.saved.mipmaps, 0);
    failing.failKey = "model_fixes";
    r = WriteChangedOptions(saved, now, Recorder::Write, &failing);
    EXPECT_EQ(r.saved.artMask, saved.artMask);
    EXPECT_EQ(r.saved.textureFilter, 2);

    Recorder works;
    WriteChangedOptions(r.saved, now, Recorder::Write, &works);
    EXPECT_EQ(works.writes, std::vector<std::string>{"[art] model_fixes=0"});
}

TEST(OptionWrites, APhysicsRateThatFailedIsWrittenAgainWithoutTheMode)
{
    OptionSnapshot saved = Defaults(), now;
    saved.physicsMode = 0;
    now = saved;
    now.physicsMode = 1;
    Recorder failing;
    failing.failKey = "rate";
    const OptionWriteResult r = WriteChangedOptions(saved, now, Recorder::Write, &failing);
    EXPECT_EQ(r.saved.physicsMode, 0);
    Recorder works;
    WriteChangedOptions(r.saved, now, Recorder::Write, &works);
    EXPECT_EQ(works.writes, (std::vector<std::string>{"[mode] active=B", "[modeB] rate=240"}));
}

TEST(OptionDefaults, AreNotAFreshFilesValues)
{
    const OptionSnapshot d = Defaults();
    const Settings fresh = DefaultSettings();
    // Reset All switches draw distance on and picks the middle rungs; a fresh file has it off.
    EXPECT_EQ(d.drawDistOn, 1);
    EXPECT_EQ(fresh.drawdist_enabled, 0);
    EXPECT_EQ(d.propDistLevel, 2);
    EXPECT_EQ(d.pedLevel, 2);
    EXPECT_EQ(d.artMask, 0x1FFBFFu);
    // The tree-overlap fix is off in a fresh file and on after Reset All; glass opacity stays off.
    EXPECT_EQ(d.billboardZ, 1);
    EXPECT_EQ(fresh.gfx_billboard_depth_fix, 0);
    EXPECT_EQ(d.glassOpacity, 0);
    // Reset All's truck sign is on though a fresh file has it off; car glass order on in both,
    // the car windows off in both.
    EXPECT_EQ(d.truckSignTwoPass, 1);
    EXPECT_EQ(fresh.gfx_blended_zwrite_fix, 0);
    EXPECT_EQ(d.carGlassOrder, 1);
    EXPECT_EQ(fresh.gfx_car_glass_order_fix, 1);
    EXPECT_EQ(d.carWindowDepth, 0);
    const OptionSnapshot off = AllOffOptions();
    EXPECT_EQ(off.drawDistMult, 3.0f);
    EXPECT_EQ(off.physicsMode, 0);
    EXPECT_EQ(off.artMask, 0u);
    // the camera: the console's field of view by default, everything as the game has it when off
    EXPECT_EQ(d.cameraFov, 1.0634779f);
    EXPECT_EQ(d.cameraDistance, 1.0f);
    EXPECT_EQ(d.cameraHeight, 1.0f);
    EXPECT_EQ(off.cameraFov, 1.0f);
    EXPECT_EQ(off.cameraDistance, 1.0f);
    EXPECT_EQ(off.cameraHeight, 1.0f);
    // the widescreen HUD: on by default, the game's own layout when off
    EXPECT_EQ(d.hudWidescreen, 1);
    EXPECT_EQ(off.hudWidescreen, 0);
    // the glass sort fix: on by default, the host's ranks when off
    EXPECT_EQ(d.glassSort, 1);
    EXPECT_EQ(off.glassSort, 0);
    // the particle timing: on by default, the game's per-frame effects when off
    EXPECT_EQ(d.particleTiming, 1);
    EXPECT_EQ(off.particleTiming, 0);
    // the NPC frame sync: on by default, the game's own frame count when off
    EXPECT_EQ(d.npcSync, 1);
    EXPECT_EQ(off.npcSync, 0);
    // the solid car roof: off by default and when off
    EXPECT_EQ(d.solidRoof, 0);
    EXPECT_EQ(off.solidRoof, 0);
}

TEST(OptionSwitchOn, RowsChangedWhileOffKeepTheirLiveValue)
{
    OptionSnapshot kept = Defaults();
    kept.textureFilter = 4;
    kept.lodBias = 0.5f;
    // The setters make a style of 0 a 1.
    OptionSnapshot off = AllOffOptions();
    off.hudGold = off.hudLightBar = 1;
    OptionSnapshot live = off;
    live.mipmaps = 1;                 // switched on while off
    live.artMask = 1u << 7;           // one art fix switched on while off
    live.drawDistMult = 5.0f;
    const OptionSnapshot on = OptionsAtSwitchOn(kept, off, live);
    EXPECT_EQ(on.textureFilter, 4);
    EXPECT_EQ(on.lodBias, 0.5f);
    EXPECT_EQ(on.mipmaps, 1);
    EXPECT_EQ(on.drawDistMult, 5.0f);
    EXPECT_EQ(on.physicsMode, 2);
    EXPECT_EQ(on.hudGold, 2) << "left as switching off left it: the kept value";
    EXPECT_EQ(on.artMask, kept.artMask | (1u << 7));
    // A bit the player switched off while everything was off stays as kept: it was off already.
    EXPECT_EQ(OptionsAtSwitchOn(kept, off, off).artMask, kept.artMask);
}

TEST(HeldAmount, OnWritesTheConfiguredAmountOrTheKeysDefault)
{
    struct Case {
        const char *section, *key;
        bool on;
        double configured;
        const char* text;
    };
    const Case kCases[] = {
        {"gfx", "npc_brake_light_hold_ms", false, 400, "0"},
        {"gfx", "npc_brake_light_hold_ms", true, 400, "400"},
        {"gfx", "npc_brake_light_hold_ms", true, 0, "250"},
        {"gameplay", "junction_short_road", true, 0, "25"},
        {"gameplay", "junction_short_road", true, 12.6, "13"},
        {"gameplay", "junction_short_road", false, 12.6, "0"},
    };
    for (const Case& c : kCases) {
        char text[16] = "?";
        ASSERT_TRUE(HeldAmountText(c.section, c.key, c.on, c.configured, text, sizeof text)) << c.key;
        EXPECT_STREQ(text, c.text) << c.key << " on=" << c.on << " configured=" << c.configured;
    }
    char text[16];
    EXPECT_FALSE(HeldAmountText("gfx", "no_such_key", true, 0, text, sizeof text));
}

}  // namespace

// The [setting] line names the zone-gate radius (`gatewide`): a change of it alone writes it.
TEST(OptionSummary, TheZoneGateRadiusAloneChangesTheLine)
{
    OptionSnapshot a{}, b{};
    EXPECT_FALSE(SummaryFieldsDiffer(a, b));
    b.zoneGateRadius = 1;
    EXPECT_TRUE(SummaryFieldsDiffer(a, b));
}
