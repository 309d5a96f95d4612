// Bonus mission replay's Windows side: the sites in the level set-up, the mission update, the
// scrapbook's gallery, the loading context's end, the bystander glow and the mission's first
// zone load, their stubs and bodies, the tick and the report. The rules (the first-zone surgery,
// the turn, the decisions) are in bonus_replay_core; this file reads the host, asks them and
// writes what they say.
//
// How a replay runs: the gallery's start (0x477D79) with row 7 chooses it (pending, warp); the
// level's set-up (SetBonusMissionInfo, the call at 0x449EC2) hands the host "not completed" for
// the chosen level, so the host places the character as a mission-giver and the load becomes a
// replay; the loading context's end (0x43021A) clears the opening shot; the free-roam mission's
// first zone load (0x44D360) takes the bonus mission's own names; the first mission update
// (0x44DCA6) puts the player at the character's spot, for one frame, and afterwards starts the
// bonus mission as a restart, or removes the character when a story mission starts instead.
#include "gameplay/bonus_replay.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/bonus_replay_core.h"
#include "gameplay/bonus_replay_internal.h"

extern "C" {
void BonusReplaySetInfoDetour();
void BonusReplayMissionUpdateDetour();
void BonusReplayGalleryStartDetour();
void BonusReplayOnStopDetour();
void BonusReplayGlowDetour();
void BonusReplayInitDynaLoadDetour();
uint32_t BonusReplayCallCurrentMission(uint32_t manager, uint32_t fn);
// What the stubs read: the host addresses they call or go on at, and the state the glow test
// reads in place.
uint32_t g_brSetInfoReturn;
uint32_t g_brSetInfoLevel;
uint32_t g_brHostSetInfoQuery = 0x462870;
uint32_t g_brMissionUpdateBack = 0x44DCAC;
uint32_t g_brGalleryBack = 0x477D7F;
uint32_t g_brOnStopHost = 0x41F950;
uint32_t g_brGlowBack = 0x44A093;
uint32_t g_brInitDynaLoadBack = 0x44D366;
volatile uint8_t g_brGlowOff;
volatile uint8_t g_brFullReload;
}

namespace {

// ---- host items
constexpr uintptr_t kSheet = 0x6C8984;            // CharacterSheetManager*: the level progress
constexpr uintptr_t kSheetSave = 4;               // the save data, 620-byte records per level
constexpr uintptr_t kLevelRecord = 0x26C;
constexpr uintptr_t kBonusDoneInRecord = 0x1FC;
constexpr uintptr_t kTutorialDone = 0x9C;
constexpr uintptr_t kCharacterManager = 0x6C8470;  // CharacterManager*
constexpr uintptr_t kCharacterSlots = 0xC0;        // 64 characters
constexpr uintptr_t kCharacterSlotBytes = 0x5C01;  // one byte per slot
constexpr int kCharacterSlotCount = 64;
constexpr uintptr_t kLevelManager = 0x6C8998;      // its slot 2 (+0x08): the current mission
constexpr uintptr_t kInitialWalk = 0x6C8478;       // SetInitialWalk's target text
constexpr uintptr_t kOpeningShot = 0x6CF334;       // 16 bytes
constexpr uintptr_t kGalleryJump = 0x477C89;       // the gallery's jcc over row 7's own path
// The manager MissionManager::Update holds in EBP.
constexpr uintptr_t kMgrBonusMission = 0x484;
constexpr uintptr_t kMgrPlacedState = 0xC88;  // 24 while the bonus character is placed
constexpr int32_t kPlaced = 24;
constexpr uintptr_t kMgrCharacter = 0xC94;
constexpr uintptr_t kMgrOneShot = 0xCAC;
constexpr uintptr_t kMgrCompleted = 0xCAD;
constexpr uintptr_t kMgrSpot = 0xCB0;      // the character's dialogue spot (a locator)
constexpr uintptr_t kSpotRotation = 0x2C;  // float
constexpr uintptr_t kMgrRestart = 0x1829;
// A mission.
constexpr uintptr_t kMissionStart = 0xA4;  // the player's start locator
constexpr uintptr_t kMissionZones = 0xA8;  // its zone-load record
constexpr uintptr_t kZonesLength = 0x80;   // byte
constexpr uintptr_t kZonesList = 0xBC;     // the NUL-separated names
constexpr uintptr_t kMissionFlags = 0xB8;  // bit 0: the level's free-roam start
// A character.
constexpr uintptr_t kCharacterState = 0x3AC;
constexpr int32_t kCharacterRemoved = 4;
constexpr uintptr_t kCharacterRemoval = 0x04;  // virtual

// ---- the sites
// GameplayManager::SetBonusMissionInfo: push eax; mov eax, ecx; call 0x462870 (is the level's
// bonus mission completed); cmp al, 1; jne.
constexpr uintptr_t kSetInfo = 0x449EBF;
constexpr uint8_t kSetInfoBytes[] = {0x50, 0x8B, 0xC1, 0xE8, 0xA9, 0x89, 0x01, 0x00, 0x3C, 0x01, 0x75, 0x2F};
constexpr uintptr_t kSetInfoCall = 0x449EC2;
// BonusMissionInfo::SetCompleted: test al, al; mov [ebx+89h], al; jz ...; and its later test of
// [ebx+1CCh] against -1.
constexpr uintptr_t kSetCompleted = 0x447A60;
constexpr uint8_t kSetCompletedBytes[] = {0x84, 0xC0, 0x88, 0x83, 0x89, 0x00, 0x00, 0x00, 0x74, 0x6D, 0x8A, 0x83, 0x88, 0x00,
                                          0x00, 0x00, 0x84, 0xC0, 0x74, 0x63, 0x8B, 0x43, 0x70, 0x56, 0x57, 0xC7, 0x80};
constexpr uintptr_t kSetCompletedLater = 0x447AA7;
constexpr uint8_t kSetCompletedLaterBytes[] = {0x00, 0x8B, 0x83, 0xCC, 0x01, 0x00, 0x00, 0x83, 0xF8, 0xFF, 0x74};
// MissionManager::Update: xor eax, eax; mov al, [ebp+1829h]; push eax; mov eax, edi; call.
constexpr uintptr_t kMissionUpdate = 0x44DCA4;
constexpr uint8_t kMissionUpdateBytes[] = {0x33, 0xC0, 0x8A, 0x85, 0x29, 0x18, 0x00, 0x00, 0x50, 0x8B, 0xC7, 0xE8};
constexpr uintptr_t kMissionUpdateLoad = 0x44DCA6;
// The scrapbook's mission gallery: cmp edi, 7; jne (row 7, the bonus mission, its own path);
// and the start: mov edx, [eax+0CCh]; test edx, edx; mov ecx, [ebx+0C8h]; jne; inc ecx; call.
constexpr uintptr_t kGallery = 0x477C86;
constexpr uint8_t kGalleryBytes[] = {0x83, 0xFF, 0x07, 0x75, 0x0B, 0x6A, 0x00, 0x33, 0xC9, 0x8B, 0xC6, 0xE8};
constexpr uintptr_t kGalleryStart = 0x477D71;
constexpr uint8_t kGalleryStartBytes[] = {0x8B, 0x90, 0xCC, 0x00, 0x00, 0x00, 0x85, 0xD2, 0x8B,
                                          0x8B, 0xC8, 0x00, 0x00, 0x00, 0x75, 0x01, 0x41, 0xE8};
constexpr uintptr_t kGalleryRowLoad = 0x477D79;
// LoadingContext::OnStop's call of 0x41F950 (the level's opening shot), and that function's head.
constexpr uintptr_t kOnStopCall = 0x43021A;
constexpr uint8_t kOnStopCallBytes[] = {0xE8, 0x31, 0xF7, 0xFE, 0xFF};
constexpr uintptr_t kOpeningShotPlay = 0x41F950;
constexpr uint8_t kOpeningShotPlayBytes[] = {0x6A, 0xFF, 0x68, 0x80, 0x21, 0x5E, 0x00, 0x64, 0xA1};
// SetBonusMissionInfo's bystander glow: mov eax, [esp+48h]; test eax, eax; jz; mov ecx, [esp+18h].
constexpr uintptr_t kGlow = 0x44A08D;
constexpr uint8_t kGlowBytes[] = {0x8B, 0x44, 0x24, 0x48, 0x85, 0xC0, 0x74, 0x20, 0x8B, 0x4C, 0x24, 0x18};
// Mission::InitDynaLoad: mov eax, [esi+0A8h]; push eax; push 80h; call.
constexpr uintptr_t kInitDynaLoad = 0x44D360;
constexpr uint8_t kInitDynaLoadBytes[] = {0x8B, 0x86, 0xA8, 0x00, 0x00, 0x00, 0x50, 0x68, 0x80, 0x00, 0x00, 0x00, 0xE8};
// SetInitialWalk: mov eax, [esp+8]; mov ecx, [eax+4]; mov edx, 6C8478h.
constexpr uintptr_t kSetInitialWalk = 0x4FD780;
constexpr uint8_t kSetInitialWalkBytes[] = {0x8B, 0x44, 0x24, 0x08, 0x8B, 0x48, 0x04, 0xBA, 0x78, 0x84, 0x6C, 0x00};

struct State {
    bool walkSiteOk = false;
    bool pending = false;
    uint32_t pendingSinceMs = 0;
    int chosenLevel = -1;
    bool startHandled = false;
    bool restartPending = false;
    // The start locator and the rotation changed at the free-roam start, put back a frame later.
    uint32_t savedMission = 0, savedStart = 0;
    uint32_t savedSpot = 0;
    float savedRotation = 0;
    bool hostSaid = false;
    uint8_t hostAnswer = 0, handedBack = 0;
    unsigned long chosen = 0, broughtBack = 0, startsAtCharacter = 0, replaysStarted = 0, dropped = 0, shotsSkipped = 0,
                  zonesSwapped = 0, removed = 0;
};
State g;

BonusReplayShared g_shared;

bool ReadByte(uintptr_t at, uint8_t* out)
{
    return SafeReadChecked(at, out, 1);
}
bool WriteByte(uintptr_t at, uint8_t v)
{
    return SafeWriteChecked(at, &v, 1);
}
bool WriteDword(uintptr_t at, uint32_t v)
{
    return SafeWriteChecked(at, &v, 4);
}

// ---- the first zones and the opening walk

void DropOpeningWalk()
{
    if (!g.walkSiteOk) return;
    char text[41] = {};
    if (!SafeRead(kInitialWalk, text, 40) || !text[0]) return;
    Log("[bonusreplay] the level's opening walk (to \"%.40s\") is dropped: the player stands at the character.", text);
    WriteByte(kInitialWalk, 0);
}

void FirstZonesBody(void* context)
{
    const uint32_t mission = *static_cast<uint32_t*>(context);
    uint8_t flags = 0;
    if (!ReadByte(mission + kMissionFlags, &flags) || !(flags & 1)) return;
    DropOpeningWalk();
    const uint32_t record = SafeReadPtr(mission + kMissionZones);
    if (!record) return;
    uint8_t length = 0;
    const uint32_t list = SafeReadPtr(record + kZonesList);
    if (!list || !ReadByte(record + kZonesLength, &length) || length < kBonusZoneListMin) return;
    // The surgery on a copy, which goes back only where it changed: the names keep their places.
    char copy[256];
    if (!SafeReadChecked(list, copy, length)) return;
    const BonusZoneOutcome out = BonusZoneSurgery(copy, length, g.chosenLevel);
    if (!out.looked) return;
    for (int i = 0; i < out.swapCount; ++i)
        Log("[bonusreplay] first zones: %s -> %s (the bonus mission's own list).", out.swaps[i].from, out.swaps[i].to);
    if (!out.swapCount) {
        Log("[bonusreplay] first zones: the level's own list already covers the bonus mission's.");
        return;
    }
    if (SafeWriteChecked(list, copy, length)) g.zonesSwapped += static_cast<unsigned long>(out.swapCount);
}

// ---- the mission update

void RemoveCharacter(uint32_t manager, uint32_t character)
{
    WriteDword(character + kCharacterState, static_cast<uint32_t>(kCharacterRemoved));
    int marked = 0;
    const uint32_t characters = SafeReadPtr(kCharacterManager);
    if (characters)
        for (int slot = 0; slot < kCharacterSlotCount; ++slot)
            if (SafeReadDword(characters + kCharacterSlots + 4 * slot) == character &&
                WriteByte(characters + kCharacterSlotBytes + slot, 1))
                ++marked;
    WriteDword(manager + kMgrCharacter, 0);
    WriteByte(manager + kMgrCompleted, 1);
    const uint32_t vtable = SafeReadPtr(character);
    const uint32_t removal = vtable ? SafeReadDword(vtable + kCharacterRemoval) : 0;
    if (removal) reinterpret_cast<void(__attribute__((thiscall)) *)(uint32_t)>(removal)(character);
    g_shared.replayActive = false;
    g.restartPending = false;
    ++g.removed;
    Log("[bonusreplay] a story mission is starting: the bonus mission's character is removed (%d slot(s) marked).",
        marked);
}

void FreeRoamStart(uint32_t manager, uint32_t mission)
{
    g.pending = false;
    g.restartPending = true;
    if (g.startHandled) return;
    g.startHandled = true;
    DropOpeningWalk();
    const int level = g.chosenLevel + 1;
    const uint32_t spot = SafeReadPtr(manager + kMgrSpot);
    if (spot) {
        uint32_t start = 0;
        if (TryReadDword(mission + kMissionStart, &start) && WriteDword(mission + kMissionStart, spot)) {
            g.savedMission = mission;
            g.savedStart = start;
        }
        ++g.startsAtCharacter;
        const float turn = BonusSpotTurn(g.chosenLevel);
        float rotation = 0;
        if (turn != 0 && SafeReadChecked(spot + kSpotRotation, &rotation, 4)) {
            const float turned = rotation + turn;
            if (SafeWriteChecked(spot + kSpotRotation, &turned, 4)) {
                g.savedSpot = spot;
                g.savedRotation = rotation;
                Log("[bonusreplay] level %d: the player is turned %.0f degrees at the spot (rotation %.3f -> %.3f).", level,
                    static_cast<double>(turn) * 180.0 / 3.14159265358979, static_cast<double>(rotation),
                    static_cast<double>(turned));
            }
        }
    }
    uint8_t completed = 0, oneShot = 0, restart = 0;
    ReadByte(manager + kMgrCompleted, &completed);
    ReadByte(manager + kMgrOneShot, &oneShot);
    ReadByte(manager + kMgrRestart, &restart);
    Log("[bonusreplay] level %d free roam starting: the bonus mission's character is back as a mission-giver%s "
        "(completed %d, one-shot %d, resetting %d).",
        level,
        spot ? ", and the player starts at their dialogue spot"
             : " (no dialogue spot in the script: the player starts at the level's spawn)",
        completed, oneShot, restart);
}

struct UpdateContext {
    uint32_t manager, mission;
};

void MissionUpdateBody(void* context)
{
    const auto* c = static_cast<UpdateContext*>(context);
    uint32_t state = 0;
    TryReadDword(c->manager + kMgrPlacedState, &state);
    const uint32_t character = SafeReadPtr(c->manager + kMgrCharacter);
    const bool placed = static_cast<int32_t>(state) == kPlaced && character;
    uint8_t flags = 0;
    ReadByte(c->mission + kMissionFlags, &flags);
    const bool isBonus = SafeReadDword(c->manager + kMgrBonusMission) == c->mission;
    switch (DecideBonusUpdate(isBonus, placed, (flags & 1) != 0)) {
    case BonusUpdate::BonusStarting:
        if (!g.restartPending) return;
        WriteByte(c->manager + kMgrRestart, 1);
        g.restartPending = false;
        ++g.replaysStarted;
        Log("[bonusreplay] the bonus mission is starting: loaded as a restart (player and car at its start).");
        return;
    case BonusUpdate::Finished:
        g_shared.replayActive = false;
        g.restartPending = false;
        Log("[bonusreplay] the replay is finished: the game has taken the character away again.");
        return;
    case BonusUpdate::FreeRoamStart: FreeRoamStart(c->manager, c->mission); return;
    case BonusUpdate::StoryStarting: RemoveCharacter(c->manager, character); return;
    }
}

// ---- the tick's put-back

void PutStartBack(void*)
{
    const uint32_t manager = SafeReadPtr(kLevelManager);
    const uint32_t vtable = manager ? SafeReadPtr(manager) : 0;
    const uint32_t fn = vtable ? SafeReadDword(vtable + 8) : 0;
    if (!fn) return;
    if (BonusReplayCallCurrentMission(manager, fn) == g.savedMission)
        WriteDword(g.savedMission + kMissionStart, g.savedStart);
}

void PutRotationBack(void*)
{
    SafeWriteChecked(g.savedSpot + kSpotRotation, &g.savedRotation, 4);
}

void OpeningShotBody(void*)
{
    static const uint8_t kNone[16] = {};
    if (SafeWriteChecked(kOpeningShot, kNone, sizeof kNone)) {
        ++g.shotsSkipped;
        Log("[bonusreplay] the level's opening shot is skipped: the player starts at the bonus mission's character.");
    }
}

// A site of ours: a relative call or jump to `to`, NOPs to the end of `length`.
void Rel32Bytes(uint8_t* out, size_t length, uint8_t opcode, uintptr_t at, void (*to)())
{
    memset(out, 0x90, length);
    PutRel32(out, opcode, at, to);
}

// An optional site alone: compared (with what else it needs), written, or its line.
bool OptionalSite(uintptr_t at, const uint8_t* expected, size_t compared, size_t written, uint8_t opcode,
                  void (*to)(), bool otherOk, const char* line)
{
    uint8_t bytes[8];
    Rel32Bytes(bytes, written, opcode, at, to);
    const HostSite site{at, written, expected, bytes};
    if (otherOk && BytesEqual(at, expected, compared) && ApplySites({&site, 1, false}).result == SitesResult::Applied)
        return true;
    Log("%s", line);
    return false;
}

}  // namespace

BonusReplayShared& BonusReplayState()
{
    return g_shared;
}

// ---- the stubs and their bodies

// The call at 0x449EC2 in place of the host's call of 0x462870: EAX the level index being set up,
// the host's one argument on the stack. The host's query runs with the stack exactly as the
// host's call left it (the return address taken off and kept, so a query that pops its argument
// and one that leaves it both come back right); then the body chooses the byte handed back in
// AL. Every other register and the flags as the query left them.
extern "C" __attribute__((naked)) void BonusReplaySetInfoDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "mov dword ptr [_g_brSetInfoLevel], eax\n"
            "pop dword ptr [_g_brSetInfoReturn]\n"
            "call dword ptr [_g_brHostSetInfoQuery]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "movzx eax, al\n"
            "push eax\n"
            "call _BonusReplayOnSetInfo\n"
            "add esp, 4\n"
            "mov byte ptr [esp+28], al\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_brSetInfoReturn]\n"
            ".att_syntax prefix\n");
}

extern "C" uint8_t BonusReplayOnSetInfo(uint32_t answer)
{
    const uint8_t r = static_cast<uint8_t>(answer);
    g_shared.replayActive = false;
    g.startHandled = false;
    g.restartPending = false;
    g_brGlowOff = 0;
    g_brFullReload = 0;
    const BonusSetInfoDecision d = DecideBonusSetInfo(g_shared.enabled, r, g.pending,
                                                      static_cast<int32_t>(g_brSetInfoLevel), g.chosenLevel);
    if (d.replay) {
        ++g.broughtBack;
        g_shared.replayActive = true;
        g_brGlowOff = 1;
    }
    g.hostSaid = true;
    g.hostAnswer = r;
    g.handedBack = d.value;
    return d.value;
}

// The jump at 0x44DCA6 over MissionManager::Update's load of AL from EBP + 1829h: EBP the
// manager, EDI the current mission. Every register and the flags kept; the load redone (after
// the body, which may set that byte) and on at 0x44DCAC.
extern "C" __attribute__((naked)) void BonusReplayMissionUpdateDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push edi\n"
            "push ebp\n"
            "call _BonusReplayOnMissionUpdate\n"
            "add esp, 8\n"
            "popad\n"
            "popfd\n"
            "mov al, byte ptr [ebp+0x1829]\n"
            "jmp dword ptr [_g_brMissionUpdateBack]\n"
            ".att_syntax prefix\n");
}

extern "C" void BonusReplayOnMissionUpdate(uint32_t manager, uint32_t mission)
{
    if (!g_shared.enabled || !manager || !mission || !g_shared.replayActive) return;
    UpdateContext c{manager, mission};
    GuardedCall(MissionUpdateBody, &c);
}

// The jump at 0x477D79 over the gallery's load of ECX (the selected row) from EBX + 0C8h: EBX the
// gallery, EDX the level index. Row 7 chosen as a replay loads as row 0; the host's test of EDX
// is made again and on at 0x477D7F. Every other register kept.
extern "C" __attribute__((naked)) void BonusReplayGalleryStartDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "mov ecx, dword ptr [ebx+0xC8]\n"
            "cmp ecx, 7\n"
            "jne 1f\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push edx\n"
            "call _BonusReplayGalleryChoose\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jz 2f\n"
            "xor ecx, ecx\n"
            "2:\n"
            "popfd\n"
            "1:\n"
            "test edx, edx\n"
            "jmp dword ptr [_g_brGalleryBack]\n"
            ".att_syntax prefix\n");
}

extern "C" bool BonusReplayGalleryChoose(int32_t level)
{
    return ChooseBonusReplay(level, "scrapbook");
}

// The call at 0x43021A in LoadingContext::OnStop: the body, then into 0x41F950 with the host's
// return address still on the stack, every register and the flags as they came.
extern "C" __attribute__((naked)) void BonusReplayOnStopDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "call _BonusReplayOnStop\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_brOnStopHost]\n"
            ".att_syntax prefix\n");
}

extern "C" void BonusReplayOnStop()
{
    if (!g_shared.enabled || !g.pending) return;
    GuardedCall(OpeningShotBody, nullptr);
}

// The jump at 0x44A08D over SetBonusMissionInfo's load and test of the bystander's glow: EAX from
// ESP + 48h, made 0 while this load is a replay and EBP + 64h holds 24; tested, on at 0x44A093.
// Only EAX and the flags change, as the host's own two instructions change them.
extern "C" __attribute__((naked)) void BonusReplayGlowDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "mov eax, dword ptr [esp+0x48]\n"
            "cmp byte ptr [_g_brGlowOff], 0\n"
            "je 1f\n"
            "cmp dword ptr [ebp+0x64], 24\n"
            "jne 1f\n"
            "xor eax, eax\n"
            "1:\n"
            "test eax, eax\n"
            "jmp dword ptr [_g_brGlowBack]\n"
            ".att_syntax prefix\n");
}

// The jump at 0x44D360 over Mission::InitDynaLoad's load of EAX from ESI + 0A8h: ESI the
// mission. The body, every register and the flags kept, the load redone, on at 0x44D366.
extern "C" __attribute__((naked)) void BonusReplayInitDynaLoadDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esi\n"
            "call _BonusReplayFirstZones\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "mov eax, dword ptr [esi+0xA8]\n"
            "jmp dword ptr [_g_brInitDynaLoadBack]\n"
            ".att_syntax prefix\n");
}

extern "C" void BonusReplayFirstZones(uint32_t mission)
{
    if (!g_shared.enabled || !g_shared.replayActive || g.startHandled || g.chosenLevel < 0 ||
        g.chosenLevel >= kBonusLevels)
        return;
    GuardedCall(FirstZonesBody, &mission);
}

// The level manager's slot 2 with the argument 0, this-call; the stack as it was whether the
// host's method pops its argument or not. EBX, ESI, EDI and EBP as the host keeps them.
extern "C" __attribute__((naked)) uint32_t BonusReplayCallCurrentMission(uint32_t, uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "mov ecx, dword ptr [ebp+8]\n"
            "push 0\n"
            "call dword ptr [ebp+12]\n"
            "mov esp, ebp\n"
            "pop ebp\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// ---- the rest of the feature

bool ChooseBonusReplay(int level, const char* source)
{
    if (!g_shared.enabled || level < 0 || level >= kBonusLevels) return false;
    g.chosenLevel = level;
    g.pending = true;
    g.pendingSinceMs = GetTickCount();
    g_shared.warp = true;
    ++g.chosen;
    Log("[bonusreplay] %s: bonus mission of level %d chosen - the level loads with the player at its character.", source,
        level + 1);
    return true;
}

bool IsBonusMissionCompleted(int level)
{
    if (level < 0 || level >= kBonusLevels) return false;
    const uint32_t sheet = SafeReadPtr(kSheet);
    uint8_t done = 0;
    return sheet && ReadByte(sheet + kSheetSave + level * kLevelRecord + kBonusDoneInRecord, &done) && done;
}

bool IsTutorialCompleted()
{
    const uint32_t sheet = SafeReadPtr(kSheet);
    uint8_t done = 0;
    return sheet && ReadByte(sheet + kTutorialDone, &done) && done;
}

bool TakeBonusReplayWarp()
{
    const bool warp = g_shared.warp;
    g_shared.warp = false;
    return warp;
}

void SetBonusReplayGallery(bool on)
{
    g_shared.enabled = on;
    if (!g_shared.installed) return;
    // The menu's thread changes code the main thread runs: WriteHostCode gives the page back its
    // protection, so it stays executable.
    const uint8_t jump = on ? 0xEB : 0x75;
    WriteHostCode(kGalleryJump, &jump, 1);
}

void SetBonusReplayEnabled(bool on)
{
    SetBonusReplayGallery(on);
}

bool IsBonusReplayEnabled()
{
    return g_shared.enabled;
}

bool IsBonusReplayInstalled()
{
    return g_shared.installed;
}

bool InstallBonusReplay()
{
    const struct {
        uintptr_t at;
        const uint8_t* bytes;
        size_t length;
        uintptr_t at2;
        const uint8_t* bytes2;
        size_t length2;
        const char* line;
    } kRequired[] = {
        {kSetInfo, kSetInfoBytes, sizeof kSetInfoBytes, 0, nullptr, 0,
         "[bonusreplay] GameplayManager::SetBonusMissionInfo at 00449EBF does not match retail - not installed."},
        {kSetCompleted, kSetCompletedBytes, sizeof kSetCompletedBytes, kSetCompletedLater, kSetCompletedLaterBytes,
         sizeof kSetCompletedLaterBytes,
         "[bonusreplay] BonusMissionInfo::SetCompleted at 00447A60 does not match retail - not installed."},
        {kMissionUpdate, kMissionUpdateBytes, sizeof kMissionUpdateBytes, 0, nullptr, 0,
         "[bonusreplay] MissionManager::Update at 0044DCA4 does not match retail - not installed."},
        {kGallery, kGalleryBytes, sizeof kGalleryBytes, kGalleryStart, kGalleryStartBytes, sizeof kGalleryStartBytes,
         "[bonusreplay] the scrapbook's mission gallery at 00477C86 / 00477D71 does not match retail - not installed."},
    };
    for (const auto& r : kRequired) {
        if (BytesEqual(r.at, r.bytes, r.length) && (!r.bytes2 || BytesEqual(r.at2, r.bytes2, r.length2))) continue;
        Log("%s", r.line);
        return false;
    }
    // The three writes, one group: a refused one puts back those before it, and says nothing.
    uint8_t setInfo[5], update[6], gallery[6];
    Rel32Bytes(setInfo, sizeof setInfo, kCallRel32, kSetInfoCall, BonusReplaySetInfoDetour);
    Rel32Bytes(update, sizeof update, kJumpRel32, kMissionUpdateLoad, BonusReplayMissionUpdateDetour);
    Rel32Bytes(gallery, sizeof gallery, kJumpRel32, kGalleryRowLoad, BonusReplayGalleryStartDetour);
    const HostSite writes[] = {
        {kSetInfoCall, sizeof setInfo, kSetInfoBytes + (kSetInfoCall - kSetInfo), setInfo},
        {kMissionUpdateLoad, sizeof update, kMissionUpdateBytes + (kMissionUpdateLoad - kMissionUpdate), update},
        {kGalleryRowLoad, sizeof gallery, kGalleryStartBytes + (kGalleryRowLoad - kGalleryStart), gallery},
    };
    if (ApplySites({writes, 3, true}).result != SitesResult::Applied) return false;

    OptionalSite(kOnStopCall, kOnStopCallBytes, sizeof kOnStopCallBytes, 5, kCallRel32, BonusReplayOnStopDetour,
                 BytesEqual(kOpeningShotPlay, kOpeningShotPlayBytes, sizeof kOpeningShotPlayBytes),
                 "[bonusreplay] LoadingContext::OnStop at 0043021A does not match retail - the level's opening shot will "
                 "still play.");
    OptionalSite(kGlow, kGlowBytes, sizeof kGlowBytes, 6, kJumpRel32, BonusReplayGlowDetour, true,
                 "[bonusreplay] SetBonusMissionInfo at 0044A08D does not match retail - a bystander may keep a glow on "
                 "the ground.");
    OptionalSite(kInitDynaLoad, kInitDynaLoadBytes, sizeof kInitDynaLoadBytes, 6, kJumpRel32,
                 BonusReplayInitDynaLoadDetour, true,
                 "[bonusreplay] Mission::InitDynaLoad at 0044D360 does not match retail - the map around the character "
                 "will load after the screen clears.");
    g.walkSiteOk = BytesEqual(kSetInitialWalk, kSetInitialWalkBytes, sizeof kSetInitialWalkBytes);
    if (!g.walkSiteOk)
        Log("[bonusreplay] SetInitialWalk at 004FD780 does not match retail - levels 2, 3 and 6 will start with the "
            "level's opening walk.");

    g_shared.installed = true;
    const bool missionSelect = InstallBonusReplayMissionSelect();
    const bool on = GetSettings()->gameplay_bonus_replay != 0;
    SetBonusReplayGallery(on);
    Log("[bonusreplay] installed: the scrapbook%s can start a completed bonus mission (its character comes back for that "
        "load only), %s.",
        missionSelect ? " and the pause menu's mission list (with the Models mod's row)" : "",
        on ? "ON" : "off ([gameplay] bonus_replay = 0)");
    return true;
}

void TickBonusReplay()
{
    if (g.savedMission) {
        GuardedCall(PutStartBack, nullptr);
        g.savedMission = 0;
    }
    if (g.savedSpot) {
        GuardedCall(PutRotationBack, nullptr);
        g.savedSpot = 0;
    }
    if (g.pending && BonusChoiceExpired(GetTickCount(), g.pendingSinceMs)) {
        g.pending = false;
        g_brFullReload = 0;
        g_shared.warp = false;
        ++g.dropped;
        Log("[bonusreplay] the chosen bonus mission's level never started (not completed there, or another level "
            "loaded) - request dropped.");
    }
}

void ReportBonusReplay()
{
    if (!g_shared.installed) return;
    Log("[bonusreplay] session: %lu chosen, %lu level load(s) brought the character back, %lu level start(s) with the "
        "player at the character, %lu replay(s) started, %lu dropped.",
        g.chosen, g.broughtBack, g.startsAtCharacter, g.replaysStarted, g.dropped);
    Log("[bonusreplay] %lu first-zone name(s) swapped, %lu character(s) removed at a story mission's start.",
        g.zonesSwapped, g.removed);
    ReportBonusReplayMissionSelect();
}
