/*
 * Does two independent jobs on the host's memory. TickMortarMusic tests a code site once and then
 * rewrites a single byte there whenever the tunnel song wanted for the level and settings changes.
 * TickMortarMusicTriggers takes the player's position, walks the host's list of trigger volumes
 * under a guard, and logs the boxes the car entered or crossed. The scan's memory between ticks is
 * g_tracker, which ClearMortarMusicTriggers resets.
 */
#include "gameplay/mortarmusic.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/player_services.h"
#include "core/plausible.h"
#include "gameplay/mortarmusic_core.h"
#include "render/fixes/art_fixes.h"
#include "sim/interp_camera.h"
#include "sim/interp_state.h"
#include "world/levelload.h"
#include "world/zone_lead.h"

namespace {

constexpr int kArtMortarfolkMusic = 6;
// The trigger-volume tracker (TriggerVolumeTracker): its volume count at +8, its list from +0xC.
constexpr uintptr_t kTriggerTracker = 0x6C8410;
constexpr uint32_t kTrackerCount = 0x08;
constexpr uint32_t kTrackerList = 0x0C;
constexpr uint32_t kTrackerMostVolumes = 4096;
// A zone trigger volume (ZoneEventLocator's volume): its method table and its centre.
constexpr uint32_t kZoneVolumeVtable = 0x606FFC;
constexpr uint32_t kVolumeCentre = 0x2C;
constexpr uint32_t kVehiclePosition = 0xE8;

// Once this is -1 nothing sets it back, so a failed test or write ends the switching for the rest
// of the run.
int g_siteState;  // -1 unusable, 0 not yet tested, 1 usable
// What the code byte selects at present: read from the site by TestSite, then changed only after a
// successful write.
bool g_songOn;
MortarTracker g_tracker;

void TestSite()
{
    uint8_t code[kMortarSiteBytes];
    // A failed read is treated as a mismatch, so the site's bytes are never judged from an
    // unfilled buffer.
    const MortarSiteVerdict v = SafeRead(kMortarSiteFirst, code, sizeof code) ? CheckMortarSite(code)
                                                                               : MortarSiteVerdict{false, false};
    if (!v.usable) {
        g_siteState = -1;
        Log("[mortarmusic] MusicPlayer tunnel-music site at %08X does not match retail - the Mortarfolk' song stays off "
            "(tunnel music as shipped).",
            static_cast<unsigned>(kMortarEventByte));
        return;
    }
    g_songOn = v.songOn;
    g_siteState = 1;
}

// ---- the trigger scan

struct Found {
    MortarEvent event;
    int row;
};

// Lives in the caller's frame, so whatever ScanBody gathered before a fault can still be logged.
struct Scan {
    float p[3];
    uint32_t mask;
    Found found[kMortarLinesPerLevel];
    int foundCount;
};

void ScanBody(void* context)
{
    Scan& s = *static_cast<Scan*>(context);
    const uint32_t tracker = *reinterpret_cast<const volatile uint32_t*>(kTriggerTracker);
    if (!IsPlausibleHostPointer(tracker)) return;
    const uint32_t count = *reinterpret_cast<const volatile uint32_t*>(tracker + kTrackerCount);
    // An implausible count ends the scan with an empty mask, the same result as having no tracker.
    if (count > kTrackerMostVolumes) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t volume = *reinterpret_cast<const volatile uint32_t*>(tracker + kTrackerList + 4 * i);
        if (!IsPlausibleHostPointer(volume) || *reinterpret_cast<const volatile uint32_t*>(volume) != kZoneVolumeVtable)
            continue;
        const volatile float* centre = reinterpret_cast<const volatile float*>(volume + kVolumeCentre);
        // A volume is recognised by its centre's first and third coordinates; the second is not
        // looked at.
        const int row = FindMortarRow(centre[0], centre[2]);
        if (row < 0) continue;
        // The bit is set before the box is read, so the mask records which volumes are present,
        // not where the car is. Row 2 sets bit value 4.
        s.mask |= 1u << row;
        float local[3], half[3];
        if (!TriggerBoxLocalCoords(volume, s.p, local, half)) continue;
        const MortarEvent e = StepMortarVolume(g_tracker, row, local, half);
        // The tracker has already stepped by now, so an event that no longer fits in the array
        // loses its log line but not its effect on later scans.
        if (e != MortarEvent::None && s.foundCount < kMortarLinesPerLevel) s.found[s.foundCount++] = {e, row};
    }
}

void LogFound(const Scan& s)
{
    for (int i = 0; i < s.foundCount; ++i) {
        // Each event asks the tracker for a line, and the first refusal drops the remaining ones
        // too.
        const MortarLine line = TakeMortarLine(g_tracker);
        if (!line.log) break;
        Log("[mortarmusic] car %s %s at (%.1f, %.1f, %.1f)%s.", s.found[i].event == MortarEvent::Crossed ? "crossed" : "entered",
            kMortarTriggerTable[s.found[i].row].name, static_cast<double>(s.p[0]), static_cast<double>(s.p[1]),
            static_cast<double>(s.p[2]), line.capReached ? " - log cap reached for this level" : "");
    }
}

bool PlayerPosition(float out[3])
{
    const uint32_t vehicle = GetCameraVehicle();
    // Each condition guards the next: the position is read only through a plausible vehicle
    // address and judged only if the read worked. Otherwise the camera's position stands in.
    if (vehicle >= 0x400000 && SafeRead(vehicle + kVehiclePosition, out, 12) && MortarVehiclePositionUsable(vehicle, out))
        return true;
    return GetCameraPosition(out);
}

}  // namespace

void TickMortarMusic()
{
    if (g_siteState < 0) return;
    if (g_siteState == 0) {
        TestSite();
        if (g_siteState < 0) return;
    }
    const int level = GetCurrentLevel();
    const bool wanted = MortarSongWanted(IsModSwitchedOn(), IsArtFixOn(kArtMortarfolkMusic), level);
    // With no change there is no write and no log line, so calling this every tick costs only the
    // checks.
    if (wanted == g_songOn) return;
    const uint8_t event = wanted ? kTunnelEventSong : kTunnelEventRetail;
    if (!WriteHostCode(kMortarEventByte, &event, 1)) {
        g_siteState = -1;
        Log("[mortarmusic] could not write %08X - tunnel music left as it is.", static_cast<unsigned>(kMortarEventByte));
        return;
    }
    g_songOn = wanted;
    Log("[mortarmusic] level %d: the Lodge tunnel plays %s.", level, wanted ? "the Mortarfolk' song" : "its retail tunnel music");
}

void ScanMortarMusicTriggers(const float p[3])
{
    Scan s{};
    memcpy(s.p, p, sizeof s.p);
    const bool ok = GuardedCall(ScanBody, &s);
    // What the scan met before any fault is the car's: its lines first.
    LogFound(s);
    // Returning here keeps the partial mask of an interrupted scan out of lastMask, where it would
    // look like a change in the host's list.
    if (!ok) {
        Log("[mortarmusic] exception while scanning trigger volumes - tick skipped.");
        return;
    }
    if (s.mask == g_tracker.lastMask) return;
    g_tracker.lastMask = s.mask;
    char names[256];
    const int n = MortarMaskNames(s.mask, names, sizeof names);
    Log("[mortarmusic] trigger tracker now holds %d Mortarfolk trigger(s): %s.", n, names);
}

void TickMortarMusicTriggers()
{
    if (!MortarScanDue(g_tracker, GetTickCount())) return;
    float p[3];
    if (!PlayerPosition(p)) return;
    ScanMortarMusicTriggers(p);
}

void ClearMortarMusicTriggers()
{
    ClearMortarTracker(g_tracker);
}
