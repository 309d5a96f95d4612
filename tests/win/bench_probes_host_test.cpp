// The bench probes in-process, on the host's own code: this binary carries the host's layout, so
// HumanVehicleController's table (0x6081D4) and its getters, WPM::Update's stages (0x4DD5BA,
// 0x4DD5E1), PhysicsLocomotion::Update's five contributions (0x4E4EEA..0x4E4FBA) with the
// integration call (0x4E5004), and the TestImpulse (0x608978) and RestCoeff (0x5F3870) slots
// stand at their addresses with the shipped bytes. The stand-in's code keeps what it was given
// and adds known forces; the tests compare the bench's snapshots and rows with that.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "diag/bench_probes.h"
#include "diag/bench_probes_core.h"
#include "host_memory.h"
#include "sim/ratefix.h"
#include "standin/host/host.h"

extern "C" {
extern float standin_drive_values[4];
extern float standin_steer_values[5];
extern uint32_t standin_impulse_seen[6];
extern uint32_t standin_restcoeff_calls, standin_collision_stage_calls, standin_stage_body, standin_stage_builder;
extern float standin_split_forces[24], standin_stage_push[3];
void host_WPM_Stages(uint32_t ms);
}

namespace {

using hostmem::HasLine;

constexpr uintptr_t kGetterSlots = 0x6081EC;
constexpr uint32_t kRetailGetters[7] = {0x4F18F0, 0x4F1910, 0x4F1930, 0x4F1950, 0x4F1980, 0x4F19A0, 0x4F19C0};
constexpr uint32_t kSplitSites[5] = {0x4E4EEA, 0x4E4F08, 0x4E4F31, 0x4E4F92, 0x4E4FBA};

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
uint32_t Slot(int i)
{
    return *reinterpret_cast<const volatile uint32_t*>(kGetterSlots + 4 * i);
}
uint32_t CallTarget(uintptr_t at)
{
    int32_t rel;
    memcpy(&rel, reinterpret_cast<const void*>(at + 1), 4);
    return static_cast<uint32_t>(at + 5 + rel);
}
uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// The host's calls through the controller's table, as its own code makes them.
using Getter = float(__attribute__((thiscall)) *)(void* controller);
using SteerGetter = float(__attribute__((thiscall)) *)(void* controller, uint8_t* out);
struct Read {
    float gas, axis, brake, steer, left, right, handbrake;
    uint8_t out;
};
Read ReadAll(void* controller)
{
    Read r{};
    r.out = 7;
    r.gas = reinterpret_cast<Getter>(Slot(0))(controller);
    r.axis = reinterpret_cast<Getter>(Slot(1))(controller);
    r.brake = reinterpret_cast<Getter>(Slot(2))(controller);
    r.steer = reinterpret_cast<SteerGetter>(Slot(3))(controller, &r.out);
    r.left = reinterpret_cast<Getter>(Slot(4))(controller);
    r.right = reinterpret_cast<Getter>(Slot(5))(controller);
    r.handbrake = reinterpret_cast<Getter>(Slot(6))(controller);
    return r;
}

TEST(BenchInputs, TheGettersAnswerTheScriptTheGovernorOrThePlayer)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    ASSERT_TRUE(BenchHookControllerInputs());
    for (int i = 0; i < 7; ++i) EXPECT_NE(Slot(i), kRetailGetters[i]) << i;
    const float drive[4] = {0.9f, 0.7f, 0.2f, 0.0f};
    memcpy(standin_drive_values, drive, sizeof drive);
    standin_steer_values[0] = 1.0f;   // SteerLeft
    standin_steer_values[1] = 0.5f;   // SteerRight
    standin_steer_values[2] = 0.3f;   // the steer read
    uint32_t controller[4] = {0x6081D4};

    Read r = ReadAll(controller);
    EXPECT_FLOAT_EQ(r.gas, 0.9f);
    EXPECT_FLOAT_EQ(r.axis, 0.7f);
    EXPECT_FLOAT_EQ(r.brake, 0.2f);
    EXPECT_FLOAT_EQ(r.steer, 0.3f);
    EXPECT_EQ(r.out, 7);
    EXPECT_FLOAT_EQ(r.left, 1.0f);
    EXPECT_FLOAT_EQ(r.right, 0.5f);
    EXPECT_FLOAT_EQ(r.handbrake, 0.0f);

    BenchSetScriptControl(true, BenchScriptInputs{0.8f, 0.1f, -0.6f, 1.0f});
    r = ReadAll(controller);
    EXPECT_FLOAT_EQ(r.gas, 0.8f);
    EXPECT_FLOAT_EQ(r.axis, 0.0f);
    EXPECT_FLOAT_EQ(r.brake, 0.1f);
    EXPECT_FLOAT_EQ(r.steer, -0.6f);
    EXPECT_EQ(r.out, 0);
    EXPECT_FLOAT_EQ(r.left, 0.0f);
    EXPECT_FLOAT_EQ(r.right, 0.0f);
    EXPECT_FLOAT_EQ(r.handbrake, 1.0f);
    // What the player did meanwhile is still read.
    const BenchRealInputs real = BenchLastRealInputs();
    EXPECT_FLOAT_EQ(real.gas, 0.9f);
    EXPECT_FLOAT_EQ(real.secondAxis, 0.7f);
    EXPECT_FLOAT_EQ(real.brake, 0.2f);
    EXPECT_FLOAT_EQ(real.steer, 0.3f);
    EXPECT_FLOAT_EQ(real.steerLeft, 1.0f);
    EXPECT_FLOAT_EQ(real.steerRight, 0.5f);

    BenchSetScriptControl(false, BenchScriptInputs{});
    BenchSetPropGovernor(true, 0.4f, 0.3f);
    r = ReadAll(controller);
    EXPECT_FLOAT_EQ(r.gas, 0.4f);
    EXPECT_FLOAT_EQ(r.brake, 0.3f);
    EXPECT_FLOAT_EQ(r.steer, 0.3f);
    BenchSetPropGovernor(false, 0, 0);
    r = ReadAll(controller);
    EXPECT_FLOAT_EQ(r.gas, 0.9f);
    EXPECT_FLOAT_EQ(r.brake, 0.2f);

    EXPECT_TRUE(BenchHookControllerInputs());
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[bench] bench_script on: controller getters hooked (HumanVehicleController vtable 0x6081D4)"),
              1u);
}

TEST(BenchInputs, ASlotNotAsShippedLeavesTheTableAsItWasAndIsNotAskedAgain)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    const uint32_t other = 0x4F1000, shipped = kRetailGetters[6];
    hostmem::PutCode(kGetterSlots + 24, &other, 4);
    EXPECT_FALSE(BenchHookControllerInputs());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Slot(i), kRetailGetters[i]) << i;
    EXPECT_EQ(Slot(6), other);
    hostmem::PutCode(kGetterSlots + 24, &shipped, 4);
    EXPECT_FALSE(BenchHookControllerInputs());
    EXPECT_EQ(Slot(6), shipped);
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[bench] HumanVehicleController vtable 0x6081D4 slots 6..12 not as expected - bench_script off"),
              1u);
}

// The bench car: a Vehicle-like block with its body's pointer at +0x120, the body (the rigid body
// the integration call is made on, its velocity at +0x40), and the locomotion (the stand-in's
// physics car) whose +0x80 is the car.
struct Car {
    alignas(16) uint8_t vehicle[0x400] = {};
    alignas(16) uint8_t body[0x200] = {};
    PhysicsCar loco{};
    Car()
    {
        // As app/ connects them.
        SetBenchProbeSources({RateFixSetBenchProbe});
        const uint32_t b = Addr(body);
        memcpy(vehicle + 0x120, &b, 4);
        const uint32_t vt = 0x5F3B64;  // the rigid body's method table
        memcpy(body, &vt, 4);
        SetVelocity({1, 2, 3}, {0.1f, 0.2f, 0.3f});
        loco.vehicle = Addr(vehicle);
        loco.body = b;
    }
    void SetVelocity(BenchVec v, BenchVec w)
    {
        memcpy(body + 0x40, &v, 12);
        memcpy(body + 0x4C, &w, 12);
    }
    void Step(float seconds)
    {
        BenchProbesBeginStep(Addr(vehicle), 0x120, 0x40);
        host_WPM_Stages(4);
        host_PhysicsCar_Update(&loco, seconds);
    }
};

BenchVec Row(int row, int first)
{
    const float* f = standin_split_forces + 6 * row + first;
    return {f[0], f[1], f[2]};
}
void ExpectVec(const BenchVec& got, const BenchVec& want, const char* what)
{
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.z, want.z) << what;
}
BenchVec Minus(const BenchVec& a, const BenchVec& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

TEST(BenchProbes, SnapshotsAtTheStagesAndTheForceSplitOnTheHostsCode)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    Car car;
    standin_stage_body = Addr(car.body);
    BenchProbesBeginStep(Addr(car.vehicle), 0x120, 0x40);
    BenchArmProbes();
    EXPECT_TRUE(BenchProbesTried());
    EXPECT_TRUE(BenchForceSplitOn());
    EXPECT_NE(CallTarget(0x4DD5BA), 0x518BA0u);
    EXPECT_NE(CallTarget(0x4DD5E1), 0x4DB630u);
    const uint32_t builds = standin_stage_builder;

    // The first step: the split waits for the integration probe to have seen the car.
    car.Step(0.004f);
    EXPECT_EQ(standin_collision_stage_calls, 1u);
    car.SetVelocity({1, 2, 3}, {0.1f, 0.2f, 0.3f});
    car.Step(0.004f);
    car.SetVelocity({4, 5, 6}, {0, 0, 0});
    const ProbeSnapshots& s = BenchProbesEndStep();
    // Before the collision stage, and after its push.
    ASSERT_TRUE(s.point[0].valid && s.point[1].valid && s.point[2].valid && s.point[3].valid && s.end.valid);
    ExpectVec(s.point[0].vel, {1, 2, 3}, "point 0");
    ExpectVec(s.point[0].spin, {0.1f, 0.2f, 0.3f}, "point 0 spin");
    const BenchVec pushed{1 + standin_stage_push[0], 2 + standin_stage_push[1], 3 + standin_stage_push[2]};
    ExpectVec(s.point[1].vel, pushed, "point 1");
    ExpectVec(s.point[2].vel, pushed, "point 2");
    ExpectVec(s.end.vel, {4, 5, 6}, "end");
    EXPECT_EQ(s.locomotion, Addr(&car.loco));
    EXPECT_EQ(s.vehicle, Addr(car.vehicle));
    // Each split's difference is the stand-in's contribution between them: the suspension adds
    // nothing here, then the tyres, the drag, the rolling friction and the rest their rows.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.splitValid[i]) << i;
    ASSERT_TRUE(s.finalValid);
    ExpectVec(Minus(s.split[1].force, s.split[0].force), {0, 0, 0}, "suspension");
    const BenchVec* next[4] = {&s.split[2].force, &s.split[3].force, &s.split[4].force, &s.final.force};
    const BenchVec* prev[4] = {&s.split[1].force, &s.split[2].force, &s.split[3].force, &s.split[4].force};
    const BenchVec* nextT[4] = {&s.split[2].torque, &s.split[3].torque, &s.split[4].torque, &s.final.torque};
    const BenchVec* prevT[4] = {&s.split[1].torque, &s.split[2].torque, &s.split[3].torque, &s.split[4].torque};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        ExpectVec(Minus(*next[row], *prev[row]), Row(row, 0), "force");
        ExpectVec(Minus(*nextT[row], *prevT[row]), Row(row, 3), "torque");
    }
    // The suspension call's two stacked arguments: the locomotion and the step time.
    ASSERT_TRUE(s.argsValid);
    EXPECT_EQ(s.splitArgs[0], Addr(&car.loco));
    EXPECT_EQ(s.splitArgs[1], Bits(0.004f));
    // The drag's caller is told apart from the stage builder's.
    EXPECT_EQ(standin_stage_builder, builds);

    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[bench] in-step probes on: before collision (0x4DD5BA) and before VehicleCentral::Update (0x4DD5E1)"));
    EXPECT_TRUE(HasLine(lines, "[bench] integration probes on: around ArticulatedPhysicsObject::Update (0x4E5004, via ratefix)"));
    EXPECT_TRUE(HasLine(lines, "[bench] force split on: suspension / tyres / drag / rolling friction / rest, snapshots of the force "
                               "accumulator at 5 calls in PhysicsLocomotion::Update"));
}

TEST(BenchProbes, AnotherCarsStepLeavesTheSnapshotsInvalid)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    Car car, other;
    standin_stage_body = Addr(other.body);
    BenchProbesBeginStep(Addr(car.vehicle), 0x120, 0x40);
    BenchArmProbes();
    for (int i = 0; i < 2; ++i) {
        BenchProbesBeginStep(Addr(car.vehicle), 0x120, 0x40);
        host_PhysicsCar_Update(&other.loco, 0.004f);
    }
    const ProbeSnapshots& s = BenchProbesEndStep();
    EXPECT_FALSE(s.point[2].valid);
    EXPECT_FALSE(s.point[3].valid);
    EXPECT_FALSE(s.finalValid);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(s.splitValid[i]) << i;
    EXPECT_EQ(s.locomotion, 0u);
    // Without the car's velocity confirmed nothing is read.
    BenchProbesBeginStep(Addr(car.vehicle), 0, 0);
    host_WPM_Stages(4);
    EXPECT_FALSE(BenchProbesEndStep().point[0].valid);
}

// Each site of the probes changed: its line, and the pieces that need it left off with the
// host's bytes as they were. One case a process: a refused piece is not asked again.
// The five split sites, and with `probes` the two in-step probe sites before them.
hostmem::Bytes SiteBytes(bool probes)
{
    hostmem::Bytes all;
    for (uintptr_t at : {0x4DD5BAu, 0x4DD5E1u, 0x4E4EEAu, 0x4E4F08u, 0x4E4F31u, 0x4E4F92u, 0x4E4FBAu}) {
        if (!probes && (at == 0x4DD5BAu || at == 0x4DD5E1u)) continue;
        const hostmem::Bytes b = hostmem::BytesAt(at, 5);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}
const uint8_t kIntegrationShipped[6] = {0x55, 0x8B, 0xC8, 0xFF, 0x52, 0x0C};

void ExpectSiteRefused(uintptr_t at, const uint8_t (&call)[5], const std::string& line, bool integration)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    const hostmem::Bytes shipped = hostmem::BytesAt(at, 5);
    hostmem::PutCode(at, call, 5);
    const hostmem::Bytes before = SiteBytes(!integration);
    Car car;
    BenchProbesBeginStep(Addr(car.vehicle), 0x120, 0x40);
    BenchArmProbes();
    EXPECT_FALSE(BenchForceSplitOn());
    EXPECT_EQ(SiteBytes(!integration), before);
    EXPECT_EQ(hostmem::BytesAt(0x4E5004, 6) == hostmem::Bytes(kIntegrationShipped, kIntegrationShipped + 6), !integration);
    hostmem::PutCode(at, shipped.data(), 5);
    BenchArmProbes();
    EXPECT_FALSE(BenchForceSplitOn());
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, line));
    EXPECT_EQ(HasLine(lines, "[bench] integration probes on: around ArticulatedPhysicsObject::Update (0x4E5004, via ratefix)"),
              integration);
    EXPECT_EQ(hostmem::CountStarting(lines, "[bench] "), integration ? 3u : 1u);
}

// A call of the same length to somewhere else: another build's, or another mod's.
void CallTo(uint8_t (&out)[5], uint32_t at, uint32_t to)
{
    const uint32_t rel = to - (at + 5);
    out[0] = 0xE8;
    memcpy(out + 1, &rel, 4);
}

TEST(BenchProbes, AChangedCollisionStageCallLeavesEveryProbeOff)
{
    uint8_t call[5];
    CallTo(call, 0x4DD5BA, 0x518BB0);
    ExpectSiteRefused(0x4DD5BA, call, "[bench] in-step probe site 004DD5BA is not the expected call to 00518BA0 - probes off",
                      false);
}
TEST(BenchProbes, AJumpInPlaceOfTheVehiclesUpdateCallLeavesEveryProbeOff)
{
    uint8_t call[5];
    CallTo(call, 0x4DD5E1, 0x4DB630);
    call[0] = 0xE9;
    ExpectSiteRefused(0x4DD5E1, call, "[bench] in-step probe site 004DD5E1 is not the expected call to 004DB630 - probes off",
                      false);
}
TEST(BenchProbes, AChangedDragCallLeavesTheSplitOffAndTheOtherProbesOn)
{
    uint8_t call[5];
    CallTo(call, 0x4E4F31, 0x50D7B0);
    ExpectSiteRefused(0x4E4F31, call, "[bench] force-split site 004E4F31 is not the expected call to 0050D7A0 - split off", true);
}
TEST(BenchProbes, AnotherModsSuspensionCallLeavesTheSplitOff)
{
    uint8_t call[5];
    CallTo(call, 0x4E4EEA, 0x4E4C50);
    ExpectSiteRefused(0x4E4EEA, call, "[bench] force-split site 004E4EEA is not the expected call to 004E4890 - split off", true);
}
TEST(BenchProbes, AChangedRestCallLeavesTheSplitOff)
{
    uint8_t call[5];
    CallTo(call, 0x4E4FBA, 0x4E4D60);
    ExpectSiteRefused(0x4E4FBA, call, "[bench] force-split site 004E4FBA is not the expected call to 004E4D50 - split off", true);
}

}  // namespace

// Our own rewrite of the suspension call (as the suspension grid's): the same two arguments,
// popped. Counts its calls.
extern "C" {
__attribute__((used)) uint32_t g_benchTestSuspensionCalls;
__attribute__((naked)) void BenchTestSuspension()
{
    __asm__(".intel_syntax noprefix\n"
            "inc dword ptr [_g_benchTestSuspensionCalls]\n"
            "ret 8\n"
            ".att_syntax prefix\n");
}
}

namespace {

TEST(BenchProbes, TheSplitTimesThroughOurOwnRewriteOfTheSuspensionCall)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    uint8_t call[5];
    CallTo(call, 0x4E4EEA, Addr(reinterpret_cast<const void*>(&BenchTestSuspension)));
    ASSERT_TRUE(WriteHostCode(0x4E4EEA, call, 5));
    Car car;
    BenchProbesBeginStep(Addr(car.vehicle), 0x120, 0x40);
    BenchArmProbes();
    EXPECT_TRUE(BenchForceSplitOn());
    EXPECT_NE(CallTarget(0x4E4EEA), Addr(reinterpret_cast<const void*>(&BenchTestSuspension)));
    car.Step(0.004f);
    car.Step(0.004f);
    EXPECT_EQ(g_benchTestSuspensionCalls, 2u);
    const ProbeSnapshots& s = BenchProbesEndStep();
    EXPECT_TRUE(s.splitValid[0]);
    EXPECT_TRUE(s.splitValid[4]);
    ExpectVec(Minus(s.split[2].force, s.split[1].force), Row(0, 0), "tyres");
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[bench] force-split site"), 0u);
}

}  // namespace

namespace {

// A contact record of the impulse solver: its bodies at +8 and +12, each with its owner at +24;
// owner A belongs to `carOfA` (its +8), owner B's first dword is its method table.
struct ImpulseContact {
    alignas(16) uint8_t r[0x100] = {};
    alignas(16) uint8_t bodyA[64] = {}, bodyB[64] = {};
    alignas(16) uint8_t ownerA[64] = {}, ownerB[64] = {};
    ImpulseContact(uint32_t carOfA, uint32_t vtableOfB)
    {
        Put(r + 8, Addr(bodyA));
        Put(r + 12, Addr(bodyB));
        Put(bodyA + 24, Addr(ownerA));
        Put(bodyB + 24, Addr(ownerB));
        Put(ownerA + 8, carOfA);
        Put(ownerB, vtableOfB);
        for (uint32_t at = 0x38; at <= 0xF0; at += 4) {
            const float v = 0.5f * static_cast<float>(at) - 3.0f;
            memcpy(r + at - 12, &v, 4);
        }
    }
    static void Put(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }
};

using TestImpulse = uint32_t(__attribute__((thiscall)) *)(void* self, const float* j, const void* r);

uint32_t Impulse(void* solver, const float (&j)[3], const ImpulseContact& c)
{
    return reinterpret_cast<TestImpulse>(*reinterpret_cast<const volatile uint32_t*>(0x608978))(solver, j, c.r);
}

// RestCoeff through its slot as the host calls it: the contact in ECX, the answer on the x87 stack.
float RestCoeff(const void* contact)
{
    const uint32_t fn = *reinterpret_cast<const volatile uint32_t*>(0x5F3870);
    float r;
    __asm__ volatile("call *%[fn]" : "=t"(r), "+c"(contact) : [fn] "r"(fn) : "eax", "edx", "memory", "cc");
    return r;
}

std::string ReadFile(const char* name)
{
    FILE* f = fopen(name, "rb");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) out.push_back(text.substr(from, at - from));
    return out;
}

TEST(BenchContactLogs, RowsOverTheThresholdsPropsTrackedOnceAndTheHostGetsItsAnswers)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    Car car;
    BenchProbesBeginStep(Addr(car.vehicle), 0x120, 0x40);
    BenchArmContactLogs();
    EXPECT_NE(*reinterpret_cast<const volatile uint32_t*>(0x608978), 0x4DC380u);
    EXPECT_NE(*reinterpret_cast<const volatile uint32_t*>(0x5F3870), 0x522B60u);
    BenchSetContactContext(BenchContactContext{true, true, 240, 1500.5, 4});

    uint32_t solver[4] = {};
    const float hard[3] = {30, 40, 1}, soft[3] = {30, 40, 0};  // |J|^2 2501 and 2500
    ImpulseContact prop(Addr(car.vehicle), 0x607F0C), others(0x12345678, 0x608074);
    const uint32_t calls = standin_impulse_seen[0];
    EXPECT_EQ(Impulse(solver, hard, prop), 1u);
    EXPECT_EQ(standin_impulse_seen[0], calls + 1);
    EXPECT_EQ(standin_impulse_seen[1], Addr(solver));
    EXPECT_EQ(standin_impulse_seen[5], Addr(prop.r));
    float seenJ[3];
    memcpy(seenJ, &standin_impulse_seen[2], 12);
    EXPECT_EQ(seenJ[0], 30.0f);
    EXPECT_EQ(seenJ[2], 1.0f);
    Impulse(solver, hard, prop);  // the same prop again
    Impulse(solver, soft, prop);  // not above the prop threshold
    Impulse(solver, hard, others);
    EXPECT_EQ(standin_impulse_seen[0], calls + 4);
    EXPECT_EQ(BenchTrackedCount(), 1);
    const TrackedProp& t = BenchTrackedProps()[0];
    EXPECT_EQ(t.object, Addr(prop.ownerB));
    EXPECT_EQ(t.vtable, 0x607F0Cu);
    EXPECT_EQ(t.hitMs, 1500.5);
    EXPECT_EQ(t.propRate, 240);
    EXPECT_EQ(BenchTrackedProps()[1].object, 0u);

    // A full table: 47 more props fill it, the 49th is turned away and counted.
    std::vector<std::unique_ptr<ImpulseContact>> more;
    for (int i = 0; i < 48; ++i) {
        more.push_back(std::make_unique<ImpulseContact>(Addr(car.vehicle), 0x607F0C));
        Impulse(solver, hard, *more.back());
    }
    EXPECT_EQ(BenchTrackedCount(), 48);
    EXPECT_EQ(BenchTrackedRefused(), 1);

    // RestCoeff: the host gets the coefficient it answered; the row has it.
    alignas(16) uint8_t contact[256] = {};
    ImpulseContact::Put(contact + 20, 0x0012AB00);
    ImpulseContact::Put(contact + 24, 0x0034CD00);
    const float normal[3] = {0.0f, 1.0f, -0.5f}, dist = 0.0125f, dvn = -1.25f, rest = 0.35f, slow = 0.25f;
    memcpy(contact + 36, normal, 12);
    memcpy(contact + 48, &dist, 4);
    memcpy(contact + 128, &dvn, 4);
    memcpy(contact + 132, &rest, 4);
    const uint32_t restCalls = standin_restcoeff_calls;
    EXPECT_EQ(RestCoeff(contact), 0.35f);
    memcpy(contact + 128, &slow, 4);  // within the prop modes' 0.5
    EXPECT_EQ(RestCoeff(contact), 0.35f);
    EXPECT_EQ(standin_restcoeff_calls, restCalls + 2);

    BenchFlushContactLogs();
    const std::string imp = ReadFile("veltra_imp.csv"), coll = ReadFile("veltra_coll.csv");
    EXPECT_EQ(imp.find('\r'), std::string::npos);
    EXPECT_EQ(coll.find('\r'), std::string::npos);
    const auto impRows = SplitLines(imp), collRows = SplitLines(coll);
    // The header, the two hard hits of the prop, the others' impulse, the 48 more.
    ASSERT_EQ(impRows.size(), 1u + 3u + 48u);
    EXPECT_EQ(impRows[0].rfind("t_ms,step_ms,run,jx,jy,jz,s38,s3C,", 0), 0u);
    std::string want = "1500.5,4,240,30.000,40.000,1.000";
    for (uint32_t at = 0x38; at <= 0xF0; at += 4) {
        char cell[32];
        snprintf(cell, sizeof cell, ",%.6g", 0.5 * at - 3.0);
        want += cell;
    }
    EXPECT_EQ(impRows[1], want);
    EXPECT_EQ(impRows[3].substr(0, want.size()), want);
    ASSERT_EQ(collRows.size(), 2u);
    EXPECT_EQ(collRows[0], "t_ms,step_ms,run,objA,objB,nx,ny,nz,dist,dvn,rest");
    EXPECT_EQ(collRows[1], "1500.5,4,240,0012AB00,0034CD00,0.0000,1.0000,-0.5000,0.01250,-1.2500,0.35000");

    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[script] impulse log on (TestImpulse via 0x608978) -> veltra_imp.csv"));
    EXPECT_TRUE(HasLine(lines, "[script] collision log on (RestCoeff via 0x5F3870) -> veltra_coll.csv"));
}

TEST(BenchContactLogs, SlotsNotAsShippedLeaveTheHostsFunctionsAndWriteNoFile)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    // The impulse slot as shipped but its function without its ret 8; the collision slot another's.
    const uint32_t other = 0x522B70;
    hostmem::PutCode(0x5F3870, &other, 4);
    const hostmem::Bytes ret8 = hostmem::BytesAt(0x4DC380, 0x120);
    size_t at = 0;
    while (at + 3 <= ret8.size() && !(ret8[at] == 0xC2 && ret8[at + 1] == 0x08 && ret8[at + 2] == 0x00)) ++at;
    ASSERT_LT(at + 3, ret8.size());
    hostmem::PutCodeByte(0x4DC380 + at + 1, 0x04);
    BenchArmContactLogs();
    EXPECT_EQ(*reinterpret_cast<const volatile uint32_t*>(0x608978), 0x4DC380u);
    EXPECT_EQ(*reinterpret_cast<const volatile uint32_t*>(0x5F3870), other);
    EXPECT_EQ(GetFileAttributesA("veltra_imp.csv"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("veltra_coll.csv"), INVALID_FILE_ATTRIBUTES);
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[script] impulse log: vtable slot 0x608978 (004DC380) / ret 8 not as expected - no veltra_imp.csv"));
    EXPECT_TRUE(HasLine(lines, "[script] collision log: vtable slot 0x5F3870 holds 00522B70, not 0x522B60 - no veltra_coll.csv"));
}

}  // namespace
