// Particle timing's Windows side: the host's sites, the six detours in their calling forms and the
// pool detour, the census and the report. The clocks, the coin interpolation, the counter cases,
// the gates and the lines are in particles_core.cpp; here host memory is read and written through
// the guarded primitives and the host's functions are called through their trampolines.
#include "sim/particles.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/particles_core.h"

namespace {

// ---- the host's sites

// CoinManager's update, cdecl (manager, elapsed ms). Stolen: sub esp, 48h; fild dword ptr [esp+50h].
constexpr uintptr_t kCoinUpdate = 0x505810;
constexpr uint8_t kCoinUpdateBytes[] = {0x83, 0xEC, 0x48, 0xDB, 0x44, 0x24, 0x50, 0x8B,
                                        0x44, 0x24, 0x4C, 0xD8, 0x0D, 0x04, 0x7C, 0x61};
constexpr int kCoinUpdateStolen = 7;
// The coin render, the CoinManager in EBX. Stolen: movsx eax, word ptr [ebx+20h];
// movsx ecx, word ptr [ebx+24h].
constexpr uintptr_t kCoinRender = 0x5062F0;
constexpr uint8_t kCoinRenderBytes[] = {0x0F, 0xBF, 0x43, 0x20, 0x0F, 0xBF, 0x4B, 0x24,
                                        0x2B, 0xC1, 0x83, 0xEC, 0x64, 0x85, 0xC0, 0x0F};
constexpr int kCoinRenderStolen = 8;
// The HUD's coin element, cdecl (element; its signed 16-bit counter at +26h). Stolen:
// mov ecx, [esp+4]; mov eax, [ecx+8].
constexpr uintptr_t kHudElement = 0x506580;
constexpr uint8_t kHudElementBytes[] = {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x41, 0x08, 0x83,
                                        0xEC, 0x74, 0x85, 0xC0, 0x0F, 0x84, 0x2A, 0x04};
constexpr int kHudElementStolen = 7;
constexpr uint32_t kHudCounter = 0x26;
// The sparkle update, the sparkle manager in ESI, the elapsed ms in EAX. Stolen: sub esp, 0Ch;
// test eax, eax (the flags it sets reach the host's jge through the trampoline's jump).
constexpr uintptr_t kSparkleUpdate = 0x507C30;
constexpr uint8_t kSparkleUpdateBytes[] = {0x83, 0xEC, 0x0C, 0x85, 0xC0, 0x89, 0x44, 0x24,
                                           0x08, 0xDB, 0x44, 0x24, 0x08, 0x55, 0x7D, 0x06};
constexpr int kSparkleUpdateStolen = 5;
// AddSmoke, stdcall (four arguments: the second the car, the third its velocity, three floats);
// ret 10h. Stolen: fld dword ptr [esp+10h]; sub esp, 20h.
constexpr uintptr_t kAddSmoke = 0x5078A0;
constexpr uint8_t kAddSmokeBytes[] = {0xD9, 0x44, 0x24, 0x10, 0x83, 0xEC, 0x20, 0xD8,
                                      0x1D, 0xE8, 0x7B, 0x61, 0x00, 0xDF, 0xE0};
constexpr int kAddSmokeStolen = 7;
constexpr uint32_t kCarPosition = 0x30;
// A gag's sparkle round, stdcall (three arguments: the third the gag); ret 0Ch. Stolen: push ebx;
// push esi; mov ebx, eax; mov esi, ecx (the call after it stays).
constexpr uintptr_t kGagRound = 0x506DD0;
constexpr uint8_t kGagRoundBytes[] = {0x53, 0x56, 0x8B, 0xD8, 0x8B, 0xF1, 0xE8};
constexpr int kGagRoundStolen = 6;
// Sparkle::Init's pool count: movzx edi, word ptr [esi+8]; mov eax, edi; imul eax, eax, 2Ch. The
// first two become a call of the pool detour and a NOP.
constexpr uintptr_t kSparkleInit = 0x506B01;
constexpr uint8_t kSparkleInitBytes[] = {0x0F, 0xB7, 0x7E, 0x08, 0x8B, 0xC7, 0x6B, 0xC0, 0x2C};
constexpr size_t kSparkleInitWritten = 6;
// The HUD glint's multiply: fmul dword ptr [617C88h]; its operand.
constexpr uintptr_t kGlint = 0x506799, kGlintOperand = 0x50679B, kHostGlintScale = 0x617C88;
constexpr uint8_t kGlintBytes[] = {0xD8, 0x0D, 0x88, 0x7C, 0x61, 0x00};
// The counter the coin render steps, and the sparkle manager (+0 its array, +8 its count, a word).
constexpr uintptr_t kCoinCounter = 0x6C845C, kSparkleManager = 0x6C844C;
constexpr uint32_t kCoinArray = 0x1C;
constexpr float kFixGlintScale = 0.10f;

// ---- the state

struct Particles {
    volatile bool live = false;
    bool installed = false;
    float hostGlint = 0;
    uint32_t poolSize = kSparklePoolHost;
    bool poolInstalled = false;
    unsigned (*coinPool)() = nullptr;
    ParticleClock coinClock, sparkleClock;
    CoinInterpolation coins;
    TickCounterSeen renderSeen, hudSeen;
    GagGate gag;
    SmokeGate smoke;
    SparklePoolCensus census;
    std::vector<uint8_t> census_copy;
};

Particles g;
uint8_t g_coinCopy[kCoinMaxHandled * kCoinStride];

bool Interpolating()
{
    return GetSettings()->modeB_interpolate_coins != 0;
}

uint32_t StackArgument(const StubRegs* r, int index)
{
    uint32_t value;
    memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(r->esp) + 8 + 4 * index), sizeof value);
    return value;
}

bool Plausible(uint32_t address)
{
    return address >= 0x10000 && address <= 0xFFFDFFFF;
}

int CoinCount()
{
    const unsigned n = g.coinPool ? g.coinPool() : 0;
    return n > static_cast<unsigned>(kCoinMaxHandled) ? kCoinMaxHandled : static_cast<int>(n);
}

// A copy of the manager's coins in g_coinCopy: their address, or 0 when there are none to read.
uint32_t CopyCoins(uint32_t manager, int count)
{
    uint32_t array = 0;
    if (count <= 0 || !TryReadDword(manager + kCoinArray, &array) || !Plausible(array)) return 0;
    if (!SafeReadChecked(array, g_coinCopy, static_cast<size_t>(count) * kCoinStride)) return 0;
    return array;
}

void WriteCoinPosition(uint32_t array, int i, const uint8_t* copy)
{
    const size_t at = static_cast<size_t>(i) * kCoinStride + kCoinPositionOffset;
    SafeWrite(array + at, copy + at, 3 * sizeof(float));
}

}  // namespace

extern "C" {
void* g_coinUpdateTrampoline;
void* g_coinRenderTrampoline;
void* g_hudElementTrampoline;
void* g_sparkleUpdateTrampoline;
void* g_addSmokeTrampoline;
void* g_gagRoundTrampoline;
uint32_t g_sparklePoolSize = kSparklePoolHost;
// The HUD glint's radial scale the host's multiply reads once the operand points here.
alignas(4) float g_particleGlintScale = kFixGlintScale;
bool __cdecl CoinUpdateBody(StubRegs* r);
bool __cdecl CoinRenderBody(StubRegs* r);
bool __cdecl HudElementBody(StubRegs* r);
bool __cdecl SparkleUpdateBody(StubRegs* r);
bool __cdecl AddSmokeBody(StubRegs* r);
bool __cdecl GagRoundBody(StubRegs* r);
void __cdecl ParticlesCallWithEbx(void* function, uint32_t ebx);
void __cdecl ParticlesCallWithEsiEax(void* function, uint32_t esi, uint32_t eax);
void SparklePoolDetour();
}

// The host's render and sparkle update take their object in a register: these call a trampoline
// with it there, keeping the register for our caller.
extern "C" __attribute__((naked)) void __cdecl ParticlesCallWithEbx(void*, uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebx\n"
            "mov ebx, [esp+12]\n"
            "call dword ptr [esp+8]\n"
            "pop ebx\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" __attribute__((naked)) void __cdecl ParticlesCallWithEsiEax(void*, uint32_t, uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "push esi\n"
            "mov esi, [esp+12]\n"
            "mov eax, [esp+16]\n"
            "call dword ptr [esp+8]\n"
            "pop esi\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

class CoinClockHost final : public ParticleClockHost {
public:
    explicit CoinClockHost(uint32_t manager) : manager_(manager) {}
    void BeforeTick() override
    {
        if (!Interpolating()) return;
        const int count = CoinCount();
        const uint32_t array = CopyCoins(manager_, count);
        CoinCapture(g.coins, array ? g_coinCopy : nullptr, count);
    }
    void Update(uint32_t ms) override
    {
        reinterpret_cast<void(__cdecl*)(uint32_t, uint32_t)>(g_coinUpdateTrampoline)(manager_, ms);
    }
    void Line(const std::string& text) override { Log("%s", text.c_str()); }

private:
    uint32_t manager_;
};

class SparkleClockHost final : public ParticleClockHost {
public:
    explicit SparkleClockHost(uint32_t manager) : manager_(manager) {}
    void Update(uint32_t ms) override { ParticlesCallWithEsiEax(g_sparkleUpdateTrampoline, manager_, ms); }
    void Line(const std::string& text) override { Log("%s", text.c_str()); }

private:
    uint32_t manager_;
};

// The counter case around one call of the host: the counter's value for the call, put back after
// when the plan says so. `write(v)` and `read()` reach the host's counter.
template <class Read, class Write, class Call>
void AroundCounter(TickCounterSeen& seen, int64_t floor, Read read, Write write, Call call)
{
    const uint32_t ticks = g.coinClock.ticks.load();
    int64_t counter = 0;
    const bool haveCounter = read(&counter);
    const CounterPlan plan = PlanTickCounter(g.live && haveCounter, seen, ticks, counter, floor);
    if (plan.kind != CounterCase::Plain) write(plan.counterForCall);
    call();
    if (plan.putBack) write(counter);
    StoreTickCounterSeen(seen, plan, ticks);
}

}  // namespace

// Both updates: true when the fixed clock ran the host's update itself, false to run it as it came.
bool __cdecl CoinUpdateBody(StubRegs* r)
{
    if (!g.live) {
        g.coins.isCaptured = false;
        return false;
    }
    CoinClockHost host(StackArgument(r, 0));
    const ParticleClockResult result = ParticleClockRun(g.coinClock, ParticleClockKind::Coins, StackArgument(r, 1), host);
    CoinClockAfterRun(g.coins, result, Interpolating());
    return true;
}

bool __cdecl SparkleUpdateBody(StubRegs* r)
{
    if (!g.live) return false;
    SparkleClockHost host(r->esi);
    ParticleClockRun(g.sparkleClock, ParticleClockKind::Sparkles, r->eax, host);
    return true;
}

// The render always runs here: the coins drawn between their ticks, the counter's case, then
// the coins put back where the host put them.
bool __cdecl CoinRenderBody(StubRegs* r)
{
    const uint32_t manager = r->ebx;
    const bool live = g.live;
    const float alpha = CoinAlpha(g.coinClock.accumulator, live, Interpolating());
    uint32_t array = 0;
    int count = 0;
    int moved = 0;
    if (g.coins.isCaptured && alpha > 0) {
        count = CoinCount();
        array = CopyCoins(manager, count);
        if (array) moved = CoinInterpolate(g.coins, alpha, g_coinCopy, count);
        if (moved)
            for (int i = 0; i < count; ++i)
                if (g.coins.moved[i]) WriteCoinPosition(array, i, g_coinCopy);
    }
    AroundCounter(
        g.renderSeen, INT32_MIN,
        [](int64_t* out) {
            uint32_t v = 0;
            if (!TryReadDword(kCoinCounter, &v)) return false;
            *out = static_cast<int32_t>(v);
            return true;
        },
        [](int64_t v) {
            const int32_t value = static_cast<int32_t>(v);
            SafeWrite(kCoinCounter, &value, sizeof value);
        },
        [manager] { ParticlesCallWithEbx(g_coinRenderTrampoline, manager); });
    if (moved) {
        bool was[kCoinMaxHandled];
        for (int i = 0; i < count; ++i) was[i] = g.coins.moved[i] != 0;
        CoinRestore(g.coins, g_coinCopy, count);
        for (int i = 0; i < count; ++i)
            if (was[i]) WriteCoinPosition(array, i, g_coinCopy);
    } else {
        CoinRestore(g.coins, g_coinCopy, 0);
    }
    return true;
}

bool __cdecl HudElementBody(StubRegs* r)
{
    const uint32_t element = StackArgument(r, 0);
    AroundCounter(
        g.hudSeen, -32768,
        [element](int64_t* out) {
            int16_t v = 0;
            if (!SafeReadChecked(element + kHudCounter, &v, sizeof v)) return false;
            *out = v;
            return true;
        },
        [element](int64_t v) {
            const int16_t value = static_cast<int16_t>(v);
            SafeWrite(element + kHudCounter, &value, sizeof value);
        },
        [element] { reinterpret_cast<void(__cdecl*)(uint32_t)>(g_hudElementTrampoline)(element); });
    return true;
}

// The gates: true to skip the host's call (the stub pops its arguments), false to run it.
bool __cdecl AddSmokeBody(StubRegs* r)
{
    if (!g.live) return false;
    const uint32_t car = StackArgument(r, 1);
    float position[3];
    const bool read = SafeReadChecked(car + kCarPosition, position, sizeof position);
    const SmokeDecision d = SmokeGatePass(g.smoke, car, g.sparkleClock.ticks.load(), read ? position : nullptr);
    if (d.skip) return true;
    if (d.velocity) {
        const uint32_t velocity = reinterpret_cast<uint32_t>(d.velocity);
        memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(r->esp) + 8 + 4 * 2), &velocity, sizeof velocity);
    }
    return false;
}

bool __cdecl GagRoundBody(StubRegs* r)
{
    if (!g.live) return false;
    return !GagGatePass(g.gag, StackArgument(r, 2), g.sparkleClock.ticks.load());
}

// The detours, in core/stub.h's skip shape: each saves the flags and every register around its
// body (DF clear for it); a body answering true has done the host's work itself, or skipped it,
// and the stub returns to the host's caller as the host's function would (ret for the two cdecl
// functions and the two that take registers, ret 10h and ret 0Ch for the stdcall gates); false
// goes on into the host's function through the trampoline with every register and the flags as
// the caller left them.

VELTRA_SKIP_STUB(CoinUpdateDetour, CoinUpdateBody, g_coinUpdateTrampoline, 0)
VELTRA_SKIP_STUB(CoinRenderDetour, CoinRenderBody, g_coinRenderTrampoline, 0)
VELTRA_SKIP_STUB(HudElementDetour, HudElementBody, g_hudElementTrampoline, 0)
VELTRA_SKIP_STUB(SparkleUpdateDetour, SparkleUpdateBody, g_sparkleUpdateTrampoline, 0)
VELTRA_SKIP_STUB(AddSmokeDetour, AddSmokeBody, g_addSmokeTrampoline, 16)
VELTRA_SKIP_STUB(GagRoundDetour, GagRoundBody, g_gagRoundTrampoline, 12)

// Called from Sparkle::Init in place of its movzx edi, word ptr [esi+8]; mov eax, edi (ESI the
// sparkle manager): the pool's count stored in the manager, then in EDI and EAX as the host's own
// code leaves it. The flags are left alone, as those two instructions leave them.
extern "C" __attribute__((naked)) void SparklePoolDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "mov eax, dword ptr [_g_sparklePoolSize]\n"
            "mov word ptr [esi+8], ax\n"
            "movzx eax, ax\n"
            "mov edi, eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

void SetParticleCoinPoolSource(unsigned (*source)())
{
    g.coinPool = source;
}

void InstallParticles()
{
    const Settings* s = GetSettings();
    g.live = s->gameplay_particle_timing != 0;

    const InlineHookSite fixed60[4] = {
        {kCoinUpdate, kCoinUpdateStolen, kCoinUpdateBytes, sizeof kCoinUpdateBytes, CoinUpdateDetour,
         &g_coinUpdateTrampoline},
        {kCoinRender, kCoinRenderStolen, kCoinRenderBytes, sizeof kCoinRenderBytes, CoinRenderDetour,
         &g_coinRenderTrampoline},
        {kHudElement, kHudElementStolen, kHudElementBytes, sizeof kHudElementBytes, HudElementDetour,
         &g_hudElementTrampoline},
        {kSparkleUpdate, kSparkleUpdateStolen, kSparkleUpdateBytes, sizeof kSparkleUpdateBytes, SparkleUpdateDetour,
         &g_sparkleUpdateTrampoline},
    };
    for (const InlineHookSite& site : fixed60)
        if (!BytesEqual(site.address, site.expected, static_cast<size_t>(site.expectedLen))) {
            Log("[particles] retail signature set mismatch - no particle hooks installed.");
            return;
        }
    PreparedInlineHook prepared[4];
    for (int i = 0; i < 4; ++i) {
        if (PrepareInlineHook(fixed60[i], &prepared[i])) continue;
        Log("[particles] prepare hook %d failed - no hooks installed.", i);
        for (int j = i - 1; j >= 0; --j) DropPreparedInlineHook(prepared[j]);
        return;
    }
    if (!CommitInlineHookGroup(prepared, 4)) {
        Log("[particles] grouped commit failed - no hooks installed.");
        return;
    }

    const InlineHookSite smoke{kAddSmoke, kAddSmokeStolen, kAddSmokeBytes, sizeof kAddSmokeBytes, AddSmokeDetour,
                               &g_addSmokeTrampoline};
    Log("[particles] AddSmoke producer gate %s - damage smoke now spawns once per fixed sparkle tick instead of once "
        "per rendered frame.",
        InstallInlineHook(smoke) ? "INSTALLED" : "NOT installed (signature mismatch)");
    const InlineHookSite gag{kGagRound, kGagRoundStolen, kGagRoundBytes, sizeof kGagRoundBytes, GagRoundDetour,
                             &g_gagRoundTrampoline};
    Log("[particles] gag sparkle gate %s - the twinkle round a gag spawns at its 60 fps density at any frame rate.",
        InstallInlineHook(gag) ? "INSTALLED" : "NOT installed (signature mismatch)");

    g.poolSize = SparklePoolSize(s->gameplay_sparkle_pool);
    g_sparklePoolSize = g.poolSize;
    if (g.poolSize > kSparklePoolHost) {
        if (!BytesEqual(kSparkleInit, kSparkleInitBytes, sizeof kSparkleInitBytes)) {
            Log("[particles] Sparkle::Init does not match retail - the sparkle pool stays at 150.");
        } else {
            uint8_t call[kSparkleInitWritten];
            PutRel32(call, kCallRel32, kSparkleInit, SparklePoolDetour);
            call[5] = 0x90;
            const HostSite site{kSparkleInit, sizeof call, kSparkleInitBytes, call};
            if (ApplySites(SiteGroup{&site, 1, false}).result == SitesResult::Applied) {
                g.poolInstalled = true;
                Log("[particles] sparkle pool: %u from the next level load (the game ships 150) - engine smoke, sparks "
                    "and coin sparkles share it.",
                    g.poolSize);
            }
        }
    }

    bool glint = SafeReadChecked(kHostGlintScale, &g.hostGlint, sizeof g.hostGlint);
    g_particleGlintScale = g.live || !glint ? kFixGlintScale : g.hostGlint;
    if (glint && BytesEqual(kGlint, kGlintBytes, sizeof kGlintBytes)) {
        const uint32_t operand = reinterpret_cast<uint32_t>(&g_particleGlintScale);
        const HostSite site{kGlintOperand, sizeof operand, kGlintBytes + 2, &operand};
        glint = ApplySites(SiteGroup{&site, 1, false}).result == SitesResult::Applied &&
                SafeReadDword(kGlintOperand) == operand;
    } else {
        glint = false;
    }

    g.installed = true;
    Log("%s", ParticlesSummaryLine(g.live, g.hostGlint, glint).c_str());
    Log("%s", ParticlesInterpolationLine(Interpolating()).c_str());
}

void TickParticlePoolCensus()
{
    if (!g.installed || !SparklePoolCensusDue(g.census, GetTickCount())) return;
    uint32_t manager = 0, array = 0;
    uint16_t count = 0;
    if (!TryReadDword(kSparkleManager, &manager) || !Plausible(manager)) return;
    if (!TryReadDword(manager, &array) || !SafeReadChecked(manager + 8, &count, sizeof count)) return;
    if (!SparklePoolCensusable(array, count)) return;
    g.census_copy.resize(static_cast<size_t>(count) * kSparkleEntryStride);
    if (!SafeReadChecked(array, g.census_copy.data(), g.census_copy.size())) return;
    SparklePoolCensusCount(g.census, count, CountSparklesInUse(g.census_copy.data(), count));
}

void ReportParticles()
{
    ParticlesReport r;
    r.live = g.live;
    r.interpolate = Interpolating();
    r.gagPassed = g.gag.passed.load();
    r.gagHeld = g.gag.heldBack.load();
    r.smokeGiven = g.smoke.given.load();
    r.smokeKept = g.smoke.kept.load();
    r.poolSize = g.census.size;
    r.poolPeak = g.census.peak;
    r.poolFull = g.census.full;
    r.poolChecks = g.census.checks;
    r.poolOver150 = g.census.over150;
    r.interpolations = g.coins.interpolations.load();
    for (const std::string& line : ParticlesReportLines(r)) Log("%s", line.c_str());
}

bool IsParticleTimingInstalled()
{
    return g.installed;
}

bool IsParticleTimingActive()
{
    return g.live;
}

void SetParticleTimingActive(bool on)
{
    g.live = on;
    g_particleGlintScale = on ? kFixGlintScale : g.hostGlint;
}
