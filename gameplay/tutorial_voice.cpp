#include "gameplay/tutorial_voice.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/dialogue.h"
#include "gameplay/pad_prompt.h"
#include "gameplay/tutorial_voice_core.h"
#include "gameplay/tutorial_voice_internal.h"
#include "gameplay/tutorial_wording.h"

namespace {

// ---- the host
constexpr uintptr_t kTutorialManagerPointer = 0x6C897C;  // TutorialManager*
constexpr uint32_t kManagerQueueFirst = 0x0C;            // first queued tip number (u32*)
constexpr uint32_t kManagerQueueEnd = 0x10;              // end of the queue
constexpr uint32_t kManagerFlags = 0x18;                 // bit 0x04: the tip screen waits (Accept hidden)
constexpr uint8_t kTipWaits = 0x04;
constexpr uintptr_t kConvNames = 0x64EAA0;               // tutorialConvNames, 12-byte rows
constexpr uintptr_t kConvNamesCount = 0x64EB9C;          // its row count
constexpr uintptr_t kConvRow2Key = kConvNames + 2 * kTutorialRowBytes + 4;
constexpr uint32_t kEventPlayTutorial = 213;

// TutorialManager::ProcessQueue, where it clears the waiting bit before it shows the tip:
//   mov cl, [esi+18h]; and cl, 0FBh; push 0Ah; mov [esi+18h], cl; call CGuiScreen... (0x432D50)
constexpr uintptr_t kQueueSite = 0x4685FA;
constexpr uint8_t kQueueBytes[16] = {0x8A, 0x4E, 0x18, 0x80, 0xE1, 0xFB, 0x6A, 0x0A,
                                     0x88, 0x4E, 0x18, 0xE8, 0x46, 0xA7, 0xFC, 0xFF};
constexpr size_t kQueueSteal = 11;  // up to the call, which stays
// TutorialManager::HandleEvent: push esi; mov esi, ecx; mov ecx, [esp+8]; cmp ecx, 214 (done)
constexpr uint8_t kManagerEventBytes[] = {0x56, 0x8B, 0xF1, 0x8B, 0x4C, 0x24, 0x08, 0x81, 0xF9, 0xD6, 0x00, 0x00, 0x00};
// DialogCoordinator::HandleEvent's prologue: sub esp, 60h; push ebx; xor ebx, ebx; push ebp;
// push esi; push edi; mov ebp, ecx
constexpr uint8_t kCoordinatorBytes[] = {0x83, 0xEC, 0x60, 0x53, 0x33, 0xDB, 0x55, 0x56, 0x57, 0x8B, 0xE9};
// Its test for event 213: cmp esi, 0D5h; jne (the end, 0x4D16EA); mov esi, [edi]; cmp esi, [...]
constexpr uintptr_t kPlayCompare = 0x4D1477;
constexpr uint8_t kPlayCompareBytes[] = {0x81, 0xFE, 0xD5, 0x00, 0x00, 0x00, 0x0F, 0x85,
                                         0x67, 0x02, 0x00, 0x00, 0x8B, 0x37, 0x3B, 0x35};
constexpr uintptr_t kRowCountReference = 0x4D1487;
constexpr uint32_t kRetailRows = 21;

// ---- live state
volatile LONG g_style = 1;       // the live style
volatile LONG g_chosen = 1;      // the player's: what the snapshot saves
int g_lastApplied = 1;           // the retail keys are Xbox's (main thread)
bool g_keysVerified;             // main thread
bool g_keysMismatch;             // main thread

// The tip waiting for its Accept: the manager is set last and taken back with an exchange, so
// that the poll never forgets a newer tip than the one it looked at.
void* volatile g_pending;
volatile LONG g_pendingTip;
volatile LONG g_pendingTick;
// What the coordinator reads the tip number from.
uint32_t g_requestTip;

volatile LONG g_voiced, g_finishedBefore, g_shownWhileTalking, g_skipped, g_noCoordinator;

long g_failWriteAfter = -1;

// ---- the checks before the slot and the queue are touched
struct Check {
    const char* name;
    bool (*matches)();
};

bool Equal(uintptr_t host, const void* expected, size_t n)
{
    // Plain reads: the whole table runs under one guard, and a fault is a verdict of its own.
    return memcmp(reinterpret_cast<const void*>(host), expected, n) == 0;
}
uint32_t Dword(uintptr_t host)
{
    return *reinterpret_cast<const volatile uint32_t*>(host);
}
bool RowsMatch()
{
    for (int i = 0; i < kTutorialRows; ++i) {
        const uintptr_t row = kConvNames + i * kTutorialRowBytes;
        const char* name = reinterpret_cast<const char*>(static_cast<uintptr_t>(Dword(row)));
        const uint8_t flag = *reinterpret_cast<const volatile uint8_t*>(row + 8);
        const char* expected = kTutorialRowsExpected[i].name;
        // At most the expected name and its end are read of the host's.
        if (!name || strncmp(name, expected, strlen(expected) + 1) != 0) return false;
        if (!TutorialRowMatches(i, expected, flag)) return false;
    }
    return true;
}

const Check kChecks[] = {
    {"ProcessQueue site", [] { return Equal(kQueueSite, kQueueBytes, sizeof kQueueBytes); }},
    {"TutorialManager::HandleEvent (DONE id)",
     [] { return Equal(0x468020, kManagerEventBytes, sizeof kManagerEventBytes); }},
    {"DialogCoordinator vtable", [] { return Dword(0x609884) == 0x4D12E0; }},
    {"DialogCoordinator::HandleEvent", [] { return Equal(0x4D12E0, kCoordinatorBytes, sizeof kCoordinatorBytes); }},
    {"PLAY id compare", [] { return Equal(kPlayCompare, kPlayCompareBytes, sizeof kPlayCompareBytes); }},
    {"table length reference", [] { return Dword(kRowCountReference) == kConvNamesCount; }},
    {"table length", [] { return Dword(kConvNamesCount) == kRetailRows; }},
    {"tutorialConvNames layout", RowsMatch},
};

struct CheckRun {
    const char* mismatch;
};

void RunChecks(void* context)
{
    auto* run = static_cast<CheckRun*>(context);
    for (const Check& c : kChecks) {
        if (!c.matches()) {
            run->mismatch = c.name;
            return;
        }
    }
}

// The first mismatch's name, or null when the host is as expected.
const char* FirstMismatch()
{
    CheckRun run{nullptr};
    if (!GuardedCall(RunChecks, &run)) return "a read fault while validating";
    return run.mismatch;
}

// ---- the host's tutorial switch in its quorbell.ini
bool WriteAll(HANDLE file, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        DWORD chunk = static_cast<DWORD>(text.size() - done);
        if (g_failWriteAfter >= 0) {
            const size_t room = static_cast<size_t>(g_failWriteAfter) > done ? g_failWriteAfter - done : 0;
            if (room == 0) {
                SetLastError(ERROR_DISK_FULL);
                return false;
            }
            if (chunk > room) chunk = static_cast<DWORD>(room);
        }
        DWORD wrote = 0;
        if (!WriteFile(file, text.data() + done, chunk, &wrote, nullptr)) return false;
        if (wrote == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += wrote;
    }
    return true;
}

// The new text goes into a file beside the player's, which replaces it only once it is whole on
// the disk: a failed or short write leaves the player's settings as they were.
void ReplaceQuorbellIni(const char* path, const std::string& text)
{
    std::string temporary = std::string(path) + ".veltra-new";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Log("[tutorialvoice] could not write quorbell.ini (%lu) - tutorials left off.", GetLastError());
        return;
    }
    bool ok = WriteAll(file, text) && FlushFileBuffers(file);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (ok && !MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileA(temporary.c_str());
        Log("[tutorialvoice] writing quorbell.ini failed (%lu).", error);
        return;
    }
    Log("[tutorialvoice] tutorials switched ON for player 1 (quorbell.ini disabletutorials=no). One time only - after "
        "this the game's own setting is never touched again.");
    WriteSetting("gameplay", "tutorials_default_on", "0");
}

// ---- the tip screen's waiting bit, which the main thread and the service thread both change
struct FlagsChange {
    uintptr_t at;
    bool set;
};
void ChangeWaitingBit(void* context)
{
    const auto* c = static_cast<const FlagsChange*>(context);
    auto* flags = reinterpret_cast<uint8_t*>(c->at);
    if (c->set) __atomic_fetch_or(flags, kTipWaits, __ATOMIC_SEQ_CST);
    else __atomic_fetch_and(flags, static_cast<uint8_t>(~kTipWaits), __ATOMIC_SEQ_CST);
}
bool ChangeWaiting(void* manager, bool set)
{
    FlagsChange c{reinterpret_cast<uintptr_t>(manager) + kManagerFlags, set};
    if (!IsPlausibleHostPointer(c.at)) return false;
    return GuardedCall(ChangeWaitingBit, &c);
}

void Forget(void* manager)
{
    InterlockedCompareExchangePointer(const_cast<void**>(&g_pending), nullptr, manager);
}

// ---- the keys of the flagged rows (main thread)
void VerifyKeys()
{
    if (g_keysVerified || SafeReadDword(kConvRow2Key) == 0) return;  // the host has not filled them yet
    int32_t keys[kTutorialRows];
    for (int i = 0; i < kTutorialRows; ++i)
        if (!TryReadDword(kConvNames + i * kTutorialRowBytes + 4, reinterpret_cast<uint32_t*>(&keys[i]))) return;
    const TutorialKeyCheck check = CheckRetailTutorialKeys(keys);
    if (check.row < 0) {
        g_keysVerified = true;
        return;
    }
    g_keysMismatch = true;
    Log("[tutorialvoice] tutorial key for '%s' is %08lX, expected %08lX - the key function does not match retail; "
        "wording stays Xbox.",
        kTutorialRowsExpected[check.row].name, static_cast<unsigned long>(static_cast<uint32_t>(check.stored)),
        static_cast<unsigned long>(static_cast<uint32_t>(check.expected)));
}

void ApplyStyleKeys(int style)
{
    // Only keys known to be the retail ones are rewritten: before the host has filled its table
    // a rewrite would be lost under its own, and after it the check would take ours for a
    // different build.
    if (!g_keysVerified || style == g_lastApplied) return;
    for (int i = 0; i < kTutorialRows; ++i) {
        if (!kTutorialRowsExpected[i].flagged) continue;
        const int32_t key = ConversationKey(kTutorialRowsExpected[i].name, TutorialStyleSuffix(style));
        SafeWriteChecked(kConvNames + i * kTutorialRowBytes + 4, &key, sizeof key);
    }
    g_lastApplied = style;
    Log("[tutorialvoice] tutorial lines now use the %s recordings.", TutorialStyleName(style));
}

constexpr uintptr_t kQueueContinueAt = kQueueSite + kQueueSteal;

}  // namespace

extern "C" {
// Where the stub goes on: the host's call of the tip screen.
uint32_t g_tutorialQueueContinue = kQueueContinueAt;
}

// ---- the tutorial queue
extern "C" int __cdecl TutorialQueueEntry(void* manager)
{
    const int style = static_cast<int>(g_style);
    if (style == 0) return 0;
    if (!GetCapturedDialogCoordinator()) {
        InterlockedIncrement(&g_noCoordinator);
        return 0;
    }
    const uintptr_t m = reinterpret_cast<uintptr_t>(manager);
    const uintptr_t first = SafeReadPtr(m + kManagerQueueFirst);
    const uintptr_t end = SafeReadPtr(m + kManagerQueueEnd);
    uint32_t tip = 0;
    if (!first || first >= end || !TryReadDword(first, &tip)) return 0;
    if (!TutorialTipHasRecording(tip)) {
        InterlockedIncrement(&g_skipped);
        return 0;
    }
    if (!g_keysMismatch) {
        VerifyKeys();
        if (!g_keysMismatch) ApplyStyleKeys(style);
    }
    if (!ChangeWaiting(manager, true)) return 0;
    InterlockedExchange(&g_pendingTip, static_cast<LONG>(tip));
    InterlockedExchange(&g_pendingTick, static_cast<LONG>(GetTickCount()));
    InterlockedExchangePointer(const_cast<void**>(&g_pending), manager);
    g_requestTip = tip;
    if (SendDialogEvent(kEventPlayTutorial, &g_requestTip)) {
        InterlockedIncrement(&g_voiced);
        return 1;
    }
    ChangeWaiting(manager, false);
    Forget(manager);
    // For this session only: the player's own choice stays what the settings save.
    InterlockedExchange(&g_style, 0);
    Log("[tutorialvoice] DialogCoordinator::HandleEvent faulted on tip %u - tutorial voice switched off for this "
        "session.",
        tip);
    return 0;
}

// At TutorialManager::ProcessQueue's site, ESI the manager: every register and the flags kept
// around the entry; a tip the entry did not hand on loses its waiting bit as the host's own code
// clears it. Then the host's load of the byte into CL and its push of 10, and on to its call.
extern "C" __attribute__((naked)) void TutorialQueueStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esi\n"
            "call _TutorialQueueEntry\n"
            "add esp, 4\n"
            "test eax, eax\n"
            "jnz 1f\n"
            "and byte ptr [esi+0x18], 0xFB\n"
            "1:\n"
            "popad\n"
            "popfd\n"
            "mov cl, byte ptr [esi+0x18]\n"
            "push 10\n"
            "jmp dword ptr [_g_tutorialQueueContinue]\n"
            ".att_syntax prefix\n");
}

namespace {

struct ReleaseLook {
    void* manager;
    bool forget;
    bool finished;
    bool released;
};

void LookAtPending(void* context)
{
    auto* look = static_cast<ReleaseLook*>(context);
    const uintptr_t m = reinterpret_cast<uintptr_t>(look->manager);
    if (*reinterpret_cast<void* const volatile*>(kTutorialManagerPointer) != look->manager) {
        look->forget = true;
        return;
    }
    const uint8_t flags = *reinterpret_cast<const volatile uint8_t*>(m + kManagerFlags);
    if (!(flags & kTipWaits)) {
        look->forget = look->finished = true;
        return;
    }
    const uint32_t delay = TutorialAcceptDelayMs(GetSettings()->gameplay_tutorial_accept_delay);
    if (!TutorialAcceptDue(GetTickCount(), static_cast<uint32_t>(g_pendingTick), delay)) return;
    // A locked AND: the host's main thread writes this byte too.
    __atomic_fetch_and(reinterpret_cast<uint8_t*>(m + kManagerFlags), static_cast<uint8_t>(~kTipWaits),
                       __ATOMIC_SEQ_CST);
    look->forget = look->released = true;
}

}  // namespace

void TutorialVoiceReleaseTip()
{
    void* manager = g_pending;
    if (!manager) return;
    const uint32_t tip = static_cast<uint32_t>(g_pendingTip);
    ReleaseLook look{manager, false, false, false};
    if (!IsPlausibleHostPointer(reinterpret_cast<uintptr_t>(manager)) || !GuardedCall(LookAtPending, &look)) {
        Forget(manager);
        return;
    }
    if (look.forget) Forget(manager);
    if (look.finished) InterlockedIncrement(&g_finishedBefore);
    if (look.released) {
        InterlockedIncrement(&g_shownWhileTalking);
        if (GetSettings()->gameplay_tutorial_accept_delay < 0)
            Log("[tutorialvoice] tip %u reported no end after 30 s - released the tutorial screen so Accept appears.", tip);
    }
}

// ---- styles
int32_t GetTutorialVoiceStyle()
{
    return g_style;
}

int32_t GetTutorialVoiceChosenStyle()
{
    return g_chosen;
}

void SetTutorialVoiceStyle(int32_t style)
{
    const int s = ClampTutorialStyle(style);
    InterlockedExchange(&g_chosen, s);
    if (InterlockedExchange(&g_style, s) != s) Log("[tutorialvoice] tutorial voice: %s.", TutorialStyleName(s));
}

// ---- the one-time change
void FailQuorbellWriteAfterForTests(long bytes)
{
    g_failWriteAfter = bytes;
}

void SwitchHostTutorialsOnce()
{
    if (!GetSettings()->gameplay_tutorials_default_on) return;
    char path[MAX_PATH];
    if (BuildGamePath(path, sizeof path, "quorbell.ini") < 0) return;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Log("[tutorialvoice] no quorbell.ini yet - the game writes its defaults on first run; tutorials will be "
            "switched on at the next launch.");
        return;
    }
    std::string text(kQuorbellIniReadMax, '\0');
    DWORD got = 0;
    const bool read = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) != 0;
    CloseHandle(file);
    std::string changed;
    const QuorbellIniVerdict verdict =
        read ? SwitchQuorbellTutorialsOn(text.data(), got, &changed) : QuorbellIniVerdict::Unreadable;
    switch (verdict) {
    case QuorbellIniVerdict::Unreadable:
        Log("[tutorialvoice] could not read quorbell.ini - tutorials left as they are.");
        return;
    case QuorbellIniVerdict::NoLine:
        Log("[tutorialvoice] quorbell.ini has no disabletutorials line for player 1 - left as it is.");
        break;
    case QuorbellIniVerdict::AlreadyOn:
        Log("[tutorialvoice] tutorials already on in quorbell.ini.");
        break;
    case QuorbellIniVerdict::Switched:
        ReplaceQuorbellIni(path, changed);  // writes the key itself once the file is replaced
        return;
    }
    WriteSetting("gameplay", "tutorials_default_on", "0");
}

// ---- the installer
void InstallTutorialVoice()
{
    SyncPadPromptButtons();
    const int style = ClampTutorialStyle(GetSettings()->gameplay_tutorial_voice);
    InterlockedExchange(&g_style, style);
    InterlockedExchange(&g_chosen, style);
    if (style > 0) SwitchHostTutorialsOnce();
    // Each logs its own outcome; the voice's checks below decide this installer's.
    InstallFrontEndKeyMapPatch();
    InstallHudPromptPatch();

    if (const char* mismatch = FirstMismatch()) {
        Log("[tutorialvoice] %s does not match retail - NOT installed; tutorials stay text-only.", mismatch);
        return;
    }
    unsigned long error = 0;
    if (TakeDialogCoordinatorSlot(&error) != DialogSlotTake::Taken) {
        Log("[tutorialvoice] could not write the DialogCoordinator vtable (%lu) - NOT installed.", error);
        return;
    }
    uint8_t jump[kQueueSteal];
    PutRel32(jump, kJumpRel32, kQueueSite, &TutorialQueueStub);
    memset(jump + kRel32Bytes, 0x90, sizeof jump - kRel32Bytes);
    const HostSite queue[] = {{kQueueSite, kQueueSteal, kQueueBytes, jump}};
    const SitesOutcome out = ApplySites(SiteGroup{queue, 1, true});
    if (out.result != SitesResult::Applied) {
        const unsigned long queueError = GetLastError();
        PutBackDialogCoordinatorSlot();
        Log("[tutorialvoice] could not patch ProcessQueue (%lu) - NOT installed.", queueError);
        return;
    }
    SetTutorialVoiceInstalled();
    Log("[tutorialvoice] ARMED - Kesh voices tutorial tips as on consoles (%s wording). Needs Tutorial turned on in "
        "the pause Settings.",
        TutorialStyleName(static_cast<int>(g_style)));
    InstallTutorialWordingPatch(GetTutorialVoiceStyle);
}

void ReportTutorialVoice()
{
    if (!IsTutorialVoiceInstalled()) return;
    Log("[tutorialvoice] session: %ld tip(s) voiced, %ld finished before Accept showed, %ld showed Accept while Kesh "
        "was still talking (tutorial_accept_delay %.1f s), %ld skipped (no recording), %ld with no dialogue system "
        "captured yet.",
        static_cast<long>(g_voiced), static_cast<long>(g_finishedBefore), static_cast<long>(g_shownWhileTalking),
        static_cast<double>(GetSettings()->gameplay_tutorial_accept_delay), static_cast<long>(g_skipped),
        static_cast<long>(g_noCoordinator));
    const TutorialWordingCounts w = GetTutorialWordingCounts();
    Log("[tutorialvoice] tutorial text: %ld tip(s) shown in console wording (%ld with a PS2/GameCube variant), %ld jump "
        "icon(s) restored, %ld left as the game's own (language not found).",
        w.console, w.variants, w.icons, w.leftAsGame);
    Log("[tutorialvoice] HUD action prompt: %ld HUD(s) built with the console button sprite, %ld with the PC text.",
        w.hudSprite, w.hudText);
}
