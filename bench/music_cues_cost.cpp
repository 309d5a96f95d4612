// What Dovan's card tick costs a frame against an empty tick, and what the exit music's update
// detour adds to the host's music update. The program carries the host's layout: the music
// event table (0x64EC18) and the music update (0x4CC9E0) with its call at 0x4CC9F2 stand at
// their addresses. Each figure is the minimum of several runs [their spread]. Run on demand; it
// fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "gameplay/dovancard.h"
#include "gameplay/exitmusic.h"
#include "gameplay/music_core.h"
#include "render/fixes/art_fixes.h"
#include "standin/host/music_cues.h"

struct HostWorld;
// The host's world update calls the stand-in's side, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kFrames = 200000;

struct Player {
    uint32_t vtable = 0;
    uint32_t stream = 0x5001;
    uint8_t bytes[0x38] = {};
};
Player g_player;

void EmptyTick() {}

double TickRun(void (*tickFn)())
{
    return PerTick(tickFn, kFrames);
}

double UpdateRun()
{
    const auto update = reinterpret_cast<uint32_t(__cdecl*)(Player*)>(host_MusicUpdate);
    const double start = Now();
    for (int i = 0; i < kFrames; ++i) update(&g_player);
    return (Now() - start) / kFrames;
}

template <class F>
Runs Measure(F run)
{
    return MeasureRuns(kRuns, run);
}


}  // namespace

int main()
{
    LoadSettings();
    for (HostMusicRow& row : host_MusicEventTable) row = {"event", 0, 0};
    for (const MusicRowText& r : kDovanCardRows) host_MusicEventTable[r.row].name = r.name;
    host_MusicEventTable[25].key = MusicKeyHash("OF_Observatory");
    host_MusicEventTable[16].value = 7;
    host_MusicEventTable[25].value = 0;
    InstallDovanCard();
    DovanCardSetNameKey();
    host_MusicEventTable[25].value = 12;  // the first load resolved the Dovan cue

    const Runs empty = Measure([] { return TickRun(EmptyTick); });
    SetArtFix(10, 1);
    const Runs cardOn = Measure([] { return TickRun(TickDovanCard); });
    SetArtFix(10, 0);
    const Runs cardOff = Measure([] { return TickRun(TickDovanCard); });
    const Runs updateHost = Measure(UpdateRun);
    InstallExitMusic(nullptr);
    const Runs updateDetour = Measure(UpdateRun);

    printf("| figure | per frame | against |\n|---|---|---|\n");
    PrintAgainst("an empty tick", empty, empty);
    PrintAgainst("TickDovanCard, the cue applied", cardOn, empty);
    PrintAgainst("TickDovanCard, the switch off", cardOff, empty);
    PrintAgainst("the music update as the host has it", updateHost, updateHost);
    PrintAgainst("with the exit music's update detour (no sting)", updateDetour, updateHost);
    return 0;
}
