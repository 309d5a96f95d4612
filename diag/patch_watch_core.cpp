/*
 * Turns the numbers of one intercepted call into decisions and text: whether it overlaps the host
 * image, which named range it falls in, which page row it counts on and how its log line reads.
 * Addresses, clock readings, bytes and counters come in as arguments, so state stays with the
 * caller in PatchPageTable, PatchAttachState and PatchCounts. The line formatters use snprintf on
 * the caller's buffer, which cuts an overlong line short.
 */
#include "diag/patch_watch_core.h"

#include <cstdio>

// Order matters, because the lookup returns the first overlap in table order, not the lowest
// address. A write of 0x2000 bytes at 0x4FDF00 overlaps both CharacterManager and the
// TrafficManager pool and is named after the pool.
const WatchedRange kWatchedRangeTable[kWatchedRanges] = {
    {0x4FF800, 0x501400, "TrafficManager pool"},
    {0x4D9E00, 0x4DBC00, "VehicleCentral ring"},
    {0x502000, 0x504200, "PedestrianManager"},
    {0x4FC000, 0x4FE000, "CharacterManager"},
};

namespace {

// The sum is 64-bit so that a range near the top of the address space does not wrap: 0xFFFFFFF0 +
// 0x20 gives 0x100000010 here, not 0x10.
uint64_t End(uint32_t address, uint32_t size)
{
    return static_cast<uint64_t>(address) + size;
}

}  // namespace

// The end is exclusive: one byte at 0x400FFF ends at 0x401000 and does not touch the image, two
// bytes there do.
bool TouchesHostImage(uint32_t address, uint32_t size)
{
    return address <= kHostImageLast && End(address, size) > kHostImageFirst;
}

const char* GetWatchedRangeName(uint32_t address, uint32_t size, bool all)
{
    for (const WatchedRange& r : kWatchedRangeTable)
        if (address < r.end && End(address, size) > r.start) return r.name;
    // Reached only when no named range matched, so a specific name wins over "exe". The bounds are
    // those of TouchesHostImage.
    if (all && address < kHostImageLast + 1 && End(address, size) > kHostImageFirst) return "exe";
    return nullptr;
}

uint32_t HacksCallerOffset(uint32_t returnAddress, uint32_t base, uint32_t end)
{
    // The range check comes before the subtraction, so the offset cannot wrap: with base
    // 0x10000000, return address 0x10001234 gives 0x1234.
    return returnAddress >= base && returnAddress < end ? returnAddress - base : 0xFFFFFFFFu;
}

void FormatPatchBytes(char* out, size_t size, const uint8_t* bytes, uint32_t count, bool readable)
{
    if (!size) return;
    // Checked before any byte is read, so `bytes` need not hold anything when `readable` is false.
    if (!readable) {
        snprintf(out, size, "(unreadable)");
        return;
    }
    out[0] = 0;
    const uint32_t shown = count < kPatchBytesShown ? count : kPatchBytesShown;
    size_t at = 0;
    // Each byte needs three characters plus room for the terminator, so output stops at a whole
    // byte. A 37-character buffer holds all 12 bytes, a 36-character one only 11.
    for (uint32_t i = 0; i < shown && at + 3 < size; ++i) at += static_cast<size_t>(snprintf(out + at, size - at, "%02X ", bytes[i]));
}

long PatchBudgetFor(bool all)
{
    return all ? kPatchBudgetAll : kPatchBudget;
}

void NotePatchPageIn(PatchPageTable& table, uint32_t address)
{
    // Clearing the low 12 bits gives the 4 KB page: 0x4FF9A4 counts on 0x4FF000. Only the page of
    // the given address is counted, however long the write is.
    const uint32_t page = address & ~0xFFFu;
    for (int i = 0; i < table.used; ++i) {
        if (table.page[i] == page) {
            ++table.touches[i];
            return;
        }
    }
    if (table.used < kPatchPages) {
        table.page[table.used] = page;
        table.touches[table.used] = 1;
        ++table.used;
        return;
    }
    // Once the table is full, pages already in it still count on their own rows; only touches of
    // new pages end up here.
    ++table.overflow;
}

std::vector<std::string> PatchPageLines(const PatchPageTable& table)
{
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < table.used; ++i) {
        char row[32];
        snprintf(row, sizeof row, "%08X x%ld  ", table.page[i], table.touches[i]);
        text += row;
        // A row with a one-digit count is 13 characters, so 60 rows make exactly 780 and the 61st
        // closes the line. The second condition writes out the remainder; an empty table yields no
        // pages line.
        if (text.size() > 780 || i + 1 == table.used) {
            lines.push_back("[patchwatch]   pages: " + text);
            text.clear();
        }
    }
    if (table.overflow) {
        char line[128];
        snprintf(line, sizeof line, "[patchwatch]   %ld more touch(es) on pages beyond the %d-page table.", table.overflow,
                 kPatchPages);
        lines.push_back(line);
    }
    return lines;
}

bool PatchLookDue(const PatchAttachState& s, uint32_t now)
{
    return LateAttachDue(s, now, kPatchRetryMs);
}

PatchLook PatchLookAt(PatchAttachState& s, uint32_t now, bool hacksLoaded)
{
    return LateAttachLook(s, now, hacksLoaded, kPatchGiveUpMs);
}

int CountUsedCharacterSlots(const uint32_t slots[kCharacterSlots])
{
    int used = 0;
    // Counts non-zero entries wherever they sit, so gaps in the table do not matter.
    for (int i = 0; i < kCharacterSlots; ++i) used += slots[i] != 0;
    return used;
}

void FormatPatchVirtualProtectLine(char* out, size_t size, uint32_t address, uint32_t bytes, uint32_t protect,
                                   uint32_t oldProtect, uint32_t caller, const char* range, const char* now)
{
    snprintf(out, size, "[patchwatch] VirtualProtect %08X +%u -> %08lX (was %08lX) from Hacks+%X [%s] bytes now: %s", address,
             bytes, static_cast<unsigned long>(protect), static_cast<unsigned long>(oldProtect), caller, range, now);
}

void FormatPatchWriteLine(char* out, size_t size, uint32_t address, uint32_t bytes, uint32_t caller, const char* range,
                          const char* now, const char* written)
{
    snprintf(out, size, "[patchwatch] WriteProcessMemory %08X +%u from Hacks+%X [%s]: %s-> %s", address, bytes, caller, range,
             now, written);
}

void FormatPatchFlushLine(char* out, size_t size, uint32_t address, uint32_t bytes, uint32_t caller, const char* range,
                          const char* now)
{
    snprintf(out, size, "[patchwatch] FlushInstructionCache %08X +%u from Hacks+%X [%s] bytes: %s", address, bytes, caller,
             range, now);
}

void FormatCharacterAddLine(char* out, size_t size, long add, int used, uint32_t type, uint32_t character,
                            uint32_t vtable, uint32_t caller, bool inHacks)
{
    snprintf(out, size,
             "[chartable] add #%ld: %d/64 slots already used%s, type %u, character %08X (vtable %08X), called from %08X%s.",
             add, used, used >= kCharacterSlots ? " - TABLE FULL, this add writes past the end" : "", type, character,
             vtable, caller, inHacks ? " (inside Hacks.dll)" : "");
}

void FormatPatchAttachLine(char* out, size_t size, uint32_t base, bool all)
{
    snprintf(out, size,
             "[patchwatch] %s: Hacks.dll (base %08X) VirtualProtect/WriteProcessMemory/FlushInstructionCache imports %s. "
             "Observe only - every call goes to Windows unchanged.",
             all ? "ON" : "PARTIAL", base, all ? "redirected" : "could not all be redirected");
}

void FormatCharacterSessionLine(char* out, size_t size, long adds, long peak, long nearFull, long full)
{
    snprintf(out, size,
             "[chartable] session: %ld character add(s), peak %ld/64 slots, %ld add(s) within 12 of full, %ld with the "
             "table FULL.",
             adds, peak, nearFull, full);
}

void FormatPatchSessionLine(char* out, size_t size, const PatchCounts& c, long budget)
{
    // `asked` also counts requests the budget refused, so the lines logged are the smaller of the
    // two. With a budget of 400, 450 requests read as 400 and capped, while exactly 400 are not
    // marked capped.
    snprintf(out, size,
             "[patchwatch] session: launcher calls touching the exe - VirtualProtect %ld, WriteProcessMemory %ld, "
             "FlushInstructionCache %ld; %ld touched a watched range (traffic pool / vehicle ring); %ld line(s) logged%s.",
             c.virtualProtect, c.writeProcessMemory, c.flushInstructionCache, c.watched,
             c.asked < budget ? c.asked : budget, c.asked > budget ? " (capped)" : "");
}
