// BbGuard. The host batches billboard quads into 24 slots of 100 quads each (92 bytes a quad)
// and appends past a full slot without a check; its render-list walk reads each entry's owner
// without asking whether it still exists, draws whatever the batch holds, and commits a new
// entry before it knows the slot behind it is there. Six sites: the call that allocates each
// slot (its capacity argument raised), the quad append (a full slot drops the quad), the owner
// read (a freed owner reads as a zero key), the flush (a dead element is not drawn), the batch
// walk's entry (freed groups purged first) and the append (a NULL slot un-commits the count).
// The capacity and quad-capacity sites go in on their own; the other four in order, stopping
// at the first that differs.
#include "world/bbguard.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "world/drawdist_core.h"
#include "world/guards_core.h"

extern "C" {
void BbCapacityStub();
void BbQuadStub();
void BbOwnerStub();
void BbFlushStub();
void BbPurgeStub();
void BbAppendStub();
// Where the stubs go on in the host (the sites' continuations; data, so that the stubs jump
// through them).
uintptr_t g_bbAllocate = 0x58E0F0;
uintptr_t g_bbQuadStore = 0x58D5B3, g_bbQuadSkip = 0x58D5C7;
uintptr_t g_bbOwnerResume = 0x58E58D;
uintptr_t g_bbFlushResume = 0x58E08F;
uintptr_t g_bbPurgeResume = 0x58E556;
uintptr_t g_bbAppendStore = 0x58E5DC, g_bbAppendSkip = 0x58E5E1;
// Counted by the quad-capacity stub itself: the quads dropped and the capacity of the slot
// that was full.
volatile LONG g_bbQuadsDropped;
volatile LONG g_bbFullCapacity;
}

namespace {

// ---- host sites
// The manager's slot loop: push 100 (the quads a slot holds); add ecx, 24h (the slot's quad
// list); call 58E0F0h (the list's Allocate, thiscall, popping its capacity)
constexpr uintptr_t kCapacitySite = 0x58E511;
constexpr uint8_t kCapacityBytes[] = {0x6A, 0x64, 0x83, 0xC1, 0x24, 0xE8, 0xD5, 0xFB, 0xFF, 0xFF};
constexpr uintptr_t kCapacityCall = 0x58E516;
// The billboard batch manager, 0 until the host builds it at level start.
constexpr uintptr_t kBatchManager = 0x66364C;
// The quad append, EDI the slot (capacity +24h, count +28h): mov edx, [edi+28h]; inc edx; push ecx
constexpr uintptr_t kQuadSite = 0x58D5AE;
constexpr uint8_t kQuadBytes[] = {0x8B, 0x57, 0x28, 0x42, 0x51};
// The batch walk's owner read, EDX the element, EDI the batch, ESI the index:
// mov eax, [edx+10h] (the owner); add eax, 8 (its key); push eax
constexpr uintptr_t kOwnerSite = 0x58E586;
constexpr uint8_t kOwnerBytes[] = {0x8B, 0x42, 0x10, 0x83, 0xC0, 0x08, 0x50};
// The flush loop of the billboards' draw, ECX the element: mov edx, [ecx]; call [edx+0Ch]
constexpr uintptr_t kFlushSite = 0x58E08A;
constexpr uint8_t kFlushBytes[] = {0x8B, 0x11, 0xFF, 0x52, 0x0C};
// The batch walk's prologue, ECX the batch (count +4, array +8): push ebp; mov ebp, esp;
// and esp, -8
constexpr uintptr_t kPurgeSite = 0x58E550;
constexpr uint8_t kPurgeBytes[] = {0x55, 0x8B, 0xEC, 0x83, 0xE4, 0xF8};
// The append, ECX the array, EAX the count just committed, EDI the batch:
// mov ecx, [ecx+eax*4-4] (the slot just filled); push ebx (then the call that writes through it)
constexpr uintptr_t kAppendSite = 0x58E5D7;
constexpr uint8_t kAppendBytes[] = {0x8B, 0x4C, 0x81, 0xFC, 0x53};

uint8_t g_capacityCall[5];
uint8_t g_quadJump[5], g_ownerJump[7], g_flushJump[5], g_purgeJump[6], g_appendJump[5];

const HostSite kCapacitySiteRow = {kCapacityCall, 5, kCapacityBytes + 5, g_capacityCall};
const HostSite kQuadSiteRow = {kQuadSite, sizeof kQuadBytes, kQuadBytes, g_quadJump};

// The four walk sites in the order they go in; the installer stops at the first that differs.
struct WalkSite {
    HostSite site;
    const char* installed;  // its line, with the site
    const char* mismatch;   // with the site and the first differing byte's offset
};
const WalkSite kWalkSites[] = {
    {{kOwnerSite, sizeof kOwnerBytes, kOwnerBytes, g_ownerJump},
     "[bbguard] render-list owner guard installed at %08X. A freed entry now yields a zero key instead of faulting, and is "
     "named via RTTI.",
     "[bbguard] signature mismatch at %08X (+%d); guard NOT installed, staying vanilla."},
    {{kFlushSite, sizeof kFlushBytes, kFlushBytes, g_flushJump},
     "[bbguard] flush guard installed at %08X (dead elements are skipped instead of virtual-called).",
     "[bbguard] flush-site signature mismatch at %08X (+%d); flush guard NOT installed."},
    {{kPurgeSite, sizeof kPurgeBytes, kPurgeBytes, g_purgeJump},
     "[bbguard] batch purge installed at %08X - freed groups are removed from the render batch before any consumer "
     "walks it.",
     "[bbguard] purge-site signature mismatch at %08X (+%d); purge NOT installed (the two consumer guards still apply)."},
    {{kAppendSite, sizeof kAppendBytes, kAppendBytes, g_appendJump},
     "[bbguard] append guard installed at %08X - a NULL slot now un-commits the count and skips instead of writing "
     "through address 0x14.",
     "[bbguard] append-site signature mismatch at %08X (+%d); the NULL-slot guard is NOT installed, so 0x58E1EB can "
     "still be reached. The other three guards still apply."},
};

// ---- state
struct State {
    bool capacityIn, quadIn, ownerIn;
    long configured;  // the capacity the stub raises to; 0 when the patch is not in
    volatile LONG slots, asked, used;
    volatile LONG good, bad, flushSkipped, purged, appends, refused;
    LineBudget badLines{kBbBadEntryLines, 0}, flushLines{kBbFlushLines, 0}, purgeLines{kBbPurgeLines, 0};
    char firstBadClass[kGuardClassNameMax + 1];
} g;

// A zeroed key for an entry whose owner is gone: the host's lookup of it finds nothing.
const uint32_t g_zeroKey[2] = {0, 0};

bool GuardedBytes(uintptr_t at, void* out, size_t count)
{
    return SafeReadChecked(at, out, count);
}

// The class an object's method table names, or `none`.
const char* ClassOf(uint32_t object, char* out, const char* none)
{
    uint32_t vtable = 0;
    if (!IsPlausibleHostPointer(object) || !TryReadDword(object, &vtable) || !IsPlausibleHostPointer(vtable) ||
        !ReadTypeName(vtable, GuardedBytes, out, kGuardClassNameMax + 1) || !IsDecoratedTypeName(out))
        return none;
    return out;
}

// The first differing byte of a site, for the mismatch lines.
int FirstDifference(uintptr_t at, const uint8_t* expected, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = 0;
        if (!SafeRead(at + i, &b, 1) || b != expected[i]) return static_cast<int>(i);
    }
    return 0;
}

bool WriteOne(const HostSite& site)
{
    const SiteGroup group = {&site, 1, true};
    return ApplySites(group).result == SitesResult::Applied;
}

}  // namespace

// ---- the capacity call: Allocate(capacity), thiscall on the slot's quad list. The stub keeps
// every register and the flags; it raises the stack argument in place and goes on into
// Allocate, which returns to the host's slot loop.
extern "C" void __cdecl BbCapacityBody(StubRegs* r)
{
    uint32_t* capacity = reinterpret_cast<uint32_t*>(r->esp + 8);
    InterlockedIncrement(&g.slots);
    g.asked = static_cast<LONG>(*capacity);
    *capacity = BbCapacityToUse(*capacity, static_cast<uint32_t>(g.configured));
    g.used = static_cast<LONG>(*capacity);
}
extern "C" __attribute__((naked)) void BbCapacityStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _BbCapacityBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_bbAllocate]\n"
            ".att_syntax prefix\n");
}

// ---- the quad append, EDI the slot: below capacity the replaced bytes run and the host stores
// the quad (0x58D5B3); at capacity the quad is counted and the store skipped (0x58D5C7), with
// ECX not pushed, as the host's skip expects. Registers and flags as the replaced bytes leave
// them; the slot's fields are the ones the host's next instruction reads anyway.
extern "C" __attribute__((naked)) void BbQuadStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "push eax\n"
            "mov eax, [edi+0x28]\n"
            "cmp eax, [edi+0x24]\n"
            "pop eax\n"
            "jge 1f\n"
            "popfd\n"
            "mov edx, [edi+0x28]\n"
            "inc edx\n"
            "push ecx\n"
            "jmp dword ptr [_g_bbQuadStore]\n"
            "1:\n"
            "lock inc dword ptr [_g_bbQuadsDropped]\n"
            "push eax\n"
            "mov eax, [edi+0x24]\n"
            "mov [_g_bbFullCapacity], eax\n"
            "pop eax\n"
            "popfd\n"
            "jmp dword ptr [_g_bbQuadSkip]\n"
            ".att_syntax prefix\n");
}

// ---- the owner read. The body answers the key pointer in EAX; the stub pushes it as the
// replaced bytes did and goes on at 0x58E58D. The flags are the host's from before the site
// (the replaced add set them; the host's next instructions do not read them).
namespace {

void DumpSlots(uint32_t container)
{
    uint32_t count = 0, array = 0;
    if (!TryReadDword(container + 4, &count) || !TryReadDword(container + 8, &array)) return;
    const uint32_t shown = count < kBbSlotDumpMax ? count : kBbSlotDumpMax;
    for (uint32_t i = 0; i < shown; ++i) {
        const uint32_t elem = SafeReadPtr(array + 4 * i);
        const uint32_t owner = elem ? SafeReadPtr(elem + 0x10) : 0;
        char name[kGuardClassNameMax + 1];
        Log("[bbguard]   slot %u: elem=%08X owner=%08X %s", i, elem, owner, ClassOf(owner, name, "(no rtti / freed)"));
    }
}

void LogBadEntry(long n, const StubRegs* r, uint32_t owner)
{
    const uint32_t container = r->edi, elem = r->edx;
    uint32_t count = 0, vtable = 0;
    TryReadDword(container + 4, &count);
    if (IsPlausibleHostPointer(elem)) TryReadDword(elem, &vtable);
    char containerName[kGuardClassNameMax + 1], elemName[kGuardClassNameMax + 1], ownerName[kGuardClassNameMax + 1];
    if (n == 1) DumpSlots(container);
    Log("[bbguard] BAD ENTRY #%ld: container=%08X %s count=%u idx=%u | elem=%08X vtbl=%08X %s | owner=%08X %s  <-- owner "
        "pointer is not a readable object; substituting a zero key.",
        n, container, ClassOf(container, containerName, "(no rtti)"), count, r->esi, elem, vtable,
        ClassOf(elem, elemName, "(no rtti)"), owner, ClassOf(owner, ownerName, "(no rtti / freed)"));
}

}  // namespace

extern "C" void __cdecl BbOwnerBody(StubRegs* r)
{
    uint32_t owner = 0;
    uint8_t key[8];
    const bool read = TryReadDword(r->edx + 0x10, &owner);
    if (read && BbOwnerUsable(owner, SafeReadChecked(owner + 8, key, sizeof key))) {
        InterlockedIncrement(&g.good);
        r->eax = owner + 8;
        return;
    }
    const long n = InterlockedIncrement(&g.bad);
    r->eax = reinterpret_cast<uint32_t>(g_zeroKey);
    if (n == 1) {
        char name[kGuardClassNameMax + 1];
        const char* cls = ClassOf(r->edx, name, nullptr);
        if (cls) strncpy(g.firstBadClass, cls, kGuardClassNameMax);
    }
    if (TakeLine(g.badLines)) {
        LogBadEntry(n, r, owner);
        if (SpentLastLine(g.badLines)) Log("[bbguard] (further bad entries counted silently)");
    }
}
extern "C" __attribute__((naked)) void BbOwnerStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _BbOwnerBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push eax\n"
            "jmp dword ptr [_g_bbOwnerResume]\n"
            ".att_syntax prefix\n");
}

// ---- the flush, ECX the element: drawn through its slot 3 as the replaced bytes did when it
// is alive, else counted and not drawn; on at 0x58E08F either way.
extern "C" bool __cdecl BbFlushBody(StubRegs* r)
{
    const uint32_t elem = r->ecx;
    uint32_t vtable = 0;
    if (elem >= 0x10000) TryReadDword(elem, &vtable);
    if (BbElementDrawable(elem, vtable)) return true;
    const long n = InterlockedIncrement(&g.flushSkipped);
    if (TakeLine(g.flushLines))
        Log("[bbguard] FLUSH skipped dead element #%ld: elem=%08X vtbl=%08X (not an image vtable) - not drawing it.", n, elem,
            vtable);
    return false;
}
extern "C" __attribute__((naked)) void BbFlushStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _BbFlushBody\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jz 1f\n"
            "popfd\n"
            "mov edx, [ecx]\n"
            "call dword ptr [edx+0x0C]\n"
            "jmp dword ptr [_g_bbFlushResume]\n"
            "1:\n"
            "popfd\n"
            "jmp dword ptr [_g_bbFlushResume]\n"
            ".att_syntax prefix\n");
}

// ---- the batch walk's entry, ECX the batch: its dead entries compacted away, then the
// replaced prologue and on at 0x58E556.
extern "C" void __cdecl BbPurgeBody(StubRegs* r)
{
    const uint32_t batch = r->ecx;
    uint32_t count = 0, array = 0;
    if (!IsPlausibleHostPointer(batch) || !TryReadDword(batch + 4, &count) || !TryReadDword(batch + 8, &array) ||
        !BbPurgeCredible(count, array))
        return;
    // Room for this batch only, on the host thread's stack (at most 48 KB for a full 4096).
    auto* entries = static_cast<uint32_t*>(__builtin_alloca(3 * 4 * count));
    uint32_t* vtables = entries + count;
    uint32_t* dropped = vtables + count;
    if (!SafeReadChecked(array, entries, 4 * count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        vtables[i] = 0;
        if (IsPlausibleHostPointer(entries[i])) TryReadDword(entries[i], &vtables[i]);
    }
    uint32_t droppedCount = 0;
    const uint32_t kept = BbCompactBatch(entries, vtables, count, dropped, &droppedCount);
    if (kept == count) return;
    for (uint32_t i = 0; i < droppedCount; ++i) {
        InterlockedIncrement(&g.purged);
        if (TakeLine(g.purgeLines)) {
            uint32_t entry = 0;
            TryReadDword(array + 4 * dropped[i], &entry);
            Log("[bbguard] purged dead tBillboardQuadGroup %08X from batch %08X (slot %u of %u) before it was walked.", entry,
                batch, dropped[i], count);
        }
    }
    SafeWriteChecked(array, entries, 4 * kept);
    SafeWriteChecked(batch + 4, &kept, 4);
}
extern "C" __attribute__((naked)) void BbPurgeStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _BbPurgeBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "and esp, -8\n"
            "jmp dword ptr [_g_bbPurgeResume]\n"
            ".att_syntax prefix\n");
}

// ---- the append, ECX the batch's array, EAX the count just committed, EDI the batch: the
// slot just filled loaded into ECX as the replaced bytes did; a live one goes on with EBX
// pushed (0x58E5DC), a NULL one takes the count back and skips the call (0x58E5E1).
extern "C" bool __cdecl BbAppendBody(StubRegs* r)
{
    InterlockedIncrement(&g.appends);
    uint32_t slot = 0;
    TryReadDword(r->ecx + 4 * r->eax - 4, &slot);
    r->ecx = slot;
    if (slot) return true;
    InterlockedIncrement(&g.refused);
    uint32_t count = 0;
    if (TryReadDword(r->edi + 4, &count) && count > 0) {
        --count;
        SafeWriteChecked(r->edi + 4, &count, 4);
    }
    return false;
}
extern "C" __attribute__((naked)) void BbAppendStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _BbAppendBody\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jz 1f\n"
            "popfd\n"
            "push ebx\n"
            "jmp dword ptr [_g_bbAppendStore]\n"
            "1:\n"
            "popfd\n"
            "jmp dword ptr [_g_bbAppendSkip]\n"
            ".att_syntax prefix\n");
}

namespace {

void InstallCapacity(long capacity)
{
    if (capacity <= 0) return;
    if (!BytesEqual(kCapacitySite, kCapacityBytes, sizeof kCapacityBytes)) {
        Log("[bbguard] billboard quad-capacity site mismatch at %08X - batch slots stay at retail's 100 quads.", kCapacityCall);
        return;
    }
    uint32_t manager = 0;
    if (!TryReadDword(kBatchManager, &manager) || manager) {
        Log("[bbguard] billboard batch manager already built (%08X) before the capacity patch - slots stay at 100 this "
            "session.",
            manager);
        return;
    }
    g.configured = capacity;
    PutRel32(g_capacityCall, 0xE8, kCapacityCall, reinterpret_cast<uintptr_t>(&BbCapacityStub));
    if (!WriteOne(kCapacitySiteRow)) {
        g.configured = 0;
        Log("[bbguard] billboard quad-capacity site at %08X could not be written - batch slots stay at retail's 100 quads.",
            kCapacityCall);
        return;
    }
    g.capacityIn = true;
    Log("[bbguard] billboard batch slots raised to %ld quads each (retail 100; ~%ld KB for all 24 slots).", capacity,
        BbSlotsKilobytes(capacity));
}

void InstallQuadCapacity()
{
    if (!BytesEqual(kQuadSite, kQuadBytes, sizeof kQuadBytes)) {
        Log("[bbguard] quad-capacity site mismatch at %08X - NOT installed, the billboard batch can still overflow its 100-quad "
            "slots.",
            kQuadSite);
        return;
    }
    PutRel32(g_quadJump, 0xE9, kQuadSite, reinterpret_cast<uintptr_t>(&BbQuadStub));
    if (!WriteOne(kQuadSiteRow)) {
        Log("[bbguard] quad-capacity site at %08X could not be written - NOT installed, the billboard batch can still overflow "
            "its 100-quad slots.",
            kQuadSite);
        return;
    }
    g.quadIn = true;
    Log("[bbguard] quad-capacity guard installed at %08X - a billboard quad beyond its batch slot's capacity is dropped "
        "instead of written past the list (the heap overwrite behind the 0x58BE4D crash and stretched headlights).",
        kQuadSite);
}

// The jump of a walk site to its stub, NOPs after it.
void FillJump(uint8_t* bytes, size_t length, uintptr_t site, void (*stub)())
{
    memset(bytes, 0x90, length);
    PutRel32(bytes, 0xE9, site, reinterpret_cast<uintptr_t>(stub));
}

void InstallWalkSites()
{
    FillJump(g_ownerJump, sizeof g_ownerJump, kOwnerSite, BbOwnerStub);
    FillJump(g_flushJump, sizeof g_flushJump, kFlushSite, BbFlushStub);
    FillJump(g_purgeJump, sizeof g_purgeJump, kPurgeSite, BbPurgeStub);
    FillJump(g_appendJump, sizeof g_appendJump, kAppendSite, BbAppendStub);
    for (size_t i = 0; i < sizeof kWalkSites / sizeof kWalkSites[0]; ++i) {
        const WalkSite& w = kWalkSites[i];
        const auto* expected = static_cast<const uint8_t*>(w.site.expected);
        if (!BytesEqual(w.site.address, expected, w.site.length)) {
            Log(w.mismatch, w.site.address, FirstDifference(w.site.address, expected, w.site.length));
            return;
        }
        if (!WriteOne(w.site)) {
            Log("[bbguard] site at %08X could not be written - it and the guards after it NOT installed.", w.site.address);
            return;
        }
        if (i == 0) g.ownerIn = true;
        Log(w.installed, w.site.address);
    }
}

}  // namespace

void InstallBbGuard()
{
    const Settings* s = GetSettings();
    if (!s->debug_bb_guard) {
        Log("[bbguard] disabled by bb_guard=0.");
        return;
    }
    InstallCapacity(s->debug_bb_quad_capacity);
    InstallQuadCapacity();
    InstallWalkSites();
}

long GetBbQuadCapacity()
{
    return g.capacityIn ? g.configured : static_cast<long>(kBbRetailCapacity);
}

void ReportBbGuard()
{
    if (!g.quadIn && !g.ownerIn) return;
    const long configured = GetSettings()->debug_bb_quad_capacity;
    switch (ChooseBbSlotLine(g.slots, g.asked, configured, g.capacityIn)) {
    case BbSlotLine::AnotherModKept:
        Log("[bbguard] batch slots: %ld allocated at %ld quads each - another mod asked for %ld (more than our %ld), so its "
            "value was kept.",
            static_cast<long>(g.slots), static_cast<long>(g.used), static_cast<long>(g.asked), configured);
        break;
    case BbSlotLine::Allocated:
        Log("[bbguard] batch slots: %ld allocated at %ld quads each (asked for %ld at the call).", static_cast<long>(g.slots),
            static_cast<long>(g.used), static_cast<long>(g.asked));
        break;
    case BbSlotLine::NeverRan:
        Log("[bbguard] batch slots: our capacity stub NEVER RAN - the manager was built without passing through 0x0058E516 "
            "(another hook may call Allocate itself), so its per-slot capacity is not ours.");
        break;
    case BbSlotLine::None: break;
    }
    if (g_bbQuadsDropped > 0)
        Log("[bbguard] quad capacity: %ld billboard quad(s) DROPPED because a batch slot was full (capacity %ld). Each one "
            "would have been a 92-byte write past the list - heap corruption, stretched sprites, and eventually the 0x58BE4D "
            "crash. Frequent drops mean far sprites go missing: the capacity itself wants raising.",
            static_cast<long>(g_bbQuadsDropped), static_cast<long>(g_bbFullCapacity));
    else Log("[bbguard] quad capacity: no billboard batch slot ever filled this session, so nothing was dropped.");
    Log("[bbguard] summary: %ld purged from batch, %ld good / %ld BAD element reads, %ld skipped at flush, %ld of %ld append(s) "
        "refused as NULL%s%s",
        static_cast<long>(g.purged), static_cast<long>(g.good), static_cast<long>(g.bad), static_cast<long>(g.flushSkipped),
        static_cast<long>(g.refused), static_cast<long>(g.appends), g.firstBadClass[0] ? ", first bad element class: " : "",
        g.firstBadClass);
    switch (ChooseBbVerdict(g.appends, g.refused)) {
    case BbVerdict::Refused:
        Log("[bbguard] the %ld refused append(s) would each have been the crash at 0x58E1EB (NULL this, write to 0x14). "
            "Containment held, but the batch is still being left with a hole - root cause open.",
            static_cast<long>(g.refused));
        break;
    case BbVerdict::Unproven:
        Log("[bbguard] %ld append(s) all had a live slot, so the guard is installed and exercised but UNPROVEN - the fault "
            "condition simply did not arise. A quiet session is not evidence that it is fixed.",
            static_cast<long>(g.appends));
        break;
    case BbVerdict::NeverRan:
        Log("[bbguard] the append site NEVER RAN, so the guard is untested and a quiet session proves nothing about it. If a "
            "crash at 0x58E1EB recurs, it arrived by some other route and this guard is not it.");
        break;
    }
}
