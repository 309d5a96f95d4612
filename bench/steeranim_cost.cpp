// What the driver steering animation adds to the host's in-car steering read. The program
// carries the host's layout: the read (0x407280, its call at 0x40729F) and the controller's
// method table (0x6081D4) stand at their addresses. Each figure is the minimum of several runs
// [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "gameplay/steeranim.h"

struct HostWorld;
// The host's world update calls the stand-in's side, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

extern "C" uint8_t host_InCarSteer[];
extern "C" uint32_t host_vt_HumanVehicleController[];
extern "C" uint32_t standin_steer_values[5];

namespace {

constexpr int kRuns = 7;
constexpr int kReads = 200000;

struct Controller {
    uint32_t vtable;
    uint8_t rest[0x40];
};
Controller g_controller;

void SetKeys(float left, float right, float stick)
{
    memcpy(&standin_steer_values[0], &left, 4);
    memcpy(&standin_steer_values[1], &right, 4);
    memcpy(&standin_steer_values[2], &stick, 4);
}

double ReadRun()
{
    const auto read = reinterpret_cast<void(__cdecl*)(Controller*, uint32_t)>(host_InCarSteer);
    const double start = Now();
    for (int i = 0; i < kReads; ++i) read(&g_controller, 7);
    return (Now() - start) / kReads;
}

Runs Measure()
{
    Runs r;
    for (int i = 0; i < kRuns; ++i) r.Add(ReadRun());
    return r;
}

void Line(const char* what, const Runs& r, const Runs& base)
{
    printf("| %s | %.1f ns [%.1f-%.1f] | %.1f x |\n", what, r.least * 1e9, r.least * 1e9, r.most * 1e9,
           r.least / base.least);
}

}  // namespace

int main()
{
    LoadSettings();
    g_controller.vtable = reinterpret_cast<uint32_t>(host_vt_HumanVehicleController);
    SetKeys(1.0f, 0.0f, 0.0f);
    const Runs host = Measure();
    InstallSteerAnim();
    SetSteerAnimEnabled(true);
    const Runs keys = Measure();
    SetKeys(0.0f, 0.0f, 0.35f);
    const Runs analogue = Measure();
    SetSteerAnimEnabled(false);
    SetKeys(1.0f, 0.0f, 0.0f);
    const Runs off = Measure();

    printf("| figure | per read | against |\n|---|---|---|\n");
    Line("the host's read (its own call of the controller)", host, host);
    Line("through the read's detour, the left key held", keys, host);
    Line("through the detour, an analogue stick", analogue, host);
    Line("through the detour, switched off", off, host);
    return 0;
}
