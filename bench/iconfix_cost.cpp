// What the eye-blink and glow fixes cost per object, against the host's own code in the same run,
// and what the animation audit adds to each tMultiController::Advance. The program carries the
// host's layout: Blinker::Update (0x464010), AnimatedIcon::Update (0x446940) and
// tMultiController::Advance (0x56FB40) stand at their addresses. Each is timed first as the host
// has it, then with the fixes' jumps in (the switches on, so that the shared controllers are
// skipped as they are in play), and Advance last with the audit's hook in. Each figure is the
// minimum of several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "bench/bench_settings.h"
#include "render/fixes/iconfix.h"

extern "C" {
extern uint32_t host_vt_MultiController[];
extern uint32_t host_vt_Icon[];
extern uint32_t host_GameInstance;
void __cdecl standin_CallBlinkerUpdate(void* blinker, uint32_t ms);
void __cdecl host_Icon_Update(void* icon, uint32_t ms);
void __cdecl host_AnimSiteA(void* controller, float ms);
}

struct HostWorld;
// The host's world update calls the stand-in's side, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kPasses = 20000;
constexpr int kCharacters = 8;  // of two models
constexpr int kIcons = 8;       // sharing one shadow

struct Controller {
    uint32_t vtable;
    uint32_t unused[7];
    float clock;
    uint32_t advances, flag;
    uint32_t unused2[4];
    uint32_t stamp;
};
struct Blinker {
    uint32_t vtable, unused;
    Controller* controller;
    uint32_t field, seenMs, seenField, unused2[2];
};
struct Icon {
    uint32_t vtable;
    uint32_t unused[5];
    Controller* shadow;
    uint32_t unused2;
};
struct Game {
    uint32_t unused[5];
    uint32_t frameCount;
};

Controller g_models[2], g_shadow, g_spin;
Blinker g_blinkers[kCharacters];
Icon g_icons[kIcons];
Game g_game;

double BlinkRun()
{
    const double start = Now();
    for (int p = 0; p < kPasses; ++p)
        for (Blinker& b : g_blinkers) standin_CallBlinkerUpdate(&b, 16);
    return (Now() - start) / (static_cast<double>(kPasses) * kCharacters);
}

double GlowRun()
{
    const double start = Now();
    for (int p = 0; p < kPasses; ++p) {
        for (Icon& i : g_icons) host_Icon_Update(&i, 16);
        g_game.frameCount += 1;
    }
    return (Now() - start) / (static_cast<double>(kPasses) * kIcons);
}

double AdvanceRun()
{
    const double start = Now();
    for (int p = 0; p < kPasses * kCharacters; ++p) {
        host_AnimSiteA(&g_spin, 16.0f);
        if ((p & 7) == 7) g_game.frameCount += 1;
    }
    return (Now() - start) / (static_cast<double>(kPasses) * kCharacters);
}

Runs Measure(double (*run)())
{
    Runs r;
    for (int i = 0; i < kRuns; ++i) r.Add(run());
    return r;
}

void Line(const char* what, const Runs& r, const Runs& base)
{
    printf("| %s | %.1f ns [%.1f-%.1f] | %.1f x |\n", what, r.least * 1e9, r.least * 1e9, r.most * 1e9, r.least / base.least);
}

}  // namespace

int main()
{
    const uint32_t vt = reinterpret_cast<uint32_t>(host_vt_MultiController);
    g_models[0].vtable = g_models[1].vtable = g_shadow.vtable = g_spin.vtable = vt;
    for (int i = 0; i < kCharacters; ++i) g_blinkers[i].controller = &g_models[i & 1];
    for (Icon& i : g_icons) {
        i.vtable = reinterpret_cast<uint32_t>(host_vt_Icon);
        i.shadow = &g_shadow;
    }
    g_game.frameCount = 1000;
    host_GameInstance = reinterpret_cast<uint32_t>(&g_game);

    const Runs blinkHost = Measure(BlinkRun), glowHost = Measure(GlowRun), advanceHost = Measure(AdvanceRun);
    WriteIni("[gameplay]\nblink_fix=1\nicon_shadow_fix=1\n");
    InstallIconFix();
    const Runs blinkFix = Measure(BlinkRun), glowFix = Measure(GlowRun);
    // The audit's hook alone: the blink and glow sites are ours already and are left as they are.
    WriteIni("[debug]\nanim_audit=1\n");
    InstallIconFix();
    const Runs advanceAudit = Measure(AdvanceRun);

    printf("| figure | per call | against the host's |\n|---|---|---|\n");
    Line("Blinker::Update as the host has it", blinkHost, blinkHost);
    Line("with the blink fix (6 of 8 advances skipped)", blinkFix, blinkHost);
    Line("AnimatedIcon::Update as the host has it", glowHost, glowHost);
    Line("with the glow fix (7 of 8 shadow advances skipped)", glowFix, glowHost);
    Line("tMultiController::Advance from a host site", advanceHost, advanceHost);
    Line("with the animation audit", advanceAudit, advanceHost);
    return 0;
}
