// The physics bench's reach into the host's step: the controller getters the scripted trials
// drive through, the in-step and integration probes of the bench car's velocity, the force split
// of the locomotion's accumulator, and the impulse and collision logs. Site tables first, then
// each stub above its body; the rules are bench_probes_core's. Every piece is armed at most once
// (its once flag set before its checks, so a host that refused is not asked again) and stays in.
#include "diag/bench_probes.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/sites.h"
#include "core/stub.h"
#include "core/text_file.h"
#include "diag/bench_probes_core.h"

// ---- site tables

// HumanVehicleController's method table: slots 6..12 hold its seven input getters. Each is a
// this-call on the controller answering a float on the x87 stack; the steering read (slot 9)
// also takes a pointer to a byte it sets. (The host's convention is not written down anywhere
// we have; these are the calls the host's own code makes, and the stand-in's getters keep it.)
namespace {
constexpr uintptr_t kControllerVtable = 0x6081D4;
constexpr uintptr_t kGetterSlots = kControllerVtable + 6 * 4;  // 0x6081EC
constexpr uint32_t kRetailGetters[kBenchGetters] = {0x4F18F0, 0x4F1910, 0x4F1930, 0x4F1950,
                                                    0x4F1980, 0x4F19A0, 0x4F19C0};

// The in-step probes: in WPM::Update, the calls of the collision stage and of
// VehicleCentral::Update.
constexpr uintptr_t kCollisionSite = 0x4DD5BA, kCollisionStage = 0x518BA0;
constexpr uintptr_t kVehiclesSite = 0x4DD5E1, kVehiclesUpdate = 0x4DB630;

// The force split: five calls inside PhysicsLocomotion::Update, the locomotion in EBX at each.
struct SplitSiteRow {
    uintptr_t site, target;
};
constexpr SplitSiteRow kSplitSites[kProbeSplits] = {
    {0x4E4EEA, 0x4E4890},  // suspension follows (the suspension grid may own this call)
    {0x4E4F08, 0x4E57F0},  // tyres
    {0x4E4F31, 0x50D7A0},  // drag
    {0x4E4F92, 0x4E4C50},  // rolling friction
    {0x4E4FBA, 0x4E4D50},  // the rest
};

// The contact logs: a method-table slot each. TestImpulse is a this-call (J, r) that pops its two
// arguments (ret 8 somewhere in its first 0x120 bytes); RestCoeff is called with the contact in
// ECX and answers the coefficient on the x87 stack, which it leaves there for its caller.
constexpr uintptr_t kImpulseSlot = 0x608978, kTestImpulse = 0x4DC380, kTestImpulseEnd = 0x4DC4A0;
constexpr uintptr_t kCollisionSlot = 0x5F3870, kRestCoeff = 0x522B60;
constexpr uint8_t kRet8[3] = {0xC2, 0x08, 0x00};

constexpr size_t kContactCsvBuffer = 256 * 1024;
}  // namespace

// Where the stubs go on: the host's call targets as found at the sites.
extern "C" {
__attribute__((used)) uintptr_t g_benchProbeTarget[2] = {kCollisionStage, kVehiclesUpdate};
__attribute__((used)) uintptr_t g_benchSplitTarget[kProbeSplits] = {};
__attribute__((used)) uintptr_t g_benchRestCoeff = kRestCoeff;
}

namespace {

class HostMemory : public BenchMemory {
public:
    bool Read(uint32_t address, void* out, size_t count) override { return SafeReadChecked(address, out, count); }
};

struct ProbeState {
    // The bench car, as the bench gave it before this step.
    uint32_t vehicle = 0, bodyOff = 0, velOff = 0;
    ProbeSnapshots step{};
    // The locomotion and Vehicle the integration probe last recorded (the split stubs, which run
    // before it in the step, go by the previous step's).
    uint32_t seenLocomotion = 0, seenVehicle = 0;
    bool probesOnce = false, inputsOnce = false, contactOnce = false;
    bool probesTried = false, probesOn = false, integrationOn = false, splitOn = false;
};
ProbeState g;

struct InputState {
    uintptr_t host[kBenchGetters] = {};
    float real[kBenchGetters] = {};
    bool hooked = false;
    GetterRules rules{};
};
InputState g_in;

struct ContactState {
    TextFile imp, coll;
    bool impOn = false, collOn = false;
    uintptr_t testImpulse = 0;
    ContactStamp stamp{};
    TrackedProp props[kTrackedPropSlots] = {};
    long tracked = 0, refused = 0;
};
ContactState g_c;

BenchProbeSources g_src{};

uint32_t OwnerOfLocomotion(uint32_t locomotion)
{
    uint32_t owner = 0;
    return locomotion && TryReadDword(locomotion + kProbeOwner, &owner) ? owner : 0;
}

// The bench car's body: its velocity and the vector after it.
bool ReadBody(ProbePoint* p)
{
    p->valid = false;
    if (!g.vehicle || !g.velOff) return false;
    const uintptr_t body = SafeReadPtr(g.vehicle + g.bodyOff);
    float six[6];
    if (!body || !SafeReadChecked(body + g.velOff, six, sizeof six)) return false;
    p->vel = {six[0], six[1], six[2]};
    p->spin = {six[3], six[4], six[5]};
    p->valid = true;
    return true;
}

}  // namespace

// ---- controller getters

namespace {
using HostGetter = float(__attribute__((thiscall)) *)(void* controller);
using HostSteer = float(__attribute__((thiscall)) *)(void* controller, uint8_t* out);

float Answer(BenchGetter which, float real)
{
    const int i = static_cast<int>(which);
    g_in.real[i] = real;
    if (which == BenchGetter::Gas) g_in.rules.realGas = real;
    return BenchGetterAnswer(which, real, g_in.rules);
}

template <BenchGetter which>
float __attribute__((thiscall)) Getter(void* controller)
{
    const float real = reinterpret_cast<HostGetter>(g_in.host[static_cast<int>(which)])(controller);
    return Answer(which, real);
}

float __attribute__((thiscall)) SteerGetter(void* controller, uint8_t* out)
{
    const float real = reinterpret_cast<HostSteer>(g_in.host[static_cast<int>(BenchGetter::Steer)])(controller, out);
    const uint8_t zero = 0;
    if (g_in.rules.scriptDrives && out) SafeWriteChecked(reinterpret_cast<uintptr_t>(out), &zero, 1);
    return Answer(BenchGetter::Steer, real);
}
}  // namespace

bool BenchHookControllerInputs()
{
    if (g.inputsOnce) return g_in.hooked;
    g.inputsOnce = true;
    uint32_t found[kBenchGetters] = {};
    const bool expected = SafeRead(kGetterSlots, found, sizeof found) && !memcmp(found, kRetailGetters, sizeof found);
    const uintptr_t ours[kBenchGetters] = {
        reinterpret_cast<uintptr_t>(&Getter<BenchGetter::Gas>),       reinterpret_cast<uintptr_t>(&Getter<BenchGetter::SecondAxis>),
        reinterpret_cast<uintptr_t>(&Getter<BenchGetter::Brake>),     reinterpret_cast<uintptr_t>(&SteerGetter),
        reinterpret_cast<uintptr_t>(&Getter<BenchGetter::SteerLeft>), reinterpret_cast<uintptr_t>(&Getter<BenchGetter::SteerRight>),
        reinterpret_cast<uintptr_t>(&Getter<BenchGetter::Handbrake>)};
    int written = 0;
    if (expected) {
        for (int i = 0; i < kBenchGetters; ++i) g_in.host[i] = found[i];
        while (written < kBenchGetters && PatchImportSlot(kGetterSlots + 4 * written, reinterpret_cast<const void*>(ours[written]))) written += 1;
        // A slot that would not change: the ones before it go back, so the table is all the host's.
        if (written < kBenchGetters)
            for (int i = written - 1; i >= 0; --i) PatchImportSlot(kGetterSlots + 4 * i, reinterpret_cast<const void*>(found[i]));
    }
    if (!expected || written < kBenchGetters) {
        Log("[bench] HumanVehicleController vtable 0x6081D4 slots 6..12 not as expected - bench_script off");
        return false;
    }
    g_in.hooked = true;
    Log("[bench] bench_script on: controller getters hooked (HumanVehicleController vtable 0x6081D4)");
    return true;
}

void BenchSetScriptControl(bool inControl, const BenchScriptInputs& inputs)
{
    g_in.rules.scriptDrives = inControl;
    g_in.rules.gas = inputs.gas;
    g_in.rules.brake = inputs.brake;
    g_in.rules.steer = inputs.steer;
    g_in.rules.handbrake = inputs.handbrake;
}

void BenchSetPropGovernor(bool on, float gasCap, float minBrake)
{
    g_in.rules.governor = on;
    g_in.rules.gasCap = gasCap;
    g_in.rules.minBrake = minBrake;
}

BenchRealInputs BenchLastRealInputs()
{
    const float* r = g_in.real;
    return BenchRealInputs{r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
}

// ---- in-step probes

// Called from a site in place of the host's call: every register and the flags kept around
// `body(n, StubRegs*)`, then on into the call's target (`targets`[n]) with the return address and
// stacked arguments as they came.
#define BENCH_ENTRY_STUB(stub, body, n, targets)                \
    extern "C" __attribute__((naked)) void stub()                \
    {                                                            \
        __asm__(".intel_syntax noprefix\n"                       \
                "pushfd\n"                                       \
                "pushad\n"                                       \
                "cld\n"                                          \
                "push esp\n"                                     \
                "push " #n "\n"                                  \
                "call _" #body "\n"                              \
                "add esp, 8\n"                                   \
                "popad\n"                                        \
                "popfd\n"                                        \
                "jmp dword ptr [_" #targets " + 4 * " #n "]\n"   \
                ".att_syntax prefix\n");                         \
    }

extern "C" __attribute__((used)) void __cdecl BenchProbePointBody(int point, const StubRegs*)
{
    BenchTakeSnapshot(point);
}
BENCH_ENTRY_STUB(BenchBeforeCollisionStub, BenchProbePointBody, 0, g_benchProbeTarget)
BENCH_ENTRY_STUB(BenchBeforeVehiclesStub, BenchProbePointBody, 1, g_benchProbeTarget)

void BenchTakeSnapshot(int point)
{
    if (point < 0 || point >= kProbePoints) return;
    ReadBody(&g.step.point[point]);
}

// ---- integration probes

// The rate fix's observers of each car's force call at 0x4E5004: the key is the locomotion (EBX at
// the site), whose +0x80 is its Vehicle; the body the integrated object. Only the bench car's are
// taken.
namespace {
void BeforeForce(void* key, void*)
{
    const uint32_t locomotion = reinterpret_cast<uintptr_t>(key);
    const uint32_t owner = OwnerOfLocomotion(locomotion);
    if (!g.vehicle || owner != g.vehicle) return;
    g.seenLocomotion = locomotion;
    g.seenVehicle = owner;
    g.step.locomotion = locomotion;
    g.step.vehicle = owner;
    g.step.finalValid = SafeReadChecked(locomotion + kProbeAccumulatorAt, &g.step.final, sizeof g.step.final);
    g.step.normalsValid = SafeReadChecked(locomotion + kProbeNormalsAt, g.step.normals, sizeof g.step.normals);
    BenchTakeSnapshot(2);
}

void AfterForce(void* key)
{
    if (!g.vehicle || OwnerOfLocomotion(reinterpret_cast<uintptr_t>(key)) != g.vehicle) return;
    BenchTakeSnapshot(3);
}
}  // namespace

// ---- force split

extern "C" __attribute__((used)) void __cdecl BenchSplitBody(int split, const StubRegs* regs)
{
    if (!g.vehicle || g.seenVehicle != g.vehicle || OwnerOfLocomotion(regs->ebx) != g.vehicle) return;
    g.step.splitValid[split] =
        SafeReadChecked(g.seenLocomotion + kProbeAccumulatorAt, &g.step.split[split], sizeof g.step.split[split]);
    if (split == 0) g.step.argsValid = SafeReadChecked(regs->esp + 8, g.step.splitArgs, sizeof g.step.splitArgs);
}

// The split stubs: at a site inside PhysicsLocomotion::Update, the locomotion in EBX.
BENCH_ENTRY_STUB(BenchSplitStub0, BenchSplitBody, 0, g_benchSplitTarget)
BENCH_ENTRY_STUB(BenchSplitStub1, BenchSplitBody, 1, g_benchSplitTarget)
BENCH_ENTRY_STUB(BenchSplitStub2, BenchSplitBody, 2, g_benchSplitTarget)
BENCH_ENTRY_STUB(BenchSplitStub3, BenchSplitBody, 3, g_benchSplitTarget)
BENCH_ENTRY_STUB(BenchSplitStub4, BenchSplitBody, 4, g_benchSplitTarget)
#undef BENCH_ENTRY_STUB

namespace {
// The five sites, each the retail call or, at a site the suspension grid rewrote, our own; the
// split stubs go on to the target found there.
bool ArmSplit()
{
    // Every span this system wrote so far (the installer writes a few hundred); once a run.
    constexpr size_t kSpans = 4096;
    static HostRange ranges[kSpans];
    static OwnSpan spans[kSpans];
    const size_t count = GetOwnCodeWrites(ranges, kSpans);
    const size_t n = count < kSpans ? count : kSpans;
    for (size_t i = 0; i < n; ++i) spans[i] = OwnSpan{static_cast<uint32_t>(ranges[i].start), static_cast<uint32_t>(ranges[i].end)};
    void (*const stubs[kProbeSplits])() = {BenchSplitStub0, BenchSplitStub1, BenchSplitStub2, BenchSplitStub3, BenchSplitStub4};
    uint8_t expected[kProbeSplits][5], calls[kProbeSplits][5];
    HostSite sites[kProbeSplits];
    uintptr_t targets[kProbeSplits];
    for (int i = 0; i < kProbeSplits; ++i) {
        const SplitSiteRow& row = kSplitSites[i];
        uint32_t target = 0;
        if (!SafeRead(row.site, expected[i], 5) ||
            ClassifySplitSite(row.site, expected[i], row.target, spans, n, &target) == SplitSite::Other) {
            Log("[bench] force-split site %08X is not the expected call to %08X - split off", static_cast<unsigned>(row.site),
                static_cast<unsigned>(row.target));
            return false;
        }
        targets[i] = target;
        PutRel32(calls[i], kCallRel32, row.site, stubs[i]);
        sites[i] = HostSite{row.site, 5, expected[i], calls[i]};
    }
    for (int i = 0; i < kProbeSplits; ++i) g_benchSplitTarget[i] = targets[i];
    if (ApplySites(SiteGroup{sites, kProbeSplits, true}).result != SitesResult::Applied) {
        Log("[bench] force-split site %08X is not the expected call to %08X - split off",
            static_cast<unsigned>(kSplitSites[0].site), static_cast<unsigned>(kSplitSites[0].target));
        return false;
    }
    Log("[bench] force split on: suspension / tyres / drag / rolling friction / rest, snapshots of the force accumulator "
        "at 5 calls in PhysicsLocomotion::Update");
    return true;
}
}  // namespace

void SetBenchProbeSources(const BenchProbeSources& sources)
{
    g_src = sources;
}

void BenchArmProbes()
{
    if (g.probesOnce) return;
    g.probesOnce = true;
    g.probesTried = true;
    const SplitSiteRow probes[2] = {{kCollisionSite, kCollisionStage}, {kVehiclesSite, kVehiclesUpdate}};
    void (*const stubs[2])() = {BenchBeforeCollisionStub, BenchBeforeVehiclesStub};
    uint8_t expected[2][5], calls[2][5];
    HostSite sites[2];
    for (int i = 0; i < 2; ++i) {
        PutRel32(expected[i], kCallRel32, probes[i].site, probes[i].target);
        PutRel32(calls[i], kCallRel32, probes[i].site, stubs[i]);
        sites[i] = HostSite{probes[i].site, 5, expected[i], calls[i]};
    }
    const SitesOutcome applied = ApplySites(SiteGroup{sites, 2, true});
    if (applied.result != SitesResult::Applied) {
        const SplitSiteRow& bad = probes[applied.site < 2 ? applied.site : 0];
        Log("[bench] in-step probe site %08X is not the expected call to %08X - probes off", static_cast<unsigned>(bad.site),
            static_cast<unsigned>(bad.target));
        return;
    }
    g.probesOn = true;
    Log("[bench] in-step probes on: before collision (0x4DD5BA) and before VehicleCentral::Update (0x4DD5E1)");
    if (!g_src.setIntegrationObservers || !g_src.setIntegrationObservers(BeforeForce, AfterForce)) {
        Log("[bench] integration probe site 0x4E5004 not available - that split is off");
        return;
    }
    g.integrationOn = true;
    Log("[bench] integration probes on: around ArticulatedPhysicsObject::Update (0x4E5004, via ratefix)");
    g.splitOn = ArmSplit();
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
}

bool BenchProbesTried()
{
    return g.probesTried;
}

bool BenchForceSplitOn()
{
    return g.splitOn;
}

void BenchProbesBeginStep(uint32_t vehicle, uint32_t bodyOff, uint32_t velOff)
{
    g.vehicle = vehicle;
    g.bodyOff = bodyOff;
    g.velOff = velOff;
    ClearProbeStep(g.step);
}

const ProbeSnapshots& BenchProbesEndStep()
{
    ReadBody(&g.step.end);
    return g.step;
}

// ---- impulse log

namespace {
using HostTestImpulse = uint32_t(__attribute__((thiscall)) *)(void* self, const float* j, uint32_t r);

// In the slot of TestImpulse: what the bench keeps of the impulse, then the host's function with
// the same arguments, whose answer goes back as it gave it.
uint32_t __attribute__((thiscall)) ImpulseLogger(void* self, const float* j, uint32_t r)
{
    float jv[3];
    if (g_c.impOn && SafeReadChecked(reinterpret_cast<uintptr_t>(j), jv, sizeof jv)) {
        HostMemory memory;
        char row[1024];
        uint32_t track = 0, vtable = 0;
        const int n = BenchImpulseSeen(memory, jv, r, g_c.stamp, g.vehicle, &track, &vtable, row, sizeof row);
        if (track)
            TrackProp(g_c.props, &g_c.tracked, &g_c.refused, track, vtable, g_c.stamp.simMs, g_c.stamp.runOrRate);
        if (n > 0) WriteTextFile(g_c.imp, row, static_cast<size_t>(n));
    }
    return reinterpret_cast<HostTestImpulse>(g_c.testImpulse)(self, j, r);
}

bool HasRet8(uintptr_t from, uintptr_t to)
{
    uint8_t code[kTestImpulseEnd - kTestImpulse];
    if (!SafeRead(from, code, to - from)) return false;
    for (size_t i = 0; i + sizeof kRet8 <= sizeof code; ++i)
        if (!memcmp(code + i, kRet8, sizeof kRet8)) return true;
    return false;
}

// The file opened with its header, then the slot rewritten; false, with nothing kept, when either
// fails.
bool TakeSlot(uintptr_t slot, const void* replacement, const char* name, const char* header, TextFile& file, bool& on)
{
    if (!OpenTextFile(file, name, kContactCsvBuffer, false, LineEnds::LineFeed)) return false;
    WriteTextFile(file, header);
    on = true;
    if (PatchImportSlot(slot, replacement)) return true;
    on = false;
    CloseTextFile(file);
    return false;
}

void ArmImpulseLog()
{
    uint32_t slot = 0;
    const bool expected = TryReadDword(kImpulseSlot, &slot) && slot == kTestImpulse && HasRet8(kTestImpulse, kTestImpulseEnd);
    if (expected) g_c.testImpulse = slot;
    if (!expected || !TakeSlot(kImpulseSlot, reinterpret_cast<const void*>(&ImpulseLogger), "veltra_imp.csv", kImpulseHeader,
                               g_c.imp, g_c.impOn)) {
        Log("[script] impulse log: vtable slot 0x608978 (%08X) / ret 8 not as expected - no veltra_imp.csv",
            static_cast<unsigned>(slot));
        return;
    }
    Log("[script] impulse log on (TestImpulse via 0x608978) -> veltra_imp.csv");
}
}  // namespace

// ---- collision log

namespace {
// A side stack of the calls under way: RestCoeff's caller and the contact it was given.
struct RestCall {
    uint32_t returnTo, contact;
};
constexpr int kRestDepth = 8;
RestCall g_restCalls[kRestDepth];
int g_restDepth;

// Below the landing body's registers: the FPU state (ST0 at +28 of it), the flags, the slot of the
// caller's return address.
constexpr uint32_t kLandingSt0 = 28;
constexpr uint32_t kLandingReturnSlot = 108 + 4;
}  // namespace

// On entry to RestCoeff: the caller's return address goes on the side stack and the landing takes
// its place, so the coefficient can be read where RestCoeff leaves it. A full side stack (not met:
// the host does not nest these calls) lets the call go by unlogged.
extern "C" __attribute__((used)) void __cdecl BenchRestCoeffEnterBody(StubRegs* regs);
extern "C" void BenchRestCoeffLandingStub();
extern "C" __attribute__((used)) void __cdecl BenchRestCoeffEnterBody(StubRegs* regs)
{
    if (g_restDepth >= kRestDepth) return;
    uint32_t* returnSlot = reinterpret_cast<uint32_t*>(regs->esp + 4);
    g_restCalls[g_restDepth++] = RestCall{*returnSlot, regs->ecx};
    *returnSlot = reinterpret_cast<uintptr_t>(&BenchRestCoeffLandingStub);
}
extern "C" __attribute__((naked)) void BenchRestCoeffEntryStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _BenchRestCoeffEnterBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_benchRestCoeff]\n"
            ".att_syntax prefix\n");
}

// Where RestCoeff returns: the coefficient read off the saved FPU state (it stays on the x87 stack
// for the host), the row written, the caller's return address put back.
extern "C" __attribute__((used)) void __cdecl BenchRestCoeffLandingBody(StubRegs* regs)
{
    const RestCall call = g_restCalls[--g_restDepth];
    memcpy(reinterpret_cast<void*>(regs->esp + kLandingReturnSlot), &call.returnTo, 4);
    long double st0 = 0;
    memcpy(&st0, reinterpret_cast<const void*>(regs->esp + kLandingSt0), 10);
    if (!g_c.collOn) return;
    HostMemory memory;
    char row[256];
    const int n = BenchCollisionSeen(memory, call.contact, static_cast<float>(st0), g_c.stamp, row, sizeof row);
    if (n > 0) WriteTextFile(g_c.coll, row, static_cast<size_t>(n));
}
extern "C" __attribute__((naked)) void BenchRestCoeffLandingStub()
{
    __asm__(VELTRA_LANDING_STUB("BenchRestCoeffLandingBody"));
}

namespace {
void ArmCollisionLog()
{
    uint32_t slot = 0;
    const bool expected = TryReadDword(kCollisionSlot, &slot) && slot == kRestCoeff;
    if (expected) g_benchRestCoeff = slot;
    if (!expected || !TakeSlot(kCollisionSlot, reinterpret_cast<const void*>(&BenchRestCoeffEntryStub), "veltra_coll.csv",
                               kCollisionHeader, g_c.coll, g_c.collOn)) {
        Log("[script] collision log: vtable slot 0x5F3870 holds %08X, not 0x522B60 - no veltra_coll.csv",
            static_cast<unsigned>(slot));
        return;
    }
    Log("[script] collision log on (RestCoeff via 0x5F3870) -> veltra_coll.csv");
}
}  // namespace

void BenchArmContactLogs()
{
    if (g.contactOnce) return;
    g.contactOnce = true;
    ArmImpulseLog();
    ArmCollisionLog();
}

void BenchSetContactContext(const BenchContactContext& c)
{
    g_c.stamp = ContactStamp{c.logging, c.propMode, c.runOrRate, c.simMs, c.stepMs};
}

void BenchFlushContactLogs()
{
    if (g_c.impOn) FlushTextFile(g_c.imp);
    if (g_c.collOn) FlushTextFile(g_c.coll);
}

TrackedProp* BenchTrackedProps()
{
    return g_c.props;
}

long BenchTrackedCount()
{
    return g_c.tracked;
}

long BenchTrackedRefused()
{
    return g_c.refused;
}
