// Car features' Windows side: the companion mod's question, and the reward cars (the rocket
// car, the brick car and the sports car): their installers' checks of the rewards code, the
// sports car's vehicle-ID hook and unlock gate, the 500 ms ticks that bind each car into its
// level's reward slots and keep its reward in step with the save and the switch, and the exit
// reports. The rules (the save readers, the slot schemes, the completion figure, the sync) are
// in cars_core; this file reads the host, asks them and writes what they say.
#include "gameplay/cars.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/host_call.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/paths.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "gameplay/cars_core.h"

bool IsModelsModEnabled()
{
    return QueryModelsModRegistry();
}

bool QueryModelsModRegistry()
{
    // Without the launcher the list of enabled mods means nothing: it may be left over from a
    // run through the launcher, and the mod's files are applied only by it.
    if (!GetModuleHandleA(outside::kHacksModule)) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kEnabledModsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // Only the value's presence counts: its type and data are the launcher's affair.
    const LONG found = RegQueryValueExA(key, outside::kModelsModValue, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return found == ERROR_SUCCESS;
}

extern "C" {
void TtVehicleIdHook();
void TtUnlockGate();
uint32_t g_ttGateBack = 0x461B98;  // Reward::UnlockReward after the two instructions the gate replaces
}

namespace {

// ---- host items
constexpr uintptr_t kRewardsManager = 0x6C8988;  // HostRewardsManager*
constexpr uintptr_t kSheetManager = 0x6C8984;    // CharacterSheetManager*: the save data 4 bytes in
constexpr uintptr_t kSheetSave = 4;
constexpr uintptr_t kBindReward = 0x453FD0;      // the script command: cdecl (argc, argv)
constexpr uintptr_t kUnlockReward = 0x461B90;    // Reward::UnlockReward, the reward in ESI
constexpr uintptr_t kCompletion = 0x463770;      // (sheet): a float on the x87 stack
// A reward object.
constexpr uintptr_t kRewardName = 0x10;  // up to 16 characters
constexpr uintptr_t kRewardUnlocked = 0x60;
constexpr uintptr_t kRewardKind = 0x68;
// A vehicle.
constexpr uintptr_t kVehicleName = 0xF8;
constexpr uintptr_t kVehicleId = 0x10C;
constexpr uint32_t kTtVehicleId = 8;

// ---- the rewards code, as shipped
// BindReward: sub esp, 5Ch; mov eax, [6491A0h]; xor eax, [esp+5Ch]; push ebx; push ebp; mov ebp, [esp+6Ch]
constexpr uint8_t kBindRewardBytes[] = {0x83, 0xEC, 0x5C, 0xA1, 0xA0, 0x91, 0x64, 0x00, 0x33,
                                        0x44, 0x24, 0x5C, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x6C};
// Reward::UnlockReward: cmp dword ptr [esi+68h], 3; mov byte ptr [esi+60h], 1; jne; lea eax,
// [esi+10h]; push eax; call GetCharacterSheetManager
constexpr uint8_t kUnlockBytes[] = {0x83, 0x7E, 0x68, 0x03, 0xC6, 0x46, 0x60, 0x01, 0x75, 0x28,
                                    0x8D, 0x46, 0x10, 0x50, 0xE8, 0xCD, 0x0A, 0x00, 0x00};
constexpr size_t kGateBytes = 8;  // what the sports car's gate replaces: the cmp and the mov
constexpr size_t kGateChecked = 10;
// GetRewardsManager: mov eax, [6C8988h]; ret
constexpr uint8_t kGetRewardsBytes[] = {0xA1, 0x88, 0x89, 0x6C, 0x00, 0xC3};
// the manager's two slot lookups: lea ecx, [ecx+ecx*8]; mov eax, [edx+ecx*4+18h]; ret 4 and
// lea eax, [ecx+ecx*8]; mov eax, [edx+eax*4+0Ch]; ret 4, and the two jump-table entries to them
constexpr uint8_t kLookupABytes[] = {0x8D, 0x0C, 0xC9, 0x8B, 0x44, 0x8A, 0x18, 0xC2, 0x04, 0x00};
constexpr uint8_t kLookupBBytes[] = {0x8D, 0x04, 0xC9, 0x8B, 0x44, 0x82, 0x0C, 0xC2, 0x04, 0x00};
constexpr uint32_t kTableA = 0x461F4F;
constexpr uint32_t kTableB = 0x461E8C;
// the completion query: push ecx; push esi; push edi; mov edi, [6C8984h]; push edi; mov esi, 6; call
constexpr uint8_t kCompletionBytes[] = {0x51, 0x56, 0x57, 0x8B, 0x3D, 0x84, 0x89, 0x6C,
                                        0x00, 0x57, 0xBE, 0x06, 0x00, 0x00, 0x00, 0xE8};
constexpr uint32_t kCompletionExit = 0x0004C259;  // pop ecx; ret 4
// Vehicle::InitVehicle's name chain, its last case: mov dword ptr [edx+10Ch], 5Eh; ret; 5 x nop
constexpr uintptr_t kIdChain = 0x4F00DB;
constexpr uint8_t kIdChainBytes[] = {0xC7, 0x82, 0x0C, 0x01, 0x00, 0x00, 0x5E, 0x00,
                                     0x00, 0x00, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90};
constexpr uintptr_t kIdHookAt = 0x4F00E5;  // the ret and four of the nops

bool DwordIs(uintptr_t at, uint32_t want)
{
    return BytesEqual(at, &want, 4);
}

// The rewards code both installers compare.
bool SharedRewardsCodeRetail()
{
    return BytesEqual(kBindReward, kBindRewardBytes, sizeof kBindRewardBytes) &&
           BytesEqual(0x461F4F, kLookupABytes, sizeof kLookupABytes) &&
           BytesEqual(0x461F31, kLookupBBytes, sizeof kLookupBBytes) && DwordIs(0x461F74, kTableA) &&
           DwordIs(0x461EF8, kTableB);
}

// ---- guarded reads of the host's objects

// A host pointer: below 0x10000 it counts as unreadable.
bool ReadPointer(uintptr_t at, uint32_t* out)
{
    uint32_t v = 0;
    if (!TryReadDword(at, &v) || v < 0x10000) return false;
    *out = v;
    return true;
}

struct Reward {
    uint32_t at;
    char name[cars::kNameChars + 1];
    uint8_t unlocked;
    int32_t kind;
};

bool ReadReward(uint32_t at, Reward* r)
{
    memset(r, 0, sizeof *r);
    r->at = at;
    return SafeRead(at + kRewardName, r->name, cars::kNameChars) && SafeRead(at + kRewardUnlocked, &r->unlocked, 1) &&
           SafeRead(at + kRewardKind, &r->kind, 4);
}

// The reward in the manager's slot at `offset`.
bool ReadSlot(uint32_t manager, uintptr_t offset, Reward* r)
{
    uint32_t at = 0;
    return ReadPointer(manager + offset, &at) && ReadReward(at, r);
}

// The save data, whole.
bool ReadSave(uint32_t sheet, uint8_t* out)
{
    return SafeRead(sheet + kSheetSave, out, cars::kSaveBytes);
}

// Reward::UnlockReward on the reward, under the guard.
bool UnlockRewardGuarded(uint32_t reward)
{
    HostCall call{kUnlockReward, 0, reward, 0, 0, 0, 0, 0, {}};
    return CallHostGuarded(&call);
}

// The script command BindReward with 6 and the strings, as a script line would call it.
bool BindRewardGuarded(const char* model, const char* file, const char* slot, const char* level)
{
    const char* argv[] = {"BindReward", model, file, "car", slot, level, "", ""};
    HostCall call{kBindReward, 0, 0, 0, 0, 0, 0, 2, {6, reinterpret_cast<uint32_t>(argv)}};
    return CallHostGuarded(&call);
}

// ---- the rocket and the brick car: one scheme, their texts

struct SpareCar {
    const char* tag;
    const char* model;
    const char* file;
    const char* level;
    uintptr_t first, used, spare;  // F, K and G in the rewards manager
    const char* mismatchLine;
    const char* addedLine;
    const char* didNotFillLine;
    const char* bindFaultLine;
    const char* slotsTakenLine;
    const char* syncFaultLine;
    const char* unlockedLine;
    volatile int8_t on;
    bool armedAtInstall, installed, bound;
    bool ticked;
    uint32_t lastTick;
    bool slotsLogged, modLogged, badLogged;
    int pictures;  // the rocket car's booth-picture verdict: -1 not yet looked at, 0 or 1
    float lastFigure;  // the brick car's completion figure logged last
    unsigned long unlocks;
};

SpareCar g_rocket = {
    "rocketcar", "oldwR_v", "art\\cars\\oldwR_v.p3d", "7", 0xE4, 0xE8, 0xF0,
    "[rocketcar] rewards code does not match retail - the rocket car is not added.",
    "[rocketcar] WWII Vehicle w/Rocket (oldwR_v) added to the phone booth (Level 7, spare reward slot) - unlocked by "
    "beating the final mission.",
    "[rocketcar] BindReward did not fill Level 7's cards object as expected - off.",
    "[rocketcar] BindReward faulted - off for this session.",
    "[rocketcar] Level 7's spare reward slots are already in use (another mod?) - the rocket car is not added.",
    "[rocketcar] fault while syncing the reward - off for this session.",
    "[rocketcar] final mission complete - WWII Vehicle w/Rocket unlocked.",
    1, false, false, false, false, 0, false, false, false, -1, -1.0f, 0};

SpareCar g_brick = {
    "brickcar", "redbrick", "art\\cars\\redbrick.p3d", "6", 0xC0, 0xC4, 0xCC,
    "[brickcar] rewards / completion code does not match retail - the Red Brick Car is not added.",
    "[brickcar] Red Brick Car (redbrick) added to the phone booth (Level 6, spare reward slot) - unlocked by 100% game "
    "completion.",
    "[brickcar] BindReward did not fill Level 6's cards object as expected - off.",
    "[brickcar] BindReward faulted - off for this session.",
    "[brickcar] Level 6's spare reward slots are already in use (another mod?) - the Red Brick Car is not added.",
    "[brickcar] fault while syncing the reward - off for this session.",
    "[brickcar] 100% complete - Red Brick Car unlocked.",
    1, false, false, false, false, 0, false, false, false, -1, -1.0f, 0};

bool IsRocket(const SpareCar& c)
{
    return &c == &g_rocket;
}

void Disarm(SpareCar& c, const char* line)
{
    c.installed = false;
    Log("%s", line);
}

// The rocket car's booth pictures, looked at once: in the game folder, or served by the mod.
int RocketPictures()
{
    static const char* const kPictures[] = {"art\\frontend\\dynaload\\images\\cars2D\\oldwR_v.p3d",
                                            "art\\frontend\\dynaload\\images\\cars2D\\oldwR_vD.p3d"};
    int found = 0;
    for (const char* name : kPictures) {
        char path[MAX_PATH];
        BuildGamePath(path, sizeof path, name);
        HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) continue;
        CloseHandle(f);
        ++found;
    }
    const bool mod = found < 2 && QueryModelsModRegistry();
    const int verdict = cars::PictureVerdict(found, mod);
    Log("[rocketcar] booth picture %s (%s)%s", verdict ? "found" : "NOT found",
        found >= 2 ? "both files in the game folder"
        : verdict  ? "served by the Veltra Models launcher mod"
                   : "not in the game folder, Models mod not enabled in Dravik' launcher",
        verdict ? "" : " - the rocket car stays out of the phone booth.");
    return verdict;
}

// Binding through the spare slot: the host fills F, and F and G change places.
void BindSpare(SpareCar& c, uint32_t manager)
{
    Reward f{}, k{}, g{};
    cars::Slots slots{ReadSlot(manager, c.first, &f) && ReadSlot(manager, c.used, &k) &&
                          ReadSlot(manager, c.spare, &g),
                      f.name, k.name, g.name};
    switch (cars::DecideSpareBinding(slots, c.model)) {
    case cars::Binding::Wait:
        return;
    case cars::Binding::Bound:
        c.bound = true;
        return;
    case cars::Binding::Taken:
        if (!c.slotsLogged) Log("%s", c.slotsTakenLine);
        c.slotsLogged = true;
        return;
    case cars::Binding::Add:
        break;
    }
    if (IsRocket(c)) {
        if (c.pictures < 0) c.pictures = RocketPictures();
        if (c.pictures == 0) return;
    } else if (!IsModelsModEnabled()) {
        if (!c.modLogged)
            Log("[brickcar] the Veltra Models launcher mod is not enabled (it carries the booth picture, name and ratings) "
                "- the Red Brick Car stays out of the phone booth.");
        c.modLogged = true;
        return;
    }
    if (!BindRewardGuarded(c.model, c.file, "goldcards", c.level)) {
        Disarm(c, c.bindFaultLine);
        return;
    }
    uint32_t filled = 0;
    Reward now{};
    if (!ReadPointer(manager + c.first, &filled) || !ReadReward(filled, &now) || !cars::NameIs(now.name, c.model)) {
        Disarm(c, c.didNotFillLine);
        return;
    }
    // The car's reward to G, the empty object to F.
    if (!SafeWrite(manager + c.spare, &filled, 4) || !SafeWrite(manager + c.first, &g.at, 4)) {
        Disarm(c, c.syncFaultLine);
        return;
    }
    c.bound = true;
    Log("%s", c.addedLine);
}

// The brick car's completion figure, or false when the query faulted (the feature is then off).
bool BrickFigure(uint32_t sheet, float* figure)
{
    HostCall call{kCompletion, sheet, 0, 0, 1, 0, 0, 1, {sheet}};
    if (!CallHostFloatGuarded(&call)) return false;
    *figure = cars::CompletionFigure(call.value);
    return true;
}

void TickSpare(SpareCar& c)
{
    if (!c.installed) return;
    const uint32_t now = GetTickCount();
    if (!cars::TickDue(now, c.lastTick, c.ticked)) return;
    c.ticked = true;
    c.lastTick = now;
    if (IsRocket(c) && c.pictures == 0) return;
    uint32_t manager = 0, sheet = 0;
    if (!ReadPointer(kRewardsManager, &manager) || !ReadPointer(kSheetManager, &sheet)) return;
    if (!c.bound) {
        BindSpare(c, manager);
        if (!c.bound || !c.installed) return;
    }
    Reward r{};
    if (!ReadSlot(manager, c.spare, &r) || !cars::NameIs(r.name, c.model)) return;

    static uint8_t save[cars::kSaveBytes];
    const bool saveRead = ReadSave(sheet, save);
    const int inTable = saveRead ? cars::CarInTable(save, c.model) : -1;
    bool condition = false, mayLock = true;
    if (IsRocket(c)) {
        const int done = saveRead ? cars::MissionDone(save, 7, "m7") : -1;
        if (inTable < 0 || done < 0) {
            if (!c.badLogged)
                Log("[rocketcar] the save data does not look as expected (no Level 7 \"m7\" record or a bad car table) - "
                    "the rocket car stays locked.");
            c.badLogged = true;
            return;
        }
        condition = done != 0;
    } else {
        float figure = -1.0f;
        if (!BrickFigure(sheet, &figure)) {
            Disarm(c, "[brickcar] the completion query faulted - off for this session.");
            return;
        }
        if (cars::CompletionWorthLogging(figure, c.lastFigure)) {
            Log("[brickcar] game completion %.2f%% (the car needs more than 99.999).", static_cast<double>(figure));
            c.lastFigure = figure;
        }
        if (inTable < 0) {
            if (!c.badLogged) Log("[brickcar] the save's car table does not look as expected - the Red Brick Car stays locked.");
            c.badLogged = true;
            return;
        }
        condition = cars::CompletionEarns(figure);
        mayLock = figure >= 0.0f;
    }
    const cars::SyncOut out = cars::DecideSync({c.on != 0, condition, r.unlocked != 0, inTable == 1, r.kind, mayLock});
    bool ok = true;
    if (out.kind >= 0) ok = SafeWrite(r.at + kRewardKind, &out.kind, 4);
    const uint8_t one = 1, zero = 0;
    switch (out.action) {
    case cars::SyncAction::None:
        break;
    case cars::SyncAction::SetByte:
        ok = ok && SafeWrite(r.at + kRewardUnlocked, &one, 1);
        break;
    case cars::SyncAction::Lock:
        ok = ok && SafeWrite(r.at + kRewardUnlocked, &zero, 1);
        break;
    case cars::SyncAction::CallUnlock:
        if (ok && UnlockRewardGuarded(r.at)) {
            c.unlocks += 1;
            Log("%s", c.unlockedLine);
        } else {
            ok = false;
        }
        break;
    }
    if (!ok) Disarm(c, c.syncFaultLine);
}

// ---- the sports car

struct TtState {
    volatile int8_t on = 1;
    bool idHook = false, gate = false, armed = false, bound = false;
    bool ticked = false;
    uint32_t lastTick = 0;
    bool modLogged = false, slotLogged = false, badLogged = false;
    volatile uint32_t reward = 0;     // the TT's reward as the tick last saw it, for the gate
    volatile LONG ownUnlock = 0;      // set while the tick itself unlocks it
    unsigned long unlocks = 0;
    volatile LONG idsGiven = 0, turnedAway = 0;
    int lastWon = -1, lastWagers = -1;
};
TtState g_tt;

bool RocketSettled()
{
    return g_rocket.bound || !g_rocket.installed || g_rocket.pictures == 0 || g_rocket.slotsLogged;
}

void BindTt(uint32_t manager)
{
    Reward f{}, k{};
    cars::Slots slots{ReadSlot(manager, 0xE4, &f) && ReadSlot(manager, 0xE8, &k), f.name, k.name, nullptr};
    switch (cars::DecideCardsBinding(slots, "tt")) {
    case cars::Binding::Wait:
        return;
    case cars::Binding::Bound:
        g_tt.bound = true;
        return;
    case cars::Binding::Taken:
        if (!g_tt.slotLogged)
            Log("[ttcar] Level 7's cards reward slot is already in use (another mod?) - the sports car is not added.");
        g_tt.slotLogged = true;
        return;
    case cars::Binding::Add:
        break;
    }
    if (!IsModelsModEnabled()) {
        if (!g_tt.modLogged)
            Log("[ttcar] the Veltra Models launcher mod is not enabled - the sports car stays out of the phone booth.");
        g_tt.modLogged = true;
        return;
    }
    if (!BindRewardGuarded("tt", "art\\cars\\tt.p3d", "cards", "7")) {
        g_tt.armed = false;
        Log("[ttcar] BindReward faulted - off for this session.");
        return;
    }
    Reward now{};
    if (!ReadSlot(manager, 0xE4, &now) || !cars::NameIs(now.name, "tt")) {
        g_tt.armed = false;
        Log("[ttcar] BindReward did not fill Level 7's cards slot as expected - off.");
        return;
    }
    g_tt.bound = true;
    Log("[ttcar] sports car (tt) added to the phone booth (Level 7, cards reward slot).");
}

}  // namespace

// The sports car's vehicle-ID hook, jumped to from the end of Vehicle::InitVehicle's name chain
// in place of its `ret`, the vehicle in EDX: every register and the flags kept, then the
// host's return to its caller.
extern "C" void __cdecl TtVehicleIdBody(uint32_t vehicle)
{
    uint32_t name = 0;
    char letters[3];
    if (!ReadPointer(vehicle + kVehicleName, &name) || !SafeRead(name, letters, sizeof letters)) return;
    if (letters[0] != 't' || letters[1] != 't' || letters[2] != '\0') return;
    const uint32_t id = kTtVehicleId;
    if (SafeWrite(vehicle + kVehicleId, &id, 4)) InterlockedIncrement(&g_tt.idsGiven);
}

extern "C" __attribute__((naked)) void TtVehicleIdHook()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push edx\n"
        "call _TtVehicleIdBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "ret\n"
        ".att_syntax prefix\n");
}

// The unlock gate: true when the host is unlocking the TT's reward itself (the cards it pays).
extern "C" bool __cdecl TtGateTurnsAway(uint32_t reward)
{
    if (reward == 0 || reward != g_tt.reward || g_tt.ownUnlock) return false;
    InterlockedIncrement(&g_tt.turnedAway);
    return true;
}

// Jumped to from the start of Reward::UnlockReward, the reward in ESI. Turned away: back to its
// caller as the function returns (`ret`). Otherwise the two replaced instructions, the cmp
// last but for the mov, which leaves its flags for the jne at 0x461B98.
extern "C" __attribute__((naked)) void TtUnlockGate()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esi\n"
        "call _TtGateTurnsAway\n"
        "add esp, 4\n"
        "test al, al\n"
        "popad\n"
        "jz 1f\n"
        "popfd\n"
        "ret\n"
        "1:\n"
        "popfd\n"
        "cmp dword ptr [esi+0x68], 3\n"
        "mov byte ptr [esi+0x60], 1\n"
        "jmp dword ptr [_g_ttGateBack]\n"
        ".att_syntax prefix\n");
}

bool InstallRocketCar()
{
    const Settings* s = GetSettings();
    g_rocket.on = s->gameplay_rocket_car ? 1 : 0;
    if (!SharedRewardsCodeRetail() || !BytesEqual(kUnlockReward, kUnlockBytes, sizeof kUnlockBytes) ||
        !BytesEqual(0x461C40, kGetRewardsBytes, sizeof kGetRewardsBytes)) {
        Log("%s", g_rocket.mismatchLine);
        return false;
    }
    g_rocket.installed = g_rocket.armedAtInstall = true;
    Log("[rocketcar] armed (%s): WWII Vehicle w/Rocket joins the phone booth once the rewards load; unlocked by beating "
        "the final mission.",
        g_rocket.on ? "on" : "off ([gameplay] rocket_car = 0)");
    return true;
}

bool InstallBrickCar()
{
    const Settings* s = GetSettings();
    g_brick.on = s->gameplay_redbrick_car ? 1 : 0;
    uint8_t first = 0;
    SafeRead(kUnlockReward, &first, 1);
    // The sports car's gate leaves a jump over the first eight bytes.
    const bool unlockOk = first == kJumpRel32 ? BytesEqual(kUnlockReward + kGateBytes, kUnlockBytes + kGateBytes,
                                                           sizeof kUnlockBytes - kGateBytes)
                                              : BytesEqual(kUnlockReward, kUnlockBytes, sizeof kUnlockBytes);
    if (!SharedRewardsCodeRetail() || !unlockOk || !BytesEqual(kCompletion, kCompletionBytes, sizeof kCompletionBytes) ||
        !DwordIs(0x46381E, kCompletionExit) || !DwordIs(0x463836, kCompletionExit)) {
        Log("%s", g_brick.mismatchLine);
        return false;
    }
    g_brick.installed = g_brick.armedAtInstall = true;
    Log("[brickcar] armed (%s): the Red Brick Car joins the phone booth once the rewards load; unlocked by 100%% game "
        "completion.",
        g_brick.on ? "on" : "off ([gameplay] redbrick_car = 0)");
    return true;
}

bool InstallTtCar()
{
    const Settings* s = GetSettings();
    g_tt.on = s->gameplay_tt_car ? 1 : 0;
    if (BytesEqual(kIdChain, kIdChainBytes, sizeof kIdChainBytes)) {
        uint8_t jump[kRel32Bytes];
        PutRel32(jump, kJumpRel32, kIdHookAt, TtVehicleIdHook);
        g_tt.idHook = WriteHostCode(kIdHookAt, jump, sizeof jump);
    }
    Log("[ttcar] vehicle ID hook %s.", g_tt.idHook ? "installed (\"tt\" -> 8)"
                                                 : "NOT installed - Vehicle::InitVehicle's name chain does not match "
                                                   "retail (another patch?)");
    if (IsRocketCarInstalled() && BytesEqual(kUnlockReward, kUnlockBytes, kGateChecked)) {
        uint8_t gate[kGateBytes] = {0, 0, 0, 0, 0, 0x90, 0x90, 0x90};
        PutRel32(gate, kJumpRel32, kUnlockReward, TtUnlockGate);
        g_tt.gate = WriteHostCode(kUnlockReward, gate, sizeof gate);
    }
    if (!g_tt.gate)
        Log("[ttcar] Reward::UnlockReward does not match retail - no unlock gate, so the TT is not added (collecting "
            "Level 7's cards would hand it out).");
    g_tt.armed = g_tt.idHook && g_tt.gate && IsRocketCarInstalled();
    Log("[ttcar] %s",
        !g_tt.armed ? "the sports car is not added (rewards code or the ID hook did not verify)."
        : g_tt.on   ? "armed (on): the sports car joins the phone booth (Level 7) once the rewards load; unlocked by "
                      "winning all 21 street races."
                    : "armed (off - [gameplay] tt_car = 0): hidden from the booth.");
    return g_tt.armed;
}

void TickRocketCar()
{
    TickSpare(g_rocket);
}

void TickBrickCar()
{
    TickSpare(g_brick);
}

void TickTtCar()
{
    if (!g_tt.armed) return;
    const uint32_t now = GetTickCount();
    if (!cars::TickDue(now, g_tt.lastTick, g_tt.ticked)) return;
    g_tt.ticked = true;
    g_tt.lastTick = now;
    uint32_t manager = 0, sheet = 0;
    if (!ReadPointer(kRewardsManager, &manager) || !ReadPointer(kSheetManager, &sheet)) return;
    if (!g_tt.bound) {
        if (!RocketSettled()) return;
        BindTt(manager);
        if (!g_tt.bound || !g_tt.armed) return;
    }
    Reward r{};
    if (!ReadSlot(manager, 0xE4, &r) || !cars::NameIs(r.name, "tt")) return;
    g_tt.reward = r.at;

    static uint8_t save[cars::kSaveBytes];
    const bool saveRead = ReadSave(sheet, save);
    const int inTable = saveRead ? cars::CarInTable(save, "tt") : -1;
    const cars::RaceTally races = saveRead ? cars::CountRaces(save) : cars::RaceTally{0, 0, true};
    if (inTable < 0 || races.bad) {
        if (!g_tt.badLogged) Log("[ttcar] the save data does not look as expected - the sports car stays locked.");
        g_tt.badLogged = true;
        return;
    }
    if (races.won != g_tt.lastWon || races.wagers != g_tt.lastWagers) {
        Log("[ttcar] races won in this save: %d of 21 street races%s (wager races won: %d of 7, not required).", races.won,
            races.won == cars::kStreetRaces ? " - the Modern Sports Car is earned" : "", races.wagers);
        g_tt.lastWon = races.won;
        g_tt.lastWagers = races.wagers;
    }
    const cars::SyncOut out =
        cars::DecideSync({g_tt.on != 0, races.won == cars::kStreetRaces, r.unlocked != 0, inTable == 1, r.kind, true});
    bool ok = true;
    if (out.kind >= 0) ok = SafeWrite(r.at + kRewardKind, &out.kind, 4);
    const uint8_t one = 1, zero = 0;
    if (out.action == cars::SyncAction::SetByte) ok = ok && SafeWrite(r.at + kRewardUnlocked, &one, 1);
    if (out.action == cars::SyncAction::Lock) ok = ok && SafeWrite(r.at + kRewardUnlocked, &zero, 1);
    if (ok && out.action == cars::SyncAction::CallUnlock) {
        InterlockedExchange(&g_tt.ownUnlock, 1);
        ok = UnlockRewardGuarded(r.at);
        InterlockedExchange(&g_tt.ownUnlock, 0);
        if (ok) {
            g_tt.unlocks += 1;
            Log("[ttcar] every street race won - Modern Sports Car unlocked in this save.");
        }
    }
    if (!ok) {
        g_tt.armed = false;
        Log("[ttcar] fault while syncing the reward - off for this session.");
    }
}

void ReportRocketCar()
{
    if (!g_rocket.armedAtInstall) return;
    Log("[rocketcar] session: bound %s, %lu first-time unlock(s).", g_rocket.bound ? "yes" : "no", g_rocket.unlocks);
}

void ReportBrickCar()
{
    if (!g_brick.armedAtInstall) return;
    Log("[brickcar] session: bound %s, last completion figure %.2f%%, %lu first-time unlock(s).",
        g_brick.bound ? "yes" : "no", static_cast<double>(g_brick.lastFigure), g_brick.unlocks);
}

void ReportTtCar()
{
    if (!g_tt.armed && !g_tt.idHook) return;
    Log("[ttcar] session: bound %s, %lu first-time unlock(s), %ld vehicle(s) given the TT's ID, %ld other unlock(s) of "
        "the TT turned away (card collection).",
        g_tt.bound ? "yes" : "no", g_tt.unlocks, static_cast<long>(g_tt.idsGiven), static_cast<long>(g_tt.turnedAway));
}

bool IsRocketCarInstalled()
{
    return g_rocket.installed;
}

bool IsBrickCarInstalled()
{
    return g_brick.installed;
}

bool IsTtCarInstalled()
{
    return g_tt.armed;
}

bool IsRocketCarEnabled()
{
    return g_rocket.on != 0;
}

void SetRocketCarEnabled(bool on)
{
    g_rocket.on = on ? 1 : 0;
}

void SetBrickCarEnabled(bool on)
{
    g_brick.on = on ? 1 : 0;
}

void SetTtCarEnabled(bool on)
{
    g_tt.on = on ? 1 : 0;
}

void SetBonusCarsEnabled(bool on)
{
    SetRocketCarEnabled(on);
    SetTtCarEnabled(on);
    SetBrickCarEnabled(on);
}
