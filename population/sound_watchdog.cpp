// The traffic sound watchdog on the host: the TrafficSoundPlayer constructor's head becomes a
// jump into a capture stub that notes each player the host builds, and twice a second the check
// rebinds a free or badly placed player to the nearest unheard traffic car, through the host's
// own release and TriggerEvent. The choice is in sound_watchdog_core.cpp.
#include "population/sound_watchdog.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "population/sound_watchdog_core.h"
#include "population/traffic_shared.h"
#include "sim/interp_camera.h"

namespace {

// ---- host sites
// TrafficSoundPlayer::TrafficSoundPlayer, thiscall (the player).
constexpr uintptr_t kPlayerCtor = 0x4D62C0;
constexpr uint8_t kPlayerCtorBytes[8] = {
    0x56,                          // push esi
    0x8B, 0xF1,                    // mov esi, ecx
    0xE8, 0xF8, 0x04, 0x00, 0x00,  // call 4D67C0h: the moving sound's constructor
};
constexpr uintptr_t kMovingSoundCtor = 0x4D67C0;
// TriggerEvent (event, parameter), popped: only called, never changed.
constexpr uintptr_t kTriggerEvent = 0x432AD0;
constexpr uint8_t kTriggerEventBytes[6] = {
    0x53,                    // push ebx
    0x55,                    // push ebp
    0x8B, 0x6C, 0x24, 0x0C,  // mov ebp, [esp+0Ch]: the event
};
constexpr uint8_t kJmpOpcode = 0xE9;

// ---- host objects
constexpr uint32_t kPlayerVtable = 0x608E58;  // TrafficSoundPlayer
constexpr uint32_t kPlayerCar = 4;            // the car it sounds, 0 when free
constexpr uint32_t kPlayerBytes = 224;
constexpr uint32_t kReleaseSlot = 4;          // its release, thiscall
constexpr uint32_t kVehiclePositionSlot = 16;  // a Vehicle's position, thiscall (the out-vector)
constexpr uintptr_t kSoundLayer = 0x6C9018;   // 0 until the game's sound events can be sent
constexpr uint32_t kTrafficSoundEvent = 0xE4;  // a car asks for a traffic sound player
constexpr uint32_t kHornCount = 3952;          // TrafficManager: the honk-backs queued
constexpr int32_t kCapturedPlayers = 5;
constexpr int32_t kActiveCarsInLine = 15;
constexpr DWORD kCheckMs = 500;

struct WatchdogState {
    bool handled = false;  // InstallTrafficFixes took it: InstallTraffic leaves it alone
    bool installed = false;
    uint32_t players[kSoundPlayersMax] = {};
    volatile int32_t count = 0;
    volatile bool lifted = false;
    DWORD lastCheck = 0;
    bool checkedOnce = false;
    unsigned long checks = 0, boundSum = 0, rebinds = 0, steals = 0, covered = 0, horns = 0;
    int32_t lastHorn = 0;
    bool (*isRouted)(uint32_t vehicle) = nullptr;
};
WatchdogState g;

}  // namespace

extern "C" {
uint32_t g_movingSoundCtor = kMovingSoundCtor;
uint32_t g_soundPlayerCtorNext = kPlayerCtor + sizeof kPlayerCtorBytes;
}

// ---- the capture

int32_t CaptureSoundPlayer(uint32_t player)
{
    if (g.lifted) return g.count;
    for (int32_t i = 0; i < g.count; ++i)
        if (g.players[i] == player) return g.count;
    if (g.count >= kCapturedPlayers) return g.count;
    g.players[g.count] = player;
    g.count = g.count + 1;
    if (g.count == kCapturedPlayers)
        Log("[sndwd] 5 traffic sound players captured (bank @%08X).", static_cast<unsigned>(g.players[0]));
    return g.count;
}

extern "C" void __cdecl SoundPlayerCaptureBody(uint32_t player)
{
    CaptureSoundPlayer(player);
}

// Jumped to from the head of TrafficSoundPlayer's constructor (thiscall: the player in ECX, no
// stack arguments). Every register and the flags kept around the capture; then the head's own
// instructions (push esi; esi = the player; call the moving sound's constructor) and on at the
// host's next instruction, the call made through memory so that every register reaches the
// callee as the head would have passed it.
extern "C" __attribute__((naked)) void SoundPlayerCaptureStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push ecx\n"
            "call _SoundPlayerCaptureBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push esi\n"
            "mov esi, ecx\n"
            "call dword ptr [_g_movingSoundCtor]\n"
            "jmp dword ptr [_g_soundPlayerCtorNext]\n"
            ".att_syntax prefix\n");
}

void SetTrafficSoundPlayers(uint32_t bank, int32_t n)
{
    if (n < 1 || n > kSoundPlayersMax) return;
    for (int32_t i = 0; i < n; ++i) g.players[i] = bank + kPlayerBytes * static_cast<uint32_t>(i);
    g.count = n;
    g.lifted = true;
    Log("[sndwd] the watchdog now works on %d traffic sound players (bank @%08X).", static_cast<int>(n),
        static_cast<unsigned>(bank));
}

// ---- the install

bool InstallSoundWatchdog()
{
    if (!BytesEqual(kPlayerCtor, kPlayerCtorBytes, sizeof kPlayerCtorBytes)) {
        Log("[sndwd] TrafficSoundPlayer ctor sig mismatch; watchdog disabled.");
        return false;
    }
    if (!BytesEqual(kTriggerEvent, kTriggerEventBytes, sizeof kTriggerEventBytes)) {
        if (ReadHostByte(kTriggerEvent) != kJmpOpcode) {
            Log("[sndwd] TriggerEvent sig mismatch (and not a jmp hook); watchdog disabled.");
            return false;
        }
        Log("[sndwd] TriggerEvent is hooked by another module (a jmp at its head - Dravik' launcher); calling through it.");
    }
    uint8_t jump[sizeof kPlayerCtorBytes];
    memset(jump, 0x90, sizeof jump);
    PutRel32(jump, kJumpRel32, kPlayerCtor, &SoundPlayerCaptureStub);
    const HostSite site = {kPlayerCtor, sizeof kPlayerCtorBytes, kPlayerCtorBytes, jump};
    if (ApplySites({&site, 1, true}).result != SitesResult::Applied) return false;
    g.installed = true;
    Log("[sndwd] traffic sound watchdog installed (rebinds the traffic sound players to the nearest of %d active cars).",
        kActiveCarsInLine);
    return true;
}

void InstallSoundWatchdogStep(bool fromTrafficFixes)
{
    if (fromTrafficFixes) g.handled = true;
    else if (g.handled) return;
    if (GetSettings()->debug_snd_watchdog) InstallSoundWatchdog();
    else Log("[sndwd] disabled by snd_watchdog=0; vanilla first-come binding.");
}

bool IsSoundWatchdogInstalled()
{
    return g.installed;
}

// ---- the check

namespace {

struct HostCall {
    uint32_t fn, self, a, b;
    uint32_t answer;
};

// thiscall (self) through the method table's slot.
void CallRelease(void* context)
{
    auto* c = static_cast<HostCall*>(context);
    uint32_t self = c->self;
    __asm__ volatile("call *%[fn]" : "+c"(self) : [fn] "r"(c->fn) : "eax", "edx", "memory", "cc");
}
// thiscall (self, out-vector), ret 4.
void CallPosition(void* context)
{
    auto* c = static_cast<HostCall*>(context);
    uint32_t self = c->self;
    __asm__ volatile("push %[a]\n\tcall *%[fn]" : "+c"(self) : [fn] "r"(c->fn), [a] "r"(c->a) : "eax", "edx", "memory", "cc");
}
// TriggerEvent (event, parameter): both popped by the host.
void CallTrigger(void* context)
{
    auto* c = static_cast<HostCall*>(context);
    __asm__ volatile("push %[b]\n\tpush %[a]\n\tcall *%[fn]"
                     :
                     : [fn] "r"(c->fn), [a] "r"(c->a), [b] "r"(c->b)
                     : "eax", "ecx", "edx", "memory", "cc");
}

bool VehiclePosition(uint32_t vehicle, float out[3])
{
    const uint32_t vtable = SafeReadPtr(vehicle);
    const uint32_t fn = vtable ? SafeReadPtr(vtable + 4 * kVehiclePositionSlot) : 0;
    if (!IsPlausibleAboveImageBase(fn)) return false;
    float v[3] = {};
    HostCall c = {fn, vehicle, reinterpret_cast<uint32_t>(v), 0, 0};
    if (!GuardedCall(CallPosition, &c)) return false;
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
    memcpy(out, v, sizeof v);
    return true;
}

void Rebind(int32_t player, bool steal, uint32_t car, float distanceSq)
{
    const uint32_t p = g.players[player];
    if (steal) {
        const uint32_t vtable = SafeReadPtr(p);
        const uint32_t fn = vtable ? SafeReadPtr(vtable + 4 * kReleaseSlot) : 0;
        if (!IsPlausibleAboveImageBase(fn)) return;
        HostCall c = {fn, p, 0, 0, 0};
        if (!GuardedCall(CallRelease, &c)) return;
        ++g.steals;
    }
    if (SafeReadPtr(kSoundLayer)) {
        HostCall c = {kTriggerEvent, 0, kTrafficSoundEvent, car, 0};
        GuardedCall(CallTrigger, &c);
    }
    ++g.rebinds;
    if (GetSettings()->debug_traffic_diag)
        Log("[sndwd] rebound player %d to car @%08X (%.0fm)%s", static_cast<int>(player), static_cast<unsigned>(car),
            std::sqrt(distanceSq), steal ? " (stole farthest)" : "");
}

}  // namespace

void TickSoundWatchdog()
{
    if (!g.installed || !g_trafficPool.installed) return;
    const int32_t count = g.count;
    if (count < (g.lifted ? 1 : kCapturedPlayers)) return;
    const DWORD now = GetTickCount();
    if (g.checkedOnce && now - g.lastCheck < kCheckMs) return;
    g.checkedOnce = true;
    g.lastCheck = now;
    CheckSoundWatchdog();
}

void CheckSoundWatchdog()
{
    if (!g.installed || !g_trafficPool.installed) return;
    const int32_t count = g.count;
    if (count < (g.lifted ? 1 : kCapturedPlayers)) return;
    float camera[3];
    if (!GetCameraPosition(camera)) return;
    SoundPlayerView views[kSoundPlayersMax];
    for (int32_t i = 0; i < count; ++i) {
        uint32_t vtable = 0;
        if (!TryReadDword(g.players[i], &vtable) || vtable != kPlayerVtable) return;
        views[i] = SoundPlayerView{};
        views[i].car = SafeReadDword(g.players[i] + kPlayerCar);
    }
    const uint32_t tm = ReadTrafficManager();
    if (!tm) return;
    ++g.checks;
    for (int32_t i = 0; i < count; ++i) g.boundSum += views[i].car != 0;
    uint32_t horn = 0;
    if (TryReadDword(tm + kHornCount, &horn))
        g.horns += static_cast<unsigned long>(CountHornAnswers(static_cast<int32_t>(horn), &g.lastHorn));

    const uint32_t pool = SafeReadPtr(tm + kTmVehicles);
    const int32_t slots = GetTrafficPoolSize();
    uint32_t nearest = 0;
    float nearestSq = 0.0f;
    for (int32_t s = 0; pool && s < slots; ++s) {
        const uint32_t slot = pool + kTrafficSlotSize * static_cast<uint32_t>(s);
        if (!ReadHostByte(slot + kSlotActive)) continue;
        const uint32_t vehicle = SafeReadDword(slot + kSlotVehicle);
        if (!PoolCarOk(s, vehicle, "sound watchdog")) continue;
        float at[3];
        if (!VehiclePosition(vehicle, at)) continue;
        const float dx = at[0] - camera[0], dy = at[1] - camera[1], dz = at[2] - camera[2];
        const float d = dx * dx + dy * dy + dz * dz;
        bool bound = false;
        for (int32_t i = 0; i < count; ++i)
            if (views[i].car == vehicle) views[i].seen = true, views[i].distanceSq = d, bound = true;
        if (!bound && (!nearest || d < nearestSq)) nearest = vehicle, nearestSq = d;
    }
    // A car the target ring routes counts as covered when unseen (at distance 0): its player
    // is never taken.
    for (int32_t i = 0; i < count; ++i)
        views[i].routed = views[i].car && !views[i].seen && g.isRouted && g.isRouted(views[i].car);
    if (!nearest || nearestSq > kSoundNearSq) {
        ++g.covered;
        return;
    }
    const SoundChoice choice = ChooseSoundPlayer(views, count, nearestSq);
    if (choice.player < 0) return;
    Rebind(choice.player, choice.steal, nearest, nearestSq);
}

void SetSoundWatchdogRoutedSource(bool (*isRouted)(uint32_t vehicle))
{
    g.isRouted = isRouted;
}

void ReportSoundWatchdog()
{
    if (!g.installed) return;
    const double average = g.checks ? static_cast<double>(g.boundSum) / static_cast<double>(g.checks) : 0.0;
    Log("[sndwd] session: %lu checks (2 a second), %.1f of %d sound players bound on average, %lu rebinds to a nearer car (%lu "
        "of them taken from a farther or dead one), %lu checks with every near car already covered; traffic answered the "
        "horn %lu times (honk-backs queued).",
        g.checks, average, static_cast<int>(g.count), g.rebinds, g.steals, g.covered, g.horns);
}
