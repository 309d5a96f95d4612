// The traffic ticks in their order, the three diagnostics TickTraffic runs (the flow recorder,
// the census of the host's shared active vehicle list, the contact check), and the two exit
// reports in theirs. The diagnostics' rules are in traffic_ticks_core; this side reads the host.
#include "population/traffic_ticks.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "population/characters.h"
#include "population/script_watch.h"
#include "population/sndslots.h"
#include "population/sound_watchdog.h"
#include "population/traffic.h"
#include "population/traffic_drivers.h"
#include "population/traffic_junctions.h"
#include "population/traffic_presets.h"
#include "population/traffic_spawn.h"
#include "population/traffic_ticks_core.h"
#include "population/traffic_variety.h"
#include "population/vehicle_ring.h"
#include "sim/interp_state.h"

namespace {

constexpr DWORD kSndSlotsCheckMs = 500;
constexpr DWORD kCensusMs = 250;

// ---- the host's VehicleCentral (pointer at 0x6C84D8): its 30 active vehicles at +180
constexpr uintptr_t kVehicleCentralAt = 0x6C84D8;
constexpr uint32_t kCentralVehicles = 180;
constexpr uint32_t kVehicleVtable = 0x60832C;
constexpr uint32_t kVehicleType = 164;
constexpr uint32_t kVehicleDrivingMode = 388;
// TrafficSlot: its out-of-sight byte at +16 and its lane word at +32; 40 bytes each.
constexpr uint32_t kSlotOutOfSight = 16;
constexpr uint32_t kSlotLane = 32;
constexpr uint32_t kSlotBytes = 40;

// What the ticks keep between calls and the exit report reads. The censusStarted and flowSampled
// flags mark a first run, since a tick value of 0 cannot tell that nothing has run yet;
// contactEvents counts past the logging limit.
struct State {
    ActiveListCensus census;
    DWORD lastCensus = 0;
    bool censusStarted = false;
    ContactMemory contacts;
    uint32_t contactEvents = 0;
    TextFile flow;
    bool flowTried = false;
    DWORD flowOpenedAt = 0, lastFlow = 0;
    bool flowSampled = false;
    uint32_t flowRows = 0;
    FlowSlotMemory slots[kFlowSlots];
};
State g;

// A cheap filter that drops null and small values before they are used as addresses.
bool AboveFfff(uint32_t v)
{
    return v > 0xFFFF;
}

// A failed read of the pointer or the list drops the whole sample, so it is not counted as an
// empty list and the nearly full share stays a share of real readings.
void CensusSample()
{
    const uint32_t central = SafeReadDword(kVehicleCentralAt);
    if (!AboveFfff(central)) return;
    uint32_t cars[kActiveListEntries];
    if (!SafeRead(central + kCentralVehicles, cars, sizeof cars)) return;
    int32_t inUse = 0, traffic = 0;
    for (uint32_t v : cars) {
        if (!AboveFfff(v)) continue;
        // Counted before the driving mode is read: an entry whose mode cannot be read still takes
        // up a place in the list, but is not put down as traffic.
        ++inUse;
        uint32_t mode = 0;
        if (TryReadDword(v + kVehicleDrivingMode, &mode) && static_cast<int32_t>(mode) == kDrivingModeTraffic) ++traffic;
    }
    CountActiveListSample(g.census, inUse, traffic, GetTrafficLevel());
}

// The entry's car when it is a Vehicle whose transform reads; else it counts as empty.
void ReadContactCar(uint32_t v, ContactCar& c)
{
    // Cleared first, so a return at the test below leaves an empty car. The fields are filled only
    // after every read has succeeded, which means a car is either complete or empty.
    c = ContactCar{};
    float t[16];
    uint32_t mode = 0, type = 0;
    if (!IsPlausibleAboveImageBase(v) || SafeReadDword(v) != kVehicleVtable || !SafeRead(v + kVehicleTransform, t, sizeof t) ||
        !TryReadDword(v + kVehicleDrivingMode, &mode) || !TryReadDword(v + kVehicleType, &type))
        return;
    c.vehicle = v;
    c.mode = static_cast<int32_t>(mode);
    c.type = type;
    // The transform is 16 floats in rows of four: the right vector starts at 0, the forward vector
    // at 8 and the position at 12.
    memcpy(c.right, t, sizeof c.right);
    memcpy(c.forward, t + 8, sizeof c.forward);
    memcpy(c.position, t + 12, sizeof c.position);
}

// Runs over the whole list in two passes, because the search for the nearest other car needs all
// entries read before the first one is judged.
void ContactCheck()
{
    ContactCar cars[kActiveListEntries];
    const uint32_t central = SafeReadDword(kVehicleCentralAt);
    uint32_t list[kActiveListEntries] = {};
    // When the pointer or the list cannot be read the entries become zeros, and the check still
    // goes on to update the memory.
    if (!AboveFfff(central) || !SafeRead(central + kCentralVehicles, list, sizeof list)) memset(list, 0, sizeof list);
    for (int i = 0; i < kActiveListEntries; ++i) ReadContactCar(list[i], cars[i]);
    for (int i = 0; i < kActiveListEntries; ++i) {
        if (!LeftTrafficDriving(g.contacts, cars, i)) continue;
        // The count goes up before the limit is tested, so the session line gives the full number
        // even when later events are no longer logged.
        if (++g.contactEvents > kContactLinesLogged) continue;
        const int n = NearestOtherCar(cars, i);
        char carName[64], nearName[64];
        strncpy(carName, CarReachName(cars[i].vehicle), sizeof carName - 1);
        // strncpy writes no terminator when the name fills the space it is given, so the last byte
        // is set by hand.
        carName[sizeof carName - 1] = 0;
        if (n >= 0) {
            strncpy(nearName, CarReachName(cars[n].vehicle), sizeof nearName - 1);
            nearName[sizeof nearName - 1] = 0;
        }
        char line[768];
        FormatContactLine(line, sizeof line, cars[i], carName, n >= 0 ? &cars[n] : nullptr, n >= 0 ? nearName : nullptr);
        Log("%s", line);
    }
    // Has to stay after the loop: LeftTrafficDriving needs the memory from before this tick's cars
    // are handed over.
    RememberContacts(g.contacts, cars);
}

void OpenTrafficFlowCsv()
{
    // Set before the open is tried, so a file that cannot be opened is reported once and not tried
    // again on each tick.
    g.flowTried = true;
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra_traffic.csv");
    // Unbuffered: the file stays open to the process's end and no close runs at the exit, so each
    // sample's rows go out as they are made and the last ones are not lost.
    const bool ok = OpenTextFile(g.flow, path, 0, false);
    if (ok) WriteTextFile(g.flow, kFlowHeader);
    // The zero point of the time column: each row's tMs is counted from here.
    g.flowOpenedAt = GetTickCount();
    Log("[trafficflow] recorder %s: %s (2 samples a second, one row per active traffic car).",
        ok ? "ON" : "FAILED TO OPEN ITS FILE", path);
}

void WriteFlowRow(const FlowRow& r)
{
    char row[320];
    const int n = FormatFlowRow(row, sizeof row, r);
    if (n <= 0) return;
    // A length at or above the buffer size means the text was cut, so at most 319 characters are
    // written and nothing past the buffer is read.
    WriteTextFile(g.flow, row, static_cast<size_t>(n) < sizeof row ? static_cast<size_t>(n) : sizeof row - 1);
    ++g.flowRows;
}

// Fills one row with what the whole sample shares (time, level, player, cap and count), then
// copies it for each active car and adds that car's values. Without the manager or a player
// position the sample writes nothing.
void FlowSample(DWORD now)
{
    const uint32_t tm = ReadTrafficManager();
    float player[3];
    if (!tm || !GetPlayerPosition(player)) return;
    const uint32_t pool = SafeReadDword(tm + kTmVehicles);
    if (!IsPlausibleAboveImageBase(pool)) return;
    // The slot count sits in the dword just before the first slot. It is held between 0 and
    // kFlowSlots because the loop's index also picks the entry in g.slots.
    int32_t poolCount = static_cast<int32_t>(SafeReadDword(pool - 4));
    if (poolCount < 0) poolCount = 0;
    if (poolCount > kFlowSlots) poolCount = kFlowSlots;
    float baseInner, baseSecond;
    GetSpawnRadiiBase(&baseInner, &baseSecond);
    FlowRow r;
    r.tMs = now - g.flowOpenedAt;
    r.level = GetTrafficLevel();
    r.roam = IsFreeRoam() ? 1 : 0;
    r.onFoot = GetCameraVehicle() ? 0 : 1;
    r.px = player[0], r.pz = player[2];
    r.cap = static_cast<int32_t>(SafeReadDword(tm + kTmMaxTraffic));
    r.num = static_cast<int32_t>(SafeReadDword(tm + kTmNumTraffic));
    r.zone = FlowZone(baseInner, baseSecond);
    bool any = false;
    for (int32_t i = 0; i < poolCount; ++i) {
        const uint32_t slot = pool + static_cast<uint32_t>(i) * kSlotBytes;
        const uint8_t active = ReadHostByte(slot + kSlotActive);
        const uint32_t v = SafeReadDword(slot + kSlotVehicle);
        float t[16];
        // An inactive slot, or one whose car or transform cannot be read, gets no row, and its
        // entry in g.slots stays as it was.
        if (!active || !IsPlausibleAboveImageBase(v) || !SafeRead(v + kVehicleTransform, t, sizeof t)) continue;
        char name[64], model[23];
        FlowModelText(ReadVehicleModelName(v, name, sizeof name) ? name : nullptr, model);
        FlowRow car = r;
        car.slot = i;
        car.model = model;
        car.x = t[12], car.z = t[14];
        // The speed comes from the slot's memory of earlier samples; the vehicle goes along
        // because a slot can hold a different car by now.
        car.speed = FlowSpeed(g.slots[i], v, car.x, car.z, now);
        car.oos = ReadHostByte(slot + kSlotOutOfSight);
        car.lane = SafeReadDword(slot + kSlotLane);
        car.fx = t[8], car.fz = t[10];
        car.loco = static_cast<int32_t>(SafeReadDword(v + kVehicleDrivingMode));
        WriteFlowRow(car);
        any = true;
    }
    // With no car to list, the shared row goes out alone, so the recording still shows the time,
    // cap and count of an empty road.
    if (!any) WriteFlowRow(r);
}

void TickTrafficFlowCsv()
{
    if (!GetSettings()->debug_traffic_flow) return;
    if (!g.flowTried) OpenTrafficFlowCsv();
    if (!IsTextFileOpen(g.flow)) return;
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps. The time is stored before
    // the sample is taken, so a sample that finds nothing to read still uses up its interval.
    if (g.flowSampled && now - g.lastFlow < kFlowSampleMs) return;
    g.flowSampled = true;
    g.lastFlow = now;
    FlowSample(now);
}

}  // namespace

// The cap and the spawn sampler go first, so a flow row taken in the same tick shows the state
// they leave. The census runs at most every 250 ms, while the contact check, when switched on,
// runs on each call so that it can catch a change of driving mode between two ticks.
void TickTraffic()
{
    TickTrafficCap();
    TickSpawnSampler();
    TickTrafficFlowCsv();
    const DWORD now = GetTickCount();
    if (!g.censusStarted || now - g.lastCensus >= kCensusMs) {
        g.censusStarted = true;
        g.lastCensus = now;
        CensusSample();
    }
    if (GetSettings()->debug_traffic_contacts) ContactCheck();
}

void TickTrafficPostFrame()
{
    TickSoundWatchdog();
    TickDriverSweep();
    TickSpawnCensus();
    static DWORD lastCheck;
    // Makes the first call check the sound slots at once, whatever the tick count is; after that
    // the check waits at least 500 ms, while the calls above run every time.
    static bool checked;
    const DWORD now = GetTickCount();
    if (!checked || now - lastCheck >= kSndSlotsCheckMs) {
        checked = true;
        lastCheck = now;
        CheckSndSlots();
    }
}

void ReportTraffic()
{
    ReportSoundWatchdog();
    // Logged only when at least one car was skipped, so a session without any leaves no line.
    if (const unsigned long refused = static_cast<unsigned long>(g_trafficPool.poolCarFailures))
        Log("[traffic] session: %lu pool car(s) skipped as not a Vehicle (PoolCarOk).", refused);
    ReportVehicleRing();
    ReportTrafficDriversKept();
    ReportSpawnCensus();
    // The weighted spawns and the driver census are reported only when traffic drivers were
    // seated.
    if (HasSeatedTrafficDrivers()) {
        ReportWeightedSpawns("this session's last level");
        ReportTrafficDriverCensus();
    }
}

// Gives the peaks gathered by CensusSample first, then the spawn gate's lines under the preset
// rows' names. The casts to unsigned long match the %lu in the formats.
void ReportTrafficDriving()
{
    Log("[traffic] active vehicle list (the game's fixed 30, shared by traffic, the player, mission cars, parked cars and "
        "wrecks): peak %d in use (%d of them traffic) on level %d; within 4 of full in %lu of %lu samples.",
        g.census.peak, g.census.peakTraffic, g.census.peakLevel, static_cast<unsigned long>(g.census.nearFull),
        static_cast<unsigned long>(g.census.samples));
    const char* const rows[4] = {GetTrafficPresetRowName(0), GetTrafficPresetRowName(1), GetTrafficPresetRowName(2),
                                 GetTrafficPresetRowName(3)};
    ReportSpawnGate(rows);
    ReportScriptWatch();
    ReportJunctions();
    ReportMissionShare();
    if (GetSettings()->debug_traffic_contacts)
        Log("[contact] session: %lu traffic cars left traffic driving (first 400 logged).",
            static_cast<unsigned long>(g.contactEvents));
    ReportFollowLength();
}
