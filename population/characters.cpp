// The character-manager queries and the pin watch. The host builds, moves and frees characters
// while the service thread reads them: every dword is read guarded, every pointer passes the
// usable-pointer rule before it is followed, and the characters' own position getter is called
// under an exception guard.
#include "population/characters.h"

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "population/characters_core.h"

namespace {

// CharacterManager (pointer at host 0x6C8470).
constexpr uintptr_t kCharacterManager = 0x6C8470;
constexpr uint32_t kCharacters = 0xC0;       // mpCharacter: 64 Character pointers
constexpr uint32_t kNames = 0x1C0;           // 64 names of 64 bytes, one per slot
constexpr uint32_t kNameSize = 64;
constexpr uint32_t kLoadSlots = 0x5200;      // 40 load slots of 32 bytes
constexpr uint32_t kLoadSlotSize = 32;
constexpr uint32_t kLoadSlotState = 16;
constexpr int kSlots = 64;
constexpr int kLoadSlotCount = 40;
// Model queries require exactly this state, while the used-slot count accepts any nonzero one.
constexpr uint32_t kLoaded = 4;
constexpr int kNearlyFull = 48;

// Character.
constexpr uint32_t kRoleWord = 0x3AC;
constexpr uint32_t kPositionSlot = 0x40;  // method 16: the position getter, thiscall (float out[3])
constexpr uint32_t kController = 0x100;

// The waypoint controller.
constexpr uint32_t kControllerWords = 0x0C;  // eight dwords, logged as they are
constexpr uint32_t kOffPath = 0x18;
constexpr uint32_t kWaypoints = 0x58;  // 32 of x, y, z
// The count sits right behind the waypoint array: 0x58 + 32 * 12 = 0x1D8.
constexpr uint32_t kWaypointCount = 0x1D8;
constexpr uint32_t kWaypointIndex = 0x1DC;
constexpr int kWaypointMax = 32;

constexpr float kPinRadius = 150.0f;

// Holds the tracks and the number of lines logged, kept across calls of WatchPinnedCharacter.
PinWatchState g_pins;

// The pointer is read afresh on each call, as the host may change it. 0 tells callers there is no
// usable manager and they give up.
uint32_t Manager()
{
    const uint32_t m = SafeReadDword(kCharacterManager);
    return IsPlausibleHostPointer(m) ? m : 0;
}

// The slot's Character pointer when it is usable; 0 otherwise (faults included).
uint32_t SlotCharacter(uint32_t manager, int slot)
{
    const uint32_t c = SafeReadDword(manager + kCharacters + 4u * static_cast<uint32_t>(slot));
    return IsPlausibleHostPointer(c) ? c : 0;
}

// The slot's name, always terminated; false when it cannot be read.
bool SlotName(uint32_t manager, int slot, char (&name)[kNameSize + 1])
{
    // The read fills at most the first 64 bytes, so this terminator also covers a name that uses
    // its whole field.
    name[kNameSize] = '\0';
    if (SafeRead(manager + kNames + kNameSize * static_cast<uint32_t>(slot), name, kNameSize)) return true;
    name[0] = '\0';
    return false;
}

// Leaves *role untouched on failure, so callers must test the result before using it.
bool ReadRole(uint32_t character, int32_t* role)
{
    uint32_t v;
    if (!TryReadDword(character + kRoleWord, &v)) return false;
    *role = static_cast<int32_t>(v);
    return true;
}

// Carries both the argument and the result, since the guarded call hands its function a single
// context pointer.
struct PositionCall {
    uint32_t character;
    float position[3];
};

// Does the virtual call by hand: the object's first dword is its method table, and the getter's
// address lies 0x40 bytes into it. These reads are unguarded, so run it through GuardedCall.
void CallPositionGetter(void* context)
{
    auto* c = static_cast<PositionCall*>(context);
    const uint32_t vtable = *reinterpret_cast<const volatile uint32_t*>(c->character);
    auto getter = reinterpret_cast<void(__attribute__((thiscall)) *)(uint32_t, float*)>(
        *reinterpret_cast<const volatile uint32_t*>(vtable + kPositionSlot));
    getter(c->character, c->position);
}

// Visits slots 1..63 holding a usable character of that name, in slot order, until `visit`
// answers false. False when a slot could not be read.
template <class Visit>
bool ForEachNamed(uint32_t manager, const char* name, Visit visit)
{
    // Slot 0 is left out because it holds the player.
    for (int slot = 1; slot < kSlots; ++slot) {
        uint32_t character;
        if (!TryReadDword(manager + kCharacters + 4u * static_cast<uint32_t>(slot), &character)) return false;
        // An empty or unusable slot is skipped, whereas an unreadable one ends the whole walk with
        // false.
        if (!IsPlausibleHostPointer(character)) continue;
        char slotName[kNameSize + 1];
        if (!SlotName(manager, slot, slotName)) return false;
        if (!CharacterNamesEqual(slotName, name)) continue;
        int32_t role;
        if (!ReadRole(character, &role)) return false;
        // A visitor that stops early still yields true, so true means no read failed, not that
        // every slot was visited.
        if (!visit(slot, character, role)) break;
    }
    return true;
}

bool Named(const char* name)
{
    return name && name[0];
}

bool Contains(const uint32_t* list, int count, uint32_t value)
{
    for (int i = 0; i < count; ++i)
        if (list[i] == value) return true;
    return false;
}

}  // namespace

bool GetCharacterPosition(uint32_t character, float out[3])
{
    if (!out || !IsPlausibleHostPointer(character)) return false;
    // The getter writes into this local buffer, so a call that faults halfway leaves the caller's
    // out unchanged.
    PositionCall call{character, {0, 0, 0}};
    if (!GuardedCall(CallPositionGetter, &call)) return false;
    memcpy(out, call.position, sizeof call.position);
    return true;
}

bool GetPlayerPosition(float out[3])
{
    if (!out) return false;
    const uint32_t manager = Manager();
    if (!manager) return false;
    const uint32_t player = SlotCharacter(manager, 0);
    return player && GetCharacterPosition(player, out);
}

int CountUsedCharacterSlots()
{
    const uint32_t manager = Manager();
    if (!manager) return -1;
    // One read takes the 64 pointers together. Any nonzero pointer counts as used, even one the
    // usable-pointer rule would refuse.
    uint32_t slots[kSlots];
    if (!SafeRead(manager + kCharacters, slots, sizeof slots)) return -1;
    int used = 0;
    for (uint32_t c : slots) used += c != 0;
    return used;
}

bool AreCharacterSlotsNearlyFull()
{
    // An unreadable manager gives -1, which is below 48 and so answers false.
    return CountUsedCharacterSlots() >= kNearlyFull;
}

// Counts load slots with a nonzero state. One failed read discards the partial count and answers
// -1, so a caller can tell unknown from 0.
int CountUsedCharacterLoadSlots()
{
    const uint32_t manager = Manager();
    if (!manager) return -1;
    int used = 0;
    for (int i = 0; i < kLoadSlotCount; ++i) {
        uint32_t state;
        // For slot 3 this reads manager + 0x5200 + 0x60 + 0x10, which is manager + 0x5270.
        if (!TryReadDword(manager + kLoadSlots + kLoadSlotSize * static_cast<uint32_t>(i) + kLoadSlotState, &state))
            return -1;
        used += state != 0;
    }
    return used;
}

bool IsCharacterModelLoaded(const char* model)
{
    if (!Named(model)) return false;
    const uint32_t manager = Manager();
    if (!manager) return false;
    // Load slots are matched by hash, the first dword of each slot, not by a stored name.
    const uint32_t hash = CharacterModelHash(model);
    for (int i = 0; i < kLoadSlotCount; ++i) {
        const uint32_t slot = manager + kLoadSlots + kLoadSlotSize * static_cast<uint32_t>(i);
        uint32_t h;
        if (!TryReadDword(slot, &h)) return false;
        // The first slot with the hash decides; a later one with the same hash is not looked at.
        if (h == hash) return SafeReadDword(slot + kLoadSlotState) == kLoaded;
    }
    return false;
}

bool IsCharacterPlacedOnFoot(const char* name)
{
    if (!Named(name)) return false;
    const uint32_t manager = Manager();
    if (!manager) return false;
    bool found = false;
    ForEachNamed(manager, name, [&](int, uint32_t, int32_t role) {
        // Stops at the first character that is neither driving nor an ambient pedestrian. A failed
        // read before that leaves found false.
        found = role != kRoleDriving && role != kRoleAmbientPedestrian;
        return !found;
    });
    return found;
}

// Lists the non-driving characters of a name, provided one of the same name is driving. The driver
// may sit in a later slot than its doubles, so candidates are gathered first and judged after the
// walk. When 0 is returned, out may already have been written to and must be ignored.
int FindCharacterDoubles(const char* name, uint32_t* out, int capacity)
{
    if (!Named(name) || !out || capacity < 1) return 0;
    const uint32_t manager = Manager();
    if (!manager) return 0;
    int count = 0;
    bool driving = false;
    const bool read = ForEachNamed(manager, name, [&](int, uint32_t character, int32_t role) {
        if (role == kRoleDriving) driving = true;
        else if (count < capacity) out[count++] = character;
        // Goes on even when out is full, because the driver may still be ahead.
        return true;
    });
    return read && driving ? count : 0;
}

// Pairs each driver within radius of the player with the non-driving characters sharing its name.
// The radius applies to the driver alone, so a listed double may stand farther away. A slot that
// cannot be read is skipped rather than ending the search.
int FindDriverDoublesNear(uint32_t* out, int capacity, float radius, char* name64)
{
    if (!out || capacity < 1) return 0;
    float player[3];
    if (!GetPlayerPosition(player)) return 0;
    const uint32_t manager = Manager();
    if (!manager) return 0;
    const bool keepTownsfolk = GetSettings()->debug_traffic_driver_keep != 0;
    // Comparing squares spares a root per driver: a radius of 50 becomes 2500, and a driver 30 and
    // 40 units off on two axes is still accepted.
    const float radiusSq = radius * radius;
    int count = 0;
    for (int j = 1; j < kSlots && count < capacity; ++j) {
        const uint32_t driver = SlotCharacter(manager, j);
        int32_t role;
        if (!driver || !ReadRole(driver, &role) || role != kRoleDriving) continue;
        char name[kNameSize + 1];
        if (!SlotName(manager, j, name) || !name[0]) continue;
        // With the setting on, drivers using a townsfolk model are passed over, and so their
        // doubles are not listed on their account.
        if (keepTownsfolk && IsTownsfolkModel(name)) continue;
        float at[3];
        if (!GetCharacterPosition(driver, at)) continue;
        const float dx = at[0] - player[0], dy = at[1] - player[1], dz = at[2] - player[2];
        if (dx * dx + dy * dy + dz * dz > radiusSq) continue;
        for (int k = 1; k < kSlots && count < capacity; ++k) {
            if (k == j) continue;
            const uint32_t other = SlotCharacter(manager, k);
            int32_t otherRole;
            if (!other || !ReadRole(other, &otherRole) || otherRole == kRoleDriving) continue;
            char otherName[kNameSize + 1];
            if (!SlotName(manager, k, otherName) || !CharacterNamesEqual(otherName, name)) continue;
            // Two drivers with the same name would each find the same double, which must be listed
            // once.
            if (Contains(out, count, other)) continue;
            // name64 receives the name of the first pair found; later pairs may have other names.
            // It needs room for kCharacterNameCompare characters and the terminator.
            if (count == 0 && name64) {
                memcpy(name64, name, kCharacterNameCompare);
                name64[kCharacterNameCompare] = '\0';
            }
            out[count++] = other;
        }
    }
    return count;
}

// Splits the characters of a name in two: ambient pedestrians go into out, up to capacity, and any
// other one makes the result true. Drivers count towards the result when includeDriving is set. A
// read failure ends the walk, and what was found until then is still reported.
bool FindCharacterCopies(const char* name, int32_t* outRole, uint32_t* out, int capacity, int* outCount,
                         bool includeDriving)
{
    if (outCount) *outCount = 0;
    if (!Named(name)) return false;
    const uint32_t manager = Manager();
    if (!manager) return false;
    int added = 0;
    bool copy = false;
    ForEachNamed(manager, name, [&](int, uint32_t character, int32_t role) {
        if (role == kRoleAmbientPedestrian) {
            if (out && added < capacity) out[added++] = character;
        } else if (role != kRoleDriving || includeDriving) {
            // The role reported is that of the first copy in slot order; *outRole stays untouched
            // when there is none.
            if (!copy && outRole) *outRole = role;
            copy = true;
        }
        return true;
    });
    if (outCount) *outCount = added;
    return copy;
}

// Logs characters of the given name that are near the player and have not moved according to their
// track. The cheap tests on name, role and distance come first, then the track, and the controller
// and neighbours are read for those that remain. Lines are capped at kPinLinesMax across calls.
void WatchPinnedCharacter(const char* name)
{
    const uint32_t manager = Manager();
    if (!manager || !Named(name) || g_pins.lines >= kPinLinesMax) return;
    float player[3] = {0, 0, 0};
    if (const uint32_t p = SlotCharacter(manager, 0)) GetCharacterPosition(p, player);
    for (int slot = 1; slot < kSlots && g_pins.lines < kPinLinesMax; ++slot) {
        const uint32_t character = SlotCharacter(manager, slot);
        if (!character) continue;
        char slotName[kNameSize + 1];
        int32_t role;
        if (!SlotName(manager, slot, slotName) || !CharacterNamesEqual(slotName, name)) continue;
        if (!ReadRole(character, &role) || role == kRoleAmbientPedestrian || role == kRoleDriving) continue;
        PinReport r{};
        if (!GetCharacterPosition(character, r.position)) continue;
        r.playerDistance = Distance3(r.position, player);
        if (r.playerDistance > kPinRadius) continue;
        // Taken after the distance test, so characters beyond 150 units do not use up tracks.
        PinTrack* track = TakePinTrack(g_pins, character);
        if (!track || PinTrackMoved(*track, r.position)) continue;

        r.controller = SafeReadDword(character + kController);
        // A null or unusable controller leaves waypointCount at its initial 0, so the test below
        // drops the character.
        if (!IsPlausibleHostPointer(r.controller)) r.controller = 0;
        if (r.controller) {
            r.waypointCount = static_cast<int32_t>(SafeReadDword(r.controller + kWaypointCount));
            r.waypointIndex = static_cast<int32_t>(SafeReadDword(r.controller + kWaypointIndex));
            uint8_t offPath = 0;
            SafeRead(r.controller + kOffPath, &offPath, 1);
            r.offPath = offPath;
            for (uint32_t i = 0; i < 8; ++i) r.words[i] = SafeReadDword(r.controller + kControllerWords + 4 * i);
            // The index comes from host memory and must lie in 0..31 before it forms an address.
            // Index 2 reads 12 bytes at controller + 0x58 + 24.
            if (r.waypointIndex >= 0 && r.waypointIndex < kWaypointMax) {
                float waypoint[3] = {0, 0, 0};
                SafeRead(r.controller + kWaypoints + 12u * static_cast<uint32_t>(r.waypointIndex), waypoint, sizeof waypoint);
                r.waypointX = waypoint[0];
                r.waypointZ = waypoint[2];
            }
        }
        // A line is logged just for characters with a path of at least two waypoints.
        if (r.waypointCount < 2) continue;

        r.nearestSlot = -1;
        r.nearestRole = -1;
        // Starts above any expected distance, so the first readable neighbour replaces it.
        r.nearestDistance = 1e9f;
        char nearestName[kNameSize + 1] = "";
        // Unlike the outer loop this one starts at slot 0, so the player can be the nearest
        // neighbour.
        for (int other = 0; other < kSlots; ++other) {
            // The character's own slot is treated as empty; otherwise it would win at distance 0.
            const uint32_t c = other == slot ? 0 : SlotCharacter(manager, other);
            float at[3];
            if (!c || !GetCharacterPosition(c, at)) continue;
            const float d = Distance3(at, r.position);
            if (d >= r.nearestDistance) continue;
            r.nearestDistance = d;
            r.nearestSlot = other;
            memcpy(r.nearestPosition, at, sizeof at);
        }
        if (r.nearestSlot >= 0) {
            // The slot is read again because the host may have emptied it since the search; the
            // role then stays -1.
            const uint32_t c = SlotCharacter(manager, r.nearestSlot);
            int32_t nearestRole = -1;
            if (c && ReadRole(c, &nearestRole)) r.nearestRole = nearestRole;
            SlotName(manager, r.nearestSlot, nearestName);
        }
        // The report borrows these local name buffers, so it must be formatted before this pass of
        // the loop ends.
        r.name = slotName;
        r.slot = slot;
        r.role = role;
        r.nearestName = nearestName;
        char line[1024];
        FormatPinWatchLine(line, sizeof line, r);
        ++g_pins.lines;
        // The line contains names read from the host, so it is passed as an argument, where a
        // percent sign is not taken as a format.
        Log("%s", line);
    }
}
