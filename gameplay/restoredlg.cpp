#include "gameplay/restoredlg.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/sites.h"
#include "core/stub.h"
#include "gameplay/dialogue.h"
#include "gameplay/dialogue_core.h"
#include "gameplay/dialogue_steps.h"
#include "render/fixes/art_fixes.h"
#include "world/levelload.h"

namespace {

constexpr int kArtRestoredDialogue = 18;
constexpr uint32_t kScripted = 293;
constexpr uint32_t kLogCap = 8;

// CollectibleObjective::Collect: the first speaker's 64-bit name hash copied from EDI into the
// host's record at ESP+0x20: mov edx,[edi]; mov eax,[edi+4]; mov [esp+20h],edx;
// mov [esp+24h],eax; then the jump at 0x459981. All 13 bytes are compared: all 13 are written.
constexpr uintptr_t kPickupSite = 0x459974;
constexpr uint8_t kPickupBytes[] = {0x8B, 0x17, 0x8B, 0x47, 0x04, 0x89, 0x54, 0x24, 0x20, 0x89, 0x44, 0x24, 0x24};
constexpr size_t kPickupLength = sizeof kPickupBytes;
// The record's speakers in the host's frame: the first at ESP+0x20, the second 8 bytes after it.
constexpr uint32_t kFirstSpeakerAt = 0x20;
constexpr uint32_t kSecondSpeakerAt = 0x28;

// The line-type table: 12-byte rows (+0 event, +4 line type), its count after them.
constexpr uintptr_t kLineTypes = 0x64D890;
constexpr uintptr_t kLineTypeCount = 0x64D9F8;
constexpr uint32_t kLineTypeMax = 96;
// HostDialogEventTable: 16-byte rows (+0 name, +4 key, +8 event value), scanned up to its end.
constexpr uintptr_t kEventTable = 0x64E1A0;
constexpr uintptr_t kEventTableEnd = 0x64E478;
constexpr uintptr_t kEventTableCount = 0x64E470;
constexpr uint32_t kRetailEventRows = 45;

// The coordinator's queue (+0x0C), the conversation it plays (+0x88), that one's line (+0x14),
// whose method in slot 3 answers its event.
constexpr uint32_t kQueueAt = kDialogQueueAt, kPlayingAt = kDialogPlayingAt, kLineAt = 0x14, kEventSlot = 3;

// The player's character of each level, the pickup conversation's second speaker.
const char* const kPlayerByLevel[7] = {"dovan", "kesh", "pell", "tovia", "zeb", "kesh", "dovan"};

bool g_installed, g_barkDrop;
bool g_keysReady;
SequencingState g_seq;
uint32_t g_pickupNamed, g_pickupGiven;
uint32_t g_replacedLogged, g_destroyWaitLogged, g_heldLogged, g_droppedLogged;

using LineEvent = uint32_t(__attribute__((thiscall)) *)(uint32_t line, uint32_t argument);

int LineType(uint32_t event)
{
    uint32_t count = 0;
    if (!TryReadDword(kLineTypeCount, &count) || count < 1 || count > kLineTypeMax) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t row[2];
        if (!SafeRead(kLineTypes + i * 12, row, sizeof row)) return -1;
        if (row[0] == event) return static_cast<int>(row[1]);
    }
    return -1;
}

struct PlayingLine {
    uintptr_t coordinator;
    uint32_t event;
    bool found;
};

void PlayingLineBody(void* context)
{
    auto& p = *static_cast<PlayingLine*>(context);
    const uint32_t queue = *reinterpret_cast<const uint32_t*>(p.coordinator + kQueueAt);
    if (!IsPlausibleHostPointer(queue)) return;
    const uint32_t conversation = *reinterpret_cast<const uint32_t*>(queue + kPlayingAt);
    if (!IsPlausibleHostPointer(conversation)) return;
    const uint32_t line = *reinterpret_cast<const uint32_t*>(conversation + kLineAt);
    if (!IsPlausibleHostPointer(line)) return;
    const uint32_t vtable = *reinterpret_cast<const uint32_t*>(line);
    if (!IsPlausibleHostPointer(vtable)) return;
    const auto method = reinterpret_cast<LineEvent>(*reinterpret_cast<const uint32_t*>(vtable + 4 * kEventSlot));
    if (!method) return;
    p.event = method(line, 0);
    p.found = true;
}

class HostSequencing : public SequencingHost {
public:
    int PlayingState(uintptr_t coordinator) override
    {
        return ReadDialogQueueState(reinterpret_cast<const void*>(coordinator));
    }
    int PlayingScripted(uintptr_t coordinator) override
    {
        PlayingLine p{coordinator, 0, false};
        if (!coordinator || !GuardedCall(PlayingLineBody, &p) || !p.found) return -1;
        const int scripted = LineType(kScripted), playing = LineType(p.event);
        if (scripted < 0 || playing < 0) return -1;
        return playing == scripted ? 1 : 0;
    }
    bool IsTableEvent(uint32_t event) override
    {
        for (uintptr_t row = kEventTable; row + 12 <= kEventTableEnd; row += 16) {
            uint32_t value = 0;
            if (!TryReadDword(row + 8, &value)) return false;
            if (value == event) return true;
        }
        return false;
    }
    int LineType(uint32_t event) override { return ::LineType(event); }
    bool SendScripted(const uint8_t record[kConversationRecordBytes]) override
    {
        // The coordinator may keep the record past the call, as it keeps the host's own.
        static uint8_t sent[4][kConversationRecordBytes];
        static unsigned next;
        uint8_t* copy = sent[next++ % 4];
        memcpy(copy, record, kConversationRecordBytes);
        return SendDialogEvent(kScripted, copy);
    }
};
HostSequencing g_host;

void EnsureKeys()
{
    if (g_keysReady) return;
    ComputeDestroyKeys(g_seq.destroyKeys);
    g_keysReady = true;
}

// The table of event names the host's dialogue knows, as retail holds it: 45 rows, row 5
// "Mcrash" = 192, row 3 = 293, and a line type for 293.
struct TableCheck {
    bool ok;
};
void TableCheckBody(void* context)
{
    auto& c = *static_cast<TableCheck*>(context);
    const uint32_t count = *reinterpret_cast<const uint32_t*>(kEventTableCount);
    const uint32_t row5 = *reinterpret_cast<const uint32_t*>(kEventTable + 5 * 16 + 8);
    const char* name = *reinterpret_cast<const char* const*>(kEventTable + 5 * 16);
    const uint32_t row3 = *reinterpret_cast<const uint32_t*>(kEventTable + 3 * 16 + 8);
    c.ok = count == kRetailEventRows && row5 == 192 && IsPlausibleHostPointer(reinterpret_cast<uintptr_t>(name)) &&
           strcmp(name, "Mcrash") == 0 && row3 == kScripted;
}

}  // namespace

extern "C" void __cdecl RestoreDlgPickupBody(StubRegs* regs)
{
    // As the host's own copy: EDX and EAX the two halves of the first speaker.
    uint32_t first[2] = {0, 0};
    SafeRead(regs->edi, first, sizeof first);
    regs->edx = first[0];
    regs->eax = first[1];
    // The host's ESP at the site: the saved flags and our return address above it.
    const uintptr_t hostEsp = regs->esp + 8;
    SafeWrite(hostEsp + kFirstSpeakerAt, first, sizeof first);
    ++g_pickupNamed;
    uint64_t second = 0;
    const int level = GetCurrentLevel();
    if (IsArtFixOn(kArtRestoredDialogue) && level >= 1 && level <= 7) {
        ++g_pickupGiven;
        second = NameHash64(kPlayerByLevel[level - 1]);
    }
    SafeWrite(hostEsp + kSecondSpeakerAt, &second, sizeof second);
}

// Called in place of the 13 bytes at 0x459974: every register but EDX and EAX (which the host's
// copy leaves holding the hash) and the flags kept; back to the eight NOPs before the jump.
VELTRA_CALL_STUB(RestoreDlgPickupStub, RestoreDlgPickupBody)

bool RestoreDlgOnDialogEvent(void* coordinator, uint32_t event, void* parameter)
{
    if (!IsArtFixOn(kArtRestoredDialogue)) return false;
    EnsureKeys();
    uint8_t record[kHeldLineBytes];
    const bool haveRecord =
        event == kScripted && parameter && SafeReadChecked(reinterpret_cast<uintptr_t>(parameter), record, sizeof record);
    const SequencingEvent e = SequenceDialogEvent(g_seq, g_host, true, g_barkDrop, reinterpret_cast<uintptr_t>(coordinator),
                                                  event, haveRecord ? record : nullptr, GetTickCount());
    switch (e.outcome) {
    case SequencingOutcome::ReplacedBark:
        if (g_replacedLogged++ < kLogCap) Log("[restoredlg] a destroy line (key %08X) replaces the bark now playing.", e.key);
        break;
    case SequencingOutcome::DestroyWaits:
        if (g_destroyWaitLogged++ < kLogCap) Log("[restoredlg] a destroy line (key %08X) waits: a scripted line is playing.", e.key);
        break;
    case SequencingOutcome::Held:
        if (g_heldLogged++ < kLogCap) Log("[restoredlg] a scripted line (key %08X) waits for the line now playing.", e.key);
        break;
    case SequencingOutcome::BarkDropped:
        if (g_droppedLogged++ < kLogCap) Log("[restoredlg] a bark (event %03X) asked for during a destroy line - dropped.", event);
        break;
    default:
        break;
    }
    return e.swallow;
}

void TickRestoreDlg()
{
    if (!g_seq.held && !g_seq.destroy) return;
    EnsureKeys();
    const SequencingTick t = TickSequencing(g_seq, g_host, GetTickCount(), GetCurrentLevel());
    if (t.played && g_seq.waited <= kLogCap)
        Log("[restoredlg] the held line plays after %lu ms%s.", static_cast<unsigned long>(t.elapsed),
            t.timeLimit ? " (time limit: something was still playing)" : "");
}

bool InstallRestoreDlg()
{
    if (!BytesEqual(kPickupSite, kPickupBytes, kPickupLength)) {
        Log("[restoredlg] CollectibleObjective::Collect at %08X does not match retail - the ketchup conversation stays "
            "silent.",
            static_cast<unsigned>(kPickupSite));
        return false;
    }
    uint8_t patch[kPickupLength];
    PutRel32(patch, kCallRel32, kPickupSite, RestoreDlgPickupStub);
    memset(patch + kRel32Bytes, 0x90, kPickupLength - kRel32Bytes);
    const HostSite site[] = {{kPickupSite, kPickupLength, kPickupBytes, patch}};
    if (ApplySites(SiteGroup{site, 1, true}).result != SitesResult::Applied) return false;
    TableCheck check{false};
    g_barkDrop = GuardedCall(TableCheckBody, &check) && check.ok && LineType(kScripted) >= 0;
    if (!g_barkDrop)
        Log("[restoredlg] the dialog line-type table at 0064E1A0 is not retail's - barks after a destroy line are not "
            "dropped.");
    g_installed = true;
    Log("[restoredlg] installed at %08X: a pickup's conversation is given the player as its second speaker (Level 4 "
        "Mission 3's ketchup conversation), %s.",
        static_cast<unsigned>(kPickupSite), IsArtFixOn(kArtRestoredDialogue) ? "ON" : "off ([art] restored_dialogue = 0)");
    return true;
}

void ReportRestoreDlg()
{
    const SequencingState& s = g_seq;
    if (s.waited || s.playedAtOnce)
        Log("[restoredlg] session: %lu scripted line(s) played at once, %lu waited for a line to end (%lu hit the time "
            "limit, %lu could not be sent), %lu replaced a bark (%lu destroy line(s) waited behind a scripted one).",
            static_cast<unsigned long>(s.playedAtOnce), static_cast<unsigned long>(s.waited),
            static_cast<unsigned long>(s.timeLimit), static_cast<unsigned long>(s.notSent),
            static_cast<unsigned long>(s.replacedBark), static_cast<unsigned long>(s.destroyWaited));
    if (s.barksDropped)
        Log("[restoredlg] session: %lu bark(s) asked for during a destroy line were dropped.",
            static_cast<unsigned long>(s.barksDropped));
    if (g_installed && g_pickupNamed)
        Log("[restoredlg] session: %lu pickup line(s) with a named speaker, %lu given the player as second speaker.",
            static_cast<unsigned long>(g_pickupNamed), static_cast<unsigned long>(g_pickupGiven));
}
