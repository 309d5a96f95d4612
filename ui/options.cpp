#include "ui/options.h"

#include <windows.h>

#include <cstdlib>

#include "core/log.h"
#include "core/settings.h"
#include "gameplay/autosave.h"
#include "gameplay/bonus_replay.h"
#include "gameplay/booth3d.h"
#include "gameplay/cars.h"
#include "gameplay/cellcars.h"
#include "gameplay/eax.h"
#include "gameplay/loadcont.h"
#include "gameplay/missions.h"
#include "gameplay/phoneanswer.h"
#include "gameplay/racecomplete.h"
#include "gameplay/racemusic.h"
#include "gameplay/soundswitch.h"
#include "gameplay/respawn.h"
#include "gameplay/steeranim.h"
#include "gameplay/tutorial_voice.h"
#include "gameplay/nearmiss.h"
#include "gameplay/waspdialog.h"
#include "population/brakelights.h"
#include "population/peds.h"
#include "population/pedpaths.h"
#include "population/pedvar.h"
#include "population/traffic.h"
#include "population/traffic_drivers.h"
#include "population/traffic_junctions.h"
#include "population/traffic_presets.h"
#include "population/traffic_variety.h"
#include "render/device/capture.h"
#include "render/device/next_start.h"
#include "render/effects/aa.h"
#include "render/effects/alphamips.h"
#include "render/effects/filtering.h"
#include "render/effects/glass_opacity.h"
#include "render/effects/post.h"
#include "render/fixes/art_fixes.h"
#include "render/fixes/billboardz.h"
#include "render/fixes/camcut.h"
#include "render/fixes/camera.h"
#include "render/fixes/hud.h"
#include "render/fixes/iconfix.h"
#include "render/fixes/seamfix.h"
#include "render/fixes/zwrite.h"
#include "sim/glass_sort.h"
#include "sim/npcsync.h"
#include "sim/particles.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "ui/menu_core.h"
#include "ui/notices.h"
#include "ui/own_windows.h"
#include "world/drawdist.h"
#include "world/drawgate.h"
#include "world/loader_pacing.h"
#include "world/prop_rules.h"
#include "world/residency.h"
#include "world/zone_lead.h"
#include "world/zone_wide.h"
#include "world/zone_window.h"

namespace {

struct {
    OptionSnapshot lastSaved;
    OptionSnapshot kept;  // the player's values while the master switch is off
    OptionSnapshot off;   // what switching off left live
    uint32_t lastCheck;
    bool firstDone;
    int tries;
    bool masterOff;
    bool failLogged;
} g;

bool WriteKey(const OptionKeyWrite& w, void*)
{
    if (WriteSetting(w.section, w.key, w.text)) return true;
    if (!g.failLogged) {
        g.failLogged = true;
        Log("[setting] could not write [%s] %s=%s to veltra.ini; it is tried again at the next save.", w.section, w.key,
            w.text);
    }
    return false;
}

// Writes what changed since the last save and remembers what the file now holds.
void SaveChanges(const OptionSnapshot& now)
{
    if (SummaryFieldsDiffer(g.lastSaved, now)) {
        Log("[setting] physics=%d hud=%d drawdist=%d/%.1fx hold=%d max=%d traffic=%d peds=%d cars=%d window=%d "
            "gatewide=%d pin=%d drawgate=%d",
            now.physicsMode, now.hudWidescreen, now.drawDistOn, static_cast<double>(now.drawDistMult), now.landmarkHold,
            now.renderAll, now.trafficChoice, now.pedLevel, now.trafficCarMode, now.zoneWindow, now.zoneGateRadius,
            now.residencyChoice, now.drawGateChoice);
    }
    g.lastSaved = WriteChangedOptions(g.lastSaved, now, WriteKey, nullptr).saved;
}

}  // namespace

// The whole-map residency choice as the menu remembers it: until it is first set, what the file
// said (both force_load_all and keep_all_zones written as set). The setter remembers it and asks
// for it at the next level load.
volatile LONG g_residencyChoice = -1;

int32_t GetResidencyChoice()
{
    const LONG v = g_residencyChoice;
    return v < 0 ? GetSettings()->residency_as_written : v;
}

void SetResidencyChoice(int32_t choice)
{
    InterlockedExchange(&g_residencyChoice, choice != 0 ? 1 : 0);
    SetWholeMapResidency(choice != 0);
}

// The draw-gate choice as the menu remembers it: until it is first set, draw_gate as the file
// wrote it (before the residency preparation forced it). The setter remembers it and hands it to
// the gate, which applies it on the main thread.
volatile LONG g_drawGateChoice = -1;

int32_t GetDrawGateChoice()
{
    const LONG v = g_drawGateChoice;
    return v < 0 ? GetSettings()->draw_gate_as_written : v;
}

void SetDrawGateChoice(int32_t choice)
{
    InterlockedExchange(&g_drawGateChoice, choice);
    SetDrawGateScope(choice);
}

// The Draw Distance row's rung over draw distance, the whole map, the draw gate, the zone window
// and the zone-gate radius, in the rung table's order of calls.
// The menu's row and the Options screen's slot both set it here.
int32_t GetDrawDistRung()
{
    return DrawDistRungOf(IsDrawDistOn(), GetResidencyChoice(), GetDrawDistMult());
}

void SetDrawDistRung(int32_t rung)
{
    if (rung < 1) {
        SetZoneWindowDepth(0);
        SetZoneWideRadius(0);
        SetResidencyChoice(0);
        SetDrawGateChoice(0);
        SetDrawDistOn(false);
        return;
    }
    const DrawDistRung& r = DrawDistRungs[rung > 4 ? 4 : rung];
    if (!IsDrawDistOn()) SetDrawDistOn(true);
    SetDrawDistMult(r.multiplier);
    SetResidencyChoice(r.wholeMap);
    SetDrawGateChoice(r.drawGate);
    SetZoneWindowDepth(r.zoneWindow);
    SetZoneWideRadius(r.zoneGateRadius);
}

namespace {

// The getter of the car glass opacity's field: what the file holds for it (option_fields.inc).
int32_t GlassOpacityAsWritten()
{
    const int32_t stored = GetSettings()->gfx_car_glass_opacity;
    return IsGlassOpacityEnabled() ? (stored != 0 ? stored : 200) : 0;
}

// The getter of the junction double stop's field: the distance the key holds for it, 0 when off.
int32_t JunctionShortRoadAsWritten()
{
    return IsJunctionShortRoadEnabled() ? static_cast<int32_t>(GetJunctionShortRoad() + 0.5f) : 0;
}

// The getter of the brake-light hold's field: 0 while off, else the hold the file gave (the key's
// default when it gave 0).
int32_t BrakeLightHoldAsWritten()
{
    char text[16];
    if (!HeldAmountText("gfx", "npc_brake_light_hold_ms", IsBrakeLightsEnabled(), GetSettings()->gfx_npc_brake_light_hold_ms,
                        text, sizeof text))
        return 0;
    return atoi(text);
}

// The setter of a field that ApplyOptions leaves alone.
template <class T>
void NotApplied(T)
{
}

}  // namespace

OptionSnapshot& TakeOptionSnapshot(OptionSnapshot& out)
{
    out = OptionSnapshot{};
#define OPTION(type, field, text, section, key, def, off, get, set) out.field = static_cast<type>(get());
#include "ui/option_fields.inc"
#undef OPTION
    return out;
}

void ApplyOptions(const OptionSnapshot& s)
{
#define OPTION(type, field, text, section, key, def, off, get, set) set(s.field);
#include "ui/option_fields.inc"
#undef OPTION
}

void ResetAllOptions()
{
    OptionSnapshot d;
    GetDefaultOptions(d);
    // Outside the master switch's reach: set at once also while it is off.
    SetAutosaveEnabled(d.autosave != 0);
    SetAutosaveNoticeEnabled(d.autosaveNotice != 0);
    if (g.masterOff) {
        // Everything stays vanilla until the switch is on again; then the defaults come back.
        g.kept = d;
        SaveChanges(d);
        return;
    }
    ApplyOptions(d);
    OptionSnapshot s;
    SaveChanges(TakeOptionSnapshot(s));
}

void SetMasterSwitch(bool on)
{
    if (on == !g.masterOff) return;
    if (!on) {
        TakeOptionSnapshot(g.kept);
        ApplyOptions(AllOffOptions(g.kept));
        TakeOptionSnapshot(g.off);
        g.masterOff = true;
    } else {
        g.masterOff = false;
        OptionSnapshot live;
        ApplyOptions(OptionsAtSwitchOn(g.kept, g.off, TakeOptionSnapshot(live)));
    }
    WriteSetting("art", "master_off", on ? "0" : "1");
    Log("[master] whole mod -> %s", on ? "ON (settings restored)" : "OFF (full vanilla)");
    ShowToast("Veltra", on ? "All Features On" : "All Features Off \xB7 Vanilla", 0);
    if (!IsMenuOpen())
        ShowNotice(on ? "All Features On" : "All Features Off",
                   "This takes effect when the level is next loaded.\nReload your save or travel to another level to "
                   "see it.");
    if (!on) {
        // veltra.ini keeps the player's values; only master_off changed.
        g.lastSaved = g.kept;
        return;
    }
    OptionSnapshot s;
    SaveChanges(TakeOptionSnapshot(s));
}

bool IsMasterOff()
{
    return g.masterOff;
}

void OptionWriteBackStep()
{
    const uint32_t now = GetTickCount();
    if (now - g.lastCheck <= 999) return;
    g.lastCheck = now;
    if (g.masterOff) return;
    if (!g.firstDone) {
        // The stored traffic preset and pedestrian level are applied again until they take:
        // the features may not be in yet (the traffic lift waits for the front end). Until
        // then nothing is written.
        bool ok = true;
        const int32_t traffic = GetSettings()->debug_traffic_preset;
        if (traffic >= 0) {
            const int32_t choice = TrafficPresetToChoice(traffic);
            // It took once the lift or map-mod mode is in: map-mod mode reads Off as its Vanilla
            // row, and asking again would only say the same preset once a second.
            if (GetTrafficPresetChoice() != choice) {
                SetTrafficPreset(choice);
                ok = IsTrafficInstalled();
            }
        }
        const int32_t stored = GetSettings()->debug_ped_level;
        if (stored >= 0 && GetPedsLevel() != stored) {
            SetPedsLevel(stored);
            ok = ok && GetPedsLevel() == stored;
        }
        if (ok || ++g.tries > 15) {
            g.firstDone = true;
            TakeOptionSnapshot(g.lastSaved);
        }
        return;
    }
    OptionSnapshot s;
    SaveChanges(TakeOptionSnapshot(s));
}
