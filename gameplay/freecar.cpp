// The free cars' Windows side: the installer's checks of the ParkedCarManager's code and method
// tables, the loader's call sent to a queue, the main thread's replay of what was queued, the
// second car's bank swapped around every host call made for it, and the session line. The
// queue, the FIFO, the bank and the decisions are in freecar_core.
//
// Threads: the loading thread only appends to the queue, under the critical section; the main
// thread takes the queue out under it and does everything else outside it. No host call is
// ever made with the lock held: a host function may wait for the loader's own lock, which the
// loading thread holds while it waits for ours.
#include "gameplay/freecar.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/sites.h"
#include "core/stub.h"
#include "gameplay/freecar_core.h"

extern "C" {
// Where the stubs go on into the host: the add a full queue hands the loader, the level end.
uint32_t g_freeCarHostAdd = 0x5099D0;
uint32_t g_freeCarHostLevelEnd = 0x509DD0;
}

namespace {

// ---- host items
constexpr uintptr_t kManagerPointer = 0x6C8444;  // ParkedCarManager*
constexpr uintptr_t kAddFreeCar = 0x5099D0;      // name in ECX, manager in EDX, the locator pushed; ret 4
constexpr uintptr_t kRemoveFreeCar = 0x509B00;   // manager in EBX
constexpr uintptr_t kLoaderCall = 0x43EEA7;      // the locator loader's call of the add
constexpr uintptr_t kSlotModelLoaded = 0x6077CC;
constexpr uintptr_t kSlotLevelEnd = 0x6077D4;
constexpr uintptr_t kSlotHandleEvent = 0x6077D8;
constexpr uint32_t kHostModelLoaded = 0x5097E0;
constexpr uint32_t kHostLevelEnd = 0x509DD0;
constexpr uint32_t kHostHandleEvent = 0x508FE0;
// In the manager.
constexpr uintptr_t kEventMark = 0x0C;
constexpr uintptr_t kState = 0xE8;  // the 56 bytes of free-car state the bank swaps
constexpr uintptr_t kVehicle = 0x10C;
constexpr uintptr_t kPair = 0x114;
constexpr uintptr_t kLocator = 0x11C;
constexpr uintptr_t kLoadFlag = 0x120;

// ---- the ParkedCarManager's code, as shipped
struct Code {
    uintptr_t at;
    uint8_t bytes[12];
    size_t length;
};
// clang-format off
constexpr Code kCode[] = {
    {0x43EEA3, {0x8B, 0xCB, 0x8B, 0xD0, 0xE8, 0x24, 0xAB, 0x0C, 0x00}, 9},  // mov ecx, ebx; mov edx, eax; call AddFreeCar
    {0x5099D0, {0x83, 0xEC, 0x54, 0xA1, 0xA0, 0x91, 0x64, 0x00}, 8},        // AddFreeCar: sub esp, 54h; mov eax, [6491A0h]
    {0x5099E7, {0x8B, 0xD9, 0x8B, 0xF2}, 4},                                // mov ebx, ecx; mov esi, edx
    {0x509A04, {0x8A, 0x86, 0x20, 0x01, 0x00, 0x00}, 6},                    // mov al, [esi+120h]
    {0x509A12, {0x8B, 0x86, 0x0C, 0x01, 0x00, 0x00}, 6},                    // mov eax, [esi+10Ch]
    {0x509A4C, {0x8D, 0x86, 0xE8, 0x00, 0x00, 0x00}, 6},                    // lea eax, [esi+0E8h]
    {0x509A87, {0x89, 0x8E, 0x14, 0x01, 0x00, 0x00}, 6},                    // mov [esi+114h], ecx
    {0x509AB7, {0x89, 0xAE, 0x1C, 0x01, 0x00, 0x00}, 6},                    // mov [esi+11Ch], ebp
    {0x509AFB, {0xC2, 0x04, 0x00}, 3},                                      // ret 4
    {0x509B00, {0x55, 0x56, 0x8B, 0xB3, 0x0C, 0x01, 0x00, 0x00}, 8},        // RemoveFreeCar: push ebp; push esi; mov esi, [ebx+10Ch]
    {0x5097E0, {0x56, 0x57, 0x83, 0xEC, 0x08, 0x8B, 0xF1, 0x8B, 0xC4, 0x8D, 0x8E, 0x10}, 12},  // the model-loaded method
    {0x508FE0, {0x8B, 0x44, 0x24, 0x04, 0x83, 0xEC, 0x28, 0x53, 0x55, 0x83, 0xC0, 0x9F}, 12},  // HandleEvent: switch on event - 97
    {0x509DD0, {0x56, 0x8B, 0xF1, 0xE8, 0x18, 0x00, 0x00, 0x00}, 8},        // the level end: push esi; mov esi, ecx; call
    {0x508F46, {0xA1, 0x44, 0x84, 0x6C, 0x00}, 5},                          // mov eax, [6C8444h]
};
// clang-format on

// The three method-table slots, as shipped and as written.
const uint32_t kSlotRetail[3] = {kHostModelLoaded, kHostHandleEvent, kHostLevelEnd};
uint32_t g_slotNew[3];
const HostSite kSlots[3] = {
    {kSlotModelLoaded, 4, &kSlotRetail[0], &g_slotNew[0]},
    {kSlotHandleEvent, 4, &kSlotRetail[1], &g_slotNew[1]},
    {kSlotLevelEnd, 4, &kSlotRetail[2], &g_slotNew[2]},
};
const SiteGroup kSlotGroup = {kSlots, 3, true};
// The loader's call, as shipped (call 5099D0h) and as written.
constexpr uint8_t kLoaderCallRetail[kRel32Bytes] = {0xE8, 0x24, 0xAB, 0x0C, 0x00};
uint8_t g_loaderCallNew[kRel32Bytes];
const HostSite kLoaderSite = {kLoaderCall, kRel32Bytes, kLoaderCallRetail, g_loaderCallNew};
const SiteGroup kLoaderGroup = {&kLoaderSite, 1, false};

struct FreeCarState {
    CRITICAL_SECTION lock;
    bool lockMade;
    freecar::Queue queue;  // under the lock
    // The main thread's own.
    freecar::LoadFifo fifo;
    freecar::Bank bank;
    bool installed;
    unsigned long replayed, replayedSecond, parked, passes, removed;
    volatile LONG overflows;
};
FreeCarState g;

// ---- host calls, each run under GuardedCall

// A locator's method 0 (take a reference) or 1 (release one): this-calls without arguments.
struct MethodCall {
    uint32_t object;
    uint32_t slot;
};
void RunLocatorMethod(void* context)
{
    const auto* c = static_cast<const MethodCall*>(context);
    const uint32_t vtable = *reinterpret_cast<const uint32_t*>(c->object);
    const uint32_t method = *reinterpret_cast<const uint32_t*>(vtable + 4 * c->slot);
    reinterpret_cast<void(__thiscall*)(uint32_t)>(method)(c->object);
}
bool LocatorMethod(uint32_t locator, uint32_t slot)
{
    if (locator < 0x10000) return false;
    MethodCall c{locator, slot};
    return GuardedCall(RunLocatorMethod, &c);
}
void ReleaseHeld(const freecar::Request& r)
{
    if (r.held) LocatorMethod(r.locator, 1);
}

// The host's add with a queued request: the entry's first bytes are the name.
void RunAdd(void* context)
{
    const auto* r = static_cast<const freecar::Request*>(context);
    uint32_t name = reinterpret_cast<uint32_t>(r->name), manager = r->manager;
    const uint32_t locator = r->locator, fn = kAddFreeCar;
    __asm__ volatile("push %[locator]\n\tcall *%[fn]"
                     : "+c"(name), "+d"(manager)
                     : [locator] "r"(locator), [fn] "r"(fn)
                     : "eax", "memory", "cc");
}

// The host's remove, the manager in EBX.
void RunRemove(void* context)
{
    uint32_t manager = *static_cast<const uint32_t*>(context);
    const uint32_t fn = kRemoveFreeCar;
    __asm__ volatile("call *%[fn]" : "+b"(manager) : [fn] "r"(fn) : "eax", "ecx", "edx", "memory", "cc");
}

struct MethodArgs {
    uint32_t self, a, b;
};
void RunModelLoaded(void* context)
{
    const auto* c = static_cast<const MethodArgs*>(context);
    reinterpret_cast<void(__thiscall*)(uint32_t, uint32_t)>(kHostModelLoaded)(c->self, c->a);
}
void RunHandleEvent(void* context)
{
    const auto* c = static_cast<const MethodArgs*>(context);
    reinterpret_cast<void(__thiscall*)(uint32_t, uint32_t, uint32_t)>(kHostHandleEvent)(c->self, c->a, c->b);
}

// ---- the bank

// Exchanges the manager's state with the bank's: false, with both as they were, when the
// manager's bytes cannot be read or written.
bool SwapBank(uint32_t manager)
{
    uint8_t held[freecar::kBankBytes];
    if (!SafeReadChecked(manager + kState, held, sizeof held)) return false;
    freecar::Swap(g.bank, held);
    if (SafeWriteChecked(manager + kState, held, sizeof held)) return true;
    freecar::Swap(g.bank, held);
    return false;
}

uint32_t ReadManager()
{
    uint32_t m = 0;
    return TryReadDword(kManagerPointer, &m) && m >= 0x10000 ? m : 0;
}

// The bank's name, for the log: its first bytes, cut to the request's length.
void BankName(char* out)
{
    memcpy(out, g.bank.state, freecar::kNameBytes - 1);
    out[freecar::kNameBytes - 1] = '\0';
}

// ---- the replay of one request, on the main thread, outside the lock
void Replay(const freecar::Request& r, uint32_t manager)
{
    const freecar::ReplayPlan plan = freecar::PlanReplay(r, manager, g.bank.owner);
    if (plan.drop) {
        ReleaseHeld(r);
        return;
    }
    if (plan.resetBank) freecar::Reset(g.bank, manager);
    // The second car's state goes in around the host's add, and back out whatever it did.
    const bool swapped = plan.swapIn && SwapBank(manager);
    if (!plan.swapIn || swapped) {
        uint32_t vehicle = 0;
        uint8_t flag = 0;
        const bool loadFollows = TryReadDword(manager + kVehicle, &vehicle) && SafeRead(manager + kLoadFlag, &flag, 1) &&
                                 freecar::LoadWillFollow(vehicle, flag);
        if (!GuardedCall(RunAdd, const_cast<freecar::Request*>(&r))) Log("[freecar] AddFreeCar faulted for %s.", r.name);
        uint32_t locator = 0;
        if (loadFollows && TryReadDword(manager + kLocator, &locator) && locator == r.locator) {
            if (!freecar::Push(g.fifo, r.second != 0))
                Log("[freecar] load FIFO full - a free car's model will be matched to the wrong bank.");
            if (r.second) {
                const uint32_t marks[2] = {freecar::kModelMarkA, freecar::kModelMarkB};
                SafeWriteChecked(manager + kPair, marks, sizeof marks);
                Log("[freecar] %s: model requested (second free car of the level, at its locator).", r.name);
            }
        }
    }
    if (swapped) {
        SwapBank(manager);
        g.replayedSecond += 1;
    }
    ReleaseHeld(r);
    g.replayed += 1;
}

}  // namespace

// ---- the loader's call: queue the request, or let the host's add run when 16 wait

extern "C" bool __cdecl FreeCarQueueBody(StubRegs* regs)
{
    uint32_t locator = 0;
    TryReadDword(regs->esp + 8, &locator);
    char name[freecar::kNameBytes] = {};
    if (regs->ecx && !SafeReadChecked(regs->ecx, name, sizeof name - 1)) {
        // The name may end just before an unreadable page: byte by byte up to its end.
        memset(name, 0, sizeof name);
        for (size_t i = 0; i < sizeof name - 1; ++i)
            if (!SafeReadChecked(regs->ecx + i, name + i, 1) || name[i] == '\0') break;
    }
    freecar::Request r = freecar::MakeRequest(name, regs->edx, locator);
    // The reference first: once the request is in the queue, the main thread may replay it and
    // release its reference at any moment.
    r.held = LocatorMethod(locator, 0) ? 1 : 0;
    EnterCriticalSection(&g.lock);
    const bool queued = freecar::Append(g.queue, r);
    LeaveCriticalSection(&g.lock);
    if (queued) return true;
    InterlockedIncrement(&g.overflows);
    ReleaseHeld(r);
    return false;
}

VELTRA_SKIP_STUB(FreeCarQueueDetour, FreeCarQueueBody, g_freeCarHostAdd, 4)

// ---- the manager's slots

extern "C" void __thiscall FreeCarModelLoaded(uint32_t self, uint32_t argument)
{
    const uint32_t manager = self - 4;
    const int entry = freecar::Pop(g.fifo);
    if (entry == 1 && !g.bank.swappedIn && manager == g.bank.owner && SwapBank(manager)) {
        MethodArgs call{self, argument, 0};
        const bool ok = GuardedCall(RunModelLoaded, &call);
        uint32_t vehicle = 0;
        TryReadDword(manager + kVehicle, &vehicle);
        SwapBank(manager);
        char name[freecar::kNameBytes];
        BankName(name);
        if (!ok) {
            Log("[freecar] the model-loaded method faulted for %s - its car is not parked.", name);
        } else if (vehicle) {
            g.parked += 1;
            Log("[freecar] %s parked at its locator (vehicle %08X) - drivable, alongside the level's own free car.", name,
                vehicle);
        }
        return;
    }
    reinterpret_cast<void(__thiscall*)(uint32_t, uint32_t)>(kHostModelLoaded)(self, argument);
}

extern "C" void __thiscall FreeCarHandleEvent(uint32_t manager, uint32_t event, uint32_t data)
{
    reinterpret_cast<void(__thiscall*)(uint32_t, uint32_t, uint32_t)>(kHostHandleEvent)(manager, event, data);
    if (!freecar::WantsSecondPass(event, g.bank, manager)) return;
    uint32_t mark = 0;
    if (!TryReadDword(manager + kEventMark, &mark) || !SwapBank(manager)) return;
    const uint32_t zero = 0;
    SafeWrite(manager + kEventMark, &zero, 4);
    MethodArgs call{manager, event, data};
    const bool ok = GuardedCall(RunHandleEvent, &call);
    SafeWrite(manager + kEventMark, &mark, 4);
    SwapBank(manager);
    if (ok) {
        g.passes += 1;
    } else {
        Log("[freecar] HandleEvent faulted in the second car's pass (event %u).", event);
    }
}

// The level's end, before the host's own method runs: the queued requests let go, the second
// car removed, the bank forgotten.
extern "C" void __cdecl FreeCarLevelEndBody(StubRegs* regs)
{
    const uint32_t manager = regs->ecx;
    freecar::Request taken[freecar::kQueueEntries];
    size_t n = 0;
    if (g.lockMade) {
        EnterCriticalSection(&g.lock);
        n = freecar::TakeAll(g.queue, taken);
        LeaveCriticalSection(&g.lock);
    }
    // Outside the lock: a release may end the locator, and its end may wait for the loader.
    for (size_t i = 0; i < n; ++i) ReleaseHeld(taken[i]);
    freecar::Clear(g.fifo);
    if (manager == g.bank.owner && !g.bank.swappedIn && freecar::HoldsCarOrLocator(g.bank.state) && SwapBank(manager)) {
        uint32_t in = manager;
        const bool ok = GuardedCall(RunRemove, &in);
        SwapBank(manager);
        if (ok) {
            g.removed += 1;
        } else {
            Log("[freecar] RemoveFreeCar faulted at level end.");
        }
    }
    freecar::Reset(g.bank, 0);
}

VELTRA_PASS_THROUGH_STUB(FreeCarOnLevelEnd, FreeCarLevelEndBody, g_freeCarHostLevelEnd)

bool InstallFreeCar()
{
    if (!g.lockMade) {
        InitializeCriticalSection(&g.lock);
        g.lockMade = true;
    }
    bool code = true;
    for (const Code& c : kCode) code = code && BytesEqual(c.at, c.bytes, c.length);
    bool slots = true;
    for (const HostSite& s : kSlots) slots = slots && BytesEqual(s.address, s.expected, 4);
    if (!code || !slots) {
        Log("[freecar] NOT installed - ParkedCarManager does not match retail (%s); the ice cream truck will not be "
            "parked.",
            code ? "vtables" : "code");
        return false;
    }
    g_slotNew[0] = reinterpret_cast<uint32_t>(&FreeCarModelLoaded);
    g_slotNew[1] = reinterpret_cast<uint32_t>(&FreeCarHandleEvent);
    g_slotNew[2] = reinterpret_cast<uint32_t>(&FreeCarOnLevelEnd);
    if (ApplySites(kSlotGroup).result != SitesResult::Applied) {
        Log("[freecar] NOT installed - could not write the vtables.");
        return false;
    }
    PutRel32(g_loaderCallNew, kCallRel32, kLoaderCall, FreeCarQueueDetour);
    g.installed = true;
    if (ApplySites(kLoaderGroup).result != SitesResult::Applied) {
        g.installed = false;
        for (const HostSite& s : kSlots) WriteHostCode(s.address, s.expected, s.length);
        Log("[freecar] NOT installed - could not patch the locator loader.");
        return false;
    }
    Log("[freecar] installed: free-car locators are handled on the main thread, and a second free car per level has "
        "its own bank (ice cream truck, [art] icecream_truck, placed by the Models mod).");
    return true;
}

void TickFreeCar()
{
    if (!g.installed || *const_cast<volatile size_t*>(&g.queue.count) == 0) return;
    const uint32_t manager = ReadManager();
    if (!manager) return;
    freecar::Request taken[freecar::kQueueEntries];
    EnterCriticalSection(&g.lock);
    const size_t n = freecar::TakeAll(g.queue, taken);
    LeaveCriticalSection(&g.lock);
    for (size_t i = 0; i < n; ++i) Replay(taken[i], manager);
}

void ReportFreeCar()
{
    if (!g.installed) return;
    Log("[freecar] session: %lu free-car request(s) replayed (%lu for a second car), %lu second car(s) parked, %lu "
        "event pass(es) for it, %lu removed at level end, %ld queue overflow(s).",
        g.replayed, g.replayedSecond, g.parked, g.passes, g.removed, static_cast<long>(g.overflows));
}

bool IsFreeCarInstalled()
{
    return g.installed;
}
