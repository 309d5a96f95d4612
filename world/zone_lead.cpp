// The zone trigger lead: the scan of the tracker's zone trigger volumes against the player's
// position, and the preload of the nearest approaching one's own load list.
#include "world/zone_lead.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "sim/interp_camera.h"
#include "sim/interp_state.h"
#include "world/levelload.h"
#include "world/map_mod_core.h"
#include "world/pools.h"
#include "world/residency_core.h"
#include "world/zone_lead_core.h"
#include "world/zone_request.h"

namespace {

constexpr uintptr_t kTriggerTracker = 0x6C8410;  // HostTriggerTracker*
constexpr uint32_t kVehiclePosition = 0xE8;      // a Vehicle's mTransform position row

struct ZoneLeadState {
    volatile float shell = 0.0f;
    volatile LONG shellTaken = 0;
    uint32_t lastRun = 0;
    ZoneLatchTable latches{};
    volatile LONG preloads = 0;
    long preloadsThisLevel = 0;
    int32_t triggerCountLogged = -1;
    int32_t interiorLines = 0;
    int ring = 0;
    bool unavailableLogged = false;
    // A record sits in static storage because the request is handed over by address. With eight
    // slots its contents stay untouched through the next seven requests, and the ninth use of the
    // ring overwrites the first.
    uint8_t records[kZoneLeadRing][kZoneRequestSize] = {};
    uint32_t emptyList = 0;
} g;
// The lodge triggers' per-level clear (the composition root's), set before the first level.
void (*g_levelClear)();

// The setting is read once, and the shell is stored before the flag is raised, so a thread that
// sees the flag set also finds the shell in place.
void TakeShell()
{
    if (g.shellTaken) return;
    g.shell = ZoneLeadShellFromSetting(GetSettings()->debug_zone_trigger_lead);
    InterlockedExchange(&g.shellTaken, 1);
}

void ApplyShell(float metres)
{
    // The setting must be taken before a new value is stored; otherwise the first later read would
    // overwrite the menu's choice with the setting.
    TakeShell();
    float x = 0.0f;
    if (!ClampZoneLeadShell(metres, &x)) return;
    // Zero is still accepted without the enlarged pool, so the lead can be turned off there but
    // not turned on.
    if (x > 0.0f && !IsZoneLeadAvailable()) return;
    if (x == g.shell) return;
    g.shell = x;
    const char* name = ZoneLeadPresetName(x);
    Log("[zonelead] preload shell -> %.0f m (%s).", static_cast<double>(x), name ? name : "custom");
}

bool Usable(const float p[3])
{
    // Height needs only to be finite, while x and z must also lie within 100000 of the origin,
    // which rejects garbage read through a stale pointer.
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && p[0] > -100000.0f &&
           p[0] < 100000.0f && p[2] > -100000.0f && p[2] < 100000.0f;
}

// The followed vehicle's position, else the camera's.
bool ReferencePosition(float out[3])
{
    const uint32_t vehicle = GetCameraVehicle();
    // A missing vehicle, a failed read or an unusable position all fall through to the camera,
    // which then overwrites whatever the read left in the output.
    if (IsPlausibleAboveImageBase(vehicle) && SafeReadChecked(vehicle + kVehiclePosition, out, 12) && Usable(out))
        return true;
    return GetCameraPosition(out);
}

bool ReadBox(uint32_t volume, TriggerBox& box)
{
    // Three reads are used because the box is not contiguous: the centre ends at 0x38 and the axes
    // begin at 0x44.
    return SafeReadChecked(volume + kVolumeCentre, box.centre, sizeof box.centre) &&
           SafeReadChecked(volume + kVolumeAxes, box.axes, sizeof box.axes) &&
           SafeReadChecked(volume + kVolumeHalf, box.half, sizeof box.half);
}

// The first up to 60 characters of a host name, NUL-terminated; false when not one is readable.
bool ReadName(uint32_t at, char out[61])
{
    // At most 60 of the 61 cleared bytes are filled, so the last one stays NUL even when the name
    // is longer.
    std::memset(out, 0, 61);
    if (SafeReadChecked(at, out, 60)) return true;
    // Near the end of readable memory: byte by byte up to the NUL.
    for (int i = 0; i < 60; ++i) {
        // A failure after the first character keeps the shortened name, while a failure on the
        // first byte means there is no name at all.
        if (!SafeReadChecked(at + static_cast<uint32_t>(i), &out[i], 1)) return i > 0;
        if (!out[i]) return true;
    }
    return true;
}

}  // namespace

bool IsZoneLeadAvailable()
{
    return IsLoadListPoolEnlarged();
}

float GetZoneLeadShell()
{
    TakeShell();
    return g.shell;
}

const char* GetZoneLeadPresetName(float metres)
{
    return ZoneLeadPresetName(metres);
}

void SetZoneLeadShell(float metres)
{
    ApplyShell(metres);
}

void StepZoneLeadShell(int direction)
{
    TakeShell();
    float to = 0.0f;
    if (StepZoneLeadPreset(g.shell, direction, &to)) ApplyShell(to);
}

void StepZoneLeadShellWrapping()
{
    // An unchanged shell is the sign that no step was possible: at 120 there is no higher preset,
    // so the value goes to 0. Without the pool, 40 from the settings behaves the same way, because
    // the step to 80 is refused.
    const float before = GetZoneLeadShell();
    StepZoneLeadShell(1);
    if (GetZoneLeadShell() == before) SetZoneLeadShell(0.0f);
}

void SetZoneLeadLevelClear(void (*clear)())
{
    g_levelClear = clear;
}

void ResetZoneLeadForLevel()
{
    if (g.preloadsThisLevel > 0) Log("[zonelead] previous level: %ld preload(s) issued.", g.preloadsThisLevel);
    g.preloadsThisLevel = 0;
    ClearZoneLatches(g.latches);
    // Starting from -1 lets the next completed scan log its count even when it finds no triggers.
    g.triggerCountLogged = -1;
    if (g_levelClear) g_levelClear();
}

bool TriggerBoxLocalCoords(uint32_t volume, const float point[3], float coords[3], float half[3])
{
    TriggerBox box;
    if (!IsPlausibleHostPointer(volume) || !ReadBox(volume, box)) return false;
    return BoxLocalCoords(box, point, coords, half);
}

bool RequestZonePreload(uint32_t offsets, int count, uint32_t text)
{
    // The whole list is checked before a ring slot is taken, so a refused request leaves the
    // earlier records alone. One interior entry refuses the complete list, and so does one
    // unreadable name, since it cannot be ruled out as an interior.
    if (!offsets || count <= 0 || !text) return false;
    if (!RenderManagerIdentityOk()) return false;
    for (int i = 0; i < count; ++i) {
        uint32_t offset = 0;
        char name[61];
        if (!TryReadDword(offsets + 4u * static_cast<uint32_t>(i), &offset) || !ReadName(text + offset, name)) return false;
        if (!IsInteriorName(name)) continue;
        // This counter is not cleared at a level change, so the limit of four lines holds for the
        // whole run.
        if (g.interiorLines < kZoneLeadInteriorLines) {
            g.interiorLines += 1;
            Log("[zonelead] preload REFUSED: entry %d of %d is an interior ('%.32s'). Preloading an interior breaks the "
                "scripted entry that loads it - the Handi-Hut infinite loading screen, 2026-08-02.",
                i, count, name);
        }
        return false;
    }
    uint8_t* record = g.records[g.ring];
    // The ring moves on before the send, so a request that fails to go out also uses up a slot.
    g.ring = (g.ring + 1) % kZoneLeadRing;
    const uint32_t empty = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g.emptyList));
    FillZoneRequest(record, offsets, static_cast<uint32_t>(count), empty, text);
    return SendZoneRequestRecord(record) == ZoneRequestResult::Sent;
}

long GetZoneLeadPreloadCount()
{
    return g.preloads;
}

void TickZoneLead()
{
    const float shell = GetZoneLeadShell();
    // A shell of 0 is the off state, and leaving here keeps the scan and its host reads from
    // running at all.
    if (!(shell > 0.0f)) return;
    // Without the enlarged pool a preload beside the outgoing zone overruns the host's 7 slots:
    // the shell the settings asked for stays unused.
    if (!IsZoneLeadAvailable()) {
        if (!g.unavailableLogged) {
            g.unavailableLogged = true;
            Log("[zonelead] preload shell %.0f m is not used: the dyna-load list pool was not enlarged (needs a "
                "restart), and a preload beside the outgoing zone would overrun its 7 slots.",
                static_cast<double>(shell));
        }
        return;
    }
    const uint32_t now = GetTickCount();
    // The unsigned difference stays correct when the tick counter wraps, and a lastRun of 0 means
    // no scan has run yet.
    if (g.lastRun && now - g.lastRun < kZoneLeadScanMs) return;
    // Leaving before lastRun is stored means a busy loader or a missing position does not use up
    // the interval, so the next tick tries again.
    if (IsLoaderBusy()) return;
    float player[3];
    if (!ReferencePosition(player)) return;
    // A tick count of exactly 0 is stored as 1, because 0 would read as never run.
    g.lastRun = now ? now : 1;
    ScanZoneLead(player, shell);
}

void ScanZoneLead(const float player[3], float shell)
{
    // The tracker is read afresh for each scan, and a count above 4096 abandons the scan instead
    // of being cut down, since it suggests the pointer leads to something else.
    const uint32_t tracker = SafeReadDword(kTriggerTracker);
    uint32_t count = 0;
    if (!IsPlausibleAboveImageBase(tracker) || !TryReadDword(tracker + kTrackerCountOffset, &count) ||
        count > kTrackerMostVolumes)
        return;
    ZoneLeadScan scan;
    uint32_t bestLocator = 0;
    float bestCentre[3] = {};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t volume = 0, locator = 0, lvt = 0;
        // The volume in one read: its method table, its locator and its box.
        uint8_t raw[kVolumeHalf + 12];
        if (!TryReadDword(tracker + kTrackerRetailArray + 4 * i, &volume) || !IsPlausibleAboveImageBase(volume) ||
            !SafeReadChecked(volume, raw, sizeof raw))
            continue;
        std::memcpy(&lvt, raw, 4);
        std::memcpy(&locator, raw + kVolumeLocator, 4);
        // The variable lvt serves twice: it is compared as the volume's method table first, then
        // overwritten with the locator's. The short-circuit order of these tests matters.
        if (lvt != kZoneTriggerVtable || !IsPlausibleAboveImageBase(locator) || !TryReadDword(locator, &lvt) ||
            lvt != kZoneLocatorVtable)
            continue;
        // Counting comes before the box test, so a trigger with an implausible box still appears
        // in the logged total.
        scan.triggers += 1;
        TriggerBox box;
        std::memcpy(box.centre, raw + kVolumeCentre, sizeof box.centre);
        std::memcpy(box.axes, raw + kVolumeAxes, sizeof box.axes);
        std::memcpy(box.half, raw + kVolumeHalf, sizeof box.half);
        float h = 0, v = 0;
        if (!BoxGaps(box, player, &h, &v)) continue;
        // Comparing the index before and after shows whether this trigger became the best, which
        // keeps the saved locator and centre matched to scan.best.
        const int before = scan.best;
        // The latch is keyed by the box centre, not by the index, so a trigger keeps its approach
        // state if its place in the tracker changes.
        ConsiderZoneTrigger(g.latches, scan, static_cast<int>(i), ZoneLatchKey(box.centre[0], box.centre[2]), h, v,
                            shell);
        if (scan.best != before) {
            bestLocator = locator;
            std::memcpy(bestCentre, box.centre, sizeof bestCentre);
        }
    }
    if (scan.latchFullNow)
        Log("[zonelead] latch table full at %d entries - further triggers will re-fire on every tick instead of once "
            "per approach. This should be impossible (no level has more than 24); report it.",
            kZoneLeadLatches);
    if (scan.best >= 0) {
        uint32_t offsets = 0, files = 0, text = 0;
        // The load list is read for the winner alone, after the walk, so a scan sends at most one
        // preload.
        const bool listed = TryReadDword(bestLocator + kLocatorLoadOffsets, &offsets) &&
                            TryReadDword(bestLocator + kLocatorLoadCount, &files) &&
                            TryReadDword(bestLocator + kLocatorText, &text);
        const bool plausible = listed && files >= 1 && files <= static_cast<uint32_t>(kZoneLeadListMax) && offsets && text;
        // Fired for this approach whether or not it went: an interior stays refused for good.
        if (scan.bestLatch) scan.bestLatch->fired = 1;
        // A refused or implausible list is not tried again during this approach: its latch was
        // marked just above, and it re-arms once the player is more than 15 m beyond the shell or
        // the level's latches are cleared.
        if (plausible && RequestZonePreload(offsets, static_cast<int>(files), text)) {
            const long n = InterlockedIncrement(&g.preloads);
            g.preloadsThisLevel += 1;
            if (GetSettings()->debug_level_load_diag)
                Log("[zonelead] preload #%ld: %d file(s) for the trigger at (%.1f, %.1f, %.1f); player at (%.1f, %.1f, "
                    "%.1f), %.1f m short of it.",
                    n, static_cast<int>(files), static_cast<double>(bestCentre[0]), static_cast<double>(bestCentre[1]),
                    static_cast<double>(bestCentre[2]), static_cast<double>(player[0]), static_cast<double>(player[1]),
                    static_cast<double>(player[2]), static_cast<double>(scan.bestGap));
        }
    }
    // A line is written only when the count exceeds the highest one logged for the level, so
    // volumes that appear later are reported and a falling count stays silent.
    if (scan.triggers > g.triggerCountLogged) {
        g.triggerCountLogged = scan.triggers;
        Log("[zonelead] this level has %d zone trigger volume(s); preload shell is %.0f m around each, "
            "nearest-approaching only.",
            scan.triggers, static_cast<double>(shell));
    }
}
