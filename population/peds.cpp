// The pedestrian cap raise, the collision-area split, the spawn decision in place of the host's
// model picker, the Ped Density levels, the pace roll, the diagnostic and the queries. The
// installers run on the init thread; the spawn decision, its commit step and the pace roll on
// the game thread inside host code; the level setter and the diagnostic on the service thread.
// They share plain file-level values without locks.
#include "population/peds.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "population/characters.h"
#include "population/peds_core.h"
#include "sim/scheduler.h"
#include "world/foreign_world.h"

extern "C" {
void PedsAddPedStub();
void PedsCommitStub();
void PedsGetRandomModelStub();
void* g_pedsAddPedTrampoline;
void* g_pedsCommitTrampoline;
}

namespace {

// ---- host objects
constexpr uintptr_t kPedestrianManager = 0x6C8464;
constexpr uint32_t kFreeCount = 0xF4;
constexpr uint32_t kActiveList = 0x104;  // 20 entries of 12 bytes: +0 the pool record, +4 the next
constexpr uint32_t kActiveEntrySize = 12;
constexpr uint32_t kActiveCount = 0x1F4;
constexpr uint32_t kFirstActive = 0x1F8;
constexpr uint32_t kModels = 0x424;  // mModels: +0 free, +1 name, +0x44 maximum, +0x48 count
constexpr uint32_t kModelFree = 0, kModelName = 1, kModelMax = 0x44, kModelCount = 0x48;
constexpr uint32_t kRecordPedestrian = 0, kRecordModel = 8;
constexpr uint32_t kPedCharacter = 8, kPedPathKey = 0x228;
constexpr int kActiveWalkMax = 20;
constexpr int kModelSlots = 10;  // the host's, until pedestrian variety lifts them
constexpr uintptr_t kCharacterManager = 0x6C8470;
constexpr uint32_t kCharacterSlots = 0xC0;
constexpr uintptr_t kCollisionManager = 0x65C4A4;
// The WPM object's collision areas.
constexpr uint32_t kAreaInUse = 0x4C, kAreaTotal = 0x54, kAreaReserved = 0x58, kAreaVehicles = 0x5C, kAreaCharacters = 0x60;

// ---- host sites
// The PedestrianManager's set-up: sub esp, 14h.
constexpr uintptr_t kSetup = 0x502650;
constexpr uint8_t kSetupBytes[] = {0x83, 0xEC, 0x14};
// AddPed's load of the group being built: mov edx, [0x6C8990].
constexpr uintptr_t kAddPed = 0x453EF2;
constexpr uint8_t kAddPedBytes[] = {0x8B, 0x15, 0x90, 0x89, 0x6C, 0x00};
// GetRandomModel: cmp dword ptr [esi+71Ch], 1. Replaced by a jump and two nops.
constexpr uintptr_t kGetRandomModel = 0x5034E0;
constexpr uint8_t kGetRandomModelBytes[] = {0x83, 0xBE, 0x1C, 0x07, 0x00, 0x00, 0x01};
// ActivatePed's read of the chosen model's record: imul esi, esi, 4Ch; mov ebx, [esi+ebp+46Ch].
constexpr uintptr_t kCommit = 0x50336E;
constexpr uint8_t kCommitBytes[] = {0x6B, 0xF6, 0x4C, 0x8B, 0x9C, 0x2E, 0x6C, 0x04, 0x00, 0x00};
// ActivatePed's frame: the path's key kept at [esp+24h], then the call of GetRandomModel.
constexpr uintptr_t kActivatePed = 0x503070;
constexpr uint8_t kActivatePedBytes[] = {0x83, 0xEC, 0x34, 0x8B, 0x44, 0x24, 0x3C, 0x8B, 0x40,
                                         0x40, 0x53, 0x55, 0x56, 0x57, 0x89, 0x44, 0x24, 0x24};
constexpr uintptr_t kPickerCall = 0x5031FD;
constexpr uint8_t kPickerCallBytes[] = {0x8B, 0xF5, 0xE8};  // mov esi, ebp; call GetRandomModel
constexpr uint32_t kPickerReturn = 0x503204;
constexpr uint32_t kFramePathKey = 0x28, kFrameX = 0x54, kFrameY = 0x58, kFrameZ = 0x5C;
// The pace roll: call rand; cdq; mov ecx, 10; ... cmp edx, 4 ... cmp edx, 4; cmp edx, 8.
constexpr uintptr_t kHostRand = 0x5C7B4A;
constexpr uintptr_t kPaceCall = 0x502380;
constexpr uint8_t kPaceCallBytes[] = {0xE8, 0xC5, 0x57, 0x0C, 0x00};
constexpr uintptr_t kPaceModulus = 0x502386, kPaceWalk1 = 0x502391, kPaceWalk2 = 0x5023A3, kPaceStride = 0x5023A8;
constexpr uint8_t kPaceModulusBytes[] = {0xB9, 0x0A, 0x00, 0x00, 0x00};
constexpr uint8_t kPaceWalkBytes[] = {0x83, 0xFA, 0x04};
constexpr uint8_t kPaceStrideBytes[] = {0x83, 0xFA, 0x08};
// sim::CollisionManager's constructor (37 areas; an Area array of 256 bytes for 64) and the WPM
// band block.
constexpr uintptr_t kCollisionTotal = 0x519412, kCollisionArray = 0x51941C, kCollisionMax = 0x51942C;
constexpr uint8_t kCollisionTotalBytes[] = {0xC7, 0x86, 0x48, 0x01, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00};
constexpr uint8_t kCollisionArrayBytes[] = {0x68, 0x00, 0x01, 0x00, 0x00};
constexpr uint8_t kCollisionMaxBytes[] = {0xC7, 0x86, 0x50, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
constexpr uintptr_t kBandBlock = 0x4DC9FE;
// The spawn distances and the squared spacings, floats.
constexpr uintptr_t kSpawnDistances = 0x604A18;
constexpr uintptr_t kSpacings = 0x6078B0;

const char kLauncherMods[] =
    "SOFTWARE\\Dravik Stuff\\Dravik' Quorbell Skarrow Tools\\Dravik' Quorbell Skarrow Mod Launcher\\Enabled Mods";

struct PedsState {
    PedsState() { DefaultPedsLevels(rows); }
    bool installed = false;
    int32_t n = kVanillaPeds;
    float radiusScale = 1;
    volatile int32_t level = 1;
    volatile int32_t liveCap = kVanillaPeds;
    volatile float liveMult = 1;
    PedsLevelRow rows[kPedsLevelCount];
    volatile bool enhanced = false;
    bool roundRobin = true;
    bool perPathUnique = false;
    int32_t modelMult = 1;
    float spacingFactor = 1, spacingSq = 1;
    bool spacingUsable = false;
    bool pickerReplaced = false;
    PickerState picker;
    SpawnCounters counters;
    AreasInForce areas;
    char launcherMod[128] = {};
    bool launcherScanned = false;
    // the pace roll
    bool paceChecked = false, paceVerified = false;
    // the spawn distances and spacings: a write refused, said once until one goes in
    bool distancesRefused = false, spacingRefused = false;
    bool pinWalkRetargeted = false;  // the roll's call asks PaceRollRand
    int paceApplied = 0;  // the roll in the host: 0 the game's own (as shipped), 1 ours
    // the diagnostic
    bool diagArmed = false;
    int32_t lastActive = -2, lastFree = -2, lastChars = -2;
    int32_t peakActive = -1, peakChars = -1, peakNpc = -1;
    DWORD lastLineMs = 0;
};
PedsState g;

// The own pool: 20 records of 76 bytes for the life of the process; N of them are used.
alignas(16) uint8_t g_pool[kMaxPeds * kPedRecordSize];

uint32_t PoolAddress()
{
    return reinterpret_cast<uint32_t>(g_pool);
}

uint32_t Manager()
{
    const uint32_t m = SafeReadDword(kPedestrianManager);
    return IsPlausibleHostPointer(m) ? m : 0;
}

bool IsForeign()
{
    return IsForeignWorldAtStartup() || IsPedCodeForeign();
}

// ---- the launcher's mods
const char* FindMapModInLauncher()
{
    if (g.launcherScanned) return g.launcherMod;
    g.launcherScanned = true;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kLauncherMods, 0, KEY_READ, &key) != ERROR_SUCCESS) return g.launcherMod;
    for (DWORD i = 0; i < 256; ++i) {
        char name[128];
        DWORD length = sizeof name;
        const LONG r = RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) continue;
        name[sizeof name - 1] = '\0';
        char lower[128];
        for (size_t k = 0; k < sizeof lower; ++k) {
            const char c = name[k];
            lower[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (!c) break;
        }
        if (strstr(lower, "fcm")) {
            memcpy(g.launcherMod, name, sizeof name);
            break;
        }
    }
    RegCloseKey(key);
    return g.launcherMod;
}

bool LauncherModFound()
{
    return FindMapModInLauncher()[0] != '\0';
}

// ---- host reads and writes
AreaReading ReadAreas(uint8_t (&buffer)[128])
{
    AreaReading r;
    const auto wpm = reinterpret_cast<uintptr_t>(GetWorldPhysicsObject());
    if (!wpm) return r;
    uint32_t array, total, reserved, vehicles, characters;
    if (!TryReadDword(wpm + kAreaInUse, &array) || !TryReadDword(wpm + kAreaTotal, &total) ||
        !TryReadDword(wpm + kAreaReserved, &reserved) || !TryReadDword(wpm + kAreaVehicles, &vehicles) ||
        !TryReadDword(wpm + kAreaCharacters, &characters))
        return r;
    if (!array || total > sizeof buffer || !SafeReadChecked(array, buffer, total)) return r;
    r.ok = true;
    r.total = static_cast<int32_t>(total);
    r.reserved = static_cast<int32_t>(reserved);
    r.vehicles = static_cast<int32_t>(vehicles);
    r.characters = static_cast<int32_t>(characters);
    r.inUse = buffer;
    return r;
}

bool IsPedSpawnScarce()
{
    uint8_t buffer[128];
    const AreaReading r = ReadAreas(buffer);
    char line[320];
    const bool scarce = IsSpawnScarceFor(r, g.areas, line, sizeof line);
    if (line[0]) Log("%s", line);
    return scarce;
}

// Pedestrian variety's model table, once it installs.
int32_t (*volatile g_slotCount)() = nullptr;
bool (*volatile g_isResident)(uintptr_t, const char*) = nullptr;
PedSpawnAnswers g_answers{};  // set once at install, before the picker runs

int ModelSlotsInForce()
{
    const auto count = g_slotCount;
    const int32_t n = count ? count() : kModelSlots;
    return n < kModelSlots ? kModelSlots : n > kMaxModelSlots ? kMaxModelSlots : n;
}

// The first `slots` model records of the manager (at most 105), in one guarded read.
bool ReadModels(uint32_t manager, PedModelInfo* models, int slots)
{
    uint8_t raw[kMaxModelSlots * kPedRecordSize];
    if (!SafeRead(manager + kModels, raw, kPedRecordSize * static_cast<uint32_t>(slots))) return false;
    for (int i = 0; i < slots; ++i) {
        const uint8_t* m = raw + kPedRecordSize * static_cast<uint32_t>(i);
        models[i].free = m[kModelFree] != 0;
        memcpy(models[i].name, m + kModelName, 64);
        models[i].name[64] = models[i].name[65] = '\0';
        memcpy(&models[i].max, m + kModelMax, 4);
        memcpy(&models[i].count, m + kModelCount, 4);
    }
    return true;
}

// Host constants (read-only data) rewritten in one piece, only when they change: whatever the
// host holds there now gives way to `values`. False when the write was refused, the constants
// left as they were; `refused` says so once, until a write goes in again.
template <size_t N>
bool WriteHostFloats(uintptr_t at, const float (&values)[N], bool* refused, const char* what)
{
    float now[N];
    if (!SafeRead(at, now, sizeof now)) return false;
    if (!memcmp(now, values, sizeof now)) return true;
    const HostSite site{at, sizeof values, now, values};
    if (ApplySites({&site, 1, false}).result == SitesResult::Applied) {
        *refused = false;
        return true;
    }
    if (!*refused) Log("[peds] %s at %08X could not be written - they stay as they were.", what, static_cast<unsigned>(at));
    *refused = true;
    return false;
}

// The spawn distances for a multiplier: each retail value times it, the five written at once and
// only when they change (the game thread calls this from its frame).
bool WriteSpawnDistances(float mult)
{
    float values[5];
    for (int i = 0; i < 5; ++i) values[i] = kSpawnDistancesRetail[i] * mult;
    return WriteHostFloats(kSpawnDistances, values, &g.distancesRefused, "spawn distances");
}

void ApplySpacing(uint8_t wide)
{
    if (!g.spacingUsable) return;
    float values[3];
    for (int i = 0; i < 3; ++i) values[i] = wide ? kSpacingsRetail[i] * g.spacingSq : kSpacingsRetail[i];
    WriteHostFloats(kSpacings, values, &g.spacingRefused, "pedestrian spacings");
}

// The host's random numbers, from the game thread.
uint32_t HostRandom()
{
    return static_cast<uint32_t>(reinterpret_cast<int(__cdecl*)()>(kHostRand)());
}

}  // namespace

// The host's roll asks here first: a pinned character about to appear walks.
extern "C" int __cdecl PaceRollRand()
{
    if (g.picker.pinWalk) {
        ++g.counters.pinWalked;
        g.picker.pinWalk = false;
        return 0;
    }
    return static_cast<int>(HostRandom());
}

namespace {

void ApplyPaceRoll(bool on)
{
    const Settings* s = GetSettings();
    const int32_t walk = s->debug_ped_walk_pct, run = s->debug_ped_run_pct;
    if (!PaceRollUsable(walk, run)) on = false;
    if (!g.paceChecked) {
        g.paceChecked = true;
        g.paceVerified = BytesEqual(kPaceModulus, kPaceModulusBytes, sizeof kPaceModulusBytes) &&
                         BytesEqual(kPaceWalk1, kPaceWalkBytes, sizeof kPaceWalkBytes) &&
                         BytesEqual(kPaceWalk2, kPaceWalkBytes, sizeof kPaceWalkBytes) &&
                         BytesEqual(kPaceStride, kPaceStrideBytes, sizeof kPaceStrideBytes);
        if (!g.paceVerified) {
            Log("[peds] ped_walk_pct / ped_run_pct: the pace roll at 0x00502380 is not the code expected - left alone.");
        } else if (s->debug_ped_pin_walk) {
            uint8_t call[kRel32Bytes];
            PutRel32(call, kCallRel32, kPaceCall, &PaceRollRand);
            const HostSite site{kPaceCall, sizeof call, kPaceCallBytes, call};
            switch (ApplySites({&site, 1, false}).result) {
            case SitesResult::Applied:
                g.pinWalkRetargeted = true;
                Log("[peds] ped_pin_walk: pinned characters always walk (the pace roll asks us first).");
                break;
            case SitesResult::Mismatch:
                Log("[peds] ped_pin_walk: the pace roll's call at 0x00502380 is not the code expected - pinned characters "
                    "keep the rolled pace.");
                break;
            case SitesResult::WriteFailed:
                Log("[peds] ped_pin_walk: the pace roll's call at 0x00502380 could not be made writable - pinned characters "
                    "keep the rolled pace.");
                break;
            }
        }
    }
    if (!g.paceVerified || g.paceApplied == (on ? 1 : 0)) return;
    const PaceRollBytes was = MakePaceRollBytes(g.paceApplied == 1, walk, run);
    const PaceRollBytes b = MakePaceRollBytes(on, walk, run);
    // One group, all or nothing: a modulus of one roll with the bounds of the other rolls paces
    // neither asked for.
    const HostSite sites[] = {
        {kPaceModulus, sizeof b.modulus, was.modulus, b.modulus},
        {kPaceWalk1, sizeof b.walk, was.walk, b.walk},
        {kPaceWalk2, sizeof b.walk, was.walk, b.walk},
        {kPaceStride, sizeof b.stride, was.stride, b.stride},
    };
    const SitesOutcome outcome = ApplySites({sites, 4, true});
    if (outcome.result != SitesResult::Applied) {
        const char* roll = g.paceApplied ? "this system's" : "the game's own";
        if (outcome.result == SitesResult::Mismatch)
            Log("[peds] pace roll NOT changed: the host code at %08X is no longer what was written there - left alone, the "
                "roll stays %s.",
                static_cast<unsigned>(sites[outcome.site].address), roll);
        else
            Log("[peds] pace roll NOT changed: the host code at %08X could not be made writable, so the sites already written "
                "were put back - the roll stays %s.",
                static_cast<unsigned>(sites[outcome.site].address), roll);
        return;
    }
    g.paceApplied = on ? 1 : 0;
    char line[160];
    FormatPaceRollLine(line, sizeof line, on, walk, run);
    Log("%s", line);
}

// The collision areas: more of them for characters (and vehicles), before the host builds its
// sim::CollisionManager.
bool ResizeCollisionAreas(int32_t characterRequest, int32_t vehicleRequest)
{
    int32_t characters, vehicles;
    RequestedAreas(characterRequest, vehicleRequest, &characters, &vehicles);
    if (characters == kRetailCharacterAreas && vehicles == kRetailVehicleAreas) return false;
    if (g.areas.resized) return true;
    // Said once for the request, however far it is over: a request of millions of areas is not
    // millions of lines.
    if (AreasExceedTotal(vehicles, characters))
        Log("[peds] collision areas: %d vehicles + %d characters + %d fixed exceeds the %d-area total this stays inside; "
            "trimming.",
            static_cast<int>(vehicles), static_cast<int>(characters), kFixedAreas, kMaxTotalAreas);
    TrimAreas(&vehicles, &characters);
    const uint32_t existing = SafeReadDword(kCollisionManager);
    if (existing) {
        Log("[peds] ped_char_areas: sim::CollisionManager already exists at %08X - its Area array is the retail size and "
            "resizing it is what crashed before. NOT patched, mMaxChars stays %d.",
            static_cast<unsigned>(existing), kRetailCharacterAreas);
        return false;
    }
    uint8_t retailBand[kBandBlockSize], band[kBandBlockSize];
    BandBlockBytes(kRetailVehicleAreas, kRetailCharacterAreas, retailBand);
    if (!BytesEqual(kCollisionTotal, kCollisionTotalBytes, sizeof kCollisionTotalBytes) ||
        !BytesEqual(kCollisionArray, kCollisionArrayBytes, sizeof kCollisionArrayBytes) ||
        !BytesEqual(kCollisionMax, kCollisionMaxBytes, sizeof kCollisionMaxBytes) ||
        !BytesEqual(kBandBlock, retailBand, sizeof retailBand)) {
        Log("[peds] ped_char_areas ABORT: CollisionManager ctor @%08X or the WPM band block @%08X does not match retail. "
            "Nothing patched.",
            static_cast<unsigned>(kCollisionTotal), static_cast<unsigned>(kBandBlock));
        return false;
    }
    const int32_t total = vehicles + characters + kFixedAreas;
    BandBlockBytes(vehicles, characters, band);
    const uint32_t arrayBytes = 512, maxAreas = 128, totalValue = static_cast<uint32_t>(total);
    const uint32_t retailArray = 256, retailMax = 64, retailTotal = kRetailTotalAreas;
    // In this order, and all of them or none: a CollisionManager sized for 37 areas beside a
    // band block that hands out more would be walked past its end at the first load.
    const HostSite sites[] = {
        {kCollisionArray + 1, 4, &retailArray, &arrayBytes},
        {kCollisionMax + 6, 4, &retailMax, &maxAreas},
        {kCollisionTotal + 6, 4, &retailTotal, &totalValue},
        {kBandBlock, kBandBlockSize, retailBand, band},
    };
    const SitesOutcome outcome = ApplySites({sites, 4, true});
    if (outcome.result != SitesResult::Applied) {
        Log("[peds] collision areas: the host code at %08X could not be made writable, so the sites already written were put "
            "back - the areas stay %d vehicles and %d characters.",
            static_cast<unsigned>(sites[outcome.site].address), kRetailVehicleAreas, kRetailCharacterAreas);
        return false;
    }
    g.areas.characters = characters;
    g.areas.vehicles = vehicles;
    g.areas.resized = true;
    Log("[peds] collision areas: vehicles %d -> %d, characters %d -> %d, total %d -> %d. Vehicles take 0..%d, characters "
        "%d..%d, cameras %d..%d. Ped ceiling is now %d (characters - player - %d reserved); a mission can spawn %d vehicles "
        "beyond the %d ambient cars and the player's.",
        kRetailVehicleAreas, static_cast<int>(vehicles), kRetailCharacterAreas, static_cast<int>(characters),
        kRetailTotalAreas, static_cast<int>(total), static_cast<int>(vehicles - 1), static_cast<int>(vehicles),
        static_cast<int>(vehicles + characters - 1), static_cast<int>(vehicles + characters), static_cast<int>(total - 1),
        static_cast<int>(characters - 4), 3, static_cast<int>(vehicles - 11), 10);
    return true;
}

bool RaisePedCap(int32_t n0)
{
    // The pool is set up when the host builds its manager; moving it under a live one would
    // leave that manager's pedestrians in records nobody walks any more.
    if (const uint32_t live = SafeReadDword(kPedestrianManager)) {
        Log("[peds] cap raise REFUSED: a PedestrianManager already exists at %08X and its pedestrians live in its own pool - "
            "moving the pool under it would strand them. Staying vanilla (7) this session.",
            static_cast<unsigned>(live));
        return false;
    }
    const int32_t n = n0 < kMaxPeds ? n0 : kMaxPeds;
    bool retail = true;
    for (const PedPoolSite& site : kPedPoolSites) retail = retail && BytesEqual(site.address, site.retail, site.length);
    retail = retail && BytesEqual(kSpawnDistances, kSpawnDistancesRetail, sizeof kSpawnDistancesRetail);
    if (!retail) {
        Log("[peds] cap-raise ABORT: site/const signature mismatch; staying vanilla (7).");
        return false;
    }
    uint8_t raised[kPedPoolSiteCount][8];
    HostSite sites[kPedPoolSiteCount];
    for (int i = 0; i < kPedPoolSiteCount; ++i) {
        const int index = kPedPoolWriteOrder[i];
        PedPoolSiteBytes(index, PoolAddress(), n, raised[i]);
        sites[i] = {kPedPoolSites[index].address, kPedPoolSites[index].length, kPedPoolSites[index].retail, raised[i]};
    }
    // All or nothing, the constructor's and the set-up's sites first: a pool walked to N records
    // that the set-up built 7 of runs the host into records without a pedestrian.
    const SitesOutcome outcome = ApplySites({sites, kPedPoolSiteCount, true});
    if (outcome.result != SitesResult::Applied) {
        Log("[peds] cap-raise ABORT: the host code at %08X could not be made writable, so the sites already written were put "
            "back; staying vanilla (7).",
            static_cast<unsigned>(sites[outcome.site].address));
        return false;
    }
    // Nothing holds the game thread off while the sites go in: a manager it built since the
    // check above may hold its pedestrians in its own pool while the walks look in ours. Every
    // site goes back then, the walks first.
    if (const uint32_t built = SafeReadDword(kPedestrianManager)) {
        PutSitesBack({sites, kPedPoolSiteCount, true});
        Log("[peds] cap-raise ABORT: the game built its PedestrianManager (%08X) while the sites were being written, so every "
            "site was put back - its pedestrians live in its own pool. Staying vanilla (7) this session.",
            static_cast<unsigned>(built));
        return false;
    }
    g.installed = true;
    g.n = n;
    g.radiusScale = std::sqrt(static_cast<float>(n) / 7.0f);

    const Settings* s = GetSettings();
    PedTrials trials;
    trials.scaleA = s->debug_ped_trial_scale_a, trials.scaleB = s->debug_ped_trial_scale_b;
    trials.countA = s->debug_ped_trial_count_a, trials.countB = s->debug_ped_trial_count_b;
    trials.densityA = s->debug_ped_trial_density_a, trials.densityB = s->debug_ped_trial_density_b;
    const TrialLines lines = ApplyPedTrials(g.rows, trials, n);
    for (int row = 0; row < kPedsLevelCount; ++row)
        if (lines.logged[row]) Log("%s", lines.lines[row]);

    g.level = 1;
    g.liveCap = kVanillaPeds;
    g.enhanced = true;
    g.liveMult = 1.0f;
    WriteSpawnDistances(1.0f);
    ApplyPaceRoll(true);

    g.modelMult = s->debug_ped_model_mult < 1 ? 1 : s->debug_ped_model_mult > 8 ? 8 : s->debug_ped_model_mult;
    g.roundRobin = s->debug_ped_model_spread != 0;
    g.perPathUnique = s->debug_ped_unique_per_path != 0;
    bool frameOk = false;
    if (g.perPathUnique)
        frameOk = BytesEqual(kActivatePed, kActivatePedBytes, sizeof kActivatePedBytes) &&
                  BytesEqual(kPickerCall, kPickerCallBytes, sizeof kPickerCallBytes);
    if (!frameOk) g.perPathUnique = false;

    const bool addPed = InstallInlineHook(kAddPed, reinterpret_cast<void*>(&PedsAddPedStub), sizeof kAddPedBytes,
                                          kAddPedBytes, sizeof kAddPedBytes, &g_pedsAddPedTrampoline);

    const char* picker = "FAIL(sig)";
    if (BytesEqual(kGetRandomModel, kGetRandomModelBytes, sizeof kGetRandomModelBytes) &&
        BytesEqual(kCommit, kCommitBytes, sizeof kCommitBytes)) {
        if (!InstallInlineHook(kCommit, reinterpret_cast<void*>(&PedsCommitStub), sizeof kCommitBytes, kCommitBytes,
                               sizeof kCommitBytes, &g_pedsCommitTrampoline)) {
            picker = "FAIL(commit-hook)";
        } else {
            uint8_t jump[sizeof kGetRandomModelBytes] = {0, 0, 0, 0, 0, 0x90, 0x90};
            PutRel32(jump, kJumpRel32, kGetRandomModel, &PedsGetRandomModelStub);
            const HostSite site{kGetRandomModel, sizeof jump, kGetRandomModelBytes, jump};
            const SitesResult written = ApplySites({&site, 1, false}).result;
            g.pickerReplaced = written == SitesResult::Applied;
            picker = g.pickerReplaced                       ? "ok(sticky-success)"
                     : written == SitesResult::Mismatch ? "FAIL(sig)"
                                                         : "FAIL(picker-write)";
        }
    }

    g.spacingFactor = s->debug_ped_spacing_mult < 1.0f ? 1.0f : s->debug_ped_spacing_mult > 4.0f ? 4.0f : s->debug_ped_spacing_mult;
    g.spacingSq = g.spacingFactor * g.spacingFactor;
    g.spacingUsable = BytesEqual(kSpacings, kSpacingsRetail, sizeof kSpacingsRetail);
    ApplySpacing(g.rows[1].wideSpacing);

    Log("[peds] ENHANCED ON (F9 toggles enhanced<->vanilla). cap 7->%d pool@%08X radiusScale=%.2f model-mult=x%d "
        "spacing=x%.2f%s selection=%s. addped-hook=%s picker-hook=%s per-path-unique=%s.",
        static_cast<int>(n), static_cast<unsigned>(PoolAddress()), g.radiusScale, static_cast<int>(g.modelMult),
        g.spacingFactor, g.spacingUsable ? "" : "(spc FAIL)", g.roundRobin ? "round-robin" : "random",
        addPed ? "ok" : "FAIL(sig)", picker,
        g.perPathUnique ? "on" : (s->debug_ped_unique_per_path ? "FAIL(ActivatePed frame sig)" : "off(ini)"));
    return true;
}

// ---- the spawn decision's view of the world
class HostSpawnWorld : public SpawnWorld {
public:
    explicit HostSpawnWorld(uint32_t manager) : manager_(manager) {}
    bool IsForeignWorld() override { return IsForeign(); }
    int CountUsedCharacterSlots() override { return ::CountUsedCharacterSlots(); }
    bool IsSpawnScarce() override { return IsPedSpawnScarce(); }
    bool IsPedModelResident(const char* name) override
    {
        const auto resident = g_isResident;
        return !resident || resident(manager_, name);
    }
    uint32_t HostRandom() override { return ::HostRandom(); }
    void Line(const char* text) override { Log("%s", text); }
    void NotePinApproach(float x, float y, float z) override
    {
        if (g_answers.notePinApproach) g_answers.notePinApproach(x, y, z);
    }
    void NoteSchoolCorridorSpawn(float x, float y, float z) override
    {
        if (g_answers.noteSchoolCorridorSpawn) g_answers.noteSchoolCorridorSpawn(x, y, z);
    }
    const char* PickPinModelAt(float x, float y, float z) override
    {
        return g_answers.pickPinModelAt ? g_answers.pickPinModelAt(x, y, z) : nullptr;
    }
    bool IsPinModel(const char* name) override { return g_answers.isPinModel && g_answers.isPinModel(name); }
    bool IsModelCastForSpot(const char* name, float x, float z, bool hasPosition) override
    {
        return !g_answers.isModelCastForSpot || g_answers.isModelCastForSpot(manager_, name, x, z, hasPosition);
    }
    int GetPavementLimit(float x, float z, bool hasPosition) override
    {
        return g_answers.getPavementLimit ? g_answers.getPavementLimit(x, z, hasPosition) : 3;
    }

    int SamePathNames(uint32_t pathKey, char (*names)[66], int max) override
    {
        int found = 0;
        ForEachActive([&](uint32_t record, uint32_t pedestrian) {
            if (SafeReadDword(pedestrian + kPedPathKey) != pathKey) return true;
            names[found][65] = '\0';
            if (!SafeRead(record + kRecordModel, names[found], 64)) names[found][0] = '\0';
            names[found][64] = '\0';
            return ++found < max;
        });
        return found;
    }

    float NearestOnPath(uint32_t pathKey, float x, float z) override
    {
        float nearest = 3.4e38f;
        ForEachActive([&](uint32_t, uint32_t pedestrian) {
            if (SafeReadDword(pedestrian + kPedPathKey) != pathKey) return true;
            float at[3];
            if (!GetCharacterPosition(SafeReadDword(pedestrian + kPedCharacter), at)) {
                nearest = 3.4e38f;
                return false;
            }
            const float d = std::hypot(at[0] - x, at[2] - z);
            if (d < nearest) nearest = d;
            return true;
        });
        return nearest;
    }

private:
    // The active list from its first entry, at most 20 steps; stops when `visit` answers false.
    template <class Visit>
    void ForEachActive(Visit visit)
    {
        uint32_t index = SafeReadDword(manager_ + kFirstActive);
        for (int step = 0; step < kActiveWalkMax && index < static_cast<uint32_t>(kActiveWalkMax); ++step) {
            const uint32_t entry = manager_ + kActiveList + kActiveEntrySize * index;
            const uint32_t record = SafeReadPtr(entry);
            const uint32_t pedestrian = record ? SafeReadPtr(record + kRecordPedestrian) : 0;
            if (pedestrian && !visit(record, pedestrian)) return;
            index = SafeReadDword(entry + 4);
        }
    }
    uint32_t manager_;
};

SpawnConfig CurrentConfig()
{
    SpawnConfig c;
    c.enhanced = g.enhanced;
    c.roundRobin = g.roundRobin;
    c.liveCap = g.liveCap;
    c.pathGap = GetSettings()->debug_ped_path_gap;
    c.pedCapAllowed = IsForeignAllowed("PedCap");
    c.launcherMod = IsForeign() && LauncherModFound();
    return c;
}

}  // namespace

// The spawn decision, in place of the host's GetRandomModel.
extern "C" int32_t __cdecl PedsGetRandomModelBody(uint32_t manager, const uint32_t* entryStack)
{
    PedModelInfo models[kMaxModelSlots];
    const int slots = ModelSlotsInForce();
    if (!ReadModels(manager, models, slots)) return -1;
    SpawnInput in{models, slots, static_cast<int32_t>(SafeReadDword(manager + kActiveCount)), 0, 0, 0, 0,
                  GetTickCount()};
    if (g.perPathUnique && entryStack[0] == kPickerReturn) {
        in.pathKey = entryStack[kFramePathKey / 4];
        memcpy(&in.x, &entryStack[kFrameX / 4], 4);
        memcpy(&in.y, &entryStack[kFrameY / 4], 4);
        memcpy(&in.z, &entryStack[kFrameZ / 4], 4);
    }
    HostSpawnWorld world(manager);
    return DecidePedSpawn(in, CurrentConfig(), world, g.picker, g.counters);
}

// GetRandomModel, replaced by a jump: the manager in ESI, the host's return address on top of
// the stack (the frame of its caller above it); the model slot or -1 in EAX by a plain return.
// The body is cdecl and keeps EBX, ESI, EDI and EBP as the host's callers expect.
extern "C" __attribute__((naked)) void PedsGetRandomModelStub()
{
    __asm__(".intel_syntax noprefix\n"
            "mov eax, esp\n"
            "push eax\n"
            "push esi\n"
            "call _PedsGetRandomModelBody\n"
            "add esp, 8\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// ActivatePed's read of the chosen model (EBP the manager, ESI the model slot): the pedestrian
// is on its way, so round-robin moves past the model.
extern "C" void __cdecl PedsCommitBody(StubRegs* r)
{
    if (!g.pickerReplaced || !g.enhanced || !g.roundRobin) return;
    PedModelInfo models[kMaxModelSlots];
    const int slots = ModelSlotsInForce();
    if (!ReadModels(r->ebp, models, slots)) return;
    NoteCommittedModel(models, slots, static_cast<int32_t>(r->esi), g.picker);
}
VELTRA_PASS_THROUGH_STUB(PedsCommitStub, PedsCommitBody, g_pedsCommitTrampoline)

// AddPed's model count (EAX) times the model multiplier, then the host's own load.
extern "C" void __cdecl PedsAddPedBody(StubRegs* r)
{
    r->eax = static_cast<uint32_t>(static_cast<int32_t>(r->eax) * g.modelMult);
}
VELTRA_PASS_THROUGH_STUB(PedsAddPedStub, PedsAddPedBody, g_pedsAddPedTrampoline)

void InstallPedAreas()
{
    if (GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)) return;
    const Settings* s = GetSettings();
    ResizeCollisionAreas(s->debug_ped_char_areas, s->debug_traffic_car_areas);
}

void InstallPeds()
{
    const Settings* s = GetSettings();
    const bool diag = s->debug_ped_diag != 0;
    int32_t n0 = s->debug_ped_max;
    if (IsForeign() && n0 > kVanillaPeds) {
        const bool pedCap = IsForeignAllowed("PedCap");
        if (LauncherModFound() && !pedCap)
            Log("[peds] another mod owns the world: '%s' is enabled in the launcher - its name has FCM in it, and Fully "
                "Connected Map is measured with the full pedestrian pool (FCM Full Game Plus 2026-10-20: 20 pedestrians, "
                "mpCharacter peak 58 of 64) - keeping ped_max %d. Any other map mod gets the vanilla seven.",
                FindMapModInLauncher(), static_cast<int>(n0));
        else if (pedCap)
            Log("[peds] another mod owns the world, but foreign_allow names PedCap - keeping ped_max %d. 2026-08-19 measured "
                "mpCharacter 59-61/64 against a map mod that loads its own cast; FCM Vanilla does not load one. Watch the "
                "mpCharacter peak.",
                static_cast<int>(n0));
        else {
            Log("[peds] another mod owns the world (remembered flag or startup probe): ped_max %d -> 7 at install, so the "
                "pool and the spawn radii are vanilla too - not just the live cap. Add PedCap to [debug] foreign_allow to "
                "keep it.",
                static_cast<int>(n0));
            n0 = kVanillaPeds;
        }
    }
    if (!diag && n0 <= kVanillaPeds) return;
    if (GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)) {
        Log("[peds] image base != 0x400000; ped features disabled.");
        return;
    }
    if (!BytesEqual(kSetup, kSetupBytes, sizeof kSetupBytes)) {
        uint8_t b[3] = {};
        SafeRead(kSetup, b, sizeof b);
        Log("[peds] Init sig mismatch @%08X (%02X %02X %02X); ped features disabled.", static_cast<unsigned>(kSetup), b[0],
            b[1], b[2]);
        return;
    }
    ResizeCollisionAreas(s->debug_ped_char_areas, s->debug_traffic_car_areas);
    if (n0 > kVanillaPeds) {
        const int32_t areas = g.areas.characters;
        if (n0 > areas - 4)
            Log("[peds] ped_max = %d, but only %d pedestrians fit in %d character collision areas (less the player, less %d "
                "held for story NPCs). The extra will never spawn - raise ped_char_areas to lift it.",
                static_cast<int>(n0), static_cast<int>(areas - 4), static_cast<int>(areas), 3);
        RaisePedCap(n0);
    }
    if (diag) {
        g.diagArmed = true;
        Log("[peds] read-only diag ARMED. mInstance@%08X charMgr@%08X (free+0x%X active+0x%X mpChar+0x%X[64]). Watching ped "
            "active and character occupancy vs 64 (npc-range 4..63).",
            static_cast<unsigned>(kPedestrianManager), static_cast<unsigned>(kCharacterManager),
            static_cast<unsigned>(kFreeCount), static_cast<unsigned>(kActiveCount),
            static_cast<unsigned>(kCharacterSlots));
    }
}

void PollPedsDiag()
{
    if (!g.diagArmed) return;
    const uint32_t m = Manager();
    uint32_t v;
    const int32_t active = m && TryReadDword(m + kActiveCount, &v) ? static_cast<int32_t>(v) : -1;
    const int32_t free = m && TryReadDword(m + kFreeCount, &v) ? static_cast<int32_t>(v) : -1;
    int32_t chars = -1, npc = -1;
    const uint32_t cm = SafeReadPtr(kCharacterManager);
    uint32_t slots[64];
    if (cm && SafeRead(cm + kCharacterSlots, slots, sizeof slots)) {
        chars = npc = 0;
        for (int i = 0; i < 64; ++i) {
            if (!slots[i]) continue;
            ++chars;
            npc += i >= 4;
        }
    }
    if (active > g.peakActive) g.peakActive = active;
    if (chars > g.peakChars) g.peakChars = chars;
    if (npc > g.peakNpc) g.peakNpc = npc;
    const DWORD now = GetTickCount();
    const bool changed = active != g.lastActive || free != g.lastFree || chars != g.lastChars;
    if (!((changed && now - g.lastLineMs > 250) || now - g.lastLineMs > 3000)) return;
    g.lastActive = active, g.lastFree = free, g.lastChars = chars;
    g.lastLineMs = now;
    const int32_t total = active >= 0 && free >= 0 ? active + free : -1;
    Log("[peds] active=%d free=%d total=%d (peakActive=%d) | chars=%d/64 npc=%d (peakChars=%d peakNpc=%d)",
        static_cast<int>(active), static_cast<int>(free), static_cast<int>(total), static_cast<int>(g.peakActive),
        static_cast<int>(chars), static_cast<int>(npc), static_cast<int>(g.peakChars), static_cast<int>(g.peakNpc));
}

void ReportPeds()
{
    const Settings* s = GetSettings();
    if (g.picker.characterPeak >= 0) {
        const bool full = (IsForeignAllowed("PedCap") || LauncherModFound()) && s->debug_ped_max > kVanillaPeds;
        Log("[peds] map mod session: the character list peaked at %d of 64 (%s pedestrian pool). Within a few of 64 means this "
            "map mod needs the vanilla seven.",
            static_cast<int>(g.picker.characterPeak), full ? "full" : "vanilla seven");
    }
    // Only a roll that asks us can have set anyone to a walk.
    if (s->debug_ped_pin_walk && g.pinWalkRetargeted)
        Log("[peds] ped_pin_walk: %u pinned character(s) were set to a walk as they appeared.", g.counters.pinWalked);
    if (g.counters.backstops)
        Log("[peds] anti-livelock backstop fired %u times - a model was offered %d times running without ever spawning. "
            "Expected to be ZERO once pedvar's residency check is proven; a non-zero count means something else is making a "
            "model unspawnable.",
            g.counters.backstops, kOfferRepeatMax);
    if (g.perPathUnique || g.counters.steered || g.counters.dropped)
        Log("[peds] per-path variety: %u spawns steered to a different model, %u attempts dropped (no unused model on that "
            "path).",
            g.counters.steered, g.counters.dropped);
}

int32_t GetActivePedCount()
{
    const uint32_t m = SafeReadDword(kPedestrianManager);
    uint32_t count;
    if (!m || !TryReadDword(m + kActiveCount, &count)) return -1;
    const int32_t n = static_cast<int32_t>(count);
    return n < 0 || n > 64 ? -1 : n;
}

int32_t GetPedsLevel()
{
    return g.level;
}

void SetPedsLevel(int32_t level)
{
    if (!g.installed) return;
    g.liveCap = kVanillaPeds;
    level = level < 0 ? 0 : level > 2 ? 2 : level;
    g.level = level;
    g.enhanced = level > 0;
    // A refused write leaves the multiplier in force that the distances still hold.
    if (WriteSpawnDistances(1.0f)) g.liveMult = 1.0f;
    ApplyPaceRoll(g.enhanced);
    const PedsLevelRow& row = g.rows[level];
    ApplySpacing(row.wideSpacing);
    Log("[peds] level -> %s (up to %d pedestrians, up to x%.2f the distance, crowding x%.2f, spacing %s, selection %s).",
        row.name, static_cast<int>(row.cap), row.distanceMult, row.crowding, row.wideSpacing ? "wide" : "vanilla",
        g.enhanced && g.roundRobin ? "round-robin" : "random");
}

int32_t GetPedsLevelCount()
{
    return kPedsLevelCount;
}

const char* GetPedsLevelName(int32_t index)
{
    if (index < 0 || index >= kPedsLevelCount) return "";
    return g.rows[index].name;
}

bool IsPedsInstalled()
{
    return g.installed;
}

int32_t GetPedsLiveCap()
{
    return g.liveCap;
}

float GetPedsDistanceMult()
{
    return g.liveMult;
}

bool GetPedsLevelTargets(float* distanceMult, int32_t* cap, float* crowding)
{
    if (!g.installed || g.level == 0) return false;
    const PedsLevelRow& row = g.rows[g.level];
    if (distanceMult) *distanceMult = row.distanceMult;
    if (cap) *cap = row.cap;
    if (crowding) *crowding = row.crowding;
    return row.distanceMult > 1.0f;
}

void SetPedsLive(float distanceMult, int32_t cap)
{
    if (!g.installed || g.level == 0) return;
    g.liveCap = cap < 1 ? 1 : cap > g.n ? g.n : cap;
    if (distanceMult == g.liveMult) return;
    // A refused write keeps the multiplier in force, so the next call tries again.
    if (!WriteSpawnDistances(distanceMult)) return;
    g.liveMult = distanceMult;
    ++g.counters.distanceChanges;
}

float GetPedSpawnBand()
{
    float nearest = 0, band = 0;
    SafeRead(kSpawnDistances + 4, &nearest, 4);
    SafeRead(kSpawnDistances + 8, &band, 4);
    if (nearest > 0 && nearest < 1000 && band > 0 && band < 1000) return nearest + band;
    return 75.0f;
}

uint32_t GetPedSpawnDecisionCount()
{
    return g.counters.decisions;
}

void SetPedSpawnAnswers(const PedSpawnAnswers& answers)
{
    g_answers = answers;
}

void GetPedSpawnCounts(uint32_t* pinDeals, uint32_t* heldPavement, uint32_t* heldGap)
{
    if (pinDeals) *pinDeals = g.counters.pinDeals;
    if (heldPavement) *heldPavement = g.counters.heldPavement;
    if (heldGap) *heldGap = g.counters.heldGap;
}

bool IsPedPickerReplaced()
{
    return g.pickerReplaced;
}

bool IsCharacterAreaScarce()
{
    uint8_t buffer[128];
    return IsCharacterAreaScarceFor(ReadAreas(buffer));
}

void SetPedModelTable(int32_t (*slotCount)(), bool (*isResident)(uintptr_t manager, const char* name))
{
    g_slotCount = slotCount;
    g_isResident = isResident;
}
