// Host pools the level load enlarges before the host first uses them: the ActionButtonManager's
// table of 128 action buttons (a full table hands out a null entry the host writes through at
// 0x4DB124), the dyna-load list pool, whose overflow hands out a null slot the host then writes
// through (0x56F338), and the sound memory pool of SoundNucleusInitialize, which added sounds
// can exhaust during a level load.
// Each is a group of sites compared all together before any is written; a write the host
// refuses part-way puts back the sites already written, so the host never runs a half-changed
// pool (a layout that disagrees with itself overruns the heap).
#include "world/pools.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "world/pools_core.h"

namespace {

// ---- host sites
// SoundNucleusInitialize: imul eax, eax, 58D000h (the clip budget in bytes)
constexpr uintptr_t kSoundBudget = 0x4C5C54;
constexpr uint8_t kSoundBudgetBytes[] = {0x69, 0xC0, 0x00, 0xD0, 0x58, 0x00};
// SoundNucleusInitialize: mov dword ptr [esp+10h], 0AAh (the allocation count)
constexpr uintptr_t kSoundAllocations = 0x4C5C5F;
constexpr uint8_t kSoundAllocationsBytes[] = {0xC7, 0x44, 0x24, 0x10, 0xAA, 0x00, 0x00, 0x00};
constexpr uintptr_t kSoundSystem = 0x65CA54;  // the sound system, 0 until the host builds it

// The dyna-load pool's slot count bytes: the first is the immediate of mov ecx, 7 (B9 at
// 0x4AB62B); then the loop bound dword, slots x 184.
constexpr uintptr_t kPoolCounts[4] = {0x4AB62C, 0x4AB649, 0x4AB657, 0x4AB691};
constexpr uintptr_t kPoolBound = 0x4AB72A;
constexpr uint8_t kMovEcx = 0xB9;

// The ActionButtonManager's 19 sites: the dword operand at the instruction's address plus the
// offset; bounds read 128 and become N, displacements and the size follow the layout for N.
enum class ActionKind { Bound, Flags, Dword, Byte, Size };
struct ActionSite {
    uintptr_t address;  // the instruction
    uint8_t offset;     // of its dword operand
    ActionKind kind;
    const char* name;
};
constexpr ActionSite kActionSites[] = {
    {0x405ECC, 1, ActionKind::Bound, "ctor zero-loop count"},        // mov ecx, 128
    {0x405F03, 2, ActionKind::Bound, "ctor flags-loop bound"},       // cmp eax, 128
    {0x405FE6, 2, ActionKind::Bound, "dtor scan bound"},
    {0x40609D, 2, ActionKind::Bound, "Destroy scan bound"},
    {0x40617C, 1, ActionKind::Bound, "Update iteration count"},
    {0x4061E7, 1, ActionKind::Bound, "GetActionByIndex bound"},
    {0x40624E, 2, ActionKind::Bound, "AddAction scan bound"},
    {0x406282, 2, ActionKind::Bound, "AddAction tail bound"},
    {0x4063C7, 1, ActionKind::Bound, "EnterActionTrigger bound"},
    {0x4063F7, 1, ActionKind::Bound, "ExitActionTrigger bound"},
    {0x4064BB, 2, ActionKind::Bound, "NewActionButton bound"},
    {0x4064E5, 1, ActionKind::Bound, "Find loop bound"},
    {0x406500, 1, ActionKind::Bound, "HandleEvent bound"},
    {0x405EF8, 3, ActionKind::Flags, "ctor flags[] store"},          // mov [esi+eax+808h], cl
    {0x405EE6, 2, ActionKind::Dword, "ctor dword init"},             // mov [esi+888h], edi
    {0x405EDF, 2, ActionKind::Byte, "ctor bitfield clear"},          // mov [esi+88Ch], bl
    {0x40639B, 2, ActionKind::Byte, "ExitActionTrigger bitfield"},   // and byte ptr [esi+88Ch], 0FEh
    {0x404E53, 2, ActionKind::Byte, "OUTSIDE-class bitfield set"},   // or byte ptr [esi+88Ch], 1
    {0x4060E6, 1, ActionKind::Size, "allocation size"},              // push 890h
};
constexpr size_t kActionSiteCount = sizeof kActionSites / sizeof kActionSites[0];
static_assert(kActionSiteCount == 19, "the table's sites");
constexpr uintptr_t kActionButtonManager = 0x6C90E0;

uint32_t ActionOperand(ActionKind kind, const ActionLayout& l, int32_t slots)
{
    switch (kind) {
    case ActionKind::Bound: return static_cast<uint32_t>(slots);
    case ActionKind::Flags: return l.flags;
    case ActionKind::Dword: return l.dword;
    case ActionKind::Byte: return l.byte;
    case ActionKind::Size: return l.size;
    }
    return 0;
}

struct PoolsState {
    volatile LONG loadListEnlarged = 0;
    volatile LONG loadListSlots = kLoadListSlots;
    volatile LONG actionCapacity = kActionSlots;
    volatile LONG actionPeak = 0;
    ActionWatch watch;
    DWORD lastWatchTick = 0;
    bool watched = false;
    // What ApplySoundPoolOnOriginalGame did, for its report.
    enum class Original { NotAsked, Off, Enlarged, Mismatch, Refused, WriteFailed } original = Original::NotAsked;
    int originalMb = 0;
    SoundPoolSize originalSize{};
};
PoolsState g;

enum class SoundOutcome { Enlarged, Mismatch, Refused, WriteFailed };

void PutDword(uint8_t* at, uint32_t v)
{
    memcpy(at, &v, 4);
}

// The writes of the sound pool, without its lines.
SoundOutcome WriteSoundPool(const SoundPoolSize& size)
{
    uint8_t budget[sizeof kSoundBudgetBytes];
    memcpy(budget, kSoundBudgetBytes, sizeof budget);
    PutDword(budget + 2, size.bytes);
    uint8_t allocations[sizeof kSoundAllocationsBytes];
    memcpy(allocations, kSoundAllocationsBytes, sizeof allocations);
    PutDword(allocations + 4, size.allocations);
    const HostSite sites[] = {
        {kSoundBudget, sizeof budget, kSoundBudgetBytes, budget},
        {kSoundAllocations, sizeof allocations, kSoundAllocationsBytes, allocations},
    };
    for (const HostSite& s : sites)
        if (!BytesEqual(s.address, s.expected, s.length)) return SoundOutcome::Mismatch;
    if (SafeReadDword(kSoundSystem) != 0) return SoundOutcome::Refused;
    switch (ApplySites(SiteGroup{sites, 2, true}).result) {
    case SitesResult::Applied: return SoundOutcome::Enlarged;
    case SitesResult::Mismatch: return SoundOutcome::Mismatch;
    case SitesResult::WriteFailed: break;
    }
    return SoundOutcome::WriteFailed;
}

void LogSoundOutcome(SoundOutcome o, int mb, const SoundPoolSize& size)
{
    switch (o) {
    case SoundOutcome::Enlarged:
        Log("[sndpool] sound memory pool: clip budget %d MB (the game ships 5.5 MB), up to %lu allocations (170). The "
            "[sndmem] lines show the size the game actually made.",
            mb, static_cast<unsigned long>(size.allocations));
        break;
    case SoundOutcome::Mismatch:
        Log("[sndpool] SoundNucleusInitialize does not match retail - the sound memory pool stays as the game ships it.");
        break;
    case SoundOutcome::Refused:
        Log("[sndpool] REFUSING: the sound system already exists, so its pool is already sized. Staying vanilla (about 10 "
            "MB).");
        break;
    case SoundOutcome::WriteFailed:
        Log("[sndpool] sound memory pool: a write failed - both sites put back, the pool stays as the game ships it.");
        break;
    }
}

// The dyna-load pool's five sites: the four counts at `count`, the bound at count x 184.
// The first count is written with the opcode before it, so that the compare takes in the
// instruction it belongs to.
struct PoolWrite {
    uint8_t expectedFirst[2], newFirst[2];
    uint8_t expectedCount, newCount;
    uint8_t expectedBound[4], newBound[4];
    HostSite sites[5];
};

void BuildPoolWrite(PoolWrite& w, uint8_t from, uint8_t to)
{
    w.expectedFirst[0] = w.newFirst[0] = kMovEcx;
    w.expectedFirst[1] = w.expectedCount = from;
    w.newFirst[1] = w.newCount = to;
    PutDword(w.expectedBound, static_cast<uint32_t>(from) * kLoadListSlotBytes);
    PutDword(w.newBound, static_cast<uint32_t>(to) * kLoadListSlotBytes);
    w.sites[0] = {kPoolCounts[0] - 1, 2, w.expectedFirst, w.newFirst};
    for (int i = 1; i < 4; ++i) w.sites[i] = {kPoolCounts[i], 1, &w.expectedCount, &w.newCount};
    w.sites[4] = {kPoolBound, 4, w.expectedBound, w.newBound};
}

bool ReadPoolSites(LoadListSites& s)
{
    if (!SafeReadChecked(kPoolCounts[0] - 1, &s.firstOpcode, 1)) return false;
    for (int i = 0; i < 4; ++i)
        if (!SafeReadChecked(kPoolCounts[i], &s.counts[i], 1)) return false;
    return SafeReadChecked(kPoolBound, &s.bound, 4);
}

}  // namespace

bool EnlargeSoundPool(int megabytes)
{
    const SoundPoolSize size = SoundPoolFor(megabytes);
    const SoundOutcome o = WriteSoundPool(size);
    LogSoundOutcome(o, megabytes, size);
    return o == SoundOutcome::Enlarged;
}

void ApplySoundPoolOnOriginalGame()
{
    // The settings record may not be filled yet: the two keys from the file, under their rules.
    const KeyRow* mbKey = FindKey("debug", "sound_pool_mb");
    const KeyRow* onKey = FindKey("launch", "original_sound_pool");
    if (!mbKey || !onKey) return;
    const bool on = ReadSettingInt("launch", "original_sound_pool", static_cast<int32_t>(onKey->def)) != 0;
    const int32_t mb = ApplyIntRule(mbKey->rule, ReadSettingInt("debug", "sound_pool_mb", static_cast<int32_t>(mbKey->def)));
    if (!on || mb == 0 || GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)) {
        g.original = PoolsState::Original::Off;
        return;
    }
    g.originalMb = mb;
    g.originalSize = SoundPoolFor(mb);
    switch (WriteSoundPool(g.originalSize)) {
    case SoundOutcome::Enlarged: g.original = PoolsState::Original::Enlarged; break;
    case SoundOutcome::Mismatch: g.original = PoolsState::Original::Mismatch; break;
    case SoundOutcome::Refused: g.original = PoolsState::Original::Refused; break;
    case SoundOutcome::WriteFailed: g.original = PoolsState::Original::WriteFailed; break;
    }
}

void ReportSoundPoolOnOriginalGame()
{
    using O = PoolsState::Original;
    switch (g.original) {
    case O::NotAsked:
    case O::Off: return;
    case O::Enlarged:
        LogSoundOutcome(SoundOutcome::Enlarged, g.originalMb, g.originalSize);
        Log("[sndpool] the original game was chosen: the sound memory pool is still enlarged (nothing else is installed), "
            "so the Models launcher mod's added sounds cannot stall a level load if it is still ticked.");
        return;
    case O::Mismatch: LogSoundOutcome(SoundOutcome::Mismatch, g.originalMb, g.originalSize); return;
    case O::Refused: LogSoundOutcome(SoundOutcome::Refused, g.originalMb, g.originalSize); return;
    case O::WriteFailed: LogSoundOutcome(SoundOutcome::WriteFailed, g.originalMb, g.originalSize); return;
    }
}

bool EnlargeLoadListPool(int slots)
{
    LoadListSites held{};
    if (!ReadPoolSites(held)) {
        Log("[levelload] pool-enlarge ABORT: site %08X != %02X (no change)", static_cast<unsigned>(kPoolCounts[0]),
            static_cast<unsigned>(kLoadListSlots));
        return false;
    }
    const LoadListDecision d = DecideLoadListPool(held, GetSettings()->debug_map_mod_whole_map != 0);
    PoolWrite w;
    switch (d.verdict) {
    case LoadListVerdict::OtherModLeft:
        Log("[levelload] pool: another mod already sized it to %u slots - left as it is.", held.counts[0]);
        return false;
    case LoadListVerdict::CountMismatch:
        Log("[levelload] pool-enlarge ABORT: site %08X != %02X (no change)", static_cast<unsigned>(kPoolCounts[d.site]),
            static_cast<unsigned>(kLoadListSlots));
        return false;
    case LoadListVerdict::BoundMismatch:
        Log("[levelload] pool-enlarge ABORT: loop-bound %08X != %08X (no change)", held.bound,
            static_cast<unsigned>(kLoadListSlots * kLoadListSlotBytes));
        return false;
    case LoadListVerdict::OtherModRaise: {
        BuildPoolWrite(w, held.counts[0], kLoadListOtherModSlots);
        const bool ok = ApplySites(SiteGroup{w.sites, 5, true}).result == SitesResult::Applied;
        Log("[levelload] pool: another mod had sized it to %u slots (all sites alike); raised to %d%s.", held.counts[0],
            kLoadListOtherModSlots, ok ? "" : " - A WRITE FAILED, all five sites put back");
        if (ok) {
            InterlockedExchange(&g.loadListSlots, kLoadListOtherModSlots);
            InterlockedExchange(&g.loadListEnlarged, 1);
        }
        return ok;
    }
    case LoadListVerdict::Retail: break;
    }
    BuildPoolWrite(w, kLoadListSlots, static_cast<uint8_t>(slots));
    const SitesOutcome o = ApplySites(SiteGroup{w.sites, 5, true});
    if (o.result == SitesResult::WriteFailed)
        Log("[levelload] pool-enlarge: a write failed at %08X - all five sites put back (no change)",
            static_cast<unsigned>(w.sites[o.site].address));
    if (o.result != SitesResult::Applied) return false;
    InterlockedExchange(&g.loadListSlots, slots);
    InterlockedExchange(&g.loadListEnlarged, 1);
    return true;
}

bool IsLoadListPoolEnlarged()
{
    return g.loadListEnlarged != 0;
}

int GetLoadListPoolSlots()
{
    return g.loadListSlots;
}

bool EnlargeActionButtonManager(int slots)
{
    const ActionLayout retail = ActionLayoutFor(kActionSlots), layout = ActionLayoutFor(slots);
    uint32_t expected[kActionSiteCount], wanted[kActionSiteCount];
    HostSite sites[kActionSiteCount];
    for (size_t i = 0; i < kActionSiteCount; ++i) {
        const ActionSite& a = kActionSites[i];
        expected[i] = ActionOperand(a.kind, retail, kActionSlots);
        wanted[i] = ActionOperand(a.kind, layout, slots);
        sites[i] = {a.address + a.offset, 4, &expected[i], &wanted[i]};
        uint32_t held = 0;
        if (SafeReadChecked(sites[i].address, &held, 4) && held == expected[i]) continue;
        const unsigned at = static_cast<unsigned>(a.address);
        if (a.kind == ActionKind::Bound)
            Log("[abm] ABORT: %08X (%s) is not the expected 128 - binary mismatch, leaving ActionButtonManager vanilla.", at,
                a.name);
        else if (a.kind == ActionKind::Size)
            Log("[abm] ABORT: allocation size at %08X is not 0x890.", at);
        else
            Log("[abm] ABORT: %08X (%s) displacement unexpected - leaving ActionButtonManager vanilla.", at, a.name);
        return false;
    }
    const SitesOutcome o = ApplySites(SiteGroup{sites, kActionSiteCount, true});
    if (o.result == SitesResult::WriteFailed) {
        Log("[abm] a write failed at %08X (%s) - all 19 sites put back, ActionButtonManager stays vanilla (128 slots).",
            static_cast<unsigned>(kActionSites[o.site].address), kActionSites[o.site].name);
        return false;
    }
    if (o.result != SitesResult::Applied) return false;
    Log("[abm] ActionButtonManager ENLARGED 128 -> %d slots. Layout: entries@+8, flags@+%X, dword@+%X, byte@+%X, sizeof=%X "
        "(%u bytes, was 2192). 19 sites patched.",
        slots, layout.flags, layout.dword, layout.byte, layout.size, layout.size);
    InterlockedExchange(&g.actionCapacity, slots);
    return true;
}

int CountActionSlotsUsed()
{
    const uintptr_t manager = SafeReadDword(kActionButtonManager);
    if (!IsPlausibleAboveImageBase(manager)) return -1;
    const int capacity = g.actionCapacity;
    // The entries in blocks: one guarded read each rather than one a slot.
    constexpr int kBlock = 64;
    uint32_t entries[kBlock * 4];
    int used = 0;
    for (int first = 0; first < capacity; first += kBlock) {
        const int n = capacity - first < kBlock ? capacity - first : kBlock;
        if (!SafeRead(manager + 8 + static_cast<uintptr_t>(first) * 16, entries, static_cast<size_t>(n) * 16)) return -1;
        for (int i = 0; i < n; ++i) used += entries[i * 4] != 0 ? 1 : 0;
    }
    if (used > g.actionPeak) InterlockedExchange(&g.actionPeak, used);
    return used;
}

int GetActionSlotCapacity()
{
    return g.actionCapacity;
}

long GetActionSlotPeak()
{
    return g.actionPeak;
}

void WatchActionSlots()
{
    const DWORD now = GetTickCount();
    if (g.watched && now - g.lastWatchTick < 1000) return;
    const int used = CountActionSlotsUsed();
    if (used < 0) return;
    g.watched = true;
    g.lastWatchTick = now;
    const int capacity = g.actionCapacity;
    const ActionWatchLines l = StepActionWatch(g.watch, used, capacity, now);
    if (l.saturated)
        Log("[abm] SATURATED at %d/%d - every AddAction from here is REFUSED (parked cars stop registering).", used,
            capacity);
    if (l.recovered)
        Log("[abm] recovered to %d/%d after %ld ms saturated (total %ld ms).", used, capacity, l.saturatedMs,
            g.watch.totalSaturatedMs);
    if (l.count)
        Log("[abm] %d/%d slots used (peak %ld)%s", used, capacity, static_cast<long>(g.actionPeak),
            l.nearWall ? "  <== NEAR THE WALL" : "");
}
