// The spawn gate and its stub (game thread, inside the host's TrafficManager update), the
// sampler and its strategies (game thread, once a fixed-step frame), the time fade and its stub
// (game thread, inside the host's per-car alpha), the census, and the installers (service
// thread, from the first applied preset). They share plain file-level values: the radii the host
// reads are single aligned floats, written whole by either thread.
#include "population/traffic_spawn.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "population/characters.h"
#include "population/traffic_shared.h"
#include "population/traffic_spawn_core.h"
#include "sim/interp_camera.h"
#include "sim/interp_state.h"

extern "C" {
void SpawnPointGateStub();
void TimeFadeStub();
// The spawn radii the host's update reads once the gate is in (their addresses go into its
// code), and where the time fade goes on in the host's alpha store.
SpawnRadii g_spawnRadii;
uint32_t g_timeFadeContinue = 0x4E3230;
}

namespace {

// ---- host sites: the TrafficManager update's spawn part
// The three reads of the inner radius that place the sphere ahead of the player (fmul dword ptr
// [604A64h]), its far reach (mov eax, [604A6Ch]) and its second radius (mov eax, [604A68h]).
struct RadiusRead {
    uintptr_t address;
    uint8_t expected[6];
    uint8_t length;
    uint8_t operand;
    const float* reads;
};
const RadiusRead kRadiusReads[] = {
    {0x4FFDA8, {0xD8, 0x0D, 0x64, 0x4A, 0x60, 0x00}, 6, 2, &g_spawnRadii.inner},
    {0x4FFDB2, {0xD8, 0x0D, 0x64, 0x4A, 0x60, 0x00}, 6, 2, &g_spawnRadii.inner},
    {0x4FFDC0, {0xD8, 0x0D, 0x64, 0x4A, 0x60, 0x00}, 6, 2, &g_spawnRadii.inner},
    {0x4FFE23, {0xA1, 0x6C, 0x4A, 0x60, 0x00}, 5, 1, &g_spawnRadii.farReach},
    {0x4FFE82, {0xA1, 0x68, 0x4A, 0x60, 0x00}, 5, 1, &g_spawnRadii.second},
};
// The count against the cap: cmp [ebp+10h], esi; jge 5004AAh (the path that plants nothing).
// Becomes a call of the gate's stub and four nops.
constexpr uintptr_t kCapTest = 0x500029;
constexpr uint8_t kCapTestBytes[9] = {0x39, 0x75, 0x10, 0x0F, 0x8D, 0x78, 0x04, 0x00, 0x00};
constexpr uint32_t kPlantPath = 0x500032;
// Where the update goes on without a car: mov eax, [esp+74h].
constexpr uintptr_t kSkipPath = 0x5004AA;
constexpr uint8_t kSkipPathBytes[4] = {0x8B, 0x44, 0x24, 0x74};
constexpr uint32_t kPointSlot = 0x58;  // the candidate point's pointer in the update's frame

// The per-car alpha: two calls of the host's alpha store (EDI the car, ECX the distance alpha
// from radius cells 0 and 4), which the time fade's stub takes, going on past the store's
// first five bytes.
constexpr uintptr_t kFadeCalls[2] = {0x5013F5, 0x501415};
constexpr uintptr_t kAlphaStore = 0x4E322B;

constexpr uint32_t kStrategyEveryMs = 100;
constexpr int kCensusSlots = 72;

struct SpawnGlobals {
    volatile bool gateInstalled = false;
    volatile bool fadeInstalled = false;
    SpawnState s;
    volatile int32_t presetRow = 2;
    volatile float middleShare = 0.5f;
    uint32_t carAheadTick = 0;
    uint32_t bandsTick = 0, topUpTick = 0, adaptiveTick = 0;
    bool bandsTicked = false, topUpTicked = false, adaptiveTicked = false;
    AheadMemo ahead[kSpawnSlots];
    // the spawn records: when each slot was handed out, and its car
    uint32_t takenTick[kSpawnSlots] = {};
    uint32_t takenVehicle[kSpawnSlots] = {};
    // the census
    bool censusSeen[kCensusSlots] = {};
    uint32_t fadedIn = 0, popped = 0, unreadable = 0;
};
SpawnGlobals g;

int32_t SlotsWalked(int32_t most)
{
    const int32_t pool = GetTrafficPoolSize();
    return pool < most ? pool : most;
}

bool ReadPosition(uint32_t vehicle, float* x, float* z)
{
    float t[16];
    if (!SafeReadChecked(vehicle + kVehicleTransform, t, sizeof t)) return false;
    *x = t[kTransformX / 4];
    *z = t[kTransformZ / 4];
    return true;
}

// The active cars of the first min(pool, 65) slots whose transforms can be read.
int ReadSpawnCars(uint32_t vehicles, SpawnCar* out)
{
    const int32_t slots = SlotsWalked(kSpawnSlots);
    int n = 0;
    for (int32_t i = 0; i < slots; ++i) {
        const uint32_t slot = vehicles + kTrafficSlotSize * static_cast<uint32_t>(i);
        uint8_t active = 0;
        uint32_t vehicle = 0;
        if (!SafeRead(slot + kSlotActive, &active, 1) || !active) continue;
        if (!TryReadDword(slot + kSlotVehicle, &vehicle) || vehicle <= 0xFFFFu) continue;
        SpawnCar c{i, vehicle, 0, 0};
        if (!ReadPosition(vehicle, &c.x, &c.z)) continue;
        out[n++] = c;
    }
    return n;
}

uint32_t Vehicles(uint32_t manager)
{
    const uint32_t v = SafeReadDword(manager + kTmVehicles);
    return IsPlausibleAboveImageBase(v) ? v : 0;
}

int32_t ReadNum(uint32_t manager, bool* ok)
{
    uint32_t n = 0;
    *ok = TryReadDword(manager + kTmNumTraffic, &n);
    return static_cast<int32_t>(n);
}

bool Due(uint32_t* last, bool* ticked, uint32_t now)
{
    if (*ticked && now - *last < kStrategyEveryMs) return false;
    *ticked = true;
    *last = now;
    return true;
}

void StepsOff()
{
    SetSpawnStep(0, false);
}

// ---- the strategies

void NearTopUp(uint32_t now)
{
    const Settings* set = GetSettings();
    TopUpState& t = g.s.topUp;
    const bool conditions =
        GetTrafficActiveCap() > 5 && g_spawnRadii.baseSecond > 66.0f && g.s.sample.speed >= 5.0f;
    if (!conditions) {
        if (t.active) {
            StepsOff();
            t.active = false;
        }
        g.carAheadTick = now;
        t.carAheadTick = now;
        return;
    }
    if (!Due(&g.topUpTick, &g.topUpTicked, now)) return;
    const bool ahead = IsCarAheadSoon(now);
    if (ahead) g.carAheadTick = now;
    t.carAheadTick = g.carAheadTick;
    const uint32_t manager = ReadTrafficManager();
    bool ok = false;
    const int32_t n = manager ? ReadNum(manager, &ok) : 0;
    const TopUpAction a = StepTopUp(t, {now, ahead, manager && ok, n, set->debug_traffic_topup_s});
    if (a == TopUpAction::Start) SetSpawnStep(3, true);
    if (a == TopUpAction::End) StepsOff();
}

void AdaptiveSteps(uint32_t now)
{
    const uint32_t last = g.adaptiveTick;
    const bool wasTicked = g.adaptiveTicked;
    if (!Due(&g.adaptiveTick, &g.adaptiveTicked, now)) return;
    if (IsCarAheadSoon(now)) g.carAheadTick = now;
    uint32_t step = (now - g.carAheadTick) / 600;
    if (step > 3) step = 3;
    SetSpawnStep(static_cast<int32_t>(step), true);
    // The time since the last step decision counts at this step (a frame's worth at most once
    // the sampler was idle).
    uint32_t spent = wasTicked ? now - last : 0;
    if (spent > 1000) spent = kStrategyEveryMs;
    g.s.adaptive.ms[step] += spent;
}

}  // namespace

// ---- from the presets

void SetSpawnRadiiBase(const float cells[5])
{
    SpawnRadiiBaseFromCells(g_spawnRadii, cells);
    g.s.step = StepState{};
}

void GetSpawnRadiiBase(float* inner, float* second)
{
    *inner = g_spawnRadii.baseInner;
    *second = g_spawnRadii.baseSecond;
}

void SetSpawnPresetRow(int32_t row, float middleShare)
{
    g.presetRow = row;
    g.middleShare = middleShare;
}

bool IsSpawnGateInstalled()
{
    return g.gateInstalled;
}

bool IsTimeFadeInstalled()
{
    return g.fadeInstalled;
}

void InstallSpawnGate()
{
    if (g.gateInstalled) return;
    constexpr size_t kReads = sizeof kRadiusReads / sizeof kRadiusReads[0];
    uint8_t replaced[kReads][6];
    HostSite sites[kReads + 1];
    for (size_t i = 0; i < kReads; ++i) {
        const RadiusRead& r = kRadiusReads[i];
        memcpy(replaced[i], r.expected, r.length);
        const uint32_t to = reinterpret_cast<uint32_t>(r.reads);
        memcpy(replaced[i] + r.operand, &to, 4);
        sites[i] = {r.address, r.length, r.expected, replaced[i]};
    }
    uint8_t gate[9];
    PutRel32(gate, kCallRel32, kCapTest, &SpawnPointGateStub);
    memset(gate + kRel32Bytes, 0x90, sizeof gate - kRel32Bytes);
    sites[kReads] = {kCapTest, sizeof gate, kCapTestBytes, gate};
    bool retail = BytesEqual(kSkipPath, kSkipPathBytes, sizeof kSkipPathBytes);
    for (const HostSite& site : sites) retail = retail && BytesEqual(site.address, site.expected, site.length);
    if (!retail) {
        Log("[traffic] traffic_adaptive_spawn: the Update sites (0x4FFDA8.., 0x4FFE23, 0x4FFE82, 0x500029, 0x5004AA) are not "
            "all retail's - NOT installed, nothing written.");
        return;
    }
    SpawnRadiiToBase(g_spawnRadii);
    g.s.step = StepState{};
    const SitesOutcome outcome = ApplySites({sites, kReads + 1, true});
    if (outcome.result == SitesResult::Mismatch) {
        Log("[traffic] traffic_adaptive_spawn: the Update sites (0x4FFDA8.., 0x4FFE23, 0x4FFE82, 0x500029, 0x5004AA) are not "
            "all retail's - NOT installed, nothing written.");
        return;
    }
    if (outcome.result != SitesResult::Applied) {
        Log("[traffic] traffic_adaptive_spawn: cannot unprotect the Update sites - NOT installed.");
        return;
    }
    g.gateInstalled = true;
    const Settings* s = GetSettings();
    Log("[traffic] spawn gate installed (0x4FFDA8/B2/C0, 0x4FFE23, 0x4FFE82, 0x500029): staggered circles %s, near top-up "
        "after %.1f s of empty road (0 = off), turn hold %s, stepping rings %s.",
        s->debug_traffic_bands ? "ON" : "off", static_cast<double>(s->debug_traffic_topup_s),
        s->debug_traffic_turn_hold ? "ON" : "off", s->debug_traffic_adaptive_spawn ? "ON" : "off");
}

void InstallTimeFade()
{
    if (g.fadeInstalled) return;
    uint8_t expected[2][kRel32Bytes], replaced[2][kRel32Bytes];
    HostSite sites[2];
    for (int i = 0; i < 2; ++i) {
        const uintptr_t at = kFadeCalls[i];
        PutRel32(expected[i], kCallRel32, at, kAlphaStore);
        PutRel32(replaced[i], kCallRel32, at, &TimeFadeStub);
        sites[i] = {at, kRel32Bytes, expected[i], replaced[i]};
    }
    for (const HostSite& site : sites) {
        if (BytesEqual(site.address, site.expected, site.length)) continue;
        Log("[traffic] adaptive spawn fade: the call at %08X is not retail's - the time fade is NOT installed (cars planted "
            "near will pop).",
            static_cast<unsigned>(site.address));
        return;
    }
    if (ApplySites({sites, 2, true}).result != SitesResult::Applied) {
        Log("[traffic] adaptive spawn fade: the call at %08X could not be made writable - the time fade is NOT installed "
            "(cars planted near will pop).",
            static_cast<unsigned>(kFadeCalls[0]));
        return;
    }
    g.fadeInstalled = true;
    Log("[traffic] adaptive spawn fade ON: a new traffic car fades in over %lu ms from the moment it is planted; the distance "
        "fade covers only the last 30 m before the far edge (0x5013F5, 0x501415).",
        static_cast<unsigned long>(kTimeFadeMs));
}

void NoteTrafficSlotTaken(int32_t slot, uint32_t tick, uint32_t vehicle)
{
    if (slot < 0 || slot >= kSpawnSlots) return;
    g.takenVehicle[slot] = vehicle;
    g.takenTick[slot] = tick;
}

// ---- the gate

bool SpawnPointGate(uint32_t manager, int32_t cap, uint32_t point)
{
    uint32_t n = 0;
    // An unreadable count plants nothing: the host's own test would not have planted either.
    if (!TryReadDword(manager + kTmNumTraffic, &n)) return true;
    float p[3] = {};
    const bool read = IsPlausibleHostPointer(point) && SafeRead(point, p, sizeof p);
    const GateIn in{cap, static_cast<int32_t>(n), read, p[0], p[2], GetTickCount(), IsTurnHoldOn()};
    return SpawnGateSkip(g.s, g_spawnRadii, in);
}

// The stub's body: the manager in EBP, the cap in ESI, the point's pointer at [ESP+58h] of the
// host's frame (the site's ESP is the block's esp + 8: the flags and the call's return address).
// Answers where the update goes on.
extern "C" uint32_t __cdecl SpawnPointGateBody(StubRegs* r)
{
    const uint32_t point = SafeReadDword(r->esp + 8 + kPointSlot);
    return SpawnPointGate(r->ebp, static_cast<int32_t>(r->esi), point) ? kSkipPath : kPlantPath;
}

// Entered by the call that took the count test's nine bytes, inside the host's update: every
// register and the flags as they came, the call's return address replaced by where the update
// goes on (the path that plants nothing, or the plant right after the nine bytes).
extern "C" __attribute__((naked)) void SpawnPointGateStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _SpawnPointGateBody\n"
            "add esp, 4\n"
            "mov dword ptr [esp+36], eax\n"  // over the return address, above the registers and the flags
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// ---- the sampler

void SetSpawnStep(int32_t step, bool on)
{
    g.s.step.step = step < 0 ? 0 : step > 3 ? 3 : step;
    g.s.step.active = on;
    SpawnRadiiForStep(g_spawnRadii, step, on);
}

void SetSpawnRadii(float inner, float second)
{
    SpawnRadiiSet(g_spawnRadii, inner, second);
    g.s.step = StepState{};
}

bool IsTurnHoldOn()
{
    return g.gateInstalled && GetSettings()->debug_traffic_turn_hold && GetTrafficActiveCap() > 5 &&
           g.s.sample.speed >= 5.0f;
}

bool IsRecentlyTurning(uint32_t now)
{
    return RecentlyTurning(g.s.sample, now);
}

bool IsCarAheadSoon(uint32_t now)
{
    const uint32_t manager = ReadTrafficManager();
    const uint32_t vehicles = manager ? Vehicles(manager) : 0;
    if (!vehicles) return true;
    SpawnCar cars[kSpawnSlots];
    const int n = ReadSpawnCars(vehicles, cars);
    return CarAheadSoon(g.ahead, cars, n, g.s.sample.px, g.s.sample.pz, g.s.sample.move, now);
}

void TickSpawnBands(uint32_t now)
{
    const Settings* set = GetSettings();
    BandState& b = g.s.bands;
    const int32_t row = g.presetRow - 1;
    float nearShare = 0, midShare = 0;
    if (row == 0) nearShare = set->debug_traffic_band_near_a, midShare = set->debug_traffic_band_mid_a;
    if (row == 1) nearShare = set->debug_traffic_band_near_b, midShare = set->debug_traffic_band_mid_b;
    if (row == 2) nearShare = set->debug_traffic_band_near, midShare = set->debug_traffic_band_mid;
    if (!(midShare > 0.0f)) midShare = g.middleShare;
    const uint32_t manager = ReadTrafficManager();
    if (row < 0 || row > 2 || !(midShare > 0.0f) || GetTrafficActiveCap() <= 5 || !(g_spawnRadii.baseSecond > 85.5f) ||
        !GetCameraVehicle() || !manager) {
        if (b.active) {
            SpawnRadiiToBase(g_spawnRadii);
            g.s.step = StepState{};
            b.active = false;
        }
        return;
    }
    if (!Due(&g.bandsTick, &g.bandsTicked, now)) return;
    const uint32_t vehicles = Vehicles(manager);
    uint32_t max = 0, num = 0;
    if (vehicles <= 0xFFFFu || !TryReadDword(manager + kTmMaxTraffic, &max) || static_cast<int32_t>(max) <= 0 ||
        !TryReadDword(manager + kTmNumTraffic, &num))
        return;
    SpawnCar cars[kSpawnSlots];
    const int n = ReadSpawnCars(vehicles, cars);
    int32_t inner = 0, middle = 0;
    const SpawnSample& m = g.s.sample;
    for (int i = 0; i < n; ++i) {
        const AlongLateral a = SpawnProject(cars[i].x, cars[i].z, m.px, m.pz, m.camera);
        inner += InsideInnerCircle(a);
        middle += InsideMiddleCircle(a);
    }
    const BandChoice c = ChooseBandRing(static_cast<int32_t>(max), nearShare, midShare, inner, middle);
    SpawnRadiiForRing(g_spawnRadii, c.ring);
    g.s.step = StepState{};
    b.active = true;
    b.row = row;
    b.ring = c.ring;
    b.innerTarget = c.innerTarget;
    b.deficit = c.deficit;
    b.numAtDecision = static_cast<int32_t>(num);
    BandStats& st = g.s.bandStats[row];
    st.decisions[c.ring] += 1;
    st.total += 1;
    st.sumInner += inner;
    st.sumMiddle += middle;
    st.sumNum += static_cast<double>(num);
    st.nearUsed = nearShare;
    st.midUsed = midShare;
}

void TickSpawnSampler()
{
    if (!g.gateInstalled) return;
    const Settings* set = GetSettings();
    const uint32_t now = GetTickCount();
    SpawnSample& m = g.s.sample;
    float player[3];
    if (!GetPlayerPosition(player)) {
        m.sampled = false;
        m.speed = 0;
        g.s.topUp.active = false;
        g.s.bands.active = false;
        StepsOff();
        return;
    }
    const bool first = !m.sampled;
    float camera[3];
    const bool haveCamera = GetCameraPosition(camera);
    const SpawnMotionIn in{player[0], player[2], haveCamera, camera[0], camera[2], GetCameraVehicle() != 0, now};
    if (SampleSpawnMotion(m, in) && IsTurnHoldOn()) {
        g.s.turn.samplesOn += 1;
        if (RecentlyTurning(m, now)) g.s.turn.samplesTurning += 1;
    }
    // Sampling begins with no car seen ahead yet, as of now: the steps start at the full
    // distance. Dated 0, the first decision would read hours without a car and go to the host's
    // own sphere at once whenever that decision's speed was already a driving one (a slow frame
    // after the level's).
    if (first) {
        g.carAheadTick = now;
        return;
    }
    const bool adaptive = set->debug_traffic_adaptive_spawn != 0;
    if (set->debug_traffic_bands && !adaptive) {
        TickSpawnBands(now);
    } else if (set->debug_traffic_topup_s > 0 && !adaptive) {
        NearTopUp(now);
    } else if (adaptive && GetTrafficActiveCap() > 5 && m.speed >= 5.0f) {
        AdaptiveSteps(now);
    } else {
        g.carAheadTick = now;
        StepsOff();
    }
}

// ---- the time fade

int32_t TimeFadeAlpha(uint32_t vehicle, int32_t alpha)
{
    if (!g.fadeInstalled || GetTrafficActiveCap() <= 5 || alpha <= 0) return alpha;
    const int32_t slots = SlotsWalked(kSpawnSlots);
    for (int32_t i = 0; i < slots; ++i) {
        if (g.takenVehicle[i] != vehicle || !vehicle) continue;
        return TimeFadeAlphaFor(alpha, GetTickCount() - g.takenTick[i]);
    }
    return alpha;
}

extern "C" int32_t __cdecl TimeFadeBody(uint32_t vehicle, int32_t alpha)
{
    return TimeFadeAlpha(vehicle, alpha);
}

// Entered by the host's per-car alpha in place of its call of the alpha store: EDI the car, ECX
// the alpha, the call's return address on the stack. ECX becomes the faded alpha; everything
// else (the flags too) goes on to the store as it came.
extern "C" __attribute__((naked)) void TimeFadeStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push ecx\n"
            "push edi\n"
            "call _TimeFadeBody\n"
            "add esp, 8\n"
            "mov dword ptr [esp+24], eax\n"  // the block's ECX
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_timeFadeContinue]\n"
            ".att_syntax prefix\n");
}

// ---- the census

void TickSpawnCensus()
{
    if (!GetSettings()->debug_traffic_spawn_diag) return;
    const uint32_t manager = ReadTrafficManager();
    const uint32_t vehicles = manager ? Vehicles(manager) : 0;
    if (!vehicles) return;
    const int32_t slots = SlotsWalked(kCensusSlots);
    for (int32_t i = 0; i < slots; ++i) {
        const uint32_t slot = vehicles + kTrafficSlotSize * static_cast<uint32_t>(i);
        uint8_t active = 0;
        SafeRead(slot + kSlotActive, &active, 1);
        const bool wasActive = g.censusSeen[i];
        g.censusSeen[i] = active != 0;
        if (!active || wasActive) continue;
        const uint32_t vehicle = SafeReadDword(slot + kSlotVehicle);
        char name[11] = "?";
        const uint32_t text = SafeReadDword(vehicle + 248);
        if (text && SafeReadChecked(text, name, 10)) name[10] = '\0';
        if (!name[0]) strcpy(name, "?");
        const uint32_t drawable = SafeReadDword(vehicle + kVehicleDrawable);
        uint32_t alpha = 0;
        if (!IsPlausibleHostPointer(drawable) || !TryReadDword(drawable + kDrawableAlpha, &alpha)) {
            g.unreadable += 1;
            Log("[spawn] %-10s alpha unreadable (veh %08X gv %08X)", name, static_cast<unsigned>(vehicle),
                static_cast<unsigned>(drawable));
        } else if (static_cast<int32_t>(alpha) < 250) {
            g.fadedIn += 1;
            Log("[spawn] %-10s alpha=%3d  fades in", name, static_cast<int>(alpha));
        } else {
            g.popped += 1;
            Log("[spawn] %-10s alpha=%3d  *** POPS IN ***", name, static_cast<int>(alpha));
        }
    }
}

// ---- the reports

namespace {

double Percent(double part, double whole)
{
    return whole > 0 ? part * 100.0 / whole : 0.0;
}

}  // namespace

void ReportSpawnGate(const char* const rowNames[4])
{
    if (!g.gateInstalled) return;
    const Settings* set = GetSettings();
    if (set->debug_traffic_bands) {
        for (int row = 0; row < 3; ++row) {
            const BandStats& st = g.s.bandStats[row];
            if (!st.total) continue;
            const double d = st.total;
            Log("[traffic] staggered spawn, %s row (inner %.2f / middle %.2f of the count), %.0f s of driving: planting on the "
                "inner circle %.0f%% of the time, the middle %.0f%%, the outer %.0f%%. Spawn points taken on each: %lu / %lu / "
                "%lu (%lu of the inner ones with the count already full; %lu behind the player passed over). Cars inside the "
                "inner circle averaged %.2f, inside the middle %.2f, alive %.2f.",
                rowNames[row + 1], static_cast<double>(st.nearUsed), static_cast<double>(st.midUsed), d * 0.1,
                Percent(st.decisions[0], d), Percent(st.decisions[1], d), Percent(st.decisions[2], d),
                static_cast<unsigned long>(st.taken[0]), static_cast<unsigned long>(st.taken[1]),
                static_cast<unsigned long>(st.taken[2]), static_cast<unsigned long>(st.takenFull),
                static_cast<unsigned long>(st.behind), st.sumInner / d, st.sumMiddle / d, st.sumNum / d);
        }
    }
    if (set->debug_traffic_topup_s > 0) {
        const TopUpState& t = g.s.topUp;
        Log("[traffic] near top-up (%.1f s of empty road ahead): tried %lu time(s) - a car planted at the original's distance "
            "%lu, a far car arrived first %lu, no place for one on the road ahead %lu. Spawn points taken while the count was "
            "already full: %lu.",
            static_cast<double>(set->debug_traffic_topup_s), static_cast<unsigned long>(t.tries),
            static_cast<unsigned long>(t.planted), static_cast<unsigned long>(t.farFirst), static_cast<unsigned long>(t.noPlace),
            static_cast<unsigned long>(t.takenFull));
    }
    if (set->debug_traffic_turn_hold) {
        const TurnStats& t = g.s.turn;
        Log("[traffic] turn hold: while driving, held for %.0f%% of the time (turning, or within %.1f s of it); %lu spawn "
            "point(s) close in front of the player passed over.",
            Percent(t.samplesTurning, t.samplesOn), kTurnHoldMs / 1000.0, static_cast<unsigned long>(t.passed));
    }
    if (set->debug_traffic_adaptive_spawn) {
        const AdaptiveStats& a = g.s.adaptive;
        const double all = static_cast<double>(a.ms[0]) + a.ms[1] + a.ms[2] + a.ms[3];
        Log("[traffic] adaptive spawn: while driving, time at the full distance %.0f%%, one step in %.0f%%, two %.0f%%, on the "
            "original's own sphere %.0f%%. Spawn points taken at each: %lu / %lu / %lu / %lu; %lu passed over (the sphere's "
            "near side or off to the side); %lu not judged in all (the original's sphere, stopped, on foot, or the Vanilla "
            "setting).",
            Percent(a.ms[0], all), Percent(a.ms[1], all), Percent(a.ms[2], all), Percent(a.ms[3], all),
            static_cast<unsigned long>(a.taken[0]), static_cast<unsigned long>(a.taken[1]),
            static_cast<unsigned long>(a.taken[2]), static_cast<unsigned long>(a.taken[3]),
            static_cast<unsigned long>(a.passed), static_cast<unsigned long>(a.notJudged));
    }
}

void ReportSpawnCensus()
{
    if (!g.fadedIn && !g.popped && !g.unreadable) return;
    Log("[spawn] census: %u faded in, %u POPPED (alpha>=250), %u unreadable. %u skipped as not-resident.", g.fadedIn, g.popped,
        g.unreadable, 0u);
}
