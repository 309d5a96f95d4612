#include "gameplay/nearmiss.h"

#include <windows.h>

#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "gameplay/dialogue.h"
#include "gameplay/nearmiss_core.h"
#include "population/traffic.h"
#include "sim/interp_state.h"

namespace {

// ---- the host
// DialogLine::matchEventField: its key search over the event table (cmp edx, [ecx]; je found;
// inc eax; add ecx, 10h; cmp eax, esi; jb loop) and the no-match exit (pop esi; pop ebx;
// mov ecx, [esp+40h]; xor ecx, [esp+44h]; add esp, 44h; jmp the cookie check).
constexpr uintptr_t kMatchLoop = 0x4D24A8;
constexpr uint8_t kMatchLoopBytes[26] = {0x3B, 0x11, 0x74, 0x1A, 0x40, 0x83, 0xC1, 0x10, 0x3B, 0xC6, 0x72, 0xF4, 0x5E,
                                         0x5B, 0x8B, 0x4C, 0x24, 0x40, 0x33, 0x4C, 0x24, 0x44, 0x83, 0xC4, 0x44, 0xE9};
// The match: shl eax, 4; mov eax, [eax+64E1A8h] (the row's value); mov [edi+0Ch], eax.
constexpr uintptr_t kMatchStore = 0x4D24C6;
constexpr uint8_t kMatchStoreBytes[12] = {0xC1, 0xE0, 0x04, 0x8B, 0x80, 0xA8, 0xE1, 0x64, 0x00, 0x89, 0x47, 0x0C};
// The no-match exit's first 6 bytes (pop esi; pop ebx; mov ecx, [esp+40h]) give way to a jump.
constexpr uintptr_t kNoMatch = 0x4D24B4;
constexpr size_t kNoMatchLength = 6;
// The found exit: mov ecx, [esp+48h]; xor ecx, [esp+4Ch]; pop esi; pop ebx; add esp, 44h; jmp;
// its first 8 bytes give way to a jump and three NOPs.
constexpr uintptr_t kFoundExit = 0x4D24D2;
constexpr uint8_t kFoundExitBytes[14] = {0x8B, 0x4C, 0x24, 0x48, 0x33, 0x4C, 0x24,
                                         0x4C, 0x5E, 0x5B, 0x83, 0xC4, 0x44, 0xE9};
constexpr size_t kFoundExitLength = 8;
// matchEventField's start: sub esp, 44h; mov eax, [6491A0h]; xor eax, [esp+44h]; push ebx;
// push esi; push 40h; push edi.
constexpr uintptr_t kMatchStart = 0x4D2450;
constexpr uint8_t kMatchStartBytes[17] = {0x83, 0xEC, 0x44, 0xA1, 0xA0, 0x91, 0x64, 0x00, 0x33,
                                          0x44, 0x24, 0x44, 0x53, 0x56, 0x6A, 0x40, 0x57};
// DialogLine::parseResourceFilename matching field 1: mov edx, 1; lea ecx, [esp+0Ch];
// mov edi, esi; call matchEventField (returning to 0x4D234B); mov edx, 2.
constexpr uintptr_t kParse = 0x4D233B;
constexpr uint8_t kParseBytes[21] = {0xBA, 0x01, 0x00, 0x00, 0x00, 0x8D, 0x4C, 0x24, 0x0C, 0x8B, 0xFE,
                                     0xE8, 0x05, 0x01, 0x00, 0x00, 0xBA, 0x02, 0x00, 0x00, 0x00};
constexpr uint32_t kFieldOneReturn = 0x4D234B;
// Where the return address of matchEventField stands at either exit, above its two pushes and
// its 44h bytes.
constexpr uint32_t kMatchReturnAt = 0x4C;
// NPCController::PerformDodge: mov eax, [esi+8]; push eax; push 209; call GetEventManager;
// mov edx, eax; call TriggerEvent (at 0x4FA247); add esp, 0Ch; ret.
constexpr uintptr_t kDodge = 0x4FA237;
constexpr uint8_t kDodgeBytes[25] = {0x8B, 0x46, 0x08, 0x50, 0x68, 0xD1, 0x00, 0x00, 0x00, 0xE8, 0x5B, 0x87, 0xF3,
                                     0xFF, 0x8B, 0xD0, 0xE8, 0x84, 0x88, 0xF3, 0xFF, 0x83, 0xC4, 0x0C, 0xC3};
constexpr uintptr_t kDodgeCall = 0x4FA247;
// NPCController::PerformCringe's start: mov eax, [edi]; sub esp, 24h; push 10h; mov ecx, edi;
// call [eax+24h]. Its first 5 bytes give way to a jump.
constexpr uintptr_t kCringe = 0x4FA0E0;
constexpr uint8_t kCringeBytes[12] = {0x8B, 0x07, 0x83, 0xEC, 0x24, 0x6A, 0x10, 0x8B, 0xCF, 0xFF, 0x50, 0x24};
constexpr size_t kCringeLength = 5;
// Vehicle::PostSubstepUpdate: the branch that raises event 98 (cmp [esi+478h], ebx; je on;
// push esi; push 98; jmp the call) and the call of TriggerEvent (push esi; push 97;
// call GetEventManager; mov edx, eax; call TriggerEvent (at 0x4EB675); mov eax, [esp+30h]).
constexpr uintptr_t kWreckBranch = 0x4EB627;
constexpr uint8_t kWreckBranchBytes[13] = {0x39, 0x9E, 0x78, 0x04, 0x00, 0x00, 0x74, 0x4B, 0x56, 0x6A, 0x62, 0xEB, 0x3A};
constexpr uintptr_t kWreckRaise = 0x4EB66B;
constexpr uint8_t kWreckRaiseBytes[19] = {0x56, 0x6A, 0x61, 0xE8, 0x2D, 0x73, 0xF4, 0xFF, 0x8B, 0xD0,
                                          0xE8, 0x56, 0x74, 0xF4, 0xFF, 0x8B, 0x44, 0x24, 0x30};
constexpr uintptr_t kWreckCall = 0x4EB675;
constexpr uintptr_t kTriggerEvent = 0x432AD0;
constexpr uint8_t kTriggerCallBytes[2][5] = {{0xE8, 0x84, 0x88, 0xF3, 0xFF}, {0xE8, 0x56, 0x74, 0xF4, 0xFF}};

// The event table: 16-byte rows, +4 the key, +8 the value; its count.
constexpr uintptr_t kEventTable = 0x64E1A0;
constexpr uintptr_t kEventCount = 0x64E470;
constexpr uint32_t kEventRowsRead = 64;
// The character table: 24-byte rows, +0 the speaker id, +4 its key, +8 the role, +16 the UID.
constexpr uintptr_t kCharacterTable = 0x64E480;
constexpr uintptr_t kCharacterCount = 0x64EA90;
constexpr uint32_t kCharacterRowsRead = 80;
constexpr uint32_t kRetailCharacterRows = 65;
constexpr uintptr_t kTraffic3Row = 0x64EA68;  // row 63
constexpr uintptr_t kTraffic4Row = 0x64EA80;  // row 64
// The four generic UIDs the coordinator's car-in-the-way pick reads (0x4D1754: mov ecx,
// [eax*8+6CBD24h]; mov edx, [eax*8+6CBD28h]).
constexpr uintptr_t kGenericUids = 0x6CBD24;
constexpr uintptr_t kGenericPick = 0x4D1754;
constexpr uint8_t kGenericPickBytes[14] = {0x8B, 0x0C, 0xC5, 0x24, 0xBD, 0x6C, 0x00,
                                           0x8B, 0x14, 0xC5, 0x28, 0xBD, 0x6C, 0x00};
// The vehicle: its type word (2 traffic), its model name, its driver's name and its driver.
constexpr uint32_t kVehicleType = 0xA4, kVehicleModel = 0xF8, kVehicleDriverName = 0x1FA, kVehicleDriver = 0x21C;
constexpr uint32_t kTrafficType = 2;
constexpr uint32_t kLineEvent = 0x0C, kLineByte = 0x1C;
// The level manager, whose slot 2 answers the mission; its byte +0xB8, bit 0: free roam.
constexpr uintptr_t kLevelManager = 0x6C8998;
constexpr uint32_t kMissionFreeRoam = 0xB8;

constexpr uint32_t kEventCarInTheWay = 231;
constexpr uint32_t kEventCarDestroyed = 98;
constexpr size_t kFileNameLimit = 150;
constexpr size_t kEventRecordBytes = 1024;

// ---- live state: main thread, but for the menu's stores of the switches
bool g_installed, g_trafficSite, g_trafficActive, g_wreckInstalled;
volatile LONG g_trafficSwitch = 1, g_nearMissSwitch = 1, g_wreckSwitch = 1;
int g_crashChance = 20, g_nearMissChance = 20, g_wreckChance = 100;
uint32_t g_values[kLineKinds];
bool g_valuesResolved;
uint32_t g_carWayForMissA;
bool g_carWayLooked;
uint32_t g_savedUids[8];
bool g_restoreUids;
CrashCoolDown g_lastCrash;
int g_uidVerdict;  // 0 not yet, 1 good, -1 bad
char g_unknownModel[64];
SpeakerTable g_speakers;
LineRoll g_roll;
ScareTable g_scares;
uint8_t g_eventRecord[kEventRecordBytes];

struct Counters {
    unsigned long missA, missP, wreckLines;
    unsigned long carried, notTraffic, parked, nobody, crashWon, crashAsked, crashNamed;
    unsigned long carWayEvents, steered, steeredOwn, leftToGame;
    unsigned long byOwn, bySex, byModel, byUnknown;
    unsigned long dodges, cringes, scares, onFoot, won, asked, noDialog;
    unsigned long destroyed, wreckOnFoot, inMission, wreckWon, wreckAsked;
} g_n;

// ---- host reads
// A host text of at most size - 1 characters, read a page at a time; empty when unreadable.
void ReadHostText(uint32_t at, char* out, size_t size)
{
    size_t got = 0;
    while (got + 1 < size) {
        const uint32_t here = at + static_cast<uint32_t>(got);
        size_t chunk = 4096 - (here & 4095);
        if (chunk > size - 1 - got) chunk = size - 1 - got;
        if (!SafeReadChecked(here, out + got, chunk)) break;
        const void* end = memchr(out + got, 0, chunk);
        got += chunk;
        if (end) break;
    }
    out[got < size ? got : size - 1] = 0;
}

uint32_t EventValueOf(const char* name)
{
    const uint32_t key = HostEventKey(name);
    uint32_t count = SafeReadDword(kEventCount);
    if (count > kEventRowsRead) count = kEventRowsRead;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t rowKey = 0;
        if (TryReadDword(kEventTable + 16 * i + 4, &rowKey) && rowKey == key) return SafeReadDword(kEventTable + 16 * i + 8);
    }
    return 0;
}

void ResolveValues()
{
    if (g_valuesResolved) return;
    g_valuesResolved = true;
    for (int k = 0; k < kLineKinds; ++k) g_values[k] = EventValueOf(kLineKindEvents[k]);
}

// The character table as ChooseTrafficSpeaker takes it, its texts copied out.
struct CharacterCopy {
    CharacterRow rows[kCharacterRowsRead];
    char ids[kCharacterRowsRead][16];
    char roles[kCharacterRowsRead][32];
    size_t count;
};
CharacterCopy g_characters;

void ReadCharacters()
{
    CharacterCopy& c = g_characters;
    uint32_t count = SafeReadDword(kCharacterCount);
    if (count > kCharacterRowsRead) count = kCharacterRowsRead;
    c.count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t row = kCharacterTable + 24 * i;
        uint32_t uid[2] = {0, 0};
        if (!SafeReadChecked(row + 16, uid, sizeof uid)) continue;
        ReadHostText(SafeReadPtr(row), c.ids[c.count], sizeof c.ids[0]);
        ReadHostText(SafeReadPtr(row + 8), c.roles[c.count], sizeof c.roles[0]);
        c.rows[c.count] = {c.ids[c.count], c.roles[c.count], uid[0] | static_cast<uint64_t>(uid[1]) << 32};
        c.count += 1;
    }
}

const CharacterRow* CharacterOfRole(const char* role)
{
    for (size_t i = 0; i < g_characters.count; ++i)
        if (!strcmp(g_characters.rows[i].role, role)) return &g_characters.rows[i];
    return nullptr;
}

// The car as the voice's choice takes it; its texts live until the next call.
char g_driverName[32], g_modelName[64];
TrafficCar ReadCar(uint32_t vehicle)
{
    g_driverName[0] = g_modelName[0] = 0;
    if (SafeReadPtr(vehicle + kVehicleDriver)) ReadHostText(vehicle + kVehicleDriverName, g_driverName, sizeof g_driverName);
    const uint32_t model = SafeReadPtr(vehicle + kVehicleModel);
    if (model) ReadHostText(model, g_modelName, sizeof g_modelName);
    return {vehicle, g_driverName, model ? g_modelName : nullptr};
}

bool Choose(uint32_t vehicle, int kind, SpeakerChoice* choice)
{
    ReadCharacters();
    const TrafficCar car = ReadCar(vehicle);
    const bool got = ChooseTrafficSpeaker(car, kind, g_speakers, g_characters.rows, g_characters.count, choice);
    switch (choice->by) {
    case VoiceBy::OwnDriver: g_n.byOwn += 1; break;
    case VoiceBy::DriverSex: g_n.bySex += 1; break;
    case VoiceBy::CarModel: g_n.byModel += 1; break;
    case VoiceBy::Unknown:
        g_n.byUnknown += 1;
        if (!g_unknownModel[0] && car.modelName) FormatString(g_unknownModel, sizeof g_unknownModel, "%s", car.modelName);
        break;
    case VoiceBy::None: break;
    }
    return got;
}

void WriteLineEvent(uint32_t line, uint32_t event)
{
    SafeWriteChecked(line + kLineEvent, &event, sizeof event);
}

// The key search's line: its file name, kept in EBX by the stand-in's parseResourceFilename
// across the search (the Part leaves open where the line's name is found; the stand-in's code
// holds it there, and so the stubs read it there).
void LineFileName(const StubRegs* r, char* out, size_t size)
{
    char path[kFileNameLimit + 64];
    ReadHostText(r->ebx, path, sizeof path);
    FormatString(out, size, "%s", FileNameOf(path, kFileNameLimit));
}

uint32_t MatchCaller(const StubRegs* r)
{
    return SafeReadDword(r->esp + 4 + kMatchReturnAt);
}

}  // namespace

// ---- the stubs' bodies (main thread, inside the host's dialogue loading)

// No event matched a field's key: EDX the key, EDI the line.
extern "C" void __cdecl NearMissNoMatchBody(StubRegs* r)
{
    const uint32_t key = r->edx, line = r->edi;
    if (key == kMissAKey && MatchCaller(r) == kFieldOneReturn) {
        if (!g_trafficActive) return;
        char name[kFileNameLimit + 1];
        LineFileName(r, name, sizeof name);
        if (!IsMissALine(name)) return;
        if (!g_carWayLooked) {
            g_carWayLooked = true;
            g_carWayForMissA = EventValueOf("CarWay");
        }
        WriteLineEvent(line, g_carWayForMissA);
        g_n.missA += 1;
    } else if (key == kWreckFieldKey || key == kDestroyKey) {
        WriteLineEvent(line, kEventWreck);
        g_n.wreckLines += 1;
    } else if (key == kMissPKey) {
        uint8_t marker = 0;
        if (SafeReadChecked(line + kLineByte, &marker, 1) && marker == 2) {
            WriteLineEvent(line, kEventNearMiss);
            g_n.missP += 1;
        }
    }
}

// A field's key matched and the line has its event: field 1's match records the line.
extern "C" void __cdecl NearMissFoundBody(StubRegs* r)
{
    if (MatchCaller(r) != kFieldOneReturn) return;
    ResolveValues();
    uint32_t event = 0;
    if (!TryReadDword(r->edi + kLineEvent, &event)) return;
    const int kind = LineKindOfEvent(event, g_values);
    if (kind < 0) return;
    char name[kFileNameLimit + 1], id[8];
    LineFileName(r, name, sizeof name);
    if (!SpeakerIdOfFile(name, id)) return;
    RecordSpeakerLine(g_speakers, id, kind, r->edi);
}

namespace {

// A pedestrian dodged (cringe false) or cringed before `object`.
void Scare(uint32_t object, bool cringe)
{
    if (cringe) g_n.cringes += 1;
    else g_n.dodges += 1;
    if (!NoteScare(g_scares, object, GetTickCount())) return;
    g_n.scares += 1;
    if (!g_nearMissSwitch) return;
    if (!GetCameraVehicle()) {
        g_n.onFoot += 1;
        return;
    }
    if (!LineRollWins(g_roll, GetTickCount(), g_nearMissChance)) return;
    g_n.won += 1;
    if (SendDialogEvent(kEventNearMiss, nullptr)) {
        if (g_n.asked++ == 0)
            Log("[nearmiss] a pedestrian dodged the car - asked for the driver's MissP line (%lu line(s) mapped).",
                g_n.missP);
    } else if (g_n.noDialog++ == 0) {
        Log("[nearmiss] a pedestrian dodged but the dialog system is not captured yet - no line.");
    }
}

struct FreeRoamLook {
    bool freeRoam;
};
// The level manager's slot 2, this-call with 0: the mission. The stack is taken back to where it
// was, whether the method pops its argument or not.
uint32_t CallSlot2(uint32_t manager, uint32_t fn)
{
    uint32_t mission;
    __asm__ volatile("mov %%esp, %%ebx\n\tpush $0\n\tcall *%[fn]\n\tmov %%ebx, %%esp"
                     : "=a"(mission), "+c"(manager)
                     : [fn] "r"(fn)
                     : "ebx", "edx", "memory", "cc");
    return mission;
}
void LookAtMission(void* context)
{
    auto* look = static_cast<FreeRoamLook*>(context);
    const uint32_t manager = *reinterpret_cast<const volatile uint32_t*>(kLevelManager);
    if (!manager) return;
    const uint32_t vtable = *reinterpret_cast<const volatile uint32_t*>(manager);
    const uint32_t mission = CallSlot2(manager, *reinterpret_cast<const volatile uint32_t*>(vtable + 8));
    if (!mission) return;
    look->freeRoam = (*reinterpret_cast<const volatile uint8_t*>(mission + kMissionFreeRoam) & 1) != 0;
}

void Wreck(uint32_t event, uint32_t vehicle)
{
    if (event != kEventCarDestroyed) return;
    g_n.destroyed += 1;
    if (!g_wreckSwitch) return;
    const uint32_t own = GetCameraVehicle();
    if (!own) {
        g_n.wreckOnFoot += 1;
        return;
    }
    if (vehicle == own) return;
    FreeRoamLook look{false};
    if (!GuardedCall(LookAtMission, &look) || !look.freeRoam) {
        g_n.inMission += 1;
        return;
    }
    if (!LineRollWins(g_roll, GetTickCount(), g_wreckChance)) return;
    g_n.wreckWon += 1;
    if (SendDialogEvent(kEventWreck, nullptr) && g_n.wreckAsked++ == 0)
        Log("[nearmiss] wreck lines: a car the player hit was destroyed in free roam - asked for the driver's line.");
}

}  // namespace

extern "C" void __cdecl NearMissDodgeBody(uint32_t /*event*/, uint32_t object)
{
    Scare(object, false);
}

// The cringe's controller in EDI: the object it cringes before at +8.
extern "C" void __cdecl NearMissCringeBody(uint32_t controller)
{
    Scare(SafeReadDword(controller + 8), true);
}

extern "C" void __cdecl NearMissWreckBody(uint32_t event, uint32_t vehicle)
{
    Wreck(event, vehicle);
}

extern "C" {
uint32_t g_nearMissTriggerEvent = kTriggerEvent;
uint32_t g_nearMissNoMatchContinue = kNoMatch + kNoMatchLength;
uint32_t g_nearMissFoundContinue = kFoundExit + kFoundExitLength;
uint32_t g_nearMissCringeContinue = kCringe + kCringeLength;
}

// At the no-match exit: every register and the flags kept around the body, then the host's
// pop esi; pop ebx; mov ecx, [esp+40h], and on.
extern "C" __attribute__((naked)) void NearMissNoMatchStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _NearMissNoMatchBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "pop esi\n"
            "pop ebx\n"
            "mov ecx, [esp+0x40]\n"
            "jmp dword ptr [_g_nearMissNoMatchContinue]\n"
            ".att_syntax prefix\n");
}

// At the found exit: the same, then mov ecx, [esp+48h]; xor ecx, [esp+4Ch] (the flags as that
// xor leaves them), and on.
extern "C" __attribute__((naked)) void NearMissFoundStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _NearMissFoundBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "mov ecx, [esp+0x48]\n"
            "xor ecx, [esp+0x4C]\n"
            "jmp dword ptr [_g_nearMissFoundContinue]\n"
            ".att_syntax prefix\n");
}

// In place of a host call of TriggerEvent (the event, its object; EDX the event manager): the
// host's call with both arguments and EDX as the host set them, then body (event, object) with
// every register (EAX TriggerEvent's answer) and the flags kept; ret 8 as TriggerEvent.
#define NEAR_MISS_EVENT_STUB(stub, body)                                                   \
    extern "C" __attribute__((naked)) void stub()                                          \
    {                                                                                      \
        __asm__(".intel_syntax noprefix\n"                                                 \
                "push dword ptr [esp+8]\n"                                                 \
                "push dword ptr [esp+8]\n"                                                 \
                "call dword ptr [_g_nearMissTriggerEvent]\n"                               \
                "pushfd\n"                                                                 \
                "pushad\n"                                                                 \
                "cld\n"                                                                    \
                "push dword ptr [esp+44]\n" /* the object: 36 saved, the return, the event */ \
                "push dword ptr [esp+44]\n" /* the event */                                \
                "call _" #body "\n"                                                        \
                "add esp, 8\n"                                                             \
                "popad\n"                                                                  \
                "popfd\n"                                                                  \
                "ret 8\n"                                                                  \
                ".att_syntax prefix\n");                                                   \
    }
// PerformDodge's (event 209, the scaring object) and PostSubstepUpdate's (97 or 98, the vehicle).
NEAR_MISS_EVENT_STUB(NearMissDodgeStub, NearMissDodgeBody)
NEAR_MISS_EVENT_STUB(NearMissWreckStub, NearMissWreckBody)
#undef NEAR_MISS_EVENT_STUB

// At PerformCringe's start, EDI the controller: the scare with every register and the flags
// kept, then mov eax, [edi]; sub esp, 24h, and on.
extern "C" __attribute__((naked)) void NearMissCringeStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push edi\n"
            "call _NearMissCringeBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "mov eax, [edi]\n"
            "sub esp, 0x24\n"
            "jmp dword ptr [_g_nearMissCringeContinue]\n"
            ".att_syntax prefix\n");
}

namespace {

// ---- the car-in-the-way voice and the crash lines (inside the coordinator's detour)

bool GenericUidsAsRetail()
{
    if (!BytesEqual(kGenericPick, kGenericPickBytes, sizeof kGenericPickBytes)) return false;
    ReadCharacters();
    for (int n = 0; n < 4; ++n) {
        const CharacterRow* row = CharacterOfRole(kGenericRoles[n]);
        uint32_t uid[2];
        if (!row || row->uid == 0 || !SafeReadChecked(kGenericUids + 8 * n, uid, sizeof uid)) return false;
        if ((uid[0] | static_cast<uint64_t>(uid[1]) << 32) != row->uid) return false;
    }
    return true;
}

bool TrafficOn()
{
    return g_trafficActive && g_trafficSwitch;
}

}  // namespace

void NearMissBeforeDialogEvent(uint32_t event, void* parameter)
{
    const uint32_t vehicle = reinterpret_cast<uint32_t>(parameter);
    if (!g_installed || event != kEventCarInTheWay || !vehicle || !TrafficOn() || !g_values[kCarWay]) return;
    g_n.carWayEvents += 1;
    if (g_uidVerdict == 0) {
        g_uidVerdict = GenericUidsAsRetail() ? 1 : -1;
        if (g_uidVerdict > 0)
            Log("[nearmiss] traffic lines: the game's \"car in the way\" voice now follows the car's driver "
                "(genericTrafficUIDs 006CBD24 checked).");
        else
            Log("[nearmiss] traffic lines: genericTrafficUIDs at 006CBD24 / the pick at 004D1754 are not as retail has "
                "them - \"car in the way\" stays the game's random voice.");
    }
    if (g_uidVerdict < 0) return;
    SpeakerChoice choice;
    if (!Choose(vehicle, kCarWay, &choice)) {
        g_n.leftToGame += 1;
        return;
    }
    const uint32_t uid[2] = {static_cast<uint32_t>(choice.uid), static_cast<uint32_t>(choice.uid >> 32)};
    const uint32_t four[8] = {uid[0], uid[1], uid[0], uid[1], uid[0], uid[1], uid[0], uid[1]};
    g_restoreUids = SafeReadChecked(kGenericUids, g_savedUids, sizeof g_savedUids) &&
                    SafeWriteChecked(kGenericUids, four, sizeof four);
    g_n.steered += 1;
    if (choice.ownDriver) g_n.steeredOwn += 1;
    if (g_n.steered <= 4)
        Log("[nearmiss] traffic lines: a traffic car is in the way - if its driver answers, it is %s (%s, %d line(s)).",
            choice.role, choice.speaker->id, choice.speaker->counts[kCarWay]);
}

namespace {

struct CrashLine {
    const Speaker* speaker;
    int kind;
    uint32_t crashValue;
};

// The speaker's door lines aside and its lines of the kind in their place, for the one request.
void SetCrashLineEvents(const CrashLine& c, bool asDoor)
{
    for (int i = 0; i < c.speaker->counts[kDoor]; ++i)
        WriteLineEvent(c.speaker->lines[kDoor][i], asDoor ? kEventDoorAside : g_values[kDoor]);
    for (int i = 0; i < c.speaker->counts[c.kind]; ++i)
        WriteLineEvent(c.speaker->lines[c.kind][i], asDoor ? g_values[kDoor] : c.crashValue);
}

}  // namespace

void NearMissAfterDialogEvent(uint32_t event, void* parameter)
{
    if (g_restoreUids) {
        SafeWriteChecked(kGenericUids, g_savedUids, sizeof g_savedUids);
        g_restoreUids = false;
    }
    if (!g_installed) return;
    const uint32_t vehicle = reinterpret_cast<uint32_t>(parameter);
    const bool big = g_values[kBigCrash] && event == g_values[kBigCrash];
    if (!big && !(g_values[kMinorCrash] && event == g_values[kMinorCrash])) return;
    const uint32_t own = GetCameraVehicle();
    if (!vehicle || !own || vehicle == own) return;
    g_n.carried += 1;
    if (!TrafficOn() || !g_values[kDoor]) return;
    if (SafeReadDword(vehicle + kVehicleType) != kTrafficType) {
        g_n.notTraffic += 1;
        return;
    }
    if (!IsActiveTrafficCar(vehicle)) {
        g_n.parked += 1;
        return;
    }
    const int kind = big ? kBigCrash : kMinorCrash;
    SpeakerChoice choice;
    if (!Choose(vehicle, kind, &choice) || (choice.special && !choice.ownDriver)) {
        g_n.nobody += 1;
        return;
    }
    if (!NoteCrash(g_lastCrash, vehicle, GetTickCount())) return;
    if (!LineRollWins(g_roll, GetTickCount(), g_crashChance)) return;
    g_n.crashWon += 1;
    const CrashLine line{choice.speaker, kind, g_values[kind]};
    SetCrashLineEvents(line, true);
    memset(g_eventRecord, 0, sizeof g_eventRecord);
    FormatString(reinterpret_cast<char*>(g_eventRecord + kVehicleDriverName), 32, "%s", choice.role);
    const bool sent = SendDialogEvent(g_values[kDoor], g_eventRecord);
    SetCrashLineEvents(line, false);
    if (!sent) return;
    g_n.crashAsked += 1;
    if (choice.ownDriver) g_n.crashNamed += 1;
    if (g_n.crashAsked <= 6)
        Log("[nearmiss] traffic lines: the player hit traffic car %08X (%s crash) - asked for %s's line (%s, %d "
            "line(s)).",
            vehicle, big ? "big" : "minor", choice.role, choice.speaker->id, choice.speaker->counts[kind]);
}

namespace {

// ---- the installer's parts

struct Check {
    uintptr_t at;
    const uint8_t* bytes;
    size_t length;
};

// The female voices' names over the rows of Vm3 and Vm4 (the game's table, never put back).
void NameFemaleVoices()
{
    static const char kVf1[] = "Vf1", kVf2[] = "Vf2";
    char id3[8], role3[16], id4[8], role4[16];
    ReadHostText(SafeReadPtr(kTraffic3Row), id3, sizeof id3);
    ReadHostText(SafeReadPtr(kTraffic3Row + 8), role3, sizeof role3);
    ReadHostText(SafeReadPtr(kTraffic4Row), id4, sizeof id4);
    ReadHostText(SafeReadPtr(kTraffic4Row + 8), role4, sizeof role4);
    if (SafeReadDword(kCharacterCount) != kRetailCharacterRows || strcmp(id3, "Vm3") || strcmp(role3, "traffic3") ||
        strcmp(id4, "Vm4") || strcmp(role4, "traffic4")) {
        Log("[nearmiss] traffic lines: the character table at 0064E480 is not as retail has it - the female traffic "
            "voices stay unnamed.");
        return;
    }
    const bool hashed = SafeReadDword(kTraffic3Row + 4) != 0 || SafeReadDword(kTraffic4Row + 4) != 0;
    const uint32_t row3[2] = {reinterpret_cast<uint32_t>(kVf1), hashed ? HostEventKey(kVf1) : 0};
    const uint32_t row4[2] = {reinterpret_cast<uint32_t>(kVf2), hashed ? HostEventKey(kVf2) : 0};
    if (SafeWriteChecked(kTraffic3Row, row3, sizeof row3) && SafeWriteChecked(kTraffic4Row, row4, sizeof row4))
        Log("[nearmiss] traffic lines: the female traffic voices Vf1 / Vf2 are named (traffic3 / traffic4)%s.",
            hashed ? "; the table was already hashed, keys written too" : "");
}

void PatchFoundExit()
{
    if (!BytesEqual(kFoundExit, kFoundExitBytes, sizeof kFoundExitBytes)) {
        Log("[nearmiss] traffic lines: matchEventField's exit at 004D24D2 does not match retail - no crash lines from "
            "traffic drivers.");
        return;
    }
    uint8_t jump[kFoundExitLength];
    PutRel32(jump, kJumpRel32, kFoundExit, &NearMissFoundStub);
    memset(jump + kRel32Bytes, 0x90, sizeof jump - kRel32Bytes);
    const HostSite site[] = {{kFoundExit, kFoundExitLength, kFoundExitBytes, jump}};
    if (ApplySites(SiteGroup{site, 1, false}).result != SitesResult::Applied)
        Log("[nearmiss] traffic lines: could not patch 004D24D2 - no crash lines from traffic drivers.");
}

void InstallWreckLines()
{
    const Settings* s = GetSettings();
    InterlockedExchange(&g_wreckSwitch, s->gameplay_destroy_lines ? 1 : 0);
    g_wreckChance = s->gameplay_destroy_line_chance;
    if (!BytesEqual(kWreckBranch, kWreckBranchBytes, sizeof kWreckBranchBytes) ||
        !BytesEqual(kWreckRaise, kWreckRaiseBytes, sizeof kWreckRaiseBytes)) {
        Log("[nearmiss] wreck lines: Vehicle::PostSubstepUpdate at 004EB627 / 004EB66B does not match retail - off.");
        return;
    }
    uint8_t call[kRel32Bytes];
    PutRel32(call, kCallRel32, kWreckCall, &NearMissWreckStub);
    const HostSite site[] = {{kWreckCall, kRel32Bytes, kTriggerCallBytes[1], call}};
    g_wreckInstalled = ApplySites(SiteGroup{site, 1, false}).result == SitesResult::Applied;
    if (g_wreckInstalled)
        Log("[nearmiss] wreck lines installed at %08X: driving in free roam, wrecking a car you hit gets the driver's "
            "line %u time(s) in 100, %s.",
            static_cast<unsigned>(kWreckCall), static_cast<unsigned>(g_wreckChance),
            g_wreckSwitch ? "ON" : "off ([gameplay] destroy_lines = 0)");
}

}  // namespace

bool InstallNearMiss()
{
    const Settings* s = GetSettings();
    InterlockedExchange(&g_nearMissSwitch, s->gameplay_near_miss_lines ? 1 : 0);
    g_nearMissChance = s->gameplay_near_miss_chance;
    if (!BytesEqual(kMatchLoop, kMatchLoopBytes, sizeof kMatchLoopBytes) ||
        !BytesEqual(kMatchStore, kMatchStoreBytes, sizeof kMatchStoreBytes)) {
        Log("[nearmiss] DialogLine::matchEventField at %08X does not match retail - standing down.",
            static_cast<unsigned>(kNoMatch));
        return false;
    }
    if (!BytesEqual(kDodge, kDodgeBytes, sizeof kDodgeBytes)) {
        Log("[nearmiss] NPCController::PerformDodge at %08X does not match retail - standing down.",
            static_cast<unsigned>(kDodge));
        return false;
    }
    if (!BytesEqual(kCringe, kCringeBytes, sizeof kCringeBytes)) {
        Log("[nearmiss] NPCController::PerformCringe at %08X does not match retail - standing down.",
            static_cast<unsigned>(kCringe));
        return false;
    }
    if (!IsTutorialVoiceInstalled()) {
        Log("[nearmiss] the dialog hook (tutorialvoice) did not install - standing down.");
        return false;
    }
    g_trafficSite = BytesEqual(kParse, kParseBytes, sizeof kParseBytes) &&
                    BytesEqual(kMatchStart, kMatchStartBytes, sizeof kMatchStartBytes);
    g_trafficActive = g_trafficSite && s->gameplay_traffic_lines;
    InterlockedExchange(&g_trafficSwitch, s->gameplay_traffic_lines ? 1 : 0);
    if (g_trafficSite)
        Log("[nearmiss] traffic lines: the five unused 'MissA' lines join the game's own traffic-in-the-way lines, %s.",
            s->gameplay_traffic_lines ? "ON" : "off ([gameplay] traffic_lines = 0)");
    else
        Log("[nearmiss] traffic lines: DialogLine::parseResourceFilename at 004D233B / 004D2450 does not match retail - "
            "off.");
    g_crashChance = s->gameplay_traffic_crash_chance;
    if (g_trafficActive) {
        NameFemaleVoices();
        PatchFoundExit();
    }
    uint8_t noMatch[kNoMatchLength], dodge[kRel32Bytes], cringe[kCringeLength];
    PutRel32(noMatch, kJumpRel32, kNoMatch, &NearMissNoMatchStub);
    noMatch[kRel32Bytes] = 0x90;
    PutRel32(dodge, kCallRel32, kDodgeCall, &NearMissDodgeStub);
    PutRel32(cringe, kJumpRel32, kCringe, &NearMissCringeStub);
    // In this order, each written back when a later one cannot be written.
    const HostSite sites[] = {
        {kNoMatch, kNoMatchLength, kMatchLoopBytes + (kNoMatch - kMatchLoop), noMatch},
        {kDodgeCall, kRel32Bytes, kTriggerCallBytes[0], dodge},
        {kCringe, kCringeLength, kCringeBytes, cringe},
    };
    if (ApplySites(SiteGroup{sites, 3, true}).result != SitesResult::Applied) return false;
    g_installed = true;
    InstallWreckLines();
    Log("[nearmiss] installed at %08X + %08X: when a pedestrian dives out of the car's way the driver says a MissP line "
        "%u time(s) in 100, %s.",
        static_cast<unsigned>(kNoMatch), static_cast<unsigned>(kDodgeCall), static_cast<unsigned>(g_nearMissChance),
        g_nearMissSwitch ? "ON" : "off ([gameplay] near_miss_lines = 0)");
    return true;
}

void ReportNearMiss()
{
    if (!g_installed) return;
    const SpeakerTable& t = g_speakers;
    if (g_trafficActive) {
        int minor[4], big[4], carWay[4];
        for (int v = 0; v < 4; ++v) {
            const Speaker* s = FindSpeaker(t, kGenericVoices[v]);
            minor[v] = s ? s->counts[kMinorCrash] : 0;
            big[v] = s ? s->counts[kBigCrash] : 0;
            carWay[v] = s ? s->counts[kCarWay] : 0;
        }
        unsigned long crashLines = 0;
        for (int i = 0; i < t.count; ++i) crashLines += t.speakers[i].counts[kMinorCrash] + t.speakers[i].counts[kBigCrash];
        Log("[nearmiss] traffic lines: %lu line(s) given the game's CarWay event at start-up%s; crash lines recorded: "
            "generic minor %d/%d/%d/%d, big %d/%d/%d/%d by voice (4 each expected), %lu in all for %d speaker(s), %lu "
            "did not fit; crashes where the event carried the other car: %lu, of them %lu not traffic, %lu parked, %lu "
            "nobody with lines, %lu won the roll (%u in 100), %lu asked of the dialog system (%lu a named driver).",
            g_n.missA, MissASuffix(g_n.missA), minor[0], minor[1], minor[2], minor[3], big[0], big[1], big[2], big[3],
            crashLines, t.count, static_cast<unsigned long>(t.didNotFit), g_n.carried, g_n.notTraffic, g_n.parked,
            g_n.nobody, g_n.crashWon, static_cast<unsigned>(g_crashChance), g_n.crashAsked, g_n.crashNamed);
        char named[512];
        FormatNamedSpeakers(t, named, sizeof named);
        Log("[nearmiss] traffic lines: named speakers (minor/big): %s", named);
        Log("[nearmiss] traffic lines: \"car in the way\" lines recorded: generic %d/%d/%d/%d (vm1/vm2/vf1/vf2); %lu "
            "event(s) for a traffic car, %lu steered to the driver's voice (%lu his own lines), %lu left to the game "
            "(nobody known%s%s). Voices chosen: %lu a placed driver's own, %lu by the placed driver's sex, %lu by the "
            "car model's painted driver, %lu unknown.",
            carWay[0], carWay[1], carWay[2], carWay[3], g_n.carWayEvents, g_n.steered, g_n.steeredOwn, g_n.leftToGame,
            g_unknownModel[0] ? ", e.g. " : "", g_unknownModel, g_n.byOwn, g_n.bySex, g_n.byModel, g_n.byUnknown);
    }
    if (g_wreckInstalled)
        Log("[nearmiss] wreck lines: %lu line(s) given the event at start-up%s; %lu car(s) destroyed by the player, %lu "
            "on foot (the game's own line), %lu in a mission (no line), %lu won the roll, %lu asked of the dialog "
            "system.",
            g_n.wreckLines, WreckSuffix(g_n.wreckLines), g_n.destroyed, g_n.wreckOnFoot, g_n.inMission, g_n.wreckWon,
            g_n.wreckAsked);
    Log("[nearmiss] session: %lu driver line(s) given the MissP event at start-up%s; %lu dodge + %lu cringe event(s) = "
        "%lu scare(s), %lu on foot (no line), %lu won the roll, %lu asked of the dialog system, %lu with no dialog "
        "system.",
        g_n.missP, MissPSuffix(g_n.missP), g_n.dodges, g_n.cringes, g_n.scares, g_n.onFoot, g_n.won, g_n.asked,
        g_n.noDialog);
}

bool IsNearMissInstalled()
{
    return g_installed;
}
bool IsNearMissTrafficLinesActive()
{
    return g_trafficActive;
}
bool IsNearMissTrafficLinesAvailable()
{
    return g_installed && g_trafficSite;
}
bool IsNearMissTrafficLinesEnabled()
{
    return g_trafficSwitch != 0;
}
void SetNearMissTrafficLinesEnabled(bool on)
{
    InterlockedExchange(&g_trafficSwitch, on ? 1 : 0);
}
bool IsNearMissLinesEnabled()
{
    return g_nearMissSwitch != 0;
}
void SetNearMissLinesEnabled(bool on)
{
    InterlockedExchange(&g_nearMissSwitch, on ? 1 : 0);
}
bool IsNearMissWreckLinesInstalled()
{
    return g_wreckInstalled;
}
bool IsNearMissWreckLinesEnabled()
{
    return g_wreckSwitch != 0;
}
void SetNearMissWreckLinesEnabled(bool on)
{
    InterlockedExchange(&g_wreckSwitch, on ? 1 : 0);
}
