// What whole-map residency and the zone window cost the main thread, against an empty tick
// measured in the same run: the per-frame rules of TickLevelLoad with nothing armed and with
// every countdown, the settle watch and the level-1 sampling armed; the dump filter's verdict
// with the window's tables full (24 resident, 24 held) for a name in neither; the whole-map
// list of 192 files; and LogMemoryReport, whose walk of the address space runs every 30 s in a
// map mod's world (its goal: below 2 ms).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_clock.h"
#include "world/residency.h"
#include "world/residency_core.h"
#include "world/zone_window_core.h"

namespace {

volatile int g_sink;
void EmptyTick() { g_sink = g_sink + 1; }
void (*volatile g_emptyTick)() = EmptyTick;

bool ReadByte(void*, uint8_t* v)
{
    *v = kDumpLoopRuns;
    return true;
}
bool WriteByte(void*, uint8_t) { return true; }

struct Ticks {
    ResidencyState r;
    ForceLoadState force;
    ZonePinTimer pins;
    RingPreloadState ring;
    L1PreloadState l1;
    ZoneWindowState w;
};

// The rules of one TickLevelLoad in its order: zone cap, level-1 preload, pins, ring, settle
// watch, force-load. Armed, each countdown is reset before it ends, so every tick does its work.
void TickRules(Ticks& t, uint32_t now, bool armed)
{
    const DumpByteAccess byte{ReadByte, WriteByte, nullptr};
    CoreLines lines;
    TickZoneCap(t.r, armed ? 3 : 0, armed, 1, byte, lines);
    if (t.l1.armed) {
        t.l1.sampled = false;  // a sample every tick: the most it can cost
        if (L1SampleDue(t.l1, now)) NoteL1Sample(t.l1, NearestL1Zone(300.0f, -100.0f), now);
        g_sink = g_sink + L1RequestDue(t.l1, now, true);
    }
    if (armed) t.pins.countdown = t.ring.countdown = t.force.countdown = 100;
    g_sink = g_sink + TickZonePins(t.pins) + TickRingPreload(t.ring);
    g_sink = g_sink + TickSettleWatch(t.force, now, true, 2, 12, lines);
    g_sink = g_sink + TickForceLoad(t.force, t.r.forceThisLevel);
}

template <class F>
double PerCall(F f, int rounds)
{
    Runs runs;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < rounds; ++i) f(i);
        runs.Add((Now() - t0) / rounds);
    }
    return runs.least;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 200000;
    const double empty = PerCall([](int) { g_emptyTick(); }, rounds);

    Ticks idle, armed;
    armed.r.keepThisLevel = armed.r.dumpsHeld = armed.r.forceThisLevel = true;
    armed.r.mode = ResidencyMode::ByName;
    ArmZonePins(armed.pins, '1', true);
    ArmRingPreload(armed.ring, '1');
    ArmForceLoad(armed.force, '1');
    armed.force.watching = true;
    armed.l1.armed = true;
    const double tickIdle = PerCall([&](int i) { TickRules(idle, static_cast<uint32_t>(i), false); }, rounds);
    const double tickArmed = PerCall([&](int i) { TickRules(armed, static_cast<uint32_t>(i), true); }, rounds);

    // 24 resident, 24 held, and a name in neither: the window and both tables are searched.
    ZoneWindowState w;
    w.depth = 3;
    CoreLines lines;
    char name[32];
    for (int i = 0; i < kWinMaxHold; ++i) {
        snprintf(name, sizeof name, "art\\l1z%02d.p3d", i);
        TrackResidentZoneCore(w, name, lines);
    }
    for (int i = 0; i < kWinMaxHold; ++i) {
        snprintf(name, sizeof name, "l1r%02d", i);
        std::memcpy(w.held[i].name, name, sizeof name < kZoneNameSize ? sizeof name : kZoneNameSize);
        w.held[i].refusals = 1;
    }
    w.heldCount = kWinMaxHold;
    StreamExceptions e;
    ParseStreamExceptions("l1z91 l1z92 l1z93 l1z94 l1z95 l1z96 l1z97 l1z98", e);
    ZonePin pins[kMaxZonePins];
    const int pinCount = ParseZonePins("l1z81,l1z82,l1z83,l1z84,l1z85,l1z86,l1z87,l1z88", pins);
    DumpFilterContext c;
    c.byName = false;
    c.exceptions = &e;
    c.pins = pins;
    c.pinCount = pinCount;
    const double refuse = PerCall(
        [&](int i) {
            c.now = static_cast<uint32_t>(i);
            CoreLines l;
            g_sink = g_sink + static_cast<int>(ShouldRefuseDumpCore(w, "art\\l1z77.p3d", c, l));
        },
        rounds);

    // The whole-map list of 192 files from two listings of 96.
    static char zoneNames[96][24], regionNames[96][24];
    const char* zones[96];
    const char* regions[96];
    for (int i = 0; i < 96; ++i) {
        snprintf(zoneNames[i], sizeof zoneNames[i], "l1z%02d_part.p3d", i);
        snprintf(regionNames[i], sizeof regionNames[i], "l1r%02d_part.p3d", i);
        zones[i] = zoneNames[i];
        regions[i] = regionNames[i];
    }
    static WholeMapList list;
    StreamExceptions none;
    const double build = PerCall(
        [&](int) {
            CoreLines l;
            g_sink = g_sink + BuildWholeMapListCore(list, zones, 96, regions, 96, none, l);
        },
        rounds / 100);
    if (list.count != 192) {
        printf("the list holds %d names, not 192\n", list.count);
        return 1;
    }

    const double report = PerCall([](int) { LogMemoryReport("bench"); }, 50);

    printf("an empty tick through a pointer: %.1f ns\n", empty * 1e9);
    printf("TickLevelLoad's rules, nothing armed: %.1f ns (%.1f x the empty tick)\n", tickIdle * 1e9, tickIdle / empty);
    printf("TickLevelLoad's rules, every step armed: %.1f ns (%.1f x)\n", tickArmed * 1e9, tickArmed / empty);
    printf("ShouldRefuseDump, 24 resident and 24 held, a name in neither: %.1f ns (%.1f x)\n", refuse * 1e9,
           refuse / empty);
    printf("the whole-map list of 192 files: %.2f us (%.0f x)\n", build * 1e6, build / empty);
    printf("LogMemoryReport (its address-space walk): %.3f ms (%.0f x); goal below 2 ms: %s\n", report * 1e3,
           report / empty, report < 0.002 ? "met" : "MISSED");
    return 0;
}
