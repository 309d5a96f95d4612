// The host's music player as the found-card cue and the level exit sting meet it. The music
// event table (0x64EC18) has its names from the start and its keys (the host's event key of each
// name) only a few frames in; each music load resolves every row's key against the cues of the
// music it loads (the row's value: the cue's index, -1 when the music lacks it). Event numbers
// are the table's rows: TriggerMusicEvent (0x4CC090) plays an event whose row has a value.
// A level's music has the Dovan card cue in some levels, the countdown cue in Levels 1 and 4
// only; the front-end music has the crossfade marker only when asked. Options:
//   --music-level L            the level whose music loads first (default 1)
//   --music-first-load F       the frame before which it loads (default 1)
//   --music-dovan-levels L,..  the levels whose music has OF_found_card_dovan (default 1,3)
//   --fe-crossfade             the front-end music carries ZIzid_FE_Crossfade
//   --music-keys-at F          the host hashes the keys before frame F (default: at its start,
//                              before the video library loads)
//   --quit-to-menu F           before frame F the level ends to the menu: OnGameplayFinish with
//                              its quit flag set, then the front-end music loads
//   --level-change F           the same with the flag clear, then the next level's music loads
//   --music-reload F           before frame F the music that is loaded loads again
//   --music-event F:E[,E]      before frame F the game asks for the music events E, in order,
//                              as its code asks (repeatable)
//   --music-pick F:N           before frame F the cue picker draws 1 of N (repeatable)
//   --music-fault E            the music player faults playing event E for anyone but the host
//   --music-row-name R:S       row R's name is S
//   --music-key R:HEX          row R's key is HEX once the keys are in
//   --music-wait F:TEXT        before frame F the game waits until the DLL's log holds a line
//                              with TEXT (at most the wait deadline), as its loading screens do
// (music.cpp adds the mission side's options: --music-set, --player-at, --mission-timer.)
// The record: each host request ("music_ask", then "music_asked": how many events played in
// it, the last played and whether ESP, EBX, EBP, ESI and EDI came back as they went, regs=ok),
// each event played or missing ("music_play": the frame as n and frame, its value, the player
// object, whether the host itself asked, the clock; or "music_missing"), "music_fault"; each load ("music_load": the set, its rows 16, 24,
// 25); each change of rows 16, 24 and 25 after a frame ("music_rows"); each end of a level
// ("music_finish") and stop ("music_stop"); each pick ("music_pick"); the keys going in
// ("music_keys"); the registers around each call of the host's code ("music_call"), and at the
// end the updates ("music_end").
#include "music_cues.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace {

// The music player: +4 the stream playing, +8 a byte the load clears.
struct Player {
    uint32_t vtable;
    uint32_t stream;
    uint8_t loading;
    uint8_t pad[0x37];
};
Player g_player;

// The game flow OnGameplayFinish ends: +0x28 the music player, +0x48 the finished byte.
struct GameFlow {
    uint8_t before[0x28];
    Player* player;
    uint8_t middle[0x1C];
    uint8_t finished;
    uint8_t after[7];
};
static_assert(offsetof(GameFlow, player) == 0x28 && offsetof(GameFlow, finished) == 0x48);
GameFlow g_flow;

// The host's event key: the signed characters, those below 'a' shifted by 0x20 within a byte.
uint32_t EventKey(const char* name)
{
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) {
        const signed char c = *p;
        h = h * 31u + (c >= 0x61 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(c + 0x20));
    }
    return h;
}

std::vector<std::string> g_names;
const char* const kKnownRows[][2] = {
    {"0", "movie"},          {"3", "FE_menu_music"},      {"4", "Loading_screen"},   {"9", "FE_options"},
    {"10", "FE_scrapbook"},  {"15", "OF_explore_mission"}, {"16", "OF_found_card"},  {"17", "OF_time_out"},
    {"18", "ScaryMusic01"},  {"24", "OF_Cryptic_Stash"},  {"25", "OF_Observatory"},   {"32", "Skarrow_chase_1"},
    {"33", "Skarrow_chase_2"}, {"36", "OF_Zeb_Oasis"},    {"37", "Credits"},          {"39", "M7_start"},
    {"40", "M7_drama"},      {"43", "M7_get_out_of_car"}, {"44", "10sec_to_go"},
};

struct Timed {
    int frame;
    int value;
};
int g_level = 1;
std::vector<int> g_dovanLevels = {1, 3};
bool g_feCrossfade;
int g_keysAt = 0;
int g_firstLoad = 1;
std::vector<int> g_quits, g_changes, g_reloads;
std::vector<Timed> g_events, g_picks;  // an event list is one Timed per event, in order
int g_faultEvent = -1;
struct RowName {
    int row;
    std::string name;
};
std::vector<RowName> g_rowNames;
struct RowKey {
    int row;
    uint32_t key;
};
std::vector<RowKey> g_rowKeys;
struct Wait {
    int frame;
    std::string text;
};
std::vector<Wait> g_waits;

int g_frame;
bool g_frontEnd;  // the front-end music is the one loaded
int g_loads;
int32_t g_seen[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
int g_played[kHostMusicRows], g_asked[kHostMusicRows];
// Inside a host request: whether the host itself asks, and what played in it.
bool g_hostAsking;
int g_requestPlayed;
int32_t g_requestLast = -1;
unsigned g_updates, g_updatesOk;

std::vector<int> ParseList(const char* v)
{
    std::vector<int> out;
    for (const char* p = v; *p;) {
        char* end = nullptr;
        out.push_back(static_cast<int>(strtol(p, &end, 10)));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

bool Has(const std::vector<int>& list, int v)
{
    for (int x : list)
        if (x == v) return true;
    return false;
}

// The cues of the music a load brings: padded by the level, so that each music gives the same
// event another index.
std::vector<std::string> MusicCues()
{
    std::vector<std::string> cues;
    const int pad = g_frontEnd ? 0 : g_level;
    for (int i = 0; i < pad; ++i) cues.push_back("pad" + std::to_string(i));
    for (int r = 0; r < kHostMusicRows; ++r) {
        const std::string name = g_names[r];
        if (name == "10sec_to_go" && (g_frontEnd || (g_level != 1 && g_level != 4))) continue;
        cues.push_back(name);
    }
    if (!g_frontEnd && Has(g_dovanLevels, g_level)) cues.push_back("OF_found_card_dovan");
    if (g_frontEnd && g_feCrossfade) cues.push_back("ZIzid_FE_Crossfade");
    return cues;
}

// ---- what the host's code tells the stand-in

uint32_t __cdecl OnAsked(uint32_t event)
{
    if (event < kHostMusicRows) ++g_asked[event];
    return 1;
}

void __cdecl OnPlayed(uint32_t event, int32_t value, uint32_t player)
{
    if (static_cast<int>(event) == g_faultEvent && !g_hostAsking) {
        Record("music_fault n=%d frame=%d event=%u", g_frame, g_frame, event);
        *reinterpret_cast<volatile int*>(0) = 0;
    }
    if (value < 0) {
        Record("music_missing n=%d event=%u t_ms=%.4f", g_frame, event, NowMs());
        return;
    }
    if (event < kHostMusicRows) ++g_played[event];
    ++g_requestPlayed;
    g_requestLast = static_cast<int32_t>(event);
    Record("music_play n=%d frame=%d event=%u value=%d player=%08X host=%d t_ms=%.4f", g_frame, g_frame, event, value,
           player, g_hostAsking ? 1 : 0, NowMs());
    MissionMusicPlayed(static_cast<int32_t>(event));
}

void __cdecl OnLoaded(Player* self, Player* argument)
{
    if (MissionMusicSetInUse()) {
        MissionMusicLoaded();
    } else {
        const std::vector<std::string> cues = MusicCues();
        for (HostMusicRow& row : host_MusicEventTable) {
            row.value = -1;
            for (size_t i = 0; i < cues.size(); ++i)
                if (row.key != 0 && EventKey(cues[i].c_str()) == row.key) row.value = static_cast<int32_t>(i);
        }
    }
    ++g_loads;
    self->stream = 0x5000 + static_cast<uint32_t>(g_loads);
    Record("music_load n=%d set=%s level=%d this_ok=%d r16=%d r24=%d r25=%d t_ms=%.4f", g_frame,
           g_frontEnd ? "fe" : "level", g_level, self == &g_player && argument == &g_player ? 1 : 0,
           host_MusicEventTable[16].value, host_MusicEventTable[24].value, host_MusicEventTable[25].value, NowMs());
}

void __cdecl OnStreamUpdate(uint32_t stream, Player* player)
{
    if (stream == g_player.stream && player == &g_player) ++g_updatesOk;
}

void __cdecl OnStopped(Player* player)
{
    Record("music_stop n=%d player_ok=%d", g_frame, player == &g_player ? 1 : 0);
    if (player == &g_player) player->stream = 0;
}

// ---- calling the host's code with marked registers

struct HostCall {
    uint32_t fn, eax, edi, a0, a1;
    uint32_t outEax;
    uint32_t regsOk;
};
}  // namespace

// The call in flight and ESP at it, for the stub below.
extern "C" {
void* volatile standin_music_call;
volatile uint32_t standin_music_call_esp;
}

// The call with EBX, ESI and EBP marked and EDI as given; afterwards ESP, EBX, EBP, ESI and EDI
// must be as they were. Two stack arguments, the caller cleans.
extern "C" __attribute__((naked)) void __cdecl StandinMusicHostCall(HostCall*)
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push ebp\n"
        "push ebx\n"
        "push esi\n"
        "push edi\n"
        "mov eax, [esp+20]\n"
        "mov dword ptr [_standin_music_call], eax\n"
        "push dword ptr [eax+16]\n"
        "push dword ptr [eax+12]\n"
        "mov dword ptr [_standin_music_call_esp], esp\n"
        "mov edi, [eax+8]\n"
        "mov ecx, [eax]\n"
        "mov eax, [eax+4]\n"
        "mov ebx, 0xB0B0B0B0\n"
        "mov esi, 0x51515151\n"
        "mov ebp, 0xEBEBEBEB\n"
        "call ecx\n"
        "mov ecx, dword ptr [_standin_music_call]\n"
        "mov [ecx+20], eax\n"
        "xor edx, edx\n"
        "cmp esp, dword ptr [_standin_music_call_esp]\n"
        "jne 1f\n"
        "cmp ebx, 0xB0B0B0B0\n"
        "jne 1f\n"
        "cmp esi, 0x51515151\n"
        "jne 1f\n"
        "cmp ebp, 0xEBEBEBEB\n"
        "jne 1f\n"
        "cmp edi, [ecx+8]\n"
        "jne 1f\n"
        "inc edx\n"
        "1:\n"
        "mov [ecx+24], edx\n"
        "mov esp, dword ptr [_standin_music_call_esp]\n"
        "add esp, 8\n"
        "pop edi\n"
        "pop esi\n"
        "pop ebx\n"
        "pop ebp\n"
        "ret\n"
        ".att_syntax prefix\n");
}

namespace {

uint32_t Call(const char* what, const void* fn, uint32_t eax, uint32_t edi, uint32_t a0, uint32_t a1,
              bool* regsOk = nullptr)
{
    HostCall c{reinterpret_cast<uint32_t>(fn), eax, edi, a0, a1, 0, 0};
    StandinMusicHostCall(&c);
    if (!c.regsOk) Record("music_call n=%d what=%s regs_ok=0", g_frame, what);
    if (regsOk) *regsOk = c.regsOk != 0;
    return c.outEax;
}

// The host's own request of an event, as its code makes it.
void Ask(int event)
{
    Record("music_ask n=%d frame=%d event=%d t_ms=%.4f", g_frame, g_frame, event, NowMs());
    g_requestPlayed = 0;
    g_requestLast = -1;
    g_hostAsking = true;
    bool regsOk = false;
    Call("event", host_TriggerMusicEvent, static_cast<uint32_t>(event), reinterpret_cast<uint32_t>(&g_player), 0, 0,
         &regsOk);
    g_hostAsking = false;
    Record("music_asked n=%d frame=%d event=%d played=%d as=%d regs=%s", g_frame, g_frame, event, g_requestPlayed,
           g_requestLast, regsOk ? "ok" : "bad");
}

void Load()
{
    Call("load", host_LoadMusic, 0, 0, reinterpret_cast<uint32_t>(&g_player), 0);
}

void Finish(bool quit)
{
    g_flow.finished = 0;
    Record("music_finish n=%d quit=%d", g_frame, quit ? 1 : 0);
    Call("finish", host_OnGameplayFinish, 0, 0, reinterpret_cast<uint32_t>(&g_flow), quit ? 1 : 0);
}

}  // namespace

namespace {

void HashKeys(int frame)
{
    for (HostMusicRow& row : host_MusicEventTable) row.key = EventKey(row.name);
    for (const RowKey& k : g_rowKeys) host_MusicEventTable[k.row].key = k.key;
    Record("music_keys n=%d k24=%08X k25=%08X", frame, host_MusicEventTable[24].key, host_MusicEventTable[25].key);
}

}  // namespace

void* MusicPlayerObject()
{
    return &g_player;
}

void MusicOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        char* end = nullptr;
        if (!strcmp(a, "--music-level")) {
            g_level = atoi(v);
        } else if (!strcmp(a, "--music-dovan-levels")) {
            g_dovanLevels = ParseList(v);
        } else if (!strcmp(a, "--music-first-load")) {
            g_firstLoad = atoi(v);
        } else if (!strcmp(a, "--music-keys-at")) {
            g_keysAt = atoi(v);
        } else if (!strcmp(a, "--quit-to-menu")) {
            g_quits.push_back(atoi(v));
        } else if (!strcmp(a, "--level-change")) {
            g_changes.push_back(atoi(v));
        } else if (!strcmp(a, "--music-reload")) {
            g_reloads.push_back(atoi(v));
        } else if (!strcmp(a, "--music-event")) {
            const int frame = static_cast<int>(strtol(v, &end, 10));
            if (*end != ':') continue;
            for (const int e : ParseList(end + 1)) g_events.push_back({frame, e});
        } else if (!strcmp(a, "--music-pick")) {
            const int frame = static_cast<int>(strtol(v, &end, 10));
            if (*end != ':') continue;
            g_picks.push_back({frame, atoi(end + 1)});
        } else if (!strcmp(a, "--music-fault")) {
            g_faultEvent = atoi(v);
        } else if (!strcmp(a, "--music-row-name")) {
            const int row = static_cast<int>(strtol(v, &end, 10));
            if (*end == ':' && row >= 0 && row < kHostMusicRows) g_rowNames.push_back({row, end + 1});
        } else if (!strcmp(a, "--music-wait")) {
            const int frame = static_cast<int>(strtol(v, &end, 10));
            if (*end == ':') g_waits.push_back({frame, end + 1});
        } else if (!strcmp(a, "--music-key")) {
            const int row = static_cast<int>(strtol(v, &end, 10));
            if (*end == ':' && row >= 0 && row < kHostMusicRows) g_rowKeys.push_back({row, static_cast<uint32_t>(strtoul(end + 1, nullptr, 16))});
        }
    }
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--fe-crossfade")) g_feCrossfade = true;
    MissionMusicOptions(argc, argv);
}

void MusicPrepareHost()
{
    g_names.resize(kHostMusicRows);
    for (int r = 0; r < kHostMusicRows; ++r) {
        char name[16];
        snprintf(name, sizeof name, "event%02d", r);
        g_names[r] = name;
    }
    for (const auto& k : kKnownRows) g_names[atoi(k[0])] = k[1];
    for (const RowName& n : g_rowNames) g_names[n.row] = n.name;
    for (int r = 0; r < kHostMusicRows; ++r) host_MusicEventTable[r] = {g_names[r].c_str(), 0, 0};
    g_flow.player = &g_player;
    standin_music_calls[kStandinMusicAsked] = reinterpret_cast<void*>(OnAsked);
    standin_music_calls[kStandinMusicPlayed] = reinterpret_cast<void*>(OnPlayed);
    standin_music_calls[kStandinMusicLoaded] = reinterpret_cast<void*>(OnLoaded);
    standin_music_calls[kStandinMusicStreamUpdate] = reinterpret_cast<void*>(OnStreamUpdate);
    standin_music_calls[kStandinMusicStopped] = reinterpret_cast<void*>(OnStopped);
    MissionMusicPrepareHost();
    if (g_keysAt <= 0) HashKeys(0);
}

void MusicBeforeFrame(int frame)
{
    g_frame = frame;
    for (const Wait& w : g_waits) {
        if (w.frame != frame) continue;
        Record("music_wait n=%d seen=%d", frame, AwaitSignal("log:" + w.text) ? 1 : 0);
    }
    if (frame == g_keysAt) HashKeys(frame);
    if (frame == g_firstLoad) Load();
    if (Has(g_quits, frame)) {
        Finish(true);
        g_frontEnd = true;
        Load();
    }
    if (Has(g_changes, frame)) {
        Finish(false);
        g_frontEnd = false;
        ++g_level;
        Load();
    }
    if (Has(g_reloads, frame)) Load();
    MissionMusicBeforeFrame(frame);
    for (const Timed& e : g_events)
        if (e.frame == frame) Ask(e.value);
    for (const Timed& p : g_picks)
        if (p.frame == frame) {
            const uint32_t pick = Call("pick", host_MusicPick, 0, 0, static_cast<uint32_t>(p.value), 0);
            Record("music_pick n=%d pool=%d pick=%u", frame, p.value, pick);
        }
    ++g_updates;
    const uint32_t stream = g_player.stream;
    const uint32_t answer = Call("update", host_MusicUpdate, 0, 0, reinterpret_cast<uint32_t>(&g_player), 0);
    if (stream && answer != stream + 1) Record("music_call n=%d what=update eax=%08X", frame, answer);
}

void MusicAfterFrame(int frame)
{
    const int rows[3] = {16, 24, 25};
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        if (host_MusicEventTable[rows[i]].value != g_seen[i]) changed = true;
        g_seen[i] = host_MusicEventTable[rows[i]].value;
    }
    if (changed) Record("music_rows n=%d r16=%d r24=%d r25=%d t_ms=%.4f", frame, g_seen[0], g_seen[1], g_seen[2], NowMs());
}

void MusicEnd()
{
    Record("music_end updates=%u updates_ok=%u loads=%d k24=%08X k25=%08X", g_updates, g_updatesOk, g_loads,
           host_MusicEventTable[24].key, host_MusicEventTable[25].key);
}

bool MusicSignalSeen(const std::string& signal)
{
    int event = 0, n = 0;
    if (sscanf(signal.c_str(), "played:%d:%d", &event, &n) == 2)
        return event >= 0 && event < kHostMusicRows && g_played[event] >= n;
    if (sscanf(signal.c_str(), "asked:%d:%d", &event, &n) == 2)
        return event >= 0 && event < kHostMusicRows && g_asked[event] >= n;
    if (sscanf(signal.c_str(), "loads:%d", &n) == 1) return g_loads >= n;
    return false;
}
