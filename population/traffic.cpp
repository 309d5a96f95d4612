// The traffic pool lift, its verification and its revert (service thread), the two host
// functions it replaces whole (game thread), and the read-only traffic queries (any thread).
#include "population/traffic.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "population/traffic_core.h"
#include "population/traffic_drivers.h"
#include "population/traffic_presets.h"
#include "population/traffic_shared.h"
#include "population/traffic_spawn.h"
#include "population/load_boost.h"
#include "population/sound_guard.h"
#include "population/sound_watchdog.h"
#include "population/traffic_variety.h"
#include "population/vehicle_ring.h"
#include "world/foreign_world.h"

namespace {

// ---- host sites (the TrafficCapSite rows are in traffic_core.cpp)
// GetFreeTrafficVehicle: thiscall (the manager), answers a free pool slot.
constexpr uintptr_t kGetFreeTrafficVehicle = 0x501200;
constexpr uint8_t kGetFreeBytes[3] = {0x53, 0x56, 0x57};  // push ebx; push esi; push edi
// SetMaxTraffic: thiscall (the manager, the count), ret 4.
constexpr uintptr_t kSetMaxTraffic = 0x500B10;
constexpr uint8_t kSetMaxBytes[4] = {0x8B, 0x44, 0x24, 0x04};  // mov eax, [esp+4]
// InitRandomVehicle's per-model cap test: jl over the "model full" exit.
constexpr uintptr_t kModelCapTest = 0x500EA0;
constexpr uint8_t kModelCapBytes[2] = {0x7C, 0x0D};
constexpr uint8_t kJmpShort = 0xEB;
constexpr size_t kEntryBytes = 5;

// ---- host objects
// (the manager's own fields are in traffic_shared.h)
constexpr uintptr_t kTrafficManager = kTrafficManagerAt;
constexpr uint32_t kMaxTraffic = kTmMaxTraffic;
constexpr uint32_t kNumTraffic = kTmNumTraffic;
constexpr uint32_t kVehicles = kTmVehicles;
constexpr uint32_t kGroup0Models = 104;  // 5 TrafficModelRecord of 76 bytes
constexpr uint32_t kGroup0Count = 484;
constexpr uint32_t kModelRecordSize = 76;
constexpr uint32_t kModelLive = 0, kModelName = 4, kModelMax = 72;
constexpr uintptr_t kGameFlow = 0x6C9014;
constexpr uint32_t kGameFlowState = 8;
constexpr int kIsActiveWalkMax = 72;
constexpr uint32_t kDiagEvery = 64;

TrafficPoolState& g = g_trafficPool;

uint32_t TrafficManager()
{
    return ReadTrafficManager();
}

int32_t GameFlowState()
{
    const uint32_t flow = SafeReadPtr(kGameFlow);
    uint32_t state;
    if (!flow || !TryReadDword(flow + kGameFlowState, &state)) return -1;
    return static_cast<int32_t>(state);
}

uint32_t ReadOperand(const TrafficCapSite& site)
{
    uint32_t value = 0;
    if (!SafeRead(site.address + site.operandOffset, &value, site.width)) return 0;
    return value;
}

}  // namespace

// ---- the replaced host functions

// The offer of a free slot, in place of the host's walk over its 5: the car variety's picker
// over every slot of the lifted pool. The slot handed out and its car are recorded for the time
// fade.
extern "C" uint32_t __cdecl GetFreeTrafficVehicleBody(uint32_t manager)
{
    const uint32_t at = OfferTrafficSlot(manager);
    if (!at) return 0;
    const uint32_t pool = SafeReadDword(manager + kVehicles);
    const uint32_t offset = at - pool;
    if (at >= pool && offset % kTrafficSlotSize == 0 && offset / kTrafficSlotSize < static_cast<uint32_t>(kMaxPool))
        NoteTrafficSlotTaken(static_cast<int32_t>(offset / kTrafficSlotSize), GetTickCount(), SafeReadDword(at + kSlotVehicle));
    return at;
}

// GetFreeTrafficVehicle, replaced whole: thiscall with the manager in ECX and no stack
// arguments, the slot (or 0) in EAX. The body is cdecl and keeps EBX, ESI, EDI and EBP as the
// host's callers expect; ECX and EDX are the callee's to use.
extern "C" __attribute__((naked)) void GetFreeTrafficVehicleStub()
{
    __asm__(".intel_syntax noprefix\n"
            "push ecx\n"
            "call _GetFreeTrafficVehicleBody\n"
            "add esp, 4\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// The scripts' request for n cars: 0 or less turns traffic off (and is counted so), n of 5
// becomes the presets' answer, the same share of the active cap (0 while Off).
extern "C" void __cdecl SetMaxTrafficDetour(uint32_t manager, int32_t count)
{
    int32_t value = 0;
    if (count > 0) value = SetMaxTrafficBody(manager, count);
    else NoteScriptsTrafficOff(manager);
    SafeWriteChecked(manager + kMaxTraffic, &value, 4);
}

// SetMaxTraffic, replaced whole: thiscall with the manager in ECX and the count on the stack,
// popped on return (ret 4). The body is cdecl and keeps EBX, ESI, EDI and EBP.
extern "C" __attribute__((naked)) void SetMaxTrafficStub()
{
    __asm__(".intel_syntax noprefix\n"
            "push dword ptr [esp+4]\n"
            "push ecx\n"
            "call _SetMaxTrafficDetour\n"
            "add esp, 8\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

// ---- the lift

// The cap test already bypassed by our own byte: the bypass that foreign_allow=ModelCap puts in
// alone at start-up, which the hook engine's record of our writes covers. The lift takes it
// over as its own.
bool CapTestBypassedByUs()
{
    static const uint8_t kBypassed[2] = {kJmpShort, kModelCapBytes[1]};
    if (!g.bypassAlone || !BytesEqual(kModelCapTest, kBypassed, sizeof kBypassed)) return false;
    std::vector<HostRange> own(64);
    size_t n;
    while ((n = GetOwnCodeWrites(own.data(), own.size())) > own.size()) own.resize(n);
    for (size_t i = 0; i < n; ++i)
        if (own[i].start <= kModelCapTest && kModelCapTest < own[i].end) return true;
    return false;
}

namespace {

// The lift, with the GameFlow state the check before it read.
bool LiftTrafficCap(int32_t askedPool, int32_t askedCap, int32_t flowBefore)
{
    const CapPlan plan = PlanTrafficCap(askedPool, askedCap, g.ringInstalled);
    if (!plan.applies) return false;
    if (plan.cutToRing)
        Log("[traffic] pool %d -> %d: the under-construction ring holds %d and the extension is not installed, so a bigger "
            "burst would wrap it and the .con scripts would write through a NULL slot (the 31-car crash @0x4D9E23). %d "
            "slots still means up to %d distinct traffic models against vanilla's 5.",
            plan.askedPool, kPoolWithoutRing, kRingSlots, kPoolWithoutRing, kPoolWithoutRing);

    for (int row = 0; row < kTrafficCapSiteCount; ++row) {
        const TrafficCapSite& site = kTrafficCapSites[row];
        const uint8_t op = ReadHostByte(site.address);
        const uint32_t imm = ReadOperand(site);
        if (op != site.opcode || imm != site.retail) {
            Log("[traffic] cap site %d @%08X mismatch (op %02X imm %X); count NOT raised.", row,
                static_cast<unsigned>(site.address), op, static_cast<unsigned>(imm));
            return false;
        }
    }
    if (!BytesEqual(kGetFreeTrafficVehicle, kGetFreeBytes, sizeof kGetFreeBytes)) {
        Log("[traffic] GetFreeTrafficVehicle sig mismatch @%08X; count NOT raised.",
            static_cast<unsigned>(kGetFreeTrafficVehicle));
        return false;
    }
    if (!BytesEqual(kSetMaxTraffic, kSetMaxBytes, sizeof kSetMaxBytes)) {
        Log("[traffic] SetMaxTraffic sig mismatch @%08X; count NOT raised.", static_cast<unsigned>(kSetMaxTraffic));
        return false;
    }
    const bool capTestOurs = CapTestBypassedByUs();
    if (!capTestOurs && !BytesEqual(kModelCapTest, kModelCapBytes, sizeof kModelCapBytes)) {
        Log("[traffic] InitRandomVehicle cap-test sig mismatch @%08X (%02X %02X); count NOT raised.",
            static_cast<unsigned>(kModelCapTest), ReadHostByte(kModelCapTest), ReadHostByte(kModelCapTest + 1));
        return false;
    }

    // One group, all or nothing: the 13 operands (the allocation and the count first), then the
    // two entries and the cap test. A site that cannot be made writable puts back every one
    // written before it: a pool allocated at 204 bytes and walked to pool x 40 would run the host
    // past its array.
    constexpr size_t kSites = kTrafficCapSiteCount + 3;
    uint8_t retail[kTrafficCapSiteCount][4], lifted[kTrafficCapSiteCount][4];
    HostSite sites[kSites];
    for (int i = 0; i < kTrafficCapSiteCount; ++i) {
        const TrafficCapSite& site = kTrafficCapSites[kTrafficCapWriteOrder[i]];
        CapSiteOperandBytes(site, site.retail, retail[i]);
        CapSiteOperandBytes(site, CapSiteValue(site.kind, plan.pool, plan.cap), lifted[i]);
        sites[i] = {site.address + site.operandOffset, site.width, retail[i], lifted[i]};
    }
    SafeRead(kGetFreeTrafficVehicle, g.savedGetFree, kEntryBytes);
    SafeRead(kSetMaxTraffic, g.savedSetMax, kEntryBytes);
    g.savedCapTest = kModelCapBytes[0];
    uint8_t jumpGetFree[kEntryBytes], jumpSetMax[kEntryBytes];
    PutRel32(jumpGetFree, kJumpRel32, kGetFreeTrafficVehicle, &GetFreeTrafficVehicleStub);
    PutRel32(jumpSetMax, kJumpRel32, kSetMaxTraffic, &SetMaxTrafficStub);
    sites[kTrafficCapSiteCount] = {kGetFreeTrafficVehicle, kEntryBytes, g.savedGetFree, jumpGetFree};
    sites[kTrafficCapSiteCount + 1] = {kSetMaxTraffic, kEntryBytes, g.savedSetMax, jumpSetMax};
    sites[kTrafficCapSiteCount + 2] = {kModelCapTest, 1, capTestOurs ? &kJmpShort : kModelCapBytes, &kJmpShort};

    // The replacements read the pool and the cap as soon as their jumps are in.
    g.pool = plan.pool;
    g.cap = plan.cap;
    g.liftCap = plan.cap;
    const SitesOutcome outcome = ApplySites({sites, kSites, true});
    if (outcome.result != SitesResult::Applied) {
        g.pool = kRetailPool;
        g.cap = kRetailCap;
        Log("[traffic] pool/cap NOT installed: the host code at %08X could not be made writable, so the %u site(s) already "
            "rewritten were put back - traffic stays vanilla rather than walking a pool the host did not allocate.",
            static_cast<unsigned>(sites[outcome.site].address), static_cast<unsigned>(outcome.site));
        return false;
    }
    // Nothing holds the game thread off while the sites go in: a TrafficManager it built since
    // the check before the lift may have sized its pool before the allocation was written, or
    // built fewer vehicles than the walks now reach. Every site goes back then, the walks first.
    // The manager's pointer is stored only once its constructor has sized the pool and built
    // the vehicles, so a null pointer does not say no manager is being built: a level load
    // begun since the check (the game has left the front end) may be inside that constructor.
    const uint32_t built = TrafficManager();
    const int32_t flowAfter = GameFlowState();
    if (built || LeftFrontEndDuringLift(flowBefore, flowAfter)) {
        PutSitesBack({sites, kSites, true});
        g.pool = kRetailPool;
        g.cap = kRetailCap;
        g.managerRace = true;
        if (built)
            Log("[traffic] pool/cap NOT installed: the game built its TrafficManager (%08X) while the sites were being "
                "written, so every site was put back - that manager's pool is the size the host gave it, and traffic stays "
                "vanilla rather than walking past it.",
                static_cast<unsigned>(built));
        else
            Log("[traffic] pool/cap NOT installed: the game left the front end (context %d -> %d) while the sites were "
                "being written, so every site was put back - a TrafficManager it is building may have sized its pool "
                "before them, and traffic stays vanilla rather than walking past it.",
                static_cast<int>(flowBefore), static_cast<int>(flowAfter));
        return false;
    }
    g.hostBytesSaved = true;
    g.installed = true;
    g.bypassAlone = false;  // the lift's own now: its revert puts the shipped byte back
    Log("[traffic] pool/cap installed: pool=%d vehicles (%d bytes), active cap %d, %d loop bounds patched, GetFree(ring)+"
        "SetMax replaced, model-cap bypassed.",
        plan.pool, plan.pool * static_cast<int32_t>(kTrafficSlotSize) + 4, plan.cap, kTrafficCapSiteCount);
    return true;
}

}  // namespace

bool ApplyTrafficCap(int32_t askedPool, int32_t askedCap)
{
    return LiftTrafficCap(askedPool, askedCap, GameFlowState());
}

void VerifyCapSites()
{
    if (!g.installed) return;
    int differing = 0;
    for (const TrafficCapSite& site : kTrafficCapSites) {
        if (site.kind == 3) continue;  // the cap is the scripts' and the presets' to change
        const uint32_t wrote = CapSiteValue(site.kind, g.pool, g.liftCap);
        const uint32_t now = ReadOperand(site);
        if (now == wrote) continue;
        ++differing;
        if (!g.stoodDown)
            Log("[traffic] CAP SITE CLOBBERED @%08X: wrote %u, now reads %u (%s). Another mod has rewritten this site since we "
                "patched it - the pool and the code walking it no longer agree.",
                static_cast<unsigned>(site.address + site.operandOffset), static_cast<unsigned>(wrote),
                static_cast<unsigned>(now), site.kind == 0 ? "pool end" : "loop bound");
    }
    if (!differing) return;
    if (!g.stoodDown) Log("[traffic] %d of %d cap site(s) are no longer what we wrote.", differing, kTrafficCapSiteCount);
    g.stoodDown = true;

    // The game thread may be inside either function right now: each entry (both 8-aligned)
    // goes back in one store.
    if (g.hostBytesSaved) {
        WriteHostCodeLive(kGetFreeTrafficVehicle, g.savedGetFree, kEntryBytes);
        WriteHostCodeLive(kSetMaxTraffic, g.savedSetMax, kEntryBytes);
        WriteHostCodeLive(kModelCapTest, &g.savedCapTest, 1);
    }
    PutBackTrafficCaps();
    // The operands still ours go back; one another mod has rewritten is that mod's now.
    for (const TrafficCapSite& site : kTrafficCapSites) {
        uint8_t retail[4], lifted[4];
        CapSiteOperandBytes(site, site.retail, retail);
        CapSiteOperandBytes(site, CapSiteValue(site.kind, g.pool, g.liftCap), lifted);
        PutSiteBack({site.address + site.operandOffset, site.width, retail, lifted});
    }
    if (g.ringInstalled) {
        RevertVehicleRing();
        g.ringInstalled = false;
        Log("[vcring] ring extension reverted; the engine's own 30-slot push and pop are back. Our shim hardcodes a divisor of "
            "%d, which is only true of retail.",
            kRingSlots);
    }
    g.installed = false;
    g.pool = kRetailPool;
    g.cap = kRetailCap;
    if (WriteSetting("debug", "traffic_conflict_seen", "1"))
        Log("[traffic] traffic_conflict_seen written to veltra.ini - the NEXT launch will not install any traffic patch at "
            "all. This launch cannot be saved: the fleet was pre-created before the conflict was visible.");
    else
        Log("[traffic] traffic_conflict_seen could NOT be written to veltra.ini (error %lu) - the next launch does not know "
            "of this conflict and will lift the pool again.",
            GetLastError());
    Log("[traffic] STOOD DOWN: another mod owns the traffic pool, so our pool lift, GetFree/SetMax replacements and cap "
        "bypass have all been reverted. Ambient traffic is now whatever that mod configures. This is deliberate - we "
        "cannot share a resized vehicle array with anyone.");
}

namespace {

void InstallTrafficPoolDeferred()
{
    // One reading of the state: the lift's own check after its writes compares with this one.
    const int32_t flow = GameFlowState();
    const LiftStep step = NextLiftStep(g.lift, GetTickCount(), flow, TrafficManager() != 0);
    if (step == LiftStep::LogWaiting)
        Log("[traffic] pool/cap waiting: a level is already loaded (context %d, TrafficManager %08X) - the pool is sized when "
            "that manager is built, so traffic stays vanilla until the main menu.",
            static_cast<int>(flow), static_cast<unsigned>(SafeReadDword(kTrafficManager)));
    if (step != LiftStep::Install) return;
    if (g.lift.waitingReported)
        Log("[traffic] pool/cap: back at the main menu (context %d) - installing now.", static_cast<int>(flow));
    if (g.lift.mapMod) {
        RunMapModSetUp();
        return;
    }
    if (LiftTrafficCap(kMaxPool, TrafficMaxCap(GetSettings()->debug_traffic_max), flow)) {
        // A new pool: the picker's rotation starts afresh with the manager the host builds next.
        ResetTrafficPicker();
        CheckTrafficRadiusCells();
        InstallModelRoundRobin();
        TakeTrafficDriverSettings();
        TakeLiftPresetSettings();
        SetTrafficPreset(3);
    }
    // A lift put back because the game built its manager meanwhile has said so itself.
    if (!g.installed && !g.managerRace)
        Log("[traffic] pool/cap not applied (deferred check): the engine's traffic loops are not the retail ones. Another mod "
            "owns them, so traffic stays vanilla rather than walking a ring with a bound we do not control.");
}

void LogGroupModels(uint32_t tm, int32_t models);

void TrafficDiag()
{
    if (!g.diagArmed || g.diagPolls++ % kDiagEvery != 0) return;
    const uint32_t raw = SafeReadDword(kTrafficManager);
    const uint32_t tm = IsPlausibleAboveImageBase(raw) ? raw : 0;
    if (!tm) {
        Log("[traffic] mInstance=%08X (no TrafficManager yet).", static_cast<unsigned>(raw));
        return;
    }
    const uint32_t pool = SafeReadDword(tm + kVehicles);
    int activeSlots = 0, slotsWithCar = 0;
    if (IsPlausibleAboveImageBase(pool)) {
        for (int32_t i = 0; i < g.pool; ++i) {
            const uint32_t slot = pool + kTrafficSlotSize * static_cast<uint32_t>(i);
            uint8_t active = 0;
            if (SafeRead(slot + kSlotActive, &active, 1) && active) ++activeSlots;
            if (SafeReadDword(slot + kSlotVehicle) > 0x3FFFFFu) ++slotsWithCar;
        }
    }
    Log("[traffic] tm=%08X mVehicles=%08X | maxTraffic=%d numTraffic=%d activeSlots=%d slotsWithCar=%d",
        static_cast<unsigned>(tm), static_cast<unsigned>(pool), static_cast<int>(SafeReadDword(tm + kMaxTraffic)),
        static_cast<int>(SafeReadDword(tm + kNumTraffic)), activeSlots, slotsWithCar);
    const int32_t models = static_cast<int32_t>(SafeReadDword(tm + kGroup0Count));
    if (models >= 1 && models <= 5) LogGroupModels(tm, models);
    LogTrafficPicker();
}

void LogGroupModels(uint32_t tm, int32_t models)
{
    TrafficModelEntry entries[5] = {};
    for (int32_t i = 0; i < models; ++i) {
        const uint32_t record = tm + kGroup0Models + kModelRecordSize * static_cast<uint32_t>(i);
        entries[i].live = static_cast<int32_t>(SafeReadDword(record + kModelLive));
        entries[i].max = static_cast<int32_t>(SafeReadDword(record + kModelMax));
        SafeRead(record + kModelName, entries[i].name, 64);
        entries[i].name[64] = '\0';
    }
    char list[256];
    FormatGroupModels(list, sizeof list, entries, models);
    Log("[traffic] group0 (%d models): %s", static_cast<int>(models), list);
}

}  // namespace

void InstallTraffic()
{
    const Settings* s = GetSettings();
    bool liftAllowed = true;
    const bool foreign = IsForeignWorldAtStartup() || IsTrafficCodeForeign();
    if (foreign) {
        liftAllowed = IsForeignAllowed("PoolSize");
        if (liftAllowed) {
            Log("[traffic] pool lift ALLOWED by foreign_allow=PoolSize on a foreign world. The ring extension is NOT included - "
                "that is VcRing, and it is what faulted at 0x004D9E23 on 2026-08-28. VerifyCapSites still watches all 13 sites "
                "every tick and will stand down if another mod rewrites one.");
            if (!IsForeignAllowed("VcRing"))
                Log("[traffic] traffic_conflict_seen = 1, but foreign_allow lets the pool lift through. Only the "
                    "under-construction ring extension stays out - that is VcRing, and ApplyTrafficCap clamps the pool below "
                    "the ring's capacity so a burst cannot wrap it.");
        } else {
            Log("[traffic] another mod owns the world (remembered flag or startup probe), so it owns the vehicle pool, so the "
                "pool lift, active-cap and under-construction ring extension are NOT installed this session. Car variety, NPC "
                "drivers and the sound guards still are - they do not care how big the pool is. Set the key to 0 in veltra.ini "
                "if you have removed that mod, or add PoolSize to [debug] foreign_allow to keep just this. For the injected car "
                "roster WITHOUT the pool resize, use ModelCap.");
        }
        if (IsForeignAllowed("ModelCap")) InstallModelCapBypass();
    }
    const bool armed = TrafficMaxArms(s->debug_traffic_max) && liftAllowed;
    g.mapMod = foreign && !liftAllowed && TrafficMaxArms(s->debug_traffic_max);
    if (g.mapMod)
        Log("[traffic] map mod: the pool stays the map's, but spawn distance and the stop-junction wait will still follow the "
            "Traffic setting (applied ~6 s in, radii checked first).");
    if (GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)) {
        Log("[traffic] image base != 0x400000; traffic features disabled.");
        return;
    }
    TakeTrafficVarietySettings();
    InstallTrafficVariety();
    // The construction ring first: the lift reads whether it is in to size the pool.
    if (!foreign || IsForeignAllowed("VcRing"))
        g.ringInstalled = InstallVehicleRing(s->debug_vc_ring_cap);
    else
        Log("[vcring] not installed: another mod owns the vehicle pool. This is the piece that faulted at 0x004D9E23; add "
            "VcRing to [debug] foreign_allow only to re-test it.");
    InstallSoundNullGuards();
    InstallSoundWatchdogStep(false);
    InstallTrafficDrivers();
    InstallLoadBoost();
    if (s->debug_traffic_diag) {
        g.diagArmed = true;
        Log("[traffic] read-only diag ARMED. mInstance@%08X (max+0x%X num+0x%X pool+0x%X, stride 0x%X, active@+0x%X). "
            "MAX_TRAFFIC=%d; engine ceiling 30 vehicles.",
            static_cast<unsigned>(kTrafficManager), static_cast<unsigned>(kMaxTraffic), static_cast<unsigned>(kNumTraffic),
            static_cast<unsigned>(kVehicles), static_cast<unsigned>(kTrafficSlotSize), static_cast<unsigned>(kSlotActive),
            kRetailCap);
    }
    g.lift.mapMod = g.mapMod;
    g.lift.armed = armed;
    g.liftArmed = true;
}

void PollTraffic()
{
    if (!g.liftArmed) return;
    InstallTrafficPoolDeferred();
    VerifyCapSites();
    TrafficDiag();
}

// ---- the queries

int32_t GetTrafficCount()
{
    const uint32_t tm = TrafficManager();
    if (!tm) return -1;
    uint32_t count;
    if (!TryReadDword(tm + kNumTraffic, &count)) return 0;
    const int32_t n = static_cast<int32_t>(count);
    return n < 0 || n > 128 ? -1 : n;
}

bool IsActiveTrafficCar(uint32_t vehicle)
{
    if (!vehicle) return false;
    const uint32_t tm = TrafficManager();
    if (!tm) return false;
    const uint32_t pool = SafeReadDword(tm + kVehicles);
    if (!IsPlausibleAboveImageBase(pool)) return false;
    const int32_t walk = g.pool < kIsActiveWalkMax ? g.pool : kIsActiveWalkMax;
    for (int32_t i = 0; i < walk; ++i) {
        const uint32_t slot = pool + kTrafficSlotSize * static_cast<uint32_t>(i);
        uint32_t car;
        if (!TryReadDword(slot + kSlotVehicle, &car) || car != vehicle) continue;
        uint8_t active = 0;
        return SafeRead(slot + kSlotActive, &active, 1) && active != 0;
    }
    return false;
}
