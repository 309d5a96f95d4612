// The traffic presets (service thread), the mission share and its keeper (game thread), and
// map-mod mode's set-up and tick. They share plain file-level values without locks: each is
// written whole, and the host's count is written by whichever thread last decided it.
#include "population/traffic_presets.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "population/script_watch.h"
#include "population/traffic_core.h"
#include "population/traffic_junctions.h"
#include "population/traffic_shared.h"
#include "population/traffic_spawn.h"
#include "world/drawdist.h"

// Declared here, outside the unnamed namespace, because ReplaceMapPicker needs its address well
// before the definition.
extern "C" void PickFreePoolSlotStub();

namespace {

// ---- host sites
// The TrafficManager update's cap while the player is on foot: mov esi, 10, then the count
// compared with it (cmp [ebp+10h], esi).
constexpr uintptr_t kOnFootCap = 0x500024;
constexpr uint8_t kOnFootCapBytes[8] = {0xBE, 0x0A, 0x00, 0x00, 0x00, 0x39, 0x75, 0x10};
// PutBackTrafficCaps writes this over the operand, which begins one byte into the site.
constexpr int32_t kOnFootCapRetail = 10;
// The out-of-sight test: cmp dword ptr [eax+0Ch], 5000.
constexpr uintptr_t kUnseenTest = 0x4FFC2C;
constexpr uint8_t kUnseenBytes[7] = {0x81, 0x78, 0x0C, 0x88, 0x13, 0x00, 0x00};
// Offset of the 32-bit time inside the instruction, past its first three bytes.
constexpr uint32_t kUnseenOperand = 3;
// GetFreeTrafficVehicle (map-mod mode: replaced by PickFreePoolSlot when it is retail's), and
// its slot count byte (the operand of its cmp edx, 5).
constexpr uintptr_t kGetFreeTrafficVehicle = 0x501200;
constexpr uintptr_t kPickerBound = 0x5012B0;
// The outside launcher's hook library: its traffic groups and the two reads of them whose bytes
// say the layout is this launcher build's.
constexpr uint32_t kLauncherGroupLoad = 0x155790;
constexpr uint8_t kLauncherGroupLoadBytes[5] = {0x8B, 0x06, 0x3B, 0x46, 0x48};  // mov eax, [esi]; cmp eax, [esi+48h]
constexpr uint32_t kLauncherGroupMax = 0x155830;
constexpr uint8_t kLauncherGroupMaxBytes[5] = {0x8B, 0x4E, 0x48, 0x3B, 0xD9};  // mov ecx, [esi+48h]; cmp ebx, ecx
constexpr uint32_t kLauncherGroupTable = 0x572720;
// The entry's first two dwords are what RaiseLauncherGroups reads as the group's record span.
constexpr uint32_t kLauncherGroupEntry = 12;
constexpr uint32_t kMapModCensusMs = 10000;

// The menu's preset change (service thread) and the game thread's share bookkeeping (the scripts'
// SetMaxTraffic and the keeper) each read the manager's count and the share state and write them
// back: taken one at a time, so that neither undoes what the other just did (the keeper forgetting
// the manager Off had just zeroed, and the count then staying 0 after Off).
SRWLOCK g_shareLock = SRWLOCK_INIT;
// Scoped ownership of g_shareLock. With `wait` false the lock may not be obtained, so the caller
// has to test `held` before it touches the share state. An SRW lock cannot be taken twice by one
// thread, so code that holds it must not call another function that takes it.
struct ShareLock {
    // The comma expression blocks until the lock is taken and then yields true, so `held` is
    // always true for a waiting caller.
    explicit ShareLock(bool wait) : held(wait ? (AcquireSRWLockExclusive(&g_shareLock), true)
                                              : TryAcquireSRWLockExclusive(&g_shareLock) != 0) {}
    ~ShareLock()
    {
        if (held) ReleaseSRWLockExclusive(&g_shareLock);
    }
    const bool held;
};

struct PresetsState {
    TrafficPresetRow rows[kTrafficPresetRows];
    // Counted from 0, whereas the menu's choice counts from 1 and uses 0 for Off. Off is kept in
    // its own flag, so the row survives it.
    volatile int32_t row = kTrafficPresetStartRow;
    volatile bool off = false;
    bool firstApplied = false;
    RadiusCellParams cells;
    volatile bool radiusControl = false;
    // the on-foot cap and the out-of-sight time: checked at their first call
    bool onFootChecked = false, onFootOk = false;
    bool unseenChecked = false, unseenOk = false;
    int32_t unseenMs = kUnseenRetailMs;
    MissionShareState share;
    // map-mod mode
    uint32_t mapManager = 0;
    // Starts at a value unlike a real count, so that the first count read from a manager is
    // handled as a new request and not as our own earlier write.
    int32_t lastAsked = -1000;
    int32_t loggedAsk = -1;
    bool pickerDone = false;
    uint32_t launcherModule = 0;
    bool launcherLayout = false;
    bool launcherSaid = false;
    int32_t loggedTarget = -1, loggedPool = -1;
    uint32_t censusTick = 0;
    bool censusStarted = false;
    MapModCensus census;
};
// The rows are filled during static initialisation, so the row names can be read before any
// settings have been taken.
PresetsState g_p = [] {
    PresetsState p;
    DefaultTrafficPresets(p.rows);
    return p;
}();

// Built afresh for each use, so a change of the cap takes effect at the next call with nothing to
// refresh. The three values are given by position and must keep the order of ShareRule's fields.
ShareRule ShareRuleNow()
{
    const Settings* s = GetSettings();
    return {GetTrafficActiveCap(), s->gameplay_freeroam_traffic_scale != 0, s->gameplay_mission_traffic_scale != 0};
}

// On a failed read `out` is left as it was. Callers therefore either act only on true or, like
// MapModCensusLine, rely on the value they set beforehand.
bool ReadCount(uint32_t manager, uint32_t field, int32_t* out)
{
    uint32_t v;
    if (!TryReadDword(manager + field, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

void WriteMaxTraffic(uint32_t manager, int32_t value)
{
    SafeWriteChecked(manager + kTmMaxTraffic, &value, 4);
}

// The share line, whenever (word, share, free roam) changed since the last one.
void ShareLine(int32_t share, bool inFreeRoam)
{
    if (!ShareLineDue(g_p.share, g_p.share.word, share, inFreeRoam)) return;
    Log("[traffic] traffic cap %d of %d (%s; the scripts' last word was %d of 5).", static_cast<int>(share),
        static_cast<int>(GetTrafficActiveCap()),
        TrafficShareText(inFreeRoam, GetSettings()->gameplay_freeroam_traffic_scale != 0), static_cast<int>(g_p.share.word));
}

bool WriteCodeDword(uintptr_t host, int32_t value)
{
    return WriteHostCode(host, &value, sizeof value);
}

// The trials, the spawn gate and the time fade, at the first preset applied with the lift in.
void FirstPreset()
{
    const Settings* s = GetSettings();
    const TrafficTrialKeys trials[3] = {{s->debug_traffic_trial_a_zone, s->debug_traffic_trial_a_count},
                                        {s->debug_traffic_trial_b_zone, s->debug_traffic_trial_b_count},
                                        {s->debug_traffic_trial_c_zone, s->debug_traffic_trial_c_count}};
    bool applied[3];
    ApplyTrafficTrials(g_p.rows, trials, applied);
    for (int i = 0; i < 3; ++i) {
        if (!applied[i]) continue;
        // Trial a goes with row 1, b with row 2 and c with row 3; row 0 has no trial.
        const TrafficPresetRow& r = g_p.rows[i + 1];
        Log("[traffic] TRIAL: the %s setting runs at zone x%.2f with %d cars for this session (traffic_trial_%c_zone / _count).",
            r.name, static_cast<double>(r.radiusMult), static_cast<int>(r.cars), 'a' + i);
    }
}

void InstallSpawnPieces()
{
    const Settings* s = GetSettings();
    // Any one of these four features needs the spawn gate, so it is left out only when all of them
    // are off.
    if (s->debug_traffic_adaptive_spawn || s->debug_traffic_turn_hold || s->debug_traffic_bands || s->debug_traffic_topup_s > 0)
        InstallSpawnGate();
    if (s->debug_traffic_time_fade) InstallTimeFade();
}

// The map-mod form of a preset change records the row, radii, junction wait and cap. It writes
// neither the manager's count nor the on-foot and out-of-sight sites; the count is left to
// TickMapMod.
void MapModPreset(int32_t choice)
{
    const TrafficPresetPlan plan = PlanMapModPreset(g_p.rows, choice);
    g_p.row = plan.row;
    SetSpawnPresetRow(plan.row, g_p.rows[plan.row].middleShare);
    SetTrafficRadiusScale(plan.x);
    SetJunctionWait(plan.cars);
    g_trafficPool.cap = plan.cars;
    Log("[traffic] map mod: preset -> %s (up to %d cars within the map's pool, radius x%.2f).", g_p.rows[plan.row].name,
        static_cast<int>(plan.cars), static_cast<double>(plan.x));
}

}  // namespace

// ---- the presets

void SetTrafficPreset(int32_t choice)
{
    // Three cases follow. Without the pool lift the call reaches MapModPreset, and only once
    // map-mod mode is armed. Choice 0 or less turns traffic off and keeps the row. Any other
    // choice sets the row, the cap, the radii and the manager's count together.
    TrafficPoolState& pool = g_trafficPool;
    if (!pool.installed) {
        if (pool.mapModArmed) MapModPreset(choice);
        return;
    }
    // Held until the function returns, so the keeper, which only tries the lock, skips its frame
    // and never sees a new cap with an old count.
    const ShareLock lock(true);
    if (choice <= 0) {
        const bool already = g_p.off;
        // Set even when no manager can be read, since the keeper passes this flag on and can then
        // deal with a manager that turns up later.
        g_p.off = true;
        // Off takes effect here, not only through the keeper, which runs with fixed steps only:
        // the host's count goes to 0 on the manager that drives now (before the line says so).
        if (const uint32_t manager = ReadTrafficManager()) {
            int32_t max = 0;
            if (ReadCount(manager, kTmMaxTraffic, &max) && MissionShareEnterOff(g_p.share, manager, max) == 0)
                WriteMaxTraffic(manager, 0);
        }
        if (!already) Log("[traffic] preset -> Off (no traffic cars; cars on the road drive off and are not replaced).");
        return;
    }
    const bool leavingOff = g_p.off;
    if (leavingOff) {
        Log("[traffic] traffic back on.");
        g_p.off = false;
    }
    const bool first = !g_p.firstApplied;
    // The trials change the rows, so they have to be applied before PlanTrafficPreset reads them.
    if (first) FirstPreset();
    const TrafficPresetPlan plan = PlanTrafficPreset(g_p.rows, choice);
    // Kept before pool.cap is overwritten, because CarriedTrafficCount needs both the old and the
    // new cap to carry the running count across.
    const int32_t previous = pool.cap;
    g_p.row = plan.row;
    SetSpawnPresetRow(plan.row, g_p.rows[plan.row].middleShare);
    pool.cap = plan.cars;
    SetTrafficRadiusScale(plan.x);
    if (const uint32_t manager = ReadTrafficManager()) {
        int32_t max = 0;
        if (ReadCount(manager, kTmMaxTraffic, &max)) {
            // A count above 0 is carried over to the new cap. A count of 0 is left alone on an
            // ordinary change of preset, so that picking another row does not by itself bring back
            // traffic that something else switched off.
            if (max > 0) {
                WriteMaxTraffic(manager, CarriedTrafficCount(max, previous, plan.cars));
            } else if (leavingOff) {
                // Leaving Off gives the manager zeroed while Off its share of the new count back.
                const int32_t share = MissionShareLeaveOff(g_p.share, manager, max, IsFreeRoam(), ShareRuleNow());
                if (share >= 0) WriteMaxTraffic(manager, share);
            }
        }
    }
    SetTrafficOnFootCap(plan.cars);
    SetTrafficUnseenTime(plan.x);
    SetJunctionWait(plan.cars);
    // Installed once, after the row and the radii have been handed to the spawn code above, so the
    // pieces start with this preset's values.
    if (first) {
        g_p.firstApplied = true;
        InstallSpawnPieces();
    }
    Log("[traffic] preset -> %s (active=%d, radius x%.2f).", g_p.rows[plan.row].name, static_cast<int>(plan.cars),
        static_cast<double>(plan.x));
}

int32_t GetTrafficPresetChoice()
{
    // Row 2 reads as choice 3. While Off is set the answer is 0, although GetTrafficPresetRow
    // still gives the row chosen before.
    return g_p.off ? 0 : g_p.row + 1;
}

int32_t GetTrafficPresetChoiceCount()
{
    return kTrafficChoiceCount;
}

const char* GetTrafficPresetChoiceName(int32_t choice)
{
    return TrafficPresetChoiceName(g_p.rows, choice);
}

int32_t GetTrafficPresetRow()
{
    return g_p.row;
}

const char* GetTrafficPresetRowName(int32_t row)
{
    // An out-of-range row gives an empty string, never null, so the result can be printed
    // directly.
    return row >= 0 && row < kTrafficPresetRows ? g_p.rows[row].name : "";
}

// ---- the host's distances and caps

bool CheckTrafficRadiusCells()
{
    // All cells have to hold retail's values before radiusControl is set. A single mismatch leaves
    // it off, and SetTrafficRadiusScale then writes nothing, so the cells are never scaled in
    // part.
    for (int i = 0; i < kRadiusCellCount; ++i) {
        uint32_t bits = 0, retail;
        // The float's bits are copied out so that the compare is exact and needs no tolerance.
        memcpy(&retail, &kRadiusCellRetail[i], 4);
        if (!TryReadDword(kRadiusCellAddress[i], &bits) || bits != retail) {
            Log("[traffic] radius cell %d @%08X mismatch (%08X); radius control disabled.", i,
                static_cast<unsigned>(kRadiusCellAddress[i]), static_cast<unsigned>(bits));
            return false;
        }
    }
    g_p.radiusControl = true;
    return true;
}

void SetTrafficRadiusScale(float x)
{
    // Returning here also skips SetSpawnRadiiBase, so the spawn code is given new radii only when
    // the host's cells were set to the same ones.
    if (!g_p.radiusControl) return;
    float cells[kRadiusCellCount];
    RadiusCellValues(x, g_p.cells, cells);
    for (int i = 0; i < kRadiusCellCount; ++i) WriteHostFloat(kRadiusCellAddress[i], cells[i]);
    SetSpawnRadiiBase(cells);
}

void SetTrafficOnFootCap(int32_t cars)
{
    // The site is checked only at the first call, because once another cap is written the bytes no
    // longer match retail's and a second check would fail on our own change.
    if (!g_p.onFootChecked) {
        g_p.onFootChecked = true;
        g_p.onFootOk = BytesEqual(kOnFootCap, kOnFootCapBytes, sizeof kOnFootCapBytes);
        if (!g_p.onFootOk)
            Log("[traffic] on-foot cap site @%08X is not retail's (%02X %02X .. %02X %02X %02X); on foot the game will still "
                "allow 10 traffic cars.",
                static_cast<unsigned>(kOnFootCap), ReadHostByte(kOnFootCap), ReadHostByte(kOnFootCap + 1),
                ReadHostByte(kOnFootCap + 5), ReadHostByte(kOnFootCap + 6), ReadHostByte(kOnFootCap + 7));
    }
    if (g_p.onFootOk) WriteCodeDword(kOnFootCap + 1, OnFootCapCars(cars));
}

void SetTrafficUnseenTime(float x)
{
    // Checked once for the same reason as the on-foot cap: after the first write the operand may
    // differ from retail's.
    if (!g_p.unseenChecked) {
        g_p.unseenChecked = true;
        g_p.unseenOk = BytesEqual(kUnseenTest, kUnseenBytes, sizeof kUnseenBytes);
        if (!g_p.unseenOk)
            Log("[traffic] out-of-sight site @%08X is not retail's; unseen cars keep the game's 5 s.",
                static_cast<unsigned>(kUnseenTest));
    }
    if (!g_p.unseenOk) return;
    const int32_t ms = UnseenTimeMs(x, GetSettings()->debug_traffic_unseen_scale != 0);
    WriteCodeDword(kUnseenTest + kUnseenOperand, ms);
    // unseenMs starts at retail's time, so a preset that keeps it logs nothing. The operand is
    // written either way; only the line depends on a change.
    if (ms != g_p.unseenMs)
        Log("[traffic] a traffic car out of sight is dropped after %.1f s (the original: 5.0).", ms / 1000.0);
    g_p.unseenMs = ms;
}

// Has to run before the first preset is applied: PlanTrafficPreset and PlanMapModPreset read the
// rows, and SetTrafficRadiusScale reads the cell parameters filled here.
void TakeLiftPresetSettings()
{
    const Settings* s = GetSettings();
    g_p.cells.forwardBias = ClampForwardBias(s->debug_traffic_forward_bias);
    g_p.cells.fadeMult = ClampFadeMult(s->debug_traffic_fade_mult);
    g_p.cells.behindM = s->debug_traffic_behind_m;
    g_p.cells.timeFade = s->debug_traffic_time_fade != 0;
    TakeTrafficPresetSettings(g_p.rows, s->debug_traffic_max, s->debug_traffic_radius_mult);
}

void RunMapModSetUp()
{
    // When this check fails map-mod mode is not armed here, which also keeps SetTrafficPreset and
    // TickTrafficCap from acting for it.
    if (!CheckTrafficRadiusCells()) {
        Log("[traffic] map mod: the traffic radii are not retail's (the map sets its own) - distance left as it is.");
        return;
    }
    TakeLiftPresetSettings();
    // Set before the preset call below, because without the pool lift SetTrafficPreset does
    // nothing until this flag is true.
    g_trafficPool.mapModArmed = true;
    SetTrafficPreset(3);
}

void PutBackTrafficCaps()
{
    // The flag is true only after the byte check has passed, so a site that was never recognised
    // is not written here either.
    if (g_p.onFootOk) WriteCodeDword(kOnFootCap + 1, kOnFootCapRetail);
    if (g_p.unseenOk) SetTrafficUnseenTime(1.0f);
}

// ---- the mission share

int32_t SetMaxTrafficBody(uint32_t manager, int32_t count)
{
    // The script's count goes through the share rules and the result is returned; the manager's
    // field is not written here. Waiting for the lock keeps the recorded word and the Off flag
    // consistent with a preset change in progress.
    const ShareLock lock(true);
    const bool inFreeRoam = IsFreeRoam();
    const int32_t value = MissionShareOnSetMax(g_p.share, manager, count, g_p.off, inFreeRoam, ShareRuleNow());
    if (!g_p.off) ShareLine(value, inFreeRoam);
    return value;
}

void NoteScriptsTrafficOff(uint32_t manager)
{
    const ShareLock lock(true);
    MissionShareOnScriptsOff(g_p.share, manager);
}

namespace {

// ---- map-mod mode

// PickFreePoolSlot, in place of GetFreeTrafficVehicle in map-mod mode: a free slot of the map's
// whole pool from a random start.
extern "C" uint32_t __cdecl PickFreePoolSlotBody(uint32_t manager)
{
    if (!IsPlausibleAboveImageBase(manager)) return 0;
    const uint32_t pool = SafeReadDword(manager + kTmVehicles);
    if (!IsPlausibleAboveImageBase(pool)) return 0;
    // The dword just before the slot array is read as its element count. Without it the array's
    // end is unknown, so a failed read returns 0, meaning no slot.
    uint32_t elements = 0;
    if (!TryReadDword(pool - 4, &elements)) return 0;
    const uint8_t bound = ReadHostByte(kPickerBound);
    // The smaller of the array's size and the picker's own bound is used: 40 elements with a bound
    // of 30 offer 30 slots. A huge element count turns negative in the cast and is refused on the
    // next line.
    int32_t count = static_cast<int32_t>(elements) < bound ? static_cast<int32_t>(elements) : bound;
    if (count < 1 || count > 256) return 0;
    // The random start spreads the picks over the pool instead of favouring its first slots. The
    // modulo keeps the start within 0..count-1, and count is at least 1 here, so there is no
    // division by zero.
    const int32_t slot = PickPoolSlot(count, static_cast<uint32_t>(rand()) % static_cast<uint32_t>(count), [pool](int32_t i) {
        const uint32_t at = pool + kTrafficSlotSize * static_cast<uint32_t>(i);
        // Starts as in use, so the slot is taken only if the read succeeds and says otherwise. It
        // must also hold a vehicle pointer of 0x400000 or above; an inactive slot without a car is
        // passed over.
        uint8_t active = 1;
        uint32_t vehicle = 0;
        return SafeRead(at + kSlotActive, &active, 1) && active == 0 && TryReadDword(at + kSlotVehicle, &vehicle) &&
               vehicle > 0x3FFFFFu;
    });
    return slot < 0 ? 0 : pool + kTrafficSlotSize * static_cast<uint32_t>(slot);
}

void ReplaceMapPicker()
{
    // Zeroed first, so that a failed read leaves defined bytes for both the comparison and the log
    // line.
    uint8_t bytes[16] = {};
    SafeRead(kGetFreeTrafficVehicle, bytes, sizeof bytes);
    bool replaced = false;
    if (IsRetailFreeSlotPicker(bytes)) {
        uint8_t jump[kRel32Bytes];
        PutRel32(jump, kJumpRel32, kGetFreeTrafficVehicle, &PickFreePoolSlotStub);
        const HostSite site{kGetFreeTrafficVehicle, kRel32Bytes, bytes, jump};
        replaced = ApplySites({&site, 1, true}).result == SitesResult::Applied;
    }
    if (replaced)
        Log("[traffic] map mod: slot picker replaced - cars are taken from the map's whole pool (retail's offered 5 slots "
            "only).");
    else
        Log("[traffic] map mod: GetFreeTrafficVehicle @00501200 is not retail's (%02X %02X %02X %02X ... %02X %02X) - the "
            "map's own picker stays (its per-model maxes are raised instead, below).",
            bytes[0], bytes[1], bytes[2], bytes[3], bytes[9], bytes[10]);
    // Tried whether or not the picker was replaced, since the limit per model is separate from the
    // choice of slot.
    if (InstallModelCapBypass())
        Log("[traffic] map mod: per-model limit lifted in play - the map's pool can fill to the traffic cap.");
}

// The outside launcher's traffic groups: per-model maxima raised so that the map's pool can fill
// to the count asked for.
void RaiseLauncherGroups(uint32_t module, int32_t ask)
{
    // Each group is handled on its own: one that cannot be read, has no usable span or needs no
    // raise is skipped, and the loop goes on with the next.
    for (int group = 0; group < kLauncherGroups; ++group) {
        uint32_t span[2];
        if (!SafeReadChecked(module + kLauncherGroupTable + kLauncherGroupEntry * static_cast<uint32_t>(group), span, sizeof span))
            continue;
        const int records = LauncherGroupRecords(span[0], span[1]);
        if (records < 1) continue;
        int32_t maxima[kLauncherGroupSpanMax / kLauncherGroupRecord] = {};
        char names[kLauncherGroupSpanMax / kLauncherGroupRecord][16] = {};
        bool read = true;
        // All records are read before any is written, so a group with an unreadable record is left
        // entirely as it was and not raised in part.
        for (int i = 0; i < records && read; ++i) {
            const uint32_t record = span[0] + kLauncherGroupRecord * static_cast<uint32_t>(i);
            uint32_t max = 0;
            read = TryReadDword(record + kLauncherRecordMax, &max) && SafeRead(record + kLauncherRecordName, names[i], 15);
            maxima[i] = static_cast<int32_t>(max);
            // At most 15 characters are read, so the sixteenth is free for the terminator that a
            // longer name would otherwise lack.
            names[i][15] = '\0';
        }
        if (!read) continue;
        const int32_t factor = LauncherGroupFactor(maxima, records, ask);
        if (!factor) continue;
        int32_t total = 0, raised[kLauncherGroupSpanMax / kLauncherGroupRecord];
        for (int i = 0; i < records; ++i) {
            total += maxima[i];
            // One factor for the whole group keeps the proportions between its models: with a
            // factor of 3, maxima of 3 and 5 become 9 and 15.
            raised[i] = maxima[i] * factor;
            SafeWriteChecked(span[0] + kLauncherGroupRecord * static_cast<uint32_t>(i) + kLauncherRecordMax, &raised[i], 4);
        }
        char list[416];
        FormatLauncherGroup(list, sizeof list, names, maxima, raised, records);
        Log("[traffic] map mod: group %d's per-model counts total %d, under the %d asked for - each x%d:%s.", group,
            static_cast<int>(total), static_cast<int>(ask), static_cast<int>(factor), list);
    }
}

void MapModLauncher(int32_t pool)
{
    const uint32_t module = reinterpret_cast<uint32_t>(GetModuleHandleA("Hacks.dll"));
    // The layout is checked once for each module base. If the library is loaded later or at
    // another address, the check runs again before anything in it is written.
    if (module && module != g_p.launcherModule) {
        g_p.launcherModule = module;
        g_p.launcherLayout = BytesEqual(module + kLauncherGroupLoad, kLauncherGroupLoadBytes, 5) &&
                             BytesEqual(module + kLauncherGroupMax, kLauncherGroupMaxBytes, 5);
        Log("[traffic] map mod: the launcher's traffic groups %s.",
            g_p.launcherLayout ? "found (this launcher's layout) - their per-model maxes follow the traffic count"
                               : "not recognised (another launcher version) - their per-model maxes are left alone");
    }
    if (!module || module != g_p.launcherModule || !g_p.launcherLayout) return;
    const int32_t cap = GetTrafficActiveCap();
    // Asking for more than the pool holds would gain nothing: a cap of 20 with a pool of 30 asks
    // for 20, and a cap of 40 asks for 30. Requests of 5 or fewer leave the groups alone.
    const int32_t ask = cap < pool ? cap : pool;
    if (ask > 5) RaiseLauncherGroups(module, ask);
}

void MapModCensusLine(uint32_t manager, uint32_t vehicles, int32_t pool, int32_t target)
{
    const uint32_t now = GetTickCount();
    // The first call only starts the clock, so the first count comes at least 10 s after the mode
    // begins to run.
    if (!g_p.censusStarted) {
        g_p.censusStarted = true;
        g_p.censusTick = now;
        return;
    }
    // The unsigned difference stays right when the tick count wraps. The clock restarts on the
    // next line even if MapModCensusDue then finds nothing worth a line.
    if (now - g_p.censusTick < kMapModCensusMs) return;
    g_p.censusTick = now;
    int32_t active = 0, withCar = 0;
    for (int32_t i = 0; i < pool; ++i) {
        const uint32_t slot = vehicles + kTrafficSlotSize * static_cast<uint32_t>(i);
        uint8_t on = 0;
        // The two counts are independent: a parked slot can hold a car without being active, so
        // withCar may well exceed active.
        if (SafeRead(slot + kSlotActive, &on, 1) && on) ++active;
        uint32_t vehicle = 0;
        if (TryReadDword(slot + kSlotVehicle, &vehicle) && vehicle >= 0x400000u) ++withCar;
    }
    if (!MapModCensusDue(g_p.census, active, withCar)) return;
    int32_t num = 0;
    ReadCount(manager, kTmNumTraffic, &num);
    Log("[traffic] map mod: %d traffic car(s) on the road (cap %d, peak %d, pool %d; %d slot(s) hold a car, the game counts "
        "%d).",
        static_cast<int>(active), static_cast<int>(target), static_cast<int>(g_p.census.peak), static_cast<int>(pool),
        static_cast<int>(withCar), static_cast<int>(num));
}

void TickMapMod()
{
    const uint32_t manager = ReadTrafficManager();
    if (!manager) return;
    // A new manager carries its own count. Forgetting lastAsked makes that count a fresh request,
    // even if it happens to equal the last one written to the old manager.
    if (manager != g_p.mapManager) {
        g_p.mapManager = manager;
        g_p.lastAsked = -1000;
        KeeperSeesManager(g_p.share, manager);
    }
    const uint32_t vehicles = SafeReadDword(manager + kTmVehicles);
    uint32_t elements = 0;
    if (!IsPlausibleAboveImageBase(vehicles) || !TryReadDword(vehicles - 4, &elements)) return;
    const int32_t pool = MapModPool(static_cast<int32_t>(elements), ReadHostByte(kPickerBound));
    if (!pool) return;
    if (!g_p.pickerDone && pool > 5 && GetTrafficActiveCap() > 5) {
        // Set before the attempt, so the picker is tried once and a refusal is not repeated and
        // logged each tick.
        g_p.pickerDone = true;
        ReplaceMapPicker();
    }
    int32_t asked = 0;
    if (!ReadCount(manager, kTmMaxTraffic, &asked)) return;
    // An unchanged count means the scripts have not spoken since the last tick, because lastAsked
    // holds the value this function left there. The stored word then stays in force, and the
    // target is worked out again in case the cap or the free-roam state has changed.
    if (asked == g_p.lastAsked) {
        // A free-roam script's skipped first-stage request, made on its behalf.
        const int32_t onBehalf = ApplyFreeRoamRequest();
        if (onBehalf >= 0) {
            g_p.share.word = onBehalf;
            g_p.share.lastSetMax = manager;
            g_p.share.scriptsOff = false;
        } else if (asked <= 0) {
            return;
        }
    } else if (asked <= 0) {
        // A zero from the scripts is taken as their wish for no traffic. With lastAsked also at
        // zero, later ticks take the branch above and return, unless a free-roam request is made
        // on their behalf.
        g_p.share.scriptsOff = true;
        g_p.lastAsked = asked;
        return;
    } else if (asked > 5) {
        g_p.lastAsked = asked;
        if (asked != g_p.loggedAsk) {
            g_p.loggedAsk = asked;
            Log("[traffic] map mod: its scripts ask for %d cars - left as the map's own count.", static_cast<int>(asked));
        }
        return;
    } else {
        // Only counts of 1 to 5 get here, the scale the scripts' word uses; the share below is
        // derived from it.
        g_p.share.word = asked;
        g_p.share.lastSetMax = manager;
        g_p.share.scriptsOff = false;
    }
    const ShareRule rule = ShareRuleNow();
    const int32_t share = MissionTrafficCount(g_p.share.word, IsFreeRoam(), rule.cap, rule.freeRoamScale, rule.missionScale);
    const int32_t target = MapModTarget(share, pool);
    MapModLauncher(pool);
    // Remembering the target keeps our own write from being read as a script's request. If the
    // scripts write 3 and the target is 12, the next tick reads 12, finds it equal and keeps 3 as
    // the word. If the write fails, the 3 is still there and is handled again.
    g_p.lastAsked = target;
    if (asked != target) {
        WriteMaxTraffic(manager, target);
        g_p.share.moves += 1;
    }
    if (target != g_p.loggedTarget || pool != g_p.loggedPool) {
        g_p.loggedTarget = target;
        g_p.loggedPool = pool;
        Log("[traffic] map mod: traffic cap %d (the scripts' last word %d of 5, our count %d; the map's pool %d).",
            static_cast<int>(target), static_cast<int>(g_p.share.word), static_cast<int>(rule.cap), static_cast<int>(pool));
    }
    MapModCensusLine(manager, vehicles, pool, target);
}

}  // namespace

// PickFreePoolSlot, entered by the jump at GetFreeTrafficVehicle: thiscall with the manager in
// ECX and no stack arguments, the slot (or 0) in EAX. The body is cdecl and keeps EBX, ESI, EDI
// and EBP as the host's callers expect; ECX and EDX are the callee's to use.
extern "C" __attribute__((naked)) void PickFreePoolSlotStub()
{
    // Pushing ECX turns the manager into the body's cdecl argument, and the add removes it again.
    // The stub is reached by a jump, so the return address on the stack is that of the host's
    // caller, and a plain ret goes straight back there with EAX untouched. The last directive
    // restores the assembler syntax for the code that follows.
    __asm__(".intel_syntax noprefix\n"
            "push ecx\n"
            "call _PickFreePoolSlotBody\n"
            "add esp, 4\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// ---- the keeper

void TickTrafficCap()
{
    // Without the pool lift only map-mod mode has work here. Otherwise each call reads the
    // manager's count, lets KeepTrafficCount compare it with the share state, and writes only when
    // told to, so a settled count is not rewritten.
    TrafficPoolState& pool = g_trafficPool;
    if (!pool.installed) {
        if (pool.mapModArmed) TickMapMod();
        return;
    }
    // While the menu changes the preset the keeper leaves this frame to it: the next frame keeps.
    const ShareLock lock(false);
    if (!lock.held) return;
    const uint32_t manager = ReadTrafficManager();
    if (!manager) return;
    int32_t max = 0;
    if (!ReadCount(manager, kTmMaxTraffic, &max)) return;
    // A free-roam script's skipped first-stage request, made on its behalf.
    const int32_t onBehalf = ApplyFreeRoamRequest();
    if (onBehalf >= 0) {
        // Recorded before KeepTrafficCount runs, so a request made on a script's behalf already
        // counts in this frame's step.
        g_p.share.word = onBehalf;
        g_p.share.lastSetMax = manager;
        g_p.share.scriptsOff = false;
    }
    const bool inFreeRoam = IsFreeRoam();
    const KeeperStep step = KeepTrafficCount(g_p.share, manager, max, g_p.off, inFreeRoam, ShareRuleNow());
    if (step.write) WriteMaxTraffic(manager, step.value);
    if (step.moved) ShareLine(step.value, inFreeRoam);
}

void ReportMissionShare()
{
    if (!g_trafficPool.installed) return;
    const uint32_t* c = g_p.share.calls;
    // The six counters are indexed by the level the scripts asked for, from 0 for off to 5 for
    // full, and together give the number of calls.
    const unsigned long total = c[0] + c[1] + c[2] + c[3] + c[4] + c[5];
    Log("[traffic] mission scripts set the traffic cap %lu time(s): off %lu, 1 of 5 %lu, 2 %lu, 3 %lu, 4 %lu, full %lu.", total,
        static_cast<unsigned long>(c[0]), static_cast<unsigned long>(c[1]), static_cast<unsigned long>(c[2]),
        static_cast<unsigned long>(c[3]), static_cast<unsigned long>(c[4]), static_cast<unsigned long>(c[5]));
    Log("[traffic] the cap was moved %lu time(s) between the full count (free roam) and a mission's share.",
        static_cast<unsigned long>(g_p.share.moves));
}
