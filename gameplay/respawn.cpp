// Respawning props and rotating signs, the Windows side: the installer's comparisons and the one
// jump into the prop loader, the prop stub and its check, the reseed of the signs' generator, the
// switches and the report. The rules (the lists, the match, the reading of the host's value, the
// bitmap, the generator) are in respawn_core; this file reads the host, asks them and writes what
// they say.
//
// How a prop comes back: AnimDynaPhysLoader (the prop loader) asks the persistence routine
// (0x50B780) for the prop's value and skips the prop when the value is below SI, as it is for a
// prop the save marks smashed. The jump at 0x4AE7AA, right after that call, hands the value and
// the prop's type name (the loader's stack buffer at ESP+0x98) to the check; for a listed prop
// smashed in the save the check sets its presence bit in the character sheet and answers the
// value of a present prop, so the loader creates it.
#include "gameplay/respawn.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/respawn_core.h"
#include "world/levelload.h"

extern "C" {
void RespawnPropStub();
uint32_t RespawnPropStubCheck(uint32_t value, const char* typeName);
uint32_t g_respawnBack = 0x4AE7B1;
}

namespace {

// ---- host items
constexpr uintptr_t kPersistenceManager = 0x6C8430;  // the persistence manager*: its first byte the sector
constexpr uintptr_t kSectorTable = 0x64A5A8;          // 4 bytes a sector; the byte at +2 the next index + 1
constexpr uintptr_t kCharacterSheet = 0x6C8984;       // CharacterSheetManager*: the save's presence bits
constexpr uintptr_t kSignState = 0x65F180;            // the rotating-sign loader's two dwords

// ---- the prop loader, the persistence routines and their callers
// AnimDynaPhysLoader: the two name hashes, the persistence manager (0x50B6D0), the value
// (0x50B780); cmp ax, si; mov [esp+20h], eax; jl (the prop skipped).
constexpr uintptr_t kLoader = 0x4AE76F;
constexpr uint8_t kLoaderBytes[] = {
    0x83, 0xEC, 0x08, 0x8B, 0xC4, 0x8D, 0x8C, 0x24, 0xA0, 0x00, 0x00, 0x00, 0x89, 0x64, 0x24, 0x28, 0x51, 0x50,
    0xE8, 0x4A, 0x0C, 0x0C, 0x00, 0x8B, 0x93, 0x10, 0x02, 0x00, 0x00, 0x8B, 0x42, 0x10, 0x8B, 0xCC, 0x89, 0x64,
    0x24, 0x30, 0x50, 0x51, 0xE8, 0x34, 0x0C, 0x0C, 0x00, 0x83, 0xC4, 0x08, 0xE8, 0x2C, 0xCF, 0x05, 0x00, 0x50,
    0xE8, 0xD6, 0xCF, 0x05, 0x00, 0x66, 0x3B, 0xC6, 0x89, 0x44, 0x24, 0x20, 0x0F, 0x8C, 0x99, 0x02, 0x00, 0x00};
static_assert(sizeof kLoaderBytes == 72);
// The compare and the store after the persistence call: the bytes the jump replaces.
constexpr uintptr_t kValueSite = 0x4AE7AA;
constexpr size_t kValueSiteLength = 7;
static_assert(kValueSite + kValueSiteLength == 0x4AE7B1);
// The loader's type name buffer: lea eax, [esp+98h]; push offset "phonestop_Shape".
constexpr uintptr_t kTypeBuffer = 0x4AE54A;
constexpr uint8_t kTypeBufferBytes[] = {0x8D, 0x84, 0x24, 0x98, 0x00, 0x00, 0x00, 0x68, 0x7C, 0xBD, 0x60, 0x00};
constexpr uintptr_t kPhonestopText = 0x60BD7C;
constexpr char kPhonestop[] = "phonestop_Shape";
// The persistence value: its head (sub esp, 8; push ebx; push ebp; mov ebp, [esp+14h]), the
// smashed answer and its return (ret 14h), the sector table's key and index reads, the sheet's
// presence bits; the persistence manager's and the character sheet's getters.
constexpr uint8_t kValueHead[] = {0x83, 0xEC, 0x08, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x14};
constexpr uint8_t kValueTail[] = {0xB8, 0xFE, 0xFF, 0xFF, 0xFF, 0x5B, 0x83, 0xC4, 0x08, 0xC2, 0x14, 0x00};
constexpr uint8_t kManagerGetter[] = {0xA1, 0x30, 0x84, 0x6C, 0x00, 0xC3};
constexpr uint8_t kSheetGetter[] = {0xA1, 0x84, 0x89, 0x6C, 0x00, 0xC3};
constexpr uint8_t kSectorKey[] = {0x66, 0x39, 0x0C, 0x85, 0xA8, 0xA5, 0x64, 0x00};
constexpr uint8_t kSectorIndex[] = {0x8A, 0x0C, 0xB5, 0xAA, 0xA5, 0x64, 0x00};
constexpr uint8_t kPresenceRead[] = {0x8A, 0x84, 0x10, 0xC4, 0x16, 0x00, 0x00};

struct Range {
    uintptr_t at;
    const void* bytes;
    size_t length;
};
const Range kLoaderRanges[] = {
    {kLoader, kLoaderBytes, sizeof kLoaderBytes},
    {kTypeBuffer, kTypeBufferBytes, sizeof kTypeBufferBytes},
    {kPhonestopText, kPhonestop, sizeof kPhonestop},
    {0x50B780, kValueHead, sizeof kValueHead},
    {0x50B824, kValueTail, sizeof kValueTail},
    {0x50B6D0, kManagerGetter, sizeof kManagerGetter},
    {0x462670, kSheetGetter, sizeof kSheetGetter},
    {0x50B7B5, kSectorKey, sizeof kSectorKey},
    {0x50B7E2, kSectorIndex, sizeof kSectorIndex},
    {0x50B903, kPresenceRead, sizeof kPresenceRead},
};

// ---- the rotating signs' generator
// The seeding call: push the fixed seed; ECX = 0x65F180, as mov ecx (then the call's opcode, not
// compared) or as lea ecx. The seed itself is not compared.
constexpr uintptr_t kSeedPush = 0x5EED30;
constexpr size_t kSeedPushLength = 11;
constexpr uint8_t kSeedPushMov[kSeedPushLength] = {0x68, 0, 0, 0, 0, 0xB9, 0x80, 0xF1, 0x65, 0x00, 0};
constexpr uint8_t kSeedPushMovMask[kSeedPushLength] = {1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
constexpr uint8_t kSeedPushLea[kSeedPushLength] = {0x68, 0, 0, 0, 0, 0x8D, 0x0D, 0x80, 0xF1, 0x65, 0x00};
constexpr uint8_t kSeedPushLeaMask[kSeedPushLength] = {1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
// The seed's split: and ecx, 55555555h; mov [esi], ecx; and eax, 0AAAAAAAAh.
constexpr uintptr_t kSeedMasks = 0x560D42;
constexpr uint8_t kSeedMasksBytes[] = {0x81, 0xE1, 0x55, 0x55, 0x55, 0x55, 0x89, 0x0E, 0x25, 0xAA, 0xAA, 0xAA, 0xAA};
// The step: imul edx, edx, 36969.
constexpr uintptr_t kStep = 0x560C2A;
constexpr uint8_t kStepBytes[] = {0x69, 0xD2, 0x69, 0x90, 0x00, 0x00};

struct State {
    RespawnTypeList types;
    RespawnLoadState load;
    bool installed = false;
    volatile LONG reset = 0;
    volatile LONG broughtBack = 0;
    volatile LONG lines = 0;
    volatile bool on1 = true, on2 = false;
    volatile LONG signsArmed = 0;
};
State g;

void ParseNote(void*, RespawnParseNote note, const char* name, size_t length)
{
    if (note == RespawnParseNote::TooLong)
        Log("[respawn] type name too long, ignored: %.*s", static_cast<int>(length), name);
    else
        Log("[respawn] more than %d type names in all - the rest are ignored.", kRespawnMaxNames);
}

bool SeedPushMatches()
{
    uint8_t got[kSeedPushLength];
    if (!SafeRead(kSeedPush, got, sizeof got)) return false;
    return RespawnBytesMatch(got, kSeedPushMov, kSeedPushMovMask, sizeof got) ||
           RespawnBytesMatch(got, kSeedPushLea, kSeedPushLeaMask, sizeof got);
}

void ArmSignReseed()
{
    InterlockedExchange(&g.signsArmed, 0);
    if (!GetSettings()->gameplay_random_sign_seed) {
        Log("[respawn] random_sign_seed = 0 - rotating signs follow retail's fixed sequence.");
        return;
    }
    if (SeedPushMatches() && BytesEqual(kSeedMasks, kSeedMasksBytes, sizeof kSeedMasksBytes) &&
        BytesEqual(kStep, kStepBytes, sizeof kStepBytes)) {
        InterlockedExchange(&g.signsArmed, 1);
        return;
    }
    Log("[respawn] set loader randomiser does not match retail - rotating signs keep retail's fixed sequence.");
}

bool ReadByte(uintptr_t at, uint8_t* out)
{
    return SafeReadChecked(at, out, 1);
}

struct CheckContext {
    uint32_t value;
    const char* typeName;
    uint32_t result;
};

void CheckBody(void* context)
{
    auto* c = static_cast<CheckContext*>(context);
    char name[kRespawnNameTooLong + 1] = {};
    // The buffer is the loader's; a name that ends within it is read whole, a longer one cut.
    if (!SafeRead(reinterpret_cast<uintptr_t>(c->typeName), name, kRespawnNameTooLong)) return;
    RespawnPropInput in{};
    in.value = c->value;
    in.list = RespawnFindType(g.types, name);
    if (!in.list) return;
    in.listOn = in.list == 1 ? g.on1 : g.on2;
    in.requested = InterlockedExchange(&g.reset, 0) != 0;
    in.level = GetCurrentLevel();
    const uint32_t manager = SafeReadPtr(kPersistenceManager);
    in.manager = manager != 0;
    if (in.manager && static_cast<int16_t>(c->value & 0xFFFF) < 0 && ReadByte(manager, &in.managerSector))
        ReadByte(kSectorTable + 2 + 4u * in.managerSector, &in.tableByte);
    const uint32_t sheet = SafeReadPtr(kCharacterSheet);
    in.sheet = sheet != 0;
    const RespawnVerdict v = RespawnPropCheck(g.load, in);
    if (!v.back) return;
    const RespawnPresenceBit bit = RespawnPresence(v.sector, v.index);
    uint8_t bits = 0;
    if (!ReadByte(sheet + bit.offset, &bits)) return;
    bits = static_cast<uint8_t>(bits | bit.mask);
    if (!SafeWriteChecked(sheet + bit.offset, &bits, 1)) return;
    InterlockedIncrement(&g.broughtBack);
    if (static_cast<unsigned long>(InterlockedIncrement(&g.lines)) <= kRespawnLogLines)
        Log("[respawn] %s (sector %d, #%d): smashed in the save - back for this level load.", name, v.sector, v.index);
    c->result = v.value;
}

}  // namespace

// ---- the stub and its body

// The jump at 0x4AE7AA in AnimDynaPhysLoader, right after the persistence routine returned: AX
// the prop's value, the type name at the loader's ESP+0x98. Every register and the flags kept
// around the check, which answers the value in EAX; then the host's two replaced instructions,
// the compare of AX with SI (whose flags the loader's jl reads) and the store of EAX into its
// local at ESP+0x20, and on at 0x4AE7B1.
extern "C" __attribute__((naked)) void RespawnPropStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "lea ecx, [esp+36+0x98]\n"
            "push ecx\n"
            "push eax\n"
            "call _RespawnPropStubCheck\n"
            "add esp, 8\n"
            "mov dword ptr [esp+28], eax\n"
            "popad\n"
            "popfd\n"
            "cmp ax, si\n"
            "mov dword ptr [esp+0x20], eax\n"
            "jmp dword ptr [_g_respawnBack]\n"
            ".att_syntax prefix\n");
}

extern "C" uint32_t RespawnPropStubCheck(uint32_t value, const char* typeName)
{
    // Step 1 before anything is read: a prop without persistence is none of ours.
    if ((value & 0xFFFF) == 0xFFFF) return value;
    CheckContext c{value, typeName, value};
    GuardedCall(CheckBody, &c);
    return c.result;
}

// ---- the rest of the feature

void RespawnPropsNoteLevelLoad()
{
    InterlockedExchange(&g.reset, 1);
}

bool IsRespawnPropsEnabled()
{
    return g.on1;
}

void SetRespawnPropsEnabled(bool on)
{
    g.on1 = on;
}

bool IsRespawnPropsCommonEnabled()
{
    return g.on2;
}

void SetRespawnPropsCommonEnabled(bool on)
{
    g.on2 = on;
}

void InstallRespawnProps()
{
    ArmSignReseed();
    const Settings* s = GetSettings();
    g.on1 = s->gameplay_respawn_enabled != 0;
    g.on2 = s->gameplay_respawn_common != 0;
    g.types = RespawnTypeList{};
    RespawnParseList(g.types, s->gameplay_respawn_props, 1, ParseNote, nullptr);
    RespawnParseList(g.types, s->gameplay_respawn_props_common, 2, ParseNote, nullptr);
    if (!g.types.count) {
        Log("[respawn] respawn_props and respawn_props_common are empty - off; smashed props stay smashed as retail.");
        return;
    }
    for (const Range& r : kLoaderRanges) {
        if (BytesEqual(r.at, r.bytes, r.length)) continue;
        Log("[respawn] AnimDynaPhysLoader persistence site does not match retail - NOT installed; smashed props stay "
            "smashed.");
        return;
    }
    uint8_t jump[kValueSiteLength];
    memset(jump, 0x90, sizeof jump);
    PutRel32(jump, kJumpRel32, kValueSite, RespawnPropStub);
    const HostSite site{kValueSite, kValueSiteLength, kLoaderBytes + (kValueSite - kLoader), jump};
    SetLastError(0);
    if (ApplySites({&site, 1, false}).result != SitesResult::Applied) {
        Log("[respawn] could not patch the persistence site (%lu) - NOT installed.", GetLastError());
        return;
    }
    g.installed = true;
    static char joined[kRespawnMaxNames * (kRespawnNameTooLong + 2) + 8];
    const struct {
        const char* key;
        uint8_t list;
        bool on;
    } kLists[] = {{"respawn_props", 1, g.on1}, {"respawn_props_common", 2, g.on2}};
    for (const auto& l : kLists) {
        RespawnJoinList(g.types, l.list, joined, sizeof joined);
        Log("[respawn] ARMED %s (%s) - smashed ones come back on each level load: %s", l.key, l.on ? "on" : "off",
            joined);
    }
}

namespace {

struct ReseedContext {
    bool done;
    uint32_t mix;
};

void ReseedBody(void* context)
{
    auto* c = static_cast<ReseedContext*>(context);
    uint32_t host[2];
    if (!SafeRead(kSignState, host, sizeof host)) {
        InterlockedExchange(&g.signsArmed, 0);
        return;
    }
    // Not seeded yet: the host's own seeding would overwrite ours.
    if (!host[0] && !host[1]) return;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    c->mix = RespawnSignMix(GetTickCount(), GetCurrentProcessId(), static_cast<uint32_t>(counter.HighPart),
                            counter.LowPart);
    const RespawnSignState state = RespawnSignReseed(c->mix);
    const uint32_t out[2] = {state.x, state.y};
    InterlockedExchange(&g.signsArmed, 0);
    c->done = SafeWrite(kSignState, out, sizeof out);
}

}  // namespace

void RespawnPropsReseedSigns()
{
    if (!g.signsArmed) return;
    ReseedContext c{false, 0};
    if (!GuardedCall(ReseedBody, &c)) InterlockedExchange(&g.signsArmed, 0);
    if (c.done)
        Log("[respawn] rotating signs: set loader reseeded from the clock (%08lX) - each launch picks different "
            "messages.",
            static_cast<unsigned long>(c.mix));
}

void ReportRespawnProps()
{
    if (!g.types.count) return;
    Log("[respawn] session: %ld listed prop(s) brought back from a smashed save state over %ld level load(s).",
        static_cast<long>(g.broughtBack), static_cast<long>(g.load.loads));
}
