/*
 * Two entries of the reward screen's method table are redirected here, so the host's start and
 * message handler run through wrappers that still call the host's own functions.
 * RaceCompleteOnDialogEvent spots the third win and sets g_kept; the next start of the reward
 * screen turns that into a wait with Continue hidden. Messages reaching the handler then drive
 * WaitStep, which requests the conversation and later ends the wait. The press of Continue arms a
 * countdown that TickRaceComplete runs down before asking for the victory line. The steps share
 * plain globals without a lock, while the on/off switch goes through interlocked calls.
 */
#include "gameplay/racecomplete.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/settings.h"
#include "gameplay/dialogue.h"
#include "gameplay/dialogue_core.h"
#include "gameplay/dialogue_steps.h"

namespace {

constexpr uint32_t kVictoryLine = 240, kNamedConversation = 288;
constexpr uint32_t kContinueMessage = 74;
constexpr int32_t kScreenShown = 2;
// Limits the coordinator events logged during one wait; the count restarts with each new wait.
constexpr uint32_t kWaitEventLines = 24;

// The reward screen's method table: its message handler and its start.
constexpr uintptr_t kHandlerSlot = 0x60E6D8, kStartSlot = 0x60E6E4;
// These serve both as the values the two slots must hold at install and as the addresses the
// wrappers call, so a slot that already points elsewhere stops the install.
constexpr uint32_t kHostHandler = 0x486520, kHostStart = 0x486570;
// One stretch of host code that must match byte for byte before anything is patched.
struct Range {
    uintptr_t at;
    size_t length;
    const uint8_t* bytes;
};
// The handler's entry (its state test), the start's entry, the start's show of Continue through
// its virtual base (0x4865DD) and the accessor it calls (0x483D00); the race-won reader
// (0x4635D0: the character sheet, 620 bytes a level, the race byte at +0x19C) and the mission
// getter (0x44A610: the validity byte at +0x4E0, the index at +0x4D8).
constexpr uint8_t kHandlerBytes[] = {0x53, 0x8B, 0x5C, 0x24, 0x10, 0x55, 0x8B, 0x6C, 0x24,
                                     0x10, 0x56, 0x8B, 0xF1, 0x83, 0x7E, 0x08, 0x02};
constexpr uint8_t kStartBytes[] = {0x55, 0x8B, 0xEC, 0x83, 0xE4, 0xF8, 0x6A, 0xFF, 0x68, 0xF7, 0x4B, 0x5E, 0x00};
constexpr uint8_t kShowBytes[] = {0x8B, 0xC6, 0xE8, 0x1C, 0xD7, 0xFF, 0xFF, 0x8B, 0x48, 0x04,
                                  0x8B, 0x51, 0x08, 0x8D, 0x4C, 0x02, 0x04, 0x8B, 0x01, 0x6A};
constexpr uint8_t kAccessorBytes[] = {0x8B, 0x40, 0x70, 0xC3};
constexpr uint8_t kRaceWonBytes[] = {0x8B, 0x15, 0x84, 0x89, 0x6C, 0x00, 0x69, 0xC9, 0x6C, 0x02,
                                     0x00, 0x00, 0x03, 0xCA, 0x8A, 0x91, 0x9C, 0x01, 0x00, 0x00};
constexpr uint8_t kMissionBytes[] = {0x8A, 0x81, 0xE0, 0x04, 0x00, 0x00, 0x84, 0xC0,
                                     0x74, 0x1C, 0x8B, 0x81, 0xD8, 0x04, 0x00, 0x00};
const Range kRanges[] = {
    {0x486520, sizeof kHandlerBytes, kHandlerBytes}, {0x486570, sizeof kStartBytes, kStartBytes},
    {0x4865DD, sizeof kShowBytes, kShowBytes},       {0x483D00, sizeof kAccessorBytes, kAccessorBytes},
    {0x4635D0, sizeof kRaceWonBytes, kRaceWonBytes}, {0x44A610, sizeof kMissionBytes, kMissionBytes},
};

// HostLevelManager and CharacterSheetManager.
constexpr uintptr_t kLevelManager = 0x6C8998, kCharacterSheet = 0x6C8984;
constexpr uint32_t kLevelIndexAt = 0x3BC, kMissionValidAt = 0x4E0, kMissionIndexAt = 0x4D8;
constexpr uint32_t kRacesAt = 0x19C, kLevelStride = 620, kRaceStride = 32;
// The screen: +0x08 its state, +0x6C Continue (its show method at +0x58 through its virtual
// base), +0x19C the value cleared while Continue is hidden.
constexpr uint32_t kStateAt = 0x08, kContinueAt = 0x6C, kShowMethodAt = 0x58, kClearedAt = 0x19C;

bool g_installed;
// Starts on, but a successful install overwrites it with the setting. It is a LONG because the
// interlocked functions work on that type.
volatile LONG g_enabled = 1;
// Set when a victory line is kept back and used up by the next start of the reward screen, so one
// win leads to one wait.
bool g_kept;
uintptr_t g_held;  // the reward screen being handled
RaceWait g_wait;
uint32_t g_waitEventLines;
// Set while a kept victory line is still to be played; g_countdown holds the ticks to let pass
// first.
bool g_playLater;
int g_countdown;
// True while g_savedValue holds what the screen had at +0x19C.
bool g_saved;
uint32_t g_savedValue;
uint32_t g_kept_n, g_asked, g_failed, g_ended, g_timedOut, g_played, g_faults, g_waitLines;

using ShowMethod = void(__attribute__((thiscall)) *)(uintptr_t object, uint32_t show);
using HostHandler = uint32_t(__attribute__((thiscall)) *)(uintptr_t screen, uint32_t message, uint32_t a, uint32_t b);

// Exchanging 0 for 0 never changes the value, so this is an atomic read of a switch another thread
// may be storing.
bool Enabled()
{
    return InterlockedCompareExchange(&g_enabled, 0, 0) != 0;
}

// The level (0..6) and, where the validity byte is set, the street race; under a guard.
struct RaceRead {
    // -1 means not known or not a street race, and it is what stays when a read stops early.
    int level = -1, race = -1;
    bool won[3] = {};
};
// Reads host memory directly, so it has to run inside GuardedCall. Each early return leaves the
// fields filled so far: a valid level with race -1 means the level is known but no street race is
// current.
void RaceReadBody(void* context)
{
    auto& r = *static_cast<RaceRead*>(context);
    const uintptr_t manager = *reinterpret_cast<const uint32_t*>(kLevelManager);
    if (!IsPlausibleHostPointer(manager)) return;
    r.level = RaceLevel(*reinterpret_cast<const int32_t*>(manager + kLevelIndexAt));
    if (r.level < 0) return;
    r.race = StreetRace(*reinterpret_cast<const uint8_t*>(manager + kMissionValidAt),
                        *reinterpret_cast<const int32_t*>(manager + kMissionIndexAt));
    if (r.race < 0) return;
    const uintptr_t sheet = *reinterpret_cast<const uint32_t*>(kCharacterSheet);
    if (!IsPlausibleHostPointer(sheet)) {
        // Callers test race and not the sheet, so an unusable sheet has to look like no race at
        // all.
        r.race = -1;
        return;
    }
    // For level 2 and race 1, both counted from 0, the byte is at 0x19C + 2 * 620 + 1 * 32 = 0x694
    // from the sheet.
    for (int i = 0; i < 3; ++i)
        r.won[i] = *reinterpret_cast<const uint8_t*>(sheet + kRacesAt + r.level * kLevelStride + i * kRaceStride) != 0;
}

// Gives -1 when the read faults or the manager pointer is implausible; the log lines add 1, so an
// unknown level is printed as 0.
int CurrentLevelIndex()
{
    RaceRead r;
    if (!GuardedCall(RaceReadBody, &r)) return -1;
    return r.level;
}

int QueueState()
{
    return ReadDialogQueueState(GetCapturedDialogCoordinator());
}

// Packs both arguments, because GuardedCall hands its body a single context pointer.
struct ShowCall {
    uintptr_t screen;
    uint32_t show;
};
// Follows the host's pointers without checking them, so a null or stale one has to be caught by
// GuardedCall around it.
void ShowBody(void* context)
{
    auto& c = *static_cast<ShowCall*>(context);
    const uintptr_t object = *reinterpret_cast<const uint32_t*>(c.screen + kContinueAt);
    const uintptr_t baseTable = *reinterpret_cast<const uint32_t*>(object + 4);
    // The offset in the table counts from object + 4, not from the object: with the object at
    // 0x1000 and an offset of 0x20, the base is at 0x1024. The method must get this base as its
    // this pointer.
    const uintptr_t base = object + 4 + *reinterpret_cast<const int32_t*>(baseTable + 8);
    const uintptr_t vtable = *reinterpret_cast<const uint32_t*>(base);
    reinterpret_cast<ShowMethod>(*reinterpret_cast<const uint32_t*>(vtable + kShowMethodAt))(base, c.show);
}

// Continue shown or hidden; the screen's +0x19C cleared while it is hidden and given back after.
void SetContinue(uintptr_t screen, bool show)
{
    ShowCall c{screen, show ? 1u : 0u};
    if (!GuardedCall(ShowBody, &c)) {
        ++g_faults;
        return;
    }
    uint32_t value = 0;
    // Saved on the first hide only; a second hide would otherwise store the zero written here as
    // if it were the screen's own value.
    if (!show && !g_saved) {
        if (SafeRead(screen + kClearedAt, &value, 4)) {
            g_savedValue = value;
            g_saved = true;
            const uint32_t zero = 0;
            SafeWrite(screen + kClearedAt, &zero, 4);
        }
    } else if (show && g_saved) {
        // Put back only if the field is still zero, so a value the host has written there in the
        // meantime wins over the saved one.
        if (SafeRead(screen + kClearedAt, &value, 4) && value == 0) SafeWrite(screen + kClearedAt, &g_savedValue, 4);
        g_saved = false;
    }
}

// Shared end of a wait for WaitStep; the caller does the counting. The unsigned subtraction gives
// the right elapsed time even when the tick count wraps around in between.
void EndWait(uintptr_t screen, RaceWaitEnd reason, uint32_t now)
{
    g_wait.waiting = false;
    SetContinue(screen, true);
    Log("[racecomplete] Continue is back after %lu ms (%s).", static_cast<unsigned long>(now - g_wait.start),
        RaceWaitEndText(reason));
}

// The level's "complete" conversation, asked for with the manager's mission index set to the
// third race for the call only: it goes back whether the call returns or faults.
bool AskConversation(int level)
{
    // Static, so the record still exists after this function returns; each request rebuilds it in
    // place.
    static uint8_t record[kConversationRecordBytes];
    // An unknown level falls back to the speakers of level 0.
    const LevelSpeakers s = CompleteSpeakers(level < 0 ? 0 : level);
    BuildConversationRecord(record, NameHash64(s.first), s.second ? NameHash64(s.second) : 0, ConversationKey("complete"));
    const uintptr_t manager = SafeReadPtr(kLevelManager);
    uint8_t valid = 0;
    int32_t index = 0;
    // The swap happens only once both original values have been read, since they are needed to
    // undo it. If a read fails, the request still goes out with the mission fields untouched.
    const bool swapped = IsPlausibleHostPointer(manager) && SafeRead(manager + kMissionValidAt, &valid, 1) &&
                         SafeRead(manager + kMissionIndexAt, &index, 4);
    if (swapped) {
        const uint8_t one = 1;
        const int32_t third = 22;
        SafeWrite(manager + kMissionValidAt, &one, 1);
        SafeWrite(manager + kMissionIndexAt, &third, 4);
    }
    const bool sent = SendDialogEvent(kNamedConversation, record);
    if (swapped) {
        SafeWrite(manager + kMissionIndexAt, &index, 4);
        SafeWrite(manager + kMissionValidAt, &valid, 1);
    }
    return sent;
}

int32_t ScreenState(uintptr_t screen)
{
    // Starting at 0 means that a read which stores nothing is not taken for kScreenShown.
    int32_t state = 0;
    SafeRead(screen + kStateAt, &state, 4);
    return state;
}

// One step of the wait per handler message, so the wait advances, and its time limit is noticed,
// only when messages arrive. Until the request is made, RaceWaitAskNow decides from the time and
// the screen state whether to ask; afterwards RaceWaitWatch judges the queue state. A single call
// never does both.
void WaitStep(uintptr_t screen)
{
    if (!g_wait.waiting || screen != g_held) return;
    const uint32_t now = GetTickCount();
    if (!g_wait.requested) {
        const int32_t state = ScreenState(screen);
        if (!RaceWaitAskNow(g_wait, now, state)) return;
        ++g_asked;
        const int level = CurrentLevelIndex();
        // The state before the request is only logged; the one after it is handed to the wait's
        // rules.
        const int before = QueueState();
        const bool sent = AskConversation(level);
        const int after = QueueState();
        RaceWaitAsked(g_wait, now, after);
        Log("[racecomplete] level %d: the reward screen is up (state %d) - conversation asked for: %s; queue playing "
            "before %d, after %d.",
            level + 1, static_cast<int>(state), sent ? "sent" : "REFUSED", before, after);
        // A refused request ends the wait at once, as there is no conversation to wait for and
        // Continue would stay hidden for nothing.
        if (!sent) {
            ++g_failed;
            EndWait(screen, RaceWaitEnd::RequestFailed, now);
        }
        return;
    }
    const int state = QueueState();
    const RaceWaitStep step = RaceWaitWatch(g_wait, now, state);
    if (step.progress) {
        ++g_waitLines;
        Log("[racecomplete]   +%lu ms: queue playing %d.", static_cast<unsigned long>(step.elapsed), state);
    }
    if (step.end == RaceWaitEnd::None) return;
    // An end because the queue could not be read goes into neither total.
    if (step.end == RaceWaitEnd::TimeLimit) ++g_timedOut;
    else if (step.end != RaceWaitEnd::Unreadable) ++g_ended;
    EndWait(screen, step.end, now);
}

}  // namespace

// The screen's message handler, this-call (message, two more), popping its three arguments as the
// host's does; its answer is the host's.
extern "C" uint32_t __attribute__((thiscall)) RaceCompleteHandlerWrapper(uintptr_t screen, uint32_t message, uint32_t a,
                                                                          uint32_t b)
{
    // Runs before the test below, so a message that ends the wait already finds it over there.
    WaitStep(screen);
    if (message == kContinueMessage && screen == g_held && !g_wait.waiting && ScreenState(screen) == kScreenShown) {
        // Forgetting the screen makes this a single shot: further Continue messages no longer
        // match g_held and cannot restart the countdown.
        g_held = 0;
        g_playLater = true;
        g_countdown = 4;
        Log("[racecomplete] Continue pressed.");
    }
    // Every message goes on to the host, during the wait too; the press is held off by hiding
    // Continue, not by swallowing messages.
    return reinterpret_cast<HostHandler>(kHostHandler)(screen, message, a, b);
}

// A start during a running wait ends that wait first. Continue is given back on g_held, the screen
// the wait belongs to, and before the host's start runs.
extern "C" void __cdecl RaceCompleteBeforeStart(uintptr_t screen)
{
    if (g_held && RaceWaitRestart(g_wait) == RaceWaitEnd::Restarted) {
        SetContinue(g_held, true);
        Log("[racecomplete] Continue is back after %lu ms (%s).",
            static_cast<unsigned long>(GetTickCount() - g_wait.start), RaceWaitEndText(RaceWaitEnd::Restarted));
    }
    (void)screen;
}

// Has to follow the host's start, which shows Continue itself and would undo an earlier hide.
// Without a kept victory line it does nothing.
extern "C" void __cdecl RaceCompleteAfterStart(uintptr_t screen)
{
    if (!g_kept) return;
    g_kept = false;
    g_held = screen;
    g_playLater = false;
    // The switch may have gone off since the line was kept back. The line is still owed, so a
    // countdown of 0 lets the next tick ask for it, with no wait and Continue left alone.
    if (!Enabled()) {
        g_playLater = true;
        g_countdown = 0;
        return;
    }
    StartRaceWait(g_wait, GetTickCount());
    g_waitEventLines = 0;
    SetContinue(screen, false);
    Log("[racecomplete] level %d: all three races won - Continue is hidden until Hessa and Ditha's line has played.",
        CurrentLevelIndex() + 1);
}

extern "C" {
uintptr_t g_raceCompleteHostStart = kHostStart;
// The start's own: which screen, and where it returns to (a start within a start is kept apart).
uintptr_t g_raceCompleteStartScreen[4], g_raceCompleteStartReturn[4];
// Masked with 3 to pick a slot in the two arrays above, so starts nested up to four deep keep
// their own entries; a fifth would share slot 0.
uint32_t g_raceCompleteStartDepth;
}

// The screen's start, this-call: the host's own with the caller's arguments as they stand (it
// pops what it pops), between the two bodies; EAX and EDX as the host's start left them.
extern "C" __attribute__((naked)) void RaceCompleteStartWrapper()
{
    // ECX is pushed twice: once as the argument of the cdecl call, once to survive it. The
    // caller's return address is taken off the stack so that the host's start finds the caller's
    // arguments directly above its own return address and can pop them itself; the final jump goes
    // back to the stored address. The depth rises after the slot is filled and drops before it is
    // read, so both sides use the same slot. Pushes and pops must stay balanced around that.
    __asm__(".intel_syntax noprefix\n"
            "push ecx\n"
            "push ecx\n"
            "call _RaceCompleteBeforeStart\n"
            "add esp, 4\n"
            "pop ecx\n"
            "mov eax, dword ptr [_g_raceCompleteStartDepth]\n"
            "and eax, 3\n"
            "pop edx\n"  // the caller's return
            "mov dword ptr [_g_raceCompleteStartReturn + 4 * eax], edx\n"
            "mov dword ptr [_g_raceCompleteStartScreen + 4 * eax], ecx\n"
            "inc dword ptr [_g_raceCompleteStartDepth]\n"
            "call dword ptr [_g_raceCompleteHostStart]\n"
            "dec dword ptr [_g_raceCompleteStartDepth]\n"
            "push eax\n"
            "push edx\n"
            "mov eax, dword ptr [_g_raceCompleteStartDepth]\n"
            "and eax, 3\n"
            "push dword ptr [_g_raceCompleteStartScreen + 4 * eax]\n"
            "call _RaceCompleteAfterStart\n"
            "add esp, 4\n"
            "mov eax, dword ptr [_g_raceCompleteStartDepth]\n"
            "and eax, 3\n"
            "mov ecx, dword ptr [_g_raceCompleteStartReturn + 4 * eax]\n"
            "pop edx\n"
            "pop eax\n"
            "jmp ecx\n"
            ".att_syntax prefix\n");
}

// Returns true only for the victory line it keeps back. Any doubt, such as a faulted read, no
// current street race or the switch being off, gives false.
bool RaceCompleteOnDialogEvent(uint32_t event)
{
    if (g_installed && g_wait.waiting && g_waitEventLines < kWaitEventLines) {
        ++g_waitEventLines;
        Log("[racecomplete]   coordinator event %03X during the wait (%s).", event,
            g_wait.requested ? "after the request" : "before the request");
    }
    if (!g_installed || event != kVictoryLine || !Enabled()) return false;
    RaceRead r;
    if (!GuardedCall(RaceReadBody, &r)) {
        ++g_faults;
        return false;
    }
    if (r.level < 0 || r.race < 0 || !MakesItThree(r.won, r.race)) return false;
    g_kept = true;
    ++g_kept_n;
    Log("[racecomplete] level %d race %d makes it three: the victory line is kept for the celebration.", r.level + 1,
        r.race + 1);
    return true;
}

void TickRaceComplete()
{
    if (!g_playLater) return;
    // With a countdown of 4, four calls only count down and the fifth sends the line; with 0 the
    // next call sends it.
    if (g_countdown > 0) {
        --g_countdown;
        return;
    }
    // Cleared before sending, so a refused line is not asked for again; g_played counts refused
    // requests too.
    g_playLater = false;
    ++g_played;
    const bool sent = SendDialogEvent(kVictoryLine, nullptr);
    Log("[racecomplete] the game is running again: the victory line is asked for%s.",
        sent ? "" : " (the coordinator refused)");
}

// All checks come before the first write, so a mismatch leaves the host untouched.
bool InstallRaceComplete()
{
    uint32_t handler = 0, start = 0;
    bool match = TryReadDword(kHandlerSlot, &handler) && handler == kHostHandler && TryReadDword(kStartSlot, &start) &&
                 start == kHostStart;
    // One failed comparison keeps match false and skips the remaining ones.
    for (const Range& r : kRanges) match = match && BytesEqual(r.at, r.bytes, r.length);
    if (!match) {
        Log("[racecomplete] the reward screen, the race count or the current-mission getter does not match retail - NOT "
            "installed.");
        return false;
    }
    const auto handlerWrapper = reinterpret_cast<uint32_t>(&RaceCompleteHandlerWrapper);
    const auto startWrapper = reinterpret_cast<uint32_t>(&RaceCompleteStartWrapper);
    DWORD old = 0;
    // Sixteen bytes from the handler's slot cover both entries, as the start's slot lies 12 bytes
    // further and is 4 bytes long.
    if (!VirtualProtect(reinterpret_cast<void*>(kHandlerSlot), 16, PAGE_READWRITE, &old)) return false;
    memcpy(reinterpret_cast<void*>(kHandlerSlot), &handlerWrapper, 4);
    memcpy(reinterpret_cast<void*>(kStartSlot), &startWrapper, 4);
    VirtualProtect(reinterpret_cast<void*>(kHandlerSlot), 16, old, &old);
    g_installed = true;
    InterlockedExchange(&g_enabled, GetSettings()->gameplay_race_complete_lines ? 1 : 0);
    Log("[racecomplete] installed: winning a level's third race plays Hessa and Ditha's \"complete\" conversation on the "
        "reward screen, %s ([gameplay] race_complete_lines).",
        Enabled() ? "ON" : "off");
    return true;
}

void ReportRaceComplete()
{
    if (!g_installed) return;
    Log("[racecomplete] session: %lu victory line(s) kept back, %lu conversation(s) asked for (%lu failed), %lu ended, "
        "%lu timed out, %lu victory line(s) played at the celebration; guarded faults %lu.",
        static_cast<unsigned long>(g_kept_n), static_cast<unsigned long>(g_asked), static_cast<unsigned long>(g_failed),
        static_cast<unsigned long>(g_ended), static_cast<unsigned long>(g_timedOut), static_cast<unsigned long>(g_played),
        static_cast<unsigned long>(g_faults));
}

bool IsRaceCompleteInstalled()
{
    return g_installed;
}

// Reports the switch alone, whether or not the install succeeded.
bool IsRaceCompleteEnabled()
{
    return Enabled();
}

// Takes effect at the next victory line or screen start; a wait already running goes on to its
// end, because WaitStep does not look at the switch.
void SetRaceCompleteEnabled(bool on)
{
    InterlockedExchange(&g_enabled, on ? 1 : 0);
}
