// The patch watch and the character-table census. The three import detours run on whatever
// thread the launcher calls from: their counters are interlocked and the page table sits under a
// slim reader-writer lock (written to add, read to report). The census runs on the thread that
// calls AddCharacter. The slots and the inline hook stay for the life of the process.
#include "diag/patch_watch.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/import_slot.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/settings.h"
#include "core/stub.h"
#include "diag/patch_watch_core.h"

namespace {

// AddCharacter (registers: the manager in EDI, the type in EAX; the character is the first stack
// argument): push ebp; mov ebp, [esp+8].
constexpr uintptr_t kAddCharacter = 0x4FCCB0;
// The two instructions take 1 + 4 bytes, so the five bytes the hook replaces end on an instruction
// boundary. The same array is compared before hooking and handed to the hook installer.
constexpr uint8_t kAddCharacterBytes[] = {0x55, 0x8B, 0x6C, 0x24, 0x08};
constexpr uint32_t kCharacterSlotsAt = 0xC0;

using VirtualProtectFn = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD, PDWORD);
using WriteProcessMemoryFn = BOOL(WINAPI*)(HANDLE, LPVOID, LPCVOID, SIZE_T, SIZE_T*);
using FlushInstructionCacheFn = BOOL(WINAPI*)(HANDLE, LPCVOID, SIZE_T);

// The detours and the census get no context argument, so their shared state sits in one static
// instance that starts zeroed.
struct Watch {
    PatchAttachState attach;  // the installer, then the main thread
    bool all;
    long budget;
    bool censusIn;
    bool detoursIn;
    uint32_t hacksBase, hacksEnd;
    void *virtualProtect, *writeProcessMemory, *flushInstructionCache;  // the slots' old values
    // `vpCalls`, `wpmCalls` and `ficCalls` count calls that touch the host image. `watched` counts
    // the protect and write calls that hit a named range, not the flushes. `asked` numbers the
    // line requests of detours and census together, so they draw on one budget.
    volatile LONG vpCalls, wpmCalls, ficCalls, watched, asked;
    // `nearFull` includes the adds counted in `full`.
    volatile LONG adds, nearFull, full, peak;
    SRWLOCK pagesLock;
    PatchPageTable pages;
};

Watch g;

bool GuardedRead(uintptr_t address, void* out, size_t size, void*)
{
    return SafeReadChecked(address, out, size);
}

uint32_t Address(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// One request of a line: every request counts, within the budget or not.
bool TakeLine()
{
    // The increment returns the new value, so two threads asking at once get different numbers and
    // cannot both take the last line of the budget.
    return WithinPatchBudget(InterlockedIncrement(&g.asked), g.budget);
}

// The bytes at `address` for a line, read under the guard.
void FormatBytesAt(char* out, size_t size, uintptr_t address, SIZE_T count)
{
    uint8_t bytes[kPatchBytesShown];
    // The clamp keeps the read inside `bytes` whatever size the launcher passed. A size of 0 reads
    // nothing and still counts as readable.
    const uint32_t n = count < kPatchBytesShown ? static_cast<uint32_t>(count) : kPatchBytesShown;
    const bool readable = n == 0 || SafeRead(address, bytes, n);
    FormatPatchBytes(out, size, bytes, n, readable);
}

// The return address has to be taken in the detour itself; taken in here it would point into the
// detour instead of its caller.
uint32_t CallerOffset(void* returnAddress)
{
    return HacksCallerOffset(Address(returnAddress), g.hacksBase, g.hacksEnd);
}

void NotePatchPage(uint32_t address)
{
    AcquireSRWLockExclusive(&g.pagesLock);
    NotePatchPageIn(g.pages, address);
    ReleaseSRWLockExclusive(&g.pagesLock);
}

// `GetCurrentProcess` returns a pseudo handle, so a real handle to this same process compares
// unequal and is recognised by its process id.
bool IsThisProcess(HANDLE process)
{
    return process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId();
}

// The detours stand in for the launcher's imports: each keeps the error code Windows left, since
// the launcher may ask for it after the call.
BOOL WINAPI HacksVirtualProtectDetour(LPVOID address, SIZE_T size, DWORD protect, PDWORD oldProtect)
{
    auto real = reinterpret_cast<VirtualProtectFn>(g.virtualProtect);
    const uint32_t at = Address(address);
    // Calls outside the host image go straight through: no count, no page, no line.
    if (!TouchesHostImage(at, static_cast<uint32_t>(size))) return real(address, size, protect, oldProtect);
    const char* range = GetWatchedRangeName(at, static_cast<uint32_t>(size), g.all);
    char now[64] = "";
    // Read before the protection changes, because the new protection may forbid reading.
    if (range) FormatBytesAt(now, sizeof now, at, size);
    const BOOL result = real(address, size, protect, oldProtect);
    // Taken at once, since the lock, the guarded reads and the logging below may overwrite the
    // thread's error code. The call is counted whether it succeeded or not.
    const DWORD error = GetLastError();
    InterlockedIncrement(&g.vpCalls);
    NotePatchPage(at);
    if (range) {
        InterlockedIncrement(&g.watched);
        // A line is requested only for a named range, so other calls on the host image do not use
        // up the budget.
        if (TakeLine()) {
            uint32_t was = 0;
            if (oldProtect) TryReadDword(reinterpret_cast<uintptr_t>(oldProtect), &was);
            char line[256];
            FormatPatchVirtualProtectLine(line, sizeof line, at, static_cast<uint32_t>(size), protect, was,
                                          CallerOffset(__builtin_return_address(0)), range, now);
            Log("%s", line);
        }
    }
    SetLastError(error);
    return result;
}

BOOL WINAPI HacksWriteProcessMemoryDetour(HANDLE process, LPVOID address, LPCVOID buffer, SIZE_T size, SIZE_T* written)
{
    auto real = reinterpret_cast<WriteProcessMemoryFn>(g.writeProcessMemory);
    const uint32_t at = Address(address);
    // The process test matters because the same address in another process is not the host's
    // memory.
    if (IsThisProcess(process) && TouchesHostImage(at, static_cast<uint32_t>(size))) {
        InterlockedIncrement(&g.wpmCalls);
        NotePatchPage(at);
        const char* range = GetWatchedRangeName(at, static_cast<uint32_t>(size), g.all);
        if (range) InterlockedIncrement(&g.watched);
        // Everything is logged before the real call: `now` holds the bytes about to be
        // overwritten, `bytes` those that replace them. After the write both would show the same.
        if (range && TakeLine()) {
            char now[64], bytes[64], line[320];
            FormatBytesAt(now, sizeof now, at, size);
            FormatBytesAt(bytes, sizeof bytes, reinterpret_cast<uintptr_t>(buffer), size);
            FormatPatchWriteLine(line, sizeof line, at, static_cast<uint32_t>(size),
                                 CallerOffset(__builtin_return_address(0)), range, now, bytes);
            Log("%s", line);
        }
    }
    // As the last step, the real call leaves its error code untouched for the launcher, so nothing
    // has to be saved here.
    return real(process, address, buffer, size, written);
}

BOOL WINAPI HacksFlushInstructionCacheDetour(HANDLE process, LPCVOID address, SIZE_T size)
{
    auto real = reinterpret_cast<FlushInstructionCacheFn>(g.flushInstructionCache);
    const uint32_t at = Address(address);
    if (address && TouchesHostImage(at, static_cast<uint32_t>(size))) {
        InterlockedIncrement(&g.ficCalls);
        const char* range = GetWatchedRangeName(at, static_cast<uint32_t>(size), g.all);
        if (range && TakeLine()) {
            char now[64], line[256];
            FormatBytesAt(now, sizeof now, at, size);
            FormatPatchFlushLine(line, sizeof line, at, static_cast<uint32_t>(size),
                                 CallerOffset(__builtin_return_address(0)), range, now);
            Log("%s", line);
        }
    }
    return real(process, address, size);
}

// Raises the peak without a lock. With a peak of 40 and 52 used, another thread may store 50
// first: the exchange fails and returns 50, and the loop tries again against 50. Had the other
// stored 55, the loop would end and keep 55.
void KeepPeak(long used)
{
    long seen = g.peak;
    while (used > seen) {
        const long before = InterlockedCompareExchange(&g.peak, used, seen);
        if (before == seen) break;
        seen = before;
    }
}

bool CalledFromHacks(uint32_t returnAddress)
{
    HMODULE hacks = GetModuleHandleA(outside::kHacksModule);
    HMODULE holder = nullptr;
    // The loader is asked which module holds the address, so this does not depend on `Attach`
    // having filled in the base and end. The unchanged reference count means no handle has to be
    // released.
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    return hacks && GetModuleHandleExA(flags, reinterpret_cast<const char*>(static_cast<uintptr_t>(returnAddress)), &holder) &&
           holder == hacks;
}

// One look for the launcher's module, made at install and then from `TickPatchWatch` when due.
// `PatchLookAt` decides whether to wait, give up or go on. No slot is written until all three are
// found and hold a value.
void Attach(uint32_t now)
{
    HMODULE hacks = GetModuleHandleA(outside::kHacksModule);
    switch (PatchLookAt(g.attach, now, hacks != nullptr)) {
    case PatchLook::kNothing:
    case PatchLook::kWait:
        return;
    case PatchLook::kGiveUp:
        Log("[patchwatch] Hacks.dll not loaded (not started through Dravik' Mod Launcher) - nothing to watch.");
        return;
    case PatchLook::kAttach:
        break;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(hacks);
    uint32_t lfanew = 0, imageSize = 0;
    // PE header fields: the dword at 0x3C gives the offset of the PE signature, and SizeOfImage
    // lies 0x50 beyond it (4 signature + 20 file header + 56 into the optional header). If a read
    // fails the size is 0 and the module's range is empty.
    if (TryReadDword(base + 0x3C, &lfanew)) TryReadDword(base + lfanew + 0x50, &imageSize);
    // Both bounds are set before a slot is patched, since a detour may run on another thread as
    // soon as its slot is written.
    g.hacksBase = static_cast<uint32_t>(base);
    g.hacksEnd = static_cast<uint32_t>(base + imageSize);
    void** vp = FindKernel32ImportSlot(base, outside::kImportVirtualProtect);
    void** wpm = FindKernel32ImportSlot(base, outside::kImportWriteProcessMemory);
    void** fic = FindKernel32ImportSlot(base, outside::kImportFlushInstructionCache);
    if (!vp || !wpm || !fic) {
        Log("[patchwatch] Hacks.dll import(s) not found by name (VP %p WPM %p FIC %p) - a different launcher build. NOT "
            "installed.",
            static_cast<void*>(vp), static_cast<void*>(wpm), static_cast<void*>(fic));
        return;
    }
    uint32_t old[3] = {};
    void** slots[3] = {vp, wpm, fic};
    for (int i = 0; i < 3; ++i) TryReadDword(reinterpret_cast<uintptr_t>(slots[i]), &old[i]);
    if (!old[0] || !old[1] || !old[2]) {
        Log("[patchwatch] an import slot is empty - NOT installed.");
        return;
    }
    // The ways on are in place before a slot leads to its detour.
    __atomic_store_n(&g.virtualProtect, reinterpret_cast<void*>(old[0]), __ATOMIC_RELEASE);
    __atomic_store_n(&g.writeProcessMemory, reinterpret_cast<void*>(old[1]), __ATOMIC_RELEASE);
    __atomic_store_n(&g.flushInstructionCache, reinterpret_cast<void*>(old[2]), __ATOMIC_RELEASE);
    // Same order as `slots` and `old`: the index pairs each slot with its detour.
    void* const detours[3] = {reinterpret_cast<void*>(&HacksVirtualProtectDetour),
                              reinterpret_cast<void*>(&HacksWriteProcessMemoryDetour),
                              reinterpret_cast<void*>(&HacksFlushInstructionCacheDetour)};
    int written = 0;
    for (int i = 0; i < 3; ++i) written += PatchImportSlot(reinterpret_cast<uintptr_t>(slots[i]), detours[i]) ? 1 : 0;
    // One patched slot is enough for the session report, while the attach line reports success
    // only when all three were written.
    g.detoursIn = written > 0;
    char line[320];
    FormatPatchAttachLine(line, sizeof line, g.hacksBase, written == 3);
    Log("%s", line);
}

}  // namespace

extern "C" {
void* g_addCharacterTrampoline;
void AddCharacterCensus(StubRegs* regs);
}

// Jumped to from AddCharacter's first byte (cdecl, the character at [ESP+4], the manager in EDI,
// the type in EAX): every register and the flags kept, then the host's five bytes through the
// trampoline.
VELTRA_PASS_THROUGH_STUB(AddCharacterStub, AddCharacterCensus, g_addCharacterTrampoline)

void AddCharacterCensus(StubRegs* regs)
{
    const long add = InterlockedIncrement(&g.adds);
    uint32_t slots[kCharacterSlots];
    // The stub runs before the host's code, so the character being added is not yet in the count.
    // An unreadable table counts as 0 and ends at the near-full test.
    const int used =
        SafeRead(regs->edi + kCharacterSlotsAt, slots, sizeof slots) ? CountUsedCharacterSlots(slots) : 0;
    KeepPeak(used);
    if (used < kCharacterNearFull) return;
    InterlockedIncrement(&g.nearFull);
    // By the figures in the install line (64 slots, within 12), 51 used returns above, 52 counts
    // as near full, and 64 counts as both near full and full.
    if (used >= kCharacterSlots) InterlockedIncrement(&g.full);
    if (!TakeLine()) return;
    uint32_t returnAddress = 0, character = 0, vtable = 0;
    // The saved ESP is one dword below its value at the function's entry, so the return address is
    // at +4 and the character at +8.
    TryReadDword(regs->esp + 4, &returnAddress);
    TryReadDword(regs->esp + 8, &character);
    TryReadDword(character, &vtable);
    char line[256];
    FormatCharacterAddLine(line, sizeof line, add, used, regs->eax, character, vtable, returnAddress,
                           CalledFromHacks(returnAddress));
    Log("%s", line);
}

// Returns the address of the import table entry, not the function it points to, so the caller can
// both read and replace it. Null for a zero module.
void** FindKernel32ImportSlot(uintptr_t module, const char* name)
{
    if (!module) return nullptr;
    return reinterpret_cast<void**>(FindImportSlot(module, outside::kHacksImportDll, name, GuardedRead, nullptr));
}

void InstallPatchWatch()
{
    const Settings* s = GetSettings();
    if (!s->debug_patch_watch) {
        // With the setting off nothing is hooked, and `censusIn` and `detoursIn` stay false, so
        // the session report writes nothing.
        g.attach.settled = true;
        return;
    }
    // The flag, the budget and the lock must be ready before the first hook goes in, because
    // census and detours use them from their first call.
    g.all = s->debug_patch_watch_all != 0;
    g.budget = PatchBudgetFor(g.all);
    InitializeSRWLock(&g.pagesLock);
    if (BytesEqual(kAddCharacter, kAddCharacterBytes, sizeof kAddCharacterBytes) &&
        InstallInlineHook(kAddCharacter, reinterpret_cast<void*>(&AddCharacterStub), sizeof kAddCharacterBytes,
                          kAddCharacterBytes, sizeof kAddCharacterBytes, &g_addCharacterTrampoline)) {
        g.censusIn = true;
        Log("[chartable] AddCharacter %08lX hooked - adds are logged once the 64-slot table is within 12 of full.",
            static_cast<unsigned long>(kAddCharacter));
    } else {
        Log("[chartable] AddCharacter %08lX does not match retail - census NOT installed.",
            static_cast<unsigned long>(kAddCharacter));
    }
    // The launcher watch does not depend on the census: it is tried even when the AddCharacter
    // hook was refused.
    Attach(GetTickCount());
}

void TickPatchWatch()
{
    const uint32_t now = GetTickCount();
    if (PatchLookDue(g.attach, now)) Attach(now);
}

void ReportPatchWatch()
{
    if (g.censusIn) {
        char line[256];
        FormatCharacterSessionLine(line, sizeof line, g.adds, g.peak, g.nearFull, g.full);
        Log("%s", line);
    }
    if (!g.detoursIn) return;
    char line[320];
    FormatPatchSessionLine(line, sizeof line, PatchCounts{g.vpCalls, g.wpmCalls, g.ficCalls, g.watched, g.asked}, g.budget);
    Log("%s", line);
    // At a process exit a thread that held the lock may be gone; the table only grows, so it is
    // read as it stands then.
    const bool locked = TryAcquireSRWLockShared(&g.pagesLock);
    // The lines are built as copies, so the lock is released before any logging.
    const std::vector<std::string> pages = PatchPageLines(g.pages);
    if (locked) ReleaseSRWLockShared(&g.pagesLock);
    for (const std::string& l : pages) Log("%s", l.c_str());
}
