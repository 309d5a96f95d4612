// The traffic drivers on the host: SetupDriver's check and its gate, the own call, the sweep that
// seats the pool's character cars and the host queries the pick asks. Game thread, except the
// install (init thread), the settings (service thread, with the lift), the menu's switch (a plain
// byte) and the reports (detach thread, after the game stopped calling the ticks).
#include "population/traffic_drivers.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/stub.h"
#include "population/ambient.h"
#include "population/characters.h"
#include "population/load_boost.h"
#include "population/pedpaths.h"
#include "population/pinpause.h"
#include "population/traffic_drivers_core.h"
#include "population/traffic_shared.h"
#include "population/traffic_variety.h"
#include "world/foreign_world.h"

namespace {

// ---- host sites
// SetupDriver (VehicleCentral's, two stack arguments: the owner and the vehicle; the caller
// pops them): it seats the character named in the vehicle's driver name field.
//   sub esp, 14h; mov eax, [6491A0h] (the stack cookie)
constexpr uintptr_t kSetupDriver = 0x4DBD40;
// These 8 bytes are two whole instructions (3 + 5) without relative operands, so the hook can move
// them into the trampoline unchanged.
constexpr uint8_t kSetupDriverBytes[8] = {0x83, 0xEC, 0x14, 0xA1, 0xA0, 0x91, 0x64, 0x00};

// ---- host objects
constexpr uintptr_t kVehicleCentralAt = 0x6C84D8;
constexpr uint32_t kCentralSuppressedCount = 428;
// The list starts right after its count; the entries are walked in steps of 8 bytes and only the
// hash is read.
constexpr uint32_t kCentralSuppressed = 432;  // 8 bytes each, the name's hash first
constexpr int32_t kSuppressedMax = 32;
constexpr uintptr_t kCharacterManagerAt = 0x6C8470;
constexpr uint32_t kCmCharacters = 192;
// The 64 character pointers of 4 bytes from offset 192 end exactly here. Both tables share one
// index: name i belongs to pointer i.
constexpr uint32_t kCmNames = 448;
constexpr uint32_t kCmNameSize = 64;
constexpr uint32_t kCmLoadSlots = 20992;  // 0x5200
constexpr uint32_t kLoadSlotSize = 32, kLoadSlotState = 16;
constexpr int kLoadSlotCount = 40;
// A load slot counts as loaded in this state only; state 0 is counted as free, and other values
// are neither.
constexpr uint32_t kLoadSlotLoaded = 4;
constexpr int kCharacterSlots = 64;
// Vehicle.
constexpr uint32_t kVehicleType = 164;      // 2: traffic
constexpr uint32_t kVehicleDriverName = 506;
constexpr uint32_t kVehicleDriver = 540;    // the driver Character, null when none
constexpr uint32_t kVehicleDriverKind = 1292;
constexpr int32_t kTypeTraffic = 2;

// ---- the lines' limits (the sweep's timing and sizes are in traffic_drivers_core.h)
constexpr int kGateLinesMax = 3;
// The nearly-full line is written on the first call and then on each 256th, because the sweep asks
// for every active car it visits.
constexpr uint32_t kNearlyFullLineEvery = 256;

// What the sweep remembers between ticks. Each pool slot has its own record of the car model and
// driver name last set there, so a slot that was given another car can be told from one whose
// driver only needs checking.
struct DriversState {
    bool armed = false;
    bool gateInstalled = false;
    volatile int8_t enabled = -1;  // the live switch; -1 until the install takes npc_drivers
    // the lift's settings
    bool keep = true, presenceVeto = true, vetoInZone = false, diag = false, pinPriority = true;
    float radius = 250.0f;
    // the sweep
    DWORD lastRun = 0;
    // Goes to DriverSweepDue with lastRun, since a tick of 0 alone could not tell a first sweep
    // from an old one.
    bool ran = false;
    // The last value of GetTrafficGroupCloses that was acted on; a different one makes the next
    // sweep run SetUpLevel. Starting at 0, the set-up waits until the counter has moved.
    uint32_t groupsSeen = 0;
    int32_t start = 0;
    // Both are false until the first SetUpLevel has checked the host's tables, and are handed to
    // the pick so it knows how far to rely on them.
    bool presenceGateArmed = false, liveNamesSeen = false;
    DriverSlotState slots[kSweepSlots] = {};
    DroppedDrivers dropped;
    DWORD lastDeferredLine = 0;
    bool deferredLogged = false;
    DriverPickState pick;
    uint32_t nearlyFullCalls = 0;
    // counters for the report
    uint32_t kept = 0, changedCars = 0, seatedOwn = 0, seatedStandIn = 0;
    // A long because InterlockedIncrement works on one; it counts gated calls, and only the first
    // few are logged.
    long gateLines = 0;
};
DriversState g;

// Set while CallSetupDriver runs: the gate lets our own seating through.
volatile bool g_ownCall = false;

// Answers 0 when the pointer cannot be read or is implausible, for instance before the host has
// built the object; callers test for 0.
uint32_t VehicleCentral()
{
    const uint32_t c = SafeReadDword(kVehicleCentralAt);
    return IsPlausibleHostPointer(c) ? c : 0;
}

uint32_t CharacterManager()
{
    const uint32_t m = SafeReadDword(kCharacterManagerAt);
    return IsPlausibleHostPointer(m) ? m : 0;
}

// An empty first name matches nothing, so a slot record without a driver is not taken for a match.
bool SameName(const char* a, const char* b)
{
    return a && b && a[0] && SameNameNoCase(a, b);
}

void CopyName(char* to, const char* from)
{
    // strncpy fills the rest with zeros, which matters because the sweep writes the whole buffer
    // into the vehicle: no tail of an earlier name is left in the field. It does not terminate a
    // name that fills the buffer, hence the next line.
    strncpy(to, from ? from : "", kDriverName - 1);
    to[kDriverName - 1] = '\0';
}

// The vehicle's driver name field, terminated; empty when unreadable.
void ReadDriverName(uint32_t vehicle, char (&out)[kDriverName + 1])
{
    memset(out, 0, sizeof out);
    if (!SafeRead(vehicle + kVehicleDriverName, out, kDriverName)) out[0] = '\0';
}

bool SeatedByUs(const char* name)
{
    for (const DriverSlotState& s : g.slots)
        if (s.state && SameName(s.name, name)) return true;
    return false;
}

// The name is handed on before the record is wiped, so that QueryLoadedInZone can tell a driver we
// have just let go from a character the zone loaded. The wipe also resets the failed count, so the
// next car in the slot starts its picks afresh.
void ClearSlot(DriverSlotState& s)
{
    if (s.state && s.name[0]) RememberDroppedDriver(s.name);
    memset(&s, 0, sizeof s);
}

// ---- the world the pick asks about
bool QueryPinnedOnFoot(void*, const char* name)
{
    return IsPinModelOnLevel(name);
}
bool QueryPlacedOnFoot(void*, const char* name)
{
    return IsWatchedCharacterPlacedOnFoot(GetTrafficLevel(), name);
}
int32_t QueryLiveNear(void*, const char* name)
{
    return CountLiveNamedNear(name);
}
int32_t QueryOurs(void*, const char* name)
{
    return CountOurDrivers(name);
}
bool QueryLoadedInZone(void*, const char* name)
{
    // A loaded model is put down to the zone only when none of our cars holds that name and we did
    // not drop it recently; otherwise our own drivers would veto themselves.
    return IsCharacterLoaded(name) && !SeatedByUs(name) && !DroppedRecently(g.dropped, name, GetTickCount());
}
bool QueryDrivingOther(void*, const char* name, int32_t slot)
{
    // The asking slot is left out, or its own current driver would count as taken by another car.
    for (int32_t i = 0; i < kSweepSlots; ++i)
        if (i != slot && g.slots[i].state && SameName(g.slots[i].name, name)) return true;
    return false;
}
bool QueryLoaded(void*, const char* name)
{
    return IsCharacterLoaded(name);
}
bool QuerySuppressed(void* central, const char* name)
{
    // The context pointer carries the VehicleCentral address; it fits because the host is a 32-bit
    // process. The other queries ignore it.
    return IsSuppressedOnLevel(reinterpret_cast<uint32_t>(central), name);
}

// Gathers the settings, the load-slot count and the query callbacks into one view for the picker.
// It is built anew for each pick, so the free load slots are those of that moment.
DriverWorld World(uint32_t central)
{
    DriverWorld w;
    w.level = GetTrafficLevel();
    w.pinTrafficPriority = g.pinPriority;
    w.presenceVeto = g.presenceVeto;
    w.driverKeep = g.keep;
    w.vetoInZone = g.vetoInZone;
    w.presenceGateArmed = g.presenceGateArmed;
    w.liveNamesSeen = g.liveNamesSeen;
    w.freeLoadSlots = CountFreeLoadSlots();
    w.context = reinterpret_cast<void*>(central);
    w.pinnedOnFoot = QueryPinnedOnFoot;
    w.placedOnFoot = QueryPlacedOnFoot;
    w.liveNear = QueryLiveNear;
    w.ours = QueryOurs;
    w.loadedInZone = QueryLoadedInZone;
    w.drivingOther = QueryDrivingOther;
    w.loaded = QueryLoaded;
    w.suppressed = QuerySuppressed;
    return w;
}

// Runs the picker for one slot and writes out the log entries it hands back. Pinned characters are
// logged whatever the settings; vetoes only with the diag setting on. A result without a name
// means nobody could be picked.
DriverPick PickTrafficDriver(uint32_t central, int32_t slot, const char* carModel, int32_t failed)
{
    const DriverWorld w = World(central);
    DriverPick p = PickTrafficDriverFor(g.pick, w, slot, carModel, failed);
    for (int i = 0; i < p.logCount; ++i) {
        const DriverLogLine& l = p.logs[i];
        if (l.kind == DriverLog::Pinned)
            Log("[driver] %s is pinned on foot on L%d: kept out of traffic cars here.", l.name, static_cast<int>(w.level));
        else if (g.diag)
            Log("[driver] veto: %s is nearby (%d within %.0f units, %d ours).", l.name, static_cast<int>(l.nearCount),
                static_cast<double>(g.radius), static_cast<int>(l.oursCount));
    }
    return p;
}

// ---- the per-level set-up
void SetUpLevel(uint32_t central)
{
    ArmPresenceGate();
    uint32_t count = 0;
    // An unreadable count is logged as 0, and IsSuppressedOnLevel likewise finds nothing
    // suppressed then.
    if (!TryReadDword(central + kCentralSuppressedCount, &count)) count = 0;
    // Beyond 32 the list is not one: IsSuppressedOnLevel reads every name as allowed then.
    if (count > static_cast<uint32_t>(kSuppressedMax)) {
        Log("[driver] suppressed-list count %u out of range - substitution disabled (every name will read as allowed).",
            static_cast<unsigned>(count));
        return;
    }
    int blocked = 0;
    char remaining[256] = {};
    size_t used = 0;
    for (const TrafficDriverEntry& row : kTrafficDrivers) {
        if (IsSuppressedOnLevel(central, row.own)) {
            ++blocked;
            continue;
        }
        const size_t n = strlen(row.own);
        // A limit of 254 leaves room for the terminator in the 256 bytes. A name that does not fit
        // is left out of the text but still counted as remaining, and a shorter one after it may
        // still go in.
        if (used + n + (used ? 1 : 0) > 254) continue;
        if (used) remaining[used++] = ' ';
        memcpy(remaining + used, row.own, n);
        used += n;
        remaining[used] = '\0';
    }
    Log("[driver] L%d suppresses %u characters; of our %d picks %d are blocked and %d remain as stand-ins: %s",
        static_cast<int>(GetTrafficLevel()), static_cast<unsigned>(count), kTrafficDriverRows, blocked,
        kTrafficDriverRows - blocked, remaining);
}

// ---- one slot of the sweep: true when it changed a car
void CallSetupDriver(uint32_t central, uint32_t vehicle);

// SetupDriver goes by the name field, so the field is emptied before the call. The answer is true
// because the host was called, which ends this sweep.
bool TakeDriverAway(uint32_t central, uint32_t vehicle)
{
    char none[kDriverName] = {};
    SafeWriteChecked(vehicle + kVehicleDriverName, none, kDriverName);
    CallSetupDriver(central, vehicle);
    return true;
}

// The order of the tests matters: an inactive or unreadable car is settled first, then a changed
// model, then eligibility, then the keep rule, and only then is a pick made. False lets the sweep
// go on to the next slot; true means SetupDriver was called and ends the sweep, so a sweep makes
// at most one such call.
bool SweepSlot(uint32_t central, uint32_t pool, int32_t i, DWORD now, bool loaderBusy)
{
    DriverSlotState& s = g.slots[i];
    const uint32_t slot = pool + kTrafficSlotSize * static_cast<uint32_t>(i);
    uint32_t vehicle = 0;
    // A slot that cannot be read or a car that fails the check is passed over with its record
    // untouched.
    if (!TryReadDword(slot + kSlotVehicle, &vehicle) || !PoolCarOk(i, vehicle, "drivers")) return false;
    uint32_t driver = 0;
    uint8_t active = 0;
    if (!TryReadDword(vehicle + kVehicleDriver, &driver) || !SafeRead(slot + kSlotActive, &active, 1)) return false;
    char field[kDriverName + 1];
    ReadDriverName(vehicle, field);
    // Only a driver named in the field is one of ours or a character's: the host's own generic
    // driver has none, and taking it away would only have the host give it back.
    const bool named = driver && field[0];
    char model[kDriverName] = {};
    // A car off the road loses its record and its named driver, which gives the character back for
    // other cars. If only the model name is unreadable, the record goes but the driver stays.
    if (!active || !ReadVehicleModelName(vehicle, model, sizeof model)) {
        if (s.state || s.name[0] || s.model[0]) ClearSlot(s);
        if (!active && named) return TakeDriverAway(central, vehicle);
        return false;
    }
    const bool eligible = IsTrafficDriversEnabled() && OwnDriverFor(model) != nullptr;
    // The slot now holds another model, so the record describes a car that is gone. There is no
    // return here: the new car goes through the rest of the checks in the same visit.
    if (s.model[0] && !SameName(s.model, model)) {
        ClearSlot(s);
        ++g.changedCars;
    }
    // This comes before the keep rule, so even a kept driver is taken away when the switch is off,
    // the model has no character of its own here or the character table is nearly full.
    if (!eligible) {
        if (!named) return false;
        if (g.diag) Log("[driver] %s: removed doubled NPC.", model);
        return TakeDriverAway(central, vehicle);
    }
    // A driver present together with a recorded name means we seated him earlier, so he stays
    // without a new pick. The counter grows on each such visit, so one car adds to it many times.
    if (g.keep && driver && s.name[0]) {
        ++g.kept;
        return false;
    }
    const int32_t level = GetTrafficLevel();
    const DriverPick p = PickTrafficDriver(central, i, model, s.failed);
    if (!p.name) {
        // State 1 stays in the record, so the line is written once and not on every visit while
        // nobody is free.
        if (s.state != 1) {
            s.state = 1;
            Log("[driver] %s: no unsuppressed stand-in free on L%d - car keeps its vanilla look.", model, static_cast<int>(level));
        }
        return false;
    }
    // Tells the step rule whether a driver sits there, whether the field already bears the picked
    // name, whether the load table can be relied on, whether the model is loaded and whether the
    // loader is busy.
    const SeatStep step = NextSeatStep(
        s, {driver != 0, SameName(field, p.name), g.presenceGateArmed, IsCharacterLoaded(p.name), loaderBusy}, now);
    if (step == SeatStep::Nothing) return false;
    if (step == SeatStep::Deferred) {
        if (DeferredLineDue(g.deferredLogged, g.lastDeferredLine, now)) {
            g.deferredLogged = true;
            g.lastDeferredLine = now;
            Log("[driver] add deferred - engine loader busy (zone/road streaming first).");
        }
        // Nothing was changed, so the sweep may still find a slot that needs no loading.
        return false;
    }
    const bool refresh = step == SeatStep::Refresh;
    char name[kDriverName];
    CopyName(name, p.name);
    // The name has to be in the vehicle before CallSetupDriver, since SetupDriver takes it from
    // there.
    SafeWriteChecked(vehicle + kVehicleDriverName, name, kDriverName);
    uint32_t kind = 0;
    // A kind of 1 is left as the host has it, and so is one that cannot be read. Any other becomes
    // 2 for a forced pick and 0 otherwise, so a value set for an earlier driver does not carry
    // over.
    if (TryReadDword(vehicle + kVehicleDriverKind, &kind) && kind != 1) {
        const uint32_t forcedKind = p.forced ? 2 : 0;
        SafeWriteChecked(vehicle + kVehicleDriverKind, &forcedKind, 4);
    }
    // The record is filled in before the call so that AfterSetupDriver judges and updates it with
    // the name that was really tried.
    CopyName(s.name, name);
    CopyName(s.model, model);
    s.forced = p.forced;
    CallSetupDriver(central, vehicle);
    // Success is read from the vehicle's driver pointer, not from the call's return value: the
    // host may return without having made a character.
    uint32_t seated = 0;
    if (!TryReadDword(vehicle + kVehicleDriver, &seated)) seated = 0;
    switch (AfterSetupDriver(s, seated != 0, refresh, now)) {
    case SeatOutcome::GaveUp:
        Log("[driver] %s: %d stand-ins tried on L%d, none usable - car keeps its vanilla look.", model, kFailedAddsMax,
            static_cast<int>(level));
        // Failures answer true as well, because SetupDriver has run; the next sweep then starts at
        // the following slot.
        return true;
    case SeatOutcome::Failed:
        if (g.diag)
            Log("[driver] %s -> %s produced no character (no model on L%d); trying another.", model, name,
                static_cast<int>(level));
        return true;
    case SeatOutcome::Refreshed:
        if (g.diag) Log("[driver] %s refreshed (%s).", model, name);
        return true;
    case SeatOutcome::Seated:
        break;
    }
    // Reached for a fresh seating only. Refreshes and failures have returned above, so the census
    // does not count a car again when its driver is refreshed.
    ++(p.own ? g.seatedOwn : g.seatedStandIn);
    if (g.diag) {
        if (p.forced)
            Log("[driver] %s -> %s (L%d; own character, forced past this level's suppress list - not on screen)", model, name,
                static_cast<int>(level));
        else if (!p.own) {
            const TrafficDriverEntry* row = FindTrafficDriverRow(model);
            const char* first[1] = {nullptr};
            if (row) DriverCandidates(*row, level, first, 1);
            Log("[driver] %s -> %s (L%d; stand-in because %s %s)", model, name, static_cast<int>(level),
                first[0] ? first[0] : "?", g.pick.firstReason[0] ? g.pick.firstReason : "was unavailable");
        } else
            Log("[driver] %s -> %s (L%d)", model, name, static_cast<int>(level));
    }
    return true;
}

}  // namespace

// ---- SetupDriver's gate and our own call

// The host's SetupDriver behind the gate: its stolen bytes, then a jump back.
extern "C" {
void* g_setupDriverTrampoline = nullptr;
}

// Whether a host call of SetupDriver goes on to the host: ours always; a traffic car's (type 2)
// not, so that the pool's pre-built cars start driverless.
extern "C" bool __cdecl SetupDriverGateBody(StubRegs* r)
{
    // Without this test our own seating of a traffic car would be skipped like the host's.
    if (g_ownCall) return false;
    // pushad saved ESP as it stood after pushfd, so from there the flags are at 0, the return
    // address at 4, the owner at 8 and the vehicle at 12.
    const uint32_t vehicle = SafeReadDword(r->esp + 12);
    uint32_t type = 0;
    // A vehicle that cannot be read or is of another type goes on to the host, so only a confirmed
    // traffic car is skipped.
    if (!IsPlausibleHostPointer(vehicle) || !TryReadDword(vehicle + kVehicleType, &type) ||
        static_cast<int32_t>(type) != kTypeTraffic)
        return false;
    if (InterlockedIncrement(&g.gateLines) <= kGateLinesMax)
        Log("[driver] foreign world: engine driver for traffic car %08X skipped (pool cars start driverless; ours seat the "
            "ones on the road).",
            static_cast<unsigned>(vehicle));
    return true;
}

// SetupDriverGate, in front of SetupDriver: two stack arguments (the owner, the vehicle) that
// the caller pops. It keeps every register but EAX and the flags; a skipped call answers 1 and
// returns with a plain ret, as SetupDriver's own end does, so the caller's stack is as after the
// host's.
extern "C" __attribute__((naked)) void SetupDriverGate()
{
    // popad leaves the flags alone, so the jump still sees the result of the test. The saved flags
    // can be restored only after it, which is why popfd stands on both paths; the mov that sets
    // the answer does not change them. cld is there because compiled code expects the direction
    // flag clear.
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _SetupDriverGateBody\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jnz 1f\n"
            "popfd\n"
            "jmp dword ptr [_g_setupDriverTrampoline]\n"
            "1:\n"
            "popfd\n"
            "mov eax, 1\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

using SetupDriverFn = uint32_t(__cdecl*)(uint32_t, uint32_t);

// Calls the host's entry address, not the trampoline, because the trampoline pointer is null when
// no gate was installed. With the gate in place the call runs through it, so the flag has to stay
// set until the host returns.
void CallSetupDriver(uint32_t central, uint32_t vehicle)
{
    g_ownCall = true;
    reinterpret_cast<SetupDriverFn>(kSetupDriver)(central, vehicle);
    g_ownCall = false;
}

}  // namespace

void InstallTrafficDrivers()
{
    // Set before the signature check, so IsTrafficDriversEnabled answers even when the drivers are
    // not armed.
    g.enabled = GetSettings()->debug_npc_drivers ? 1 : 0;
    if (!BytesEqual(kSetupDriver, kSetupDriverBytes, sizeof kSetupDriverBytes)) {
        Log("[driver] SetupDriver sig mismatch; NPC drivers disabled.");
        // Leaving armed false keeps TickDriverSweep from running, so SetupDriver is not called at
        // an address that holds other code.
        return;
    }
    g.armed = true;
    Log("[driver] NPC traffic drivers armed (%d picks, protagonist masked per level).", kTrafficDriverRows);
    // Without a foreign world at startup the gate stays out, and the host seats drivers in its
    // pre-built cars as usual. The sweep is armed in both cases.
    if (!IsForeignWorldAtStartup() || !IsForeignAllowed("PoolSize")) return;
    g.gateInstalled = InstallInlineHook(kSetupDriver, reinterpret_cast<void*>(&SetupDriverGate), sizeof kSetupDriverBytes,
                                        kSetupDriverBytes, sizeof kSetupDriverBytes, &g_setupDriverTrampoline);
    if (g.gateInstalled)
        Log("[driver] foreign world: pool cars start driverless (the map's cast already fills most of the 60 NPC slots); "
            "drivers are seated only on cars that go on the road.");
    else
        Log("[driver] foreign world: SetupDriver gate NOT installed - a large pool may overflow the character table.");
}

// Copies the settings into the state the sweep reads; a changed setting has no effect there until
// this runs again. The live on/off switch is not among them.
void TakeTrafficDriverSettings()
{
    const Settings* s = GetSettings();
    g.keep = s->debug_traffic_driver_keep != 0;
    g.presenceVeto = s->debug_traffic_presence_veto != 0;
    g.vetoInZone = s->debug_traffic_veto_in_zone != 0;
    g.diag = s->debug_traffic_diag != 0;
    g.pinPriority = s->gameplay_pin_traffic_priority != 0;
    float r = s->debug_traffic_presence_radius;
    // Written as a negated comparison so that a NaN radius, which fails every comparison, also
    // becomes 20. The result lies in 20..2000.
    if (!(r >= 20.0f)) r = 20.0f;
    if (r > 2000.0f) r = 2000.0f;
    g.radius = r;
}

void TickDriverSweep()
{
    // Waits for the lift, so nothing is seated while the pool is still the host's own.
    if (!g.armed || !g_trafficPool.installed) return;
    const DWORD now = GetTickCount();
    if (!DriverSweepDue(g.ran, g.lastRun, now)) return;
    g.ran = true;
    g.lastRun = now;
    RunDriverSweep(now);
}

// Visits up to `look` slots from where the last sweep stopped and ends at the first one that
// changed a car, which spreads host calls and model loads over time. Without either manager or a
// plausible pool pointer it does nothing.
void RunDriverSweep(uint32_t now)
{
    const uint32_t central = VehicleCentral();
    const uint32_t tm = ReadTrafficManager();
    if (!central || !tm) return;
    const uint32_t pool = SafeReadDword(tm + kTmVehicles);
    if (!IsPlausibleHostPointer(pool)) return;
    const uint32_t groups = GetTrafficGroupCloses();
    // The set-up comes before the slots are visited, so their picks already use the new level's
    // presence flags.
    if (groups != g.groupsSeen) {
        g.groupsSeen = groups;
        SetUpLevel(central);
    }
    const bool loaderBusy = DriverLoaderBusy(IsHostLoaderBusy(), GetLoaderBusyTick(), now);
    const SweepSpan span = DriverSweepSpan(GetTrafficPoolSize());
    const int32_t n = span.slots, look = span.look;
    if (n <= 0) return;
    // The pool size may have shrunk since the last sweep, which would leave the start beyond its
    // end.
    if (g.start >= n) g.start = 0;
    for (int32_t k = 0; k < look; ++k) {
        // With 15 slots, a look of 4 and a start of 13 this visits 13, 14, 0 and 1, and the next
        // sweep starts at 2. If slot 14 changes, the sweep stops there and the next starts at 0.
        const int32_t i = (g.start + k) % n;
        if (SweepSlot(central, pool, i, now, loaderBusy)) {
            g.start = (i + 1) % n;
            return;
        }
    }
    g.start = (g.start + look) % n;
}

bool IsTrafficDriversEnabled()
{
    // The byte is read once into a local, so a switch from another thread cannot change it between
    // the two tests. Before the install it is -1 and the setting itself answers.
    const int8_t on = g.enabled;
    return on < 0 ? GetSettings()->debug_npc_drivers != 0 : on != 0;
}

void SetTrafficDriversEnabled(bool on)
{
    g.enabled = on ? 1 : 0;
}

// With the keep setting off no name counts as townsfolk here.
bool IsTownsfolkDriverName(const char* name)
{
    return g.keep && IsTownsfolkName(name);
}

// ---- the queries

const char* OwnDriverFor(const char* carModel)
{
    // With the character table nearly full no car gets a driver, whatever its model. SweepSlot
    // reads the null answer as not eligible and also takes the named drivers of active cars away.
    if (AreCharacterSlotsNearlyFull()) {
        if (g.nearlyFullCalls++ % kNearlyFullLineEvery == 0)
            Log("[driver] mpCharacter near full - leaving cars driverless until slots free up.");
        return nullptr;
    }
    // A character the ambient placements put on this level is not seated in a car as well.
    return OwnDriverForRow(FindTrafficDriverRow(carModel), GetTrafficLevel(), 0,
                           [](void*, const char* name) { return IsAmbientPlacedCharacter(name); }, nullptr);
}

// Compares hashes, not text. A missing central, an empty name, an unreadable count or one above 32
// all answer false, meaning allowed.
bool IsSuppressedOnLevel(uint32_t central, const char* name)
{
    if (!central || !name || !name[0]) return false;
    uint32_t count = 0;
    if (!TryReadDword(central + kCentralSuppressedCount, &count) || count > static_cast<uint32_t>(kSuppressedMax)) return false;
    const uint32_t hash = CharacterNameHash(name);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t h;
        if (TryReadDword(central + kCentralSuppressed + 8 * i, &h) && h == hash) return true;
    }
    return false;
}

// True only for a load slot with the name's hash whose state is loaded; one still loading does not
// count. Slots that cannot be read are passed over.
bool IsCharacterLoaded(const char* name)
{
    const uint32_t m = CharacterManager();
    if (!m || !name || !name[0]) return false;
    const uint32_t hash = CharacterNameHash(name);
    for (int i = 0; i < kLoadSlotCount; ++i) {
        const uint32_t at = m + kCmLoadSlots + kLoadSlotSize * static_cast<uint32_t>(i);
        uint32_t h, state;
        if (TryReadDword(at, &h) && h == hash && TryReadDword(at + kLoadSlotState, &state) && state == kLoadSlotLoaded)
            return true;
    }
    return false;
}

// Without a manager it answers 0, so the picker sees no load budget. An unreadable slot is not
// counted as free.
int32_t CountFreeLoadSlots()
{
    const uint32_t m = CharacterManager();
    if (!m) return 0;
    int32_t n = 0;
    for (int i = 0; i < kLoadSlotCount; ++i) {
        uint32_t state;
        if (TryReadDword(m + kCmLoadSlots + kLoadSlotSize * static_cast<uint32_t>(i) + kLoadSlotState, &state) && state == 0)
            ++n;
    }
    return n;
}

// Counts live characters of that name within the presence radius of the player, our own drivers
// included; CountOurDrivers gives the share that is ours.
int32_t CountLiveNamedNear(const char* name)
{
    const uint32_t m = CharacterManager();
    if (!m || !name || !name[0]) return 0;
    float player[3];
    const bool known = GetPlayerPosition(player);
    // Squared distances are compared, which spares a square root: a radius of 250 becomes 62500.
    const float r2 = g.radius * g.radius;
    int32_t n = 0;
    for (int i = 0; i < kCharacterSlots; ++i) {
        const uint32_t c = SafeReadDword(m + kCmCharacters + 4u * static_cast<uint32_t>(i));
        if (!IsPlausibleHostPointer(c)) continue;
        char slotName[kCmNameSize + 1] = {};
        if (!SafeRead(m + kCmNames + kCmNameSize * static_cast<uint32_t>(i), slotName, kCmNameSize) || !SameName(slotName, name))
            continue;
        // Without a player position every live match counts, wherever it is, which leans towards
        // the veto.
        if (!known) {
            ++n;
            continue;
        }
        float at[3];
        // A character whose position cannot be read is left out of the count.
        if (!GetCharacterPosition(c, at)) continue;
        const float dx = at[0] - player[0], dy = at[1] - player[1], dz = at[2] - player[2];
        if (dx * dx + dy * dy + dz * dz <= r2) ++n;
    }
    return n;
}

// Counts pool slots, not characters in the world: a slot adds one when it has a state and its
// recorded name matches.
int32_t CountOurDrivers(const char* name)
{
    int32_t n = 0;
    for (const DriverSlotState& s : g.slots)
        if (s.state && SameName(s.name, name)) ++n;
    return n;
}

void RememberDroppedDriver(const char* name)
{
    RememberDropped(g.dropped, name, GetTickCount());
}

// Tests the two host tables the presence rules rest on. The load-slot table counts as found when
// the character npd shows as loaded in it, the name table when at least one live character has a
// printable name.
void ArmPresenceGate()
{
    g.presenceGateArmed = IsCharacterLoaded("npd");
    const uint32_t m = CharacterManager();
    char live[512] = {};
    size_t used = 0;
    int seen = 0;
    for (int i = 0; m && i < kCharacterSlots; ++i) {
        const uint32_t c = SafeReadDword(m + kCmCharacters + 4u * static_cast<uint32_t>(i));
        if (!IsPlausibleHostPointer(c)) continue;
        char name[kCmNameSize + 1] = {};
        if (!SafeRead(m + kCmNames + kCmNameSize * static_cast<uint32_t>(i), name, kCmNameSize)) continue;
        // A first byte outside printable ASCII means an empty or garbage entry. Only the names
        // that pass are counted, so a wrong table does not arm the veto.
        if (static_cast<unsigned char>(name[0]) <= 0x20 || static_cast<unsigned char>(name[0]) >= 0x7F) continue;
        ++seen;
        const size_t n = strlen(name);
        // The text stops at 510 characters plus terminator; names that no longer fit are still in
        // the count.
        if (used + n + (used ? 1 : 0) > 510) continue;
        if (used) live[used++] = ' ';
        memcpy(live + used, name, n);
        used += n;
        live[used] = '\0';
    }
    g.liveNamesSeen = seen > 0;
    Log("[driver] presence veto %s (%d live named characters seen).", g.liveNamesSeen ? "ARMED" : "DISABLED - name table unreadable",
        seen);
    if (g.liveNamesSeen) Log("[driver] live characters now: %s", live);
    Log("[driver] presence gate %s (CharacterManager+0x%X, npd %s, %d/%d load slots free).",
        g.presenceGateArmed ? "ARMED" : "DISABLED - offset check failed", static_cast<unsigned>(kCmLoadSlots),
        g.presenceGateArmed ? "LOADED" : "not visible", static_cast<int>(CountFreeLoadSlots()), kLoadSlotCount);
}

// ---- the reports

void ReportTrafficDriversKept()
{
    if (!g.armed) return;
    Log("[driver] kept drivers %s ([debug] traffic_driver_keep): %u sweep(s) left a car's driver as he was; townsfolk passed "
        "without the on-screen check %u time(s).",
        g.keep ? "ON" : "off", static_cast<unsigned>(g.kept), static_cast<unsigned>(g.pick.townsfolkExempt));
    Log("[driver] slots that changed car between sweeps: %u (the old car's driver dropped, a fresh one picked from the new "
        "car's own list).",
        static_cast<unsigned>(g.changedCars));
}

// Counts seatings since the start, not drivers seated at this moment, so it stays true after the
// last one is gone.
bool HasSeatedTrafficDrivers()
{
    return g.seatedOwn + g.seatedStandIn > 0;
}

void ReportTrafficDriverCensus()
{
    // The free load slots are read from the host at the time of the report; the other figures are
    // totals gathered over the session.
    Log("[driver] census: %u cars got their OWN character, %u took a stand-in. Vetoes: %u on screen, %u loaded in zone, %u "
        "load budget (%d of %d load slots free). Nothing else suppresses a character.",
        static_cast<unsigned>(g.seatedOwn), static_cast<unsigned>(g.seatedStandIn), static_cast<unsigned>(g.pick.vetoOnScreen),
        static_cast<unsigned>(g.pick.vetoLoadedInZone), static_cast<unsigned>(g.pick.vetoLoadBudget),
        static_cast<int>(CountFreeLoadSlots()), kLoadSlotCount);
}
