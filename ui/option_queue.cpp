/*
 * Carries choices from the host's Options screen to the game's setters and reads them back.
 * QueueOptionChange posts a value into g_queue; DrainOptionChanges later empties it, and ApplySlot
 * runs the action that kSlots holds for each slot. Some actions set one option, while others
 * switch a whole group described by a table of MemberRow entries and a set of art bits. ApplyGroup
 * and GroupChoice walk the same tables, so writing a group and reading its state cover the same
 * members.
 */
#include "ui/option_queue.h"

#include <cstring>
#include <iterator>

#include "core/format.h"
#include "core/log.h"
#include "gameplay/autosave.h"
#include "gameplay/booth3d.h"
#include "gameplay/missions.h"
#include "gameplay/phoneanswer.h"
#include "gameplay/racecomplete.h"
#include "gameplay/racemusic.h"
#include "gameplay/soundswitch.h"
#include "gameplay/tutorial_voice.h"
#include "gameplay/nearmiss.h"
#include "gameplay/waspdialog.h"
#include "population/brakelights.h"
#include "population/peds.h"
#include "population/pedvar.h"
#include "population/traffic_junctions.h"
#include "population/traffic_presets.h"
#include "population/traffic_variety.h"
#include "render/device/next_start.h"
#include "render/effects/aa.h"
#include "render/fixes/art_fixes.h"
#include "render/fixes/billboardz.h"
#include "render/fixes/camcut.h"
#include "render/fixes/camera.h"
#include "render/fixes/iconfix.h"
#include "render/fixes/seamfix.h"
#include "render/fixes/zwrite.h"
#include "sim/glass_sort.h"
#include "sim/npcsync.h"
#include "sim/particles.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "ui/option_queue_core.h"
#include "ui/options.h"
#include "world/drawdist.h"
#include "world/prop_rules.h"
#include "world/residency.h"

namespace {

// The one piece of state kept here: posting threads write it and the service thread empties it,
// both through the queue's own functions.
OptionChangeQueue g_queue;

// ---- the slot table: what the pump does with a value taken from each slot.
struct SlotRow {
    OptionSlot slot;
    void (*apply)(int32_t value);
};

void ApplyFov(int32_t v)
{
    // Place 14, which GetFovChoice reports for a value outside the list, is ignored here, so
    // posting it back changes nothing. The list is resolved against the console's field of view,
    // as it is when read back.
    if (v < kFovChoiceCount) SetCameraFov(FovChoiceValue(v, GetConsoleCameraFov()));
}

void ApplyCameraDistance(int32_t v)
{
    float scale;
    // The scale is filled in only for a post that names a choice; otherwise it stays unset and the
    // camera is left alone.
    if (CameraScaleOfPost(v, kCameraDistanceChoices, &scale)) SetCameraDistance(scale);
}

void ApplyCameraHeight(int32_t v)
{
    float scale;
    if (CameraScaleOfPost(v, kCameraHeightChoices, &scale)) SetCameraHeight(scale);
}

// A row's place is its slot number, so a new slot needs its row at the matching position. The
// group functions called here are defined at the end of the file and declared in the header.
constexpr SlotRow kSlots[kOptionSlotCount] = {
    {kSlotDrawDist, [](int32_t v) { SetDrawDistRung(DrawDistRungOfPost(v)); }},
    {kSlotPropDist, [](int32_t v) { SetPropDistLevel(v); }},
    {kSlotPhysics, [](int32_t v) { SetPhysicsMode(v); }},
    {kSlotTraffic, [](int32_t v) { SetTrafficPreset(v); }},
    {kSlotTrafficCars, [](int32_t v) { SetTrafficCarMode(v); }},
    {kSlotPeds, [](int32_t v) { SetPedsLevel(v); }},
    {kSlotPedVariety, [](int32_t v) { SetPedVarTier(v); }},
    {kSlotAntiAliasing, [](int32_t v) { SetAntiAliasing(v); }},
    {kSlotRestoredAudio, [](int32_t v) { ApplyRestoredAudioGroup(v != 0); }},
    {kSlotTutorialStyle, [](int32_t v) { SetTutorialVoiceStyle(v); }},
    {kSlotHdHud, [](int32_t v) { ApplyHdHudGroup(v != 0); }},
    {kSlotFov, ApplyFov},
    {kSlotProtoIcons, [](int32_t v) { SetArtFix(21, v != 0); }},
    {kSlotProtoBriefings, [](int32_t v) { SetArtFix(22, v != 0); }},
    {kSlotFixes, [](int32_t v) { ApplyFixesGroup(v != 0); }},
    {kSlotAutosave,
     [](int32_t v) {
         // One row drives two switches, which can still be set apart elsewhere;
         // GetAutosaveGroupChoice then answers 2.
         SetAutosaveEnabled(v != 0);
         SetAutosaveNoticeEnabled(v != 0);
     }},
    {kSlotCameraDistance, ApplyCameraDistance},
    {kSlotCameraHeight, ApplyCameraHeight},
    {kSlotBoothStyle,
     [](int32_t v) {
         // An unknown style is dropped and the current one stays.
         if (BoothStyleOfPost(v)) SetBooth3DStyle(v);
     }},
    {kSlotSolidRoof, [](int32_t v) { RateFixSetEnabled(v != 0); }},
    {kSlotDifficulty, [](int32_t v) { SetHardModeDifficulty(v != 0); }},
};
constexpr bool SlotsInOrder()
{
    // A row left out would be zero-filled at the end of the array, and its null action fails this
    // test while compiling, before anything could call it.
    for (int i = 0; i < kOptionSlotCount; ++i)
        if (kSlots[i].slot != i || !kSlots[i].apply) return false;
    return true;
}
static_assert(SlotsInOrder(), "the slot table is indexed by slot, and every slot has its action");

void ApplySlot(int slot, int32_t value, void*)
{
    // There is no range check here: the queue must deliver only slots 0 to 20. The unused pointer
    // is the context argument of the drain's callback, passed as null.
    kSlots[slot].apply(value);
}

// ---- the groups' members, in the order a group sets them.
struct MemberRow {
    const char* name;
    int32_t (*get)();
    void (*set)(int32_t value);
    int32_t (*def)(const OptionSnapshot& defaults);
    bool countsForOff;  // set to 0 by "off", and 0 in "all off"
    bool (*available)();  // whether the group's choice reads it; null: always
};

// Both the live value and the default are brought to 0 or 1, so a default stored as any other
// nonzero number still matches a switch that is on. Each flag counts for "off".
#define FLAG_MEMBER(name, get, set, field)                                                        \
    {name, []() -> int32_t { return get() ? 1 : 0; }, [](int32_t v) { set(v != 0); },              \
     [](const OptionSnapshot& d) -> int32_t { return d.field != 0 ? 1 : 0; }, true, nullptr}
// A flag member the group's choice reads only while `available()` answers true.
#define FLAG_MEMBER_WHILE(name, get, set, field, available)                                         \
    {name, []() -> int32_t { return get() ? 1 : 0; }, [](int32_t v) { set(v != 0); },              \
     [](const OptionSnapshot& d) -> int32_t { return d.field != 0 ? 1 : 0; }, true, available}
// Keeps the number itself, since these options have more to tell than on and off; countsForOff is
// given for each row.
#define VALUE_MEMBER(name, get, set, field, countsForOff)                                                    \
    {name, []() -> int32_t { return static_cast<int32_t>(get()); }, [](int32_t v) { set(v); },               \
     [](const OptionSnapshot& d) -> int32_t { return static_cast<int32_t>(d.field); }, countsForOff, nullptr}

// These 15 rows are the longest table, and GroupChoice has room for 16.
const MemberRow kFixesMembers[] = {
    FLAG_MEMBER("landmark hold", IsLandmarkHoldOn, SetLandmarkHold, landmarkHold),
    FLAG_MEMBER("floating interiors", IsInteriorHideOn, SetInteriorHide, interiorHide),
    FLAG_MEMBER("backdrop seams", IsSeamFixBackdropEnabled, SetSeamFixBackdropEnabled, seamBackdrop),
    FLAG_MEMBER("cut-out edges", IsSeamFixCutoutEnabled, SetSeamFixCutoutEnabled, seamCutout),
    FLAG_MEMBER("building glass", IsGlassSortFixActive, SetGlassSortFixActive, glassSort),
    FLAG_MEMBER("tinted glass", GetZWriteTruckSignChoice, SetZWriteTruckSignEnabled, truckSignTwoPass),
    FLAG_MEMBER("tree overlap", IsBillboardZEnabled, SetBillboardZEnabled, billboardZ),
    FLAG_MEMBER("car interiors", GetCarGlassOrderChoice, SetCarGlassOrderEnabled, carGlassOrder),
    FLAG_MEMBER("brake light hold", IsBrakeLightsEnabled, SetBrakeLightsEnabled, brakeLightHold),
    FLAG_MEMBER("junction double stop", IsJunctionShortRoadEnabled, SetJunctionShortRoadEnabled, junctionShortRoad),
    FLAG_MEMBER("intro camera pans", IsCamCutFixEnabled, SetCamCutFixEnabled, camCut),
    FLAG_MEMBER("effect timing", IsParticleTimingActive, SetParticleTimingActive, particleTiming),
    FLAG_MEMBER("NPC timing", IsNpcSyncActive, SetNpcSyncActive, npcSync),
    FLAG_MEMBER("glow speed", IsIconFixEnabled, SetIconFixEnabled, iconShadowFix),
    FLAG_MEMBER("eye blinks", IsBlinkFixEnabled, SetBlinkFixEnabled, blinkFix),
};

const MemberRow kRestoredAudioMembers[] = {
    FLAG_MEMBER_WHILE("Lanwicke race music", IsRaceMusicL1M7Enabled, SetRaceMusicL1M7Enabled, raceMusicL1M7,
                      IsRaceMusicInstalled),
    FLAG_MEMBER_WHILE("level 7 roof music", IsRaceMusicL7ScaryEnabled, SetRaceMusicL7ScaryEnabled, raceMusicL7Scary,
                      IsRaceMusicInstalled),
    FLAG_MEMBER_WHILE("level 7 busted sound", IsBustedSoundEnabled, SetBustedSoundEnabled, bustedSound,
                      IsBustedSoundInstalled),
    FLAG_MEMBER_WHILE("Dovan's stomp sound", IsStompSoundEnabled, SetStompSoundEnabled, stompSound,
                      IsStompSoundInstalled),
    FLAG_MEMBER_WHILE("wasp camera lines", IsWaspDialogEnabled, SetWaspDialogEnabled, waspDialog, IsWaspDialogInstalled),
    FLAG_MEMBER_WHILE("near miss lines", IsNearMissLinesEnabled, SetNearMissLinesEnabled, nearMissLines,
                      IsNearMissInstalled),
    FLAG_MEMBER_WHILE("wreck lines", IsNearMissWreckLinesEnabled, SetNearMissWreckLinesEnabled, wreckLines,
                      IsNearMissWreckLinesInstalled),
    FLAG_MEMBER_WHILE("traffic lines", IsNearMissTrafficLinesEnabled, SetNearMissTrafficLinesEnabled, trafficLines,
                      IsNearMissTrafficLinesAvailable),
    FLAG_MEMBER_WHILE("race reward lines", IsRaceCompleteEnabled, SetRaceCompleteEnabled, raceCompleteLines,
                      IsRaceCompleteInstalled),
    FLAG_MEMBER_WHILE("answering machines", IsPhoneAnswerEnabled, SetPhoneAnswerEnabled, answerMachine,
                      IsPhoneAnswerInstalled),
};

// "Off" leaves the two styles as they are; "all off" reads fonts, menu art and world icons.
const MemberRow kHdHudMembers[] = {
    VALUE_MEMBER("HD fonts", GetHdFonts, SetHdFonts, hdFonts, true),
    VALUE_MEMBER("HD menu art", GetHdMenuArt, SetHdMenuArt, hdMenuArt, true),
    VALUE_MEMBER("HUD frame", GetHudGold, SetHudGold, hudGold, false),
    VALUE_MEMBER("Skarrow bar", GetHudLightBar, SetHudLightBar, hudLightBar, false),
    VALUE_MEMBER("HD world icons", GetHdWorldIcons, SetHdWorldIcons, hdWorldIcons, true),
};

#undef FLAG_MEMBER
#undef FLAG_MEMBER_WHILE
#undef VALUE_MEMBER

// A group is its rows plus the art fix bits that belong to it. The count comes from std::size, so
// a row added to a table is picked up by both applying and reading.
struct Group {
    const MemberRow* members;
    size_t count;
    uint32_t bits;
};
const Group g_fixes{kFixesMembers, std::size(kFixesMembers), kFixesGroupBits};
const Group g_restoredAudio{kRestoredAudioMembers, std::size(kRestoredAudioMembers), kRestoredAudioGroupBits};
const Group g_hdHud{kHdHudMembers, std::size(kHdHudMembers), kHdHudGroupBits};

void ApplyGroup(const Group& g, bool on)
{
    OptionSnapshot d;
    // Fetched anew on each call, and used twice: for the members' values and for the art mask.
    GetDefaultOptions(d);
    for (size_t i = 0; i < g.count; ++i) {
        const MemberRow& m = g.members[i];
        // "On" means the defaults, not 1: a member whose default is 0 is switched off by it. Rows
        // are set here whether or not they are available, so a choice is stored even for a feature
        // that is not installed.
        if (on) m.set(m.def(d));
        else if (m.countsForOff) m.set(0);
    }
    // The live mask is read after the loop, so anything the members' setters did to it is kept in
    // the calculation, and the group's bits are written in a single step.
    SetArtFixMask(OptionGroupMask(GetArtFixMask(), d.artMask, g.bits, on));
}

int GroupChoice(const Group& g)
{
    OptionSnapshot d;
    GetDefaultOptions(d);
    // The loop stops at 16 members, so a table that grows past that needs a larger array here, or
    // its last rows would not count towards the choice.
    OptionGroupMember members[16];
    size_t n = 0;
    for (size_t i = 0; i < g.count && n < std::size(members); ++i) {
        const MemberRow& m = g.members[i];
        // The null test comes first because most tables leave the function out. The getter is
        // called even for an unavailable member, so it must be able to answer before its feature
        // is installed; with the third value false, the choice leaves that member out.
        members[n++] = OptionGroupMember{m.get(), m.def(d), !m.available || m.available(), m.countsForOff};
    }
    return OptionGroupChoice(members, n, GetArtFixMask(), d.artMask, g.bits);
}

}  // namespace

void QueueOptionChange(int slot, int value)
{
    // Only records the value; no setter runs on the caller's thread, and a reader goes on showing
    // the old choice until the next drain.
    PostOptionChange(g_queue, slot, value);
}

void DrainOptionChanges()
{
    // Has to run on the service thread, because the setters are called directly from inside this
    // call.
    DrainOptionChangeQueue(g_queue, ApplySlot, nullptr);
}

int GetDrawDistChoice()
{
    return GetDrawDistRung();
}

int GetFovChoice()
{
    // Worked out from the live camera value and not from the last post, so a change made in the
    // game's own menu shows here too.
    return FovChoiceOf(GetCameraFov(), GetConsoleCameraFov());
}

int GetFovChoiceCount()
{
    return kFovChoiceCount;
}

int GetAutosaveGroupChoice()
{
    return AutosaveGroupChoiceOf(IsAutosaveEnabled(), IsAutosaveNoticeEnabled());
}

int GetFixesGroupChoice()
{
    return GroupChoice(g_fixes);
}

int GetHdHudGroupChoice()
{
    return GroupChoice(g_hdHud);
}

int GetRestoredAudioGroupChoice()
{
    return GroupChoice(g_restoredAudio);
}

void ApplyFixesGroup(bool on)
{
    // Called by the slot table when a posted choice is drained: 0 means off and any other value
    // on. A posted 2, the mixed answer of the reader, would therefore restore the defaults.
    ApplyGroup(g_fixes, on);
}

void ApplyRestoredAudioGroup(bool on)
{
    ApplyGroup(g_restoredAudio, on);
}

void ApplyHdHudGroup(bool on)
{
    ApplyGroup(g_hdHud, on);
}
