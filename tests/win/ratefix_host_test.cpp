// The rate fix's two detours in-process, on the host's own code: this binary carries the host's
// layout, so the toy car's bottom-out call and spin step sit at their fixed addresses with the
// shipped bytes, and the tests call them with chosen registers around the fix's step calls.
#include <windows.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "register_probe.h"
#include "sim/ratefix.h"
#include "standin/host/host.h"

extern "C" void RateFixLiftStub();
extern "C" void RateFixSpinStub();

namespace {

uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

uint32_t CallTarget(uintptr_t at)
{
    int32_t rel;
    memcpy(&rel, reinterpret_cast<const void*>(at + 1), 4);
    return static_cast<uint32_t>(at + 5 + rel);
}

// The registers the host's own code leaves alone come back as the host's caller had them.
void ExpectHostKept(const RegisterSet& in, const RegisterSet& out)
{
    EXPECT_EQ(out.ebx, in.ebx);
    EXPECT_EQ(out.esi, in.esi);
    EXPECT_EQ(out.edi, in.edi);
    EXPECT_EQ(out.ebp, in.ebp);
}

class RateFixHost : public testing::Test {
protected:
    static void SetUpTestSuite() { installed = InstallRateFix(); }
    void SetUp() override
    {
        ASSERT_TRUE(installed);
        saved = host_toy_car;
        savedLift = host_toy_lift;
    }
    void TearDown() override
    {
        RateFixEndStep();
        RateFixBeginStep(17, false);  // back to the reset path for whatever runs next
        RateFixSetLiftProbeVehicle(nullptr);
        RateFixTakeLiftProbe(nullptr);
        host_toy_car = saved;
        host_toy_lift = savedLift;
    }
    static bool installed;
    ToyCar saved;
    ToyLift savedLift;
};
bool RateFixHost::installed;

const uint8_t kLiftAround[6] = {0x8B, 0x89, 0xA8, 0x04, 0x00, 0x00};
const uint8_t kSpinAfter[7] = {0xDF, 0xE0, 0xF6, 0xC4, 0x05, 0x7A, 0x64};

TEST_F(RateFixHost, TheDetoursGoInAtTheSitesAndNothingAroundThemChanges)
{
    const auto* lift = reinterpret_cast<const uint8_t*>(0x4E57D2);
    EXPECT_EQ(memcmp(lift, kLiftAround, sizeof kLiftAround), 0);
    EXPECT_EQ(lift[6], 0xE8);
    EXPECT_EQ(CallTarget(0x4E57D8), reinterpret_cast<uint32_t>(&RateFixLiftStub));
    EXPECT_EQ(lift[11], 0xC2) << "the host's ret 8 after the call";

    const auto* spin = reinterpret_cast<const uint8_t*>(0x521494);
    EXPECT_EQ(spin[0], 0xE8);
    EXPECT_EQ(CallTarget(0x521494), reinterpret_cast<uint32_t>(&RateFixSpinStub));
    EXPECT_EQ(spin[5], 0x90);
    EXPECT_EQ(memcmp(spin + 6, kSpinAfter, sizeof kSpinAfter), 0);
}

// The host's bottom-out call (thiscall on the car: three floats, t) through the detour: the lift
// object adds the lift scaled by t x 60 on a corrected step only, and the host gets back every
// register as its own call would leave them.
TEST_F(RateFixHost, TheLiftIsScaledOnCorrectedStepsOnlyAndTheHostsRegistersAreKept)
{
    struct Case {
        const char* name;
        uint32_t stepMs;
        bool notPlain60;
        float t;
        float factor;
    };
    const Case cases[] = {
        {"a 240 Hz step", 4, true, 0.004f, 0.24f},
        {"a 5 ms step", 5, true, 0.005f, 0.3f},
        {"a forced 16 ms step", 16, true, 0.016f, 0.96f},
        {"a plain 60 Hz step", 17, false, 0.017f, 1.0f},
        {"the vanilla path", 16, false, 0.016f, 1.0f},
        {"a corrected step with t 0", 4, true, 0.0f, 1.0f},
        {"a corrected step with t below 0", 4, true, -0.004f, 1.0f},
    };
    RateFixSetLiftProbeVehicle(&host_toy_lift);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_toy_lift.sum[0] = host_toy_lift.sum[1] = host_toy_lift.sum[2] = 0;
        float push[3] = {0.25f, 0.5f, -1.0f};
        RateFixBeginStep(c.stepMs, c.notPlain60);
        RegisterSet in{0xA0A0A0A0, 0xB1B1B1B1, reinterpret_cast<uint32_t>(&host_toy_car), 0xD3D3D3D3, 0x51515151,
                       0xD1D1D1D1, 0xBEBEBEBE, kFlagCF | kFlagZF | 0x2, {reinterpret_cast<uint32_t>(push), Bits(c.t)}, 0};
        RegisterSet out{};
        CallWithRegisters(host_BottomOut, &in, &out);
        RateFixEndStep();

        EXPECT_FLOAT_EQ(host_toy_lift.sum[0], 0.25f * c.factor);
        EXPECT_FLOAT_EQ(host_toy_lift.sum[1], 0.5f * c.factor);
        EXPECT_FLOAT_EQ(host_toy_lift.sum[2], -1.0f * c.factor);
        float lastScale = 0;
        EXPECT_EQ(RateFixTakeLiftProbe(&lastScale), 0.5f) << "the probe sums the lift as the host gave it";
        EXPECT_FLOAT_EQ(lastScale, c.factor);

        // As after the host's mov eax, [ecx] and its call of the lift method.
        EXPECT_EQ(out.eax, reinterpret_cast<uint32_t>(host_vt_ToyLift));
        EXPECT_EQ(out.ecx, reinterpret_cast<uint32_t>(&host_toy_lift));
        EXPECT_EQ(out.edx, reinterpret_cast<uint32_t>(push)) << "the method's own use of EDX";
        ExpectHostKept(in, out);
        EXPECT_EQ(out.eflags & kTestableFlags, in.eflags & kTestableFlags);
        EXPECT_EQ(out.stackDelta, -8) << "ret 8";
    }
}

TEST_F(RateFixHost, TheLiftProbeSumsOnlyItsObjectAndStartsAgainWhenTaken)
{
    float push[3] = {0, 0.5f, 0};
    auto call = [&] {
        RegisterSet in{0, 0, reinterpret_cast<uint32_t>(&host_toy_car), 0, 0, 0, 0, 0x2,
                       {reinterpret_cast<uint32_t>(push), Bits(0.004f)}, 0};
        RegisterSet out{};
        RateFixBeginStep(4, true);
        CallWithRegisters(host_BottomOut, &in, &out);
        RateFixEndStep();
    };
    RateFixSetLiftProbeVehicle(&host_toy_car);  // the car, not the object the call goes to
    call();
    float scale = 0;
    EXPECT_EQ(RateFixTakeLiftProbe(&scale), 0.0f);
    EXPECT_EQ(scale, 1.0f);

    RateFixSetLiftProbeVehicle(&host_toy_lift);
    push[1] = 0.5f;
    call();
    push[1] = 0.25f;
    call();
    EXPECT_EQ(RateFixTakeLiftProbe(nullptr), 0.75f);
    EXPECT_EQ(RateFixTakeLiftProbe(&scale), 0.0f) << "taken: the sum starts again";
    EXPECT_EQ(scale, 1.0f);
}

// The host's spin step (thiscall on the car with the step time): it spins the car up by
// 5 rad/s^2 x dt and wipes the spin inside the dead zone, |w|^2 < 0.0025.
TEST_F(RateFixHost, TheSpinDeadZoneIsJudgedOverA60HzStepOnCorrectedFastStepsOnly)
{
    struct Case {
        const char* name;
        uint32_t stepMs;
        bool notPlain60;
        float dt;      // the host's step time
        float before;  // w before the step
        bool kept;
    };
    const Case cases[] = {
        // 0.02 rad/s after the step, 0.0833 over 1/60 s
        {"a 240 Hz step from rest", 4, true, 0.004f, 0, true},
        {"the same step uncorrected", 17, false, 0.004f, 0, false},
        {"the same step on the vanilla path", 4, false, 0.004f, 0, false},
        // -0.045 after a host step longer than 1/60 s: judged as the host judges it (over
        // 1/60 s it would be -0.117, outside the dead zone)
        {"a host step of 31 ms on a corrected step", 4, true, 0.031f, -0.2f, false},
        // -0.08 after the step, outside the dead zone; but over 1/60 s the spin falls to -0.017
        {"a 240 Hz step slowing a spin down", 4, true, 0.004f, -0.1f, false},
        {"a 240 Hz step already spinning", 4, true, 0.004f, 0.2f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_toy_car = saved;
        host_toy_car.spin[2] = c.before;
        host_toy_car.spinAngle = 0;
        RateFixBeginStep(c.stepMs, c.notPlain60);
        // A host running the FPU at single precision, as Direct3D leaves it.
        uint16_t cw = 0x007F, cwAfter = 0;
        __asm__ volatile("fldcw %0" : : "m"(cw));
        RegisterSet in{0xA0A0A0A0, 0xB1B1B1B1, reinterpret_cast<uint32_t>(&host_toy_car), 0xD3D3D3D3, 0x51515151,
                       0xD1D1D1D1, 0xBEBEBEBE, kFlagCF | 0x2, {Bits(c.dt), 0}, 0};
        RegisterSet out{};
        CallWithRegisters(host_SpinStep, &in, &out);
        __asm__ volatile("fnstcw %0" : "=m"(cwAfter));
        const uint16_t standard = 0x037F;
        __asm__ volatile("fldcw %0" : : "m"(standard));
        RateFixEndStep();

        const float after = c.before + 5.0f * c.dt;
        EXPECT_FLOAT_EQ(host_toy_car.spin[2], c.kept ? after : 0.0f);
        EXPECT_NEAR(host_toy_car.spinAngle, (c.kept ? after : 0.0f) * c.dt, 1e-9)
            << "the host's step time below the compared value came through";
        EXPECT_EQ(cwAfter, 0x007F) << "the host's FPU control word";
        // fnstsw ax after the compare: C0 (below the dead zone) as the host decided, and two
        // values on the FPU stack, as the host had them.
        const uint32_t status = out.eax & 0xFFFF;
        EXPECT_EQ((status >> 8) & 0x45, c.kept ? 0u : 1u);
        EXPECT_EQ((status >> 11) & 7, 6u);
        EXPECT_EQ(out.ecx, in.ecx);
        EXPECT_EQ(out.edx, in.edx);
        ExpectHostKept(in, out);
        EXPECT_EQ(out.stackDelta, -4) << "ret 4";
    }
}

}  // namespace
