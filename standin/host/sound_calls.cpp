// The sound logic of the player's character and the host's play-sound function, as the small
// sound switches meet them (image.S): SoundLogic::HandleEvent (0x4CEB60, its method table
// 0x609C84) with its take-off, landing and busted sound code, playCarDoorSound (0x4CFBB0) and
// the play-sound function (0x4CFDC0), which pops its five arguments and plays a name of the
// game's sound bank, or of the companion mod's when the launcher applied it; an unknown name
// plays nothing. The level index the sound features read is the level manager's (the pointer
// at 0x6C8998, the index 0..6 at +0x3BC).
// Options:
//   --sound-level L   the level index is L - 1 (a level manager made when none is)
//   --door F:KIND     before frame F a car door plays its sound: KIND vroomaloo (its entry
//                     jingle "waspino_enter") or other ("car_door")
//   --takeoff F       before frame F the sound logic hears a jump's take-off (event 176)
//   --stomp F         before frame F a take-off, then Dovan's stomp: the foot world's JumpAction
//                     in the air (+0x10 0x20002, +0x48 bit 0x40) from the next step (needs
//                     --foot-world)
//   --land F          before frame F the landing (event 204)
//   --busted F        before frame F the player is busted (event 180)
// Record lines: "sound" for every call of the play-sound function (the frame, the name, whether
// the object was the sound logic, whether the four values were 0, 0, 1.0f, 1.0f and ECX 0, and
// whether it played), "door" (the frame, the kind, what the call answered), "sound_event"
// (the frame, the event handed to the handler) and "sound_sites" at the end (the call
// displacements of the four callers and the JumpAction slot as they are then).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" {
extern void* standin_sound_bank_calls[4];
extern uint32_t host_vt_SoundLogic[];
extern uint32_t host_LevelManager;
extern uint8_t host_PlayCarDoorSound[];
extern uint32_t host_vt_LevelManager[];
}

namespace {

constexpr int kTakeoffEvent = 176, kBustedEvent = 180, kLandingEvent = 204;

struct SoundLogic {
    uint32_t vtable;
    uint8_t rest[0x60];
};

struct Timed {
    int frame;
    int what;
};

struct Options {
    int level = 0;  // 0: as the level manager has it
    std::vector<Timed> events;      // handler events; what < 0: a stomp
    std::vector<Timed> doors;       // what 1: the Vroomaloo
} g_o;

SoundLogic g_logic;
int g_frame;

const char* const kGameSounds[] = {"jump_takeoff", "jump_land", "busted", "car_door", "waspino_enter", "dovan_stomp"};

bool Known(const char* name)
{
    for (const char* s : kGameSounds)
        if (!strcmp(s, name)) return true;
    return ModelsModDefinesSound(name);
}

uint32_t __cdecl OnPlaySound(const uint32_t* args, uint32_t object, uint32_t ecx)
{
    const char* name = reinterpret_cast<const char*>(args[0]);
    const bool values = args[1] == 0 && args[2] == 0 && args[3] == 0x3F800000u && args[4] == 0x3F800000u && ecx == 0;
    const bool played = name && Known(name);
    Record("sound frame=%d name=%s logic=%d values=%d played=%d", g_frame, name ? name : "(null)",
           object == reinterpret_cast<uint32_t>(&g_logic) ? 1 : 0, values ? 1 : 0, played ? 1 : 0);
    return played ? 1 : 0;
}

void HandleEvent(int event)
{
    using Handler = void(__attribute__((thiscall))*)(void* self, int event, int param);
    const auto* methods = reinterpret_cast<const uint32_t*>(g_logic.vtable);
    Record("sound_event frame=%d event=%d", g_frame, event);
    reinterpret_cast<Handler>(methods[1])(&g_logic, event, 0);
}

void Door(bool vroomaloo)
{
    using PlayDoor = uint32_t(__stdcall*)(void* object, const char* name);
    const uint32_t result = reinterpret_cast<PlayDoor>(static_cast<void*>(host_PlayCarDoorSound))(
        &g_logic, vroomaloo ? "waspino_enter" : "car_door");
    Record("door frame=%d kind=%s result=%u", g_frame, vroomaloo ? "vroomaloo" : "other", result);
}

// The level manager's level index, the manager made when the level has none yet.
void SetLevel()
{
    if (g_o.level <= 0) return;
    if (!host_LevelManager) {
        auto* manager = static_cast<uint32_t*>(calloc(1, 0x400));
        manager[0] = reinterpret_cast<uint32_t>(host_vt_LevelManager);
        host_LevelManager = reinterpret_cast<uint32_t>(manager);
    }
    *reinterpret_cast<int32_t*>(host_LevelManager + 0x3BC) = g_o.level - 1;
}

// A host address in this image, wherever it was built.
uintptr_t At(uintptr_t hostAddress)
{
    return hostAddress - 0x400000u + reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
}

// Where the call at host address `site` leads, as a host address.
uint32_t CallTarget(uintptr_t site)
{
    int32_t displacement;
    memcpy(&displacement, reinterpret_cast<const void*>(At(site) + 1), 4);
    return static_cast<uint32_t>(site + 5 + static_cast<uint32_t>(displacement));
}

}  // namespace

void SoundCallsOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(a, "--sound-level")) g_o.level = atoi(v);
        else if (!strcmp(a, "--takeoff")) g_o.events.push_back({atoi(v), kTakeoffEvent});
        else if (!strcmp(a, "--land")) g_o.events.push_back({atoi(v), kLandingEvent});
        else if (!strcmp(a, "--busted")) g_o.events.push_back({atoi(v), kBustedEvent});
        else if (!strcmp(a, "--stomp")) g_o.events.push_back({atoi(v), -1});
        else if (!strcmp(a, "--door")) {
            const char* colon = strchr(v, ':');
            if (colon) g_o.doors.push_back({atoi(v), !strcmp(colon + 1, "vroomaloo") ? 1 : 0});
        }
    }
}

void SoundCallsPrepareHost()
{
    g_logic.vtable = reinterpret_cast<uint32_t>(host_vt_SoundLogic);
    standin_sound_bank_calls[0] = reinterpret_cast<void*>(OnPlaySound);
}

void SoundCallsBeforeFrame(int frame)
{
    g_frame = frame;
    SetLevel();
    for (const Timed& d : g_o.doors)
        if (d.frame == frame) Door(d.what == 1);
    for (const Timed& e : g_o.events) {
        if (e.frame != frame) continue;
        if (e.what >= 0) {
            HandleEvent(e.what);
            continue;
        }
        HandleEvent(kTakeoffEvent);
        Record("stomp frame=%d foot_world=%d", frame, FootWorldStomp() ? 1 : 0);
    }
}

void SoundCallsEnd()
{
    Record("sound_sites door=%08X takeoff=%08X landing=%08X busted=%08X slot=%08X", CallTarget(0x4CFBDB),
           CallTarget(0x4CEECB), CallTarget(0x4CEEEF), CallTarget(0x4CF0BE), *reinterpret_cast<const uint32_t*>(At(0x6161A4)));
}
