// The stall watchdog's Windows side: the frame counter's read, the main thread's context and
// stack, the dialog boxes on screen, the host's sound memory and its loading state. The rules
// are in watchdog_core.
#include "diag/watchdog.h"

#include <windows.h>

#include <cstring>

#include "core/crash.h"
#include "core/crash_core.h"
#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "diag/watchdog_core.h"

namespace {

// ---- host data
constexpr uintptr_t kFrameCounter = 0x6C8FC8;  // the Game object; its frame count at +0x14
constexpr uint32_t kFrameCount = 0x14;
constexpr uintptr_t kSoundSystem = 0x65CA54;     // method 3 (+0x0C): its sound memory
constexpr uintptr_t kSwapsPending = 0x6C856C, kActiveRegion = 0x6C8564, kActiveSlot = 0x6C8568;
constexpr uintptr_t kClipState = 0x6C7FEC, kClipSource = 0x6C7FE0, kClip = 0x6C7FE4, kClipBuffer = 0x6C7FE8;
constexpr uintptr_t kFirstRegion = 0x6C8558;
constexpr uint32_t kDynaLoadRegionVtable = 0x60B1A8;
constexpr int kRegionsMost = 400;
// A region that claims more slots than this still gets its summary line, but its slots are not
// walked.
constexpr uint32_t kRegionSlotsListed = 64;
// The stack scan covers 96 words, 384 bytes up from esp, and ends sooner once it has enough
// addresses.
constexpr size_t kStackWords = 96;
constexpr int kStackAddressesMost = 6;
// Leaves room for one more entry in the 512-byte text: the longest, " <- Quorbell.exe+" with eight
// digits, takes 25 characters, and at least 41 bytes are free while the used length is below 472.
constexpr size_t kStackTextShorterThan = 472;

using ThisCall0 = uint32_t(__attribute__((thiscall)) *)(uintptr_t self);
using MemoryFill = void(__attribute__((thiscall)) *)(uintptr_t self, uint32_t* freeBytes, uint32_t* allocations,
                                                     uint32_t* largest, uint32_t one);

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
int32_t g_limit;
bool g_soundDiag;
WatchdogSources g_src;
WatchdogState g_state;
// Raised on the main thread and copied into g_state by the poll and the report, so the per-frame
// call never writes the watchdog's state once the settings are read.
volatile LONG g_frames;

// Runs once, on whichever thread calls an entry first; the others wait in InitOnceExecuteOnce
// until it is done. The state is reset here so that no poll can see it without its starting
// values. Returning TRUE marks the work as finished; FALSE would make the next caller run it
// again.
BOOL CALLBACK ReadKeys(PINIT_ONCE, PVOID, PVOID*)
{
    const Settings* s = GetSettings();
    g_limit = s->debug_watchdog_stall_ms;
    g_soundDiag = s->debug_level_load_diag != 0;
    ResetWatchdog(g_state);
    return TRUE;
}

void Init()
{
    InitOnceExecuteOnce(&g_once, ReadKeys, nullptr, nullptr);
}

bool LoaderBusy()
{
    return g_src.loaderBusy && g_src.loaderBusy();
}

// ---- host method calls, each under the caller's guard

uint32_t Method(uintptr_t object, uint32_t offset)
{
    // An object's first dword is the address of its method table. The offset is in bytes, four to
    // an entry, so 0x0C selects method 3.
    const uintptr_t vtable = *reinterpret_cast<const volatile uint32_t*>(object);
    return *reinterpret_cast<const volatile uint32_t*>(vtable + offset);
}

uintptr_t SoundMemoryOf(uintptr_t system)
{
    return reinterpret_cast<ThisCall0>(Method(system, 0x0C))(system);
}

// Callers zero it before the read. A memory of 0 afterwards means that there was no sound system
// or that it returned no memory region, and the other figures are then meaningless.
struct MemoryReading {
    uintptr_t system, memory;
    uint32_t size, freeBytes, allocations, largest;
};

// Follows the chain from the global to the sound system, to its memory region, to that region's
// size and fill figures. It uses plain reads and calls into the host, so it has to run inside
// GuardedCall; each null on the way ends it early with the later fields untouched.
void ReadMemoryBody(void* context)
{
    auto* m = static_cast<MemoryReading*>(context);
    m->system = *reinterpret_cast<const volatile uint32_t*>(kSoundSystem);
    if (!m->system) return;
    m->memory = SoundMemoryOf(m->system);
    if (!m->memory) return;
    m->size = reinterpret_cast<ThisCall0>(Method(m->memory, 0x1C))(m->memory);
    reinterpret_cast<MemoryFill>(Method(m->memory, 0x20))(m->memory, &m->freeBytes, &m->allocations, &m->largest, 1);
}

void LogSoundMemory()
{
    if (!g_soundDiag) return;
    MemoryReading m{};
    if (!GuardedCall(ReadMemoryBody, &m) || !m.memory) return;
    // Asked only after a good reading, because a yes stores these figures as the new reference and
    // uses up one of the limited lines.
    if (!SndMemLineDue(g_state, m.freeBytes, m.allocations)) return;
    uint32_t swaps = 0;
    TryReadDword(kSwapsPending, &swaps);
    Log("[sndmem] sound memory: %u KB free of %u KB, largest block %u KB, %u allocation(s); level %d, loader %s, %u "
        "swap(s) pending.",
        m.freeBytes / 1024, m.size / 1024, m.largest / 1024, m.allocations, g_src.level ? g_src.level() : 0,
        LoaderBusy() ? "busy" : "idle", swaps);
}

// ---- dialog boxes

using InternalTextFn = int(WINAPI*)(HWND, LPWSTR, int);

// A window's text without a message to its thread, which may be the hung one.
void WindowText(HWND w, char* out, int size)
{
    // Looked up once, at the first call. The entry may be missing, in which case the message route
    // below is taken.
    static const auto internal =
        reinterpret_cast<InternalTextFn>(GetProcAddress(GetModuleHandleA("user32.dll"), "InternalGetWindowText"));
    out[0] = 0;
    if (internal) {
        wchar_t wide[257];
        // Never asks for more characters than the wide buffer or the caller's buffer holds,
        // whichever is smaller.
        const int n = internal(w, wide, size < 257 ? size : 257);
        if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide, -1, out, size, nullptr, nullptr);
        // The conversion does not terminate its output when the buffer is too small, as can happen
        // with characters that need two bytes, so the last byte is forced to zero.
        out[size - 1] = 0;
        return;
    }
    DWORD_PTR result = 0;
    // This route does send a message, so the wait is bounded: it gives up after 200 ms, or at once
    // if the system already considers the window's thread hung.
    if (!SendMessageTimeoutA(w, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out), SMTO_ABORTIFHUNG,
                             200, &result))
        out[0] = 0;
    out[size - 1] = 0;
}

BOOL CALLBACK CollectDialogText(HWND child, LPARAM context)
{
    char cls[64] = "";
    // TRUE keeps the enumeration going; a control whose class cannot be read is passed over
    // without losing the ones after it.
    if (!GetClassNameA(child, cls, sizeof cls)) return TRUE;
    char text[257];
    WindowText(child, text, sizeof text);
    AddDialogControl(*reinterpret_cast<DialogText*>(context), cls, text);
    return TRUE;
}

// Called for each top-level window. The cheap filters come first: own process, visible, and class
// #32770, the system's class for dialog boxes. The check for a new window has to come last, since
// it also remembers the handle, and a window remembered before the other tests had passed would
// not be reported later.
BOOL CALLBACK DetectDialogBox(HWND w, LPARAM)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
    char cls[16] = "";
    if (!GetClassNameA(w, cls, sizeof cls) || strcmp(cls, "#32770") != 0) return TRUE;
    if (!WatchdogDialogIsNew(g_state, reinterpret_cast<uintptr_t>(w))) return TRUE;
    char caption[161];
    WindowText(w, caption, sizeof caption);
    // Static, so it still holds the previous dialog's text on the next call and must be reset
    // before the controls are collected.
    static DialogText text;
    ResetDialogText(text);
    EnumChildWindows(w, CollectDialogText, reinterpret_cast<LPARAM>(&text));
    Log("[watchdog] *** DIALOG BOX OPENED *** caption='%s' %s", caption, text.used ? text.text : "(no text controls read)");
    Log("[watchdog]   This is the message the game put on screen. The CRT's fatal paths (Runtime Error!, R6025 pure "
        "virtual call) show one of these and then call exit() WITHOUT raising an exception, which is why no [CRASH] line "
        "accompanies it.");
    return TRUE;
}

void ScanDialogs()
{
    EnumWindows(DetectDialogBox, 0);
}

// ---- the main thread

void NameAddress(uint32_t address, char* out, size_t size)
{
    HMODULE module = nullptr;
    char path[MAX_PATH];
    // Finds the module by an address inside it. The reference count is left alone, so the handle
    // needs no release and must not be freed here.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(address)), &module) &&
        GetModuleFileNameA(module, path, sizeof path)) {
        const char* file = path;
        for (const char* p = path; *p; ++p)
            if (*p == '\\' || *p == '/') file = p + 1;
        // The offset is counted from the module's load address: 00401234 in a module loaded at
        // 00400000 is printed with +1234.
        FormatString(out, size, "%08X (%s+%lX)", address, file,
                     static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(module)));
    } else {
        FormatString(out, size, "%08X (unmapped)", address);
    }
}

// Samples the thread's registers, names the place where it stands, then searches its stack for
// host code addresses. The suspension covers only the register read: logging or allocating in that
// time could wait for a lock which the suspended thread holds, and neither thread would move
// again.
void DumpMainThread()
{
    const DWORD tid = GetMainThreadId();
    if (!tid) {
        Log("[watchdog]   main tid not latched yet - no context.");
        return;
    }
    CONTEXT context;
    memset(&context, 0, sizeof context);
    // The control group is enough here: it brings eip, esp and ebp.
    context.ContextFlags = CONTEXT_CONTROL;
    bool read = false;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, tid);
    if (thread) {
        // Suspended only for the context: no log, no allocation, no lock in between.
        if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
            // The resume follows whether or not the context was read, and only after a suspend
            // that succeeded, so the thread's suspend count ends where it began.
            read = GetThreadContext(thread, &context) != 0;
            ResumeThread(thread);
        }
        CloseHandle(thread);
    }
    if (!read) {
        Log("[watchdog]   could not sample the main thread context.");
        return;
    }
    char eip[MAX_PATH + 40];
    NameAddress(static_cast<uint32_t>(context.Eip), eip, sizeof eip);
    Log("[watchdog]   main thread is at eip=%s esp=%08lX ebp=%08lX", eip, static_cast<unsigned long>(context.Esp),
        static_cast<unsigned long>(context.Ebp));
    char text[512];
    size_t used = 0;
    int found = 0;
    text[0] = 0;
    // Walks upward from the sampled esp, so the innermost callers come first. The scan ends at the
    // word limit, at six hits, when the text is nearly full, or at the first unreadable word.
    for (size_t i = 0; i < kStackWords && found < kStackAddressesMost && used < kStackTextShorterThan; ++i) {
        uint32_t word = 0;
        if (!ReadOwnMemory(context.Esp + 4 * i, &word, sizeof word)) break;
        // Words are judged by value alone, with no frame walk. A stale return address or a number
        // that happens to fall in the code range can therefore show up among the real callers.
        if (!IsHostCode(word)) continue;
        const int n = FormatString(text + used, sizeof text - used, "%sQuorbell.exe+%lX", found ? " <- " : "",
                                   static_cast<unsigned long>(word - 0x400000));
        if (n < 0) break;
        used += static_cast<size_t>(n);
        ++found;
    }
    if (found) Log("[watchdog]   game code on the stack (outermost last): %s", text);
    else
        Log("[watchdog]   no game-code addresses on the stack - the main thread is blocked below the engine, in a "
            "system or driver call it entered from somewhere already unwound.");
    // Looks for dialogs at once instead of waiting for the next timed scan, since a message box is
    // a common reason for a main thread to stop. Those already reported are filtered out.
    ScanDialogs();
}

// ---- the sound load

bool ReadDword(uintptr_t at, uint32_t* out)
{
    return TryReadDword(at, out);
}

struct ClipReading {
    uintptr_t clip;
    uint32_t clipState;
    MemoryReading memory;
};

// Reads the clip's state and the sound memory under one guard, so a fault in either discards both.
// The state stays 0xFFFFFFFF when there is no clip to ask, which keeps it apart from a real state
// of 0.
void ReadClipBody(void* context)
{
    auto* r = static_cast<ClipReading*>(context);
    r->clipState = 0xFFFFFFFFu;
    if (r->clip) r->clipState = reinterpret_cast<ThisCall0>(Method(r->clip, 0x20))(r->clip);
    ReadMemoryBody(&r->memory);
}

struct SlotAllocations {
    uintptr_t region;
    uint32_t allocations;
};

void SlotAllocationsBody(void* context)
{
    auto* s = static_cast<SlotAllocations*>(context);
    uint32_t freeBytes = 0, largest = 0;
    reinterpret_cast<MemoryFill>(Method(s->region, 0x20))(s->region, &freeBytes, &s->allocations, &largest, 1);
}

// The two highest values are not counts: 0xFFFFFFFF means that the slot has no memory region,
// 0xFFFFFFFE that the call into it faulted. The guard here is its own, so one bad slot does not
// end the walk over the others.
uint32_t AllocationsLeft(uintptr_t memoryRegion)
{
    if (!memoryRegion) return 0xFFFFFFFFu;
    SlotAllocations s{memoryRegion, 0};
    return GuardedCall(SlotAllocationsBody, &s) ? s.allocations : 0xFFFFFFFEu;
}

void DumpSlotObject(int region, uint32_t slot, const char* which, uintptr_t object)
{
    char fields[80], resource[180] = "";
    // Six dwords take 54 characters and the sixteen below take 144, so both fit their buffers. The
    // resource is the third of the six, hence the read at +8.
    FormatDwords(fields, sizeof fields, object, 6, ReadDword);
    uint32_t held = 0;
    if (TryReadDword(object + 8, &held) && held) FormatDwords(resource, sizeof resource, held, 16, ReadDword);
    Log("[watchdog]   region %d slot %u %s object %p: {file index, refs, resource, type, clip, state} = %s resource: %s",
        region, slot, which, reinterpret_cast<void*>(object), fields, resource);
}

struct WalkJob {
    uint32_t activeRegion, activeSlot;
};

// The dyna-load regions, each read guarded: a fault ends the walk with its line.
void WalkRegionsBody(void* context)
{
    const auto* job = static_cast<WalkJob*>(context);
    // Plain reads on purpose: a bad pointer faults out to the guard around the whole walk, and the
    // lines logged up to then remain.
    auto d = [](uintptr_t at) { return *reinterpret_cast<const volatile uint32_t*>(at); };
    uintptr_t region = d(kFirstRegion);
    // The regions form a linked list with the next pointer at +0x0C. The bound ends the walk even
    // if a damaged list loops back on itself.
    for (int n = 0; region && n < kRegionsMost; ++n, region = d(region + 0x0C)) {
        // The method table address identifies the type. Without this check the offsets below would
        // be applied to an object with another layout.
        if (d(region) != kDynaLoadRegionVtable) {
            Log("[watchdog]   region %d at %p is not a dynaload region - stopping.", n, reinterpret_cast<void*>(region));
            return;
        }
        const uint32_t slots = d(region + 0x18), shared = d(region + 0x1C), pending = d(region + 0x2C);
        const bool active = region == job->activeRegion;
        // Only regions with waiting work, or the one being swapped now, say anything about a stuck
        // load.
        if (!pending && !active) continue;
        Log("[watchdog]   region %d at %p: %u slot(s), %u pending%s%s.", n, reinterpret_cast<void*>(region), slots, pending,
            shared == 0 ? ", shared memory" : "", active ? ", ACTIVE" : "");
        if (slots > kRegionSlotsListed) continue;
        const uintptr_t memories = d(region + 0x20), objects = d(region + 0x24), pendings = d(region + 0x28);
        for (uint32_t s = 0; s < slots; ++s) {
            const uintptr_t object = objects ? d(objects + 4 * s) : 0;
            const uintptr_t waiting = pendings ? d(pendings + 4 * s) : 0;
            const bool activeSlot = active && s == job->activeSlot;
            if (!waiting && !activeSlot) continue;
            const uint32_t left = AllocationsLeft(memories ? d(memories + 4 * s) : 0);
            // An object in the slot settles it. Without one, a real, nonzero allocation count
            // means that old sounds still occupy the memory: 3 left gives DESTROYING, 0 gives
            // waiting. The two marker values are not counts, and in a region with shared memory
            // (shared is 0) the count is not used as evidence.
            const char* verdict = object ? "an object is in the slot (loading or loaded)"
                                  : left != 0 && left != 0xFFFFFFFFu && left != 0xFFFFFFFEu && shared != 0
                                      ? "DESTROYING: the old sounds are still held by something"
                                      : "empty - waiting its turn";
            Log("[watchdog]   region %d slot %u%s: object %p, pending %p, %u allocation(s) left in its memory region => %s.",
                n, s, activeSlot ? " (the active swap)" : "", reinterpret_cast<void*>(object),
                reinterpret_cast<void*>(waiting), left, verdict);
            if (object) DumpSlotObject(n, s, "slot", object);
            if (waiting) DumpSlotObject(n, s, "pending", waiting);
        }
    }
}

// Logs from the most general to the most detailed: the loader's globals, the current clip with the
// sound memory, then the regions. The clip read and the region walk are guarded separately, so a
// failure in one still leaves the output of the other.
void DumpSoundLoad()
{
    uint32_t swaps = 0, region = 0, slot = 0, state = 0, source = 0, clip = 0, buffer = 0;
    TryReadDword(kSwapsPending, &swaps);
    TryReadDword(kActiveRegion, &region);
    TryReadDword(kActiveSlot, &slot);
    TryReadDword(kClipState, &state);
    TryReadDword(kClipSource, &source);
    TryReadDword(kClip, &clip);
    TryReadDword(kClipBuffer, &buffer);
    Log("[watchdog] sound load: %u swap(s) pending, active region %08X slot %u; clip loader state %u (0 idle, 1 opening "
        "file, 2 filling buffer, 3 loading clip, 4 done), file source %08X, clip %08X, buffer %08X.",
        swaps, region, slot, state, source, clip, buffer);
    ClipReading r{};
    r.clip = clip;
    if (GuardedCall(ReadClipBody, &r)) {
        Log("[watchdog] sound load: the clip's own state is %u (0 = NO FILE / out of sound memory, 1 initializing, 2 "
            "initialized). Sound memory (root region %p): %u bytes in all, %u free, largest free block %u, %u "
            "allocation(s).",
            r.clipState, reinterpret_cast<void*>(r.memory.memory), r.memory.size, r.memory.freeBytes, r.memory.largest,
            r.memory.allocations);
        if (clip) {
            char words[240];
            FormatDwords(words, sizeof words, clip, 20, ReadDword);
            Log("[watchdog] sound load: clip %p: %s", reinterpret_cast<void*>(static_cast<uintptr_t>(clip)), words);
        }
    } else {
        Log("[watchdog] sound load: the clip / sound memory could not be read.");
    }
    WalkJob job{region, slot};
    if (!GuardedCall(WalkRegionsBody, &job)) Log("[watchdog] sound load: the dynaload tables could not be read.");
}

}  // namespace

void SetWatchdogSources(const WatchdogSources& sources)
{
    g_src = sources;
}

void WatchdogNoteFrame()
{
    Init();
    // An interlocked add, because the service thread reads the counter while the main thread
    // raises it.
    if (g_limit > 0) InterlockedIncrement(&g_frames);
}

// One pass in a fixed order: frame count, stall check, load check, then the timed scans. The load
// check comes after the stall check because its line quotes g_state.stalled, which has to be
// current.
void WatchdogPoll()
{
    Init();
    if (g_limit <= 0) return;
    const uint32_t now = GetTickCount();
    g_state.frames = static_cast<uint32_t>(g_frames);
    uint32_t game = 0, count = 0;
    // A count that cannot be read is no counter, never a count of 0 (which reads as 1, a stall).
    const bool present = TryReadDword(kFrameCounter, &game) && game >= 0x00400000u && game <= 0xFFFDFFFFu &&
                         TryReadDword(game + kFrameCount, &count);
    // The watch is still called, so that its clock restarts: the time without a counter must not
    // count as a stall once the counter returns. The load check and the scans are left out of this
    // pass.
    if (!present) {
        WatchdogWatchFrames(g_state, now, static_cast<uint32_t>(g_limit), false, 0, false);
        return;
    }
    // Asked once, so that the stall check and the load check judge the same answer.
    const bool busy = LoaderBusy();
    const WatchdogWatch w = WatchdogWatchFrames(g_state, now, static_cast<uint32_t>(g_limit), true, count, busy);
    if (w.resumed) Log("[watchdog] main thread RESUMED after %u ms.", w.resumedMs);
    if (w.stalled && w.loader)
        Log("[watchdog] main thread parked %u ms while the streaming loader is busy - expected during a level transition, "
            "not reported as a hang.",
            w.stallMs);
    if (w.stalled && !w.loader) {
        Log("[watchdog] MAIN THREAD STALLED: no rendered frame for %u ms (tid %lu), and the streaming loader is NOT busy. "
            "The input thread is still running, so the process is alive and this is a hang.",
            w.stallMs, static_cast<unsigned long>(GetMainThreadId()));
        if (w.sample) DumpMainThread();
    }
    const LoadWatch load = WatchdogWatchLoad(g_state, now, busy);
    if (load.line) {
        char queue[900];
        // Without a queue source the text stays empty, which also rules out the sound dump below.
        queue[0] = 0;
        if (g_src.describeQueue) g_src.describeQueue(queue, sizeof queue);
        Log("[watchdog] LOAD NOT FINISHING: the loader has been busy for %lu s (frames %s rendering). Queue: %s",
            load.busySeconds, g_state.stalled ? "NOT" : "still", queue);
        if (load.soundDumpAllowed && QueueHeadIsSound(queue)) DumpSoundLoad();
    }
    if (WatchdogScanDue(g_state, now)) {
        ScanDialogs();
        LogSoundMemory();
    }
}

void ReportWatchdog()
{
    Init();
    if (g_limit <= 0) return;
    // Takes the count afresh, since frames may have passed after the last poll.
    g_state.frames = static_cast<uint32_t>(g_frames);
    char line[320];
    FormatWatchdogReport(line, sizeof line, g_state, g_limit);
    Log("%s", line);
}
