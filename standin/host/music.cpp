// The stand-in's music player (image.S): TriggerMusicEvent (0x4CC090) with its readiness test
// (0x441D80) and its look-up of the event's value in the loaded music (0x4CCFA0, reading the
// music event table at 0x64EC18); the music the level loads, by option; the host's own requests
// of music events, made as its code makes them and checked for the registers it keeps; the
// player where the CharacterManager says he is; and a mission timer stepped through
// Mission::Update's ten-second test (0x44C8F0..0x44C954) and its count-up accessor (0x4573F0).
// Options:
//   --music-set [F:]NAME   the loaded music (before frame F; without F, from the start): plain
//                          (every event its own row's value, no 10sec_to_go cue), countdown
//                          (plain with the 10sec_to_go cue), l1m7 (plain, and Level 1 mission
//                          7's drama playing: while it plays, M7_start and M7_get_out_of_car
//                          answer 42; playing either of them ends it, playing M7_drama starts it)
//   --music-event F:E[,E]  before frame F the host asks for the music events E, in order
//   --player-at F:X,Y,Z    from frame F the player stands at X, Y, Z (the CharacterManager's
//                          slot 0, made for him when no other part of the stand-in made one)
//   --mission-timer F:S[:up][:quiet]  from frame F a mission's timer of S seconds runs, down from
//                          S (or up from 0), one --mission-step a frame, through Mission::Update;
//                          quiet: the mission's bit 4 at +0x2AC (the host's own ten-second
//                          warning) is clear; repeatable, a mission each
//   --mission-step MS      the mission timer's step per frame (default 500)
//   --music-fault E        the music player faults playing event E for anyone but the host
// (Another build's bytes at a site: population.cpp's --poke.)
// Record lines: "music_set" (a load: the frame, the set), "music_ask" and "music_asked" (each
// host request: the frame, the event; after it, how many events played in it, the last played
// and whether ESP, EBX, EBP, ESI and EDI came back as they went: regs=ok, or the bad ones as a
// mask), "music_play" (each event that reached the player: the frame, the event, its value, the
// player object, whether the host itself asked, the clock), "music_fault", "mission_pass" (the
// stand-in's own count of a timer passing ten seconds), "mission_warning" (the host's own code
// at 0x44C931, which runs when its jz there sees bit 4 set).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin/host/host.h"

extern "C" void* standin_music_calls[2];
extern "C" uint32_t standin_music_ready;
extern "C" uint8_t host_MusicEventTable[];
extern "C" uint8_t host_TriggerMusicEvent[], host_Mission_TimerStep[];
extern "C" uint32_t host_CharacterManager;

namespace {

constexpr int kRows = 48;
constexpr int kCountdownRow = 44;
constexpr int kDramaValue = 42;

struct MusicRow {
    const char* name;
    uint32_t key;
    int32_t value;
};
static_assert(sizeof(MusicRow) == 12);

MusicRow* Table()
{
    return reinterpret_cast<MusicRow*>(host_MusicEventTable);
}

// The names of the rows the features know; the game's start-up keys them a few frames in.
const struct {
    int row;
    const char* name;
} kNames[] = {
    {0, "movie"},         {4, "Loading_screen"}, {15, "OF_explore_mission"}, {16, "OF_found_card"},
    {17, "OF_time_out"},  {18, "ScaryMusic01"},  {24, "OF_Cryptic_Stash"},   {25, "OF_Observatory"},
    {36, "OF_Zeb_Oasis"}, {37, "Credits"},       {39, "M7_start"},           {40, "M7_drama"},
    {43, "M7_get_out_of_car"}, {44, "10sec_to_go"},
};
constexpr int kKeyFrame = 3;

// The game's own event key: h * 31 + c, bytes below 'a' counted 0x20 higher.
uint32_t HostKey(const char* name)
{
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        h = h * 31u + (*p >= 0x61 ? *p : static_cast<uint8_t>(*p + 0x20));
    return h;
}

struct TimedSet {
    int frame;
    std::string name;
};
struct TimedEvents {
    int frame;
    std::vector<int32_t> events;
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
    std::vector<TimedEvents> events;
    std::vector<TimedPlace> places;
    std::vector<Timer> timers;
    int stepMs = 500;
    int faultEvent = -1;
};
Options g_o;

struct State {
    int frame = 0;
    std::string set = "plain";
    bool drama = false;
    bool hostAsking = false;
    int played = 0;
    int32_t lastPlayed = -1;
    uint8_t player[64];  // the music player object: EDI of every request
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

// The player's side of an event that reached it (cdecl: the player, the event, its value).
void __cdecl Play(uint32_t player, int32_t event, int32_t value)
{
    if (event == g_o.faultEvent && !g_s.hostAsking) {
        Record("music_fault frame=%d event=%d", g_s.frame, event);
        *static_cast<volatile int*>(nullptr) = event;
    }
    g_s.played += 1;
    g_s.lastPlayed = event;
    Record("music_play frame=%d event=%d value=%d player=%08X host=%d t_ms=%.3f", g_s.frame, event, value, player,
           g_s.hostAsking ? 1 : 0, NowMs());
    if (g_s.set != "l1m7") return;
    MusicRow* rows = Table();
    if (event == 40) g_s.drama = true;
    if (event == 39 || event == 43) g_s.drama = false;
    rows[39].value = g_s.drama ? kDramaValue : 39;
    rows[43].value = g_s.drama ? kDramaValue : 43;
}

// The host's own code at 0x44C931 (cdecl: the mission).
void __cdecl HostWarning(uint8_t*)
{
    Record("mission_warning frame=%d", g_s.frame);
}

}  // namespace

// ---- the host's own requests
extern "C" {
uint32_t g_askEsp;
uintptr_t g_standinTrigger = reinterpret_cast<uintptr_t>(host_TriggerMusicEvent);
}

// TriggerMusicEvent called as the host calls it, cdecl (event, player): EAX the event, EDI the
// player, EBX, EBP and ESI holding values of the caller's. Answers a mask of the registers that
// did not come back as they went: 1 ESP, 2 EBX, 4 EBP, 8 ESI, 16 EDI.
extern "C" __attribute__((naked)) uint32_t StandinAskMusic(int32_t, uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebp\n"
            "push ebx\n"
            "push esi\n"
            "push edi\n"
            "mov eax, dword ptr [esp+20]\n"
            "mov edi, dword ptr [esp+24]\n"
            "mov ebx, 0x12345678\n"
            "mov ebp, 0x2468ACE0\n"
            "mov esi, 0x13579BDF\n"
            "mov dword ptr [_g_askEsp], esp\n"
            "call dword ptr [_g_standinTrigger]\n"
            "xor ecx, ecx\n"
            "cmp esp, dword ptr [_g_askEsp]\n"
            "je 1f\n"
            "or ecx, 1\n"
            "mov esp, dword ptr [_g_askEsp]\n"
            "1: cmp ebx, 0x12345678\n"
            "je 2f\n"
            "or ecx, 2\n"
            "2: cmp ebp, 0x2468ACE0\n"
            "je 3f\n"
            "or ecx, 4\n"
            "3: cmp esi, 0x13579BDF\n"
            "je 4f\n"
            "or ecx, 8\n"
            "4: cmp edi, dword ptr [esp+24]\n"
            "je 5f\n"
            "or ecx, 16\n"
            "5: mov eax, ecx\n"
            "pop edi\n"
            "pop esi\n"
            "pop ebx\n"
            "pop ebp\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

void Ask(int32_t event)
{
    const uint32_t player = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_s.player));
    Record("music_ask frame=%d event=%d t_ms=%.3f", g_s.frame, event, NowMs());
    g_s.played = 0;
    g_s.lastPlayed = -1;
    g_s.hostAsking = true;
    const uint32_t bad = StandinAskMusic(event, player);
    g_s.hostAsking = false;
    char regs[16] = "ok";
    if (bad) snprintf(regs, sizeof regs, "%02X", bad);
    Record("music_asked frame=%d event=%d played=%d as=%d regs=%s", g_s.frame, event, g_s.played, g_s.lastPlayed, regs);
}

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

void MusicOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(a, "--music-set")) {
            const char* colon = strchr(v, ':');
            if (colon) g_o.sets.push_back({atoi(v), colon + 1});
            else g_o.sets.push_back({0, v});
        } else if (!strcmp(a, "--music-event")) {
            TimedEvents e{atoi(v), {}};
            for (const char* p = strchr(v, ':'); p; p = strchr(p, ',')) e.events.push_back(atoi(++p));
            g_o.events.push_back(e);
        } else if (!strcmp(a, "--player-at")) {
            TimedPlace t{0, {0, 0, 0}};
            if (sscanf(v, "%d:%f,%f,%f", &t.frame, &t.at[0], &t.at[1], &t.at[2]) == 4) g_o.places.push_back(t);
        } else if (!strcmp(a, "--mission-timer")) {
            const char* colon = strchr(v, ':');
            g_o.timers.push_back({atoi(v), colon ? atoi(colon + 1) : 0, strstr(v, ":up") != nullptr,
                                  strstr(v, ":quiet") != nullptr, nullptr, 0, false});
        } else if (!strcmp(a, "--mission-step")) {
            g_o.stepMs = atoi(v);
        } else if (!strcmp(a, "--music-fault")) {
            g_o.faultEvent = atoi(v);
        }
    }
}

void MusicPrepareHost()
{
    standin_music_calls[0] = reinterpret_cast<void*>(Play);
    standin_music_calls[1] = reinterpret_cast<void*>(HostWarning);
    standin_music_ready = 1;
    MusicRow* rows = Table();
    for (const auto& n : kNames) rows[n.row].name = n.name;
    for (const TimedSet& s : g_o.sets)
        if (s.frame == 0) g_s.set = s.name;
    SetValues();
}

void MusicBeforeFrame(int frame)
{
    g_s.frame = frame;
    if (frame == kKeyFrame)
        for (const auto& n : kNames) Table()[n.row].key = HostKey(n.name);
    for (const TimedPlace& p : g_o.places)
        if (p.frame == frame) PlacePlayer(p.at);
    for (const TimedSet& s : g_o.sets)
        if (s.frame == frame && frame > 0) LoadSet(s.name);
    for (Timer& t : g_o.timers)
        if (frame >= t.frame) StepTimer(t);
    for (const TimedEvents& e : g_o.events)
        if (e.frame == frame)
            for (int32_t event : e.events) Ask(event);
}
