// The mission target ring on the host: MovingSoundManager::HandleEvent's mission path at
// 0x4D5A7E becomes a jump into the event stub, which sends a vehicle with an overlay sound to
// the host's traffic path at 0x4D5ABD (its add with "cell_target") and every other vehicle back
// to the mission path; its call at 0x4D5AA1 of the vehicle removal becomes a call of the remove
// stub, which forgets the vehicle and releases it from the traffic path too. The choice of a
// player is in targetring_core.cpp.
#include "gameplay/targetring.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/cars.h"
#include "gameplay/targetring_core.h"
#include "population/sndslots.h"
#include "render/fixes/art_fixes.h"

namespace {

constexpr int kArtCellCarRing = 14;

// ---- host sites
constexpr uintptr_t kMissionPath = 0x4D5A7E;  // mov eax, [esp+14h]; push 1; push eax; push 1; push esi; call
constexpr uint8_t kMissionPathBytes[] = {0x8B, 0x44, 0x24, 0x14, 0x6A, 0x01, 0x50, 0x6A, 0x01, 0x56, 0xE8, 0x23, 0x06, 0x00, 0x00};
constexpr uintptr_t kMissionPathGoOn = 0x4D5A85;  // push 1; push esi; call
constexpr uintptr_t kTrafficPath = 0x4D5AAC;      // the same with push 0, then push eax (the set)
constexpr uint8_t kTrafficPathBytes[] = {0x8B, 0x44, 0x24, 0x14, 0x6A, 0x01, 0x50, 0x6A,
                                         0x00, 0x56, 0xE8, 0xF5, 0x05, 0x00, 0x00, 0x50};
constexpr uintptr_t kRemovePath = 0x4D5A9B;  // mov ebx, [esp+14h]; mov eax, esi; call 4D5E20h
constexpr uint8_t kRemovePathBytes[] = {0x8B, 0x5C, 0x24, 0x14, 0x8B, 0xC6, 0xE8, 0x7A, 0x03, 0x00, 0x00};
constexpr uintptr_t kRemoveCall = 0x4D5AA1;
constexpr uintptr_t kRemoveVehicle = 0x4D5E20;  // EAX the manager, EBX the vehicle
constexpr uint8_t kRemoveVehicleBytes[] = {0x56, 0x8B, 0xF0, 0x57, 0x81, 0xC6};
// Lets go of a vehicle on the traffic path, EAX the manager: as shipped, or with its first
// players' walk rewritten by the traffic sound slots (push esi; push edi; mov esi, ...).
constexpr uintptr_t kTrafficRelease = 0x4D5DA0;
constexpr uint8_t kTrafficReleaseBytes[] = {0x56, 0x8B, 0xF0, 0x57, 0x83, 0xC6, 0x04};
constexpr uint8_t kTrafficReleaseSlotsBytes[] = {0x56, 0x57, 0xBE};
// The sound-settings query: ECX the vehicle, EDI the out pointer, one stack argument 0; a byte.
constexpr uintptr_t kSoundSettings = 0x4D5FF0;
constexpr uint8_t kSoundSettingsBytes[] = {0x8B, 0x81, 0x0C, 0x01, 0x00, 0x00, 0x53, 0x32, 0xDB, 0x83, 0xF8, 0x49};
constexpr uintptr_t kTrafficAddCall = 0x4D5ABD;  // call 4D5D20h (manager, sound set, vehicle, 1)
constexpr uint8_t kTrafficAddCallBytes[] = {0xE8, 0x5E, 0x02, 0x00, 0x00};
constexpr size_t kWritable = 40;

// ---- host objects
constexpr uint32_t kPlayerBytes = 224;
constexpr uint32_t kPlayerVehicle = 4;
constexpr uint32_t kManagerPlayers = 4;
constexpr uint32_t kVehicleId = 0x10C;
constexpr uint32_t kVehicleX = 0xE8;
constexpr uint32_t kVehicleZ = 0xF0;
constexpr uint32_t kOverlayName = 0x64;
constexpr int kPlayersMax = 64;

struct RingState {
    bool installed = false;
    bool reportable = false;
    RingRoutedList routed;
    uint32_t manager = 0;
    unsigned long events = 0, routedCount = 0, engineOnly = 0, taken = 0;
    unsigned long capLines = 0, noSlotLines = 0, routedLines = 0, takenLines = 0;
};
RingState g;

}  // namespace

extern "C" {
uint32_t g_targetRingMissionGoOn = kMissionPathGoOn;
uint32_t g_targetRingTrafficGoOn = kTrafficAddCall;
uint32_t g_targetRingRemove = kRemoveVehicle;
uint32_t g_targetRingRelease = kTrafficRelease;
uint32_t g_targetRingQuery = kSoundSettings;
// The companion mod's sound set for the traffic path, as the detour pushes it.
const char* g_targetRingSoundSet = outside::kCellTargetSoundSet;
uint32_t __cdecl TargetRingEventBody(uint32_t vehicle, uint32_t manager);
void __cdecl TargetRingRemoveBody(uint32_t vehicle);
uint32_t __cdecl TargetRingCallQuery(uint32_t vehicle, uint32_t* record);
void __cdecl TargetRingCallRelease(uint32_t player);
}

// Jumped to from 0x4D5A7E in place of the mission path's first seven bytes, ESI the manager and
// the vehicle at [ESP+14h]. The host's code around holds no flags and assumes DF clear. The
// route's answer sits in a slot above the saved registers; EAX comes back as the vehicle.
extern "C" __attribute__((naked)) void TargetRingEventDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "mov eax, [esp+0x14]\n"
            "push eax\n"
            "pushad\n"
            "cld\n"
            "push esi\n"
            "push eax\n"
            "call _TargetRingEventBody\n"
            "add esp, 8\n"
            "mov [esp+32], eax\n"
            "popad\n"
            "cmp dword ptr [esp], 0\n"
            "lea esp, [esp+4]\n"
            "jne 1f\n"
            "push 1\n"
            "push eax\n"
            "jmp dword ptr [_g_targetRingMissionGoOn]\n"
            "1:\n"
            "push 1\n"
            "push eax\n"
            "push dword ptr [_g_targetRingSoundSet]\n"
            "push esi\n"
            "jmp dword ptr [_g_targetRingTrafficGoOn]\n"
            ".att_syntax prefix\n");
}

// Called from 0x4D5AA1 in place of the removal, EBX the vehicle, EAX (= ESI) the manager: the
// vehicle leaves the list, the host removes it, and the traffic path lets go of it. The
// removal's EAX is handed back.
extern "C" __attribute__((naked)) void TargetRingRemoveDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "pushad\n"
            "cld\n"
            "push ebx\n"
            "call _TargetRingRemoveBody\n"
            "add esp, 4\n"
            "popad\n"
            "push eax\n"
            "call dword ptr [_g_targetRingRemove]\n"
            "xchg eax, [esp]\n"
            "call dword ptr [_g_targetRingRelease]\n"
            "pop eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// The query, cdecl (vehicle, out): ECX the vehicle, EDI the out pointer, 0 pushed. The stack is
// taken back from EBP whichever side pops the argument.
extern "C" __attribute__((naked)) uint32_t __cdecl TargetRingCallQuery(uint32_t, uint32_t*)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "push edi\n"
            "push esi\n"
            "push ebx\n"
            "mov ecx, [ebp+8]\n"
            "mov edi, [ebp+12]\n"
            "push 0\n"
            "call dword ptr [_g_targetRingQuery]\n"
            "lea esp, [ebp-12]\n"
            "movzx eax, al\n"
            "pop ebx\n"
            "pop esi\n"
            "pop edi\n"
            "pop ebp\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// A player's release (its method at +0x10), thiscall with no arguments.
extern "C" __attribute__((naked)) void __cdecl TargetRingCallRelease(uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "push edi\n"
            "push esi\n"
            "push ebx\n"
            "mov ecx, [ebp+8]\n"
            "mov eax, [ecx]\n"
            "call dword ptr [eax+0x10]\n"
            "lea esp, [ebp-12]\n"
            "pop ebx\n"
            "pop esi\n"
            "pop edi\n"
            "pop ebp\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

struct QueryCall {
    uint32_t vehicle;
    uint32_t record;
    uint32_t answer;
};

void QueryBody(void* context)
{
    auto* q = static_cast<QueryCall*>(context);
    q->answer = TargetRingCallQuery(q->vehicle, &q->record);
}

void ReleaseBody(void* context)
{
    TargetRingCallRelease(*static_cast<uint32_t*>(context));
}

bool HasOverlay(uint32_t vehicle)
{
    if (!g.installed) return false;
    QueryCall q{vehicle, 0, 0};
    if (!GuardedCall(QueryBody, &q) || !q.answer || !q.record) return false;
    const uintptr_t name = SafeReadPtr(q.record + kOverlayName);
    char first = 0;
    return name && SafeReadChecked(name, &first, 1) && first != 0;
}

bool ReadGround(uint32_t vehicle, float* x, float* z)
{
    return SafeReadChecked(vehicle + kVehicleX, x, 4) && SafeReadChecked(vehicle + kVehicleZ, z, 4);
}

// Steps 4 to 6: a free player, or one taken from the farthest traffic car. False: none.
bool FindPlayer(uint32_t vehicle, uint32_t manager, uint32_t id)
{
    uint32_t players = reinterpret_cast<uint32_t>(GetSndSlotsPlayers());
    if (!players) players = manager + kManagerPlayers;
    int count = GetSndSlotsPlayerCount();
    if (count > kPlayersMax) count = kPlayersMax;
    float x = 0.0f, z = 0.0f;
    if (!ReadGround(vehicle, &x, &z)) return false;
    RingPlayerView views[kPlayersMax];
    for (int i = 0; i < count; ++i) {
        RingPlayerView& v = views[i];
        const uint32_t player = players + kPlayerBytes * static_cast<uint32_t>(i);
        if (!TryReadDword(player + kPlayerVehicle, &v.vehicle)) return false;
        if (!v.vehicle) {
            count = i + 1;  // the walk ends at the first free player
            break;
        }
        v.routed = RingListHas(g.routed, v.vehicle);
        if (!v.routed && !ReadGround(v.vehicle, &v.x, &v.z)) return false;
    }
    const RingPick pick = RingPickPlayer(views, count, x, z);
    if (pick.freePlayer >= 0) return true;
    if (pick.candidate >= 0) {
        uint32_t player = players + kPlayerBytes * static_cast<uint32_t>(pick.candidate);
        uint32_t after = 1;
        if (!GuardedCall(ReleaseBody, &player) || !TryReadDword(player + kPlayerVehicle, &after)) return false;
        if (!after) {
            ++g.taken;
            if (++g.takenLines <= kRingLines)
                Log("[targetring] traffic sound slot %d taken from a traffic car %.0f m away.", pick.candidate,
                    static_cast<double>(RingShownDistance(pick.distanceSq)));
            return true;
        }
    }
    ++g.engineOnly;
    if (++g.noSlotLines <= kRingLines)
        Log("[targetring] mission vehicle id %u: no traffic sound slot could be freed - engine only.", id);
    return false;
}

}  // namespace

uint32_t __cdecl TargetRingEventBody(uint32_t vehicle, uint32_t manager)
{
    ++g.events;
    g.manager = manager;
    if (!IsArtFixOn(kArtCellCarRing) || !IsModelsModEnabled()) return 0;
    uint32_t id = 0;
    if (!TryReadDword(vehicle + kVehicleId, &id)) return 0;
    if (!HasOverlay(vehicle)) return 0;
    if (RingAtCap(g.routed, vehicle)) {
        ++g.engineOnly;
        if (++g.capLines <= kRingLines)
            Log("[targetring] mission vehicle id %u has an overlay sound, but %d mission cars already hold a traffic sound "
                "player - engine only.",
                id, RingListCount(g.routed));
        return 0;
    }
    if (!FindPlayer(vehicle, manager, id)) return 0;
    ++g.routedCount;
    if (++g.routedLines <= kRingLines)
        Log("[targetring] mission vehicle id %u takes the traffic sound path: engine + its overlay.", id);
    if (RingListAdd(&g.routed, vehicle) == RingAdd::Full)
        Log("[targetring] more than 8 routed mission vehicles - %08X is not protected from the sound watchdog.",
            static_cast<unsigned>(vehicle));
    return 1;
}

void __cdecl TargetRingRemoveBody(uint32_t vehicle)
{
    RingListRemove(&g.routed, vehicle);
}

bool TargetRingIsRoutedVehicle(uint32_t vehicle)
{
    return RingListHas(g.routed, vehicle);
}

bool InstallTargetRing()
{
    const bool retail = BytesEqual(kMissionPath, kMissionPathBytes, sizeof kMissionPathBytes) &&
                        BytesEqual(kTrafficPath, kTrafficPathBytes, sizeof kTrafficPathBytes) &&
                        BytesEqual(kRemovePath, kRemovePathBytes, sizeof kRemovePathBytes) &&
                        BytesEqual(kRemoveVehicle, kRemoveVehicleBytes, sizeof kRemoveVehicleBytes) &&
                        (BytesEqual(kTrafficRelease, kTrafficReleaseBytes, sizeof kTrafficReleaseBytes) ||
                         BytesEqual(kTrafficRelease, kTrafficReleaseSlotsBytes, sizeof kTrafficReleaseSlotsBytes)) &&
                        BytesEqual(kSoundSettings, kSoundSettingsBytes, sizeof kSoundSettingsBytes) &&
                        BytesEqual(kTrafficAddCall, kTrafficAddCallBytes, sizeof kTrafficAddCallBytes);
    if (!retail) {
        Log("[targetring] MovingSoundManager::HandleEvent at %08X does not match retail - mission targets keep their "
            "engine-only sound.",
            static_cast<unsigned>(kMissionPath));
        return false;
    }
    uint8_t jump[7];
    PutRel32(jump, kJumpRel32, kMissionPath, &TargetRingEventDetour);
    jump[5] = jump[6] = 0x90;
    uint8_t call[5];
    PutRel32(call, kCallRel32, kRemoveCall, &TargetRingRemoveDetour);
    // One change of protection over both: the jump and the call lie within the path's 40 bytes.
    static_assert(kRemoveCall + sizeof call <= kMissionPath + kWritable);
    uint8_t span[kWritable];
    if (!SafeRead(kMissionPath, span, sizeof span)) return false;
    memcpy(span, jump, sizeof jump);
    memcpy(span + (kRemoveCall - kMissionPath), call, sizeof call);
    if (!WriteHostCode(kMissionPath, span, sizeof span)) return false;
    g.installed = g.reportable = true;
    Log("[targetring] installed at %08X / %08X: a mission vehicle with an overlay sound (the cell phone cars' ring ...) "
        "is heard (engine + overlay through the traffic sound path), %s. The ring sounds themselves come from the Models "
        "mod.",
        static_cast<unsigned>(kMissionPath), static_cast<unsigned>(kRemoveCall),
        // the setting: the live [art] mask takes it later in the install order
        (GetSettings()->art_mask >> kArtCellCarRing) & 1u ? "ON" : "off ([art] cell_car_ring = 0)");
    return true;
}

void ReportTargetRing()
{
    if (!g.reportable || !g.events) return;
    Log("[targetring] session: %lu mission vehicle(s) given a sound, %lu through the traffic path with their overlay, %lu "
        "left engine-only for want of a slot; %lu slot(s) taken from traffic.",
        g.events, g.routedCount, g.engineOnly, g.taken);
}
