/*
 * Judges host objects and counters for the crash guards and answers with verdicts, compacted
 * arrays, patch bytes or report text; the caller does the acting and logging. State such as
 * budgets and tallies belongs to the caller, and host memory is reached only through a HostReader.
 * For a volume being destroyed, ClassifyVolumeList comes first; on Walk each entry gets a
 * ClassifySubVolume verdict, and CompactSubVolumes keeps the healthy ones. The billboard purge
 * runs the same way, with BbPurgeCredible deciding whether BbCompactBatch may walk the batch.
 */
#include "world/guards_core.h"

#include <cstring>

#include "core/format.h"
#include "core/plausible.h"

// ---- shared by the guards

bool IsDecoratedTypeName(const char* name)
{
    return name && name[0] == '.';
}

bool TakeLine(LineBudget& budget)
{
    // Compares before counting: with a limit of 2 the cases see 0, 1 and 2, so the third is
    // refused. `used` keeps growing past the limit and so doubles as the total number of cases.
    return budget.used++ < budget.limit;
}

bool SpentLastLine(const LineBudget& budget)
{
    // Meant to be asked right after TakeLine: `used` equals the limit just after the last allowed
    // line, and the next case moves it past.
    return budget.used == budget.limit;
}

bool IsImageVtable(uint32_t vtable)
{
    return IsInHostImage(vtable);
}

// ---- host memory as the own-process checks read it

bool ReadTypeName(const HostReader& reader, uint32_t vtable, char out[kTypeNameChars])
{
    // Emptied first, so that every early failure leaves a valid empty string.
    out[0] = '\0';
    uint32_t locator = 0, descriptor = 0;
    // The order matters: each pointer is judged before it is followed, and each read supplies the
    // pointer the next test needs.
    if (!IsPlausibleHostPointer(vtable) || !reader.Dword(vtable - 4, &locator) || !IsPlausibleHostPointer(locator) ||
        !reader.Dword(locator + 12, &descriptor) || !IsPlausibleHostPointer(descriptor))
        return false;
    size_t n = 0;
    for (; n < kTypeNameChars - 1; ++n) {
        char c = 0;
        // Read a byte at a time, so a short name lying just before unreadable memory still comes
        // through. A failed read ends the name instead of failing the call; the '.' test below
        // then judges what was gathered.
        if (!reader.Read(descriptor + 8 + static_cast<uint32_t>(n), &c, 1) || c == '\0') break;
        out[n] = c;
    }
    out[n] = '\0';
    if (!IsDecoratedTypeName(out)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// ---- CollGuard

bool IsAlignedImageVtable(uint32_t v)
{
    return IsImageVtable(v) && (v & 3) == 0;
}

bool IsLiveList(const HostReader& reader, uint32_t list, int32_t* size, uint32_t* array)
{
    uint32_t vtable = 0, s = 0, a = 0;
    if (!IsPlausibleHostPointer(list) || !reader.Dword(list, &vtable) || !IsAlignedImageVtable(vtable)) return false;
    // The outputs are set only after both reads succeed, so on failure the caller's values are
    // untouched. The size turns signed: 0xFFFFFFFF becomes -1, which the callers treat as nothing
    // to walk.
    if (!reader.Dword(list + kListSize, &s) || !reader.Dword(list + kListArray, &a)) return false;
    *size = static_cast<int32_t>(s);
    *array = a;
    return true;
}

bool IsLiveObject(const HostReader& reader, uint32_t object)
{
    uint32_t vtable = 0, second = 0;
    // An address inside the image need not be a method table, so the table's second entry must
    // also point into the image. Short-circuiting keeps that entry from being read until the table
    // itself has passed.
    return IsPlausibleHostPointer(object) && reader.Dword(object, &vtable) && IsAlignedImageVtable(vtable) &&
           reader.Dword(vtable + 4, &second) && IsAlignedImageVtable(second);
}

SubVolume ClassifySubVolume(const HostReader& reader, uint32_t entry)
{
    if (!IsLiveObject(reader, entry)) return SubVolume::Dead;
    uint32_t list = 0;
    // The object has already passed as live, so an unreadable list field counts as garbage and not
    // as dead; the two are tallied apart.
    if (!reader.Dword(entry + kVolumeSubList, &list)) return SubVolume::GarbageList;
    if (list == 0) return SubVolume::Healthy;
    int32_t size = 0;
    uint32_t array = 0;
    // With a size below 1 the array is never walked, so its pointer does not matter. A size of
    // 4096 still passes; 4097 does not.
    if (IsLiveList(reader, list, &size, &array) && size <= kMostSubVolumes &&
        (size < 1 || IsPlausibleHostPointer(array)))
        return SubVolume::Healthy;
    return SubVolume::GarbageList;
}

VolumeList ClassifyVolumeList(const HostReader& reader, uint32_t volume, uint32_t* list, int32_t* size,
                              uint32_t* array)
{
    *list = 0, *size = 0, *array = 0;
    // The read fills `*list` directly, so on NotAList the caller still holds the bad pointer, with
    // size and array at 0.
    if (!IsPlausibleHostPointer(volume) || !reader.Dword(volume + kVolumeSubList, list) || *list == 0)
        return VolumeList::None;
    if (!IsLiveList(reader, *list, size, array)) return VolumeList::NotAList;
    // Comes before the array test, so an empty list with a null array is Empty and not Absurd.
    if (*size <= 0) return VolumeList::Empty;
    if (*size > kMostSubVolumes || !IsPlausibleHostPointer(*array)) return VolumeList::Absurd;
    return VolumeList::Walk;
}

int CompactSubVolumes(uint32_t* entries, const SubVolume* verdicts, int count)
{
    // `kept` never passes `i`, so no entry is overwritten before it is read. A, B, C judged
    // Healthy, Dead, Healthy become A, C with 2 returned; the third slot still holds C, so only
    // the returned count bounds the result.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (verdicts[i] == SubVolume::Healthy) entries[kept++] = entries[i];
    return kept;
}

const char* RefcountJudgement(uint32_t refcount)
{
    // The stamp is tested first because it is far above 64 and would otherwise be reported as no
    // count at all.
    if (refcount == kReleasedStamp) return "Refcount carries the engine's RELEASED stamp: this is memory already given back";
    if (refcount < 65) return "Refcount is plausible: a live object with a corrupt field";
    return "Refcount is not a count: likely memory already given back and reused";
}

void FormatCollGuardSummary(const CollGuardTally& t, const char* landmarkHold, const char* carsAtExit,
                            const char* highestCars, const char* parentType, const char* siblingType, char* first,
                            size_t firstSize, char* second, size_t secondSize)
{
    // The two lines are chosen independently: a session can report garbage lists in the first and
    // nothing guarded in the second, or the reverse.
    if (t.garbageChildren || t.unreadableOwn)
        FormatString(first, firstSize,
                     "[collguard] summary: %ld child volume(s) with a live-looking vptr but a garbage sub-volume list "
                     "dropped before Release(), %ld volume(s) whose own list was unreadable at destructor entry. This "
                     "is the 2026-09-15 L7 crash shape, CONTAINED - each one is a crash that did not happen.",
                     t.garbageChildren, t.unreadableOwn);
    else
        FormatString(first, firstSize,
                     "[collguard] 2026-09-15 shape (live vptr, garbage sub-volume list): 0 this session. NOT "
                     "REPRODUCED, which rules nothing in.");
    if (t.dead || t.absurd)
        FormatString(second, secondSize,
                     "[collguard] summary: %ld DEAD sub-volume(s) dropped and %ld absurd list(s) emptied, against %ld "
                     "healthy release(s) across %ld list(s). Landmark node hold %s; traffic cars %s at exit, highest "
                     "seen during a teardown %s. Parent type %s, sibling type %s. The crash is contained, NOT cured - "
                     "chase the root cause with this count.",
                     t.dead, t.absurd, t.healthy, t.lists, landmarkHold, carsAtExit, highestCars, parentType,
                     siblingType);
    else
        FormatString(second, secondSize,
                     "[collguard] summary: 0 guarded, %ld healthy sub-volume release(s) across %ld list(s). NOT "
                     "REPRODUCED - the dead-sub-volume condition never arose, so this run rules nothing in. Landmark "
                     "node hold %s; traffic cars %s at exit, highest seen during a teardown %s.",
                     t.healthy, t.lists, landmarkHold, carsAtExit, highestCars);
}

// ---- PoseGuard

PoseShape ClassifyJointWalk(int32_t count, uint32_t array, bool firstReadable)
{
    // Count comes first: a joint without children passes whatever its array holds.
    if (count <= 0) return PoseShape::Pass;
    if (IsPlausibleHostPointer(array) && firstReadable) return PoseShape::Pass;
    // Zero must be picked out before the range test, which it would also meet. An array of 0x30 is
    // an OffsetArray; a nonzero value from kPlausibleLowest up that is implausible or could not be
    // read ends as Unreadable.
    if (array == 0) return PoseShape::NullArray;
    if (array < kPlausibleLowest) return PoseShape::OffsetArray;
    return PoseShape::Unreadable;
}

const char* PoseShapeText(PoseShape shape)
{
    switch (shape) {
    case PoseShape::NullArray:
        return "array is exactly NULL: a pose caught mid-construction (pose.cpp pass 1 of 3), or its child-array "
               "allocation returned NULL";
    case PoseShape::OffsetArray:
        return "array is &NULL[n] - the skeleton's child-array ALLOCATION RETURNED NULL and the engine stored an "
               "offset from it. Not a race; look at heap pressure at this moment";
    case PoseShape::Unreadable:
        return "array is a real-looking pointer that could not be read - freed memory, so this skeleton is gone, not "
               "half-built";
    case PoseShape::Pass:
        break;
    }
    return "";
}

const char* PoseArrayWord(PoseShape shape)
{
    // Ask only for a broken shape: Pass would also come out as "unreadable".
    switch (shape) {
    case PoseShape::NullArray:
        return "NULL";
    case PoseShape::OffsetArray:
        return "implausible";
    default:
        return "unreadable";
    }
}

const char* PoseThreadWord(uint32_t mainThread, uint32_t thread)
{
    // Without this test an id of 0 would make every caller look off-thread.
    if (mainThread == 0) return "main thread not identified yet";
    return mainThread == thread ? "the GAME thread" : "NOT the game thread - a pose is being driven off-thread";
}

const char* PoseLoaderWord(bool loaderBusy)
{
    return loaderBusy ? "BUSY (streaming right now)" : "idle";
}

const char* PoseLevelLoadClause(bool seen, uint32_t sinceMs)
{
    if (!seen) return "no level load seen yet this session";
    // The bound is exclusive: 14999 ms is near, 15000 ms is not.
    return sinceMs < kNearLevelLoadMs ? "WITHIN 15 s OF A LEVEL LOAD - the 2026-09-16 crash was 1 s after one"
                                      : "not near a level load";
}

// ---- EmitGuard

bool IsExecutableProtection(uint32_t protect)
{
    // The low byte holds one protection value and the modifiers sit above it: 0x120,
    // PAGE_EXECUTE_READ with PAGE_GUARD, masks to 0x20 and counts as executable.
    switch (protect & 0xFF) {
    case 0x10:  // PAGE_EXECUTE
    case 0x20:  // PAGE_EXECUTE_READ
    case 0x40:  // PAGE_EXECUTE_READWRITE
    case 0x80:  // PAGE_EXECUTE_WRITECOPY
        return true;
    default:
        return false;
    }
}

bool IsLiveSubObject(const SubObjectImage& s)
{
    // Each value counts only if its own read went through. Unlike IsLiveObject, this does not
    // require the table to lie in the host's image; the entry must instead point to committed,
    // executable memory.
    return IsPlausibleHostPointer(s.object) && s.vtableRead && IsPlausibleHostPointer(s.vtable) && s.entryRead &&
           IsPlausibleHostPointer(s.entry) && s.entryCommitted && IsExecutableProtection(s.entryProtect);
}

bool ShouldDisarmEmitGuard(long emitters, long dead, long live)
{
    // Both conditions are needed: 12 emitters with 10 dead and 10 live keep the guard armed, while
    // 11 dead against 10 live disarm it.
    return emitters >= kEmittersBeforeDisarm && dead > live;
}

// ---- BbGuard

uint32_t BbCapacityToUse(uint32_t asked, uint32_t configured)
{
    return configured > asked ? configured : asked;
}

long BbSlotsKilobytes(long capacity)
{
    // Widened before multiplying, since a 32-bit product would wrap at large capacities. Retail's
    // 100 quads give 100 * 92 * 24 = 220800 bytes, reported as 215 KB because the division rounds
    // down.
    return static_cast<long>(static_cast<long long>(capacity) * kBbQuadBytes * kBbSlots / 1024);
}

bool BbElementDrawable(uint32_t element, uint32_t vtable)
{
    return element >= 0x10000 && IsImageVtable(vtable);
}

bool BbOwnerUsable(uint32_t owner, bool keyReadable)
{
    return IsPlausibleHostPointer(owner) && keyReadable;
}

bool BbPurgeCredible(uint32_t count, uint32_t array)
{
    // The count is unsigned, so a negative one read from the host shows up as huge and fails the
    // upper bound.
    return count >= 1 && count <= kBbBatchMaxCount && array > 0x10000;
}

uint32_t BbCompactBatch(uint32_t* entries, const uint32_t* vtables, uint32_t count, uint32_t* droppedSlots,
                        uint32_t* droppedCount)
{
    // `vtables` is indexed by the original slot, not the compacted one, and so are the recorded
    // drops. Of four entries with only the second bad, three are kept and droppedSlots[0] is 1.
    uint32_t kept = 0, dropped = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (IsPlausibleHostPointer(entries[i]) && IsImageVtable(vtables[i])) entries[kept++] = entries[i];
        else droppedSlots[dropped++] = i;
    }
    *droppedCount = dropped;
    return kept;
}

// Slots allocated through the stub settle the matter first. Asked 400 with 200 configured is
// AnotherModKept; asked 100 with 50 configured is Allocated.
BbSlotLine ChooseBbSlotLine(long slots, long asked, long configured, bool capacityStubInstalled)
{
    // Retail's own 100 above a smaller configured capacity is the host's, not another mod's.
    if (slots > 0)
        return asked > configured && asked > static_cast<long>(kBbRetailCapacity) ? BbSlotLine::AnotherModKept
                                                                                  : BbSlotLine::Allocated;
    // Only a stub that is in can be said never to have run: a refused patch said why already.
    if (capacityStubInstalled && configured > static_cast<long>(kBbRetailCapacity)) return BbSlotLine::NeverRan;
    return BbSlotLine::None;
}

BbVerdict ChooseBbVerdict(long appends, long refused)
{
    // One refusal outweighs any number of appends, so the report cannot call a session unproven
    // after a NULL slot was met.
    if (refused > 0) return BbVerdict::Refused;
    return appends > 0 ? BbVerdict::Unproven : BbVerdict::NeverRan;
}

// ---- QueryCap

const QueryFunctionSites kQuerySites[kQueryFunctions] = {
    {"FindFenceElems", 0x4B4A6C, 0xBB, 0x4B4A76, {0x81, 0xC3}},
    {"FindStaticPhysElems", 0x4B4CCE, 0xBE, 0x4B4CD8, {0x81, 0xC6}},
    {"FindDynaPhysElems", 0x4B4EBC, 0xBF, 0x4B4EC6, {0x81, 0xC7}},
    {"FindAnimPhysElems", 0x4B50BC, 0xBF, 0x4B50C6, {0x81, 0xC7}},
    {"FindRoadSegmentElems", 0x4B52C3, 0xBF, 0x4B52CD, {0x81, 0xC7}},
    {"FindPathSegmentElems", 0x4B54E3, 0xBF, 0x4B54ED, {0x81, 0xC7}},
};

void QueryLoadBytes(const QueryFunctionSites& f, uint32_t value, uint8_t out[5])
{
    // The value follows the opcode lowest byte first, as x86 stores an immediate: 1000 (0x3E8) for
    // FindFenceElems gives BB E8 03 00 00.
    out[0] = f.loadOpcode;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(value >> (8 * i));
}

void QuerySecondBytes(const QueryFunctionSites& f, uint32_t value, uint8_t out[6])
{
    // Here the immediate starts one byte later, after a two-byte prefix: the same 1000 gives 81 C3
    // E8 03 00 00.
    out[0] = f.secondBytes[0];
    out[1] = f.secondBytes[1];
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(value >> (8 * i));
}
