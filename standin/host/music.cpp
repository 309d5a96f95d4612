// The mission side of the stand-in's music player (music_cues.cpp holds the player itself, at
// the host's addresses in image.S): the music sets the mission music tests load, the player
// where the CharacterManager says he is, and a mission timer stepped through Mission::Update's
// ten-second test (0x44C8F0..0x44C954) and its count-up accessor (0x4573F0).
// Options:
//   --music-set [F:]NAME   the loaded music (before frame F; without F, from the start), whose
//                          rows' values then stand for every load: plain (every event its own
//                          row's value, no 10sec_to_go cue), countdown (plain with the
//                          10sec_to_go cue), l1m7 (plain, and Level 1 mission 7's drama playing:
//                          while it plays, M7_start and M7_get_out_of_car answer 42; playing
//                          either of them ends it, playing M7_drama starts it)
//   --player-at F:X,Y,Z    from frame F the player stands at X, Y, Z (the CharacterManager's
//                          slot 0, made for him when no other part of the stand-in made one)
//   --mission-timer F:S[:up][:quiet]  from frame F a mission's timer of S seconds runs, down from
//                          S (or up from 0), one --mission-step a frame, through Mission::Update;
//                          quiet: the mission's bit 4 at +0x2AC (the host's own ten-second
//                          warning) is clear; repeatable, a mission each
//   --mission-step MS      the mission timer's step per frame (default 500)
// Record lines: "music_set" (a set loaded: the frame, the set), "mission_pass" (the stand-in's
// own count of a timer passing ten seconds), "mission_warning" (the host's own code at 0x44C931,
// which runs when its jz there sees bit 4 set).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin/host/host.h"
#include "standin/host/music_cues.h"

extern "C" uint8_t host_Mission_TimerStep[];
extern "C" uint32_t host_CharacterManager;

namespace {

constexpr int kRows = 48;
constexpr int kCountdownRow = 44;
constexpr int kDramaValue = 42;

using MusicRow = HostMusicRow;

MusicRow* Table()
{
    return host_MusicEventTable;
}

struct TimedSet {
    int frame;
    std::string name;
};
struct TimedPlace {
    int frame;
    float at[3];
};

// A mission's timer: from its frame on, one step a frame through Mission::Update.
struct Timer {
    int frame;
    int seconds;
    bool up, quiet;
    uint8_t* mission;
    int elapsedMs;
    bool done;
};

struct Options {
    std::vector<TimedSet> sets;
    std::vector<TimedPlace> places;
    std::vector<Timer> timers;
    int stepMs = 500;
};
Options g_o;

struct State {
    int frame = 0;
    std::string set = "plain";
    bool drama = false;
    float position[3] = {0, 0, 0};
};
State g_s;

// ---- the player where the CharacterManager says he is
struct PositionedCharacter {
    const void* const* vtable;
};
void __attribute__((thiscall)) CharacterPosition(PositionedCharacter*, float* out)
{
    memcpy(out, g_s.position, sizeof g_s.position);
}
const void* g_characterMethods[17];
PositionedCharacter g_character{g_characterMethods};
constexpr size_t kCharacterManagerBytes = 0x5C41;
constexpr size_t kCharacterSlots = 0xC0;

void PlacePlayer(const float at[3])
{
    memcpy(g_s.position, at, sizeof g_s.position);
    if (host_CharacterManager) return;
    g_characterMethods[16] = reinterpret_cast<const void*>(&CharacterPosition);
    auto* manager = static_cast<uint8_t*>(calloc(1, kCharacterManagerBytes));
    const uint32_t character = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_character));
    memcpy(manager + kCharacterSlots, &character, 4);
    host_CharacterManager = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(manager));
}

// ---- the loaded music
void SetValues()
{
    MusicRow* rows = Table();
    for (int i = 0; i < kRows; ++i) rows[i].value = i;
    rows[kCountdownRow].value = g_s.set == "countdown" ? kCountdownRow : -1;
    g_s.drama = g_s.set == "l1m7";
    if (g_s.drama) rows[39].value = rows[43].value = kDramaValue;
}

void LoadSet(const std::string& name)
{
    g_s.set = name;
    SetValues();
    Record("music_set frame=%d set=%s", g_s.frame, name.c_str());
}

// The host's own code at 0x44C931 (cdecl: the mission).
void __cdecl HostWarning(uint8_t*)
{
    Record("mission_warning frame=%d", g_s.frame);
}

}  // namespace

namespace {

// ---- the mission timer
using TimerStep = void(__cdecl*)(uint8_t* mission, uint32_t before, uint32_t after);

uint32_t TimerShows(const Timer& t, int elapsed)
{
    const int total = t.seconds * 1000;
    if (elapsed > total) elapsed = total;
    return static_cast<uint32_t>(t.up ? elapsed : total - elapsed);
}

void StepTimer(Timer& t)
{
    if (!t.mission) {
        t.mission = static_cast<uint8_t*>(calloc(1, 0x400));
        t.mission[0x2AC] = t.quiet ? 0 : 4;
        t.mission[0x334] = t.up ? 1 : 0;
        return;  // the timer starts with this frame
    }
    if (t.done) return;
    const uint32_t before = TimerShows(t, t.elapsedMs);
    t.elapsedMs += g_o.stepMs;
    const uint32_t after = TimerShows(t, t.elapsedMs);
    t.done = t.elapsedMs >= t.seconds * 1000;
    // As the host's test: down, from above ten seconds to ten or below; up, from ten or below to above.
    const bool passes = t.up ? before <= 10000 && after > 10000 : after <= 10000 && before > 10000;
    if (passes) Record("mission_pass frame=%d before=%u after=%u", g_s.frame, before, after);
    reinterpret_cast<TimerStep>(host_Mission_TimerStep)(t.mission, before, after);
}

}  // namespace

void MissionMusicOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(a, "--music-set")) {
            const char* colon = strchr(v, ':');
            if (colon) g_o.sets.push_back({atoi(v), colon + 1});
            else g_o.sets.push_back({0, v});
        } else if (!strcmp(a, "--player-at")) {
            TimedPlace t{0, {0, 0, 0}};
            if (sscanf(v, "%d:%f,%f,%f", &t.frame, &t.at[0], &t.at[1], &t.at[2]) == 4) g_o.places.push_back(t);
        } else if (!strcmp(a, "--mission-timer")) {
            const char* colon = strchr(v, ':');
            g_o.timers.push_back({atoi(v), colon ? atoi(colon + 1) : 0, strstr(v, ":up") != nullptr,
                                  strstr(v, ":quiet") != nullptr, nullptr, 0, false});
        } else if (!strcmp(a, "--mission-step")) {
            g_o.stepMs = atoi(v);
        }
    }
}

void MissionMusicPrepareHost()
{
    standin_music_calls[kStandinMusicHostWarning] = reinterpret_cast<void*>(HostWarning);
    for (const TimedSet& s : g_o.sets)
        if (s.frame == 0) g_s.set = s.name;
    if (MissionMusicSetInUse()) SetValues();
}

bool MissionMusicSetInUse()
{
    return !g_o.sets.empty();
}

void MissionMusicLoaded()
{
    SetValues();
}

void MissionMusicPlayed(int32_t event)
{
    if (g_s.set != "l1m7") return;
    MusicRow* rows = Table();
    if (event == 40) g_s.drama = true;
    if (event == 39 || event == 43) g_s.drama = false;
    rows[39].value = g_s.drama ? kDramaValue : 39;
    rows[43].value = g_s.drama ? kDramaValue : 43;
}

void MissionMusicBeforeFrame(int frame)
{
    g_s.frame = frame;
    for (const TimedPlace& p : g_o.places)
        if (p.frame == frame) PlacePlayer(p.at);
    for (const TimedSet& s : g_o.sets)
        if (s.frame == frame && frame > 0) LoadSet(s.name);
    for (Timer& t : g_o.timers)
        if (frame >= t.frame) StepTimer(t);
}
