#include "world/guards_core.h"

#include <cstring>

#include "core/plausible.h"

// ---- shared by the guards

bool IsDecoratedTypeName(const char* name)
{
    return name && name[0] == '.';
}

bool TakeLine(LineBudget& budget)
{
    return budget.used++ < budget.limit;
}

bool SpentLastLine(const LineBudget& budget)
{
    return budget.used == budget.limit;
}

bool IsImageVtable(uint32_t vtable)
{
    return IsInHostImage(vtable);
}

// ---- BbGuard

uint32_t BbCapacityToUse(uint32_t asked, uint32_t configured)
{
    return configured > asked ? configured : asked;
}

long BbSlotsKilobytes(long capacity)
{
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
    return count >= 1 && count <= kBbBatchMaxCount && array > 0x10000;
}

uint32_t BbCompactBatch(uint32_t* entries, const uint32_t* vtables, uint32_t count, uint32_t* droppedSlots,
                        uint32_t* droppedCount)
{
    uint32_t kept = 0, dropped = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (IsPlausibleHostPointer(entries[i]) && IsImageVtable(vtables[i])) entries[kept++] = entries[i];
        else droppedSlots[dropped++] = i;
    }
    *droppedCount = dropped;
    return kept;
}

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
    out[0] = f.loadOpcode;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(value >> (8 * i));
}

void QuerySecondBytes(const QueryFunctionSites& f, uint32_t value, uint8_t out[6])
{
    out[0] = f.secondBytes[0];
    out[1] = f.secondBytes[1];
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(value >> (8 * i));
}
